// Why a message did not arrive, in one table of reasons, and what in a text
// gets it filtered before it is sent.
#include "messaging/checks/TextCheck.h"
#include "messaging/gateway/GatewayErrors.h"
#include "messaging/inbox/Replies.h"
#include "messaging/send/SendReport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Kind = TTextFinding::Kind;

// Checks two pure lookups of the messaging code: turning a gateway error code into a name and
// advice, and finding what in a text is likely to be filtered. QTest calls each slot ending in
// _data first, then runs the slot of the same name once per row, with QFETCH reading the columns
// back by name. The rows hold fragments of Korean wording rather than full sentences, so the
// wording around them can change without breaking a test. Findings are compared as an ordered
// list, so their order is part of what is tested. The metatype declaration lets such a list travel
// as a column value.
Q_DECLARE_METATYPE(QList<TTextFinding::Kind>)

class TestDeliverability : public QObject
{
    Q_OBJECT
private slots:
    void everyReasonSaysWhatHappenedAndWhatToDo_data();
    void everyReasonSaysWhatHappenedAndWhatToDo();
    void anUnknownCodeShowsTheGatewaysOwnWords();
    void theTextIsCheckedForWhatCarriersFilter_data();
    void theTextIsCheckedForWhatCarriersFilter();
    void linksAndShortenersAreFoundInTheText();
};

void TestDeliverability::everyReasonSaysWhatHappenedAndWhatToDo_data()
{
    // The column names and types must match the QFETCH calls in the test slot, since QTest looks
    // them up at run time.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");   // a word of what happened
    QTest::addColumn<QString>("advice"); // a word of what to do
    QTest::newRow("30003 unreachable") << 30003 << u"연결할 수 없는"_s << u"나중에"_s;
    QTest::newRow("30004 blocked") << 30004 << u"차단"_s << u"명단에서 빼"_s;
    QTest::newRow("30005 no such number") << 30005 << u"없는 번호"_s << u"명단"_s;
    QTest::newRow("30006 landline") << 30006 << u"유선 전화"_s << u"휴대전화 번호로"_s;
    QTest::newRow("30007 filtered") << 30007 << u"스팸"_s << u"단축 링크"_s;
    QTest::newRow("30008 unknown") << 30008 << u"알 수 없는"_s << u"다시"_s;
    QTest::newRow("21211 invalid") << 21211 << u"유효하지 않은"_s << u"확인"_s;
    QTest::newRow("21610 stopped") << 21610 << u"수신 거부"_s << u"START"_s;
    QTest::newRow("21611 queue full") << 21611 << u"대기열"_s << u"몇 시간 뒤"_s;
    QTest::newRow("21614 not mobile") << 21614 << u"휴대전화가 아닌"_s << u"휴대전화 번호로"_s;
    QTest::newRow("30022 rate") << 30022 << u"속도"_s << u"SegmentsPerSecond"_s;
    QTest::newRow("30032 toll-free") << 30032 << u"toll-free"_s << u"인증"_s;
    QTest::newRow("30034 10DLC") << 30034 << u"10DLC"_s << u"브랜드와 캠페인"_s;
    QTest::newRow("63038 daily limit") << 63038 << u"하루"_s << u"내일"_s;
}

void TestDeliverability::everyReasonSaysWhatHappenedAndWhatToDo()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, advice);
    const std::optional<TGatewayReason> reason = GatewayReason(code);
    // QVERIFY returns from the slot on failure, so the dereferences below are reached only when
    // the code has an entry.
    QVERIFY(reason);
    QVERIFY2(reason->Name.contains(name), qPrintable(reason->Name));
    QVERIFY2(reason->Advice.contains(advice), qPrintable(reason->Advice));
    // The same words wherever a code is told: a refusal, a number left out, a line of a list.
    const QString refusal = SendReport::RefusalReason(
        u"HTTP result 400:{\"code\": %1, \"message\": \"gateway words\", \"status\": 400}"_s.arg(code));
    // The refusal is built from a raw HTTP error with a JSON body; the code inside it has to lead
    // to the same entry, whose name and advice both appear.
    QVERIFY2(refusal.contains(reason->Name) && refusal.contains(reason->Advice), qPrintable(refusal));
    TBlockedNumber blocked;
    blocked.kind = TBlockedNumber::Kind::NeverDelivers;
    blocked.Reason = QString::number(code);
    // Here the code arrives as text and comes back as the name followed by the number, so 30006
    // ends in "(30006)".
    QCOMPARE(blocked.ReasonText(), u"%1 (%2)"_s.arg(reason->Name).arg(code));
    // For a code in the table, the table's name replaces the gateway's own message, which is
    // passed in but must not show.
    QCOMPARE(GatewayReasonLine(code, u"gateway words"_s), u"[%1] "_s.arg(code) + reason->Name);
}

void TestDeliverability::anUnknownCodeShowsTheGatewaysOwnWords()
{
    // The rest of this test relies on 39999 having no entry; adding one would break each
    // comparison below.
    QVERIFY(!GatewayReason(39999));
    QCOMPARE(GatewayReasonLine(39999, u"Something new went wrong"_s), u"[39999] Something new went wrong"_s);
    // With neither an entry nor a message, a generic text stands in, still with the code in front.
    QCOMPARE(GatewayReasonLine(39999), u"[39999] 알 수 없는 오류"_s);
    // This body has no status field, so the 400 in the expected text can only come from the prefix
    // before the JSON.
    QCOMPARE(SendReport::RefusalReason(u"HTTP result 400:{\"code\": 39999, \"message\": \"Something new\"}"_s),
             u"[39999] Something new (HTTP 400)"_s);
    TBlockedNumber blocked;
    blocked.kind = TBlockedNumber::Kind::NeverDelivers;
    blocked.Reason = u"39999"_s;
    QCOMPARE(blocked.ReasonText(), u"전달되지 않는 번호 (39999)"_s);
}

void TestDeliverability::theTextIsCheckedForWhatCarriersFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("organisation");
    QTest::addColumn<int>("firstContacts");
    QTest::addColumn<QList<Kind>>("kinds");
    const QString org = u"새벽교회"_s;
    // Five first contacts make an opt-out necessary, and the text has one, so nothing is found.
    QTest::newRow("a plain Korean notice") << u"[새벽교회] 이번 주일 예배는 11시입니다. 수신거부: STOP"_s << org << 5
                                           << QList<Kind>{};
    QTest::newRow("a shortened link") << u"[새벽교회] 등록: https://bit.ly/3abcd 수신거부: STOP"_s << org << 0
                                      << QList<Kind>{Kind::Shortener};
    QTest::newRow("a shortener without its scheme, and under www")
        << u"새벽교회 안내 www.tinyurl.com/xyz"_s << org << 0 << QList<Kind>{Kind::Shortener};
    QTest::newRow("the church's own address") << u"새벽교회 안내 https://dawnchurch.org/news"_s << org << 0
                                              << QList<Kind>{};
    // The organisation is given as "Dawn Church" but written in capitals, and NoName is not
    // expected: the name is matched regardless of case.
    QTest::newRow("English in capitals") << u"DAWN CHURCH: SERVICE MOVED TO 10AM SUNDAY. REPLY STOP TO OPT OUT"_s
                                         << u"Dawn Church"_s << 0 << QList<Kind>{Kind::AllCaps};
    QTest::newRow("capitals beside Korean, an acronym") << u"새벽교회 GPS 주차 안내"_s << org << 0 << QList<Kind>{};
    QTest::newRow("English in sentence case") << u"Dawn Church: service moved to 10am. Reply STOP to opt out"_s
                                              << u"Dawn Church"_s << 3 << QList<Kind>{};
    // Together with the next row this fixes the limit: three links pass, four are reported.
    QTest::newRow("four links") << u"새벽교회 a.org b.org c.org d.org"_s << org << 0 << QList<Kind>{Kind::ManyLinks};
    QTest::newRow("three links") << u"새벽교회 a.org b.org c.org"_s << org << 0 << QList<Kind>{};
    QTest::newRow("no name") << u"이번 주일 예배는 11시입니다."_s << org << 0 << QList<Kind>{Kind::NoName};
    // An empty organisation name is reported as NoName too, rather than switching that check off.
    QTest::newRow("no sender name") << u"이번 주일 예배는 11시입니다."_s << QString() << 0
                                    << QList<Kind>{Kind::NoName};
    // The same text with zero first contacts, two rows below, gives no finding: the opt-out is
    // asked for only when someone is written to for the first time.
    QTest::newRow("a first message with no way out") << u"[새벽교회] 환영합니다!"_s << org << 2
                                                     << QList<Kind>{Kind::NoOptOut};
    QTest::newRow("a first message, \"수신 거부\" spaced") << u"[새벽교회] 환영합니다! 수신 거부는 STOP"_s << org << 2
                                                          << QList<Kind>{};
    QTest::newRow("no first message") << u"[새벽교회] 환영합니다!"_s << org << 0 << QList<Kind>{};
    // Four links, one of them shortened, with capitals, no organisation name and no opt-out for
    // one first contact; this row sets the order in which the kinds must be returned.
    QTest::newRow("everything at once")
        << u"FREE GIFT CLICK bit.ly/a x.org y.org z.org"_s << org << 1
        << QList<Kind>{Kind::Shortener, Kind::AllCaps, Kind::ManyLinks, Kind::NoName, Kind::NoOptOut};
}

void TestDeliverability::theTextIsCheckedForWhatCarriersFilter()
{
    QFETCH(QString, text);
    QFETCH(QString, organisation);
    QFETCH(int, firstContacts);
    QFETCH(QList<Kind>, kinds);
    const QList<TTextFinding> found = TextCheck::Findings(text, organisation, firstContacts);
    QList<Kind> got;
    for (const TTextFinding& f : found) {
        got << f.kind;
        // Each says why carriers dislike it.
        QVERIFY2(f.Text.contains(u"통신사"_s) || f.Text.contains(u"스팸"_s), qPrintable(f.Text));
    }
    // Compares order and duplicates as well as content, so a kind reported twice fails.
    QCOMPARE(got, kinds);
    // The guard is needed because first() must not be called on an empty list.
    if (!found.isEmpty())
        QVERIFY(TextCheck::Question(found).contains(found.first().Text));
}

void TestDeliverability::linksAndShortenersAreFoundInTheText()
{
    // The comma and full stop after the links belong to the sentence and are left off, and a link
    // without a scheme is returned as written.
    QCOMPARE(TextCheck::Links(u"보세요: https://dawnchurch.org/a, 그리고 bit.ly/x."_s),
             (QStringList{u"https://dawnchurch.org/a"_s, u"bit.ly/x"_s}));
    QVERIFY(TextCheck::IsShortener(u"bit.ly"_s));
    QVERIFY(TextCheck::IsShortener(u"go.bit.ly"_s));
    // A subdomain such as go.bit.ly counts, but a bare suffix match does not: the listed name must
    // begin at a dot or at the start of the host.
    QVERIFY(!TextCheck::IsShortener(u"notbit.ly"_s));
    QVERIFY(!TextCheck::IsShortener(u"dawnchurch.org"_s));
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDeliverability)
#include "test_deliverability.moc"
