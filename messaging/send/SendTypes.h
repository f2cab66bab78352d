#pragma once

// The plain values of a send: a recipient, the job as confirmed, what became
// of each recipient and of the job. The books and the checks before a send
// may use these; nothing here acts.

#include "messaging/history/DeliveryTable.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

// One recipient as the user confirmed it: the sheet row it came from (-1 when
// none), the name and the number exactly as they stood.
struct TSendRecipient
{
    TSendRecipient() = default;
    TSendRecipient(int row, QString name, QString number, QString message = {}, QString body = {})
        : Row(row), Name(std::move(name)), Number(std::move(number)), Message(std::move(message)), Body(std::move(body))
    {
    }

    int Row = -1;
    QString Name;
    QString Number;
    // Of a personal message only: this recipient's own text, as the history
    // keeps it, and the body sent; and the fields that were empty for it
    // ("{C}, {D}"), which leave a gap in its text.
    QString Message;
    QString Body;
    QString EmptyFields;
    // Of a message sent later only: when the gateway is to send it (UTC), and
    // the time zone whose hour that is (empty: the organisation's).
    QDateTime SendAt;
    QString Zone;
};

// What became of one recipient.
enum class TRecipientOutcome
{
    NotAttempted,    // nothing went out: not reached, or the gateway could not be reached
    Sent,            // accepted by the gateway, charged and logged
    Refused,         // the gateway answered with an error: its unit given back, not logged
    Unknown,         // in doubt: the request left and no answer told (no answer, or a 5xx);
                     // its unit stays reserved and it is never sent again until settled
    SentNotRecorded, // accepted and charged, but the history row could not be saved yet
    Scheduled,       // held by the gateway until its time: its unit stays reserved
                     // until the gateway sends it (then logged) or it is cancelled
};

struct TRecipientResult
{
    TRecipientOutcome Outcome = TRecipientOutcome::NotAttempted;
    QString Detail; // the gateway's answer or the error, where there is one
    QString Sid;    // the gateway's identifier of a message it took
    qint64 LogId = -1; // the history row of a message sent
    qint64 AttemptId = -1; // its attempt in the journal while one is open (-1: none, or no journal)
    QDateTime RequestedAt; // UTC, when its unit was reserved and its request made
};

// A batch as the user confirmed it; nothing here changes while it is sent.
struct TSendJob
{
    QList<TSendRecipient> Recipients;
    QString SenderName;
    QString SenderNumber;
    QString MessageText; // as typed: what the history keeps
    QString Body;        // what is sent: the text and the reply line
    QString ChurchCode;
    // More recipients than units left refuses the whole batch before anything is sent.
    bool TestWholeBatch = false;
    QString Batch; // an identifier of the batch, for its attempts; made when empty
    // Each recipient has a text of their own (Message and Body of the recipient).
    bool Personal = false;
    // Segments the gateway sends a second from the organisation's number, by
    // which each recipient's turn is told; 0: not known (one a second).
    double SegmentsPerSecond = 0;
    // Sent later: the organisation's Messaging Service, which the gateway
    // needs to hold a message until its time, and the user ID who chose it.
    // A job whose recipients have a SendAt is scheduled.
    QString ServiceSid;
    QString ScheduledBy;

    bool Scheduled() const { return !Recipients.isEmpty() && Recipients.first().SendAt.isValid(); }
    // What recipient `i` is sent, and what its history row keeps.
    const QString& BodyOf(qsizetype i) const { return Personal ? Recipients.at(i).Body : Body; }
    const QString& MessageOf(qsizetype i) const { return Personal ? Recipients.at(i).Message : MessageText; }
};

struct TSendCounts
{
    int Total = 0;
    int Done = 0; // recipients whose outcome is settled
    int Sent = 0;
    int Refused = 0;
    int Unknown = 0;
    int NotRecorded = 0;
    int NotAttempted = 0;
    int Scheduled = 0;

    void add(TRecipientOutcome outcome);
};

struct TSendProgress
{
    TSendCounts Counts;
    std::optional<int> Balance; // the last balance read, once there is one
    int Owed = 0;               // units owed for messages logged when none was left, with the balance
};

// Why a job ended.
enum class TSendStop
{
    Completed,     // every recipient was tried
    Cancelled,     // the user stopped it
    NoBalance,     // the balance ran out during the batch
    OverBalance,   // more recipients than units: nothing was sent
    GatewayError,  // the gateway could not be reached or did not answer
    GatewayFailed, // the gateway answered with a failure of its own (5xx): the message may be made
    QueueFull,     // the gateway refused a message as its queue for the number is full (21611)
    DatabaseError, // the balance or the history could not be read or saved
    NotScheduled,  // the gateway sent a message at once that was to be held: the rest was not scheduled
    ScheduleRefused, // the gateway refused to hold messages (the time, or the Messaging Service)
};

namespace AttemptJournal {
// Whether the journal of attempts can be kept on a database link.
enum class Availability
{
    Available,
    Missing,  // the table is not there (or this user cannot see it at all)
    NoRights, // the table is there, but this user may not write it
};
} // namespace AttemptJournal

// What a look-up of attempts in doubt settled, beside a report's own recipients.
struct TSettleSummary
{
    int Sent = 0;     // found at the gateway: logged, the reserved unit stays spent
    int NotSent = 0;  // not found after the settling delay: the unit went back
    int StillOpen = 0; // still in doubt (too young, or the gateway could not be asked)
    int Scheduled = 0; // found held by the gateway for later: the unit stays reserved
    // Why some stay in doubt, beyond being too young to say (each cause once).
    QStringList Causes;
    // Open for longer than the gateway keeps a message queued, and still not
    // to be told: a person may give their units back.
    QList<qint64> Releasable;
    bool GatewayUnreachable = false; // no answer, or the account was refused
    QString Error;
    std::optional<int> Balance; // read after anything was settled
    int Owed = 0;               // units owed, with the balance
    // Whether the journal's table is there and may be written, once probed:
    // the History tab tells the operator what is missing.
    std::optional<AttemptJournal::Availability> Journal;
    std::optional<TDeliveryTable> Delivery;
    int Settled() const { return Sent + NotSent; }
};

// A recipient the user chose to leave out before the send: never sent,
// charged nor logged.
struct TLeftOutRecipient
{
    TSendRecipient Recipient;
    QString Reason;
};

struct TSendJobReport
{
    TSendStop Stop = TSendStop::Completed;
    QString ErrorText; // the error that stopped the job
    std::optional<int> Balance;
    int Owed = 0; // units owed, read with the balance
    QList<TSendRecipient> Recipients;
    QList<TRecipientResult> Results; // one per recipient, in the same order
    QDateTime Started; // UTC, before the first request
    QString Batch;
    // Attempts are journalled: what stays in doubt is settled at the next sign-in.
    bool Journalled = false;
    // Attempts of earlier batches (a crash, another desktop) settled after this one.
    TSettleSummary Earlier;
    // Left out by the user's answer before the send; not among Recipients.
    QList<TLeftOutRecipient> LeftOut;

    TSendCounts Counts() const;
};

Q_DECLARE_METATYPE(TSendProgress)
Q_DECLARE_METATYPE(TSendJobReport)
Q_DECLARE_METATYPE(TSettleSummary)
