// Edits of blocks of cells: sorting, find and replace, filling, column widths.
#include "SheetTestHelpers.h"

#include "sheet/model/RangeEdits.h"
#include "sheet/model/Workbook.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheettest;

// Checks edits of cell blocks by running them on small in-memory workbooks and reading the result
// back as text. Each test builds its own Workbook, from typed text or plain cell calls, so no
// state passes between tests or data rows. One edit function is then called, and cells, widths or
// return values are compared. Many tests go on to undo and redo, comparing whole dumps taken
// before and after, since an edit must come back as one step. Rows and columns are zero-based, and
// a range is written top, left, bottom, right, so {0, 0, 3, 1} is A1:B4. The metatype declarations
// let these types stand in QTest data columns.
Q_DECLARE_METATYPE(sheet::CellRange)
Q_DECLARE_METATYPE(sheet::SortOrder)
Q_DECLARE_METATYPE(sheet::FoundCell)
Q_DECLARE_METATYPE(std::optional<sheet::FoundCell>)

class TestSheetRangeEdits : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test, except those ending in _data: such a slot runs
    // first and supplies the rows for the slot of the same name. A renamed test therefore needs
    // its _data slot renamed with it.
    void sort_data();
    void sort();
    void sortOrdersKoreanAndLatinApart();
    void sortUndoRedoPutsEveryCellBack();
    void sortKeepsRowsWholeOnALongList();
    void sortRefusesNothingToSort();
    void headerDetection_data();
    void headerDetection();
    void sortBlockForSelection_data();
    void sortBlockForSelection();
    void find_data();
    void find();
    void replaceOneCell_data();
    void replaceOneCell();
    void replaceAllAcrossSheetsIsOneStep();
    void filling_data();
    void filling();
    void pasteWidensDefaultColumnsForNumbers();
    void pasteLeavesAUserWidthAlone();
    void fitColumnsToTheirCells();
    void widenForNumbersAfterLoading();
    void widthAndHeightSteps();
};

namespace {

// The rows of the active sheet in `range`, each "A|B|..." as the grid shows it,
// "" for no cell.
QStringList rowTexts(const Workbook &book, const CellRange &range)
{
    // A missing cell still takes its place in the row, so "|left" and "left|" stay different and
    // an empty row of two columns reads "|". A cell with a format but no value also reads as "",
    // so tests that care about formats must check them apart.
    QStringList out;
    for (int r = range.top; r <= range.bottom; ++r) {
        QStringList row;
        for (int c = range.left; c <= range.right; ++c) {
            const Cell *cell = book.activeSheet()->findCell(r, c);
            row << (cell ? shown(cell->value()) : QString());
        }
        out << row.join(u'|');
    }
    return out;
}

// Width measure for tests: one unit per character shown, one more for padding.
double charactersShown(const Cell &cell)
{
    // "2145550101" measures 10 + 1 = 11. The widths expected further down all rest on this sum, so
    // a change here changes them too.
    return double(cell.displayText().size()) + 1;
}

} // namespace

// ---- sorting

void TestSheetRangeEdits::sort_data()
{
    // The values streamed into each row must follow the order of these columns, and QFETCH in
    // sort() finds them by these names.
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<CellRange>("range");
    QTest::addColumn<int>("column");
    QTest::addColumn<SortOrder>("order");
    QTest::addColumn<bool>("header");
    QTest::addColumn<QStringList>("expected"); // rowTexts of the range

    // 10 before 9 as text would be wrong: numbers compare as numbers.
    QTest::newRow("numbers") << QStringList{u"A1=10"_s, u"A2=9"_s, u"A3=-1"_s, u"A4=2.5"_s}
        << CellRange{0, 0, 3, 0} << 0 << SortOrder::Ascending << false
        << QStringList{u"-1"_s, u"2.5"_s, u"9"_s, u"10"_s};
    // Case is ignored and equal keys keep their order: "Apple" stood before "apple".
    QTest::newRow("text, rows whole, stable")
        << QStringList{u"A1=banana"_s, u"B1=1"_s, u"A2=Apple"_s, u"B2=2"_s, u"A3=cherry"_s, u"B3=3"_s,
                       u"A4=apple"_s, u"B4=4"_s}
        << CellRange{0, 0, 3, 1} << 0 << SortOrder::Ascending << false
        << QStringList{u"Apple|2"_s, u"apple|4"_s, u"banana|1"_s, u"cherry|3"_s};
    // The keys 3, 1, 2 stand in column B, and the letters in column A must travel with them: y, z,
    // x.
    QTest::newRow("by the second column")
        << QStringList{u"A1=x"_s, u"B1=3"_s, u"A2=y"_s, u"B2=1"_s, u"A3=z"_s, u"B3=2"_s}
        << CellRange{0, 0, 2, 1} << 1 << SortOrder::Ascending << false
        << QStringList{u"y|1"_s, u"z|2"_s, u"x|3"_s};
    // A3 is a boolean, A5 an error; row 6 has a cell but none in the sort column;
    // row 4 holds nothing at all. "zebra" tells a boolean from the text "TRUE".
    const QStringList mixed{u"A1=b"_s, u"A2=5"_s, u"A3==1<2"_s, u"A5==1/0"_s, u"B6=left"_s, u"A7=2"_s,
                            u"A8=a"_s, u"A9=zebra"_s};
    // Kinds rank numbers, texts, booleans, errors, then blanks. Rows 4 and 6 both have a blank
    // key, so they keep the order they stood in: the empty row first, then the one with "left"
    // beside its blank key.
    QTest::newRow("kinds ascending") << mixed << CellRange{0, 0, 8, 1} << 0 << SortOrder::Ascending << false
        << QStringList{u"2|"_s, u"5|"_s, u"a|"_s, u"b|"_s, u"zebra|"_s, u"TRUE|"_s, u"#DIV/0!|"_s, u"|"_s,
                       u"|left"_s};
    // Descending turns round the kinds as well as the values, so the error leads. Blank keys are
    // left out of that: they stay at the end, and still in their original order.
    QTest::newRow("kinds descending, blanks still last") << mixed << CellRange{0, 0, 8, 1} << 0
        << SortOrder::Descending << false
        << QStringList{u"#DIV/0!|"_s, u"TRUE|"_s, u"zebra|"_s, u"b|"_s, u"a|"_s, u"5|"_s, u"2|"_s, u"|"_s,
                       u"|left"_s};
    // Compared as text, "100000" would come before "2024-03-05". The date goes first because its
    // number is smaller than 100000.
    QTest::newRow("dates are numbers") << QStringList{u"A1=x"_s, u"A2=2024-03-05"_s, u"A3=100000"_s}
        << CellRange{0, 0, 2, 0} << 0 << SortOrder::Ascending << false
        << QStringList{u"2024-03-05"_s, u"100000"_s, u"x"_s};
    QTest::newRow("header kept") << QStringList{u"A1=Amount"_s, u"A2=3"_s, u"A3=1"_s, u"A4=2"_s}
        << CellRange{0, 0, 3, 0} << 0 << SortOrder::Descending << true
        << QStringList{u"Amount"_s, u"3"_s, u"2"_s, u"1"_s};
    // Only the block moves: the cell right of it and the row below it stay.
    QTest::newRow("only the block") << QStringList{u"A1=2"_s, u"B1=x"_s, u"A2=1"_s, u"B2=y"_s, u"A3=0"_s}
        << CellRange{0, 0, 1, 0} << 0 << SortOrder::Ascending << false
        << QStringList{u"1"_s, u"2"_s};
    // References relative to the row follow it, while $A$1 stays put. Row 3 moves to row 2 and
    // becomes =A2*2+$A$1; A1 holds 1 after the sort, so the result is 2*2+1 = 5. The other two
    // rows give 1*2 = 2 and 3*2 = 6.
    QTest::newRow("formula moves with its row")
        << QStringList{u"A1=3"_s, u"B1==A1*2"_s, u"A2=1"_s, u"B2==A2*2"_s, u"A3=2"_s, u"B3==A3*2+$A$1"_s}
        << CellRange{0, 0, 2, 1} << 0 << SortOrder::Ascending << false
        << QStringList{u"1|2"_s, u"2|5"_s, u"3|6"_s};
}

void TestSheetRangeEdits::sort()
{
    // Runs once for each row of sort_data(), with a new workbook each time.
    QFETCH(QStringList, cells);
    QFETCH(CellRange, range);
    QFETCH(int, column);
    QFETCH(SortOrder, order);
    QFETCH(bool, header);
    QFETCH(QStringList, expected);

    Workbook book;
    fill(book, cells);
    // False would mean that nothing was sorted. QVERIFY then leaves the test at once, so the
    // comparisons below see only a sort that took place.
    QVERIFY(sortRange(book, range, column, order, header));
    QCOMPARE(rowTexts(book, range), expected);
    QCOMPARE(book.undoStack().undoText(), u"Sort"_s);
}

void TestSheetRangeEdits::sortOrdersKoreanAndLatinApart()
{
    Workbook book;
    fill(book, {u"A1=이영희"_s, u"A2=Bob"_s, u"A3=김철수"_s, u"A4=alice"_s, u"A5=박지성"_s, u"A6=Carol"_s});
    QVERIFY(sortRange(book, {0, 0, 5, 0}, 0, SortOrder::Ascending, false));
    const QStringList sorted = rowTexts(book, {0, 0, 5, 0});
    // Which script comes first is the language's choice; each script keeps together, in its order.
    const qsizetype kim = sorted.indexOf(u"김철수"_s), alice = sorted.indexOf(u"alice"_s);
    // The first syllables give the Korean order. In the Latin list "alice" comes before "Bob" only
    // if case is ignored; by character code both capitals would come first.
    const QStringList korean{u"김철수"_s, u"박지성"_s, u"이영희"_s};
    const QStringList latin{u"alice"_s, u"Bob"_s, u"Carol"_s};
    // Three entries are taken from where the script's first name stands. A name of the other
    // script among them, or a first name that does not lead its group, makes the slice differ.
    QCOMPARE(sorted.mid(kim, 3), korean);
    QCOMPARE(sorted.mid(alice, 3), latin);
}

void TestSheetRangeEdits::sortUndoRedoPutsEveryCellBack()
{
    Workbook book;
    // Gaps (rows 3 and 6 hold nothing), a blank key with a cell beside it, formats,
    // and a formula whose reference the move pushes off the grid.
    fill(book, {u"A1=2"_s, u"B1=two"_s, u"A2=1"_s, u"B2==A1+0"_s, u"A4=-5"_s, u"B5=lonely"_s, u"A7=0"_s,
                u"B7==SUM(A1:A2)"_s});
    // One bold goes on a cell with a value (A1) and one on a cell without (B4), since the sort
    // must carry both kinds along.
    CellFormat bold;
    bold.setBold(true);
    book.activeSheet()->setFormat(0, 0, bold);
    book.activeSheet()->setFormat(3, 1, bold); // B4: a format without a value
    // Taken after the formats are set, so that it describes the sheet exactly as the sort finds
    // it.
    const QStringList before = dump(book);
    const CellRange block{0, 0, 6, 1};

    // The keys are 2, 1, none, -5, none, none, 0. The numbered rows therefore come out as old rows
    // 4, 7, 2, 1, and the blank ones follow as 3, 5, 6.
    QVERIFY(sortRange(book, block, 0, SortOrder::Ascending, false));
    QCOMPARE(rowTexts(book, block),
             (QStringList{u"-5|"_s, u"0|#REF!"_s, u"1|0"_s, u"2|two"_s, u"|"_s, u"|lonely"_s, u"|"_s}));
    // The formula from B7 moved up five rows, which would put A1:A2 above the first row, so the
    // reference becomes #REF!.
    QCOMPARE(formulaAt(*book.activeSheet(), u"B2"), u"=SUM(#REF!)"_s);
    // The formula from B2 moved down one row, so A1 became A2. That cell now holds 0, which is why
    // the row reads "1|0".
    QCOMPARE(formulaAt(*book.activeSheet(), u"B3"), u"=A2+0"_s);
    QVERIFY(book.CellAt(3, 0)->format().bold()); // the bold 2 moved to row 4
    QVERIFY(book.CellAt(0, 1)->format().bold()); // the bold empty cell moved with -5
    const QStringList sorted = dump(book);

    book.undoStack().undo();
    QCOMPARE(dump(book), before);
    QVERIFY(book.CellAt(0, 0)->format().bold());
    // Row 3 held nothing before, but the sort put the 1 there. Undo has to remove that cell, not
    // leave an empty one behind.
    QVERIFY(!book.CellAt(2, 0));
    book.undoStack().redo();
    QCOMPARE(dump(book), sorted);
    // A second undo, after a redo, must work as well as the first. Moving #REF! back down five
    // rows could not bring A1:A2 back, so undo needs the formula as it was before the sort.
    book.undoStack().undo();
    QCOMPARE(formulaAt(*book.activeSheet(), u"B2"), u"=A1+0"_s);
    QCOMPARE(formulaAt(*book.activeSheet(), u"B7"), u"=SUM(A1:A2)"_s);
}

void TestSheetRangeEdits::sortKeepsRowsWholeOnALongList()
{
    // Many cycles of moves among gaps, blank keys, equal keys and formulas that
    // read their own row.
    Workbook book;
    // The reference stays in use across sort, undo and redo, so the checks below read the live
    // sheet.
    Sheet &s = *book.activeSheet();
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    QRandomGenerator random(20240305);
    const QStringList names{u"kim"_s, u"Kim"_s, u"lee"_s, u"Park"_s, u"choi"_s};
    const int rows = 300;
    for (int r = 0; r < rows; ++r) {
        // Out of six kinds, 0 leaves the row empty, 1 has no key, 2 and 3 have a number with a
        // formula, 4 and 5 have a name. With 20 numbers and five names over 300 rows, equal keys
        // are certain to be common enough to test stability.
        const quint32 kind = random.bounded(6);
        if (kind == 0)
            continue; // a row with nothing
        // Column B records the row a line started in. After the sort it is the only way to tell
        // where the line came from, and so whether equal keys kept their order.
        s.setFromTypedText(r, 1, QString::number(r));
        if (kind == 1)
            continue; // no key
        if (kind < 4) {
            s.setFromTypedText(r, 0, QString::number(random.bounded(20)));
            // The formula names its own row, counted from one: in row index 4 it is =A5*2.
            s.setFromTypedText(r, 2, u"=A"_s + QString::number(r + 1) + u"*2"_s);
        } else {
            s.setFromTypedText(r, 0, names[random.bounded(qsizetype(names.size()))]);
        }
    }
    // Also used further down to count the cells of column B that must still exist after the sort.
    const QStringList before = dump(book);
    const CellRange block{0, 0, rows - 1, 2};
    QVERIFY(sortRange(book, block, 0, SortOrder::Ascending, false));
    const QStringList sorted = dump(book);

    // The stage may only rise on the way down the sheet. A number below a text, or any key below a
    // blank, fails one of the checks on it.
    int stage = 0; // 0 numbers, 1 texts, 2 blanks
    int lastBlank = -1;
    // The number keys lie between 0 and 19, so -1 lets the first of them pass as larger than its
    // predecessor.
    double lastNumber = -1;
    QString lastText;
    int lastOrigin = -1;
    int cellsSeen = 0;
    for (int r = 0; r < rows; ++r) {
        const Cell *key = s.findCell(r, 0);
        const Cell *origin = s.findCell(r, 1);
        // Only rows that held nothing at all lack a cell in column B, so -1 marks exactly those.
        const int from = origin ? int(origin->number()) : -1;
        cellsSeen += origin ? 1 : 0;
        if (key && key->kind() == ValueKind::Number) {
            QCOMPARE(stage, 0);
            // Either the number grows, or it is equal and the line stood further down before. Two
            // lines with key 7 from rows 12 and 40 must come out in that order.
            QVERIFY(key->number() > lastNumber || (key->number() == lastNumber && from > lastOrigin));
            lastNumber = key->number();
            // Twice the key is right only if the formula came along with its row and now points at
            // the row it landed in.
            QCOMPARE(s.findCell(r, 2)->number(), key->number() * 2); // its formula reads its new row
        } else if (key) {
            QVERIFY(stage <= 1);
            // The first text has no text before it to compare with, so it counts as greater. After
            // that "Kim" and "kim" compare as 0, and the original row has to decide.
            const int order = stage == 0 ? 1 : key->text().compare(lastText, Qt::CaseInsensitive);
            QVERIFY(order > 0 || (order == 0 && from > lastOrigin));
            stage = 1;
            lastText = key->text();
        } else {
            // Blank keys and rows that held nothing, in the order they stood.
            QVERIFY(!origin || from > lastBlank);
            // An empty row has no origin to check, so it leaves the last known one standing. That
            // is why blanks have a variable of their own: lastOrigin drops to -1 at each empty
            // row, and the order check would lose its hold.
            lastBlank = origin ? from : lastBlank;
            stage = 2;
        }
        lastOrigin = from;
    }
    // The order checks alone would miss a line that vanished. The cells of column B before the
    // sort, read from the dump, must be as many as those seen after it.
    QCOMPARE(cellsSeen, int(std::count_if(before.begin(), before.end(),
                                          [](const QString &d) { return d.startsWith(u"Sheet1!B"_s); })));

    book.undoStack().undo();
    QCOMPARE(dump(book), before);
    book.undoStack().redo();
    QCOMPARE(dump(book), sorted);
}

void TestSheetRangeEdits::sortRefusesNothingToSort()
{
    Workbook book;
    fill(book, {u"A1=Name"_s, u"A2=1"_s, u"C5=x"_s});
    // At least two rows must be left to put in order once a header is taken off. Each case here
    // returns false and must leave the workbook without an undo step.
    QVERIFY(!sortRange(book, {0, 0, 0, 0}, 0, SortOrder::Ascending, false)); // one row
    QVERIFY(!sortRange(book, {0, 0, 1, 0}, 0, SortOrder::Ascending, true));  // a header and one row
    QVERIFY(!sortRange(book, {5, 0, 9, 1}, 0, SortOrder::Ascending, false)); // no cells
    QVERIFY(!sortRange(book, {0, 0, 4, 0}, 2, SortOrder::Ascending, false)); // column outside
    // Columns A and C have cells in this range, but B, the key column, has none, so there is
    // nothing to compare by.
    QVERIFY(!sortRange(book, {0, 0, 4, 2}, 1, SortOrder::Ascending, false)); // an empty column
    QVERIFY(!sortRange(book, CellRange(), 0, SortOrder::Ascending, false));
    // Checked once after all the refusals, so a step left by any of them shows here. It also
    // relies on fill() not adding steps of its own.
    QVERIFY(!book.undoStack().canUndo());
}

void TestSheetRangeEdits::headerDetection_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<CellRange>("range");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("header");

    // A1:B3, which leaves row 3 empty in these cases: the first two rows are enough to decide.
    const CellRange block{0, 0, 2, 1};
    // Text in the first row above a number in the second is what marks a heading; the number of
    // the column asked about is the last value but one.
    QTest::newRow("text over a number") << QStringList{u"B1=Phone"_s, u"B2=2145550101"_s} << block << 1 << true;
    QTest::newRow("text over a date") << QStringList{u"A1=Day"_s, u"A2=2024-03-05"_s} << block << 0 << true;
    // A name over a name could just as well be two entries of a list, so on its own it does not
    // count as a heading.
    QTest::newRow("text over text") << QStringList{u"A1=Name"_s, u"A2=Kim"_s} << block << 0 << false;
    QTest::newRow("number over a number") << QStringList{u"A1=1"_s, u"A2=2"_s} << block << 0 << false;
    // Names under "Name" keep their heading when "Phone" stands over numbers.
    QTest::newRow("another column's heading decides") << QStringList{u"A1=Name"_s, u"A2=Kim"_s, u"B1=Phone"_s, u"B2=1"_s}
                                                      << block << 0 << true;
    // Column B has numbers in both rows, so it gives no sign of a heading, and column A has text
    // over text. Nothing is left to decide for a header.
    QTest::newRow("no column with a heading") << QStringList{u"A1=Name"_s, u"A2=Kim"_s, u"B1=3"_s, u"B2=1"_s}
                                              << block << 0 << false;
    // The range ends at row 1. A2 holds a number right below "Day", but it lies outside the range
    // and must not be looked at.
    QTest::newRow("one row") << QStringList{u"A1=Day"_s, u"A2=1"_s} << CellRange{0, 0, 0, 1} << 0 << false;
    // C1 over C2 would pass as a heading, yet column C lies outside A1:B3, so the answer is no.
    QTest::newRow("column outside") << QStringList{u"C1=Day"_s, u"C2=1"_s} << block << 2 << false;
}

void TestSheetRangeEdits::headerDetection()
{
    QFETCH(QStringList, cells);
    QFETCH(CellRange, range);
    QFETCH(int, column);
    QFETCH(bool, header);

    Workbook book;
    fill(book, cells);
    QCOMPARE(firstRowLooksLikeHeader(*book.activeSheet(), range, column), header);
}

void TestSheetRangeEdits::sortBlockForSelection_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<CellRange>("selection");
    QTest::addColumn<CellRange>("block");

    // The used range of this list is B2:C9, that is {1, 1, 8, 2}; the expected blocks for whole
    // columns and rows are cut from it.
    const QStringList list{u"B2=Name"_s, u"C2=Phone"_s, u"B9=Lee"_s, u"C9=1"_s};
    // A1 lies outside the list, and a single selected cell still stands for the whole used range.
    QTest::newRow("one cell: the used range") << list << CellRange::cell(0, 0) << CellRange{1, 1, 8, 2};
    // A block of several cells is taken literally, even where it runs past the last used row: row
    // 21 is kept although the list ends at row 9.
    QTest::newRow("a block as it is") << list << CellRange{3, 1, 20, 1} << CellRange{3, 1, 20, 1};
    // Columns C to E are cut down to what is used, and only C is, in rows 2 to 9.
    QTest::newRow("whole columns") << list << CellRange::columns(2, 4) << CellRange{1, 2, 8, 2};
    // Rows 1 to 5 meet the used range in B2:C5, so both the empty row above and the empty column
    // on the left fall away.
    QTest::newRow("whole rows") << list << CellRange::rows(0, 4) << CellRange{1, 1, 4, 2};
    QTest::newRow("whole columns, none used") << list << CellRange::columns(5, 6) << CellRange();
    QTest::newRow("empty sheet") << QStringList() << CellRange::cell(3, 3) << CellRange();
}

void TestSheetRangeEdits::sortBlockForSelection()
{
    QFETCH(QStringList, cells);
    QFETCH(CellRange, selection);
    QFETCH(CellRange, block);

    Workbook book;
    fill(book, cells);
    const CellRange actual = sortRangeFor(*book.activeSheet(), selection);
    // Validity is compared first, because two invalid ranges need not agree in their fields. The
    // fields count only when a block is expected.
    QCOMPARE(actual.isValid(), block.isValid());
    if (block.isValid())
        QCOMPARE(actual, block);
}

// ---- find and replace

void TestSheetRangeEdits::find_data()
{
    // Of the columns, "from" is the cell the search starts at and "found" the one it must reach,
    // empty for no match.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("wholeCell");
    QTest::addColumn<bool>("wholeWorkbook");
    QTest::addColumn<FoundCell>("from");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<std::optional<FoundCell>>("found");

    // Sheet1: A1 Kim, B1 2145550101 (a number), C2 =A1&"x", A3 kimchi; Sheet2: B2 KIM;
    // Sheet3: A2 kim.
    const FoundCell a1{0, 0, 0}, b1{0, 0, 1}, c2{0, 1, 2}, a3{0, 2, 0}, second{1, 1, 1}, third{2, 1, 0};
    // The search reads row by row: A1, B1, C2, A3. C2 shows "Kimx" but is passed over, because a
    // formula is searched by its text, =A1&"x", and not by its result.
    QTest::newRow("next along the rows") << u"kim"_s << false << false << false << a1 << false
                                         << std::optional(a3);
    // Without the whole workbook the search goes round within the sheet, from the last match back
    // to A1, and never reaches the matches on the other sheets.
    QTest::newRow("round the sheet") << u"kim"_s << false << false << false << a3 << false << std::optional(a1);
    QTest::newRow("on to the next sheet") << u"kim"_s << false << false << true << a3 << false
                                          << std::optional(second);
    QTest::newRow("round the workbook") << u"kim"_s << false << false << true << third << false
                                        << std::optional(a1);
    QTest::newRow("backward") << u"kim"_s << false << false << false << a3 << true << std::optional(a1);
    QTest::newRow("backward round the sheet") << u"kim"_s << false << false << false << a1 << true
                                              << std::optional(a3);
    // Going back from the first cell of the first sheet leads to the last sheet.
    QTest::newRow("backward to the sheet before") << u"kim"_s << false << false << true << a1 << true
                                                  << std::optional(third);
    QTest::newRow("backward through the sheets") << u"kim"_s << false << false << true << third << true
                                                 << std::optional(second);
    // From A3 the search passes "KIM" and "kim" on the other sheets, which differ in case, and
    // comes round to A1.
    QTest::newRow("match case") << u"Kim"_s << true << false << true << a3 << false << std::optional(a1);
    QTest::newRow("match case, other sheet") << u"KIM"_s << true << false << true << a1 << false
                                             << std::optional(second);
    // A3 holds "kimchi", which only contains the text, so the search comes all the way round. The
    // start cell is looked at last, and it matches.
    QTest::newRow("whole cell") << u"KIM"_s << false << true << false << a1 << false << std::optional(a1);
    // Three candidates fall away on the way: "kimchi" is longer, "KIM" differs in case, and only
    // Sheet3's "kim" is equal in both.
    QTest::newRow("whole cell and case") << u"kim"_s << true << true << true << b1 << false
                                         << std::optional(third);
    // The number is searched as its digits, and 5550 stands in the middle of 2145550101.
    QTest::newRow("a number as typed") << u"5550"_s << false << false << false << a3 << false
                                       << std::optional(b1);
    QTest::newRow("a formula's text") << u"=a1&"_s << false << false << false << a1 << false
                                      << std::optional(c2);
    QTest::newRow("the start itself last") << u"chi"_s << false << false << true << a3 << false
                                           << std::optional(a3);
    QTest::newRow("nothing") << u"zzz"_s << false << false << true << a1 << false << std::optional<FoundCell>();
    QTest::newRow("no text") << QString() << false << false << true << a1 << false << std::optional<FoundCell>();
}

void TestSheetRangeEdits::find()
{
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, wholeCell);
    QFETCH(bool, wholeWorkbook);
    QFETCH(FoundCell, from);
    QFETCH(bool, backward);
    QFETCH(std::optional<FoundCell>, found);

    Workbook book;
    // Filled in the order the data rows assume: this sheet has index 0, and the two sheets added
    // next have 1 and 2.
    fill(book, {u"A1=Kim"_s, u"B1=2145550101"_s, u"C2==A1&\"x\""_s, u"A3=kimchi"_s});
    book.addSheet()->setFromTypedText(1, 1, u"KIM"_s);
    book.addSheet()->setFromTypedText(1, 0, u"kim"_s);
    const std::optional<FoundCell> actual = findNext(book, {text, matchCase, wholeCell, wholeWorkbook}, from, backward);
    // This must come before the values are compared. When a match is expected and none is found,
    // the test ends here instead of reading an empty optional.
    QCOMPARE(actual.has_value(), found.has_value());
    if (found)
        QCOMPARE(*actual, *found);
}

void TestSheetRangeEdits::replaceOneCell_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("find");
    QTest::addColumn<bool>("wholeCell");
    QTest::addColumn<QString>("with");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("editText"); // afterwards
    QTest::addColumn<QString>("shown");

    // Both occurrences go in one call: B, "an", "an", a becomes "B--a".
    QTest::newRow("every occurrence, any case") << u"Banana"_s << u"AN"_s << false << u"-"_s << true << u"B--a"_s
                                                << u"B--a"_s;
    // The new text is entered as if typed, so digits give a number again and not a text.
    QTest::newRow("digits become a number") << u"2145550101"_s << u"214"_s << false << u"469"_s << true
                                            << u"4695550101"_s << u"4695550101"_s;
    // Entering the new text as typed also means that one starting with "=" becomes a formula,
    // which shows 3.
    QTest::newRow("whole cell to a formula") << u"total"_s << u"TOTAL"_s << true << u"=1+2"_s << true << u"=1+2"_s
                                             << u"3"_s;
    // A refused replacement returns false and leaves the cell as it was.
    QTest::newRow("whole cell must match whole") << u"totals"_s << u"total"_s << true << u"x"_s << false
                                                 << u"totals"_s << u"totals"_s;
    // The text of the formula is changed, not its result: =1+2 turns into =1+5, which shows 6.
    QTest::newRow("in a formula's text") << u"=1+2"_s << u"2"_s << false << u"5"_s << true << u"=1+5"_s << u"6"_s;
    QTest::newRow("no match") << u"abc"_s << u"x"_s << false << u"y"_s << false << u"abc"_s << u"abc"_s;
}

void TestSheetRangeEdits::replaceOneCell()
{
    QFETCH(QString, typed);
    QFETCH(QString, find);
    QFETCH(bool, wholeCell);
    QFETCH(QString, with);
    QFETCH(bool, replaced);
    QFETCH(QString, editText);
    QFETCH(QString, shown);

    Workbook book;
    Sheet &s = *book.activeSheet();
    // Typed straight into the sheet, which records no undo step. That lets canUndo() below tell
    // whether the replacement itself made one.
    s.setFromTypedText(1, 1, typed);
    CellFormat bold;
    bold.setBold(true);
    s.setFormat(1, 1, bold);
    const QStringList before = dump(book);

    QCOMPARE(replaceIn(book, {find, false, wholeCell, false}, with, {0, 1, 1}), replaced);
    // The name is qualified because the fetched variable editText hides the function.
    QCOMPARE(sheet::editText(*s.findCell(1, 1)), editText);
    QCOMPARE(shownAt(s, u"B2"), shown);
    // Replacing the content must keep the cell's format, whether or not there was a match.
    QVERIFY(s.findCell(1, 1)->format().bold());
    QCOMPARE(book.undoStack().canUndo(), replaced);
    if (replaced) {
        QCOMPARE(book.undoStack().undoText(), u"Replace"_s);
        book.undoStack().undo();
        QCOMPARE(dump(book), before);
    }
}

void TestSheetRangeEdits::replaceAllAcrossSheetsIsOneStep()
{
    Workbook book;
    fill(book, {u"A1=Kim Minsu"_s, u"A2=Lee"_s, u"A3=kim"_s, u"B1=2145550101"_s, u"B2==A1"_s});
    Sheet &second = *book.addSheet();
    second.setFromTypedText(0, 0, u"KIM"_s);
    second.setFromTypedText(4, 2, u"Park"_s);
    const QStringList before = dump(book);

    FindOptions options{u"kim"_s, false, false, false};
    // The sheet alone: its two matches, B2's formula text "=A1" has none.
    QCOMPARE(replaceAll(book, options, u"Choi"_s, 0), 2);
    QCOMPARE(book.CellAt(0, 0)->text(), u"Choi Minsu"_s);
    QCOMPARE(book.CellAt(1, 1)->text(), u"Choi Minsu"_s); // the formula follows
    // The other sheet has a match too, but the search was limited to the sheet given by the last
    // argument.
    QCOMPARE(second.findCell(0, 0)->text(), u"KIM"_s);
    book.undoStack().undo();
    QCOMPARE(dump(book), before);

    options.wholeWorkbook = true;
    // Two cells on the first sheet and one on the second.
    QCOMPARE(replaceAll(book, options, u"Choi"_s, 0), 3);
    QCOMPARE(second.findCell(0, 0)->text(), u"Choi"_s);
    options.text = u"555"_s;
    QCOMPARE(replaceAll(book, options, u"777"_s, 1), 1); // from the other sheet, round to the first
    QCOMPARE(book.CellAt(0, 1)->kind(), ValueKind::Number);
    // 2145550101 with 555 replaced by 777. It is a number again, as after a replacement in a
    // single cell.
    QCOMPARE(book.CellAt(0, 1)->number(), 2147770101.0);
    QCOMPARE(book.undoStack().undoText(), u"Replace All"_s);
    // Two calls, two undos, although the first call changed cells on two sheets.
    book.undoStack().undo();
    book.undoStack().undo();
    QCOMPARE(dump(book), before);
    // Nothing replaced is no step: the steps undone could still be redone.
    QCOMPARE(replaceAll(book, {u"nowhere"_s, false, false, true}, u"x"_s, 0), 0);
    QVERIFY(book.undoStack().canRedo());
}

// ---- filling

void TestSheetRangeEdits::filling_data()
{
    // True fills down from the top row of the range, false fills right from its left column.
    QTest::addColumn<bool>("down");
    QTest::addColumn<CellRange>("range");
    QTest::addColumn<QStringList>("expected"); // "cell formula-or-text -> value" of the block

    // A1:A3 = 1, 2, 3; B1 = A1*10+$A$1 (bold); B3 = old (replaced); C1 = x, C2 = gone (C1 copies down).
    QTest::newRow("down") << true << CellRange{0, 1, 2, 2}
        << QStringList{u"B1 =A1*10+$A$1 -> 11"_s, u"C1 x -> x"_s, u"B2 =A2*10+$A$1 -> 21"_s, u"C2 x -> x"_s,
                       u"B3 =A3*10+$A$1 -> 31"_s, u"C3 x -> x"_s};
    // Row 1 rightwards: A1 = 1 copies over B1 and C1.
    QTest::newRow("right") << false << CellRange{0, 0, 0, 2}
        << QStringList{u"A1 1 -> 1"_s, u"B1 1 -> 1"_s, u"C1 1 -> 1"_s};
    // Each row fills from its own first cell, and each copy reads the cell just left of it: C1 is
    // 11*10+1 = 111 and D1 is 111*10+1 = 1111. "x" and "gone" in column C are overwritten.
    QTest::newRow("right with a formula") << false << CellRange{0, 1, 1, 3}
        << QStringList{u"B1 =A1*10+$A$1 -> 11"_s, u"C1 =B1*10+$A$1 -> 111"_s, u"D1 =C1*10+$A$1 -> 1111"_s,
                       u"B2 =A2*10+$A$1 -> 21"_s, u"C2 =B2*10+$A$1 -> 211"_s, u"D2 =C2*10+$A$1 -> 2111"_s};
}

void TestSheetRangeEdits::filling()
{
    QFETCH(bool, down);
    QFETCH(CellRange, range);
    QFETCH(QStringList, expected);

    Workbook book;
    sheettest::fill(book, {u"A1=1"_s, u"A2=2"_s, u"A3=3"_s, u"B1==A1*10+$A$1"_s, u"B2==A2*10+$A$1"_s,
                           u"B3=old"_s, u"C1=x"_s, u"C2=gone"_s});
    CellFormat bold;
    bold.setBold(true);
    // Only B1 is bold, so a bold B3 after filling down shows that the format was copied with the
    // formula.
    book.activeSheet()->setFormat(0, 1, bold);
    const QStringList before = dump(book);

    QVERIFY(down ? fillDown(book, range) : fillRight(book, range));
    QStringList actual;
    // The expected lists depend on the cells being visited row by row, left to right: B1, C1, B2,
    // C2.
    book.activeSheet()->forEachCell(range, [&](int row, const Cell &c) {
        actual << cellName(row, c.column()) + u' ' + sheet::editText(c) + u" -> " + shown(c.value());
    });
    QCOMPARE(actual, expected);
    if (down)
        QVERIFY(book.CellAt(2, 1)->format().bold());
    QCOMPARE(book.undoStack().undoText(), down ? u"Fill Down"_s : u"Fill Right"_s);
    book.undoStack().undo();
    QCOMPARE(dump(book), before);

    // One row (column) has nothing to fill.
    QVERIFY(!(down ? fillDown(book, {range.top, range.left, range.top, range.right})
                   : fillRight(book, {range.top, range.left, range.bottom, range.left})));
}

// ---- column widths and row heights

void TestSheetRangeEdits::pasteWidensDefaultColumnsForNumbers()
{
    Workbook book;
    // Must be set before the paste, which needs it to know how wide a number is.
    book.setWidthMeasure(charactersShown);
    const Sheet &s = *book.activeSheet();
    // The rows may differ in length. Column B gets 10 and 11 digits, so its width comes from the
    // longer one: 11 + 1 = 12.
    book.setCellTexts(0, 0, {{u"Kim Minsu, a long name"_s, u"2145550101"_s, u"2024-03-05"_s, u"7"_s},
                             {u"Lee"_s, u"21455501019"_s}});
    QCOMPARE(s.columnWidth(0), Sheet::DefaultColumnWidth); // text never widens
    QCOMPARE(s.columnWidth(1), 12.0);                     // the longest number
    QCOMPARE(s.columnWidth(2), 11.0);
    QCOMPARE(s.columnWidth(3), Sheet::DefaultColumnWidth); // fits already
    // The texts and the widths they caused form one step, so a single undo takes back both.
    QCOMPARE(book.undoStack().count(), 1);

    book.undoStack().undo();
    // Undo removes the stored widths altogether instead of storing the default, so the columns are
    // again ones nobody has set.
    QVERIFY(s.columnWidths().empty());
    QVERIFY(!s.findCell(0, 1));
    book.undoStack().redo();
    QCOMPARE(s.columnWidth(1), 12.0);
    QCOMPARE(s.findCell(1, 1)->number(), 21455501019.0);
}

void TestSheetRangeEdits::pasteLeavesAUserWidthAlone()
{
    Workbook book;
    book.setWidthMeasure(charactersShown);
    const Sheet &s = *book.activeSheet();
    // Column B is now set by the user. The number pasted into it needs 11, but the width stays at
    // 5.
    setColumnWidths(book, 1, 1, 5);
    book.setCellTexts(0, 0, {{u"123456789"_s, u"2145550101"_s}});
    QCOMPARE(s.columnWidth(1), 5.0);
    // Nine digits and the padding.
    QCOMPARE(s.columnWidth(0), 10.0);
    // A column a paste widened is still the program's: a longer number widens it again.
    book.setCellTexts(1, 0, {{u"12345678901"_s}});
    QCOMPARE(s.columnWidth(0), 12.0);
    book.undoStack().undo();
    // Back to the width the first paste gave, not to the default.
    QCOMPARE(s.columnWidth(0), 10.0);
}

void TestSheetRangeEdits::fitColumnsToTheirCells()
{
    Workbook book;
    Sheet &s = *book.activeSheet();
    sheettest::fill(book, {u"A1=ab"_s, u"A2=abcdefghijkl"_s, u"A3=2145550101"_s, u"B1=x"_s});
    // Set directly on the sheet, so these widths are the starting state and not steps that can be
    // undone.
    s.setColumnWidth(0, 30);
    s.setColumnWidth(2, 20); // an empty column goes back to the default
    // Without a measure only the empty column changes.
    sheet::fitColumns(book, 0, 2);
    QCOMPARE(s.columnWidth(0), 30.0);
    QCOMPARE(s.columnWidth(2), Sheet::DefaultColumnWidth);
    // Gives column C its 20 back, so that the second fit starts from the same widths as the first.
    book.undoStack().undo();

    book.setWidthMeasure(charactersShown);
    sheet::fitColumns(book, 0, 2);
    // Here text counts too, unlike on a paste: the 12 letters in A2 need 13, more than the 10
    // digits in A3. The column also gets narrower, from 30.
    QCOMPARE(s.columnWidth(0), 13.0);
    QCOMPARE(s.columnWidth(1), 2.0);
    QCOMPARE(s.columnWidth(2), Sheet::DefaultColumnWidth);
    // The entry itself must be gone, not merely equal to the default.
    QVERIFY(!s.columnWidths().contains(2));
    QCOMPARE(book.undoStack().undoText(), u"Column Width"_s);
    book.undoStack().undo();
    QCOMPARE(s.columnWidth(0), 30.0);
    QVERIFY(!s.columnWidths().contains(1));
    QCOMPARE(s.columnWidth(2), 20.0);
}

void TestSheetRangeEdits::widenForNumbersAfterLoading()
{
    Workbook book;
    Sheet &s = *book.activeSheet();
    sheettest::fill(book, {u"A1=2145550101"_s, u"A2=5"_s, u"B1=2145550101"_s, u"C1=a text longer than the column"_s,
                           u"D1==A1*10"_s});
    // A stored width like this counts as chosen, so the number in B1, which needs 11, must not
    // widen it.
    s.setColumnWidth(1, 6); // the file's own width
    widenForNumbers(book, s);
    // The one entry is the width set for column B.
    QVERIFY(s.columnWidths().size() == 1); // nothing without a measure

    book.setWidthMeasure(charactersShown);
    widenForNumbers(book, s);
    QCOMPARE(s.columnWidth(0), 11.0);
    QCOMPARE(s.columnWidth(1), 6.0);
    QCOMPARE(s.columnWidth(2), Sheet::DefaultColumnWidth);
    // 2145550101 * 10 has 11 digits, plus one for padding.
    QCOMPARE(s.columnWidth(3), 12.0); // a formula's number result counts
    // Widening after loading belongs to opening the workbook, so it must not leave a step for the
    // user to undo.
    QVERIFY(!book.undoStack().canUndo());
}

void TestSheetRangeEdits::widthAndHeightSteps()
{
    Workbook book;
    const Sheet &s = *book.activeSheet();
    // The arguments are first and last column, then the width: B to D here, and rows 5 to 6 in the
    // next call.
    setColumnWidths(book, 1, 3, 20);
    setRowHeights(book, 4, 5, 30);
    setColumnWidths(book, 2, 2, 300); // at most 255
    QCOMPARE(s.columnWidth(1), 20.0);
    QCOMPARE(s.columnWidth(2), 255.0);
    QCOMPARE(s.columnWidth(3), 20.0);
    QCOMPARE(s.rowHeight(5), 30.0);
    // Each call is one step, however many columns or rows it covers.
    QCOMPARE(book.undoStack().count(), 3);
    book.undoStack().undo();
    // Column C goes back to the 20 from the first call, not to the default.
    QCOMPARE(s.columnWidth(2), 20.0);
    QCOMPARE(book.undoStack().undoText(), u"Row Height"_s);
    book.undoStack().undo();
    QCOMPARE(s.rowHeight(4), Sheet::DefaultRowHeight);
    book.undoStack().undo();
    // Undoing the first call leaves no stored width at all.
    QVERIFY(s.columnWidths().empty());
}

// Runs without a GUI application, so no display is needed; widths are measured by
// charactersShown() and not with fonts. The .moc include below is required because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSheetRangeEdits)
#include "TestSheetRangeEdits.moc"
