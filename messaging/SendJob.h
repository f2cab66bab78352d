#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class TGatewayPool;
class TSendLedger;

// One recipient as the user confirmed it: the sheet row it came from (-1 when
// none), the name and the number exactly as they stood.
struct TSendRecipient
{
    int Row = -1;
    QString Name;
    QString Number;
};

// What became of one recipient.
enum class TRecipientOutcome
{
    NotAttempted,    // nothing went out: not reached, or the gateway could not be reached
    Sent,            // accepted by the gateway, charged and logged
    Refused,         // the gateway answered with an error: neither charged nor logged
    Unknown,         // the request left but no answer came: not charged, not sent again
    SentNotRecorded, // accepted, but the charge and history row could not be saved
};

struct TRecipientResult
{
    TRecipientOutcome Outcome = TRecipientOutcome::NotAttempted;
    QString Detail; // the gateway's answer or the error, where there is one
    QString Sid;    // the gateway's identifier of a message it took
    qint64 LogId = -1; // the history row of a message sent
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

    void add(TRecipientOutcome outcome);
};

struct TSendProgress
{
    TSendCounts Counts;
    std::optional<int> Balance; // the last balance read, once there is one
};

// Why a job ended.
enum class TSendStop
{
    Completed,     // every recipient was tried
    Cancelled,     // the user stopped it
    NoBalance,     // the balance ran out during the batch
    OverBalance,   // more recipients than units: nothing was sent
    GatewayError,  // the gateway could not be reached or did not answer
    DatabaseError, // the balance or the history could not be read or saved
};

struct TSendJobReport
{
    TSendStop Stop = TSendStop::Completed;
    QString ErrorText; // the error that stopped the job
    std::optional<int> Balance;
    QList<TSendRecipient> Recipients;
    QList<TRecipientResult> Results; // one per recipient, in the same order
    QDateTime Started; // UTC, before the first request

    TSendCounts Counts() const;
};

Q_DECLARE_METATYPE(TSendProgress)
Q_DECLARE_METATYPE(TSendJobReport)

// Sends a batch: up to the pool's capacity of requests in flight, never more
// than the units left, each accepted message charged and logged as its
// answer comes. Every outcome is decided here. Runs on the calling thread.
class TSendJobRunner
{
public:
    TSendJobRunner(TSendLedger& ledger, TGatewayPool& pool) : m_ledger(ledger), m_pool(pool) {}

    using ProgressFn = std::function<void(const TSendProgress&)>;
    // `cancel` is read between steps; whoever sets it also wakes the pool.
    TSendJobReport Run(const TSendJob& job, const std::atomic<bool>& cancel, const ProgressFn& progress = {});

    // An answer of 429 was not accepted, so it is sent again, at most this
    // many times, after the wait its Retry-After names or the next of Backoff
    // (the last one repeats), never longer than MaxRetryAfter.
    int MaxResends = 5;
    std::vector<std::chrono::milliseconds> Backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                   std::chrono::seconds(4), std::chrono::seconds(8)};
    std::chrono::milliseconds MaxRetryAfter{std::chrono::seconds(60)};

private:
    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
};
