#pragma once

#include "sheet/formula/FormulaNode.h"
#include "sheet/model/Cell.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/FormulaEngine.h"
#include "sheet/model/Value.h"

#include <QString>

#include <vector>

namespace sheet {

// A cell range of one sheet that a formula reads (sheet by its stable id).
struct Precedent {
    int sheetId = -1;
    CellRange range;
};

// A cell's formula: its text, its syntax tree and its last computed result.
// Every formula a cell holds is one of these: the engine makes them all.
class Formula : public CellFormula
{
public:
    Formula(const QString &text, FormulaTree tree);

    // The cell's formula, or null.
    static const Formula *of(const Cell &cell) { return static_cast<const Formula *>(cell.formula()); }

    const FormulaNode &tree() const { return *m_tree; }

private:
    friend class Calculation;

    FormulaTree m_tree;
    std::vector<Precedent> m_precedents;
};

} // namespace sheet
