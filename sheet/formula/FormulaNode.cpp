/*
 * Copies, prints and rewrites formula trees. Printing puts back the parentheses and sheet quotes
 * that the text needs to keep its meaning, using operator precedence. The rewriting entry points
 * share one walk that offers each reference to a callback; the callback either edits it in place
 * and reports a change, or rejects it, which turns the node into a #REF! error. Copying a formula
 * shifts its relative references, while inserting or deleting cells moves relative and absolute
 * ones alike, because the cells themselves have moved.
 */
#include "sheet/formula/FormulaNode.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

std::unique_ptr<FormulaNode> FormulaNode::clone() const
{
    auto copy = std::make_unique<FormulaNode>();
    copy->type = type;
    copy->op = op;
    copy->rangeKind = rangeKind;
    copy->error = error;
    copy->boolean = boolean;
    copy->number = number;
    copy->text = text;
    copy->first = first;
    copy->last = last;
    copy->args.reserve(args.size());
    // Null arguments are copied as null, so the positions of the others stay the same.
    for (const auto &a : args)
        copy->args.push_back(a ? a->clone() : nullptr);
    return copy;
}

CellRange FormulaNode::range() const
{
    if (type == Type::Ref)
        return CellRange::cell(first.row, first.column);
    // Other node types give a default range, so check the type before relying on the result.
    if (type != Type::Range)
        return {};
    switch (rangeKind) {
    case RangeKind::Cells:
        return {first.row, first.column, last.row, last.column};
    case RangeKind::Columns:
        return CellRange::columns(first.column, last.column);
    case RangeKind::Rows:
        return CellRange::rows(first.row, last.row);
    }
    return {};
}

QString operatorText(FormulaNode::Op op)
{
    using Op = FormulaNode::Op;
    switch (op) {
    case Op::None: return {};
    case Op::Plus: return u"+"_s;
    case Op::Minus: return u"-"_s;
    case Op::Multiply: return u"*"_s;
    case Op::Divide: return u"/"_s;
    case Op::Power: return u"^"_s;
    case Op::Concat: return u"&"_s;
    case Op::Equal: return u"="_s;
    case Op::NotEqual: return u"<>"_s;
    case Op::Less: return u"<"_s;
    case Op::LessEqual: return u"<="_s;
    case Op::Greater: return u">"_s;
    case Op::GreaterEqual: return u">="_s;
    }
    return {};
}

int operatorPrecedence(FormulaNode::Op op)
{
    using Op = FormulaNode::Op;
    switch (op) {
    case Op::Equal: case Op::NotEqual: case Op::Less: case Op::LessEqual:
    case Op::Greater: case Op::GreaterEqual:
        return 1;
    case Op::Concat: return 2;
    case Op::Plus: case Op::Minus: return 3;
    case Op::Multiply: case Op::Divide: return 4;
    case Op::Power: return 5;
    case Op::None: break;
    }
    // Higher than any operator, so what has no operator is not wrapped in parentheses.
    return 9;
}

namespace {

// Precedence of a node as an operand: binary operators by their operator,
// unary minus and percent bind tighter than any binary operator.
int nodePrecedence(const FormulaNode &n)
{
    switch (n.type) {
    case FormulaNode::Type::Binary: return operatorPrecedence(n.op);
    case FormulaNode::Type::Percent: return 6;
    case FormulaNode::Type::Unary: return 7;
    default: return 9;
    }
}

bool isSimpleSheetName(const QString &name)
{
    if (name.isEmpty())
        return false;
    // Only what starts a word when read back may stand unquoted ('.', a digit
    // or a numeric symbol such as '²' does not).
    if (!(name.front().isLetter() || name.front() == u'_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.'))
            return false;
    // A name that reads as a cell reference or a boolean must be quoted.
    int i = 0;
    while (i < name.size() && name.at(i).unicode() < 128 && name.at(i).isLetter())
        ++i;
    // Letters that name a column followed by nothing but digits, as in A1, would be read back as a
    // cell. Letters alone pass, as do names with other characters after the digits.
    if (i > 0 && i < name.size() && columnFromName(QStringView(name).left(i)) >= 0) {
        bool digits = true;
        for (int j = i; j < name.size(); ++j)
            digits = digits && name.at(j).unicode() < 128 && name.at(j).isDigit();
        if (digits)
            return false;
    }
    if (name.compare(u"TRUE"_s, Qt::CaseInsensitive) == 0 || name.compare(u"FALSE"_s, Qt::CaseInsensitive) == 0)
        return false;
    return true;
}

QString sheetPrefix(const QString &sheetName)
{
    if (sheetName.isEmpty())
        return {};
    if (isSimpleSheetName(sheetName))
        return sheetName + u'!';
    QString quoted = sheetName;
    // A quote inside the name is doubled: It's becomes 'It''s'!.
    quoted.replace(u'\'', u"''"_s);
    return u'\'' + quoted + u"'!"_s;
}

QString columnPart(const RefCorner &c)
{
    return (c.columnAbsolute ? u"$"_s : QString()) + columnName(c.column);
}

QString rowPart(const RefCorner &c)
{
    // Rows are counted from 0 in the tree and from 1 in text, so an absolute row 4 prints as $5.
    return (c.rowAbsolute ? u"$"_s : QString()) + QString::number(c.row + 1);
}

void print(const FormulaNode &n, QString &out);

void printOperand(const FormulaNode &child, int parentPrecedence, bool rightSide, QString &out)
{
    const int p = nodePrecedence(child);
    // An operand that binds more loosely needs parentheses: 3 for the sum is below 4 in 2*(3+4).
    // At equal precedence just the right side does, since a-(b-c) differs from a-b-c while (a-b)-c
    // does not. Parentheses kept as nodes rank 9 and so are not doubled.
    const bool wrap = p < parentPrecedence || (rightSide && p == parentPrecedence && child.type == FormulaNode::Type::Binary);
    if (wrap)
        out += u'(';
    print(child, out);
    if (wrap)
        out += u')';
}

void print(const FormulaNode &n, QString &out)
{
    using T = FormulaNode::Type;
    switch (n.type) {
    case T::Number:
        // The shortest text that reads back as the same double, with a point as decimal sign
        // whatever the user's locale.
        out += QString::number(n.number, 'g', QLocale::FloatingPointShortest);
        break;
    case T::String: {
        QString s = n.text;
        // Quotes inside a string are doubled, so that the first one does not end it.
        s.replace(u'"', u"\"\""_s);
        out += u'"' + s + u'"';
        break;
    }
    case T::Boolean:
        out += n.boolean ? u"TRUE"_s : u"FALSE"_s;
        break;
    case T::Error:
        out += errorText(n.error);
        break;
    case T::Ref:
        out += sheetPrefix(n.text) + columnPart(n.first) + rowPart(n.first);
        break;
    case T::Range:
        out += sheetPrefix(n.text);
        switch (n.rangeKind) {
        case RangeKind::Cells:
            out += columnPart(n.first) + rowPart(n.first) + u':' + columnPart(n.last) + rowPart(n.last);
            break;
        case RangeKind::Columns:
            out += columnPart(n.first) + u':' + columnPart(n.last);
            break;
        case RangeKind::Rows:
            out += rowPart(n.first) + u':' + rowPart(n.last);
            break;
        }
        break;
    case T::Name:
        out += n.text;
        break;
    case T::Unary:
        out += operatorText(n.op);
        // Percent ranks 6 against 7 here, so the negation of 5% prints as -(5%), while a
        // percentage of -5 prints as -5%.
        if (!n.args.empty() && n.args[0])
            printOperand(*n.args[0], 7, false, out);
        break;
    case T::Percent:
        if (!n.args.empty() && n.args[0])
            printOperand(*n.args[0], 6, false, out);
        out += u'%';
        break;
    case T::Binary:
        if (n.args.size() == 2 && n.args[0] && n.args[1]) {
            const int p = operatorPrecedence(n.op);
            printOperand(*n.args[0], p, false, out);
            out += operatorText(n.op);
            printOperand(*n.args[1], p, true, out);
        }
        break;
    case T::Paren:
        out += u'(';
        if (!n.args.empty() && n.args[0])
            print(*n.args[0], out);
        out += u')';
        break;
    case T::Function:
        out += n.text + u'(';
        for (size_t i = 0; i < n.args.size(); ++i) {
            if (i)
                out += u',';
            // An absent argument prints nothing but keeps its comma, so later arguments hold their
            // positions.
            if (n.args[i])
                print(*n.args[i], out);
        }
        out += u')';
        break;
    case T::Missing:
        break;
    }
}

// The sheet name goes as well, so a lost reference prints as the bare error. The node can no
// longer be recognised as a reference, and later rewrites pass it by.
void makeRefError(FormulaNode &n)
{
    n.type = FormulaNode::Type::Error;
    n.error = ErrorCode::Ref;
    n.text.clear();
    n.args.clear();
}

bool rewrite(FormulaNode &n, const std::function<bool(FormulaNode &, bool *)> &change)
{
    bool changed = false;
    if (n.type == FormulaNode::Type::Ref || n.type == FormulaNode::Type::Range) {
        // A false result means the reference is lost, which counts as a change even if the
        // callback did not set the flag.
        if (!change(n, &changed)) {
            makeRefError(n);
            return true;
        }
        return changed;
    }
    // The walk goes on after the first change, as every argument may hold references of its own.
    for (auto &a : n.args)
        if (a && rewrite(*a, change))
            changed = true;
    return changed;
}

// Moves one coordinate along the shifted axis; false when it was deleted or pushed off.
bool shiftCoordinate(int &v, int at, int count, int limit)
{
    // Inserting 2 at 3 moves 5 to 7 and leaves 2 alone; a coordinate pushed to the limit or beyond
    // is lost.
    if (count > 0) {
        if (v >= at)
            v += count;
        return v < limit;
    }
    // Deleting 2 at 3 loses 3 and 4 and moves 5 to 3.
    const int n = -count;
    if (v < at)
        return true;
    if (v < at + n)
        return false;
    v -= n;
    return true;
}

// Moves the span [a, b] along the shifted axis; false when all of it was deleted.
bool shiftSpan(int &a, int &b, int at, int count, int limit)
{
    // Both ends are moved separately, so an insertion inside the span widens it: inserting 2 at 5
    // turns 3 to 8 into 3 to 10.
    if (count > 0) {
        if (a >= at)
            a += count;
        if (b >= at)
            b += count;
        if (a >= limit)
            return false;
        // A span pushed partly over the edge is cut at the last valid position; it is lost only
        // when its start goes over too.
        b = std::min(b, limit - 1);
        return true;
    }
    const int n = -count;
    if (a >= at && b < at + n)
        return false;
    // An end within the deleted part moves to the nearest surviving cell. Deleting 5 to 7 turns 6
    // to 10 into 5 to 7, since old 8 to 10 now stand there, and turns 3 to 6 into 3 to 4.
    const int na = a < at ? a : (a < at + n ? at : a - n);
    const int nb = b < at ? b : (b < at + n ? at - 1 : b - n);
    a = na;
    b = nb;
    return true;
}

} // namespace

QString printFormula(const FormulaNode &node)
{
    QString out;
    print(node, out);
    return out;
}

// Visits a node before its arguments, and those from left to right.
void forEachNode(const FormulaNode &node, const std::function<void(const FormulaNode &)> &visit)
{
    visit(node);
    for (const auto &a : node.args)
        if (a)
            forEachNode(*a, visit);
}

bool rewriteReferences(FormulaTree &tree, const std::function<bool(FormulaNode &, bool *)> &change)
{
    return tree && rewrite(*tree, change);
}

// Moves just the parts without a dollar sign: one row down, A$1 stays and A1 becomes A2. A
// reference that would leave the sheet becomes #REF!, and the result tells whether the tree was
// changed.
bool shiftRelativeReferences(FormulaTree &tree, int dRow, int dCol)
{
    if (dRow == 0 && dCol == 0)
        return false;
    return rewriteReferences(tree, [&](FormulaNode &n, bool *changed) {
        auto moveRow = [&](RefCorner &c) {
            if (!c.rowAbsolute) {
                c.row += dRow;
                *changed = true;
            }
            return c.row >= 0 && c.row < MaxRows;
        };
        auto moveCol = [&](RefCorner &c) {
            if (!c.columnAbsolute) {
                c.column += dCol;
                *changed = true;
            }
            return c.column >= 0 && c.column < MaxColumns;
        };
        bool ok = true;
        // Whole-column ranges have no row to move and whole-row ranges no column, so the unused
        // coordinates are neither shifted nor checked against the limits.
        const bool rows = n.type == FormulaNode::Type::Ref || n.rangeKind != RangeKind::Columns;
        const bool cols = n.type == FormulaNode::Type::Ref || n.rangeKind != RangeKind::Rows;
        if (rows) {
            ok = moveRow(n.first) && ok;
            if (n.type == FormulaNode::Type::Range)
                ok = moveRow(n.last) && ok;
        }
        if (cols) {
            ok = moveCol(n.first) && ok;
            if (n.type == FormulaNode::Type::Range)
                ok = moveCol(n.last) && ok;
        }
        return ok;
    });
}

// Follows an insertion (positive count) or deletion (negative count) at op.at. Dollar signs play
// no part, since they matter for copying and not for cells that move.
bool adjustReferences(FormulaTree &tree, const ShiftOperation &op,
                      const std::function<bool(const QString &)> &pointsIntoShiftedSheet)
{
    if (op.count == 0)
        return false;
    const int limit = op.alongRows ? MaxRows : MaxColumns;
    return rewriteReferences(tree, [&](FormulaNode &n, bool *changed) {
        // The name is empty for a reference to the formula's own sheet, so the callback must know
        // which sheet the tree belongs to.
        if (!pointsIntoShiftedSheet(n.text))
            return true;
        // The axis is the coordinate that shifts and the cross the one that must lie in the moved
        // strip. When cells in columns 1 to 3 move down, a reference in column 5 keeps its row.
        auto axis = [&](RefCorner &c) -> int & { return op.alongRows ? c.row : c.column; };
        auto cross = [&](const RefCorner &c) { return op.alongRows ? c.column : c.row; };
        if (n.type == FormulaNode::Type::Ref) {
            const int x = cross(n.first);
            if (x < op.crossFirst || x > op.crossLast)
                return true;
            const int before = axis(n.first);
            const bool ok = shiftCoordinate(axis(n.first), op.at, op.count, limit);
            *changed = *changed || !ok || before != axis(n.first);
            return ok;
        }
        // A whole-column range has no extent along the rows axis, and so on.
        if ((op.alongRows && n.rangeKind == RangeKind::Columns)
            || (!op.alongRows && n.rangeKind == RangeKind::Rows))
            return true;
        int x1, x2;
        if (n.rangeKind == RangeKind::Cells) {
            x1 = cross(n.first);
            x2 = cross(n.last);
        } else {
            // A whole-row or whole-column range spans the full sheet crosswise, so it moves only
            // when the strip is that wide too.
            x1 = 0;
            x2 = (op.alongRows ? MaxColumns : MaxRows) - 1;
        }
        // Only a range lying within the moved strip moves; one that also covers
        // cells that stay keeps its place.
        if (x1 < op.crossFirst || x2 > op.crossLast)
            return true;
        // The shift works on copies, and the node is written only if an end really moved, so
        // untouched formulas are not reported as changed.
        int a = axis(n.first);
        int b = axis(n.last);
        const bool ok = shiftSpan(a, b, op.at, op.count, limit);
        if (ok && (a != axis(n.first) || b != axis(n.last))) {
            axis(n.first) = a;
            axis(n.last) = b;
            *changed = true;
        }
        return ok;
    });
}

} // namespace sheet
