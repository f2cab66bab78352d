#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "messaging/send/SendTypes.h"

class TConnection;
class TQuery;

// One request of a send, as the journal keeps it from the moment its unit is
// reserved until its outcome is settled.
struct TAttemptRecord
{
    qint64 Id = -1; // -1: not journalled (the database has no journal)
    QString Batch;  // the batch it belongs to
    QString Owner;  // the program run that made the request (AttemptOwner)
    QString Name;
    QString Number; // as the sheet or the box held it, without the "+1"
    QString Sender;
    QString SenderPhone;
    QString Message; // the text as logged
    QString Body;    // the exact body sent
    QString From;    // the organisation's sending number
    QDateTime Created; // UTC
    qint64 AgeSeconds = 0; // as the database counts it, when listed
    QString State;
    QString Sid; // the gateway's identifier, once known
    QDateTime SendAt; // UTC: of a message to be sent later, when (from the record of them)
};

// The journal's own statements, on the caller's link and inside the caller's
// transaction where one is open: the books' transactions (reserve, record,
// give back, settle) are made in TSendLedger.
namespace AttemptJournal {

// The states an attempt goes through. Every state counts as open: its unit
// stays reserved until the row is gone.
inline const QString Sending = QStringLiteral("sending");   // the request may be under way
inline const QString InDoubt = QStringLiteral("doubt");     // it ended without a known outcome
inline const QString Accepted = QStringLiteral("accepted"); // taken (Sid set), not yet recorded
// Held by the gateway until its time (Sid set): its unit stays reserved until
// the gateway sends it (it is logged then) or it is cancelled. Never looked
// up as in doubt.
inline const QString Scheduled = QStringLiteral("scheduled");
// Not an attempt: a message logged when no unit was left to charge it (its
// answer came after the attempt had been given back elsewhere). The unit is
// owed, and the next reservation takes it first.
inline const QString Owed = QStringLiteral("owed");
// Not an attempt any more: a person gave its unit back, after no look-up
// could tell what became of it for longer than the gateway keeps a message.
// Kept as the note of it.
inline const QString Released = QStringLiteral("released");

// Whether attempts can be kept: the table exists and this user may insert,
// update and delete in it (tried in a transaction that is rolled back).
Availability Probe(TConnection& link);

// Binds the attempt's fields to the parameters prefix + batch, owner, name,
// hand_phone, sender, sender_phone, message, body and from_phone.
void BindAttempt(TQuery& q, const TAttemptRecord& attempt, const QString& prefix = QString());
// Inserts the attempt (state "sending", the database's UTC time) and returns its id.
qint64 Insert(TQuery& q, const QString& churchCode, const TAttemptRecord& attempt);
// Removes the attempt (or the unit owed): 1 when this transaction took it, 0
// when another one had settled it already (it waits for that one to end
// first). A released attempt is never taken.
qint64 Claim(TQuery& q, const QString& churchCode, qint64 id);
// Notes what became of the request, where it is still open.
void Mark(TQuery& q, const QString& churchCode, qint64 id, const QString& state, const QString& sid = QString());
bool Exists(TQuery& q, const QString& churchCode, qint64 id);
// Marks an open attempt released (a person gave its unit back); false when it
// was settled meanwhile, or is no open attempt.
bool Release(TQuery& q, const QString& churchCode, qint64 id);
// The attempt's time becomes now: its request is made again (after a 429).
void Touch(TQuery& q, const QString& churchCode, qint64 id);
// Notes a unit owed for the message of `attempt` (state Owed).
void InsertOwed(TQuery& q, const QString& churchCode, const TAttemptRecord& attempt);
// The oldest unit owed; -1 when none is.
qint64 OldestOwed(TQuery& q, const QString& churchCode);
int CountOwed(TQuery& q, const QString& churchCode);

// The organisation's open attempts (the units owed are none), oldest first, that may be settled now:
// those of this program run (`owner`), those whose program has ended on this
// machine, and the others once older than `othersAfterSeconds` (so that a
// batch under way on another desktop is left to it).
QList<TAttemptRecord> Open(TQuery& q, const QString& churchCode, const QString& owner, qint64 othersAfterSeconds);
// Every attempt of the organisation in `state` (Scheduled: the messages the gateway holds), oldest first.
QList<TAttemptRecord> OfState(TQuery& q, const QString& churchCode, const QString& state);

// On an isolated link the balance and the journal's states change only
// through the organisation's procedures, each joining the caller's
// transaction. Claim and Mark above call theirs by themselves; these take
// the place of a statement pair of the shared link (a unit and a row).
namespace Procedure {
// A unit and the attempt together, a unit owed paid first; no value: no unit left.
std::optional<qint64> Reserve(TQuery& q, const TAttemptRecord& attempt);
// An open attempt's unit back, the attempt gone; false: it was settled already.
bool GiveBack(TQuery& q, qint64 id);
// An open attempt's unit back, the attempt kept as released; false: settled already.
bool Release(TQuery& q, qint64 id);
// A message logged after its attempt was given back: true when a unit was
// left to charge it, false when the unit is now owed.
bool ChargeLate(TQuery& q, const TAttemptRecord& owed);
} // namespace Procedure

} // namespace AttemptJournal

// Who made an attempt: a token of this program run that also names the
// machine and the process, so that a run that ended (a crash, a power cut)
// can be told from one still sending.
namespace AttemptOwner {
// The same text for the life of the process.
QString ThisProcess();
// True when the token names this machine and a process that no longer runs.
bool EndedOnThisMachine(const QString& owner);
} // namespace AttemptOwner
