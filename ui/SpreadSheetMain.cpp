#include "ui/SpreadSheetMain.h"

#include "ui_SpreadSheetMain.h"

#include "accounts/UnitMainLogin.h"
#include "app/CurrentSendSettings.h"
#include "app/DeploymentSettings.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/MemberSends.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SheetSends.h"
#include "platform/AppError.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "sheet/formats/SheetFormat.h"
#include "sheet/model/Sheet.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/MainLook.h"
#include "ui/send/MessageCounters.h"
#include "ui/QueryGridModel.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/send/SendStrip.h"
#include "ui/history/HistoryPage.h"
#include "ui/inbox/InboxModel.h"
#include "ui/inbox/InboxPage.h"
#include "ui/widgets/Memo.h"
#include "ui/widgets/TabBarAccessible.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QMimeData>
#include <QMouseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QUrl>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>

using namespace Qt::StringLiterals;

TSpreadSheetForm* SpreadSheetForm = nullptr;

namespace {

// The name and number fields of the sender slots ID1 to ID4, in that order.
struct SenderFields
{
    QLineEdit* Ui::TSpreadSheetFormContent::*name;
    QLineEdit* Ui::TSpreadSheetFormContent::*number;
};

constexpr SenderFields kSenderFields[] = {
    {&Ui::TSpreadSheetFormContent::Edit0, &Ui::TSpreadSheetFormContent::Edit1},
    {&Ui::TSpreadSheetFormContent::Edit5, &Ui::TSpreadSheetFormContent::Edit7},
    {&Ui::TSpreadSheetFormContent::Edit2, &Ui::TSpreadSheetFormContent::Edit3},
    {&Ui::TSpreadSheetFormContent::callName, &Ui::TSpreadSheetFormContent::req1},
};
static_assert(std::size(kSenderFields) == Startup::SenderSlots.size());

// Clicks on a label, for the label that opens the credit page.
class ClickFilter : public QObject
{
public:
    ClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), m_onClick(std::move(onClick)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_onClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

TSpreadSheetForm::TSpreadSheetForm(QWidget* parent)
    : TBasicMainForm(parent, false), ui(std::make_unique<Ui::TSpreadSheetFormContent>())
{
    SpreadSheetForm = this;
    TabBarAccessible::Install();
    setObjectName(u"SpreadSheetForm"_s);
    setWindowTitle(u"Merolin - Send Message"_s);
    auto* central = new QWidget(this);
    ui->setupUi(central);
    setCentralWidget(central);
    resize(1042, 655 + 25);
    sbMain()->hide();
    // Page 0 stays hidden for the whole run: a disabled tab is one that no
    // key, wheel or click reaches; only the code selects it. Its page itself
    // stays enabled for that.
    ui->PageControl1->setTabVisible(0, false);
    ui->PageControl1->setTabEnabled(0, false);
    ui->TabSheet1->setEnabled(true);
    // Ctrl+Tab and Ctrl+Shift+Tab move between the shown pages from any
    // control, the grids and boxes included, which would take the keys for
    // themselves otherwise.
    for (const auto& [keys, step] : {std::pair(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1),
                                     std::pair(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1),
                                     std::pair(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { StepPage(step); });
    }
    ApplyLook();
    SetupWorkspace();
    NameInputs();

    SetupChecks();
    SendStrip = new TSendStrip(central);
    central->layout()->addWidget(SendStrip);
    m_session = std::make_unique<TSendSession>(*this);
    connect(m_session.get(), &TSendSession::busyChanged, this, [this](bool busy) {
        // One send at a time; the sheet and the rest of the window stay usable.
        for (QWidget* b : {ui->PicButton6, ui->PicButton1, ui->PicButton4, ui->PicButton5})
            b->setEnabled(!busy);
    });
    connect(m_session.get(), &TSendSession::started, this, &TSpreadSheetForm::SendStarted);
    connect(m_session.get(), &TSendSession::progress, SendStrip, &TSendStrip::Update);
    connect(m_session.get(), &TSendSession::ended, this, &TSpreadSheetForm::SendEnded);
    connect(SendStrip, &TSendStrip::stopRequested, m_session.get(), &TSendSession::Cancel);
    connect(m_session.get(), &TSendSession::statusesRefreshed, this, [this](int changed) {
        if (changed > 0 && m_history && ui->PageControl1->currentWidget() == ui->TabSheet3)
            m_history->StatusesChanged();
    });
    SetupInbox();
    // The send side probes the journal of attempts; the History tab tells
    // the operator what is missing.
    connect(m_session.get(), &TSendSession::openSettled, this, [this](const TSettleSummary& summary) {
        if (summary.Journal && m_history)
            m_history->SetJournal(*summary.Journal);
    });
    m_session->CanTell = [] { return QApplication::activeModalWidget() == nullptr; };
    m_session->CopyNotSent = [this](const TSendJobReport& report) {
        SendReport::AddNotSentSheet(m_workbook, report);
        SpreadSheet1->workbookReplaced();
        SelectPage(1);
    };

    connect(ui->PicButton2, &QAbstractButton::clicked, this, [this] { guarded([this] { PicButton2Click(); }); });
    connect(ui->Button1, &QAbstractButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    ui->Label7->installEventFilter(new ClickFilter(this, [this] { guarded([this] { Label7Click(); }); }));
    auto onClick = [this](QAbstractButton* button, void (TSpreadSheetForm::*handler)()) {
        connect(button, &QAbstractButton::clicked, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    onClick(ui->PicButton6, &TSpreadSheetForm::PicButton6Click);
    onClick(ui->PicButton1, &TSpreadSheetForm::PicButton1Click);
    onClick(ui->PicButton3, &TSpreadSheetForm::PicButton3Click);
    onClick(ui->PicButton4, &TSpreadSheetForm::PicButton4Click);
    onClick(ui->PicButton5, &TSpreadSheetForm::PicButton5Click);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (!m_changingPage)
            guarded([this] { PageControl1Change(); });
    });
}

TSpreadSheetForm::~TSpreadSheetForm()
{
    if (SpreadSheetForm == this)
        SpreadSheetForm = nullptr;
}

void TSpreadSheetForm::ApplyLook() { ApplyMainLook(*ui); }

TSendOperations& TSpreadSheetForm::Sends()
{
    // Made on first use: the window is created before the data module.
    if (!m_sends)
        m_sends = std::make_unique<TSendOperations>(*DM, *this);
    return *m_sends;
}

void TSpreadSheetForm::SetupWorkspace()
{
    auto* hostLayout = new QVBoxLayout(ui->SpreadSheetHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    SpreadSheet1 = new sheet::SpreadSheetWidget(m_workbook, ui->SpreadSheetHost);
    SpreadSheet1->setObjectName(u"SpreadSheet1"_s);
    SpreadSheet1->setFont(Fonts::Form(u"MS Sans Serif"_s, -13));
    hostLayout->addWidget(SpreadSheet1);
    ComponentPrinterLink1 = SpreadSheet1->reportLink();
    ComponentPrinterLink1->setObjectName(u"ComponentPrinterLink1"_s);
    ReportLinks = {ComponentPrinterLink1};
    CurrentLink = ComponentPrinterLink1;
    connect(SpreadSheet1, &sheet::SpreadSheetWidget::activeCellChanging, this,
            [this](int row, int column) { guarded([=, this] { SpreadSheet1ActiveCellChanging(row, column); }); });
    connect(ui->edtCellEdit, &QLineEdit::textChanged, this, [this] { guarded([this] { edtCellEditChange(); }); });

    SetupMenus();
    setAcceptDrops(true);
}

void TSpreadSheetForm::NameInputs()
{
    // A field with a caption beside it is named by it (and reached by its
    // Alt key, where it has one); the others get a short name of their own.
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {ui->Panel2, ui->edtCellEdit},
        {ui->Label4, ui->Edit2},
        {ui->Label6, ui->Edit3},
        {ui->Panel4RecipientCaption, ui->call1},
        {ui->Panel4SenderCaption, ui->callName},
        {ui->Panel4NumberCaption, ui->req1},
        {ui->Label1, ui->Edit0},
        {ui->Label2, ui->Edit1},
        {ui->Panel5RecipientCaption, ui->Edit6},
        {ui->Panel5SenderCaption, ui->Edit5},
        {ui->Panel5NumberCaption, ui->Edit7},
        {ui->Panel3GroupCaption, ui->ComboBox1},
    };
    for (const auto& [label, field] : buddies)
        label->setBuddy(field);
    ui->Memo1->setAccessibleName(u"메시지 내용"_s);
    ui->txtMsg->setAccessibleName(u"한 번호로 보낼 메시지 내용"_s);
    ui->Memo2->setAccessibleName(u"회원에게 보낼 메시지 내용"_s);
    ui->Memo3->setAccessibleName(u"한 회원에게 보낼 메시지 내용"_s);
    SpreadSheet1->view()->setAccessibleName(u"발송 대상 시트"_s);
    // The send button leads into the sheet, and the sheet on to the single send.
    setTabOrder(ui->PicButton6, SpreadSheet1->view());
    setTabOrder(SpreadSheet1->view(), ui->call1);
    SpreadSheet1->view()->setAccessibleDescription(u"Tab과 화살표로 셀 사이를 움직이고, F6으로 시트 밖의 다음 칸으로 갑니다."_s);
    ui->Grid1->setAccessibleName(u"발송 기록 목록"_s);
    ui->Grid2->setAccessibleName(u"회원 목록"_s);
}

void TSpreadSheetForm::SetupChecks()
{
    // The recipient check, beside the sheet, behind a button of the cell text bar.
    RecipientCheck = new TRecipientCheckPanel(*SpreadSheet1, ui->TabSheet2);
    if (QBoxLayout* row = layoutHolding(ui->SpreadSheetHost))
        row->insertWidget(row->indexOf(ui->SpreadSheetHost) + 1, RecipientCheck);
    RecipientCheck->hide();
    RecipientCheckButton = new QToolButton(ui->ToolBar2);
    RecipientCheckButton->setObjectName(u"RecipientCheckButton"_s);
    RecipientCheckButton->setText(u"수신자 점검"_s);
    RecipientCheckButton->setCheckable(true);
    RecipientCheckButton->setToolTip(u"발송 전에 시트의 수신자를 점검합니다"_s);
    ui->ToolBar2->layout()->addWidget(RecipientCheckButton);
    connect(RecipientCheckButton, &QToolButton::toggled, RecipientCheck, &QWidget::setVisible);
    m_counters = new TMessageCounters(ui->Memo1, ui->txtMsg, ui->Memo3, *SpreadSheet1, *RecipientCheck, this);
    Memo1Length = m_counters->SheetLength;
    txtMsgLength = m_counters->SingleLength;
    Memo3Length = m_counters->MemberLength;
}

void TSpreadSheetForm::SpreadSheet1ActiveCellChanging(int row, int column)
{
    const sheet::Cell* cell = m_workbook.CellAt(row, column);
    QString text;
    if (cell)
        text = cell->hasFormula() ? cell->formulaText() : cell->text();
    ui->edtCellEdit->setText(text);
    // Clicking a number prepares a single send to it.
    ui->call1->setText(ui->edtCellEdit->text());
}

void TSpreadSheetForm::edtCellEditChange()
{
    // Only typing goes into the sheet, not the text the program puts here.
    if (!ui->edtCellEdit->hasFocus())
        return;
    const sheet::CellPos target = SpreadSheet1->selectionBounds().topLeft();
    m_workbook.setCellText(target.row, target.column, ui->edtCellEdit->text());
    SpreadSheet1->cellsChanged();
}

void TSpreadSheetForm::actOpenExecute()
{
    Prompts::FileRequest request;
    request.caption = u"열기"_s;
    request.filter = sheet::formats::FormatRegistry::openFilters().join(u";;"_s);
    request.initialPath = m_lastOpened;
    const QString path = Prompts::openFileName(request);
    if (path.isEmpty())
        return;
    OpenSheetFile(path);
}

void TSpreadSheetForm::OpenSheetFile(const QString& path)
{
    m_lastOpened = path;
    QString error;
    // The workbook is replaced only by a file that was read whole.
    if (!sheet::formats::FormatRegistry::load(path, m_workbook, &error))
        throw AppError(error);
    SpreadSheet1->workbookReplaced();
    RememberFile(path);
    SelectPage(1);
}

namespace {
constexpr int RecentCount = 4;
const QString RecentSection = u"RecentFiles"_s;
} // namespace

QStringList TSpreadSheetForm::RecentFiles() const
{
    QStringList files;
    for (int i = 1; i <= RecentCount; ++i) {
        const QString f = ReadSetting(RecentSection, u"File%1"_s.arg(i), QString());
        if (!f.isEmpty())
            files << f;
    }
    return files;
}

void TSpreadSheetForm::RememberFile(const QString& path)
{
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    for (int i = 1; i <= RecentCount; ++i)
        WriteSetting(RecentSection, u"File%1"_s.arg(i), files.value(i - 1));
}

void TSpreadSheetForm::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void TSpreadSheetForm::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    const QString path = urls.first().toLocalFile();
    guarded([this, path] { OpenSheetFile(path); });
}

void TSpreadSheetForm::actSaveExecute()
{
    Prompts::FileRequest request;
    request.caption = u"저장"_s;
    request.filter = sheet::formats::FormatRegistry::saveFilters().join(u";;"_s);
    request.initialPath = m_lastSaved;
    request.defaultSuffix = u"xls"_s;
    request.confirmOverwrite = true;
    const QString path = Prompts::saveFileName(request);
    if (path.isEmpty())
        return;
    m_lastSaved = path;
    QString error;
    // Written beside the file and put in its place only when complete.
    if (!sheet::formats::FormatRegistry::save(m_workbook, path, &error))
        throw AppError(error);
    RememberFile(path);
}

void TSpreadSheetForm::actSetPrintAreaExecute()
{
    const sheet::CellRange bounds = SpreadSheet1->selectionBounds();
    if (bounds.isSingleCell()
        && Prompts::message(u"You've selected a single cell for print area.\r\n\r\nIf this is correct, click OK.\r\n"
                            u"If you selected single cell by mistake, click Cancel, select the cell you want to "
                            u"include, and then click Set Print Area again."_s,
                            Prompts::Icon::Warning, Prompts::Buttons::OkCancel)
               != Prompts::Answer::Ok)
        return;
    ComponentPrinterLink1->setPrintArea(bounds);
}

void TSpreadSheetForm::actClearPrintAreaExecute() { ComponentPrinterLink1->setPrintArea(std::nullopt); }

void TSpreadSheetForm::actPreviewExecute()
{
    CurrentLink = ReportLinks.value(0);
    TBasicMainForm::actPreviewExecute();
}

void TSpreadSheetForm::actPrintExecute()
{
    CurrentLink = ReportLinks.value(0);
    TBasicMainForm::actPrintExecute();
}

void TSpreadSheetForm::SetupGrids()
{
    auto setup = [this](QTableView* grid, TQuery* query, const QStringList& columns, const QList<int>& widths) {
        grid->setModel(new TQueryGridModel(query, columns, grid));
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int i = 0; i < widths.size(); ++i)
            grid->setColumnWidth(i, widths.at(i));
        connect(grid, &QAbstractItemView::clicked, this, [this] { GridDBTableView1CellClick(); });
        // The query's current row follows the grid and back.
        connect(query, &TQuery::currentRowChanged, grid, [grid](int row) {
            if (row >= 0)
                grid->setCurrentIndex(grid->model()->index(row, qMax(0, grid->currentIndex().column())));
        });
    };
    setup(ui->Grid2, DM->Query1, {u"name"_s, u"hand_phone"_s, u"groupname"_s}, {180, 130, 139});
    // The history is read a page at a time on a worker, never whole.
    m_history = new THistoryPage(ui->Grid1, ui->TabSheet3);
    ui->Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->Grid1->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->Grid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Numbers that never deliver go to a new sheet, to be cleaned there.
    connect(m_history, &THistoryPage::undeliverable, this, [this](const QList<THistoryWorker::Undeliverable>& numbers) {
        if (numbers.isEmpty())
            return Prompts::information(u"전달되지 않는 번호가 없습니다."_s);
        SendReport::AddUndeliverableSheet(m_workbook, numbers);
        SpreadSheet1->workbookReplaced();
        SelectPage(1);
    });
    connect(ui->Grid1, &QAbstractItemView::clicked, this, [this] { GridDBTableView1CellClick(); });
}

void TSpreadSheetForm::Launch(const std::optional<TSendPlan>& plan)
{
    if (!plan || m_session->Busy())
        return;
    if (!m_smsg)
        throw AppError(u"SMS 게이트웨이가 준비되지 않았습니다."_s);
    UpdateSendEnvironment();
    m_session->Launch(*plan);
}

void TSpreadSheetForm::UpdateSendEnvironment()
{
    TSendWorker::Environment environment = m_session->Environment();
    environment.ConnectionParams = DM->Connection1->Params;
    environment.Gateway = TGatewaySettings::of(*m_smsg);
    environment.ConcurrentSends = Deployment().ConcurrentSends;
    m_session->SetEnvironment(environment);
}

void TSpreadSheetForm::RefreshStatuses()
{
    // Only once signed in, with a gateway to ask.
    if (!m_smsg || AccountContext().ChurchCode.isEmpty())
        return;
    UpdateSendEnvironment();
    m_session->RefreshStatuses(AccountContext().ChurchCode);
}

void TSpreadSheetForm::SendStarted(int total) { SendStrip->Start(total); }

void TSpreadSheetForm::SendEnded(const TSendJobReport& report, bool quiet)
{
    SendStrip->Finish(report);
    // The batch's history rows, for the History tab's summary of what became of them.
    qint64 low = -1, high = -1;
    for (const TRecipientResult& r : report.Results) {
        if (r.LogId < 0)
            continue;
        low = low < 0 ? r.LogId : std::min(low, r.LogId);
        high = std::max(high, r.LogId);
    }
    if (low >= 0 && m_history)
        m_history->SetLastBatch(low, high);
    if (!quiet && low >= 0)
        RefreshStatuses();
    // Whatever ended, no way out stays asked for.
    const AfterSend then = std::exchange(m_afterSend, AfterSend::Stay);
    if (!quiet)
        return;
    if (then == AfterSend::Close)
        close();
    else if (then == AfterSend::Exit)
        emit terminateRequested();
}

bool TSpreadSheetForm::StopSendingFirst(AfterSend then)
{
    // A look-up or a refresh is no send: it stops with the program, and what
    // it had not settled is looked up at the next sign-in.
    if (!m_session->Sending())
        return false;
    // Asked once; the way out is taken when the send has stopped.
    if (m_afterSend != AfterSend::Stay || !Prompts::confirm(u"발송 중입니다. 중지하고 닫으시겠습니까?"_s))
        return true;
    if (!m_session->Sending()) {
        // It ended while the question was up: nothing more is told, and the
        // way out is taken now.
        m_session->DiscardPendingTell();
        return false;
    }
    m_afterSend = then;
    SendStrip->ShowStopping();
    m_session->CancelQuietly();
    return true;
}

namespace {
struct MemoSource : TTextSource
{
    const TMemo* memo;
    explicit MemoSource(const TMemo* m) : memo(m) {}
    QString Text() const override { return memo->Text(); }
};

TPanelFields panelFields(QLineEdit* name, QLineEdit* number, const TTextSource* message, QLineEdit* recipient)
{
    return {[name] { return name->text(); }, [number] { return number->text(); }, message,
            [recipient] { return recipient ? recipient->text() : QString(); }, CurrentSendSettings()};
}
} // namespace

void TSpreadSheetForm::PicButton6Click()
{
    const MemoSource memo(ui->Memo1);
    Launch(TSheetSends::PlanSheet(panelFields(ui->Edit2, ui->Edit3, &memo, nullptr), TWorkbookRecipients(m_workbook)));
}

void TSpreadSheetForm::PicButton1Click()
{
    const MemoSource memo(ui->txtMsg);
    Launch(TSheetSends::PlanOne(panelFields(ui->callName, ui->req1, &memo, ui->call1)));
}

void TSpreadSheetForm::PicButton3Click()
{
    TMemberSends(*DM->Query1, AccountContext().ChurchCode).LoadMembers(ui->ComboBox1->currentText());
}

void TSpreadSheetForm::PicButton4Click()
{
    const MemoSource memo(ui->Memo2);
    Launch(TMemberSends(*DM->Query1, AccountContext().ChurchCode).PlanAll(panelFields(ui->Edit0, ui->Edit1, &memo, nullptr)));
}

void TSpreadSheetForm::PicButton5Click()
{
    const MemoSource memo(ui->Memo3);
    Launch(TMemberSends(*DM->Query1, AccountContext().ChurchCode).PlanOne(panelFields(ui->Edit5, ui->Edit7, &memo, ui->Edit6)));
}

void TSpreadSheetForm::GridDBTableView1CellClick()
{
    // Reads the member grid whichever grid was clicked; nothing to read changes nothing.
    const QModelIndex current = ui->Grid2->currentIndex();
    if (!current.isValid())
        return;
    const QVariant number = ui->Grid2->model()->index(current.row(), 1).data();
    if (number.isValid())
        ui->Edit6->setText(number.toString());
}

void TSpreadSheetForm::StepPage(int step)
{
    QTabWidget& pages = *ui->PageControl1;
    const int count = pages.count();
    int index = pages.currentIndex();
    for (int tries = 0; tries < count; ++tries) {
        index = (index + step + count) % count;
        if (pages.isTabVisible(index) && pages.isTabEnabled(index)) {
            pages.setCurrentIndex(index);
            return;
        }
    }
}

void TSpreadSheetForm::SelectPage(int index)
{
    m_changingPage = true;
    ui->PageControl1->setCurrentIndex(index);
    m_changingPage = false;
}

void TSpreadSheetForm::setPasswordDialogFactory(std::function<QDialog*()> factory)
{
    m_passwordFactory = std::move(factory);
}

bool TSpreadSheetForm::FormShow()
{
    SelectPage(1);
    SetupGrids();

    const QString openFailure = Startup::OpenLink(*DM->Connection1, Deployment()); // told once the window is ready
    m_smsg = Startup::MakeGateway(Deployment());

    if (FrmMainLoginDlg->exec() != QDialog::Accepted)
        return false;

    guarded([this] {
        const TAccountContext& account = AccountContext();
        if (!Startup::UseAccount(*m_smsg, account))
            Prompts::warning(u"문자 발송을 위한 번호 생성에 가입해주세요."_s);
        Sends().RefreshBalance(account.ChurchCode);
        const auto senders = Startup::ReadSenders();
        for (size_t i = 0; i < senders.size(); ++i) {
            ((*ui).*kSenderFields[i].name)->setText(senders[i].Name);
            ((*ui).*kSenderFields[i].number)->setText(senders[i].Number);
        }
        ui->Edit3->setText(account.ReplyNumber);
        ui->req1->setText(account.ReplyNumber);
        ui->Edit3->setReadOnly(true);
        ui->req1->setReadOnly(true);
    });
    if (!openFailure.isEmpty())
        Prompts::errorBox(openFailure);
    m_started = true;
    // What a crash or a lost answer left in doubt is looked up now; one box
    // says what became of it once the window is up.
    guarded([this, &openFailure] {
        if (openFailure.isEmpty() && m_smsg && !AccountContext().ChurchCode.isEmpty()) {
            UpdateSendEnvironment();
            m_session->SettleOpen(AccountContext().ChurchCode);
            // Replies are read from now on; the tab's caption counts the unread.
            m_inbox->SetSource(DM->Connection1->Params, AccountContext().ChurchCode);
            m_session->KeepReadingReplies(AccountContext().ChurchCode);
        }
    });
    return true;
}

bool TSpreadSheetForm::FormClose()
{
    const bool saved = guarded([this] {
        std::array<Startup::Sender, 4> senders;
        for (size_t i = 0; i < senders.size(); ++i)
            senders[i] = {((*ui).*kSenderFields[i].name)->text(), ((*ui).*kSenderFields[i].number)->text()};
        Startup::WriteSenders(senders);
    });
    if (!saved)
        return false;
    m_smsg.reset();
    return true;
}

void TSpreadSheetForm::closeEvent(QCloseEvent* event)
{
    if (StopSendingFirst(AfterSend::Close)) {
        event->ignore();
        return;
    }
    if (m_started && !FormClose()) {
        event->ignore();
        return;
    }
    event->accept();
    emit terminateRequested();
}

void TSpreadSheetForm::resizeEvent(QResizeEvent* event)
{
    TBasicMainForm::resizeEvent(event);
    // Tabs 300 pixels wide, narrower when the window is too narrow for the
    // ones shown: never the bar's scroll arrows.
    int shown = 0;
    for (int i = 0; i < ui->PageControl1->count(); ++i)
        shown += ui->PageControl1->isTabVisible(i);
    shown = std::max(shown, 1);
    // The tab control spans the window; its own width is not laid out yet here.
    const int width = std::clamp((event->size().width() - 8) / shown - 10, 120, 300);
    if (width != m_tabWidth) {
        m_tabWidth = width;
        ui->PageControl1->tabBar()->setStyleSheet(u"QTabBar::tab { min-width: %1px; max-width: %1px; padding: 5px; }"_s.arg(width));
    }
}

void TSpreadSheetForm::actExitExecute()
{
    if (StopSendingFirst(AfterSend::Exit))
        return;
    // Ends at once: the sender fields are not saved on this way out.
    emit terminateRequested();
}

void TSpreadSheetForm::PicButton2Click() { close(); }

void TSpreadSheetForm::Label7Click()
{
    Shell::open(Deployment().WebBaseAddress + u"/product/add-fund-for-long-message-service/"_s);
}

void TSpreadSheetForm::PageControl1Change()
{
    // By page, not by place: the tabs after History moved when the inbox came.
    QWidget* page = ui->PageControl1->currentWidget();
    if (page == ui->TabSheet3) {
        m_history->SetSource(DM->Connection1->Params, AccountContext().ChurchCode);
        m_history->Reload();
        RefreshStatuses();
    } else if (page == m_inbox) {
        m_inbox->SetSource(DM->Connection1->Params, AccountContext().ChurchCode);
        m_inbox->Reload();
        if (m_smsg && !AccountContext().ChurchCode.isEmpty()) {
            UpdateSendEnvironment();
            m_session->ReadReplies(AccountContext().ChurchCode);
        }
    } else if (page == ui->TabSheet4) {
        Shell::open(Deployment().WebBaseAddress + u"/maps"_s);
    }
}

void TSpreadSheetForm::SetupInbox()
{
    m_inbox = new TInboxPage;
    const int at = ui->PageControl1->indexOf(ui->TabSheet3) + 1;
    ui->PageControl1->insertTab(at, m_inbox, TInboxPage::Caption(0));
    connect(m_inbox, &TInboxPage::unreadChanged, this, [this](int count) {
        ui->PageControl1->setTabText(ui->PageControl1->indexOf(m_inbox), TInboxPage::Caption(count));
    });
    connect(m_inbox, &TInboxPage::answer, this, [this](const QString& key) { guarded([&] { Answer(key); }); });
    m_inbox->Model()->NameFromSheet = [this](const QString& key) { return SheetName(key); };
    connect(m_session.get(), &TSendSession::repliesRead, this, [this](const TSendWorker::RepliesRead& reading) {
        m_inbox->RepliesRead(reading);
        if (reading.LeftOut && RecipientCheck)
            RecipientCheck->SetLeftOut(*reading.LeftOut);
    });
    const auto stale = [this] { m_sheetNamesStale = true; };
    sheet::SheetModel* model = SpreadSheet1->model();
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this, stale);
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
}

QString TSpreadSheetForm::SheetName(const QString& key)
{
    if (m_sheetNamesStale) {
        m_sheetNamesStale = false;
        m_sheetNames.clear();
        for (const sheet::Row& row : m_workbook.activeSheet()->rows()) {
            const sheet::Cell* number = row.findCell(1);
            const sheet::Cell* name = row.findCell(0);
            if (number && name && !name->text().trimmed().isEmpty())
                m_sheetNames.insert(Replies::NumberKey(number->text()), name->text().trimmed());
        }
    }
    return m_sheetNames.value(key);
}

void TSpreadSheetForm::Answer(const QString& key)
{
    // The panel sends "+1" and what the box holds.
    ui->call1->setText(key.startsWith(u"+1"_s) ? key.mid(2) : key);
    SelectPage(ui->PageControl1->indexOf(ui->TabSheet2));
    ui->txtMsg->setFocus();
}

void TSpreadSheetForm::Button1Click()
{
    if (!m_passwordDialog && m_passwordFactory)
        m_passwordDialog = m_passwordFactory();
    if (m_passwordDialog)
        m_passwordDialog->exec();
}

void TSpreadSheetForm::ShowBalance(const QString& text)
{
    ui->Label5->setText(text);
    SendStrip->ShowIdle(u"잔액 "_s + text);
}

void TSpreadSheetForm::SetComposition(const QString& text) { ui->sendMsg->SetText(text); }
