#pragma once

#include <QObject>
#include <QStringList>

class QAbstractButton;
class QAction;
class QMenu;
class QPoint;
class TBasicMainForm;
namespace sheet {
class FindReplaceDialog;
class SpreadSheetWidget;
} // namespace sheet

// The sheet's commands as the main window's action list holds them.
struct TSheetActions
{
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
};

// The sheet's commands in the main window: File's Open, Save, Recent Files
// and Print Area, the Edit menu with its Cells and Sheet menus, the tool
// bar's buttons, the menus a right-click on the sheet opens, a file dropped
// on the window, and which commands are greyed.
class TSheetCommands : public QObject
{
    Q_OBJECT
public:
    // Makes the commands into `actions`, in the window's action list, menus
    // and tool bar; `openButton` and `saveButton` on the page do File's Open
    // and Save.
    TSheetCommands(TBasicMainForm& window, sheet::SpreadSheetWidget& sheet, TSheetActions& actions,
                   QAbstractButton* openButton, QAbstractButton* saveButton);

    // Opens a spreadsheet file as File, Open does, and remembers it among the
    // recent files; throws AppError (the workbook unchanged) when it cannot be read.
    void OpenFile(const QString& path);
    // The last files opened or saved, newest first (at most four).
    static QStringList RecentFiles();

signals:
    // A file was opened into the sheet: the window shows the sheet's page.
    void opened();

protected:
    // A spreadsheet file dropped on the window opens as File, Open does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeActions();
    void MakeMenus(QAbstractButton* openButton, QAbstractButton* saveButton);
    void Open();
    void Save();
    void Remember(const QString& path);
    void ShowRecentFiles();
    void ShowMenu(int place, const QPoint& globalPos);
    void Update();
    void SetPrintArea();
    void ClearPrintArea();

    TBasicMainForm& m_window;
    sheet::SpreadSheetWidget& m_sheet;
    TSheetActions& m_actions;
    QMenu* m_recentMenu = nullptr;
    sheet::FindReplaceDialog* m_find = nullptr;
    QString m_lastOpened;
    QString m_lastSaved;
};
