/*
 * Keeps rows of smsattempt for message requests, from the time a unit is set aside until the
 * outcome is settled, so that a run that dies midway leaves a trace. Insert writes a row, Mark
 * changes its state and Claim deletes it; on an isolated link Claim and Mark call stored
 * procedures, as the functions in Procedure do. Open and OfState read rows back, and the tokens of
 * AttemptOwner tell Open whose rows may be settled. Apart from Probe, nothing here begins or ends
 * a transaction, so the caller decides what commits together.
 */
#include "messaging/books/AttemptJournal.h"

#include "data/DataModule.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSysInfo>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#endif

using namespace Qt::StringLiterals;

namespace AttemptJournal {

namespace {
// The columns of a listed attempt, in order.
const QString kColumns = u"id, batch, owner, name, hand_phone, sender, sender_phone, message, body, from_phone, "
                         u"date_format(created_at, '%Y-%m-%dT%H:%i:%s') as created, "
                         u"timestampdiff(second, created_at, utc_timestamp()) as age, state, sid"_s;

// Values are read by position, so the indexes follow the order of kColumns: a column added in the
// middle there shifts each one after it. SendAt is not among the columns and stays invalid.
TAttemptRecord recordAt(const TQuery& q, int row)
{
    TAttemptRecord a;
    a.Id = q.Value(row, 0).toLongLong();
    a.Batch = q.Value(row, 1).toString();
    a.Owner = q.Value(row, 2).toString();
    a.Name = q.Value(row, 3).toString();
    a.Number = q.Value(row, 4).toString();
    a.Sender = q.Value(row, 5).toString();
    a.SenderPhone = q.Value(row, 6).toString();
    a.Message = q.Value(row, 7).toString();
    a.Body = q.Value(row, 8).toString();
    a.From = q.Value(row, 9).toString();
    // Read as text: a UTC time may not exist in the desktop's own zone.
    const QString created = q.Value(row, 10).toString();
    // The first 10 characters are the date, index 10 is the T, and the time starts at index 11. A
    // null column gives empty text and so an invalid Created.
    a.Created = QDateTime(QDate::fromString(created.left(10), Qt::ISODate),
                          QTime::fromString(created.mid(11), Qt::ISODate), Qt::UTC);
    a.AgeSeconds = q.Value(row, 11).toLongLong();
    a.State = q.Value(row, 12).toString();
    a.Sid = q.Value(row, 13).toString();
    return a;
}
} // namespace

// With the table present, a shared link gets a real trial: an insert, an update and a delete run
// through the same functions a send uses, and are then undone.
Availability Probe(TConnection& link)
{
    TQuery q(&link, u"AttemptProbe"_s);
    q.AddSQL(u"select count(*) as n from information_schema.tables"_s);
    q.AddSQL(u"where table_schema = database() and table_name = 'smsattempt'"_s);
    q.Open();
    // information_schema.tables lists views as well as base tables, so this count also finds the
    // journal of an isolated link.
    if (q.FieldByName(u"n"_s).AsInteger() == 0)
        return Availability::Missing;
    // Isolated, the tables are views of the organisation's schema, made by
    // the operator's tool only where every migration has run, with the
    // layout's rights; a probe row of no organisation would be refused
    // (1369) and a view lists no keys.
    if (link.Isolated())
        return Availability::Available;
    // The rights a send needs, tried on a row no one else ever sees.
    link.StartTransaction();
    try {
        TAttemptRecord probe;
        probe.Batch = u"probe"_s;
        probe.Owner = AttemptOwner::ThisProcess();
        const qint64 id = Insert(q, u"(probe)"_s, probe);
        // Mark and Claim use the id just inserted, so the update and the delete each have a row to
        // work on.
        Mark(q, u"(probe)"_s, id, InDoubt);
        Claim(q, u"(probe)"_s, id);
        link.Rollback();
    } catch (const TDatabaseError& e) {
        // Rolled back before the error is looked at, so that the link is out of the probe's
        // transaction whether the error becomes NoRights or is thrown on.
        link.Rollback();
        if (e.Unavailable())
            return Availability::NoRights;
        throw;
    }
    return Availability::Available;
}

// State, Sid and the times are not bound here; a statement that needs one of them binds it itself,
// as Insert does with the state.
void BindAttempt(TQuery& q, const TAttemptRecord& a, const QString& prefix)
{
    q.BindText(prefix + u"batch"_s, a.Batch);
    q.BindText(prefix + u"owner"_s, a.Owner);
    q.BindText(prefix + u"name"_s, a.Name);
    q.BindText(prefix + u"hand_phone"_s, a.Number);
    q.BindText(prefix + u"sender"_s, a.Sender);
    q.BindText(prefix + u"sender_phone"_s, a.SenderPhone);
    q.BindText(prefix + u"message"_s, a.Message);
    q.BindText(prefix + u"body"_s, a.Body);
    q.BindText(prefix + u"from_phone"_s, a.From);
}

// Id, State, Sid and Created of the record are ignored: a new row starts as Sending, without an
// identifier, at the database's time. Using that clock for both the start and the age keeps a
// wrong desktop clock out of the comparison in Open.
qint64 Insert(TQuery& q, const QString& churchCode, const TAttemptRecord& a)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"insert into smsattempt (churchcode, batch, owner, name, hand_phone, sender, sender_phone, message,"_s);
    q.AddSQL(u" body, from_phone, created_at, state)"_s);
    q.AddSQL(u" values (:churchcode, :batch, :owner, :name, :hand_phone, :sender, :sender_phone, :message,"_s);
    q.AddSQL(u" :body, :from_phone, utc_timestamp(), :state)"_s);
    q.BindText(u"churchcode"_s, churchCode);
    BindAttempt(q, a);
    q.BindText(u"state"_s, Sending);
    q.ExecSQL();
    return q.LastInsertId().toLongLong();
}

namespace {
// The procedures answer through a session variable, which belongs to one connection and is
// overwritten by the next call. Read it on the same query object, straight after the call.
QVariant outValue(TQuery& q) { return SessionVariable(q, u"@merolin_out"_s); }

// The procedure name is joined into the statement as it stands, so pass only fixed names; the id
// is bound. The call leaves its answer in @merolin_out for outValue.
void callWithId(TQuery& q, const QString& procedure, qint64 id)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"call "_s + procedure + u"(:id, @merolin_out)"_s);
    q.BindInteger(u"id"_s, id);
    q.ExecSQL();
}
} // namespace

namespace Procedure {

// The new row's id comes back through the session variable rather than LastInsertId, because the
// insert happens inside the procedure.
std::optional<qint64> Reserve(TQuery& q, const TAttemptRecord& a)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"call merolin_reserve(:batch, :owner, :name, :hand_phone, :sender, :sender_phone, :message, :body,"_s);
    q.AddSQL(u" :from_phone, @merolin_out)"_s);
    BindAttempt(q, a);
    q.ExecSQL();
    const QVariant id = outValue(q);
    // Null has to be tested before the conversion: toLongLong would turn it into 0, which would
    // pass for an id.
    if (id.isNull())
        return std::nullopt;
    return id.toLongLong();
}

bool GiveBack(TQuery& q, qint64 id)
{
    callWithId(q, u"merolin_give_back"_s, id);
    return outValue(q).toInt() == 1;
}

bool Release(TQuery& q, qint64 id)
{
    callWithId(q, u"merolin_release"_s, id);
    return outValue(q).toInt() == 1;
}

// The batch, the body and the sending number are not passed on, since the procedure has no
// parameters for them. Sid is bound as text even when empty, so it should be set before the call.
bool ChargeLate(TQuery& q, const TAttemptRecord& a)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"call merolin_charge_late(:owner, :name, :hand_phone, :sender, :sender_phone, :message, :sid,"_s);
    q.AddSQL(u" @merolin_out)"_s);
    q.BindText(u"owner"_s, a.Owner);
    q.BindText(u"name"_s, a.Name);
    q.BindText(u"hand_phone"_s, a.Number);
    q.BindText(u"sender"_s, a.Sender);
    q.BindText(u"sender_phone"_s, a.SenderPhone);
    q.BindText(u"message"_s, a.Message);
    q.BindText(u"sid"_s, a.Sid);
    q.ExecSQL();
    return outValue(q).toInt() == 1;
}

} // namespace Procedure

// The returned count decides who settles an attempt: give back or charge its unit only on 1, in
// the same transaction, or two settlers could both act on it.
qint64 Claim(TQuery& q, const QString& churchCode, qint64 id)
{
    if (q.Connection()->Isolated()) {
        callWithId(q, u"merolin_claim"_s, id);
        return outValue(q).toLongLong();
    }
    q.Close();
    q.ClearSQL();
    // The delete is both the test and the taking, so no gap lies between them in which another
    // desktop could settle the row. The organisation's code in the condition keeps an id of
    // another organisation from matching.
    q.AddSQL(u"delete from smsattempt where id = :id and churchcode = :churchcode and state <> :released"_s);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"released"_s, Released);
    q.ExecSQL();
    return q.RowsAffected();
}

// Rows already released are left out, so a second call matches nothing and returns false, and the
// unit is not given back twice.
bool Release(TQuery& q, const QString& churchCode, qint64 id)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update smsattempt set state = :released where id = :id and churchcode = :churchcode"_s);
    q.AddSQL(u" and state not in (:owed, :already)"_s);
    q.BindText(u"released"_s, Released);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"owed"_s, Owed);
    q.BindText(u"already"_s, Released);
    q.ExecSQL();
    return q.RowsAffected() == 1;
}

// On a shared link the state and the identifier are written together: a call without `sid` sets
// the column to null, so pass a known identifier again with each change of state.
void Mark(TQuery& q, const QString& churchCode, qint64 id, const QString& state, const QString& sid)
{
    q.Close();
    q.ClearSQL();
    if (q.Connection()->Isolated()) {
        q.AddSQL(u"call merolin_mark(:id, :state, :sid)"_s);
        q.BindInteger(u"id"_s, id);
        q.BindText(u"state"_s, state);
        // No identifier is stored as null rather than as empty text, here and in the shared
        // statement below.
        if (sid.isEmpty())
            q.BindNull(u"sid"_s);
        else
            q.BindText(u"sid"_s, sid);
        q.ExecSQL();
        return;
    }
    q.AddSQL(u"update smsattempt set state = :state, sid = :sid where id = :id and churchcode = :churchcode"_s);
    q.BindText(u"state"_s, state);
    if (sid.isEmpty())
        q.BindNull(u"sid"_s);
    else
        q.BindText(u"sid"_s, sid);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, churchCode);
    q.ExecSQL();
}

// The state is not looked at, so a released row or a unit owed counts as existing too.
bool Exists(TQuery& q, const QString& churchCode, qint64 id)
{
    q.Close();
    q.ClearSQL();
    // A locking read waits for a transaction still open on the server that
    // holds the row, and so sees how it ended.
    q.AddSQL(u"select count(*) as n from smsattempt where id = :id and churchcode = :churchcode lock in share mode"_s);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, churchCode);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

// Only the time changes, not the state. It restarts the age that Open compares, so that other
// desktops do not take a repeated request for an abandoned one.
void Touch(TQuery& q, const QString& churchCode, qint64 id)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(
        u"update smsattempt set created_at = utc_timestamp() where id = :id and churchcode = :churchcode"_s);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, churchCode);
    q.ExecSQL();
}

// Insert writes the row as Sending and Mark then makes it Owed. Run both in one transaction: if
// only the first were kept, the row would be listed by Open as an attempt in doubt.
void InsertOwed(TQuery& q, const QString& churchCode, const TAttemptRecord& attempt)
{
    const qint64 id = Insert(q, churchCode, attempt);
    Mark(q, churchCode, id, Owed, attempt.Sid);
}

// Ids stand for age here: the lowest one is the oldest. The row may be gone by the time the caller
// claims it, so a Claim that returns 0 has to be expected.
qint64 OldestOwed(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    // Not a locking read: the caller claims the row, which two cannot both do.
    q.AddSQL(
        u"select id from smsattempt where churchcode = :churchcode and state = :state order by id limit 1"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"state"_s, Owed);
    q.Open();
    return q.RecordCount() > 0 ? q.Value(0, 0).toLongLong() : -1;
}

int CountOwed(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smsattempt where churchcode = :churchcode and state = :state"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"state"_s, Owed);
    q.Open();
    return int(q.FieldByName(u"n"_s).AsInteger());
}

// The states are filtered by the database and the owners here, after the limit: at most the 10000
// oldest open rows are looked at, and fewer may be returned.
QList<TAttemptRecord> Open(TQuery& q, const QString& churchCode, const QString& owner, qint64 othersAfterSeconds)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select "_s + kColumns + u" from smsattempt"_s);
    // A scheduled message is the schedule's to settle: never in doubt.
    q.AddSQL(u"where churchcode = :churchcode and state not in (:owed, :released, :scheduled) order by id limit 10000"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"owed"_s, Owed);
    q.BindText(u"released"_s, Released);
    q.BindText(u"scheduled"_s, Scheduled);
    q.Open();
    QList<TAttemptRecord> list;
    for (int r = 0; r < q.RecordCount(); ++r) {
        TAttemptRecord a = recordAt(q, r);
        // With othersAfterSeconds at 600, another desktop's row is left out at an age of 599 and
        // listed at 600. The process check stands last, so it runs only for rows that the two
        // cheaper tests did not settle.
        if (a.Owner == owner || a.AgeSeconds >= othersAfterSeconds || AttemptOwner::EndedOnThisMachine(a.Owner))
            list.append(std::move(a));
    }
    return list;
}

// No owner or age is checked, so rows of a batch under way on another desktop are included.
QList<TAttemptRecord> OfState(TQuery& q, const QString& churchCode, const QString& state)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select "_s + kColumns + u" from smsattempt where churchcode = :churchcode and state = :state order by id"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.BindText(u"state"_s, state);
    q.Open();
    QList<TAttemptRecord> list;
    list.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        list.append(recordAt(q, r));
    return list;
}

} // namespace AttemptJournal

namespace AttemptOwner {

namespace {
// The identifier is written as hex, which keeps the slash out of it; EndedOnThisMachine splits the
// token there. Where the system has none, the host name stands in, and after a renaming older
// tokens no longer match this machine.
QString thisMachine()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName() : QString::fromLatin1(id.toHex());
}
} // namespace

// Made once, at the first call, as machine/process id/random number, the last as 8 hex digits
// padded with zeros. The random part tells two runs apart when the system gives the same process
// id again.
QString ThisProcess()
{
    static const QString token = u"%1/%2/%3"_s.arg(thisMachine())
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return token;
}

// False also means "cannot tell": a malformed token, another machine or a process id now used by
// another program. Such rows wait in Open until they are old enough.
bool EndedOnThisMachine(const QString& owner)
{
    const QStringList parts = owner.split(u'/');
    if (parts.size() != 3 || parts.at(0) != thisMachine() || owner == ThisProcess())
        return false;
    bool ok = false;
    const qint64 pid = parts.at(1).toLongLong(&ok);
    // Zero and negative numbers must not reach kill, which takes them for groups of processes
    // rather than for one.
    if (!ok || pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true; // this process has another token: the one named is gone
#if defined(Q_OS_UNIX)
    // Signal 0 delivers nothing and only checks the process. ESRCH alone proves that it is gone; a
    // refusal for lack of rights means that it still runs.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#else
    // Left to the age of the attempt.
    return false;
#endif
}

} // namespace AttemptOwner
