#pragma once

// When each recipient of a message sent later receives it: the hour the
// office chose, in the organisation's zone or in each recipient's own, and
// what the gateway accepts. Plain computations, safe from any thread.

#include "messaging/send/SendTypes.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>

namespace SendLater {

// The gateway holds a message from 15 minutes to 35 days ahead; the program
// asks for no less than MinLead + LeadMargin and no more than MaxLead -
// LeadMargin, for the batch's requests take time to leave.
constexpr qint64 MinLeadSeconds = 900;
constexpr qint64 MaxLeadSeconds = 35 * 24 * 3600;
constexpr qint64 LeadMarginSeconds = 5 * 60;

// The zone whose clock the office goes by: its sending number's (the first
// it may be in), else Eastern time.
QString OrganisationZone(const QString& sendingNumber);

// The instant a wall-clock time of `zone` names; a time the clock skips
// (spring forward) is taken as the same time an hour later. Invalid for an
// unknown zone.
QDateTime InZone(const QDate& date, const QTime& time, const QString& zone);

// The office's choice: the date and time, and whose clock.
struct Choice
{
    QDate Date;
    QTime Time;
    bool RecipientLocal = false; // each recipient at that hour of their own zone
};

// Gives each recipient its SendAt (UTC) and Zone: the organisation's zone,
// or with RecipientLocal each recipient's, a number that may be in several
// taking the latest of them and one of unknown zone the organisation's.
// `zonesOf` gives the zones a number may be in (its own first).
void Apply(TSendJob& job, const Choice& choice, const QString& organisationZone,
           const std::function<QStringList(const QString&)>& zonesOf);

// Why the job cannot be scheduled as it stands, in words for the office;
// empty when it can: a time in the past, too soon or too far ahead.
QString Refusal(const TSendJob& job, const QDateTime& nowUtc);
// With each recipient's own clock, an hour inside the quiet hours is refused
// (every recipient would get it at night): the words; empty when it is not.
QString QuietRefusal(const Choice& choice);

// When each recipient receives its message: its SendAt, and after it the
// time the gateway takes, at `segmentsPerSecond` (0: one a second), to send
// the messages before it in its group (those of the same SendAt). `parts`:
// the segments of each recipient's message, in the job's order.
QList<QDateTime> Turns(const TSendJob& job, const QList<int>& parts, double segmentsPerSecond);

// "12월 20일 (일) 오전 8:00" in `zone`, with the zone's Korean name when
// `withZone`.
QString TimeText(const QDateTime& utc, const QString& zone, bool withZone = true);

} // namespace SendLater
