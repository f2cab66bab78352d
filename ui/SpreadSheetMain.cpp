#include "ui/SpreadSheetMain.h"

#include "ui_SpreadSheetMain.h"

#include "accounts/UnitMainLogin.h"
#include "app/DeploymentSettings.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "data/SchemaRecord.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/SendReport.h"
#include "platform/Fonts.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "platform/Shell.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/MainLook.h"
#include "ui/QueryGridModel.h"
#include "ui/history/HistoryPage.h"
#include "ui/inbox/InboxModel.h"
#include "ui/inbox/InboxPage.h"
#include "ui/inbox/SheetNames.h"
#include "ui/send/MessageCounters.h"
#include "ui/send/RecipientCheckPanel.h"
#include "ui/send/SendStrip.h"
#include "ui/widgets/ClickFilter.h"
#include "ui/widgets/Memo.h"
#include "ui/widgets/TabBarAccessible.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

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
    ApplyMainLook(*ui);
    SetupWorkspace();
    NameMainInputs(*ui, SpreadSheet1->view());
    SetupSending();
    SetupInbox();

    connect(ui->PicButton2, &QAbstractButton::clicked, this, [this] { guarded([this] { PicButton2Click(); }); });
    connect(ui->Button1, &QAbstractButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
    ui->Label7->installEventFilter(new ClickFilter(this, [this] { guarded([this] { Label7Click(); }); }));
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

    m_sheetCommands = new TSheetCommands(*this, *SpreadSheet1, *this, ui->PicButton7, ui->PicButton8);
    connect(m_sheetCommands, &TSheetCommands::opened, this, [this] { SelectPage(1); });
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
    // Once per sign-in: migrations the database's record lacks, and tables
    // that cannot keep the books exactly.
    guarded([&openFailure] {
        if (!openFailure.isEmpty())
            return;
        const QString notice = SchemaRecord::NoticeText(SchemaRecord::Read(*DM->Connection1));
        if (!notice.isEmpty())
            Prompts::warning(notice);
    });
    m_started = true;
    // What a crash or a lost answer left in doubt is looked up now; one box
    // says what became of it once the window is up.
    guarded([this, &openFailure] {
        if (openFailure.isEmpty() && m_sending->Ready()) {
            m_sending->UpdateEnvironment();
            Session().SettleOpen(AccountContext().ChurchCode);
            // Replies are read from now on; the tab's caption counts the unread.
            m_inbox->SetSource(DM->Connection1->Params, AccountContext().ChurchCode);
            Session().KeepReadingReplies(AccountContext().ChurchCode);
            m_sending->StartSendLater();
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
    if (m_sending->StopSendingFirst([this] { close(); })) {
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
    if (m_sending->StopSendingFirst([this] { emit terminateRequested(); }))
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
        m_sending->RefreshStatuses();
    } else if (page == m_inbox) {
        m_inbox->SetSource(DM->Connection1->Params, AccountContext().ChurchCode);
        m_inbox->Reload();
        if (m_sending->Ready()) {
            m_sending->UpdateEnvironment();
            Session().ReadReplies(AccountContext().ChurchCode);
        }
    } else if (page == ui->TabSheet4) {
        Shell::open(Deployment().WebBaseAddress + u"/maps"_s);
    }
}

void TSpreadSheetForm::SetupSending()
{
    m_sending = std::make_unique<TSendPanels>(*ui, *SpreadSheet1, [this] { return m_smsg.get(); }, nullptr);
    SendStrip = m_sending->Strip;
    centralWidget()->layout()->addWidget(SendStrip);
    RecipientCheck = m_sending->RecipientCheck;
    RecipientCheckButton = m_sending->RecipientCheckButton;
    Memo1Length = m_sending->Counters->SheetLength;
    txtMsgLength = m_sending->Counters->SingleLength;
    Memo3Length = m_sending->Counters->MemberLength;
    connect(m_sending.get(), &TSendPanels::sheetAdded, this, [this] { SelectPage(1); });
    // What a send, a refresh or a look-up learnt goes to the History tab.
    connect(m_sending.get(), &TSendPanels::batchLogged, this, [this](qint64 low, qint64 high) {
        if (m_history)
            m_history->SetLastBatch(low, high);
    });
    connect(&Session(), &TSendSession::statusesRefreshed, this, [this](int changed) {
        if (changed > 0 && m_history && ui->PageControl1->currentWidget() == ui->TabSheet3)
            m_history->StatusesChanged();
    });
    // The send side probes the journal of attempts; the History tab tells
    // the operator what is missing.
    connect(&Session(), &TSendSession::openSettled, this, [this](const TSettleSummary& summary) {
        if (summary.Journal && m_history)
            m_history->SetJournal(*summary.Journal, summary.Delivery.value_or(TDeliveryTable::Available));
    });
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
    m_sheetNames = new TSheetNames(*SpreadSheet1, this);
    m_inbox->Model()->NameFromSheet = [this](const QString& key) { return m_sheetNames->Of(key); };
    connect(m_inbox, &TInboxPage::leftOutChanged, this, [this] {
        if (m_sending->Ready()) {
            m_sending->UpdateEnvironment();
            Session().ReadReplies(AccountContext().ChurchCode, true);
        }
    });
    connect(&Session(), &TSendSession::repliesRead, this, [this](const TSendWorker::RepliesRead& reading) {
        m_inbox->RepliesRead(reading);
        if (reading.LeftOut && RecipientCheck)
            RecipientCheck->SetLeftOut(*reading.LeftOut);
    });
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
