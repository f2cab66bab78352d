#pragma once

#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

#include "data/DataModule.h"
#include "messaging/books/AttemptJournal.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendSession.h"
#include "messaging/send/SendTypes.h"

#include <functional>
#include <memory>
#include <optional>

// A signed-in organisation ready to send: a fresh account whose gateway
// credentials are the emulator's, the data module on the test database, a
// gateway client on the emulator over TLS, and a send session whose worker
// sends there.
class SendingFixture
{
public:
    SendingFixture(const QString& databaseName, GatewayEmulator::Options emulator = {},
                   TestDatabase::Server server = TestDatabase::Server::ofTestRun());
    ~SendingFixture();

    // A clean state for the next test: tables emptied, the account added
    // (balance 10), the context filled, the emulator's record cleared.
    void reset();
    void release();

    struct NullView : TSendView
    {
        QStringList balances;
        QString composition = QStringLiteral("Memo4");
        void ShowBalance(const QString& text) override { balances << text; }
        void SetComposition(const QString& text) override { composition = text; }
    };

    struct Memo : TTextSource
    {
        QString text;
        Memo() = default;
        explicit Memo(QString t) : text(std::move(t)) {}
        QString Text() const override { return text; }
    };

    TestDatabase& db() { return *m_db; }
    GatewayEmulator& emulator() { return *m_emulator; }
    TDM& dm() { return *m_dm; }
    TTwilioSMS& gateway() { return *m_gateway; }
    TSendOperations& sends() { return *m_sends; }
    TSendSession& session() { return *m_session; }
    ScriptedPrompts& prompts() { return *m_prompts; }
    NullView view;

    // The program's links from now on (the data module's and the worker's):
    // an isolated user's own account, say. reset() goes back to the database's.
    void useConnectionParams(const QStringList& params);

    // Where the session's worker connects and sends: this database, the
    // gateway client's settings, and short waits between database tries.
    TSendWorker::Environment environment(int concurrentSends = 4) const;
    // Runs the plan (if any) on the session's worker and waits for its end and
    // the boxes after it; the report of the job, or nothing when there was no plan.
    std::optional<TSendJobReport> run(const std::optional<TSendPlan>& plan, int concurrentSends = 4,
                                      const std::function<void(TSendWorker::Environment&)>& tune = {});
    // Runs a job on this thread with a pool of its own.
    TSendJobReport runHere(const TSendJob& job, int concurrentSends = 4);
    // Looks up the open attempts on this thread, as a sign-in does (the
    // environment's rules, and settling delay `settleDelay`).
    TSettleSummary settleHere(std::chrono::seconds settleDelay = std::chrono::seconds(0));
    // Runs the session's look-up of open attempts and waits for its end.
    TSettleSummary settleOpen(const std::function<void(TSendWorker::Environment&)>& tune = {});
    // "결과 확인" on the report: the session's look-up, waited for; the report as it settled it.
    TSendJobReport lookUp(const TSendPlan& plan, const TSendJobReport& report);
    // The attempt a send reserves for `number`, with the job's texts.
    TAttemptRecord attemptTo(const QString& number, const QString& batch = QStringLiteral("b"),
                             const QString& owner = QString());
    // Sends `body` to `number` through the gateway client, outside the books
    // (a request whose answer is still on its way); the message's
    // identifier, or empty when none was made.
    QString makeOutsideBooks(const QString& number, const QString& body);
    // A database user made afresh with only these rights ("SELECT, INSERT"
    // on a table, by table): the connection parameters as that user.
    QStringList connectionAs(const QString& user, const QString& password,
                             const QList<std::pair<QString, QString>>& grants);
    // An emulator of its own, started, that the gateway client now sends to.
    std::unique_ptr<GatewayEmulator> gatewayWith(const GatewayEmulator::Options& options);
    // A time of day for every US recipient, from Hawaii to the east coast: the
    // session's clock, so that no send asks about recipients at night.
    static QDateTime Daytime();
    // A job of the given numbers with the message "m", from sender "s"/"n".
    static TSendJob job(const QStringList& numbers, bool testWholeBatch = false);

    int balance();
    int logRows();
    int openAttempts(); // units reserved for attempts still open
    int owedUnits();    // messages logged when no unit was left
    // The books' rule while attempts are open: every unit is in a history
    // row or an open attempt. (Test checks: a failure ends the test.)
    void checkOpenBooks(int start);
    // Once settled: what the gateway made with `body` is logged and charged
    // once, nothing else is, and no attempt is left open.
    void checkSettledBooks(int start, const GatewayEmulator& gateway, const QString& body);
    // The history rows' numbers, in the order they were written.
    QStringList loggedNumbers();

private:
    QStringList connectionParams() const;

    QStringList m_params; // empty: the test database's
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_emulator;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TTwilioSMS> m_gateway;
    std::unique_ptr<TSendOperations> m_sends;
    std::unique_ptr<TSendSession> m_session;
};
