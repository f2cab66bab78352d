// Reads a 100,000-row .xlsx, a 65,536-row .xls and a 100,000-row .csv (names and
// telephone numbers), writes the same as .xls and .xlsx, and times openpyxl
// (read-only) and xlrd on the same files. Each measurement runs in a child
// process of its own so that its peak memory is its own.
//
//   bench_sheet_formats [rows]
#include "sheet/formats/SheetFormat.h"
#include "sheet/formats/ZipReader.h"
#include "sheet/model/Workbook.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <sys/resource.h>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace sheet;

namespace {

double peakMb()
{
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a second
    // measurement in the same process would inherit the peak of the first.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void fillRecipients(Workbook &book, int rows)
{
    // Each table holds exactly 20 characters of one UTF-16 unit each, matching bounded(20), which
    // yields 0 to 19. A shorter table would let an index run past its end.
    static const char16_t family[] = u"김이박최정강조윤장임한오서신권황안송류홍";
    static const char16_t given[] = u"민서준영지현수빈도윤하은재우시원예진동현";
    // The fixed seed gives the same names on each run, and the same rows to the .xlsx and .csv
    // children, so their figures compare like with like.
    QRandomGenerator rng(42);
    Workbook::Batch batch(book);
    Sheet *s = book.activeSheet();
    for (int r = 0; r < rows; ++r) {
        QString name;
        name += QChar(family[rng.bounded(20)]);
        name += QChar(given[rng.bounded(20)]);
        name += QChar(given[rng.bounded(20)]);
        s->setValue(r, 0, Value::text(name));
        const qint64 phone = 2145550000LL + r;
        // Half the numbers as text, half as numbers, as recipient files come.
        s->setValue(r, 1, r % 2 ? Value::number(double(phone)) : Value::text(QString::number(phone)));
    }
}

// Child: one measurement, printed as "seconds peakMB cells".
int child(const QStringList &args)
{
    // value() gives an empty string for a missing argument, so an incomplete command line falls
    // through to the exit code 2 at the end.
    const QString what = args.value(0);
    const QString path = args.value(1);
    QElapsedTimer t;
    qint64 cells = 0;
    if (what == u"read") {
        Workbook book;
        QString error;
        t.start();
        if (!formats::FormatRegistry::load(path, book, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // The time is taken before the cells are counted, so that the count costs the reader
        // nothing.
        const double secs = t.nsecsElapsed() / 1e9;
        for (const Row &r : book.activeSheet()->rows())
            cells += r.cellCount();
        std::printf("%.3f %.1f %lld\n", secs, peakMb(), cells);
        return 0;
    }
    if (what == u"scan") {
        // Inflating the sheet part and scanning its XML, nothing kept: the floor.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        // The clock covers reading the file from disk as well, since load() is also given only a
        // path and must do that itself.
        t.start();
        const QByteArray data = f.readAll();
        formats::ZipReader zip;
        if (!zip.open(data))
            return 1;
        QXmlStreamReader xml;
        // The parser is fed piece by piece. When a chunk ends in the middle of the document,
        // atEnd() turns true and the inner loop stops; addData() with the next chunk lets the
        // parser resume where it was. Returning true asks for more.
        zip.stream(u"xl/worksheets/sheet1.xml"_s, [&](const QByteArray &chunk) {
            xml.addData(chunk);
            while (!xml.atEnd()) {
                // In a worksheet part each cell is a "c" element, so this counts the cells present
                // in the XML.
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"c")
                    ++cells;
            }
            return true;
        });
        std::printf("%.3f %.1f %lld\n", t.nsecsElapsed() / 1e9, peakMb(), cells);
        return 0;
    }
    if (what == u"write") {
        Workbook book;
        fillRecipients(book, args.value(2).toInt());
        // Taken after the fill and before the save, so it is the peak with the workbook alone. It
        // goes out as the third field, where the other modes put their cell count, cut to whole
        // megabytes: 41.9 becomes 41.
        const double before = peakMb();
        t.start();
        QString error;
        if (!formats::FormatRegistry::save(book, path, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%.3f %.1f %lld\n", t.nsecsElapsed() / 1e9, peakMb(), qint64(before));
        return 0;
    }
    return 2;
}

// The zeros stand when a child fails: the report still prints its line, and the ratios test their
// divisor for zero first.
struct Result {
    bool ok = false;
    double seconds = 0;
    double peak = 0;
    qint64 extra = 0;
};

Result runChild(const QStringList &args)
{
    QProcess p;
    // The program starts itself again; main looks for --child as the first argument, so it has to
    // come before the mode and the path.
    p.start(QCoreApplication::applicationFilePath(), QStringList{u"--child"_s} + args);
    Result r;
    // Allows ten minutes. A child that cannot start, runs over the limit or exits with a non-zero
    // code is reported, and the run goes on with the next measurement.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::printf("  failed: %s\n", p.readAllStandardError().constData());
        return r;
    }
    // Expects the one line that child() prints, such as "0.412 55.3 200000"; output with any other
    // number of fields leaves the zeros in place.
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() == 3) {
        r.ok = true;
        r.seconds = f[0].toDouble();
        r.peak = f[1].toDouble();
        r.extra = f[2].toLongLong();
    }
    return r;
}

// The peer's own timing of its read (Python's start-up left out).
double runPython(const QString &script, const QString &path)
{
    QProcess p;
    // With -c the script is an argument itself, and the path after it arrives as sys.argv[1].
    p.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::printf("  python failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

// The clock starts after the imports. In read-only mode openpyxl parses rows as they are asked
// for, so the loop over all values is part of the read and cannot be dropped.
const QString OpenpyxlRead = uR"(
import sys, time, openpyxl
t = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
n = 0
for row in wb.active.iter_rows(values_only=True):
    for v in row:
        n += v is not None
print(time.perf_counter() - t)
)"_s;

// xlrd gives an empty string for an empty cell, where openpyxl gives None, hence the different
// test.
const QString XlrdRead = uR"(
import sys, time, xlrd
t = time.perf_counter()
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
n = 0
for r in range(s.nrows):
    for v in s.row_values(r):
        n += v != ''
print(time.perf_counter() - t)
)"_s;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Must come before the row count is parsed and the temporary directory is made: a child works
    // on its parent's files and needs neither.
    if (args.value(0) == u"--child")
        return child(args.mid(1));
    const int rows = args.isEmpty() ? 100000 : args[0].toInt();
    // The .xls format holds at most 65,536 rows in a sheet.
    const int xlsRows = qMin(rows, 65536);

    // Owned by the parent and removed with its files when main returns, so it has to outlive all
    // the children. The writes come first because the reads below open the files they leave here.
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(u"recipients.xlsx"_s);
    const QString xls = dir.filePath(u"recipients.xls"_s);
    const QString csv = dir.filePath(u"recipients.csv"_s);
    std::printf("sheet formats benchmark: %d rows x 2 columns (.xls: %d rows)\n", rows, xlsRows);

    std::printf("\nwriting (time, peak memory of the process incl. the workbook)\n");
    const Result wx = runChild({u"write"_s, xlsx, QString::number(rows)});
    std::printf("  .xlsx %6d rows  %7.3f s  peak %6.1f MB (workbook alone %lld MB)  %lld KB\n", rows, wx.seconds, wx.peak,
                wx.extra, QFileInfo(xlsx).size() / 1024);
    const Result wl = runChild({u"write"_s, xls, QString::number(xlsRows)});
    std::printf("  .xls  %6d rows  %7.3f s  peak %6.1f MB (workbook alone %lld MB)  %lld KB\n", xlsRows, wl.seconds, wl.peak,
                wl.extra, QFileInfo(xls).size() / 1024);
    const Result wc = runChild({u"write"_s, csv, QString::number(rows)});
    std::printf("  .csv  %6d rows  %7.3f s  peak %6.1f MB\n", rows, wc.seconds, wc.peak);

    std::printf("\nreading (time, peak memory of the process)\n");
    // Runs before the full read because its time is the divisor there: a scan of 0.2 s and a read
    // of 0.3 s print as 1.5x.
    const Result scan = runChild({u"scan"_s, xlsx});
    std::printf("  .xlsx inflate + XML scan only  %7.3f s  peak %6.1f MB  (%lld cells)\n", scan.seconds, scan.peak, scan.extra);
    const Result rx = runChild({u"read"_s, xlsx});
    std::printf("  .xlsx ours                     %7.3f s  peak %6.1f MB  (%lld cells)  = %.1fx the scan\n", rx.seconds,
                rx.peak, rx.extra, scan.seconds > 0 ? rx.seconds / scan.seconds : 0);
    // Here the division goes the other way, the peer's time over ours: 3 s against 0.5 s prints as
    // 6.0x faster.
    const double op = runPython(OpenpyxlRead, xlsx);
    std::printf("  .xlsx openpyxl read_only       %7.3f s                               ours %.1fx faster\n", op,
                rx.seconds > 0 ? op / rx.seconds : 0);
    const Result rl = runChild({u"read"_s, xls});
    std::printf("  .xls  ours                     %7.3f s  peak %6.1f MB  (%lld cells)\n", rl.seconds, rl.peak, rl.extra);
    const double xr = runPython(XlrdRead, xls);
    std::printf("  .xls  xlrd                     %7.3f s                               ours %.1fx faster\n", xr,
                rl.seconds > 0 ? xr / rl.seconds : 0);
    const Result rc = runChild({u"read"_s, csv});
    std::printf("  .csv  ours                     %7.3f s  peak %6.1f MB  (%lld cells)\n", rc.seconds, rc.peak, rc.extra);
    std::printf("\ntargets: .xlsx read <= 2x the scan and <= 60 MB; .xls read >= 3x faster than xlrd\n");
    return 0;
}
