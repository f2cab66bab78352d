// The History tab over 1,000,000 rows of one organisation and as many of
// others, in a private MariaDB, with the page, its model and its worker as
// the window has them (offscreen unless a display is set). Prints the time
// from selecting the tab to the first screen painted, the time to a full
// screen after dragging the scroll bar to the middle and to the end, the
// process's memory after each, the export of all rows to .xlsx and .csv, and
// the chart's statements. With --old-database the history table is made as
// an operator's database made before this program's schema has it (the
// columns alone: no id, no index), the rows go in, and then every shipped
// migration runs, timed. The rows the server reads in the 10 s after the tab
// opened, the tab opened again after 100 new rows (its time and the rows the
// server reads), and the first page of a search for a rare word follow.
//
//   bench_history [--rows N] [--old-database]
#include "PrivateMariaDb.h"
#include "TestDatabase.h"

#include "data/DataModule.h"
#include "messaging/history/HistoryWorker.h"
#include "platform/Prompts.h"
#include "platform/TimeZone.h"
#include "ui/history/HistoryModel.h"
#include "ui/history/HistoryPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString kChurch = u"bench_0000"_s;

// Resident memory of this process, in MB.
double rssMb(const char* field = "VmRSS:")
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void resetPeak()
{
    QFile f(u"/proc/self/clear_refs"_s);
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Runs the event loop until `done` holds, or a minute has passed.
bool waitFor(const std::function<bool()>& done, qint64 timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (timeoutMs >= 0 && t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Every row on the screen has its data.
bool screenFilled(QTableView& grid, THistoryModel& model)
{
    const int first = grid.rowAt(0);
    const int last = grid.rowAt(grid.viewport()->height() - 1);
    if (first < 0)
        return false;
    for (int r = first; r <= (last < 0 ? model.rowCount() - 1 : last); ++r)
        if (!grid.model()->index(r, 0).data().isValid())
            return false;
    return true;
}

struct SilentPrompts : Prompts::Backend
{
    Prompts::Answer message(const QString& text, Prompts::Icon, Prompts::Buttons) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return Prompts::Answer::Ok;
    }
    QString openFileName(const Prompts::FileRequest&) override { return {}; }
    QString saveFileName(const Prompts::FileRequest&) override { return {}; }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A server as an operator would run it, with room for the table's index.
    qputenv("MEROLIN_MARIADB_BUFFER_POOL", "1G");
    PinLocalTimeZone(); // as the program does
    QApplication app(argc, argv);
    qint64 rows = 1'000'000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == u"--rows"_s)
            rows = std::max<qint64>(1000, args[i + 1].toLongLong());
    const bool oldDatabase = args.contains(u"--old-database"_s);
    SilentPrompts prompts;
    Prompts::setBackend(&prompts);

    PrivateMariaDb server;
    TestDatabase db(u"bench"_s, server.server());
    if (oldDatabase) {
        db.exec(u"DROP TABLE smsattempt, smsdelivery, smslog"_s);
        db.exec(u"CREATE TABLE smslog (name TEXT, hand_phone TEXT, sender TEXT, sender_phone TEXT, message TEXT, "
                u"createat DATETIME, churchcode VARCHAR(330)) DEFAULT CHARSET=utf8mb4"_s);
    }
    QElapsedTimer fill;
    fill.start();
    // One organisation's rows, three to a second every thirty seconds (four
    // months of sending), and as many of a hundred other organisations.
    for (qint64 done = 0; done < rows; done += 200'000) {
        const qint64 n = std::min<qint64>(200'000, rows - done);
        db.exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                u"SELECT concat('수신자', seq), concat('214555', lpad(seq %% 10000, 4, '0')), '새벽교회', "
                u"'+12145550100', concat('수요예배 안내입니다. 이번 주 수요일 저녁 7시 30분 ', seq), "
                u"now() - interval ((%1 - cast(seq as signed)) div 3 * 30) second, '%2' FROM seq_%3_to_%4"_s.arg(rows)
                    .arg(kChurch)
                    .arg(done + 1)
                    .arg(done + n)
                    .replace(u"%%"_s, u"%"_s));
        db.exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                u"SELECT concat('타교회', seq), '2145559999', 'x', 'y', 'other', "
                u"now() - interval seq second, concat('other_', seq %% 100) FROM seq_%1_to_%2"_s.arg(done + 1)
                    .arg(done + n)
                    .replace(u"%%"_s, u"%"_s));
    }
    std::printf("bench_history: %lld rows of the organisation and %lld of others, written in %.1f s\n", rows, rows,
                double(fill.elapsed()) / 1000);
    if (oldDatabase) {
        QElapsedTimer m;
        m.start();
        const QStringList files = QDir(QStringLiteral(MEROLIN_SOURCE_DIR "/data/migrations"))
                                      .entryList({u"*.sql"_s}, QDir::Files, QDir::Name);
        for (const QString& file : files)
            TestDatabase::loadSqlFile(db.admin(), QStringLiteral(MEROLIN_SOURCE_DIR "/data/migrations/") + file);
        std::printf("the old database migrated (%s) in %.1f s\n", qPrintable(files.join(u", "_s)),
                    double(m.elapsed()) / 1000);
    }
    db.exec(u"ANALYZE TABLE smslog"_s);
    std::fflush(stdout);

    // The page as the window has it: the bar and chart above the grid.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QTableView(&window);
    layout->addWidget(grid);
    THistoryPage page(grid, &window);
    page.SetSource(db.connectionParams(), kChurch);
    window.resize(1042, 620);
    window.show();
    QCoreApplication::processEvents();
    THistoryModel& model = *page.Model();
    const double baseline = rssMb();

    // Selecting the tab: the first screen, painted.
    QElapsedTimer t;
    t.start();
    page.Reload();
    waitFor([&] { return model.rowCount() > 0 && screenFilled(*grid, model); });
    grid->viewport()->repaint();
    const double firstScreenMs = double(t.nsecsElapsed()) / 1e6;
    waitFor([&] { return model.Total() >= 0; });
    const double countMs = double(t.nsecsElapsed()) / 1e6;
    // The scroll bar takes the new length at the view's next layout.
    waitFor([&] { return grid->verticalScrollBar()->maximum() > model.rowCount() / 2; });
    const double afterFirst = rssMb();
    std::printf("first screen %.1f ms; the count (%lld) known after %.1f ms; memory %.1f MB (+%.1f)\n", firstScreenMs,
                model.Total(), countMs, afterFirst, afterFirst - baseline);
    // What the server reads while nobody asks for anything: the anchors
    // learnt in the background, a short walk of the index each.
    const auto serverReads = [&] {
        qint64 n = 0;
        QSqlQuery q(db.admin());
        q.exec(u"show global status like 'Handler_read%'"_s);
        while (q.next())
            n += q.value(1).toLongLong();
        return n;
    };
    const qint64 readsBefore = serverReads();
    QElapsedTimer quiet;
    quiet.start();
    waitFor([&] { return quiet.elapsed() > 10000; });
    const qint64 idleReads = serverReads() - readsBefore;
    std::printf("rows read by the server in the 10 s after: %lld\n", idleReads);

    const auto drag = [&](double where, const char* what) {
        QScrollBar* bar = grid->verticalScrollBar();
        QElapsedTimer d;
        d.start();
        bar->setValue(int(bar->maximum() * where));
        waitFor([&] { return screenFilled(*grid, model); });
        grid->viewport()->repaint();
        const double ms = double(d.nsecsElapsed()) / 1e6;
        std::printf("drag to the %s: row %d on screen after %.1f ms; memory %.1f MB (+%.1f), %d pages kept\n", what,
                    grid->rowAt(0) + 1, ms, rssMb(), rssMb() - baseline, model.PagesKept());
        return ms;
    };
    const double middleMs = drag(0.5, "middle");
    const double endMs = drag(1.0, "end");
    // A few more jumps and steps, as a user looking around would make.
    for (double where : {0.25, 0.75, 0.1, 0.9, 0.5})
        drag(where, "elsewhere");
    // Once the worker has had a moment to itself, it knows places down the
    // list to read far pages from.
    QElapsedTimer idle;
    idle.start();
    waitFor([&] { return idle.elapsed() > 3000; });
    for (double where : {0.35, 0.65, 0.45})
        drag(where, "elsewhere, after a pause");
    for (int step = 0; step < 30; ++step) {
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->value() + grid->verticalScrollBar()->pageStep());
        waitFor([&] { return screenFilled(*grid, model); });
    }
    const double growth = rssMb() - baseline;
    std::printf("after the drags and 30 pages down: memory %.1f MB (+%.1f), %d pages kept\n", rssMb(), growth,
                model.PagesKept());

    // Reading every row alone, as the export does, without a file.
    {
        TConnection link;
        link.Params = db.connectionParams();
        THistoryQuery all(link, kChurch, {}, THistoryQuery::Snapshot(link), THistoryQuery::TimeIndex(link));
        QElapsedTimer e;
        e.start();
        qint64 n = 0;
        all.ForEach([&](const THistoryRow&) {
            if (++n % 100000 == 0)
                std::printf("  read %lld rows after %.2f s\n", n, double(e.nsecsElapsed()) / 1e9), std::fflush(stdout);
            return true;
        });
        std::printf("reading all %lld rows a page at a time: %.2f s\n", n, double(e.nsecsElapsed()) / 1e9);
    }

    // Export of the whole list.
    QTemporaryDir out;
    const auto exportTo = [&](const QString& name) {
        const QString path = out.filePath(name);
        bool finished = false;
        QString error;
        const auto c = QObject::connect(&page.Worker(), &THistoryWorker::exportDone,
                                        [&](bool ok, const QString& e) { finished = true; error = ok ? QString() : e; });
        resetPeak();
        const double before = rssMb();
        QElapsedTimer e;
        e.start();
        page.Worker().Export(path);
        waitFor([&] { return finished; }, -1); // however long it takes
        const double s = double(e.nsecsElapsed()) / 1e9;
        QObject::disconnect(c);
        std::printf("export to %s: %.2f s, %.1f MB file, peak memory %.1f MB (+%.1f over before)%s\n", qPrintable(name),
                    s, double(QFileInfo(path).size()) / 1e6, rssMb("VmHWM:"), rssMb("VmHWM:") - before,
                    error.isEmpty() ? "" : qPrintable(u", failed: "_s + error));
        return s;
    };
    const double xlsxS = exportTo(u"history.xlsx"_s);
    const double csvS = exportTo(u"history.csv"_s);

    // The chart's statements.
    for (bool months : {false, true}) {
        bool read = false;
        const auto c = QObject::connect(&page.Worker(), &THistoryWorker::chartRead, [&] { read = true; });
        QElapsedTimer e;
        e.start();
        const QDate today = QDate::currentDate();
        page.Worker().Chart(months, months ? QDate(today.year(), today.month(), 1).addMonths(-11) : today.addDays(-29),
                            today);
        waitFor([&] { return read; });
        QObject::disconnect(c);
        std::printf("chart statement, %s: %.1f ms\n", months ? "12 months" : "30 days", double(e.nsecsElapsed()) / 1e6);
    }

    // A search for a word that few messages hold: its first page.
    // Opening the tab again after a send of 100 messages: the list starts
    // from what the first one learnt and reads only the new rows.
    double againMs = 0;
    qint64 againReads = 0;
    {
        QStringList values;
        for (int i = 0; i < 100; ++i)
            values << u"('새 수신자', '2145550%1', '새 안내', NOW(), '%2')"_s.arg(i, 3, 10, QLatin1Char('0')).arg(kChurch);
        db.exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES "_s + values.join(u", "_s));
        const qint64 before = serverReads();
        const qint64 oldTotal = model.Total();
        QElapsedTimer e;
        e.start();
        page.Reload();
        waitFor([&] { return model.Total() == oldTotal + 100 && screenFilled(*grid, model); });
        againMs = double(e.nsecsElapsed()) / 1e6;
        QElapsedTimer settle;
        settle.start();
        waitFor([&] { return settle.elapsed() > 3000; });
        againReads = serverReads() - before;
        std::printf("opened again after 100 new rows: first screen and count (%lld) after %.1f ms; rows read by the "
                    "server, with the 3 s after: %lld\n",
                    model.Total(), againMs, againReads);
    }

    double searchMs = 0;
    {
        db.exec(u"UPDATE smslog SET message = concat(message, ' 성탄절') WHERE churchcode = ? AND name IN "
                u"('수신자7', '수신자500000', '수신자999999')"_s,
                {kChurch});
        int generation = -1;
        bool shown = false;
        const auto c = QObject::connect(&page.Worker(), &THistoryWorker::firstPage, [&](int g, const QList<THistoryRow>&) {
            shown = shown || g == generation;
        });
        QElapsedTimer e;
        e.start();
        THistoryFilter rare;
        rare.Text = u"성탄절"_s;
        generation = page.Worker().Open(rare);
        waitFor([&] { return shown; });
        QObject::disconnect(c);
        searchMs = double(e.nsecsElapsed()) / 1e6;
        std::printf("search for a rare word, first page: %.1f ms\n", searchMs);
    }

    std::printf("history rows=%lld first_screen_ms=%.0f drag_middle_ms=%.0f drag_end_ms=%.0f rss_growth_mb=%.0f "
                "export_xlsx_s=%.1f export_csv_s=%.1f count_ms=%.0f idle_server_reads=%lld again_ms=%.0f "
                "again_server_reads=%lld rare_search_ms=%.0f%s\n",
                rows, firstScreenMs, middleMs, endMs, growth, xlsxS, csvS, countMs, idleReads, againMs, againReads,
                searchMs,
                oldDatabase ? " database=migrated" : "");
    return 0;
}
