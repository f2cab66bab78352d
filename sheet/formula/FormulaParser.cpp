/*
 * Turns formula text into a syntax tree in two passes. Lexer splits the whole text into tokens,
 * with references, ranges and sheet names already put together, and closes the list with an End
 * token. Parser walks that list by recursive descent, one method per precedence level, and builds
 * FormulaNode objects on the way back up. A method that fails records a message and a position and
 * returns false or a null node, which its callers pass on until parseFormula stores the message in
 * the result. Nesting is limited both on the way down and as the tree grows.
 */
#include "sheet/formula/FormulaParser.h"

#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {

using Node = FormulaNode;
using Op = FormulaNode::Op;

// A colon has no token of its own: it is read as part of a Range, and anywhere else outside quotes
// it is an unexpected character.
enum class Tok : quint8 { Number, String, Error, Word, Ref, Range, Operator, LParen, RParen, Comma, End };

// One flat record for all token kinds; type decides which of the other fields mean anything. pos
// is the offset of the token's first character and becomes the error position when the parser
// stops at this token.
struct Token {
    Tok type = Tok::End;
    int pos = 0;
    double number = 0;
    ErrorCode error = ErrorCode::None;
    QString text; // String text, Word, Operator, sheet name of Ref/Range
    RangeKind rangeKind = RangeKind::Cells;
    RefCorner first, last;
    bool callFollows = false; // Word directly followed by "("
};

// ASCII only, because column names use A to Z; letters of other scripts can still form names
// through isWordChar.
bool isAsciiLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
// Includes '$' so that a broken reference such as "$A" is read as one word and refused whole by
// readWord, not split into pieces.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$' || c == u'\\'; }

// Reads a view, so the text must outlive the lexer, while the tokens keep their own copies of
// strings. m_i is the next unread character: a read method starts on the first character of its
// token and, on success, leaves m_i just behind it.
class Lexer
{
public:
    explicit Lexer(QStringView s) : m_s(s) {}

    // Stops at the first fault, with error and errorPos set. On success the last token is End,
    // placed at the end of the text, which lets the parser look at the current token without a
    // bounds check.
    bool run(std::vector<Token> &out)
    {
        while (true) {
            skipSpace();
            if (m_i >= m_s.size()) {
                Token t;
                t.type = Tok::End;
                t.pos = int(m_i);
                out.push_back(t);
                return true;
            }
            Token t;
            if (!next(t))
                return false;
            out.push_back(std::move(t));
        }
    }

    QString error;
    int errorPos = -1;

private:
    QStringView m_s;
    qsizetype m_i = 0;

    // Gives a null character past the end, which matches none of the characters tested for, so
    // lookahead needs no length check.
    QChar at(qsizetype i) const { return i < m_s.size() ? m_s[i] : QChar(); }
    void skipSpace()
    {
        while (m_i < m_s.size() && (m_s[m_i] == u' ' || m_s[m_i] == u'\t' || m_s[m_i] == u'\n' || m_s[m_i] == u'\r'))
            ++m_i;
    }
    // Returns false so that a caller can record the fault and leave in one statement.
    bool fail(const QString &why, qsizetype where)
    {
        error = why;
        errorPos = int(where);
        return false;
    }

    // "$A$1" style corner at i, letters then digits. Returns the length read or 0.
    static qsizetype readCorner(QStringView s, qsizetype i, RefCorner &c, bool wantColumn, bool wantRow)
    {
        // The corner c is written piece by piece and may be half filled when 0 is returned, so
        // callers use it only after a non-zero length.
        const qsizetype start = i;
        if (wantColumn) {
            bool abs = false;
            if (i < s.size() && s[i] == u'$') {
                abs = true;
                ++i;
            }
            const qsizetype ls = i;
            // At most four letters are taken; a fifth one is still a word character, so the check
            // at the end refuses the corner.
            while (i < s.size() && isAsciiLetter(s[i]) && i - ls < 4)
                ++i;
            const int col = columnFromName(s.mid(ls, i - ls));
            if (col < 0)
                return 0;
            c.column = col;
            c.columnAbsolute = abs;
        }
        if (wantRow) {
            bool abs = false;
            if (i < s.size() && s[i] == u'$') {
                abs = true;
                ++i;
            }
            const qsizetype ds = i;
            // Eight digits always fit an int. A ninth is left over and makes the end check refuse
            // the corner, so long digit runs cannot overflow.
            while (i < s.size() && isAsciiDigit(s[i]) && i - ds < 8)
                ++i;
            if (i == ds)
                return 0;
            bool ok = false;
            const int row = s.mid(ds, i - ds).toInt(&ok);
            if (!ok || row < 1 || row > MaxRows)
                return 0;
            // Rows are written from 1 but stored from 0: "A1" gives row 0, and the last accepted
            // number, MaxRows, gives MaxRows - 1.
            c.row = row - 1;
            c.rowAbsolute = abs;
        }
        // The corner must end the word: "A1B" or "A1(" is something else.
        if (i < s.size() && (isWordChar(s[i]) || s[i] == u'('))
            return 0;
        return i - start;
    }

    // A reference at m_i: cell, cell range, column range or row range.
    bool readReference(Token &t)
    {
        RefCorner a, b;
        // The three forms are tried in turn: cell, column range, row range. They cannot be
        // confused, since a corner must end its word: "A1" is no column because a digit follows
        // the letter. A lone "A" or "12" is not a reference at all, as the last two forms need a
        // colon and a second corner.
        qsizetype n = readCorner(m_s, m_i, a, true, true);
        if (n > 0) {
            qsizetype j = m_i + n;
            if (at(j) == u':') {
                const qsizetype m = readCorner(m_s, j + 1, b, true, true);
                if (m > 0) {
                    t.type = Tok::Range;
                    t.rangeKind = RangeKind::Cells;
                    normalize(a, b, true, true);
                    t.first = a;
                    t.last = b;
                    m_i = j + 1 + m;
                    return true;
                }
            }
            // Also reached for "A1:" without a valid second cell. The colon then stays unread, and
            // next() refuses it as an unexpected character.
            t.type = Tok::Ref;
            t.first = a;
            m_i = j;
            return true;
        }
        n = readCorner(m_s, m_i, a, true, false);
        if (n > 0 && at(m_i + n) == u':') {
            const qsizetype m = readCorner(m_s, m_i + n + 1, b, true, false);
            if (m > 0) {
                t.type = Tok::Range;
                t.rangeKind = RangeKind::Columns;
                // Only the columns are put in order; the row fields keep their default 0 and carry
                // no meaning in a column range.
                normalize(a, b, false, true);
                t.first = a;
                t.last = b;
                m_i += n + 1 + m;
                return true;
            }
        }
        n = readCorner(m_s, m_i, a, false, true);
        if (n > 0 && at(m_i + n) == u':') {
            const qsizetype m = readCorner(m_s, m_i + n + 1, b, false, true);
            if (m > 0) {
                t.type = Tok::Range;
                t.rangeKind = RangeKind::Rows;
                normalize(a, b, true, false);
                t.first = a;
                t.last = b;
                m_i += n + 1 + m;
                return true;
            }
        }
        return false;
    }

    // Orders the corners so that first is top left and last is bottom right. Each '$' flag travels
    // with its own coordinate: "B$3:$A1" becomes $A1:B$3, with rows and columns swapped
    // separately.
    static void normalize(RefCorner &a, RefCorner &b, bool rows, bool cols)
    {
        if (rows && a.row > b.row) {
            std::swap(a.row, b.row);
            std::swap(a.rowAbsolute, b.rowAbsolute);
        }
        if (cols && a.column > b.column) {
            std::swap(a.column, b.column);
            std::swap(a.columnAbsolute, b.columnAbsolute);
        }
    }

    // Reads one token, chosen by its first character. The caller has skipped spaces and made sure
    // that a character is left.
    bool next(Token &t)
    {
        t.pos = int(m_i);
        const QChar c = m_s[m_i];
        // Row ranges ("1:3") start with digits, so they come before numbers.
        if (isAsciiDigit(c) || c == u'$') {
            const qsizetype save = m_i;
            if (readReference(t))
                return true;
            m_i = save;
        }
        // A sign is never part of a number; it becomes an operator that Parser::unary handles.
        if (isAsciiDigit(c) || (c == u'.' && isAsciiDigit(at(m_i + 1))))
            return readNumber(t);
        if (c == u'"')
            return readString(t);
        if (c == u'#')
            return readError(t);
        if (c == u'\'')
            return readQuotedSheet(t);
        if (c.isLetter() || c == u'_' || c == u'\\' || c == u'$')
            return readWord(t);
        switch (c.unicode()) {
        case u'(': t.type = Tok::LParen; ++m_i; return true;
        case u')': t.type = Tok::RParen; ++m_i; return true;
        case u',': t.type = Tok::Comma; ++m_i; return true;
        case u'+': case u'-': case u'*': case u'/': case u'^': case u'&': case u'%': case u'=':
            t.type = Tok::Operator;
            t.text = QString(c);
            ++m_i;
            return true;
        case u'<':
            t.type = Tok::Operator;
            // The two-character operators are tested first, otherwise "<=" would come out as "<"
            // followed by "=".
            if (at(m_i + 1) == u'=' || at(m_i + 1) == u'>') {
                t.text = m_s.mid(m_i, 2).toString();
                m_i += 2;
            } else {
                t.text = u"<"_s;
                ++m_i;
            }
            return true;
        case u'>':
            t.type = Tok::Operator;
            if (at(m_i + 1) == u'=') {
                t.text = u">="_s;
                m_i += 2;
            } else {
                t.text = u">"_s;
                ++m_i;
            }
            return true;
        default:
            break;
        }
        return fail(u"unexpected character '%1'"_s.arg(c), m_i);
    }

    bool readNumber(Token &t)
    {
        const qsizetype start = m_i;
        while (isAsciiDigit(at(m_i)))
            ++m_i;
        if (at(m_i) == u'.') {
            ++m_i;
            while (isAsciiDigit(at(m_i)))
                ++m_i;
        }
        // The exponent is taken only if a digit follows the optional sign. In "1e+" the "e" stays
        // unread, and the word character check below then reports a malformed number.
        if ((at(m_i) == u'e' || at(m_i) == u'E')) {
            qsizetype j = m_i + 1;
            if (at(j) == u'+' || at(j) == u'-')
                ++j;
            if (isAsciiDigit(at(j))) {
                while (isAsciiDigit(at(j)))
                    ++j;
                m_i = j;
            }
        }
        bool ok = false;
        // The C locale makes '.' the decimal point whatever the user's settings are. Conversion
        // fails for values too large for a double, such as 1E999.
        const double v = QLocale::c().toDouble(m_s.mid(start, m_i - start), &ok);
        if (!ok)
            return fail(u"number out of range"_s, start);
        // Without this check "2x" would be read as the number 2 followed by the name x.
        if (isWordChar(at(m_i)))
            return fail(u"malformed number"_s, start);
        t.type = Tok::Number;
        t.number = v;
        return true;
    }

    // A doubled quote stands for one quote inside the text: "a""b" in a formula gives a"b. If the
    // closing quote is missing, the error points at the opening one.
    bool readString(Token &t)
    {
        const qsizetype start = m_i;
        ++m_i;
        QString text;
        while (true) {
            if (m_i >= m_s.size())
                return fail(u"unterminated text"_s, start);
            if (m_s[m_i] == u'"') {
                if (at(m_i + 1) == u'"') {
                    text += u'"';
                    m_i += 2;
                    continue;
                }
                ++m_i;
                break;
            }
            text += m_s[m_i++];
        }
        t.type = Tok::String;
        t.text = text;
        return true;
    }

    bool readError(Token &t)
    {
        static const QStringView names[] = {u"#NULL!", u"#DIV/0!", u"#VALUE!", u"#REF!", u"#NAME?", u"#NUM!", u"#N/A"};
        for (QStringView name : names) {
            // No name in the list is the start of another, so their order does not matter. Case is
            // ignored, and errorFromText receives the listed spelling, not the typed one.
            if (m_s.mid(m_i).startsWith(name, Qt::CaseInsensitive)) {
                t.type = Tok::Error;
                t.error = errorFromText(name);
                m_i += name.size();
                return true;
            }
        }
        return fail(u"unknown error literal"_s, m_i);
    }

    // Reads 'name'!reference, where two apostrophes stand for one: 'It''s'!A1 refers to the sheet
    // It's. A quoted name is valid only directly before '!' and a reference.
    bool readQuotedSheet(Token &t)
    {
        const qsizetype start = m_i;
        ++m_i;
        QString name;
        while (true) {
            if (m_i >= m_s.size())
                return fail(u"unterminated sheet name"_s, start);
            if (m_s[m_i] == u'\'') {
                if (at(m_i + 1) == u'\'') {
                    name += u'\'';
                    m_i += 2;
                    continue;
                }
                ++m_i;
                break;
            }
            name += m_s[m_i++];
        }
        if (name.isEmpty() || at(m_i) != u'!')
            return fail(u"sheet name must be followed by '!'"_s, start);
        ++m_i;
        return readSheetReference(t, name, start);
    }

    // The sheet name goes into the token's text after readReference has filled in the corners. An
    // empty text therefore means that no sheet was written.
    bool readSheetReference(Token &t, const QString &sheetName, qsizetype start)
    {
        if (!readReference(t))
            return fail(u"reference expected after sheet name"_s, start);
        t.text = sheetName;
        return true;
    }

    // Separates references, sheet-qualified references and plain words. References come first, so
    // a sheet whose name looks like a cell needs quotes: in A1!B2 the A1 is taken as a cell and
    // the '!' is refused.
    bool readWord(Token &t)
    {
        const qsizetype start = m_i;
        if (readReference(t)) {
            t.pos = int(start);
            return true;
        }
        m_i = start;
        while (m_i < m_s.size() && isWordChar(m_s[m_i]))
            ++m_i;
        const QString word = m_s.mid(start, m_i - start).toString();
        if (at(m_i) == u'!') {
            if (word.contains(u'$'))
                return fail(u"malformed sheet name"_s, start);
            ++m_i;
            return readSheetReference(t, word, start);
        }
        // A '$' is valid only inside a reference, and readReference has already turned this word
        // down.
        if (word.contains(u'$'))
            return fail(u"malformed reference"_s, start);
        t.type = Tok::Word;
        t.text = word;
        // Looks ahead without moving m_i. When callFollows is set, the next token is bound to be
        // "(", which Parser::word relies on.
        qsizetype j = m_i;
        while (at(j) == u' ')
            ++j;
        t.callFollows = at(j) == u'(';
        return true;
    }
};

// A subtree with its height, where a leaf counts 1. A null node means failure, with the reason in
// Parser::error.
struct Parsed {
    FormulaTree node;
    int depth = 0;
};

class Parser
{
public:
    explicit Parser(std::vector<Token> toks) : m_t(std::move(toks)) {}

    Parsed parseAll()
    {
        Parsed p = comparison();
        if (!p.node)
            return {};
        // Catches leftovers such as the second number in "1 2" or an unmatched ")".
        if (peek().type != Tok::End) {
            fail(u"unexpected text after the formula"_s);
            return {};
        }
        return p;
    }

    QString error;
    int errorPos = -1;

private:
    std::vector<Token> m_t;
    size_t m_p = 0;
    int m_nesting = 0;

    // Stays within the list because no method steps past the End token.
    const Token &peek() const { return m_t[m_p]; }
    bool isOp(QStringView op) const { return peek().type == Tok::Operator && peek().text == op; }
    // Keeps the first fault only, so a caller that also fails cannot hide the cause found deeper
    // down.
    void fail(const QString &why)
    {
        if (error.isEmpty()) {
            error = why;
            errorPos = peek().pos;
        }
    }

    // Checks the height of every node that has been built on top of others. If it is too great,
    // the subtree is freed and a null node is returned.
    Parsed make(FormulaTree node, int depth)
    {
        if (depth > MaxFormulaDepth) {
            fail(u"formula nested too deeply"_s);
            return {};
        }
        return {std::move(node), depth};
    }

    Parsed binary(Op op, Parsed l, Parsed r)
    {
        auto n = std::make_unique<Node>();
        n->type = Node::Type::Binary;
        n->op = op;
        const int depth = 1 + std::max(l.depth, r.depth);
        n->args.push_back(std::move(l.node));
        n->args.push_back(std::move(r.node));
        return make(std::move(n), depth);
    }

    // Parses one level of left-associative binary operators. next parses an operand at the next
    // tighter level; match names the operator at the current token, or None, without consuming it.
    // Each result becomes the left side of the next round, so 8-3-2 is (8-3)-2 = 3.
    template<typename Next, typename Match>
    Parsed chain(Next next, Match match)
    {
        Parsed left = (this->*next)();
        // The loop also ends when binary() fails. A chain adds no recursion but one level of
        // height per operator, so a plain sum of 512 numbers passes and one of 513 is refused by
        // make().
        while (left.node) {
            const Op op = match();
            if (op == Op::None)
                break;
            ++m_p;
            Parsed right = (this->*next)();
            if (!right.node)
                return {};
            left = binary(op, std::move(left), std::move(right));
        }
        return left;
    }

    // The loosest level, and so the entry point for a whole formula, a parenthesis and a function
    // argument.
    Parsed comparison()
    {
        return chain(&Parser::concat, [this] {
            if (peek().type != Tok::Operator)
                return Op::None;
            const QString &o = peek().text;
            if (o == u"=") return Op::Equal;
            if (o == u"<>") return Op::NotEqual;
            if (o == u"<") return Op::Less;
            if (o == u"<=") return Op::LessEqual;
            if (o == u">") return Op::Greater;
            if (o == u">=") return Op::GreaterEqual;
            return Op::None;
        });
    }
    Parsed concat()
    {
        return chain(&Parser::additive, [this] { return isOp(u"&") ? Op::Concat : Op::None; });
    }
    Parsed additive()
    {
        return chain(&Parser::term, [this] {
            return isOp(u"+") ? Op::Plus : isOp(u"-") ? Op::Minus : Op::None;
        });
    }
    Parsed term()
    {
        return chain(&Parser::power, [this] {
            return isOp(u"*") ? Op::Multiply : isOp(u"/") ? Op::Divide : Op::None;
        });
    }
    // Powers group from the left like the other operators: 2^3^2 is (2^3)^2 = 64.
    Parsed power()
    {
        return chain(&Parser::percent, [this] { return isOp(u"^") ? Op::Power : Op::None; });
    }
    // Sits between power and sign, so the sign binds tighter than both: -2^2 is (-2)^2 = 4. The
    // loop accepts repeated signs, as in 5%%.
    Parsed percent()
    {
        Parsed p = unary();
        while (p.node && isOp(u"%")) {
            ++m_p;
            auto n = std::make_unique<Node>();
            n->type = Node::Type::Percent;
            n->args.push_back(std::move(p.node));
            p = make(std::move(n), p.depth + 1);
        }
        return p;
    }

    // Counts the open signs, parentheses and calls for as long as it is in scope, so every way out
    // of a method lowers the count again. make() sees a node only after the recursion has
    // returned; this guard stops the descent itself before the stack grows too deep.
    struct NestingGuard {
        Parser &p;
        explicit NestingGuard(Parser &parser) : p(parser) { ++p.m_nesting; }
        ~NestingGuard() { --p.m_nesting; }
        bool tooDeep() const { return p.m_nesting > MaxFormulaDepth; }
    };

    // Recurses for each sign, so --1 gives two nested Unary nodes. A leading plus is also kept as
    // a node.
    Parsed unary()
    {
        if (isOp(u"-") || isOp(u"+")) {
            NestingGuard guard(*this);
            if (guard.tooDeep()) {
                fail(u"formula nested too deeply"_s);
                return {};
            }
            const Op op = isOp(u"-") ? Op::Minus : Op::Plus;
            ++m_p;
            Parsed child = unary();
            if (!child.node)
                return {};
            auto n = std::make_unique<Node>();
            n->type = Node::Type::Unary;
            n->op = op;
            n->args.push_back(std::move(child.node));
            return make(std::move(n), child.depth + 1);
        }
        return primary();
    }

    Parsed primary()
    {
        // The reference stays valid after m_p moves on, since the token list is not changed during
        // parsing.
        const Token &t = peek();
        auto n = std::make_unique<Node>();
        switch (t.type) {
        case Tok::Number:
            n->type = Node::Type::Number;
            n->number = t.number;
            ++m_p;
            return {std::move(n), 1};
        case Tok::String:
            n->type = Node::Type::String;
            n->text = t.text;
            ++m_p;
            return {std::move(n), 1};
        case Tok::Error:
            n->type = Node::Type::Error;
            n->error = t.error;
            ++m_p;
            return {std::move(n), 1};
        case Tok::Ref:
        case Tok::Range:
            n->type = t.type == Tok::Ref ? Node::Type::Ref : Node::Type::Range;
            n->text = t.text;
            n->rangeKind = t.rangeKind;
            n->first = t.first;
            // The lexer sets only first for a single cell, so it is copied here; otherwise last
            // would keep its default and point at A1.
            n->last = t.type == Tok::Ref ? t.first : t.last;
            ++m_p;
            return {std::move(n), 1};
        case Tok::LParen: {
            NestingGuard guard(*this);
            if (guard.tooDeep()) {
                fail(u"formula nested too deeply"_s);
                return {};
            }
            ++m_p;
            Parsed inner = comparison();
            if (!inner.node)
                return {};
            if (peek().type != Tok::RParen) {
                fail(u"')' expected"_s);
                return {};
            }
            ++m_p;
            n->type = Node::Type::Paren;
            n->args.push_back(std::move(inner.node));
            return make(std::move(n), inner.depth + 1);
        }
        case Tok::Word:
            return word();
        case Tok::End:
            fail(u"formula ends too early"_s);
            return {};
        // An operator, comma or closing parenthesis where a value must start, as in "1+*2".
        default:
            fail(u"value expected"_s);
            return {};
        }
    }

    // Turns a word into a boolean, a name or a function call. Whether a function exists and takes
    // that many arguments is not checked here, so unknown names still parse.
    Parsed word()
    {
        const Token &t = peek();
        auto n = std::make_unique<Node>();
        if (!t.callFollows) {
            ++m_p;
            if (t.text.compare(u"TRUE"_s, Qt::CaseInsensitive) == 0 || t.text.compare(u"FALSE"_s, Qt::CaseInsensitive) == 0) {
                n->type = Node::Type::Boolean;
                // The word is known to be TRUE or FALSE in some letter case, so its length tells
                // them apart.
                n->boolean = t.text.size() == 4;
            } else {
                n->type = Node::Type::Name;
                n->text = t.text;
            }
            return {std::move(n), 1};
        }
        NestingGuard guard(*this);
        if (guard.tooDeep()) {
            fail(u"formula nested too deeply"_s);
            return {};
        }
        n->type = Node::Type::Function;
        n->text = t.text.toUpper();
        m_p += 2; // name and "("
        int depth = 1;
        // Has to come before the loop, which would otherwise give NOW() one missing argument
        // instead of none.
        if (peek().type == Tok::RParen) {
            ++m_p;
            return {std::move(n), depth};
        }
        while (true) {
            // A separator where an argument should start means an empty one. IF(A1,,2) yields
            // three arguments with a Missing node in the middle, and SUM(1,) yields two.
            if (peek().type == Tok::Comma || peek().type == Tok::RParen) {
                n->args.push_back(std::make_unique<Node>()); // Missing
            } else {
                Parsed arg = comparison();
                if (!arg.node)
                    return {};
                depth = std::max(depth, arg.depth + 1);
                n->args.push_back(std::move(arg.node));
            }
            if (n->args.size() > 255) {
                fail(u"too many arguments"_s);
                return {};
            }
            if (peek().type == Tok::Comma) {
                ++m_p;
                continue;
            }
            if (peek().type == Tok::RParen) {
                ++m_p;
                break;
            }
            fail(u"',' or ')' expected"_s);
            return {};
        }
        return make(std::move(n), depth);
    }
};

} // namespace

// Runs the lexer over the whole text before any parsing, so a bad character near the end is
// reported ahead of a syntax fault earlier on.
ParseResult parseFormula(QStringView text)
{
    ParseResult result;
    // Removes a single "=" only; in "==1" the second one is an operator without a left side and is
    // refused.
    if (text.startsWith(u'='))
        text = text.mid(1);
    // The length is tested without the leading "=" and before any token is made, which also keeps
    // all offsets well within an int.
    if (text.size() > MaxFormulaLength) {
        result.error = u"formula too long"_s;
        result.position = MaxFormulaLength;
        return result;
    }
    std::vector<Token> tokens;
    Lexer lexer(text);
    if (!lexer.run(tokens)) {
        result.error = lexer.error;
        result.position = lexer.errorPos;
        return result;
    }
    Parser parser(std::move(tokens));
    Parsed p = parser.parseAll();
    if (!p.node) {
        result.error = parser.error.isEmpty() ? u"invalid formula"_s : parser.error;
        result.position = parser.errorPos;
        return result;
    }
    result.tree = std::move(p.node);
    return result;
}

} // namespace sheet
