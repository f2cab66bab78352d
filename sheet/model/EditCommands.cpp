#include "sheet/model/EditCommands.h"

#include "sheet/model/Workbook.h"

using namespace Qt::StringLiterals;

namespace sheet {

std::vector<CellSnapshot> captureCells(const Sheet &sheet, const CellRange &range)
{
    std::vector<CellSnapshot> out;
    sheet.forEachCell(range, [&](int row, const Cell &c) {
        out.push_back({row, c.column(), c.value(), c.formulaText(), c.format()});
    });
    return out;
}

void restoreCells(Sheet &sheet, const CellRange &range, const std::vector<CellSnapshot> &cells)
{
    Workbook::Batch batch(*sheet.workbook());
    std::vector<CellPos> existing;
    sheet.forEachCell(range, [&](int row, const Cell &c) { existing.push_back({row, c.column()}); });
    for (const CellPos &p : existing)
        sheet.removeCell(p.row, p.column);
    for (const CellSnapshot &s : cells) {
        if (s.formula.isEmpty())
            sheet.setValue(s.row, s.column, s.value);
        else
            sheet.setFormula(s.row, s.column, s.formula, s.value);
        sheet.setFormat(s.row, s.column, s.format);
    }
}

ContentCommand::ContentCommand(const QString &text, int sheetId, const CellRange &range,
                               std::vector<CellSnapshot> before, std::vector<CellSnapshot> after)
    : m_text(text), m_sheetId(sheetId), m_range(range), m_before(std::move(before)), m_after(std::move(after))
{
}

void ContentCommand::redo(Workbook &book)
{
    if (Sheet *s = book.sheetById(m_sheetId))
        restoreCells(*s, m_range, m_after);
}

void ContentCommand::undo(Workbook &book)
{
    if (Sheet *s = book.sheetById(m_sheetId))
        restoreCells(*s, m_range, m_before);
}

TypingCommand::TypingCommand(int sheetId, int row, int column, std::vector<CellSnapshot> before,
                             std::vector<CellSnapshot> after)
    : ContentCommand(u"Typing"_s, sheetId, CellRange::cell(row, column), std::move(before), std::move(after))
{
}

void TypingCommand::setWidened(double before, double after)
{
    m_widened = true;
    m_widthBefore = before;
    m_widthAfter = after;
}

void TypingCommand::redo(Workbook &book)
{
    ContentCommand::redo(book);
    if (Sheet *s = book.sheetById(m_sheetId); s && m_widened)
        s->setColumnWidth(m_range.left, m_widthAfter);
}

void TypingCommand::undo(Workbook &book)
{
    ContentCommand::undo(book);
    if (Sheet *s = book.sheetById(m_sheetId); s && m_widened)
        s->setColumnWidth(m_range.left, m_widthBefore);
}

bool TypingCommand::mergeWith(const UndoCommand &other)
{
    const auto *next = dynamic_cast<const TypingCommand *>(&other);
    if (!next || next->m_sheetId != m_sheetId || next->m_range != m_range)
        return false;
    m_after = next->m_after;
    if (next->m_widened) {
        if (!m_widened)
            m_widthBefore = next->m_widthBefore;
        m_widened = true;
        m_widthAfter = next->m_widthAfter;
    }
    return true;
}

StructureCommand::StructureCommand(int sheetId, const CellRange &range, Shift shift, bool insert)
    : m_sheetId(sheetId), m_range(range), m_shift(shift), m_insert(insert)
{
}

QString StructureCommand::text() const
{
    switch (m_shift) {
    case Shift::EntireRows: return m_insert ? u"Insert Rows"_s : u"Delete Rows"_s;
    case Shift::EntireColumns: return m_insert ? u"Insert Columns"_s : u"Delete Columns"_s;
    default: return m_insert ? u"Insert Cells"_s : u"Delete Cells"_s;
    }
}

bool StructureCommand::apply(Workbook &book)
{
    Sheet *s = book.sheetById(m_sheetId);
    if (!s)
        return false;
    m_deleted.clear();
    m_rewritten.clear();
    m_columnWidths = s->columnWidths();
    m_rowHeights = s->rowHeights();
    if (!m_insert)
        m_deleted = captureCells(*s, m_range);
    book.m_journal = &m_rewritten;
    const bool ok = m_insert ? s->insertCells(m_range, m_shift) : s->deleteCells(m_range, m_shift);
    book.m_journal = nullptr;
    return ok;
}

void StructureCommand::undo(Workbook &book)
{
    Sheet *s = book.sheetById(m_sheetId);
    if (!s)
        return;
    Shift inverse = m_shift;
    if (m_shift == Shift::Down)
        inverse = Shift::Up;
    else if (m_shift == Shift::Up)
        inverse = Shift::Down;
    else if (m_shift == Shift::Right)
        inverse = Shift::Left;
    else if (m_shift == Shift::Left)
        inverse = Shift::Right;
    Workbook::Batch batch(book);
    if (m_insert)
        s->deleteCells(m_range, inverse);
    else
        s->insertCells(m_range, inverse);
    if (!m_insert)
        restoreCells(*s, m_range, m_deleted);
    for (const FormulaChange &c : m_rewritten)
        if (Sheet *owner = book.sheetById(c.sheetId))
            owner->setFormula(c.row, c.column, c.text);
    s->m_columnWidths = m_columnWidths;
    s->m_rowHeights = m_rowHeights;
}

} // namespace sheet
