#include "messaging/books/SendLedger.h"

#include "messaging/history/Delivery.h"
#include "platform/AppError.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <thread>

using namespace Qt::StringLiterals;

namespace {
// Thrown inside a settling transaction when the message's identifier is on
// another history row already: it is rolled back, not tried again.
struct IdentifierTaken
{
};

// A history row's own fields, to the parameters of the same names.
void BindLogRow(TQuery& q, const TLogRow& row)
{
    q.BindText(u"name"_s, row.Name);
    q.BindText(u"hand_phone"_s, row.Number);
    q.BindText(u"sender"_s, row.Sender);
    q.BindText(u"sender_phone"_s, row.SenderPhone);
    q.BindText(u"message"_s, row.Message);
    q.BindDateTime(u"createat"_s, row.When.isValid() ? row.When.toLocalTime() : QDateTime::currentDateTime());
}

const QString kLostCommit = u"\n(마지막 저장이 끝났는지 확인하지 못했습니다. History에 기록되었을 수 있습니다.)"_s;
} // namespace

TSendLedger::TSendLedger(TConnection& link, QString churchCode)
    : m_link(link), m_churchCode(std::move(churchCode)), m_read(&link, u"LedgerRead"_s),
      m_update(&link, u"LedgerUpdate"_s)
{
}

int TSendLedger::ReadBalance(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select CodeCharged, CodeCharged2, Codelevel from CodeList "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.Open();
    const TField level = q.FieldByName(u"Codelevel"_s);
    return level.IsNull() ? 0 : int(level.AsInteger());
}

int TSendLedger::ReadBalance()
{
    try {
        return ReadBalance(m_read, m_churchCode);
    } catch (const AppError&) {
        // A link kept idle between batches may have been dropped by the
        // server; a read is safe to make again on a new one.
        if (m_link.Connected())
            throw;
        return ReadBalance(m_read, m_churchCode);
    }
}

TDeliveryTable TSendLedger::DeliveryTable()
{
    if (!m_delivery)
        m_delivery = TDeliveryLedger::Probe(m_link);
    return *m_delivery;
}

AttemptJournal::Availability TSendLedger::Journal()
{
    if (!m_journal) {
        m_journal = m_journalTable = AttemptJournal::Probe(m_link);
        // The delivery rows are what tells a message already logged from one
        // still to be settled: without them no attempt could be settled safely.
        if (*m_journal == AttemptJournal::Availability::Available && !KeepsDelivery())
            m_journal = AttemptJournal::Availability::Missing;
    }
    return *m_journal;
}

// A conflict (deadlock, lock wait timeout, a cluster's certification) kept
// nothing: it is tried again soon, a few times. Any other failure is tried
// again on a new link (the server may have restarted) after the next of
// RetryDelays. A commit whose answer was lost with the link is looked up
// with `committed` before anything is tried again, so that nothing is done
// twice; without that look-up, the error is final and says the last save may
// have gone through (`lostText`).
template <class T>
T TSendLedger::Transact(const std::function<T()>& work, const std::function<bool()>& committed,
                        const QString& lostText)
{
    std::optional<T> unconfirmed; // what a commit whose answer was lost would have given
    std::chrono::milliseconds conflictWait(10);
    const auto conflictsUntil = std::chrono::steady_clock::now() + ConflictPatience;
    size_t failures = 0;
    for (;;) {
        try {
            if (unconfirmed) {
                if (committed()) // it went through
                    return *unconfirmed;
                unconfirmed.reset();
            }
            m_link.StartTransaction();
            T result = work();
            try {
                m_link.Commit();
            } catch (const AppError& e) {
                if (!m_link.Connected()) {
                    if (!committed)
                        throw AppError(e.message() + lostText);
                    unconfirmed = result;
                }
                throw;
            }
            return result;
        } catch (const TDatabaseError& e) {
            m_link.Rollback();
            // A conflict (a deadlock, a lock wait, a cluster's certification)
            // kept nothing: tried again after a growing wait, for a while.
            if (e.Conflict() && !unconfirmed &&
                std::chrono::steady_clock::now() + conflictWait < conflictsUntil) {
                std::this_thread::sleep_for(
                    conflictWait + std::chrono::milliseconds(
                                       QRandomGenerator::global()->bounded(int(conflictWait.count()) + 1)));
                conflictWait = std::min(conflictWait * 2, std::chrono::milliseconds(2000));
                continue;
            }
            if (failures >= RetryDelays.size())
                throw AppError(e.message() + (unconfirmed ? lostText : QString()));
            m_link.Close();
            std::this_thread::sleep_for(RetryDelays[failures++]);
        } catch (...) {
            m_link.Rollback();
            throw;
        }
    }
}

bool TSendLedger::TakeUnit()
{
    TQuery& q = m_update;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update CodeList set Codelevel = Codelevel-1 "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    // Taken only if one is left: however many desktops send at once, the
    // balance never goes below zero.
    q.AddSQL(u" and Codelevel > 0"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();
    if (q.RowsAffected() > 1)
        throw AppError(u"이 기관의 계정 행이 둘 이상이어서 잔액을 차감할 수 없습니다. 관리자에게 알려 주세요."_s);
    return q.RowsAffected() == 1;
}

std::optional<qint64> TSendLedger::ReserveIn(const TAttemptRecord& attempt, bool journal)
{
    if (m_link.Isolated())
        return AttemptJournal::Procedure::Reserve(m_update, attempt);
    // A unit owed for a message logged when none was left is taken first.
    bool taken = false;
    if (journal) {
        if (const qint64 owed = AttemptJournal::OldestOwed(m_read, m_churchCode); owed >= 0) {
            if (!TakeUnit())
                return std::nullopt;
            // Another reservation paid it meanwhile: this unit is the attempt's.
            taken = AttemptJournal::Claim(m_update, m_churchCode, owed) == 0;
        }
    }
    if (!taken && !TakeUnit())
        return std::nullopt;
    if (!journal)
        return -1;
    return AttemptJournal::Insert(m_update, m_churchCode, attempt);
}

std::optional<qint64> TSendLedger::Reserve(const TAttemptRecord& attempt) { return ReserveWith(attempt, nullptr); }

bool TSendLedger::KeepsSchedule()
{
    if (!m_schedule)
        m_schedule = Journalled() && ScheduleRecord::Exists(m_link);
    return *m_schedule;
}

std::optional<qint64> TSendLedger::Reserve(const TAttemptRecord& attempt, const ScheduleRecord::Entry& entry)
{
    // A message held for days keeps its unit by its attempt: no journal, no schedule.
    if (!KeepsSchedule())
        throw AppError(u"예약 발송에 필요한 표(smsattempt, smsschedule)가 없습니다."_s);
    return ReserveWith(attempt, &entry);
}

std::optional<qint64> TSendLedger::ReserveWith(const TAttemptRecord& attempt, const ScheduleRecord::Entry* entry)
{
    const bool journal = Journalled();
    std::optional<qint64> inserted;
    const std::function<std::optional<qint64>()> work = [&]() -> std::optional<qint64> {
        inserted = ReserveIn(attempt, journal);
        if (inserted && entry)
            ScheduleRecord::Insert(m_update, m_churchCode, *inserted, *entry);
        return inserted;
    };
    std::function<bool()> committed;
    if (journal)
        committed = [&] { return inserted && AttemptJournal::Exists(m_read, m_churchCode, *inserted); };
    return Transact(work, committed, u"\n(차감이 저장되었는지 확인하지 못하여 이 수신자에게는 보내지 않았습니다.)"_s);
}

qint64 TSendLedger::InsertLog(const TLogRow& row)
{
    TQuery& q = m_update;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"insert into smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode)"_s);
    q.AddSQL(u" values (:name, :hand_phone, :sender, :sender_phone, :message, :createat, :churchcode)"_s);
    BindLogRow(q, row);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();
    return q.LastInsertId().isValid() ? q.LastInsertId().toLongLong() : -1;
}

qint64 TSendLedger::WriteLogged(const TLogRow& row)
{
    const qint64 id = InsertLog(row);
    try {
        InsertDelivery(id, row);
    } catch (const TDatabaseError& e) {
        if (e.code() == 1062) // the identifier is on another history row
            throw IdentifierTaken();
        throw;
    }
    return id;
}

void TSendLedger::InsertDelivery(qint64 logId, const TLogRow& row)
{
    // The message's identifier goes with its history row, in the same
    // transaction, so that its delivery report can be asked for and the
    // message is never taken for another one.
    if (row.Sid.isEmpty() || logId < 0 || !KeepsDelivery())
        return;
    TQuery& q = m_update;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"insert into smsdelivery (smslog_id, churchcode, sid, hand_phone, status, error_code, updated_at)"_s);
    q.AddSQL(u" values (:smslogid, :churchcode, :sid, :hand_phone, :status, :errorcode, :updatedat)"_s);
    q.BindInteger(u"smslogid"_s, logId);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"sid"_s, row.Sid);
    q.BindText(u"hand_phone"_s, row.Number);
    q.BindText(u"status"_s, row.Status.isEmpty() ? u"queued"_s : row.Status);
    if (row.ErrorCode)
        q.BindInteger(u"errorcode"_s, *row.ErrorCode);
    else
        q.BindNull(u"errorcode"_s);
    q.BindDateTime(u"updatedat"_s, QDateTime::currentDateTime());
    q.ExecSQL();
}

void TSendLedger::ReturnUnit()
{
    TQuery& q = m_update;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update CodeList set Codelevel = Codelevel+1 "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();
}

bool TSendLedger::LogRowExists(qint64 id, const QString& number)
{
    if (id < 0)
        return false;
    TQuery& q = m_read;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smslog "_s);
    // A locking read waits for the earlier transaction, should it still be
    // open on the server, and so sees how it ended.
    q.AddSQL(u"where id = :id and churchcode = :churchcode and hand_phone = :hand_phone lock in share mode"_s);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"hand_phone"_s, number);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

std::optional<TSendLedger::Recorded> TSendLedger::RecordThrough(qint64 attemptId, const TLogRow& row,
                                                                 const TAttemptRecord* next)
{
    // Isolated: one call does what the shared link does in six statements
    // (claim, history row, delivery row, the owed unit, the next unit and
    // its attempt), each still only for this organisation.
    TQuery& q = m_update;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"call merolin_record(:attempt, :name, :hand_phone, :sender, :sender_phone, :message, :createat, :sid,"_s);
    q.AddSQL(u" :status, :errorcode, :updatedat, :reserve, :n_batch, :n_owner, :n_name, :n_hand_phone, :n_sender,"_s);
    q.AddSQL(u" :n_sender_phone, :n_message, :n_body, :n_from_phone, @merolin_log, @merolin_next)"_s);
    q.BindInteger(u"attempt"_s, attemptId);
    BindLogRow(q, row);
    q.BindText(u"sid"_s, row.Sid);
    q.BindText(u"status"_s, row.Status.isEmpty() ? u"queued"_s : row.Status);
    if (row.ErrorCode)
        q.BindInteger(u"errorcode"_s, *row.ErrorCode);
    else
        q.BindNull(u"errorcode"_s);
    q.BindDateTime(u"updatedat"_s, QDateTime::currentDateTime());
    q.BindInteger(u"reserve"_s, next ? 1 : 0);
    AttemptJournal::BindAttempt(q, next ? *next : TAttemptRecord(), u"n_"_s);
    try {
        q.ExecSQL();
    } catch (const TDatabaseError& e) {
        if (e.code() == 1062) // the identifier is on another history row
            throw IdentifierTaken();
        throw;
    }
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select @merolin_log as log, @merolin_next as next"_s);
    q.Open();
    if (q.Value(0, 0).isNull())
        return std::nullopt; // another desktop settled it while the answer was on its way
    Recorded done;
    done.LogId = q.Value(0, 0).toLongLong();
    if (next && !q.Value(0, 1).isNull())
        done.Next = q.Value(0, 1).toLongLong();
    return done;
}

qint64 TSendLedger::Record(qint64 attemptId, const TLogRow& row)
{
    return RecordAndReserve(attemptId, row, nullptr).LogId;
}

TSendLedger::Recorded TSendLedger::RecordAndReserve(qint64 attemptId, const TLogRow& row, const TAttemptRecord* next)
{
    const bool journal = next && Journalled();
    qint64 written = -1;
    bool claimed = true;
    const std::function<Recorded()> work = [&] {
        written = -1;
        if (m_link.Isolated()) {
            const std::optional<Recorded> done = RecordThrough(attemptId, row, next);
            claimed = done.has_value();
            if (done)
                written = done->LogId;
            return done.value_or(Recorded());
        }
        if (attemptId >= 0 && AttemptJournal::Claim(m_update, m_churchCode, attemptId) == 0) {
            // Another desktop settled it while the answer was on its way.
            claimed = false;
            return Recorded();
        }
        claimed = true;
        Recorded done;
        written = WriteLogged(row);
        done.LogId = written;
        if (next)
            done.Next = ReserveIn(*next, journal);
        return done;
    };
    Recorded result;
    try {
        result = Transact(work, std::function<bool()>([&] { return LogRowExists(written, row.Number); }), kLostCommit);
    } catch (const IdentifierTaken&) {
        // A look-up elsewhere took this message for another attempt of the
        // same number and text: it is logged and charged once there. That
        // attempt's own message, if it was made, is still free; this one
        // stays open in doubt, for a look-up to give it that message or,
        // where there is none, its unit back.
        Recorded elsewhere;
        elsewhere.LogId = LogIdOf(row.Sid).value_or(-1);
        Note(attemptId, AttemptJournal::InDoubt);
        return elsewhere;
    }
    if (claimed)
        return result;
    Recorded elsewhere;
    if (const std::optional<qint64> known = LogIdOf(row.Sid)) {
        elsewhere.LogId = *known;
        return elsewhere;
    }
    // Settled elsewhere as never made, its unit given back, and the message
    // went out all the same. It is logged now and charged where a unit is
    // left; where none is, the unit is owed and the next reservation takes
    // it, so that the balance never goes below zero.
    const bool keepsOwed = Journalled();
    const std::function<qint64()> charge = [&] {
        written = WriteLogged(row);
        if (m_link.Isolated()) {
            TAttemptRecord late;
            late.Owner = AttemptOwner::ThisProcess();
            late.Name = row.Name;
            late.Number = row.Number;
            late.Sender = row.Sender;
            late.SenderPhone = row.SenderPhone;
            late.Message = row.Message;
            late.Sid = row.Sid;
            AttemptJournal::Procedure::ChargeLate(m_update, late);
            return written;
        }
        if (!TakeUnit() && keepsOwed) {
            TAttemptRecord owed;
            owed.Batch = u"owed"_s;
            owed.Owner = AttemptOwner::ThisProcess();
            owed.Name = row.Name;
            owed.Number = row.Number;
            owed.Sender = row.Sender;
            owed.SenderPhone = row.SenderPhone;
            owed.Message = row.Message;
            owed.Body = row.Message;
            owed.Sid = row.Sid;
            AttemptJournal::InsertOwed(m_update, m_churchCode, owed);
        }
        return written;
    };
    try {
        elsewhere.LogId =
            Transact(charge, std::function<bool()>([&] { return LogRowExists(written, row.Number); }), kLostCommit);
    } catch (const IdentifierTaken&) {
        elsewhere.LogId = LogIdOf(row.Sid).value_or(-1); // logged meanwhile, and charged there
    }
    return elsewhere;
}

bool TSendLedger::GiveBack(qint64 attemptId) { return GiveBackWith(attemptId, nullptr); }

bool TSendLedger::GiveBack(qint64 attemptId, const ScheduleRecord::Outcome& outcome)
{
    return GiveBackWith(attemptId, &outcome);
}

bool TSendLedger::GiveBackWith(qint64 attemptId, const ScheduleRecord::Outcome* outcome)
{
    const bool record = outcome && attemptId >= 0 && KeepsSchedule();
    const std::function<bool()> work = [&] {
        bool given = false;
        if (m_link.Isolated()) {
            given = AttemptJournal::Procedure::GiveBack(m_update, attemptId);
        } else if (attemptId < 0 || AttemptJournal::Claim(m_update, m_churchCode, attemptId) > 0) {
            ReturnUnit();
            given = true;
        }
        // Whoever gave the unit back writes the row of a message sent later.
        if (given && record)
            ScheduleRecord::Update(m_update, m_churchCode, attemptId, *outcome);
        return given;
    };
    std::function<bool()> committed;
    if (attemptId >= 0)
        committed = [&] { return !AttemptJournal::Exists(m_read, m_churchCode, attemptId); };
    return Transact(work, committed, u"\n(차감을 되돌렸는지 확인하지 못했습니다.)"_s);
}

void TSendLedger::Touch(qint64 attemptId)
{
    if (attemptId < 0)
        return;
    try {
        AttemptJournal::Touch(m_update, m_churchCode, attemptId);
    } catch (const AppError&) {
        // Its time stays the first request's: the look-up's window is the wider.
    }
}

int TSendLedger::ReadOwed()
{
    return Journalled() ? AttemptJournal::CountOwed(m_read, m_churchCode) : 0;
}

void TSendLedger::Note(qint64 attemptId, const QString& state, const QString& sid)
{
    if (attemptId < 0)
        return;
    try {
        AttemptJournal::Mark(m_update, m_churchCode, attemptId, state, sid);
    } catch (const AppError&) {
        // The attempt stays open as it is; settling it looks the message up.
    }
}

QList<TAttemptRecord> TSendLedger::OpenAttempts(const QString& owner, qint64 othersAfterSeconds)
{
    if (!Journalled())
        return {};
    QList<TAttemptRecord> open = AttemptJournal::Open(m_read, m_churchCode, owner, othersAfterSeconds);
    // A request to hold a message whose answer was lost: when it was to leave.
    if (KeepsSchedule() && !open.isEmpty()) {
        const QHash<qint64, QDateTime> times = ScheduleRecord::RequestedSendTimes(m_read, m_churchCode);
        for (TAttemptRecord& a : open)
            a.SendAt = times.value(a.Id);
    }
    return open;
}

std::optional<qint64> TSendLedger::LogIdOf(const QString& sid)
{
    if (sid.isEmpty() || !KeepsDelivery())
        return std::nullopt;
    TQuery& q = m_read;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select smslog_id from smsdelivery where sid = :sid"_s);
    q.BindText(u"sid"_s, sid);
    q.Open();
    if (q.RecordCount() == 0)
        return std::nullopt;
    return q.Value(0, 0).toLongLong();
}

QDateTime TSendLedger::DatabaseNow()
{
    TQuery& q = m_read;
    q.Close();
    q.ClearSQL();
    // As text: a UTC time may not exist in the desktop's own zone.
    q.AddSQL(u"select date_format(utc_timestamp(), '%Y-%m-%dT%H:%i:%s') as now"_s);
    q.Open();
    const QString now = q.Value(0, 0).toString();
    return QDateTime(QDate::fromString(now.left(10), Qt::ISODate),
                     QTime::fromString(now.mid(11), Qt::ISODate), Qt::UTC);
}

TSendLedger::Settled TSendLedger::SettleSent(const TAttemptRecord& attempt, const TGatewayMessage& message)
{
    // A message sent later is logged at the time it left.
    const QDateTime when = !attempt.SendAt.isValid() ? attempt.Created
                           : message.Sent.isValid()  ? message.Sent
                                                     : attempt.SendAt;
    const TLogRow row{attempt.Name,    attempt.Number, attempt.Sender,    attempt.SenderPhone,
                      attempt.Message, message.Sid,    message.Status,    message.ErrorCode,
                      when};
    const bool record = attempt.Id >= 0 && KeepsSchedule();
    if (attempt.Id < 0) {
        if (const std::optional<qint64> known = LogIdOf(message.Sid))
            return {Settled::How::Taken, *known};
    }
    qint64 written = -1;
    const std::function<Settled()> work = [&]() -> Settled {
        written = -1;
        if (attempt.Id >= 0 && AttemptJournal::Claim(m_update, m_churchCode, attempt.Id) == 0)
            return {Settled::How::Elsewhere, -1};
        written = WriteLogged(row);
        if (record)
            ScheduleRecord::Update(m_update, m_churchCode, attempt.Id,
                                   {ScheduleRecord::Sent, message.Sid, message.ErrorCode, when, written});
        return {Settled::How::Logged, written};
    };
    try {
        return Transact(work, std::function<bool()>([&] { return LogRowExists(written, row.Number); }), kLostCommit);
    } catch (const IdentifierTaken&) {
        return {Settled::How::Taken, LogIdOf(message.Sid).value_or(-1)};
    }
}

bool TSendLedger::SettleNotSent(const TAttemptRecord& attempt)
{
    // A message to be sent later that the gateway never made: its row says failed.
    if (attempt.Id >= 0 && attempt.SendAt.isValid() && KeepsSchedule())
        return GiveBack(attempt.Id, {ScheduleRecord::Failed, {}, {}, {}, -1});
    return GiveBack(attempt.Id);
}

bool TSendLedger::Release(qint64 attemptId)
{
    const std::function<bool()> work = [&] {
        if (m_link.Isolated())
            return AttemptJournal::Procedure::Release(m_update, attemptId);
        if (!AttemptJournal::Release(m_update, m_churchCode, attemptId))
            return false;
        ReturnUnit();
        return true;
    };
    return Transact(work, std::function<bool()>(), u"\n(차감을 되돌렸는지 확인하지 못했습니다.)"_s);
}

bool TSendLedger::MarkScheduled(qint64 attemptId, const QString& sid)
{
    const std::function<bool()> work = [&] { return MarkScheduledIn(attemptId, sid); };
    return Transact(work, std::function<bool()>(), u"\n(예약을 기록했는지 확인하지 못했습니다.)"_s);
}

std::optional<qint64> TSendLedger::MarkScheduledAndReserve(qint64 attemptId, const QString& sid,
                                                           const TAttemptRecord* next,
                                                           const ScheduleRecord::Entry* nextEntry)
{
    const std::function<std::optional<qint64>()> work = [&]() -> std::optional<qint64> {
        MarkScheduledIn(attemptId, sid);
        if (!next || !nextEntry)
            return std::nullopt;
        const std::optional<qint64> reserved = ReserveIn(*next, true);
        if (reserved)
            ScheduleRecord::Insert(m_update, m_churchCode, *reserved, *nextEntry);
        return reserved;
    };
    return Transact(work, std::function<bool()>(), u"\n(예약을 기록했는지 확인하지 못했습니다.)"_s);
}

bool TSendLedger::MarkScheduledIn(qint64 attemptId, const QString& sid)
{
    AttemptJournal::Mark(m_update, m_churchCode, attemptId, AttemptJournal::Scheduled, sid);
    return ScheduleRecord::Update(m_update, m_churchCode, attemptId, {ScheduleRecord::Scheduled, sid, {}, {}, -1});
}

void TSendLedger::MarkRecord(qint64 attemptId, const ScheduleRecord::Outcome& outcome)
{
    if (attemptId < 0 || !KeepsSchedule())
        return;
    try {
        ScheduleRecord::Update(m_update, m_churchCode, attemptId, outcome);
    } catch (const AppError&) {
        // The books are right either way; the row says less.
    }
}

QList<TAttemptRecord> TSendLedger::ScheduledAttempts()
{
    if (!KeepsSchedule())
        return {};
    return AttemptJournal::OfState(m_read, m_churchCode, AttemptJournal::Scheduled);
}
