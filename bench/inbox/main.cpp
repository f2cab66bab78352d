// The "받은 문자" tab over 50,000 replies already kept for one organisation
// (5,000 numbers, a year of them, a third unread) and a history of 50,000
// texts sent to those numbers, in a private MariaDB; the gateway emulator,
// over TLS, holds 1,000 newer messages to the organisation's number from
// numbers it texted and from its members (some never heard from), a few of
// them STOP. Prints the time of a reading of
// replies on the send worker and the gateway requests it made, the same for
// a second reading with nothing new, the time from Reload() on the shown tab
// to its first page painted, the time of a search to its first page, and the
// longest the window's thread went without running a 1 ms timer.
//
//   bench_inbox [--kept N] [--new N]
//
// The last line keeps one form so that runs can be compared.
#include "BenchSupport.h"
#include "PrivateMariaDb.h"

#include "platform/TimeZone.h"
#include "ui/inbox/InboxModel.h"
#include "ui/inbox/InboxPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString kChurch = u"bench_0000"_s;
const QString kOrganisationNumber = u"+15005550006"_s;
// In one kept reply of a hundred: a search that reads far down the list.
const QString kSearchWord = u"수련회"_s;

// The longest gap between two runs of a 1 ms timer on this thread: how long
// the window could not have answered a click or painted.
class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_last > m_worst) {
                m_worst = now - m_last;
                m_worstAt = m_last;
            }
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_worstAt = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    // The longest gap since start(), in milliseconds; the last stretch, up
    // to now, counts too.
    double stop()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last > m_worst) {
            m_worst = now - m_last;
            m_worstAt = m_last;
        }
        return double(m_worst) / 1e6;
    }
    double worstAtMs() const { return double(m_worstAt) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;
};

// Runs the event loop (sleeping between events, so that the database and the
// workers keep both cores) until `quit` is called, or two minutes passed.
struct Wait
{
    QEventLoop loop;
    bool timedOut = false;
    bool run()
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [this] {
            timedOut = true;
            loop.quit();
        });
        limit.start(120000);
        loop.exec();
        return !timedOut;
    }
};

// Calls `painted` when the widget is painted, after the paint is done: the
// caller's loop quits from here and returns once the paint event is through.
class PaintWatch : public QObject
{
public:
    std::function<void()> painted;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && painted)
            painted();
        return QObject::eventFilter(watched, event);
    }
};

struct Reading
{
    double ms = 0;
    int requests = 0;
    double longestGapMs = 0;
    double longestGapAtMs = 0;
    TSendWorker::RepliesRead result;
    bool answered = false;
};

// One reading on the worker, with the gap meter running from the call to the
// answer; the emulator's record is cleared before and read after, outside
// the measured stretch, since those calls are the benchmark's own.
Reading readReplies(TSendWorker& worker, const TSendWorker::Environment& environment, const GatewayEmulator& emulator,
                    GapMeter& meter)
{
    emulator.clearRequests();
    Reading r;
    Wait wait;
    const auto c = QObject::connect(&worker, &TSendWorker::repliesRead, &wait.loop,
                                    [&](const TSendWorker::RepliesRead& reading) {
                                        r.result = reading;
                                        r.answered = true;
                                        wait.loop.quit();
                                    });
    meter.start();
    QElapsedTimer t;
    t.start();
    // As the tab does when it is selected: without the numbers left out.
    worker.ReadReplies(kChurch, environment, false);
    wait.run();
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.longestGapMs = meter.stop();
    r.longestGapAtMs = meter.worstAtMs();
    QObject::disconnect(c);
    // Counted where they arrive: every request the reading made of the gateway.
    r.requests = int(emulator.requests().size());
    return r;
}

void printReading(const char* what, const Reading& r)
{
    std::printf("%s: %.1f ms, %d gateway requests, %d added, %d opted out, %d opted in%s%s; longest gap on the "
                "window's thread %.1f ms (at %.0f ms)\n",
                what, r.ms, r.requests, r.result.Added, r.result.OptedOut, r.result.OptedIn,
                r.answered ? "" : " (no answer in 2 minutes)",
                r.result.Error.isEmpty() ? "" : qPrintable(u", error: "_s + r.result.Error), r.longestGapMs,
                r.longestGapAtMs);
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    PinLocalTimeZone(); // as the program does
    QApplication app(argc, argv);
    int kept = 50000;
    int fresh = 1000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--kept"_s)
            kept = std::max(100, args[i + 1].toInt());
        if (args[i] == u"--new"_s)
            fresh = std::max(1, args[i + 1].toInt());
    }
    // Ten replies a number, as a congregation answers a year of notices (at
    // most 10,000 numbers: they differ in their last four digits).
    const int numbers = std::clamp(kept / 10, 10, 10000);
    // Four in five numbers were sent to from this program; the others wrote first.
    const int withHistory = numbers * 4 / 5;

    PrivateMariaDb server;
    TestDatabase db(u"bench"_s, server.server());
    TestDatabase::Account account;
    account.churchcode = kChurch;
    account.sid = GatewayEmulator::Options().sid;
    account.token = GatewayEmulator::Options().token;
    account.number = kOrganisationNumber;
    db.addAccount(account);

    QElapsedTimer fill;
    fill.start();
    const QString numberOf = u"concat('+1213555', lpad(n, 4, '0'))"_s;
    // Kept replies: number n = seq * 10007 mod numbers (a prime above any
    // count of numbers), so that each number's replies are spread over the
    // year; newest an hour ago, 630 s apart.
    db.exec(u"INSERT INTO smsinbox (churchcode, sid, from_phone, to_phone, name, body, received_at, is_read) "
            u"SELECT ?, concat('SMkept', lpad(seq, 28, '0')), "_s
                + numberOf
                + u", ?, if(n < ?, concat('교인', n), NULL), "
                  u"concat(elt(1 + seq % 8, '네 참석하겠습니다', '감사합니다!', '이번 주는 못 갑니다. 죄송해요', "
                  u"'주차는 어디에 하면 될까요?', '아멘', '기도 부탁드립니다', '몇 시에 시작하나요?', '확인했습니다'), "
                  u"if(seq % 100 = 37, ' 수련회 신청합니다', '')), "
                  u"utc_timestamp() - interval 1 hour - interval seq * 630 second, seq % 3 <> 0 "
                  u"FROM (SELECT seq, seq * 10007 % ? AS n FROM seq_1_to_"_s
                + QString::number(kept) + u") s"_s,
            {kChurch, kOrganisationNumber, withHistory, numbers});
    // A few numbers that asked to receive no more.
    db.exec(u"INSERT INTO smsoptout (churchcode, hand_phone, kind, reason, since) "
            u"SELECT ?, "_s
                + numberOf
                + u", 'optout', 'STOP', utc_timestamp() - interval n hour "
                  u"FROM (SELECT seq * 100 AS n FROM seq_0_to_"_s
                + QString::number(std::max(1, numbers / 100) - 1) + u") s"_s,
            {kChurch});
    // The history: as many texts as replies, to the numbers with history, a
    // fifth of them typed with dashes, as users do.
    db.exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
            u"SELECT concat('교인', n), if(seq % 5 = 0, concat('213-555-', lpad(n, 4, '0')), "
            u"concat('213555', lpad(n, 4, '0'))), '새벽교회', '+12145550100', concat('수요예배 안내입니다. ', seq), "
            u"now() - interval 2 hour - interval seq * 630 second, ? "
            u"FROM (SELECT seq, seq % ? AS n FROM seq_1_to_"_s
                + QString::number(kept) + u") s"_s,
            {kChurch, withHistory});
    // The numbers without history are members' (a reply is the organisation's
    // when it texted the number, or the number is a member's).
    db.exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) "
            u"SELECT n, concat('교인', n), concat('213555', lpad(n, 4, '0')), ? "
            u"FROM (SELECT seq AS n FROM seq_"_s
                + QString::number(withHistory) + u"_to_"_s + QString::number(std::max(withHistory, numbers - 1))
                + u") s WHERE n < ?"_s,
            {kChurch, numbers});
    db.exec(u"ANALYZE TABLE smsinbox, smslog, smsoptout"_s);
    std::printf("bench_inbox: %d replies kept from %d numbers (%lld unread), %lld texts in the history, written in "
                "%.1f s\n",
                kept, numbers,
                db.scalar(u"SELECT count(*) FROM smsinbox WHERE churchcode = ? AND is_read = 0"_s, {kChurch})
                    .toLongLong(),
                db.scalar(u"SELECT count(*) FROM smslog WHERE churchcode = ?"_s, {kChurch}).toLongLong(),
                double(fill.elapsed()) / 1000);

    // The new messages, received by the gateway before the reading: three in
    // four from numbers the inbox knows (some with history, some members
    // without), the rest from members never heard from; one in a hundred is
    // STOP, from both.
    GatewayEmulator::Options options;
    int stops = 0;
    for (int i = 0; i < fresh; ++i) {
        const QString from = i % 4 == 3 ? u"+1310%1"_s.arg(5550000 + i, 7, 10, QLatin1Char('0'))
                                        : u"+1213555%1"_s.arg((i * 37 + 11) % numbers, 4, 10, QLatin1Char('0'));
        if (i % 4 == 3)
            db.exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES (?, '', ?, ?)"_s,
                    {1000000 + i, from.mid(2), kChurch});
        QString body;
        if (i % 200 == 50 || i % 200 == 155) {
            body = u"STOP"_s;
            ++stops;
        } else {
            body = u"네, 이번 주일 %1시 예배에 갑니다. 감사합니다"_s.arg(9 + i % 3);
            if (i % 100 == 37)
                body += u" (수련회도요)"_s;
        }
        options.inbound << from + u',' + kOrganisationNumber + u',' + body;
    }
    GatewayEmulator emulator(options);
    QElapsedTimer started;
    started.start();
    emulator.start();
    std::printf("gateway emulator over TLS with %d new messages (%d STOP), up in %.1f s\n", fresh, stops,
                double(started.elapsed()) / 1000);
    std::fflush(stdout);
    const TSendWorker::Environment environment = benchEnvironment(db, emulator, 4);

    // The tab as the main window has it, shown. It is not opened before the
    // first screen is measured, so that the screen measured is the tab's first.
    TInboxPage page;
    page.SetSource(db.connectionParams(), kChurch);
    page.resize(1000, 560);
    page.show();
    QCoreApplication::processEvents();
    TInboxModel& model = *page.Model();

    GapMeter meter;
    TSendWorker worker;
    const Reading first = readReplies(worker, environment, emulator, meter);
    printReading("reading of new replies", first);
    std::printf("  placed in the emulator: %d; kept now: %lld; the new ones with a name from the history: %lld\n",
                fresh, db.scalar(u"SELECT count(*) FROM smsinbox WHERE churchcode = ?"_s, {kChurch}).toLongLong(),
                db.scalar(u"SELECT count(*) FROM smsinbox WHERE churchcode = ? AND sid NOT LIKE 'SMkept%' "
                          u"AND name <> ''"_s,
                          {kChurch})
                    .toLongLong());
    const Reading again = readReplies(worker, environment, emulator, meter);
    printReading("reading with nothing new", again);
    std::fflush(stdout);

    // The first screen: from Reload() to the first page in and the list painted.
    PaintWatch watch;
    page.List->viewport()->installEventFilter(&watch);
    const auto openUntilPainted = [&](double& openedMs, double& paintedMs, int& rows) {
        Wait wait;
        bool isOpened = false;
        QElapsedTimer t;
        const auto c = QObject::connect(&model, &TInboxModel::opened, &wait.loop, [&](int n) {
            openedMs = double(t.nsecsElapsed()) / 1e6;
            rows = n;
            isOpened = true;
        });
        watch.painted = [&] {
            if (isOpened)
                wait.loop.quit();
        };
        t.start();
        page.Reload();
        const bool ok = wait.run();
        paintedMs = double(t.nsecsElapsed()) / 1e6;
        QObject::disconnect(c);
        watch.painted = nullptr;
        return ok;
    };
    double openedMs = 0, firstScreenMs = 0;
    int firstRows = 0;
    meter.start();
    const bool painted = openUntilPainted(openedMs, firstScreenMs, firstRows);
    const double screenStall = meter.stop();
    const double screenStallAt = meter.worstAtMs();
    const TInboxRow* top = model.Row(0);
    std::printf("first screen: first page (%d rows) in after %.1f ms, painted after %.1f ms%s; unread %d; "
                "top row %s %s \"%s\"; longest gap on the window's thread %.1f ms (at %.0f ms)\n",
                firstRows, openedMs, firstScreenMs, painted ? "" : " (not painted in 2 minutes)", page.Unread(),
                top ? qPrintable(top->Received.toString(Qt::ISODate)) : "-", top ? qPrintable(top->From) : "-",
                top ? qPrintable(top->Body) : "", screenStall, screenStallAt);
    std::fflush(stdout);

    // A search for a word in one reply of a hundred, to its first page.
    double searchMs = 0;
    {
        page.Search->setText(kSearchWord);
        Wait wait;
        int rows = 0;
        QElapsedTimer t;
        const auto c = QObject::connect(&model, &TInboxModel::opened, &wait.loop, [&](int n) {
            searchMs = double(t.nsecsElapsed()) / 1e6;
            rows = n;
            wait.loop.quit();
        });
        meter.start();
        t.start();
        page.Reload();
        const bool ok = wait.run();
        const double stall = meter.stop();
        QObject::disconnect(c);
        std::printf("search for \"%s\": first page (%d rows) in after %.1f ms%s; longest gap on the window's thread "
                    "%.1f ms\n",
                    qPrintable(kSearchWord), rows, searchMs, ok ? "" : " (no answer in 2 minutes)", stall);
    }

    const double longestStall = std::max({first.longestGapMs, again.longestGapMs, screenStall});
    std::printf("inbox: kept=%d new=%d read_ms=%ld requests=%d again_ms=%ld again_requests=%d first_screen_ms=%ld "
                "search_ms=%ld longest_stall_ms=%ld\n",
                kept, first.result.Added, std::lround(first.ms), first.requests, std::lround(again.ms), again.requests,
                std::lround(firstScreenMs), std::lround(searchMs), std::lround(longestStall));
    return 0;
}
