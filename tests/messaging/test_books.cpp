// The books against the gateway, on the real database and the emulator over
// TLS: whatever the gateway answers, whatever crashes and however many
// desktops send at once, every message the gateway made is logged and charged
// exactly once and nothing else is, once the attempts in doubt are settled.
// While some are open the rule is: balance = start - history rows - open attempts.
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/books/SendLedger.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/send/SendJob.h"
#include "messaging/send/SendReport.h"
#include "sheet/model/Workbook.h"
#include "ui/history/HistoryPage.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Outcome = TRecipientOutcome;

Q_DECLARE_METATYPE(TRecipientOutcome)
Q_DECLARE_METATYPE(GatewayEmulator::Options)

namespace {
const QString kOk1 = u"2145550101"_s;
const QString kOk2 = u"2145550102"_s;
const QString kOptOut = u"5005550004"_s; // refused: 21610

// `count` numbers under a prefix of 8 digits.
QStringList numbers(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << prefix + u"%1"_s.arg(i, 2, 10, QLatin1Char('0'));
    return list;
}

QList<Outcome> outcomesOf(const TSendJobReport& report)
{
    QList<Outcome> list;
    for (const TRecipientResult& r : report.Results)
        list << r.Outcome;
    return list;
}

GatewayEmulator::Options failing(int status, bool creates)
{
    GatewayEmulator::Options o;
    o.errorAfter = 0;
    o.errorStatus = status;
    o.errorCreates = creates;
    return o;
}

// The child that sends a batch until it is killed: the database link and
// the gateway come from the environment the test gives it.
int sendUntilKilled()
{
    const QStringList params = qEnvironmentVariable("MEROLIN_CHILD_DB").split(u'\n');
    TConnection link;
    link.Params = params;
    TGatewaySettings gateway;
    gateway.BaseAddress = qEnvironmentVariable("MEROLIN_CHILD_GATEWAY");
    gateway.CaFile = qEnvironmentVariable("MEROLIN_CHILD_CA");
    gateway.Agent = TBaseSMSGateway::DefaultAgent();
    gateway.App.setKey(qEnvironmentVariable("MEROLIN_CHILD_SID", GatewayEmulator::Options().sid));
    gateway.App.setSecret(qEnvironmentVariable("MEROLIN_CHILD_TOKEN", GatewayEmulator::Options().token));
    gateway.App.setName(u"+15005550006"_s);
    gateway.ConnectTimeout = 15s;
    gateway.TotalTimeout = 60s;
    TSendLedger ledger(link, qEnvironmentVariable("MEROLIN_CHILD_CHURCH"));
    TGatewayPool pool(gateway, 4);
    TSendJob job;
    const QStringList to = numbers(u"21455520"_s, 80);
    for (int i = 0; i < to.size(); ++i)
        job.Recipients.append({i, u"수신자%1"_s.arg(i + 1), to.at(i)});
    job.SenderName = u"s"_s;
    job.SenderNumber = u"n"_s;
    job.MessageText = u"m"_s;
    job.Body = TSendOperations::ComposeBody(job.MessageText, u"+12145550100"_s);
    job.ChurchCode = qEnvironmentVariable("MEROLIN_CHILD_CHURCH");
    TSendJobRunner runner(ledger, pool);
    const std::atomic<bool> cancel = false;
    runner.Run(job, cancel);
    return 0;
}
} // namespace

class TestBooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void twoSendersNeverOverdraw();
    void crashedBatchIsSettledAtSignIn();
    void refreshThatFailedLeavesNoAnswerBehind_data();
    void refreshThatFailedLeavesNoAnswerBehind();
    void lookUp_data();
    void lookUp();
    void twoSettlersOfOneAttempt();
    void withoutTheJournal_data();
    void withoutTheJournal();
    void messageTakenForAnEarlierAttemptIsChargedOnce();
    void gatewayThatCannotBeAskedLeavesThemOpen_data();
    void gatewayThatCannotBeAskedLeavesThemOpen();

private:
    void checkOpenBooks(int start) { f->checkOpenBooks(start); }
    void checkSettledBooks(int start, const GatewayEmulator& gateway, const QString& body)
    {
        f->checkSettledBooks(start, gateway, body);
    }

    std::unique_ptr<SendingFixture> f;
};

void TestBooks::initTestCase() { f = std::make_unique<SendingFixture>(u"books"_s); }

void TestBooks::init() { f->reset(); }

void TestBooks::cleanup() { f->release(); }

void TestBooks::outcomes_data()
{
    QTest::addColumn<GatewayEmulator::Options>("emulator");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<int>("concurrent");
    // After the batch and its own look-up; then once settled for good.
    QTest::addColumn<QList<Outcome>>("afterBatch");
    QTest::addColumn<QList<Outcome>>("settled");
    using O = Outcome;
    GatewayEmulator::Options limited;
    limited.rateLimit = 1;
    GatewayEmulator::Options cutMade;
    cutMade.dropAfterAccept = 0;
    GatewayEmulator::Options cutNotMade;
    cutNotMade.dropAfter = 0;

    QTest::newRow("201") << GatewayEmulator::Options() << QStringList{kOk1} << 1 << QList<O>{O::Sent}
                         << QList<O>{O::Sent};
    QTest::newRow("4xx") << GatewayEmulator::Options() << QStringList{kOptOut} << 1 << QList<O>{O::Refused}
                         << QList<O>{O::Refused};
    QTest::newRow("429 then 201") << limited << QStringList{kOk1, kOk2} << 2 << QList<O>{O::Sent, O::Sent}
                                  << QList<O>{O::Sent, O::Sent};
    // A 5xx may come after the message was made: in doubt, nothing new sent.
    QTest::newRow("500, made") << failing(500, true) << QStringList{kOk1, kOk2} << 1
                               << QList<O>{O::Sent, O::NotAttempted} << QList<O>{O::Sent, O::NotAttempted};
    QTest::newRow("502, not made") << failing(502, false) << QStringList{kOk1, kOk2} << 1
                                   << QList<O>{O::Unknown, O::NotAttempted}
                                   << QList<O>{O::NotAttempted, O::NotAttempted};
    QTest::newRow("503, made") << failing(503, true) << QStringList{kOk1} << 1 << QList<O>{O::Sent}
                               << QList<O>{O::Sent};
    QTest::newRow("504, not made") << failing(504, false) << QStringList{kOk1} << 1 << QList<O>{O::Unknown}
                                   << QList<O>{O::NotAttempted};
    QTest::newRow("cut after the request left, made")
        << cutMade << QStringList{kOk1, kOk2} << 1 << QList<O>{O::Sent, O::NotAttempted}
        << QList<O>{O::Sent, O::NotAttempted};
    QTest::newRow("cut after the request left, not made")
        << cutNotMade << QStringList{kOk1, kOk2} << 1 << QList<O>{O::Unknown, O::NotAttempted}
        << QList<O>{O::NotAttempted, O::NotAttempted};
}

void TestBooks::outcomes()
{
    QFETCH(GatewayEmulator::Options, emulator);
    QFETCH(QStringList, numbers);
    QFETCH(int, concurrent);
    QFETCH(QList<Outcome>, afterBatch);
    QFETCH(QList<Outcome>, settled);
    const auto gateway = f->gatewayWith(emulator);
    f->gateway().setTimeouts(2s, 2s);

    const TSendJob job = SendingFixture::job(numbers, true);
    const auto report = f->run(TSendPlan{job, TSendPlan::Kind::Batch, u"done"_s}, concurrent);
    QVERIFY(report);
    QCOMPARE(outcomesOf(*report), afterBatch);
    checkOpenBooks(10);
    QCOMPARE(f->openAttempts(), int(afterBatch.count(Outcome::Unknown)));
    // Nothing in doubt was sent again, and nothing after it.
    int posts = 0;
    for (const QJsonValue& v : gateway->requests())
        posts += v.toObject().value(u"method"_s).toString() == u"POST"_s;
    if (emulator.rateLimit < 0)
        QCOMPARE(posts, int(numbers.size() - afterBatch.count(Outcome::NotAttempted)));
    else
        QVERIFY2(posts > int(numbers.size()), "the gateway never asked to wait");
    // A recipient in doubt is offered a look-up, never a place in the sheet
    // of recipients to send again.
    if (afterBatch.contains(Outcome::Unknown)) {
        QVERIFY(!f->prompts().boxes.isEmpty());
        QVERIFY(f->prompts().boxes.last().actions.contains(u"결과 확인"_s));
        QVERIFY2(f->prompts().boxes.last().text.contains(u"결과 불명"_s), qPrintable(f->prompts().boxes.last().text));
        sheet::Workbook book;
        SendReport::AddNotSentSheet(book, *report);
        for (int r = 1; r <= book.activeSheet()->lastRowIndex(); ++r)
            QVERIFY(book.CellAt(r, 1)->text() != numbers.first());
        QCOMPARE(SendReport::HasNotSent(*report), afterBatch.contains(Outcome::NotAttempted));
        // The 24-hour question counts it: it may have gone out.
        f->prompts().answers = {Prompts::Answer::Cancel};
        QVERIFY(f->session().Launch(TSendPlan{job, TSendPlan::Kind::Batch, u"done"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 10000);
        QCOMPARE(f->prompts().texts().last(),
                 u"최근 24시간 안에 같은 내용을 받은 수신자가 1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s);
    }

    // Settled for good: the list is read again and what it lacks is given back.
    const TSettleSummary summary = f->settleHere(0s);
    QCOMPARE(summary.StillOpen, 0);
    QCOMPARE(summary.NotSent, int(afterBatch.count(Outcome::Unknown)));
    QCOMPARE(int(settled.count(Outcome::Sent)), f->logRows());
    checkSettledBooks(10, *gateway, job.Body);
}

void TestBooks::twoSendersNeverOverdraw()
{
    // Two desktops of one organisation send 8 each at a balance of 10.
    GatewayEmulator::Options options;
    options.latencyMs = 60;
    const auto gateway = f->gatewayWith(options);
    f->db().exec(u"DROP TABLE IF EXISTS balance_changes"_s);
    f->db().exec(u"CREATE TABLE balance_changes (delta INT, after INT)"_s);
    f->db().exec(u"DROP TRIGGER IF EXISTS watch_balance"_s);
    f->db().exec(u"CREATE TRIGGER watch_balance AFTER UPDATE ON CodeList FOR EACH ROW "
                 u"INSERT INTO balance_changes VALUES (NEW.CodeLevel - OLD.CodeLevel, NEW.CodeLevel)"_s);

    SendingFixture::NullView view;
    TSendSession other(view);
    other.Now = SendingFixture::Daytime;
    TSendWorker::Environment mine = f->environment(3), theirs = f->environment(3);
    mine.Owner = u"desktop-a"_s;
    theirs.Owner = u"desktop-b"_s;
    f->session().SetEnvironment(mine);
    other.SetEnvironment(theirs);
    QList<TSendJobReport> reports;
    for (TSendSession* s : {&f->session(), &other})
        QObject::connect(s, &TSendSession::ended, s, [&](const TSendJobReport& r) { reports << r; });
    QVERIFY(f->session().Launch({SendingFixture::job(numbers(u"21455530"_s, 8)), TSendPlan::Kind::Batch, u"done"_s}));
    QVERIFY(other.Launch({SendingFixture::job(numbers(u"21455531"_s, 8)), TSendPlan::Kind::Batch, u"done"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 2, 60000);
    f->db().exec(u"DROP TRIGGER watch_balance"_s);

    QVERIFY(f->db().scalar(u"select min(after) from balance_changes"_s).toInt() >= 0);
    const int reserved = f->db().scalar(u"select count(*) from balance_changes where delta = -1"_s).toInt();
    const int givenBack = f->db().scalar(u"select count(*) from balance_changes where delta = 1"_s).toInt();
    const int sent = reports.at(0).Counts().Sent + reports.at(1).Counts().Sent;
    QCOMPARE(sent, 10);
    QCOMPARE(sent + givenBack, reserved);
    QCOMPARE(f->db().scalar(u"select count(*) from balance_changes where delta not in (-1, 1)"_s).toInt(), 0);
    QCOMPARE(f->balance(), 0);
    QVERIFY(reports.at(0).Stop == TSendStop::NoBalance || reports.at(1).Stop == TSendStop::NoBalance);
    checkSettledBooks(10, *gateway, SendingFixture::job({}).Body);
    f->db().exec(u"DROP TABLE balance_changes"_s);
}

void TestBooks::crashedBatchIsSettledAtSignIn()
{
    // Another run of the program sends at 250 ms per answer and dies mid-batch,
    // as in a power cut.
    GatewayEmulator::Options options;
    options.latencyMs = 250;
    const auto gateway = f->gatewayWith(options);
    f->db().exec(u"update CodeList set CodeLevel = 100"_s);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"MEROLIN_CHILD_DB"_s, f->db().connectionParams().join(u'\n'));
    env.insert(u"MEROLIN_CHILD_GATEWAY"_s, gateway->baseAddress());
    env.insert(u"MEROLIN_CHILD_CA"_s, gateway->caFile());
    env.insert(u"MEROLIN_CHILD_CHURCH"_s, AccountContext().ChurchCode);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {u"--send-until-killed"_s});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(gateway->requests().size() >= 12 && gateway->pending() > 0, 30000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    // The requests that had reached the gateway are made all the same.
    QTRY_COMPARE_WITH_TIMEOUT(gateway->pending(), 0, 10000);
    const int made = int(gateway->messages().size());
    QVERIFY2(f->logRows() < made, "the crash left nothing unlogged");
    QVERIFY(f->openAttempts() > 0);
    checkOpenBooks(100);

    // The next sign-in looks them up: the crashed run is known to be gone.
    const TSettleSummary summary = f->settleOpen([](TSendWorker::Environment& e) { e.SettleDelay = 0s; });
    QCOMPARE(summary.StillOpen, 0);
    QVERIFY(summary.Sent > 0);
    checkSettledBooks(100, *gateway, SendingFixture::job({}).Body);
    QCOMPARE(f->prompts().texts().last(), TSendSession::SettledText(summary));
    QVERIFY2(f->prompts().texts().last().startsWith(
                 u"지난 발송에서 결과를 알 수 없던 %1건을 확인했습니다. 발송 %2건(차감)"_s.arg(summary.Settled())
                     .arg(summary.Sent)),
             qPrintable(f->prompts().texts().last()));
}

void TestBooks::refreshThatFailedLeavesNoAnswerBehind_data()
{
    QTest::addColumn<int>("recipients");
    QTest::newRow("four recipients") << 4;
    QTest::newRow("one recipient") << 1;
}

void TestBooks::refreshThatFailedLeavesNoAnswerBehind()
{
    QFETCH(int, recipients);
    GatewayEmulator::Options options;
    options.statusStepMs = 600000; // still queued: every refresh asks for them
    const auto gateway = f->gatewayWith(options);
    f->db().exec(u"update CodeList set CodeLevel = 100"_s);
    QCOMPARE(f->run(TSendPlan{SendingFixture::job(numbers(u"21455540"_s, 12)), TSendPlan::Kind::Batch, u"done"_s})->Counts().Sent,
             12);
    // Now every status the refresh writes is refused, and answers come slowly.
    f->db().exec(u"DROP TRIGGER IF EXISTS refuse_status"_s);
    f->db().exec(u"CREATE TRIGGER refuse_status BEFORE UPDATE ON smsdelivery FOR EACH ROW "
                 u"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'status refused'"_s);
    gateway->setLatency(300);
    gateway->clearRequests();
    f->session().SetEnvironment(f->environment(8));
    f->session().RefreshStatuses(AccountContext().ChurchCode);
    // The first answers are read and their write fails with look-ups in
    // flight, whose answers come in meanwhile, unread.
    QTRY_VERIFY_WITH_TIMEOUT(!gateway->requests().isEmpty(), 10000);
    QTest::qWait(500);

    int mostDone = 0;
    QObject::connect(&f->session(), &TSendSession::progress, &f->session(),
                     [&](const TSendProgress& p) { mostDone = std::max(mostDone, p.Counts.Done); });
    const QStringList to = numbers(u"21455541"_s, recipients);
    // On the same pool: as many requests at a time.
    const auto report = f->run(TSendPlan{SendingFixture::job(to), TSendPlan::Kind::Batch, u"done"_s}, 8);
    f->db().exec(u"DROP TRIGGER refuse_status"_s);
    QVERIFY(report);
    QVERIFY2(report->Stop == TSendStop::Completed, qPrintable(report->ErrorText));
    QCOMPARE(outcomesOf(*report), QList<Outcome>(recipients, Outcome::Sent));
    QVERIFY(mostDone <= recipients);
    // Each recipient's identifier is the message made for that recipient.
    QHash<QString, QString> toOf;
    for (const QJsonValue& v : gateway->messages())
        toOf.insert(v.toObject().value(u"sid"_s).toString(), v.toObject().value(u"to"_s).toString());
    for (int i = 0; i < recipients; ++i)
        QCOMPARE(toOf.value(report->Results.at(i).Sid), u"+1"_s + to.at(i));
    QCOMPARE(f->logRows(), 12 + recipients);
    checkOpenBooks(100);
}

void TestBooks::lookUp_data()
{
    QTest::addColumn<GatewayEmulator::Options>("emulator");
    QTest::addColumn<bool>("earlierSameText"); // an earlier batch sent this very text to the number
    QTest::addColumn<int>("newerMessages");    // other messages to the number made after it
    QTest::addColumn<int>("lagMs");            // how late the list shows a message
    QTest::addColumn<Outcome>("settled");
    GatewayEmulator::Options earlier;
    earlier.dropAfter = 1; // the earlier batch's request is answered; this one's never arrives
    GatewayEmulator::Options queued;
    queued.dropAfterAccept = 0;
    queued.statusStepMs = 600000;
    GatewayEmulator::Options late;
    late.dropAfterAccept = 0;
    late.listLagMs = 2500;
    GatewayEmulator::Options paged;
    paged.dropAfterAccept = 0;

    QTest::newRow("an earlier batch's message with the same text is not this one")
        << earlier << true << 0 << 0 << Outcome::NotAttempted;
    QTest::newRow("a message still queued (no date_sent) is found") << queued << false << 0 << 0 << Outcome::Sent;
    QTest::newRow("a message the list shows late is not given back meanwhile")
        << late << false << 0 << 2500 << Outcome::Sent;
    QTest::newRow("found on a later page") << paged << false << 12 << 0 << Outcome::Sent;
}

void TestBooks::lookUp()
{
    QFETCH(GatewayEmulator::Options, emulator);
    QFETCH(bool, earlierSameText);
    QFETCH(int, newerMessages);
    QFETCH(int, lagMs);
    QFETCH(Outcome, settled);
    const auto gateway = f->gatewayWith(emulator);
    f->gateway().setTimeouts(2s, 2s);
    const TSendJob job = SendingFixture::job({kOk1});
    if (earlierSameText)
        QCOMPARE(f->runHere(job, 1).Results.first().Outcome, Outcome::Sent);
    QCOMPARE(f->runHere(job, 1).Results.first().Outcome, Outcome::Unknown);
    for (int i = 0; i < newerMessages; ++i) {
        try {
            f->gateway().SendSMS(u"+1"_s + kOk1, u"other %1"_s.arg(i));
        } catch (const GatewayTransportError&) {
            // Made all the same; its answer is cut.
        }
    }
    const auto lookUp = [&](std::chrono::seconds delay) {
        return f->settleOpen([delay](TSendWorker::Environment& e) {
            e.SettleDelay = delay;
            e.ListPageSize = 5;
        });
    };
    if (lagMs > 0) {
        // Not listed yet and young: neither logged nor given back.
        const TSettleSummary early = lookUp(60s);
        QCOMPARE(early.StillOpen, 1);
        QCOMPARE(f->openAttempts(), 1);
        checkOpenBooks(10);
        QTest::qWait(lagMs + 200);
    }
    const TSettleSummary summary = lookUp(0s);
    QCOMPARE(summary.Sent, int(settled == Outcome::Sent));
    QCOMPARE(summary.NotSent, int(settled == Outcome::NotAttempted));
    QCOMPARE(summary.StillOpen, 0);
    checkSettledBooks(10, *gateway, job.Body);
    QCOMPARE(f->logRows(), int(earlierSameText) + int(settled == Outcome::Sent));
}

void TestBooks::twoSettlersOfOneAttempt()
{
    GatewayEmulator::Options options;
    options.dropAfterAccept = 0;
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);
    QCOMPARE(f->runHere(SendingFixture::job({kOk1}), 1).Results.first().Outcome, Outcome::Unknown);
    const qint64 id = f->db().scalar(u"select id from smsattempt"_s).toLongLong();

    // Another connection holds the attempt while both settlers reach it.
    QSqlQuery hold(f->db().admin());
    QVERIFY(hold.exec(u"START TRANSACTION"_s));
    QVERIFY(hold.exec(u"select id from smsattempt where id = %1 for update"_s.arg(id)));
    const auto release = qScopeGuard([&] { hold.exec(u"ROLLBACK"_s); });
    SendingFixture::NullView view;
    TSendSession other(view);
    QList<TSettleSummary> summaries;
    for (TSendSession* s : {&f->session(), &other}) {
        TSendWorker::Environment e = f->environment();
        e.SettleDelay = 0s;
        s->SetEnvironment(e);
        QObject::connect(s, &TSendSession::openSettled, s, [&](const TSettleSummary& r) { summaries << r; });
        s->SettleOpen(AccountContext().ChurchCode);
    }
    // Both wait for the attempt, each in its own claim.
    QTRY_COMPARE_WITH_TIMEOUT(f->db().scalar(u"select count(*) from information_schema.processlist "
                                              u"where info like 'delete from smsattempt%'"_s).toInt(),
                              2, 20000);
    QVERIFY(hold.exec(u"COMMIT"_s));
    QTRY_COMPARE_WITH_TIMEOUT(summaries.size(), 2, 20000);
    QCOMPARE(summaries.at(0).Sent + summaries.at(1).Sent, 1);
    QCOMPARE(summaries.at(0).StillOpen + summaries.at(1).StillOpen, 0);
    checkSettledBooks(10, *gateway, SendingFixture::job({}).Body);
}

void TestBooks::withoutTheJournal_data()
{
    QTest::addColumn<QString>("missing"); // the table dropped, or none: the user may only read the journal
    QTest::newRow("the migration was not run") << u"smsattempt"_s;
    QTest::newRow("no right to write the table") << QString();
    // Without the delivery rows no message can be told logged: no journal.
    QTest::newRow("the delivery table is missing") << u"smsdelivery"_s;
}

void TestBooks::withoutTheJournal()
{
    QFETCH(QString, missing);
    const bool tableMissing = !missing.isEmpty();
    QStringList params = f->db().connectionParams();
    if (tableMissing) {
        f->db().exec(u"DROP TABLE "_s + missing);
    } else {
        const QString all = u"SELECT, INSERT, UPDATE, DELETE"_s;
        params = f->connectionAs(u"books_limited"_s, u"limited-pw"_s,
                                 {{u"CodeList"_s, all}, {u"smslog"_s, all}, {u"smsdelivery"_s, all},
                                  {u"smsinbox"_s, all}, {u"smsoptout"_s, all}, {u"smsattempt"_s, u"SELECT"_s}});
    }
    const auto restore = qScopeGuard([&] {
        TestDatabase::loadSqlFile(f->db().admin(),
                                  qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/002_smsattempt.sql"_s);
        f->db().exec(u"DROP USER IF EXISTS 'books_limited'@'127.0.0.1'"_s);
    });
    TConnection link;
    link.Params = params;
    TSendLedger probe(link, AccountContext().ChurchCode);
    const AttemptJournal::Availability availability = probe.Journal();
    QCOMPARE(availability, tableMissing ? AttemptJournal::Availability::Missing : AttemptJournal::Availability::NoRights);
    // The History tab says once what the operator is to run: the migration of
    // the table that is missing, or the grant.
    const QString told = THistoryPage::MissingTablesText(probe.KeepsDelivery(), probe.JournalTable(), f->db().name(),
                                                          tableMissing ? f->db().server().user : u"books_limited"_s);
    const QString expected = missing == u"smsattempt"_s    ? u"data/migrations/002_smsattempt.sql"_s
                             : missing == u"smsdelivery"_s ? u"data/migrations/001_smsdelivery.sql"_s
                                                           : u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsattempt "
                                                             u"TO 'books_limited';"_s.arg(f->db().name());
    QVERIFY2(told.contains(expected), qPrintable(told));

    // Sending works the same: reserved units, a message in doubt held until
    // looked up, never sent again, and never given back twice.
    const auto gateway = f->gatewayWith(failing(503, false));
    f->gateway().setTimeouts(2s, 2s);
    const TSendPlan plan{SendingFixture::job({kOk1, kOk2}), TSendPlan::Kind::Batch, u"done"_s};
    const auto report = f->run(plan, 1, [&](TSendWorker::Environment& e) { e.ConnectionParams = params; });
    QVERIFY(report);
    QVERIFY(!report->Journalled);
    QCOMPARE(outcomesOf(*report), (QList<Outcome>{Outcome::Unknown, Outcome::NotAttempted}));
    QCOMPARE(f->balance(), 9);
    TSendWorker::Environment e = f->environment(1);
    e.ConnectionParams = params;
    e.SettleDelay = 0s;
    f->session().SetEnvironment(e);
    for (int pass = 0; pass < 2; ++pass) {
        QCOMPARE(f->lookUp(plan, *report).Results.first().Outcome, Outcome::NotAttempted);
        QCOMPARE(f->balance(), 10);
    }
    QCOMPARE(f->logRows(), 0);
}

void TestBooks::messageTakenForAnEarlierAttemptIsChargedOnce()
{
    // Attempt A to a number was never made; attempt B, the same text to the
    // same number, is under way on another desktop when a look-up here
    // takes B's message for A (both of one second: nothing tells them
    // apart). B's answer then finds its message logged.
    const auto gateway = f->gatewayWith({});
    const TSendJob job = SendingFixture::job({kOk1});
    TSendLedger ledger(*f->dm().Connection1, job.ChurchCode);
    const std::optional<qint64> a = ledger.Reserve(f->attemptTo(kOk1, u"a"_s));
    const std::optional<qint64> b = ledger.Reserve(f->attemptTo(kOk1, u"b"_s, u"another-desktop"_s));
    QVERIFY(a && b);
    const QString made = f->makeOutsideBooks(kOk1, job.Body);
    QVERIFY(!made.isEmpty());

    const TSettleSummary summary = f->settleHere(0s);
    QCOMPARE(summary.Sent, 1); // A, with B's message
    QCOMPARE(ledger.Record(*b, {u"수신자1"_s, kOk1, job.SenderName, job.SenderNumber, job.MessageText, made,
                                u"queued"_s, std::nullopt, QDateTime()}),
             ledger.LogIdOf(made).value_or(-2));
    // B stays held in doubt: A's own message could have been made and be
    // free. There is none, so the next look-up gives B's unit back.
    QCOMPARE(f->openAttempts(), 1);
    checkOpenBooks(10);
    // Once old enough to be looked up here (it is another desktop's).
    f->db().exec(u"update smsattempt set created_at = utc_timestamp() - interval 3 minute"_s);
    QCOMPARE(f->settleHere(0s).NotSent, 1);
    checkSettledBooks(10, *gateway, job.Body);
}

void TestBooks::gatewayThatCannotBeAskedLeavesThemOpen_data()
{
    QTest::addColumn<bool>("refused"); // else the gateway is gone
    QTest::newRow("the gateway cannot be reached") << false;
    QTest::newRow("the gateway refuses the account (401)") << true;
}

void TestBooks::gatewayThatCannotBeAskedLeavesThemOpen()
{
    QFETCH(bool, refused);
    GatewayEmulator::Options options;
    options.dropAfterAccept = 0;
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);
    QCOMPARE(f->runHere(SendingFixture::job({kOk1}), 1).Results.first().Outcome, Outcome::Unknown);
    if (refused)
        f->gateway().App.setSecret(u"a-token-revoked-since"_s);
    else
        gateway->kill();
    const TSettleSummary summary = f->settleOpen([](TSendWorker::Environment& e) { e.SettleDelay = 0s; });
    QCOMPARE(summary.StillOpen, 1);
    QCOMPARE(summary.Settled(), 0);
    QVERIFY(summary.GatewayUnreachable);
    // Neither logged nor given back: the next sign-in asks again.
    QCOMPARE(f->openAttempts(), 1);
    checkOpenBooks(10);
    // The sign-in's box says how many units are held, and why.
    QCOMPARE(summary.Causes, QStringList{summary.Error});
    const QString told = f->prompts().texts().last();
    QCOMPARE(told, TSendSession::SettledText(summary));
    QVERIFY2(told.startsWith(
                 u"지난 발송 중 1건은 아직 결과를 알 수 없어, 1건씩 차감해 둔 채로 다시 확인합니다."_s) &&
                 told.endsWith(u"\r\n· "_s + summary.Error),
             qPrintable(told));
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--send-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        return sendUntilKilled();
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestBooks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_books.moc"
