// Personal messages over a real database and the gateway emulator over TLS:
// fields composed into each recipient's own text, refused where they cannot
// be, sent and logged per recipient, guarded against a second send within a
// day; and how long the gateway takes, and its full queue.
#include "SendingFixture.h"

#include "app/CurrentSendSettings.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "messaging/checks/MergeFields.h"
#include "messaging/checks/RecipientCheck.h"
#include "messaging/checks/SendEstimate.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SheetSends.h"
#include "sheet/model/Workbook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using Prompts::Answer;

namespace {
const QString kAskSheet = u"엑셀 화면 B열 (2열)에 전화번호가 있는지 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s;

// The bodies the gateway was asked to send, by number without "+1".
QMap<QString, QString> sentBodies(const GatewayEmulator& emulator)
{
    QMap<QString, QString> bodies;
    for (const QJsonValue& v : emulator.requests()) {
        const QUrlQuery form(v.toObject().value(u"body"_s).toString());
        bodies.insert(form.queryItemValue(u"To"_s, QUrl::FullyDecoded).mid(2),
                      form.queryItemValue(u"Body"_s, QUrl::FullyDecoded));
    }
    return bodies;
}
} // namespace

class TestPersonal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void composedTexts_data();
    void composedTexts();
    void refusedBeforeAnything_data();
    void refusedBeforeAnything();
    void batchCarriesEachName();
    void emptyFieldsAreListed();
    void emptyFieldsAreLeftOutOnYes();
    void fieldsReadWhatTheSheetShows();
    void sameTextLatelyIsEachOwn();
    void estimate_data();
    void estimate();
    void fullQueueStopsTheBatch();

private:
    TPanelFields panel(const QString& message, const QString& recipient = QString());
    std::unique_ptr<SendingFixture> f;
    std::unique_ptr<sheet::Workbook> m_book;
    SendingFixture::Memo m_memo;
};

void TestPersonal::initTestCase() { f = std::make_unique<SendingFixture>(u"personal"_s); }

void TestPersonal::init()
{
    f->reset();
    m_book = std::make_unique<sheet::Workbook>();
}

void TestPersonal::cleanup() { f->release(); }

TPanelFields TestPersonal::panel(const QString& message, const QString& recipient)
{
    m_memo.text = message;
    return {[] { return u"새벽교회"_s; }, [] { return u"+12145550100"_s; }, &m_memo, [recipient] { return recipient; },
            CurrentSendSettings()};
}

void TestPersonal::composedTexts_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("row"); // columns A to J of the recipient's row
    QTest::addColumn<QString>("composed");
    QTest::addColumn<QString>("error");    // a part of the refusal; empty: none
    const QStringList row{u"  홍길동 "_s, u"2145550101"_s, u"3층"_s, u"D"_s, u"E"_s, u"F"_s, u"G"_s, u"H"_s, u"I"_s, u"마지막"_s};
    QTest::newRow("the name, trimmed") << u"{이름}님 안녕하세요"_s << row << u"홍길동님 안녕하세요"_s << QString();
    QTest::newRow("columns C and J") << u"{C}, {J}"_s << row << u"3층, 마지막"_s << QString();
    QTest::newRow("lower case column") << u"{c}"_s << row << u"3층"_s << QString();
    QTest::newRow("a field twice") << u"{이름}/{이름}"_s << row << u"홍길동/홍길동"_s << QString();
    QTest::newRow("an empty name") << u"{이름}님"_s << QStringList{QString(), u"2145550101"_s} << u"님"_s << QString();
    QTest::newRow("doubled braces") << u"{{이름}} {이름}"_s << row << u"{이름} 홍길동"_s << QString();
    QTest::newRow("no braces: as typed") << u"주일 예배 안내"_s << row << u"주일 예배 안내"_s << QString();
    QTest::newRow("an unknown field") << u"{주소}로 오세요"_s << row << u"{주소}로 오세요"_s << u"{주소}"_s;
    QTest::newRow("column B is the number") << u"{B}"_s << row << u"{B}"_s << u"{B}"_s;
    QTest::newRow("a lone opening brace") << u"가격 {10"_s << row << u"가격 {10"_s << u"닫히지 않은 {"_s;
    QTest::newRow("a lone closing brace") << u"웃음 :}"_s << row << u"웃음 :"_s << u"짝이 없는 }"_s;
}

void TestPersonal::composedTexts()
{
    QFETCH(QString, message);
    QFETCH(QStringList, row);
    QFETCH(QString, composed);
    QFETCH(QString, error);
    const TMergeTemplate t = TMergeTemplate::Parse(message);
    QCOMPARE(t.Compose([&](int column) { return row.value(column); }), composed);
    if (error.isEmpty())
        QVERIFY2(t.Error().isEmpty(), qPrintable(t.Error()));
    else
        QVERIFY2(t.Error().contains(error), qPrintable(t.Error()));
    // What one recipient is sent, and what it costs, is the composed text's.
    if (error.isEmpty()) {
        TMergeTemplate::Rows rows;
        rows.Columns = t.Columns();
        rows.Row = {0};
        QStringList cells;
        for (const int c : t.Columns())
            cells << row.value(c);
        rows.Cells = {cells};
        const auto body = [](const QString& text) { return TSendOperations::ComposeBody(text, u"+12145550100"_s); };
        QCOMPARE(t.CostOf(rows, body).Parts, qint64(TMessageLength::of(body(composed)).parts));
    }
}

void TestPersonal::refusedBeforeAnything_data()
{
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("told");
    QTest::newRow("an unknown field in a batch") << false << u"{주소}로 오세요"_s
                                                 << TMergeTemplate::Parse(u"{주소}"_s).Error();
    QTest::newRow("a field in a single send") << true << u"{이름}님 안녕하세요"_s << TMergeTemplate::SingleSendText();
}

void TestPersonal::refusedBeforeAnything()
{
    QFETCH(bool, single);
    QFETCH(QString, message);
    QFETCH(QString, told);
    m_book->setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s}});
    const std::optional<TSendPlan> plan = single ? TSheetSends::PlanOne(panel(message, u"2145550101"_s))
                                                 : TSheetSends::PlanSheet(panel(message), TWorkbookRecipients(*m_book));
    QVERIFY(!plan);
    QCOMPARE(f->prompts().texts(), QStringList{told});
    QCOMPARE(f->emulator().requests().size(), 0);
}

void TestPersonal::batchCarriesEachName()
{
    m_book->setCellTexts(0, 0, {{u"이름"_s, u"전화번호"_s, u"반"_s},
                                {u"홍길동"_s, u"2145550101"_s, u"청년부"_s},
                                {u"김영희"_s, u"2145550102"_s, u"장년부"_s},
                                {QString(), u"2145550103"_s}});
    // The row whose fields are empty is asked about; "no" sends to it too.
    f->prompts().answers = {Answer::Yes, Answer::No};
    const std::optional<TSendPlan> plan =
        TSheetSends::PlanSheet(panel(u"{이름}님, {C} 모임은 {{토}}요일입니다"_s), TWorkbookRecipients(*m_book));
    QVERIFY(plan);
    QVERIFY(plan->Job.Personal);
    QCOMPARE(f->prompts().texts().first(), kAskSheet);
    const std::optional<TSendJobReport> report = f->run(plan);
    QCOMPARE(f->prompts().texts().value(1),
             u"개인 메시지의 필드가 비어 있는 행 1개가 있습니다. 이들에게는 빈칸이 있는 메시지가 갑니다. 이들을 "
             u"제외하고 보내시겠습니까?"_s);
    QCOMPARE(report->Counts().Sent, 3);
    const QMap<QString, QString> bodies = sentBodies(f->emulator());
    const QString reply = u"\r\n회신번호: +12145550100"_s;
    QCOMPARE(bodies.value(u"2145550101"_s), u"홍길동님, 청년부 모임은 {토}요일입니다"_s + reply);
    QCOMPARE(bodies.value(u"2145550102"_s), u"김영희님, 장년부 모임은 {토}요일입니다"_s + reply);
    QCOMPARE(bodies.value(u"2145550103"_s), u"님,  모임은 {토}요일입니다"_s + reply); // empty fields
    // The history keeps each recipient's own text.
    QCOMPARE(f->db().scalar(u"select message from smslog where hand_phone = '2145550102'"_s).toString(),
             u"김영희님, 장년부 모임은 {토}요일입니다"_s);
}

void TestPersonal::emptyFieldsAreListed()
{
    m_book->setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s, u"청년부"_s},
                                {u"  "_s, u"2145550102"_s, u"장년부"_s},
                                {u"김영희"_s, u"2145550103"_s},
                                {QString(), u"짧음"_s}}); // no recipient: not listed
    const QList<int> columns = TMergeTemplate::Parse(u"{이름}님, {C} 모임"_s).Columns();
    const TRecipientCheck check =
        TRecipientCheck::Of(TRecipientCheck::Snapshot(*m_book, columns), {}, SendingFixture::Daytime(), columns);
    QCOMPARE(check.EmptyFields.size(), 2);
    QCOMPARE(check.EmptyFields.at(0).Row, 1);
    QCOMPARE(check.EmptyFields.at(0).Reason, u"{이름}이(가) 비어 있습니다"_s);
    QCOMPARE(check.EmptyFields.at(1).Row, 2);
    QCOMPARE(check.EmptyFields.at(1).Reason, u"{C}이(가) 비어 있습니다"_s);
    // Without fields nothing is read or listed.
    QVERIFY(TRecipientCheck::Of(TRecipientCheck::Snapshot(*m_book)).EmptyFields.isEmpty());
}

void TestPersonal::emptyFieldsAreLeftOutOnYes()
{
    m_book->setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s, u"청년부"_s}, {u"김영희"_s, u"2145550102"_s}});
    f->prompts().answers = {Answer::Yes, Answer::Yes};
    const std::optional<TSendJobReport> report =
        f->run(TSheetSends::PlanSheet(panel(u"{이름}님, {C} 모임"_s), TWorkbookRecipients(*m_book)));
    QCOMPARE(sentBodies(f->emulator()).keys(), QStringList{u"2145550101"_s});
    QCOMPARE(report->LeftOut.size(), 1);
    QCOMPARE(report->LeftOut.first().Reason, u"빈 필드: {C}"_s);
}

void TestPersonal::fieldsReadWhatTheSheetShows()
{
    // Stored values as a file brings them; the message reads them as shown.
    m_book->setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s}});
    m_book->setCellText(0, 2, u"50%"_s);
    m_book->setCellText(0, 3, u"1,000"_s);
    m_book->setCellText(0, 4, u"2026-12-25"_s);
    QVERIFY(m_book->CellAt(0, 2)->text() != u"50%"_s); // the value is 0.5
    f->prompts().answers = {Answer::Yes};
    const std::optional<TSendPlan> plan =
        TSheetSends::PlanSheet(panel(u"{C} {D} {E}"_s), TWorkbookRecipients(*m_book));
    QVERIFY(plan);
    QCOMPARE(plan->Job.Recipients.first().Message,
             m_book->CellAt(0, 2)->displayText() + u' ' + m_book->CellAt(0, 3)->displayText() + u' '
                 + m_book->CellAt(0, 4)->displayText());
    QCOMPARE(plan->Job.Recipients.first().Message.left(4), u"50% "_s);
    QVERIFY(plan->Job.Recipients.first().EmptyFields.isEmpty());
}

void TestPersonal::sameTextLatelyIsEachOwn()
{
    // 0101 got its own text an hour ago; 0102 got 0101's text, not its own.
    for (const QString& number : {u"2145550101"_s, u"2145550102"_s})
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES ('', ?, ?, ?, ?)"_s,
                     {number, u"홍길동님 안녕하세요"_s, QDateTime::currentDateTime().addSecs(-3600),
                      AccountContext().ChurchCode});
    m_book->setCellTexts(0, 0, {{u"홍길동"_s, u"2145550101"_s}, {u"김영희"_s, u"2145550102"_s}});
    f->prompts().answers = {Answer::Yes, Answer::Yes};
    const std::optional<TSendPlan> plan =
        TSheetSends::PlanSheet(panel(u"{이름}님 안녕하세요"_s), TWorkbookRecipients(*m_book));
    QVERIFY(plan);
    const std::optional<TSendJobReport> report = f->run(plan);
    QCOMPARE(f->prompts().texts().value(1),
             u"최근 24시간 안에 같은 내용을 받은 수신자가 1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s);
    QCOMPARE(sentBodies(f->emulator()).keys(), QStringList{u"2145550102"_s});
    QCOMPARE(report->LeftOut.size(), 1);
}

void TestPersonal::estimate_data()
{
    QTest::addColumn<qint64>("segments");
    QTest::addColumn<double>("setting");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("overQueue");
    const QString longCode = u"+15005550006"_s, tollFree = u"+18885550100"_s;
    QTest::newRow("long code") << qint64(2520) << 0.0 << longCode << u"모두 받기까지 약 42분 (예상, 초당 1건)"_s << false;
    QTest::newRow("toll-free") << qint64(2520) << 0.0 << tollFree << u"모두 받기까지 약 14분 (예상, 초당 3건)"_s << false;
    QTest::newRow("the deployment's rate") << qint64(2520) << 10.0 << longCode
                                           << u"모두 받기까지 약 4분 (예상, 초당 10건)"_s << false;
    QTest::newRow("a few") << qint64(20) << 0.0 << longCode << u"모두 받기까지 1분 미만 (예상, 초당 1건)"_s << false;
    QTest::newRow("exactly ten hours") << qint64(36000) << 0.0 << longCode
                                       << u"모두 받기까지 약 10시간 (예상, 초당 1건)"_s << false;
    QTest::newRow("over ten hours") << qint64(36001) << 0.0 << longCode
                                    << u"모두 받기까지 약 10시간 (예상, 초당 1건)"_s << true;
    QTest::newRow("hours and minutes") << qint64(40000) << 0.0 << longCode
                                       << u"모두 받기까지 약 11시간 7분 (예상, 초당 1건)"_s << true;
}

void TestPersonal::estimate()
{
    QFETCH(qint64, segments);
    QFETCH(double, setting);
    QFETCH(QString, number);
    QFETCH(QString, line);
    QFETCH(bool, overQueue);
    const double rate = SendEstimate::SegmentsPerSecond(setting, number);
    QCOMPARE(SendEstimate::Line(segments, rate), line);
    QCOMPARE(SendEstimate::Seconds(segments, rate) > SendEstimate::QueueLimitSeconds, overQueue);
}

void TestPersonal::fullQueueStopsTheBatch()
{
    // The gateway refuses the second with 21611: the rest are not attempted,
    // and not charged.
    const std::optional<TSendJobReport> report =
        f->run(TSendPlan{SendingFixture::job({u"2145550101"_s, u"5005550020"_s, u"2145550103"_s, u"2145550104"_s}),
                         TSendPlan::Kind::Batch, u"done"_s},
               1);
    QVERIFY(report);
    QCOMPARE(report->Stop, TSendStop::QueueFull);
    const TSendCounts c = report->Counts();
    QCOMPARE(c.Sent, 1);
    QCOMPARE(c.Refused, 1);
    QCOMPARE(c.NotAttempted, 2);
    QCOMPARE(f->balance(), 9);
    QVERIFY(SendReport::FinalLine(*report).startsWith(u"대기열이 가득 차 중단"_s));
}

QTEST_MAIN(TestPersonal)
#include "test_personal.moc"
