#pragma once

#include "sheet/model/Workbook.h"
#include "ui/BasicMain.h"
#include "ui/send/SendPanels.h"
#include "ui/sheet/SheetCommands.h"

#include <functional>
#include <memory>

namespace Ui {
class TSpreadSheetFormContent;
}
namespace sheet {
class SpreadSheetWidget;
}
class TTwilioSMS;
class QLabel;
class QToolButton;
class TSendStrip;
class THistoryPage;
class TInboxPage;
class TRecipientCheckPanel;
class TSheetNames;

// The main window: top bar with the balance, the pages with their send panels,
// the sheet and the history. It only wires: the sheet's commands, the send
// panels, the History tab and the replies are units of their own.
class TSpreadSheetForm : public TBasicMainForm, public TSheetActions
{
    Q_OBJECT
public:
    explicit TSpreadSheetForm(QWidget* parent = nullptr);
    ~TSpreadSheetForm() override;

    Ui::TSpreadSheetFormContent& Controls() const { return *ui; }
    TSendOperations& Sends() { return m_sending->Sends(); }
    // Sending off the window's thread, and the strip that follows it.
    TSendSession& Session() { return m_sending->Session(); }
    TSendPanels& Sending() { return *m_sending; }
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
    void PicButton6Click() { m_sending->SendSheet(); }     // send to every row of the sheet
    void PicButton1Click() { m_sending->SendOne(); }       // send to the number in call1
    void PicButton3Click() { m_sending->LoadMembers(); }   // load members
    void PicButton4Click() { m_sending->SendMembers(); }   // send to every loaded member
    void PicButton5Click() { m_sending->SendOneMember(); } // send to the number in Edit6
    void GridDBTableView1CellClick();

    // The workbook of the spreadsheet page.
    sheet::Workbook& Workbook() { return m_workbook; }
    sheet::SpreadSheetWidget* SpreadSheet1 = nullptr;
    sheet::ReportLink* ComponentPrinterLink1 = nullptr;
    // The last files opened or saved, newest first (at most four).
    QStringList RecentFiles() const { return TSheetCommands::RecentFiles(); }

    void SpreadSheet1ActiveCellChanging(int row, int column);
    void edtCellEditChange();
    void actPreviewExecute() override;
    void actPrintExecute() override;

    // Selects a page from code; this runs no page-change step.
    void SelectPage(int index);
    // The next (1) or previous (-1) shown page, as the user moves by keyboard.
    void StepPage(int step);

    // The password dialog, made on first use by this factory.
    void setPasswordDialogFactory(std::function<QDialog*()> factory);

signals:
    // The program is to end now (the main window closed, or File, Exit).
    void terminateRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_tabWidth = 0; // of the page tabs, as the window's width allows
    void SetupWorkspace();
    void SetupSending();
    void SetupGrids();
    void SetupInbox();
    // Puts the number into the single send's "수신번호" and goes there.
    void Answer(const QString& key);

    std::unique_ptr<Ui::TSpreadSheetFormContent> ui;
    TSheetCommands* m_sheetCommands = nullptr;
    std::unique_ptr<TSendPanels> m_sending;
    THistoryPage* m_history = nullptr;
    TInboxPage* m_inbox = nullptr;
    TSheetNames* m_sheetNames = nullptr;
    std::unique_ptr<TTwilioSMS> m_smsg;
    std::function<QDialog*()> m_passwordFactory;
    QDialog* m_passwordDialog = nullptr;
    bool m_changingPage = false;
    bool m_started = false;
    sheet::Workbook m_workbook;
};

// The process-wide main window.
extern TSpreadSheetForm* SpreadSheetForm;
