// What each answer of the gateway (or of what stands before it) does to the
// books, late answers when no unit is left, and conflicts the database asks
// to try again: on the real database and the emulator over TLS. Once settled,
// every message the gateway made is logged and charged once, nothing else is,
// and the balance never goes below zero.
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/books/SendLedger.h"
#include "messaging/gateway/GatewayAnswer.h"
#include "messaging/gateway/MessageList.h"
#include "platform/AppError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Outcome = TRecipientOutcome;
using Meaning = GatewayAnswer::Meaning;

Q_DECLARE_METATYPE(TRecipientOutcome)
Q_DECLARE_METATYPE(TSendStop)
Q_DECLARE_METATYPE(GatewayAnswer::Meaning)

namespace {
const QString kOk1 = u"2145550101"_s;
const QString kOk2 = u"2145550102"_s;
const QByteArray kResource =
    R"({"sid": "SM0123456789abcdef0123456789abcdef", "status": "queued", "body": "m"})";
const QByteArray kGatewayError = R"({"code": 21211, "message": "Invalid 'To' Phone Number", "status": 400})";
const QByteArray kPage = "<html><body><h1>403 Forbidden</h1></body></html>";
} // namespace

class TestBooksAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void meaning_data();
    void meaning();
    void answersAgainstTheBooks_data();
    void answersAgainstTheBooks();
    void lateAnswerWithNoUnitLeftIsOwed();
    void conflictsAreWaitedOut();

private:
    std::unique_ptr<SendingFixture> f;
};

void TestBooksAnswers::initTestCase() { f = std::make_unique<SendingFixture>(u"books_answers"_s); }

void TestBooksAnswers::init() { f->reset(); }

void TestBooksAnswers::cleanup() { f->release(); }

void TestBooksAnswers::meaning_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Meaning>("meaning");
    QTest::newRow("201 with the message") << 201 << kResource << Meaning::Sent;
    QTest::newRow("200 with the message") << 200 << kResource << Meaning::Sent;
    QTest::newRow("201 cut") << 201 << kResource.left(30) << Meaning::InDoubt;
    QTest::newRow("201 without a body") << 201 << QByteArray() << Meaning::InDoubt;
    QTest::newRow("201 without an identifier")
        << 201 << QByteArray(R"({"status": "queued"})") << Meaning::InDoubt;
    QTest::newRow("400 the gateway's refusal") << 400 << kGatewayError << Meaning::Refused;
    QTest::newRow("404 the gateway's refusal") << 404 << kGatewayError << Meaning::Refused;
    QTest::newRow("403 a firewall's page") << 403 << kPage << Meaning::NotReached;
    QTest::newRow("404 without a body") << 404 << QByteArray() << Meaning::NotReached;
    QTest::newRow("400 a proxy's own JSON")
        << 400 << QByteArray(R"({"error": "bad request"})") << Meaning::NotReached;
    QTest::newRow("301 to elsewhere") << 301 << QByteArray() << Meaning::NotReached;
    QTest::newRow("429") << 429 << kGatewayError << Meaning::RateLimited;
    QTest::newRow("408 at a proxy") << 408 << kPage << Meaning::InDoubt;
    QTest::newRow("500 the gateway's") << 500 << kGatewayError << Meaning::InDoubt;
    QTest::newRow("501") << 501 << kGatewayError << Meaning::InDoubt;
    QTest::newRow("520 a proxy's page") << 520 << kPage << Meaning::InDoubt;
    QTest::newRow("524 without a body") << 524 << QByteArray() << Meaning::InDoubt;
}

void TestBooksAnswers::meaning()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(Meaning, meaning);
    QCOMPARE(GatewayAnswer::Of(status, body), meaning);
}

void TestBooksAnswers::answersAgainstTheBooks_data()
{
    // Every request gets `status` with `body` (json, html, none, cut; empty:
    // as the emulator gives that status), after the message was made or not.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("made");
    QTest::addColumn<Outcome>("first"); // after the batch and its own look-up
    QTest::addColumn<Outcome>("second");
    QTest::addColumn<TSendStop>("stop");
    using O = Outcome;
    using S = TSendStop;
    // In doubt: kept, the batch stops, looked up.
    QTest::newRow("501, made") << 501 << QString() << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("505, not made") << 505 << QString() << false << O::Unknown << O::NotAttempted
                                   << S::GatewayFailed;
    QTest::newRow("507, made") << 507 << QString() << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("520 a proxy's page, made")
        << 520 << u"html"_s << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("522 a proxy's page, not made")
        << 522 << u"html"_s << false << O::Unknown << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("524 without a body, made")
        << 524 << u"none"_s << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("408, made") << 408 << u"html"_s << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("500 cut, made") << 500 << u"cut"_s << true << O::Sent << O::NotAttempted
                                   << S::GatewayFailed;
    QTest::newRow("201 cut, made") << 201 << u"cut"_s << true << O::Sent << O::NotAttempted
                                   << S::GatewayFailed;
    QTest::newRow("201 without a body, made")
        << 201 << u"none"_s << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    QTest::newRow("200 without an identifier, made")
        << 200 << u"json"_s << true << O::Sent << O::NotAttempted << S::GatewayFailed;
    // Never reached the gateway: given back, and the batch stops.
    QTest::newRow("403 a firewall's page")
        << 403 << u"html"_s << false << O::NotAttempted << O::NotAttempted << S::GatewayError;
    QTest::newRow("404 without a body")
        << 404 << u"none"_s << false << O::NotAttempted << O::NotAttempted << S::GatewayError;
    QTest::newRow("400 cut") << 400 << u"cut"_s << false << O::NotAttempted << O::NotAttempted
                             << S::GatewayError;
    // The gateway's own refusals: given back, the batch goes on.
    QTest::newRow("400 the gateway's refusal")
        << 400 << QString() << false << O::Refused << O::Refused << S::Completed;
    QTest::newRow("404 the gateway's refusal")
        << 404 << u"json"_s << false << O::Refused << O::Refused << S::Completed;
}

void TestBooksAnswers::answersAgainstTheBooks()
{
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(bool, made);
    QFETCH(Outcome, first);
    QFETCH(Outcome, second);
    QFETCH(TSendStop, stop);
    GatewayEmulator::Options options;
    options.errorAfter = 0;
    options.errorStatus = status;
    options.errorCreates = made;
    options.errorBody = body;
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);

    const TSendJob job = SendingFixture::job({kOk1, kOk2});
    const auto report = f->run(TSendPlan{job, TSendPlan::Kind::Batch, u"done"_s}, 1);
    QVERIFY(report);
    QCOMPARE(report->Stop, stop);
    QCOMPARE(report->Results.at(0).Outcome, first);
    QCOMPARE(report->Results.at(1).Outcome, second);
    // A stop shows the answer that made it.
    if (stop != TSendStop::Completed)
        QVERIFY2(report->ErrorText.contains(QString::number(status)), qPrintable(report->ErrorText));
    QCOMPARE(gateway->messages().size(), qsizetype(made));
    // Nothing in doubt is ever sent again.
    int posts = 0;
    for (const QJsonValue& v : gateway->requests())
        posts += v.toObject().value(u"method"_s).toString() == u"POST"_s;
    QCOMPARE(posts, stop == TSendStop::Completed ? 2 : 1);

    // Settled for good: history = what was made with that body, each once.
    const TSettleSummary summary = f->settleHere(0s);
    QCOMPARE(summary.StillOpen, 0);
    f->checkSettledBooks(10, *gateway, job.Body);
}

void TestBooksAnswers::lateAnswerWithNoUnitLeftIsOwed()
{
    const auto gateway = f->gatewayWith({});
    f->db().exec(u"update CodeList set CodeLevel = 1"_s);
    f->db().exec(u"DROP TABLE IF EXISTS balance_changes"_s);
    f->db().exec(u"CREATE TABLE balance_changes (delta INT, after INT)"_s);
    f->db().exec(u"DROP TRIGGER IF EXISTS watch_balance"_s);
    f->db().exec(u"CREATE TRIGGER watch_balance AFTER UPDATE ON CodeList FOR EACH ROW "
                 u"INSERT INTO balance_changes VALUES (NEW.CodeLevel - OLD.CodeLevel, NEW.CodeLevel)"_s);
    const auto drop = qScopeGuard([&] {
        f->db().exec(u"DROP TRIGGER IF EXISTS watch_balance"_s);
        f->db().exec(u"DROP TABLE IF EXISTS balance_changes"_s);
    });

    // A's request leaves with the last unit; its answer is slow.
    TSendLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    const TAttemptRecord attempt = f->attemptTo(kOk1);
    const std::optional<qint64> a = ledger.Reserve(attempt);
    QVERIFY(a);
    const QString made = f->makeOutsideBooks(kOk1, attempt.Body);
    QVERIFY(!made.isEmpty());
    // Another desktop's look-up gave A's unit back, and another send took it.
    QVERIFY(ledger.GiveBack(*a));
    QVERIFY(ledger.Reserve(f->attemptTo(kOk2)));
    QCOMPARE(f->balance(), 0);

    // A's 201 comes: logged, and with no unit left to charge, the unit is owed.
    QVERIFY(ledger.Record(*a, {u"수신자1"_s, kOk1, attempt.Sender, attempt.SenderPhone, attempt.Message,
                               made, u"queued"_s, std::nullopt, QDateTime()}) >= 0);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->balance(), 0);
    QCOMPARE(f->owedUnits(), 1);
    QCOMPARE(f->sends().RefreshBalance(AccountContext().ChurchCode), 0);
    QCOMPARE(f->view.balances.last(), u"0 건 (미차감 1건)"_s);
    // Nothing more can be reserved until it is paid.
    QVERIFY(!ledger.Reserve(f->attemptTo(kOk2)));

    // Topped up: the next reservation pays what is owed first.
    f->db().exec(u"update CodeList set CodeLevel = 5"_s);
    QVERIFY(ledger.Reserve(f->attemptTo(kOk2)));
    QCOMPARE(f->balance(), 3);
    QCOMPARE(f->owedUnits(), 0);
    QCOMPARE(f->openAttempts(), 2);
    f->sends().RefreshBalance(AccountContext().ChurchCode);
    QCOMPARE(f->view.balances.last(), u"3 건"_s);
    QVERIFY(f->db().scalar(u"select min(after) from balance_changes"_s).toInt() >= 0);
}

void TestBooksAnswers::conflictsAreWaitedOut()
{
    // Another transaction holds the balance's row for 10 seconds; every try
    // of the reservation meets a lock wait timeout (as a cluster answers a
    // certification conflict: try again). It is tried again until it goes.
    f->db().exec(u"SET GLOBAL innodb_lock_wait_timeout = 1"_s);
    const auto restore = qScopeGuard([&] { f->db().exec(u"SET GLOBAL innodb_lock_wait_timeout = 50"_s); });
    QSqlQuery hold(f->db().admin());
    QVERIFY(hold.exec(u"START TRANSACTION"_s));
    QVERIFY(hold.exec(u"select * from CodeList for update"_s));

    const QStringList params = f->db().connectionParams();
    const TAttemptRecord attempt = f->attemptTo(kOk1);
    std::optional<qint64> reserved;
    QString error;
    int lockWait = 0;
    std::thread sender([&] {
        TConnection link; // opened after the new timeout
        link.Params = params;
        TSendLedger ledger(link, AccountContext().ChurchCode);
        try {
            TQuery q(&link, u"LockWait"_s);
            q.AddSQL(u"select @@innodb_lock_wait_timeout"_s);
            q.Open();
            lockWait = q.Value(0, 0).toInt();
            reserved = ledger.Reserve(attempt);
        } catch (const AppError& e) {
            error = e.message();
        }
    });
    std::this_thread::sleep_for(10s);
    QVERIFY(hold.exec(u"COMMIT"_s));
    sender.join();
    QCOMPARE(lockWait, 1); // so that it met the lock ten times over, not waited once
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(reserved);
    QCOMPARE(f->balance(), 9);
    QCOMPARE(f->openAttempts(), 1);
}

QTEST_MAIN(TestBooksAnswers)
#include "test_books_answers.moc"
