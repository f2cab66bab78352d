/*
 * Sets up a test database, a gateway emulator and the program's sending objects, and drives sends
 * and look-ups through them. The database and the emulator last as long as the fixture; reset()
 * rebuilds the rest and has to be called before a test uses them. run(), lookUp() and settleOpen()
 * go through the session and turn the event loop until its signal arrives, while runHere() and
 * settleHere() call the runner and the settler directly and block. The check functions then
 * compare the balance, the history and the attempts.
 */
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/books/SendLedger.h"
#include "messaging/books/UnknownOutcomes.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/gateway/MessageList.h"
#include "messaging/send/SendJob.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;

SendingFixture::SendingFixture(const QString& databaseName, GatewayEmulator::Options emulator,
                               TestDatabase::Server server)
    : m_db(std::make_unique<TestDatabase>(databaseName, std::move(server))),
      m_emulator(std::make_unique<GatewayEmulator>(emulator))
{
    m_emulator->start();
}

SendingFixture::~SendingFixture() { release(); }

// m_sends was built on *m_dm, so it has to go before it. The prompts go last, so a box shown
// during the teardown still lands in the script. Before the first reset() the pointers are null
// and this does nothing.
void SendingFixture::release()
{
    m_session.reset();
    m_sends.reset();
    m_gateway.reset();
    m_dm.reset();
    m_prompts.reset();
}

void SendingFixture::reset()
{
    release();
    m_db->clearTables();
    TestDatabase::Account account;
    account.sid = m_emulator->options().sid;
    account.token = m_emulator->options().token;
    m_db->addAccount(account);
    AccountContext() = {account.churchcode, account.replyNumber.toString(), account.sid.toString(),
                        account.token.toString(), account.number.toString(), QString(), true, u"office"_s};
    m_emulator->clearRequests();
    // release() has already destroyed the previous object. Were it replaced here instead, the new
    // one would be installed first, and the old one's destructor would then put back the backend
    // before it, leaving the new one unused.
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    // Undoes a useConnectionParams() of the previous test.
    m_params.clear();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_gateway = std::make_unique<TTwilioSMS>();
    m_gateway->setTwilioBaseAddress(m_emulator->baseAddress());
    m_gateway->setCaFile(m_emulator->caFile());
    m_gateway->App.setKey(account.sid.toString());
    m_gateway->App.setSecret(account.token.toString());
    m_gateway->App.setName(account.number.toString());
    view = NullView();
    m_sends = std::make_unique<TSendOperations>(*m_dm, view);
    m_session = std::make_unique<TSendSession>(view);
    m_session->Now = Daytime;
}

QDateTime SendingFixture::Daytime()
{
    // 15:00 in New York, 12:00 in Los Angeles, 09:00 in Honolulu.
    return QDateTime(QDate(2026, 6, 10), QTime(19, 0), Qt::UTC);
}

// Applies to the program's own connection and, through connectionParams(), to the workers' until
// the next reset(). An empty list makes connectionParams() fall back to the test database's usual
// parameters.
void SendingFixture::useConnectionParams(const QStringList& params)
{
    m_params = params;
    m_dm->Connection1->Close();
    m_dm->Connection1->Params = params;
}

QStringList SendingFixture::connectionParams() const
{
    return m_params.isEmpty() ? m_db->connectionParams() : m_params;
}

TSendWorker::Environment SendingFixture::environment(int concurrentSends) const
{
    TSendWorker::Environment e;
    e.ConnectionParams = connectionParams();
    // Read from m_gateway at the time of the call, so gatewayWith() has to come before run() to
    // have an effect on it.
    e.Gateway = TGatewaySettings::of(*m_gateway);
    e.ConcurrentSends = concurrentSends;
    e.RecordRetryDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
    e.Backoff = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
    return e;
}

std::optional<TSendJobReport> SendingFixture::run(const std::optional<TSendPlan>& plan, int concurrentSends,
                                                  const std::function<void(TSendWorker::Environment&)>& tune)
{
    if (!plan)
        return std::nullopt;
    TSendWorker::Environment e = environment(concurrentSends);
    if (tune)
        tune(e);
    m_session->SetEnvironment(e);
    // The boxes are shown right after `ended`, in the same turn of the event
    // loop, so they are all there once the report is.
    std::optional<TSendJobReport> report;
    // Connected before Launch(), so an end that comes early is not missed. The lambda writes to a
    // local variable, so the connection has to be cut before this function returns.
    const auto connection = QObject::connect(m_session.get(), &TSendSession::ended, m_session.get(),
                                             [&](const TSendJobReport& r) { report = r; });
    if (!m_session->Launch(*plan))
        qFatal("a send is already running");
    QDeadlineTimer deadline(120000);
    while (!report && !deadline.hasExpired())
        QTest::qWait(5);
    if (!report)
        qFatal("the send did not end within two minutes");
    QObject::disconnect(connection);
    return report;
}

TSendJobReport SendingFixture::runHere(const TSendJob& job, int concurrentSends)
{
    TSendLedger ledger(*m_dm->Connection1, job.ChurchCode);
    ledger.RetryDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
    TGatewayPool pool(TGatewaySettings::of(*m_gateway), concurrentSends);
    TSendJobRunner runner(ledger, pool);
    runner.Backoff = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
    const std::atomic<bool> cancel = false;
    return runner.Run(job, cancel);
}

TSettleSummary SendingFixture::settleHere(std::chrono::seconds settleDelay)
{
    TSendLedger ledger(*m_dm->Connection1, AccountContext().ChurchCode);
    ledger.RetryDelays = {std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
    TGatewayPool pool(TGatewaySettings::of(*m_gateway), 4);
    // A new memory for each call, so nothing is carried over in it from an earlier look-up.
    TSettleMemory memory;
    TUnknownSettler settler(ledger, pool, memory);
    settler.SettleDelay = settleDelay;
    return settler.SettleOpen();
}

TSettleSummary SendingFixture::settleOpen(const std::function<void(TSendWorker::Environment&)>& tune)
{
    TSendWorker::Environment e = environment();
    if (tune)
        tune(e);
    m_session->SetEnvironment(e);
    std::optional<TSettleSummary> summary;
    const auto connection = QObject::connect(m_session.get(), &TSendSession::openSettled, m_session.get(),
                                             [&](const TSettleSummary& s) { summary = s; });
    m_session->SettleOpen(AccountContext().ChurchCode);
    QDeadlineTimer deadline(60000);
    while (!summary && !deadline.hasExpired())
        QTest::qWait(5);
    if (!summary)
        qFatal("the look-up did not end within a minute");
    QObject::disconnect(connection);
    // The box after it comes in the same turn of the event loop, or once
    // no other box is up.
    QTest::qWait(0);
    return *summary;
}

// Waits for the same `ended` signal as run(). It sets no environment, so it belongs after a run(),
// whose plan and report it takes.
TSendJobReport SendingFixture::lookUp(const TSendPlan& plan, const TSendJobReport& report)
{
    std::optional<TSendJobReport> settled;
    const auto connection = QObject::connect(m_session.get(), &TSendSession::ended, m_session.get(),
                                             [&](const TSendJobReport& r) { settled = r; });
    if (!m_session->LookUp(plan, report))
        qFatal("a send or a look-up is already running");
    QDeadlineTimer deadline(60000);
    while (!settled && !deadline.hasExpired())
        QTest::qWait(5);
    if (!settled)
        qFatal("the look-up did not end within a minute");
    QObject::disconnect(connection);
    return *settled;
}

// Only fills in a record and stores nothing. The texts come from job(), so the attempt has the
// name, sender and body that a job to this number would have. An empty owner means this process.
TAttemptRecord SendingFixture::attemptTo(const QString& number, const QString& batch, const QString& owner)
{
    const TSendJob made = job({number});
    TAttemptRecord attempt;
    attempt.Batch = batch;
    attempt.Owner = owner.isEmpty() ? AttemptOwner::ThisProcess() : owner;
    attempt.Name = made.Recipients.first().Name;
    attempt.Number = number;
    attempt.Sender = made.SenderName;
    attempt.SenderPhone = made.SenderNumber;
    attempt.Message = made.MessageText;
    attempt.Body = made.Body;
    attempt.From = m_gateway->App.Name();
    return attempt;
}

QString SendingFixture::makeOutsideBooks(const QString& number, const QString& body)
{
    if (!m_gateway->SendSMS(u"+1"_s + number, body))
        return QString();
    // LastError holds the answer: "HTTP result 201:{...}".
    return TGatewayMessage::FromJson(m_gateway->LastError().section(u':', 1).toUtf8()).Sid;
}

QStringList SendingFixture::connectionAs(const QString& user, const QString& password,
                                         const QList<std::pair<QString, QString>>& grants)
{
    const QString account = u"'%1'@'127.0.0.1'"_s.arg(user);
    // A user left by an earlier test would make CREATE USER fail.
    m_db->exec(u"DROP USER IF EXISTS "_s + account);
    m_db->exec(u"CREATE USER %1 IDENTIFIED BY '%2'"_s.arg(account, password));
    // The table name goes in unquoted, so * can stand for every table. One arg() call puts in all
    // four values, so a % inside one of them is not taken for a place marker.
    for (const auto& [table, rights] : grants)
        m_db->exec(u"GRANT %1 ON `%2`.%3 TO %4"_s.arg(rights, m_db->name(), table, account));
    QStringList params = m_db->connectionParams();
    params.replaceInStrings(QRegularExpression(u"^User_Name=.*"_s), u"User_Name="_s + user);
    params.replaceInStrings(QRegularExpression(u"^Password=.*"_s), u"Password="_s + password);
    return params;
}

// Only the address changes: the CA file, sid and token stay those of the fixture's own emulator,
// so the options have to agree with them. The caller owns the result and must keep it for as long
// as sends use it; m_gateway points at it until the next reset().
std::unique_ptr<GatewayEmulator> SendingFixture::gatewayWith(const GatewayEmulator::Options& options)
{
    auto gateway = std::make_unique<GatewayEmulator>(options);
    gateway->start();
    m_gateway->setTwilioBaseAddress(gateway->baseAddress());
    return gateway;
}

TSendJob SendingFixture::job(const QStringList& numbers, bool testWholeBatch)
{
    TSendJob made;
    // Recipients are numbered from 0 but named from 1: two numbers give 0 with 수신자1 and 1 with
    // 수신자2.
    for (int i = 0; i < numbers.size(); ++i)
        made.Recipients.append({i, u"수신자%1"_s.arg(i + 1), numbers.at(i)});
    made.SenderName = u"s"_s;
    made.SenderNumber = u"n"_s;
    made.MessageText = u"m"_s;
    made.Body = TSendOperations::ComposeBody(made.MessageText, AccountContext().ReplyNumber);
    made.ChurchCode = AccountContext().ChurchCode;
    made.TestWholeBatch = testWholeBatch;
    return made;
}

int SendingFixture::balance()
{
    return m_db->scalar(u"select CodeLevel from CodeList where churchcode = ?"_s, {AccountContext().ChurchCode})
        .toInt();
}

int SendingFixture::logRows() { return m_db->scalar(u"select count(*) from smslog"_s).toInt(); }

// Counts every state but owed and released, so a state added later counts as open.
int SendingFixture::openAttempts()
{
    return m_db->scalar(u"select count(*) from smsattempt where state not in ('owed', 'released')"_s).toInt();
}

int SendingFixture::owedUnits()
{
    return m_db->scalar(u"select count(*) from smsattempt where state = 'owed'"_s).toInt();
}

QStringList SendingFixture::loggedNumbers()
{
    QStringList list;
    QSqlQuery q(m_db->admin());
    q.exec(u"select hand_phone from smslog order by id"_s);
    while (q.next())
        list << q.value(0).toString();
    return list;
}

// Each history row and each open attempt accounts for one unit: from 10, with 3 rows and 2 open
// attempts, 5 must be left. A failed QCOMPARE returns from this function only, so the caller runs
// on.
void SendingFixture::checkOpenBooks(int start)
{
    QCOMPARE(balance(), start - logRows() - openAttempts());
}

// Three views must agree: the messages with this body at the gateway, the sids in the history and
// the units spent. From 10, with 4 messages made, 6 must be left.
void SendingFixture::checkSettledBooks(int start, const GatewayEmulator& gateway, const QString& body)
{
    QSet<QString> made;
    for (const QJsonValue& v : gateway.messages())
        if (v.toObject().value(u"body"_s).toString() == body)
            made.insert(v.toObject().value(u"sid"_s).toString());
    QStringList logged;
    QSqlQuery q(db().admin());
    QVERIFY(q.exec(u"select d.sid from smsdelivery d join smslog s on s.id = d.smslog_id"_s));
    while (q.next())
        logged << q.value(0).toString();
    QCOMPARE(openAttempts(), 0);
    QCOMPARE(logged.size(), logRows()); // every history row has its message
    QCOMPARE(QSet<QString>(logged.begin(), logged.end()), made);
    // A set hides repeats: sids A, A, B equal the set of A and B above, and only the count, 3
    // against 2, shows the double.
    QCOMPARE(logged.size(), made.size()); // none twice
    QCOMPARE(balance(), start - int(made.size()));
}
