#pragma once

#include "messaging/books/ScheduledSends.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/inbox/InboxLedger.h"
#include "messaging/send/SendTypes.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

// A thread of its own for sending, so that no request and no statement of a
// batch ever waits on the window's thread. The thread owns its database link
// and its gateway connections and keeps them between jobs; the window hears
// of a job only through the signals, on its own thread.
class TSendWorker : public QObject
{
    Q_OBJECT
public:
    // Where the worker connects and sends.
    struct Environment
    {
        QStringList ConnectionParams; // as the data module's link has them
        TGatewaySettings Gateway;
        int ConcurrentSends = 4;
        std::vector<std::chrono::milliseconds> RecordRetryDelays{std::chrono::seconds(1), std::chrono::seconds(2)};
        std::vector<std::chrono::milliseconds> Backoff{std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(4), std::chrono::seconds(8)};
        // Who makes the attempts: this program run, unless a test stands for another.
        QString Owner;
        // Another run's attempts are looked up once older than this: the
        // longest a request may take, with room to spare.
        std::chrono::seconds OthersAfter{120};
        // An attempt the gateway's list does not show is given back once older than this.
        std::chrono::seconds SettleDelay{15 * 60};
        int ListPageSize = 100;
    };

    explicit TSendWorker(QObject* parent = nullptr);
    // Stops a job under way and waits for its requests in flight.
    ~TSendWorker() override;

    // True from Start until `finished` has been delivered.
    bool Busy() const { return m_busy; }
    // Starts the job; false while another one runs. Once it has ended, what
    // it left in doubt (and other open attempts that may be settled now) is
    // looked up at the gateway before `finished`.
    bool Start(const TSendJob& job, const Environment& environment);
    // Sends nothing new; the requests in flight finish and are recorded.
    // `quietly`: the program is closing, so nothing is looked up afterwards.
    void Cancel(bool quietly = false);

    // What is known of a job's recipients before it is sent.
    struct PreSend
    {
        // Sent the same text in the last 24 hours (empty when the history could not be read).
        QStringList RecentNumbers;
        // The job's recipients left out of sends: opted out, to be read by a
        // person first, never delivering.
        QList<TBlockedNumber> LeftOut;
        // Whether the database has the table of opt-outs (004 makes it).
        bool OptOutTable = true;
        // The table is there and could not be read: nothing may be sent.
        QString OptOutError;
        // By number: the time zones it may be in, its own first.
        QHash<QString, QStringList> Zones;
        // By recipient, in the job's order: the segments of its message.
        QList<int> Parts;
    };
    // Finds what the questions before a send need; answers with `checked`.
    // Busy until the answer is delivered.
    bool FindRecent(const TSendJob& job, const Environment& environment);

    // Asks the gateway what became of the organisation's messages that are
    // not final yet, in the background: a send or a check asked for meanwhile
    // goes first (the refresh stops and is asked for again after it).
    // Answers with `statusesRefreshed`, or `deliveryUnavailable` when the
    // database has no delivery table. The list read is that of the messages
    // from the gateway settings' sending number. A refresh asked for while
    // one waits to start is the same refresh.
    void RefreshStatuses(const QString& churchCode, const Environment& environment);

    // Looks up at the gateway each recipient of the report whose outcome was
    // unknown (and every other open attempt that may be settled now): found,
    // it went out and is logged now (once); not found after the settling
    // delay, its unit goes back. Busy until `settled` is delivered.
    bool Settle(const TSendJob& job, const TSendJobReport& report, const Environment& environment);
    // Looks up the organisation's open attempts that may be settled now (at
    // sign-in, and later while some stay open), in the background: a send
    // asked for meanwhile goes first (what was not looked up yet stays open
    // for the next time). Answers with `openSettled`.
    void SettleOpen(const QString& churchCode, const Environment& environment);

    // What giving back the units of attempts a person released did.
    struct ReleaseDone
    {
        int Asked = 0;
        int Count = 0; // given back; the others were settled meanwhile
        std::optional<int> Balance;
        int Owed = 0;
        QString Error;
    };
    // Gives back the units of the open attempts `ids` (a person's decision,
    // once no look-up could tell about them), noting it in the journal.
    // Answers with `released`.
    void Release(const QString& churchCode, const QList<qint64>& ids, const Environment& environment);

    // What a reading of replies found.
    struct RepliesRead
    {
        TInboxLedger::Availability Availability = TInboxLedger::Availability::Available;
        int Added = 0;
        int OptedOut = 0;
        int OptedIn = 0;
        int Unclear = 0; // replies a person is to read before their number is sent to again
        bool AccountRefused = false;
        QString Error; // the gateway's or the database's, when the reading failed
        // Every number left out of sends, when asked for (or when the reading
        // changed who opted out).
        std::optional<QList<TBlockedNumber>> LeftOut;
        // Messages held for later: those to numbers left out of sends
        // cancelled, those whose time has come asked about.
        TScheduledSends::Summary Schedule;
    };
    // Reads the replies to the gateway settings' sending number that are not
    // kept yet, in the background, behind a send (which also stops one under
    // way: the next reading starts again). A reading asked for while one
    // waits to start is the same one. Answers with `repliesRead`.
    void ReadReplies(const QString& churchCode, const Environment& environment, bool withLeftOut);

    // Messages held by the gateway for later: the record of them read, after
    // cancelling `cancel` (rows of the record) and asking about those whose
    // time has come. Behind a send, like a refresh. Answers with `scheduleRead`.
    struct ScheduleDone
    {
        bool Available = true; // the record and the journal are there (009, 002)
        QList<ScheduleRecord::Row> Pending;
        TScheduledSends::Summary Summary;
        QString Error;
    };
    void ReadSchedule(const QString& churchCode, const Environment& environment, const QList<qint64>& cancel = {});

signals:
    void progress(const TSendProgress& progress);
    void finished(const TSendJobReport& report);
    void checked(const TSendWorker::PreSend& found);
    // `changed` statuses were written, `final` of them final.
    void statusesRefreshed(int changed, int final);
    // The gateway refused the account (401, 403): no status could be asked.
    void statusAccountRefused(const QString& error);
    void deliveryUnavailable();
    // The report with the unknown outcomes settled: Sent, NotAttempted, or
    // still Unknown when the gateway could not be asked.
    void settled(const TSendJobReport& report);
    void openSettled(const TSettleSummary& summary);
    void released(const TSendWorker::ReleaseDone& release);
    void repliesRead(const TSendWorker::RepliesRead& reading);
    void scheduleRead(const TSendWorker::ScheduleDone& done);

private:
    class Thread;
    Thread& thread();
    std::unique_ptr<Thread> m_thread;
    bool m_busy = false;
};

Q_DECLARE_METATYPE(TSendWorker::RepliesRead)
Q_DECLARE_METATYPE(TSendWorker::ScheduleDone)
Q_DECLARE_METATYPE(TSendWorker::ReleaseDone)
Q_DECLARE_METATYPE(TSendWorker::PreSend)
