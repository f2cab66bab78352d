#pragma once

#include "sheet/CellRange.h"
#include "sheet/FormulaNode.h"
#include "sheet/Value.h"

#include <QString>

#include <vector>

namespace sheet {

// A cell range of one sheet that a formula reads (sheet by its stable id).
struct Precedent {
    int sheetId = -1;
    CellRange range;
};

// A cell's formula: its text, its syntax tree and its last computed result.
class Formula
{
public:
    Formula(const QString &text, FormulaTree tree);

    // The formula as typed, without the leading "=" (rebuilt from the tree when a
    // structural edit changed a reference).
    const QString &text() const { return m_text; }
    const FormulaNode &tree() const { return *m_tree; }
    const Value &result() const { return m_result; }
    // Holds TODAY() or NOW(): computed afresh at every recalculation.
    bool isVolatile() const { return m_volatile; }

private:
    friend class Sheet;
    friend class Workbook;
    friend class DependencyGraph;

    QString m_text;
    FormulaTree m_tree;
    Value m_result;
    std::vector<Precedent> m_precedents;
    bool m_volatile = false;
};

} // namespace sheet
