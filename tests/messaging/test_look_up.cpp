// The look-up of attempts in doubt against the gateway's message list: which
// made message is whose, with the clocks apart, with two desktops on one
// number and text, and on delivery tables an operator must still mend. On the
// real database and the emulator over TLS.
#include "SendingFixture.h"

#include "app/common.h"
#include "messaging/books/SendLedger.h"
#include "messaging/books/UnknownOutcomes.h"
#include "messaging/gateway/MessageList.h"
#include "messaging/history/DeliveryTable.h"
#include "ui/history/HistoryPage.h"

#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Outcome = TRecipientOutcome;

Q_DECLARE_METATYPE(TRecipientOutcome)
Q_DECLARE_METATYPE(TDeliveryTable)

namespace {
const QString kOk1 = u"2145550101"_s;

// A time of the look-up's match, in seconds after a fixed moment.
QDateTime at(int seconds)
{
    return QDateTime(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC).addSecs(seconds);
}

// "sid@seconds" for a message with body "m" (or "sid@seconds:body").
QList<TGatewayMessage> messagesOf(const QStringList& written)
{
    QList<TGatewayMessage> list;
    for (const QString& text : written) {
        TGatewayMessage m;
        m.Sid = text.section(u'@', 0, 0);
        const QString rest = text.section(u'@', 1);
        m.Created = at(rest.section(u':', 0, 0).toInt());
        m.Body = rest.contains(u':') ? rest.section(u':', 1) : u"m"_s;
        list << m;
    }
    return list;
}
} // namespace

class TestLookUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void matchClaims_data();
    void matchClaims();
    void clocksApart_data();
    void clocksApart();
    void twoDesktopsOnOneNumberAndText_data();
    void twoDesktopsOnOneNumberAndText();
    void withoutTheDeliveryTable();
    void deliveryTableTheOperatorMustMend_data();
    void deliveryTableTheOperatorMustMend();
    void heldUntilAPersonGivesItBack();

private:
    // The identifiers of the history rows, in the order they were written.
    QStringList loggedSids();

    std::unique_ptr<SendingFixture> f;
};

void TestLookUp::initTestCase() { f = std::make_unique<SendingFixture>(u"look_up"_s); }

void TestLookUp::init() { f->reset(); }

void TestLookUp::cleanup() { f->release(); }

QStringList TestLookUp::loggedSids()
{
    QStringList sids;
    QSqlQuery q(f->db().admin());
    q.exec(u"select d.sid from smsdelivery d join smslog s on s.id = d.smslog_id order by s.id"_s);
    while (q.next())
        sids << q.value(0).toString();
    return sids;
}

void TestLookUp::matchClaims_data()
{
    // Claims "seconds" (body "m") or "seconds:body"; messages as messagesOf;
    // for each claim, the identifier it takes, or "-".
    QTest::addColumn<QStringList>("claims");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("skew"); // the gateway's clock ahead of the database's
    QTest::addColumn<QStringList>("taken");
    // The window: 2 minutes before the attempt to the end of its request (61 s) and 2 minutes after.
    QTest::newRow("one message in the window")
        << QStringList{u"0"_s} << QStringList{u"A@1"_s} << 0 << QStringList{u"A"_s};
    QTest::newRow("another text is never taken")
        << QStringList{u"0"_s} << QStringList{u"A@1:other"_s} << 0 << QStringList{u"-"_s};
    QTest::newRow("at the window's ends")
        << QStringList{u"0"_s, u"1000"_s} << QStringList{u"B@1181"_s, u"A@-120"_s} << 0
        << QStringList{u"A"_s, u"B"_s};
    QTest::newRow("beyond the window's ends")
        << QStringList{u"0"_s, u"1000"_s} << QStringList{u"B@1182"_s, u"A@-121"_s} << 0
        << QStringList{u"-"_s, u"-"_s};
    // Listed newest first: the newer claim must not take the older's message.
    QTest::newRow("each the message made closest after it, oldest first")
        << QStringList{u"20"_s, u"0"_s} << QStringList{u"X@21"_s, u"Y@1"_s} << 0
        << QStringList{u"X"_s, u"Y"_s};
    QTest::newRow("two attempts, one message: the older takes it")
        << QStringList{u"0"_s, u"10"_s} << QStringList{u"M@11"_s} << 0 << QStringList{u"M"_s, u"-"_s};
    QTest::newRow("before its time only when none is after")
        << QStringList{u"0"_s} << QStringList{u"A@-30"_s} << 0 << QStringList{u"A"_s};
    QTest::newRow("the gateway's clock 11 minutes ahead")
        << QStringList{u"0"_s} << QStringList{u"A@661"_s} << 660 << QStringList{u"A"_s};
    QTest::newRow("the gateway's clock 11 minutes behind")
        << QStringList{u"0"_s} << QStringList{u"A@-659"_s} << -660 << QStringList{u"A"_s};
    QTest::newRow("11 minutes apart, not measured")
        << QStringList{u"0"_s} << QStringList{u"A@-659"_s} << 0 << QStringList{u"-"_s};
}

void TestLookUp::matchClaims()
{
    QFETCH(QStringList, claims);
    QFETCH(QStringList, messages);
    QFETCH(int, skew);
    QFETCH(QStringList, taken);
    QList<TLookUpClaim> list;
    for (const QString& c : std::as_const(claims))
        list.append({at(c.section(u':', 0, 0).toInt()), c.contains(u':') ? c.section(u':', 1) : u"m"_s});
    const QList<TGatewayMessage> made = messagesOf(messages);
    const QList<int> matched =
        TUnknownSettler::MatchClaims(list, made, std::chrono::seconds(skew), 120s, 61s);
    QStringList got;
    for (const int m : matched)
        got << (m < 0 ? u"-"_s : made.at(m).Sid);
    QCOMPARE(got, taken);
}

void TestLookUp::clocksApart_data()
{
    QTest::addColumn<qint64>("skewMs"); // the gateway's clock against the database's
    QTest::addColumn<bool>("made");
    QTest::newRow("gateway 11 minutes behind, made") << qint64(-11 * 60 * 1000) << true;
    QTest::newRow("gateway 11 minutes ahead, made") << qint64(11 * 60 * 1000) << true;
    QTest::newRow("gateway 11 minutes behind, not made") << qint64(-11 * 60 * 1000) << false;
    // Beyond any fixed allowance: only the measured difference finds it.
    QTest::newRow("gateway 40 minutes ahead, made") << qint64(40 * 60 * 1000) << true;
}

void TestLookUp::clocksApart()
{
    QFETCH(qint64, skewMs);
    QFETCH(bool, made);
    GatewayEmulator::Options options;
    options.clockSkewMs = skewMs;
    if (made)
        options.dropAfterAccept = 0;
    else
        options.dropAfter = 0;
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);
    const TSendJob job = SendingFixture::job({kOk1});
    QCOMPARE(f->runHere(job, 1).Results.first().Outcome, Outcome::Unknown);

    const TSettleSummary summary = f->settleHere(0s);
    QCOMPARE(summary.Sent, int(made));
    QCOMPARE(summary.NotSent, int(!made));
    QCOMPARE(summary.StillOpen, 0);
    f->checkSettledBooks(10, *gateway, job.Body);
}

void TestLookUp::twoDesktopsOnOneNumberAndText_data()
{
    QTest::addColumn<bool>("otherFirst");
    QTest::newRow("the other desktop's message made first") << true;
    QTest::newRow("this desktop's message made first") << false;
}

void TestLookUp::twoDesktopsOnOneNumberAndText()
{
    // Desktop Y's message is made, its answer still on its way; desktop X
    // sends the same text to the same number, made, its answer lost. X's
    // look-up must take X's message, and Y's answer then logs Y's.
    QFETCH(bool, otherFirst);
    const auto gateway = f->gatewayWith({});
    const TSendJob job = SendingFixture::job({kOk1});
    TSendLedger ledger(*f->dm().Connection1, job.ChurchCode);
    const TAttemptRecord mine = f->attemptTo(kOk1, u"x"_s);
    const TAttemptRecord theirs = f->attemptTo(kOk1, u"y"_s, u"desktop-y"_s);
    std::optional<qint64> x, y;
    QString xSid, ySid;
    for (const bool other : {otherFirst, !otherFirst}) {
        std::optional<qint64>& id = other ? y : x;
        id = ledger.Reserve(other ? theirs : mine);
        QVERIFY(id);
        (other ? ySid : xSid) = f->makeOutsideBooks(kOk1, job.Body);
        // A second apart: the books keep whole seconds.
        std::this_thread::sleep_for(1100ms);
    }
    QVERIFY(!xSid.isEmpty() && !ySid.isEmpty());

    // X's look-up: Y's attempt is young and another's, so it stays Y's to
    // settle, and its message stays Y's.
    const TSettleSummary summary = f->settleHere(0s);
    QCOMPARE(summary.Sent, 1);
    QCOMPARE(loggedSids(), QStringList{xSid});
    QCOMPARE(f->openAttempts(), 1);
    QVERIFY(ledger.Record(*y, {u"수신자1"_s, kOk1, job.SenderName, job.SenderNumber, job.MessageText, ySid,
                               u"queued"_s, std::nullopt, QDateTime()}) >= 0);
    QCOMPARE(loggedSids(), (QStringList{xSid, ySid}));
    f->checkSettledBooks(10, *gateway, job.Body);
}

void TestLookUp::withoutTheDeliveryTable()
{
    // Nothing tells an earlier batch's message (logged) from this one's: the
    // look-up settles nothing as sent, says so, and keeps the unit.
    f->db().exec(u"DROP TABLE smsdelivery"_s);
    const auto restore = qScopeGuard([&] {
        TestDatabase::loadSqlFile(f->db().admin(), qEnvironmentVariable("MEROLIN_SOURCE_DIR") +
                                                       u"/data/migrations/001_smsdelivery.sql"_s);
    });
    GatewayEmulator::Options options;
    options.dropAfterAccept = 1; // the first batch's answer comes; the second's is cut
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);
    const TSendPlan plan{SendingFixture::job({kOk1}), TSendPlan::Kind::Batch, u"done"_s};
    QCOMPARE(f->run(plan, 1)->Results.first().Outcome, Outcome::Sent);
    f->prompts().answers = {Prompts::Answer::No}; // sent to again within 24 hours: sent all the same
    const auto report = f->run(plan, 1);
    QCOMPARE(report->Results.first().Outcome, Outcome::Unknown);
    QCOMPARE(gateway->messages().size(), 2);

    TSendWorker::Environment e = f->environment(1);
    e.SettleDelay = 0s;
    f->session().SetEnvironment(e);
    for (int pass = 0; pass < 2; ++pass) {
        const TSendJobReport settled = f->lookUp(plan, *report);
        QCOMPARE(settled.Results.first().Outcome, Outcome::Unknown);
        QVERIFY2(settled.Results.first().Detail.contains(u"smsdelivery"_s),
                 qPrintable(settled.Results.first().Detail));
        // One history row, one unit charged for it and one held.
        QCOMPARE(f->logRows(), 1);
        QCOMPARE(f->balance(), 8);
    }
}

void TestLookUp::deliveryTableTheOperatorMustMend_data()
{
    QTest::addColumn<TDeliveryTable>("fault");
    QTest::newRow("a table made by hand without the unique key") << TDeliveryTable::NoUniqueSid;
    QTest::newRow("a user who may only read it") << TDeliveryTable::NoRights;
}

void TestLookUp::deliveryTableTheOperatorMustMend()
{
    QFETCH(TDeliveryTable, fault);
    QStringList params = f->db().connectionParams();
    QString user = f->db().server().user;
    const QString migrations = qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/"_s;
    if (fault == TDeliveryTable::NoUniqueSid) {
        f->db().exec(u"ALTER TABLE smsdelivery DROP INDEX ux_smsdelivery_sid, ADD INDEX ix_by_hand (sid)"_s);
    } else {
        user = u"delivery_reader"_s;
        const QString all = u"SELECT, INSERT, UPDATE, DELETE"_s;
        params = f->connectionAs(user, u"reader-pw"_s,
                                 {{u"CodeList"_s, all}, {u"smslog"_s, all}, {u"smsattempt"_s, all},
                                  {u"smsinbox"_s, all}, {u"smsoptout"_s, all}, {u"smsdelivery"_s, u"SELECT"_s}});
    }
    const auto restore = qScopeGuard([&] {
        f->db().exec(u"DROP TABLE IF EXISTS smsdelivery"_s);
        TestDatabase::loadSqlFile(f->db().admin(), migrations + u"001_smsdelivery.sql"_s);
        f->db().exec(u"DROP USER IF EXISTS 'delivery_reader'@'127.0.0.1'"_s);
    });
    {
        TConnection link;
        link.Params = params;
        TSendLedger probe(link, AccountContext().ChurchCode);
        QCOMPARE(probe.DeliveryTable(), fault);
        // The History tab names what to run.
        const QString told = THistoryPage::DeliveryTableText(fault, f->db().name(), user);
        const QString expected =
            fault == TDeliveryTable::NoUniqueSid
                ? u"data/migrations/006_delivery_unique_sid.sql"_s
                : u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsdelivery TO 'delivery_reader';"_s.arg(
                      f->db().name());
        QVERIFY2(told.contains(expected), qPrintable(told));
    }

    // Sending works the same, and no raw refusal of the database reaches the user.
    const auto gateway = f->gatewayWith({});
    const auto report = f->run(TSendPlan{SendingFixture::job({kOk1}), TSendPlan::Kind::Batch, u"done"_s}, 1,
                               [&](TSendWorker::Environment& e) { e.ConnectionParams = params; });
    QCOMPARE(report->Stop, TSendStop::Completed);
    QCOMPARE(report->Results.first().Outcome, Outcome::Sent);
    QCOMPARE(f->logRows(), 1);
    QCOMPARE(f->balance(), 9);
    for (const QString& text : f->prompts().texts())
        QVERIFY2(!text.contains(u"denied"_s), qPrintable(text));
    // With the unique key missing, the delivery row is still kept.
    QCOMPARE(f->db().scalar(u"select count(*) from smsdelivery"_s).toInt(),
             int(fault == TDeliveryTable::NoUniqueSid));

    if (fault == TDeliveryTable::NoUniqueSid) {
        // The migration adds the key, once, however often it runs.
        for (int run = 0; run < 2; ++run)
            TestDatabase::loadSqlFile(f->db().admin(), migrations + u"006_delivery_unique_sid.sql"_s);
        QCOMPARE(
            f->db()
                .scalar(u"select count(*) from information_schema.statistics where table_schema = database() "
                        u"and table_name = 'smsdelivery' and column_name = 'sid' and non_unique = 0"_s)
                .toInt(),
            1);
        TConnection link;
        link.Params = params;
        TSendLedger probe(link, AccountContext().ChurchCode);
        QCOMPARE(probe.DeliveryTable(), TDeliveryTable::Available);
    }
}

void TestLookUp::heldUntilAPersonGivesItBack()
{
    // The request never reached the gateway, and then the gateway cannot be
    // asked: the unit is held, and every sign-in says so and why.
    GatewayEmulator::Options options;
    options.dropAfter = 0;
    const auto gateway = f->gatewayWith(options);
    f->gateway().setTimeouts(2s, 2s);
    QCOMPARE(f->runHere(SendingFixture::job({kOk1}), 1).Results.first().Outcome, Outcome::Unknown);
    f->gateway().App.setSecret(u"a-token-revoked-since"_s);
    const auto signIn = [&] {
        return f->settleOpen([](TSendWorker::Environment& e) { e.SettleDelay = 0s; });
    };

    TSettleSummary summary = signIn();
    QCOMPARE(summary.StillOpen, 1);
    QVERIFY(!summary.Causes.isEmpty());
    QVERIFY(summary.Releasable.isEmpty()); // too young for a person to give it back
    QCOMPARE(f->prompts().boxes.last().actions, QStringList());
    QCOMPARE(f->balance(), 9);

    // Three days on, still not told: the box offers to give the unit back.
    f->db().exec(u"update smsattempt set created_at = utc_timestamp() - interval 73 hour"_s);
    f->prompts().answers = {Prompts::Answer::Ok}; // not now
    summary = signIn();
    QCOMPARE(summary.Releasable.size(), 1);
    QCOMPARE(f->prompts().boxes.last().actions, QStringList{TSendSession::ReleaseAction()});
    QCOMPARE(f->prompts().texts().last(), TSendSession::SettledText(summary));
    QCOMPARE(f->balance(), 9);

    // The next sign-in says it again; now the person gives it back.
    f->prompts().clear();
    f->prompts().answers = {Prompts::Answer::Action, Prompts::Answer::Yes};
    summary = signIn();
    QTRY_COMPARE_WITH_TIMEOUT(f->prompts().texts().size(), 3, 10000);
    QCOMPARE(f->prompts().texts().at(1), TSendSession::ReleaseQuestion(1));
    QVERIFY2(f->prompts().texts().at(2).startsWith(u"1건의 차감을 되돌렸습니다."_s),
             qPrintable(f->prompts().texts().at(2)));
    QCOMPARE(f->balance(), 10);
    QCOMPARE(f->openAttempts(), 0);
    // Noted in the journal, never looked up again.
    QCOMPARE(f->db().scalar(u"select state from smsattempt"_s).toString(), u"released"_s);
    QCOMPARE(f->view.balances.last(), u"10 건"_s);
    f->prompts().clear();
    summary = signIn();
    QCOMPARE(summary.StillOpen, 0);
    QVERIFY(f->prompts().texts().isEmpty());
}

QTEST_MAIN(TestLookUp)
#include "test_look_up.moc"
