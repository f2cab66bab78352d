// Printing a sheet: pages written to a PDF and read back with pdftotext, the
// print area, page order, and sheets that are empty, huge or odd.
#include "sheet/model/Workbook.h"
#include "sheet/print/PageViewer.h"
#include "sheet/print/PrintingController.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
// The text of each page of a PDF.
QStringList pdfPages(const QString &file)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, file, u"-"_s});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Row r (from 0), column c: "R<r+1>C<c+1>", unlike anything else on the page.
void fill(Workbook &book, int rows, int columns)
{
    Workbook::Batch batch(book);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            book.activeSheet()->setFromTypedText(r, c, u"R%1C%2"_s.arg(r + 1).arg(c + 1));
}
} // namespace

class TestSheetPrint : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QFAIL("pdftotext (poppler-utils) is needed");
    }

    void pagesOfTheUsedRangeInThePdf()
    {
        Workbook book;
        fill(book, 100, 3);
        ReportLink link(book);
        const PrintOptions o = link.options();
        QCOMPARE(o.pageSize.id(), QPageSize::Letter);
        QCOMPARE(o.margins, QMarginsF(0.5, 0.5, 0.5, 0.5));
        QCOMPARE(o.headerHeight, 0.2);
        QCOMPARE(o.footerHeight, 0.2);
        // 11 in less margins, header and footer leaves 9.6 in: 46 rows of 15 points.
        QCOMPARE(link.pageCount(), 3);
        const QString file = dir.filePath(u"used.pdf"_s);
        QVERIFY(link.exportPdf(file));
        const QStringList pages = pdfPages(file);
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(pages[i].contains(QRegularExpression(u"\\b%1\\s*/\\s*3\\b"_s.arg(i + 1))), qPrintable(pages[i].right(100)));
        QVERIFY(pages[0].contains(u"R1C1"_s) && pages[0].contains(u"R46C3"_s) && !pages[0].contains(u"R47C1"_s));
        QVERIFY(pages[1].contains(u"R47C1"_s) && pages[1].contains(u"R92C2"_s));
        QVERIFY(pages[2].contains(u"R100C3"_s) && !pages[2].contains(u"R92C1"_s));
    }

    void printAreaAloneIsPrinted()
    {
        Workbook book;
        fill(book, 60, 6);
        book.setCellText(20, 2, u"한글 이름"_s);
        ReportLink link(book);
        link.setPrintArea(CellRange{9, 1, 20, 2}); // B10:C21
        QCOMPARE(link.pageCount(), 1);
        const QString file = dir.filePath(u"area.pdf"_s);
        QVERIFY(link.exportPdf(file));
        const QStringList pages = pdfPages(file);
        QCOMPARE(pages.size(), 1);
        const QString &text = pages[0];
        for (const QString &in : {u"R10C2"_s, u"R10C3"_s, u"R21C2"_s, u"한글 이름"_s})
            QVERIFY2(text.contains(in), qPrintable(in));
        QVERIFY(text.contains(QRegularExpression(u"\\b1\\s*/\\s*1\\b"_s)));
        for (const QString &out : {u"R9C2"_s, u"R22C2"_s, u"R10C1"_s, u"R10C4"_s, u"R1C1"_s})
            QVERIFY2(!text.contains(out), qPrintable(out));

        link.setPrintArea(std::nullopt);
        QCOMPARE(link.printedRange(), (CellRange{0, 0, 59, 5}));
    }

    void wideSheetsSplitColumnsInPrintOrder_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<CellPos>("secondPageStart");
        QTest::newRow("down, then over") << int(PrintOptions::Order::DownThenOver) << CellPos{46, 0};
        QTest::newRow("over, then down") << int(PrintOptions::Order::OverThenDown) << CellPos{0, 11};
    }
    void wideSheetsSplitColumnsInPrintOrder()
    {
        QFETCH(int, order);
        QFETCH(CellPos, secondPageStart);
        Workbook book;
        fill(book, 60, 14); // 7.5 in across take 11 columns of 48 points
        ReportLink link(book);
        PrintOptions o = link.options();
        o.order = PrintOptions::Order(order);
        link.setOptions(o);
        const PageRenderer pages = link.renderer();
        QCOMPARE(pages.pageCount(), 4);
        QCOMPARE(pages.pageRange(0), (CellRange{0, 0, 45, 10}));
        QCOMPARE(pages.pageRange(1).topLeft(), secondPageStart);
        QCOMPARE(pages.pageRange(3), (CellRange{46, 11, 59, 13}));
    }

    void awkwardSheetsPrintWithoutTrouble()
    {
        Workbook book;
        ReportLink link(book);
        QCOMPARE(link.pageCount(), 1); // an empty sheet: one page with its footer
        QImage image(850, 1100, QImage::Format_RGB32);
        {
            QPainter p(&image);
            link.renderer().paintPage(p, 0, image.rect());
        }
        book.setCellText(0, 0, QString(32767, u'가'));
        book.activeSheet()->setColumnWidth(1, 0);
        book.setCellText(0, 1, u"hidden"_s);
        link.setPrintArea(CellRange{1000, 25, 1002, 27}); // nothing stored there
        QCOMPARE(link.pageCount(), 1);
        const QString file = dir.filePath(u"odd.pdf"_s);
        QVERIFY(link.exportPdf(file));
        QCOMPARE(pdfPages(file).size(), 1);
        link.setPrintArea(std::nullopt);
        QVERIFY(link.exportPdf(file));
        const QStringList pages = pdfPages(file);
        QCOMPARE(pages.size(), 1);
        QVERIFY(!pages[0].contains(u"hidden"_s)); // a column of no width prints nothing

        // A million rows: breaks only, pages drawn on demand.
        link.setPrintArea(CellRange::columns(0, 0));
        const PageRenderer huge = link.renderer();
        QCOMPARE(huge.pageCount(), (MaxRows + 45) / 46);
        QCOMPARE(huge.pageRange(huge.pageCount() - 1).bottom, MaxRows - 1);
        QPainter p(&image);
        huge.paintPage(p, huge.pageCount() - 1, image.rect());
    }

    // A list of names and numbers as the sheet holds it after typing and after
    // loading: every number on paper is whole or "#", never its right-hand digits.
    void printedListHoldsWholeNumbers()
    {
        if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty())
            QSKIP("pdftotext (poppler-utils) is missing");
        Workbook book;
        {
            // Typed through the grid: the widget widens column B for the numbers.
            SpreadSheetWidget widget(book);
            widget.model()->setData(widget.model()->index(0, 0), u"홍길동"_s);
            widget.model()->setData(widget.model()->index(0, 1), u"2145550101"_s);
            widget.model()->setData(widget.model()->index(1, 0), u"김철수"_s);
            widget.model()->setData(widget.model()->index(1, 1), u"2145550102"_s);
        }
        QVERIFY(book.activeSheet()->columnWidths().contains(1));
        Sheet &s = *book.activeSheet();
        // Loaded as a file gives them: a number kept as text with room to run
        // on, and numbers in a default-width column D.
        s.setFromTypedText(2, 1, u"01055550103"_s);
        s.setFromTypedText(0, 3, u"2145550104"_s);
        s.setFromTypedText(1, 3, u"7"_s);
        ReportLink link(book);
        const QString file = dir.filePath(u"list.pdf"_s);
        QVERIFY(link.exportPdf(file));
        const QStringList pages = pdfPages(file);
        QCOMPARE(pages.size(), 1);
        const QString &text = pages[0];
        for (const QString &whole : {u"2145550101"_s, u"2145550102"_s, u"01055550103"_s, u"홍길동"_s})
            QVERIFY2(text.contains(QRegularExpression(u"(^|\\s)%1(\\s|$)"_s.arg(whole))), qPrintable(whole + u"\n"_s + text));
        // D1 is too wide for its column: "#" signs, none of its digits.
        QVERIFY2(text.contains(u"###"_s), qPrintable(text));
        QVERIFY2(!text.contains(u"50104"_s), qPrintable(text));
        QVERIFY(text.contains(QRegularExpression(u"(^|\\s)7(\\s|$)"_s)));
    }

    void longPrintoutsPreviewOnePageAtATime()
    {
        Workbook book;
        book.setCellText(0, 0, u"첫 줄"_s);
        ReportLink link(book);
        link.setPrintArea(CellRange::columns(0, 1));
        QVERIFY(link.pageCount() > ReportLink::StandardPreviewPageLimit);
        PrintingController::setImageAntiAliasing(true);
        bool seen = false;
        int pages = 0;
        QImage shown;
        QTimer::singleShot(0, qApp, [&] {
            auto *viewer = qobject_cast<PageViewer *>(QApplication::activeModalWidget());
            if (!viewer)
                return;
            seen = true;
            pages = viewer->pageCount();
            QTRY_VERIFY(!viewer->shownImage().isNull());
            viewer->showPage(pages - 1);
            QTRY_COMPARE(viewer->currentPage(), pages - 1);
            viewer->repaint();
            shown = viewer->shownImage();
            viewer->accept();
        });
        link.preview(nullptr);
        PrintingController::setImageAntiAliasing(false);
        QVERIFY(seen);
        QCOMPARE(pages, link.pageCount());
        // Drawn at twice the size for smoothing.
        QVERIFY(!shown.isNull());
        QCOMPARE(shown.devicePixelRatio(), 2.0);
    }
};

QTEST_MAIN(TestSheetPrint)
#include "TestSheetPrint.moc"
