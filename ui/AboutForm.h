#pragma once

#include <QWidget>

class QTextEdit;

// A small tool window beside the main window with the text of About.txt.
class TformAbout : public QWidget
{
    Q_OBJECT
public:
    explicit TformAbout(const QString& text, QWidget* parent = nullptr);

    QTextEdit* redDescription = nullptr;

    // Reads About.txt from the program's folder: a byte-order mark selects the
    // encoding, else UTF-8 or the Korean Windows code page. Throws AppError
    // when the file cannot be read.
    static QString ReadAboutText(const QString& folder);
    // Where About.txt is: the program's folder when it is there (a build
    // tree), else the data folder of an installation (../share/merolin).
    static QString AboutFolder();

    // Puts the box at the right edge of the main window, as high as it; when
    // the box would leave the screen's work area, box and main window move left.
    void PlaceBeside(QWidget* mainWindow);
};
