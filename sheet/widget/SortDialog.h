#pragma once

#include "sheet/model/RangeEdits.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QRadioButton;

namespace sheet {

class Sheet;

// Asks how to sort a block of rows: by which of its columns, which way round,
// and whether its first row is a header that stays in place. The header check
// comes preset from how the block looks; with it on, the columns go by their
// header texts rather than their letters.
class SortDialog : public QDialog
{
    Q_OBJECT
public:
    // `column` (of the sheet, not of the block) is offered first; the block's
    // first column when it lies outside.
    SortDialog(const Sheet &sheet, const CellRange &block, int column, SortOrder order,
               QWidget *parent = nullptr);

    int column() const;
    SortOrder order() const;
    bool header() const;

private:
    void nameColumns();

    CellRange m_block;
    QStringList m_headers;  // the first row's texts, one for each column of the block
    QComboBox *m_column;    // objectName "sortColumn", the sheet's column as item data
    QRadioButton *m_ascending;  // "ascending"
    QRadioButton *m_descending; // "descending"
    QCheckBox *m_header;    // "header"
};

} // namespace sheet
