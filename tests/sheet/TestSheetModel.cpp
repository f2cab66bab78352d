// The workbook model: lookups that never create, the cell's text, typing, formats.
#include "SheetTestHelpers.h"

#include "sheet/model/NumberFormat.h"
#include "sheet/model/TypedText.h"
#include "sheet/model/Workbook.h"

#include <QTest>

#include <climits>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheettest;

// Checks the workbook model through its public calls, comparing what cells, ranges and formats
// report with literal expectations. A function ending in _data fills a table of named rows, and Qt
// Test runs the test of the same name once per row, where QFETCH reads the columns by name and
// type. Tests that need a workbook build their own, so nothing passes from one test or row to the
// next. The metatype declarations let Value and CellRange be column types in those tables.
Q_DECLARE_METATYPE(sheet::Value)
Q_DECLARE_METATYPE(sheet::CellRange)

class TestSheetModel : public QObject
{
    Q_OBJECT

private slots:
    void startsWithOneEmptySheet();
    // Qt Test pairs the two by name: cellAt_data is not run as a test but supplies the rows for
    // cellAt. Renaming only one of a pair leaves QFETCH without its columns.
    void cellAt_data();
    void cellAt();
    void cellAtReadsOnlyTheActiveSheet();
    void sparseRowsAndCells();
    void cellText_data();
    void cellText();
    void formulaCellText();
    void typedText_data();
    void typedText();
    void typingKeepsFormatsAndSetsImpliedOnes();
    void appendingLoadsLikeTyping();
    void displayText_data();
    void displayText();
    void boundingRectangle_data();
    void boundingRectangle();
    void formatsAreSharedAndCompared();
    void sheetNames();
};

void TestSheetModel::startsWithOneEmptySheet()
{
    Workbook book;
    QCOMPARE(book.sheetCount(), 1);
    QCOMPARE(book.activeSheet()->name(), u"Sheet1"_s);
    // An empty sheet answers -1, since 0 would name a real first row.
    QCOMPARE(book.activeSheet()->lastRowIndex(), -1);
    QCOMPARE(book.activeSheet()->rowCount(), 0);
}

void TestSheetModel::cellAt_data()
{
    // Row and column count from zero, so B1 is 0, 1 and D10 is 9, 3.
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected"); // text of the cell, or <none>

    // Stores rows 0, 2 and 9 only. Row 0 has columns A and B, row 2 has just B, and row 9 just D.
    // Row 1 is therefore a gap between stored rows, and row 2, column 0 is a hole inside a stored
    // row.
    const QStringList sample{u"A1=홍길동"_s, u"B1=010-1234-5678"_s, u"B3=x"_s, u"D10=last"_s};
    QTest::newRow("empty sheet") << QStringList() << 0 << 0 << u"<none>"_s;
    QTest::newRow("exact hit") << sample << 0 << 1 << u"010-1234-5678"_s;
    QTest::newRow("column A") << sample << 0 << 0 << u"홍길동"_s;
    QTest::newRow("last row") << sample << 9 << 3 << u"last"_s;
    QTest::newRow("row after last stored row") << sample << 10 << 0 << u"<none>"_s;
    QTest::newRow("row in a gap") << sample << 1 << 1 << u"<none>"_s;
    QTest::newRow("stored row, no cell in column") << sample << 2 << 0 << u"<none>"_s;
    QTest::newRow("stored row, column after last cell") << sample << 0 << 2 << u"<none>"_s;
    QTest::newRow("negative row") << sample << -1 << 0 << u"<none>"_s;
    QTest::newRow("negative column") << sample << 0 << -1 << u"<none>"_s;
    // The extreme indices must miss like any other absent position. Index arithmetic on them, such
    // as INT_MIN - 1 or INT_MAX + 1, would overflow.
    QTest::newRow("INT_MIN") << sample << INT_MIN << INT_MIN << u"<none>"_s;
    QTest::newRow("INT_MAX") << sample << INT_MAX << INT_MAX << u"<none>"_s;
    // The limits are counts, so used as indices they lie one past the last row and column.
    QTest::newRow("beyond the grid") << sample << MaxRows << MaxColumns << u"<none>"_s;
}

void TestSheetModel::cellAt()
{
    QFETCH(QStringList, cells);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    Workbook book;
    fill(book, cells);
    // Counted after filling and before the lookup, so a difference later can only come from the
    // lookup.
    const int rowsBefore = book.activeSheet()->rowCount();
    const Cell *c = book.CellAt(row, column);
    QCOMPARE(c ? c->text() : u"<none>"_s, expected);
    // A lookup never creates a row or a cell.
    QCOMPARE(book.activeSheet()->rowCount(), rowsBefore);
    // A row that is not stored must give null and not its neighbour: asking for row 1 of the
    // sample may not return row 2. The null case passes here because the first operand is then
    // true.
    QVERIFY(!book.activeSheet()->findRow(row) || book.activeSheet()->findRow(row)->index() == row);
}

void TestSheetModel::cellAtReadsOnlyTheActiveSheet()
{
    Workbook book;
    Sheet *second = book.addSheet();
    second->setFromTypedText(0, 0, u"other"_s);
    // Adding a sheet does not activate it, so the lookup still goes to the first sheet, which is
    // empty.
    QVERIFY(!book.CellAt(0, 0));
    book.setActiveSheetIndex(1);
    QVERIFY(book.CellAt(0, 0));
    QCOMPARE(book.CellAt(0, 0)->text(), u"other"_s);
}

void TestSheetModel::sparseRowsAndCells()
{
    Workbook book;
    Sheet *s = book.activeSheet();
    // Cells are created out of order, row 5 before row 2 and column 3 before column 0, so the
    // checks on rows() and cells() show that storage sorts both.
    s->ensureCell(5, 3);
    s->ensureCell(2, 7);
    s->ensureCell(5, 0);
    s->ensureCell(2, 7); // exists already
    // Four calls leave two rows and three cells, because the repeated position finds the cell it
    // made before.
    QCOMPARE(s->rowCount(), 2);
    QCOMPARE(s->lastRowIndex(), 5);
    QCOMPARE(s->rows()[0].index(), 2);
    QCOMPARE(s->rows()[1].cellCount(), 2);
    QCOMPARE(s->rows()[1].cells()[0].column(), 0); // cells sorted by column
    // The range reads top, left, bottom, right. Its left edge comes from row 5 and its right edge
    // from row 2, so it covers the extent of both rows together.
    QCOMPARE(s->usedRange(), (CellRange{2, 0, 5, 7}));
    // An ensured cell exists without content; that is a different answer from the null that
    // findCell gives for a position never ensured.
    QVERIFY(s->findCell(5, 3)->isEmpty());
    QVERIFY(!s->findRow(3));
    QVERIFY(!s->findCell(5, 1));
    s->removeCell(2, 7); // the row's only cell: the row goes too
    QCOMPARE(s->rowCount(), 1);
    QVERIFY(!s->findRow(2));
    s->removeCell(5, 0);
    s->removeCell(5, 3);
    // Row 5 went with its second cell, so the sheet is back to the index of an empty one.
    QCOMPARE(s->lastRowIndex(), -1);
}

void TestSheetModel::cellText_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("expected");

    // These are the texts of cells without a number format: digits are written out in full, where
    // the General display may switch to an exponent.
    QTest::newRow("telephone number as number") << Value::number(2145550100) << u"2145550100"_s;
    QTest::newRow("1e15") << Value::number(1e15) << u"1000000000000000"_s;
    QTest::newRow("1e20 without exponent") << Value::number(1e20) << u"100000000000000000000"_s;
    // The sum is 0.30000000000000004 as a double. Limiting the text to 15 significant digits gives
    // 0.3.
    QTest::newRow("0.1+0.2") << Value::number(0.1 + 0.2) << u"0.3"_s;
    // Negative zero equals zero but carries a sign bit, which must not appear as "-0".
    QTest::newRow("negative zero") << Value::number(-0.0) << u"0"_s;
    QTest::newRow("decimal") << Value::number(-123.456) << u"-123.456"_s;
    QTest::newRow("small") << Value::number(1e-7) << u"0.0000001"_s;
    QTest::newRow("15 digits") << Value::number(123456789012345.0) << u"123456789012345"_s;
    QTest::newRow("text as stored") << Value::text(u" 홍길동 "_s) << u" 홍길동 "_s;
    QTest::newRow("true") << Value::boolean(true) << u"TRUE"_s;
    QTest::newRow("false") << Value::boolean(false) << u"FALSE"_s;
    // An error has no text of its own; its code appears only through displayText().
    QTest::newRow("error is empty") << Value::error(ErrorCode::Div0) << QString();
    QTest::newRow("empty") << Value() << QString();
    QTest::newRow("date") << Value::dateTime(45356) << u"2024-03-05"_s;
    // Whole days count from the start of 1900 and the fraction is the time of day: 45292 is
    // 2024-01-01 and .5 is noon.
    QTest::newRow("date and time") << Value::dateTime(45292.5) << u"2024-01-01 12:00:00"_s;
    // Below 1 there is no day part, so only the time is written: 0.75 * 24 = 18 hours.
    QTest::newRow("time") << Value::dateTime(0.75) << u"18:00:00"_s;
    // Spreadsheet serials give number 60 to 29 February 1900, a day that never existed. Thus 59 is
    // 28 February and 61 is 1 March, and the conversion must differ by one day on the two sides.
    QTest::newRow("before the phantom day") << Value::dateTime(59) << u"1900-02-28"_s;
    QTest::newRow("after the phantom day") << Value::dateTime(61) << u"1900-03-01"_s;
}

void TestSheetModel::cellText()
{
    QFETCH(Value, value);
    QFETCH(QString, expected);
    Workbook book;
    book.activeSheet()->setValue(0, 0, value);
    QCOMPARE(book.CellAt(0, 0)->text(), expected);
    // The kind must survive storing: a date kept as a plain number would lose what tells text() to
    // write a date.
    QCOMPARE(book.CellAt(0, 0)->kind(), value.kind());
}

void TestSheetModel::formulaCellText()
{
    Workbook book;
    // In an entry the first = ends the address and the rest is typed, so "B1==A1*2" puts =A1*2
    // into B1.
    fill(book, {u"A1=1071"_s, u"A2=2145550100"_s, u"B1==A1*2"_s, u"B2==A2"_s, u"B3==1/0"_s, u"B4==\"a\"&\"b\""_s});
    const Sheet &s = *book.activeSheet();
    // Arguments go row first, so 0, 1 is B1: 1071 * 2 = 2142.
    QCOMPARE(s.findCell(0, 1)->text(), u"2142"_s);
    QCOMPARE(s.findCell(0, 1)->formulaText(), u"=A1*2"_s);
    QVERIFY(s.findCell(0, 1)->hasFormula());
    QCOMPARE(s.findCell(1, 1)->text(), u"2145550100"_s);
    // The failed division gives empty text while the display shows the code, so code reading
    // text() alone cannot tell this cell from an empty one.
    QCOMPARE(s.findCell(2, 1)->text(), QString());
    QCOMPARE(s.findCell(2, 1)->displayText(), u"#DIV/0!"_s);
    QCOMPARE(s.findCell(3, 1)->text(), u"ab"_s);
    QCOMPARE(s.findCell(0, 0)->formulaText(), QString());
}

void TestSheetModel::typedText_data()
{
    QTest::addColumn<QString>("typed");
    // Carried as an int, so the enum needs no metatype declaration of its own.
    QTest::addColumn<int>("kind"); // TypedContent::Kind
    QTest::addColumn<QString>("text");

    const int F = int(TypedContent::Kind::Formula), N = int(TypedContent::Kind::Number),
              D = int(TypedContent::Kind::DateTime), T = int(TypedContent::Kind::Text),
              E = int(TypedContent::Kind::Empty);
    // Telephone numbers: nothing typed may be lost.
    QTest::newRow("dashed mobile number") << u"010-1234-5678"_s << T << u"010-1234-5678"_s;
    // Taken as a number, this would lose its plus sign; the leading zero two rows below would
    // vanish likewise.
    QTest::newRow("international with plus") << u"+12145550100"_s << T << u"+12145550100"_s;
    QTest::newRow("brackets and blanks") << u"(214) 555-0100"_s << T << u"(214) 555-0100"_s;
    QTest::newRow("plain digits") << u"2145550100"_s << N << u"2145550100"_s;
    QTest::newRow("leading zero") << u"01012345678"_s << T << u"01012345678"_s;
    // Numbers keep 15 significant digits, so a 16th could not be given back and the input stays
    // text.
    QTest::newRow("16 significant digits") << u"1234567890123456"_s << T << u"1234567890123456"_s;
    QTest::newRow("15 significant digits") << u"123456789012345"_s << N << u"123456789012345"_s;
    // Formulas
    QTest::newRow("formula") << u"=1+1"_s << F << u"2"_s;
    QTest::newRow("lone equals") << u"="_s << T << u"="_s;
    // Input that does not parse as a formula is kept as typed text, not refused.
    QTest::newRow("broken formula") << u"=1+"_s << T << u"=1+"_s;
    // This one parses, so it is a formula. The name fails only in calculation, and the resulting
    // error has empty text.
    QTest::newRow("unknown name is a formula") << u"=abc"_s << F << QString();
    // Numbers and dates
    QTest::newRow("empty") << QString() << E << QString();
    // The text comes from the stored value, so a trailing zero goes, unlike a leading zero, which
    // turns the input into text.
    QTest::newRow("decimal") << u"12.50"_s << N << u"12.5"_s;
    QTest::newRow("zero") << u"0"_s << N << u"0"_s;
    QTest::newRow("fraction") << u"0.5"_s << N << u"0.5"_s;
    QTest::newRow("negative") << u"-5"_s << N << u"-5"_s;
    // Brackets around a whole number mean a negative one; the bracketed area code above stays text
    // because more follows it.
    QTest::newRow("bracketed negative") << u"(5)"_s << N << u"-5"_s;
    QTest::newRow("blanks around") << u" 42 "_s << N << u"42"_s;
    QTest::newRow("thousands") << u"1,234"_s << N << u"1234"_s;
    // A comma must be followed by a group of three digits. Dropping it regardless would turn this
    // into 123.
    QTest::newRow("bad grouping") << u"1,23"_s << T << u"1,23"_s;
    QTest::newRow("percent") << u"50%"_s << N << u"0.5"_s;
    QTest::newRow("exponent") << u"1e3"_s << N << u"1000"_s;
    QTest::newRow("date") << u"2024-03-05"_s << D << u"2024-03-05"_s;
    // Single-digit months and days are accepted, and the text comes back in the padded form
    // because a date is stored, not the typing.
    QTest::newRow("dotted date") << u"2024.3.5"_s << D << u"2024-03-05"_s;
    QTest::newRow("date and time") << u"2024/03/05 14:30"_s << D << u"2024-03-05 14:30:00"_s;
    // February 2024 has 29 days. An impossible date stays text and does not roll over into March.
    QTest::newRow("no such day") << u"2024-02-30"_s << T << u"2024-02-30"_s;
    QTest::newRow("time") << u"14:30"_s << D << u"14:30:00"_s;
    QTest::newRow("time pm") << u"2:30 PM"_s << D << u"14:30:00"_s;
    QTest::newRow("booleans stay text") << u"TRUE"_s << T << u"TRUE"_s;
    QTest::newRow("korean") << u"홍길동"_s << T << u"홍길동"_s;
    // Two digit groups are not guessed to be a month and a day.
    QTest::newRow("digit groups") << u"1-2"_s << T << u"1-2"_s;
}

void TestSheetModel::typedText()
{
    QFETCH(QString, typed);
    QFETCH(int, kind);
    QFETCH(QString, text);
    // Checks the interpretation alone first, so a failure here lies in reading the text and not in
    // storing it.
    QCOMPARE(int(interpretTypedText(typed).kind), kind);
    Workbook book;
    book.activeSheet()->setFromTypedText(3, 1, typed);
    const Cell *c = book.CellAt(3, 1);
    QVERIFY(c); // typing creates the cell, even for empty text
    QCOMPARE(c->text(), text);
    QCOMPARE(c->hasFormula(), kind == int(TypedContent::Kind::Formula));
    if (c->hasFormula())
        QCOMPARE(c->formulaText(), typed);
}

void TestSheetModel::typingKeepsFormatsAndSetsImpliedOnes()
{
    Workbook book;
    Sheet *s = book.activeSheet();
    // The percent sign stores 0.5 and also gives the unformatted cell a percent format.
    s->setFromTypedText(0, 0, u"50%"_s);
    QCOMPARE(s->findCell(0, 0)->displayText(), u"50%"_s);
    // A format chosen by the user survives typing.
    CellFormat f;
    f.setNumberFormat(u"0.00"_s);
    f.setBold(true);
    s->setFormat(1, 0, f);
    s->setFromTypedText(1, 0, u"25%"_s);
    // The value 0.25 is still read from "25%", but the chosen 0.00 stays, so no percent sign is
    // shown.
    QCOMPARE(s->findCell(1, 0)->displayText(), u"0.25"_s);
    QVERIFY(s->findCell(1, 0)->format().bold());
    // Typing the text over a formula removes the formula and its dependency.
    s->setFromTypedText(2, 0, u"=A1*2"_s);
    s->setFromTypedText(2, 0, u"plain"_s);
    // Changing A1 recalculates its readers. If A3 were still registered as one, it could turn into
    // 14.
    s->setFromTypedText(0, 0, u"7"_s);
    QCOMPARE(s->findCell(2, 0)->text(), u"plain"_s);
    QVERIFY(!s->findCell(2, 0)->hasFormula());
}

// The in-order load path must leave what setFormat plus typing leaves, refuse
// (changing nothing) any position that is not after every stored cell, and keep
// formulas recalculated.
void TestSheetModel::appendingLoadsLikeTyping()
{
    CellFormat bold;
    bold.setBold(true);
    CellFormat money;
    money.setNumberFormat(u"0.00"_s);
    // One step of a load: address, typed text, the format given with it, and whether the append
    // must be accepted. A default format means none was given.
    struct Entry {
        const char16_t *at;
        const char16_t *text;
        CellFormat format;
        bool appends;
    };
    // Accepted entries advance row by row and left to right within a row; the refused ones stand
    // at or before the last accepted position at that point.
    const Entry entries[] = {
        {u"B1", u"=A2*2", {}, true},
        {u"C1", u"1,234", {}, true},    // implies "#,##0"
        {u"D1", u"50%", money, true},   // the given format wins over the implied one
        {u"A2", u"5", bold, true},      // a later row; the formula above follows
        {u"A2", u"6", {}, false},       // the same cell again
        {u"A1", u"early", {}, false},   // an earlier row
        {u"C2", u"2024-03-05", {}, true},
        {u"B2", u"before C2", {}, false},
        {u"E2", u"010", {}, true},      // stays text
        {u"F2", u"=SUM(", {}, true},    // not a formula: text
    };
    Workbook loaded, typed;
    Sheet *l = loaded.activeSheet();
    Sheet *t = typed.activeSheet();
    for (const Entry &e : entries) {
        const CellPos p = pos(e.at);
        QCOMPARE(l->appendTypedText(p.row, p.column, QString::fromUtf16(e.text), e.format), e.appends);
        // Refused entries are not typed into the second workbook, so a refusal that still changed
        // something would show up in the comparison. An accepted "6" in A2, for instance, would
        // make B1 12.
        if (!e.appends)
            continue;
        // The format has to be set before the typing, which then leaves it alone; this is how D1
        // keeps 0.00 although "50%" implies a percent format.
        if (!e.format.isDefault())
            t->setFormat(p.row, p.column, e.format);
        t->setFromTypedText(p.row, p.column, QString::fromUtf16(e.text));
    }
    // F2 was the last cell stored. F1 is free and right of all cells in its row, yet refused
    // because row 2 has begun.
    QVERIFY(!l->appendValue(0, 5, Value::number(1)));
    // After F2 in order, but one column past the grid.
    QVERIFY(!l->appendValue(1, MaxColumns, Value::number(1)));
    // Appending may skip rows: the next one stored after index 1 is index 9.
    QVERIFY(l->appendValue(9, 0, Value::text(u"last"_s), bold));
    // The loaded sheet has one row more, the one appended last, which was never typed into the
    // other.
    QVERIFY(t->rowCount() == 2 && l->rowCount() == 3);
    for (const Row &row : t->rows()) {
        for (const Cell &c : row.cells()) {
            const Cell *other = l->findCell(row.index(), c.column());
            QVERIFY(other);
            QCOMPARE(other->text(), c.text());
            QCOMPARE(other->formulaText(), c.formulaText());
            QCOMPARE(other->displayText(), c.displayText());
            QVERIFY(other->format() == c.format());
        }
        // The loop looks up only cells of the typed sheet; equal counts rule out extra cells in
        // the loaded one.
        QCOMPARE(l->findRow(row.index())->cellCount(), row.cellCount());
    }
    // B1 was appended before A2 had a value, and the later append had to recalculate it: 5 * 2 =
    // 10.
    QCOMPARE(l->findCell(0, 1)->text(), u"10"_s);
    QCOMPARE(l->findCell(9, 0)->text(), u"last"_s);
    QVERIFY(l->findCell(9, 0)->format().bold());
}

void TestSheetModel::displayText_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    QTest::newRow("general phone") << Value::number(2145550100) << u"General"_s << u"2145550100"_s;
    // General shortens for display: twelve digits go to an exponent, while the ten digits above
    // stay whole.
    QTest::newRow("general large") << Value::number(123456789012.0) << u"General"_s << u"1.23457E+11"_s;
    QTest::newRow("general long decimals") << Value::number(123456.7890123) << u"General"_s << u"123456.789"_s;
    QTest::newRow("two decimals") << Value::number(3.14159) << u"0.00"_s << u"3.14"_s;
    // As a double, 2.675 lies slightly below that value, so rounding the exact binary number would
    // give 2.67.
    QTest::newRow("rounding as people expect") << Value::number(2.675) << u"0.00"_s << u"2.68"_s;
    QTest::newRow("thousands") << Value::number(1234.5) << u"#,##0.00"_s << u"1,234.50"_s;
    QTest::newRow("negative thousands") << Value::number(-1234567) << u"#,##0"_s << u"-1,234,567"_s;
    // The comma after the last digit place divides by 1000: 1234567 becomes 1234.567, rounds to
    // 1,235 and gets the literal K.
    QTest::newRow("scaled") << Value::number(1234567) << u"#,##0,\"K\""_s << u"1,235K"_s;
    QTest::newRow("percent") << Value::number(0.256) << u"0.0%"_s << u"25.6%"_s;
    // Ten digits fill eleven places from the right, so the first place shows the leading zero that
    // a number cannot store.
    QTest::newRow("phone layout") << Value::number(1012345678) << u"000-0000-0000"_s << u"010-1234-5678"_s;
    // The second section takes negative values and supplies its own sign, here the brackets, so no
    // minus is added.
    QTest::newRow("negative section") << Value::number(-5) << u"0;(0)"_s << u"(5)"_s;
    QTest::newRow("zero section") << Value::number(0) << u"0;-0;\"zero\""_s << u"zero"_s;
    QTest::newRow("scientific") << Value::number(12345.678) << u"0.00E+00"_s << u"1.23E+04"_s;
    QTest::newRow("optional decimals") << Value::number(2.5) << u"#.##"_s << u"2.5"_s;
    QTest::newRow("date") << Value::number(45292) << u"yyyy-mm-dd"_s << u"2024-01-01"_s;
    QTest::newRow("month name") << Value::number(45356) << u"d mmm yyyy"_s << u"5 Mar 2024"_s;
    // The same mm is a month after yyyy and minutes after hh. The fraction adds 5 of the day's
    // 1440 minutes to noon, giving 12:05.
    QTest::newRow("minutes, not months") << Value::dateTime(45356.5 + 5.0 / 1440) << u"yyyy-mm-dd hh:mm"_s << u"2024-03-05 12:05"_s;
    QTest::newRow("am pm") << Value::dateTime(0.5) << u"h:mm AM/PM"_s << u"12:00 PM"_s;
    // A date value under General shows as a date; a plain number with the same serial would not.
    QTest::newRow("date under General") << Value::dateTime(45356) << u"General"_s << u"2024-03-05"_s;
    // The fourth section is for text, and @ stands for the text itself.
    QTest::newRow("text section") << Value::text(u"abc"_s) << u"0;0;0;\"<\"@\">\""_s << u"<abc>"_s;
    QTest::newRow("text unchanged") << Value::text(u"010-1"_s) << u"0.00"_s << u"010-1"_s;
    QTest::newRow("boolean") << Value::boolean(true) << u"0.00"_s << u"TRUE"_s;
    QTest::newRow("error") << Value::error(ErrorCode::NA) << u"0.00"_s << u"#N/A"_s;
}

void TestSheetModel::displayText()
{
    QFETCH(Value, value);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(NumberFormat::format(value, format), expected);
}

void TestSheetModel::boundingRectangle_data()
{
    QTest::addColumn<QList<CellRange>>("areas");
    QTest::addColumn<CellRange>("expected");

    // With no areas the bound is the default range, which is not valid.
    QTest::newRow("none") << QList<CellRange>() << CellRange();
    QTest::newRow("one cell") << QList<CellRange>{CellRange::cell(3, 2)} << CellRange::cell(3, 2);
    // Top-left of the bound lies in neither area.
    QTest::newRow("two apart") << QList<CellRange>{{5, 1, 6, 1}, {2, 4, 2, 6}} << CellRange{2, 1, 6, 6};
    // An invalid range names no cells, so its coordinates must not widen the bound.
    QTest::newRow("invalid ignored") << QList<CellRange>{CellRange(), {1, 1, 2, 2}} << CellRange{1, 1, 2, 2};
}

void TestSheetModel::boundingRectangle()
{
    QFETCH(QList<CellRange>, areas);
    QFETCH(CellRange, expected);
    const CellRange r = CellRange::bounding(areas);
    QCOMPARE(r, expected);
    // A bound of nothing has no top-left cell to compare.
    if (r.isValid())
        QCOMPARE(r.topLeft(), (CellPos{expected.top, expected.left}));
}

void TestSheetModel::formatsAreSharedAndCompared()
{
    CellFormat a;
    QVERIFY(a.isDefault());
    QCOMPARE(a.numberFormat(), u"General"_s);
    // The copy may share its data with a until one of them changes; the setters on b must then
    // leave a untouched.
    CellFormat b = a;
    b.setFillColor(0xffff0000);
    b.setBorder(BorderSide::Top, {BorderStyle::Thin, 0xff000000});
    QVERIFY(!(a == b));
    QVERIFY(a.isDefault()); // copy on write
    CellFormat c;
    // Set in the opposite order from b, so equality must rest on the contents and not on the order
    // of calls or on shared data.
    c.setBorder(BorderSide::Top, {BorderStyle::Thin, 0xff000000});
    c.setFillColor(0xffff0000);
    QVERIFY(b == c);
    QCOMPARE(c.border(BorderSide::Top).style, BorderStyle::Thin);
    QCOMPARE(c.border(BorderSide::Left).style, BorderStyle::None);
}

void TestSheetModel::sheetNames()
{
    Workbook book;
    QVERIFY(book.addSheet(u"명단"_s));
    QVERIFY(!book.addSheet(u"sheet1"_s)); // names compare case-insensitively
    QVERIFY(!book.addSheet(u"a/b"_s));
    // Renaming checks against the other sheets as adding does: index 0 still holds "Sheet1".
    QVERIFY(!book.renameSheet(1, u"SHEET1"_s));
    QVERIFY(book.renameSheet(0, u"Data"_s));
    QCOMPARE(book.sheetNames(), (QStringList{u"Data"_s, u"명단"_s}));
    // Removes the active sheet, so the workbook has to make the remaining one active.
    QVERIFY(book.removeSheet(0));
    QVERIFY(!book.removeSheet(0)); // the last sheet stays
    QCOMPARE(book.activeSheet()->name(), u"명단"_s);
}

// Provides main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSheetModel)
#include "TestSheetModel.moc"
