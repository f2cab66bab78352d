/*
 * Keeps a sheet as a vector of rows sorted by index, each row a vector of cells sorted by column,
 * so that lookups are binary searches and empty parts of the grid take no room. Content edits find
 * or create the cell, unregister the formula it held, store the new content and then report the
 * cell to the workbook through cellChanged. Loading in order takes an append path that skips the
 * search. Inserting and deleting turn the request into a ShiftOperation, move the stored cells by
 * it and pass it on to structureChanged.
 */
#include "sheet/model/Sheet.h"

#include "sheet/model/NumberFormat.h"
#include "sheet/model/TypedText.h"
#include "sheet/model/Workbook.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

// ---- Row

std::vector<Cell>::iterator Row::lowerBound(int column)
{
    // The first cell at or right of `column`: the cell itself when stored, otherwise the place
    // where inserting it keeps the row sorted.
    return std::lower_bound(m_cells.begin(), m_cells.end(), column,
                            [](const Cell &c, int col) { return c.column() < col; });
}

const Cell *Row::findCell(int column) const
{
    auto it = std::lower_bound(m_cells.begin(), m_cells.end(), column,
                               [](const Cell &c, int col) { return c.column() < col; });
    return it != m_cells.end() && it->column() == column ? &*it : nullptr;
}

Cell *Row::findCell(int column)
{
    auto it = lowerBound(column);
    return it != m_cells.end() && it->column() == column ? &*it : nullptr;
}

Cell &Row::ensureCell(int column)
{
    auto it = lowerBound(column);
    if (it != m_cells.end() && it->column() == column)
        return *it;
    // Short rows grow one cell at a time and longer ones double (3 cells ask for room for 4, then
    // 4 for 8), so that many short rows hold little unused room.
    if (m_cells.capacity() == m_cells.size())
        m_cells.reserve(m_cells.size() < 4 ? m_cells.size() + 1 : m_cells.size() * 2);
    it = lowerBound(column); // reserve may have moved the cells
    return *m_cells.emplace(it, column);
}

// ---- Sheet

Sheet::Sheet(Workbook *book, int id, const QString &name) : m_book(book), m_id(id), m_name(name) {}

Sheet::~Sheet() = default;

std::vector<Row>::iterator Sheet::rowLowerBound(int row)
{
    return std::lower_bound(m_rows.begin(), m_rows.end(), row,
                            [](const Row &r, int idx) { return r.index() < idx; });
}

const Row *Sheet::findRow(int row) const
{
    // An index outside the stored rows is answered without a search. The test for emptiness has to
    // come first, because front() and back() need a row.
    if (m_rows.empty() || row < m_rows.front().index() || row > m_rows.back().index())
        return nullptr;
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                               [](const Row &r, int idx) { return r.index() < idx; });
    return it != m_rows.end() && it->index() == row ? &*it : nullptr;
}

Row *Sheet::findRowMutable(int row)
{
    return const_cast<Row *>(static_cast<const Sheet *>(this)->findRow(row));
}

const Cell *Sheet::findCell(int row, int column) const
{
    const Row *r = findRow(row);
    return r ? r->findCell(column) : nullptr;
}

Cell *Sheet::findCellMutable(int row, int column)
{
    Row *r = findRowMutable(row);
    return r ? r->findCell(column) : nullptr;
}

Value Sheet::valueAt(int row, int column) const
{
    const Cell *c = findCell(row, column);
    return c ? c->value() : Value();
}

// Creates what is missing, the row first and then the cell. Either insertion can move rows or
// cells in memory, so the reference must not be kept across another creation or removal.
Cell &Sheet::ensureCellMutable(int row, int column)
{
    Q_ASSERT(row >= 0 && row < MaxRows && column >= 0 && column < MaxColumns);
    if (m_rows.empty() || m_rows.back().index() < row) {
        m_rows.emplace_back(row); // appending in order is the common case (loading, filling)
        return m_rows.back().ensureCell(column);
    }
    auto it = rowLowerBound(row);
    if (it == m_rows.end() || it->index() != row)
        it = m_rows.emplace(it, row);
    return it->ensureCell(column);
}

const Cell &Sheet::ensureCell(int row, int column)
{
    return ensureCellMutable(row, column);
}

// Erasing moves the rows after it forward, so a Row pointer taken before the call must not be used
// afterwards.
void Sheet::dropRowIfEmpty(int row)
{
    auto it = rowLowerBound(row);
    if (it != m_rows.end() && it->index() == row && it->m_cells.empty())
        m_rows.erase(it);
}

int Sheet::lastColumnIndex() const
{
    int last = -1;
    for (const Row &r : m_rows)
        if (!r.m_cells.empty())
            last = std::max(last, r.m_cells.back().column());
    return last;
}

CellRange Sheet::usedRange() const
{
    if (m_rows.empty())
        return {};
    // `left` starts past the grid and `right` before it, so the first cell met sets both; `right`
    // still at -1 afterwards means that no row held a cell.
    int left = MaxColumns, right = -1;
    for (const Row &r : m_rows) {
        if (r.m_cells.empty())
            continue;
        left = std::min(left, r.m_cells.front().column());
        right = std::max(right, r.m_cells.back().column());
    }
    if (right < 0)
        return {};
    return {m_rows.front().index(), left, m_rows.back().index(), right};
}

// The second position is one past the last matching row: with rows 2, 5 and 9 stored, 3 to 9 gives
// {1, 3}. When `first` is greater than `last` the upper bound can fall before the lower one, and
// max turns that into an empty span.
std::pair<size_t, size_t> Sheet::rowSpan(int first, int last) const
{
    auto lo = std::lower_bound(m_rows.begin(), m_rows.end(), first,
                               [](const Row &r, int idx) { return r.index() < idx; });
    auto hi = std::upper_bound(m_rows.begin(), m_rows.end(), last,
                               [](int idx, const Row &r) { return idx < r.index(); });
    return {size_t(lo - m_rows.begin()), size_t(std::max(lo, hi) - m_rows.begin())};
}

void Sheet::forEachCell(const CellRange &range, const std::function<void(int, const Cell &)> &visit) const
{
    if (!range.isValid())
        return;
    // The work grows with the stored rows and cells, not with the size of the range. `visit` must
    // not add or remove cells, since the loop holds positions in both vectors.
    const auto [from, to] = rowSpan(range.top, range.bottom);
    for (size_t i = from; i < to; ++i) {
        const Row &r = m_rows[i];
        auto it = std::lower_bound(r.m_cells.begin(), r.m_cells.end(), range.left,
                                   [](const Cell &c, int col) { return c.column() < col; });
        for (; it != r.m_cells.end() && it->column() <= range.right; ++it)
            visit(r.index(), *it);
    }
}

// Unregisters the formula but leaves it in the cell, so this has to run before the content is
// replaced or the cell erased, while the formula object still exists. A cell without a formula is
// left as it is.
void Sheet::detachFormula(int row, Cell &cell)
{
    if (CellFormula *f = cell.mutableFormula())
        m_book->unregisterFormula(CellKey{m_id, row, cell.column()}, *f);
}

void Sheet::installFormula(int row, Cell &cell, std::unique_ptr<CellFormula> f)
{
    // Taken before the move empties `f`: the formula object keeps its address when its owner
    // changes, so it can be registered through this reference once the cell holds it.
    CellFormula &ref = *f;
    cell.setFormula(std::move(f));
    m_book->registerFormula(CellKey{m_id, row, cell.column()}, ref);
}

void Sheet::setValue(int row, int column, const Value &value)
{
    Cell &c = ensureCellMutable(row, column);
    detachFormula(row, c);
    c.setValue(value);
    m_book->cellChanged(CellKey{m_id, row, column});
}

bool Sheet::setFormula(int row, int column, const QString &formula, const Value &cachedResult)
{
    std::unique_ptr<CellFormula> f = parseCellFormula(formula);
    Cell &c = ensureCellMutable(row, column);
    detachFormula(row, c);
    // Text that does not parse still replaces what the cell held: the old formula is already
    // unregistered, and the error is stored and reported before false is returned.
    if (!f) {
        c.setValue(Value::error(ErrorCode::Name));
        m_book->cellChanged(CellKey{m_id, row, column});
        return false;
    }
    f->m_result = cachedResult;
    installFormula(row, c, std::move(f));
    m_book->cellChanged(CellKey{m_id, row, column});
    return true;
}

void Sheet::setFromTypedText(int row, int column, const QString &text)
{
    const TypedContent typed = interpretTypedText(text);
    switch (typed.kind) {
    case TypedContent::Kind::Formula:
        setFormula(row, column, typed.text);
        return;
    case TypedContent::Kind::Empty:
        // Clearing does nothing where no cell is stored, so the cell is created afterwards and
        // exists either way.
        clearContents(row, column);
        ensureCellMutable(row, column);
        return;
    case TypedContent::Kind::Text:
        setValue(row, column, Value::text(typed.text));
        return;
    case TypedContent::Kind::Number:
    case TypedContent::Kind::DateTime:
        break;
    }
    const bool date = typed.kind == TypedContent::Kind::DateTime;
    // The implied format is applied where the cell is new or still General, so a format chosen
    // earlier wins. It goes in before the value, so that it is in place when setValue reports the
    // change.
    if (!typed.numberFormat.isEmpty()) {
        const Cell *c = findCell(row, column);
        if (!c || c->format().numberFormat() == u"General") {
            CellFormat f = c ? c->format() : CellFormat();
            f.setNumberFormat(typed.numberFormat);
            ensureCellMutable(row, column).setFormat(f);
        }
    }
    setValue(row, column, date ? Value::dateTime(typed.number) : Value::number(typed.number));
}

void Sheet::setFormat(int row, int column, const CellFormat &format)
{
    ensureCellMutable(row, column).setFormat(format);
}

bool Sheet::appendable(int row, int column) const
{
    if (row < 0 || row >= MaxRows || column < 0 || column >= MaxColumns)
        return false;
    if (m_rows.empty() || m_rows.back().index() < row)
        return true;
    // The same column again is refused, so appending cannot store a duplicate. With row 7 last and
    // ending at column 3, (7, 4) and (8, 0) pass, while (7, 3) and (6, 9) do not.
    const Row &last = m_rows.back();
    return last.index() == row && (last.m_cells.empty() || last.m_cells.back().column() < column);
}

// The new cell has no formula to unregister, and its place at the end keeps both vectors sorted.
// Filling it and reporting the change are left to the caller.
Cell *Sheet::appendSlot(int row, int column)
{
    if (!appendable(row, column))
        return nullptr;
    if (m_rows.empty() || m_rows.back().index() < row) {
        Row &r = m_rows.emplace_back(row);
        r.m_cells.reserve(2); // most rows of a loaded table hold more than one cell
        return &r.m_cells.emplace_back(column);
    }
    return &m_rows.back().m_cells.emplace_back(column);
}

bool Sheet::appendValue(int row, int column, const Value &value, const CellFormat &format)
{
    return appendValue(row, column, Value(value), format);
}

bool Sheet::appendValue(int row, int column, Value &&value, const CellFormat &format)
{
    Cell *c = appendSlot(row, column);
    if (!c)
        return false;
    c->setFormat(format);
    c->setValue(std::move(value));
    m_book->cellChanged(CellKey{m_id, row, column});
    return true;
}

bool Sheet::appendTypedText(int row, int column, const QString &text, const CellFormat &format)
{
    // Tested before the text is interpreted, so a refused position costs no parsing.
    if (!appendable(row, column))
        return false;
    const TypedContent typed = interpretTypedText(text);
    if (typed.kind == TypedContent::Kind::Formula) {
        // Rare in loaded files: the ordinary path parses and registers it.
        if (!appendValue(row, column, Value(), format))
            return false;
        // The cell now exists with its format, and setFormula finds it again. Its result is not
        // passed on: a formula that does not parse leaves #NAME? in the cell, and the text still
        // counts as appended.
        setFormula(row, column, typed.text);
        return true;
    }
    Cell *c = appendSlot(row, column);
    if (!c)
        return false;
    c->setFormat(format);
    switch (typed.kind) {
    case TypedContent::Kind::Formula:
    case TypedContent::Kind::Empty:
        return true; // an empty cell, as typing nothing leaves it
    case TypedContent::Kind::Text:
        c->setValue(Value::text(typed.text));
        break;
    case TypedContent::Kind::Number:
    case TypedContent::Kind::DateTime:
        if (!typed.numberFormat.isEmpty() && format.numberFormat() == u"General") {
            CellFormat f = format;
            f.setNumberFormat(typed.numberFormat);
            c->setFormat(f);
        }
        c->setValue(typed.kind == TypedContent::Kind::DateTime ? Value::dateTime(typed.number) : Value::number(typed.number));
        break;
    }
    m_book->cellChanged(CellKey{m_id, row, column});
    return true;
}

void Sheet::reserveRows(qsizetype count)
{
    // The cap keeps an overlarge count from asking for more additional rows than the grid has.
    if (count > 0)
        m_rows.reserve(m_rows.size() + size_t(std::min<qsizetype>(count, MaxRows)));
}

void Sheet::clearContents(int row, int column)
{
    Cell *c = findCellMutable(row, column);
    if (!c)
        return;
    detachFormula(row, *c);
    c->setValue(Value());
    m_book->cellChanged(CellKey{m_id, row, column});
}

void Sheet::removeCell(int row, int column)
{
    Row *r = findRowMutable(row);
    if (!r)
        return;
    auto it = r->lowerBound(column);
    if (it == r->m_cells.end() || it->column() != column)
        return;
    detachFormula(row, *it);
    r->m_cells.erase(it);
    // From here on `r` and `it` may be invalid, which is why the report below is built from the
    // plain row and column numbers.
    if (r->m_cells.empty())
        dropRowIfEmpty(row);
    m_book->cellChanged(CellKey{m_id, row, column});
}

double Sheet::columnWidth(int column) const
{
    auto it = m_columnWidths.find(column);
    return it == m_columnWidths.end() ? DefaultColumnWidth : it->second;
}

void Sheet::setColumnWidth(int column, double width)
{
    if (column < 0 || column >= MaxColumns)
        return;
    // A negative width removes the entry, so that columnWidth gives the default again; 0 is stored
    // as a width of its own.
    if (width < 0)
        m_columnWidths.erase(column);
    else
        m_columnWidths[column] = width;
}

double Sheet::rowHeight(int row) const
{
    auto it = m_rowHeights.find(row);
    return it == m_rowHeights.end() ? DefaultRowHeight : it->second;
}

void Sheet::setRowHeight(int row, double height)
{
    if (row < 0 || row >= MaxRows)
        return;
    if (height < 0)
        m_rowHeights.erase(row);
    else
        m_rowHeights[row] = height;
}

// ---- structural edits

bool Sheet::shiftOperation(const CellRange &range, Shift shift, bool insert, ShiftOperation *op) const
{
    if (!range.isValid() || range.bottom >= MaxRows || range.right >= MaxColumns)
        return false;
    switch (shift) {
    case Shift::Down:
    case Shift::Up:
        // Down goes with inserting and Up with deleting; the other pairings are refused, as are
        // their counterparts for Right and Left below.
        if (insert != (shift == Shift::Down))
            return false;
        *op = {true, range.top, range.rowCount(), range.left, range.right};
        break;
    case Shift::Right:
    case Shift::Left:
        if (insert != (shift == Shift::Right))
            return false;
        *op = {false, range.left, range.columnCount(), range.top, range.bottom};
        break;
    case Shift::EntireRows:
        *op = {true, range.top, range.rowCount(), 0, MaxColumns - 1};
        break;
    case Shift::EntireColumns:
        *op = {false, range.left, range.columnCount(), 0, MaxRows - 1};
        break;
    }
    // From here on the sign tells insertion from deletion. Deleting rows 3 to 5 in columns 1 to 2
    // with Up gives at 3, count -3 and a cross range of 1 to 2.
    if (!insert)
        op->count = -op->count;
    return true;
}

bool Sheet::insertCells(const CellRange &range, Shift shift)
{
    ShiftOperation op;
    if (!shiftOperation(range, shift, true, &op))
        return false;
    return moveCells(op);
}

bool Sheet::deleteCells(const CellRange &range, Shift shift)
{
    ShiftOperation op;
    if (!shiftOperation(range, shift, false, &op))
        return false;
    return moveCells(op);
}

namespace {
// Moves the keys of a width/height map by an insertion or deletion.
void shiftMap(std::map<int, double> &m, int at, int count, int limit)
{
    // Built as a new map so that a moved key cannot overwrite one still to be moved. Inserting 2
    // at 5 takes key 5 to 7 and drops keys that would reach `limit`; deleting 2 at 5 drops keys 5
    // and 6 and takes 7 to 5.
    std::map<int, double> out;
    for (const auto &[k, v] : m) {
        if (k < at)
            out[k] = v;
        else if (count > 0 && k + count < limit)
            out[k + count] = v;
        else if (count < 0 && k >= at - count)
            out[k + count] = v;
    }
    m.swap(out);
}
} // namespace

bool Sheet::moveCells(const ShiftOperation &op)
{
    const int n = op.count > 0 ? op.count : -op.count;
    if (op.alongRows) {
        // Refuse to push stored cells off the bottom of the grid.
        if (op.count > 0) {
            // The inserted block lies inside the grid, so the last n rows all belong to the part
            // that moves. A stored cell there blocks the insertion even if its value is empty, and
            // this is settled before anything changes.
            bool blocked = false;
            forEachCell({MaxRows - n, op.crossFirst, MaxRows - 1, op.crossLast}, [&](int, const Cell &) { blocked = true; });
            if (blocked)
                return false;
        }
        // Decided by the columns covered, so a Down or Up shift across the full width is handled
        // as whole rows too, and takes the row heights along.
        const bool wholeRows = op.crossFirst == 0 && op.crossLast == MaxColumns - 1;
        if (wholeRows) {
            if (op.count < 0) {
                const auto [from, to] = rowSpan(op.at, op.at + n - 1);
                m_rows.erase(m_rows.begin() + std::ptrdiff_t(from), m_rows.begin() + std::ptrdiff_t(to));
            }
            // After a deletion no stored index is left between op.at and op.at + n - 1, so adding
            // the same count to the rows from here on keeps them sorted and without duplicates.
            for (auto it = rowLowerBound(op.at); it != m_rows.end(); ++it)
                it->m_index += op.count;
            shiftMap(m_rowHeights, op.at, op.count, MaxRows);
        } else {
            // Take the moving cells out, then put them back at their new rows.
            struct Moved {
                int row;
                Cell cell;
            };
            std::vector<Moved> moved;
            const auto [from, to] = rowSpan(op.at, MaxRows - 1);
            for (size_t i = from; i < to; ++i) {
                Row &r = m_rows[i];
                auto b = r.lowerBound(op.crossFirst);
                auto e = r.lowerBound(op.crossLast + 1);
                for (auto it = b; it != e; ++it) {
                    // Cells inside the deleted block are not collected and go with the erase
                    // below. Deleting rows 3 and 4 drops their cells, and a cell in row 5 moves to
                    // row 3.
                    const bool deleted = op.count < 0 && r.index() < op.at + n;
                    if (!deleted)
                        moved.push_back({r.index() + op.count, std::move(*it)});
                }
                r.m_cells.erase(b, e);
            }
            // Rows left without cells go before the moved ones return; ensureCellMutable creates
            // again those that are needed.
            m_rows.erase(std::remove_if(m_rows.begin() + std::ptrdiff_t(from), m_rows.end(),
                                        [](const Row &r) { return r.m_cells.empty(); }),
                         m_rows.end());
            for (Moved &m : moved) {
                Cell &slot = ensureCellMutable(m.row, m.cell.column());
                slot = std::move(m.cell);
            }
        }
    } else {
        if (op.count > 0) {
            bool blocked = false;
            forEachCell({op.crossFirst, MaxColumns - n, op.crossLast, MaxColumns - 1}, [&](int, const Cell &) { blocked = true; });
            if (blocked)
                return false;
        }
        // These positions stay right through the loop because it changes cells inside the rows,
        // and rows are erased only after it.
        const auto [from, to] = rowSpan(op.crossFirst, op.crossLast);
        for (size_t i = from; i < to; ++i) {
            Row &r = m_rows[i];
            auto b = r.lowerBound(op.at);
            if (op.count < 0)
                b = r.m_cells.erase(b, r.lowerBound(op.at + n));
            // The cells from here to the end of the row move by the same count, so their order
            // holds without sorting again.
            for (auto it = b; it != r.m_cells.end(); ++it)
                it->setColumn(it->column() + op.count);
        }
        m_rows.erase(std::remove_if(m_rows.begin() + std::ptrdiff_t(from), m_rows.begin() + std::ptrdiff_t(to),
                                    [](const Row &r) { return r.m_cells.empty(); }),
                     m_rows.begin() + std::ptrdiff_t(to));
        // A width belongs to the whole column, so widths move only when the operation covers all
        // rows; a partial shift leaves them where they are.
        if (op.crossFirst == 0 && op.crossLast == MaxRows - 1)
            shiftMap(m_columnWidths, op.at, op.count, MaxColumns);
    }
    // Reached only when the move went through, with the cells already in their new places. Formula
    // texts and registrations are not touched above, so the workbook needs `op` to follow the
    // move.
    m_book->structureChanged(*this, op);
    return true;
}

} // namespace sheet
