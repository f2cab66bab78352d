#pragma once

#include "data/DataModule.h"
#include "messaging/books/AttemptJournal.h"
#include "messaging/books/ScheduleRecord.h"
#include "messaging/history/DeliveryTable.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct TGatewayMessage;

// One history row: a message the gateway accepted.
struct TLogRow
{
    QString Name;
    QString Number; // without the "+1"
    QString Sender;
    QString SenderPhone;
    QString Message; // as typed, without the reply line
    QString Sid;     // the gateway's identifier of the message, for its delivery report
    QString Status;  // what the gateway said of it when it took it
    std::optional<int> ErrorCode; // and its error, when it ended at once
    QDateTime When;  // when it was sent; invalid: now
};

// The organisation's books on one database link: the balance, the history,
// the delivery rows and the journal of attempts. Every statement that spends,
// gives back or logs a unit is here, and the rule they keep is
//   balance = balance at start - history rows - attempts still open.
// A unit is reserved before its request leaves (only if one is left), and the
// answer turns the attempt into its history row or gives the unit back.
class TSendLedger
{
public:
    TSendLedger(TConnection& link, QString churchCode);

    // The remaining count; 0 when the account row or its count is missing.
    static int ReadBalance(TQuery& query, const QString& churchCode);
    int ReadBalance();

    TConnection& Link() const { return m_link; }
    const QString& ChurchCode() const { return m_churchCode; }
    // Whether the database keeps each message's identifier with its history
    // row, so that a message already charged is told from one still to be
    // settled (asked once): the table is there and may be written. Without a
    // unique key on the identifier it still does; the operator is told to
    // add it, as the last guard against two rows of one message.
    bool KeepsDelivery()
    {
        return DeliveryTable() == TDeliveryTable::Available || DeliveryTable() == TDeliveryTable::NoUniqueSid;
    }
    TDeliveryTable DeliveryTable();
    // Whether attempts are journalled: the table is there and this user may
    // write it (asked once). Without it, sending works the same, and what a
    // crash or a lost answer leaves open is known only to the report.
    AttemptJournal::Availability Journal();
    // The journal's table as probed, before the delivery rows are weighed:
    // what the operator is to be told to run.
    AttemptJournal::Availability JournalTable()
    {
        Journal();
        return *m_journalTable;
    }
    bool Journalled() { return Journal() == AttemptJournal::Availability::Available; }

    // Takes one unit for a request about to leave, only when one is left, and
    // journals the attempt, in one transaction. Returns the attempt's id (-1
    // without a journal), or nothing when no unit is left. Throws AppError
    // when it could not be done; then no unit is reserved (with a journal, a
    // commit whose answer was lost is looked up first).
    std::optional<qint64> Reserve(const TAttemptRecord& attempt);
    // The same for a message to be sent later, with its row in the record of
    // them (state requested), in the same transaction.
    std::optional<qint64> Reserve(const TAttemptRecord& attempt, const ScheduleRecord::Entry& entry);

    // Whether the record of messages sent later is there (asked once): with
    // the journal, messages may be scheduled.
    bool KeepsSchedule();
    // The gateway holds the message until its time: its attempt becomes
    // scheduled (its unit stays reserved) and its row says so, in one
    // transaction. False when the attempt was settled meanwhile.
    bool MarkScheduled(qint64 attemptId, const QString& sid);
    // The same, and in the same transaction a unit reserved for `next`, the
    // request that takes the freed place, with its row (one commit where
    // there would be two). The next attempt's id, or nothing when none was
    // reserved (no `next`, or no unit left).
    std::optional<qint64> MarkScheduledAndReserve(qint64 attemptId, const QString& sid, const TAttemptRecord* next,
                                                  const ScheduleRecord::Entry* nextEntry);
    // The row of a message to be sent later, apart from the books (best effort).
    void MarkRecord(qint64 attemptId, const ScheduleRecord::Outcome& outcome);
    // The attempts of the messages the gateway holds.
    QList<TAttemptRecord> ScheduledAttempts();

    // The gateway took the message: its history row (and delivery row) are
    // written and its attempt removed, in one transaction; the reserved unit
    // stays spent. Returns the history row's id (-1 when unknown). Throws
    // AppError when every try failed: the attempt then stays open.
    qint64 Record(qint64 attemptId, const TLogRow& row);
    // The same, and in the same transaction a unit reserved for `next`, the
    // request that takes the freed place (one commit where there would be
    // two). `Next` is its attempt's id, or nothing when no unit was left.
    struct Recorded
    {
        qint64 LogId = -1;
        std::optional<qint64> Next;
    };
    Recorded RecordAndReserve(qint64 attemptId, const TLogRow& row, const TAttemptRecord* next);

    // No message was made (refused, or never sent): the unit goes back and
    // the attempt is removed, in one transaction. False when the attempt had
    // been settled by another desktop already (nothing to give back).
    bool GiveBack(qint64 attemptId);
    // The same for a message to be sent later: its row in the record takes
    // `outcome` (cancelled, failed) in the same transaction.
    bool GiveBack(qint64 attemptId, const ScheduleRecord::Outcome& outcome);

    // Notes on the attempt what became of its request (InDoubt, or Accepted
    // with the message's identifier). Best effort: the attempt is open either way.
    void Note(qint64 attemptId, const QString& state, const QString& sid = QString());
    // The attempt's request is made again (after a 429): its time is now.
    void Touch(qint64 attemptId);
    // Units owed: messages logged when no unit was left to charge them (their
    // answer came after their attempt had been given back elsewhere); the
    // next reservations take them first.
    int ReadOwed();

    // The open attempts that may be settled now (see AttemptJournal::Open).
    QList<TAttemptRecord> OpenAttempts(const QString& owner, qint64 othersAfterSeconds);

    // Settling an attempt in doubt once the gateway told. Found: claimed and
    // turned into its history and delivery rows with the message's
    // identifier (the unit stays spent). An attempt without a journal row
    // (-1) is logged unless the identifier is known already.
    struct Settled
    {
        enum class How { Logged, Elsewhere, Taken };
        How how = How::Logged; // Elsewhere: another settler had the attempt; Taken: the identifier is logged already
        qint64 LogId = -1;
    };
    Settled SettleSent(const TAttemptRecord& attempt, const TGatewayMessage& message);
    // Not made: claimed and its unit given back; false when another settler had it.
    bool SettleNotSent(const TAttemptRecord& attempt);
    // A person gives back the unit of an attempt no look-up could tell about;
    // the attempt stays in the journal as the note of it. False when it was
    // settled meanwhile.
    bool Release(qint64 attemptId);
    // The history row of a message, by its identifier, when one exists.
    std::optional<qint64> LogIdOf(const QString& sid);
    // The database's clock, by which attempts are timed (UTC).
    QDateTime DatabaseNow();

    // Waits between tries after a failure: the number of tries is one more.
    std::vector<std::chrono::milliseconds> RetryDelays{std::chrono::seconds(1), std::chrono::seconds(2)};
    // How long a transaction that meets a conflict (a deadlock, a lock wait, a
    // cluster's certification) is tried again, after growing waits.
    std::chrono::milliseconds ConflictPatience{std::chrono::seconds(30)};

private:
    // RecordAndReserve on an isolated link, in one call; no value: the attempt was settled elsewhere.
    std::optional<Recorded> RecordThrough(qint64 attemptId, const TLogRow& row, const TAttemptRecord* next);
    // Runs `work` in one transaction and commits it, trying again where that
    // is safe; see the definition.
    template <class T>
    T Transact(const std::function<T()>& work, const std::function<bool()>& committed, const QString& lostText);
    qint64 InsertLog(const TLogRow& row);
    // The history row and its delivery row; throws IdentifierTaken (rolled
    // back, never tried again) when the identifier is another row's.
    qint64 WriteLogged(const TLogRow& row);
    // A reservation, with the row of a message sent later where `entry` is given.
    std::optional<qint64> ReserveWith(const TAttemptRecord& attempt, const ScheduleRecord::Entry* entry);
    // Giving back, with the row's outcome where `outcome` is given.
    bool GiveBackWith(qint64 attemptId, const ScheduleRecord::Outcome* outcome);
    // The attempt held for later and its row, inside the caller's transaction.
    bool MarkScheduledIn(qint64 attemptId, const QString& sid);
    // The reservation's statements, inside the caller's transaction.
    std::optional<qint64> ReserveIn(const TAttemptRecord& attempt, bool journal);
    void InsertDelivery(qint64 logId, const TLogRow& row);
    // One unit taken, only if one is left; false when none is.
    bool TakeUnit();
    void ReturnUnit();
    bool LogRowExists(qint64 id, const QString& number);

    TConnection& m_link;
    QString m_churchCode;
    TQuery m_read;
    TQuery m_update;
    std::optional<TDeliveryTable> m_delivery;
    std::optional<AttemptJournal::Availability> m_journal;
    std::optional<AttemptJournal::Availability> m_journalTable;
    std::optional<bool> m_schedule;
};
