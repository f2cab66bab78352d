/*
 * Asks the gateway about held messages or cancels them, and carries its answers into the ledger.
 * Refresh and Cancel read rows of the record, then load the attempts behind them into m_attempts,
 * and let Each run the requests through the pool. Successful answers go to Settle, which gives a
 * unit back or logs a sent message, and counts the result in the Summary. CancelNumbers only picks
 * row ids and passes them to Cancel. Errors met on the way are gathered in the Summary, while
 * Pending lets them reach its caller.
 */
#include "messaging/books/ScheduledSends.h"

#include "messaging/books/SendLedger.h"
#include "messaging/gateway/GatewayErrors.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/gateway/MessageList.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "platform/AppError.h"

using namespace Qt::StringLiterals;

namespace {
QString messagePath(const QString& sid) { return u"/Messages/"_s + sid + u".json"_s; }

QString answerText(const TGatewayPool::Answer& a) { return a.Error ? a.Error->message() : a.ResultText(); }
} // namespace

QList<ScheduleRecord::Row> TScheduledSends::Pending()
{
    if (!m_ledger.KeepsSchedule())
        return {};
    TQuery q(&m_ledger.Link(), u"SchedulePending"_s);
    return ScheduleRecord::List(q, m_ledger.ChurchCode(), {ScheduleRecord::Requested, ScheduleRecord::Scheduled});
}

// Keeps each text once, so fifty rows refused for the same reason give one line.
void TScheduledSends::Fail(Summary& summary, const QString& error)
{
    if (!error.isEmpty() && !summary.Errors.contains(error))
        summary.Errors.append(error);
}

// Keeps the pool full and matches answers to rows by tag, since they may arrive in another order
// than the requests left. A stop only prevents new requests: those in flight are still waited for
// and settled.
template <class StartFn, class AnswerFn>
void TScheduledSends::Each(qsizetype count, const StartFn& start, const AnswerFn& answer, Summary& summary)
{
    m_pool.BeginTask();
    qsizetype next = 0;
    while (!summary.GatewayUnreachable) {
        while (next < count && m_pool.InFlight() < m_pool.Capacity() && !Stopped()) {
            try {
                start(next, quint64(next));
            } catch (const AppError& e) {
                Fail(summary, e.message());
                // Ends the outer loop too; the rows not yet asked about stay as they are in the
                // record.
                summary.GatewayUnreachable = true;
                break;
            }
            ++next;
        }
        // Nothing in flight after the filling loop means that all rows are answered or that the
        // work was stopped.
        if (m_pool.InFlight() == 0)
            break;
        for (TGatewayPool::Answer& a : m_pool.Wait(std::chrono::milliseconds(1000))) {
            if (a.Tag >= quint64(count))
                continue;
            // Nothing more can be asked now: no gateway, or the account refused.
            if (a.Status == 0 || a.Status == 401 || a.Status == 403) {
                summary.GatewayUnreachable = true;
                Fail(summary, answerText(a));
                // Goes on with the answers already received, so that a good one in the same batch
                // is still settled.
                continue;
            }
            try {
                answer(qsizetype(a.Tag), a);
            } catch (const AppError& e) {
                // A failure to settle one row is noted and the other rows go on.
                Fail(summary, e.message());
            }
        }
    }
    // Leaves requests in flight only after GatewayUnreachable. A cancel dropped here may still
    // have reached the gateway; its row stays scheduled, and Refresh settles it once its time has
    // come.
    m_pool.DropAll();
}

void TScheduledSends::Settle(const ScheduleRecord::Row& row, const TGatewayMessage& message, Summary& summary)
{
    if (message.Status == u"scheduled"_s) {
        ++summary.Waiting;
        return;
    }
    if (!m_attempts.contains(row.AttemptId))
        return; // settled elsewhere meanwhile
    if (message.Status == u"canceled"_s || message.Status == u"failed"_s) {
        const bool cancelled = message.Status == u"canceled"_s;
        // False means that another desktop claimed the attempt first, so nothing is counted here.
        if (m_ledger.GiveBack(row.AttemptId, {cancelled ? ScheduleRecord::Cancelled : ScheduleRecord::Failed,
                                              message.Sid, message.ErrorCode, {}, -1}))
            ++(cancelled ? summary.Cancelled : summary.Failed);
        m_attempts.remove(row.AttemptId);
        return;
    }
    // It left: logged at the time it left, its unit spent.
    TAttemptRecord attempt = m_attempts.value(row.AttemptId);
    // Marks the attempt as one sent later: SettleSent then logs the gateway's sending time or,
    // lacking that, SendAt. Without it the row would carry the time the attempt was created.
    attempt.SendAt = row.SendAt;
    if (m_ledger.SettleSent(attempt, message).how == TSendLedger::Settled::How::Logged)
        ++summary.Sent;
    m_attempts.remove(row.AttemptId);
}

// Called after the rows are read: an attempt closed in between is absent here, and Settle passes
// its row over.
void TScheduledSends::LoadAttempts()
{
    m_attempts.clear();
    for (TAttemptRecord& a : m_ledger.ScheduledAttempts())
        m_attempts.insert(a.Id, std::move(a));
}

// Reads the balance only if a unit or a log row changed. A failed read is ignored, as the settling
// itself is already committed.
void TScheduledSends::Finish(Summary& summary)
{
    if (summary.Changed() == 0)
        return;
    try {
        summary.Balance = m_ledger.ReadBalance();
        summary.Owed = m_ledger.ReadOwed();
    } catch (const AppError&) {
    }
}

TScheduledSends::Summary TScheduledSends::Refresh()
{
    Summary summary;
    if (!m_ledger.KeepsSchedule())
        return summary;
    QList<ScheduleRecord::Row> due;
    try {
        TQuery q(&m_ledger.Link(), u"ScheduleDue"_s);
        // Requested rows are left out, as their answer is not yet kept. The database's clock gives
        // all desktops the same idea of what is due.
        due = ScheduleRecord::List(q, m_ledger.ChurchCode(), {ScheduleRecord::Scheduled},
                                   Now ? Now() : m_ledger.DatabaseNow());
        if (due.isEmpty())
            return summary;
        LoadAttempts();
    } catch (const AppError& e) {
        Fail(summary, e.message());
        return summary;
    }
    Each(
        due.size(), [&](qsizetype i, quint64 tag) { m_pool.StartGet(tag, messagePath(due.at(i).Sid)); },
        [&](qsizetype i, const TGatewayPool::Answer& a) {
            if (a.Status != 200) {
                // The row stays scheduled, so the next Refresh asks again.
                Fail(summary, answerText(a));
                return;
            }
            Settle(due.at(i), TGatewayMessage::FromJson(a.Body), summary);
        },
        summary);
    Finish(summary);
    return summary;
}

TScheduledSends::Summary TScheduledSends::Cancel(const QList<qint64>& rowIds)
{
    Summary summary;
    if (!m_ledger.KeepsSchedule() || rowIds.isEmpty())
        return summary;
    QList<ScheduleRecord::Row> held;
    try {
        TQuery q(&m_ledger.Link(), u"ScheduleCancel"_s);
        for (ScheduleRecord::Row& row : ScheduleRecord::ByIds(q, m_ledger.ChurchCode(), rowIds)) {
            if (row.State == ScheduleRecord::Scheduled && !row.Sid.isEmpty())
                held.append(std::move(row));
            else
                ++summary.NotCancelled;
        }
        LoadAttempts();
    } catch (const AppError& e) {
        Fail(summary, e.message());
        return summary;
    }
    // Gone already (sent, or cancelled by another desktop): what became of
    // it is asked and settled, once, after the cancels.
    QList<qsizetype> gone;
    Each(
        held.size(),
        [&](qsizetype i, quint64 tag) {
            m_pool.StartForm(tag, messagePath(held.at(i).Sid), {u"Status=canceled"_s});
        },
        [&](qsizetype i, const TGatewayPool::Answer& a) {
            if (a.Status == 200 || a.Status == 201) {
                const int before = summary.Cancelled;
                Settle(held.at(i), TGatewayMessage::FromJson(a.Body), summary);
                // Settle may count nothing, when the attempt was settled elsewhere, or count the
                // message as something other than cancelled.
                if (summary.Cancelled == before)
                    ++summary.NotCancelled;
                return;
            }
            if (GatewayErrorCode(a.ResultText()) == 30409) {
                // Holds indexes into held. With gone = {1, 4}, tag 1 of the second round means
                // gone.at(1) = 4, thus held.at(4).
                gone.append(i);
                return;
            }
            Fail(summary, answerText(a));
        },
        summary);
    if (!gone.isEmpty() && !summary.GatewayUnreachable) {
        Summary told;
        Each(
            gone.size(), [&](qsizetype i, quint64 tag) { m_pool.StartGet(tag, messagePath(held.at(gone.at(i)).Sid)); },
            [&](qsizetype i, const TGatewayPool::Answer& a) {
                if (a.Status == 200)
                    Settle(held.at(gone.at(i)), TGatewayMessage::FromJson(a.Body), told);
                else
                    Fail(told, answerText(a));
            },
            told);
        // Cancelled elsewhere is no cancel of this desktop's; what left is logged.
        summary.NotCancelled += int(gone.size());
        summary.Sent += told.Sent;
        summary.Failed += told.Failed;
        summary.Cancelled += told.Cancelled;
        // Takes out those whose unit this desktop gave back after all. Three gone, told as one
        // sent, one failed and one cancelled, add 3 - 1 = 2 to NotCancelled and one to each of the
        // other counts.
        summary.NotCancelled -= told.Cancelled;
        for (const QString& e : std::as_const(told.Errors))
            Fail(summary, e);
        summary.GatewayUnreachable = summary.GatewayUnreachable || told.GatewayUnreachable;
    }
    Finish(summary);
    return summary;
}

// The keys must come from PhoneNumbers::Key, because the record keeps numbers as typed and they
// are compared by key. Cancel reads the rows again, so one settled in the meantime is counted as
// NotCancelled.
TScheduledSends::Summary TScheduledSends::CancelNumbers(const QSet<QString>& keys)
{
    if (keys.isEmpty() || !m_ledger.KeepsSchedule())
        return {};
    QList<qint64> ids;
    try {
        TQuery q(&m_ledger.Link(), u"ScheduleNumbers"_s);
        for (const ScheduleRecord::Row& row :
             ScheduleRecord::List(q, m_ledger.ChurchCode(), {ScheduleRecord::Scheduled}))
            if (keys.contains(PhoneNumbers::Key(row.Number)))
                ids.append(row.Id);
    } catch (const AppError& e) {
        Summary summary;
        Fail(summary, e.message());
        return summary;
    }
    return Cancel(ids);
}
