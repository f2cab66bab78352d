// The member page's load and sends, against the real database and the
// gateway emulator.
#include "SendingFixture.h"

#include "app/CurrentSendSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/MemberSends.h"
#include "messaging/send/SendOperations.h"

#include "messaging/checks/MergeFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
const QString kDone = u"문자메시지 발송이 완료되었습니다."_s;

QStringList column(TQuery& q, const QString& field)
{
    QStringList values;
    for (int row = 0; row < q.RecordCount(); ++row)
        values << q.Value(row, q.FieldIndex(field)).toString();
    return values;
}
} // namespace

class TestMembers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadMembers_data();
    void loadMembers();
    void sendToAllSkipsShortAndNullNumbers();
    void sendToAllRefusedForBalance();
    void sendToOneAnyLengthOrNothing_data();
    void sendToOneAnyLengthOrNothing();
    void membersAreGreetedByName();
    void fieldsAMemberHasNot_data();
    void fieldsAMemberHasNot();

private:
    TPanelFields panel()
    {
        return {[] { return u"새벽교회"_s; }, [] { return u"2145550100"_s; }, &m_memo,
                [this] { return m_recipient; }, CurrentSendSettings()};
    }

    std::unique_ptr<SendingFixture> f;
    SendingFixture::Memo m_memo;
    QString m_recipient;
};

void TestMembers::initTestCase() { f = std::make_unique<SendingFixture>(u"members"_s); }

void TestMembers::init()
{
    f->reset();
    const QString church = AccountContext().ChurchCode;
    // Members of this organisation and of another, with groups; a quote in a group name.
    const QList<QVariantList> people = {
        {1, u"홍길동"_s, u"2145550101"_s, church},  {2, QVariant(), u"2145550102"_s, church},
        {3, u"짧은번호"_s, u"21455501"_s, church},   {4, u"번호없음"_s, QVariant(), church},
        {1, u"다른교회"_s, u"2145550199"_s, u"other_0001"_s},
    };
    for (const QVariantList& p : people)
        f->db().exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES (?, ?, ?, ?)"_s, p);
    const QList<QVariantList> groups = {
        {1, u"청년부"_s, church}, {2, u"청년부"_s, church}, {3, u"O'Neil's"_s, church},
        {1, u"청년부"_s, u"other_0001"_s},
    };
    for (const QVariantList& g : groups)
        f->db().exec(u"INSERT INTO GroupMembers (per_num, groupname, churchcode) VALUES (?, ?, ?)"_s, g);
    m_memo.text = u"안내"_s;
    m_recipient.clear();
}

void TestMembers::cleanup() { f->release(); }

void TestMembers::loadMembers_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("hasGroupColumn");
    QTest::newRow("empty box: everybody") << u""_s << 4 << false;
    QTest::newRow("all-members word with more text") << u"전체성도 목록"_s << 4 << false;
    QTest::newRow("one group, own organisation only") << u"청년부"_s << 2 << true;
    QTest::newRow("quote matched literally") << u"O'Neil's"_s << 1 << true;
    QTest::newRow("no such group") << u"없는 그룹"_s << 0 << true;
}

void TestMembers::loadMembers()
{
    QFETCH(QString, group);
    QFETCH(int, rows);
    QFETCH(bool, hasGroupColumn);
    TMemberSends(*f->dm().Query1, AccountContext().ChurchCode).LoadMembers(group);
    QCOMPARE(f->dm().Query1->RecordCount(), rows);
    QCOMPARE(f->dm().Query1->FieldIndex(u"groupname"_s) >= 0, hasGroupColumn);
    QVERIFY(!column(*f->dm().Query1, u"name"_s).contains(u"다른교회"_s));
}

void TestMembers::sendToAllSkipsShortAndNullNumbers()
{
    TMemberSends members(*f->dm().Query1, AccountContext().ChurchCode);
    members.LoadMembers(QString());
    f->dm().Query1->SetRecNo(2); // the batch starts from the first row wherever the cursor is
    f->run(members.PlanAll(panel()));
    QCOMPARE(f->prompts().texts(), QStringList{kDone});
    QCOMPARE(f->emulator().requests().size(), 2);
    QCOMPARE(f->db().scalar(u"select count(*) from smslog where name = '' and hand_phone = '2145550102'"_s).toInt(), 1);
    QCOMPARE(f->db().scalar(u"select CodeLevel from CodeList"_s).toInt(), 8);
    QCOMPARE(f->dm().Query1->RecordCount(), 4); // the list is still there
}

void TestMembers::sendToAllRefusedForBalance()
{
    f->db().exec(u"update CodeList set CodeLevel = 1"_s);
    TMemberSends members(*f->dm().Query1, AccountContext().ChurchCode);
    members.LoadMembers(QString());
    f->run(members.PlanAll(panel()));
    QCOMPARE(f->prompts().texts(), QStringList{u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다. (발송대상: 2 건"_s});
    QCOMPARE(f->emulator().requests().size(), 0);
}

void TestMembers::sendToOneAnyLengthOrNothing_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("requests");
    QTest::newRow("empty: nothing sent, notice all the same") << u""_s << 0;
    QTest::newRow("short number goes out") << u"5550"_s << 1;
}

void TestMembers::sendToOneAnyLengthOrNothing()
{
    QFETCH(QString, number);
    QFETCH(int, requests);
    m_recipient = number;
    f->run(TMemberSends(*f->dm().Query1, AccountContext().ChurchCode).PlanOne(panel()));
    QCOMPARE(f->emulator().requests().size(), requests);
    QCOMPARE(f->prompts().texts().first(), kDone);
}

void TestMembers::membersAreGreetedByName()
{
    TMemberSends members(*f->dm().Query1, AccountContext().ChurchCode);
    members.LoadMembers(QString());
    m_memo.text = u"{이름}님, {{토}}요일에 뵙겠습니다"_s;
    // The member without a name is asked about, and sent to when the answer is no.
    f->prompts().answers = {Prompts::Answer::No};
    f->run(members.PlanAll(panel()));
    QCOMPARE(f->prompts().texts().value(0),
             u"개인 메시지의 필드가 비어 있는 행 1개가 있습니다. 이들에게는 빈칸이 있는 메시지가 갑니다. 이들을 "
             u"제외하고 보내시겠습니까?"_s);
    QMap<QString, QString> bodies;
    for (const QJsonValue& v : f->emulator().requests()) {
        const QUrlQuery form(v.toObject().value(u"body"_s).toString());
        bodies.insert(form.queryItemValue(u"To"_s, QUrl::FullyDecoded), form.queryItemValue(u"Body"_s, QUrl::FullyDecoded));
    }
    const QString reply = u"\r\n회신번호: "_s + AccountContext().ReplyNumber;
    QCOMPARE(bodies.value(u"+12145550101"_s), u"홍길동님, {토}요일에 뵙겠습니다"_s + reply);
    QCOMPARE(bodies.value(u"+12145550102"_s), u"님, {토}요일에 뵙겠습니다"_s + reply);
    QCOMPARE(f->db().scalar(u"select message from smslog where hand_phone = '2145550101'"_s).toString(),
             u"홍길동님, {토}요일에 뵙겠습니다"_s);
}

void TestMembers::fieldsAMemberHasNot_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("told");
    QTest::newRow("a column of the sheet") << u"{이름}님, {C}에서 뵙겠습니다"_s << false
                                           << TMergeTemplate::MemberSendText();
    QTest::newRow("a name in a send to one number") << u"{이름}님 안녕하세요"_s << true
                                                    << TMergeTemplate::SingleSendText();
}

void TestMembers::fieldsAMemberHasNot()
{
    QFETCH(QString, message);
    QFETCH(bool, single);
    QFETCH(QString, told);
    TMemberSends members(*f->dm().Query1, AccountContext().ChurchCode);
    members.LoadMembers(QString());
    m_memo.text = message;
    m_recipient = u"2145550101"_s;
    QVERIFY(!(single ? members.PlanOne(panel()) : members.PlanAll(panel())));
    QCOMPARE(f->prompts().texts(), QStringList{told});
    QCOMPARE(f->emulator().requests().size(), 0);
}

QTEST_MAIN(TestMembers)
#include "test_members.moc"
