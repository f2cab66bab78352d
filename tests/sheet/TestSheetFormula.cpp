// The formula engine: parsing and printing, evaluation, recalculation.
#include "SheetTestHelpers.h"

#include "sheet/formula/Formula.h"
#include "sheet/formula/FormulaParser.h"
#include "sheet/model/Workbook.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheettest;

// Feeds formula strings through the engine one layer at a time: parsing and printing, reference
// shifting, evaluation in a prepared workbook, and recalculation after cells or sheets change. The
// table-driven slots take their rows from the slot of the same name with the _data suffix. The
// later tests build their own workbook, edit it and read results back as displayed text, with
// errors shown by their code. No workbook is shared between tests, so they don't depend on each
// other's order.
class TestSheetFormula : public QObject
{
    Q_OBJECT

private slots:
    void parseAndPrint_data();
    void parseAndPrint();
    void refusedFormulas_data();
    void refusedFormulas();
    void limits();
    void printerAddsNeededBrackets();
    void shiftRelative_data();
    void shiftRelative();
    void evaluate_data();
    void evaluate();
    void recalculatesDependents();
    void circularReferences();
    void longChainNeedsNoDeepRecursion();
    void loadedFormulaThatDoesNotParse();
    void sheetRenameAndRemoveFollowReferences();
};

// The printed form has no leading equals sign, and the parser accepts it that way too, which the
// second parse in parseAndPrint() relies on.
void TestSheetFormula::parseAndPrint_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("printed");

    QTest::newRow("precedence") << u"=1+2*3"_s << u"1+2*3"_s;
    // Brackets from the source are kept as typed.
    QTest::newRow("brackets kept") << u"=(1+2)*3"_s << u"(1+2)*3"_s;
    QTest::newRow("blanks dropped") << u"= 1 +  A1 "_s << u"1+A1"_s;
    QTest::newRow("function upper-cased") << u"=sum(a1:b2)"_s << u"SUM(A1:B2)"_s;
    QTest::newRow("absolute parts") << u"=$A$1+A$2+$B3"_s << u"$A$1+A$2+$B3"_s;
    // Corners may be typed in either order; the print starts at the top left.
    QTest::newRow("range normalised") << u"=B2:A1"_s << u"A1:B2"_s;
    QTest::newRow("quoted sheet") << u"='My Sheet'!A1"_s << u"'My Sheet'!A1"_s;
    QTest::newRow("quote in sheet name") << u"='It''s'!A1"_s << u"'It''s'!A1"_s;
    QTest::newRow("plain sheet range") << u"=Sheet2!A1:B3"_s << u"Sheet2!A1:B3"_s;
    QTest::newRow("korean sheet") << u"=명단!B2"_s << u"명단!B2"_s;
    // Without the quotes this sheet name would read as a cell reference, so the printer has to put
    // them back.
    QTest::newRow("sheet named like a cell") << u"='A1'!B2"_s << u"'A1'!B2"_s;
    QTest::newRow("sheet name starting with '.'") << u"='.y9Sheet'!$A$3=\"Dy\""_s << u"'.y9Sheet'!$A$3=\"Dy\""_s;
    QTest::newRow("sheet name starting with '²'") << u"='²x'!A1"_s << u"'²x'!A1"_s;
    QTest::newRow("whole columns") << u"=SUM(A:B)"_s << u"SUM(A:B)"_s;
    // The dollar sign belongs to one end of the range and must not spread to the other.
    QTest::newRow("whole rows") << u"=SUM($1:3)"_s << u"SUM($1:3)"_s;
    QTest::newRow("unary minus and power") << u"=-2^2"_s << u"-2^2"_s;
    QTest::newRow("percent") << u"=50%"_s << u"50%"_s;
    QTest::newRow("text with quote") << u"=\"a\"\"b\"&C1"_s << u"\"a\"\"b\"&C1"_s;
    // An empty argument keeps its place; dropping it would turn the 2 into the second argument.
    QTest::newRow("missing argument") << u"=IF(A1,,2)"_s << u"IF(A1,,2)"_s;
    QTest::newRow("no arguments") << u"=TODAY()"_s << u"TODAY()"_s;
    QTest::newRow("comparisons") << u"=A1<>B1"_s << u"A1<>B1"_s;
    QTest::newRow("error literal") << u"=IFERROR(#N/A,1)"_s << u"IFERROR(#N/A,1)"_s;
    QTest::newRow("booleans") << u"=true"_s << u"TRUE"_s;
    // Numbers are printed from their value, not from the typed spelling.
    QTest::newRow("decimal") << u"=.5+1e3"_s << u"0.5+1000"_s;
    QTest::newRow("name") << u"=abc"_s << u"abc"_s;
    // XFD is the last column, so XFE1 can't be a cell and is taken as a name.
    QTest::newRow("beyond the last column is a name") << u"=XFE1"_s << u"XFE1"_s;
    QTest::newRow("last cell") << u"=XFD1048576"_s << u"XFD1048576"_s;
}

// Parses, prints, then parses the print again. A print that changes on the second round would mean
// the text no longer stands for the same formula.
void TestSheetFormula::parseAndPrint()
{
    QFETCH(QString, formula);
    QFETCH(QString, printed);
    const ParseResult r = parseFormula(formula);
    // On failure the parser's own message is shown. The check must come before the tree is
    // dereferenced.
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(printFormula(*r.tree), printed);
    // What is printed parses to the same print again.
    QCOMPARE(printFormula(*parseFormula(printed).tree), printed);
}

void TestSheetFormula::refusedFormulas_data()
{
    QTest::addColumn<QString>("formula");
    // Covers missing operands, unclosed brackets and quotes, a quoted sheet name without an
    // exclamation mark, an unknown error code, and a number too large for a double. The formula
    // doubles as the row name, so a failure names its input.
    for (const QString &f : {u"="_s, u"=1+"_s, u"=(1"_s, u"=1)"_s, u"=SUM(1,"_s, u"=\"abc"_s, u"=A1:"_s,
                             u"='x"_s, u"='x'A1"_s, u"=1 2"_s, u"=@A1"_s, u"=#FOO!"_s, u"=A$"_s, u"=*2"_s,
                             u"=Sheet1!"_s, u"=1e999"_s})
        QTest::newRow(qPrintable(f)) << f;
}

// A refusal must come with a message, not just a missing tree.
void TestSheetFormula::refusedFormulas()
{
    QFETCH(QString, formula);
    const ParseResult r = parseFormula(formula);
    QVERIFY(!r.ok());
    QVERIFY(!r.error.isEmpty());
}

// Depth and length are both bounded, so hostile or broken input ends in a refusal rather than in
// an exhausted stack.
void TestSheetFormula::limits()
{
    // Wraps a 1 in n pairs of brackets. The explicit QString makes a real string of the sum before
    // its temporaries die, which matters where + yields a string builder.
    auto nested = [](int n) { return QString(u'=' + QString(n, u'(') + u'1' + QString(n, u')')); };
    QVERIFY(parseFormula(nested(100)).ok());
    QVERIFY(!parseFormula(nested(MaxFormulaDepth + 10)).ok());
    QVERIFY(!parseFormula(QString(u'=' + QString(100000, u'('))).ok());
    // Stacked signs nest like brackets do, so they count towards the depth too.
    QVERIFY(!parseFormula(QString(u"=" + QString(MaxFormulaDepth + 10, u'-') + u"1")).ok());
    QString chain = u"=1"_s;
    // A long run of operators on one level is ordinary input and has to parse.
    for (int i = 0; i < 300; ++i)
        chain += u"+1"_s;
    QVERIFY(parseFormula(chain).ok());
    QString tooLong = u"=1"_s;
    // The loop stops once the text is over the limit by more than two characters, so it is too
    // long even without the equals sign.
    while (tooLong.size() <= MaxFormulaLength + 2)
        tooLong += u"+1"_s;
    QVERIFY(!parseFormula(tooLong).ok());
    // Typed, such formulas stay text and nothing crashes.
    Workbook book;
    book.activeSheet()->setFromTypedText(0, 0, nested(MaxFormulaDepth + 10));
    QVERIFY(!book.CellAt(0, 0)->hasFormula());
}

// Brackets must come from operator precedence here, as the trees hold none.
void TestSheetFormula::printerAddsNeededBrackets()
{
    // Trees built by a file reader have no bracket nodes.
    auto num = [](double v) {
        auto n = std::make_unique<FormulaNode>();
        n->type = FormulaNode::Type::Number;
        n->number = v;
        return n;
    };
    auto bin = [](FormulaNode::Op op, FormulaTree a, FormulaTree b) {
        auto n = std::make_unique<FormulaNode>();
        n->type = FormulaNode::Type::Binary;
        n->op = op;
        // The left operand goes in first; the order of args is the order in which the operands
        // print.
        n->args.push_back(std::move(a));
        n->args.push_back(std::move(b));
        return n;
    };
    using Op = FormulaNode::Op;
    // Without brackets this would print 1+2*3, which is 7 instead of 9.
    QCOMPARE(printFormula(*bin(Op::Multiply, bin(Op::Plus, num(1), num(2)), num(3))), u"(1+2)*3"_s);
    // A right operand of equal precedence needs brackets: 1-(2-3) is 2, but 1-2-3 is -4. The next
    // check has the same operators grouped to the left, where none are needed.
    QCOMPARE(printFormula(*bin(Op::Minus, num(1), bin(Op::Minus, num(2), num(3)))), u"1-(2-3)"_s);
    QCOMPARE(printFormula(*bin(Op::Minus, bin(Op::Minus, num(1), num(2)), num(3))), u"1-2-3"_s);
}

// Shifts by rows and columns as copying a formula does: parts with a dollar sign stay, the others
// move.
void TestSheetFormula::shiftRelative_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("dRow");
    QTest::addColumn<int>("dCol");
    QTest::addColumn<QString>("expected");

    // With one row and one column, A1 moves both ways, C$3 just changes column and $D4 just
    // changes row.
    QTest::newRow("mixed") << u"A1+$B$2+C$3+$D4"_s << 1 << 1 << u"B2+$B$2+D$3+$D5"_s;
    QTest::newRow("range") << u"SUM(A1:B2)"_s << 2 << 0 << u"SUM(A3:B4)"_s;
    // A whole column has no row part to move, so the five rows have no effect.
    QTest::newRow("whole column") << u"SUM(A:A)"_s << 5 << 1 << u"SUM(B:B)"_s;
    QTest::newRow("whole row") << u"SUM(1:1)"_s << 1 << 3 << u"SUM(2:2)"_s;
    // Leaving the grid gives #REF! for that reference alone; the rest of the formula survives.
    QTest::newRow("off the top") << u"A1*2"_s << -1 << 0 << u"#REF!*2"_s;
    QTest::newRow("off the right") << u"XFD1"_s << 0 << 1 << u"#REF!"_s;
    QTest::newRow("other sheet") << u"Sheet2!A1"_s << 1 << 0 << u"Sheet2!A2"_s;
}

void TestSheetFormula::shiftRelative()
{
    QFETCH(QString, formula);
    QFETCH(int, dRow);
    QFETCH(int, dCol);
    QFETCH(QString, expected);
    ParseResult r = parseFormula(formula);
    QVERIFY(r.ok());
    // Works on the tree in place, which is why the parse result is not const here.
    shiftRelativeReferences(r.tree, dRow, dCol);
    QCOMPARE(printFormula(*r.tree), expected);
}

// The expected text is what a cell would display, so number formatting is tested along with the
// result.
void TestSheetFormula::evaluate_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("expected");

    // Fixture (see evaluate()): A1=1, A2=2, A3="3" as text, A4=TRUE, A5 empty,
    // A6="홍길동", B1="  hello   world  ", Sheet2!A1=21.
    QTest::newRow("precedence") << u"=1+2*3"_s << u"7"_s;
    QTest::newRow("brackets") << u"=(1+2)*3"_s << u"9"_s;
    // The sign binds tighter than the power: (-2)^2 is 4.
    QTest::newRow("negation before power") << u"=-2^2"_s << u"4"_s;
    // Powers group from the left: (2^3)^2 is 64, where grouping from the right would give 512.
    QTest::newRow("power left to right") << u"=2^3^2"_s << u"64"_s;
    QTest::newRow("minus left to right") << u"=10-2-3"_s << u"5"_s;
    // The addition runs first, then 3 and 3 are joined as text.
    QTest::newRow("& after +") << u"=1+2&3"_s << u"33"_s;
    QTest::newRow("comparison last") << u"=1+2=3"_s << u"TRUE"_s;
    QTest::newRow("percent") << u"=50%*2"_s << u"1"_s;
    QTest::newRow("division by zero") << u"=1/0"_s << u"#DIV/0!"_s;
    QTest::newRow("error propagates") << u"=(1/0)+1"_s << u"#DIV/0!"_s;
    // The left operand's error is the one that is passed on.
    QTest::newRow("first error wins") << u"=#N/A+1/0"_s << u"#N/A"_s;
    QTest::newRow("0^0") << u"=0^0"_s << u"#NUM!"_s;
    QTest::newRow("overflow") << u"=10^400"_s << u"#NUM!"_s;
    QTest::newRow("text number in arithmetic") << u"=A1+A3"_s << u"4"_s;
    QTest::newRow("text in arithmetic") << u"=A1+A6"_s << u"#VALUE!"_s;
    QTest::newRow("empty cell is 0") << u"=A5"_s << u"0"_s;
    QTest::newRow("empty equals 0") << u"=A5=0"_s << u"TRUE"_s;
    QTest::newRow("empty equals empty text") << u"=A5=\"\""_s << u"TRUE"_s;
    QTest::newRow("text compares without case") << u"=\"a\"=\"A\""_s << u"TRUE"_s;
    QTest::newRow("numbers before text") << u"=1<\"a\""_s << u"TRUE"_s;
    // The sum in binary is slightly above 0.3; the display must not show that.
    QTest::newRow("decimal text") << u"=0.1+0.2"_s << u"0.3"_s;
    // From a range just the real numbers 1 and 2 count. The text 3 and TRUE are skipped, although
    // the next row converts the same kinds of value when they are given directly.
    QTest::newRow("SUM skips text and booleans in ranges") << u"=SUM(A1:A6)"_s << u"3"_s;
    QTest::newRow("SUM converts direct values") << u"=SUM(1,\"2\",TRUE)"_s << u"4"_s;
    QTest::newRow("SUM of text") << u"=SUM(\"x\")"_s << u"#VALUE!"_s;
    QTest::newRow("SUM propagates errors") << u"=SUM(A1,#N/A)"_s << u"#N/A"_s;
    QTest::newRow("SUM of a whole column") << u"=SUM(A:A)"_s << u"3"_s;
    // The range spans over 17 billion positions, so a sum that visited every one would not finish
    // in reasonable time.
    QTest::newRow("SUM of the whole grid") << u"=SUM(Sheet2!A1:XFD1048576)"_s << u"21"_s;
    QTest::newRow("AVERAGE") << u"=AVERAGE(A1:A5)"_s << u"1.5"_s;
    QTest::newRow("AVERAGE of nothing") << u"=AVERAGE(A5)"_s << u"#DIV/0!"_s;
    QTest::newRow("COUNT") << u"=COUNT(A1:A6)"_s << u"2"_s;
    // Direct text that reads as a number counts, other text is passed over, while SUM reports
    // #VALUE! for it.
    QTest::newRow("COUNT direct") << u"=COUNT(1,\"2\",\"x\")"_s << u"2"_s;
    QTest::newRow("COUNTA") << u"=COUNTA(A1:A6)"_s << u"5"_s;
    QTest::newRow("MIN") << u"=MIN(A1:A2)"_s << u"1"_s;
    QTest::newRow("MAX ignores text") << u"=MAX(A1:A3)"_s << u"2"_s;
    QTest::newRow("MAX of nothing") << u"=MAX(A5)"_s << u"0"_s;
    // 2.675 is stored slightly below its decimal value, so plain scaling and rounding would give
    // 2.67.
    QTest::newRow("ROUND half up") << u"=ROUND(2.675,2)"_s << u"2.68"_s;
    QTest::newRow("ROUND away from zero") << u"=ROUND(-2.5,0)"_s << u"-3"_s;
    QTest::newRow("ROUND tens") << u"=ROUND(1234.5,-2)"_s << u"1200"_s;
    QTest::newRow("INT floors") << u"=INT(-1.5)"_s << u"-2"_s;
    QTest::newRow("ABS") << u"=ABS(-3)"_s << u"3"_s;
    // The result takes the divisor's sign: -3 - 2*floor(-1.5) = 1.
    QTest::newRow("MOD sign of divisor") << u"=MOD(-3,2)"_s << u"1"_s;
    QTest::newRow("MOD by zero") << u"=MOD(1,0)"_s << u"#DIV/0!"_s;
    QTest::newRow("IF") << u"=IF(A1>0,\"yes\",\"no\")"_s << u"yes"_s;
    QTest::newRow("IF without else") << u"=IF(FALSE,1)"_s << u"FALSE"_s;
    QTest::newRow("IF on text") << u"=IF(\"x\",1,2)"_s << u"#VALUE!"_s;
    // The division by zero in the unused branch must not reach the result.
    QTest::newRow("IF skips the other branch") << u"=IF(TRUE,1,1/0)"_s << u"1"_s;
    QTest::newRow("IFERROR") << u"=IFERROR(1/0,\"err\")"_s << u"err"_s;
    QTest::newRow("IFERROR passes values") << u"=IFERROR(5,\"err\")"_s << u"5"_s;
    QTest::newRow("AND") << u"=AND(TRUE,1)"_s << u"TRUE"_s;
    QTest::newRow("OR") << u"=OR(FALSE,0)"_s << u"FALSE"_s;
    // Text from a cell is ignored, which leaves AND with nothing to judge.
    QTest::newRow("AND of text only") << u"=AND(A6)"_s << u"#VALUE!"_s;
    QTest::newRow("NOT") << u"=NOT(0)"_s << u"TRUE"_s;
    QTest::newRow("TRUE()") << u"=TRUE()"_s << u"TRUE"_s;
    QTest::newRow("FALSE()") << u"=FALSE()"_s << u"FALSE"_s;
    // Counts characters, not bytes: the three syllables take nine bytes in UTF-8.
    QTest::newRow("LEN counts characters") << u"=LEN(\"홍길동\")"_s << u"3"_s;
    QTest::newRow("LEN of a cell") << u"=LEN(A6)"_s << u"3"_s;
    QTest::newRow("LEN of a number") << u"=LEN(2145550100)"_s << u"10"_s;
    QTest::newRow("LEFT default") << u"=LEFT(A6)"_s << u"홍"_s;
    QTest::newRow("LEFT") << u"=LEFT(A6,2)"_s << u"홍길"_s;
    QTest::newRow("LEFT negative") << u"=LEFT(A6,-1)"_s << u"#VALUE!"_s;
    QTest::newRow("RIGHT") << u"=RIGHT(\"010-1234-5678\",4)"_s << u"5678"_s;
    // Positions start at 1, and a length beyond the end is cut to what is there.
    QTest::newRow("MID") << u"=MID(A6,2,5)"_s << u"길동"_s;
    QTest::newRow("MID from 0") << u"=MID(A6,0,1)"_s << u"#VALUE!"_s;
    QTest::newRow("MID past the end") << u"=MID(A6,9,1)"_s << QString();
    QTest::newRow("TRIM") << u"=TRIM(B1)"_s << u"hello world"_s;
    QTest::newRow("UPPER") << u"=UPPER(\"abc\")"_s << u"ABC"_s;
    QTest::newRow("LOWER") << u"=LOWER(\"ÀB\")"_s << u"àb"_s;
    QTest::newRow("CONCATENATE") << u"=CONCATENATE(\"a\",1,TRUE,A6)"_s << u"a1TRUE홍길동"_s;
    QTest::newRow("SUBSTITUTE all") << u"=SUBSTITUTE(\"010-1234-5678\",\"-\",\"\")"_s << u"01012345678"_s;
    // The fourth argument picks one occurrence; without it, every match is replaced.
    QTest::newRow("SUBSTITUTE second") << u"=SUBSTITUTE(\"a-b-c\",\"-\",\"\",2)"_s << u"a-bc"_s;
    QTest::newRow("FIND korean") << u"=FIND(\"길\",A6)"_s << u"2"_s;
    QTest::newRow("FIND is case-sensitive") << u"=FIND(\"B\",\"abc\")"_s << u"#VALUE!"_s;
    // The search starts at the third character, but the position found is still counted from the
    // start of the text.
    QTest::newRow("FIND from") << u"=FIND(\"a\",\"banana\",3)"_s << u"4"_s;
    QTest::newRow("VALUE") << u"=VALUE(\"1,234.5\")"_s << u"1234.5"_s;
    QTest::newRow("VALUE of text") << u"=VALUE(\"abc\")"_s << u"#VALUE!"_s;
    QTest::newRow("TEXT thousands") << u"=TEXT(1234.567,\"#,##0.00\")"_s << u"1,234.57"_s;
    QTest::newRow("TEXT date") << u"=TEXT(DATE(2024,3,5),\"yyyy-mm-dd\")"_s << u"2024-03-05"_s;
    QTest::newRow("TEXT percent") << u"=TEXT(0.5,\"0%\")"_s << u"50%"_s;
    // The zeros in the pattern pad the number to eleven digits, which restores the leading 0.
    QTest::newRow("TEXT phone") << u"=TEXT(1012345678,\"000-0000-0000\")"_s << u"010-1234-5678"_s;
    QTest::newRow("DATE") << u"=DATE(2024,1,1)"_s << u"2024-01-01"_s;
    QTest::newRow("DATE month carries") << u"=DATE(2024,13,1)"_s << u"2025-01-01"_s;
    // Day 0 is the day before the first of the month, here the leap day.
    QTest::newRow("DATE day 0") << u"=DATE(2024,3,0)"_s << u"2024-02-29"_s;
    QTest::newRow("DATE two-digit year") << u"=DATE(99,1,1)"_s << u"1999-01-01"_s;
    // Arithmetic on a date shows the plain serial number, not a date.
    QTest::newRow("DATE serial") << u"=DATE(2024,1,1)+1"_s << u"45293"_s;
    QTest::newRow("DATE out of range") << u"=DATE(10000,1,1)"_s << u"#NUM!"_s;
    // The difference gives a fixed expected value whatever day the test runs.
    QTest::newRow("TODAY") << u"=TODAY()-TODAY()"_s << u"0"_s;
    QTest::newRow("NOW after TODAY") << u"=NOW()>=TODAY()"_s << u"TRUE"_s;
    // Unknown names parse without error and fail at evaluation; evaluate() requires the formula to
    // be accepted.
    QTest::newRow("unknown function") << u"=NOPE(1)"_s << u"#NAME?"_s;
    QTest::newRow("unknown name") << u"=abc+1"_s << u"#NAME?"_s;
    QTest::newRow("too few arguments") << u"=MID(\"a\",1)"_s << u"#VALUE!"_s;
    QTest::newRow("other sheet") << u"=Sheet2!A1*2"_s << u"42"_s;
    QTest::newRow("missing sheet") << u"=Nowhere!A1"_s << u"#REF!"_s;
    QTest::newRow("range as a value") << u"=A1:A2"_s << u"#VALUE!"_s;
}

void TestSheetFormula::evaluate()
{
    QFETCH(QString, formula);
    QFETCH(QString, expected);
    Workbook book;
    // The new sheet is not made active, so the values set through activeSheet() below land on the
    // first one.
    book.addSheet()->setValue(0, 0, Value::number(21));
    Sheet *s = book.activeSheet();
    s->setValue(0, 0, Value::number(1));
    s->setValue(1, 0, Value::number(2));
    s->setValue(2, 0, Value::text(u"3"_s));
    s->setValue(3, 0, Value::boolean(true));
    s->setValue(5, 0, Value::text(u"홍길동"_s));
    s->setValue(0, 1, Value::text(u"  hello   world  "_s));
    // Z21 is outside the cells and ranges that the table reads on this sheet, so SUM(A:A) can't
    // run into its own formula.
    QVERIFY(s->setFormula(20, 25, formula));
    QCOMPARE(shownAt(*s, u"Z21"), expected);
}

// Covers direct, chained, range, whole-column and cross-sheet dependents, reading results after
// each edit without asking for a recalculation.
void TestSheetFormula::recalculatesDependents()
{
    Workbook book;
    fill(book, {u"A1=1"_s, u"B1==A1*2"_s, u"C1==B1+1"_s, u"D1==SUM(A1:A100)"_s, u"E1==SUM(A:A)"_s,
                u"F1==Sheet2!A4"_s});
    Sheet &s = *book.activeSheet();
    QCOMPARE(shownAt(s, u"C1"), u"3"_s);
    // Sheet2 doesn't exist yet; the formula is kept and shows #REF! until it does.
    QCOMPARE(shownAt(s, u"F1"), u"#REF!"_s);
    s.setFromTypedText(0, 0, u"5"_s);
    // The change passes through B1: 5*2+1 = 11.
    QCOMPARE(shownAt(s, u"C1"), u"11"_s);
    s.setFromTypedText(49, 0, u"7"_s); // inside the short range
    QCOMPARE(shownAt(s, u"D1"), u"12"_s);
    s.setFromTypedText(500000, 0, u"100"_s); // only the whole column covers it
    QCOMPARE(shownAt(s, u"D1"), u"12"_s);
    QCOMPARE(shownAt(s, u"E1"), u"112"_s);
    // A removed cell reads as empty, so B1 becomes 0 and C1 becomes 1; the column sum drops from
    // 112 to 107.
    s.removeCell(0, 0);
    QCOMPARE(shownAt(s, u"C1"), u"1"_s);
    QCOMPARE(shownAt(s, u"E1"), u"107"_s);
    // A sheet that appears later is found, and its changes flow back.
    Sheet *second = book.addSheet();
    QCOMPARE(shownAt(s, u"F1"), u"0"_s);
    second->setFromTypedText(3, 0, u"x"_s);
    QCOMPARE(shownAt(s, u"F1"), u"x"_s);
    // A formula replaced by a value stops being recalculated.
    s.setFromTypedText(0, 1, u"9"_s);
    // B1 no longer depends on A1 and keeps its 9, while C1 still follows B1.
    s.setFromTypedText(0, 0, u"1"_s);
    QCOMPARE(shownAt(s, u"B1"), u"9"_s);
    QCOMPARE(shownAt(s, u"C1"), u"10"_s);
}

void TestSheetFormula::circularReferences()
{
    Workbook book;
    // Three kinds of cycle: two cells reading each other, a cell reading itself, and a sum whose
    // range contains its own cell.
    fill(book, {u"A1==B1"_s, u"B1==A1"_s, u"C1==A1+1"_s, u"D1==D1+1"_s, u"E5==SUM(E1:E10)"_s, u"F1==IFERROR(A1,\"cycle\")"_s});
    Sheet &s = *book.activeSheet();
    for (const QString &cell : {u"A1"_s, u"B1"_s, u"D1"_s, u"E5"_s})
        QCOMPARE(shownAt(s, cell), u"#CIRC!"_s);
    // C1 is not part of the ring but reads from it, so it gets the same error.
    QCOMPARE(shownAt(s, u"C1"), u"#CIRC!"_s);
    QCOMPARE(book.CellAt(0, 0)->text(), QString()); // an error's text is empty
    // IFERROR catches the cycle error like any other, provided its own cell is not in the ring.
    QCOMPARE(shownAt(s, u"F1"), u"cycle"_s);
    // Breaking the cycle recalculates everything that hung on it.
    s.setFromTypedText(0, 1, u"5"_s);
    QCOMPARE(shownAt(s, u"A1"), u"5"_s);
    QCOMPARE(shownAt(s, u"C1"), u"6"_s);
    QCOMPARE(shownAt(s, u"F1"), u"5"_s);
    // A full recalculation must leave the untouched self-reference in D1 an error.
    book.recalculate();
    QCOMPARE(shownAt(s, u"D1"), u"#CIRC!"_s);
}

// Each cell adds 1 to the one above, so the last depends on the first through 49999 steps. An
// evaluator that called itself once per step could exhaust the stack.
void TestSheetFormula::longChainNeedsNoDeepRecursion()
{
    Workbook book;
    Sheet &s = *book.activeSheet();
    const int n = 50000;
    {
        // The inner scope ends the batch before the first result is read.
        Workbook::Batch batch(book);
        s.setValue(0, 0, Value::number(1));
        // The zero-based r is also the one-based number of the row above: r = 1 writes =A1+1 into
        // A2.
        for (int r = 1; r < n; ++r)
            s.setFormula(r, 0, u"=A"_s + QString::number(r) + u"+1"_s);
    }
    QCOMPARE(s.findCell(n - 1, 0)->text(), QString::number(n));
    s.setValue(0, 0, Value::number(10));
    // The start value rose by 9, so the end does too: 10 + 49999 = 50009.
    QCOMPARE(s.findCell(n - 1, 0)->text(), QString::number(n + 9));
    // Closing the chain into a ring is a cycle, not a stack overflow.
    s.setFormula(0, 0, u"=A"_s + QString::number(n));
    QCOMPARE(shownAt(s, QString(u"A"_s + QString::number(n))), u"#CIRC!"_s);
}

// A refused formula still leaves a cell behind, without a formula and showing #NAME?, so the
// failure is visible in the grid.
void TestSheetFormula::loadedFormulaThatDoesNotParse()
{
    Workbook book;
    Sheet &s = *book.activeSheet();
    QVERIFY(!s.setFormula(0, 0, u"=1+"_s));
    QVERIFY(!s.findCell(0, 0)->hasFormula());
    QCOMPARE(shownAt(s, u"A1"), u"#NAME?"_s);
    // A stored result stands until the workbook recalculates.
    QVERIFY(s.setFormula(1, 0, u"=2*3"_s, Value::number(6)));
    QCOMPARE(shownAt(s, u"A2"), u"6"_s);
}

// References follow the sheet through a rename and turn into #REF! when it is removed.
void TestSheetFormula::sheetRenameAndRemoveFollowReferences()
{
    Workbook book;
    Sheet *data = book.addSheet(u"Data"_s);
    data->setValue(0, 0, Value::number(4));
    fill(book, {u"A1==Data!A1*2"_s, u"A2==SUM(Data!A1:A3)"_s});
    Sheet &s = *book.activeSheet();
    // The new name contains a space, so the printed reference now needs quotes. The value is
    // unchanged: 4*2 = 8.
    QVERIFY(book.renameSheet(1, u"명 단"_s));
    QCOMPARE(formulaAt(s, u"A1"), u"='명 단'!A1*2"_s);
    QCOMPARE(shownAt(s, u"A1"), u"8"_s);
    QVERIFY(book.removeSheet(1));
    // The sheet name disappears together with the cell part, leaving a bare #REF! and the rest of
    // the formula.
    QCOMPARE(formulaAt(s, u"A1"), u"=#REF!*2"_s);
    QCOMPARE(shownAt(s, u"A2"), u"#REF!"_s);
}

QTEST_GUILESS_MAIN(TestSheetFormula)
#include "TestSheetFormula.moc"
