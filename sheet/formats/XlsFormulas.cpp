/*
 * Converts formulas between the token stream of binary workbooks and the engine's formula trees.
 * Decoding walks postfix tokens with a stack of trees: operands are pushed, operators and
 * functions pop their arguments and push the result, and the one tree left at the end is printed
 * as text. Encoding walks a tree depth first and appends each operand before its operator. Both
 * directions share the function table and the operator array, so a change to either alters reading
 * and writing together. A formula that cannot be expressed is refused as a whole, never converted
 * in part.
 */
#include "sheet/formats/XlsRecords.h"

#include "sheet/formats/XlsFormat.h"
#include "sheet/formula/FormulaNode.h"
#include "sheet/model/Workbook.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace sheet::formats::xls {

namespace {

// Function numbers of the binary format for the functions the engine knows,
// with their argument counts (equal counts: a fixed-argument function).
struct FunctionInfo
{
    // The number stored in function tokens; decoding looks a function up by it and encoding writes
    // it back.
    int index;
    const char16_t *name;
    // Also the argument count assumed for token 0x21, which stores none. Equal minimum and maximum
    // make encodeFormula choose the fixed form, so a wrong pair here changes the bytes written.
    int minArgs;
    int maxArgs;
};
// Both lookups take the first match, so neither a number nor a name may appear twice. A function
// that is not listed makes its whole formula undecodable or unencodable.
constexpr FunctionInfo Functions[] = {
    {4, u"SUM", 0, 30},    {5, u"AVERAGE", 1, 30},     {0, u"COUNT", 0, 30},  {169, u"COUNTA", 0, 30},
    {6, u"MIN", 1, 30},    {7, u"MAX", 1, 30},         {1, u"IF", 2, 3},      {36, u"AND", 1, 30},
    {37, u"OR", 1, 30},    {38, u"NOT", 1, 1},         {34, u"TRUE", 0, 0},   {35, u"FALSE", 0, 0},
    {24, u"ABS", 1, 1},    {27, u"ROUND", 2, 2},       {25, u"INT", 1, 1},    {39, u"MOD", 2, 2},
    {32, u"LEN", 1, 1},    {115, u"LEFT", 1, 2},       {116, u"RIGHT", 1, 2}, {31, u"MID", 3, 3},
    {113, u"UPPER", 1, 1}, {112, u"LOWER", 1, 1},      {118, u"TRIM", 1, 1},  {336, u"CONCATENATE", 0, 30},
    {124, u"FIND", 2, 3},  {120, u"SUBSTITUTE", 3, 4}, {33, u"VALUE", 1, 1},  {48, u"TEXT", 2, 2},
    {221, u"TODAY", 0, 0}, {74, u"NOW", 0, 0},         {65, u"DATE", 3, 3},
};

const FunctionInfo *functionByIndex(int index)
{
    for (const FunctionInfo &f : Functions)
        if (f.index == index)
            return &f;
    return nullptr;
}

// The comparison is case-sensitive, so the name must be in capitals as in the table.
const FunctionInfo *functionByName(const QString &name)
{
    for (const FunctionInfo &f : Functions)
        if (name == QStringView(f.name))
            return &f;
    return nullptr;
}

// The position is the meaning: entry i belongs to token 0x03 + i, so Plus is 0x03 and NotEqual,
// entry 11, is 0x0E. Reordering the entries would silently swap operators in both directions.
constexpr FormulaNode::Op BinaryOps[] = {
    FormulaNode::Op::Plus,         FormulaNode::Op::Minus,     FormulaNode::Op::Multiply,
    FormulaNode::Op::Divide,       FormulaNode::Op::Power,     FormulaNode::Op::Concat,
    FormulaNode::Op::Less,         FormulaNode::Op::LessEqual, FormulaNode::Op::Equal,
    FormulaNode::Op::GreaterEqual, FormulaNode::Op::Greater,   FormulaNode::Op::NotEqual,
};

} // namespace

// Turns n bytes of tokens into formula text for the cell at row and column. The position matters
// only for the relative offsets of shared formulas. An empty result means some token was not
// understood or the stack did not work out; callers then keep the cell's stored value.
std::optional<QString> decodeFormula(const char *p, qsizetype n, int row, int column, bool shared,
                                     const ExternSheetName &sheetName)
{
    Cursor c(p, n);
    std::vector<FormulaTree> stack;
    auto node = [](FormulaNode::Type t) {
        auto x = std::make_unique<FormulaNode>();
        x->type = t;
        return x;
    };
    // Gives null on an empty stack, which the callers test, so an operator without enough operands
    // ends the decoding.
    auto pop = [&stack]() -> FormulaTree {
        if (stack.empty())
            return nullptr;
        FormulaTree t = std::move(stack.back());
        stack.pop_back();
        return t;
    };
    // The column field carries two flags above its low 8 bits: 0x8000 for a relative row and
    // 0x4000 for a relative column. In shared formulas a relative part is a signed offset from the
    // cell: rw 0xFFFF is -1, so a cell in row 9 refers to row 8. The masks wrap at the edges of
    // the old grid, so column 1 with offset -2 becomes 255.
    auto corner = [&](quint16 rw, quint16 col, bool relative) {
        RefCorner k;
        k.rowAbsolute = !(col & 0x8000);
        k.columnAbsolute = !(col & 0x4000);
        int r = rw;
        int cc = col & 0xFF;
        if (relative) { // shared formulas store offsets for the relative parts
            if (!k.rowAbsolute)
                r = (row + qint16(rw)) & 0xFFFF;
            if (!k.columnAbsolute)
                cc = (column + qint8(quint8(col & 0xFF))) & 0xFF;
        }
        k.row = r;
        k.column = cc;
        return k;
    };
    // A range over all 65,536 rows or all 256 columns means whole columns or whole rows, so its
    // end is moved to the engine's own last row or column. MaxRows and MaxColumns here are the
    // namespace's limits, not those of XlsFormat. A range that covers the full old grid counts as
    // Columns, which is tested first.
    auto area = [&](FormulaTree &x, quint16 r1, quint16 r2, quint16 c1, quint16 c2, bool relative) {
        x->first = corner(r1, c1, relative);
        x->last = corner(r2, c2, relative);
        if (x->first.row == 0 && x->last.row == 0xFFFF)
            x->rangeKind = RangeKind::Columns;
        else if (x->first.column == 0 && x->last.column == 0xFF)
            x->rangeKind = RangeKind::Rows;
        if (x->rangeKind == RangeKind::Columns)
            x->last.row = MaxRows - 1;
        if (x->rangeKind == RangeKind::Rows)
            x->last.column = MaxColumns - 1;
    };
    while (c.left() > 0) {
        const quint8 ptg = c.u8();
        // Operand tokens exist in three classes, starting at 0x20, 0x40 and 0x60, which differ
        // only in how the value is used. Folding them gives one case for each: 0x44 and 0x64 both
        // become 0x24.
        const quint8 base = ptg >= 0x20 ? quint8(0x20 | (ptg & 0x1F)) : ptg;
        if (base >= 0x03 && base <= 0x0E) {
            // The right operand was pushed last and so comes off first; swapping the pops would
            // turn 5-3 into 3-5.
            FormulaTree b = pop(), a = pop();
            if (!a || !b)
                return std::nullopt;
            auto x = node(FormulaNode::Type::Binary);
            x->op = BinaryOps[base - 0x03];
            x->args.push_back(std::move(a));
            x->args.push_back(std::move(b));
            stack.push_back(std::move(x));
            continue;
        }
        switch (base) {
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15: {
            FormulaTree a = pop();
            if (!a)
                return std::nullopt;
            auto x = node(base == 0x14   ? FormulaNode::Type::Percent
                          : base == 0x15 ? FormulaNode::Type::Paren
                                         : FormulaNode::Type::Unary);
            if (base == 0x12)
                x->op = FormulaNode::Op::Plus;
            if (base == 0x13)
                x->op = FormulaNode::Op::Minus;
            x->args.push_back(std::move(a));
            stack.push_back(std::move(x));
            break;
        }
        case 0x16:
            stack.push_back(node(FormulaNode::Type::Missing));
            break;
        case 0x17: {
            auto x = node(FormulaNode::Type::String);
            x->text = readBiff8String(c, false);
            stack.push_back(std::move(x));
            break;
        }
        // An attribute token carries hints for evaluation. With bit 0x04 a jump table of data + 1
        // two-byte entries follows and must be stepped over, or its bytes would be read as tokens.
        // Only the SUM form, bit 0x10, changes the tree.
        case 0x19: {
            const quint8 grbit = c.u8();
            const quint16 data = c.u16();
            if (grbit & 0x04)
                c.skip(2 * (qsizetype(data) + 1));
            if (grbit & 0x10) { // SUM of one argument
                FormulaTree a = pop();
                if (!a)
                    return std::nullopt;
                auto x = node(FormulaNode::Type::Function);
                x->text = u"SUM"_s;
                x->args.push_back(std::move(a));
                stack.push_back(std::move(x));
            }
            break;
        }
        case 0x1C: {
            auto x = node(FormulaNode::Type::Error);
            x->error = errorFromByte(c.u8());
            stack.push_back(std::move(x));
            break;
        }
        case 0x1D: {
            auto x = node(FormulaNode::Type::Boolean);
            x->boolean = c.u8() != 0;
            stack.push_back(std::move(x));
            break;
        }
        case 0x1E: {
            auto x = node(FormulaNode::Type::Number);
            x->number = c.u16();
            stack.push_back(std::move(x));
            break;
        }
        case 0x1F: {
            if (!c.has(8))
                return std::nullopt;
            auto x = node(FormulaNode::Type::Number);
            x->number = c.f64();
            stack.push_back(std::move(x));
            break;
        }
        case 0x21:
        case 0x22: {
            // Stays -1 for token 0x21, which has no count byte; the table's minimum then stands
            // in. For 0x22 the count's top bit is a flag and is masked off.
            int argc = -1;
            if (base == 0x22)
                argc = c.u8() & 0x7F;
            const int index = c.u16() & 0x7FFF;
            const FunctionInfo *f = functionByIndex(index);
            if (!f)
                return std::nullopt;
            if (argc < 0)
                argc = f->minArgs;
            // The test against the stack size guarantees that the pops below find a tree for each
            // argument.
            if (argc < f->minArgs || argc > f->maxArgs || argc > int(stack.size()))
                return std::nullopt;
            auto x = node(FormulaNode::Type::Function);
            x->text = QString::fromUtf16(f->name);
            x->args.resize(size_t(argc));
            // Filled from the back, because the last argument is on top of the stack.
            for (int i = argc - 1; i >= 0; --i)
                x->args[size_t(i)] = pop();
            stack.push_back(std::move(x));
            break;
        }
        case 0x24:
        case 0x2C: {
            // 0x2C holds offsets that make sense only inside a shared formula, so it is refused
            // elsewhere.
            if (!c.has(4) || (base == 0x2C && !shared))
                return std::nullopt;
            const quint16 rw = c.u16(), col = c.u16();
            auto x = node(FormulaNode::Type::Ref);
            x->first = corner(rw, col, base == 0x2C);
            stack.push_back(std::move(x));
            break;
        }
        case 0x25:
        case 0x2D: {
            if (!c.has(8) || (base == 0x2D && !shared))
                return std::nullopt;
            const quint16 r1 = c.u16(), r2 = c.u16(), c1 = c.u16(), c2 = c.u16();
            auto x = node(FormulaNode::Type::Range);
            area(x, r1, r2, c1, c2, base == 0x2D);
            stack.push_back(std::move(x));
            break;
        }
        // These tokens only announce a subexpression and push nothing; its operands come from
        // tokens of their own.
        case 0x26:
        case 0x27:
        case 0x28:
            c.skip(6);
            break;
        case 0x29:
        case 0x2E:
            c.skip(2);
            break;
        // A reference whose target was deleted: the stale coordinates are skipped and #REF! takes
        // its place.
        case 0x2A:
        case 0x2B: {
            c.skip(base == 0x2A ? 4 : 8);
            auto x = node(FormulaNode::Type::Error);
            x->error = ErrorCode::Ref;
            stack.push_back(std::move(x));
            break;
        }
        case 0x3A:
        case 0x3B: {
            if (!c.has(base == 0x3A ? 6 : 10))
                return std::nullopt;
            // The index points into the EXTERNSHEET table, which the callback resolves. No name,
            // as for a sheet of another workbook, gives up the formula.
            const std::optional<QString> found = sheetName(c.u16());
            if (!found)
                return std::nullopt;
            const QString &sheet = *found;
            if (base == 0x3A) {
                const quint16 rw = c.u16(), col = c.u16();
                auto x = node(FormulaNode::Type::Ref);
                x->text = sheet;
                x->first = corner(rw, col, false);
                stack.push_back(std::move(x));
            } else {
                const quint16 r1 = c.u16(), r2 = c.u16(), c1 = c.u16(), c2 = c.u16();
                auto x = node(FormulaNode::Type::Range);
                x->text = sheet;
                area(x, r1, r2, c1, c2, false);
                stack.push_back(std::move(x));
            }
            break;
        }
        case 0x3C:
        case 0x3D: {
            c.skip(base == 0x3C ? 6 : 10);
            auto x = node(FormulaNode::Type::Error);
            x->error = ErrorCode::Ref;
            stack.push_back(std::move(x));
            break;
        }
        default:
            return std::nullopt; // arrays, names, intersections, tables: kept as values
        }
        // Limits how many operands a damaged or extreme token stream can pile up.
        if (stack.size() > 1000)
            return std::nullopt;
    }
    // A well-formed formula leaves exactly one tree. None means empty input, and more mean
    // operands that nothing combined.
    if (stack.size() != 1)
        return std::nullopt;
    const QString text = printFormula(*stack.back());
    return text;
}

// Appends the tokens of n to out and calls itself for the operands. When it returns false, out may
// already hold tokens of earlier operands, so the bytes count only on true. inFunction tells that
// n is a function's argument, which selects the reference class of a single cell.
bool encodeFormula(const FormulaNode &n, const Workbook &book, QByteArray &out, bool inFunction)
{
    using T = FormulaNode::Type;
    // The inverse of the decoder's corner: the flags mark relative parts. A relative column 2 with
    // an absolute row gives 0x4002.
    auto colField = [](const RefCorner &k) {
        return quint16((k.column & 0xFF) | (k.columnAbsolute ? 0 : 0x4000) | (k.rowAbsolute ? 0 : 0x8000));
    };
    // Must be checked before writing, since colField and the 16-bit row would cut a larger
    // position down to a different, valid-looking cell.
    auto fits = [](const RefCorner &k) {
        return k.row < XlsFormat::MaxRows && k.column < XlsFormat::MaxColumns;
    };
    // Gives -1 for a reference without a sheet. The position found is written as the EXTERNSHEET
    // index, so entry i of that table has to name sheet i of the book.
    auto sheetIndex = [&](const QString &name) {
        return name.isEmpty() ? -1 : book.indexOf(book.sheetByName(name));
    };
    switch (n.type) {
    case T::Number:
        // Whole numbers from 0 to 65,535 take the three-byte integer token; 65,536, -1 and 0.5
        // need the nine-byte double.
        if (n.number >= 0 && n.number <= 65535 && n.number == std::floor(n.number)) {
            out.append(char(0x1E));
            put16(out, quint16(n.number));
        } else {
            out.append(char(0x1F));
            putDouble(out, n.number);
        }
        return true;
    case T::String:
        // The string token counts its characters in one byte, so a longer text cannot be stored.
        if (n.text.size() > 255)
            return false;
        out.append(char(0x17));
        putString16(out, n.text, false);
        return true;
    case T::Boolean:
        out.append(char(0x1D));
        out.append(char(n.boolean ? 1 : 0));
        return true;
    case T::Error:
        out.append(char(0x1C));
        out.append(char(errorCodeByte(n.error)));
        return true;
    case T::Missing:
        out.append(char(0x16));
        return true;
    case T::Name:
        return false;
    case T::Ref: {
        if (!fits(n.first))
            return false;
        const int sheet = sheetIndex(n.text);
        if (!n.text.isEmpty() && sheet < 0)
            return false;
        if (sheet >= 0) {
            out.append(char(inFunction ? 0x3A : 0x5A));
            put16(out, quint16(sheet));
        } else {
            out.append(char(inFunction ? 0x24 : 0x44));
        }
        put16(out, quint16(n.first.row));
        put16(out, colField(n.first));
        return true;
    }
    case T::Range: {
        RefCorner a = n.first, b = n.last;
        // The engine's whole columns run past the format's last row and would fail the fits test,
        // so the open side is replaced by the format's own limits. The decoder recognises just
        // these limits as a whole column or row.
        if (n.rangeKind == RangeKind::Columns) {
            a.row = 0;
            b.row = XlsFormat::MaxRows - 1;
        } else if (n.rangeKind == RangeKind::Rows) {
            a.column = 0;
            b.column = XlsFormat::MaxColumns - 1;
        }
        if (!fits(a) || !fits(b))
            return false;
        const int sheet = sheetIndex(n.text);
        if (!n.text.isEmpty() && sheet < 0)
            return false;
        if (sheet >= 0) {
            out.append(char(0x3B));
            put16(out, quint16(sheet));
        } else {
            out.append(char(0x25));
        }
        put16(out, quint16(a.row));
        put16(out, quint16(b.row));
        put16(out, colField(a));
        put16(out, colField(b));
        return true;
    }
    case T::Unary:
    case T::Percent:
    case T::Paren:
        // Passes inFunction on, so a cell in parentheses is encoded like the bare cell would be.
        // The operator follows its operand.
        if (n.args.size() != 1 || !encodeFormula(*n.args[0], book, out, inFunction))
            return false;
        out.append(char(n.type == T::Percent             ? 0x14
                        : n.type == T::Paren             ? 0x15
                        : n.op == FormulaNode::Op::Minus ? 0x13
                                                         : 0x12));
        return true;
    case T::Binary: {
        // Operands of an operator are wanted as values, so inFunction is dropped even inside a
        // function. As an example, 1+2 becomes 1E 01 00, 1E 02 00, 03.
        if (n.args.size() != 2 || !encodeFormula(*n.args[0], book, out, false) ||
            !encodeFormula(*n.args[1], book, out, false))
            return false;
        for (int i = 0; i < 12; ++i)
            if (BinaryOps[i] == n.op) {
                out.append(char(0x03 + i));
                return true;
            }
        return false;
    }
    case T::Function: {
        const FunctionInfo *f = functionByName(n.text);
        const int argc = int(n.args.size());
        if (!f || argc < f->minArgs || argc > f->maxArgs)
            return false;
        for (const auto &a : n.args)
            if (!a || !encodeFormula(*a, book, out, true))
                return false;
        // A fixed-argument function is written without a count: ROUND gives 41 1B 00. The others
        // carry one: SUM of two arguments gives 42 02 04 00. The table's limit of 30 keeps the
        // count within its byte.
        if (f->minArgs == f->maxArgs) {
            out.append(char(0x41));
        } else {
            out.append(char(0x42));
            out.append(char(argc));
        }
        put16(out, quint16(f->index));
        return true;
    }
    }
    return false;
}

} // namespace sheet::formats::xls
