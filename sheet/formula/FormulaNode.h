#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/model/FormulaEngine.h"
#include "sheet/model/Value.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace sheet {

// One corner of a reference. Row and column are absolute grid indexes (from 0);
// the $ flags only matter when a formula is copied to another cell.
struct RefCorner {
    int row = 0;
    int column = 0;
    bool rowAbsolute = false;
    bool columnAbsolute = false;
    friend bool operator==(const RefCorner &, const RefCorner &) = default;
};

enum class RangeKind : quint8 { Cells, Columns, Rows }; // A1:B2, A:B, 1:2

// A node of a formula's syntax tree. A plain struct: the parser, the printer, the
// evaluator, the reference adjusters and the file format token writers all walk it.
struct FormulaNode {
    enum class Type : quint8 {
        Number,   // number
        String,   // text (without quotes)
        Boolean,  // boolean
        Error,    // error literal, also a reference that was deleted (#REF!)
        Ref,      // sheetName + first
        Range,    // sheetName + first..last of rangeKind
        Name,     // an identifier that is neither function nor reference (evaluates to #NAME?)
        Unary,    // op (Plus/Minus) applied to args[0]
        Percent,  // args[0] / 100
        Binary,   // args[0] op args[1]
        Paren,    // ( args[0] ), kept so the formula prints as written
        Function, // text = upper-case name, args = arguments
        Missing,  // an empty argument, as in IF(A1,,2)
    };
    enum class Op : quint8 { None, Plus, Minus, Multiply, Divide, Power, Concat, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

    Type type = Type::Missing;
    Op op = Op::None;
    RangeKind rangeKind = RangeKind::Cells;
    ErrorCode error = ErrorCode::None;
    bool boolean = false;
    double number = 0;
    QString text;      // String: the text; Function/Name: the name; Ref/Range: the sheet name or empty
    RefCorner first;   // Ref, Range
    RefCorner last;    // Range
    std::vector<std::unique_ptr<FormulaNode>> args;

    std::unique_ptr<FormulaNode> clone() const;
    // The range a Ref or Range node covers (columns/rows ranges span the grid).
    CellRange range() const;
};

using FormulaTree = std::unique_ptr<FormulaNode>;

// Formula text from a tree, without the leading "=".
QString printFormula(const FormulaNode &node);

// The operator's text ("+", "<=") and its precedence (higher binds tighter).
QString operatorText(FormulaNode::Op op);
int operatorPrecedence(FormulaNode::Op op);

// Moves the relative parts of every reference by (dRow, dCol), as pasting a formula
// dRow rows lower and dCol columns further right does. A reference pushed off the grid
// becomes #REF!. Returns whether anything changed.
bool shiftRelativeReferences(FormulaTree &tree, int dRow, int dCol);

// Adjusts the references that point into the shifted sheet, the way spreadsheets do:
// references behind the insertion move, ranges grow or shrink, references to deleted
// cells become #REF!. `pointsIntoShiftedSheet` tells for a sheet name (empty: the
// formula's own sheet) whether the reference is affected. Returns whether anything changed.
bool adjustReferences(FormulaTree &tree, const ShiftOperation &op,
                      const std::function<bool(const QString &sheetName)> &pointsIntoShiftedSheet);

// Calls `visit` for every node, parents before children.
void forEachNode(const FormulaNode &node, const std::function<void(const FormulaNode &)> &visit);

// Applies `change` to every Ref and Range node; a node it returns false for becomes
// #REF!. Returns whether anything changed (change sets *changed).
bool rewriteReferences(FormulaTree &tree,
                       const std::function<bool(FormulaNode &ref, bool *changed)> &change);

} // namespace sheet
