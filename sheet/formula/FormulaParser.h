#pragma once

#include "sheet/formula/FormulaNode.h"

#include <QString>
#include <QStringView>

namespace sheet {

struct ParseResult {
    FormulaTree tree;  // null when the text does not parse
    QString error;     // why not, in English, for logs and tests
    int position = -1; // character offset of the fault
    bool ok() const { return tree != nullptr; }
};

// Parses formula text (with or without its leading "=") to a syntax tree.
// Never throws; text longer than MaxFormulaLength or nested deeper than
// MaxFormulaDepth is refused, so evaluating and printing a tree stays shallow.
ParseResult parseFormula(QStringView text);

inline constexpr int MaxFormulaLength = 8192;
inline constexpr int MaxFormulaDepth = 512;

} // namespace sheet
