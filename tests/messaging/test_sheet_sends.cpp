// The two sends of the spreadsheet page over a real workbook, database and
// gateway emulator: checks in order, the counting pass and balance test, the
// sending pass, and what the user is told.
#include "SendingFixture.h"

#include "app/CurrentSendSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/checks/RecipientRule.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SheetSends.h"
#include "platform/AppError.h"
#include "sheet/model/Workbook.h"

#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;
using Prompts::Answer;

namespace {
const QString kDone = u"실행이 완료되었습니다. History에 기록된 건에 대해서만 차감됩니다."_s;
const QString kAskSheet = u"엑셀 화면 B열 (2열)에 전화번호가 있는지 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s;
const QString kAskOne = u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s;

} // namespace

class TestSheetSends : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void batchChecksInOrder_data();
    void batchChecksInOrder();
    void batchSendsRecipientRowsOnly();
    void badNumberTailStopsBeforeAnything();
    void countAboveBalanceIsRefused_data();
    void countAboveBalanceIsRefused();
    void refusedNumbersAreReportedAtTheEnd();
    void singleSendChecksAndSends_data();
    void singleSendChecksAndSends();
    void numberTail_data();
    void numberTail();

private:
    QStringList loggedNumbers()
    {
        QStringList list;
        QSqlQuery q(f->db().admin());
        q.exec(u"select hand_phone, name from smslog order by id"_s);
        while (q.next())
            list << q.value(0).toString() + u'|' + q.value(1).toString();
        return list;
    }
    int balance() { return f->balance(); }
    TPanelFields panel()
    {
        return {[this] { return m_senderName; }, [this] { return m_senderNumber; }, &m_memo,
                [this] { return m_recipient; }, CurrentSendSettings()};
    }

    std::unique_ptr<SendingFixture> f;
    std::unique_ptr<sheet::Workbook> m_book;
    QString m_senderName, m_senderNumber, m_recipient;
    SendingFixture::Memo m_memo;
};

void TestSheetSends::initTestCase() { f = std::make_unique<SendingFixture>(u"sheetsends"_s); }

void TestSheetSends::init()
{
    f->reset();
    m_book = std::make_unique<sheet::Workbook>();
    m_senderName = u"새벽교회"_s;
    m_senderNumber = u"+12145550100"_s;
    m_memo.text = u"수요예배 안내"_s;
    m_recipient.clear();
}

void TestSheetSends::cleanup() { f->release(); }

void TestSheetSends::batchChecksInOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("box");
    QTest::newRow("blank sender name") << u" \t"_s << u"12"_s << u""_s << u"발신자명이 누락되었습니다."_s;
    QTest::newRow("short sender number") << u"a"_s << u"+1214555"_s << u""_s
                                         << u"발신자 전화번호에 오류가 있습니다."_s;
    QTest::newRow("blank message") << u"a"_s << u"+12145550100"_s << u"\r\n  "_s
                                   << u"메시지 내용을 확인해주세요."_s;
    QTest::newRow("not confirmed") << u"a"_s << u"+12145550100"_s << u"m"_s << kAskSheet;
}

void TestSheetSends::batchChecksInOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, number);
    QFETCH(QString, message);
    QFETCH(QString, box);
    m_book->setCellText(0, 1, u"2145550123"_s);
    m_senderName = name;
    m_senderNumber = number;
    m_memo.text = message;
    f->run(TSheetSends::PlanSheet(panel(), TWorkbookRecipients(*m_book)));
    QCOMPARE(f->prompts().texts(), QStringList{box});
    QCOMPARE(iconName(f->prompts().boxes.first().icon), box == kAskSheet ? "information" : "warning");
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(balance(), 10);
}

void TestSheetSends::batchSendsRecipientRowsOnly()
{
    // A heading row, numbers as text and as a number, short and missing
    // numbers, an empty row and a number without a name.
    const QList<QStringList> rows = {
        {u"이름"_s, u"전화번호"_s},
        {u"홍길동"_s, u"2145550101"_s},
        {u"짧은번호"_s, u"21455501"_s},
        {u"번호없음"_s},
        {},
        {u""_s, u"2145550102"_s},
        {u"김영희"_s, u"(214)5550103"_s},
    };
    m_book->setCellTexts(0, 0, rows);
    m_book->setCellText(9, 1, u"2145550104"_s);
    f->prompts().answers = {Answer::Yes};
    f->run(TSheetSends::PlanSheet(panel(), TWorkbookRecipients(*m_book)));
    QCOMPARE(f->prompts().texts().first(), kAskSheet);
    // "(214)5550103" goes out as "+12145550103" and is logged as written.
    // Several requests are in flight at once: rows are written in the order the answers come.
    QStringList logged = loggedNumbers();
    logged.sort();
    QCOMPARE(logged, QStringList({u"(214)5550103|김영희"_s, u"2145550101|홍길동"_s, u"2145550102|"_s,
                                  u"2145550104|"_s}));
    QCOMPARE(f->emulator().requests().size(), 4);
    QCOMPARE(balance(), 6);
    QCOMPARE(f->prompts().texts().at(1), kDone);
}

void TestSheetSends::badNumberTailStopsBeforeAnything()
{
    m_book->setCellTexts(0, 0, {{u"a"_s, u"2145550101"_s}, {u"b"_s, u"Telephone Number"_s}});
    f->prompts().answers = {Answer::Yes};
    try {
        f->run(TSheetSends::PlanSheet(panel(), TWorkbookRecipients(*m_book)));
        QFAIL("a bad number must stop the batch");
    } catch (const AppError& e) {
        QCOMPARE(e.message(), u"'mber' is not a valid integer value"_s);
    }
    QCOMPARE(f->emulator().requests().size(), 0);
    QCOMPARE(balance(), 10);
}

void TestSheetSends::countAboveBalanceIsRefused_data()
{
    QTest::addColumn<int>("balance");
    QTest::addColumn<bool>("sent");
    QTest::newRow("one short") << 2 << false;
    QTest::newRow("exactly enough") << 3 << true;
}

void TestSheetSends::countAboveBalanceIsRefused()
{
    QFETCH(int, balance);
    QFETCH(bool, sent);
    f->db().exec(u"update CodeList set CodeLevel = ?"_s, {balance});
    m_book->setCellTexts(0, 1, {{u"2145550101"_s}, {u"2145550102"_s}, {u"2145550103"_s}});
    f->prompts().answers = {Answer::Yes};
    f->run(TSheetSends::PlanSheet(panel(), TWorkbookRecipients(*m_book)));
    if (sent) {
        QCOMPARE(f->prompts().texts(), QStringList({kAskSheet, kDone}));
        QCOMPARE(this->balance(), 0);
    } else {
        QCOMPARE(f->prompts().texts(),
                 QStringList({kAskSheet, u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다. (발송대상: 3 건"_s}));
        QCOMPARE(f->emulator().requests().size(), 0);
        QCOMPARE(this->balance(), balance);
    }
}

void TestSheetSends::refusedNumbersAreReportedAtTheEnd()
{
    m_book->setCellTexts(0, 0, {{u"옵트아웃"_s, u"5005550004"_s}, {u"정상"_s, u"2145550101"_s}});
    f->prompts().answers = {Answer::Yes};
    f->run(TSheetSends::PlanSheet(panel(), TWorkbookRecipients(*m_book)));
    const QStringList texts = f->prompts().texts();
    QCOMPARE(texts.size(), 3);
    QCOMPARE(texts.at(1), kDone);
    QVERIFY2(texts.at(2).contains(u"옵트아웃 5005550004: [21610] "_s), qPrintable(texts.at(2)));
    QVERIFY2(texts.at(2).contains(u"(HTTP 400)"_s), qPrintable(texts.at(2)));
    QCOMPARE(iconName(f->prompts().boxes.at(2).icon), "warning");
    QCOMPARE(balance(), 9);
    QCOMPARE(loggedNumbers(), QStringList{u"2145550101|정상"_s});
}

void TestSheetSends::singleSendChecksAndSends_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("sent");
    QTest::newRow("8-character number") << u"21455501"_s << u"a"_s << u"m"_s
                                        << QStringList{u"수신자 전화번호에 오류가 있습니다."_s} << false;
    QTest::newRow("blank sender name") << u"214555010"_s << u"  "_s << u"m"_s
                                       << QStringList{u"발신자명이 누락되었습니다."_s} << false;
    QTest::newRow("blank message") << u"214555010"_s << u"a"_s << u" "_s
                                   << QStringList{u"메시지 내용을 확인해주세요."_s} << false;
    QTest::newRow("9-character number is sent") << u"214555010"_s << u"a"_s << u"m"_s
                                                << QStringList{kAskOne, kDone} << true;
}

void TestSheetSends::singleSendChecksAndSends()
{
    QFETCH(QString, recipient);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(QStringList, boxes);
    QFETCH(bool, sent);
    m_recipient = recipient;
    m_senderName = name;
    m_memo.text = message;
    f->prompts().answers = {Answer::Yes};
    f->run(TSheetSends::PlanOne(panel()));
    QCOMPARE(f->prompts().texts(), boxes);
    QCOMPARE(loggedNumbers(), sent ? QStringList{recipient + u'|'} : QStringList());
    QCOMPARE(f->db().scalar(u"select count(*) from smslog where name is null"_s).toInt(), 0); // empty, not NULL
    QCOMPARE(balance(), sent ? 9 : 10);
}

void TestSheetSends::numberTail_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("ok");
    QTest::newRow("digits") << u"2145550100"_s << true;
    QTest::newRow("dashes before") << u"214-555-0100"_s << true;
    QTest::newRow("blank and sign") << u"12345 +12"_s << true;
    QTest::newRow("minus") << u"123456-123"_s << true;
    QTest::newRow("trailing blank") << u"214555010 "_s << false;
    QTest::newRow("dash inside") << u"2145550-10"_s << false;
    QTest::newRow("letters") << u"21455501ab"_s << false;
}

void TestSheetSends::numberTail()
{
    QFETCH(QString, number);
    QFETCH(bool, ok);
    bool passed = true;
    try {
        RecipientRule::CheckNumberTail(number);
    } catch (const AppError&) {
        passed = false;
    }
    QCOMPARE(passed, ok);
}

QTEST_MAIN(TestSheetSends)
#include "test_sheet_sends.moc"
