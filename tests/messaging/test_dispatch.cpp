// Sending to one recipient with its charge and history row, against the real
// database and the gateway emulator over TLS.
#include "CuttingRelay.h"
#include "SendingFixture.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendTypes.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(CuttingRelay::Cut)

namespace {
// The form fields of a recorded request, decoded.
QMap<QString, QString> formFields(const QJsonObject& request)
{
    QMap<QString, QString> fields;
    const QString body = request.value(u"body"_s).toString();
    for (const QString& pair : body.split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        fields.insert(pair.left(eq), QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
    }
    return fields;
}
} // namespace

class TestDispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void composeBody_data();
    void composeBody();
    void sendChargesAndLogsExactly();
    void lastUnitThenRefusedForBalance();
    void missingOrNullBalanceReadsZero_data();
    void missingOrNullBalanceReadsZero();
    void numberGoesOutInE164_data();
    void numberGoesOutInE164();
    void refusedSendIsNeitherChargedNorLogged();
    void failedLogKeepsTheAttemptUntilItIsLogged();
    void transportErrorChargesNothing();
    void commitWithoutItsAnswerIsChargedOnce_data();
    void commitWithoutItsAnswerIsChargedOnce();

private:
    int balance() { return f->balance(); }
    int logRows() { return f->logRows(); }

    std::unique_ptr<SendingFixture> f;
};

void TestDispatch::initTestCase() { f = std::make_unique<SendingFixture>(u"dispatch"_s); }

void TestDispatch::init() { f->reset(); }

void TestDispatch::cleanup() { f->release(); }

void TestDispatch::composeBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("body");
    QTest::newRow("no final break") << u"안녕하세요\r\n예배 안내"_s << u"+12145550100"_s
                                    << u"안녕하세요\r\n예배 안내\r\n회신번호: +12145550100"_s;
    QTest::newRow("final break") << u"안내\r\n"_s << u"+12145550100"_s
                                 << u"안내\r\n회신번호: +12145550100\r\n"_s;
    QTest::newRow("empty message") << QString() << u"+12145550100"_s << u"회신번호: +12145550100\r\n"_s;
    QTest::newRow("empty reply number") << u"a"_s << QString() << u"a\r\n회신번호: "_s;
    QTest::newRow("blanks kept") << u"  a  "_s << u"+1"_s << u"  a  \r\n회신번호: +1"_s;
}

void TestDispatch::composeBody()
{
    QFETCH(QString, text);
    QFETCH(QString, reply);
    QFETCH(QString, body);
    QCOMPARE(TSendOperations::ComposeBody(text, reply), body);
}

void TestDispatch::sendChargesAndLogsExactly()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    TSendJob job = SendingFixture::job({u"2145550123"_s});
    job.Recipients[0].Name = u"홍길동"_s;
    job.SenderName = u"새벽교회"_s;
    job.SenderNumber = u"+12145550100"_s;
    job.MessageText = u"수요예배 안내"_s;
    job.Body = TSendOperations::ComposeBody(job.MessageText, AccountContext().ReplyNumber);
    const TSendJobReport report = f->runHere(job);
    QCOMPARE(report.Results.first().Outcome, TRecipientOutcome::Sent);
    QCOMPARE(report.Stop, TSendStop::Completed);
    QCOMPARE(balance(), 9);
    QCOMPARE(report.Balance, std::optional<int>(9));

    const QJsonArray requests = f->emulator().requests();
    QCOMPARE(requests.size(), 1);
    const auto fields = formFields(requests.at(0).toObject());
    QCOMPARE(fields.value(u"To"_s), u"+12145550123"_s);
    QCOMPARE(fields.value(u"From"_s), u"+15005550006"_s);
    QCOMPARE(fields.value(u"Body"_s), u"수요예배 안내\r\n회신번호: +12145550100"_s);

    QSqlQuery q(f->db().admin());
    QVERIFY(q.exec(u"select name, hand_phone, sender, sender_phone, message, createat, churchcode from smslog"_s));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), u"홍길동"_s);
    QCOMPARE(q.value(1).toString(), u"2145550123"_s);
    QCOMPARE(q.value(2).toString(), u"새벽교회"_s);
    QCOMPARE(q.value(3).toString(), u"+12145550100"_s);
    QCOMPARE(q.value(4).toString(), u"수요예배 안내"_s); // without the reply line
    QVERIFY(q.value(5).toDateTime() >= before && q.value(5).toDateTime() <= QDateTime::currentDateTime());
    QCOMPARE(q.value(6).toString(), u"admin@church.org_1234"_s);
    QVERIFY(!q.next());
    QVERIFY(f->prompts().boxes.isEmpty());
}

void TestDispatch::lastUnitThenRefusedForBalance()
{
    f->db().exec(u"update CodeList set CodeLevel = 1"_s);
    const TSendJobReport report = f->runHere(SendingFixture::job({u"2145550123"_s, u"2145550124"_s}));
    QCOMPARE(report.Results.at(0).Outcome, TRecipientOutcome::Sent);
    QCOMPARE(report.Results.at(1).Outcome, TRecipientOutcome::NotAttempted);
    QCOMPARE(report.Stop, TSendStop::NoBalance);
    QCOMPARE(f->emulator().requests().size(), 1);
    QCOMPARE(balance(), 0);
    QCOMPARE(logRows(), 1);
    QCOMPARE(report.Balance, std::optional<int>(0));
}

void TestDispatch::missingOrNullBalanceReadsZero_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("NULL count") << u"update CodeList set CodeLevel = NULL"_s;
    QTest::newRow("no account row") << u"delete from CodeList"_s;
    QTest::newRow("account of another kind") << u"update CodeList set CodeID = 4"_s;
    QTest::newRow("negative count") << u"update CodeList set CodeLevel = -3"_s;
}

void TestDispatch::missingOrNullBalanceReadsZero()
{
    QFETCH(QString, setup);
    f->db().exec(setup);
    const int shown = f->sends().RefreshBalance(AccountContext().ChurchCode);
    QVERIFY(shown <= 0);
    QCOMPARE(f->view.balances.last(), QString::number(shown) + u" 건"_s);
    const TSendJobReport report = f->runHere(SendingFixture::job({u"2145550123"_s}));
    QCOMPARE(report.Stop, TSendStop::NoBalance);
    QCOMPARE(report.Results.first().Outcome, TRecipientOutcome::NotAttempted);
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(logRows(), 0);
}

void TestDispatch::numberGoesOutInE164_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain digits") << u"2145550123"_s << u"+12145550123"_s << true;
    QTest::newRow("dashes") << u"214-555-0123"_s << u"+12145550123"_s << true;
    QTest::newRow("blanks") << u" 214 555 0123"_s << u"+12145550123"_s << true;
    QTest::newRow("brackets and a dot") << u"(214) 555.0123"_s << u"+12145550123"_s << true;
    // Anything but ten digits goes out as written, as the check warned.
    QTest::newRow("second prefix") << u"+12145550123"_s << u"+1+12145550123"_s << false;
    QTest::newRow("a national 1") << u"1-214-555-0123"_s << u"+11-214-555-0123"_s << false;
}

void TestDispatch::numberGoesOutInE164()
{
    QFETCH(QString, number);
    QFETCH(QString, to);
    QFETCH(bool, accepted);
    const TSendJobReport report = f->runHere(SendingFixture::job({number}));
    const QJsonArray requests = f->emulator().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(formFields(requests.at(0).toObject()).value(u"To"_s), to);
    // The emulator, like the service, takes only "+" and digits.
    QCOMPARE(report.Results.first().Outcome == TRecipientOutcome::Sent, accepted);
    // The history keeps the number as the cell had it.
    if (accepted)
        QCOMPARE(f->db().scalar(u"select hand_phone from smslog"_s).toString(), number);
}

void TestDispatch::refusedSendIsNeitherChargedNorLogged()
{
    // The gateway's test number for "this number has opted out" (21610).
    const TSendJobReport report = f->runHere(SendingFixture::job({u"5005550004"_s}));
    const TRecipientResult& r = report.Results.first();
    QCOMPARE(r.Outcome, TRecipientOutcome::Refused);
    QVERIFY2(r.Detail.startsWith(u"HTTP result 400:"_s), qPrintable(r.Detail));
    QVERIFY(r.Detail.contains(u"21610"_s));
    QCOMPARE(report.Stop, TSendStop::Completed);
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
    QVERIFY(f->prompts().boxes.isEmpty());
}

void TestDispatch::failedLogKeepsTheAttemptUntilItIsLogged()
{
    f->db().exec(u"rename table smslog to smslog_away"_s);
    // One request at a time, so that the second is not in flight already.
    const TSendJobReport report = f->runHere(SendingFixture::job({u"2145550123"_s, u"2145550124"_s}), 1);
    f->db().exec(u"rename table smslog_away to smslog"_s);
    // The message went out on its reserved unit; its history row could not
    // be written, and the batch sent nothing more.
    QCOMPARE(report.Results.at(0).Outcome, TRecipientOutcome::SentNotRecorded);
    QVERIFY2(report.Results.at(0).Detail.contains(u"smslog"_s), qPrintable(report.Results.at(0).Detail));
    QCOMPARE(report.Results.at(1).Outcome, TRecipientOutcome::NotAttempted);
    QCOMPARE(report.Stop, TSendStop::DatabaseError);
    QCOMPARE(f->emulator().requests().size(), 1);
    QCOMPARE(logRows(), 0);
    // Its attempt keeps the unit, with the message's identifier.
    QCOMPARE(balance(), 9);
    QCOMPARE(f->db().scalar(u"select sid from smsattempt"_s).toString(), report.Results.at(0).Sid);
    // The link is good again for the next batch...
    const TSendJobReport next = f->runHere(SendingFixture::job({u"2145550125"_s}));
    QCOMPARE(next.Results.at(0).Outcome, TRecipientOutcome::Sent);
    QCOMPARE(balance(), 8);
    QCOMPARE(logRows(), 1);
    // ...and the message taken before is logged once looked at, with no
    // look-up (its identifier is known) and no second charge.
    f->emulator().clearRequests();
    const TSettleSummary settled = f->settleHere();
    QCOMPARE(settled.Sent, 1);
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(balance(), 8);
    QCOMPARE(logRows(), 2);
    QCOMPARE(f->openAttempts(), 0);
}

void TestDispatch::transportErrorChargesNothing()
{
    f->gateway().setTwilioBaseAddress(u"https://127.0.0.1:1"_s);
    const TSendJobReport report = f->runHere(SendingFixture::job({u"2145550123"_s, u"2145550124"_s}));
    // Refused connections: nothing went out, so nothing is in doubt.
    QCOMPARE(report.Results.at(0).Outcome, TRecipientOutcome::NotAttempted);
    QCOMPARE(report.Stop, TSendStop::GatewayError);
    QVERIFY2(report.ErrorText.contains(u"호스트 연결"_s), qPrintable(report.ErrorText));
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
}

void TestDispatch::commitWithoutItsAnswerIsChargedOnce_data()
{
    QTest::addColumn<CuttingRelay::Cut>("cut");
    QTest::newRow("the commit was lost: written on the next try") << CuttingRelay::Cut::BeforeCommit;
    QTest::newRow("the commit's answer was lost: found, not written again") << CuttingRelay::Cut::AfterCommit;
}

void TestDispatch::commitWithoutItsAnswerIsChargedOnce()
{
    QFETCH(CuttingRelay::Cut, cut);
    CuttingRelay relay(TestDatabase::host(), TestDatabase::port());
    QStringList params = f->db().connectionParams();
    params.replaceInStrings(QRegularExpression(u"^Port=.*"_s), u"Port=%1"_s.arg(relay.port()));
    // The relay reads the statements, so this link goes in clear.
    params.replaceInStrings(QRegularExpression(u"^TlsMode=.*"_s), u"TlsMode=off"_s);
    f->dm().Connection1->Params = params;
    relay.arm(cut);
    const TSendJobReport report = f->runHere(SendingFixture::job({u"2145550123"_s}));
    QVERIFY(relay.fired());
    QCOMPARE(report.Results.first().Outcome, TRecipientOutcome::Sent);
    QCOMPARE(report.Stop, TSendStop::Completed);
    QCOMPARE(logRows(), 1);
    QCOMPARE(balance(), 9);
}

QTEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
