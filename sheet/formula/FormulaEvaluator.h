#pragma once

#include "sheet/formula/FormulaNode.h"
#include "sheet/model/CellRange.h"
#include "sheet/model/Value.h"

#include <functional>

namespace sheet {

class Sheet;
class Workbook;

// Evaluates a formula's tree for the cell at (row, column) of a sheet, with the
// semantics of common spreadsheets: errors are values that propagate, text that
// reads as a number is a number to arithmetic, empty cells are 0 or "".
// It reads other formula cells' stored results; ordering is the workbook's job.
class FormulaEvaluator
{
public:
    FormulaEvaluator(const Workbook &book, const Sheet &sheet, int row, int column);

    // The formula's result: never a reference, and an empty result reads as 0.
    Value evaluate(const FormulaNode &root);

    // An evaluated argument: a value, or a reference to cells of a sheet.
    struct Operand {
        Value value;
        const Sheet *sheet = nullptr;
        CellRange range;
        bool isReference() const { return sheet != nullptr; }
    };
    Operand operand(const FormulaNode &node);
    // The argument reduced to one value (a multi-cell reference gives the cell in
    // the formula's own row or column, else #VALUE!).
    Value scalar(const FormulaNode &node);
    Value scalar(const Operand &op);
    // Every value of an argument: each stored cell of a reference (fromReference
    // true, empty cells skipped), or the argument's single value.
    void forEachValue(const FormulaNode &node, const std::function<void(const Value &, bool fromReference)> &visit);

    int row() const { return m_row; }
    int column() const { return m_column; }

    // Conversions; on failure they return false and set *error.
    static bool toNumber(const Value &v, double *out, Value *error);
    static bool toText(const Value &v, QString *out, Value *error);
    static bool toBoolean(const Value &v, bool *out, Value *error);

private:
    Value binary(const FormulaNode &node);
    Value call(const FormulaNode &node);

    const Workbook &m_book;
    const Sheet &m_sheet;
    int m_row;
    int m_column;
};

// The built-in functions by upper-case name; null for an unknown name.
using SheetFunction = Value (*)(FormulaEvaluator &ev, const std::vector<FormulaTree> &args);
struct FunctionInfo {
    SheetFunction function = nullptr;
    int minArgs = 0;
    int maxArgs = 0; // -1: any number
};
const FunctionInfo *findFunction(const QString &upperName);

} // namespace sheet
