#include "ui/BasicMain.h"

#include "platform/Guard.h"

#include <QAction>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

using namespace Qt::StringLiterals;

TBasicMainForm::TBasicMainForm(QWidget* parent) : QMainWindow(parent)
{
    QFont font(u"MS Sans Serif"_s);
    font.setPixelSize(11);
    setFont(font);
    menuBar()->setObjectName(u"mmMain"_s);
    statusBar()->setObjectName(u"sbMain"_s);
    ToolBar1 = addToolBar(u"ToolBar1"_s);
    ToolBar1->setObjectName(u"ToolBar1"_s);
    ToolBar1->setMovable(false);
    ToolBar1->setFixedHeight(25);

    actExit = addAction(u"actExit"_s, u"File"_s, u"E&xit"_s, u"Press to quit the demo-program"_s);
    actExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(actExit, &QAction::triggered, this, [this] { guarded([this] { actExitExecute(); }); });

    miFile = menuBar()->addMenu(u"&File"_s);
    miFile->setObjectName(u"miFile"_s);
    miFile->addSeparator()->setObjectName(u"N2"_s);
    miFile->addAction(actExit);
}

QAction* TBasicMainForm::addAction(const QString& name, const QString& category, const QString& caption,
                                   const QString& hint)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setProperty("category", category);
    action->setToolTip(hint.isEmpty() ? QString(caption).remove(u'&') : hint);
    action->setStatusTip(hint);
    sty.append(action);
    QWidget::addAction(action);
    return action;
}

void TBasicMainForm::actExitExecute() { close(); }
