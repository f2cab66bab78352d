// The database fails in the middle of a batch, on a server of this test's
// own: the server dies, or another connection holds the organisation's row
// past the lock timeout. Nothing the gateway accepted is lost or charged
// twice, and what could not be recorded is said.
#include "PrivateMariaDb.h"
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/send/SendSession.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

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
    void rowHeldByAnotherConnection_data();
    void rowHeldByAnotherConnection();

private:
    // Each accepted message was sent once and is either recorded or listed as
    // not recorded; every unit spent is in its one history row or in an
    // attempt still open.
    void checkBooks(const TSendJobReport& report);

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
    // A statement that waits on a lock gives up after a second, on the links a
    // batch makes (a restarted server is back at its default).
    f->db().exec(u"SET GLOBAL innodb_lock_wait_timeout = 1"_s);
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

    checkBooks(*report);
    if (QTest::currentTestFailed())
        return;
    const TSendCounts c = report->Counts();
    const int rows = f->logRows();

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
    QVERIFY2(box.text.contains(u"건은 발송되었고 차감되었으나 History 기록을 저장하지 못했습니다. 데이터베이스에 다시 "
                                 u"연결되면 기록합니다."_s),
             qPrintable(box.text));
    QVERIFY2(box.text.contains(u"기록 실패 %1건"_s.arg(c.NotRecorded)), qPrintable(box.text));
}

void TestSendFaults::checkBooks(const TSendJobReport& report)
{
    const TSendCounts c = report.Counts();
    QStringList accepted;
    for (const QJsonValue& v : f->emulator().requests())
        if (v.toObject().value(u"status"_s).toInt() == 201)
            accepted << v.toObject().value(u"body"_s).toString();
    // A commit whose answer a crash swallowed may have been saved all the
    // same: it is listed as not recorded, and the history shows it.
    QCOMPARE(QSet<QString>(accepted.begin(), accepted.end()).size(), accepted.size());
    QCOMPARE(accepted.size(), c.Sent + c.NotRecorded);
    const int rows = f->logRows();
    QVERIFY(rows >= c.Sent && rows <= c.Sent + c.NotRecorded);
    QCOMPARE(f->balance(), 100 - rows - f->openAttempts());
    const QStringList logged = f->loggedNumbers();
    QCOMPARE(QSet<QString>(logged.begin(), logged.end()).size(), logged.size());
}

void TestSendFaults::rowHeldByAnotherConnection_data()
{
    QTest::addColumn<int>("holdMs"); // how long the other connection keeps the row; 0: to the end
    QTest::newRow("released before the next try: every message recorded") << 2500;
    QTest::newRow("held to the end: no unit can be reserved, the batch stops") << 0;
}

// Another session (the operator's tool, say) locks the organisation's row in
// the middle of a batch; the next reservation waits for it until the lock
// timeout. The answers in flight are recorded all the same: their units were
// reserved already.
void TestSendFaults::rowHeldByAnotherConnection()
{
    QFETCH(int, holdMs);
    QStringList numbers;
    for (int i = 0; i < 12; ++i)
        numbers << u"21455507%1"_s.arg(i, 2, 10, QLatin1Char('0'));

    const TestDatabase::Server server = m_server->server();
    QSqlDatabase other = QSqlDatabase::addDatabase(u"QMYSQL"_s, u"other-session"_s);
    other.setHostName(server.host);
    other.setPort(server.port);
    other.setUserName(server.user);
    other.setPassword(server.password);
    other.setDatabaseName(f->db().name());
    QVERIFY2(other.open(), qPrintable(other.lastError().text()));
    bool held = false;
    QObject::connect(&f->session(), &TSendSession::progress, &f->session(), [&](const TSendProgress& p) {
        if (held || p.Counts.Sent < 4)
            return;
        held = true;
        QSqlQuery lock(other);
        QVERIFY(other.transaction());
        QVERIFY2(lock.exec(u"select Codelevel from CodeList where Codeid = 3 for update"_s),
                 qPrintable(lock.lastError().text()));
        if (holdMs > 0)
            QTimer::singleShot(holdMs, &f->session(), [&] { other.rollback(); });
    });
    const auto report = f->run(TSendPlan{SendingFixture::job(numbers, true), TSendPlan::Kind::Batch, u"done"_s}, 2,
                               [&](TSendWorker::Environment& e) {
                                   // The first try waits out the lock; the next comes after the
                                   // row is free, or, held to the end, soon.
                                   e.RecordRetryDelays = holdMs > 0 ? std::vector<std::chrono::milliseconds>{3s, 3s}
                                                                    : std::vector<std::chrono::milliseconds>{100ms, 100ms};
                               });
    other.rollback();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(u"other-session"_s);
    QVERIFY(report);
    QVERIFY(held);
    checkBooks(*report);
    if (QTest::currentTestFailed())
        return;
    const TSendCounts c = report->Counts();
    if (holdMs > 0) {
        QCOMPARE(report->Stop, TSendStop::Completed);
        QCOMPARE(c.Sent, 12);
        QCOMPARE(f->logRows(), 12);
        QCOMPARE(f->prompts().texts(), QStringList{u"done"_s});
        return;
    }
    QCOMPARE(report->Stop, TSendStop::DatabaseError);
    QCOMPARE(c.Sent + c.NotAttempted, 12);
    QCOMPARE(c.NotRecorded, 0);
    QVERIFY(c.NotAttempted >= 1);
    QCOMPARE(f->logRows(), c.Sent);
    QCOMPARE(f->openAttempts(), 0);
    QCOMPARE(f->prompts().boxes.size(), 1);
    const ScriptedPrompts::Box box = f->prompts().boxes.first();
    QCOMPARE(iconName(box.icon), "error");
    QVERIFY2(box.text.startsWith(u"데이터베이스 오류로 발송을 멈췄습니다.\r\n"_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"Lock wait timeout exceeded"_s), qPrintable(box.text));
    // What may be holding it back is said, as for a migration rebuilding a table.
    QVERIFY2(box.text.contains(u"다른 작업이 같은 표나 행을 쥐고 있어 기다리다 멈췄습니다."_s), qPrintable(box.text));
    QVERIFY2(box.text.contains(u"기록 실패 0건"_s), qPrintable(box.text));
}

QTEST_MAIN(TestSendFaults)
#include "test_send_faults.moc"
