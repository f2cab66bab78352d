// The sheet view: the model adapter, typing into cells, moving with Enter and
// Tab, the notification before the active cell moves, and selection areas.
#include "sheet/model/RangeEdits.h"
#include "sheet/model/Workbook.h"
#include "sheet/print/PageRenderer.h"
#include "sheet/widget/CellText.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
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

// A paint device that keeps the texts drawn on it, where they start and how
// wide they are, so a test reads what a cell shows rather than its pixels.
struct DrawnText {
    QString text;
    double left;
    double right;
};
class TextRecorder : public QPaintDevice
{
    class Engine : public QPaintEngine
    {
    public:
        explicit Engine(QList<DrawnText> &out) : QPaintEngine(AllFeatures), m_out(out) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF &p, const QTextItem &item) override
        {
            const QPointF at = painter()->transform().map(p);
            m_out.append({item.text(), at.x(), at.x() + item.width()});
        }
        Type type() const override { return User; }

    private:
        QList<DrawnText> &m_out;
    };

public:
    explicit TextRecorder(QSize size) : m_size(size), m_engine(texts) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    QList<DrawnText> texts;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 1;
        }
    }

private:
    QSize m_size;
    mutable Engine m_engine;
};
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

    // Numbers pasted from another program or read from a file show whole in a
    // column still at its default width; a column the user narrowed keeps
    // showing "#" signs. The paste's widening is undone with it.
    void pastedAndLoadedNumbersShowWhole()
    {
        auto shown = [this] {
            TextRecorder recorder(view->viewport()->size());
            view->viewport()->render(&recorder);
            QStringList texts;
            for (const DrawnText &d : recorder.texts)
                texts << d.text;
            return texts;
        };
        auto *data = new QMimeData;
        data->setText(u"홍길동\t2145550101\r\n김영희\t2145550102\r\n"_s);
        QApplication::clipboard()->setMimeData(data);
        widget->select(CellRange::cell(0, 0));
        widget->paste();
        QVERIFY2(shown().contains(u"2145550102"_s), qPrintable(shown().join(u" | "_s)));
        widget->undo();
        QCOMPARE(book->activeSheet()->columnWidth(1), Sheet::DefaultColumnWidth);
        // Narrowed by the user: the number stays unreadable rather than cut.
        setColumnWidths(*book, 1, 1, 4);
        widget->cellsChanged();
        widget->select(CellRange::cell(0, 0));
        widget->paste();
        QCOMPARE(book->activeSheet()->columnWidth(1), 4.0);
        const QStringList narrow = shown();
        QVERIFY(!narrow.contains(u"2145550102"_s));
        QVERIFY2(std::any_of(narrow.begin(), narrow.end(),
                             [](const QString &t) { return !t.isEmpty() && t.count(u'#') == t.size(); }),
                 qPrintable(narrow.join(u" | "_s)));

        // As a file loads it: no typing, then the widget is told.
        book->reset();
        book->activeSheet()->setFromTypedText(0, 1, u"2145550103"_s);
        widget->workbookReplaced();
        QVERIFY2(shown().contains(u"2145550103"_s), qPrintable(shown().join(u" | "_s)));
        QVERIFY(book->activeSheet()->columnWidth(1) > Sheet::DefaultColumnWidth);
    }

    // A double-click on a heading's border fits the column to its widest cell,
    // in the sheet itself (so on paper too), as one undo step.
    void headingBorderFitsTheColumn()
    {
        book->setCellTexts(0, 0, {{u"서울특별시 종로구 세종대로 175"_s}, {u"짧음"_s}});
        widget->cellsChanged();
        const double before = book->activeSheet()->columnWidth(0);
        emit view->horizontalHeader()->sectionHandleDoubleClicked(0);
        const double fitted = book->activeSheet()->columnWidth(0);
        QVERIFY(fitted > before);
        const Cell *longest = book->CellAt(0, 0);
        QVERIFY(view->columnWidth(0) >= view->columnPixels(view->charactersFor(*longest)) - 1);
        QCOMPARE(book->undoStack().undoText(), u"Column Width"_s);
        widget->undo();
        QCOMPARE(book->activeSheet()->columnWidth(0), before);
    }

    void sheetTabsFollowTheWorkbook()
    {
        // Shown with one sheet too, beside the "+" that adds another.
        QVERIFY(widget->sheetTabs()->isVisible());
        QCOMPARE(widget->sheetTabs()->count(), 1);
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

    // The layout shared by the view and the printout, on columns 50 wide with
    // every character 10 wide (a "#" too) and 3 kept free at each side.
    void cellTextPlacement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<int>("align");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("shown"); // other cells of the row that hold something
        QTest::addColumn<int>("zeroWidth");    // a column of no width, or -1
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        const int left = Qt::AlignLeft, right = Qt::AlignRight, centre = Qt::AlignHCenter;
        const QString ten = u"2145550101"_s; // 100 wide: two more columns
        QTest::newRow("fits") << u"abc"_s << false << left << false << 2 << QList<int>{3} << -1 << u"abc"_s << 2 << 2;
        QTest::newRow("left text runs right") << ten << false << left << false << 2 << QList<int>{} << -1 << ten << 2 << 4;
        QTest::newRow("stops before a filled cell") << ten << false << left << false << 2 << QList<int>{4} << -1 << ten << 2 << 3;
        QTest::newRow("filled neighbour clips, no ellipsis")
            << ten << false << left << false << 2 << QList<int>{3} << -1 << ten << 2 << 2;
        QTest::newRow("right text runs left") << ten << false << right << false << 5 << QList<int>{} << -1 << ten << 3 << 5;
        QTest::newRow("right text stops at the first column")
            << ten << false << right << false << 1 << QList<int>{} << -1 << ten << 0 << 1;
        QTest::newRow("centred runs both ways") << ten << false << centre << false << 3 << QList<int>{} << -1 << ten << 2 << 4;
        QTest::newRow("centred, one side filled") << ten << false << centre << false << 3 << QList<int>{2} << -1 << ten << 3 << 4;
        QTest::newRow("number fits") << u"1234"_s << true << right << false << 2 << QList<int>{} << -1 << u"1234"_s << 2 << 2;
        QTest::newRow("long number shows #") << ten << true << right << false << 2 << QList<int>{} << -1 << u"####"_s << 2 << 2;
        QTest::newRow("left-aligned long number shows #")
            << ten << true << left << false << 2 << QList<int>{} << -1 << u"####"_s << 2 << 2;
        QTest::newRow("wrapped text stays in its cell") << ten << false << left << true << 2 << QList<int>{} << -1 << ten << 2 << 2;
        QTest::newRow("column of no width shows nothing") << ten << false << left << false << 2 << QList<int>{} << 2 << QString() << 2 << 2;
        QTest::newRow("runs over a column of no width") << ten << false << left << false << 2 << QList<int>{} << 3 << ten << 2 << 5;
    }
    void cellTextPlacement()
    {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(int, align);
        QFETCH(bool, wrap);
        QFETCH(int, column);
        QFETCH(QList<int>, shown);
        QFETCH(int, zeroWidth);
        QFETCH(QString, expected);
        QFETCH(int, first);
        QFETCH(int, last);
        auto width = [zeroWidth](int c) { return c == zeroWidth ? 0.0 : 50.0; };
        RowColumns row;
        row.left = [width](int c) { double x = 0; for (int i = 0; i < c; ++i) x += width(i); return x; };
        row.right = [row, width](int c) { return row.left(c) + width(c); };
        row.shown = [shown](int c) { return shown.contains(c); };
        row.first = 0;
        row.last = 9;
        const CellText cell{text, number, Qt::Alignment(align), wrap};
        auto measure = [](const QString &t) { return 10.0 * t.size(); };
        const CellTextPlacement p = placeCellText(cell, column, row, 3, measure);
        QCOMPARE(p.text, expected);
        if (expected.isEmpty())
            return;
        QCOMPARE(p.firstColumn, first);
        QCOMPARE(p.lastColumn, last);
        QCOMPARE(p.clipLeft, row.left(first));
        QCOMPARE(p.clipRight, row.right(last));
        // The box holds the whole text: the clip, not the box, decides what shows.
        if (!wrap)
            QVERIFY(p.width >= measure(p.text));
        if (number) // a number is whole inside its own cell
            QVERIFY(p.x >= row.left(column) && p.x + measure(p.text) <= row.right(column));
        if (!number && !wrap && align == int(Qt::AlignRight))
            QCOMPARE(p.x + p.width, row.right(column) - 3);
        if (!number && !wrap && align == int(Qt::AlignLeft))
            QCOMPARE(p.x, row.left(column) + 3);
    }

    // What the grid paints: a long number whole or as "#", text whole and
    // running on into empty cells, never shortened with an ellipsis.
    void paintedTextOfLongNumbersAndText()
    {
        Sheet &s = *book->activeSheet();
        // As a file loads them: no typing, the columns keep their widths.
        s.setFromTypedText(0, 0, u"홍길동"_s);
        s.setFromTypedText(0, 1, u"2145550101"_s);   // a number in a default-width column
        s.setFromTypedText(1, 1, u"01055550101"_s);  // a number kept as text, C2 empty
        s.setFromTypedText(2, 1, u"01055550102"_s);  // the same with C3 filled
        s.setFromTypedText(2, 2, u"x"_s);
        s.setValue(3, 3, Value::text(u"right-aligned text runs left"_s));
        CellFormat rightAligned;
        rightAligned.setHorizontalAlignment(HorizontalAlignment::Right);
        s.setFormat(3, 3, rightAligned);
        widget->cellsChanged();
        auto drawn = [this] {
            TextRecorder recorder(view->viewport()->size());
            view->viewport()->render(&recorder);
            return recorder.texts;
        };
        QHeaderView *h = view->horizontalHeader();
        auto columnLeft = [h](int c) { return double(h->sectionViewportPosition(c)); };
        QList<DrawnText> texts = drawn();
        auto find = [&texts](const QString &t) {
            QList<DrawnText> out;
            for (const DrawnText &d : texts)
                if (d.text == t)
                    out.append(d);
            return out;
        };
        for (const DrawnText &d : texts) {
            QVERIFY2(!d.text.contains(u'…'), qPrintable(d.text));
            QVERIFY2(!d.text.contains(u"5550101"_s) || d.text.contains(u"01055550101"_s), qPrintable(d.text)); // no part of B1
        }
        QVERIFY(find(u"2145550101"_s).isEmpty());
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const DrawnText &d) {
            return d.text.size() >= 2 && d.text == QString(d.text.size(), u'#');
        }));
        // B2's text is drawn whole and reaches into C2; B3's is whole too (clipped at C3).
        QVERIFY(!find(u"01055550101"_s).isEmpty());
        QVERIFY(find(u"01055550101"_s).first().right > columnLeft(2));
        QVERIFY(!find(u"01055550102"_s).isEmpty());
        const QList<DrawnText> runLeft = find(u"right-aligned text runs left"_s);
        QVERIFY(!runLeft.isEmpty());
        QVERIFY(runLeft.first().left < columnLeft(3));

        // The empty cell it runs into paints its share: a repaint of C2 alone keeps it.
        const QRect c2 = view->visualRect(widget->model()->index(1, 2));
        TextRecorder part(view->viewport()->size());
        view->viewport()->render(&part, c2.topLeft(), QRegion(c2));
        QVERIFY(std::any_of(part.texts.begin(), part.texts.end(),
                            [](const DrawnText &d) { return d.text == u"01055550101"_s; }));

        // Once the column is wide enough, the number shows whole.
        s.setColumnWidth(1, 14);
        widget->cellsChanged();
        texts = drawn();
        QVERIFY(!find(u"2145550101"_s).isEmpty());
    }

    // Typing a number into a column nobody sized widens it, in the same step of undo.
    void typedNumberWidensADefaultColumn_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("storedWidth"); // -1: the default
        QTest::addColumn<bool>("widens");
        QTest::newRow("long number") << u"2145550101"_s << -1.0 << true;
        QTest::newRow("long number with separators") << u"2,145,550,101"_s << -1.0 << true;
        QTest::newRow("short number") << u"42"_s << -1.0 << false;
        QTest::newRow("number kept as text") << u"01055550101"_s << -1.0 << false;
        QTest::newRow("column the file sized") << u"2145550101"_s << 5.0 << false;
    }
    void typedNumberWidensADefaultColumn()
    {
        QFETCH(QString, input);
        QFETCH(double, storedWidth);
        QFETCH(bool, widens);
        Sheet &s = *book->activeSheet();
        if (storedWidth > 0) {
            s.setColumnWidth(1, storedWidth);
            widget->cellsChanged();
        }
        const int before = view->columnWidth(1);
        widget->setActiveCell(0, 1);
        type(input);
        key(Qt::Key_Return);
        QCOMPARE(typed(*book, 0, 1), input.remove(u','));
        QCOMPARE(view->columnWidth(1) > before, widens);
        if (widens) {
            // Wide enough for the whole number on screen and on paper.
            const Cell &cell = *book->CellAt(0, 1);
            QVERIFY(s.columnWidth(1) >= view->charactersFor(cell));
            QVERIFY(s.columnWidth(1) >= PageRenderer::charactersFor(cell, widget->model()->defaultFont()));
            const QFontMetrics m(view->font());
            QVERIFY(view->columnWidth(1) >= m.horizontalAdvance(cell.displayText()) + 2 * view->textPadding());
        }
        widget->undo();
        QVERIFY(typed(*book, 0, 1).isEmpty());
        QCOMPARE(view->columnWidth(1), before);
        QCOMPARE(s.columnWidths().contains(1), storedWidth > 0);
    }
};

QTEST_MAIN(TestSheetView)
#include "TestSheetView.moc"
