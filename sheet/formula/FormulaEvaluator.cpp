/*
 * Computes a formula's value by walking its tree. Each node first becomes an operand, which is
 * either a value or an unread reference, and is reduced to a single value only where an operator
 * needs one; functions get their arguments as trees and can still reach whole ranges. Errors
 * travel as ordinary values, and the conversions to number, text and boolean hand them on. Cell
 * values are read as stored and nothing is recalculated here, so the cells a formula reads must be
 * up to date before it is evaluated.
 */
#include "sheet/formula/FormulaEvaluator.h"

#include "sheet/model/Sheet.h"
#include "sheet/model/TypedText.h"
#include "sheet/model/Workbook.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace sheet {

FormulaEvaluator::FormulaEvaluator(const Workbook &book, const Sheet &sheet, int row, int column)
    : m_book(book), m_sheet(sheet), m_row(row), m_column(column)
{
}

Value FormulaEvaluator::evaluate(const FormulaNode &root)
{
    Value v = scalar(root);
    // A formula that just points at an empty cell shows 0. This is done at the root alone, because
    // inside the tree an empty value must still be able to act as text or a boolean.
    if (v.isEmpty())
        return Value::number(0);
    return v;
}

bool FormulaEvaluator::toNumber(const Value &v, double *out, Value *error)
{
    switch (v.kind()) {
    case ValueKind::Empty:
        *out = 0;
        return true;
    case ValueKind::Number:
    case ValueKind::DateTime:
    case ValueKind::Boolean:
        *out = v.numberValue();
        return true;
    case ValueKind::Text:
        // Text is tried as a number first and as a date or time second, so "12"+1 gives 13.
        if (parseNumberText(v.textValue(), out) || parseDateTimeText(v.textValue(), out))
            return true;
        *error = Value::error(ErrorCode::Value);
        return false;
    case ValueKind::Error:
        *error = v;
        return false;
    }
    return false;
}

bool FormulaEvaluator::toText(const Value &v, QString *out, Value *error)
{
    switch (v.kind()) {
    case ValueKind::Empty:
        out->clear();
        return true;
    case ValueKind::Number:
    case ValueKind::DateTime: // to text functions a date is its serial number
        *out = plainNumberText(v.numberValue());
        return true;
    case ValueKind::Boolean:
        *out = v.booleanValue() ? u"TRUE"_s : u"FALSE"_s;
        return true;
    case ValueKind::Text:
        *out = v.textValue();
        return true;
    case ValueKind::Error:
        *error = v;
        return false;
    }
    return false;
}

// Numbers count as true unless they are 0, but of texts just TRUE and FALSE are accepted, in
// either case; the text "1" gives #VALUE!.
bool FormulaEvaluator::toBoolean(const Value &v, bool *out, Value *error)
{
    switch (v.kind()) {
    case ValueKind::Empty:
        *out = false;
        return true;
    case ValueKind::Number:
    case ValueKind::DateTime:
    case ValueKind::Boolean:
        *out = v.numberValue() != 0;
        return true;
    case ValueKind::Text:
        if (v.textValue().compare(u"TRUE"_s, Qt::CaseInsensitive) == 0) {
            *out = true;
            return true;
        }
        if (v.textValue().compare(u"FALSE"_s, Qt::CaseInsensitive) == 0) {
            *out = false;
            return true;
        }
        *error = Value::error(ErrorCode::Value);
        return false;
    case ValueKind::Error:
        *error = v;
        return false;
    }
    return false;
}

FormulaEvaluator::Operand FormulaEvaluator::operand(const FormulaNode &n)
{
    using T = FormulaNode::Type;
    Operand op;
    switch (n.type) {
    case T::Ref:
    case T::Range: {
        // A reference without a sheet name means the sheet of the formula; a name that matches no
        // sheet gives #REF!.
        const Sheet *target = n.text.isEmpty() ? &m_sheet : m_book.sheetByName(n.text);
        if (!target) {
            op.value = Value::error(ErrorCode::Ref);
            return op;
        }
        op.sheet = target;
        op.range = n.range();
        return op;
    }
    case T::Paren:
        // Parentheses pass a reference through unread, so a function given (A1:A3) can still visit
        // all the cells.
        return n.args.empty() || !n.args[0] ? op : operand(*n.args[0]);
    case T::Number:
        op.value = Value::number(n.number);
        return op;
    case T::String:
        op.value = Value::text(n.text);
        return op;
    case T::Boolean:
        op.value = Value::boolean(n.boolean);
        return op;
    case T::Error:
        op.value = Value::error(n.error);
        return op;
    case T::Name:
        op.value = Value::error(ErrorCode::Name);
        return op;
    case T::Missing:
        return op;
    case T::Unary: {
        const Value v = scalar(*n.args[0]);
        // Unary plus returns its operand unconverted, so +"abc" stays text, while unary minus
        // needs a number and gives #VALUE! there.
        if (n.op == FormulaNode::Op::Plus) {
            op.value = v;
            return op;
        }
        double x;
        Value err;
        op.value = toNumber(v, &x, &err) ? Value::number(-x) : err;
        return op;
    }
    case T::Percent: {
        double x;
        Value err;
        op.value = toNumber(scalar(*n.args[0]), &x, &err) ? Value::number(x / 100) : err;
        return op;
    }
    case T::Binary:
        op.value = binary(n);
        return op;
    case T::Function:
        op.value = call(n);
        return op;
    }
    return op;
}

Value FormulaEvaluator::scalar(const Operand &op)
{
    if (!op.isReference())
        return op.value;
    const CellRange &r = op.range;
    if (r.isSingleCell())
        return op.sheet->valueAt(r.top, r.left);
    // Implicit intersection with the formula's own row or column.
    if (r.left == r.right && m_row >= r.top && m_row <= r.bottom)
        return op.sheet->valueAt(m_row, r.left);
    // With zero-based positions, a formula in column 2 that reads columns 1 to 4 of row 0 gets the
    // cell at row 0, column 2. From column 7 there is no such cell, and the result is #VALUE!. The
    // formula's own position is used even when the range is on another sheet.
    if (r.top == r.bottom && m_column >= r.left && m_column <= r.right)
        return op.sheet->valueAt(r.top, m_column);
    return Value::error(ErrorCode::Value);
}

Value FormulaEvaluator::scalar(const FormulaNode &node)
{
    return scalar(operand(node));
}

void FormulaEvaluator::forEachValue(const FormulaNode &node, const std::function<void(const Value &, bool)> &visit)
{
    const Operand op = operand(node);
    if (!op.isReference()) {
        // A lone value is passed on even when it is empty, as for an omitted argument, whereas
        // empty cells of a reference are skipped.
        visit(op.value, false);
        return;
    }
    op.sheet->forEachCell(op.range, [&](int, const Cell &cell) {
        if (!cell.isEmpty())
            visit(cell.value(), true);
    });
}

namespace {

// Rank of a value's type in comparisons: numbers < text < booleans.
int typeRank(const Value &v)
{
    if (v.isText())
        return 1;
    if (v.isBoolean())
        return 2;
    return 0;
}

Value compare(FormulaNode::Op op, Value a, Value b)
{
    // Errors must go first, since the ranking below would treat them as numbers; with two errors
    // the left one wins.
    if (a.isError())
        return a;
    if (b.isError())
        return b;
    // An empty cell takes the type of the other side.
    auto emptyLike = [](const Value &other) {
        if (other.isText())
            return Value::text(QString());
        if (other.isBoolean())
            return Value::boolean(false);
        return Value::number(0);
    };
    // The order settles the case of two empty sides: the left becomes 0, then the right follows it
    // and becomes 0 too, so they are equal.
    if (a.isEmpty())
        a = emptyLike(b);
    if (b.isEmpty())
        b = emptyLike(a);
    int c;
    const int ra = typeRank(a), rb = typeRank(b);
    if (ra != rb) {
        // Different types are never converted to each other: the text "10" ranks 1 against 0 for
        // the number 9 and is greater, and "10"=10 is false.
        c = ra < rb ? -1 : 1;
    } else if (ra == 1) {
        c = a.textValue().compare(b.textValue(), Qt::CaseInsensitive);
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
        const double x = a.numberValue(), y = b.numberValue();
        c = x < y ? -1 : x > y ? 1 : 0;
    }
    using Op = FormulaNode::Op;
    switch (op) {
    case Op::Equal: return Value::boolean(c == 0);
    case Op::NotEqual: return Value::boolean(c != 0);
    case Op::Less: return Value::boolean(c < 0);
    case Op::LessEqual: return Value::boolean(c <= 0);
    case Op::Greater: return Value::boolean(c > 0);
    case Op::GreaterEqual: return Value::boolean(c >= 0);
    default: return Value::error(ErrorCode::Value);
    }
}

} // namespace

Value FormulaEvaluator::binary(const FormulaNode &n)
{
    using Op = FormulaNode::Op;
    const Value a = scalar(*n.args[0]);
    const Value b = scalar(*n.args[1]);
    switch (n.op) {
    case Op::Equal: case Op::NotEqual: case Op::Less: case Op::LessEqual:
    case Op::Greater: case Op::GreaterEqual:
        return compare(n.op, a, b);
    case Op::Concat: {
        QString x, y;
        Value err;
        // The left side is converted first, so its error is the one reported when both fail.
        if (!toText(a, &x, &err) || !toText(b, &y, &err))
            return err;
        return Value::text(x + y);
    }
    default:
        break;
    }
    double x, y;
    Value err;
    if (!toNumber(a, &x, &err) || !toNumber(b, &y, &err))
        return err;
    switch (n.op) {
    case Op::Plus: return Value::number(x + y);
    case Op::Minus: return Value::number(x - y);
    case Op::Multiply: return Value::number(x * y);
    case Op::Divide:
        if (y == 0)
            return Value::error(ErrorCode::Div0);
        return Value::number(x / y);
    case Op::Power:
        // Caught before std::pow, which would return 1 for 0^0.
        if (x == 0 && y == 0)
            return Value::error(ErrorCode::Num);
        // A negative power of zero is a division by zero, so it gets that error and not the #NUM!
        // an infinite result would give.
        if (x == 0 && y < 0)
            return Value::error(ErrorCode::Div0);
        return Value::number(std::pow(x, y)); // NaN and infinity become #NUM!
    default:
        return Value::error(ErrorCode::Value);
    }
}

Value FormulaEvaluator::call(const FormulaNode &n)
{
    const FunctionInfo *info = findFunction(n.text);
    if (!info)
        return Value::error(ErrorCode::Name);
    const int count = int(n.args.size());
    if (count < info->minArgs || (info->maxArgs >= 0 && count > info->maxArgs))
        return Value::error(ErrorCode::Value);
    // The arguments go in unevaluated, so the function decides which to compute and whether to
    // take a range or a single value; an error in one does not stop the call here.
    return info->function(*this, n.args);
}

} // namespace sheet
