// A recipient's number as it will be sent ("+1" and the cell's text): whether
// it is a US number, where it is, its time zone, and whether it is night there.
#include "messaging/checks/UsNumbers.h"

#include <QFile>
#include <QSet>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using Verdict = TNumberInfo::Verdict;

Q_DECLARE_METATYPE(TNumberInfo::Verdict)

namespace {
QDateTime utc(int y, int m, int d, int h, int min) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC); }
} // namespace

class TestUsNumbers : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data();
    void verdicts();
    void zones_data();
    void zones();
    void everyGeographicUsNumberHasAZone();
    void everyZoneOfTheTableExists();
    void quietHours_data();
    void quietHours();
    void quietInAnyZone_data();
    void quietInAnyZone();
};

void TestUsNumbers::verdicts_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("place");
    QTest::newRow("valid, written with separators")
        << u"(214) 234-5678"_s << Verdict::Valid << QString() << u"Dallas, TX"_s;
    QTest::newRow("toll-free: valid, placed nowhere in particular")
        << u"800-234-0199"_s << Verdict::Valid << QString() << u"United States"_s;
    QTest::newRow("an area code starting with 0")
        << u"0215550101"_s << Verdict::Invalid << u"지역번호 021은(는) 미국에 없는 번호입니다"_s << QString();
    QTest::newRow("N11 area code")
        << u"911-555-0101"_s << Verdict::Invalid << u"지역번호 911은(는) 미국에 없는 번호입니다"_s << QString();
    QTest::newRow("N9X area code, kept for expansion")
        << u"295-555-0101"_s << Verdict::Invalid << u"지역번호 295은(는) 미국에 없는 번호입니다"_s << QString();
    QTest::newRow("37X, kept back") << u"372-234-0101"_s << Verdict::Invalid
                                    << u"지역번호 372은(는) 쓰지 않도록 남겨 둔 번호입니다"_s << QString();
    QTest::newRow("96X, kept back") << u"964 234 0101"_s << Verdict::Invalid
                                    << u"지역번호 964은(는) 쓰지 않도록 남겨 둔 번호입니다"_s << QString();
    QTest::newRow("an N11 exchange") << u"212-911-0101"_s << Verdict::Invalid
                                     << u"국번 911은(는) 특수 서비스 번호(N11)라 전화번호에 쓰이지 않습니다"_s << QString();
    QTest::newRow("directory assistance") << u"214-555-1212"_s << Verdict::Invalid
                                          << u"555-1212는 전화번호 안내 번호라 문자를 받을 수 없습니다"_s << QString();
    // Films' numbers are looked at, not refused: the demo and tests use them.
    QTest::newRow("555-0100, for examples") << u"214-555-0100"_s << Verdict::Warning
                                            << u"가상의 번호일 수 있습니다 (555-0100~0199는 예시용 번호입니다)"_s
                                            << u"Texas"_s;
    QTest::newRow("555-0200 is an ordinary number") << u"214-555-0200"_s << Verdict::Valid << QString()
                                                    << u"Texas"_s;
    QTest::newRow("an exchange starting with 0")
        << u"214-055-0101"_s << Verdict::Invalid << u"국번 055은(는) 0이나 1로 시작할 수 없습니다"_s << QString();
    QTest::newRow("9 digits")
        << u"214555010"_s << Verdict::Invalid << u"숫자가 9자리입니다 (10자리여야 합니다)"_s << QString();
    QTest::newRow("11 digits, not after a 1")
        << u"21455501011"_s << Verdict::Invalid << u"숫자가 11자리입니다 (10자리여야 합니다)"_s << QString();
    QTest::newRow("letters") << u"214-555-CALL"_s << Verdict::Invalid << u"숫자가 아닌 글자가 있습니다"_s << QString();
    // Sent as "+1+1214...": the plus is no separator.
    QTest::newRow("a country code of its own")
        << u"+12145550101"_s << Verdict::Invalid << u"맨 앞의 + 때문에 +1+…로 보내집니다 (+와 국가번호 1을 빼 주세요)"_s
        << QString();
    // libphonenumber alone would take "+11 214..." for a Dallas number.
    QTest::newRow("a leading 1") << u"1-214-555-0101"_s << Verdict::Invalid
                                 << u"맨 앞의 1 때문에 +11…로 보내집니다 (1을 빼 주세요)"_s << QString();
    QTest::newRow("Puerto Rico") << u"787-555-1234"_s << Verdict::Warning
                                 << u"푸에르토리코 번호입니다 (미국 본토 번호가 아닙니다)"_s << u"Puerto Rico"_s;
    QTest::newRow("Canada") << u"416 555 1234"_s << Verdict::Warning
                            << u"캐나다 번호입니다 (미국 본토 번호가 아닙니다)"_s << u"Ontario"_s;
    QTest::newRow("an area code newer than the library")
        << u"983.555.1234"_s << Verdict::Warning << u"라이브러리가 모르는 지역번호입니다 (새 지역번호일 수 있습니다)"_s
        << QString();
}

void TestUsNumbers::verdicts()
{
    QFETCH(QString, cell);
    QFETCH(Verdict, verdict);
    QFETCH(QString, reason);
    QFETCH(QString, place);
    const TNumberInfo info = UsNumbers::Check(cell);
    QCOMPARE(info.verdict, verdict);
    QCOMPARE(info.Reason, reason);
    QCOMPARE(info.Place, place);
    // A number that will not reach a phone has no zone to be quiet in.
    if (verdict == Verdict::Invalid)
        QCOMPARE(info.Zone, QString());
}

void TestUsNumbers::zones_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QStringList>("zones"); // its own first
    const QString east = u"America/New_York"_s, central = u"America/Chicago"_s, mountain = u"America/Denver"_s;
    const auto row = [](const char* name, const QString& cell, const QStringList& zones) {
        QTest::newRow(name) << cell << zones;
    };
    row("Texas", u"2142345678"_s, {central});
    row("Texas's El Paso: Mountain", u"9155551234"_s, {mountain});
    row("Florida", u"3055551234"_s, {east});
    row("Arizona keeps no summer time", u"6025551234"_s, {u"America/Phoenix"_s});
    row("Hawaii", u"8085551234"_s, {u"Pacific/Honolulu"_s});
    row("Washington State", u"2065551234"_s, {u"America/Los_Angeles"_s});
    row("Washington D.C.", u"2025551234"_s, {east});
    row("named by city alone", u"4455551234"_s, {east});
    row("Puerto Rico", u"7875551234"_s, {u"America/Puerto_Rico"_s});
    row("Guam", u"6715551234"_s, {u"Pacific/Guam"_s});
    // Towns of split codes keep their own zone, whatever their code's.
    row("Tallahassee keeps Eastern in the panhandle's code", u"8506441234"_s, {east});
    row("Pensacola", u"8502321234"_s, {central});
    row("Evansville keeps Central in an Eastern code", u"8124221234"_s, {central});
    row("Iron Mountain", u"9067741234"_s, {central});
    row("Coeur d'Alene keeps Pacific", u"2087651234"_s, {u"America/Los_Angeles"_s});
    row("Ontario, Oregon keeps Mountain", u"5418891234"_s, {mountain});
    row("Scottsbluff", u"3086321234"_s, {mountain});
    row("Dickinson", u"7014831234"_s, {mountain});
    row("Rapid City", u"6053421234"_s, {mountain});
    row("Tuba City: the Navajo Nation's summer time, and the Hopi's none", u"9282831234"_s,
        {mountain, u"America/Phoenix"_s});
    // Named only by its state, a number of a split code may be in either zone.
    row("the panhandle's code, Florida only", u"8502001234"_s, {central, east});
    row("East Tennessee, Tennessee only", u"4235551234"_s, {east, central});
    row("a new code in a split state", u"7295551234"_s, {east, central});
    // The rest of the +1 plan.
    row("Toronto", u"4162341234"_s, {u"America/Toronto"_s});
    row("Ontario's north-west code, Ontario only", u"8075551234"_s,
        {u"America/Toronto"_s, u"America/Winnipeg"_s, u"America/Panama"_s});
    row("Vancouver", u"6045551234"_s, {u"America/Vancouver"_s});
    row("Jamaica", u"8762341234"_s, {u"America/Jamaica"_s});
    row("the Dominican Republic", u"8092341234"_s, {u"America/Santo_Domingo"_s});
    row("toll-free: none", u"8005551234"_s, {});
}

void TestUsNumbers::zones()
{
    QFETCH(QString, cell);
    QFETCH(QStringList, zones);
    const TNumberInfo info = UsNumbers::Check(cell);
    QCOMPARE(info.Zones, zones);
    QCOMPARE(info.Zone, zones.value(0));
}

void TestUsNumbers::everyGeographicUsNumberHasAZone()
{
    // Whatever the geocoder calls a state, the table knows it.
    QStringList missing;
    int checked = 0;
    for (int areaCode = 200; areaCode < 1000; ++areaCode) {
        const TNumberInfo info = UsNumbers::Check(u"%1 234 5678"_s.arg(areaCode));
        if (info.verdict != Verdict::Valid || info.Place == u"United States"_s)
            continue;
        ++checked;
        if (info.Zone.isEmpty())
            missing << u"%1 (%2)"_s.arg(areaCode).arg(info.Place);
    }
    QVERIFY2(checked > 300, qPrintable(QString::number(checked)));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(u", "_s)));
}

void TestUsNumbers::everyZoneOfTheTableExists()
{
    const auto linesOf = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QList<QStringList>();
        QList<QStringList> lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const QStringList fields = line.left(line.indexOf(u'#')).trimmed().split(u'\t', Qt::SkipEmptyParts);
            if (!fields.isEmpty())
                lines << fields;
        }
        return lines;
    };
    const auto exists = [](const QString& zones) {
        for (const QString& zone : zones.split(u' ', Qt::SkipEmptyParts))
            if (!QTimeZone::isTimeZoneIdAvailable(zone.trimmed().toLatin1()))
                return false;
        return true;
    };
    const QList<QStringList> areaLines = linesOf(u":/merolin/area-zones.tsv"_s);
    QVERIFY(!areaLines.isEmpty());
    QSet<QString> states;
    QList<QStringList> codes;
    for (const QStringList& fields : areaLines) {
        QVERIFY2(fields.size() >= 3, qPrintable(fields.join(u' ')));
        if (fields.first() == u"region") {
            QVERIFY2(fields.at(1).size() == 2 && exists(fields.at(2)), qPrintable(fields.join(u' ')));
        } else if (fields.first().front().isDigit()) {
            QVERIFY2(fields.first().size() == 3, qPrintable(fields.join(u' ')));
            QVERIFY2(fields.at(2) == u"-" || exists(fields.at(2)), qPrintable(fields.join(u' ')));
            codes << fields;
        } else {
            QVERIFY2(exists(fields.at(1)), qPrintable(fields.join(u' ')));
            states << fields.first();
        }
    }
    QVERIFY(states.contains(u"TX"_s) && states.contains(u"ON"_s));
    for (const QStringList& fields : std::as_const(codes))
        QVERIFY2(states.contains(fields.at(1)), qPrintable(fields.join(u' ')));
    // Every town is written as the geocoder writes it, with zones that exist.
    const QList<QStringList> places = linesOf(u":/merolin/place-zones.tsv"_s);
    QVERIFY(places.size() > 1000);
    for (const QStringList& fields : places)
        QVERIFY2(fields.size() == 2 && exists(fields.at(1)), qPrintable(fields.join(u' ')));
}

void TestUsNumbers::quietHours_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("quiet");
    // Chicago in summer is UTC-5.
    QTest::newRow("07:59: quiet") << u"America/Chicago"_s << utc(2026, 7, 1, 12, 59) << u"07:59"_s << true;
    QTest::newRow("08:00: not") << u"America/Chicago"_s << utc(2026, 7, 1, 13, 0) << u"08:00"_s << false;
    QTest::newRow("20:59: not") << u"America/Chicago"_s << utc(2026, 7, 2, 1, 59) << u"20:59"_s << false;
    QTest::newRow("21:00: quiet") << u"America/Chicago"_s << utc(2026, 7, 2, 2, 0) << u"21:00"_s << true;
    QTest::newRow("midnight: quiet") << u"America/Chicago"_s << utc(2026, 7, 2, 5, 0) << u"00:00"_s << true;
    // In winter UTC-6: the same UTC time is an hour earlier there.
    QTest::newRow("winter 07:59") << u"America/Chicago"_s << utc(2026, 1, 15, 13, 59) << u"07:59"_s << true;
    QTest::newRow("winter 08:00") << u"America/Chicago"_s << utc(2026, 1, 15, 14, 0) << u"08:00"_s << false;
    // Summer time starts at 02:00 on 8 March 2026: 12:00 UTC is 08:00 there, not 07:00.
    QTest::newRow("the day summer time starts, 08:00")
        << u"America/New_York"_s << utc(2026, 3, 8, 12, 0) << u"08:00"_s << false;
    QTest::newRow("the day summer time starts, 07:59")
        << u"America/New_York"_s << utc(2026, 3, 8, 11, 59) << u"07:59"_s << true;
    // Arizona keeps standard time all year: UTC-7 while Denver is UTC-6.
    QTest::newRow("Phoenix in summer, 07:59") << u"America/Phoenix"_s << utc(2026, 7, 1, 14, 59) << u"07:59"_s << true;
    QTest::newRow("Denver at that time, 08:59") << u"America/Denver"_s << utc(2026, 7, 1, 14, 59) << u"08:59"_s << false;
    QTest::newRow("Honolulu, the evening before")
        << u"Pacific/Honolulu"_s << utc(2026, 7, 2, 7, 0) << u"21:00"_s << true;
    QTest::newRow("no zone: never quiet") << QString() << utc(2026, 7, 2, 7, 0) << QString() << false;
    QTest::newRow("a zone that does not exist") << u"America/Atlantis"_s << utc(2026, 7, 2, 7, 0) << QString() << false;
}

void TestUsNumbers::quietHours()
{
    QFETCH(QString, zone);
    QFETCH(QDateTime, now);
    QFETCH(QString, local);
    QFETCH(bool, quiet);
    QCOMPARE(QuietHours::LocalTime(zone, now).toString(u"HH:mm"_s), local);
    QCOMPARE(QuietHours::Quiet(zone, now), quiet);
}

void TestUsNumbers::quietInAnyZone_data()
{
    QTest::addColumn<QStringList>("zones");
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<bool>("quiet");
    const QStringList split{u"America/Chicago"_s, u"America/New_York"_s};
    // Summer: New York UTC-4, Chicago UTC-5.
    QTest::newRow("summer 21:30 in New York, 20:30 in Chicago") << split << utc(2026, 7, 2, 1, 30) << true;
    QTest::newRow("summer 08:30 in New York, 07:30 in Chicago") << split << utc(2026, 7, 1, 12, 30) << true;
    QTest::newRow("summer 09:30 and 08:30") << split << utc(2026, 7, 1, 13, 30) << false;
    // Winter: an hour later in UTC for the same local times.
    QTest::newRow("winter 08:30 in New York, 07:30 in Chicago") << split << utc(2026, 1, 15, 13, 30) << true;
    QTest::newRow("winter 09:30 and 08:30") << split << utc(2026, 1, 15, 14, 30) << false;
    // Unknown: from Atlantic to Hawaii time.
    QTest::newRow("unknown, 03:30 in Honolulu") << QStringList() << utc(2026, 7, 1, 13, 30) << true;
    QTest::newRow("unknown, 09:00 in Honolulu, 15:00 in Puerto Rico") << QStringList() << utc(2026, 7, 1, 19, 0)
                                                                      << false;
    QTest::newRow("unknown, 21:00 in Puerto Rico") << QStringList() << utc(2026, 7, 2, 1, 0) << true;
}

void TestUsNumbers::quietInAnyZone()
{
    QFETCH(QStringList, zones);
    QFETCH(QDateTime, at);
    QFETCH(bool, quiet);
    QCOMPARE(QuietHours::Quiet(zones, at), quiet);
}

QTEST_GUILESS_MAIN(TestUsNumbers)
#include "test_us_numbers.moc"
