#include "messaging/SendSession.h"

#include "messaging/SendOperations.h"
#include "messaging/SendReport.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"

#include <QTimer>

using namespace Qt::StringLiterals;

TSendSession::TSendSession(TSendView& view, QObject* parent) : QObject(parent), m_view(view)
{
    connect(&m_worker, &TSendWorker::progress, this, [this](const TSendProgress& p) {
        if (p.Balance)
            m_view.ShowBalance(QString::number(*p.Balance) + u" 건"_s);
        emit progress(p);
    });
    connect(&m_worker, &TSendWorker::finished, this, &TSendSession::Finished);
}

TSendSession::~TSendSession() = default;

bool TSendSession::Launch(const TSendPlan& plan)
{
    if (m_worker.Busy())
        return false;
    m_plan = plan;
    m_quiet = false;
    m_view.SetComposition(plan.Job.Body);
    m_worker.Start(plan.Job, m_environment);
    emit started(int(plan.Job.Recipients.size()));
    return true;
}

void TSendSession::Cancel() { m_worker.Cancel(); }

void TSendSession::CancelQuietly()
{
    m_quiet = true;
    m_worker.Cancel();
}

void TSendSession::Finished(const TSendJobReport& report)
{
    if (report.Balance)
        m_view.ShowBalance(QString::number(*report.Balance) + u" 건"_s);
    const bool quiet = m_quiet;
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
    if (CanTell && !CanTell()) {
        QTimer::singleShot(100, this, &TSendSession::TellWhenFree);
        return;
    }
    const auto [plan, report] = std::move(*m_pending);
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
    if (!error && c.Refused + c.Unknown + c.NotRecorded == 0 && !(batch && c.NotAttempted > 0))
        return;
    const SendReport::Text text = SendReport::ReportText(report);
    Prompts::Report box;
    box.summary = text.summary;
    box.details = text.details;
    box.icon = error ? Prompts::Icon::Error : Prompts::Icon::Warning;
    if (batch && CopyNotSent && SendReport::HasNotSent(report))
        box.actionText = u"미발송 수신자를 새 시트로"_s;
    if (Prompts::report(box) == Prompts::Answer::Action && CopyNotSent)
        CopyNotSent(report);
}
