// A batch as one job on the worker: every outcome a recipient can have, with
// the balance and the history checked against what the gateway accepted;
// resends after 429, cancel, the balance running out, the gateway vanishing,
// requests in parallel on kept connections, and the report at the end.
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SheetSends.h"
#include "sheet/model/Workbook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTimer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using Outcome = TRecipientOutcome;

// Runs whole batches through the send worker against an emulated gateway and a real test database,
// then compares three accounts of the same batch: the job's report, the gateway's request log, and
// the balance and history in the database. A scenario is set up through emulator options, triggers
// or locks in the database, or a progress handler that steps in mid-batch. runHere hands back the
// report alone, while tests that use run can also check what the user was shown. checkBooks ties
// the accounts together for the starting balance of 10; tests that set another balance compare the
// figures themselves. The last two tests need no batch: one drives the connection pool directly,
// the other builds a report by hand.
Q_DECLARE_METATYPE(TRecipientOutcome)
Q_DECLARE_METATYPE(TSendStop)
Q_DECLARE_METATYPE(GatewayEmulator::Options)

namespace {
// The numbers are all different because checkBooks takes a number accepted twice as a message sent
// twice.
const QString kOk1 = u"2145550101"_s;
const QString kOk2 = u"2145550102"_s;
const QString kOk3 = u"2145550103"_s;
const QString kOk4 = u"2145550104"_s;
const QString kOptOut = u"5005550004"_s; // refused: 21610
const QString kInvalid = u"5005550001"_s; // refused: 21211
// The trigger made in init repeats this number as a literal, so the two must change together.
const QString kNoRow = u"2145550199"_s;   // the database refuses its history row

// The gateway's log boiled down. Requests answered 201, 429, 201 and 400 give requests 4,
// rateLimited 1 and two accepted numbers.
struct Recorded
{
    QStringList accepted; // numbers the gateway accepted, in the order it answered
    int requests = 0;
    int rateLimited = 0;
};

// `count` numbers under a prefix of 8 digits: "21455502" gives 2145550200, ...
QStringList numbers(const QString& prefix, int count)
{
    QStringList list;
    // The index is padded to two digits, so the numbers keep their 10 digits only for counts up to
    // 100.
    for (int i = 0; i < count; ++i)
        list << prefix + u"%1"_s.arg(i, 2, 10, QLatin1Char('0'));
    return list;
}

// A batch from the sheet page, with "done" as its completion notice.
TSendPlan batch(const QStringList& numbers)
{
    return {SendingFixture::job(numbers, true), TSendPlan::Kind::Batch, u"done"_s};
}

// Reads the log as it stands at the call, so it belongs after the batch has ended.
Recorded recorded(const GatewayEmulator& emulator)
{
    Recorded r;
    for (const QJsonValue& v : emulator.requests()) {
        const QJsonObject o = v.toObject();
        ++r.requests;
        const int status = o.value(u"status"_s).toInt();
        r.rateLimited += status == 429;
        if (status == 201) {
            // The body is form-encoded: To=%2B12145550101 decodes to +12145550101, and dropping
            // two characters leaves 2145550101, the form used in the report and in the history.
            const QString to = QUrlQuery(o.value(u"body"_s).toString()).queryItemValue(u"To"_s, QUrl::FullyDecoded);
            r.accepted << to.mid(2); // without "+1"
        }
    }
    return r;
}
} // namespace

// Qt Test runs init and cleanup around each data row, not just each function, so rows of one test
// do not see each other's balance or history.
class TestSendJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void rateLimitedThenAcceptedIsChargedOnce();
    void cancelInTheMiddle();
    void balanceRunsOutMidBatchWithOneWarning();
    void answersThatCameWhileRecordingWaitedCount();
    void keptLinkDroppedBetweenBatchesIsReopened();
    void gatewayKilledMidBatch();
    void requestsGoInParallelOnKeptConnections_data();
    void requestsGoInParallelOnKeptConnections();
    void multiplexesOnOneConnectionOverHttp2();
    void reportLists_data();
    void reportLists();

private:
    // Every unit spent is in a history row or an attempt still open (in
    // doubt, or accepted and not recorded); the history holds exactly the
    // messages accepted and recorded.
    void checkBooks(const TSendJobReport& report, const Recorded& gateway);

    std::unique_ptr<SendingFixture> f;
};

void TestSendJob::initTestCase() { f = std::make_unique<SendingFixture>(u"sendjob"_s); }

void TestSendJob::init()
{
    f->reset();
    // A history row for this number is refused by the database, always.
    f->db().exec(u"DROP TRIGGER IF EXISTS refuse_one"_s);
    // The trigger looks at each insert but raises an error only for the one number, so other rows
    // are saved as usual. Its message text comes back in the recipient's Detail, where outcomes
    // looks for it.
    f->db().exec(u"CREATE TRIGGER refuse_one BEFORE INSERT ON smslog FOR EACH ROW "
                 u"IF NEW.hand_phone = '2145550199' THEN "
                 u"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'history row refused'; END IF"_s);
}

void TestSendJob::cleanup() { f->release(); }

// Expects a balance of 10 before the batch, different numbers, and no other batch since init,
// because the attempts and history rows are counted as a whole. A failed comparison returns from
// this helper only; the caller goes on.
void TestSendJob::checkBooks(const TSendJobReport& report, const Recorded& gateway)
{
    const TSendCounts c = report.Counts();
    QCOMPARE(f->openAttempts(), c.Unknown + c.NotRecorded);
    // Refused and unattempted recipients cost nothing. For one sent, one accepted but not recorded
    // and one not attempted, the balance is 10 - 1 - 0 - 1 = 8, with one attempt open and one
    // history row.
    QCOMPARE(f->balance(), 10 - c.Sent - c.Unknown - c.NotRecorded);
    QCOMPARE(f->logRows(), c.Sent);
    QCOMPARE(gateway.accepted.size(), c.Sent + c.NotRecorded);
    // No message went out twice.
    QCOMPARE(QSet<QString>(gateway.accepted.begin(), gateway.accepted.end()).size(), gateway.accepted.size());
    QStringList sent;
    // Results and Recipients run in parallel: the same index is the same person.
    for (int i = 0; i < report.Results.size(); ++i)
        if (report.Results.at(i).Outcome == Outcome::Sent)
            sent << report.Recipients.at(i).Number;
    QStringList logged = f->loggedNumbers();
    // Requests in parallel may be recorded in another order than the recipients', so both lists
    // are sorted and only their contents compared.
    sent.sort();
    logged.sort();
    QCOMPARE(logged, sent);
}

void TestSendJob::outcomes_data()
{
    QTest::addColumn<GatewayEmulator::Options>("emulator");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QList<Outcome>>("expected");
    QTest::addColumn<TSendStop>("stop");
    using O = Outcome;
    GatewayEmulator::Options plain;
    GatewayEmulator::Options drop = plain;
    // Two requests are answered and the third loses its connection, which makes kOk3 unknown and
    // leaves kOk4 untried.
    drop.dropAfter = 2;
    GatewayEmulator::Options hang = plain;
    // The first request is answered and the second never is, so only the client's timeout ends the
    // wait.
    hang.hangAfter = 1;

    QTest::newRow("accepted and refused") << plain << QStringList{kOk1, kOptOut, kInvalid, kOk2}
                                          << QList<O>{O::Sent, O::Refused, O::Refused, O::Sent} << TSendStop::Completed;
    QTest::newRow("connection cut: unknown, then nothing new")
        << drop << QStringList{kOk1, kOk2, kOk3, kOk4} << QList<O>{O::Sent, O::Sent, O::Unknown, O::NotAttempted}
        << TSendStop::GatewayError;
    QTest::newRow("no answer within the timeout: unknown")
        << hang << QStringList{kOk1, kOk2, kOk3} << QList<O>{O::Sent, O::Unknown, O::NotAttempted}
        << TSendStop::GatewayError;
    // The gateway has taken the message by the time the insert fails, so it counts as sent and its
    // unit stays spent, but the batch goes no further.
    QTest::newRow("history row refused: sent but not recorded, then nothing new")
        << plain << QStringList{kOk1, kNoRow, kOk2} << QList<O>{O::Sent, O::SentNotRecorded, O::NotAttempted}
        << TSendStop::DatabaseError;
}

void TestSendJob::outcomes()
{
    QFETCH(GatewayEmulator::Options, emulator);
    QFETCH(QStringList, numbers);
    QFETCH(QList<Outcome>, expected);
    QFETCH(TSendStop, stop);
    const auto gateway = f->gatewayWith(emulator);
    // The row that hangs has to wait out a timeout, so short ones keep the test quick.
    f->gateway().setTimeouts(std::chrono::seconds(2), std::chrono::seconds(2));
    // One request at a time, so that which recipient meets which answer is fixed.
    const TSendJobReport report = f->runHere(SendingFixture::job(numbers), 1);
    QList<Outcome> outcomes;
    for (const TRecipientResult& r : report.Results)
        outcomes << r.Outcome;
    QCOMPARE(outcomes, expected);
    QCOMPARE(report.Stop, stop);
    QCOMPARE(report.ErrorText.isEmpty(), stop == TSendStop::Completed);
    for (const TRecipientResult& r : report.Results) {
        if (r.Outcome == Outcome::Refused)
            QVERIFY2(r.Detail.startsWith(u"HTTP result 400:"_s), qPrintable(r.Detail));
        // The failure came while the status of the answer was being read, after the request had
        // gone out, so the gateway may or may not have accepted the message.
        if (r.Outcome == Outcome::Unknown)
            QVERIFY2(r.Detail.contains(u"응답 상태 읽기"_s), qPrintable(r.Detail));
        if (r.Outcome == Outcome::SentNotRecorded)
            QVERIFY2(r.Detail.contains(u"history row refused"_s), qPrintable(r.Detail));
    }
    const Recorded r = recorded(*gateway);
    checkBooks(report, r);
    // Nothing is sent again, and nothing after the first failure.
    QCOMPARE(r.requests, int(std::count_if(expected.begin(), expected.end(), [](Outcome o) { return o != Outcome::NotAttempted; })));
}

void TestSendJob::rateLimitedThenAcceptedIsChargedOnce()
{
    GatewayEmulator::Options options;
    options.rateLimit = 2; // per second; answers 429 with Retry-After: 1 beyond that
    const auto gateway = f->gatewayWith(options);
    const QStringList numbers{kOk1, kOk2, kOk3, kOk4, u"2145550105"_s};
    const auto report = f->run(batch(numbers));
    QVERIFY(report);
    QCOMPARE(report->Counts().Sent, 5);
    QCOMPARE(report->Stop, TSendStop::Completed);
    const Recorded r = recorded(*gateway);
    QVERIFY2(r.rateLimited > 0, "the gateway never asked to slow down");
    // Each 429 costs exactly one more request: three of them would make 8 requests for the 5
    // messages. A higher figure would mean something else was repeated.
    QCOMPARE(r.requests, 5 + r.rateLimited);
    checkBooks(*report, r);
    QCOMPARE(f->prompts().texts(), QStringList{u"done"_s});
}

void TestSendJob::cancelInTheMiddle()
{
    GatewayEmulator::Options options;
    // With two requests in flight, 60 messages take at least 30 rounds of 30 ms, about 900 ms,
    // which leaves time for the cancel to land before the end.
    options.latencyMs = 30;
    const auto gateway = f->gatewayWith(options);
    // Enough for all 60 messages, so that the cancel stops the batch and not the balance.
    f->db().exec(u"update CodeList set CodeLevel = 100"_s);
    const QStringList numbers = ::numbers(u"21455502"_s, 60);
    QObject::connect(&f->session(), &TSendSession::progress, &f->session(), [this](const TSendProgress& p) {
        // Later progress reports pass this check too, so Cancel may be called more than once for
        // one batch.
        if (p.Counts.Done >= 6)
            f->session().Cancel();
    });
    sheet::Workbook book;
    f->session().CopyNotSent = [&book](const TSendJobReport& r) { SendReport::AddNotSentSheet(book, r); };
    // Scripts the press of the report's action button, which leads to the CopyNotSent hook above;
    // both must be in place before the batch runs.
    f->prompts().answers = {Prompts::Answer::Action};
    const auto report = f->run(batch(numbers), 2);
    QVERIFY(report);
    QCOMPARE(report->Stop, TSendStop::Cancelled);
    const TSendCounts c = report->Counts();
    QVERIFY(c.Sent >= 6);
    QVERIFY(c.NotAttempted > 0);
    // The requests in flight were answered and recorded; nothing is in doubt.
    QCOMPARE(c.Sent + c.NotAttempted, 60);
    const Recorded r = recorded(*gateway);
    QCOMPARE(r.requests, c.Sent);
    QCOMPARE(r.accepted.size(), c.Sent);
    QCOMPARE(f->balance(), 100 - c.Sent);
    QCOMPARE(f->logRows(), c.Sent);
    // No completion notice; the report, whose button puts the rest in a sheet.
    QCOMPARE(f->prompts().boxes.size(), 1);
    QVERIFY(f->prompts().texts().first().startsWith(u"발송을 중지했습니다."_s));
    QCOMPARE(f->prompts().boxes.first().actions, QStringList{u"미발송 수신자를 새 시트로"_s});
    // Row 0 holds the heading, so 50 unsent recipients fill rows 1 to 50 and the last index equals
    // their count.
    QCOMPARE(book.activeSheet()->lastRowIndex(), c.NotAttempted); // under a heading row
    // Recipients are taken in order and those in flight were finished, so with 8 sent, indexes 0
    // to 7 are done and index 8 is the first on the sheet.
    QCOMPARE(book.CellAt(1, 1)->text(), report->Recipients.at(c.Sent).Number);
}

void TestSendJob::balanceRunsOutMidBatchWithOneWarning()
{
    GatewayEmulator::Options options;
    options.latencyMs = 30;
    const auto gateway = f->gatewayWith(options);
    f->db().exec(u"update CodeList set CodeLevel = 20"_s);
    // Another session of the organisation spends 15 units the moment the
    // batch's first message is charged.
    f->db().exec(u"CREATE TABLE spend_once (done INT NOT NULL)"_s);
    f->db().exec(u"INSERT INTO spend_once VALUES (0)"_s);
    // The flag in spend_once lets the trigger spend only once: the first history row finds 0 and
    // sets 1, and later rows change nothing.
    f->db().exec(u"CREATE TRIGGER spend_elsewhere AFTER INSERT ON smslog FOR EACH ROW BEGIN "
                 u"IF (SELECT done FROM spend_once) = 0 THEN "
                 u"UPDATE spend_once SET done = 1; UPDATE CodeList SET CodeLevel = CodeLevel - 15; END IF; END"_s);
    const auto report = f->run(batch(::numbers(u"21455503"_s, 20)), 2);
    // Dropped before the first check, because a failed check leaves the test at once and would
    // skip this. The trigger goes before the table it reads.
    f->db().exec(u"DROP TRIGGER spend_elsewhere"_s);
    f->db().exec(u"DROP TABLE spend_once"_s);
    QVERIFY(report);
    QCOMPARE(report->Stop, TSendStop::NoBalance);
    const TSendCounts c = report->Counts();
    QVERIFY(c.NotAttempted > 0);
    // A unit is taken only while one is left: what was in flight when the
    // other session spent had its unit already, and the balance ends at
    // zero, never below.
    QCOMPARE(f->balance(), 0);
    // With two units reserved when the first row is written, the level goes from 20 to 18, then to
    // 3 after the other session's 15. Three more messages use that up, 5 in all.
    QCOMPARE(c.Sent, 20 - 15);
    QCOMPARE(f->logRows(), c.Sent);
    QCOMPARE(recorded(*gateway).accepted.size(), c.Sent);
    const QStringList texts = f->prompts().texts();
    // One warning in three texts, with the notice second and the report third, puts the warning
    // first.
    QCOMPARE(texts.count(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다."_s), 1);
    QCOMPARE(texts.at(1), u"done"_s);
    QVERIFY(texts.at(2).startsWith(u"잔액이 부족하여 발송을 멈췄습니다."_s));
    QCOMPARE(texts.size(), 3);
}

void TestSendJob::answersThatCameWhileRecordingWaitedCount()
{
    // The first charge waits for a lock another connection holds, longer than
    // a request may take; the second answer has come in meanwhile.
    const auto gateway = f->gatewayWith({});
    // The 1 s limit is well below the 2500 ms the row stays locked. An answer that has already
    // arrived must not be judged late because the worker was busy waiting for the database.
    f->gateway().setTimeouts(std::chrono::seconds(5), std::chrono::seconds(1));
    f->db().exec(u"START TRANSACTION"_s);
    // Setting the column to itself changes no value but still locks the rows until the commit.
    f->db().exec(u"UPDATE CodeList SET CodeLevel = CodeLevel"_s);
    QTimer::singleShot(2500, [this] { f->db().exec(u"COMMIT"_s); });
    const auto report = f->run(batch({kOk1, kOk2}), 2);
    QVERIFY(report);
    QCOMPARE(report->Stop, TSendStop::Completed);
    QCOMPARE(report->Counts().Sent, 2);
    checkBooks(*report, recorded(*gateway));
}

void TestSendJob::keptLinkDroppedBetweenBatchesIsReopened()
{
    const auto gateway = f->gatewayWith({});
    // This batch is there to leave the worker with an open database link, which is then killed.
    QCOMPARE(f->run(batch({kOk1}))->Counts().Sent, 1);
    // The server drops the worker's idle link, as its wait_timeout would.
    QSqlQuery q(f->db().admin());
    // Finds the links open on this test's database; the last condition spares the one the query
    // itself runs on.
    QVERIFY(q.exec(u"select id from information_schema.processlist where db = database() and id <> connection_id()"_s));
    while (q.next())
        f->db().exec(u"KILL %1"_s.arg(q.value(0).toLongLong()));
    const auto report = f->run(batch({kOk2}));
    QCOMPARE(report->Stop, TSendStop::Completed);
    QCOMPARE(report->Counts().Sent, 1);
    // Two batches of one message each: 10 - 2 = 8, so reopening the link charged nothing extra.
    QCOMPARE(f->balance(), 8);
    QCOMPARE(f->loggedNumbers(), QStringList({kOk1, kOk2}));
}

void TestSendJob::gatewayKilledMidBatch()
{
    GatewayEmulator::Options options;
    options.latencyMs = 40;
    const auto gateway = f->gatewayWith(options);
    // The 42 recipients would outrun the usual balance of 10 and could stop the batch for the
    // wrong reason.
    f->db().exec(u"update CodeList set CodeLevel = 100"_s);
    // Refusals first, so that the report has them to keep.
    const QStringList numbers = QStringList{kOptOut, kInvalid} + ::numbers(u"21455504"_s, 40);
    QObject::connect(&f->session(), &TSendSession::progress, &f->session(), [&](const TSendProgress& p) {
        if (p.Counts.Sent >= 4)
            gateway->kill();
    });
    const auto report = f->run(batch(numbers), 3);
    QVERIFY(report);
    QCOMPARE(report->Stop, TSendStop::GatewayError);
    const TSendCounts c = report->Counts();
    QCOMPARE(c.Refused, 2);
    QVERIFY(c.NotAttempted > 0);
    // The two refusals took no unit and the failed requests keep none, so 6 sent would leave 94.
    QCOMPARE(f->balance(), 100 - c.Sent);
    QCOMPARE(f->logRows(), c.Sent);
    // One box: the error, the counts and the refusals gathered before it.
    QCOMPARE(f->prompts().boxes.size(), 1);
    const ScriptedPrompts::Box box = f->prompts().boxes.first();
    QCOMPARE(iconName(box.icon), "error");
    QVERIFY2(box.text.startsWith(u"문자 서비스와 통신하지 못하여 발송을 멈췄습니다.\r\nSMS 게이트웨이: "_s), qPrintable(box.text));
    // The names count from 1, so the first recipient in the list, kOptOut, is 수신자1.
    QVERIFY2(box.text.contains(u"수신자1 5005550004: [21610] "_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"수신자2 5005550001: [21211] "_s), qPrintable(box.text));
}

void TestSendJob::requestsGoInParallelOnKeptConnections_data()
{
    QTest::addColumn<int>("concurrent");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("four at a time") << 4;
}

void TestSendJob::requestsGoInParallelOnKeptConnections()
{
    QFETCH(int, concurrent);
    GatewayEmulator::Options options;
    // The delay makes requests overlap, so that with four at a time all four connections come into
    // use.
    options.latencyMs = 50;
    const auto gateway = f->gatewayWith(options);
    const QStringList numbers = ::numbers(u"21455505"_s, 10);
    const TSendJobReport report = f->runHere(SendingFixture::job(numbers), concurrent);
    QCOMPARE(report.Counts().Sent, 10);
    // One kept connection for each request in flight, and no more.
    QSet<int> ports;
    for (const QJsonValue& v : gateway->requests())
        ports.insert(v.toObject().value(u"remote_port"_s).toInt());
    // Each connection has its own client port. Ten requests at four at a time show 4 ports; a new
    // connection for each request would show 10.
    QCOMPARE(ports.size(), concurrent);
    checkBooks(report, recorded(*gateway));
}

void TestSendJob::multiplexesOnOneConnectionOverHttp2()
{
    // An HTTP/2 server that answers a POST with 200 and the body it got.
    const QString nghttpd = QStandardPaths::findExecutable(u"nghttpd"_s, {u"/usr/sbin"_s, u"/usr/bin"_s});
    QVERIFY2(!nghttpd.isEmpty(), "nghttpd (Debian nghttp2-server) is not installed");
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe is closed again so that nghttpd can bind
    // the same one.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QTemporaryDir root;
    QProcess server;
    server.start(nghttpd, {u"--echo-upload"_s, u"-d"_s, root.path(), QString::number(port),
                           GatewayEmulator::keyFile(GatewayEmulator::Certificate::Localhost),
                           GatewayEmulator::certificateFile(GatewayEmulator::Certificate::Localhost)});
    QVERIFY(server.waitForStarted());
    QTcpSocket socket;
    // waitForStarted only says that the process runs, not that it listens, so connecting is tried
    // again for up to 10 seconds. The comma expression yields the result of waitForConnected.
    QTRY_VERIFY_WITH_TIMEOUT((socket.connectToHost(QHostAddress::LocalHost, port), socket.waitForConnected(100)), 10000);
    socket.close();

    TGatewaySettings settings = TGatewaySettings::of(f->gateway());
    settings.BaseAddress = u"https://127.0.0.1:%1"_s.arg(port);
    TGatewayPool pool(settings, 4);
    int accepted = 0;
    // Fills the pool to its capacity of 4, then waits; each answer frees a place for the next
    // message. If two come back, two more are started, until 8 are answered.
    for (int sent = 0, answered = 0; answered < 8;) {
        while (sent < 8 && pool.InFlight() < pool.Capacity())
            pool.Start(quint64(sent++), u"+12145550101"_s, u"m"_s);
        for (const TGatewayPool::Answer& a : pool.Wait(std::chrono::seconds(5))) {
            ++answered;
            accepted += a.Accepted();
        }
    }
    QCOMPARE(accepted, 8);
    // Up to four requests were in flight at once, which over HTTP/1.1 would have taken several
    // connections; a single one shows that they shared it as HTTP/2 streams.
    QCOMPARE(pool.ConnectionsOpened(), 1L);
    server.kill();
    server.waitForFinished();
}

void TestSendJob::reportLists_data()
{
    QTest::addColumn<int>("refused");
    QTest::addColumn<QString>("tail");
    QTest::newRow("all listed") << 20 << u"- 수신자20 5005550004: [21610] "_s;
    // The list stops at 20 refusals, and 23 - 20 leaves 3 to be counted in the last line.
    QTest::newRow("the rest counted") << 23 << u"... 외 3건"_s;
}

void TestSendJob::reportLists()
{
    QFETCH(int, refused);
    QFETCH(QString, tail);
    TSendJobReport report;
    report.Stop = TSendStop::Completed;
    for (int i = 0; i < refused; ++i) {
        report.Recipients.append({i, u"수신자%1"_s.arg(i + 1), kOptOut});
        TRecipientResult r;
        r.Outcome = Outcome::Refused;
        r.Detail = u"HTTP result 400:{\"code\": 21610, \"message\": \"Attempt to send to unsubscribed recipient\"}"_s;
        report.Results.append(r);
    }
    // One accepted recipient among the refused, to show that the list of refusals leaves it out.
    report.Recipients.append({refused, u"김"_s, kOk1});
    TRecipientResult sent;
    sent.Outcome = Outcome::Sent;
    sent.Sid = u"SM1"_s;
    report.Results.append(sent);
    const SendReport::Text text = SendReport::ReportText(report);
    QVERIFY(text.summary.contains(u"발송 1건 · 거부 %1건 · 결과 불명 0건 · 기록 실패 0건 · 미발송 0건"_s.arg(refused)));
    const QStringList lines = text.details.split(u"\r\n"_s);
    QCOMPARE(lines.first(), u"다음 %1건은 문자 서비스가 거부하여 발송되지 않았고, 차감되지 않았습니다."_s.arg(refused));
    // A heading, at most 20 names, and a closing count if there are more: 20 refused give 21
    // lines, 23 give 1 + 20 + 1 = 22.
    QCOMPARE(lines.size(), 1 + std::min(refused, 20) + (refused > 20 ? 1 : 0));
    QVERIFY2(lines.last().startsWith(tail), qPrintable(lines.last()));
    // Unlike the summary, which shows its zeros, this line leaves out the outcomes that did not
    // occur.
    QCOMPARE(SendReport::FinalLine(report), u"완료: 발송 1 · 거부 %1"_s.arg(refused));
}

// The application object made here provides the event loop that the timers need. The moc include
// has to follow because the Q_OBJECT class is declared in a source file, not a header.
QTEST_MAIN(TestSendJob)
#include "test_send_job.moc"
