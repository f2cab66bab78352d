#pragma once

#include "messaging/SendJob.h"
#include "messaging/SendReport.h"
#include "messaging/SendWorker.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class TSendView;

// A send as the user confirmed it: the job, and how its end is told.
struct TSendPlan
{
    enum class Kind
    {
        Batch,  // every row of the sheet, every member listed
        Single, // the one number of a panel
    };
    TSendJob Job;
    Kind kind = Kind::Batch;
    QString CompletionNotice;
};

// The window's side of sending: starts one job at a time on the worker,
// follows it on the view, and at its end tells the user what happened.
class TSendSession : public QObject
{
    Q_OBJECT
public:
    explicit TSendSession(TSendView& view, QObject* parent = nullptr);
    ~TSendSession() override;

    // Where the next jobs connect and send.
    void SetEnvironment(const TSendWorker::Environment& environment) { m_environment = environment; }
    const TSendWorker::Environment& Environment() const { return m_environment; }

    bool Busy() const { return m_worker.Busy() || m_asking; }
    // Starts the plan's job, after asking about recipients who were sent the
    // same text in the last 24 hours (leave them out, send to all, or stop);
    // false while another one runs.
    bool Launch(const TSendPlan& plan);
    // Sends nothing new; the requests in flight finish.
    void Cancel();
    // The job is to end without a word: the window is closing.
    void CancelQuietly();

    // Puts the recipients that were not sent into a sheet, when the user asks.
    std::function<void(const TSendJobReport&)> CopyNotSent;
    // False while the user is busy with another box or dialog: the end of a
    // job is told once it is gone, not on top of it.
    std::function<bool()> CanTell;
    // What the end of the last job would still tell is not told.
    void DiscardPendingTell() { m_pending.reset(); }

    // The boxes at the end of a job, in order: a refused batch's warning, or
    // the balance warning and the completion notice, then the report when some
    // recipient was not sent.
    void Tell(const TSendPlan& plan, const TSendJobReport& report);
    // Asks the gateway about the report's unknown outcomes; its answer is
    // told like a send's end. False while another send runs.
    bool LookUp(const TSendPlan& plan, const TSendJobReport& report);
    // Asks the gateway, in the background, what became of the organisation's
    // messages that are not final yet.
    void RefreshStatuses(const QString& churchCode) { m_worker.RefreshStatuses(churchCode, m_environment); }

signals:
    // From Launch until the job has ended, or was not started after all.
    void busyChanged(bool busy);
    void started(int total);
    void progress(const TSendProgress& progress);
    // Before the boxes, so that the window is back to normal under them.
    void ended(const TSendJobReport& report, bool quiet);
    void statusesRefreshed(int asked, int final);

private:
    void Recent(const QStringList& numbers);
    void Start();
    void Finished(const TSendJobReport& report);
    void Settled(const TSendJobReport& report);
    void ShowReport(const TSendPlan& plan, const TSendJobReport& report, const SendReport::Text& text, bool error);
    void TellWhenFree();

    TSendView& m_view;
    TSendWorker m_worker;
    TSendWorker::Environment m_environment;
    TSendPlan m_plan;
    bool m_quiet = false;
    bool m_asking = false; // the question about recent recipients is up
    std::optional<std::pair<TSendPlan, TSendJobReport>> m_pending;
};
