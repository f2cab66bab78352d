#include "messaging/checks/UsNumbers.h"

#include "messaging/gateway/PhoneNumbers.h"

#include <QFile>
#include <QHash>
#include <QStringList>
#include <QMutex>
#include <QReadWriteLock>
#include <QTimeZone>

#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/locid.h>

#include <algorithm>
#include <string>

using namespace Qt::StringLiterals;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {
// data/area-zones.tsv and data/place-zones.tsv, read once.
struct TZoneTable
{
    QHash<QString, QString> stateZone;       // "TX" -> "America/Chicago"
    QHash<QString, QString> stateOf;         // "Texas", and "TX" itself -> "TX"
    QHash<QString, QString> areaState;       // "445" -> "PA"
    QHash<QString, QStringList> areaZones;   // "850" -> Chicago, New York
    QHash<QString, QStringList> placeZones;  // "Tallahassee, FL" -> New York
    QHash<QString, QString> regionZone;      // "JM" -> "America/Jamaica"
};

// The tab-separated fields of each line of a data file, comments left out.
QList<QStringList> linesOf(const QString& path)
{
    QList<QStringList> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("%s is not in the program: numbers get no time zone from it", qPrintable(path));
        return lines;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView content = line.left(line.indexOf(u'#')).trimmed();
        QStringList fields;
        for (const QStringView f : content.split(u'\t', Qt::SkipEmptyParts))
            fields << f.trimmed().toString();
        if (fields.size() >= 2)
            lines << fields;
    }
    return lines;
}

TZoneTable readTable()
{
    TZoneTable t;
    for (const QStringList& fields : linesOf(u":/merolin/area-zones.tsv"_s)) {
        if (fields.size() < 3)
            continue;
        const QString& key = fields.at(0);
        if (key == u"region") {
            t.regionZone.insert(fields.at(1), fields.at(2));
        } else if (key.size() == 3 && key.front().isDigit()) {
            t.areaState.insert(key, fields.at(1));
            if (fields.at(2) != u"-")
                t.areaZones.insert(key, fields.at(2).split(u' ', Qt::SkipEmptyParts));
        } else {
            t.stateZone.insert(key, fields.at(1));
            t.stateOf.insert(key, key);
            for (qsizetype i = 2; i < fields.size(); ++i)
                t.stateOf.insert(fields.at(i), key);
        }
    }
    for (const QStringList& fields : linesOf(u":/merolin/place-zones.tsv"_s))
        t.placeZones.insert(fields.at(0), fields.at(1).split(u' ', Qt::SkipEmptyParts));
    return t;
}

const TZoneTable& table()
{
    static const TZoneTable t = readTable();
    return t;
}

// The geocoder promises nothing about threads, and the check runs on pooled ones.
QString describe(const PhoneNumber& number, const char* language)
{
    static QMutex lock;
    static const PhoneNumberOfflineGeocoder geocoder;
    const icu::Locale locale(language);
    const QMutexLocker locked(&lock);
    return QString::fromStdString(geocoder.GetDescriptionForValidNumber(number, locale));
}

// "Dallas, TX" -> TX, "Texas" -> TX; empty for anything else ("United States").
QString stateIn(const QString& place)
{
    const TZoneTable& t = table();
    const qsizetype n = place.size();
    if (n > 4 && place.at(n - 4) == u',' && place.at(n - 3) == u' ') {
        const QString code = place.right(2);
        if (t.stateZone.contains(code))
            return code;
    }
    return t.stateOf.value(place);
}

// The zones a number may be in, its own first: its town's where the town is
// one of a split code's, else its area code's where the code has its own,
// else its state's (from the geocoder's description, or from the table when
// that names none); a number of another +1 country keeps its country's.
QStringList zonesOf(const QString& areaCode, const QString& place, const std::string& region)
{
    const TZoneTable& t = table();
    if (!region.empty() && region != "US" && region != "CA") {
        const QString zone = t.regionZone.value(QString::fromStdString(region));
        if (!zone.isEmpty())
            return {zone};
    }
    if (const auto z = t.placeZones.constFind(place); z != t.placeZones.cend())
        return *z;
    if (const auto z = t.areaZones.constFind(areaCode); z != t.areaZones.cend())
        return *z;
    QString state = stateIn(place);
    if (state.isEmpty())
        state = t.areaState.value(areaCode);
    const QString zone = t.stateZone.value(state);
    return zone.isEmpty() ? QStringList() : QStringList{zone};
}

struct TZoneName
{
    QStringView zone;
    QStringView name;
};
// East to west, as the panel lists them.
constexpr TZoneName kZoneNames[] = {
    {u"America/Puerto_Rico", u"대서양"}, {u"America/New_York", u"동부"},     {u"America/Chicago", u"중부"},
    {u"America/Denver", u"산악"},         {u"America/Phoenix", u"애리조나"}, {u"America/Los_Angeles", u"태평양"},
    {u"America/Anchorage", u"알래스카"},  {u"Pacific/Honolulu", u"하와이"},  {u"Pacific/Pago_Pago", u"사모아"},
    {u"Pacific/Guam", u"괌"},
};
} // namespace

namespace {
TNumberInfo libraryVerdict(const QString& digits, const QString& areaCode);
} // namespace

TNumberInfo UsNumbers::Check(const QString& cellText)
{
    TNumberInfo info;
    const auto invalid = [&info](const QString& reason) {
        info.verdict = TNumberInfo::Verdict::Invalid;
        info.Reason = reason;
        return info;
    };
    // First what libphonenumber would forgive: it reads "+112145550101" as a
    // national 1 before a Dallas number, but the gateway sends it as it is.
    const std::optional<QString> read = PhoneNumbers::Digits(cellText);
    if (!read && cellText.trimmed().startsWith(u'+'))
        return invalid(u"맨 앞의 + 때문에 +1+…로 보내집니다 (+와 국가번호 1을 빼 주세요)"_s);
    if (!read)
        return invalid(u"숫자가 아닌 글자가 있습니다"_s);
    const QString& digits = *read;
    if (digits.size() == 11 && digits.startsWith(u'1'))
        return invalid(u"맨 앞의 1 때문에 +11…로 보내집니다 (1을 빼 주세요)"_s);
    if (digits.size() != 10)
        return invalid(u"숫자가 %1자리입니다 (10자리여야 합니다)"_s.arg(digits.size()));
    // Never an area code anywhere: starting with 0 or 1, N11 (service codes),
    // N9X (kept for the plan's expansion).
    const QString areaCode = digits.left(3);
    if (areaCode.at(0) < u'2' || areaCode.mid(1) == u"11" || areaCode.at(1) == u'9')
        return invalid(u"지역번호 %1은(는) 미국에 없는 번호입니다"_s.arg(areaCode));
    // 37X and 96X are kept back for the plan's own use: no phone has one.
    if (areaCode.startsWith(u"37"_s) || areaCode.startsWith(u"96"_s))
        return invalid(u"지역번호 %1은(는) 쓰지 않도록 남겨 둔 번호입니다"_s.arg(areaCode));
    const QString exchange = digits.mid(3, 3);
    if (exchange.at(0) < u'2')
        return invalid(u"국번 %1은(는) 0이나 1로 시작할 수 없습니다"_s.arg(exchange));
    if (exchange.mid(1) == u"11")
        return invalid(u"국번 %1은(는) 특수 서비스 번호(N11)라 전화번호에 쓰이지 않습니다"_s.arg(exchange));
    if (exchange == u"555"_s && digits.mid(6) == u"1212"_s)
        return invalid(u"555-1212는 전화번호 안내 번호라 문자를 받을 수 없습니다"_s);
    // 555-0100 to 555-0199 are the numbers films and examples use.
    const bool fictional = exchange == u"555"_s && digits.mid(6, 2) == u"01"_s;
    const auto marked = [&](TNumberInfo found) {
        if (fictional && found.verdict == TNumberInfo::Verdict::Valid) {
            found.verdict = TNumberInfo::Verdict::Warning;
            found.Reason = u"가상의 번호일 수 있습니다 (555-0100~0199는 예시용 번호입니다)"_s;
        }
        return found;
    };

    // The library's verdict, place and zone depend on the area code and the
    // exchange alone: a sheet of a hundred thousand numbers has far fewer of
    // those, and the check runs again after every edit.
    const QString prefix = digits.left(6);
    static QReadWriteLock cacheLock;
    static QHash<QString, TNumberInfo> cache;
    {
        QReadLocker read(&cacheLock);
        if (const auto it = cache.constFind(prefix); it != cache.cend())
            return marked(*it);
    }
    info = libraryVerdict(digits, areaCode);
    QWriteLocker write(&cacheLock);
    if (cache.size() > 200000)
        cache.clear();
    cache.insert(prefix, info);
    return marked(info);
}

namespace {
TNumberInfo libraryVerdict(const QString& digits, const QString& areaCode)
{
    TNumberInfo info;
    PhoneNumber number;
    number.set_country_code(1);
    number.set_national_number(digits.toULongLong());
    std::string region;
    PhoneNumberUtil::GetInstance()->GetRegionCodeForNumber(number, &region);
    if (region.empty() || region == "ZZ") {
        // The shape of a North American number, but not in the library's
        // data (2022): most likely an area code put in service since.
        info.verdict = TNumberInfo::Verdict::Warning;
        info.Reason = u"라이브러리가 모르는 지역번호입니다 (새 지역번호일 수 있습니다)"_s;
        info.Zones = zonesOf(areaCode, QString(), region);
        info.Zone = info.Zones.value(0);
        return info;
    }
    info.Place = describe(number, "en");
    info.Zones = zonesOf(areaCode, info.Place, region);
    info.Zone = info.Zones.value(0);
    if (region != "US") {
        // The gateway reaches Canada or Puerto Rico as well; the user meant US numbers.
        QString where = describe(number, "ko");
        if (where.isEmpty())
            where = info.Place.isEmpty() ? QString::fromStdString(region) : info.Place;
        info.verdict = TNumberInfo::Verdict::Warning;
        info.Reason = u"%1 번호입니다 (미국 본토 번호가 아닙니다)"_s.arg(where);
    }
    return info;
}
} // namespace

QString UsNumbers::ZoneName(const QString& zone)
{
    for (const TZoneName& z : kZoneNames)
        if (z.zone == zone)
            return z.name + u" ("_s + zone + u')';
    return zone;
}

int UsNumbers::ZoneOrder(const QString& zone)
{
    const auto named = std::find_if(std::begin(kZoneNames), std::end(kZoneNames),
                                    [&zone](const TZoneName& z) { return z.zone == zone; });
    return int(named - std::begin(kZoneNames));
}

QTime QuietHours::LocalTime(const QString& zone, const QDateTime& utcNow)
{
    if (zone.isEmpty())
        return QTime();
    const QTimeZone tz(zone.toLatin1());
    if (!tz.isValid())
        return QTime();
    return utcNow.toTimeZone(tz).time();
}

bool QuietHours::Quiet(const QString& zone, const QDateTime& utcNow)
{
    const QTime local = LocalTime(zone, utcNow);
    return local.isValid() && (local.hour() < Until || local.hour() >= From);
}

bool QuietHours::Quiet(const QStringList& zones, const QDateTime& utcAt)
{
    // Where a number is not known, it may be anywhere from Atlantic to Hawaii time.
    static const QStringList anywhere = {u"America/Puerto_Rico"_s, u"America/New_York"_s, u"America/Chicago"_s,
                                         u"America/Denver"_s,      u"America/Phoenix"_s,  u"America/Los_Angeles"_s,
                                         u"America/Anchorage"_s,   u"Pacific/Honolulu"_s};
    const QStringList& candidates = zones.isEmpty() ? anywhere : zones;
    return std::any_of(candidates.begin(), candidates.end(), [&](const QString& z) { return Quiet(z, utcAt); });
}

QString QuietHours::Span() { return u"밤 %1시~아침 %2시"_s.arg(From - 12).arg(Until); }
