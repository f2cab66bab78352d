/*
 * Implements the workbook's undoable steps. Content edits hold cell snapshots from before and
 * after and write one side back, while a sort holds only the permutation of its rows and some
 * original formula texts. Structure changes, moves and sheet changes also collect the formulas
 * rewritten along the way and put their old texts back on undo, after the cells or sheets are in
 * place again. Most steps look their sheet up by id on each run and do nothing when it is gone. An
 * undo expects the book to be as its redo left it.
 */
#include "sheet/model/EditCommands.h"

#include "sheet/model/RangeEdits.h"
#include "sheet/model/Workbook.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

std::vector<CellSnapshot> captureCells(const Sheet &sheet, const CellRange &range)
{
    std::vector<CellSnapshot> out;
    if (!range.isValid())
        return out;
    // Counted first: a block of many rows is not copied over and over as it grows.
    const auto [from, to] = sheet.rowSpan(range.top, range.bottom);
    const auto span = [&](const Row &r) {
        const auto lo = [](const Cell &c, int col) { return c.column() < col; };
        // Searching for right + 1 finds the first cell past the range, so the right edge is
        // included. With cells in columns 0, 2, 3 and 5 and a range of 1 to 3, the span holds
        // columns 2 and 3.
        return std::pair(std::lower_bound(r.cells().begin(), r.cells().end(), range.left, lo),
                         std::lower_bound(r.cells().begin(), r.cells().end(), range.right + 1, lo));
    };
    size_t count = 0;
    for (size_t i = from; i < to; ++i) {
        const auto [b, e] = span(sheet.rows()[i]);
        count += size_t(e - b);
    }
    out.reserve(count);
    for (size_t i = from; i < to; ++i) {
        const Row &r = sheet.rows()[i];
        // The formula text is empty for a plain cell, and that is how the restoring code tells the
        // two kinds apart.
        for (auto [it, e] = span(r); it != e; ++it)
            out.push_back({r.index(), it->column(), it->value(), it->formulaText(), it->format()});
    }
    return out;
}

// Makes the range hold exactly the given cells: what stands there is removed first, so cells
// without a snapshot end up gone.
void restoreCells(Sheet &sheet, const CellRange &range, const std::vector<CellSnapshot> &cells)
{
    Workbook::Batch batch(*sheet.workbook());
    // Positions are collected first, because removing cells during the walk would change the
    // containers being walked.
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
    // The range is a single cell, so its left edge is the column that was widened.
    if (Sheet *s = book.sheetById(m_sheetId); s && m_widened)
        s->setColumnWidth(m_range.left, m_widthAfter);
}

void TypingCommand::undo(Workbook &book)
{
    ContentCommand::undo(book);
    if (Sheet *s = book.sheetById(m_sheetId); s && m_widened)
        s->setColumnWidth(m_range.left, m_widthBefore);
}

// Folds a later typing step in the same cell into this one. m_before stays and m_after is
// replaced, so one undo returns to the content before the first of them.
bool TypingCommand::mergeWith(const UndoCommand &other)
{
    const auto *next = dynamic_cast<const TypingCommand *>(&other);
    if (!next || next->m_sheetId != m_sheetId || next->m_range != m_range)
        return false;
    m_after = next->m_after;
    if (next->m_widened) {
        // The oldest width must survive. If this step widened 60 to 80 and the next 80 to 100,
        // undo goes back to 60; if this step did not widen, the next one's starting width is the
        // right one.
        if (!m_widened)
            m_widthBefore = next->m_widthBefore;
        m_widened = true;
        m_widthAfter = next->m_widthAfter;
    }
    return true;
}

// Writes the given cells in place, then removes what should no longer exist: cells in the range
// that are not listed, and positions from `others` outside the range that are not listed. Both
// lists must be sorted by row, then column.
void overwriteCells(Sheet &sheet, const CellRange &range, const std::vector<CellSnapshot> &cells,
                    const std::vector<CellSnapshot> &others)
{
    const auto precedes = [](const CellSnapshot &s, int row, int column) {
        return s.row < row || (s.row == row && s.column < column);
    };
    // Walks `cells` in step with the caller. Because k only moves forward, the queries must come
    // in ascending order. With cells at (2,1) and (2,4), asking for (2,3) stops k at the second
    // one and answers false.
    const auto listed = [&](size_t &k, int row, int column) {
        while (k < cells.size() && precedes(cells[k], row, column))
            ++k;
        return k < cells.size() && cells[k].row == row && cells[k].column == column;
    };
    std::vector<CellPos> gone;
    size_t k = 0;
    sheet.forEachCell(range, [&](int row, const Cell &c) {
        if (!listed(k, row, c.column()))
            gone.push_back({row, c.column()});
    });
    // The second walk starts over from the top of the range, so the index must as well.
    k = 0;
    for (const CellSnapshot &o : others)
        if (!range.contains(o.row, o.column) && !listed(k, o.row, o.column))
            gone.push_back({o.row, o.column});

    Workbook::Batch batch(*sheet.workbook());
    for (const CellSnapshot &s : cells) {
        if (s.formula.isEmpty())
            sheet.setValue(s.row, s.column, s.value);
        else
            sheet.setFormula(s.row, s.column, s.formula, s.value);
        sheet.setFormat(s.row, s.column, s.format);
    }
    // From the bottom: a row that empties is dropped, and fewer rows move behind it.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        sheet.removeCell(it->row, it->column);
}

void BlockCommand::redo(Workbook &book)
{
    Workbook::Batch batch(book);
    for (const Block &b : m_blocks) {
        Sheet *s = book.sheetById(b.sheetId);
        // A block without typed texts is replayed from its snapshots. Otherwise the texts are
        // entered again, the k-th one at the position of the k-th `before` snapshot.
        if (s && b.typed.empty())
            overwriteCells(*s, b.range, b.after, b.before);
        else if (s)
            for (size_t k = 0; k < b.before.size() && k < b.typed.size(); ++k)
                s->setFromTypedText(b.before[k].row, b.before[k].column, b.typed[k]);
    }
    applySizes(book, true);
}

void BlockCommand::undo(Workbook &book)
{
    Workbook::Batch batch(book);
    // Blocks are undone last to first, so where two overlap the earliest `before` state is the one
    // that remains.
    for (auto b = m_blocks.rbegin(); b != m_blocks.rend(); ++b)
        if (Sheet *s = book.sheetById(b->sheetId))
            overwriteCells(*s, b->range, b->before, b->after);
    applySizes(book, false);
}

void BlockCommand::applySizes(Workbook &book, bool after) const
{
    for (const Size &z : m_sizes) {
        Sheet *s = book.sheetById(z.sheetId);
        const double size = after ? z.after : z.before;
        if (s && z.column)
            s->setColumnWidth(z.index, size);
        else if (s)
            s->setRowHeight(z.index, size);
    }
}

PasteCommand::PasteCommand(int sheetId, int top, int left, const QList<QStringList> &texts,
                           std::vector<CellSnapshot> before)
    : BlockCommand(u"Paste"_s), m_sheetId(sheetId), m_top(top), m_left(left), m_texts(texts)
{
    // The last two members stay empty because redo() writes from m_texts. The inherited undo needs
    // only the range and the `before` cells: whatever the paste added inside the range is not
    // listed there and gets removed.
    addBlock({sheetId, blockOf(top, left, texts), std::move(before), {}, {}});
}

// The block is as wide as the longest row and is cut off at the grid's edge. Five rows pasted at
// row 1048574 would end at 1048578, so the bottom becomes 1048575 and two rows remain.
CellRange PasteCommand::blockOf(int top, int left, const QList<QStringList> &texts)
{
    qsizetype width = 0;
    for (const QStringList &r : texts)
        width = std::max(width, r.size());
    // The invalid range returned here has its bottom above its top, so the loop in redo() does not
    // run.
    if (width == 0 || top < 0 || left < 0 || top >= MaxRows || left >= MaxColumns)
        return {};
    return {top, left, int(std::min<qsizetype>(top + texts.size() - 1, MaxRows - 1)),
            int(std::min<qsizetype>(left + width - 1, MaxColumns - 1))};
}

void PasteCommand::redo(Workbook &book)
{
    Sheet *s = book.sheetById(m_sheetId);
    if (!s)
        return;
    const CellRange range = blockOf(m_top, m_left, m_texts);
    Workbook::Batch batch(book);
    // A block pasted below everything (a list into an empty sheet) is appended
    // row by row, without a look-up per cell.
    if (range.top > s->lastRowIndex())
        s->reserveRows(range.rowCount());
    for (int r = range.top; r <= range.bottom; ++r) {
        const QStringList &texts = m_texts[r - m_top];
        // Rows may be shorter than the block. Cells to the right of a short row's last text are
        // left as they are, whereas an empty text clears its cell.
        for (int c = range.left; c <= range.right && c - m_left < texts.size(); ++c) {
            const QString &t = texts[c - m_left];
            if (t.isEmpty())
                s->clearContents(r, c);
            else if (!s->appendTypedText(r, c, t))
                s->setFromTypedText(r, c, t);
        }
    }
    applySizes(book, true);
}

// source[t] is the row whose cells go to row range.top + t. The formulas must be sorted by row,
// then column, since moveRows() finds them by binary search.
SortCommand::SortCommand(int sheetId, const CellRange &range, std::vector<int> source,
                         std::vector<OriginalFormula> formulas)
    : m_sheetId(sheetId), m_range(range), m_source(std::move(source)), m_formulas(std::move(formulas))
{
}

QString SortCommand::text() const
{
    return u"Sort"_s;
}

void SortCommand::redo(Workbook &book)
{
    if (Sheet *s = book.sheetById(m_sheetId))
        moveRows(*s, m_source, false);
}

void SortCommand::undo(Workbook &book)
{
    Sheet *s = book.sheetById(m_sheetId);
    if (!s)
        return;
    // Inverts the permutation. With top 10 and source {12, 10, 11}, back becomes {11, 12, 10}: row
    // 12 takes its cells back from row 10, where the sort had put them.
    std::vector<int> back(m_source.size());
    for (size_t t = 0; t < m_source.size(); ++t)
        back[size_t(m_source[t] - m_range.top)] = m_range.top + int(t);
    moveRows(*s, back, true);
}

// Permutes the rows in place by following cycles, holding the cells of at most three rows at a
// time. `source` must name each row of the range exactly once, or a cycle would not return to its
// start.
void SortCommand::moveRows(Sheet &sheet, const std::vector<int> &source, bool back) const
{
    const CellRange &range = m_range;
    // Where each row stands in the sheet's rows, checked at each use: rows come
    // and go when blank rows move.
    std::vector<qint32> stored(source.size(), -1);
    const auto [from, to] = sheet.rowSpan(range.top, range.bottom);
    for (size_t i = from; i < to; ++i)
        stored[size_t(sheet.rows()[i].index() - range.top)] = qint32(i);
    const auto read = [&](int row, std::vector<CellSnapshot> &into) {
        into.clear();
        const qint32 at = stored[size_t(row - range.top)];
        const std::vector<Row> &rows = sheet.rows();
        // A position counts only if the row found there still has the wanted index. Otherwise, and
        // for rows that had no entry at the start, the sheet is searched.
        const Row *r = at >= 0 && size_t(at) < rows.size() && rows[size_t(at)].index() == row ? &rows[size_t(at)]
                                                                                          : sheet.findRow(row);
        if (!r)
            return;
        auto it = std::lower_bound(r->cells().begin(), r->cells().end(), range.left,
                                   [](const Cell &c, int col) { return c.column() < col; });
        for (; it != r->cells().end() && it->column() <= range.right; ++it)
            into.push_back({row, it->column(), it->value(), it->formulaText(), it->format()});
    };
    // Gives the formula text for its new row. A formula going from row 12 to row 10 is shifted by
    // -2. On the way back, an original text recorded for the target cell takes precedence over
    // shifting.
    const auto formulaFor = [&](int row, const CellSnapshot &c) {
        if (!back)
            return shiftedFormulaText(c.formula, row - c.row, 0);
        const auto at = std::lower_bound(m_formulas.begin(), m_formulas.end(), std::pair(row, c.column),
                                         [](const OriginalFormula &f, const std::pair<int, int> &p) {
                                             return f.row < p.first || (f.row == p.first && f.column < p.second);
                                         });
        const bool kept = at != m_formulas.end() && at->row == row && at->column == c.column;
        return kept ? at->text : shiftedFormulaText(c.formula, row - c.row, 0);
    };
    // `row` holds `now` and receives `incoming`.
    const auto write = [&](int row, const std::vector<CellSnapshot> &incoming, const std::vector<CellSnapshot> &now) {
        auto was = now.begin();
        for (const CellSnapshot &c : incoming) {
            // Both lists are in column order, so one forward pass pairs each incoming cell with
            // the one it replaces.
            while (was != now.end() && was->column < c.column)
                ++was;
            const bool stood = was != now.end() && was->column == c.column;
            if (c.formula.isEmpty())
                sheet.setValue(row, c.column, c.value);
            else
                sheet.setFormula(row, c.column, formulaFor(row, c), c.value);
            // Most cells keep the default format: not set again where it is in place.
            if (stood ? !(was->format == c.format) : !c.format.isDefault())
                sheet.setFormat(row, c.column, c.format);
        }
        // Removes the row's old cells in columns that received nothing. Doing this after the
        // writes keeps a row from emptying, and so being dropped, while it still has cells to
        // receive.
        auto in = incoming.begin();
        for (const CellSnapshot &w : now) {
            while (in != incoming.end() && in->column < w.column)
                ++in;
            if (in == incoming.end() || in->column != w.column)
                sheet.removeCell(row, w.column);
        }
    };

    Workbook::Batch batch(*sheet.workbook());
    std::vector<bool> done(source.size());
    std::vector<CellSnapshot> first, now, incoming;
    for (size_t start = 0; start < source.size(); ++start) {
        // Skips rows already handled as part of an earlier cycle and rows that stay where they
        // are.
        if (done[start] || source[start] == range.top + int(start))
            continue;
        // Round the cycle: each row takes its source's cells, read just before
        // they are overwritten; the last takes the first row's, kept aside.
        const int startRow = range.top + int(start);
        read(startRow, first);
        now = first;
        int row = startRow;
        for (;;) {
            done[size_t(row - range.top)] = true;
            const int giver = source[size_t(row - range.top)];
            // With top 10 and source {12, 10, 11}, row 10 takes row 12's cells, row 12 takes row
            // 11's, and row 11, whose giver is the start, takes the cells kept in `first`.
            if (giver == startRow) {
                write(row, first, now);
                break;
            }
            read(giver, incoming);
            write(row, incoming, now);
            // The giver is the next row to be written, and its cells have just been read, so they
            // become `now` without a second read.
            now.swap(incoming);
            row = giver;
        }
    }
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
    // The records are rebuilt on each run, since the same step can be applied again after an undo.
    m_deleted.clear();
    m_rewritten.clear();
    m_columnWidths = s->columnWidths();
    m_rowHeights = s->rowHeights();
    // Deleted cells must be captured while they still exist. An insertion needs no capture,
    // because undoing it just deletes the inserted block.
    if (!m_insert)
        m_deleted = captureCells(*s, m_range);
    // While the journal is set, formula rewrites are collected in this command's own list. It is
    // reset right after the edit so that later edits do not add to it.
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
    // Insertion and deletion swap roles on undo, and the direction turns round with them: cells
    // pushed down by an insertion come back up. Entire rows and columns keep their shift.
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
    // The gap has to be open again before the deleted cells can return to it. The journalled
    // formulas follow, as their positions refer to the old layout.
    if (!m_insert)
        restoreCells(*s, m_range, m_deleted);
    for (const FormulaChange &c : m_rewritten)
        if (Sheet *owner = book.sheetById(c.sheetId))
            owner->setFormula(c.row, c.column, c.text);
    // The saved sizes replace the whole set, overriding whatever the inverse shift did to widths
    // and heights.
    s->m_columnWidths = m_columnWidths;
    s->m_rowHeights = m_rowHeights;
}

// ---- moving cells

QString MoveCellsCommand::text() const
{
    return u"Move"_s;
}

CellRange MoveCellsCommand::destination() const
{
    // Both corners are included, hence the -1: three rows moved to row 5 end at row 7.
    return {m_move.toRow, m_move.toColumn, m_move.toRow + m_move.from.rowCount() - 1,
            m_move.toColumn + m_move.from.columnCount() - 1};
}

void MoveCellsCommand::redo(Workbook &book)
{
    Sheet *source = book.sheetById(m_move.fromSheet);
    Sheet *target = book.sheetById(m_move.toSheet);
    if (!source || !target)
        return;
    const CellRange to = destination();
    // Both captures come before either erase. If the areas overlap, the shared cells appear in
    // both lists, which undo() relies on.
    m_moved = captureCells(*source, m_move.from);
    m_replaced = captureCells(*target, to);
    m_rewritten.clear();
    Workbook::Batch batch(book);
    book.eraseCells(*source, m_move.from);
    book.eraseCells(*target, to);
    // The formulas go as they were; the engine then rewrites the references
    // that follow the block.
    book.placeCells(*target, m_moved, m_move.toRow - m_move.from.top, m_move.toColumn - m_move.from.left);
    book.m_engine->cellsMoved(m_move, &m_rewritten);
    book.recalculate();
}

void MoveCellsCommand::undo(Workbook &book)
{
    Sheet *source = book.sheetById(m_move.fromSheet);
    Sheet *target = book.sheetById(m_move.toSheet);
    if (!source || !target)
        return;
    Workbook::Batch batch(book);
    // The destination first: where the two overlap, the block's own cells win.
    book.eraseCells(*target, destination());
    // Zero offsets put the snapshots back at the positions they were captured from.
    book.placeCells(*target, m_replaced, 0, 0);
    book.eraseCells(*source, m_move.from);
    book.placeCells(*source, m_moved, 0, 0);
    // Comes last, so that the old texts replace those of formulas already back in their places.
    for (const FormulaChange &c : m_rewritten)
        if (Sheet *owner = book.sheetById(c.sheetId))
            owner->setFormula(c.row, c.column, c.text);
}

// ---- sheets

SheetCommand::SheetCommand(bool insert, int sheetId, int index)
    : m_insert(insert), m_sheetId(sheetId), m_index(index)
{
}

QString SheetCommand::text() const
{
    return m_insert ? u"Insert Sheet"_s : u"Delete Sheet"_s;
}

void SheetCommand::redo(Workbook &book)
{
    if (m_insert)
        bringBack(book);
    else
        takeOut(book);
}

void SheetCommand::undo(Workbook &book)
{
    if (m_insert)
        takeOut(book);
    else
        bringBack(book);
}

void SheetCommand::takeOut(Workbook &book)
{
    const int index = book.indexOf(book.sheetById(m_sheetId));
    // The last remaining sheet is never taken out, and a sheet that is not in the book is ignored.
    if (index < 0 || book.sheetCount() == 1)
        return;
    // The index is read afresh, as the sheet may stand elsewhere than when the step was made;
    // bringBack() returns it to this place.
    m_index = index;
    m_rewritten.clear();
    // Formulas that read a sheet inserted by this step were there before it and
    // named a sheet that did not exist: they stay as they are.
    book.m_journal = &m_rewritten;
    // The command holds the sheet from here on, until bringBack() passes it to the book again.
    m_sheet = book.takeSheet(index, !m_insert);
    book.m_journal = nullptr;
}

void SheetCommand::bringBack(Workbook &book)
{
    if (!m_sheet)
        return;
    Workbook::Batch batch(book);
    book.putSheet(m_index, std::move(m_sheet));
    // The sheet is back in the book by now, so formulas that live on it can be found by id as
    // well.
    for (const FormulaChange &c : m_rewritten)
        if (Sheet *owner = book.sheetById(c.sheetId))
            owner->setFormula(c.row, c.column, c.text);
    m_rewritten.clear();
}

RenameSheetCommand::RenameSheetCommand(int sheetId, const QString &from, const QString &to)
    : m_sheetId(sheetId), m_from(from), m_to(to)
{
}

QString RenameSheetCommand::text() const
{
    return u"Rename Sheet"_s;
}

bool RenameSheetCommand::apply(Workbook &book)
{
    // Emptied first, so that undo() puts back only the formulas changed by this run.
    m_rewritten.clear();
    book.m_journal = &m_rewritten;
    const bool ok = book.renameSheet(book.indexOf(book.sheetById(m_sheetId)), m_to);
    book.m_journal = nullptr;
    return ok;
}

void RenameSheetCommand::undo(Workbook &book)
{
    Sheet *s = book.sheetById(m_sheetId);
    if (!s)
        return;
    // Renaming back would also take along references that named the new name
    // before the rename (to no sheet then): only those that followed go back.
    Workbook::Batch batch(book);
    book.restoreSheetName(*s, m_from);
    for (const FormulaChange &c : m_rewritten)
        if (Sheet *owner = book.sheetById(c.sheetId))
            owner->setFormula(c.row, c.column, c.text);
}

QString MoveSheetCommand::text() const
{
    return u"Move Sheet"_s;
}

void MoveSheetCommand::redo(Workbook &book)
{
    // The step keeps positions rather than an id, so the sheets must stand in the same order as
    // when it was recorded.
    book.moveSheet(m_from, m_to);
}

void MoveSheetCommand::undo(Workbook &book)
{
    book.moveSheet(m_to, m_from);
}

} // namespace sheet
