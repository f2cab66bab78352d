/*
 * Runs one send from the user's confirmation to the boxes that tell its result, with the slow work
 * done by m_worker. Launch keeps the plan and has the worker look for recent recipients; Recent
 * asks about them and calls Start; Finished reports the end and hands the plan and report to
 * TellWhenFree, which waits until a box may be shown. LookUp is a second round for unknown
 * outcomes and comes back through Settled. The steps are joined by m_plan, which must stay
 * unchanged between them, and by m_quiet, which suppresses the boxes while the window closes.
 */
#include "messaging/SendSession.h"

#include "messaging/SendOperations.h"
#include "messaging/SendReport.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"

#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

TSendSession::TSendSession(TSendView& view, QObject* parent) : QObject(parent), m_view(view)
{
    // Balance is optional in a progress step; without one the figure in the top bar stays as it
    // is.
    connect(&m_worker, &TSendWorker::progress, this, [this](const TSendProgress& p) {
        if (p.Balance)
            m_view.ShowBalance(QString::number(*p.Balance) + u" 건"_s);
        emit progress(p);
    });
    connect(&m_worker, &TSendWorker::finished, this, &TSendSession::Finished);
    connect(&m_worker, &TSendWorker::recent, this, &TSendSession::Recent);
    connect(&m_worker, &TSendWorker::settled, this, &TSendSession::Settled);
    connect(&m_worker, &TSendWorker::statusesRefreshed, this, &TSendSession::statusesRefreshed);
    // Without the history to look in, the job's own first statement will say what is wrong.
    connect(&m_worker, &TSendWorker::recentFailed, this, [this] { Recent({}); });
}

TSendSession::~TSendSession() = default;

bool TSendSession::Launch(const TSendPlan& plan)
{
    if (m_worker.Busy())
        return false;
    // The plan is copied because Recent, Start and Finished use it after Launch has returned.
    m_plan = plan;
    m_quiet = false;
    emit busyChanged(true);
    // First, whether some of them got this very text lately: a batch that was
    // stopped, or crashed, is then safe to start again from the top.
    if (plan.Job.Recipients.isEmpty())
        Start();
    else
        m_worker.FindRecent(plan.Job, m_environment);
    return true;
}

void TSendSession::Recent(const QStringList& numbers)
{
    const QSet<QString> sent(numbers.begin(), numbers.end());
    QList<TSendRecipient> again, fresh;
    // Numbers are compared as exact strings, and both lists keep the order of the job.
    for (const TSendRecipient& r : std::as_const(m_plan.Job.Recipients))
        (sent.contains(r.Number) ? again : fresh).append(r);
    Prompts::Answer answer = Prompts::Answer::No;
    if (!again.isEmpty() && !m_quiet) {
        // The worker is idle again by the time its answer arrives, so without this flag Busy()
        // would say false while the question is on screen.
        m_asking = true;
        answer = Prompts::message(
            u"최근 24시간 안에 같은 내용을 받은 수신자가 %1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s.arg(again.size()),
            Prompts::Icon::Question, Prompts::Buttons::YesNoCancel);
        m_asking = false;
    }
    // Tested after the question as well as before it, since CancelQuietly can run while the box is
    // open.
    if (m_quiet) {
        // The window is closing: nothing was sent, and nothing will be.
        TSendJobReport nothing;
        nothing.Stop = TSendStop::Cancelled;
        nothing.Recipients = m_plan.Job.Recipients;
        // One default result per recipient keeps the two lists the same length.
        nothing.Results.resize(nothing.Recipients.size());
        emit busyChanged(false);
        emit ended(nothing, true);
        return;
    }
    if (answer == Prompts::Answer::Cancel) {
        emit busyChanged(false);
        return;
    }
    // With 5 recipients of whom 2 are recent, Yes sends to 3 and No to all 5. No is also the
    // preset answer when nobody was found, so the list then stays whole.
    if (answer == Prompts::Answer::Yes)
        m_plan.Job.Recipients = fresh;
    Start();
}

void TSendSession::Start()
{
    m_view.SetComposition(m_plan.Job.Body);
    m_worker.Start(m_plan.Job, m_environment);
    emit started(int(m_plan.Job.Recipients.size()));
}

void TSendSession::Cancel() { m_worker.Cancel(); }

void TSendSession::CancelQuietly()
{
    // Set before the worker is told, so that Recent or Finished, whichever comes next, sees it.
    m_quiet = true;
    m_worker.Cancel();
}

void TSendSession::Finished(const TSendJobReport& report)
{
    if (report.Balance)
        m_view.ShowBalance(QString::number(*report.Balance) + u" 건"_s);
    // Read once, so that the signal and the test below agree even if a slot changes m_quiet.
    const bool quiet = m_quiet;
    emit busyChanged(false);
    emit ended(report, quiet);
    if (quiet)
        return;
    m_pending.emplace(m_plan, report);
    TellWhenFree();
}

void TSendSession::TellWhenFree()
{
    if (!m_pending)
        return;
    // Without a CanTell function the result is told at once; otherwise this tries again every 100
    // ms until it may, or until DiscardPendingTell has emptied m_pending.
    if (CanTell && !CanTell()) {
        QTimer::singleShot(100, this, &TSendSession::TellWhenFree);
        return;
    }
    const auto [plan, report] = std::move(*m_pending);
    // Emptied before the boxes open, so that a call made while one of them is up finds nothing
    // left to tell.
    m_pending.reset();
    guarded([&] { Tell(plan, report); });
}

void TSendSession::Tell(const TSendPlan& plan, const TSendJobReport& report)
{
    if (report.Stop == TSendStop::OverBalance) {
        return Prompts::warning(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다. (발송대상: "_s
                                + QString::number(report.Recipients.size()) + u" 건"_s);
    }
    if (report.Stop == TSendStop::NoBalance)
        Prompts::warning(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다."_s);
    if (report.Stop == TSendStop::Completed || report.Stop == TSendStop::NoBalance)
        Prompts::information(plan.CompletionNotice);

    const TSendCounts c = report.Counts();
    const bool error = report.Stop == TSendStop::GatewayError || report.Stop == TSendStop::DatabaseError;
    const bool batch = plan.kind == TSendPlan::Kind::Batch;
    // A batch of 10 cancelled after 7 good sends has 3 not attempted and gets a report; a single
    // send that was not attempted gets none.
    if (!error && c.Refused + c.Unknown + c.NotRecorded == 0 && !(batch && c.NotAttempted > 0))
        return;
    ShowReport(plan, report, SendReport::ReportText(report), error);
}

namespace {
const QString kCopyNotSent = u"미발송 수신자를 새 시트로"_s;
const QString kLookUp = u"결과 확인"_s;
} // namespace

void TSendSession::ShowReport(const TSendPlan& plan, const TSendJobReport& report, const SendReport::Text& text,
                              bool error)
{
    Prompts::Report box;
    box.summary = text.summary;
    box.details = text.details;
    box.icon = error ? Prompts::Icon::Error : Prompts::Icon::Warning;
    if (plan.kind == TSendPlan::Kind::Batch && CopyNotSent && SendReport::HasNotSent(report))
        box.actions << kCopyNotSent;
    // Whether a message whose answer never came went out can be asked of the gateway.
    if (report.Counts().Unknown > 0)
        box.actions << kLookUp;
    // value() gives an empty string for an index outside the list, which matches neither action.
    const QString pressed = box.actions.value(Prompts::report(box));
    if (pressed == kCopyNotSent)
        CopyNotSent(report);
    else if (pressed == kLookUp)
        LookUp(plan, report);
}

bool TSendSession::LookUp(const TSendPlan& plan, const TSendJobReport& report)
{
    if (!m_worker.Settle(plan.Job, report, m_environment))
        return false;
    // Settled needs the plan again to offer the same actions in its report.
    m_plan = plan;
    emit busyChanged(true);
    return true;
}

void TSendSession::Settled(const TSendJobReport& report)
{
    emit busyChanged(false);
    if (report.Balance)
        m_view.ShowBalance(QString::number(*report.Balance) + u" 건"_s);
    emit ended(report, false);
    guarded([&] {
        const TSendCounts c = report.Counts();
        SendReport::Text text = SendReport::ReportText(report);
        // Swaps the first paragraph of the summary for the new heading and keeps everything from
        // the first blank line on.
        text.summary = u"결과를 확인했습니다."_s
            + (c.Unknown > 0 ? u" 아직 알 수 없는 수신자가 있습니다 (문자 서비스에 연결할 수 없음)."_s : QString())
            + text.summary.mid(text.summary.indexOf(u"\r\n\r\n"_s));
        if (c.Refused + c.Unknown + c.NotRecorded + c.NotAttempted == 0)
            return Prompts::information(text.summary);
        ShowReport(m_plan, report, text, false);
    });
}
