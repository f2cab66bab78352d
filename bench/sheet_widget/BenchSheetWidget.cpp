// Figures of the sheet view over a 100,000-row sheet: time to first paint, each
// of 100 scroll steps from top to bottom, and the preview's first page; then
// the edits a user makes on such a list (paste, sort, find, replace all), each
// with the longest time the window's event loop stood still.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_sheet_widget [rows]
// The first paint is measured twice: in a child process that drew no text
// before (cold), and here after the font system's first use, timed on its own.
// With --demo (under a real or virtual display) it shows a small Korean sheet
// with a selection and its preview, for a look or a screenshot, for a few seconds.
#include "sheet/model/Workbook.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "sheet/widget/FindReplaceDialog.h"
#include "platform/Prompts.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QLineEdit>
#include <QMimeData>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {
double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// Processor time and page faults beside the wall clock: a first use that waits
// on the kernel (files mapped, pages touched) shows as system time and faults.
struct Usage {
    double user = 0, system = 0;
    long faults = 0;
    static Usage now()
    {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return {r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3, r.ru_stime.tv_sec * 1e3 + r.ru_stime.tv_usec / 1e3,
                r.ru_minflt + r.ru_majflt};
    }
};

struct Span {
    QElapsedTimer wall;
    Usage start = Usage::now();
    Span() { wall.start(); }
    void print(const char *what) const
    {
        const Usage end = Usage::now();
        std::printf("%s: %.2f ms (processor: user %.1f ms, system %.1f ms; %ld page faults)\n", what, ms(wall),
                    end.user - start.user, end.system - start.system, end.faults - start.faults);
    }
};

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

// Message boxes answer at once: a benchmark has no one to click them.
class QuietPrompts : public Prompts::Backend
{
public:
    Prompts::Answer message(const QString &, Prompts::Icon, Prompts::Buttons) override { return Prompts::Answer::Ok; }
    QString openFileName(const Prompts::FileRequest &) override { return {}; }
    QString saveFileName(const Prompts::FileRequest &) override { return {}; }
};

// Runs `edit` from the window's event loop, with the repaint after it, and
// prints its time and the longest gap between two turns of the loop.
void timeEdit(SpreadSheetWidget &widget, const char *what, const std::function<void()> &edit)
{
    QElapsedTimer clock;
    clock.start();
    double last = 0, longest = 0, took = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = ms(clock);
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(30, &loop, [&] {
        QElapsedTimer t;
        t.start();
        edit();
        widget.view()->viewport()->repaint();
        took = ms(t);
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
    });
    loop.exec();
    std::printf("%s: %.1f ms, longest stall %.1f ms\n", what, took, longest);
}

// Paste, sort, find and replace over `rows` recipients, as a user does them.
void edits(int rows)
{
    QuietPrompts quiet;
    Prompts::setBackend(&quiet);
    Workbook book;
    SpreadSheetWidget widget(book);
    widget.resize(1280, 800);
    widget.show();
    QString text;
    text.reserve(rows * 24);
    for (int r = 0; r < rows; ++r)
        text += u"수신자%1\t%2\r\n"_s.arg((r * 7919) % rows).arg(2125550000LL + (r * 104729LL) % 9999999);
    auto *data = new QMimeData;
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
    widget.select(CellRange::cell(0, 0));
    timeEdit(widget, qPrintable(u"paste of %1 rows x 2 columns, numbers widening column B"_s.arg(rows)), [&] { widget.paste(); });
    std::printf("  column B: %.2f characters wide\n", book.activeSheet()->columnWidth(1));
    widget.select(CellRange::cell(0, 0));
    timeEdit(widget, qPrintable(u"sort of %1 rows by the names (text)"_s.arg(rows)), [&] { widget.sortAscending(); });
    widget.select(CellRange::cell(0, 1));
    timeEdit(widget, qPrintable(u"sort of %1 rows by the numbers"_s.arg(rows)), [&] { widget.sortDescending(); });
    FindReplaceDialog *find = FindReplaceDialog::of(widget);
    find->findChild<QLineEdit *>(u"findText"_s)->setText(u"없는 이름"_s);
    widget.select(CellRange::cell(0, 0));
    timeEdit(widget, qPrintable(u"Find Next over %1 cells, nothing found"_s.arg(rows * 2)), [&] { find->findNext(); });
    find->findChild<QLineEdit *>(u"findText"_s)->setText(u"수신자%1"_s.arg(rows - 1));
    widget.select(CellRange::cell(0, 0));
    timeEdit(widget, "Find Next of one name", [&] { find->findNext(); });
    find->findChild<QLineEdit *>(u"findText"_s)->setText(u"수신자"_s);
    find->findChild<QLineEdit *>(u"replaceText"_s)->setText(u"교인"_s);
    int changed = 0;
    timeEdit(widget, qPrintable(u"Replace All over %1 cells"_s.arg(rows * 2)), [&] { changed = find->replaceAll(); });
    std::printf("  %d cells changed\n", changed);
    timeEdit(widget, "undo of the Replace All", [&] { widget.undo(); });
    Prompts::setBackend(nullptr);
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

// The process's first text in Hangul and Latin, drawn in the application's font
// as a window's menus and labels are before any sheet shows: it loads the font
// system (fontconfig's fallback lists, the CJK face) once per process.
void warmFontSystem()
{
    QImage image(QSize(400, 40), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setFont(QApplication::font());
    p.drawText(image.rect(), u"파일 편집 보기 도구 도움말 File Edit"_s);
}

// Painting into an image runs the view's whole paint path whether or not the
// platform exposes the window.
void paintCells(SpreadSheetWidget &widget, QImage &frame) { widget.view()->viewport()->render(&frame); }

// A shown view's first and second paint of its cells, then its headers.
void firstPaints(SpreadSheetWidget &widget, QImage &frame, const char *firstWhat)
{
    {
        Span span;
        paintCells(widget, frame);
        span.print(firstWhat);
    }
    {
        Span span;
        paintCells(widget, frame);
        span.print("second paint");
    }
    {
        QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        Span span;
        widget.view()->horizontalHeader()->viewport()->render(&image);
        widget.view()->verticalHeader()->viewport()->render(&image);
        span.print("row and column headers' first paint");
    }
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(u"--demo"_s))
        return demo(8);
    if (args.contains(u"--edits"_s)) {
        const int rows = args.size() > 2 ? std::max(1, args[2].toInt()) : 100000;
        edits(rows);
        return 0;
    }
    // With --cold only the first paint in a process that drew no text before.
    const bool coldOnly = args.contains(u"--cold"_s);
    const int rows = args.size() > 1 ? std::max(1, args[1].toInt()) : 100000;
    const QString rowsArgument = QString::number(rows);

    if (!coldOnly) {
        // The first paint in a fresh process pays the font system's start-up; a
        // process of its own measures it so that this one can warm up first.
        std::printf("cold process (a child run with --cold):\n");
        std::fflush(stdout);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {rowsArgument, u"--cold"_s});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            std::printf("  the cold run failed\n");
        std::printf("this process, its font system warmed first:\n");
    }

    QElapsedTimer t;
    t.start();
    Workbook book;
    fill(book, rows);
    std::printf("sheet of %d rows filled: %.1f ms\n", rows, ms(t));

    if (!coldOnly) {
        Span span;
        warmFontSystem();
        span.print("font system's first use (Hangul and Latin in the application font)");
    }

    // The frame's memory is touched once before the paints, as a window's
    // backing store is; the first paint is then the view's own work.
    QImage frame(QSize(1280, 800), QImage::Format_ARGB32_Premultiplied);
    {
        Span span;
        frame.fill(Qt::white);
        span.print("frame of 1280 x 800 filled for the first time");
    }
    t.restart();
    SpreadSheetWidget widget(book);
    widget.resize(1280, 800);
    widget.show();
    std::printf("construct and show: %.2f ms\n", ms(t));
    firstPaints(widget, frame, coldOnly ? "first paint, cold process" : "first paint, font system warm");
    if (coldOnly)
        return 0;

    QScrollBar *bar = widget.view()->verticalScrollBar();
    // The view's grid is always the whole sheet; scroll over the filled rows.
    const int target = widget.view()->rowViewportPosition(rows - 1) + bar->value();
    std::vector<double> steps;
    for (int i = 1; i <= 100; ++i) {
        QElapsedTimer step;
        step.start();
        bar->setValue(int(qint64(std::min(target, bar->maximum())) * i / 100));
        paintCells(widget, frame);
        steps.push_back(ms(step));
    }
    std::vector<double> sorted = steps;
    std::sort(sorted.begin(), sorted.end());
    std::printf("scroll top to bottom, 100 steps: median %.2f ms, p90 %.2f ms, max %.2f ms\n", sorted[49],
                sorted[89], sorted[99]);
    bar->setValue(bar->maximum());
    t.restart();
    paintCells(widget, frame);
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
    std::printf("edits:\n");
    std::fflush(stdout);
    edits(rows);
    return 0;
}
