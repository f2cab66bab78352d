#pragma once

#include "messaging/send/SendOperations.h"
#include "messaging/send/SendSession.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TSpreadSheetFormContent;
}
namespace sheet {
class SpreadSheetWidget;
}
class QLabel;
class QToolButton;
class TMessageCounters;
class TRecipientCheckPanel;
class TSendStrip;
class TTwilioSMS;

// The main window's four send panels and the sending behind them: each send
// button plans its send from its panel and starts it on the session, the
// strip follows it, one send at a time; the counters under the message boxes
// and the recipient check beside the sheet; the balance in the top bar.
class TSendPanels : public QObject, public TSendView
{
    Q_OBJECT
public:
    // `gateway` gives the window's gateway client (none before start-up).
    TSendPanels(Ui::TSpreadSheetFormContent& controls, sheet::SpreadSheetWidget& sheet,
                std::function<TTwilioSMS*()> gateway, QObject* parent);
    ~TSendPanels() override;

    TSendSession& Session() { return *m_session; }
    // The balance and the body of a message (made on first use: the window
    // is created before the data module).
    TSendOperations& Sends();
    TSendStrip* Strip = nullptr;
    TRecipientCheckPanel* RecipientCheck = nullptr;
    QToolButton* RecipientCheckButton = nullptr;
    TMessageCounters* Counters = nullptr;

    void SendSheet();         // PicButton6: every row of the sheet
    void SendOne();           // PicButton1: the number in call1
    void LoadMembers();       // PicButton3
    void SendMembers();       // PicButton4: every member loaded
    void SendOneMember();     // PicButton5: the number in Edit6
    void SendSheetLater();    // "예약 발송" beside PicButton6
    void SendOneLater();      // "예약 발송" beside PicButton1
    void ShowSchedule();      // "예약 목록"
    QToolButton* SendLaterSheetButton = nullptr;
    QToolButton* SendLaterOneButton = nullptr;
    QToolButton* ScheduleButton = nullptr;
    // Signed in: whether messages may be sent later, and if not why; the
    // database's tables are asked about in the background.
    void StartSendLater();
    // Why sending later is off now; empty when it is on.
    const QString& SendLaterReason() const { return m_sendLaterReason; }
    // The clock the window's send-later times go by (the tests set it).
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };

    // Signed in, with a gateway to ask: background work may start.
    bool Ready() const;
    // Where the send worker connects and sends, as the window's link and gateway are.
    void UpdateEnvironment();
    // Asks, in the background, what became of the messages not final yet.
    void RefreshStatuses();

    // While a send runs, the way out asks first: on Yes the send is stopped
    // and `then` is taken once its requests in flight are done. True when
    // the way out is to wait (or was refused); false when it may go now.
    bool StopSendingFirst(std::function<void()> then);

    // TSendView
    void ShowBalance(const QString& text) override;
    void SetComposition(const QString& text) override;

signals:
    // The history rows `low` to `high` are the last batch's.
    void batchLogged(qint64 low, qint64 high);
    // A sheet of the recipients not sent was added to the workbook.
    void sheetAdded();

private:
    // Starts the send the user confirmed, if any, on the worker.
    void Launch(const std::optional<TSendPlan>& plan);
    void Ended(const TSendJobReport& report, bool quiet);
    void SetupChecks();
    void SetupSendLater();
    void ShowSendLater(const QString& reason);
    // The plan of a send later: its time asked for, then planned as a send
    // now would be, then timed and judged.
    void LaunchLater(bool batch, const std::function<std::optional<TSendPlan>()>& planNow);

    Ui::TSpreadSheetFormContent& ui;
    sheet::SpreadSheetWidget& m_sheet;
    std::function<TTwilioSMS*()> m_gateway;
    std::unique_ptr<TSendOperations> m_sends;
    std::unique_ptr<TSendSession> m_session;
    // The way out asked for while a send was stopping.
    std::function<void()> m_afterSend;
    QString m_sendLaterReason;
};
