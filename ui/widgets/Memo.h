#pragma once

#include <QPlainTextEdit>

// A multi-line text box whose text, like every memo of the program, uses
// CR LF line breaks.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    // Tab moves on to the next control, as in every memo of the program;
    // a tab character is not part of any message.
    explicit TMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

    QString Text() const;
    void SetText(const QString& text);
};
