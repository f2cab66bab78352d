/*
 * Lets the user choose the key column, the direction and the header setting for sorting a block,
 * and hands back the three answers without sorting anything. The constructor reads the block's
 * first row once and keeps its texts, so the sheet is not needed afterwards. Switching the header
 * check only rewrites the names in the column list; the chosen entry and the column number stored
 * with it stay as they are.
 */
#include "sheet/widget/SortDialog.h"

#include "sheet/model/Cell.h"
#include "sheet/model/Sheet.h"
#include "sheet/widget/ControlNames.h"
#include "sheet/widget/DialogButtons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

SortDialog::SortDialog(const Sheet &sheet, const CellRange &block, int column, SortOrder order, QWidget *parent)
    : QDialog(parent), m_block(block)
{
    setObjectName(u"SortDialog"_s);
    setWindowTitle(u"정렬"_s);
    if (column < block.left || column > block.right)
        column = block.left;

    m_column = new QComboBox(this);
    m_column->setObjectName(u"sortColumn"_s);
    for (int c = block.left; c <= block.right; ++c) {
        const Cell *cell = sheet.findCell(block.top, c);
        // One line in the list, whatever the cell wraps.
        m_headers << (cell ? cell->displayText().simplified() : QString());
        // The text is left empty for nameColumns() to fill; the sheet's column number goes along
        // as item data, so column() does not depend on the wording.
        m_column->addItem(QString(), c);
    }
    m_header = new QCheckBox(u"첫 행은 머리글(&H)"_s, this);
    m_header->setObjectName(u"header"_s);
    // Comes after the column was brought into the block, as the guess is made for that column.
    m_header->setChecked(firstRowLooksLikeHeader(sheet, block, column));
    nameColumns();
    // List positions count from the block's left edge: in a block starting at column 2, sheet
    // column 4 is entry 2.
    m_column->setCurrentIndex(std::max(0, column - block.left));
    // Connected only after the check was preset, hence the direct call of nameColumns() above.
    connect(m_header, &QCheckBox::toggled, this, &SortDialog::nameColumns);

    auto *form = new QFormLayout;
    form->addRow(u"정렬 기준(&S):"_s, m_column);

    auto *group = new QGroupBox(u"정렬 순서"_s, this);
    m_ascending = new QRadioButton(u"오름차순(&A)"_s, group);
    m_ascending->setObjectName(u"ascending"_s);
    m_descending = new QRadioButton(u"내림차순(&D)"_s, group);
    m_descending->setObjectName(u"descending"_s);
    (order == SortOrder::Descending ? m_descending : m_ascending)->setChecked(true);
    auto *inner = new QVBoxLayout(group);
    inner->addWidget(m_ascending);
    inner->addWidget(m_descending);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addWidget(m_header);
    layout->addWidget(okCancelButtons(this));
    nameControls(this);
}

void SortDialog::nameColumns()
{
    // With a header the columns go by their captions; an empty caption, or no
    // header, by the column's letter.
    const bool header = m_header->isChecked();
    for (int i = 0; i < m_column->count(); ++i) {
        const QString caption = header ? m_headers[i] : QString();
        m_column->setItemText(i, caption.isEmpty() ? u"열 %1"_s.arg(columnName(m_block.left + i)) : caption);
    }
}

int SortDialog::column() const
{
    // With an empty list there is no item data, and toInt() would give 0 whatever the block; the
    // block's left edge is returned instead.
    return m_column->count() > 0 ? m_column->currentData().toInt() : m_block.left;
}

SortOrder SortDialog::order() const
{
    return m_descending->isChecked() ? SortOrder::Descending : SortOrder::Ascending;
}

bool SortDialog::header() const { return m_header->isChecked(); }

} // namespace sheet
