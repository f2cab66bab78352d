/*
 * Owns the sheets and keeps cells, formula engine and undo history in step. Adding, taking or
 * renaming a sheet changes the sheet list or the name first, then tells the engine, then
 * recalculates. Changed cells are reported to cellChanged, which recalculates from them at once
 * or, while a batch is open, leaves that to the outermost endBatch. The undoable edits change the
 * book first and then hand the finished command to pushDone, so the history does not run it a
 * second time.
 */
#include "sheet/model/Workbook.h"

#include "sheet/model/EditCommands.h"
#include "sheet/model/RangeEdits.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

Workbook::Workbook() : m_engine(makeFormulaEngine(*this)), m_undo(*this)
{
    reset();
}

Workbook::~Workbook()
{
    // Sheets go first: their cells own formulas the graph refers to by key only.
    m_sheets.clear();
}

// The history goes along with the sheets, because its commands name sheets by id. m_nextSheetId is
// not set back here, so the fresh sheet gets an id that none of the dropped ones had.
void Workbook::reset()
{
    m_sheets.clear();
    m_engine->clear();
    m_pending.clear();
    m_undo.clear();
    m_typedWidths.clear();
    m_active = 0;
    m_sheets.push_back(std::unique_ptr<Sheet>(new Sheet(this, m_nextSheetId++, u"Sheet1"_s)));
}

// ---- sheets

Sheet *Workbook::sheet(int index) const
{
    return index >= 0 && index < sheetCount() ? m_sheets[size_t(index)].get() : nullptr;
}

Sheet *Workbook::sheetById(int id) const
{
    for (const auto &s : m_sheets)
        if (s->id() == id)
            return s.get();
    return nullptr;
}

Sheet *Workbook::sheetByName(QStringView name) const
{
    // Names are compared without regard to case, so "Sheet1" and "SHEET1" cannot stand side by
    // side in the book.
    for (const auto &s : m_sheets)
        if (QStringView(s->name()).compare(name, Qt::CaseInsensitive) == 0)
            return s.get();
    return nullptr;
}

int Workbook::indexOf(const Sheet *sheet) const
{
    for (size_t i = 0; i < m_sheets.size(); ++i)
        if (m_sheets[i].get() == sheet)
            return int(i);
    return -1;
}

QStringList Workbook::sheetNames() const
{
    QStringList names;
    for (const auto &s : m_sheets)
        names << s->name();
    return names;
}

bool Workbook::isValidSheetName(const QString &name)
{
    // A quote is refused at either end of the name but allowed inside it.
    if (name.isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\''))
        return false;
    for (QChar c : name)
        if (QStringView(u":\\/?*[]").contains(c))
            return false;
    return true;
}

bool Workbook::nameTaken(const QString &name, const Sheet *except) const
{
    const Sheet *s = sheetByName(name);
    // Leaving out the sheet itself lets it be renamed to its own name in other case, "data" to
    // "Data".
    return s && s != except;
}

QString Workbook::freeSheetName() const
{
    // Counting starts after the number of sheets: with Sheet1 and Sheet3 present, Sheet3 is tried
    // first, found taken, and Sheet4 is returned.
    for (int n = sheetCount() + 1;; ++n) {
        const QString name = u"Sheet"_s + QString::number(n);
        if (!sheetByName(name))
            return name;
    }
}

Sheet *Workbook::addSheet(const QString &name)
{
    return insertSheet(sheetCount(), name);
}

Sheet *Workbook::insertSheet(int index, const QString &name)
{
    const QString n = name.isEmpty() ? freeSheetName() : name;
    if (!isValidSheetName(n)) {
        m_error = u"The sheet name is not valid."_s;
        return nullptr;
    }
    if (nameTaken(n, nullptr)) {
        m_error = u"A sheet of that name already exists."_s;
        return nullptr;
    }
    // Any index is accepted and pulled into range; the count itself means behind the last sheet.
    index = std::clamp(index, 0, sheetCount());
    m_sheets.insert(m_sheets.begin() + index, std::unique_ptr<Sheet>(new Sheet(this, m_nextSheetId++, n)));
    // Keeps the same sheet active: with sheet 1 active, an insertion at 1 moves it to 2. The count
    // already includes the new sheet, so the first sheet of an empty list leaves m_active at 0.
    if (index <= m_active && sheetCount() > 1)
        ++m_active;
    // Formulas that named a sheet of this name before now find it.
    m_engine->sheetsChanged();
    recalculate();
    return m_sheets[size_t(index)].get();
}

bool Workbook::removeSheet(int index)
{
    Sheet *s = sheet(index);
    if (!s || sheetCount() == 1) {
        m_error = u"A workbook keeps at least one sheet."_s;
        return false;
    }
    // The returned pointer is dropped, so the sheet is destroyed here; removeSheetStep is the way
    // to remove one that can come back.
    takeSheet(index, true);
    // Commands that edit the removed sheet can no longer be undone.
    m_undo.clear();
    return true;
}

// Passes ownership of the sheet to the caller. The index must be valid, and keeping at least one
// sheet in the book is up to the caller too.
std::unique_ptr<Sheet> Workbook::takeSheet(int index, bool breakReferences)
{
    std::unique_ptr<Sheet> s = std::move(m_sheets[size_t(index)]);
    m_sheets.erase(m_sheets.begin() + index);
    // The active sheet stays where it is; in its place, the one before it.
    if (m_active > index || (m_active == index && m_active > 0))
        --m_active;
    // The sheet has left the list by now, so a lookup by its name no longer finds it. Its name is
    // still at hand for the engine because `s` keeps the sheet alive.
    if (breakReferences)
        m_engine->sheetRemoved(s->name(), m_journal);
    else
        m_engine->sheetsChanged();
    recalculate();
    return s;
}

// The counterpart of takeSheet: the book owns the sheet again, at the given place or the nearest
// valid one. The sheet keeps its id, so keys that hold this id find it again.
void Workbook::putSheet(int index, std::unique_ptr<Sheet> sheet)
{
    // Only an edit outside the undo history can have taken the name meanwhile.
    if (nameTaken(sheet->name(), nullptr))
        sheet->m_name = freeSheetName();
    index = std::clamp(index, 0, sheetCount());
    m_sheets.insert(m_sheets.begin() + index, std::move(sheet));
    if (index <= m_active)
        ++m_active;
    m_engine->sheetsChanged();
    recalculate();
}

// Unlike renameSheet, this checks neither the form of the name nor a clash, and it reports
// sheetsChanged instead of a rename, with nothing passed to the journal. The caller must bring a
// name that is valid and free.
void Workbook::restoreSheetName(Sheet &sheet, const QString &name)
{
    sheet.m_name = name;
    m_engine->sheetsChanged();
    recalculate();
}

void Workbook::eraseCells(Sheet &sheet, const CellRange &range)
{
    Batch batch(*this);
    // Positions in the stored rows, not row numbers; `to` is one past the last. They stay good
    // through the loop because no row is erased before its end.
    const auto [from, to] = sheet.rowSpan(range.top, range.bottom);
    for (size_t i = from; i < to; ++i) {
        Row &r = sheet.m_rows[i];
        const auto b = r.lowerBound(range.left);
        const auto e = r.lowerBound(range.right + 1);
        for (auto it = b; it != e; ++it) {
            // The formula is detached while its cell still exists; the cells of the row are erased
            // together after the loop, which keeps the iterators valid.
            sheet.detachFormula(r.index(), *it);
            // With the batch open this only notes the key, so formulas are calculated after the
            // cells are gone and not halfway.
            cellChanged(CellKey{sheet.id(), r.index(), it->column()});
        }
        r.m_cells.erase(b, e);
    }
    // Only rows in the span can have lost their last cell, so the search for empty rows stays
    // within it.
    const auto first = sheet.m_rows.begin() + std::ptrdiff_t(from);
    const auto last = sheet.m_rows.begin() + std::ptrdiff_t(to);
    sheet.m_rows.erase(std::remove_if(first, last, [](const Row &r) { return r.m_cells.empty(); }), last);
}

// Writes the snapshots moved by dRow and dCol. They must be sorted by row, since the merge below
// walks the stored rows forward once and does not turn back.
void Workbook::placeCells(Sheet &sheet, const std::vector<CellSnapshot> &cells, int dRow, int dCol)
{
    Batch batch(*this);
    // The rows the cells need, merged in at once; then each cell is a lookup.
    std::vector<Row> rows;
    rows.reserve(sheet.m_rows.size() + cells.size());
    auto old = sheet.m_rows.begin();
    int last = -1;
    for (const CellSnapshot &c : cells) {
        const int row = c.row + dRow;
        if (row == last)
            continue;
        last = row;
        // With rows 2 and 5 stored and cells bound for 3 and 5, row 2 is carried over, an empty 3
        // is added, and 5 stays in `old` until a later row or the tail takes it. So no row appears
        // twice.
        while (old != sheet.m_rows.end() && old->index() < row)
            rows.push_back(std::move(*old++));
        if (old == sheet.m_rows.end() || old->index() != row)
            rows.emplace_back(row);
    }
    rows.insert(rows.end(), std::make_move_iterator(old), std::make_move_iterator(sheet.m_rows.end()));
    sheet.m_rows.swap(rows);
    for (const CellSnapshot &c : cells) {
        const int row = c.row + dRow, column = c.column + dCol;
        // A formula is placed together with its captured value.
        if (c.formula.isEmpty())
            sheet.setValue(row, column, c.value);
        else
            sheet.setFormula(row, column, c.formula, c.value);
        sheet.setFormat(row, column, c.format);
    }
}

bool Workbook::moveSheet(int from, int to)
{
    if (!sheet(from) || !sheet(to)) {
        m_error = u"There is no sheet at that place."_s;
        return false;
    }
    // Remembered by pointer, because its index may change in the move; the sheets themselves stay
    // put in memory while their owners move.
    const Sheet *active = activeSheet();
    std::unique_ptr<Sheet> s = std::move(m_sheets[size_t(from)]);
    m_sheets.erase(m_sheets.begin() + from);
    // `to` is the final place, counted after the removal: moving 0 to 2 in A, B, C gives B, C, A.
    m_sheets.insert(m_sheets.begin() + to, std::move(s));
    // References name sheets, not places: nothing to calculate again.
    m_active = indexOf(active);
    return true;
}

Sheet *Workbook::addSheetStep()
{
    Sheet *s = addSheet();
    if (s)
        m_undo.pushDone(std::make_unique<SheetCommand>(true, s->id(), indexOf(s)));
    return s;
}

// Unlike removeSheet, this leaves the earlier history in place and makes the removal a step of it.
bool Workbook::removeSheetStep(int index)
{
    if (!sheet(index) || sheetCount() == 1) {
        m_error = u"A workbook keeps at least one sheet."_s;
        return false;
    }
    auto command = std::make_unique<SheetCommand>(false, sheet(index)->id(), index);
    command->redo(*this);
    m_undo.pushDone(std::move(command));
    return true;
}

bool Workbook::renameSheetStep(int index, const QString &name)
{
    const Sheet *s = sheet(index);
    // The exact same name succeeds without a step. A change of case alone goes on and is recorded
    // as a rename.
    if (s && s->name() == name)
        return true;
    auto command = std::make_unique<RenameSheetCommand>(s ? s->id() : -1, s ? s->name() : QString(), name);
    if (!command->apply(*this))
        return false;
    m_undo.pushDone(std::move(command));
    return true;
}

bool Workbook::moveSheetStep(int from, int to)
{
    if (!moveSheet(from, to))
        return false;
    // Moving a sheet onto its own place succeeds but leaves no empty step to undo.
    if (from != to)
        m_undo.pushDone(std::make_unique<MoveSheetCommand>(from, to));
    return true;
}

bool Workbook::renameSheet(int index, const QString &name)
{
    Sheet *s = sheet(index);
    if (!s || !isValidSheetName(name)) {
        m_error = u"The sheet name is not valid."_s;
        return false;
    }
    if (nameTaken(name, s)) {
        m_error = u"A sheet of that name already exists."_s;
        return false;
    }
    // Copied before the assignment, because the engine needs both the old name and the new one.
    const QString old = s->name();
    s->m_name = name;
    m_engine->sheetRenamed(old, name, m_journal);
    recalculate();
    return true;
}

void Workbook::setActiveSheetIndex(int index)
{
    if (index >= 0 && index < sheetCount())
        m_active = index;
}

const Cell *Workbook::CellAt(int row, int column) const
{
    if (row < 0 || column < 0)
        return nullptr;
    return activeSheet()->findCell(row, column);
}

// ---- formulas and their dependencies

void Workbook::forEachFormula(const std::function<void(const Sheet &, int, int, CellFormula &)> &visit) const
{
    // The visitor gets formulas it may change, although this method is const. It must not add or
    // remove cells, rows or sheets, since the loops run over the containers themselves.
    for (const auto &s : m_sheets)
        for (Row &r : s->m_rows)
            for (Cell &c : r.m_cells)
                if (CellFormula *f = c.mutableFormula())
                    visit(*s, r.index(), c.column(), *f);
}

// Looks the key up afresh each time; null when the sheet is gone, the cell is not stored or it
// holds no formula. Callers can therefore keep keys longer than the cells they name.
CellFormula *Workbook::formulaAt(const CellKey &key) const
{
    Sheet *s = sheetById(key.sheet);
    if (!s)
        return nullptr;
    Cell *c = s->findCellMutable(key.row, key.column);
    return c ? c->mutableFormula() : nullptr;
}

void Workbook::structureChanged(const Sheet &sheet, const ShiftOperation &op)
{
    // The engine hears of the shift at once even inside a batch; just the calculation waits. Keys
    // gathered earlier hold positions from before the shift, and the full recalculation asked for
    // here makes them needless.
    m_engine->cellsShifted(sheet, op, m_journal);
    if (m_batch > 0)
        m_batchWantsAll = true;
    else
        recalculate();
}

// ---- recalculation

void Workbook::cellChanged(const CellKey &key)
{
    if (m_batch > 0) {
        // Once a full recalculation is due, single keys add nothing. Otherwise a cell changed
        // twice is listed twice.
        if (!m_batchWantsAll)
            m_pending.push_back(key);
        // A huge batch (a file being read) is cheaper to recalculate as a whole.
        if (m_pending.size() > 100000) {
            m_pending.clear();
            m_batchWantsAll = true;
        }
        return;
    }
    m_engine->recalculateFrom({key});
}

void Workbook::beginBatch()
{
    ++m_batch;
}

void Workbook::endBatch()
{
    // An inner batch ends without calculating, and an end without a beginning is ignored, so the
    // counter does not drop below zero.
    if (m_batch == 0 || --m_batch > 0)
        return;
    std::vector<CellKey> pending;
    // Emptied in either case, so keys that a full recalculation makes needless do not leak into
    // the next batch.
    pending.swap(m_pending);
    if (m_batchWantsAll) {
        m_batchWantsAll = false;
        recalculate();
    } else if (!pending.empty()) {
        m_engine->recalculateFrom(pending);
    }
}

void Workbook::recalculate()
{
    if (m_batch > 0) {
        // Inside a batch the request is only noted, so several structural changes cost one
        // calculation at the outermost endBatch.
        m_batchWantsAll = true;
        return;
    }
    m_engine->recalculate();
}

// ---- undoable edits

void Workbook::setCellText(int row, int column, const QString &text)
{
    if (row < 0 || column < 0 || row >= MaxRows || column >= MaxColumns)
        return;
    Sheet *s = activeSheet();
    const CellRange range = CellRange::cell(row, column);
    // Captured before the edit; the second capture, taken after it, gives the command both states.
    auto before = captureCells(*s, range);
    s->setFromTypedText(row, column, text);
    auto command = std::make_unique<TypingCommand>(s->id(), row, column, std::move(before), captureCells(*s, range));
    // Only a column at its default width, or one only typing has widened: a
    // width the file or the user chose stays.
    const Cell *cell = s->findCell(row, column);
    const auto stored = s->columnWidths().find(column);
    const bool atDefault = stored == s->columnWidths().end();
    // The sheet id fills the upper 32 bits and the column the lower: sheet 2, column 3 gives
    // 0x200000003. The casts to quint32 keep a sign from spreading into the upper half.
    const quint64 key = (quint64(quint32(s->id())) << 32) | quint32(column);
    // A width counts as typed while it still equals the one noted here. Once it is set to
    // something else the two differ, and typing leaves the column alone.
    const bool typedWidth = !atDefault && m_typedWidths.value(key, -1) == stored->second;
    // Without a measuring function no column is widened, and text does not widen one either.
    if (m_widthMeasure && cell && (cell->kind() == ValueKind::Number || cell->kind() == ValueKind::DateTime)
        && (atDefault || typedWidth)) {
        const double now = s->columnWidth(column);
        const double needed = m_widthMeasure(*cell);
        // Typing widens a column but does not narrow it: a shorter number later leaves the width
        // as it is.
        if (needed > now) {
            s->setColumnWidth(column, needed);
            // -1 stands for a column that had no stored width before.
            command->setWidened(atDefault ? -1 : now, needed);
            m_typedWidths.insert(key, needed);
        }
    }
    m_undo.pushDone(std::move(command));
}

void Workbook::setCellTexts(int top, int left, const QList<QStringList> &rows)
{
    const CellRange range = PasteCommand::blockOf(top, left, rows);
    if (!range.isValid())
        return;
    Sheet *s = activeSheet();
    // The old cells are captured while the command is built, so this must come before redo writes
    // the new texts.
    auto command = std::make_unique<PasteCommand>(s->id(), top, left, rows, captureCells(*s, range));
    command->redo(*this);
    // Numbers and dates widen the columns as typing them does, in the same step.
    const auto typedKey = [&](int column) { return (quint64(quint32(s->id())) << 32) | quint32(column); };
    // The same test as in setCellText: a column at its default width, or one whose stored width
    // came from typing.
    const auto widens = [&](int column) {
        const auto stored = s->columnWidths().find(column);
        return stored == s->columnWidths().end() || m_typedWidths.value(typedKey(column), -1) == stored->second;
    };
    for (const auto &[column, needed] : widthsForNumbers(*this, *s, range, widens)) {
        const auto stored = s->columnWidths().find(column);
        // The old width goes into the command before the column is set; read afterwards, it would
        // be the new one and undo could not bring the old one back.
        command->addSize({s->id(), true, column, stored == s->columnWidths().end() ? -1 : stored->second, needed});
        s->setColumnWidth(column, needed);
        m_typedWidths.insert(typedKey(column), needed);
    }
    m_undo.pushDone(std::move(command));
}

void Workbook::clearCells(const CellRange &range, ClearMode mode)
{
    if (!range.isValid())
        return;
    Sheet *s = activeSheet();
    auto before = captureCells(*s, range);
    {
        // The block closes the batch before the second capture, so that capture sees the cells
        // after recalculation.
        Batch batch(*this);
        // Runs over the snapshots and not the stored cells, because removing a cell changes the
        // storage being walked.
        for (const CellSnapshot &c : before) {
            switch (mode) {
            case ClearMode::Contents:
                s->clearContents(c.row, c.column);
                break;
            case ClearMode::Formats:
                s->setFormat(c.row, c.column, CellFormat());
                break;
            case ClearMode::All:
                s->removeCell(c.row, c.column);
                break;
            }
        }
    }
    m_undo.pushDone(std::make_unique<ContentCommand>(u"Clear"_s, s->id(), range, std::move(before), captureCells(*s, range)));
}

void Workbook::changeFormat(const CellRange &range, const std::function<void(CellFormat &)> &change)
{
    if (!range.isValid() || range.bottom >= MaxRows || range.right >= MaxColumns)
        return;
    Sheet *s = activeSheet();
    auto before = captureCells(*s, range);
    // Whole rows or columns format the stored cells only; a cell per grid
    // position would cost millions of cells.
    const bool existingOnly = range.isEntireRows() || range.isEntireColumns()
        || qint64(range.rowCount()) * range.columnCount() > 1000000;
    // The product is taken in 64 bits, as rows times columns can exceed an int. A block of 2000 by
    // 600 is 1200000 cells and takes this path although it is no entire row or column.
    if (existingOnly) {
        for (const CellSnapshot &c : before) {
            CellFormat f = c.format;
            change(f);
            s->setFormat(c.row, c.column, f);
        }
    } else {
        // Cells given the same change share one format.
        std::vector<std::pair<CellFormat, CellFormat>> done;
        for (int r = range.top; r <= range.bottom; ++r) {
            for (int col = range.left; col <= range.right; ++col) {
                // Blank positions get a cell here, since a format needs one to be stored in.
                const Cell &cell = s->ensureCell(r, col);
                // Pairs of old and new format: `change` runs once for each distinct old format, so
                // it must depend on nothing but the format it is given.
                auto it = std::find_if(done.begin(), done.end(), [&](const auto &p) { return p.first == cell.format(); });
                if (it == done.end()) {
                    CellFormat f = cell.format();
                    change(f);
                    done.emplace_back(cell.format(), f);
                    // Fetched anew, as emplace_back may have moved the vector and left the earlier
                    // iterator dangling.
                    it = done.end() - 1;
                }
                s->setFormat(r, col, it->second);
            }
        }
    }
    m_undo.pushDone(std::make_unique<ContentCommand>(u"Format Cells"_s, s->id(), range, std::move(before), captureCells(*s, range)));
}

void Workbook::setFormat(const CellRange &range, const CellFormat &format)
{
    // Replaces the whole format, where changeFormat lets the caller touch single properties.
    changeFormat(range, [&](CellFormat &f) { f = format; });
}

bool Workbook::insertCells(const CellRange &range, Shift shift)
{
    auto cmd = std::make_unique<StructureCommand>(activeSheet()->id(), range, shift, true);
    // apply can refuse, which redo cannot report, so it runs here and only a successful command
    // reaches the history.
    if (!cmd->apply(*this)) {
        m_error = u"Cannot shift cells off the sheet, or the selection is not valid."_s;
        return false;
    }
    m_undo.pushDone(std::move(cmd));
    return true;
}

bool Workbook::deleteCells(const CellRange &range, Shift shift)
{
    auto cmd = std::make_unique<StructureCommand>(activeSheet()->id(), range, shift, false);
    if (!cmd->apply(*this)) {
        m_error = u"The selection is not valid."_s;
        return false;
    }
    m_undo.pushDone(std::move(cmd));
    return true;
}

bool Workbook::insertRows(int row, int count)
{
    // The last row is included: 3 rows from row 5 on are rows 5 to 7.
    return insertCells(CellRange::rows(row, row + count - 1), Shift::EntireRows);
}

bool Workbook::deleteRows(int row, int count)
{
    return deleteCells(CellRange::rows(row, row + count - 1), Shift::EntireRows);
}

bool Workbook::insertColumns(int column, int count)
{
    return insertCells(CellRange::columns(column, column + count - 1), Shift::EntireColumns);
}

bool Workbook::deleteColumns(int column, int count)
{
    return deleteCells(CellRange::columns(column, column + count - 1), Shift::EntireColumns);
}

bool Workbook::moveCells(int fromSheet, const CellRange &from, int toSheet, int toRow, int toColumn)
{
    const Sheet *source = sheet(fromSheet);
    const Sheet *target = sheet(toSheet);
    if (!source || !target || !from.isValid() || from.bottom >= MaxRows || from.right >= MaxColumns) {
        m_error = u"The selection is not valid."_s;
        return false;
    }
    // The sums are taken in 64 bits, so a large target cannot overflow past the test. A block that
    // ends exactly at the edge still fits.
    if (toRow < 0 || toColumn < 0 || qint64(toRow) + from.rowCount() > MaxRows
        || qint64(toColumn) + from.columnCount() > MaxColumns) {
        m_error = u"The cells would not fit on the sheet there."_s;
        return false;
    }
    // Dropping the cells where they already are succeeds without a step in the history.
    if (source == target && toRow == from.top && toColumn == from.left)
        return true;
    auto command = std::make_unique<MoveCellsCommand>(CellMove{source->id(), from, target->id(), toRow, toColumn});
    command->redo(*this);
    m_undo.pushDone(std::move(command));
    return true;
}

} // namespace sheet
