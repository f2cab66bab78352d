#pragma once

#include "sheet/model/RangeEdits.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;

namespace sheet {

class SpreadSheetWidget;

// Find and replace over the sheet a widget shows, or over its whole workbook.
// Modeless: it stays open beside the sheet, and a found cell becomes the active
// cell (its sheet the active sheet), selected and scrolled into view. Closing it
// only hides it, so F3 goes on finding the last text.
class FindReplaceDialog : public QDialog
{
    Q_OBJECT
public:
    // Parented to `sheet` unless `parent` is given.
    explicit FindReplaceDialog(SpreadSheetWidget &sheet, QWidget *parent = nullptr);
    // The widget's dialog, made the first time it is asked for.
    static FindReplaceDialog *of(SpreadSheetWidget &sheet);

    void showFind();    // Ctrl+F: without the replace row and its buttons
    void showReplace(); // Ctrl+H
    // The next match from the active cell (the one before it when `backward`),
    // also while the dialog is hidden. Without a text yet it opens the dialog.
    // False, after telling the user, when nothing matches.
    bool findNext(bool backward = false);
    // Replaces in the active cell when it matches, then goes to the next match.
    void replace();
    // Replaces every match in the scope, one undo step; returns how many cells.
    int replaceAll();

    FindOptions options() const;

private:
    void setMode(bool replacing);
    void showMode(bool replacing);
    void updateButtons();
    void goTo(const FoundCell &cell);
    void notFound();

    SpreadSheetWidget &m_sheet;
    QFormLayout *m_form;
    QLineEdit *m_findText;    // objectName "findText"
    QLineEdit *m_replaceText; // "replaceText"
    QCheckBox *m_matchCase;   // "matchCase"
    QCheckBox *m_wholeCell;   // "wholeCell"
    QComboBox *m_scope;       // "scope": the current sheet, the whole workbook
    QPushButton *m_next;      // "findNextButton"
    QPushButton *m_previous;  // "findPreviousButton"
    QPushButton *m_replace;   // "replaceButton"
    QPushButton *m_replaceAll; // "replaceAllButton"
    QPushButton *m_close;     // "closeButton"
};

} // namespace sheet
