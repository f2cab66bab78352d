// Sending one message with its charge and history row, against the real
// database and the gateway emulator over TLS.
#include "SendingFixture.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/SendOperations.h"
#include "messaging/SmsGateway.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
const QString kNoBalance = u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다."_s;

using Message = SendingFixture::Memo;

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
    void numberGetsPlusOneUnchanged_data();
    void numberGetsPlusOneUnchanged();
    void refusedSendIsNeitherChargedNorLogged();
    void failedLogLeavesBalanceUnchanged();
    void transportErrorChargesNothing();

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
    const auto outcome = f->sends().SendOneMessage(u"홍길동"_s, u"2145550123"_s, u"새벽교회"_s,
                                                 u"+12145550100"_s, Message(u"수요예배 안내"_s));
    QCOMPARE(outcome, TSendOperations::Outcome::Sent);
    QCOMPARE(balance(), 9);
    QCOMPARE(f->view.balances, QStringList{u"10 건"_s}); // read before the send, not after
    QCOMPARE(f->view.composition, u"수요예배 안내\r\n회신번호: +12145550100"_s);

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
    QCOMPARE(f->sends().SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::Sent);
    QCOMPARE(f->sends().SendOneMessage({}, u"2145550124"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::NoBalance);
    QCOMPARE(f->prompts().texts(), QStringList{kNoBalance});
    QCOMPARE(iconName(f->prompts().boxes.first().icon), "warning");
    QCOMPARE(f->emulator().requests().size(), 1);
    QCOMPARE(balance(), 0);
    QCOMPARE(logRows(), 1);
    QCOMPARE(f->view.balances.last(), u"0 건"_s);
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
    const int shown = f->sends().RefreshBalance();
    QVERIFY(shown <= 0);
    QCOMPARE(f->view.balances.last(), QString::number(shown) + u" 건"_s);
    QCOMPARE(f->sends().SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::NoBalance);
    QCOMPARE(f->prompts().texts(), QStringList{kNoBalance});
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(logRows(), 0);
}

void TestDispatch::numberGetsPlusOneUnchanged_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("to");
    QTest::newRow("plain digits") << u"2145550123"_s << u"+12145550123"_s;
    QTest::newRow("dashes kept") << u"214-555-0123"_s << u"+1214-555-0123"_s;
    QTest::newRow("second prefix") << u"+12145550123"_s << u"+1+12145550123"_s;
    QTest::newRow("blanks kept") << u" 214 555 0123"_s << u"+1 214 555 0123"_s;
}

void TestDispatch::numberGetsPlusOneUnchanged()
{
    QFETCH(QString, number);
    QFETCH(QString, to);
    const auto outcome = f->sends().SendOneMessage({}, number, u"s"_s, u"n"_s, Message(u"m"_s));
    const QJsonArray requests = f->emulator().requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(formFields(requests.at(0).toObject()).value(u"To"_s), to);
    // The emulator, like the service, takes only "+" and digits.
    const bool accepted = outcome == TSendOperations::Outcome::Sent;
    QCOMPARE(accepted, number == u"2145550123"_s);
    if (accepted)
        QCOMPARE(f->db().scalar(u"select hand_phone from smslog"_s).toString(), number);
}

void TestDispatch::refusedSendIsNeitherChargedNorLogged()
{
    // The gateway's test number for "this number has opted out" (21610).
    const auto outcome = f->sends().SendOneMessage(u"김영희"_s, u"5005550004"_s, u"s"_s, u"n"_s, Message(u"m"_s));
    QCOMPARE(outcome, TSendOperations::Outcome::Refused);
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
    const QList<TSendRefusal> refusals = f->sends().TakeRefusals();
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals.first().Name, u"김영희"_s);
    QCOMPARE(refusals.first().Number, u"5005550004"_s);
    QVERIFY2(refusals.first().LastError.startsWith(u"HTTP result 400:"_s), qPrintable(refusals.first().LastError));
    QVERIFY(refusals.first().LastError.contains(u"21610"_s));
    QVERIFY(f->sends().Refusals().isEmpty());
    QVERIFY(f->prompts().boxes.isEmpty());
}

void TestDispatch::failedLogLeavesBalanceUnchanged()
{
    f->db().exec(u"rename table smslog to smslog_away"_s);
    QVERIFY_THROWS_EXCEPTION(AppError,
                             f->sends().SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)));
    f->db().exec(u"rename table smslog_away to smslog"_s);
    QCOMPARE(f->emulator().requests().size(), 1);
    QCOMPARE(balance(), 10); // charge and log commit together or not at all
    QCOMPARE(logRows(), 0);
    // The link is still good for the next recipient.
    QCOMPARE(f->sends().SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::Sent);
    QCOMPARE(balance(), 9);
    QCOMPARE(logRows(), 1);
}

void TestDispatch::transportErrorChargesNothing()
{
    f->gateway().setTwilioBaseAddress(u"https://127.0.0.1:1"_s);
    QVERIFY_THROWS_EXCEPTION(GatewayTransportError,
                             f->sends().SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)));
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
}

QTEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
