#include "messaging/SendJob.h"

#include "messaging/Delivery.h"
#include "messaging/GatewayPool.h"
#include "messaging/SendLedger.h"
#include "platform/AppError.h"

#include <algorithm>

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

// A recipient answered 429, waiting to be sent again.
struct Resend
{
    int index;
    Clock::time_point at;
};

bool reachedTheGateway(GatewayStage stage)
{
    return stage == GatewayStage::Send || stage == GatewayStage::ReadStatus;
}

} // namespace

TSendJobReport TSendJobRunner::Run(const TSendJob& job, const std::atomic<bool>& cancel,
                                   const ProgressFn& progress)
{
    const int n = int(job.Recipients.size());
    TSendJobReport report;
    report.Started = QDateTime::currentDateTimeUtc();
    report.Recipients = job.Recipients;
    report.Results.resize(n);
    TSendCounts counts;
    counts.Total = n;
    std::vector<bool> settled(size_t(n), false);
    std::vector<int> resends(size_t(n), 0);
    std::vector<Resend> waiting;
    Clock::time_point pausedUntil{};
    int next = 0;
    std::optional<int> balance;
    bool stopping = false;

    const auto tell = [&] {
        if (progress)
            progress({counts, balance});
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
            return true;
        } catch (const AppError& e) {
            stop(TSendStop::DatabaseError, e.message());
            return false;
        }
    };

    if (readBalance() && job.TestWholeBatch && n > *balance)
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
            if (!resend && next >= n)
                break;
            // Never more in flight than units left: the last balance read
            // (after the last charge) less what is in flight.
            if (balance.value_or(0) - m_pool.InFlight() <= 0) {
                if (m_pool.InFlight() > 0)
                    break; // an answer may give a unit back
                if (!readBalance())
                    break;
                tell();
                if (*balance <= 0) {
                    stop(TSendStop::NoBalance, QString());
                    break;
                }
                continue;
            }
            int index = 0;
            if (resend) {
                index = due->index;
                waiting.erase(due);
            } else {
                index = next++;
            }
            try {
                m_pool.Start(quint64(index), u"+1"_s + job.Recipients.at(index).Number, job.Body);
            } catch (const GatewayTransportError& e) {
                settle(index, TRecipientOutcome::NotAttempted, e.message());
                stop(TSendStop::GatewayError, e.message());
            }
        }

        const bool nothingLeft = next >= n && waiting.empty();
        if (m_pool.InFlight() == 0 && (stopping || nothingLeft))
            break;

        // Wait for answers; with none to wait for, until the pause for the
        // resends is over (it lasts at least as long as each of them waits).
        std::chrono::milliseconds timeout(1000);
        if (m_pool.InFlight() == 0)
            timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(pausedUntil - Clock::now()),
                                 std::chrono::milliseconds(0), timeout);
        for (TGatewayPool::Answer& a : m_pool.Wait(timeout)) {
            const int i = int(a.Tag);
            const TSendRecipient& who = job.Recipients.at(i);
            if (a.Accepted()) {
                // The message went out: it is charged and logged now, in the
                // order the answers come.
                try {
                    const TGatewayMessage taken = TGatewayMessage::FromJson(a.Body);
                    report.Results[i].Sid = taken.Sid;
                    balance = m_ledger.Record({who.Name, who.Number, job.SenderName, job.SenderNumber,
                                               job.MessageText, taken.Sid, taken.Status, taken.ErrorCode});
                    report.Results[i].LogId = m_ledger.LastLogId();
                    settle(i, TRecipientOutcome::Sent, QString());
                } catch (const AppError& e) {
                    settle(i, TRecipientOutcome::SentNotRecorded, e.message());
                    stop(TSendStop::DatabaseError, e.message());
                }
            } else if (a.Status == 429 && !stopping && resends[size_t(i)] < MaxResends) {
                // Not accepted, so safe to send again; the others wait too.
                const size_t step = std::min(size_t(resends[size_t(i)]), Backoff.size() - 1);
                const std::chrono::milliseconds delay =
                    std::min(a.RetryAfter.value_or(Backoff.empty() ? std::chrono::milliseconds(1000) : Backoff[step]),
                             MaxRetryAfter);
                ++resends[size_t(i)];
                const Clock::time_point at = Clock::now() + delay;
                waiting.push_back({i, at});
                pausedUntil = std::max(pausedUntil, at);
            } else if (a.Status == 429 && stopping) {
                settle(i, TRecipientOutcome::NotAttempted, a.ResultText());
            } else if (a.Status > 0) {
                settle(i, TRecipientOutcome::Refused, a.ResultText());
            } else {
                // No answer: whether the message went out cannot be known once
                // the request had left, so it is neither charged nor sent again.
                const GatewayTransportError& e = *a.Error;
                settle(i, reachedTheGateway(e.stage()) ? TRecipientOutcome::Unknown : TRecipientOutcome::NotAttempted,
                       e.message());
                stop(TSendStop::GatewayError, e.message());
            }
            tell();
        }
    }

    for (int i = 0; i < n; ++i)
        if (!settled[size_t(i)])
            settle(i, TRecipientOutcome::NotAttempted, QString());
    // The count as it stands at the end, for the top bar; when it cannot be
    // read, the last one read after a charge stands.
    if (report.Stop != TSendStop::DatabaseError) {
        try {
            balance = m_ledger.ReadBalance();
        } catch (const AppError&) {
        }
    }
    report.Balance = balance;
    tell();
    return report;
}
