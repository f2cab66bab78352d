#include "messaging/checks/SendLater.h"

#include "messaging/checks/UsNumbers.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace SendLater {

QString OrganisationZone(const QString& sendingNumber)
{
    const QStringList zones = UsNumbers::Check(sendingNumber).Zones;
    return zones.isEmpty() ? u"America/New_York"_s : zones.first();
}

QDateTime InZone(const QDate& date, const QTime& time, const QString& zone)
{
    const QTimeZone tz(zone.toUtf8());
    if (!tz.isValid() || !date.isValid() || !time.isValid())
        return {};
    QDateTime at(date, time, tz);
    // A skipped wall time: Qt moves it on by the gap; an hour later is what a clock shows.
    if (!at.isValid())
        at = QDateTime(date, time.addSecs(3600), tz);
    return at.toUTC();
}

void Apply(TSendJob& job, const Choice& choice, const QString& organisationZone,
           const std::function<QStringList(const QString&)>& zonesOf)
{
    const QDateTime organisation = InZone(choice.Date, choice.Time, organisationZone);
    QHash<QString, std::pair<QDateTime, QString>> known; // by number
    for (TSendRecipient& r : job.Recipients) {
        if (!choice.RecipientLocal) {
            r.SendAt = organisation;
            r.Zone = organisationZone;
            continue;
        }
        auto it = known.constFind(r.Number);
        if (it == known.cend()) {
            // The latest of the zones it may be in: no one gets it before the hour.
            std::pair<QDateTime, QString> best{organisation, organisationZone};
            bool any = false;
            for (const QString& zone : zonesOf(r.Number)) {
                const QDateTime at = InZone(choice.Date, choice.Time, zone);
                if (at.isValid() && (!any || at > best.first)) {
                    best = {at, zone};
                    any = true;
                }
            }
            it = known.insert(r.Number, best);
        }
        r.SendAt = it->first;
        r.Zone = it->second;
    }
}

QString Refusal(const TSendJob& job, const QDateTime& nowUtc)
{
    if (job.Recipients.isEmpty())
        return QString();
    QDateTime first, last;
    for (const TSendRecipient& r : job.Recipients) {
        if (!r.SendAt.isValid())
            return u"예약 시각을 알 수 없습니다. 날짜와 시각을 다시 정해 주세요."_s;
        if (!first.isValid() || r.SendAt < first)
            first = r.SendAt;
        if (!last.isValid() || r.SendAt > last)
            last = r.SendAt;
    }
    if (first <= nowUtc)
        return u"예약 시각이 이미 지났습니다. 지금부터 20분 뒤에서 35일 안으로 정해 주세요."_s;
    if (nowUtc.secsTo(first) < MinLeadSeconds + LeadMarginSeconds)
        return u"예약 시각이 너무 가깝습니다. 문자 서비스는 15분 뒤부터 예약을 받으므로, 지금부터 20분 뒤에서 35일 "
               u"안으로 정해 주세요. 곧 보내려면 \"예약 발송\" 대신 바로 보내 주세요."_s;
    if (nowUtc.secsTo(last) > MaxLeadSeconds - LeadMarginSeconds)
        return u"예약 시각이 너무 멉니다. 문자 서비스는 35일 안까지만 예약을 받습니다. 지금부터 35일 안으로 정해 "
               u"주세요."_s;
    return QString();
}

QString QuietRefusal(const Choice& choice)
{
    const int hour = choice.Time.hour();
    if (!choice.RecipientLocal || (hour >= QuietHours::Until && hour < QuietHours::From))
        return QString();
    return u"수신자 현지 시각 %1은 밤 시간(%2)이라 모든 수신자가 밤에 받게 됩니다. 아침 %3시부터 밤 %4시 전 사이로 "
           u"정해 주세요."_s.arg(choice.Time.toString(u"H:mm"_s), QuietHours::Span())
        .arg(QuietHours::Until)
        .arg(QuietHours::From - 12);
}

QList<QDateTime> Turns(const TSendJob& job, const QList<int>& parts, double segmentsPerSecond)
{
    const double rate = segmentsPerSecond > 0 ? segmentsPerSecond : 1;
    std::map<QDateTime, qint64> sentBefore; // by SendAt: the segments of the group so far
    QList<QDateTime> turns;
    turns.reserve(job.Recipients.size());
    for (qsizetype i = 0; i < job.Recipients.size(); ++i) {
        const QDateTime& at = job.Recipients.at(i).SendAt;
        qint64& segments = sentBefore[at];
        segments += i < parts.size() ? parts.at(i) : 1;
        turns.append(at.addSecs(qint64(double(segments) / rate)));
    }
    return turns;
}

QString TimeText(const QDateTime& utc, const QString& zone, bool withZone)
{
    const QTimeZone tz(zone.toUtf8());
    const QDateTime local = tz.isValid() ? utc.toTimeZone(tz) : utc;
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    QString text = korean.toString(local, u"M월 d일 (ddd) AP h:mm"_s);
    if (withZone)
        text += u" ("_s + UsNumbers::ZoneName(zone) + u')';
    return text;
}

} // namespace SendLater
