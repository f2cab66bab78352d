// Commands on the selection: clipboard, insert and delete with the shift
// dialog, Format Cells, undo.
#include "NextDialog.h"
#include "ScriptedPrompts.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/FormatCellsDialog.h"
#include "sheet/widget/SheetClipboard.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/ShiftDialog.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
// Gives what a user would have typed into the cell: the formula itself, not its result, or else
// the plain text. A missing cell gives an empty string, so isEmpty() on it holds for a cell that
// is gone as well as for one with no text.
QString typed(const Workbook &book, int row, int column)
{
    const Cell *c = book.CellAt(row, column);
    return !c ? QString() : c->hasFormula() ? c->formulaText() : c->text();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each row of its data, so the
// tests start with a new workbook, an empty selection of scripted answers and an undo history of
// their own.
class TestSheetCommands : public QObject
{
    Q_OBJECT

    Workbook *book = nullptr;
    SpreadSheetWidget *widget = nullptr;
    ScriptedPrompts *prompts = nullptr;

private slots:
    void init()
    {
        prompts = new ScriptedPrompts;
        book = new Workbook;
        widget = new SpreadSheetWidget(*book);
        widget->resize(600, 400);
        // The widget is really shown because the tests ask for visible tabs and send it keys.
        widget->show();
    }
    void cleanup()
    {
        // The reverse of the order in init(): the widget was built on the workbook, so it goes
        // first.
        delete widget;
        delete book;
        delete prompts;
    }

    void copyAndPasteShiftsRelativeReferences()
    {
        // A1 is 1 and A2 is 2, so B1 is 10, C1 is 1+2=3 and B2 is 3.
        book->setCellTexts(0, 0, {{u"1"_s, u"=A1*10"_s, u"=$A$1+A2"_s}, {u"2"_s, u"=SUM(A1:A2)"_s, u"이름"_s}});
        widget->select(CellRange{0, 0, 1, 2});
        widget->copy();
        const QMimeData *data = QApplication::clipboard()->mimeData();
        // Other programs get the results, not the formulas, with tabs between cells and a line
        // break after each row, the last one included.
        QCOMPARE(data->text(), u"1\t10\t3\n2\t3\t이름\n"_s);
        QVERIFY(data->html().contains(u"<td>이름</td>"_s));

        // From A1 to D5 is four rows down and three columns right. Relative references move by as
        // much, so A1 becomes D5 and A2 becomes D6, while $A$1 stays.
        widget->select(CellRange::cell(4, 3));
        widget->paste();
        QCOMPARE(typed(*book, 4, 3), u"1"_s);
        QCOMPARE(typed(*book, 4, 4), u"=D5*10"_s);
        QCOMPARE(typed(*book, 4, 5), u"=$A$1+D6"_s);
        QCOMPARE(typed(*book, 5, 4), u"=SUM(D5:D6)"_s);
        // The moved formula is also worked out anew: D5+D6 is 1+2.
        QCOMPARE(book->CellAt(5, 4)->displayText(), u"3"_s);
        // After the paste the selection covers the whole pasted block, not just the cell that was
        // picked.
        QCOMPARE(widget->selectionBounds(), (CellRange{4, 3, 5, 5}));
        // A reference pushed off the grid's top becomes an error, not a wrap-around.
        widget->select(CellRange{0, 1, 0, 1});
        // B1 holds =A1*10. Pasted into A1, one column to the left, its reference would need a
        // column before A.
        widget->copy();
        widget->select(CellRange::cell(0, 0));
        widget->paste();
        QVERIFY(typed(*book, 0, 0).contains(u"#REF!"_s));

        // A paste is one step of undo.
        book->undoStack().undo();
        // The first undo takes back the paste into A1, this one the paste at D5.
        book->undoStack().undo();
        QVERIFY(book->CellAt(4, 3) == nullptr || typed(*book, 4, 3).isEmpty());
    }

    void pasteFromOtherPrograms()
    {
        // As spreadsheets write it: quoted fields keep tabs, line breaks and quotes.
        auto *data = new QMimeData;
        data->setText(u"홍길동\t01012345678\r\n\"a\tb\"\t\"two\nlines \"\"q\"\"\"\r\n"_s);
        // The clipboard takes ownership of `data`, so the test doesn't delete it.
        QApplication::clipboard()->setMimeData(data);
        widget->select(CellRange::cell(2, 0));
        widget->paste();
        QCOMPARE(typed(*book, 2, 0), u"홍길동"_s);
        QCOMPARE(typed(*book, 2, 1), u"01012345678"_s); // a leading zero keeps it text
        QCOMPARE(typed(*book, 3, 0), u"a\tb"_s);
        QCOMPARE(typed(*book, 3, 1), u"two\nlines \"q\""_s);
        // The text ends with a line break, which must not count as one more row.
        QVERIFY(!book->CellAt(4, 0));
        // Two tabs in a row hold an empty field between them, which has to be kept or the later
        // fields would slip to the left.
        QCOMPARE(clipboard::parseTabSeparated(u"x\t\ty"_s), (QList<QStringList>{{u"x"_s, u""_s, u"y"_s}}));
    }

    // Cut marks the cells; Paste moves them, and the formulas that point at
    // them follow, in one step. Escape lets the cut go.
    void cutThenPasteMoves()
    {
        // A1 and B1 will be moved, while C1 stays behind and points into the moved cells.
        book->setCellTexts(0, 0, {{u"5"_s, u"=A1+1"_s, u"=A1*2"_s}});
        widget->select(CellRange{0, 0, 0, 1});
        widget->cut();
        QCOMPARE(typed(*book, 0, 0), u"5"_s); // nothing moves before the paste
        QCOMPARE(widget->pendingCut(), (CellRange{0, 0, 0, 1}));
        // Counted after the cut, so the one further step expected below is the paste alone.
        const int steps = book->undoStack().count();
        widget->select(CellRange::cell(3, 0));
        widget->paste();
        QVERIFY(typed(*book, 0, 0).isEmpty() && typed(*book, 0, 1).isEmpty());
        QCOMPARE(typed(*book, 3, 0), u"5"_s);
        // B1 moves together with the A1 it refers to, so its reference follows to A4. C1 didn't
        // move, but it follows its target in the same way and still gives 10.
        QCOMPARE(typed(*book, 3, 1), u"=A4+1"_s);
        QCOMPARE(typed(*book, 0, 2), u"=A4*2"_s);
        QCOMPARE(book->CellAt(0, 2)->displayText(), u"10"_s);
        QVERIFY(!widget->pendingCut().isValid());
        QCOMPARE(book->undoStack().count(), steps + 1);
        // A single undo must bring back both the moved cells and the reference in C1.
        widget->undo();
        QCOMPARE(typed(*book, 0, 0), u"5"_s);
        QCOMPARE(typed(*book, 0, 1), u"=A1+1"_s);
        QCOMPARE(typed(*book, 0, 2), u"=A1*2"_s);
        QVERIFY(typed(*book, 3, 0).isEmpty());

        widget->select(CellRange::cell(0, 0));
        widget->cut();
        QTest::keyClick(widget->view(), Qt::Key_Escape);
        QVERIFY(!widget->pendingCut().isValid());
        widget->select(CellRange::cell(5, 0));
        // With the cut let go by Escape, this paste has nothing to move: A1 keeps its 5 and A6
        // stays empty.
        widget->paste();
        QCOMPARE(typed(*book, 0, 0), u"5"_s);
        QVERIFY(typed(*book, 5, 0).isEmpty());
    }

    // The sheet tabs: "+" adds a sheet, renaming happens in place, deleting
    // asks and never takes the last one; each is one undo step.
    void sheetTabCommandsUndo()
    {
        QTabBar *tabs = widget->sheetTabs();
        QVERIFY(tabs->isVisible());
        widget->findChild<QToolButton *>(u"addSheet"_s)->click();
        QCOMPARE(tabs->count(), 2);
        // The new sheet becomes the active one, so the renaming and deleting below act on it.
        QCOMPARE(book->activeSheetIndex(), 1);
        QCOMPARE(tabs->tabText(1), u"Sheet2"_s);
        widget->renameSheet();
        auto *box = widget->findChild<QLineEdit *>(u"sheetNameEditor"_s);
        QVERIFY(box);
        box->setText(u"명단"_s);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(tabs->tabText(1), u"명단"_s);
        // The closed editor is deleted later, through the event loop. Until that is done, the
        // search by name below could find the old box instead of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the first box goes
        widget->renameSheet();
        box = widget->findChild<QLineEdit *>(u"sheetNameEditor"_s);
        box->setText(u"a/b"_s);
        QTest::keyClick(box, Qt::Key_Return);
        // The slash is not allowed in a sheet name, so one message box appears and the tab keeps
        // its old name. The refused name must not add an undo step either, or the three undos
        // below wouldn't come out even.
        QCOMPARE(prompts->boxes.size(), 1); // the name is refused with a reason
        QCOMPARE(tabs->tabText(1), u"명단"_s);
        // The answer to the question that deleting asks has to be ready beforehand.
        prompts->answers = {Prompts::Answer::Yes};
        widget->deleteSheet();
        QCOMPARE(tabs->count(), 1);
        widget->deleteSheet(); // the last sheet stays
        QCOMPARE(tabs->count(), 1);
        // The undos run backwards through the deletion, the renaming and the adding of the sheet.
        // The deleted sheet comes back with its new name.
        widget->undo();
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(1), u"명단"_s);
        widget->undo();
        QCOMPARE(tabs->tabText(1), u"Sheet2"_s);
        widget->undo();
        QCOMPARE(tabs->count(), 1);
    }

    // `choice` is the object name of a radio button in the dialog, by which the test finds and
    // clicks it.
    void insertAndDeleteThroughTheShiftDialog_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<CellPos>("movedTo"); // where the old B2 ("x") went
        QTest::newRow("insert right") << true << u"cellsRight"_s << CellPos{1, 2};
        QTest::newRow("insert down") << true << u"cellsDown"_s << CellPos{2, 1};
        QTest::newRow("insert rows") << true << u"entireRow"_s << CellPos{2, 1};
        QTest::newRow("insert columns") << true << u"entireColumn"_s << CellPos{1, 2};
        QTest::newRow("delete left") << false << u"cellsLeft"_s << CellPos{1, 1};
        QTest::newRow("delete up") << false << u"cellsUp"_s << CellPos{1, 1};
    }
    void insertAndDeleteThroughTheShiftDialog()
    {
        QFETCH(bool, insert);
        QFETCH(QString, choice);
        QFETCH(CellPos, movedTo);
        // B2 is the selected cell; for deletes it goes and its neighbour C2 or B3 arrives.
        book->setCellTexts(0, 0, {{u"a"_s, u"b"_s, u"c"_s}, {u"d"_s, u"x"_s, u"right"_s}, {u"g"_s, u"below"_s, u"i"_s}});
        // A6 points at the cell that is about to move or go, to show what happens to references.
        book->setCellText(5, 0, u"=B2"_s);
        widget->select(CellRange::cell(1, 1));
        bool seen = false;
        // Must be set up before the command: the command doesn't return until the dialog is
        // closed, and the timer fires inside the dialog's own event loop. The captured locals are
        // still alive at that point.
        onNextDialog<ShiftDialog>([&](ShiftDialog &d) { d.findChild<QRadioButton *>(choice)->click(); }, true, &seen);
        insert ? widget->insertCells() : widget->deleteCells();
        QVERIFY(seen);
        QVERIFY(prompts->boxes.isEmpty());
        if (insert) {
            QCOMPARE(typed(*book, movedTo.row, movedTo.column), u"x"_s);
            QVERIFY(typed(*book, 1, 1).isEmpty());
            // The formula follows its cell.
            const int formulaRow = choice == u"entireRow"_s ? 6 : 5;
            QCOMPARE(typed(*book, formulaRow, 0), u"=" + cellName(movedTo.row, movedTo.column));
        } else {
            // Deleting B2 pulls in C2 from the right or B3 from below. The cell that A6 pointed at
            // is gone, so its formula turns into an error and doesn't take on the newcomer.
            QCOMPARE(typed(*book, 1, 1), choice == u"cellsLeft"_s ? u"right"_s : u"below"_s);
            QCOMPARE(typed(*book, 5, 0), u"=#REF!"_s);
        }
        widget->undo();
        QCOMPARE(typed(*book, 1, 1), u"x"_s);
        QCOMPARE(typed(*book, 5, 0), u"=B2"_s);
    }

    void shiftDialogCancelAndSeveralAreas()
    {
        book->setCellText(1, 1, u"x"_s);
        widget->select(CellRange::cell(1, 1));
        bool seen = false;
        onNextDialog<ShiftDialog>([](ShiftDialog &) {}, false, &seen);
        widget->deleteCells();
        QVERIFY(seen);
        QCOMPARE(typed(*book, 1, 1), u"x"_s);
        // The one step is the text typed at the start; the cancelled dialog added none.
        QCOMPARE(book->undoStack().count(), 1);

        widget->select(CellRange::cell(0, 0));
        // The second argument adds B2's far neighbour D4 to the selection, which now has two
        // separate areas.
        widget->select(CellRange::cell(3, 3), true);
        for (auto command : {&SpreadSheetWidget::insertCells, &SpreadSheetWidget::deleteCells}) {
            prompts->clear();
            seen = false;
            onNextDialog<ShiftDialog>([](ShiftDialog &) {}, true, &seen);
            (widget->*command)();
            // No dialog opens, so the timer from onNextDialog is still waiting. It is run off
            // here, finds no dialog and leaves `seen` false; otherwise it could fire later, in the
            // next round's dialog or after `seen` is gone.
            QCoreApplication::processEvents();
            QVERIFY(!seen); // refused before asking
            QCOMPARE(prompts->boxes.size(), 1);
            QCOMPARE(prompts->boxes[0].icon, Prompts::Icon::Error);
            QVERIFY(prompts->boxes[0].text.contains(u"여러 영역"_s));
        }
        QCOMPARE(typed(*book, 1, 1), u"x"_s);
    }

    // Whole rows or columns ask too, with the matching choice offered first.
    void wholeRowsAndColumnsAskWithTheirChoicePreselected_data()
    {
        QTest::addColumn<bool>("insert");
        QTest::addColumn<CellRange>("area");
        QTest::addColumn<QString>("preselected");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("atB2"); // what B2 holds afterwards
        QTest::newRow("delete rows") << false << CellRange::rows(1, 1) << u"entireRow"_s << true << u"below"_s;
        QTest::newRow("delete columns") << false << CellRange::columns(1, 1) << u"entireColumn"_s << true << u"right"_s;
        QTest::newRow("insert rows") << true << CellRange::rows(1, 1) << u"entireRow"_s << true << QString();
        QTest::newRow("insert columns") << true << CellRange::columns(1, 1) << u"entireColumn"_s << true << QString();
        QTest::newRow("delete rows, cancelled") << false << CellRange::rows(1, 1) << u"entireRow"_s << false << u"x"_s;
        QTest::newRow("insert columns, cancelled") << true << CellRange::columns(1, 1) << u"entireColumn"_s << false << u"x"_s;
    }
    void wholeRowsAndColumnsAskWithTheirChoicePreselected()
    {
        QFETCH(bool, insert);
        QFETCH(CellRange, area);
        QFETCH(QString, preselected);
        QFETCH(bool, ok);
        QFETCH(QString, atB2);
        book->setCellTexts(0, 0, {{u"a"_s, u"b"_s, u"c"_s}, {u"d"_s, u"x"_s, u"right"_s}, {u"g"_s, u"below"_s, u"i"_s}});
        const int steps = book->undoStack().count();
        widget->select(area);
        QCOMPARE(widget->selectionAreas(), QList<CellRange>{area});
        bool seen = false;
        QString checked;
        // The dialog is only looked at, nothing is clicked. OK then runs with the choice that was
        // offered, so the cell checks below also show that this choice is the one carried out.
        onNextDialog<ShiftDialog>([&](ShiftDialog &d) {
            for (QRadioButton *b : d.findChildren<QRadioButton *>())
                if (b->isChecked())
                    checked = b->objectName();
        }, ok, &seen);
        insert ? widget->insertCells() : widget->deleteCells();
        QVERIFY(seen);
        QCOMPARE(checked, preselected);
        QVERIFY(prompts->boxes.isEmpty());
        QCOMPARE(typed(*book, 1, 1), atB2);
        QCOMPARE(book->undoStack().count(), steps + (ok ? 1 : 0));
        // For whole rows x is now in B3, for whole columns in C2.
        if (ok && insert) // the old B2 moved one row down or one column right
            QCOMPARE(typed(*book, area.isEntireRows() ? 2 : 1, area.isEntireRows() ? 1 : 2), u"x"_s);
    }

    // The cell text bar above the sheet, wired as the window wires it: every
    // change typed there goes into the top-left cell of the selection.
    void typingInTheTextBarIsOneStepPerCell()
    {
        QLineEdit bar;
        connect(&bar, &QLineEdit::textChanged, widget, [&] {
            // Only typing counts: a change of the text while the bar has no focus must not be
            // written to a cell.
            if (!bar.hasFocus())
                return;
            // Looked up at each change, so after a move of the selection the same bar writes to
            // the new cell.
            const CellPos target = widget->selectionBounds().topLeft();
            book->setCellText(target.row, target.column, bar.text());
            widget->cellsChanged();
        });
        bar.show();
        book->setCellText(0, 0, u"old"_s);
        const int steps = book->undoStack().count();
        widget->setActiveCell(0, 0);
        bar.activateWindow();
        bar.setFocus();
        // The window system hands over the focus some time later. Keys sent before that would be
        // dropped by the check in the handler above.
        QTRY_VERIFY(bar.hasFocus());
        // Selects all the text in the bar, so the keys that follow replace it.
        QTest::keyClick(&bar, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&bar, u"2145550101"_s);
        QCOMPARE(typed(*book, 0, 0), u"2145550101"_s);
        // Ten keys set the cell ten times, yet they have to merge into one step.
        QCOMPARE(book->undoStack().count(), steps + 1);
        // The widened column is part of the same step.
        QVERIFY(book->activeSheet()->columnWidths().contains(0));

        // Another cell is another step; so is coming back to the first one.
        widget->setActiveCell(0, 1);
        QTest::keyClick(&bar, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&bar, u"name"_s);
        QCOMPARE(typed(*book, 0, 1), u"name"_s);
        widget->setActiveCell(0, 0);
        QTest::keyClick(&bar, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&bar, u"7"_s);
        QCOMPARE(typed(*book, 0, 0), u"7"_s);
        // The three steps are the number in A1, the name in B1 and the 7 in A1 again. The two
        // edits of A1 don't merge, as B1 was edited in between.
        QCOMPARE(book->undoStack().count(), steps + 3);

        widget->undo();
        QCOMPARE(typed(*book, 0, 0), u"2145550101"_s);
        widget->undo();
        QVERIFY(typed(*book, 0, 1).isEmpty());
        widget->undo();
        QCOMPARE(typed(*book, 0, 0), u"old"_s);
        // The width that came with the typed number goes away in the same undo, and returns with
        // the redo below.
        QVERIFY(!book->activeSheet()->columnWidths().contains(0));
        widget->redo();
        QCOMPARE(typed(*book, 0, 0), u"2145550101"_s);
        QVERIFY(book->activeSheet()->columnWidths().contains(0));

        // Two edits of one cell in the grid's own editor stay two steps.
        const int before = book->undoStack().index();
        QAbstractItemModel *model = widget->model();
        model->setData(model->index(5, 0), u"a"_s);
        model->setData(model->index(5, 0), u"b"_s);
        QCOMPARE(book->undoStack().index(), before + 2);
        widget->undo();
        QCOMPARE(typed(*book, 5, 0), u"a"_s);
    }

    void formatCellsAppliesOnlyWhatChanged()
    {
        book->setCellTexts(0, 0, {{u"1"_s, u"2"_s}});
        book->changeFormat(CellRange::cell(0, 1), [](CellFormat &f) { f.setItalic(true); });
        widget->select(CellRange{0, 0, 0, 1});
        widget->setActiveCell(0, 0);
        // The range is selected once more after A1 was made the active cell, so the dialog opens
        // on both cells whatever setActiveCell() does to the selection.
        widget->select(CellRange{0, 0, 0, 1});
        bool seen = false;
        int firstPage = -1;
        onNextDialog<FormatCellsDialog>([&](FormatCellsDialog &d) {
            firstPage = d.pages()->currentIndex();
            // Two settings are changed on different controls. Only these may be carried to the
            // cells; the rest of what the dialog shows, such as A1 not being italic, must not
            // overwrite B1.
            d.findChild<QCheckBox *>(u"bold"_s)->setChecked(true);
            d.findChild<QComboBox *>(u"numberFormat"_s)->setCurrentText(u"0.00"_s);
        }, true, &seen);
        widget->formatCells();
        QVERIFY(seen);
        QCOMPARE(firstPage, 0);
        QVERIFY(book->CellAt(0, 0)->format().bold());
        QVERIFY(book->CellAt(0, 1)->format().bold());
        QVERIFY(book->CellAt(0, 1)->format().italic()); // kept: the dialog showed A1's format
        QCOMPARE(book->CellAt(0, 0)->displayText(), u"1.00"_s);
        // One undo takes back the bold type and the number format together.
        widget->undo();
        QVERIFY(!book->CellAt(0, 0)->format().bold());
        QCOMPARE(book->CellAt(0, 0)->displayText(), u"1"_s);
    }
};

// These tests need real widgets, focus and a clipboard, so they run with a full QApplication.
QTEST_MAIN(TestSheetCommands)
#include "TestSheetCommands.moc"
