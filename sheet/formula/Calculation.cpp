/*
 * Keeps formulas, their dependency graph and their results in step with the workbook. When a
 * formula is added, the ranges it reads are taken from its tree and entered in the graph;
 * recalculation follows the graph from changed cells to the formulas affected and evaluates them,
 * precedents first. Structural edits rewrite the trees, regenerate the text from them and then
 * rebuild the graph through sheetsChanged(), because the recorded ranges no longer match. The old
 * texts go to an optional journal together with the cell they belong to.
 */
#include "sheet/formula/Calculation.h"

#include "sheet/formula/Formula.h"
#include "sheet/formula/FormulaEvaluator.h"
#include "sheet/model/EditCommands.h"
#include "sheet/model/Workbook.h"

namespace sheet {

std::unique_ptr<FormulaEngine> makeFormulaEngine(Workbook &book)
{
    return std::make_unique<Calculation>(book);
}

// ---- formulas and their dependencies

Formula *Calculation::formulaAt(const CellKey &key) const
{
    // The cast is unchecked, so each CellFormula in the book must be a Formula. Null for a cell
    // without one passes through.
    return static_cast<Formula *>(m_book.formulaAt(key));
}

// Empties the graph and the volatile set together. The precedents stored in the formulas stay
// until added() rebuilds them.
void Calculation::clear()
{
    m_graph.clear();
    m_volatile.clear();
}

void Calculation::added(const CellKey &key, CellFormula &formula)
{
    Formula &f = static_cast<Formula &>(formula);
    // sheetsChanged() calls this again for formulas that already have a list, which would
    // otherwise grow with each rebuild.
    f.m_precedents.clear();
    forEachNode(*f.m_tree, [&](const FormulaNode &n) {
        if (n.type != FormulaNode::Type::Ref && n.type != FormulaNode::Type::Range)
            return;
        // A reference without a sheet name means the formula's own sheet. A name that matches no
        // sheet gives no precedent; the next sheetsChanged() looks it up again, so the link
        // appears once such a sheet exists.
        const Sheet *target = n.text.isEmpty() ? m_book.sheetById(key.sheet) : m_book.sheetByName(n.text);
        if (target)
            f.m_precedents.push_back({target->id(), n.range()});
    });
    m_graph.add(key, f.m_precedents);
    if (f.m_volatile)
        m_volatile.insert(key);
}

void Calculation::removed(const CellKey &key, CellFormula &formula)
{
    // Must see the same m_precedents that added() entered, so call it before they change.
    m_graph.remove(key, static_cast<Formula &>(formula).m_precedents);
    m_volatile.remove(key);
}

// Rebuilds everything, since a sheet name may now lead to a different sheet or to none. The graph
// is emptied as a whole rather than formula by formula.
void Calculation::sheetsChanged()
{
    clear();
    m_book.forEachFormula([&](const Sheet &sheet, int row, int column, CellFormula &f) {
        added(CellKey{sheet.id(), row, column}, f);
    });
}

// Applies change to each formula's tree. Where it returns true, the text is printed anew and the
// old one journaled with its "=", which m_text lacks. The graph is left stale, so callers finish
// with sheetsChanged().
void Calculation::rewriteFormulas(const std::function<bool(FormulaTree &)> &change, std::vector<FormulaChange> *journal)
{
    m_book.forEachFormula([&](const Sheet &sheet, int row, int column, CellFormula &cellFormula) {
        Formula &f = static_cast<Formula &>(cellFormula);
        const QString before = f.m_text;
        if (!change(f.m_tree))
            return;
        f.m_text = printFormula(*f.m_tree);
        if (journal)
            journal->push_back({sheet.id(), row, column, u'=' + before});
    });
}

void Calculation::sheetRemoved(const QString &name, std::vector<FormulaChange> *journal)
{
    rewriteFormulas([&](FormulaTree &tree) {
        return rewriteReferences(tree, [&](FormulaNode &n, bool *) {
            // False singles out references that name the removed sheet, ignoring case. Those
            // without a name mean the formula's own sheet and are kept.
            return n.text.isEmpty() || n.text.compare(name, Qt::CaseInsensitive) != 0;
        });
    }, journal);
    sheetsChanged();
}

void Calculation::sheetRenamed(const QString &from, const QString &to, std::vector<FormulaChange> *journal)
{
    // Only references that spell out the old name change. The rebuild afterwards looks up the new
    // name in the book, so the sheet must already carry it by then.
    rewriteFormulas([&](FormulaTree &tree) {
        return rewriteReferences(tree, [&](FormulaNode &n, bool *changed) {
            if (!n.text.isEmpty() && n.text.compare(from, Qt::CaseInsensitive) == 0) {
                n.text = to;
                *changed = true;
            }
            return true;
        });
    }, journal);
    sheetsChanged();
}

void Calculation::cellsShifted(const Sheet &sheet, const ShiftOperation &op, std::vector<FormulaChange> *journal)
{
    m_book.forEachFormula([&](const Sheet &s, int formulaRow, int formulaColumn, CellFormula &cellFormula) {
        Formula &f = static_cast<Formula &>(cellFormula);
        const QString before = f.m_text;
        const bool own = &s == &sheet;
        // Tells adjustReferences() which names mean the shifted sheet: an empty one only in
        // formulas on that sheet, any other by lookup.
        const bool changed = adjustReferences(f.m_tree, op, [&](const QString &name) {
            return name.isEmpty() ? own : m_book.sheetByName(name) == &sheet;
        });
        if (!changed)
            return;
        f.m_text = printFormula(*f.m_tree);
        if (journal) {
            // Where the formula stood before the cells moved.
            int row = formulaRow, col = formulaColumn;
            if (own) {
                int &axis = op.alongRows ? row : col;
                const int cross = op.alongRows ? col : row;
                // Only formulas on the shifted sheet, within the shifted band and at or past
                // op.at, have moved. With op.at 5 and op.count 2, a formula now on row 9 is
                // journaled at row 7.
                if (cross >= op.crossFirst && cross <= op.crossLast && axis >= op.at)
                    axis -= op.count;
            }
            journal->push_back({s.id(), row, col, u'=' + before});
        }
    });
    sheetsChanged();
}

// Makes references follow a block moved from one place to another, possibly across sheets. It runs
// after the cells have moved, so formulas are met at their new positions.
void Calculation::cellsMoved(const CellMove &move, std::vector<FormulaChange> *journal)
{
    const Sheet *source = m_book.sheetById(move.fromSheet);
    const Sheet *target = m_book.sheetById(move.toSheet);
    if (!source || !target || !move.from.isValid())
        return;
    const int dRow = move.toRow - move.from.top;
    const int dCol = move.toColumn - move.from.left;
    // The block's new place: rows 2 to 4 moved to row 10 give dRow 8 and a range of rows 10 to 12.
    const CellRange to{move.toRow, move.toColumn, move.toRow + move.from.rowCount() - 1,
                       move.toColumn + move.from.columnCount() - 1};
    m_book.forEachFormula([&](const Sheet &s, int row, int column, CellFormula &cellFormula) {
        Formula &f = static_cast<Formula &>(cellFormula);
        // The destination holds only the moved cells now; their references
        // without a sheet name still mean the sheet they came from.
        const bool moved = &s == target && to.contains(row, column);
        const Sheet *home = moved ? source : &s;
        const QString before = f.m_text;
        const bool changed = rewriteReferences(f.m_tree, [&](FormulaNode &n, bool *changed) {
            const Sheet *reads = n.text.isEmpty() ? home : m_book.sheetByName(n.text);
            if (!reads)
                return true;
            // A reference follows only if the block contains all of it; a range that merely
            // overlaps the block stays where it was.
            const bool follows = reads == source && move.from.contains(n.range());
            const Sheet *readsNow = follows ? target : reads;
            if (follows) {
                // Whole columns have no rows to move, whole rows no columns.
                if (n.type == FormulaNode::Type::Ref || n.rangeKind != RangeKind::Columns) {
                    n.first.row += dRow;
                    // For a single reference only first is moved; last matters for ranges.
                    n.last.row += n.type == FormulaNode::Type::Range ? dRow : 0;
                }
                if (n.type == FormulaNode::Type::Ref || n.rangeKind != RangeKind::Rows) {
                    n.first.column += dCol;
                    n.last.column += n.type == FormulaNode::Type::Range ? dCol : 0;
                }
                *changed = *changed || dRow != 0 || dCol != 0;
            }
            // A name is added where the sheet read is no longer the formula's own,
            // and changed where the block took the reference to another sheet.
            if (n.text.isEmpty() ? readsNow != &s : readsNow != reads) {
                n.text = readsNow->name();
                *changed = true;
            }
            return true;
        });
        if (!changed)
            return;
        f.m_text = printFormula(*f.m_tree);
        // Formulas that came with the block are rewritten but not journaled, so a caller restoring
        // from the journal has to bring those back itself.
        if (journal && !moved)
            journal->push_back({s.id(), row, column, u'=' + before});
    });
    sheetsChanged();
}

// ---- recalculation

void Calculation::recalculate()
{
    std::vector<CellKey> all;
    m_book.forEachFormula([&](const Sheet &sheet, int row, int column, CellFormula &) {
        all.push_back({sheet.id(), row, column});
    });
    evaluate(std::move(all));
}

// A breadth-first walk over the graph. Changed cells may hold plain values: they lead to their
// dependents but are not evaluated. If A1 changes, with B1 reading A1 and C1 reading B1, dirty
// becomes B1, C1.
void Calculation::recalculateFrom(const std::vector<CellKey> &changed)
{
    // Everything that depends, directly or not, on the changed cells; volatile
    // formulas always.
    QSet<CellKey> seen;
    std::vector<CellKey> dirty;
    std::vector<CellKey> queue(changed.begin(), changed.end());
    for (const CellKey &k : m_volatile)
        queue.push_back(k);
    std::vector<CellKey> next;
    size_t head = 0;
    QSet<CellKey> visited;
    while (head < queue.size()) {
        // A copy, because push_back() below may reallocate the queue.
        const CellKey k = queue[head++];
        // A cell can be queued several times; skipping the repeats is also what ends the walk on a
        // cycle.
        if (visited.contains(k))
            continue;
        visited.insert(k);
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
    // The order of dirty does not matter, as evaluate() works out its own.
    if (!dirty.empty())
        evaluate(std::move(dirty));
}

namespace {
// InProgress means the formula is on the stack in evaluate(), Done that its result is stored.
enum State : quint8 { Pending = 0, InProgress = 1, Done = 2 };
}

// Lists the formulas that key reads and that belong to this run but are not finished. Formulas
// absent from state are not being recalculated, so their stored results stand. Those in progress
// are kept in the list, since meeting one is how evaluate() detects a cycle.
void Calculation::dirtyPrecedents(const CellKey &key, const QHash<CellKey, quint8> &state, std::vector<CellKey> &out) const
{
    out.clear();
    const Formula *f = formulaAt(key);
    if (!f)
        return;
    for (const Precedent &p : f->m_precedents) {
        const Sheet *s = m_book.sheetById(p.sheetId);
        if (!s)
            continue;
        s->forEachCell(p.range, [&](int row, const Cell &c) {
            if (!c.hasFormula())
                return;
            // Overlapping ranges can list a formula twice; by the second time it is Done and gets
            // passed over.
            const CellKey k{p.sheetId, row, c.column()};
            auto it = state.constFind(k);
            if (it != state.constEnd() && *it != Done)
                out.push_back(k);
        });
    }
}

void Calculation::evaluate(std::vector<CellKey> dirty)
{
    // Depth-first over the dirty formulas with an explicit stack, so a chain of
    // 100,000 formulas needs no deep recursion. A formula met again while it is on
    // the stack closes a cycle: every formula of the cycle gets #CIRC!.
    QHash<CellKey, quint8> state;
    state.reserve(qsizetype(dirty.size()));
    for (const CellKey &k : dirty)
        state.insert(k, Pending);
    struct Frame {
        CellKey key;
        std::vector<CellKey> precedents;
        // Index of the next precedent to look at, so a frame resumes where it left off once the
        // one above it is popped.
        size_t next = 0;
        bool circular = false;
    };
    std::vector<Frame> stack;
    std::vector<CellKey> scratch;
    for (const CellKey &start : dirty) {
        if (state.value(start) != Pending)
            continue;
        // Marked before its precedents are examined, so a formula that reads itself meets its own
        // key in progress.
        state[start] = InProgress;
        dirtyPrecedents(start, state, scratch);
        stack.push_back({start, scratch, 0, false});
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next < top.precedents.size()) {
                // k is a copy and next is advanced first, because the push below may move the
                // frames.
                const CellKey k = top.precedents[top.next++];
                const quint8 st = state.value(k);
                if (st == Pending) {
                    state[k] = InProgress;
                    dirtyPrecedents(k, state, scratch);
                    stack.push_back({k, scratch, 0, false}); // invalidates `top`
                } else if (st == InProgress) {
                    // Marks the frames from the top down to k. With A1 reading B1 and B1 reading
                    // A1, the stack holds A1, B1 when A1 turns up again, and both are marked.
                    // Frames below k only lead into the cycle and are left alone.
                    for (size_t i = stack.size(); i-- > 0;) {
                        stack[i].circular = true;
                        if (stack[i].key == k)
                            break;
                    }
                }
                continue;
            }
            // Reached once each listed precedent is finished or marked as part of a cycle, so an
            // ordinary formula finds fresh results.
            evaluateCell(top.key, top.circular);
            state[top.key] = Done;
            stack.pop_back();
        }
    }
}

void Calculation::evaluateCell(const CellKey &key, bool circular)
{
    Sheet *s = m_book.sheetById(key.sheet);
    Formula *f = formulaAt(key);
    if (!s || !f)
        return;
    // A formula on a cycle is not evaluated, as at least one of its precedents has no new result
    // yet.
    if (circular) {
        f->m_result = Value::error(ErrorCode::Circular);
        return;
    }
    FormulaEvaluator ev(m_book, *s, key.row, key.column);
    f->m_result = ev.evaluate(*f->m_tree);
}

} // namespace sheet
