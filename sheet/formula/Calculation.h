#pragma once

#include "sheet/formula/DependencyGraph.h"
#include "sheet/model/FormulaEngine.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <vector>

namespace sheet {

class Formula;

// The workbook's formula engine: the dependency graph, the volatile formulas,
// recalculation in dependency order with cycles found, and the references
// rewritten when cells or sheets move.
class Calculation : public FormulaEngine
{
public:
    explicit Calculation(Workbook &book) : m_book(book) {}

    void clear() override;
    void added(const CellKey &key, CellFormula &formula) override;
    void removed(const CellKey &key, CellFormula &formula) override;
    void sheetsChanged() override;
    void sheetRemoved(const QString &name, std::vector<FormulaChange> *journal) override;
    void sheetRenamed(const QString &from, const QString &to, std::vector<FormulaChange> *journal) override;
    void cellsShifted(const Sheet &sheet, const ShiftOperation &op, std::vector<FormulaChange> *journal) override;
    void cellsMoved(const CellMove &move, std::vector<FormulaChange> *journal) override;
    void recalculate() override;
    void recalculateFrom(const std::vector<CellKey> &changed) override;

private:
    Formula *formulaAt(const CellKey &key) const;
    // Applies `change` to every formula tree; rewrites the text of those changed
    // and notes their former text in `journal` when there is one.
    void rewriteFormulas(const std::function<bool(FormulaTree &tree)> &change, std::vector<FormulaChange> *journal);
    void evaluate(std::vector<CellKey> dirty);
    void evaluateCell(const CellKey &key, bool circular);
    void dirtyPrecedents(const CellKey &key, const QHash<CellKey, quint8> &state, std::vector<CellKey> &out) const;

    Workbook &m_book;
    DependencyGraph m_graph;
    QSet<CellKey> m_volatile;
};

} // namespace sheet
