// Figures of the sheet view over a 100,000-row sheet: time to first paint, each
// of 100 scroll steps from top to bottom, and the preview's first page.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_sheet_widget [rows]
// With --demo (under a real or virtual display) it shows a small Korean sheet
// with a selection and its preview, for a look or a screenshot, for a few seconds.
#include "sheet/Workbook.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

void fill(Workbook &book, int rows)
{
    const QString family[] = {u"김"_s, u"이"_s, u"박"_s, u"최"_s, u"정"_s, u"강"_s};
    const QString given[] = {u"민준"_s, u"서연"_s, u"도윤"_s, u"하은"_s, u"지호"_s};
    Workbook::Batch batch(book);
    Sheet &s = *book.activeSheet();
    for (int r = 0; r < rows; ++r) {
        s.setFromTypedText(r, 0, family[r % 6] + given[(r / 6) % 5]);
        s.setFromTypedText(r, 1, u"010-%1-%2"_s.arg(1000 + r % 9000).arg(r % 10000, 4, 10, QChar(u'0')));
        s.setFromTypedText(r, 2, QString::number(r * 3 % 1000));
    }
}

int demo(int seconds)
{
    Workbook book;
    const QStringList names = {u"김민준"_s, u"이서연"_s, u"박도윤"_s, u"최하은"_s, u"정지호"_s, u"강수아"_s};
    book.setCellTexts(0, 0, {{u"이름"_s, u"전화번호"_s, u"메모"_s}});
    for (int i = 0; i < 30; ++i)
        book.setCellTexts(i + 1, 0, {{names[i % names.size()], u"010-%1-%2"_s.arg(2000 + i * 37).arg(5000 + i * 91),
                                      i % 3 ? u"정기 고객"_s : u"신규"_s}});
    book.changeFormat(CellRange{0, 0, 0, 2}, [](CellFormat &f) {
        f.setBold(true);
        f.setFillColor(0xFFDDEBF7);
        f.setBorder(BorderSide::Bottom, {BorderStyle::Thin, 0xFF000000});
    });
    book.activeSheet()->setColumnWidth(1, 16);
    book.activeSheet()->setColumnWidth(2, 12);
    SpreadSheetWidget sheetWidget(book);
    sheetWidget.setWindowTitle(u"시트"_s);
    sheetWidget.setGeometry(0, 0, 560, 860);
    sheetWidget.show();
    sheetWidget.select(CellRange{2, 0, 6, 1});
    sheetWidget.select(CellRange{9, 2, 11, 2}, true);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(sheetWidget.reportLink()->options().pageLayout());
    QPrintPreviewDialog preview(&printer);
    preview.setWindowTitle(u"인쇄 미리 보기"_s);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&](QPrinter *p) { sheetWidget.reportLink()->printTo(*p, true); });
    preview.setGeometry(580, 0, 690, 860);
    preview.show();
    QTimer::singleShot(seconds * 1000, qApp, &QApplication::quit);
    return QApplication::exec();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(u"--demo"_s))
        return demo(8);
    const int rows = args.size() > 1 ? std::max(1, args[1].toInt()) : 100000;

    QElapsedTimer t;
    t.start();
    Workbook book;
    fill(book, rows);
    std::printf("sheet of %d rows filled: %.1f ms\n", rows, ms(t));

    // Painting into an image runs the view's whole paint path whether or not
    // the platform exposes the window.
    QImage frame(QSize(1280, 800), QImage::Format_ARGB32_Premultiplied);
    auto paint = [&](SpreadSheetWidget &w) { w.view()->viewport()->render(&frame); };
    t.restart();
    SpreadSheetWidget widget(book);
    widget.resize(1280, 800);
    widget.show();
    std::printf("construct and show: %.2f ms\n", ms(t));
    t.restart();
    paint(widget);
    std::printf("first paint: %.2f ms\n", ms(t));
    t.restart();
    paint(widget);
    std::printf("second paint: %.2f ms\n", ms(t));

    QScrollBar *bar = widget.view()->verticalScrollBar();
    // The view's grid is always the whole sheet; scroll over the filled rows.
    const int target = widget.view()->rowViewportPosition(rows - 1) + bar->value();
    std::vector<double> steps;
    for (int i = 1; i <= 100; ++i) {
        QElapsedTimer step;
        step.start();
        bar->setValue(int(qint64(std::min(target, bar->maximum())) * i / 100));
        paint(widget);
        steps.push_back(ms(step));
    }
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("scroll top to bottom, 100 steps: median %.2f ms, p90 %.2f ms, max %.2f ms\n", sorted[49],
                sorted[89], sorted[99]);
    bar->setValue(bar->maximum());
    t.restart();
    paint(widget);
    std::printf("paint at the grid's last row (1,048,576): %.2f ms\n", ms(t));

    t.restart();
    const PageRenderer pages = widget.reportLink()->renderer();
    std::printf("preview: page breaks of %d pages: %.2f ms\n", pages.pageCount(), ms(t));
    QImage image(QSize(850, 1100), QImage::Format_RGB32); // a page at 100 dots an inch
    t.restart();
    {
        QPainter p(&image);
        pages.paintPage(p, 0, image.rect());
    }
    std::printf("preview: first page drawn at 100 dpi: %.2f ms\n", ms(t));
    QImage fine(QSize(2550, 3300), QImage::Format_RGB32);
    t.restart();
    {
        QPainter p(&fine);
        pages.paintPage(p, 0, fine.rect());
    }
    std::printf("preview: first page drawn at 300 dpi: %.2f ms\n", ms(t));
    return 0;
}
