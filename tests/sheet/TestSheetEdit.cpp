// Structural edits with reference adjustment, and undo/redo of every edit.
#include "SheetTestHelpers.h"

#include "sheet/model/Workbook.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;
using namespace sheettest;

// Runs edits on a small workbook and checks them through text: cells are dumped to strings before
// and after an edit, and the undo stack is walked back and forward to see that the same strings
// return. Setup goes through the sheet itself, while the edits under test go through the workbook,
// which records them for undo. Positions passed as numbers are zero-based, while the expected
// strings use cell names. The metatype declarations let ranges and shift modes travel through the
// test data table.
Q_DECLARE_METATYPE(sheet::CellRange)
Q_DECLARE_METATYPE(sheet::Shift)

class TestSheetEdit : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with structural() by the _data suffix, so the two names must change
    // together.
    void structural_data();
    void structural();
    void refusesToPushCellsOffTheGrid();
    void rowHeightsAndColumnWidthsMove();
    void typingUndoRedo();
    void pasteClearFormatUndoRedo();
    void undoHistoryIsLinear();
};

namespace {
// Sheet1: A1..A4 = 1..4, formulas in C10..C13; Sheet2!A1 reads Sheet1!A3.
void fixture(Workbook &book)
{
    // fill() splits at the first equals sign, so a doubled one leaves a formula that starts with
    // its own.
    fill(book, {u"A1=1"_s, u"A2=2"_s, u"A3=3"_s, u"A4=4"_s, u"C10==A1"_s, u"C11==SUM(A1:A4)"_s,
                u"C12==$A$3*2"_s, u"C13==A2+A4"_s});
    // Written straight to the new sheet, because fill() works on the active one.
    book.addSheet(u"Sheet2"_s)->setFormula(0, 0, u"=Sheet1!A3"_s);
}
} // namespace

// One edit per row, run on a fresh fixture. A single reference follows its cell, absolute or not;
// a range grows or shrinks when its whole width moves; a reference to a deleted cell turns into
// #REF!.
void TestSheetEdit::structural_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<CellRange>("range");
    QTest::addColumn<Shift>("shift");
    // The order matters: formula cells as the sheet stores them, row by row, then the Sheet2
    // formula, which carries no cell name.
    QTest::addColumn<QStringList>("expected"); // "cell formula -> value" on Sheet1, then Sheet2!A1

    // The range takes in the new empty row, so A1:A4 becomes A1:A5 and the sum stays 10. The
    // formulas themselves move down from C10 to C11.
    QTest::newRow("insert row 2") << true << CellRange::rows(1, 1) << Shift::EntireRows
        << QStringList{u"C11 =A1 -> 1"_s, u"C12 =SUM(A1:A5) -> 10"_s, u"C13 =$A$4*2 -> 6"_s,
                       u"C14 =A3+A5 -> 6"_s, u"=Sheet1!A4 -> 3"_s};
    // The range shrinks and loses the 2, giving 1+3+4 = 8, while the single reference to A2 has
    // nothing left to point at.
    QTest::newRow("delete row 2") << false << CellRange::rows(1, 1) << Shift::EntireRows
        << QStringList{u"C9 =A1 -> 1"_s, u"C10 =SUM(A1:A3) -> 8"_s, u"C11 =$A$2*2 -> 6"_s,
                       u"C12 =#REF!+A3 -> #REF!"_s, u"=Sheet1!A2 -> 3"_s};
    // With the whole range gone there is nothing to shrink to, so even SUM gets #REF!.
    QTest::newRow("delete rows 1-4") << false << CellRange::rows(0, 3) << Shift::EntireRows
        << QStringList{u"C6 =#REF! -> #REF!"_s, u"C7 =SUM(#REF!) -> #REF!"_s, u"C8 =#REF!*2 -> #REF!"_s,
                       u"C9 =#REF!+#REF! -> #REF!"_s, u"=#REF! -> #REF!"_s};
    QTest::newRow("insert column A") << true << CellRange::columns(0, 0) << Shift::EntireColumns
        << QStringList{u"D10 =B1 -> 1"_s, u"D11 =SUM(B1:B4) -> 10"_s, u"D12 =$B$3*2 -> 6"_s,
                       u"D13 =B2+B4 -> 6"_s, u"=Sheet1!B3 -> 3"_s};
    QTest::newRow("delete column A") << false << CellRange::columns(0, 0) << Shift::EntireColumns
        << QStringList{u"B10 =#REF! -> #REF!"_s, u"B11 =SUM(#REF!) -> #REF!"_s,
                       u"B12 =#REF!*2 -> #REF!"_s, u"B13 =#REF!+#REF! -> #REF!"_s, u"=#REF! -> #REF!"_s};
    // Column A moves alone: the formulas stay in C10..C13 but their references change as they do
    // for a whole inserted row.
    QTest::newRow("insert A2, shift down") << true << CellRange::cell(1, 0) << Shift::Down
        << QStringList{u"C10 =A1 -> 1"_s, u"C11 =SUM(A1:A5) -> 10"_s, u"C12 =$A$4*2 -> 6"_s,
                       u"C13 =A3+A5 -> 6"_s, u"=Sheet1!A4 -> 3"_s};
    QTest::newRow("delete A2, shift up") << false << CellRange::cell(1, 0) << Shift::Up
        << QStringList{u"C10 =A1 -> 1"_s, u"C11 =SUM(A1:A3) -> 8"_s, u"C12 =$A$2*2 -> 6"_s,
                       u"C13 =#REF!+A3 -> #REF!"_s, u"=Sheet1!A2 -> 3"_s};
    // The four numbers are first row, first column, last row, last column. The block covers the
    // full range, so the range moves with it to B1:B4.
    QTest::newRow("insert A1:A4, shift right") << true << CellRange{0, 0, 3, 0} << Shift::Right
        << QStringList{u"C10 =B1 -> 1"_s, u"C11 =SUM(B1:B4) -> 10"_s, u"C12 =$B$3*2 -> 6"_s,
                       u"C13 =B2+B4 -> 6"_s, u"=Sheet1!B3 -> 3"_s};
    // Only row 2 moves: a range that also covers rows that stay keeps its place.
    QTest::newRow("insert A2, shift right") << true << CellRange::cell(1, 0) << Shift::Right
        << QStringList{u"C10 =A1 -> 1"_s, u"C11 =SUM(A1:A4) -> 8"_s, u"C12 =$A$3*2 -> 6"_s,
                       u"C13 =B2+A4 -> 6"_s, u"=Sheet1!A3 -> 3"_s};
    // The formulas on Sheet1 are deleted, which leaves just the Sheet2 line to compare.
    QTest::newRow("delete C10:C13, shift up") << false << CellRange{9, 2, 12, 2} << Shift::Up
        << QStringList{u"=Sheet1!A3 -> 3"_s};
}

void TestSheetEdit::structural()
{
    QFETCH(bool, insert);
    QFETCH(CellRange, range);
    QFETCH(Shift, shift);
    QFETCH(QStringList, expected);

    Workbook book;
    fixture(book);
    const QStringList original = dump(book);
    QVERIFY(insert ? book.insertCells(range, shift) : book.deleteCells(range, shift));

    QStringList actual;
    const Sheet &s = *book.sheet(0);
    for (const Row &r : s.rows())
        for (const Cell &c : r.cells())
            if (c.hasFormula())
                actual << cellName(r.index(), c.column()) + u' ' + c.formulaText() + u" -> " + shown(c.value());
    const Cell *other = book.sheet(1)->findCell(0, 0);
    actual << other->formulaText() + u" -> " + shown(other->value());
    QCOMPARE(actual, expected);

    // Undo, redo and undo again: the second undo shows that a redone edit can still be taken back.
    // Full dumps are compared, so plain values count as well as formulas.
    const QStringList after = dump(book);
    book.undoStack().undo();
    QCOMPARE(dump(book), original);
    book.undoStack().redo();
    QCOMPARE(dump(book), after);
    book.undoStack().undo();
    QCOMPARE(dump(book), original);
}

// An insertion that would push a filled cell past the last row or column must fail as a whole, set
// an error text and leave cells and history as they were.
void TestSheetEdit::refusesToPushCellsOffTheGrid()
{
    Workbook book;
    // A1048576 lies in the last row and XFD2 in the last column, so each blocks one direction.
    fill(book, {u"A1=x"_s, u"A1048576=last"_s, u"XFD2=edge"_s});
    const QStringList before = dump(book);
    QVERIFY(!book.insertRows(0, 1));
    QVERIFY(!book.errorString().isEmpty());
    QVERIFY(!book.insertCells(CellRange::cell(1, 5), Shift::Right));
    QCOMPARE(dump(book), before);
    // Also shows that filling through the sheet records no undo step.
    QVERIFY(!book.undoStack().canUndo());
    // Other columns and rows can still move.
    QVERIFY(book.insertCells(CellRange::cell(0, 1), Shift::Down));
    // Row 1 has nothing in its last column, so x can move from A1 to B1.
    QVERIFY(book.insertCells(CellRange::cell(0, 0), Shift::Right));
    QCOMPARE(book.CellAt(0, 1)->text(), u"x"_s);
}

// Sizes move with their rows and columns even where no cell is stored. Height 30 goes from row
// index 5 to 7 after two inserted rows, width 20 from column index 2 to 1 after one deleted
// column.
void TestSheetEdit::rowHeightsAndColumnWidthsMove()
{
    Workbook book;
    Sheet &s = *book.activeSheet();
    s.setRowHeight(5, 30);
    s.setColumnWidth(2, 20);
    QVERIFY(book.insertRows(0, 2));
    QVERIFY(book.deleteColumns(0, 1));
    QCOMPARE(s.rowHeight(7), 30.0);
    QCOMPARE(s.rowHeight(5), Sheet::DefaultRowHeight);
    QCOMPARE(s.columnWidth(1), 20.0);
    // The first undo brings the column back, the second takes the inserted rows out.
    book.undoStack().undo();
    book.undoStack().undo();
    QCOMPARE(s.rowHeight(5), 30.0);
    QCOMPARE(s.columnWidth(2), 20.0);
}

void TestSheetEdit::typingUndoRedo()
{
    Workbook book;
    book.setCellText(0, 0, u"5"_s);
    book.setCellText(0, 1, u"=A1*2"_s);
    book.setCellText(0, 0, u"7"_s);
    QCOMPARE(book.CellAt(0, 1)->text(), u"14"_s);
    QCOMPARE(book.undoStack().count(), 3);
    book.undoStack().undo();
    QCOMPARE(book.CellAt(0, 1)->text(), u"10"_s); // the dependent follows the undo
    book.undoStack().undo();
    QVERIFY(!book.CellAt(0, 1)); // the cell did not exist before typing
    book.undoStack().undo();
    QVERIFY(!book.CellAt(0, 0));
    QVERIFY(!book.undoStack().canUndo());
    book.undoStack().redo();
    book.undoStack().redo();
    QCOMPARE(book.CellAt(0, 1)->formulaText(), u"=A1*2"_s);
    QCOMPARE(book.CellAt(0, 1)->text(), u"10"_s);
}

// Four edits, each a single undo step however many cells it touches: paste, format, clear
// contents, clear all.
void TestSheetEdit::pasteClearFormatUndoRedo()
{
    Workbook book;
    fill(book, {u"B2=old"_s, u"D1==SUM(B1:C3)"_s});
    const QStringList start = dump(book);
    // The block starts at B1. Its rows differ in length: the last one has no field for C3.
    book.setCellTexts(0, 1, {{u"1"_s, u"2"_s}, {QString(), u"010-1234-5678"_s}, {u"=B1+C1"_s}});
    QCOMPARE(book.CellAt(1, 1)->text(), QString()); // the empty field cleared "old"
    QCOMPARE(book.CellAt(1, 2)->text(), u"010-1234-5678"_s);
    QCOMPARE(book.CellAt(2, 1)->text(), u"3"_s);
    // B1, C1 and B3 give 1+2+3; the phone number stays text and adds nothing.
    QCOMPARE(book.CellAt(0, 3)->text(), u"6"_s);
    const QStringList pasted = dump(book);

    CellFormat bold;
    bold.setBold(true);
    book.setFormat({0, 1, 2, 2}, bold);
    QVERIFY(book.CellAt(2, 2)->format().bold()); // formatting creates the cells
    book.clearCells({0, 1, 0, 2}, ClearMode::Contents);
    QVERIFY(book.CellAt(0, 1)->format().bold()); // contents go, format stays
    QCOMPARE(book.CellAt(0, 3)->text(), u"0"_s);
    book.clearCells({0, 0, 5, 5}, ClearMode::All);
    QCOMPARE(book.activeSheet()->rowCount(), 0);

    // These take back both clears and the formatting. The dump lists stored cells, even empty
    // ones, so a C3 left behind by the formatting would show up here.
    book.undoStack().undo();
    book.undoStack().undo();
    book.undoStack().undo();
    QCOMPARE(dump(book), pasted);
    book.undoStack().undo();
    QCOMPARE(dump(book), start);
    book.undoStack().redo();
    QCOMPARE(dump(book), pasted);
}

void TestSheetEdit::undoHistoryIsLinear()
{
    Workbook book;
    book.setCellText(0, 0, u"a"_s);
    book.setCellText(1, 0, u"b"_s);
    book.undoStack().undo();
    book.setCellText(2, 0, u"c"_s); // a new edit drops what could be redone
    QVERIFY(!book.undoStack().canRedo());
    // What remains is a and c; the undone b is gone.
    QCOMPARE(book.undoStack().count(), 2);
    QCOMPARE(book.undoStack().undoText(), u"Typing"_s);
    book.undoStack().undo();
    book.undoStack().undo();
    QCOMPARE(book.activeSheet()->rowCount(), 0);
}

// The Q_OBJECT class is declared in this .cpp, so its moc output is included after it, where the
// declaration is visible.
QTEST_GUILESS_MAIN(TestSheetEdit)
#include "TestSheetEdit.moc"
