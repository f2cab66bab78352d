#pragma once

#include <QList>
#include <QMainWindow>

class QAction;
class QMenu;
class QToolBar;

// The frame of the main window: menu bar, toolbar, status bar and the action
// list with the commands every window of this kind has.
class TBasicMainForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TBasicMainForm(QWidget* parent = nullptr);

    QMenuBar* mmMain() const { return menuBar(); }
    QToolBar* ToolBar1 = nullptr;
    QStatusBar* sbMain() const { return statusBar(); }
    QList<QAction*> sty; // the action list

    QMenu* miFile = nullptr;
    QAction* actExit = nullptr;

    // Closes the window; windows derived from the frame may end the program instead.
    virtual void actExitExecute();

protected:
    QAction* addAction(const QString& name, const QString& category, const QString& caption,
                       const QString& hint);
};
