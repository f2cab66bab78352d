/*
 * Runs send jobs and searches for recent recipients on one background thread, which is started by
 * the first job and kept for later ones. Post puts a job into a single slot and wakes the thread;
 * run() takes it out and calls FindRecent or RunJob. Answers go back as queued calls to the
 * owner's thread, where m_busy is cleared and the signal emitted. The database link and the
 * gateway pool outlive a job and are replaced when the environment changes.
 */
#include "messaging/SendWorker.h"

#include "data/DataModule.h"
#include "messaging/GatewayPool.h"
#include "messaging/SendLedger.h"
#include "platform/AppError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Progress goes to the window at most this often; the last word always does.
constexpr qint64 kProgressIntervalMs = 25;
} // namespace

// The thread and what it shares with its owner: the job slot under m_mutex, the pool under
// m_poolMutex, and the atomic cancel flag.
class TSendWorker::Thread : public QThread
{
public:
    explicit Thread(TSendWorker* owner) : m_owner(owner) { setObjectName(u"SendWorker"_s); }

    // Ends the loop and joins the thread. wait() has to come last, because run() uses the members
    // until it returns.
    ~Thread() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        Cancel();
        m_wake.notify_all();
        wait();
    }

    void Post(const TSendJob& job, const Environment& environment, bool checkOnly)
    {
        {
            std::lock_guard lock(m_mutex);
            m_job = job;
            m_checkOnly = checkOnly;
            m_environment = environment;
            m_cancel = false;
        }
        m_wake.notify_all();
    }

    void Cancel()
    {
        // Set before looking for the pool: if there is none yet, RunJob sees the flag after making
        // one and wakes it itself.
        m_cancel = true;
        std::lock_guard lock(m_poolMutex);
        if (m_pool)
            m_pool->Wakeup();
    }

protected:
    void run() override
    {
        // The link and the connections are made and dropped on this thread:
        // a database link may be used only by the thread that opened it.
        TConnection link;
        for (;;) {
            TSendJob job;
            Environment environment;
            bool checkOnly = false;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || m_job.has_value(); });
                // A job still in the slot is taken even after m_quit; the loop ends at the next
                // pass, when the slot is empty.
                if (m_quit && !m_job)
                    break;
                // The job is moved out under the lock and run without it, so Post and the
                // destructor need not wait for a whole send.
                job = std::move(*m_job);
                m_job.reset();
                checkOnly = m_checkOnly;
                environment = m_environment;
            }
            if (checkOnly) {
                FindRecent(link, job, environment);
                continue;
            }
            TSendJobReport report = RunJob(link, job, environment);
            QMetaObject::invokeMethod(m_owner, [owner = m_owner, report = std::move(report)] {
                // Cleared before the signal, because a slot may post the next job at once, as
                // TSendSession::Recent does.
                owner->m_busy = false;
                emit owner->finished(report);
            }, Qt::QueuedConnection);
        }
        std::lock_guard lock(m_poolMutex);
        m_pool.reset();
    }

private:
    // Keeps an open link for the next job unless the parameters differ; the old connection is
    // closed before they are replaced.
    static void UseLink(TConnection& link, const Environment& environment)
    {
        if (link.Params != environment.ConnectionParams) {
            link.Close();
            link.Params = environment.ConnectionParams;
        }
    }

    void FindRecent(TConnection& link, const TSendJob& job, const Environment& environment)
    {
        UseLink(link, environment);
        try {
            TSendLedger ledger(link, job.ChurchCode);
            // Looks back to the same time yesterday: a check at 15:00 on Tuesday covers messages
            // since 15:00 on Monday.
            const QStringList sent = ledger.RecentlySent(job.MessageText, QDateTime::currentDateTime().addDays(-1));
            QMetaObject::invokeMethod(m_owner, [owner = m_owner, sent] {
                owner->m_busy = false;
                emit owner->recent(sent);
            }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(m_owner, [owner = m_owner, error = e.message()] {
                owner->m_busy = false;
                emit owner->recentFailed(error);
            }, Qt::QueuedConnection);
        }
    }

    TSendJobReport RunJob(TConnection& link, const TSendJob& job, const Environment& environment)
    {
        UseLink(link, environment);
        try {
            std::lock_guard lock(m_poolMutex);
            // The pool is kept while settings and capacity match, so its connections can serve the
            // next job. A setting of 0 is compared as 1.
            if (!m_pool || !(m_pool->Settings() == environment.Gateway)
                || m_pool->Capacity() != std::max(1, environment.ConcurrentSends)) {
                // Dropped first, so that if the new pool cannot be made m_pool is empty and the
                // next job tries again.
                m_pool.reset();
                m_pool = std::make_unique<TGatewayPool>(environment.Gateway, environment.ConcurrentSends);
            }
        } catch (const GatewayTransportError& e) {
            // No pool means nothing was attempted: the report lists every recipient with a default
            // result.
            TSendJobReport report;
            report.Stop = TSendStop::GatewayError;
            report.ErrorText = e.message();
            report.Recipients = job.Recipients;
            report.Results.resize(job.Recipients.size());
            return report;
        }
        // A cancel that came before the pool existed still counts.
        if (m_cancel)
            m_pool->Wakeup();

        TSendLedger ledger(link, job.ChurchCode);
        ledger.RetryDelays = environment.RecordRetryDelays;
        TSendJobRunner runner(ledger, *m_pool);
        runner.Backoff = environment.Backoff;
        QElapsedTimer sinceLast;
        sinceLast.start();
        bool first = true;
        // Steps at 0, 10 and 30 ms show the first and the third. The step where Done reaches Total
        // passes whatever the time.
        return runner.Run(job, m_cancel, [&](const TSendProgress& p) {
            if (!first && sinceLast.elapsed() < kProgressIntervalMs && p.Counts.Done < p.Counts.Total)
                return;
            first = false;
            sinceLast.restart();
            QMetaObject::invokeMethod(m_owner, [owner = m_owner, p] { emit owner->progress(p); },
                                      Qt::QueuedConnection);
        });
    }

    TSendWorker* m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::optional<TSendJob> m_job;
    bool m_checkOnly = false;
    Environment m_environment;
    std::atomic<bool> m_cancel = false;
    // Held to replace m_pool and to wake it from Cancel(). RunJob uses the pointer without it,
    // which works because no other thread replaces the pool.
    std::mutex m_poolMutex;
    std::unique_ptr<TGatewayPool> m_pool;
};

TSendWorker::TSendWorker(QObject* parent) : QObject(parent)
{
    // Registered so that both types can travel through queued signal connections.
    qRegisterMetaType<TSendProgress>();
    qRegisterMetaType<TSendJobReport>();
}

// Defined here, where Thread is a complete type; destroying m_thread joins the thread.
TSendWorker::~TSendWorker() = default;

// Takes one job at a time: false while the last one has not been answered. m_busy has no lock, so
// call this on the owner's thread, where the answers clear it.
bool TSendWorker::Post(const TSendJob& job, const Environment& environment, bool checkOnly)
{
    if (m_busy)
        return false;
    if (!m_thread) {
        m_thread = std::make_unique<Thread>(this);
        m_thread->start();
    }
    m_busy = true;
    m_thread->Post(job, environment, checkOnly);
    return true;
}

bool TSendWorker::Start(const TSendJob& job, const Environment& environment)
{
    return Post(job, environment, false);
}

bool TSendWorker::FindRecent(const TSendJob& job, const Environment& environment)
{
    return Post(job, environment, true);
}

void TSendWorker::Cancel()
{
    if (m_thread && m_busy)
        m_thread->Cancel();
}
