/*
 * Connects the window's send buttons to one TSendSession. A handler turns its panel's fields into
 * a plan, Launch hands it over with the current connection and gateway, and the session's signals
 * then drive the strip, the buttons and Ended. Scheduled sends take the same path after
 * LaunchLater has asked for a time and checked it. UpdateEnvironment has to run before work is
 * given to the session, and it needs a gateway, which is why callers test for one first. Closing
 * during a send goes through StopSendingFirst, which leaves the way out in m_afterSend for Ended
 * to take.
 */
#include "ui/send/SendPanels.h"

#include "ui_SpreadSheetMain.h"

#include "app/CurrentSendSettings.h"
#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/MemberSends.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SheetSends.h"
#include "platform/AppError.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/send/MessageCounters.h"
#include "messaging/checks/SendLater.h"
#include "messaging/checks/UsNumbers.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/send/SendLaterDialogs.h"
#include "ui/send/SendStrip.h"
#include "ui/widgets/Memo.h"

#include <QApplication>
#include <QBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
// Reads the memo each time Text() is called and does not own it. The handlers keep it on the
// stack, so it must be declared before the plan is made and live until planning is over.
struct MemoSource : TTextSource
{
    const TMemo* memo;
    explicit MemoSource(const TMemo* m) : memo(m) {}
    QString Text() const override { return memo->Text(); }
};

// A panel's fields as they stand when its button is pressed.
TPanelFields panelFields(QLineEdit* name, QLineEdit* number, const TTextSource* message, QLineEdit* recipient)
{
    // The three texts are read when a getter is called, but the send settings are taken right
    // here. Panels that send to many pass no recipient field, and its getter then gives an empty
    // string.
    return {[name] { return name->text(); }, [number] { return number->text(); }, message,
            [recipient] { return recipient ? recipient->text() : QString(); }, CurrentSendSettings()};
}
} // namespace

// The gateway comes as a function and is asked for at each use, because it may be null until the
// user has signed in.
TSendPanels::TSendPanels(Ui::TSpreadSheetFormContent& controls, sheet::SpreadSheetWidget& sheet,
                         std::function<TTwilioSMS*()> gateway, QObject* parent)
    : QObject(parent), ui(controls), m_sheet(sheet), m_gateway(std::move(gateway))
{
    SetupChecks();
    Strip = new TSendStrip;
    m_session = std::make_unique<TSendSession>(*this);
    connect(m_session.get(), &TSendSession::busyChanged, this, [this](bool busy) {
        // One send at a time; the sheet and the rest of the window stay usable.
        for (QWidget* b : {ui.PicButton6, ui.PicButton1, ui.PicButton4, ui.PicButton5})
            b->setEnabled(!busy);
        // The later buttons also need an empty reason; otherwise the end of any send would switch
        // them on for an organisation that cannot schedule.
        for (QWidget* b : {static_cast<QWidget*>(SendLaterSheetButton), static_cast<QWidget*>(SendLaterOneButton)})
            b->setEnabled(!busy && m_sendLaterReason.isEmpty());
    });
    connect(m_session.get(), &TSendSession::started, Strip, &TSendStrip::Start);
    connect(m_session.get(), &TSendSession::progress, Strip, &TSendStrip::Update);
    connect(m_session.get(), &TSendSession::ended, this, &TSendPanels::Ended);
    connect(Strip, &TSendStrip::stopRequested, m_session.get(), &TSendSession::Cancel);
    m_session->CanTell = [] { return QApplication::activeModalWidget() == nullptr; };
    // The sheet is added to the workbook directly, so the widget has to be told before others hear
    // of it through sheetAdded.
    m_session->CopyNotSent = [this](const TSendJobReport& report) {
        SendReport::AddNotSentSheet(m_sheet.workbook(), report);
        m_sheet.workbookReplaced();
        emit sheetAdded();
    };
    // Handlers run inside guarded because they can throw, as Launch does when there is no gateway.
    const auto onClick = [this](QAbstractButton* button, void (TSendPanels::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    onClick(ui.PicButton6, &TSendPanels::SendSheet);
    onClick(ui.PicButton1, &TSendPanels::SendOne);
    onClick(ui.PicButton3, &TSendPanels::LoadMembers);
    onClick(ui.PicButton4, &TSendPanels::SendMembers);
    onClick(ui.PicButton5, &TSendPanels::SendOneMember);
    // Has to come after the session is made, since ShowSendLater asks it whether it is busy, and
    // before the lines below, which connect the buttons created here.
    SetupSendLater();
    onClick(SendLaterSheetButton, &TSendPanels::SendSheetLater);
    onClick(SendLaterOneButton, &TSendPanels::SendOneLater);
    onClick(ScheduleButton, &TSendPanels::ShowSchedule);
    // Hears the answer to every schedule read, the list dialog's included. An answer that the
    // tables exist changes nothing here; only StartSendLater clears the reason.
    connect(m_session.get(), &TSendSession::scheduleRead, this, [this](const TSendWorker::ScheduleDone& done) {
        if (!done.Available)
            ShowSendLater(u"예약 발송에 필요한 표가 데이터베이스에 없습니다. 관리자에게 "
                          u"data/migrations/002_smsattempt.sql과 009_scheduled_messages.sql을 실행해 달라고 해 주세요."_s);
    });
}

void TSendPanels::SetupSendLater()
{
    const auto make = [](const QString& name, const QString& text) {
        auto* button = new QToolButton;
        button->setObjectName(name);
        button->setText(text);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setMinimumHeight(30);
        return button;
    };
    SendLaterSheetButton = make(u"SendLaterSheetButton"_s, u"예약 발송"_s);
    SendLaterOneButton = make(u"SendLaterOneButton"_s, u"예약 발송"_s);
    ScheduleButton = make(u"ScheduleButton"_s, u"예약 목록"_s);
    ScheduleButton->setToolTip(u"예약된 문자를 보고 취소합니다"_s);
    // Beside the send buttons they stand for.
    if (QBoxLayout* row = layoutHolding(ui.PicButton6))
        row->insertWidget(row->indexOf(ui.PicButton6), SendLaterSheetButton);
    if (QBoxLayout* row = layoutHolding(ui.PicButton1))
        row->insertWidget(row->indexOf(ui.PicButton1), SendLaterOneButton);
    ui.ToolBar2->layout()->addWidget(ScheduleButton);
    ShowSendLater(u"로그인하면 쓸 수 있습니다."_s);
}

// An empty reason means scheduling can be used. If it arrives during a send, the buttons stay off
// for now, and busyChanged(false) switches them on later because m_sendLaterReason is already
// empty.
void TSendPanels::ShowSendLater(const QString& reason)
{
    m_sendLaterReason = reason;
    const bool busy = m_session->Busy();
    for (QToolButton* b : {SendLaterSheetButton, SendLaterOneButton}) {
        b->setEnabled(reason.isEmpty() && !busy);
        // A disabled button still shows why.
        b->setToolTip(reason.isEmpty() ? u"정한 시각에 보내도록 문자 서비스에 예약합니다"_s
                                       : u"예약 발송을 쓸 수 없습니다: "_s + reason);
        // Repeated for screen readers, which may not announce a tooltip.
        b->setAccessibleDescription(b->toolTip());
    }
}

// Run once the account is known. The column is tested before its value, because without it there
// is nowhere to fill a service in, and each case names its own remedy.
void TSendPanels::StartSendLater()
{
    const TAccountContext& account = AccountContext();
    if (!account.ServiceColumn)
        ShowSendLater(u"데이터베이스에 Messaging Service를 둘 곳이 없습니다. 관리자에게 "
                      u"data/migrations/009_scheduled_messages.sql을 실행해 달라고 해 주세요."_s);
    else if (account.TwilioService.trimmed().isEmpty())
        ShowSendLater(u"기관의 Messaging Service가 설정되어 있지 않습니다. 관리자에게 CodeList의 twilioService를 "
                      u"채워 달라고 해 주세요."_s);
    else
        ShowSendLater(QString());
    // The tables, and what became of messages whose time has come.
    if (Ready()) {
        // The schedule is read even when a reason was just shown, since messages scheduled earlier
        // still need following. The answer may in turn put the reason about the tables in its
        // place.
        UpdateEnvironment();
        m_session->ReadSchedule(account.ChurchCode);
    }
}

// The plan is passed as a function so that the sheet is read only after a time has been chosen and
// accepted. The memo source lives inside it, for as long as the planning takes.
void TSendPanels::SendSheetLater()
{
    LaunchLater(true, [this] {
        const MemoSource memo(ui.Memo1);
        return TSheetSends::PlanSheet(panelFields(ui.Edit2, ui.Edit3, &memo, nullptr),
                                      TWorkbookRecipients(m_sheet.workbook()));
    });
}

void TSendPanels::SendOneLater()
{
    LaunchLater(false, [this] {
        const MemoSource memo(ui.txtMsg);
        return TSheetSends::PlanOne(panelFields(ui.callName, ui.req1, &memo, ui.call1));
    });
}

// Goes from cheap checks to costly ones: the chosen hour, the moment on the organisation's clock,
// then the plan with each recipient's zones. Nothing reaches the session until all have passed.
void TSendPanels::LaunchLater(bool batch, const std::function<std::optional<TSendPlan>()>& planNow)
{
    if (!m_sendLaterReason.isEmpty()) {
        Prompts::information(u"예약 발송을 쓸 수 없습니다. "_s + m_sendLaterReason);
        return;
    }
    if (m_session->Busy())
        return;
    const QString zone = SendLater::OrganisationZone(AccountContext().TwilioNumber);
    TSendLaterDialog dialog(zone, Now(), batch, ui.PicButton6->window());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const SendLater::Choice choice = dialog.Choice();
    // Refused before anything is asked or sent: the night everywhere, a time gone or out of reach.
    if (const QString quiet = SendLater::QuietRefusal(choice); !quiet.isEmpty())
        return Prompts::warning(quiet);
    // A stand-alone job with one blank recipient and no zones, to test the chosen moment by
    // itself. RecipientLocal is forced to false so that the organisation's zone decides.
    TSendJob probe;
    probe.Recipients.append(TSendRecipient());
    SendLater::Apply(probe, {choice.Date, choice.Time, false}, zone, [](const QString&) { return QStringList(); });
    // Not final when recipients' own clocks count: at 9:00 in New York, 8:00 today is gone there
    // but two hours away in Los Angeles. Such a choice is judged below, on the real job.
    if (const QString refusal = SendLater::Refusal(probe, Now()); !refusal.isEmpty() && !choice.RecipientLocal)
        return Prompts::warning(refusal);
    std::optional<TSendPlan> plan = planNow();
    if (!plan || plan->Job.Recipients.isEmpty())
        return;
    SendLater::Apply(plan->Job, choice, zone, [](const QString& number) { return UsNumbers::Check(number).Zones; });
    // Now() is asked afresh, because time has passed since the first check and a moment that was
    // just far enough ahead may no longer be.
    if (const QString refusal = SendLater::Refusal(plan->Job, Now()); !refusal.isEmpty())
        return Prompts::warning(refusal);
    plan->CompletionNotice = u"예약 발송을 마쳤습니다. 정한 시각에 문자 서비스가 보냅니다. \"예약 목록\"에서 보고 "
                             u"취소할 수 있습니다."_s;
    // Must be set before Launch, which starts the session's work.
    m_session->OrganisationZone = zone;
    Launch(plan);
}

void TSendPanels::ShowSchedule()
{
    if (!Ready())
        return Prompts::information(u"로그인한 뒤에 쓸 수 있습니다."_s);
    UpdateEnvironment();
    const QString church = AccountContext().ChurchCode;
    // The dialog asks for its list while it is being constructed, before the connection below
    // exists, so `read` must not answer within the call itself. The environment set above serves
    // the dialog's later reads and cancels too.
    TScheduleListDialog dialog(SendLater::OrganisationZone(AccountContext().TwilioNumber),
                               [this, church](const QList<qint64>& cancel) { m_session->ReadSchedule(church, cancel); },
                               ui.PicButton6->window());
    const QMetaObject::Connection shown =
        connect(m_session.get(), &TSendSession::scheduleRead, &dialog, &TScheduleListDialog::Show);
    dialog.exec();
    disconnect(shown);
}

TSendPanels::~TSendPanels() = default;

// Made on first use, since it takes *DM, which must exist by then; later calls get the same
// object.
TSendOperations& TSendPanels::Sends()
{
    if (!m_sends)
        m_sends = std::make_unique<TSendOperations>(*DM, *this);
    return *m_sends;
}

// Runs first in the constructor. Within it the panel must precede the counters, which take a
// reference to it.
void TSendPanels::SetupChecks()
{
    // The recipient check, beside the sheet, behind a button of the cell text bar.
    RecipientCheck = new TRecipientCheckPanel(m_sheet, ui.TabSheet2);
    if (QBoxLayout* row = layoutHolding(ui.SpreadSheetHost))
        row->insertWidget(row->indexOf(ui.SpreadSheetHost) + 1, RecipientCheck);
    RecipientCheck->hide();
    RecipientCheckButton = new QToolButton(ui.ToolBar2);
    RecipientCheckButton->setObjectName(u"RecipientCheckButton"_s);
    RecipientCheckButton->setText(u"수신자 점검"_s);
    RecipientCheckButton->setCheckable(true);
    RecipientCheckButton->setToolTip(u"발송 전에 시트의 수신자를 점검합니다"_s);
    ui.ToolBar2->layout()->addWidget(RecipientCheckButton);
    connect(RecipientCheckButton, &QToolButton::toggled, RecipientCheck, &QWidget::setVisible);
    Counters = new TMessageCounters(ui.Memo1, ui.txtMsg, ui.Memo3, m_sheet, *RecipientCheck, this);
    // The sheet's message and its sender, checked for what gets a text filtered.
    const auto checkText = [this] { RecipientCheck->SetMessage(ui.Memo1->Text(), ui.Edit2->text()); };
    // Edit2 is watched along with the memo because SendSheet takes the sender name from it; a
    // change in either has the text judged again.
    connect(ui.Memo1, &QPlainTextEdit::textChanged, RecipientCheck, checkText);
    connect(ui.Edit2, &QLineEdit::textChanged, RecipientCheck, checkText);
}

void TSendPanels::SendSheet()
{
    const MemoSource memo(ui.Memo1);
    Launch(TSheetSends::PlanSheet(panelFields(ui.Edit2, ui.Edit3, &memo, nullptr), TWorkbookRecipients(m_sheet.workbook())));
}

void TSendPanels::SendOne()
{
    const MemoSource memo(ui.txtMsg);
    Launch(TSheetSends::PlanOne(panelFields(ui.callName, ui.req1, &memo, ui.call1)));
}

// The three member handlers each build a new TMemberSends over the same DM->Query1, so that query
// is the state they share. This button is not switched off during a send.
void TSendPanels::LoadMembers()
{
    TMemberSends(*DM->Query1, AccountContext().ChurchCode).LoadMembers(ui.ComboBox1->currentText());
}

void TSendPanels::SendMembers()
{
    const MemoSource memo(ui.Memo2);
    Launch(TMemberSends(*DM->Query1, AccountContext().ChurchCode).PlanAll(panelFields(ui.Edit0, ui.Edit1, &memo, nullptr)));
}

void TSendPanels::SendOneMember()
{
    const MemoSource memo(ui.Memo3);
    Launch(TMemberSends(*DM->Query1, AccountContext().ChurchCode).PlanOne(panelFields(ui.Edit5, ui.Edit7, &memo, ui.Edit6)));
}

// An empty plan ends here without a word. Busy is tested again because a send may have begun since
// the button was pressed. The gateway test must come before UpdateEnvironment, which dereferences
// it.
void TSendPanels::Launch(const std::optional<TSendPlan>& plan)
{
    if (!plan || m_session->Busy())
        return;
    if (!m_gateway())
        throw AppError(u"SMS 게이트웨이가 준비되지 않았습니다."_s);
    UpdateEnvironment();
    m_session->Launch(*plan);
}

bool TSendPanels::Ready() const { return m_gateway() && !AccountContext().ChurchCode.isEmpty(); }

// Starts from the session's present environment and replaces three parts, so whatever else it
// holds is kept. Call it only when m_gateway() is not null.
void TSendPanels::UpdateEnvironment()
{
    TSendWorker::Environment environment = m_session->Environment();
    environment.ConnectionParams = DM->Connection1->Params;
    environment.Gateway = TGatewaySettings::of(*m_gateway());
    environment.ConcurrentSends = Deployment().ConcurrentSends;
    m_session->SetEnvironment(environment);
}

void TSendPanels::RefreshStatuses()
{
    // Only once signed in, with a gateway to ask.
    if (!Ready())
        return;
    UpdateEnvironment();
    m_session->RefreshStatuses(AccountContext().ChurchCode);
}

void TSendPanels::Ended(const TSendJobReport& report, bool quiet)
{
    Strip->Finish(report);
    // The batch's history rows, for the History tab's summary of what became of them.
    qint64 low = -1, high = -1;
    // Finds the lowest and highest history row, passing over results with a negative LogId: 12,
    // -1, 9 and 15 give 9 and 15. If no result has a row, low stays -1, and neither the signal nor
    // the refresh follows.
    for (const TRecipientResult& r : report.Results) {
        if (r.LogId < 0)
            continue;
        low = low < 0 ? r.LogId : std::min(low, r.LogId);
        high = std::max(high, r.LogId);
    }
    if (low >= 0)
        emit batchLogged(low, high);
    if (!quiet && low >= 0)
        RefreshStatuses();
    // Whatever ended, no way out stays asked for.
    const std::function<void()> then = std::exchange(m_afterSend, nullptr);
    if (quiet && then)
        then();
}

// False means nothing holds the caller back and it closes by itself. True means it must stay open:
// either the user declined, or `then` will run from Ended. A second try while the send is stopping
// returns true without asking again.
bool TSendPanels::StopSendingFirst(std::function<void()> then)
{
    // A look-up or a refresh is no send: it stops with the program, and what
    // it had not settled is looked up at the next sign-in.
    if (!m_session->Sending())
        return false;
    // Asked once; the way out is taken when the send has stopped.
    if (m_afterSend || !Prompts::confirm(u"발송 중입니다. 중지하고 닫으시겠습니까?"_s))
        return true;
    if (!m_session->Sending()) {
        // It ended while the question was up: nothing more is told, and the
        // way out is taken now.
        m_session->DiscardPendingTell();
        return false;
    }
    // Stored before the cancel, so that Ended finds it however soon the send stops.
    m_afterSend = std::move(then);
    Strip->ShowStopping();
    m_session->CancelQuietly();
    return true;
}

// The text is shown as given in both places, so the caller must have formatted the amount already.
void TSendPanels::ShowBalance(const QString& text)
{
    ui.Label5->setText(text);
    Strip->ShowIdle(u"잔액 "_s + text);
}

void TSendPanels::SetComposition(const QString& text) { ui.sendMsg->SetText(text); }
