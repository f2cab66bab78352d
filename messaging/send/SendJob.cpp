#include "messaging/send/SendJob.h"

#include "messaging/gateway/GatewayAnswer.h"
#include "messaging/gateway/GatewayErrors.h"

#include "messaging/books/SendLedger.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/gateway/MessageList.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "platform/AppError.h"

#include <QUuid>

#include <algorithm>
#include <deque>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

void TSendCounts::add(TRecipientOutcome outcome)
{
    ++Done;
    switch (outcome) {
    case TRecipientOutcome::Sent:
        ++Sent;
        break;
    case TRecipientOutcome::Refused:
        ++Refused;
        break;
    case TRecipientOutcome::Unknown:
        ++Unknown;
        break;
    case TRecipientOutcome::SentNotRecorded:
        ++NotRecorded;
        break;
    case TRecipientOutcome::NotAttempted:
        ++NotAttempted;
        break;
    case TRecipientOutcome::Scheduled:
        ++Scheduled;
        break;
    }
}

TSendCounts TSendJobReport::Counts() const
{
    TSendCounts counts;
    counts.Total = int(Results.size());
    for (const TRecipientResult& r : Results)
        counts.add(r.Outcome);
    return counts;
}

namespace {

// A recipient answered 429, waiting to be sent again on its reserved unit.
struct Resend
{
    int index;
    Clock::time_point at;
};

bool reachedTheGateway(GatewayStage stage)
{
    return stage == GatewayStage::Send || stage == GatewayStage::ReadStatus;
}

// The balance shown while a batch runs is read at most this often.
constexpr auto kBalanceInterval = std::chrono::milliseconds(50);

} // namespace

TSendJobReport TSendJobRunner::Run(const TSendJob& job, const std::atomic<bool>& cancel,
                                   const ProgressFn& progress)
{
    const int n = int(job.Recipients.size());
    TSendJobReport report;
    report.Started = QDateTime::currentDateTimeUtc();
    report.Batch = job.Batch.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : job.Batch;
    report.Recipients = job.Recipients;
    report.Results.resize(n);
    TSendCounts counts;
    counts.Total = n;
    std::vector<bool> settled(size_t(n), false);
    std::vector<bool> reserved(size_t(n), false);
    std::vector<int> resends(size_t(n), 0);
    std::vector<Resend> waiting;
    Clock::time_point pausedUntil{};
    Clock::time_point balanceRead{};
    bool balanceStale = false;
    int next = 0;
    std::optional<int> balance;
    int owed = 0;
    bool stopping = false;
    const QString owner = Owner.isEmpty() ? AttemptOwner::ThisProcess() : Owner;
    // Recipients whose unit was reserved with an answer's history row, to be
    // sent next, in order.
    std::deque<int> ready;
    const auto attemptOf = [&](int index) {
        const TSendRecipient& who = job.Recipients.at(index);
        return TAttemptRecord{-1, report.Batch, owner, who.Name, who.Number, job.SenderName, job.SenderNumber,
                              job.MessageOf(index), job.BodyOf(index), m_pool.Settings().App.Name(), QDateTime(), 0,
                              QString(), QString(), who.SendAt};
    };

    const bool scheduled = job.Scheduled();
    const auto entryOf = [&](int index) {
        const TSendRecipient& who = job.Recipients.at(index);
        return ScheduleRecord::Entry{report.Batch, who.Name, who.Number, job.MessageOf(index), who.SendAt, who.Zone,
                                     job.ScheduledBy};
    };
    // The fields that ask the gateway to hold a message until its time.
    const auto scheduleFields = [&](int index) {
        return QStringList{u"MessagingServiceSid="_s + job.ServiceSid, u"ScheduleType=fixed"_s,
                           u"SendAt="_s + job.Recipients.at(index).SendAt.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s)};
    };

    const auto tell = [&] {
        if (progress)
            progress({counts, balance, owed});
    };
    const auto stop = [&](TSendStop why, const QString& text) {
        if (stopping)
            return;
        stopping = true;
        report.Stop = why;
        report.ErrorText = text;
    };
    const auto settle = [&](int i, TRecipientOutcome outcome, const QString& detail) {
        report.Results[i].Outcome = outcome;
        report.Results[i].Detail = detail;
        settled[size_t(i)] = true;
        counts.add(outcome);
    };
    const auto readBalance = [&] {
        try {
            balance = m_ledger.ReadBalance();
            owed = m_ledger.ReadOwed();
            balanceRead = Clock::now();
            balanceStale = false;
            return true;
        } catch (const AppError& e) {
            stop(TSendStop::DatabaseError, e.message());
            return false;
        }
    };
    // No message was made for this recipient: its unit goes back.
    const auto giveBack = [&](int i, TRecipientOutcome outcome, const QString& detail) {
        TRecipientResult& r = report.Results[i];
        try {
            if (reserved[size_t(i)] && scheduled)
                m_ledger.GiveBack(r.AttemptId, {ScheduleRecord::Failed, {}, GatewayErrorCode(detail), {}, -1});
            else if (reserved[size_t(i)])
                m_ledger.GiveBack(r.AttemptId);
            reserved[size_t(i)] = false;
            r.AttemptId = -1;
            balanceStale = true;
        } catch (const AppError& e) {
            // The attempt stays open with its unit; the look-up settles it.
            stop(TSendStop::DatabaseError, e.message());
        }
        settle(i, outcome, detail);
    };
    // Whether the message went out cannot be known: neither sent again nor
    // given back until the gateway tells.
    const auto inDoubt = [&](int i, const QString& detail) {
        m_ledger.Note(report.Results[i].AttemptId, AttemptJournal::InDoubt);
        settle(i, TRecipientOutcome::Unknown, detail);
    };

    try {
        report.Journalled = m_ledger.Journalled();
    } catch (const AppError& e) {
        stop(TSendStop::DatabaseError, e.message());
    }
    if (!stopping && readBalance() && job.TestWholeBatch && n > *balance)
        stop(TSendStop::OverBalance, QString());
    tell();

    for (;;) {
        if (cancel.load())
            stop(TSendStop::Cancelled, QString());

        // Start what may start: a resend that is due, else the next recipient.
        while (!stopping && m_pool.InFlight() < m_pool.Capacity()) {
            const Clock::time_point now = Clock::now();
            if (now < pausedUntil)
                break;
            const auto due = std::min_element(waiting.begin(), waiting.end(),
                                              [](const Resend& a, const Resend& b) { return a.at < b.at; });
            const bool resend = due != waiting.end() && due->at <= now;
            if (!resend && ready.empty() && next >= n)
                break;
            int index = 0;
            if (resend) {
                index = due->index;
                waiting.erase(due);
            } else if (!ready.empty()) {
                index = ready.front();
                ready.pop_front();
            } else {
                index = next;
                std::optional<qint64> attempt;
                try {
                    attempt = scheduled ? m_ledger.Reserve(attemptOf(index), entryOf(index))
                                        : m_ledger.Reserve(attemptOf(index));
                } catch (const AppError& e) {
                    // Nothing is reserved, so nothing is sent.
                    ++next;
                    settle(index, TRecipientOutcome::NotAttempted, e.message());
                    stop(TSendStop::DatabaseError, e.message());
                    break;
                }
                if (!attempt) {
                    // No unit left: an answer still to come may give one back.
                    if (m_pool.InFlight() > 0 || !waiting.empty())
                        break;
                    readBalance();
                    stop(TSendStop::NoBalance, QString());
                    break;
                }
                ++next;
                reserved[size_t(index)] = true;
                report.Results[index].AttemptId = *attempt;
                balanceStale = true;
            }
            report.Results[index].RequestedAt = QDateTime::currentDateTimeUtc();
            try {
                if (scheduled)
                    m_pool.Start(quint64(index), PhoneNumbers::Destination(job.Recipients.at(index).Number),
                                 job.BodyOf(index), scheduleFields(index));
                else
                    m_pool.Start(quint64(index), PhoneNumbers::Destination(job.Recipients.at(index).Number),
                                 job.BodyOf(index));
            } catch (const GatewayTransportError& e) {
                giveBack(index, TRecipientOutcome::NotAttempted, e.message());
                stop(TSendStop::GatewayError, e.message());
            }
        }
        // The top bar counts units reserved for requests in flight as spent.
        if (balanceStale && Clock::now() - balanceRead >= kBalanceInterval && !stopping) {
            readBalance();
            tell();
        }

        const bool nothingLeft = next >= n && waiting.empty() && ready.empty();
        if (m_pool.InFlight() == 0 && (stopping || nothingLeft))
            break;

        // Wait for answers; with none to wait for, until the pause for the
        // resends is over (it lasts at least as long as each of them waits).
        std::chrono::milliseconds timeout(1000);
        if (m_pool.InFlight() == 0)
            timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(pausedUntil - Clock::now()),
                                 std::chrono::milliseconds(0), timeout);
        for (TGatewayPool::Answer& a : m_pool.Wait(timeout)) {
            // Only this job's requests, each answered once.
            if (a.Tag >= quint64(n) || settled[size_t(a.Tag)] || !reserved[size_t(a.Tag)])
                continue;
            const int i = int(a.Tag);
            const TSendRecipient& who = job.Recipients.at(i);
            const GatewayAnswer::Meaning meaning =
                a.Status > 0 ? GatewayAnswer::Of(a.Status, a.Body) : GatewayAnswer::Meaning::InDoubt;
            if (a.Status > 0 && meaning == GatewayAnswer::Meaning::Sent) {
                const TGatewayMessage taken = TGatewayMessage::FromJson(a.Body);
                TRecipientResult& r = report.Results[i];
                r.Sid = taken.Sid;
                // Held until its time, or gone out now.
                const bool held = scheduled && taken.Status == u"scheduled"_s;
                // The place this answer frees goes to the next recipient,
                // whose unit is reserved in the same commit (once a message
                // that was to be held went out, no more is asked).
                const bool reserveNext = (held || !scheduled) && !stopping && !cancel.load() && next < n
                    && waiting.empty() && int(ready.size()) + m_pool.InFlight() < m_pool.Capacity();
                const TAttemptRecord nextAttempt = reserveNext ? attemptOf(next) : TAttemptRecord();
                if (held) {
                    // The unit stays reserved by its attempt, which becomes the schedule's.
                    const ScheduleRecord::Entry nextEntry = reserveNext ? entryOf(next) : ScheduleRecord::Entry();
                    try {
                        const std::optional<qint64> nextId = m_ledger.MarkScheduledAndReserve(
                            r.AttemptId, r.Sid, reserveNext ? &nextAttempt : nullptr,
                            reserveNext ? &nextEntry : nullptr);
                        reserved[size_t(i)] = false;
                        settle(i, TRecipientOutcome::Scheduled, QString());
                        if (nextId) {
                            reserved[size_t(next)] = true;
                            report.Results[next].AttemptId = *nextId;
                            balanceStale = true;
                            ready.push_back(next++);
                        }
                    } catch (const AppError& e) {
                        // Left in doubt without its identifier: the look-up finds
                        // it held and makes it the schedule's, never a send.
                        inDoubt(i, e.message());
                        stop(TSendStop::DatabaseError, e.message());
                    }
                    tell();
                    continue;
                }
                // The message went out: its reserved unit stays spent, and its
                // history row is written now, in the order the answers come.
                const qint64 attemptId = r.AttemptId;
                try {
                    const TSendLedger::Recorded done = m_ledger.RecordAndReserve(
                        r.AttemptId,
                        {who.Name, who.Number, job.SenderName, job.SenderNumber, job.MessageOf(i), taken.Sid,
                         taken.Status, taken.ErrorCode, QDateTime()},
                        reserveNext ? &nextAttempt : nullptr);
                    r.LogId = done.LogId;
                    r.AttemptId = -1;
                    reserved[size_t(i)] = false;
                    if (done.Next) {
                        reserved[size_t(next)] = true;
                        report.Results[next].AttemptId = *done.Next;
                        ready.push_back(next++);
                    }
                    settle(i, TRecipientOutcome::Sent, QString());
                    if (scheduled) {
                        // To be held, and sent at once: charged and logged as
                        // sent, and nothing more is asked to be held.
                        m_ledger.MarkRecord(attemptId, {ScheduleRecord::Sent, taken.Sid, taken.ErrorCode,
                                             QDateTime::currentDateTimeUtc(), r.LogId});
                        stop(TSendStop::NotScheduled, taken.Status);
                    }
                } catch (const AppError& e) {
                    // Its attempt stays open, with the identifier where it can
                    // be noted, and is logged when the books can be written.
                    m_ledger.Note(r.AttemptId, AttemptJournal::Accepted, taken.Sid);
                    settle(i, TRecipientOutcome::SentNotRecorded, e.message());
                    stop(TSendStop::DatabaseError, e.message());
                }
            } else if (meaning == GatewayAnswer::Meaning::RateLimited && !stopping &&
                       resends[size_t(i)] < MaxResends) {
                // Not made, so safe to send again on the same unit; the others wait too.
                const size_t step = std::min(size_t(resends[size_t(i)]), Backoff.size() - 1);
                const std::chrono::milliseconds delay =
                    std::min(a.RetryAfter.value_or(Backoff.empty() ? std::chrono::milliseconds(1000) : Backoff[step]),
                             MaxRetryAfter);
                ++resends[size_t(i)];
                // Its attempt's time is the time of the request that may make it.
                m_ledger.Touch(report.Results[i].AttemptId);
                const Clock::time_point at = Clock::now() + delay;
                waiting.push_back({i, at});
                pausedUntil = std::max(pausedUntil, at);
            } else if (meaning == GatewayAnswer::Meaning::RateLimited && stopping) {
                giveBack(i, TRecipientOutcome::NotAttempted, a.ResultText());
            } else if (a.Status > 0 && meaning == GatewayAnswer::Meaning::InDoubt) {
                // A failure at or behind a proxy, or an acceptance that does
                // not say which message: it may have been made.
                inDoubt(i, a.ResultText());
                stop(TSendStop::GatewayFailed, a.ResultText());
            } else if (meaning == GatewayAnswer::Meaning::NotReached) {
                // Something before the gateway answered: no message was made,
                // and every next request would meet the same answer.
                giveBack(i, TRecipientOutcome::NotAttempted, a.ResultText());
                stop(TSendStop::GatewayError, a.ResultText());
            } else if (a.Status > 0) {
                giveBack(i, TRecipientOutcome::Refused, a.ResultText());
                // The number's queue at the gateway is full: every request
                // after this one would be refused the same way.
                const std::optional<int> code = GatewayErrorCode(a.ResultText());
                if (code == 21611)
                    stop(TSendStop::QueueFull, a.ResultText());
                // The time or the Messaging Service refused: so would every other.
                if (scheduled && GatewayRefusesSchedule(code))
                    stop(TSendStop::ScheduleRefused, a.ResultText());
            } else {
                // No answer: once the request had left, whether the message
                // went out cannot be known, so it is neither sent again nor
                // given back until the gateway tells.
                const GatewayTransportError& e = *a.Error;
                if (reachedTheGateway(e.stage()))
                    inDoubt(i, e.message());
                else
                    giveBack(i, TRecipientOutcome::NotAttempted, e.message());
                stop(TSendStop::GatewayError, e.message());
            }
            tell();
        }
    }

    // Recipients waiting to be sent again after a 429, or reserved and not
    // sent before the batch stopped, were never made.
    for (const Resend& r : waiting)
        if (!settled[size_t(r.index)])
            giveBack(r.index, TRecipientOutcome::NotAttempted, QString());
    for (const int index : ready)
        if (!settled[size_t(index)])
            giveBack(index, TRecipientOutcome::NotAttempted, QString());
    for (int i = 0; i < n; ++i)
        if (!settled[size_t(i)])
            settle(i, TRecipientOutcome::NotAttempted, QString());
    // The count as it stands at the end, for the top bar; when it cannot be
    // read, the last one read stands.
    if (report.Stop != TSendStop::DatabaseError) {
        try {
            balance = m_ledger.ReadBalance();
            owed = m_ledger.ReadOwed();
        } catch (const AppError&) {
        }
    }
    report.Balance = balance;
    report.Owed = owed;
    tell();
    return report;
}
