#pragma once

#include "messaging/send/SendOperations.h"
#include "messaging/send/SendSession.h"
#include "sheet/model/Workbook.h"
#include "ui/BasicMain.h"

#include <functional>
#include <memory>

namespace Ui {
class TSpreadSheetFormContent;
}
namespace sheet {
class SpreadSheetWidget;
class FindReplaceDialog;
}
class TTwilioSMS;
class QLineEdit;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class TMemo;
class TSendStrip;
class THistoryPage;
class TInboxPage;
class TRecipientCheckPanel;
class QToolButton;

// The main window: top bar with the balance, the pages with their send panels,
// the sheet and the history. The operations live in their own classes; the
// window wires its controls to them.
class TSpreadSheetForm : public TBasicMainForm, public TSendView
{
    Q_OBJECT
public:
    explicit TSpreadSheetForm(QWidget* parent = nullptr);
    ~TSpreadSheetForm() override;

    Ui::TSpreadSheetFormContent& Controls() const { return *ui; }
    TSendOperations& Sends();
    // Sending off the window's thread, and the strip that follows it.
    TSendSession& Session() { return *m_session; }
    TSendStrip* SendStrip = nullptr;
    // The History tab's search, chart and lazily read list.
    THistoryPage* History() const { return m_history; }
    // The "받은 문자" tab, after History: replies and who opted out.
    TInboxPage* Inbox() const { return m_inbox; }
    // Beside the sheet, shown by its button in the cell text bar.
    TRecipientCheckPanel* RecipientCheck = nullptr;
    QToolButton* RecipientCheckButton = nullptr;
    // Under the three message boxes: length, encoding and parts.
    QLabel* Memo1Length = nullptr;
    QLabel* txtMsgLength = nullptr;
    QLabel* Memo3Length = nullptr;
    TTwilioSMS* smsg() const { return m_smsg.get(); }

    // The start-up sequence, run before the window first appears. Returns false
    // when the sign-in was cancelled and the program is to end.
    bool FormShow();
    // The close step: saves the sender fields and releases the gateway client.
    // Returns false when the save failed and the window stays open.
    bool FormClose();

    void actExitExecute() override;
    void PicButton2Click();
    void Label7Click();
    void PageControl1Change();
    void Button1Click();
    void PicButton6Click(); // send to every row of the sheet
    void PicButton1Click(); // send to the number in call1
    void PicButton3Click(); // load members
    void PicButton4Click(); // send to every loaded member
    void PicButton5Click(); // send to the number in Edit6
    void GridDBTableView1CellClick();

    // The workbook of the spreadsheet page.
    sheet::Workbook& Workbook() { return m_workbook; }
    sheet::SpreadSheetWidget* SpreadSheet1 = nullptr;
    sheet::ReportLink* ComponentPrinterLink1 = nullptr;

    QAction* actOpen = nullptr;
    QAction* actSave = nullptr;
    QAction* actCut = nullptr;
    QAction* actCopy = nullptr;
    QAction* actPaste = nullptr;
    QAction* actFormatCells = nullptr;
    QAction* actDeleteCells = nullptr;
    QAction* actInsertCells = nullptr;
    QAction* actSetPrintArea = nullptr;
    QAction* actClearPrintArea = nullptr;
    QAction* actUndo = nullptr;
    QAction* actRedo = nullptr;
    QAction* actSelectAll = nullptr;
    QAction* actFind = nullptr;
    QAction* actReplace = nullptr;
    QAction* actFindNext = nullptr;
    QAction* actFindPrevious = nullptr;
    QAction* actFillDown = nullptr;
    QAction* actFillRight = nullptr;
    QAction* actClearContents = nullptr;
    QAction* actSortAscending = nullptr;
    QAction* actSortDescending = nullptr;
    QAction* actSort = nullptr;
    QAction* actFitColumns = nullptr;
    QAction* actColumnWidth = nullptr;
    QAction* actRowHeight = nullptr;
    QAction* actInsertEntire = nullptr;
    QAction* actDeleteEntire = nullptr;
    QAction* actInsertSheet = nullptr;
    QAction* actRenameSheet = nullptr;
    QAction* actDeleteSheet = nullptr;
    // The menu a right-click opened last (for tests and a second look).
    QMenu* SheetMenu = nullptr;
    // Opens a spreadsheet file as File, Open does; remembered among the recent.
    void OpenSheetFile(const QString& path);
    // The last files opened or saved, newest first (at most four).
    QStringList RecentFiles() const;

    void SpreadSheet1ActiveCellChanging(int row, int column);
    void edtCellEditChange();
    void actOpenExecute();
    void actSaveExecute();
    void actSetPrintAreaExecute();
    void ShowSheetMenu(int place, const QPoint& globalPos);
    void actClearPrintAreaExecute();
    void actPreviewExecute() override;
    void actPrintExecute() override;

    // Selects a page from code; this runs no page-change step.
    void SelectPage(int index);
    // The next (1) or previous (-1) shown page, as the user moves by keyboard.
    void StepPage(int step);

    // The password dialog, made on first use by this factory.
    void setPasswordDialogFactory(std::function<QDialog*()> factory);

    // TSendView
    void ShowBalance(const QString& text) override;
    void SetComposition(const QString& text) override;

signals:
    // The program is to end now (the main window closed, or File, Exit).
    void terminateRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A spreadsheet file dropped on the window opens as File, Open does.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int m_tabWidth = 0; // of the page tabs, as the window's width allows
    void ApplyLook();
    // Every input control has a name a screen reader can say.
    void NameInputs();
    void SetupWorkspace();
    void SetupMenus(); // in sheet/SheetCommands.cpp
    void RememberFile(const QString& path);
    void UpdateSheetActions();
    void ShowRecentFiles();
    QMenu* m_recentMenu = nullptr;
    class sheet::FindReplaceDialog* m_find = nullptr;
    void SetupGrids();
    void SetupChecks();
    // Where the send worker connects and sends, as this window's link and gateway are.
    void UpdateSendEnvironment();
    void RefreshStatuses();
    class TMessageCounters* m_counters = nullptr;
    // Starts the send the user confirmed, if any, on the worker.
    void Launch(const std::optional<TSendPlan>& plan);
    void SendStarted(int total);
    void SendEnded(const TSendJobReport& report, bool quiet);
    // While a send runs, closing asks first; on Yes the send is stopped and
    // the way out is taken once its requests in flight are done.
    enum class AfterSend { Stay, Close, Exit };
    bool StopSendingFirst(AfterSend then);

    std::unique_ptr<Ui::TSpreadSheetFormContent> ui;
    std::unique_ptr<TSendOperations> m_sends;
    std::unique_ptr<TSendSession> m_session;
    AfterSend m_afterSend = AfterSend::Stay;
    THistoryPage* m_history = nullptr;
    TInboxPage* m_inbox = nullptr;
    void SetupInbox();
    // Puts the number into the single send's "수신번호" and goes there.
    void Answer(const QString& key);
    // The name the active sheet gives a number (column A of the row whose
    // column B is that number), for replies the history has no name for.
    QString SheetName(const QString& key);
    QHash<QString, QString> m_sheetNames;
    bool m_sheetNamesStale = true;
    std::unique_ptr<TTwilioSMS> m_smsg;
    std::function<QDialog*()> m_passwordFactory;
    QDialog* m_passwordDialog = nullptr;
    bool m_changingPage = false;
    bool m_started = false;
    sheet::Workbook m_workbook;
    QString m_lastOpened;
    QString m_lastSaved;
};

// The process-wide main window.
extern TSpreadSheetForm* SpreadSheetForm;
