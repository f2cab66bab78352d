// What the user learns before a send: the message's length and parts as the
// gateway will split them, the sheet's recipients checked, the same text sent
// in the last 24 hours asked about, refusals explained, a message too long for
// the gateway named in the question.
#include "SendingFixture.h"

#include "app/CurrentSendSettings.h"
#include "app/common.h"
#include "messaging/checks/RecipientCheck.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SheetSends.h"
#include "sheet/model/Workbook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using Prompts::Answer;

// Lets the answers be stored in a test data column and fetched again. It has to stand at global
// scope, ahead of the tests that use the type.
Q_DECLARE_METATYPE(Prompts::Answer)

namespace {
QString times(const QString& s, int n) { return s.repeated(n); }
} // namespace

class TestSendChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void length_data();
    void length();
    void lengthOfTheBodyAsSent();
    void recipientCheck();
    void sameTextLately_data();
    void sameTextLately();
    void nightQuestion_data();
    void nightQuestion();
    void nightAtEachRecipientsTurn_data();
    void nightAtEachRecipientsTurn();
    void refusalsExplained_data();
    void refusalsExplained();
    void tooLongIsNamedInTheQuestion();
    void aTextCarriersFilterIsAskedAboutOnce_data();
    void aTextCarriersFilterIsAskedAboutOnce();

private:
    // Built once in initTestCase() and shared by the tests; init() resets it, so a test sets its
    // own answers, clock and log rows after that.
    std::unique_ptr<SendingFixture> f;
};

void TestSendChecks::initTestCase() { f = std::make_unique<SendingFixture>(u"sendchecks"_s); }
void TestSendChecks::init() { f->reset(); }
void TestSendChecks::cleanup() { f->release(); }

// The limits behind the rows: GSM-7 fits 160 units in a single part and 153 in each part of a
// longer message; UCS-2 fits 70 and 67. The characters column counts what a reader sees, which
// differs from the units for extension characters and emoji.
void TestSendChecks::length_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("characters");
    QTest::addColumn<bool>("gsm7");
    QTest::addColumn<int>("parts");
    QTest::newRow("empty") << QString() << 0 << true << 0;
    QTest::newRow("160 plain letters: one part") << times(u"a"_s, 160) << 160 << true << 1;
    QTest::newRow("161 plain letters: two parts of 153") << times(u"a"_s, 161) << 161 << true << 2;
    // Two full parts hold 2 × 153 = 306 letters, so the 307th opens a third.
    QTest::newRow("307 plain letters: three parts") << times(u"a"_s, 307) << 307 << true << 3;
    // 80 braces take 2 units each, 160 in all, and just fit one part. The 81 euro signs of the
    // next row need 162 and go over.
    QTest::newRow("extension characters count two") << times(u"{"_s, 80) << 80 << true << 1;
    QTest::newRow("81 extension characters: two parts") << times(u"€"_s, 81) << 81 << true << 2;
    // 152 letters leave one unit free in the first part, too little for the bracket's two. The
    // bracket moves to the second part with the ten letters after it, 12 units there.
    QTest::newRow("an escape pair is not split") << times(u"a"_s, 152) + u"[" + times(u"a"_s, 10) << 163 << true << 2;
    QTest::newRow("70 Korean: one part") << times(u"가"_s, 70) << 70 << false << 1;
    QTest::newRow("71 Korean: two parts of 67") << times(u"가"_s, 71) << 71 << false << 2;
    // A single letter outside GSM-7 changes the encoding of the whole text: 101 units are over 70,
    // so they split into 67 and 34.
    QTest::newRow("one Korean letter makes all UCS-2") << times(u"a"_s, 100) + u"가" << 101 << false << 2;
    QTest::newRow("35 emoji are 70 units") << times(u"😀"_s, 35) << 35 << false << 1;
    // An emoji is a pair of units, so a part of 67 holds 33 of them and leaves one unit empty. The
    // other three go into the second part.
    QTest::newRow("36 emoji: two parts, no pair split") << times(u"😀"_s, 36) << 36 << false << 2;
    // 1,600 is the last length still allowed; 1,600 / 153 is a little over 10, hence 11 parts.
    QTest::newRow("1600 characters: not too long") << times(u"a"_s, 1600) << 1600 << true << 11;
}

void TestSendChecks::length()
{
    QFETCH(QString, text);
    QFETCH(int, characters);
    QFETCH(bool, gsm7);
    QFETCH(int, parts);
    const TMessageLength l = TMessageLength::of(text);
    QCOMPARE(l.characters, characters);
    QCOMPARE(l.gsm7, gsm7);
    QCOMPARE(l.parts, parts);
    // No row here is longer than 1,600, so this checks that tooLong() stays false up to the limit.
    // The 1,601 letters in lengthOfTheBodyAsSent() check the other side.
    QCOMPARE(l.tooLong(), characters > 1600);
}

void TestSendChecks::lengthOfTheBodyAsSent()
{
    // The reply line makes a Korean message of 60 characters two parts.
    const QString body = TSendOperations::ComposeBody(times(u"가"_s, 60), u"+12145550100"_s);
    const TMessageLength l = TMessageLength::of(body);
    // The reply line adds 20 characters to the 60, and 80 is over the 70 that fit one UCS-2 part.
    QCOMPARE(l.line(), u"80자 · UCS-2 · 2건 분할"_s);
    // The batch line multiplies recipients by parts, 1,500 × 2, and groups the thousands.
    QCOMPARE(l.batchLine(1500), u"수신자 1,500명 × 2건 = 3,000 세그먼트"_s);
    QCOMPARE(TMessageLength::of(times(u"a"_s, 1601)).line(), u"1,601자 · GSM-7 · 11건 분할"_s);
    QVERIFY(TMessageLength::of(times(u"a"_s, 1601)).tooLong());
}

void TestSendChecks::recipientCheck()
{
    sheet::Workbook book;
    // Names go in column A and numbers in column B. The row numbers in the expectations below are
    // these indexes, counted from 0 with the heading included.
    book.setCellTexts(0, 0, {
        {u"이름"_s, u"전화번호"_s},                  // 0: a heading, no recipient
        {u"홍길동"_s, u"2142340101"_s},               // 1: fine
        {u"빈칸"_s},                                  // 2: no number
        {u"짧음"_s, u"21423401"_s},                   // 3: 8 characters
        {u"끝글자"_s, u"21423401ab"_s},               // 4: stops the batch, and letters
        {u"더하기"_s, u"+12142340102"_s},             // 5: "+" is not a digit: sent as "+1+1..."
        {u"앞의1"_s, u"12142340103"_s},               // 6: would be +11...
        {u"아홉"_s, u"214234010"_s},                  // 7: 9 digits
        {u"대시"_s, u"214-234-0101"_s},               // 8: the same phone as row 1
        {u"괄호"_s, u"(214) 234.0104"_s},             // 9: fine once cleaned
        {u"또"_s, u"2142340101"_s},                   // 10: row 1 again
        {u"긴급"_s, u"911-234-0101"_s},               // 11: no such area code
        {u"푸에르토리코"_s, u"787-555-1234"_s},       // 12: another +1 region
        {u"새번호"_s, u"983-555-1234"_s},             // 13: an area code newer than the library
        {u"하와이"_s, u"808-555-1234"_s},             // 14: fine
        {u"안내번호"_s, u"214-555-1212"_s},           // 15: directory assistance
        {u"예시"_s, u"214-555-0150"_s},               // 16: a number films use
    });
    // 09:30 in Puerto Rico, 08:30 in Dallas, 07:30 in Denver, 03:30 in Honolulu.
    const QDateTime now(QDate(2026, 7, 1), QTime(13, 30), Qt::UTC);
    // The time is passed in, so the local times and quiet marks below do not depend on when the
    // test runs.
    const TRecipientCheck c = TRecipientCheck::Of(TRecipientCheck::Snapshot(book), {}, now);
    // 17 rows less the three skipped ones. Numbers with a bad tail, a warning or a duplicate still
    // count as recipients.
    QCOMPARE(c.Recipients, 14);
    const auto rows = [](const QList<TRecipientIssue>& list) {
        QList<int> r;
        for (const TRecipientIssue& i : list)
            r << i.Row;
        return r;
    };
    QCOMPARE(rows(c.Skipped), QList<int>({0, 2, 3}));
    QCOMPARE(c.Skipped.at(1).Reason, u"B열이 비어 있습니다"_s);
    // Row 4 is in this list and in the next one as well: the lists are not exclusive, so their
    // sizes cannot be added up to get the number of recipients.
    QCOMPARE(rows(c.BadTails), QList<int>({4}));
    QCOMPARE(rows(c.NotUsNumbers), QList<int>({4, 5, 6, 7, 11, 15}));
    // The indexes follow the row list just checked: at(1) is row 5, at(2) row 6, at(3) row 7,
    // at(4) row 11 and at(5) row 15.
    QVERIFY(c.NotUsNumbers.at(1).Reason.contains(u"+1+"_s));
    QVERIFY(c.NotUsNumbers.at(2).Reason.contains(u"+11"_s));
    QVERIFY(c.NotUsNumbers.at(3).Reason.contains(u"9자리"_s));
    QVERIFY(c.NotUsNumbers.at(4).Reason.contains(u"911"_s));
    QVERIFY(c.NotUsNumbers.at(5).Reason.contains(u"555-1212"_s));
    QCOMPARE(rows(c.Warnings), QList<int>({12, 13, 16}));
    QCOMPARE(c.Warnings.first().Place, u"Puerto Rico"_s);
    QVERIFY(c.Warnings.last().Reason.contains(u"가상의 번호"_s));
    QCOMPARE(c.Duplicates.size(), 1);
    QCOMPARE(c.Duplicates.first().Number, u"2142340101"_s);
    // Row 8 is written with dashes and still joins rows 1 and 10, so numbers are compared after
    // the punctuation is dropped. The group's number is given as bare digits.
    QCOMPARE(c.Duplicates.first().Rows, QList<int>({1, 8, 10}));
    QCOMPARE(c.Duplicates.first().Place, u"Dallas, TX"_s);
    // By zone, east to west; the numbers that reach no phone have none.
    QStringList zones;
    for (const TZoneGroup& z : c.Zones)
        zones << u"%1 %2 %3%4"_s.arg(z.Name).arg(z.Recipients).arg(z.LocalTime.toString(u"HH:mm"_s),
                                                                    z.Quiet ? u" quiet"_s : QString());
    // Dallas has five because rows 1, 8 and 10 count separately although they are one phone; rows
    // 9 and 16 are the others. At 08:30 it is no longer quiet there, while 07:30 in Denver still
    // is.
    QCOMPARE(zones, QStringList({u"대서양 (America/Puerto_Rico) 1 09:30"_s, u"중부 (America/Chicago) 5 08:30"_s,
                                 u"산악 (America/Denver) 1 07:30 quiet"_s, u"하와이 (Pacific/Honolulu) 1 03:30 quiet"_s}));
    // These are the six rows of NotUsNumbers. With the 1 + 5 + 1 + 1 recipients that have a zone
    // they make up the 14.
    QCOMPARE(c.NoZone, 6);
}

void TestSendChecks::sameTextLately_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QStringList>("sentTo");
    // Each of these four has a log row that misses the 24-hour rule in one respect: text, letter
    // case, organisation or age. They are sent to unless the user cancels.
    const QStringList fresh{u"2145550103"_s, u"2145550104"_s, u"2145550105"_s, u"2145550106"_s};
    QTest::newRow("yes: leave them out") << Answer::Yes << fresh;
    QTest::newRow("no: send to all") << Answer::No << QStringList{u"2145550101"_s, u"2145550102"_s} + fresh;
    QTest::newRow("cancel: nothing") << Answer::Cancel << QStringList();
}

void TestSendChecks::sameTextLately()
{
    QFETCH(Answer, answer);
    QFETCH(QStringList, sentTo);
    const QString church = AccountContext().ChurchCode;
    const QDateTime now = QDateTime::currentDateTime();
    const auto logged = [&](const QString& number, const QString& message, const QString& org, qint64 secondsAgo) {
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES ('', ?, ?, ?, ?)"_s,
                     {number, message, now.addSecs(-secondsAgo), org});
    };
    logged(u"2145550101"_s, u"m"_s, church, 3600);          // the same text an hour ago
    logged(u"214-555-0102"_s, u"m"_s, church, 23 * 3600);   // and 23 hours ago, written another way
    logged(u"2145550103"_s, u"other"_s, church, 60);         // another text
    logged(u"2145550104"_s, u"M"_s, church, 60);             // another text, by case
    logged(u"2145550105"_s, u"m"_s, u"other_0001"_s, 60);    // another organisation
    logged(u"2145550106"_s, u"m"_s, church, 25 * 3600);      // too long ago
    // Counted after the six rows above were put in, so the difference at the end is what the send
    // itself logged.
    const int before = f->logRows();
    f->prompts().answers = {answer};
    const QStringList numbers{u"2145550101"_s, u"2145550102"_s, u"2145550103"_s,
                              u"2145550104"_s, u"2145550105"_s, u"2145550106"_s};
    TSendPlan plan{SendingFixture::job(numbers, true), TSendPlan::Kind::Batch, u"done"_s};
    // This has to equal the message in the log rows above, or the 24-hour question would not come
    // up.
    plan.Job.MessageText = u"m"_s;
    bool busyAgain = false;
    // Despite its name the flag turns true when the session reports that it is no longer busy,
    // which is what the wait below looks for.
    QObject::connect(&f->session(), &TSendSession::busyChanged, &f->session(), [&](bool b) { busyAgain = !b; });
    f->session().SetEnvironment(f->environment());
    QVERIFY(f->session().Launch(plan));
    QTRY_VERIFY(busyAgain);
    QCOMPARE(f->prompts().boxes.first().text,
             u"최근 24시간 안에 같은 내용을 받은 수신자가 2명 있습니다. 이들을 제외하고 보내시겠습니까?"_s);
    QCOMPARE(f->prompts().boxes.first().buttons, Prompts::Buttons::YesNoCancel);
    QStringList to;
    // The recipient is read from the form body the emulator received. Decoding turns the escaped
    // plus sign back into "+", and mid(2) drops the "+1" so that the rest compares with the ten
    // digits of the test data.
    for (const QJsonValue& v : f->emulator().requests())
        to << QUrlQuery(v.toObject().value(u"body"_s).toString()).queryItemValue(u"To"_s, QUrl::FullyDecoded).mid(2);
    to.sort();
    QCOMPARE(to, sentTo);
    QCOMPARE(f->logRows(), before + int(sentTo.size()));
}

void TestSendChecks::nightQuestion_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("sentLately"); // New York got the same text an hour ago
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QStringList>("sentTo");
    QTest::addColumn<QStringList>("asked"); // the questions, in order
    // 09:30 in New York, 08:30 in Dallas, 06:30 in Los Angeles, 03:30 in Honolulu.
    const QDateTime morning(QDate(2026, 7, 1), QTime(13, 30), Qt::UTC);
    const QString lately = u"최근 24시간 안에 같은 내용을 받은 수신자가 1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s;
    const QString night =
        u"수신자 현지 시각으로 밤 9시부터 아침 8시 사이인 수신자가 3명 있습니다. 이들을 제외하고 보내시겠습니까?"_s;
    // Kept in ascending order, because the test sorts the numbers it finds before comparing. The
    // toll-free number therefore stands before Honolulu.
    const QStringList all{u"2125550101"_s, u"2145550102"_s, u"3105550103"_s, u"8005550105"_s, u"8085550104"_s};
    const QStringList awake{u"2125550101"_s, u"2145550102"_s};
    QTest::newRow("yes: leave them out") << morning << false << QList<Answer>{Answer::Yes} << awake
                                         << QStringList{night};
    QTest::newRow("no: send to all") << morning << false << QList<Answer>{Answer::No} << all << QStringList{night};
    QTest::newRow("cancel: nothing") << morning << false << QList<Answer>{Answer::Cancel} << QStringList()
                                     << QStringList{night};
    // 19:00 UTC is 15:00 in New York and 09:00 in Honolulu, so no zone in between is in the night
    // hours, and the toll-free number raises no question either.
    QTest::newRow("daytime everywhere: no question")
        << QDateTime(QDate(2026, 7, 1), QTime(19, 0), Qt::UTC) << false << QList<Answer>() << all << QStringList();
    // The answers are used in the order of the questions. "No" to the first keeps New York in the
    // send, and "Yes" to the second takes out the three for whom it is night.
    QTest::newRow("after the 24-hour question") << morning << true << QList<Answer>{Answer::No, Answer::Yes} << awake
                                                << QStringList{lately, night};
}

void TestSendChecks::nightQuestion()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, sentLately);
    QFETCH(QList<Answer>, answers);
    QFETCH(QStringList, sentTo);
    QFETCH(QStringList, asked);
    // This row is dated by the database's own clock, not by the fixed time handed to the session
    // below.
    if (sentLately)
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                     u" VALUES ('', '2125550101', 'm', NOW() - INTERVAL 1 HOUR, ?)"_s,
                     {AccountContext().ChurchCode});
    f->prompts().answers = answers;
    // Replaces the session's clock, so that the night check sees the time given in the data row.
    f->session().Now = [now] { return now; };
    // The toll-free number has no zone: it is night when it is night in any
    // zone from Atlantic to Hawaii time.
    TSendPlan plan{SendingFixture::job({u"2125550101"_s, u"2145550102"_s, u"3105550103"_s, u"8085550104"_s,
                                        u"8005550105"_s}),
                   TSendPlan::Kind::Batch, u"done"_s};
    std::optional<TSendJobReport> report;
    QObject::connect(&f->session(), &TSendSession::ended, &f->session(),
                     [&](const TSendJobReport& r) { report = r; });
    f->session().SetEnvironment(f->environment());
    QVERIFY(f->session().Launch(plan));
    QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 30000);
    QStringList questions;
    // Other boxes may appear during a send. The two questions under test are the ones with Yes, No
    // and Cancel.
    for (const ScriptedPrompts::Box& box : f->prompts().boxes)
        if (box.buttons == Prompts::Buttons::YesNoCancel)
            questions << box.text;
    QCOMPARE(questions, asked);
    QStringList to;
    for (const QJsonValue& v : f->emulator().requests())
        to << QUrlQuery(v.toObject().value(u"body"_s).toString()).queryItemValue(u"To"_s, QUrl::FullyDecoded).mid(2);
    to.sort();
    QCOMPARE(to, sentTo);
    // After a cancel the ended signal must not have come, so there is no report to look into.
    if (sentTo.isEmpty()) {
        QVERIFY(!report);
        return;
    }
    QVERIFY(report);
    QStringList leftOut;
    for (const TLeftOutRecipient& l : report->LeftOut)
        leftOut << l.Recipient.Number + u' ' + l.Reason;
    leftOut.sort();
    // When all five were sent to, nobody was left out. Otherwise the report names the three night
    // recipients with the reason, also in the case where the 24-hour question came first.
    QCOMPARE(leftOut, sentTo.size() == 5 ? QStringList()
                                         : QStringList({u"3105550103 현지 시각 밤 9시~아침 8시"_s,
                                                        u"8005550105 현지 시각 밤 9시~아침 8시"_s,
                                                        u"8085550104 현지 시각 밤 9시~아침 8시"_s}));
}

void TestSendChecks::nightAtEachRecipientsTurn_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<double>("pace"); // segments the gateway sends a second
    QTest::addColumn<int>("night");   // recipients whose turn comes at 21:00 or later; 0: no question
    // 1,000 recipients in New York at two segments each: the n-th leaves 2n seconds after the start.
    QTest::newRow("summer, 20:40, one a second") << QDateTime(QDate(2026, 7, 1), QTime(0, 40), Qt::UTC) << 1.0 << 401;
    // New York is five hours behind UTC in winter and four in summer, so 01:40 UTC gives the same
    // 20:40. The count stays the same only if daylight saving time is taken into account.
    QTest::newRow("winter, 20:40, one a second") << QDateTime(QDate(2026, 1, 15), QTime(1, 40), Qt::UTC) << 1.0 << 401;
    // 2,000 segments at three a second take about 667 seconds, a little over 11 minutes, so the
    // last one leaves well before 21:00.
    QTest::newRow("three a second: done by 20:52") << QDateTime(QDate(2026, 7, 1), QTime(0, 40), Qt::UTC) << 3.0 << 0;
}

void TestSendChecks::nightAtEachRecipientsTurn()
{
    QFETCH(QDateTime, now);
    QFETCH(double, pace);
    QFETCH(int, night);
    QStringList numbers;
    // The index is padded to four digits, which gives 1,000 different ten-digit numbers in one
    // area code and so in one zone.
    for (int i = 0; i < 1000; ++i)
        numbers << u"212234%1"_s.arg(i, 4, 10, QLatin1Char('0'));
    TSendJob job = SendingFixture::job(numbers);
    job.MessageText = QString(100, u'a'); // with the Korean reply line, two segments
    job.Body = TSendOperations::ComposeBody(job.MessageText, AccountContext().ReplyNumber);
    // The expected counts rest on two segments per recipient. If the reply line changes length,
    // this fails first and shows why.
    QCOMPARE(TMessageLength::of(job.Body).parts, 2);
    job.SegmentsPerSecond = pace;
    f->prompts().answers = {Answer::Cancel};
    f->session().Now = [now] { return now; };
    f->session().SetEnvironment(f->environment());
    QVERIFY(f->session().Launch(TSendPlan{job, TSendPlan::Kind::Batch, u"done"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 60000);
    QStringList questions;
    for (const ScriptedPrompts::Box& box : f->prompts().boxes)
        if (box.buttons == Prompts::Buttons::YesNoCancel)
            questions << box.text;
    if (night == 0) {
        QCOMPARE(questions, QStringList());
        return;
    }
    // The wording differs from the question in nightQuestion(): it is not night yet at the start,
    // but it will be when these recipients' turns come.
    QCOMPARE(questions,
             QStringList{u"발송 도중 현지 시각으로 밤이 되는 수신자가 %1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s.arg(night)});
    QCOMPARE(f->emulator().requests().size(), 0);
}

void TestSendChecks::refusalsExplained_data()
{
    // A result is the HTTP status, a colon and the body the gateway sent. What the user reads
    // depends on whether that body is JSON and whether its code or status has an explanation.
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a code the table knows")
        << u"HTTP result 400:{\"code\": 21610, \"message\": \"Attempt to send to unsubscribed recipient\"}"_s
        << u"[21610] Attempt to send to unsubscribed recipient (HTTP 400) → 수신 거부(STOP). 수신자가 수신 거부를 보냈습니다. "
           u"이 번호는 명단에서 빼 주세요. 다시 받으려면 그 번호에서 START를 보내면 됩니다."_s;
    // There is no code in this body, so the explanation is found by the status 429 and no
    // bracketed number is put in front.
    QTest::newRow("too many requests, by status")
        << u"HTTP result 429:{\"message\": \"Too Many Requests\"}"_s
        << u"Too Many Requests (HTTP 429) → 요청이 너무 많아 잠시 거절됨. 잠시 후 다시 보내 주세요."_s;
    // Without an explanation the gateway's own message is shown with its code and status, and the
    // arrow is left out.
    QTest::newRow("a code it does not know") << u"HTTP result 400:{\"code\": 12345, \"message\": \"x\"}"_s
                                             << u"[12345] x (HTTP 400)"_s;
    QTest::newRow("no JSON") << u"HTTP result 502:Bad Gateway"_s << u"HTTP result 502:Bad Gateway"_s;
    // Tags and line breaks are removed from a page, leaving its heading; a plain body such as the
    // one above passes through unchanged.
    QTest::newRow("a proxy's page")
        << u"HTTP result 504:<html><body>\r\n<h1>504 Gateway Timeout</h1>\r\n</body></html>"_s
        << u"HTTP result 504:504 Gateway Timeout"_s;
}

void TestSendChecks::refusalsExplained()
{
    QFETCH(QString, result);
    QFETCH(QString, reason);
    QCOMPARE(SendReport::RefusalReason(result), reason);
}

void TestSendChecks::tooLongIsNamedInTheQuestion()
{
    // 1,600 characters alone are still within the limit; the reply line takes the message over it.
    // So the check has to measure the composed body, not the memo.
    SendingFixture::Memo memo(times(u"가"_s, 1600)); // with the reply line, over 1,600
    TPanelFields panel{[] { return u"교회"_s; }, [] { return u"+12145550100"_s; }, &memo,
                       [] { return u"2145550101"_s; }, CurrentSendSettings()};
    TSheetSends::PlanOne(panel); // not confirmed: nothing is sent
    QCOMPARE(f->prompts().texts(),
             QStringList{u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?\r\n\r\n※ "_s
                         + TMessageLength::tooLongNote()});
    // The boxes add up from call to call, so the first question is removed before the second is
    // compared.
    f->prompts().clear();
    // The panel holds a pointer to the memo, so the shorter text is seen without building the
    // panel again. The question then comes without the note at its end.
    memo.text = times(u"가"_s, 10);
    TSheetSends::PlanOne(panel);
    QCOMPARE(f->prompts().texts(), QStringList{u"상단 수신번호 칸에 전화번호가 있음을 확인하셨나요.\r\n\r\n 진행하시겠습니까?"_s});
}

void TestSendChecks::aTextCarriersFilterIsAskedAboutOnce_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("asked"); // questions about the text
    QTest::addColumn<int>("sent");
    QTest::newRow("a plain text: nothing asked") << u"새벽교회 안내입니다"_s << Answer::Ok << 0 << 2;
    QTest::newRow("a shortened link, sent as it is") << u"새벽교회 등록 bit.ly/abc"_s << Answer::Ok << 1 << 2;
    QTest::newRow("a shortened link, to be mended") << u"새벽교회 등록 bit.ly/abc"_s << Answer::Cancel << 1 << 0;
    // Two things are wrong with this text, and the expected count of one says that they are raised
    // together in a single question.
    QTest::newRow("capitals and five links, asked once")
        << u"PLEASE READ THIS NOW a.org b.org c.org d.org e.org"_s << Answer::Cancel << 1 << 0;
}

void TestSendChecks::aTextCarriersFilterIsAskedAboutOnce()
{
    QFETCH(QString, text);
    QFETCH(Answer, answer);
    QFETCH(int, asked);
    QFETCH(int, sent);
    f->prompts().answers = {answer};
    TSendJob job = SendingFixture::job({u"2125550101"_s, u"2145550102"_s});
    job.MessageText = text;
    // The message and the body are set together: the body is the text with the reply line added,
    // and a body left over from another text would not match it.
    job.Body = TSendOperations::ComposeBody(text, AccountContext().ReplyNumber);
    TSendPlan plan{job, TSendPlan::Kind::Batch, u"done"_s};
    f->session().SetEnvironment(f->environment());
    QVERIFY(f->session().Launch(plan));
    QTRY_VERIFY_WITH_TIMEOUT(!f->session().Busy(), 30000);
    int questions = 0;
    // Boxes are told apart by how their text begins, so others shown during the send are not
    // counted.
    for (const ScriptedPrompts::Box& box : f->prompts().boxes)
        if (box.text.startsWith(u"문자 내용을 점검했습니다"_s)) {
            ++questions;
            QCOMPARE(box.buttons, Prompts::Buttons::OkCancel);
            QVERIFY(box.text.contains(u"통신사"_s));
        }
    QCOMPARE(questions, asked);
    // This compares the whole log, not a difference as in sameTextLately(), so it depends on the
    // log being empty when the test starts.
    QCOMPARE(f->logRows(), sent);
}

QTEST_MAIN(TestSendChecks)
#include "test_send_checks.moc"
