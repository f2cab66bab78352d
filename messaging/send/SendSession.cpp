#include "messaging/send/SendSession.h"

#include "messaging/checks/SendLater.h"
#include "messaging/checks/TextCheck.h"
#include "messaging/checks/UsNumbers.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendReport.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"

#include <QSet>
#include <QTimer>

using namespace Qt::StringLiterals;

TSendSession::TSendSession(TSendView& view, QObject* parent) : QObject(parent), m_view(view)
{
    connect(&m_worker, &TSendWorker::progress, this, [this](const TSendProgress& p) {
        if (p.Balance)
            m_view.ShowBalance(TSendOperations::BalanceText(*p.Balance, p.Owed));
        emit progress(p);
    });
    connect(&m_worker, &TSendWorker::finished, this, &TSendSession::Finished);
    connect(&m_worker, &TSendWorker::checked, this, &TSendSession::Checked);
    connect(&m_worker, &TSendWorker::settled, this, &TSendSession::Settled);
    connect(&m_worker, &TSendWorker::statusesRefreshed, this, &TSendSession::statusesRefreshed);
    // Once a run: every later refresh would be refused the same way.
    connect(&m_worker, &TSendWorker::statusAccountRefused, this, [this] {
        if (m_toldAccountRefused)
            return;
        m_toldAccountRefused = true;
        m_pendingText += (m_pendingText.isEmpty() ? QString() : u"\r\n\r\n"_s) + AccountRefusedText();
        TellWhenFree();
    });
    connect(&m_worker, &TSendWorker::openSettled, this, &TSendSession::OpenSettled);
    connect(&m_worker, &TSendWorker::released, this, &TSendSession::Released);
    m_settleTimer = new QTimer(this);
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setInterval(60 * 1000);
    connect(m_settleTimer, &QTimer::timeout, this, &TSendSession::SettleLater);
    m_replyTimer = new QTimer(this);
    m_replyTimer->setInterval(ReplyPollMs);
    connect(m_replyTimer, &QTimer::timeout, this, [this] { ReadReplies(m_replyChurch); });
    connect(&m_worker, &TSendWorker::repliesRead, this, [this](const TSendWorker::RepliesRead& reading) {
        ScheduleKept(reading.Schedule, true);
        emit repliesRead(reading);
    });
    connect(&m_worker, &TSendWorker::scheduleRead, this, [this](const TSendWorker::ScheduleDone& done) {
        ScheduleKept(done.Summary, false);
        emit scheduleRead(done);
    });
}

TSendSession::~TSendSession() = default;

bool TSendSession::Launch(const TSendPlan& plan)
{
    if (m_worker.Busy())
        return false;
    m_plan = plan;
    m_asked = plan.Job.Recipients;
    m_quiet = false;
    m_sending = true;
    emit busyChanged(true);
    // First, whether some of them got this very text lately: a batch that was
    // stopped, or crashed, is then safe to start again from the top.
    if (plan.Job.Recipients.isEmpty())
        Start();
    else
        m_worker.FindRecent(plan.Job, m_environment);
    return true;
}

namespace {
// The recipients `reasonOf` gives no reason for, and those it does.
std::pair<QList<TSendRecipient>, QList<TLeftOutRecipient>>
partition(const QList<TSendRecipient>& recipients, const std::function<QString(const TSendRecipient&)>& reasonOf)
{
    QList<TSendRecipient> kept;
    QList<TLeftOutRecipient> out;
    for (const TSendRecipient& r : recipients) {
        if (QString reason = reasonOf(r); reason.isEmpty())
            kept.append(r);
        else
            out.append({r, std::move(reason)});
    }
    return {std::move(kept), std::move(out)};
}
} // namespace

Prompts::Answer TSendSession::LeaveOut(const std::function<QString(const TSendRecipient&)>& reasonOf,
                                       const std::function<QString(const QList<TLeftOutRecipient>&)>& question)
{
    auto [kept, out] = partition(m_plan.Job.Recipients, reasonOf);
    if (out.isEmpty() || m_quiet)
        return Prompts::Answer::No;
    const Prompts::Answer answer =
        Prompts::message(question(out), Prompts::Icon::Question, Prompts::Buttons::YesNoCancel);
    if (answer == Prompts::Answer::Yes) {
        m_plan.Job.Recipients = kept;
        m_leftOut += out;
    }
    return answer;
}

void TSendSession::Checked(const TSendWorker::PreSend& found)
{
    m_asking = true; // until the send starts, or is not made
    m_leftOut.clear();
    if (!m_quiet && !found.OptOutError.isEmpty()) {
        // Who asked to receive no more is not known: nothing is sent.
        guarded([&] { Prompts::errorBox(OptOutUnreadableText(found.OptOutError)); });
        return Stop();
    }
    if (!m_quiet && !found.OptOutTable && !std::exchange(m_toldNoOptOutTable, true))
        guarded([] { Prompts::information(NoOptOutTableText()); });
    QHash<QString, TBlockedNumber> blocked;
    for (const TBlockedNumber& b : found.LeftOut)
        blocked.insert(b.Key, b);
    const auto blockedOf = [&](const TSendRecipient& r) { return blocked.value(PhoneNumbers::Key(r.Number)); };
    // Those who asked to receive no more, or whose reply a person is to read
    // first, are never sent to, whatever any answer; the box says so.
    const qsizetype total = m_plan.Job.Recipients.size();
    const QList<TLeftOutRecipient> never = Drop([&](const TSendRecipient& r) {
        const TBlockedNumber b = blockedOf(r);
        return !b.Key.isEmpty() && b.NeverOverridden() ? b.ReasonText() : QString();
    });
    if (!never.isEmpty() && !m_quiet)
        guarded([&] { Prompts::information(NeverSentText(never, total)); });
    if (m_plan.Job.Recipients.isEmpty() && total > 0) {
        m_leftOut.clear();
        return Stop();
    }
    // What in the text gets it filtered by every carrier, asked once: sent as
    // it is on OK, nothing sent on Cancel (to mend it first).
    if (!m_quiet) {
        const TSendJob& job = m_plan.Job;
        QList<TTextFinding> findings;
        for (const TTextFinding& finding :
             TextCheck::Findings(job.Personal && !job.Recipients.isEmpty() ? job.BodyOf(0) : job.Body, job.SenderName, 0))
            if (finding.kind == TTextFinding::Kind::Shortener || finding.kind == TTextFinding::Kind::AllCaps
                || finding.kind == TTextFinding::Kind::ManyLinks)
                findings << finding;
        if (!findings.isEmpty()
            && Prompts::message(TextCheck::Question(findings), Prompts::Icon::Warning, Prompts::Buttons::OkCancel)
                != Prompts::Answer::Ok) {
            m_leftOut.clear();
            return Stop();
        }
    }
    // Then the questions, each answered Yes to leave people out: a gap
    // where a field is empty, the same text lately, numbers that never
    // deliver, the night where the recipient is when their turn comes.
    Prompts::Answer answer = LeaveOut(
        [](const TSendRecipient& r) { return r.EmptyFields.isEmpty() ? QString() : u"빈 필드: "_s + r.EmptyFields; },
        [](const QList<TLeftOutRecipient>& out) {
            return u"개인 메시지의 필드가 비어 있는 행 %1개가 있습니다. 이들에게는 빈칸이 있는 메시지가 갑니다. 이들을 "
                   u"제외하고 보내시겠습니까?"_s.arg(out.size());
        });
    const QSet<QString> sent(found.RecentNumbers.begin(), found.RecentNumbers.end());
    if (answer != Prompts::Answer::Cancel)
        answer = LeaveOut(
            [&](const TSendRecipient& r) { return sent.contains(r.Number) ? u"최근 24시간 안에 같은 내용을 받음"_s : QString(); },
            [](const QList<TLeftOutRecipient>& out) {
                return u"최근 24시간 안에 같은 내용을 받은 수신자가 %1명 있습니다. 이들을 제외하고 보내시겠습니까?"_s.arg(
                    out.size());
            });
    if (answer != Prompts::Answer::Cancel)
        answer = LeaveOut([&](const TSendRecipient& r) { return blockedOf(r).Key.isEmpty() ? QString() : blockedOf(r).ReasonText(); },
                          [](const QList<TLeftOutRecipient>& out) {
                              return u"전달되지 않는 번호 %1명이 있습니다. 이들을 제외하고 보내시겠습니까?"_s.arg(out.size());
                          });
    if (answer != Prompts::Answer::Cancel)
        answer = AskNight(found);
    if (m_quiet) {
        // The window is closing: nothing was sent, and nothing will be.
        TSendJobReport nothing;
        nothing.Stop = TSendStop::Cancelled;
        nothing.Recipients = m_plan.Job.Recipients;
        nothing.Results.resize(nothing.Recipients.size());
        m_asking = false;
        m_sending = false;
        emit busyChanged(false);
        emit ended(nothing, true);
        return;
    }
    if (answer == Prompts::Answer::Cancel)
        return Stop();
    if (m_plan.Job.Scheduled() && !ConfirmSchedule(found))
        return Stop();
    Start();
}

bool TSendSession::ConfirmSchedule(const TSendWorker::PreSend& found)
{
    const TSendJob& job = m_plan.Job;
    if (job.Recipients.isEmpty())
        return false;
    // The questions took time: the hour is judged again against the clock.
    if (const QString refusal = SendLater::Refusal(job, Now()); !refusal.isEmpty()) {
        guarded([&] { Prompts::warning(refusal); });
        return false;
    }
    const QList<QDateTime> turns = SendLater::Turns(job, PartsNow(found), job.SegmentsPerSecond);
    qsizetype last = 0;
    for (qsizetype i = 1; i < turns.size(); ++i)
        if (turns.at(i) > turns.at(last))
            last = i;
    qsizetype first = 0;
    for (qsizetype i = 1; i < job.Recipients.size(); ++i)
        if (job.Recipients.at(i).SendAt < job.Recipients.at(first).SendAt)
            first = i;
    // The last recipient's own clock, where it is known.
    const QString lastZone = found.Zones.value(job.Recipients.at(last).Number).value(0, job.Recipients.at(last).Zone);
    return Prompts::message(ScheduleQuestion(int(job.Recipients.size()), job.Recipients.at(first).SendAt,
                                             turns.at(last), lastZone, OrganisationZone),
                            Prompts::Icon::Question, Prompts::Buttons::YesNo)
        == Prompts::Answer::Yes;
}

QString TSendSession::ScheduleQuestion(int count, const QDateTime& first, const QDateTime& last,
                                       const QString& lastZone, const QString& organisationZone)
{
    const QString local = lastZone.isEmpty() || lastZone == organisationZone
        ? QString()
        : u" (받는 사람 현지 "_s + SendLater::TimeText(last, lastZone, false) + u")"_s;
    QString text;
    if (count == 1) {
        text = u"이 번호에 예약 발송합니다.\r\n받는 때: "_s + SendLater::TimeText(last, organisationZone) + local;
    } else {
        text = u"%1명에게 예약 발송합니다.\r\n첫 발송: "_s.arg(count) + SendLater::TimeText(first, organisationZone);
        text += u"\r\n마지막 수신자가 받는 때: "_s + SendLater::TimeText(last, organisationZone) + local;
    }
    text += u"\r\n\r\n컴퓨터를 꺼 두어도 문자 서비스가 그 시각에 보냅니다. 문자 1건마다 지금 1건씩 차감되며, 예약을 "
            u"취소하면 되돌려 받습니다. 예약하시겠습니까?"_s;
    return text;
}

QList<int> TSendSession::PartsNow(const TSendWorker::PreSend& found) const
{
    // The recipients still to be sent are the asked ones, in order, less some.
    QList<int> parts;
    qsizetype j = 0;
    for (const TSendRecipient& r : std::as_const(m_plan.Job.Recipients)) {
        while (j < m_asked.size()
               && !(m_asked.at(j).Row == r.Row && m_asked.at(j).Number == r.Number && m_asked.at(j).Body == r.Body))
            ++j;
        parts.append(j < found.Parts.size() ? found.Parts.at(j) : 1);
        ++j;
    }
    return parts;
}

Prompts::Answer TSendSession::AskNight(const TSendWorker::PreSend& found)
{
    // Each recipient at the time the gateway, at its pace, has sent them
    // their message, counting only those still to be sent before them; a
    // number whose zone is not certain is night when it is night in any
    // zone it may be in.
    // Sent later, each recipient's time is that of its group, and its turn
    // in the group after it.
    const bool later = m_plan.Job.Scheduled();
    const QDateTime now = Now();
    TSendJob timed = m_plan.Job;
    if (!later)
        for (TSendRecipient& r : timed.Recipients)
            r.SendAt = now;
    const QList<QDateTime> turns = SendLater::Turns(timed, PartsNow(found), m_plan.Job.SegmentsPerSecond);
    QHash<const TSendRecipient*, QDateTime> turnOf;
    for (qsizetype i = 0; i < m_plan.Job.Recipients.size(); ++i)
        turnOf.insert(&m_plan.Job.Recipients.at(i), turns.at(i));
    int atNight = 0, duringSend = 0;
    const auto night = [&](const TSendRecipient& r) -> QString {
        const QStringList zones = found.Zones.value(r.Number);
        const QDateTime start = later ? r.SendAt : now;
        if (QuietHours::Quiet(zones, start)) {
            ++atNight;
            return (later ? u"예약 시각에 현지 시각 "_s : u"현지 시각 "_s) + QuietHours::Span();
        }
        if (QuietHours::Quiet(zones, turnOf.value(&r))) {
            ++duringSend;
            return u"발송 도중 현지 시각 "_s + QuietHours::Span();
        }
        return QString();
    };
    return LeaveOut(night, [&](const QList<TLeftOutRecipient>&) {
        return NightQuestion(atNight, duringSend, later);
    });
}

QString TSendSession::NightQuestion(int atNight, int duringSend, bool later)
{
    // Sent later, it is the night at the time chosen, and while it leaves then.
    QStringList who;
    if (atNight > 0)
        who << (later ? u"예약 시각에 "_s : QString())
                + u"수신자 현지 시각으로 밤 %1시부터 아침 %2시 사이인 수신자가 %3명"_s.arg(QuietHours::From - 12)
                      .arg(QuietHours::Until)
                      .arg(atNight);
    if (duringSend > 0)
        who << (later ? u"예약 "_s : QString()) + u"발송 도중 현지 시각으로 밤이 되는 수신자가 %1명"_s.arg(duringSend);
    return who.join(u", "_s) + (later ? u" 있습니다. 이들을 제외하고 예약하시겠습니까?"_s
                                      : u" 있습니다. 이들을 제외하고 보내시겠습니까?"_s);
}

QList<TLeftOutRecipient> TSendSession::Drop(const std::function<QString(const TSendRecipient&)>& reasonOf)
{
    auto [kept, out] = partition(m_plan.Job.Recipients, reasonOf);
    m_plan.Job.Recipients = kept;
    m_leftOut += out;
    return out;
}

void TSendSession::Stop()
{
    m_asking = false;
    m_sending = false;
    emit busyChanged(false);
}

QString TSendSession::NeverSentText(const QList<TLeftOutRecipient>& out, qsizetype total)
{
    const qsizetype unclear = std::count_if(out.begin(), out.end(), [](const TLeftOutRecipient& l) {
        return l.Reason.startsWith(u"확인 필요"_s);
    });
    const qsizetype optedOut = out.size() - unclear;
    QStringList lines;
    if (total == 1 && optedOut == 1)
        lines << u"이 번호(%1)는 수신 거부한 번호라 보내지 않습니다."_s.arg(out.first().Recipient.Number);
    else if (optedOut > 0)
        lines << u"수신 거부한 번호 %1명에게는 보내지 않습니다."_s.arg(optedOut);
    if (optedOut > 0)
        lines << u"다시 받으려면 그 번호에서 START를 보내면 됩니다."_s;
    if (total == 1 && unclear == 1)
        lines << u"이 번호(%1)가 보낸 답장에 수신 거부로 보이는 말이 있어 보내지 않습니다."_s.arg(out.first().Recipient.Number);
    else if (unclear > 0)
        lines << u"보낸 답장에 수신 거부로 보이는 말이 있는 번호 %1명에게도 보내지 않습니다."_s.arg(unclear);
    if (unclear > 0)
        lines << u"\"받은 문자\" 탭에서 답장을 읽고, 수신 거부가 아니면 \"수신 거부 아님\"을 누르세요."_s;
    return lines.join(u"\r\n"_s);
}

QString TSendSession::OptOutUnreadableText(const QString& cause)
{
    return u"수신 거부한 번호의 목록을 읽지 못해 보내지 않았습니다. 수신 거부한 사람에게 보내지 않도록, 목록을 읽을 수 "
           u"있게 된 뒤에 다시 보내 주세요.\r\n\r\n원인: "_s
        + cause;
}

QString TSendSession::NoOptOutTableText()
{
    return u"수신 거부한 번호를 보관할 smsoptout 표가 없어, 수신 거부한 번호를 가려내지 못한 채 보냅니다. 관리자에게 "
           u"data/migrations/004_replies.sql을 실행해 달라고 해 주세요."_s;
}

void TSendSession::Start()
{
    m_asking = false;
    const TSendJob& job = m_plan.Job;
    m_view.SetComposition(job.Personal && !job.Recipients.isEmpty() ? job.BodyOf(0) : job.Body);
    m_worker.Start(m_plan.Job, m_environment);
    emit started(int(m_plan.Job.Recipients.size()));
}

void TSendSession::Cancel() { m_worker.Cancel(); }

void TSendSession::CancelQuietly()
{
    m_quiet = true;
    m_worker.Cancel(true);
}

QString TSendSession::ClosingText(const TSendJobReport& report)
{
    const TSendCounts c = report.Counts();
    const int open = c.Unknown + c.NotRecorded;
    if (open == 0)
        return QString();
    if (report.Journalled)
        return u"%1건은 결과를 알 수 없어 다음 로그인 때 확인합니다."_s.arg(open);
    // Without the journal nothing remembers them once the program ends.
    return u"%1건은 결과를 알 수 없습니다. 발송되었을 수 있으니, 다시 보내기 전에 수신 여부를 확인해 주세요."_s.arg(open);
}

void TSendSession::Finished(const TSendJobReport& finished)
{
    TSendJobReport report = finished;
    report.LeftOut = std::exchange(m_leftOut, {});
    if (report.Balance)
        m_view.ShowBalance(TSendOperations::BalanceText(*report.Balance, report.Owed));
    const bool quiet = m_quiet;
    m_sending = false;
    // The window is closing: only what stays in doubt is said, before it goes.
    if (quiet) {
        if (const QString text = ClosingText(report); !text.isEmpty())
            guarded([&] { Prompts::warning(text); });
    }
    emit busyChanged(false);
    emit ended(report, quiet);
    if (quiet)
        return;
    // Answers often come at once; and the refusals just kept change who is left out.
    if (!m_replyChurch.isEmpty())
        ReadReplies(m_replyChurch, true);
    m_pending.emplace(m_plan, report);
    TellWhenFree();
}

void TSendSession::TellWhenFree()
{
    if (!m_pending && m_pendingText.isEmpty())
        return;
    if (CanTell && !CanTell()) {
        QTimer::singleShot(100, this, &TSendSession::TellWhenFree);
        return;
    }
    if (m_pending) {
        const auto [plan, report] = std::move(*m_pending);
        m_pending.reset();
        guarded([&] { Tell(plan, report); });
    }
    if (!m_pendingText.isEmpty()) {
        const QString text = std::exchange(m_pendingText, QString());
        guarded([&] {
            if (m_releasable.isEmpty())
                Prompts::information(text);
            else
                OfferRelease(text);
        });
    }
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
    const bool error = report.Stop == TSendStop::GatewayError || report.Stop == TSendStop::GatewayFailed
        || report.Stop == TSendStop::DatabaseError || report.Stop == TSendStop::NotScheduled
        || report.Stop == TSendStop::ScheduleRefused;
    const bool batch = plan.kind == TSendPlan::Kind::Batch;
    if (error || c.Refused + c.Unknown + c.NotRecorded > 0 || (batch && c.NotAttempted > 0))
        ShowReport(plan, report, SendReport::ReportText(report), error);
    // What earlier batches left in doubt and this look-up settled.
    if (const QString earlier = SettledText(report.Earlier); !earlier.isEmpty())
        Prompts::information(earlier);
    if (report.Earlier.StillOpen > 0 || c.Unknown + c.NotRecorded > 0) {
        m_settleChurch = plan.Job.ChurchCode;
        m_settleTimer->start();
    }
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
    m_plan = plan;
    emit busyChanged(true);
    return true;
}

void TSendSession::ReadReplies(const QString& churchCode, bool withLeftOut)
{
    if (!churchCode.isEmpty())
        m_worker.ReadReplies(churchCode, m_environment, withLeftOut);
}

void TSendSession::KeepReadingReplies(const QString& churchCode)
{
    m_replyChurch = churchCode;
    m_replyTimer->start();
    ReadReplies(churchCode, true);
}

void TSendSession::SettleOpen(const QString& churchCode)
{
    // What stays held, and why, is told at every sign-in, not at every look-up after it.
    m_tellHeld = true;
    LookUpOpen(churchCode);
}

void TSendSession::LookUpOpen(const QString& churchCode)
{
    m_settleChurch = churchCode;
    m_worker.SettleOpen(churchCode, m_environment);
}

void TSendSession::SettleLater()
{
    if (m_settleChurch.isEmpty())
        return;
    // Never in the way of a send or of a box: tried again a little later.
    if (Busy() || (CanTell && !CanTell())) {
        m_settleTimer->start(10 * 1000);
        return;
    }
    LookUpOpen(m_settleChurch);
}

QString TSendSession::AccountRefusedText()
{
    return u"문자 서비스 계정 인증에 실패하여 전달 상태를 확인하지 못했습니다.\r\n"
           u"관리자에게 이 단체의 문자 서비스 계정(SID)과 인증 토큰이 맞는지, 계정이 정지되지 않았는지 확인해 달라고 "
           u"해 주세요."_s;
}

QString TSendSession::SettledText(const TSettleSummary& s, bool held)
{
    QString text;
    if (s.Settled() > 0) {
        QStringList parts;
        if (s.Sent > 0)
            parts << u"발송 %1건(차감)"_s.arg(s.Sent);
        if (s.NotSent > 0)
            parts << u"미발송 %1건(환원)"_s.arg(s.NotSent);
        text = u"지난 발송에서 결과를 알 수 없던 %1건을 확인했습니다. "_s.arg(s.Settled()) + parts.join(u", "_s) + u'.';
    }
    // Said only when something keeps them from being told: a result the
    // list does not show yet is looked up again without a word.
    if (held && s.StillOpen > 0 && (s.GatewayUnreachable || !s.Causes.isEmpty())) {
        if (!text.isEmpty())
            text += u"\r\n\r\n"_s;
        text +=
            u"지난 발송 중 %1건은 아직 결과를 알 수 없어, 1건씩 차감해 둔 채로 다시 확인합니다. "_s
            u"보내졌는지 모르는 문자를 다시 보내거나 차감을 되돌리지 않기 위해서입니다."_s.arg(s.StillOpen);
        QStringList causes = s.Causes;
        if (causes.isEmpty() && !s.Error.isEmpty())
            causes << s.Error;
        for (const QString& cause : std::as_const(causes))
            text += u"\r\n· "_s + cause;
        if (!s.Releasable.isEmpty())
            text +=
                u"\r\n\r\n이 중 %1건은 72시간이 지나도록 확인되지 않았습니다. 문자 서비스에서 보내지 않은 것을 "_s
                u"확인하셨다면 '%2'로 차감을 되돌릴 수 있습니다."_s.arg(s.Releasable.size())
                    .arg(ReleaseAction());
    }
    return text;
}

QString TSendSession::ReleaseAction()
{
    return u"차감 되돌리기"_s;
}

QString TSendSession::ReleaseQuestion(int count)
{
    return u"결과를 알 수 없는 %1건의 차감을 되돌리시겠습니까?\r\n"_s
           u"문자 서비스가 실제로 보낸 문자였다면, 그만큼 차감되지 않은 채로 남습니다."_s.arg(count);
}

void TSendSession::OpenSettled(const TSettleSummary& summary)
{
    if (summary.StillOpen > 0)
        m_settleTimer->start(60 * 1000);
    if (summary.Balance)
        m_view.ShowBalance(TSendOperations::BalanceText(*summary.Balance, summary.Owed));
    emit openSettled(summary);
    const bool held = std::exchange(m_tellHeld, false);
    const QString text = SettledText(summary, held);
    if (text.isEmpty())
        return;
    m_pendingText = text;
    if (held && !summary.Releasable.isEmpty()) {
        m_releasable = summary.Releasable;
        m_releaseChurch = m_settleChurch;
    }
    TellWhenFree();
}

void TSendSession::OfferRelease(const QString& text)
{
    Prompts::Report box;
    box.summary = text;
    box.icon = Prompts::Icon::Warning;
    box.actions << ReleaseAction();
    const QList<qint64> ids = std::exchange(m_releasable, {});
    if (Prompts::report(box) != 0)
        return;
    if (Prompts::message(ReleaseQuestion(int(ids.size())), Prompts::Icon::Question,
                         Prompts::Buttons::YesNo) != Prompts::Answer::Yes)
        return;
    m_worker.Release(m_releaseChurch, ids, m_environment);
}

void TSendSession::Released(const TSendWorker::ReleaseDone& release)
{
    if (release.Balance)
        m_view.ShowBalance(TSendOperations::BalanceText(*release.Balance, release.Owed));
    guarded([&] {
        if (!release.Error.isEmpty())
            return Prompts::error(u"차감을 되돌리지 못했습니다.\r\n"_s + release.Error);
        Prompts::information(
            u"%1건의 차감을 되돌렸습니다. 되돌린 일은 발송 기록표(smsattempt)에 남겨 두었습니다."_s.arg(
                release.Count) +
            (release.Count < release.Asked
                 ? u"\r\n나머지 %1건은 그 사이에 결과가 확인되었습니다."_s.arg(release.Asked - release.Count)
                 : QString()));
    });
}

void TSendSession::Settled(const TSendJobReport& report)
{
    emit busyChanged(false);
    if (report.Earlier.StillOpen > 0 || report.Counts().Unknown + report.Counts().NotRecorded > 0)
        m_settleTimer->start(60 * 1000);
    if (report.Balance)
        m_view.ShowBalance(TSendOperations::BalanceText(*report.Balance, report.Owed));
    emit ended(report, false);
    guarded([&] {
        // The look-up itself failed (the database): nothing was settled.
        if (!report.Earlier.Error.isEmpty() && !report.Earlier.GatewayUnreachable)
            return Prompts::error(u"결과를 확인하지 못했습니다.\r\n"_s + report.Earlier.Error);
        const TSendCounts c = report.Counts();
        SendReport::Text text = SendReport::ReportText(report);
        const QString still = report.Earlier.GatewayUnreachable
            ? u" 문자 서비스에 확인할 수 없어 아직 알 수 없는 수신자가 있습니다."_s
            : u" 아직 알 수 없는 수신자가 있습니다. 잠시 후 다시 확인합니다."_s;
        text.summary = u"결과를 확인했습니다."_s + (c.Unknown + c.NotRecorded > 0 ? still : QString())
            + text.summary.mid(text.summary.indexOf(u"\r\n\r\n"_s));
        if (c.Refused + c.Unknown + c.NotRecorded + c.NotAttempted == 0)
            Prompts::information(text.summary);
        else
            ShowReport(m_plan, report, text, false);
        if (const QString earlier = SettledText(report.Earlier); !earlier.isEmpty())
            Prompts::information(earlier);
    });
}

void TSendSession::ScheduleKept(const TScheduledSends::Summary& summary, bool byReplies)
{
    if (summary.Balance)
        m_view.ShowBalance(TSendOperations::BalanceText(*summary.Balance, summary.Owed));
    // Said when no one asked: a STOP cancelled what was held for that number.
    if (byReplies && summary.Cancelled > 0) {
        m_pendingText += (m_pendingText.isEmpty() ? QString() : u"\r\n\r\n"_s)
            + u"수신 거부한 번호에 예약된 문자 %1건을 취소하고 차감을 되돌렸습니다."_s.arg(summary.Cancelled);
        TellWhenFree();
    }
}
