// The sheet view: the model adapter, typing into cells, moving with Enter and
// Tab, the notification before the active cell moves, and selection areas.
#include "sheet/Workbook.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabBar>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
QString typed(const Workbook &book, int row, int column)
{
    const Cell *c = book.CellAt(row, column);
    return !c ? QString() : c->hasFormula() ? c->formulaText() : c->text();
}
} // namespace

class TestSheetView : public QObject
{
    Q_OBJECT

    Workbook *book = nullptr;
    SpreadSheetWidget *widget = nullptr;
    SheetView *view = nullptr;
    QList<std::tuple<int, int, int, int>> moves; // new row, new column, current row and column at the time

    // Keys go to whoever has the focus: the view, or the editor the first key opened.
    void type(const QString &text)
    {
        for (QChar ch : text)
            QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(QApplication::focusWidget(), k, m); }
    void click(int row, int column, Qt::KeyboardModifiers m = {})
    {
        const QRect r = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, m, r.center());
    }

private slots:
    void init()
    {
        book = new Workbook;
        widget = new SpreadSheetWidget(*book);
        view = widget->view();
        moves.clear();
        connect(widget, &SpreadSheetWidget::activeCellChanging, this, [this](int row, int column) {
            const CellPos now = widget->activeCell();
            moves.append({row, column, now.row, now.column});
        });
        widget->resize(800, 500);
        widget->show();
        widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(widget));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
    }
    void cleanup()
    {
        delete widget;
        delete book;
    }

    void modelPassesTheTesterThroughEdits()
    {
        Workbook b;
        b.setCellText(0, 0, u"홍길동"_s);
        b.setCellText(0, 1, u"010-1234-5678"_s);
        b.setCellText(2, 1, u"1234.5"_s);
        b.setCellText(3, 2, u"=B3*2"_s);
        SheetModel model(b);
        model.setExtent(12, 5); // the tester walks every cell
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 12);
        QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), u"C"_s);
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), u"1"_s);
        QCOMPARE(model.data(model.index(0, 0)).toString(), u"홍길동"_s);
        QCOMPARE(model.data(model.index(3, 2)).toString(), u"2469"_s);
        QCOMPARE(model.data(model.index(3, 2), Qt::EditRole).toString(), u"=B3*2"_s);
        QVERIFY(!model.data(model.index(5, 4)).isValid());
        // Numbers stand to the right, text to the left.
        QVERIFY(Qt::Alignment(model.data(model.index(2, 1), Qt::TextAlignmentRole).toInt()) & Qt::AlignRight);
        QVERIFY(Qt::Alignment(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt()) & Qt::AlignLeft);
        // An edit through the model recalculates its dependents.
        QVERIFY(model.setData(model.index(2, 1), u"10"_s));
        QCOMPARE(model.data(model.index(3, 2)).toString(), u"20"_s);
        b.addSheet(u"Other"_s);
        b.setActiveSheetIndex(1);
        model.sheetReplaced();
        QVERIFY(!model.data(model.index(0, 0)).isValid());
        // The whole grid, answered without anything per row.
        SheetModel full(b);
        QCOMPARE(full.rowCount(), MaxRows);
        QVERIFY(!full.data(full.index(MaxRows - 1, MaxColumns - 1)).isValid());
    }

    void typingEnterTabAndEscape()
    {
        book->setCellText(0, 0, u"old"_s);
        widget->setActiveCell(0, 0);
        type(u"new"_s); // typing over a cell replaces it
        key(Qt::Key_Return);
        QCOMPARE(typed(*book, 0, 0), u"new"_s);
        QCOMPARE(widget->activeCell(), (CellPos{1, 0}));
        type(u"=1+2"_s);
        key(Qt::Key_Tab);
        QCOMPARE(typed(*book, 1, 0), u"=1+2"_s);
        QCOMPARE(book->CellAt(1, 0)->displayText(), u"3"_s);
        QCOMPARE(widget->activeCell(), (CellPos{1, 1}));
        // Enter and Tab without an editor move too.
        key(Qt::Key_Return);
        key(Qt::Key_Tab);
        QCOMPARE(widget->activeCell(), (CellPos{2, 2}));
        // F2 edits what is there; Escape throws the edit away.
        widget->setActiveCell(0, 0);
        key(Qt::Key_F2);
        type(u"er"_s);
        key(Qt::Key_Return);
        QCOMPARE(typed(*book, 0, 0), u"newer"_s);
        widget->setActiveCell(0, 0);
        type(u"zzz"_s);
        key(Qt::Key_Escape);
        QCOMPARE(typed(*book, 0, 0), u"newer"_s);
        QCOMPARE(widget->activeCell(), (CellPos{0, 0}));
        // Delete clears the selection's contents; undo brings them back.
        widget->select(CellRange{0, 0, 1, 0});
        key(Qt::Key_Delete);
        QVERIFY(typed(*book, 0, 0).isEmpty() && typed(*book, 1, 0).isEmpty());
        widget->undo();
        QCOMPARE(typed(*book, 0, 0), u"newer"_s);
        QCOMPARE(typed(*book, 1, 0), u"=1+2"_s);
    }

    void typingKoreanThroughTheInputMethod()
    {
        widget->setActiveCell(3, 1);
        QInputMethodEvent commit;
        commit.setCommitString(u"김철수"_s);
        QApplication::sendEvent(view, &commit);
        key(Qt::Key_Return);
        QCOMPARE(typed(*book, 3, 1), u"김철수"_s);
    }

    void activeCellChangingComesBeforeTheMove()
    {
        widget->setActiveCell(0, 0);
        moves.clear();
        key(Qt::Key_Down);
        key(Qt::Key_Right);
        type(u"7"_s);
        key(Qt::Key_Return); // commits and moves down
        key(Qt::Key_Tab);
        click(5, 3);
        click(5, 3); // no move, no notification
        const QList<std::tuple<int, int, int, int>> expected = {
            {1, 0, 0, 0}, {1, 1, 1, 0}, {2, 1, 1, 1}, {2, 2, 2, 1}, {5, 3, 2, 2}};
        QCOMPARE(moves, expected);
        QCOMPARE(typed(*book, 1, 1), u"7"_s);
    }

    void severalAreasAndWholeColumns()
    {
        click(1, 1);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->visualRect(view->model()->index(4, 3)).center());
        // Ctrl stays down while dragging.
        const QPoint to = view->visualRect(view->model()->index(6, 4)).center();
        QMouseEvent drag(QEvent::MouseMove, to, view->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::ControlModifier);
        QApplication::sendEvent(view->viewport(), &drag);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                            view->visualRect(view->model()->index(6, 4)).center());
        click(0, 6, Qt::ControlModifier);
        const QList<CellRange> areas = widget->selectionAreas();
        QCOMPARE(areas.size(), 3);
        QVERIFY(areas.contains(CellRange::cell(1, 1)));
        QVERIFY(areas.contains((CellRange{4, 3, 6, 4})));
        QCOMPARE(widget->selectionBounds(), (CellRange{0, 1, 6, 6}));

        QHeaderView *columns = view->horizontalHeader();
        QTest::mouseClick(columns->viewport(), Qt::LeftButton, {},
                          QPoint(columns->sectionViewportPosition(2) + columns->sectionSize(2) / 2, columns->height() / 2));
        QCOMPARE(widget->selectionAreas(), QList<CellRange>{CellRange::columns(2, 2)});
        QHeaderView *rows = view->verticalHeader();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          QPoint(rows->width() / 2, rows->sectionViewportPosition(4) + rows->sectionSize(4) / 2));
        QCOMPARE(widget->selectionAreas(), QList<CellRange>{CellRange::rows(4, 4)});
    }

    void sheetTabsShowOnlyWithSeveralSheets()
    {
        QVERIFY(!widget->sheetTabs()->isVisible());
        book->addSheet(u"명단"_s);
        book->sheet(1)->setFromTypedText(0, 0, u"on second"_s);
        widget->workbookReplaced();
        QVERIFY(widget->sheetTabs()->isVisible());
        QCOMPARE(widget->sheetTabs()->tabText(1), u"명단"_s);
        widget->sheetTabs()->setCurrentIndex(1);
        QCOMPARE(book->activeSheetIndex(), 1);
        QCOMPARE(widget->model()->data(widget->model()->index(0, 0)).toString(), u"on second"_s);
    }

    // Stored sizes show; a row the user dragged goes back to the sheet's size
    // after the next change; a sheet switch shows the other sheet's sizes.
    void sheetSizesFollowTheSheet()
    {
        QHeaderView *rows = view->verticalHeader();
        QHeaderView *columns = view->horizontalHeader();
        const int defaultRow = rows->sectionSize(50);
        const int defaultColumn = columns->sectionSize(50);
        book->activeSheet()->setRowHeight(2, 40);
        book->activeSheet()->setColumnWidth(1, 30);
        widget->cellsChanged();
        QCOMPARE(rows->sectionSize(2), view->rowPixels(40));
        QCOMPARE(columns->sectionSize(1), view->columnPixels(30));
        QVERIFY(rows->sectionSize(2) > defaultRow && columns->sectionSize(1) > defaultColumn);

        rows->resizeSection(5, defaultRow * 3); // a drag the sheet does not keep
        book->setCellText(0, 0, u"x"_s);
        widget->cellsChanged();
        QCOMPARE(rows->sectionSize(5), defaultRow);
        QCOMPARE(rows->sectionSize(2), view->rowPixels(40));

        book->addSheet(u"Other"_s);
        widget->workbookReplaced();
        widget->sheetTabs()->setCurrentIndex(1);
        QCOMPARE(rows->sectionSize(2), defaultRow);
        QCOMPARE(columns->sectionSize(1), defaultColumn);
        widget->sheetTabs()->setCurrentIndex(0);
        QCOMPARE(rows->sectionSize(2), view->rowPixels(40));
    }
};

QTEST_MAIN(TestSheetView)
#include "TestSheetView.moc"
