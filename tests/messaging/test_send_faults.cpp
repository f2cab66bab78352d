// The database server dies in the middle of a batch, on a server of this
// test's own: nothing the gateway accepted is lost or charged twice, and what
// could not be recorded is said.
#include "PrivateMariaDb.h"
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/SendSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestSendFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void databaseKilledMidBatch_data();
    void databaseKilledMidBatch();

private:
    std::unique_ptr<PrivateMariaDb> m_server;
    std::unique_ptr<SendingFixture> f;
};

void TestSendFaults::initTestCase()
{
    m_server = std::make_unique<PrivateMariaDb>();
    GatewayEmulator::Options options;
    options.latencyMs = 30;
    f = std::make_unique<SendingFixture>(u"faults"_s, options, m_server->server());
}

void TestSendFaults::init()
{
    f->reset();
    f->db().exec(u"update CodeList set CodeLevel = 100"_s);
}

void TestSendFaults::cleanup() { f->release(); }

void TestSendFaults::databaseKilledMidBatch_data()
{
    QTest::addColumn<bool>("restartAtOnce");
    QTest::newRow("restarted at once: every message recorded") << true;
    QTest::newRow("down until the batch ends: the unrecorded are listed") << false;
}

void TestSendFaults::databaseKilledMidBatch()
{
    QFETCH(bool, restartAtOnce);
    QStringList numbers;
    for (int i = 0; i < 30; ++i)
        numbers << u"21455506%1"_s.arg(i, 2, 10, QLatin1Char('0'));
    bool killed = false;
    QObject::connect(&f->session(), &TSendSession::progress, &f->session(), [&](const TSendProgress& p) {
        if (killed || p.Counts.Sent < 5)
            return;
        killed = true;
        m_server->kill();
        if (restartAtOnce)
            m_server->start();
    });
    const auto report = f->run(TSendPlan{SendingFixture::job(numbers, true), TSendPlan::Kind::Batch, u"done"_s}, 2,
                               [&](TSendWorker::Environment& e) {
                                   // Time enough for the server to come back between tries, or not.
                                   if (restartAtOnce)
                                       e.RecordRetryDelays = {5s, 30s};
                               });
    QVERIFY(report);
    QVERIFY(killed);
    if (!restartAtOnce)
        m_server->start();
    f->db().reconnect();

    const TSendCounts c = report->Counts();
    QStringList accepted;
    for (const QJsonValue& v : f->emulator().requests())
        if (v.toObject().value(u"status"_s).toInt() == 201)
            accepted << v.toObject().value(u"body"_s).toString();
    // Each accepted message was sent once and is either recorded or listed
    // as not recorded; every unit charged has its one history row. A commit
    // whose answer the crash swallowed may have been saved all the same: it
    // is listed, and the history shows it.
    QCOMPARE(QSet<QString>(accepted.begin(), accepted.end()).size(), accepted.size());
    QCOMPARE(accepted.size(), c.Sent + c.NotRecorded);
    const int rows = f->logRows();
    QVERIFY(rows >= c.Sent && rows <= c.Sent + c.NotRecorded);
    QCOMPARE(f->balance(), 100 - rows);
    const QStringList logged = f->loggedNumbers();
    QCOMPARE(QSet<QString>(logged.begin(), logged.end()).size(), logged.size());

    if (restartAtOnce) {
        QCOMPARE(report->Stop, TSendStop::Completed);
        QCOMPARE(c.Sent, 30);
        QCOMPARE(rows, 30);
        QCOMPARE(f->prompts().texts(), QStringList{u"done"_s});
        return;
    }
    QCOMPARE(report->Stop, TSendStop::DatabaseError);
    QVERIFY(c.NotRecorded >= 1);
    QVERIFY(c.NotAttempted >= 1);
    QCOMPARE(f->prompts().boxes.size(), 1);
    const ScriptedPrompts::Box box = f->prompts().boxes.first();
    QCOMPARE(iconName(box.icon), "error");
    QVERIFY2(box.text.startsWith(u"데이터베이스 오류로 발송을 멈췄습니다.\r\n"_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"건은 발송되었으나 차감과 History 기록을 저장하지 못했습니다."_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"기록 실패 %1건"_s.arg(c.NotRecorded)), qPrintable(box.text));
}

QTEST_MAIN(TestSendFaults)
#include "test_send_faults.moc"
