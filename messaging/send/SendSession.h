#pragma once

#include "messaging/send/SendReport.h"
#include "messaging/send/SendTypes.h"
#include "messaging/send/SendWorker.h"
#include "platform/Prompts.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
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
    // A send is under way (or its question is up), as opposed to a look-up.
    bool Sending() const { return m_sending; }
    // Starts the plan's job, leaving out, whatever any answer, the numbers
    // that asked to receive no more and those whose reply a person is to
    // read first (a box says so), then asking about rows whose fields are
    // empty, recipients who were sent the same text in the last 24 hours,
    // numbers that never deliver, and those for whom it is night when the
    // gateway sends them their message (leave them out, send to all, or
    // stop). Nothing is sent when the opt-outs cannot be read. False while
    // another one runs.
    bool Launch(const TSendPlan& plan);
    // Sends nothing new; the requests in flight finish.
    void Cancel();
    // The job is to end without a word but what stays in doubt: the window
    // is closing.
    void CancelQuietly();

    // Puts the recipients that were not sent into a sheet, when the user asks.
    std::function<void(const TSendJobReport&)> CopyNotSent;
    // The clock the question about recipients at night goes by.
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };
    // False while the user is busy with another box or dialog: the end of a
    // job is told once it is gone, not on top of it.
    std::function<bool()> CanTell;
    // What the end of the last job would still tell is not told.
    void DiscardPendingTell()
    {
        m_pending.reset();
        m_pendingText.clear();
    }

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
    // Reads the replies not kept yet, in the background, behind any send;
    // `withLeftOut`: the numbers left out of sends come with the answer.
    void ReadReplies(const QString& churchCode, bool withLeftOut = false);
    // From now on replies are read every two minutes, and after each send.
    void KeepReadingReplies(const QString& churchCode);
    // The messages held for later, after cancelling `cancel` (rows of their
    // record) and asking about those whose time has come, in the background.
    void ReadSchedule(const QString& churchCode, const QList<qint64>& cancel = {})
    {
        m_worker.ReadSchedule(churchCode, m_environment, cancel);
    }
    static constexpr int ReplyPollMs = 2 * 60 * 1000;
    // What a refresh the gateway refused the account for says, once a run.
    static QString AccountRefusedText();
    // The boxes before a send: who is never sent to, and why.
    static QString NeverSentText(const QList<TLeftOutRecipient>& out, qsizetype total);
    static QString OptOutUnreadableText(const QString& cause);
    static QString NoOptOutTableText();
    // The question about the night: those for whom it is night now, and those
    // for whom it will be when their turn comes.
    // `later`: of a message sent later, at its time and while it leaves then.
    static QString NightQuestion(int atNight, int duringSend, bool later = false);
    // The last question before messages are scheduled: how many, from when,
    // and when the last recipient receives (in the organisation's zone, and
    // in that recipient's own where it differs).
    static QString ScheduleQuestion(int count, const QDateTime& first, const QDateTime& last, const QString& lastZone,
                                    const QString& organisationZone);
    // The zone the office's times are shown in.
    QString OrganisationZone = QStringLiteral("America/New_York");
    // Looks up what earlier sends left in doubt (a crash, a lost answer), as
    // at sign-in, in the background; one box says what became of them. While
    // some stay open it looks again a minute later, whenever no send runs.
    void SettleOpen(const QString& churchCode);
    // The box after a look-up of open attempts, or an empty text when there
    // is nothing to say; with `held`, also what stays held and why.
    static QString SettledText(const TSettleSummary& summary, bool held = true);
    // The button that gives back the units of attempts no look-up could
    // tell about for 72 hours, and the question before it does.
    static QString ReleaseAction();
    static QString ReleaseQuestion(int count);
    // The box when the window closes with recipients in doubt or not recorded.
    static QString ClosingText(const TSendJobReport& report);

signals:
    // From Launch until the job has ended, or was not started after all.
    void busyChanged(bool busy);
    void started(int total);
    void progress(const TSendProgress& progress);
    // Before the boxes, so that the window is back to normal under them.
    void ended(const TSendJobReport& report, bool quiet);
    void statusesRefreshed(int changed, int final);
    // A look-up of open attempts ended (with the summary told to the user).
    void openSettled(const TSettleSummary& summary);
    void repliesRead(const TSendWorker::RepliesRead& reading);
    void scheduleRead(const TSendWorker::ScheduleDone& done);

private:
    // What the background work on messages held for later changed: the
    // balance, and a word when opt-outs cancelled some.
    void ScheduleKept(const TScheduledSends::Summary& summary, bool byReplies);
    // What goes before a send, in order: who is never sent to, then the
    // questions.
    void Checked(const TSendWorker::PreSend& found);
    // One of them: the recipients `reasonOf` gives a reason for are left out
    // when the user answers Yes to `question`. No when there are none.
    Prompts::Answer LeaveOut(const std::function<QString(const TSendRecipient&)>& reasonOf,
                             const std::function<QString(const QList<TLeftOutRecipient>&)>& question);
    Prompts::Answer AskNight(const TSendWorker::PreSend& found);
    // Sent later: the time judged again, and the office's last word.
    bool ConfirmSchedule(const TSendWorker::PreSend& found);
    // The segments of each recipient still in the job, in its order.
    QList<int> PartsNow(const TSendWorker::PreSend& found) const;
    // Leaves out, without a question, the recipients `reasonOf` gives a reason for.
    QList<TLeftOutRecipient> Drop(const std::function<QString(const TSendRecipient&)>& reasonOf);
    // Nothing is sent after all.
    void Stop();
    void Start();
    void Finished(const TSendJobReport& report);
    void Settled(const TSendJobReport& report);
    void ShowReport(const TSendPlan& plan, const TSendJobReport& report, const SendReport::Text& text, bool error);
    void TellWhenFree();
    void OpenSettled(const TSettleSummary& summary);
    void SettleLater();
    void LookUpOpen(const QString& churchCode);
    // The box of what stays held, with the button that gives units back.
    void OfferRelease(const QString& text);
    void Released(const TSendWorker::ReleaseDone& release);

    TSendView& m_view;
    TSendWorker m_worker;
    TSendWorker::Environment m_environment;
    TSendPlan m_plan;
    QList<TSendRecipient> m_asked; // the recipients as the plan had them, before any was left out
    bool m_quiet = false;
    bool m_asking = false; // what goes before a send is being told or asked
    bool m_sending = false;
    QString m_settleChurch; // whose open attempts are looked up again later
    QTimer* m_settleTimer = nullptr;
    QString m_replyChurch; // whose replies are read every two minutes
    QTimer* m_replyTimer = nullptr;
    std::optional<std::pair<TSendPlan, TSendJobReport>> m_pending;
    QString m_pendingText; // the box after a look-up of open attempts, still to be told
    bool m_tellHeld = false;    // the next look-up of open attempts is a sign-in's
    QList<qint64> m_releasable; // offered in that box
    QString m_releaseChurch;
    bool m_toldAccountRefused = false;
    bool m_toldNoOptOutTable = false;
    QList<TLeftOutRecipient> m_leftOut; // of the job under way, for its report
};
