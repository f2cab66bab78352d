#pragma once

#include <QList>
#include <QMainWindow>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QToolBar;
class TformAbout;

namespace sheet {
class ReportLink;
}

// The frame of the main window: menu bar, toolbar, status bar, the action
// list, the commands of the printing facility and the About box.
class TBasicMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // The creation step runs for a frame made as such; a derived window goes without it.
    explicit TBasicMainForm(QWidget* parent = nullptr, bool runCreationStep = true);
    ~TBasicMainForm() override;

    QMenuBar* mmMain() const { return menuBar(); }
    QStatusBar* sbMain() const { return statusBar(); }
    QToolBar* ToolBar1 = nullptr;
    QList<QAction*> sty; // the action list

    QAction* actVendorOnTheWeb = nullptr;
    QAction* actExit = nullptr;
    QAction* actShowDemoDescription = nullptr;
    QAction* actPageSetup = nullptr;
    QAction* actPreview = nullptr;
    QAction* actPrint = nullptr;
    QAction* actDesigner = nullptr;
    QAction* actAbout = nullptr;
    QAction* actImageAntiAliasing = nullptr;

    QMenu* miFile = nullptr;
    QMenu* miOptions = nullptr;
    QMenu* miHelp = nullptr;
    QMenu* miPreviewDialogStyles = nullptr;
    QMenu* miDialogsLookAndFeel = nullptr;
    QMenu* miKind = nullptr;
    QAction* miFlat = nullptr;
    QAction* miStandard = nullptr;
    QAction* miUltraFlat = nullptr;
    QAction* miOffice11 = nullptr;
    QAction* miNativeStyle = nullptr;
    QAction* miVendorOnTheWeb = nullptr;
    QAction* N10 = nullptr;

    // The report printer: its report links, one of them current.
    QList<sheet::ReportLink*> ReportLinks;
    sheet::ReportLink* CurrentLink = nullptr;

    virtual void actExitExecute();
    virtual void actPageSetupExecute();
    virtual void actPreviewExecute();
    virtual void actPrintExecute();
    void actDesignerExecute();
    void actImageAntiAliasingExecute();
    void DialogsLookAndFeelChanged(QAction* Sender);
    void actAboutExecute();
    void actVendorOnTheWebExecute();

    TformAbout* AboutBox() const { return m_about.get(); }

    // A command in the action list, by its name, category, caption and hint;
    // the window's features add their own.
    QAction* addAction(const QString& name, const QString& category, const QString& caption,
                       const QString& hint);

protected:
    void FormCreate();

private:
    std::unique_ptr<TformAbout> m_about;
};
