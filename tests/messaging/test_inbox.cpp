// Replies and the numbers left out of sends, over a real database and the
// gateway emulator over TLS: replies read once and in pages, their names and
// conversations, the words that opt a number out and back in or leave it for
// a person to read, the refusals kept after a send, who is never sent to and
// the question before a send, one gateway number shared by two
// organisations, and the migration that keeps replies per organisation.
#include "SendingFixture.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/inbox/InboxLedger.h"
#include "messaging/inbox/ReplyReader.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SendWorker.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using Prompts::Answer;

namespace {
const QString kOrganisation = u"+15005550006"_s; // the test account's number
} // namespace

class TestInbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void repliesAreReadOnce();
    void conversationInTimeOrder();
    void keywordsLeaveOptOutState_data();
    void keywordsLeaveOptOutState();
    void refusalsAreKept_data();
    void refusalsAreKept();
    void questionBeforeSend_data();
    void questionBeforeSend();
    void unreadableOptOutsSendNothing();
    void aPersonClearsAReplyToRead();
    void twoOrganisationsShareANumber();
    void migrationKeepsRepliesPerOrganisation();
    void missingTablesReadNothing();

private:
    TInboxLedger ledger() { return TInboxLedger(*f->dm().Connection1, AccountContext().ChurchCode); }
    TReplyReader::Result read(int pageSize, const QString& church = AccountContext().ChurchCode);
    std::unique_ptr<SendingFixture> f;
};

void TestInbox::initTestCase() { f = std::make_unique<SendingFixture>(u"inbox"_s); }

void TestInbox::init()
{
    f->reset();
    f->emulator().clearMessages();
}

void TestInbox::cleanup() { f->release(); }

TReplyReader::Result TestInbox::read(int pageSize, const QString& church)
{
    TInboxLedger l(*f->dm().Connection1, church);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 1);
    TReplyReader reader(l, pool, kOrganisation);
    reader.PageSize = pageSize;
    const std::atomic<bool> stop = false;
    return reader.Run(stop);
}

void TestInbox::repliesAreReadOnce()
{
    // The history knows one of them, typed with dashes.
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                 u" VALUES ('홍길동', '214-555-0101', '예배 안내', NOW() - INTERVAL 1 HOUR, ?)"_s,
                 {AccountContext().ChurchCode});
    // The others were never texted, but are members: their replies are the organisation's.
    for (int i = 2; i <= 6; ++i)
        f->db().exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES (?, '', ?, ?)"_s,
                     {i, u"214555010%1"_s.arg(i), AccountContext().ChurchCode});
    for (int i = 1; i <= 5; ++i)
        f->emulator().addInbound(u"+1214555010%1"_s.arg(i), kOrganisation, u"답장 %1"_s.arg(i));
    // Not to the organisation's number, and a message it sent: neither is a reply.
    f->emulator().addInbound(u"+12145550109"_s, u"+15005550007"_s, u"다른 번호"_s);
    f->run(TSendPlan{SendingFixture::job({u"2145550108"_s}), TSendPlan::Kind::Single, QString()});
    f->emulator().clearRequests();

    const TReplyReader::Result first = read(2);
    QVERIFY2(first.Error.isEmpty(), qPrintable(first.Error));
    QCOMPARE(first.Kept.Added, 5);
    QVERIFY(first.Requests >= 3); // five replies and a sent message, two a page
    QCOMPARE(ledger().Unread(), 5);
    const QList<TInboxRow> rows = ledger().List(QString(), std::nullopt, 10);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.first().Body, u"답장 5"_s); // newest first
    QCOMPARE(rows.last().Body, u"답장 1"_s);
    QCOMPARE(rows.last().Name, u"홍길동"_s);
    QCOMPARE(rows.first().Name, QString());
    // The next page goes on after the last row shown.
    const QList<TInboxRow> after = ledger().List(QString(), TInboxKey{rows.at(1).Received, rows.at(1).Id}, 10);
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.first().Body, u"답장 3"_s);
    // Searched by name, by number as typed, by text.
    QCOMPARE(ledger().List(u"홍길"_s, std::nullopt, 10).size(), 1);
    QCOMPARE(ledger().List(u"214-555-0102"_s, std::nullopt, 10).size(), 1);
    QCOMPARE(ledger().List(u"답장"_s, std::nullopt, 10).size(), 5);

    // Nothing new: one request, nothing kept twice.
    f->emulator().clearRequests();
    const TReplyReader::Result second = read(1000);
    QCOMPARE(second.Kept.Added, 0);
    QCOMPARE(second.Requests, 1);
    QCOMPARE(f->emulator().requests().size(), 1);
    f->emulator().addInbound(u"+12145550106"_s, kOrganisation, u"하나 더"_s);
    const TReplyReader::Result third = read(1000);
    QCOMPARE(third.Kept.Added, 1);
    QCOMPARE(third.Requests, 1);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsinbox"_s).toInt(), 6);
}

void TestInbox::conversationInTimeOrder()
{
    const QString key = u"+12145550101"_s;
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
                 u" ('홍길동', '2145550101', '첫 안내', NOW() - INTERVAL 120 MINUTE, ?),"
                 u" ('홍길동', '(214) 555-0101', '둘째 안내', NOW() - INTERVAL 60 MINUTE, ?),"
                 u" ('김영희', '2145550102', '다른 사람', NOW() - INTERVAL 50 MINUTE, ?)"_s,
                 {AccountContext().ChurchCode, AccountContext().ChurchCode, AccountContext().ChurchCode});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ledger().Keep({{u"SM1"_s, key, kOrganisation, u"참석합니다"_s, now.addSecs(-90 * 60)},
                   {u"SM2"_s, key, kOrganisation, u"감사합니다"_s, now.addSecs(-30 * 60)},
                   {u"SM3"_s, u"+12145550102"_s, kOrganisation, u"네"_s, now.addSecs(-20 * 60)}},
                  kOrganisation);
    QStringList shown;
    for (const TConversationLine& l : ledger().Conversation(key, 200))
        shown << (l.Sent ? u"보냄 "_s : u"받음 "_s) + l.Text;
    QCOMPARE(shown, QStringList({u"보냄 첫 안내"_s, u"받음 참석합니다"_s, u"보냄 둘째 안내"_s, u"받음 감사합니다"_s}));
    // Reading the conversation reads every reply of the number, not the others'.
    QCOMPARE(ledger().Unread(), 3);
    QCOMPARE(ledger().MarkRead(key), 2);
    QCOMPARE(ledger().Unread(), 1);
}

void TestInbox::keywordsLeaveOptOutState_data()
{
    QTest::addColumn<QStringList>("texts"); // received one after another
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<QString>("reason"); // kept with the mark; empty: the number is not left out
    QTest::addColumn<bool>("unclear");   // a person is to read it, rather than an opt-out
    const QString tollFree = u"+18005550100"_s;
    QTest::newRow("stop") << QStringList{u"stop"_s} << kOrganisation << u"STOP"_s << false;
    QTest::newRow("blanks around") << QStringList{u" STOP "_s} << kOrganisation << u"STOP"_s << false;
    QTest::newRow("another word") << QStringList{u"Unsubscribe"_s} << kOrganisation << u"UNSUBSCRIBE"_s << false;
    QTest::newRow("with please") << QStringList{u"Stop please."_s} << kOrganisation << u"STOP PLEASE"_s << false;
    QTest::newRow("a Korean phrase") << QStringList{u"수신거부 합니다"_s} << kOrganisation << u"수신거부 합니다"_s
                                     << false;
    QTest::newRow("an answer") << QStringList{u"감사합니다"_s} << kOrganisation << QString() << false;
    QTest::newRow("a keyword among other words") << QStringList{u"Stop by the office at 5"_s} << kOrganisation
                                                 << u"Stop by the office at 5"_s << true;
    QTest::newRow("to be read, then START") << QStringList{u"Stop by at 5"_s, u"START"_s} << kOrganisation
                                            << QString() << false;
    QTest::newRow("back in by START") << QStringList{u"STOP"_s, u"START"_s} << kOrganisation << QString() << false;
    QTest::newRow("back in by YES") << QStringList{u"STOP"_s, u"yes"_s} << kOrganisation << QString() << false;
    QTest::newRow("YES on a toll-free number") << QStringList{u"STOP"_s, u"YES"_s} << tollFree << u"STOP"_s << false;
    QTest::newRow("the later word wins") << QStringList{u"START"_s, u"quit"_s} << kOrganisation << u"QUIT"_s << false;
}

void TestInbox::keywordsLeaveOptOutState()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, organisation);
    QFETCH(QString, reason);
    QFETCH(bool, unclear);
    const bool leftOut = !reason.isEmpty();
    const QString key = u"+12145550101"_s;
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                 u" VALUES ('홍길동', '2145550101', '예배 안내', NOW() - INTERVAL 1 HOUR, ?)"_s,
                 {AccountContext().ChurchCode});
    QList<TReply> replies;
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600);
    for (int i = 0; i < texts.size(); ++i)
        replies.append({u"SMk%1"_s.arg(i), key, organisation, texts.at(i), start.addSecs(i * 10)});
    ledger().Keep(replies, organisation);
    const QList<TBlockedNumber> blocked = ledger().Blocked();
    QCOMPARE(blocked.size(), leftOut ? 1 : 0);
    if (leftOut) {
        QCOMPARE(blocked.first().Key, key);
        QCOMPARE(blocked.first().kind, unclear ? TBlockedNumber::Kind::Unclear : TBlockedNumber::Kind::OptedOut);
        QCOMPARE(blocked.first().Reason, reason);
        QVERIFY(blocked.first().NeverOverridden());
    }
    // The inbox marks the number's replies while it stays out.
    const TInboxRow newest = ledger().List(QString(), std::nullopt, 10).first();
    QCOMPARE(newest.OptedOut, leftOut && !unclear);
    QCOMPARE(newest.Unclear, unclear);
}

void TestInbox::refusalsAreKept_data()
{
    QTest::addColumn<QString>("number"); // as the sheet holds it
    QTest::addColumn<bool>("stopFirst");  // the number sent STOP to the organisation at the gateway
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("optedOut");
    QTest::newRow("opted out at the gateway (21610)") << u"2145550105"_s << true << u"21610"_s << true;
    QTest::newRow("not a number (21211)") << u"5005550001"_s << false << u"21211"_s << false;
    QTest::newRow("not a mobile number (21614)") << u"5005550009"_s << false << u"21614"_s << false;
    // "+1" before a cell that holds "+1...": refused, and kept under no number,
    // least of all the valid one it looks like.
    QTest::newRow("a plus of its own (21211)") << u"+12145550311"_s << false << QString() << false;
}

void TestInbox::refusalsAreKept()
{
    QFETCH(QString, number);
    QFETCH(bool, stopFirst);
    QFETCH(QString, reason);
    QFETCH(bool, optedOut);
    const QString key = u"+1"_s + number;
    if (stopFirst)
        f->emulator().addInbound(key, kOrganisation, u"STOP"_s); // not read by the program yet
    const std::optional<TSendJobReport> report =
        f->run(TSendPlan{SendingFixture::job({number}), TSendPlan::Kind::Single, QString()});
    QVERIFY(report);
    QCOMPARE(report->Counts().Refused, 1);
    const QList<TBlockedNumber> blocked = ledger().Blocked();
    if (reason.isEmpty()) {
        QCOMPARE(blocked.size(), 0);
        return;
    }
    QCOMPARE(blocked.size(), 1);
    QCOMPARE(blocked.first().Key, key);
    QCOMPARE(blocked.first().Reason, reason);
    QCOMPARE(blocked.first().kind == TBlockedNumber::Kind::OptedOut, optedOut);
}

void TestInbox::questionBeforeSend_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QStringList>("sent"); // the numbers the gateway was asked to send to
    QTest::addColumn<int>("leftOut");
    QTest::newRow("yes: left out") << Answer::Yes << QStringList{u"+12145550101"_s} << 4;
    // However it is answered, the numbers that opted out, or whose reply a
    // person is to read, are never sent to.
    QTest::newRow("no: sent to those that never deliver")
        << Answer::No << QStringList{u"+12145550101"_s, u"+12145550103"_s, u"+12145550104"_s} << 2;
    QTest::newRow("cancel: nothing sent") << Answer::Cancel << QStringList() << 0;
}

void TestInbox::questionBeforeSend()
{
    QFETCH(Answer, answer);
    QFETCH(QStringList, sent);
    QFETCH(int, leftOut);
    // 0101 is an ordinary recipient; 0102 opted out (and was refused as no
    // mobile once: it counts once, as opted out); 0103 was refused as no
    // number; 0104's delivery reports say it is a landline; 0105's reply is
    // to be read by a person first.
    ledger().OptOut(u"+12145550102"_s, u"STOP"_s, QDateTime::currentDateTimeUtc());
    ledger().KeepRefusal(u"+12145550102"_s, 21614);
    ledger().KeepRefusal(u"+12145550103"_s, 21211);
    ledger().MarkUnclear(u"+12145550105"_s, u"Stop by the office at 5"_s, QDateTime::currentDateTimeUtc());
    f->db().exec(u"INSERT INTO smslog (id, name, hand_phone, message, createat, churchcode)"
                 u" VALUES (900, '유선', '2145550104', 'old', NOW() - INTERVAL 3 DAY, ?)"_s,
                 {AccountContext().ChurchCode});
    f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, error_code, updated_at)"
                 u" VALUES (900, ?, 'SMold', '2145550104', 'undelivered', 30006, UTC_TIMESTAMP())"_s,
                 {AccountContext().ChurchCode});
    const int before = f->balance();
    f->prompts().answers = {Answer::Ok, answer}; // the box of who is never sent to, then the question
    std::optional<TSendJobReport> report;
    QObject::connect(&f->session(), &TSendSession::ended, &f->session(),
                     [&](const TSendJobReport& r) { report = r; });
    f->session().SetEnvironment(f->environment());
    TSendPlan plan{SendingFixture::job({u"2145550101"_s, u"2145550102"_s, u"2145550103"_s, u"2145550104"_s,
                                        u"2145550105"_s}),
                   TSendPlan::Kind::Batch, u"done"_s};
    QVERIFY(f->session().Launch(plan));
    QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 30000);
    QCOMPARE(f->prompts().texts().value(0),
             u"수신 거부한 번호 1명에게는 보내지 않습니다.\r\n다시 받으려면 그 번호에서 START를 보내면 됩니다.\r\n"
             u"보낸 답장에 수신 거부로 보이는 말이 있는 번호 1명에게도 보내지 않습니다.\r\n"
             u"\"받은 문자\" 탭에서 답장을 읽고, 수신 거부가 아니면 \"수신 거부 아님\"을 누르세요."_s);
    QCOMPARE(f->prompts().texts().value(1), u"전달되지 않는 번호 2명이 있습니다. 이들을 제외하고 보내시겠습니까?"_s);
    QStringList asked;
    for (const QJsonValue& r : f->emulator().requests())
        if (r[u"method"_s].toString() == u"POST"_s)
            asked << QUrlQuery(r[u"body"_s].toString()).queryItemValue(u"To"_s, QUrl::FullyDecoded);
    asked.sort();
    QCOMPARE(asked, sent);
    QCOMPARE(f->balance(), before - int(sent.size()));
    QCOMPARE(f->logRows(), 1 + int(sent.size())); // the landline's old row, and what was sent
    if (answer == Answer::Cancel) {
        QVERIFY(!report);
        return;
    }
    QVERIFY(report);
    QCOMPARE(report->LeftOut.size(), leftOut);
    QStringList reasons;
    for (const TLeftOutRecipient& l : report->LeftOut)
        reasons << l.Reason;
    QVERIFY(reasons.contains(u"수신 거부 (STOP)"_s));
    QVERIFY(reasons.contains(u"확인 필요 (“Stop by the office at 5”)"_s));
    QVERIFY(SendReport::FinalLine(*report).endsWith(u" · 제외 %1"_s.arg(leftOut)));
}

void TestInbox::unreadableOptOutsSendNothing()
{
    // A user who may use every table the send needs but the opt-outs.
    const QString user = u"inbox_limited"_s;
    f->db().exec(u"DROP USER IF EXISTS 'inbox_limited'@'127.0.0.1'"_s);
    f->db().exec(u"CREATE USER 'inbox_limited'@'127.0.0.1' IDENTIFIED BY 'limited-pw'"_s);
    for (const char16_t* table : {u"CodeList", u"smslog", u"smsdelivery", u"smsattempt", u"smsinbox"})
        f->db().exec(u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.%2 TO 'inbox_limited'@'127.0.0.1'"_s.arg(
            f->db().name(), QString::fromUtf16(table)));
    const auto restore = qScopeGuard([this] { f->db().exec(u"DROP USER IF EXISTS 'inbox_limited'@'127.0.0.1'"_s); });
    TSendWorker::Environment e = f->environment();
    e.ConnectionParams.replaceInStrings(QRegularExpression(u"^User_Name=.*"_s), u"User_Name="_s + user);
    e.ConnectionParams.replaceInStrings(QRegularExpression(u"^Password=.*"_s), u"Password=limited-pw"_s);
    const int before = f->balance();
    f->session().SetEnvironment(e);
    bool ended = false;
    QObject::connect(&f->session(), &TSendSession::ended, &f->session(), [&] { ended = true; });
    QVERIFY(f->session().Launch({SendingFixture::job({u"2145550101"_s}), TSendPlan::Kind::Single, u"done"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 30000);
    QVERIFY(!ended);
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(f->balance(), before);
    // One box, naming the cause.
    QCOMPARE(f->prompts().boxes.size(), 1);
    QCOMPARE(f->prompts().boxes.first().icon, Prompts::Icon::Error);
    QVERIFY2(f->prompts().texts().first().startsWith(u"수신 거부한 번호의 목록을 읽지 못해 보내지 않았습니다."_s),
             qPrintable(f->prompts().texts().first()));
    QVERIFY2(f->prompts().texts().first().contains(u"smsoptout"_s), qPrintable(f->prompts().texts().first()));
}

void TestInbox::aPersonClearsAReplyToRead()
{
    const QString key = u"+12145550101"_s;
    ledger().MarkUnclear(key, u"Stop by the office at 5"_s, QDateTime::currentDateTimeUtc());
    ledger().OptOut(u"+12145550102"_s, u"STOP"_s, QDateTime::currentDateTimeUtc());
    QCOMPARE(ledger().Blocked().size(), 2);
    // "수신 거부 아님": only the mark of that number, and never an opt-out.
    QVERIFY(ledger().ClearUnclear(key));
    QVERIFY(!ledger().ClearUnclear(u"+12145550102"_s));
    const QList<TBlockedNumber> blocked = ledger().Blocked();
    QCOMPARE(blocked.size(), 1);
    QCOMPARE(blocked.first().Key, u"+12145550102"_s);
    QCOMPARE(blocked.first().kind, TBlockedNumber::Kind::OptedOut);
}

void TestInbox::twoOrganisationsShareANumber()
{
    // Two organisations send from the same gateway number: each texted one member.
    TestDatabase::Account other;
    other.id = u"office@other.org"_s;
    other.churchcode = u"office@other.org_5678"_s;
    f->db().addAccount(other);
    const QString mine = AccountContext().ChurchCode;
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
                 u" ('홍길동', '2145550101', '안내', NOW() - INTERVAL 1 HOUR, ?),"
                 u" ('김영희', '2145550102', '안내', NOW() - INTERVAL 1 HOUR, ?)"_s,
                 {mine, other.churchcode});
    f->emulator().addInbound(u"+12145550101"_s, kOrganisation, u"참석합니다"_s);
    f->emulator().addInbound(u"+12145550102"_s, kOrganisation, u"감사합니다"_s);
    f->emulator().addInbound(u"+12145550103"_s, kOrganisation, u"누구세요?"_s); // texted by neither
    f->emulator().addInbound(u"+12145550104"_s, kOrganisation, u"STOP"_s);       // texted by neither
    const auto bodies = [&](const QString& church) {
        QStringList out;
        for (const TInboxRow& r : TInboxLedger(*f->dm().Connection1, church).List(QString(), std::nullopt, 10))
            out << r.Body;
        out.sort();
        return out;
    };
    QCOMPARE(read(1000, mine).Kept.Added, 2);
    QCOMPARE(read(1000, other.churchcode).Kept.Added, 2);
    QCOMPARE(bodies(mine), QStringList({u"STOP"_s, u"참석합니다"_s}));
    QCOMPARE(bodies(other.churchcode), QStringList({u"STOP"_s, u"감사합니다"_s}));
    // The STOP holds for both: the gateway blocks it for the number as a whole.
    for (const QString& church : {mine, other.churchcode}) {
        const QList<TBlockedNumber> blocked = TInboxLedger(*f->dm().Connection1, church).Blocked();
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(blocked.first().Key, u"+12145550104"_s);
    }
    // Read again, nothing is kept twice.
    QCOMPARE(read(1000, other.churchcode).Kept.Added, 0);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsinbox"_s).toInt(), 4);
}

void TestInbox::migrationKeepsRepliesPerOrganisation()
{
    const QString folder = qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/"_s;
    const auto restore = qScopeGuard([this] {
        f->db().exec(u"DROP TABLE IF EXISTS smsinbox"_s);
        TestDatabase::loadSqlFile(f->db().admin(), qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/schema.sql"_s);
    });
    // The table as 004 made it: a reply kept once for everyone.
    f->db().exec(u"DROP TABLE smsinbox"_s);
    TestDatabase::loadSqlFile(f->db().admin(), folder + u"004_replies.sql"_s);
    QCOMPARE(TInboxLedger::Probe(*f->dm().Connection1), TInboxLedger::Availability::SharedKey);
    for (int run = 0; run < 2; ++run)
        TestDatabase::loadSqlFile(f->db().admin(), folder + u"005_inbox_per_organisation.sql"_s);
    QCOMPARE(TInboxLedger::Probe(*f->dm().Connection1), TInboxLedger::Availability::Available);
    QCOMPARE(f->db().scalar(u"SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics"
                            u" WHERE table_schema = DATABASE() AND table_name = 'smsinbox'"
                            u" AND index_name = 'ux_smsinbox_church_sid'"_s)
                 .toString(),
             u"sid,churchcode"_s);
    // One identifier, kept by two organisations.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    TInboxLedger(*f->dm().Connection1, u"a"_s).Keep({{u"SM1"_s, u"+12145550101"_s, kOrganisation, u"STOP"_s, now}},
                                                    kOrganisation);
    TInboxLedger(*f->dm().Connection1, u"b"_s).Keep({{u"SM1"_s, u"+12145550101"_s, kOrganisation, u"STOP"_s, now}},
                                                    kOrganisation);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM smsinbox WHERE sid = 'SM1'"_s).toInt(), 2);
    // Where 004 has not run, 005 does nothing.
    f->db().exec(u"DROP TABLE smsinbox"_s);
    TestDatabase::loadSqlFile(f->db().admin(), folder + u"005_inbox_per_organisation.sql"_s);
    QCOMPARE(f->db().scalar(u"SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                            u" AND table_name = 'smsinbox'"_s)
                 .toInt(),
             0);
}

void TestInbox::missingTablesReadNothing()
{
    const auto restore = qScopeGuard([this] {
        TestDatabase::loadSqlFile(f->db().admin(), qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/schema.sql"_s);
    });
    f->db().exec(u"DROP TABLE smsoptout"_s);
    f->emulator().addInbound(u"+12145550101"_s, kOrganisation, u"STOP"_s);
    f->emulator().clearRequests();
    TSendWorker worker;
    QSignalSpy spy(&worker, &TSendWorker::repliesRead);
    worker.ReadReplies(AccountContext().ChurchCode, f->environment(), true);
    QVERIFY(spy.wait(30000));
    const auto reading = spy.first().first().value<TSendWorker::RepliesRead>();
    QCOMPARE(reading.Availability, TInboxLedger::Availability::Missing);
    QCOMPARE(reading.Added, 0);
    QCOMPARE(f->emulator().requests().size(), 0);
    // The numbers left out still come from the delivery reports.
    QVERIFY(reading.LeftOut);
}

QTEST_MAIN(TestInbox)
#include "test_inbox.moc"
