/*
 * Holds the sheets, keeps track of which formulas read which cells, recalculates what a change
 * affects and records cell edits for undo. A single changed cell goes through cellChanged to
 * recalculateFrom, which gathers the dependent formulas and passes them to evaluate. Changes to
 * the set of sheets or to the grid first rewrite formulas where needed, then rebuild the
 * dependency graph and recalculate everything. Inside a batch, recalculation is put off until the
 * outermost batch ends. Undoable edits are carried out first and pushed to the undo stack
 * afterwards.
 */
#include "sheet/Workbook.h"

#include "sheet/EditCommands.h"
#include "sheet/Formula.h"
#include "sheet/FormulaEvaluator.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

Workbook::Workbook() : m_undo(*this)
{
    // Gives the new workbook its first sheet, so the active index 0 is valid from the start.
    reset();
}

Workbook::~Workbook()
{
    // Sheets go first: their cells own formulas the graph refers to by key only.
    m_sheets.clear();
}

// Drops everything that refers to the old sheets, then starts again with one empty sheet.
// m_nextSheetId keeps counting, so an id left over from before does not match the new sheet.
void Workbook::reset()
{
    m_sheets.clear();
    m_graph.clear();
    m_volatile.clear();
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

// Ids stay with a sheet while its index shifts, so cell keys and precedents store ids. Null means
// the sheet is gone.
Sheet *Workbook::sheetById(int id) const
{
    for (const auto &s : m_sheets)
        if (s->id() == id)
            return s.get();
    return nullptr;
}

// Letter case does not matter, so "sheet1" finds "Sheet1". References in formulas are resolved
// through here too.
Sheet *Workbook::sheetByName(QStringView name) const
{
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

// Checks the form of the name only: 1 to 31 UTF-16 units, no apostrophe at either end and none of
// the listed characters. Whether the name is in use is checked by nameTaken.
bool Workbook::isValidSheetName(const QString &name)
{
    if (name.isEmpty() || name.size() > 31 || name.startsWith(u'\'') || name.endsWith(u'\''))
        return false;
    for (QChar c : name)
        if (QStringView(u":\\/?*[]").contains(c))
            return false;
    return true;
}

// The exception lets a sheet be renamed to its own name in another letter case, such as "data" to
// "Data".
bool Workbook::nameTaken(const QString &name, const Sheet *except) const
{
    const Sheet *s = sheetByName(name);
    return s && s != except;
}

QString Workbook::freeSheetName() const
{
    // Starts one above the number of sheets and counts up. With "Sheet1" and "Sheet3" present it
    // tries "Sheet3", finds it taken and returns "Sheet4".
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

// An empty name asks for a free one. On failure the result is null, m_error holds the reason and
// nothing has changed.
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
    // A negative index inserts at the front, one past the end appends.
    index = std::clamp(index, 0, sheetCount());
    m_sheets.insert(m_sheets.begin() + index, std::unique_ptr<Sheet>(new Sheet(this, m_nextSheetId++, n)));
    // Keeps the same sheet active: inserting at 0 while sheet 0 is active moves the active index
    // to 1. The count already includes the new sheet, so the first sheet of an empty list moves
    // nothing.
    if (index <= m_active && sheetCount() > 1)
        ++m_active;
    // Formulas that named a sheet of this name before now find it.
    rebuildDependencies();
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
    // Copied, because erasing destroys the sheet while the rewriting below still needs its name.
    const QString name = s->name();
    const int id = s->id();
    m_sheets.erase(m_sheets.begin() + index);
    // Removing sheet 0 while 2 is active makes the active index 1, the same sheet as before.
    // Removing the active sheet keeps the index, so the next sheet takes its place, unless it was
    // the last one; then the one before it does.
    if (m_active > index || m_active >= sheetCount())
        m_active = std::max(0, m_active - 1);
    rewriteFormulas([&](const Sheet &, FormulaTree &tree) {
        // The callback returns false for exactly those references that name the removed sheet. An
        // empty name means the formula's own sheet, which still exists.
        return rewriteReferences(tree, [&](FormulaNode &n, bool *) {
            return n.text.isEmpty() || n.text.compare(name, Qt::CaseInsensitive) != 0;
        });
    });
    // Commands that edit the removed sheet can no longer be undone.
    Q_UNUSED(id);
    m_undo.clear();
    rebuildDependencies();
    recalculate();
    return true;
}

bool Workbook::renameSheet(int index, const QString &name)
{
    Sheet *s = sheet(index);
    if (!s || !isValidSheetName(name)) {
        m_error = u"The sheet name is not valid."_s;
        return false;
    }
    // Passes the sheet itself as the exception, so its current name does not count as taken.
    if (nameTaken(name, s)) {
        m_error = u"A sheet of that name already exists."_s;
        return false;
    }
    // Kept by value, since the next line overwrites the name that the formulas still contain.
    const QString old = s->name();
    s->m_name = name;
    rewriteFormulas([&](const Sheet &, FormulaTree &tree) {
        return rewriteReferences(tree, [&](FormulaNode &n, bool *changed) {
            // References without a sheet name point to the formula's own sheet and need no change.
            if (!n.text.isEmpty() && n.text.compare(old, Qt::CaseInsensitive) == 0) {
                n.text = name;
                *changed = true;
            }
            return true;
        });
    });
    // A formula that already used the new name, when no sheet had it, finds its sheet from now on.
    rebuildDependencies();
    recalculate();
    return true;
}

// An index out of range is ignored and the active sheet stays.
void Workbook::setActiveSheetIndex(int index)
{
    if (index >= 0 && index < sheetCount())
        m_active = index;
}

const Cell *Workbook::CellAt(int row, int column) const
{
    // Null stands for a position outside the grid as well as for one with no stored cell.
    if (row < 0 || column < 0)
        return nullptr;
    return activeSheet()->findCell(row, column);
}

// ---- formulas and their dependencies

Formula *Workbook::formulaAt(const CellKey &key) const
{
    // Returns null when the sheet is gone, the cell is not stored or it holds no formula, so
    // callers can pass keys that may be out of date.
    Sheet *s = sheetById(key.sheet);
    if (!s)
        return nullptr;
    Cell *c = s->findCellMutable(key.row, key.column);
    return c ? c->mutableFormula() : nullptr;
}

// Collects the ranges the formula reads and enters them in the graph under its key. In a cell of
// Sheet1, "A1+Data!B2:B4" gives A1 with the id of Sheet1 and B2:B4 with the id of Data. A name
// that matches no sheet gives no precedent, which is why adding or renaming a sheet rebuilds the
// graph.
void Workbook::registerFormula(const CellKey &key, Formula &f)
{
    f.m_precedents.clear();
    forEachNode(*f.m_tree, [&](const FormulaNode &n) {
        if (n.type != FormulaNode::Type::Ref && n.type != FormulaNode::Type::Range)
            return;
        const Sheet *target = n.text.isEmpty() ? sheetById(key.sheet) : sheetByName(n.text);
        if (target)
            f.m_precedents.push_back({target->id(), n.range()});
    });
    m_graph.add(key, f.m_precedents);
    if (f.m_volatile)
        m_volatile.insert(key);
}

// Needs the precedents just as registerFormula left them, because the graph is told to remove
// those ranges. Call it before the formula or its precedents change.
void Workbook::unregisterFormula(const CellKey &key, Formula &f)
{
    m_graph.remove(key, f.m_precedents);
    m_volatile.remove(key);
}

// Registers every formula anew under its present sheet, row and column. Keys and precedents from
// before a move, a rename or a removal would point to the wrong cells.
void Workbook::rebuildDependencies()
{
    m_graph.clear();
    m_volatile.clear();
    for (const auto &s : m_sheets)
        for (Row &r : s->m_rows)
            for (Cell &c : r.m_cells)
                if (Formula *f = c.mutableFormula())
                    registerFormula(CellKey{s->id(), r.index(), c.column()}, *f);
}

// Prints the text anew only where the callback reports a change, so other formulas keep the text
// as typed. The graph is not touched here; callers rebuild it afterwards.
void Workbook::rewriteFormulas(const std::function<bool(const Sheet &, FormulaTree &)> &change)
{
    for (const auto &s : m_sheets)
        for (Row &r : s->m_rows)
            for (Cell &c : r.m_cells)
                if (Formula *f = c.mutableFormula())
                    if (change(*s, f->m_tree))
                        f->m_text = printFormula(*f->m_tree);
}

// Adjusts the references in all sheets after cells of one sheet have moved, since formulas
// elsewhere may point into it. The graph is rebuilt even when no reference changed, because the
// formulas themselves may stand at new positions.
void Workbook::structureChanged(const Sheet &sheet, const ShiftOperation &op)
{
    for (const auto &s : m_sheets) {
        for (Row &r : s->m_rows) {
            for (Cell &c : r.m_cells) {
                Formula *f = c.mutableFormula();
                if (!f)
                    continue;
                // Copied before the tree is adjusted and the text printed again; the journal needs
                // the old wording.
                const QString before = f->m_text;
                const bool own = s.get() == &sheet;
                // Tells whether a reference points into the changed sheet: one without a name does
                // so only if its formula stands in that sheet.
                const bool changed = adjustReferences(f->m_tree, op, [&](const QString &name) {
                    return name.isEmpty() ? own : sheetByName(name) == &sheet;
                });
                if (!changed)
                    continue;
                f->m_text = printFormula(*f->m_tree);
                // The journal is optional. When set, it receives each rewritten formula's old
                // position and old text, with the "=" that m_text leaves out.
                if (m_journal) {
                    // Where the formula stood before the cells moved.
                    int row = r.index(), col = c.column();
                    if (own) {
                        // The axis variable refers to row or col itself, so correcting it corrects
                        // the position that is stored.
                        int &axis = op.alongRows ? row : col;
                        const int cross = op.alongRows ? col : row;
                        // Only formulas inside the shifted band and at or past its start have
                        // moved. With at 5 and count 2, a formula now in row 9 stood in row 7.
                        if (cross >= op.crossFirst && cross <= op.crossLast && axis >= op.at)
                            axis -= op.count;
                    }
                    m_journal->push_back({s->id(), row, col, u'=' + before});
                }
            }
        }
    }
    rebuildDependencies();
    if (m_batch > 0)
        m_batchWantsAll = true;
    else
        recalculate();
}

// ---- recalculation

void Workbook::cellChanged(const CellKey &key)
{
    // In a batch the key is only noted, and not even that once a full recalculation is due, which
    // covers it anyway.
    if (m_batch > 0) {
        if (!m_batchWantsAll)
            m_pending.push_back(key);
        // A huge batch (a file being read) is cheaper to recalculate as a whole.
        if (m_pending.size() > 100000) {
            m_pending.clear();
            m_batchWantsAll = true;
        }
        return;
    }
    recalculateFrom({key});
}

// Batches nest: with two open, the first endBatch only lowers the counter and the second one
// recalculates.
void Workbook::beginBatch()
{
    ++m_batch;
}

// A call without an open batch does nothing.
void Workbook::endBatch()
{
    if (m_batch == 0 || --m_batch > 0)
        return;
    std::vector<CellKey> pending;
    // Empties m_pending before the recalculation starts, so the next batch begins with a clean
    // list.
    pending.swap(m_pending);
    // The request for everything wins over single keys, as it includes them.
    if (m_batchWantsAll) {
        m_batchWantsAll = false;
        recalculate();
    } else if (!pending.empty()) {
        recalculateFrom(pending);
    }
}

// Treats every formula as out of date. Their order in the list does not matter, because evaluate
// puts precedents first.
void Workbook::recalculate()
{
    if (m_batch > 0) {
        m_batchWantsAll = true;
        return;
    }
    std::vector<CellKey> all;
    for (const auto &s : m_sheets)
        for (const Row &r : s->m_rows)
            for (const Cell &c : r.m_cells)
                if (c.hasFormula())
                    all.push_back({s->id(), r.index(), c.column()});
    evaluate(std::move(all));
}

void Workbook::recalculateFrom(const std::vector<CellKey> &changed)
{
    // Everything that depends, directly or not, on the changed cells; volatile
    // formulas always.
    QSet<CellKey> seen;
    std::vector<CellKey> dirty;
    // Used as a breadth-first queue read through an index, since appending may move the vector's
    // storage. After typing in A1, with B1 reading A1 and C1 reading B1, it grows to A1, B1, C1,
    // and B1 and C1 become dirty.
    std::vector<CellKey> queue(changed.begin(), changed.end());
    for (const CellKey &k : m_volatile)
        queue.push_back(k);
    std::vector<CellKey> next;
    size_t head = 0;
    QSet<CellKey> visited;
    while (head < queue.size()) {
        const CellKey k = queue[head++];
        // Each key is expanded once, which also ends the walk when formulas refer to each other in
        // a circle.
        if (visited.contains(k))
            continue;
        visited.insert(k);
        // A changed cell with a plain value still leads to its dependents but has nothing to
        // evaluate itself.
        if (formulaAt(k) && !seen.contains(k)) {
            seen.insert(k);
            dirty.push_back(k);
        }
        next.clear();
        m_graph.dependentsOf(k, next);
        for (const CellKey &d : next)
            if (!visited.contains(d))
                queue.push_back(d);
    }
    if (!dirty.empty())
        evaluate(std::move(dirty));
}

namespace {
// Kept as quint8 values in the state table. Pending is 0, the value QHash::value also gives for an
// absent key, so evaluate looks up only keys it knows to be in the table.
enum State : quint8 { Pending = 0, InProgress = 1, Done = 2 };
}

// Lists the formulas that must be finished before this one. Formulas outside the state table are
// not part of this run and keep their results, and finished ones need no second visit. Those in
// progress stay in the list, as they are how a cycle is noticed.
void Workbook::dirtyPrecedents(const CellKey &key, const QHash<CellKey, quint8> &state, std::vector<CellKey> &out) const
{
    out.clear();
    const Formula *f = formulaAt(key);
    if (!f)
        return;
    for (const Precedent &p : f->m_precedents) {
        const Sheet *s = sheetById(p.sheetId);
        if (!s)
            continue;
        s->forEachCell(p.range, [&](int row, const Cell &c) {
            if (!c.hasFormula())
                return;
            const CellKey k{p.sheetId, row, c.column()};
            auto it = state.constFind(k);
            if (it != state.constEnd() && *it != Done)
                out.push_back(k);
        });
    }
}

void Workbook::evaluate(std::vector<CellKey> dirty)
{
    // Depth-first over the dirty formulas with an explicit stack, so a chain of
    // 100,000 formulas needs no deep recursion. A formula met again while it is on
    // the stack closes a cycle: every formula of the cycle gets #CIRC!.
    QHash<CellKey, quint8> state;
    state.reserve(qsizetype(dirty.size()));
    for (const CellKey &k : dirty)
        state.insert(k, Pending);
    // One formula waiting on the stack: the precedents it depends on, the index of the one to look
    // at next, and whether it was found to lie on a cycle.
    struct Frame {
        CellKey key;
        std::vector<CellKey> precedents;
        size_t next = 0;
        bool circular = false;
    };
    std::vector<Frame> stack;
    std::vector<CellKey> scratch;
    for (const CellKey &start : dirty) {
        // An earlier start may already have evaluated this formula as one of its precedents.
        if (state.value(start) != Pending)
            continue;
        state[start] = InProgress;
        dirtyPrecedents(start, state, scratch);
        // The frame gets its own copy of the list, so scratch can be reused for the next formula.
        stack.push_back({start, scratch, 0, false});
        while (!stack.empty()) {
            Frame &top = stack.back();
            // Handles one precedent per pass. When a pushed precedent is finished, this frame
            // continues where it stopped.
            if (top.next < top.precedents.size()) {
                const CellKey k = top.precedents[top.next++];
                // Looked up afresh, since a precedent listed as unfinished may have been completed
                // through another one meanwhile; then there is nothing to do.
                const quint8 st = state.value(k);
                if (st == Pending) {
                    state[k] = InProgress;
                    dirtyPrecedents(k, state, scratch);
                    stack.push_back({k, scratch, 0, false}); // invalidates `top`
                } else if (st == InProgress) {
                    // Marks the frames from the top down to the formula met again. If A1 reads B1,
                    // B1 reads C1 and C1 reads B1, then C1 and B1 are marked, but A1 below them is
                    // not and is evaluated as usual.
                    for (size_t i = stack.size(); i-- > 0;) {
                        stack[i].circular = true;
                        if (stack[i].key == k)
                            break;
                    }
                }
                // Goes back to fetch the top frame again, because a push may have moved the
                // frames.
                continue;
            }
            // All precedents have been dealt with, so their results can be read. The frame must
            // stay on the stack until its key and flag have been used.
            evaluateCell(top.key, top.circular);
            state[top.key] = Done;
            stack.pop_back();
        }
    }
}

void Workbook::evaluateCell(const CellKey &key, bool circular)
{
    Sheet *s = sheetById(key.sheet);
    Formula *f = formulaAt(key);
    if (!s || !f)
        return;
    // A formula on a cycle gets the error directly; evaluating it would read results that are not
    // ready.
    if (circular) {
        f->m_result = Value::error(ErrorCode::Circular);
        return;
    }
    FormulaEvaluator ev(*this, *s, key.row, key.column);
    f->m_result = ev.evaluate(*f->m_tree);
}

// ---- undoable edits

void Workbook::setCellText(int row, int column, const QString &text)
{
    if (row < 0 || column < 0 || row >= MaxRows || column >= MaxColumns)
        return;
    Sheet *s = activeSheet();
    const CellRange range = CellRange::cell(row, column);
    // Undo needs the cell as it was, so this snapshot must precede the edit; the one after the
    // edit is taken when the command is built.
    auto before = captureCells(*s, range);
    s->setFromTypedText(row, column, text);
    auto command = std::make_unique<TypingCommand>(s->id(), row, column, std::move(before), captureCells(*s, range));
    // Only a column at its default width, or one only typing has widened: a
    // width the file or the user chose stays.
    const Cell *cell = s->findCell(row, column);
    const auto stored = s->columnWidths().find(column);
    const bool atDefault = stored == s->columnWidths().end();
    // Joins sheet id and column into one number, the id in the upper 32 bits, so the same column
    // of two sheets has two entries.
    const quint64 key = (quint64(quint32(s->id())) << 32) | quint32(column);
    // True while the stored width still equals the one typing set last. A width changed since then
    // differs, and a column typing has not widened yields -1.
    const bool typedWidth = !atDefault && m_typedWidths.value(key, -1) == stored->second;
    // Only numbers and dates widen a column, and only if a measuring function is installed; text
    // leaves the width alone.
    if (m_widthMeasure && cell && (cell->kind() == ValueKind::Number || cell->kind() == ValueKind::DateTime)
        && (atDefault || typedWidth)) {
        const double now = s->columnWidth(column);
        const double needed = m_widthMeasure(*cell);
        // Typing makes a column wider but not narrower.
        if (needed > now) {
            s->setColumnWidth(column, needed);
            // The old width goes to the command as -1 when the column had none stored, which keeps
            // the default apart from a real width.
            command->setWidened(atDefault ? -1 : now, needed);
            m_typedWidths.insert(key, needed);
        }
    }
    m_undo.pushDone(std::move(command));
}

void Workbook::setCellTexts(int top, int left, const QList<QStringList> &rows)
{
    if (top < 0 || left < 0 || top >= MaxRows || left >= MaxColumns || rows.isEmpty())
        return;
    // Rows may differ in length; the widest one sets the width of the range that is captured for
    // undo.
    qsizetype width = 0;
    for (const QStringList &r : rows)
        width = std::max(width, r.size());
    if (width == 0)
        return;
    // Cuts the block off at the edge of the grid. The minimum is taken in qsizetype, so a very
    // long list cannot overflow the int.
    const CellRange range{top, left, int(std::min<qsizetype>(top + rows.size() - 1, MaxRows - 1)),
                          int(std::min<qsizetype>(left + width - 1, MaxColumns - 1))};
    Sheet *s = activeSheet();
    auto before = captureCells(*s, range);
    {
        // The block ends the batch before the second snapshot, so the pasted cells cause one
        // recalculation instead of one each.
        Batch batch(*this);
        for (int r = range.top; r <= range.bottom; ++r) {
            const QStringList &texts = rows[r - top];
            // Positions beyond the end of a short row are left as they are, while an empty text
            // inside a row clears its cell. Pasting {"1", "2"} and {"3"} at A1 does not touch B2.
            for (int c = range.left; c <= range.right && c - left < texts.size(); ++c) {
                const QString &t = texts[c - left];
                if (t.isEmpty())
                    s->clearContents(r, c);
                else
                    s->setFromTypedText(r, c, t);
            }
        }
    }
    m_undo.pushDone(std::make_unique<ContentCommand>(u"Paste"_s, s->id(), range, std::move(before), captureCells(*s, range)));
}

void Workbook::clearCells(const CellRange &range, ClearMode mode)
{
    if (!range.isValid())
        return;
    Sheet *s = activeSheet();
    auto before = captureCells(*s, range);
    {
        Batch batch(*this);
        // Goes through the snapshot, not the sheet, so cells can be removed during the loop and an
        // entire column costs no more than the cells captured.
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
    // A block of 1000 by 1000 is exactly at the limit and still gets a cell at each position; 1000
    // by 1001 changes only captured cells. The count is computed in 64 bits, since a large range
    // would overflow an int.
    if (existingOnly) {
        for (const CellSnapshot &c : before) {
            // The callback works on a copy, and the sheet is changed only through setFormat.
            CellFormat f = c.format;
            change(f);
            s->setFormat(c.row, c.column, f);
        }
    } else {
        // Cells given the same change share one format.
        std::vector<std::pair<CellFormat, CellFormat>> done;
        // Each entry of the list pairs an old format with its changed form, so the callback runs
        // once per distinct format. Two hundred cells in two formats need two calls.
        for (int r = range.top; r <= range.bottom; ++r) {
            for (int col = range.left; col <= range.right; ++col) {
                const Cell &cell = s->ensureCell(r, col);
                auto it = std::find_if(done.begin(), done.end(), [&](const auto &p) { return p.first == cell.format(); });
                if (it == done.end()) {
                    CellFormat f = cell.format();
                    change(f);
                    done.emplace_back(cell.format(), f);
                    // Adding an entry can move the vector's storage, so the iterator is taken
                    // again.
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
    // Ignores the format each cell had and goes through changeFormat, which brings the range
    // checks and the undo step.
    changeFormat(range, [&](CellFormat &f) { f = format; });
}

// The command carries out the insertion itself and is kept for undo only if that worked. On
// failure m_error is set and the undo stack stays as it was.
bool Workbook::insertCells(const CellRange &range, Shift shift)
{
    auto cmd = std::make_unique<StructureCommand>(activeSheet()->id(), range, shift, true);
    if (!cmd->apply(*this)) {
        m_error = u"Cannot shift cells off the sheet, or the selection is not valid."_s;
        return false;
    }
    m_undo.pushDone(std::move(cmd));
    return true;
}

// The same command class as for inserting, with the last argument false to delete.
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
    // Both ends of the range are included, hence the -1: row 3 with count 2 covers rows 3 and 4.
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

// The last column is included as well: column 2 with count 3 removes columns 2 to 4.
bool Workbook::deleteColumns(int column, int count)
{
    return deleteCells(CellRange::columns(column, column + count - 1), Shift::EntireColumns);
}

} // namespace sheet
