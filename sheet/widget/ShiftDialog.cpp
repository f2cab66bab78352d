/*
 * A modal question put as four radio buttons in one group, worded for inserting or for deleting
 * according to the mode given at construction. Two of the buttons stand for a direction that
 * depends on that mode, so the answer is read from the checked button and the stored mode
 * together. The static ask() runs the whole exchange on a dialog that lives only for that call.
 */
#include "sheet/widget/ShiftDialog.h"

#include "sheet/widget/DialogButtons.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

ShiftDialog::ShiftDialog(Mode mode, QWidget *parent) : QDialog(parent), m_mode(mode)
{
    const bool insert = mode == Mode::Insert;
    setObjectName(insert ? u"InsertCellsDialog"_s : u"DeleteCellsDialog"_s);
    setWindowTitle(insert ? u"셀 삽입"_s : u"셀 삭제"_s);
    auto *group = new QGroupBox(insert ? u"삽입"_s : u"삭제"_s, this);
    m_cellsAcross = new QRadioButton(insert ? u"셀을 오른쪽으로 밀기(&I)"_s : u"셀을 왼쪽으로 밀기(&L)"_s, group);
    m_cellsAcross->setObjectName(insert ? u"cellsRight"_s : u"cellsLeft"_s);
    m_cellsAlong = new QRadioButton(insert ? u"셀을 아래로 밀기(&D)"_s : u"셀을 위로 밀기(&U)"_s, group);
    m_cellsAlong->setObjectName(insert ? u"cellsDown"_s : u"cellsUp"_s);
    m_rows = new QRadioButton(u"행 전체(&R)"_s, group);
    m_rows->setObjectName(u"entireRow"_s);
    m_columns = new QRadioButton(u"열 전체(&C)"_s, group);
    m_columns->setObjectName(u"entireColumn"_s);
    auto *inner = new QVBoxLayout(group);
    for (QRadioButton *b : {m_cellsAcross, m_cellsAlong, m_rows, m_columns})
        inner->addWidget(b);
    QDialogButtonBox *buttons = okCancelButtons(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // Checks a button from the start, so shift() has an answer even when ask() gets no
    // preselection.
    setShift(insert ? Shift::Down : Shift::Up);
}

Shift ShiftDialog::shift() const
{
    const bool insert = m_mode == Mode::Insert;
    if (m_rows->isChecked())
        return Shift::EntireRows;
    if (m_columns->isChecked())
        return Shift::EntireColumns;
    if (m_cellsAcross->isChecked())
        return insert ? Shift::Right : Shift::Left;
    // The buttons share a parent and so exclude one another; with the other three unchecked,
    // m_cellsAlong is the one left.
    return insert ? Shift::Down : Shift::Up;
}

void ShiftDialog::setShift(Shift shift)
{
    // Opposite directions check the same button, so a direction of the other mode is turned round:
    // after setShift(Shift::Left) in an Insert dialog, shift() returns Shift::Right.
    switch (shift) {
    case Shift::Right:
    case Shift::Left: m_cellsAcross->setChecked(true); break;
    case Shift::Down:
    case Shift::Up: m_cellsAlong->setChecked(true); break;
    case Shift::EntireRows: m_rows->setChecked(true); break;
    case Shift::EntireColumns: m_columns->setChecked(true); break;
    }
}

std::optional<Shift> ShiftDialog::ask(Mode mode, QWidget *parent, std::optional<Shift> preselect)
{
    ShiftDialog dialog(mode, parent);
    if (preselect)
        dialog.setShift(*preselect);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.shift();
}

} // namespace sheet
