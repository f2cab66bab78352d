// Moving cells (cut and paste) and the sheet commands, with their undo.
#include "SheetTestHelpers.h"

#include "sheet/model/Workbook.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheettest;

// Moves blocks of cells and adds, renames, removes and reorders sheets, then checks that formulas
// follow and that undo and redo restore both states. Many tests compare dump() lists, with one
// line per cell giving its address, content and shown value, sheet by sheet and row by row. The
// book's moveCells, setCellText and ...Step calls record undo steps. The setup through fill,
// addSheet and the setters of Sheet records none, so step counts and undo calls concern only the
// operations under test.
Q_DECLARE_METATYPE(sheet::CellRange)

class TestSheetMoves : public QObject
{
    Q_OBJECT

private slots:
    void moveCells_data();
    void moveCells();
    void moveRefused_data();
    void moveRefused();
    void wholeColumnsFollow();
    void movesKeepApartFromTyping();
    void moveInsideABatch();

    void addSheet();
    void renameSheet();
    void removeSheet();
    void removeSheetRefusesTheLast();
    void activeSheetAfterRemoval_data();
    void activeSheetAfterRemoval();
    void moveSheet_data();
    void moveSheet();
    void editBeforeRemovalStillUndoes();
    void undoneStepsOwningSheetsAreDropped();
};

namespace {
// Sheet1: the block A1:B2 with a formula inside it (B1) that reads a cell
// outside (C5); formulas around it read the block whole, partly and absolutely;
// Sheet2!A1 reads into it from another sheet. A2 is formatted.
void moveFixture(Workbook &book)
{
    // Before any move, B1 is 1 + 100 = 101, D1 is 1, D2 is 1 + 2 + 101 + 20 = 124, D3 is 6 and D4
    // is 4. The expected lists show which of these values change with the move.
    fill(book, {u"A1=1"_s, u"A2=2"_s, u"A3=3"_s, u"B1==A1+C5"_s, u"B2=20"_s, u"C5=100"_s, u"D1==A1"_s,
                u"D2==SUM(A1:B2)"_s, u"D3==SUM(A1:A3)"_s, u"D4==$A$2*2"_s});
    CellFormat f;
    f.setNumberFormat(u"0.00"_s);
    book.activeSheet()->setFormat(1, 0, f);
    // Goes through the returned sheet, because Sheet1 stays the active one.
    book.addSheet(u"Sheet2"_s)->setFormula(0, 0, u"=Sheet1!B2"_s);
}

// The number format of a cell given as "Sheet!A1", or "<none>".
QString numberFormatAt(const Workbook &book, const QString &where)
{
    // The argument must contain a '!': its position is the length of the sheet name, and the
    // address starts one past it.
    const qsizetype bang = where.indexOf(u'!');
    const Sheet *s = book.sheetByName(QStringView(where).left(bang));
    const CellPos p = pos(QStringView(where).mid(bang + 1));
    const Cell *c = s ? s->findCell(p.row, p.column) : nullptr;
    return c ? c->format().numberFormat() : u"<none>"_s;
}
} // namespace

void TestSheetMoves::moveCells_data()
{
    QTest::addColumn<int>("toSheet");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("expected"); // dump() after the move
    QTest::addColumn<QString>("formatted");    // where A2's format went

    // The block lands on F10:G11. References wholly inside it follow, absolute ones too, so $A$2
    // becomes $F$11. D3 covers it only partly and keeps its text, now reading just A3. Moved B1
    // follows A1 to F10 but still reads C5, which stayed.
    QTest::newRow("same sheet, apart") << 0 << u"F10"_s
        << QStringList{u"Sheet1!D1 =F10 -> 1"_s, u"Sheet1!D2 =SUM(F10:G11) -> 124"_s, u"Sheet1!A3 3 -> 3"_s,
                       u"Sheet1!D3 =SUM(A1:A3) -> 3"_s, u"Sheet1!D4 =$F$11*2 -> 4"_s, u"Sheet1!C5 100 -> 100"_s,
                       u"Sheet1!F10 1 -> 1"_s, u"Sheet1!G10 =F10+C5 -> 101"_s, u"Sheet1!F11 2 -> 2"_s,
                       u"Sheet1!G11 20 -> 20"_s, u"Sheet2!A1 =Sheet1!G11 -> 20"_s}
        << u"Sheet1!F11"_s;
    // C4:D5 held D4 and C5: both are replaced, and the moved B1 now reads the
    // value that replaced C5.
    QTest::newRow("onto occupied cells") << 0 << u"C4"_s
        << QStringList{u"Sheet1!D1 =C4 -> 1"_s, u"Sheet1!D2 =SUM(C4:D5) -> 26"_s, u"Sheet1!A3 3 -> 3"_s,
                       u"Sheet1!D3 =SUM(A1:A3) -> 3"_s, u"Sheet1!C4 1 -> 1"_s, u"Sheet1!D4 =C4+C5 -> 3"_s,
                       u"Sheet1!C5 2 -> 2"_s, u"Sheet1!D5 20 -> 20"_s, u"Sheet2!A1 =Sheet1!D5 -> 20"_s}
        << u"Sheet1!C5"_s;
    // Target and source share A2:B2, so the block must be taken up whole before it is put down.
    // Copying cell by cell from the top would write A1's 1 into A2 and then carry it on to A3. D3
    // keeps its range and now adds an empty A1, 1 and 2.
    QTest::newRow("overlapping itself") << 0 << u"A2"_s
        << QStringList{u"Sheet1!D1 =A2 -> 1"_s, u"Sheet1!A2 1 -> 1"_s, u"Sheet1!B2 =A2+C5 -> 101"_s,
                       u"Sheet1!D2 =SUM(A2:B3) -> 124"_s, u"Sheet1!A3 2 -> 2"_s, u"Sheet1!B3 20 -> 20"_s,
                       u"Sheet1!D3 =SUM(A1:A3) -> 3"_s, u"Sheet1!D4 =$A$3*2 -> 4"_s, u"Sheet1!C5 100 -> 100"_s,
                       u"Sheet2!A1 =Sheet1!B3 -> 20"_s}
        << u"Sheet1!A3"_s;
    // References into the block gain the new sheet's name; the moved formula's
    // reference to C5 keeps reading Sheet1.
    QTest::newRow("to another sheet") << 1 << u"C3"_s
        << QStringList{u"Sheet1!D1 =Sheet2!C3 -> 1"_s, u"Sheet1!D2 =SUM(Sheet2!C3:D4) -> 124"_s,
                       u"Sheet1!A3 3 -> 3"_s, u"Sheet1!D3 =SUM(A1:A3) -> 3"_s, u"Sheet1!D4 =Sheet2!$C$4*2 -> 4"_s,
                       u"Sheet1!C5 100 -> 100"_s, u"Sheet2!A1 =Sheet2!D4 -> 20"_s, u"Sheet2!C3 1 -> 1"_s,
                       u"Sheet2!D3 =C3+Sheet1!C5 -> 101"_s, u"Sheet2!C4 2 -> 2"_s, u"Sheet2!D4 20 -> 20"_s}
        << u"Sheet2!C4"_s;
}

void TestSheetMoves::moveCells()
{
    QFETCH(int, toSheet);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    QFETCH(QString, formatted);

    Workbook book;
    moveFixture(book);
    const QStringList original = dump(book);
    const CellPos p = pos(to);
    // The range is top, left, bottom, right, here A1:B2; the last two arguments place its top-left
    // cell.
    QVERIFY(book.moveCells(0, {0, 0, 1, 1}, toSheet, p.row, p.column));
    // Comparing the whole workbook also finds cells left behind and values not recalculated. In
    // the move onto C4, D2 must show 1 + 3 + 2 + 20 = 26.
    QCOMPARE(dump(book), expected);
    // The dump holds no formats, so the one that travels with A2 is checked apart.
    QCOMPARE(numberFormatAt(book, formatted), u"0.00"_s);
    QCOMPARE(book.undoStack().undoText(), u"Move"_s);
    // The cells, the replaced targets and the rewritten formulas on both sheets make up one step.
    QCOMPARE(book.undoStack().count(), 1);

    book.undoStack().undo();
    QCOMPARE(dump(book), original);
    QCOMPARE(numberFormatAt(book, u"Sheet1!A2"_s), u"0.00"_s);
    book.undoStack().redo();
    QCOMPARE(dump(book), expected);
    // The second undo runs after a redo, so redoing must leave the step with all it needs to go
    // back again.
    book.undoStack().undo();
    QCOMPARE(dump(book), original);
    // Undo left a working workbook: the block's formulas still recalculate.
    book.activeSheet()->setValue(0, 0, Value::number(5));
    // With A1 at 5, B1 is 5 + 100 = 105 and D2 is 5 + 2 + 105 + 20 = 132. A restored text without
    // its dependencies would keep the old values.
    QCOMPARE(shownAt(*book.sheet(0), u"B1"), u"105"_s);
    QCOMPARE(shownAt(*book.sheet(0), u"D2"), u"132"_s);
}

void TestSheetMoves::moveRefused_data()
{
    QTest::addColumn<int>("fromSheet");
    QTest::addColumn<CellRange>("from");
    QTest::addColumn<int>("toSheet");
    QTest::addColumn<int>("toRow");
    QTest::addColumn<int>("toColumn");

    // The corner itself is on the grid, but the block's second row would fall past the end.
    QTest::newRow("past the last row") << 0 << CellRange{0, 0, 1, 1} << 0 << MaxRows - 1 << 0;
    QTest::newRow("past the last column") << 0 << CellRange{0, 0, 1, 1} << 1 << 0 << MaxColumns - 1;
    QTest::newRow("negative place") << 0 << CellRange{0, 0, 1, 1} << 0 << -1 << 0;
    // Whole columns already span all rows, so they fit only when placed at row 0.
    QTest::newRow("whole columns one row down") << 0 << CellRange::columns(0, 0) << 0 << 1 << 3;
    // The fixture has sheets 0 and 1, so index 2 is the first that does not exist.
    QTest::newRow("no such source sheet") << 2 << CellRange{0, 0, 1, 1} << 0 << 5 << 5;
    QTest::newRow("no such target sheet") << 0 << CellRange{0, 0, 1, 1} << -1 << 5 << 5;
    // A default range is invalid and names no cells to move.
    QTest::newRow("empty block") << 0 << CellRange{} << 0 << 5 << 5;
}

void TestSheetMoves::moveRefused()
{
    QFETCH(int, fromSheet);
    QFETCH(CellRange, from);
    QFETCH(int, toSheet);
    QFETCH(int, toRow);
    QFETCH(int, toColumn);

    Workbook book;
    moveFixture(book);
    const QStringList before = dump(book);
    QVERIFY(!book.moveCells(fromSheet, from, toSheet, toRow, toColumn));
    QVERIFY(!book.errorString().isEmpty());
    // A refusal must come before the first change: no cell differs, and there is no step to undo.
    QCOMPARE(dump(book), before);
    QVERIFY(!book.undoStack().canUndo());
}

void TestSheetMoves::wholeColumnsFollow()
{
    Workbook book;
    fill(book, {u"A1=1"_s, u"A7=2"_s, u"E1==SUM(A:A)"_s, u"E2==SUM(A:B)"_s});
    // A whole column moves with target row 0. Column A becomes C, so SUM(A:A) lies wholly in the
    // block and follows.
    QVERIFY(book.moveCells(0, CellRange::columns(0, 0), 0, 0, 2));
    QCOMPARE(formulaAt(*book.activeSheet(), u"E1"), u"=SUM(C:C)"_s);
    QCOMPARE(shownAt(*book.activeSheet(), u"E1"), u"3"_s);
    QCOMPARE(formulaAt(*book.activeSheet(), u"E2"), u"=SUM(A:B)"_s); // only partly moved
    // A:B kept its text and now covers two empty columns; undo brings its sum back to 1 + 2 = 3.
    QCOMPARE(shownAt(*book.activeSheet(), u"E2"), u"0"_s);
    book.undoStack().undo();
    QCOMPARE(formulaAt(*book.activeSheet(), u"E1"), u"=SUM(A:A)"_s);
    QCOMPARE(shownAt(*book.activeSheet(), u"E2"), u"3"_s);
}

void TestSheetMoves::movesKeepApartFromTyping()
{
    // With merging on, typing into the same cell again folds into one step,
    // but not across a move in between.
    Workbook book;
    book.undoStack().setMerging(true);
    // Unlike setFromTypedText on a sheet, this writes to the active sheet and records an undo
    // step.
    book.setCellText(0, 0, u"1"_s);
    QVERIFY(book.moveCells(0, CellRange::cell(0, 0), 0, 0, 2));
    book.setCellText(0, 0, u"2"_s);
    // Typing, move and typing again. Had the two typings merged, undoing them would skip over the
    // move between them.
    QCOMPARE(book.undoStack().count(), 3);
    book.undoStack().undo();
    // The move had emptied A1, so undoing the later typing must remove the cell and not leave the
    // earlier 1 there.
    QVERIFY(!book.CellAt(0, 0));
    QCOMPARE(book.CellAt(0, 2)->text(), u"1"_s);
    book.undoStack().undo();
    QCOMPARE(book.CellAt(0, 0)->text(), u"1"_s);
    // Undoing the move also takes away the cell it had created in C1.
    QVERIFY(!book.CellAt(0, 2));
}

void TestSheetMoves::moveInsideABatch()
{
    Workbook book;
    fill(book, {u"A1=4"_s, u"B1==A1*2"_s, u"C3=7"_s, u"D1==C3"_s});
    {
        // The inner braces end the batch before the results are read.
        Workbook::Batch batch(book);
        // B1 must be redirected from A1 to C3, while D1 already read C3 and keeps its text.
        QVERIFY(book.moveCells(0, CellRange::cell(0, 0), 0, 2, 2)); // replaces C3
        // Written after the move in the same batch, so it must reach both readers of C3: B1
        // becomes 6 * 2 = 12 and D1 becomes 6. An update missed here would leave a result based on
        // 7 or 4.
        book.activeSheet()->setValue(2, 2, Value::number(6));
    }
    QCOMPARE(formulaAt(*book.activeSheet(), u"B1"), u"=C3*2"_s);
    QCOMPARE(shownAt(*book.activeSheet(), u"B1"), u"12"_s);
    QCOMPARE(shownAt(*book.activeSheet(), u"D1"), u"6"_s);
}

// ---- sheets

void TestSheetMoves::addSheet()
{
    Workbook book;
    // A formula that names a sheet before it exists finds it once it does,
    // and keeps its text when the insertion is undone.
    fill(book, {u"A1==Sheet2!A1+1"_s});
    QCOMPARE(shownAt(*book.activeSheet(), u"A1"), u"#REF!"_s);
    Sheet *added = book.addSheetStep();
    QVERIFY(added);
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s, u"Sheet2"_s}));
    QCOMPARE(book.undoStack().undoText(), u"Insert Sheet"_s);
    // Inserting a sheet leaves the active one as it was.
    QCOMPARE(book.activeSheetIndex(), 0);
    // Remembered to show that redo brings back the same sheet and not a new one with the same
    // name.
    const int id = added->id();
    // Not recorded as a step, so the next undo takes out the sheet itself. Its content must return
    // with it: after redo A1 shows 4 + 1 = 5 again.
    added->setValue(0, 0, Value::number(4));
    QCOMPARE(shownAt(*book.activeSheet(), u"A1"), u"5"_s);

    book.undoStack().undo();
    QCOMPARE(book.sheetCount(), 1);
    QCOMPARE(formulaAt(*book.activeSheet(), u"A1"), u"=Sheet2!A1+1"_s);
    QCOMPARE(shownAt(*book.activeSheet(), u"A1"), u"#REF!"_s);
    book.undoStack().redo();
    QCOMPARE(book.sheetCount(), 2);
    QCOMPARE(book.sheet(1)->id(), id);
    QCOMPARE(shownAt(*book.activeSheet(), u"A1"), u"5"_s);

    // With Sheet1 and Sheet2 taken, the default name moves on to the next number.
    book.addSheetStep();
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s, u"Sheet2"_s, u"Sheet3"_s}));
}

void TestSheetMoves::renameSheet()
{
    Workbook book;
    Sheet *data = book.addSheet(u"Data"_s);
    data->setValue(0, 0, Value::number(3));
    // A2 names "List" before any sheet has that name.
    fill(book, {u"A1==Data!A1*2"_s, u"A2==List!A1"_s});
    const QStringList original = dump(book);

    // Three refusals: a name in use, a character not allowed in names, and an index without a
    // sheet. None may leave a step behind.
    QVERIFY(!book.renameSheetStep(1, u"sheet1"_s)); // taken, case aside
    QVERIFY(!book.renameSheetStep(1, u"a:b"_s));
    QVERIFY(!book.renameSheetStep(5, u"Other"_s));
    QVERIFY(!book.errorString().isEmpty());
    QVERIFY(!book.undoStack().canUndo());

    QVERIFY(book.renameSheetStep(1, u"List"_s));
    QCOMPARE(book.undoStack().undoText(), u"Rename Sheet"_s);
    // A1 read the renamed sheet, so its text is rewritten. A2 is not, but its name now finds a
    // sheet and it shows 3.
    QCOMPARE(formulaAt(*book.sheet(0), u"A1"), u"=List!A1*2"_s);
    QCOMPARE(shownAt(*book.sheet(0), u"A2"), u"3"_s);
    const QStringList renamed = dump(book);

    book.undoStack().undo();
    QCOMPARE(book.sheet(1)->name(), u"Data"_s);
    // Undo has to restore A1 to "Data" without touching A2, which said "List" before the rename.
    // Replacing one name by the other throughout would change both.
    QCOMPARE(dump(book), original); // A2 still names "List", and reads nothing
    book.undoStack().redo();
    QCOMPARE(dump(book), renamed);
}

void TestSheetMoves::removeSheet()
{
    Workbook book;
    Sheet *data = book.addSheet(u"Data"_s);
    // Starts out as 3 + 4 = 7 once the values below are in. The formula on Sheet1 gives 3 * 4 + 1
    // = 13 through Data!A3.
    book.addSheet(u"Last"_s)->setFormula(0, 0, u"=SUM(Data!A1:A2)"_s);
    data->setValue(0, 0, Value::number(3));
    data->setValue(1, 0, Value::number(4));
    data->setFormula(2, 0, u"=A1*A2"_s);
    // The dump shows no sizes, so they are compared separately after the undo. Column C and row 5
    // hold no cells, and their sizes must come back even so.
    data->setColumnWidth(2, 20);
    data->setRowHeight(4, 30);
    fill(book, {u"A1==Data!A3+1"_s});
    // Taken while the sheet is in the workbook; the checks after the removal go by id and index,
    // not through the data pointer.
    const int id = data->id();
    const QStringList original = dump(book);

    QVERIFY(book.removeSheetStep(1));
    QCOMPARE(book.undoStack().undoText(), u"Delete Sheet"_s);
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s, u"Last"_s}));
    QVERIFY(!book.sheetById(id));
    QCOMPARE(formulaAt(*book.sheet(0), u"A1"), u"=#REF!+1"_s);
    // "Last" has moved up from index 2 to 1. Its range read the removed sheet, so it shows the
    // error as well.
    QCOMPARE(shownAt(*book.sheet(1), u"A1"), u"#REF!"_s);
    const QStringList removed = dump(book);

    book.undoStack().undo();
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s, u"Data"_s, u"Last"_s}));
    QCOMPARE(book.sheet(1)->id(), id);
    QCOMPARE(dump(book), original);
    QCOMPARE(book.sheet(1)->columnWidth(2), 20.0);
    QCOMPARE(book.sheet(1)->rowHeight(4), 30.0);
    // The sheet is back in the calculation, not only in the list.
    book.sheet(1)->setValue(0, 0, Value::number(5));
    // Data!A3 becomes 5 * 4 = 20, so A1 shows 21; the sum on the last sheet is 5 + 4 = 9.
    QCOMPARE(shownAt(*book.sheet(0), u"A1"), u"21"_s);
    QCOMPARE(shownAt(*book.sheet(2), u"A1"), u"9"_s);

    // Puts the old value back by hand, since that edit recorded no step. Otherwise the redo and
    // undo below would carry the 5 along and the last comparison would fail.
    book.sheet(1)->setValue(0, 0, Value::number(3));
    book.undoStack().redo();
    QCOMPARE(dump(book), removed);
    book.undoStack().undo();
    QCOMPARE(dump(book), original);
}

void TestSheetMoves::removeSheetRefusesTheLast()
{
    Workbook book;
    QVERIFY(!book.removeSheetStep(0));
    QVERIFY(!book.errorString().isEmpty());
    // An index without a sheet is refused in the same way as the last sheet.
    QVERIFY(!book.removeSheetStep(3));
    QCOMPARE(book.sheetCount(), 1);
    QVERIFY(!book.undoStack().canUndo());
    // The sheet that was added can be the last one left; the refused removal
    // leaves no step, so two undos lead back to the start.
    book.addSheetStep();
    // Leaves only the added sheet, which then cannot be removed either.
    QVERIFY(book.removeSheetStep(0));
    QVERIFY(!book.removeSheetStep(0));
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet2"_s}));
    book.undoStack().undo();
    book.undoStack().undo();
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s}));
    QVERIFY(!book.undoStack().canUndo());
}

void TestSheetMoves::activeSheetAfterRemoval_data()
{
    QTest::addColumn<int>("active");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("activeAfter");

    // Sheets A, B, C, D.
    QTest::newRow("after the active one") << 1 << 3 << u"B"_s;
    // The active index has to drop from 2 to 1 for the same sheet to stay active.
    QTest::newRow("before the active one") << 2 << 0 << u"C"_s;
    // When the active sheet itself goes, its left neighbour takes over; the first sheet has none,
    // so there the next one does.
    QTest::newRow("the active one") << 2 << 2 << u"B"_s;
    QTest::newRow("the active first one") << 0 << 0 << u"B"_s;
    QTest::newRow("the active last one") << 3 << 3 << u"C"_s;
}

void TestSheetMoves::activeSheetAfterRemoval()
{
    QFETCH(int, active);
    QFETCH(int, removed);
    QFETCH(QString, activeAfter);

    Workbook book;
    book.renameSheet(0, u"A"_s);
    for (const QString &name : {u"B"_s, u"C"_s, u"D"_s})
        book.addSheet(name);
    book.setActiveSheetIndex(active);
    QVERIFY(book.removeSheetStep(removed));
    QCOMPARE(book.activeSheet()->name(), activeAfter);
    // Bringing the sheet back keeps the active sheet the same sheet.
    book.undoStack().undo();
    QCOMPARE(book.sheetNames(), QStringList({u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
    // After the undo the returned sheet is not made active again, even if it was active before the
    // removal.
    QCOMPARE(book.activeSheet()->name(), activeAfter);
}

void TestSheetMoves::moveSheet_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("order");

    // Sheets A, B, C, D; C is active.
    QTest::newRow("forward") << 0 << 2 << QStringList{u"B"_s, u"C"_s, u"A"_s, u"D"_s};
    QTest::newRow("backward") << 3 << 0 << QStringList{u"D"_s, u"A"_s, u"B"_s, u"C"_s};
    QTest::newRow("the active one") << 2 << 1 << QStringList{u"A"_s, u"C"_s, u"B"_s, u"D"_s};
    QTest::newRow("to the end") << 1 << 3 << QStringList{u"A"_s, u"C"_s, u"D"_s, u"B"_s};
}

void TestSheetMoves::moveSheet()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, order);

    Workbook book;
    book.renameSheet(0, u"A"_s);
    for (const QString &name : {u"B"_s, u"C"_s, u"D"_s})
        book.addSheet(name);
    // Reads two sheets by name, so A shows 2 + 3 = 5 in whatever order the sheets stand.
    book.sheet(0)->setFormula(0, 0, u"=C!A1+D!A1"_s);
    book.sheet(2)->setValue(0, 0, Value::number(2));
    book.sheet(3)->setValue(0, 0, Value::number(3));
    book.setActiveSheetIndex(2);

    QVERIFY(book.moveSheetStep(from, to));
    QCOMPARE(book.undoStack().undoText(), u"Move Sheet"_s);
    QCOMPARE(book.sheetNames(), order);
    // The active sheet is kept by identity: moving A from 0 to 2 shifts C to index 1, and the
    // active index must follow.
    QCOMPARE(book.activeSheet()->name(), u"C"_s);
    QCOMPARE(shownAt(*book.sheetByName(u"A"), u"A1"), u"5"_s);
    // References name sheets: editing after the move still reaches the reader.
    book.sheetByName(u"D")->setValue(0, 0, Value::number(10));
    // 2 + 10 = 12, so the dependency between the two sheets outlasts the change of their indices.
    QCOMPARE(shownAt(*book.sheetByName(u"A"), u"A1"), u"12"_s);

    book.undoStack().undo();
    QCOMPARE(book.sheetNames(), QStringList({u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
    QCOMPARE(book.activeSheetIndex(), 2);
    book.undoStack().redo();
    QCOMPARE(book.sheetNames(), order);
    QCOMPARE(book.activeSheet()->name(), u"C"_s);

    // With four sheets the highest target is 3. The variant without an undo step refuses a bad
    // index too.
    QVERIFY(!book.moveSheetStep(0, 4));
    QVERIFY(!book.moveSheet(-1, 0));
    QVERIFY(!book.errorString().isEmpty());
    QCOMPARE(book.sheetNames(), order);
}

void TestSheetMoves::editBeforeRemovalStillUndoes()
{
    Workbook book;
    book.addSheet(u"Data"_s);
    // setCellText writes to the active sheet, so the edit needs Data to be active first.
    book.setActiveSheetIndex(1);
    book.setCellText(0, 0, u"7"_s);
    book.setActiveSheetIndex(0);
    book.setCellText(0, 0, u"=Data!A1*2"_s);
    // 7 * 2 = 14, read across sheets.
    QCOMPARE(shownAt(*book.sheet(0), u"A1"), u"14"_s);
    QVERIFY(book.removeSheetStep(1));
    book.undoStack().undo(); // the sheet is back
    book.undoStack().undo(); // the formula goes
    book.undoStack().undo(); // and the typing into the sheet that was removed
    // The oldest step was recorded before the removal, so it must still reach its sheet after that
    // sheet was taken out and put back.
    QVERIFY(!book.sheet(1)->findCell(0, 0));
    book.undoStack().redo();
    book.undoStack().redo();
    // Two redos bring back the 7 and the formula; the third repeats the removal and has to rewrite
    // the reference again.
    QCOMPARE(shownAt(*book.sheet(0), u"A1"), u"14"_s);
    book.undoStack().redo();
    QCOMPARE(book.sheetCount(), 1);
    QCOMPARE(formulaAt(*book.sheet(0), u"A1"), u"=#REF!*2"_s);
}

void TestSheetMoves::undoneStepsOwningSheetsAreDropped()
{
    // An undone insertion owns its sheet until a new edit drops the step; a
    // removal owns its sheet while it stays done. Both must free it cleanly
    // (the sanitizer build tells).
    Workbook book;
    // The pointer may be used only up to the undo: from then on the step owns the sheet, and the
    // next edit drops that step.
    Sheet *added = book.addSheetStep();
    added->setFormula(0, 0, u"=Sheet1!A1"_s);
    book.undoStack().undo();
    book.setCellText(0, 0, u"1"_s);
    QVERIFY(!book.undoStack().canRedo());
    QCOMPARE(book.sheetCount(), 1);

    // Its formula reads Sheet1, so the sheet has a dependency on a sheet that outlives it when the
    // removal step is dropped.
    book.addSheet(u"Gone"_s)->setFormula(0, 0, u"=Sheet1!A1*2"_s);
    QVERIFY(book.removeSheetStep(1));
    // With room for one step, the next edit pushes out the removal, and the sheet it owned goes
    // too.
    book.undoStack().setLimit(1);
    book.setCellText(1, 0, u"2"_s); // the removal falls off the history
    QCOMPARE(book.undoStack().count(), 1);
    QCOMPARE(book.sheetNames(), QStringList({u"Sheet1"_s}));
    book.reset();
    // Resetting leaves a single sheet, as a new workbook has.
    QCOMPARE(book.sheetCount(), 1);
}

// Defines main(), so this test builds into a program separate from other tests that define their
// own.
QTEST_GUILESS_MAIN(TestSheetMoves)
#include "TestSheetMoves.moc"
