#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class TConnection;
class TQuery;

// The record of messages sent later (smsschedule), one row per message the
// gateway was asked to hold. The row says what became of the message; its
// unit is the journal's business: reserved by its attempt while the message
// is requested or scheduled, spent when the attempt becomes its history row,
// given back when it is cancelled or fails. Statements only, on the caller's
// link and inside the caller's transaction; TSendLedger makes them.
namespace ScheduleRecord {

inline const QString Requested = QStringLiteral("requested"); // the request left, its answer not yet kept
inline const QString Scheduled = QStringLiteral("scheduled"); // the gateway holds it until SendAt
inline const QString Sent = QStringLiteral("sent");           // the gateway sent it: logged and charged
inline const QString Cancelled = QStringLiteral("cancelled"); // cancelled at the gateway: its unit back
inline const QString Failed = QStringLiteral("failed");       // refused or failed: its unit back

// What is kept of a message as it is scheduled.
struct Entry
{
    QString Batch;
    QString Name;
    QString Number; // as typed
    QString Message; // the text as the history keeps it
    QDateTime SendAt; // UTC
    QString Zone;     // the time zone whose hour SendAt is; empty: the organisation's
    QString ScheduledBy;
};

// A row of the record.
struct Row
{
    qint64 Id = -1;
    qint64 AttemptId = -1;
    QString Batch;
    QString Sid;
    QString Name;
    QString Number;
    QString Message;
    QDateTime SendAt;      // UTC
    QString Zone;
    QString ScheduledBy;
    QDateTime ScheduledAt; // UTC
    QString State;
    std::optional<int> ErrorCode;
};

// What a message became, for its row.
struct Outcome
{
    QString State;
    QString Sid; // empty: as it was
    std::optional<int> ErrorCode;
    QDateTime SentAt; // UTC
    qint64 LogId = -1;
};

// Whether the table is there (009 makes it).
bool Exists(TConnection& link);
// UTC as the columns keep it, and back.
QString ToColumn(const QDateTime& utc);
QDateTime FromColumn(const QString& text);

void Insert(TQuery& q, const QString& churchCode, qint64 attemptId, const Entry& entry);
// The row of the attempt, while it is requested or scheduled; false when it is not (any more).
bool Update(TQuery& q, const QString& churchCode, qint64 attemptId, const Outcome& outcome);
// The organisation's rows in `states`, by time, those due by `until` only where it is valid.
QList<Row> List(TQuery& q, const QString& churchCode, const QStringList& states, const QDateTime& until = {});
// The rows of these ids.
QList<Row> ByIds(TQuery& q, const QString& churchCode, const QList<qint64>& ids);
// Whether the organisation has any message held now (one indexed look-up).
bool AnyHeld(TQuery& q, const QString& churchCode);
// For each attempt of a requested message, when it was to be sent.
QHash<qint64, QDateTime> RequestedSendTimes(TQuery& q, const QString& churchCode);

} // namespace ScheduleRecord
