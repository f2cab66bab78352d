// Sending one message with its charge and history row, against the real
// database and the gateway emulator over TLS.
#include "GatewayEmulator.h"
#include "ScriptedPrompts.h"
#include "TestDatabase.h"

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

struct RecordingView : TSendView
{
    QStringList balances;
    QString composition = u"Memo4"_s;
    void ShowBalance(const QString& text) override { balances << text; }
    void SetComposition(const QString& text) override { composition = text; }
};

struct Message : TTextSource
{
    QString text;
    explicit Message(QString t) : text(std::move(t)) {}
    QString Text() const override { return text; }
};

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
    int balance() { return m_db->scalar(u"select CodeLevel from CodeList where churchcode = ?"_s,
                                        {AccountContext().ChurchCode}).toInt(); }
    int logRows() { return m_db->scalar(u"select count(*) from smslog"_s).toInt(); }

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<GatewayEmulator> m_emulator;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedPrompts> m_prompts;
    std::unique_ptr<TTwilioSMS> m_gateway;
    RecordingView m_view;
    std::unique_ptr<TSendOperations> m_sends;
};

void TestDispatch::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"dispatch"_s);
    m_emulator = std::make_unique<GatewayEmulator>();
    m_emulator->start();
}

void TestDispatch::init()
{
    m_db->clearTables();
    TestDatabase::Account account;
    account.sid = m_emulator->options().sid;
    account.token = m_emulator->options().token;
    m_db->addAccount(account);
    AccountContext() = {u"admin@church.org_1234"_s, u"+12145550100"_s, account.sid.toString(),
                        account.token.toString(), account.number.toString()};
    m_emulator->clearRequests();
    m_prompts = std::make_unique<ScriptedPrompts>();
    m_dm = std::make_unique<TDM>();
    m_dm->Connection1->Params = m_db->connectionParams();
    m_gateway = std::make_unique<TTwilioSMS>();
    m_gateway->setTwilioBaseAddress(m_emulator->baseAddress());
    m_gateway->setCaFile(m_emulator->caFile());
    m_gateway->App.setKey(AccountContext().TwilioSid);
    m_gateway->App.setSecret(AccountContext().TwilioToken);
    m_gateway->App.setName(AccountContext().TwilioNumber);
    m_view = RecordingView();
    m_sends = std::make_unique<TSendOperations>(*m_dm, m_view);
    m_sends->SetGateway(m_gateway.get());
}

void TestDispatch::cleanup()
{
    m_sends.reset();
    m_gateway.reset();
    m_dm.reset();
    m_prompts.reset();
}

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
    const auto outcome = m_sends->SendOneMessage(u"홍길동"_s, u"2145550123"_s, u"새벽교회"_s,
                                                 u"+12145550100"_s, Message(u"수요예배 안내"_s));
    QCOMPARE(outcome, TSendOperations::Outcome::Sent);
    QCOMPARE(balance(), 9);
    QCOMPARE(m_view.balances, QStringList{u"10 건"_s}); // read before the send, not after
    QCOMPARE(m_view.composition, u"수요예배 안내\r\n회신번호: +12145550100"_s);

    const QJsonArray requests = m_emulator->requests();
    QCOMPARE(requests.size(), 1);
    const auto fields = formFields(requests.at(0).toObject());
    QCOMPARE(fields.value(u"To"_s), u"+12145550123"_s);
    QCOMPARE(fields.value(u"From"_s), u"+15005550006"_s);
    QCOMPARE(fields.value(u"Body"_s), u"수요예배 안내\r\n회신번호: +12145550100"_s);

    QSqlQuery q(m_db->admin());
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
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestDispatch::lastUnitThenRefusedForBalance()
{
    m_db->exec(u"update CodeList set CodeLevel = 1"_s);
    QCOMPARE(m_sends->SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::Sent);
    QCOMPARE(m_sends->SendOneMessage({}, u"2145550124"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::NoBalance);
    QCOMPARE(m_prompts->texts(), QStringList{kNoBalance});
    QCOMPARE(iconName(m_prompts->boxes.first().icon), "warning");
    QCOMPARE(m_emulator->requests().size(), 1);
    QCOMPARE(balance(), 0);
    QCOMPARE(logRows(), 1);
    QCOMPARE(m_view.balances.last(), u"0 건"_s);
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
    m_db->exec(setup);
    const int shown = m_sends->RefreshBalance();
    QVERIFY(shown <= 0);
    QCOMPARE(m_view.balances.last(), QString::number(shown) + u" 건"_s);
    QCOMPARE(m_sends->SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::NoBalance);
    QCOMPARE(m_prompts->texts(), QStringList{kNoBalance});
    QCOMPARE(m_emulator->requests().size(), 0);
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
    const auto outcome = m_sends->SendOneMessage({}, number, u"s"_s, u"n"_s, Message(u"m"_s));
    const QJsonArray requests = m_emulator->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(formFields(requests.at(0).toObject()).value(u"To"_s), to);
    // The emulator, like the service, takes only "+" and digits.
    const bool accepted = outcome == TSendOperations::Outcome::Sent;
    QCOMPARE(accepted, number == u"2145550123"_s);
    if (accepted)
        QCOMPARE(m_db->scalar(u"select hand_phone from smslog"_s).toString(), number);
}

void TestDispatch::refusedSendIsNeitherChargedNorLogged()
{
    // The gateway's test number for "this number has opted out" (21610).
    const auto outcome = m_sends->SendOneMessage(u"김영희"_s, u"5005550004"_s, u"s"_s, u"n"_s, Message(u"m"_s));
    QCOMPARE(outcome, TSendOperations::Outcome::Refused);
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
    const QList<TSendRefusal> refusals = m_sends->TakeRefusals();
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals.first().Name, u"김영희"_s);
    QCOMPARE(refusals.first().Number, u"5005550004"_s);
    QVERIFY2(refusals.first().LastError.startsWith(u"HTTP result 400:"_s), qPrintable(refusals.first().LastError));
    QVERIFY(refusals.first().LastError.contains(u"21610"_s));
    QVERIFY(m_sends->Refusals().isEmpty());
    QVERIFY(m_prompts->boxes.isEmpty());
}

void TestDispatch::failedLogLeavesBalanceUnchanged()
{
    m_db->exec(u"rename table smslog to smslog_away"_s);
    QVERIFY_THROWS_EXCEPTION(AppError,
                             m_sends->SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)));
    m_db->exec(u"rename table smslog_away to smslog"_s);
    QCOMPARE(m_emulator->requests().size(), 1);
    QCOMPARE(balance(), 10); // charge and log commit together or not at all
    QCOMPARE(logRows(), 0);
    // The link is still good for the next recipient.
    QCOMPARE(m_sends->SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)),
             TSendOperations::Outcome::Sent);
    QCOMPARE(balance(), 9);
    QCOMPARE(logRows(), 1);
}

void TestDispatch::transportErrorChargesNothing()
{
    m_gateway->setTwilioBaseAddress(u"https://127.0.0.1:1"_s);
    QVERIFY_THROWS_EXCEPTION(GatewayTransportError,
                             m_sends->SendOneMessage({}, u"2145550123"_s, u"s"_s, u"n"_s, Message(u"m"_s)));
    QCOMPARE(balance(), 10);
    QCOMPARE(logRows(), 0);
}

QTEST_MAIN(TestDispatch)
#include "test_dispatch.moc"
