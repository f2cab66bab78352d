// Messages sent later: the gateway holds each until its time, the unit
// reserved meanwhile; sent, it is logged at the time it left; cancelled or
// failed, its unit comes back, once, whichever desktop asks. On the real
// database and the emulator, whose clock the tests move forward.
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/books/ScheduledSends.h"
#include "messaging/books/SendLedger.h"
#include "messaging/books/UnknownOutcomes.h"
#include "messaging/checks/SendLater.h"
#include "messaging/checks/UsNumbers.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/send/SendJob.h"
#include "messaging/send/SendReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <thread>

using namespace Qt::StringLiterals;
using Outcome = TRecipientOutcome;

namespace {
const QString kService = u"MG0123456789abcdef0123456789abcdef"_s;

// Two numbers in each of four zones, east to west.
const QList<std::pair<QString, QString>> kByZone{
    {u"2125550101"_s, u"America/New_York"_s}, {u"2125550102"_s, u"America/New_York"_s},
    {u"2145550101"_s, u"America/Chicago"_s},  {u"2145550102"_s, u"America/Chicago"_s},
    {u"3035550101"_s, u"America/Denver"_s},   {u"3035550102"_s, u"America/Denver"_s},
    {u"2135550101"_s, u"America/Los_Angeles"_s}, {u"2135550102"_s, u"America/Los_Angeles"_s}};

QStringList numbersOf(const QList<std::pair<QString, QString>>& list)
{
    QStringList numbers;
    for (const auto& [number, zone] : list)
        numbers << number;
    return numbers;
}

// The requests to make messages, by "To", with their form.
QHash<QString, QUrlQuery> creations(const GatewayEmulator& emulator)
{
    QHash<QString, QUrlQuery> made;
    for (const QJsonValue& v : emulator.requests()) {
        const QJsonObject r = v.toObject();
        if (r.value(u"method"_s).toString() != u"POST"_s || !r.value(u"path"_s).toString().endsWith(u"/Messages.json"_s))
            continue;
        const QUrlQuery form(r.value(u"body"_s).toString());
        made.insert(form.queryItemValue(u"To"_s, QUrl::FullyDecoded), form);
    }
    return made;
}
} // namespace

class TestSchedule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void eachRecipientAtTheirOwnHour_data();
    void eachRecipientAtTheirOwnHour();
    void badTimesAreRefusedBeforeAnything_data();
    void badTimesAreRefusedBeforeAnything();

    void aBatchAcrossFourZonesIsHeldCancelledAndSent();
    void theGatewayRefusingToHoldStopsTheBatch_data();
    void theGatewayRefusingToHoldStopsTheBatch();
    void aMessageSentAtOnceIsChargedAndTheRestIsNotScheduled();
    void aStopCancelsThatNumbersMessage();
    void twoDesktopsCancellingOneBatchGiveBackOnce();
    void aCrashBetweenTheAnswerAndTheRecordKeepsItHeld();
    void aMessageThatFailsAtItsTimeIsGivenBack();
    void aRequestInDoubtIsOfferedForReleaseOnlyLongAfterItsTime();

private:
    // The job of `numbers`, each at the 8:00 of its own zone `days` from now.
    TSendJob scheduledJob(const QStringList& numbers, int days = 2, bool local = true);
    QDate m_day; // the day the last scheduled job was made for
    TSendJobReport schedule(const TSendJob& job, int concurrentSends = 4);
    TScheduledSends::Summary refresh(const QDateTime& until);
    TScheduledSends::Summary cancel(const QList<qint64>& rows);
    QList<qint64> rowsOf(const QStringList& numbers);
    // The emulator's clock moved past `utc`, and a little more for its statuses.
    void moveGatewayPast(const QDateTime& utc);
    // The emulator's clock, which earlier tests moved forward.
    QDateTime gatewayNow();
    int recordRows(const QString& state);

    std::unique_ptr<SendingFixture> f;
};

void TestSchedule::initTestCase()
{
    GatewayEmulator::Options options;
    options.statusStepMs = 200;
    options.messagingServices = {kService};
    f = std::make_unique<SendingFixture>(u"schedule"_s, options);
}

void TestSchedule::init()
{
    f->reset();
    // The messages and the opt-outs of earlier tests; the clock moves on.
    f->emulator().clearMessages();
    f->emulator().setIgnoreSchedule(false);
}

TSendJob TestSchedule::scheduledJob(const QStringList& numbers, int days, bool local)
{
    TSendJob job = SendingFixture::job(numbers);
    job.ServiceSid = kService;
    job.ScheduledBy = u"office"_s;
    const QDate date = gatewayNow().date().addDays(days);
    m_day = date;
    SendLater::Apply(job, {date, QTime(8, 0), local}, u"America/New_York"_s,
                     [](const QString& number) { return UsNumbers::Check(number).Zones; });
    return job;
}

TSendJobReport TestSchedule::schedule(const TSendJob& job, int concurrentSends)
{
    return f->runHere(job, concurrentSends);
}

TScheduledSends::Summary TestSchedule::refresh(const QDateTime& until)
{
    TSendLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 4);
    TScheduledSends scheduled(ledger, pool);
    scheduled.Now = [until] { return until; };
    return scheduled.Refresh();
}

TScheduledSends::Summary TestSchedule::cancel(const QList<qint64>& rows)
{
    TSendLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 4);
    return TScheduledSends(ledger, pool).Cancel(rows);
}

QList<qint64> TestSchedule::rowsOf(const QStringList& numbers)
{
    QList<qint64> ids;
    for (const QString& number : numbers)
        ids << f->db().scalar(u"select id from smsschedule where hand_phone = ?"_s, {number}).toLongLong();
    return ids;
}

QDateTime TestSchedule::gatewayNow()
{
    // As the Date header writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime now = QLocale::c().toDateTime(f->emulator().clock().value(u"now"_s).toString(),
                                            u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s);
    now.setTimeSpec(Qt::UTC);
    if (!now.isValid())
        qFatal("the emulator's clock cannot be read");
    return now;
}

void TestSchedule::moveGatewayPast(const QDateTime& utc)
{
    const qint64 ms = gatewayNow().msecsTo(utc) + 5000;
    if (ms > 0)
        f->emulator().advanceClock(ms);
}

int TestSchedule::recordRows(const QString& state)
{
    return f->db().scalar(u"select count(*) from smsschedule where state = ?"_s, {state}).toInt();
}

void TestSchedule::eachRecipientAtTheirOwnHour_data()
{
    QTest::addColumn<QStringList>("zones"); // the zones a number may be in
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("zone"); // whose 8:00 it gets
    QTest::newRow("one zone, its own hour") << QStringList{u"America/Denver"_s} << true << u"America/Denver"_s;
    QTest::newRow("two zones: the later one") << QStringList{u"America/New_York"_s, u"America/Chicago"_s} << true
                                              << u"America/Chicago"_s;
    QTest::newRow("the later one listed first") << QStringList{u"America/Los_Angeles"_s, u"America/Denver"_s} << true
                                                << u"America/Los_Angeles"_s;
    QTest::newRow("zone unknown: the organisation's") << QStringList() << true << u"America/New_York"_s;
    QTest::newRow("the organisation's clock") << QStringList{u"Pacific/Honolulu"_s} << false << u"America/New_York"_s;
}

void TestSchedule::eachRecipientAtTheirOwnHour()
{
    QFETCH(QStringList, zones);
    QFETCH(bool, local);
    QFETCH(QString, zone);
    TSendJob job = SendingFixture::job({u"2125550101"_s});
    // A day with the clocks changing in between: the hour is each zone's own that day.
    const QDate date(2027, 3, 14);
    SendLater::Apply(job, {date, QTime(8, 0), local}, u"America/New_York"_s, [&](const QString&) { return zones; });
    const QDateTime expected = QDateTime(date, QTime(8, 0), QTimeZone(zone.toUtf8())).toUTC();
    QCOMPARE(job.Recipients.first().SendAt, expected);
    QCOMPARE(job.Recipients.first().Zone, zone);
}

void TestSchedule::badTimesAreRefusedBeforeAnything_data()
{
    QTest::addColumn<qint64>("ahead"); // seconds from now
    QTest::addColumn<int>("hour");     // of the choice, on each recipient's clock
    QTest::addColumn<QString>("refusal"); // a word of it; empty: none
    QTest::newRow("in the past") << qint64(-60) << 12 << u"이미 지났습니다"_s;
    QTest::newRow("in ten minutes") << qint64(600) << 12 << u"너무 가깝습니다"_s;
    QTest::newRow("just inside the gateway's 15 minutes") << qint64(16 * 60) << 12 << u"너무 가깝습니다"_s;
    QTest::newRow("in 21 minutes") << qint64(21 * 60) << 12 << QString();
    QTest::newRow("in 34 days") << qint64(34 * 86400) << 12 << QString();
    QTest::newRow("in 35 days") << qint64(35 * 86400) << 12 << u"너무 멉니다"_s;
    QTest::newRow("at 7:59, each at home") << qint64(86400) << 7 << u"밤 시간"_s;
    QTest::newRow("at 21:00, each at home") << qint64(86400) << 21 << u"밤 시간"_s;
    QTest::newRow("at 8:00, each at home") << qint64(86400) << 8 << QString();
}

void TestSchedule::badTimesAreRefusedBeforeAnything()
{
    QFETCH(qint64, ahead);
    QFETCH(int, hour);
    QFETCH(QString, refusal);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    TSendJob job = SendingFixture::job({u"2125550101"_s});
    job.Recipients.first().SendAt = now.addSecs(ahead);
    const SendLater::Choice choice{QDate(), QTime(hour, hour == 7 ? 59 : 0), true};
    const QString said = SendLater::Refusal(job, now) + SendLater::QuietRefusal(choice);
    QVERIFY2(refusal.isEmpty() ? said.isEmpty() : said.contains(refusal), qPrintable(said));
}

void TestSchedule::aBatchAcrossFourZonesIsHeldCancelledAndSent()
{
    const QStringList numbers = numbersOf(kByZone);
    const TSendJob job = scheduledJob(numbers);
    const TSendJobReport report = schedule(job);
    QCOMPARE(report.Stop, TSendStop::Completed);
    QCOMPARE(report.Counts().Scheduled, 8);
    // Each zone's group asked for its own 8:00, with the Messaging Service and the organisation's number.
    const QHash<QString, QUrlQuery> made = creations(f->emulator());
    QCOMPARE(made.size(), 8);
    QSet<QString> times;
    for (const auto& [number, zone] : kByZone) {
        const QUrlQuery form = made.value(u"+1"_s + number);
        const QDateTime eight =
            QDateTime(m_day, QTime(8, 0), QTimeZone(zone.toUtf8())).toUTC();
        QCOMPARE(form.queryItemValue(u"SendAt"_s, QUrl::FullyDecoded), eight.toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s));
        QCOMPARE(form.queryItemValue(u"ScheduleType"_s, QUrl::FullyDecoded), u"fixed"_s);
        QCOMPARE(form.queryItemValue(u"MessagingServiceSid"_s, QUrl::FullyDecoded), kService);
        QCOMPARE(form.queryItemValue(u"From"_s, QUrl::FullyDecoded), AccountContext().TwilioNumber);
        times.insert(form.queryItemValue(u"SendAt"_s, QUrl::FullyDecoded));
    }
    QCOMPARE(times.size(), 4);
    // Held: each unit reserved, nothing logged; the look-up of attempts in doubt leaves them be.
    QCOMPARE(f->balance(), 2);
    QCOMPARE(f->logRows(), 0);
    QCOMPARE(recordRows(u"scheduled"_s), 8);
    const TSettleSummary looked = f->settleHere();
    QCOMPARE(looked.Settled() + looked.StillOpen, 0);
    QCOMPARE(f->balance(), 2);

    // The east half cancelled: their units back at once.
    const TScheduledSends::Summary cancelled = cancel(rowsOf(numbers.mid(0, 4)));
    QCOMPARE(cancelled.Cancelled, 4);
    QCOMPARE(f->balance(), 6);
    QCOMPARE(recordRows(u"cancelled"_s), 4);

    // Before their time nothing changes; after it the rest are logged at the time they left.
    QCOMPARE(refresh(gatewayNow()).Changed(), 0);
    QDateTime last;
    for (const TSendRecipient& r : job.Recipients)
        last = std::max(last, r.SendAt);
    moveGatewayPast(last);
    const TScheduledSends::Summary sent = refresh(last.addSecs(60));
    QCOMPARE(sent.Sent, 4);
    QCOMPARE(f->balance(), 6);
    QCOMPARE(f->logRows(), 4);
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(recordRows(u"sent"_s), 4);
    for (const TSendRecipient& r : job.Recipients.mid(4)) {
        const QDateTime logged =
            f->db().scalar(u"select createat from smslog where hand_phone = ?"_s, {r.Number}).toDateTime();
        QVERIFY2(qAbs(logged.secsTo(r.SendAt.toLocalTime())) <= 2,
                 qPrintable(logged.toString() + u" / "_s + r.SendAt.toLocalTime().toString()));
    }
    // A second refresh logs nothing twice.
    QCOMPARE(refresh(last.addSecs(60)).Changed(), 0);
    QCOMPARE(f->logRows(), 4);
}

void TestSchedule::theGatewayRefusingToHoldStopsTheBatch_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<qint64>("ahead"); // seconds
    QTest::addColumn<int>("code");
    QTest::newRow("a service the gateway does not know") << u"MG00000000000000000000000000000000"_s
                                                         << qint64(86400) << 21701;
    QTest::newRow("no service") << QString() << qint64(86400) << 35118;
    QTest::newRow("too soon for the gateway") << kService << qint64(600) << 35114;
}

void TestSchedule::theGatewayRefusingToHoldStopsTheBatch()
{
    QFETCH(QString, service);
    QFETCH(qint64, ahead);
    QFETCH(int, code);
    TSendJob job = SendingFixture::job({u"2125550101"_s, u"2125550102"_s, u"2125550103"_s});
    job.ServiceSid = service;
    job.ScheduledBy = u"office"_s;
    for (TSendRecipient& r : job.Recipients)
        r.SendAt = gatewayNow().addSecs(ahead);
    const TSendJobReport report = schedule(job, 1);
    QCOMPARE(report.Stop, TSendStop::ScheduleRefused);
    QCOMPARE(report.Counts().Refused, 1);
    QCOMPARE(report.Counts().NotAttempted, 2);
    QCOMPARE(f->balance(), 10);
    QCOMPARE(f->openAttempts(), 0);
    // The report names the code and what to do.
    const QString text = SendReport::ReportText(report).summary;
    QVERIFY2(text.contains(u"[%1]"_s.arg(code)) && text.contains(u"예약"_s), qPrintable(text));
}

void TestSchedule::aMessageSentAtOnceIsChargedAndTheRestIsNotScheduled()
{
    f->emulator().setIgnoreSchedule(true);
    const TSendJob job = scheduledJob({u"2125550101"_s, u"2125550102"_s, u"2125550103"_s});
    const TSendJobReport report = schedule(job, 1);
    QCOMPARE(report.Stop, TSendStop::NotScheduled);
    QCOMPARE(report.Results.at(0).Outcome, Outcome::Sent);
    QCOMPARE(report.Counts().NotAttempted, 2);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(recordRows(u"sent"_s), 1);
    QCOMPARE(creations(f->emulator()).size(), 1);
    QVERIFY(SendReport::ReportText(report).summary.contains(u"바로 보낸"_s));
}

void TestSchedule::aStopCancelsThatNumbersMessage()
{
    const TSendJob job = scheduledJob({u"2125550101"_s, u"2125550102"_s});
    QCOMPARE(schedule(job).Counts().Scheduled, 2);
    QCOMPARE(f->balance(), 8);
    f->emulator().addInbound(u"+12125550101"_s, AccountContext().TwilioNumber, u"STOP"_s);
    TSendWorker worker;
    QSignalSpy spy(&worker, &TSendWorker::repliesRead);
    worker.ReadReplies(AccountContext().ChurchCode, f->environment(), false);
    QVERIFY(spy.wait(30000));
    const auto reading = spy.first().first().value<TSendWorker::RepliesRead>();
    QCOMPARE(reading.OptedOut, 1);
    QCOMPARE(reading.Schedule.Cancelled, 1);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->db().scalar(u"select state from smsschedule where hand_phone = '2125550101'"_s).toString(),
             u"cancelled"_s);
    QCOMPARE(f->db().scalar(u"select state from smsschedule where hand_phone = '2125550102'"_s).toString(),
             u"scheduled"_s);
    int canceled = 0;
    for (const QJsonValue& m : f->emulator().messages())
        canceled += m.toObject().value(u"status"_s).toString() == u"canceled"_s;
    QCOMPARE(canceled, 1);
}

void TestSchedule::twoDesktopsCancellingOneBatchGiveBackOnce()
{
    const QStringList numbers{u"2125550101"_s, u"2125550102"_s, u"2125550103"_s,
                              u"2125550104"_s, u"2125550105"_s, u"2125550106"_s};
    QCOMPARE(schedule(scheduledJob(numbers)).Counts().Scheduled, 6);
    QCOMPARE(f->balance(), 4);
    const QList<qint64> rows = rowsOf(numbers);
    // Each desktop on its own link and connections, at once.
    TScheduledSends::Summary a, b;
    const auto desk = [&](TScheduledSends::Summary& into) {
        TConnection link;
        link.Params = f->db().connectionParams();
        TSendLedger ledger(link, AccountContext().ChurchCode);
        TGatewayPool pool(TGatewaySettings::of(f->gateway()), 3);
        into = TScheduledSends(ledger, pool).Cancel(rows);
    };
    std::thread one(desk, std::ref(a));
    std::thread two(desk, std::ref(b));
    one.join();
    two.join();
    QCOMPARE(a.Cancelled + b.Cancelled, 6);
    QCOMPARE(f->balance(), 10);
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(recordRows(u"cancelled"_s), 6);
}

void TestSchedule::aCrashBetweenTheAnswerAndTheRecordKeepsItHeld()
{
    // The unit and the record written, the gateway made the message, and the
    // program ended before it kept the answer.
    const TSendJob job = scheduledJob({u"2125550101"_s});
    const TSendRecipient& who = job.Recipients.first();
    {
        TSendLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
        TAttemptRecord attempt = f->attemptTo(who.Number, u"crashed"_s);
        attempt.Body = job.Body;
        QVERIFY(ledger.Reserve(attempt, {u"crashed"_s, who.Name, who.Number, job.MessageText, who.SendAt, who.Zone,
                                         u"office"_s}));
        TGatewayPool pool(TGatewaySettings::of(f->gateway()), 1);
        pool.Start(0, u"+1"_s + who.Number, job.Body,
                   {u"MessagingServiceSid="_s + kService, u"ScheduleType=fixed"_s,
                    u"SendAt="_s + who.SendAt.toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s)});
        std::vector<TGatewayPool::Answer> answers;
        while (answers.empty())
            answers = pool.Wait(std::chrono::milliseconds(1000));
        QCOMPARE(answers.front().Status, 201L);
    }
    QCOMPARE(f->balance(), 9);
    // The look-up finds it held: never logged as sent, never given back.
    const TSettleSummary looked = f->settleHere();
    QCOMPARE(looked.Scheduled, 1);
    QCOMPARE(looked.Settled(), 0);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->logRows(), 0);
    QCOMPARE(recordRows(u"scheduled"_s), 1);
    QCOMPARE(f->db().scalar(u"select state from smsattempt"_s).toString(), u"scheduled"_s);
    // A second look-up leaves it as it is; at its time it is logged, once.
    QCOMPARE(f->settleHere().Scheduled, 0);
    moveGatewayPast(who.SendAt);
    QCOMPARE(refresh(who.SendAt.addSecs(60)).Sent, 1);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->openAttempts(), 0);
}

void TestSchedule::aMessageThatFailsAtItsTimeIsGivenBack()
{
    const TSendJob job = scheduledJob({u"2125550101"_s, u"2125550102"_s});
    QCOMPARE(schedule(job).Counts().Scheduled, 2);
    // A STOP no desktop read before its time: the gateway fails it (21610).
    f->emulator().addInbound(u"+12125550102"_s, AccountContext().TwilioNumber, u"STOP"_s);
    moveGatewayPast(job.Recipients.last().SendAt);
    const TScheduledSends::Summary told = refresh(job.Recipients.last().SendAt.addSecs(60));
    QCOMPARE(told.Sent, 1);
    QCOMPARE(told.Failed, 1);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->db().scalar(u"select error_code from smsschedule where hand_phone = '2125550102'"_s).toInt(), 21610);
}

void TestSchedule::aRequestInDoubtIsOfferedForReleaseOnlyLongAfterItsTime()
{
    // A request to hold a message whose answer never came, and a gateway
    // whose list cannot be read: no look-up can tell.
    const TSendJob job = scheduledJob({u"2125550101"_s});
    const TSendRecipient& who = job.Recipients.first();
    TSendLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    const std::optional<qint64> id = ledger.Reserve(f->attemptTo(who.Number), {u"b"_s, who.Name, who.Number,
                                                                              job.MessageText, who.SendAt, who.Zone,
                                                                              u"office"_s});
    QVERIFY(id);
    GatewayEmulator::Options unreadable;
    unreadable.listErrorStatus = 500;
    const std::unique_ptr<GatewayEmulator> gateway = f->gatewayWith(unreadable);
    f->db().exec(u"UPDATE smsattempt SET created_at = UTC_TIMESTAMP() - INTERVAL 80 HOUR"_s);
    // Asked for 80 hours ago, to leave 10 hours ago: the gateway may still be sending it.
    f->db().exec(u"UPDATE smsschedule SET send_at = UTC_TIMESTAMP() - INTERVAL 10 HOUR"_s);
    TSettleSummary looked = f->settleHere();
    QCOMPARE(looked.StillOpen, 1);
    QCOMPARE(looked.Releasable, QList<qint64>());
    // 73 hours after its time it is offered, as a send now is 72 hours after its request.
    f->db().exec(u"UPDATE smsschedule SET send_at = UTC_TIMESTAMP() - INTERVAL 73 HOUR"_s);
    looked = f->settleHere();
    QCOMPARE(looked.Releasable, QList<qint64>{*id});
    QCOMPARE(f->balance(), 9);
}

QTEST_MAIN(TestSchedule)
#include "test_schedule.moc"
