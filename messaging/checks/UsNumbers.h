#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

// What a recipient's number will be once sent, by libphonenumber's metadata
// and the tables shipped with the program (data/area-zones.tsv, data/place-zones.tsv).
struct TNumberInfo
{
    enum class Verdict
    {
        Valid,   // a US number
        Warning, // will likely reach someone, but look first: another +1 region, an area code newer than the library
        Invalid, // will not reach a US phone
    };
    Verdict verdict = Verdict::Valid;
    QString Reason; // Korean, empty when Valid
    QString Place;  // from the offline geocoder, e.g. "Dallas, TX"; empty when unknown
    QString Zone;   // IANA zone id, e.g. "America/Chicago"; empty when unknown (and for every Invalid number)
    // Every zone the number may be in, Zone first: more than one where the
    // geocoder names only a state of a split code. Empty when unknown.
    QStringList Zones;
};

namespace UsNumbers {
// Judges what is actually sent: "+1" followed by the cell's text, as it stands.
// Safe from any thread.
TNumberInfo Check(const QString& cellText);
// "동부 (America/New_York)"; a zone without a Korean name is given as its id.
QString ZoneName(const QString& zone);
// Where a zone's group goes in a list: east to west, the zones without a
// Korean name last.
int ZoneOrder(const QString& zone);
} // namespace UsNumbers

namespace QuietHours {
constexpr int From = 21, Until = 8; // local 21:00 to 08:00
// The local time in `zone` at `utcNow`, and whether it is within quiet hours
// (before 08:00, or at or after 21:00). An unknown zone has no time and is
// never quiet.
QTime LocalTime(const QString& zone, const QDateTime& utcNow);
bool Quiet(const QString& zone, const QDateTime& utcNow);
// Whether it is night in any of the zones at `utcAt`; with none known, in any
// zone from Atlantic to Hawaii time.
bool Quiet(const QStringList& zones, const QDateTime& utcAt);
// "밤 9시~아침 8시"
QString Span();
} // namespace QuietHours
