#include "messaging/send/SendWorker.h"

#include "data/DataModule.h"
#include "messaging/books/SendLedger.h"
#include "messaging/books/UnknownOutcomes.h"
#include "messaging/checks/RecentSends.h"
#include "messaging/checks/UsNumbers.h"
#include "messaging/gateway/GatewayErrors.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/gateway/MessageLength.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "messaging/history/Delivery.h"
#include "messaging/inbox/ReplyReader.h"
#include "messaging/send/SendJob.h"
#include "platform/AppError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {
// Progress goes to the window at most this often; the last word always does.
constexpr qint64 kProgressIntervalMs = 25;

// What the worker's tasks share, made and dropped on the worker's thread: a
// database link may be used only by the thread that opened it.
struct Context
{
    TConnection link;
    std::unique_ptr<TGatewayPool> pool;
    TSettleMemory settled; // look-ups of attempts that are not journalled
    std::optional<TInboxLedger::Availability> inbox; // probed once per link
    std::optional<bool> schedule; // the record of messages sent later is there (probed once per link)
    // By organisation and number: the newest message a reading of replies saw.
    QHash<QString, QDateTime> repliesSeen;
};

// Whether replies and left-out numbers can be kept on the link.
TInboxLedger::Availability inboxOf(Context& c)
{
    if (!c.inbox)
        c.inbox = TInboxLedger::Probe(c.link);
    return *c.inbox;
}

// A refusal that says the number takes no text from this sender, or no
// text at all, is kept: it leaves no history to learn it from.
void keepRefusals(Context& c, const TSendJob& job, const TSendJobReport& report)
{
    if (!TInboxLedger::Usable(inboxOf(c)))
        return;
    TInboxLedger ledger(c.link, job.ChurchCode);
    for (qsizetype i = 0; i < report.Results.size() && i < report.Recipients.size(); ++i) {
        if (report.Results.at(i).Outcome != TRecipientOutcome::Refused)
            continue;
        const std::optional<int> code = GatewayErrorCode(report.Results.at(i).Detail);
        // Kept under the very number sent, and only a number as the gateway
        // writes one: "+1" before a cell that held "+1..." is no number.
        const QString sent = PhoneNumbers::Destination(report.Recipients.at(i).Number);
        if (code && (*code == 21610 || *code == 21211 || *code == 21614) && PhoneNumbers::IsE164(sent))
            ledger.KeepRefusal(sent, *code);
    }
}

// The messages held for later: `cancel` cancelled, those to numbers left
// out of sends (opted out, or a reply to read first) cancelled, and those
// whose time has come asked about.
TScheduledSends::Summary keepSchedule(TSendLedger& ledger, TGatewayPool& pool, Context& c, const QString& churchCode,
                                      const QList<qint64>& cancel, const std::atomic<bool>& stop)
{
    TScheduledSends schedule(ledger, pool);
    schedule.Stop = [&stop] { return stop.load(); };
    TScheduledSends::Summary summary = schedule.Cancel(cancel);
    QSet<QString> blocked;
    if (TInboxLedger::Usable(inboxOf(c)))
        for (const TBlockedNumber& b : TInboxLedger(c.link, churchCode).Blocked())
            if (b.NeverOverridden())
                blocked.insert(b.Key);
    const auto add = [&summary](const TScheduledSends::Summary& more) {
        summary.Sent += more.Sent;
        summary.Cancelled += more.Cancelled;
        summary.Failed += more.Failed;
        summary.Waiting += more.Waiting;
        summary.NotCancelled += more.NotCancelled;
        for (const QString& e : more.Errors)
            if (!summary.Errors.contains(e))
                summary.Errors.append(e);
        summary.GatewayUnreachable = summary.GatewayUnreachable || more.GatewayUnreachable;
        if (more.Balance) {
            summary.Balance = more.Balance;
            summary.Owed = more.Owed;
        }
    };
    if (!blocked.isEmpty() && !stop)
        add(schedule.CancelNumbers(blocked));
    if (!stop)
        add(schedule.Refresh());
    return summary;
}

TUnknownSettler settlerOf(TSendLedger& ledger, TGatewayPool& pool, Context& c, const TSendWorker::Environment& e,
                          std::function<bool()> stop)
{
    TUnknownSettler settler(ledger, pool, c.settled);
    settler.Owner = e.Owner; // empty: this program run
    settler.OthersAfter = e.OthersAfter;
    settler.SettleDelay = e.SettleDelay;
    settler.PageSize = e.ListPageSize;
    settler.Stop = std::move(stop);
    return settler;
}
} // namespace

class TSendWorker::Thread : public QThread
{
public:
    explicit Thread(TSendWorker* owner) : m_owner(owner) { setObjectName(u"SendWorker"_s); }

    // The program ends: a refresh or a look-up stops at once (their requests
    // are dropped with the pool), and queued work is dropped. A batch never
    // runs here by then: the window waits for it to end before it goes.
    ~Thread() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_halt = true;
        m_yield = true;
        Cancel();
        m_wake.notify_all();
        wait();
    }

    using Task = std::function<void(Context&)>;

    // A send or a check goes before any refresh waiting, and stops one under way.
    void Post(Task task, bool urgent)
    {
        {
            std::lock_guard lock(m_mutex);
            if (urgent) {
                m_cancel = false;
                m_quiet = false;
                ++m_urgent;
                m_yield = true;
                m_tasks.push_front(std::move(task));
            } else {
                m_tasks.push_back(std::move(task));
            }
        }
        if (urgent)
            WakePool();
        m_wake.notify_all();
    }

    void Cancel()
    {
        m_cancel = true;
        WakePool();
    }

    // Answers on the window's thread, through the owner.
    template <class F>
    void Tell(F&& f)
    {
        QMetaObject::invokeMethod(m_owner, std::forward<F>(f), Qt::QueuedConnection);
    }

    void Done(bool urgent)
    {
        if (urgent && --m_urgent == 0)
            m_yield = false;
    }

    // The pool for a new task: whatever an earlier task left in flight is
    // dropped, so that every answer read belongs to this one.
    TGatewayPool& Pool(Context& c, const Environment& environment)
    {
        std::lock_guard lock(m_poolMutex);
        if (!c.pool || !(c.pool->Settings() == environment.Gateway)
            || c.pool->Capacity() != std::max(1, environment.ConcurrentSends)) {
            c.pool.reset();
            c.pool = std::make_unique<TGatewayPool>(environment.Gateway, environment.ConcurrentSends);
            m_pool = c.pool.get();
        }
        c.pool->BeginTask();
        return *c.pool;
    }

    static void UseLink(Context& c, const Environment& environment)
    {
        if (c.link.Params != environment.ConnectionParams) {
            c.link.Close();
            c.link.Params = environment.ConnectionParams;
            c.inbox.reset();
            c.schedule.reset();
        }
    }

    TSendWorker* m_owner;
    std::atomic<bool> m_cancel = false;
    std::atomic<bool> m_quiet = false; // cancelled because the program is closing
    std::atomic<bool> m_halt = false;  // the program ends: look-ups stop at once
    std::atomic<int> m_urgent = 0; // sends and checks waiting or running
    std::atomic<bool> m_yield = false; // set while there are: a refresh stops for them
    std::atomic<bool> m_refreshWaiting = false; // a refresh is queued, not started yet
    std::atomic<bool> m_repliesWaiting = false; // a reading of replies is queued
    std::atomic<bool> m_repliesWithLeftOut = false; // ... and the one queued is to tell the left-out numbers
    // The gateway asked (429) not to be read again before then.
    std::chrono::steady_clock::time_point m_refreshNotBefore{};
    std::chrono::steady_clock::time_point m_repliesNotBefore{};

protected:
    void run() override
    {
        Context context;
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
                if (m_quit)
                    break;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task(context);
        }
        std::lock_guard lock(m_poolMutex);
        m_pool = nullptr;
        context.pool.reset();
    }

private:
    void WakePool()
    {
        std::lock_guard lock(m_poolMutex);
        if (m_pool)
            m_pool->Wakeup();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::deque<Task> m_tasks;
    std::mutex m_poolMutex;
    TGatewayPool* m_pool = nullptr; // the context's, for waking it from the window's thread
};

TSendWorker::TSendWorker(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<TSendProgress>();
    qRegisterMetaType<TSendJobReport>();
    qRegisterMetaType<TSettleSummary>();
    qRegisterMetaType<TSendWorker::ReleaseDone>();
    qRegisterMetaType<RepliesRead>();
    qRegisterMetaType<ScheduleDone>();
    qRegisterMetaType<PreSend>();
    qRegisterMetaType<QList<TBlockedNumber>>();
}

TSendWorker::~TSendWorker() = default;

TSendWorker::Thread& TSendWorker::thread()
{
    if (!m_thread) {
        m_thread = std::make_unique<Thread>(this);
        m_thread->start();
    }
    return *m_thread;
}

void TSendWorker::Cancel(bool quietly)
{
    if (m_thread && m_busy) {
        if (quietly)
            m_thread->m_quiet = true;
        m_thread->Cancel();
    }
}

bool TSendWorker::Start(const TSendJob& job, const Environment& environment)
{
    if (m_busy)
        return false;
    m_busy = true;
    Thread& t = thread();
    t.Post([&t, job, environment](Context& c) {
        Thread::UseLink(c, environment);
        TSendJobReport report;
        try {
            TGatewayPool& pool = t.Pool(c, environment);
            // A cancel that came before the pool existed still counts.
            if (t.m_cancel)
                pool.Wakeup();
            TSendLedger ledger(c.link, job.ChurchCode);
            ledger.RetryDelays = environment.RecordRetryDelays;
            TSendJobRunner runner(ledger, pool);
            runner.Backoff = environment.Backoff;
            runner.Owner = environment.Owner;
            QElapsedTimer sinceLast;
            sinceLast.start();
            bool first = true;
            report = runner.Run(job, t.m_cancel, [&](const TSendProgress& p) {
                if (!first && sinceLast.elapsed() < kProgressIntervalMs && p.Counts.Done < p.Counts.Total)
                    return;
                first = false;
                sinceLast.restart();
                t.Tell([owner = t.m_owner, p] { emit owner->progress(p); });
            });
            try {
                keepRefusals(c, job, report);
            } catch (const AppError&) {
                // Only a convenience for the next send: the batch's report stands.
            }
            // What the batch left in doubt is looked up at once (a 5xx after
            // the message was made shows in the list already), and with it
            // what earlier batches left. Not when the program is closing.
            const TSendCounts counts = report.Counts();
            if (!t.m_quiet && report.Stop != TSendStop::OverBalance
                && (report.Journalled || counts.Unknown + counts.NotRecorded > 0)) {
                pool.BeginTask();
                // Closing stops it too: what it leaves is looked up at the next sign-in.
                TUnknownSettler settler =
                    settlerOf(ledger, pool, c, environment, [&t] { return t.m_halt.load() || t.m_quiet.load(); });
                settler.SettleReport(job, report);
            }
        } catch (const AppError& e) {
            // Before the batch could start (the pool, the database), nothing
            // was sent; after it, the look-up could not be made and the
            // report stands as the batch left it.
            if (report.Results.isEmpty()) {
                report.Stop = dynamic_cast<const GatewayTransportError*>(&e) ? TSendStop::GatewayError
                                                                             : TSendStop::DatabaseError;
                report.ErrorText = e.message();
                report.Recipients = job.Recipients;
                report.Results.resize(job.Recipients.size());
            }
        }
        t.Done(true);
        t.Tell([owner = t.m_owner, report = std::move(report)] {
            owner->m_busy = false;
            emit owner->finished(report);
        });
    }, true);
    return true;
}

namespace {
// The job's recipients left out of sends, by the opt-outs and the delivery
// reports; an opt-out table that is there and cannot be read is said in `found`.
void leftOutOf(Context& c, const TSendJob& job, TSendWorker::PreSend& found)
{
    QSet<QString> keys;
    for (const TSendRecipient& r : job.Recipients)
        keys.insert(PhoneNumbers::Key(r.Number));
    QHash<QString, TBlockedNumber> byKey;
    const auto add = [&](const TBlockedNumber& b) {
        // A number counts once: as opted out, else as to be read, else as never delivering.
        const auto it = byKey.constFind(b.Key);
        if (keys.contains(b.Key) && (it == byKey.cend() || int(b.kind) < int(it->kind)))
            byKey.insert(b.Key, b);
    };
    // Read outright: a table this user may not read is hidden from the
    // catalogue as if it were missing, and must not pass for one.
    try {
        for (const TBlockedNumber& b : TInboxLedger(c.link, job.ChurchCode).Blocked())
            add(b);
    } catch (const TDatabaseError& e) {
        if (e.code() == 1146)
            found.OptOutTable = false; // not there: 004 has not run
        else
            found.OptOutError = e.message();
    } catch (const AppError& e) {
        found.OptOutError = e.message();
    }
    try {
        if (TDeliveryLedger::Available(c.link))
            for (const TUndeliverable& u : Delivery::NeverDelivering(c.link, job.ChurchCode))
                add({PhoneNumbers::Key(u.Number), TBlockedNumber::Kind::NeverDelivers, QString::number(u.ErrorCode),
                     QDateTime(), u.Name});
    } catch (const AppError&) {
        // Without the delivery reports the send asks less; its own statements
        // say what is wrong with the database.
    }
    found.LeftOut = byKey.values();
}

// The segments of each recipient's message.
QList<int> partsOf(const TSendJob& job)
{
    QList<int> parts;
    parts.reserve(job.Recipients.size());
    const int shared = job.Personal ? 0 : TMessageLength::of(job.Body).parts;
    for (qsizetype i = 0; i < job.Recipients.size(); ++i)
        parts.append(job.Personal ? TMessageLength::of(job.BodyOf(i)).parts : shared);
    return parts;
}
} // namespace

bool TSendWorker::FindRecent(const TSendJob& job, const Environment& environment)
{
    if (m_busy)
        return false;
    m_busy = true;
    Thread& t = thread();
    t.Post([&t, job, environment](Context& c) {
        Thread::UseLink(c, environment);
        PreSend found;
        try {
            // Open attempts count where the journal is kept.
            TSendLedger ledger(c.link, job.ChurchCode);
            // Sent later, the 24 hours are those before its time.
            QDateTime at = QDateTime::currentDateTime();
            if (job.Scheduled()) {
                at = job.Recipients.first().SendAt.toLocalTime();
                for (const TSendRecipient& r : job.Recipients)
                    at = std::min(at, r.SendAt.toLocalTime());
            }
            found.RecentNumbers = RecentSends::Numbers(c.link, job.ChurchCode, job, at.addDays(-1), ledger.Journalled());
        } catch (const AppError&) {
            // Without the history the send asks less; its own first statement
            // says what is wrong with the database.
        }
        leftOutOf(c, job, found);
        // Each number's time zones and each message's segments, for the
        // question about the night: the library's look-ups stay off the
        // window's thread.
        for (const TSendRecipient& r : job.Recipients)
            if (!found.Zones.contains(r.Number))
                found.Zones.insert(r.Number, UsNumbers::Check(r.Number).Zones);
        found.Parts = partsOf(job);
        t.Done(true);
        t.Tell([owner = t.m_owner, found = std::move(found)] {
            owner->m_busy = false;
            emit owner->checked(found);
        });
    }, true);
    return true;
}

void TSendWorker::RefreshStatuses(const QString& churchCode, const Environment& environment)
{
    Thread& t = thread();
    if (t.m_refreshWaiting.exchange(true))
        return; // the one waiting will read what is there when it starts
    t.Post([&t, churchCode, environment](Context& c) {
        t.m_refreshWaiting = false;
        Thread::UseLink(c, environment);
        try {
            if (!TDeliveryLedger::Available(c.link)) {
                t.Tell([owner = t.m_owner] { emit owner->deliveryUnavailable(); });
                return;
            }
            TDeliveryLedger ledger(c.link, churchCode);
            if (std::chrono::steady_clock::now() < t.m_refreshNotBefore) {
                t.Tell([owner = t.m_owner] { emit owner->statusesRefreshed(0, 0); });
                return;
            }
            TStatusRefresh refresh(ledger, t.Pool(c, environment), environment.Gateway.App.Name());
            // A send asked for meanwhile stops it, and so does the end of the program.
            const TStatusRefresh::Result r = refresh.Run(t.m_yield);
            if (r.RetryAfter)
                t.m_refreshNotBefore = std::chrono::steady_clock::now() + *r.RetryAfter;
            t.Tell([owner = t.m_owner, r] {
                if (r.AccountRefused)
                    emit owner->statusAccountRefused(r.Error);
                emit owner->statusesRefreshed(r.Changed, r.Final);
            });
        } catch (const AppError&) {
            // The history says what is wrong with the database; the next
            // refresh tries again. Its look-ups in flight go with the next task.
        }
    }, false);
}

bool TSendWorker::Settle(const TSendJob& job, const TSendJobReport& report, const Environment& environment)
{
    if (m_busy)
        return false;
    m_busy = true;
    Thread& t = thread();
    t.Post([&t, job, report = TSendJobReport(report), environment](Context& c) mutable {
        Thread::UseLink(c, environment);
        try {
            TSendLedger ledger(c.link, job.ChurchCode);
            ledger.RetryDelays = environment.RecordRetryDelays;
            TUnknownSettler settler =
                settlerOf(ledger, t.Pool(c, environment), c, environment, [&t] { return t.m_halt.load(); });
            settler.SettleReport(job, report);
        } catch (const AppError& e) {
            // The report stands as it was; the look-up itself failed.
            report.Earlier = TSettleSummary();
            report.Earlier.Error = e.message();
        }
        t.Done(true);
        t.Tell([owner = t.m_owner, report = std::move(report)] {
            owner->m_busy = false;
            emit owner->settled(report);
        });
    }, true);
    return true;
}

void TSendWorker::SettleOpen(const QString& churchCode, const Environment& environment)
{
    Thread& t = thread();
    t.Post([&t, churchCode, environment](Context& c) {
        Thread::UseLink(c, environment);
        TSettleSummary summary;
        try {
            TSendLedger ledger(c.link, churchCode);
            ledger.RetryDelays = environment.RecordRetryDelays;
            const AttemptJournal::Availability journal = ledger.JournalTable();
            if (ledger.Journalled()) {
                // A send waiting stops it, and so does the end of the program.
                TUnknownSettler settler =
                    settlerOf(ledger, t.Pool(c, environment), c, environment, [&t] { return t.m_yield.load(); });
                summary = settler.SettleOpen();
            }
            summary.Journal = journal;
            summary.Delivery = ledger.DeliveryTable();
        } catch (const AppError& e) {
            summary.Error = e.message();
        }
        t.Tell([owner = t.m_owner, summary] { emit owner->openSettled(summary); });
    }, false);
}

void TSendWorker::Release(const QString& churchCode, const QList<qint64>& ids, const Environment& environment)
{
    Thread& t = thread();
    t.Post(
        [&t, churchCode, ids, environment](Context& c) {
            Thread::UseLink(c, environment);
            TSendWorker::ReleaseDone release;
            release.Asked = int(ids.size());
            try {
                TSendLedger ledger(c.link, churchCode);
                ledger.RetryDelays = environment.RecordRetryDelays;
                for (const qint64 id : ids)
                    if (ledger.Release(id))
                        ++release.Count;
                release.Balance = ledger.ReadBalance();
                release.Owed = ledger.ReadOwed();
            } catch (const AppError& e) {
                release.Error = e.message();
            }
            t.Tell([owner = t.m_owner, release] { emit owner->released(release); });
        },
        false);
}

void TSendWorker::ReadReplies(const QString& churchCode, const Environment& environment, bool withLeftOut)
{
    Thread& t = thread();
    if (withLeftOut)
        t.m_repliesWithLeftOut = true;
    if (t.m_repliesWaiting.exchange(true))
        return; // the one waiting reads what is there when it starts
    t.Post([&t, churchCode, environment](Context& c) {
        t.m_repliesWaiting = false;
        const bool withLeftOut = t.m_repliesWithLeftOut.exchange(false);
        Thread::UseLink(c, environment);
        RepliesRead reading;
        try {
            reading.Availability = inboxOf(c);
            if (TInboxLedger::Usable(reading.Availability)
                && std::chrono::steady_clock::now() >= t.m_repliesNotBefore) {
                TInboxLedger ledger(c.link, churchCode);
                TReplyReader reader(ledger, t.Pool(c, environment), environment.Gateway.App.Name());
                const QString seenKey = churchCode + u'\n' + environment.Gateway.App.Name();
                if (const auto seen = c.repliesSeen.constFind(seenKey); seen != c.repliesSeen.cend())
                    reader.SeenUntil = *seen;
                // A send asked for meanwhile stops it, and so does the end of the program.
                const TReplyReader::Result r = reader.Run(t.m_yield);
                if (r.Newest)
                    c.repliesSeen.insert(seenKey, *r.Newest);
                if (r.RetryAfter)
                    t.m_repliesNotBefore = std::chrono::steady_clock::now() + *r.RetryAfter;
                reading.Added = r.Kept.Added;
                reading.OptedOut = r.Kept.OptedOut;
                reading.OptedIn = r.Kept.OptedIn;
                reading.Unclear = r.Kept.Unclear;
                reading.AccountRefused = r.AccountRefused;
                // Stopped for a send is no failure: the next reading goes on.
                if (!(r.Stopped && r.Error.isEmpty()))
                    reading.Error = r.Error;
            }
            if (withLeftOut || reading.OptedOut + reading.OptedIn + reading.Unclear > 0)
                reading.LeftOut = TInboxLedger::LeftOut(c.link, churchCode);
        } catch (const AppError& e) {
            reading.Error = e.message();
        }
        // Whoever read the STOP, a message held for that number never leaves.
        // Every reading asks only whether any is held; the rest is done when some are.
        try {
            if (!c.schedule)
                c.schedule = ScheduleRecord::Exists(c.link);
            TQuery held(&c.link, u"AnyHeld"_s);
            if (*c.schedule && !t.m_yield && ScheduleRecord::AnyHeld(held, churchCode)) {
                TSendLedger ledger(c.link, churchCode);
                ledger.RetryDelays = environment.RecordRetryDelays;
                if (ledger.KeepsSchedule())
                    reading.Schedule = keepSchedule(ledger, t.Pool(c, environment), c, churchCode, {}, t.m_yield);
            }
        } catch (const AppError& e) {
            if (reading.Error.isEmpty())
                reading.Error = e.message();
        }
        t.Tell([owner = t.m_owner, reading] { emit owner->repliesRead(reading); });
    }, false);
}

void TSendWorker::ReadSchedule(const QString& churchCode, const Environment& environment, const QList<qint64>& cancel)
{
    Thread& t = thread();
    t.Post([&t, churchCode, environment, cancel](Context& c) {
        Thread::UseLink(c, environment);
        ScheduleDone done;
        try {
            TSendLedger ledger(c.link, churchCode);
            ledger.RetryDelays = environment.RecordRetryDelays;
            done.Available = ledger.KeepsSchedule();
            if (done.Available) {
                done.Summary = keepSchedule(ledger, t.Pool(c, environment), c, churchCode, cancel, t.m_halt);
                done.Pending = TScheduledSends(ledger, t.Pool(c, environment)).Pending();
            }
        } catch (const AppError& e) {
            done.Error = e.message();
        }
        t.Tell([owner = t.m_owner, done] { emit owner->scheduleRead(done); });
    }, false);
}
