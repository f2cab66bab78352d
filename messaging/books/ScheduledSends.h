#pragma once

#include "messaging/books/AttemptJournal.h"
#include "messaging/books/ScheduleRecord.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TGatewayPool;
class TSendLedger;
struct TGatewayMessage;

// The organisation's messages that the gateway holds until their time, as
// the record of them keeps them: which are due, what became of them, and
// cancelling them. A held message keeps its unit by its attempt until the
// gateway tells: sent, it becomes its history row at the time it left (the
// unit stays spent); cancelled or failed, its unit goes back. Each is settled
// by claiming its attempt, so that two desktops never charge or give back one
// message twice. The gateway's list cannot be asked by status, so each
// message is asked for by its identifier.
class TScheduledSends
{
public:
    TScheduledSends(TSendLedger& ledger, TGatewayPool& pool) : m_ledger(ledger), m_pool(pool) {}

    struct Summary
    {
        int Sent = 0;         // the gateway sent them: logged, the unit spent
        int Cancelled = 0;    // cancelled: their units back
        int Failed = 0;       // refused or failed at their time: their units back
        int Waiting = 0;      // still held
        int NotCancelled = 0; // asked to cancel, and gone already (sent, or settled elsewhere)
        QStringList Errors;   // each once
        bool GatewayUnreachable = false; // no answer, or the account refused
        std::optional<int> Balance; // read after anything was given back or logged
        int Owed = 0;
        int Changed() const { return Sent + Cancelled + Failed; }
    };

    // Every message requested or held, by the time it leaves.
    QList<ScheduleRecord::Row> Pending();
    // Asks the gateway about each held message whose time has come.
    Summary Refresh();
    // Cancels these rows of the record (held ones; the others are told).
    Summary Cancel(const QList<qint64>& rowIds);
    // Cancels the held messages to these numbers (by their key): they asked
    // to receive no more.
    Summary CancelNumbers(const QSet<QString>& keys);

    // Asked between requests: true once the work is to stop.
    std::function<bool()> Stop;
    // The clock by which a message's time has come (UTC); unset: the database's.
    std::function<QDateTime()> Now;

private:
    // One request per row, up to the pool's capacity in flight: `start`
    // makes row i's request with the tag it is given, `answer` takes its answer.
    template <class StartFn, class AnswerFn>
    void Each(qsizetype count, const StartFn& start, const AnswerFn& answer, Summary& summary);
    // What the gateway said of a held message, in the books and the record.
    void Settle(const ScheduleRecord::Row& row, const TGatewayMessage& message, Summary& summary);
    void Fail(Summary& summary, const QString& error);
    // The held messages' attempts, as they stand now.
    void LoadAttempts();
    void Finish(Summary& summary);
    bool Stopped() const { return Stop && Stop(); }

    TSendLedger& m_ledger;
    TGatewayPool& m_pool;
    QHash<qint64, TAttemptRecord> m_attempts; // the held messages' attempts, by id
};
