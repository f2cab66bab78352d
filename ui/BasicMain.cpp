#include "ui/BasicMain.h"
#include "platform/Fonts.h"

#include "platform/Guard.h"
#include "platform/Shell.h"
#include "sheet/print/PrintingController.h"
#include "sheet/print/ReportLink.h"
#include "ui/AboutForm.h"
#include "ui/widgets/ActionIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

using namespace Qt::StringLiterals;
using ActionIcons::Kind;

TBasicMainForm::TBasicMainForm(QWidget* parent, bool runCreationStep) : QMainWindow(parent)
{
    setFont(Fonts::Form(u"MS Sans Serif"_s, -11));
    menuBar()->setObjectName(u"mmMain"_s);
    statusBar()->setObjectName(u"sbMain"_s);
    ToolBar1 = addToolBar(u"ToolBar1"_s);
    ToolBar1->setObjectName(u"ToolBar1"_s);
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);

    auto run = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };

    actVendorOnTheWeb = addAction(u"actVendorOnTheWeb"_s, u"Help"_s, u"Qt on the &Web"_s, u"Qt on the Web"_s);
    run(actVendorOnTheWeb, &TBasicMainForm::actVendorOnTheWebExecute);
    actExit = addAction(u"actExit"_s, u"File"_s, u"E&xit"_s, u"Press to quit the demo-program"_s);
    actExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    actExit->setIcon(ActionIcons::icon(Kind::Exit));
    run(actExit, &TBasicMainForm::actExitExecute);
    actShowDemoDescription = addAction(u"actShowDemoDescription"_s, u"Options"_s, u"&Show Description"_s,
                                       u"Display the description of the current demo"_s);
    actShowDemoDescription->setCheckable(true);
    actShowDemoDescription->setChecked(true);
    // It has no command: it stays checked whatever is chosen.
    connect(actShowDemoDescription, &QAction::triggered, actShowDemoDescription, [this] { actShowDemoDescription->setChecked(true); });
    actPageSetup = addAction(u"actPageSetup"_s, QString(), u"Page &Setup"_s, u"Page Setup"_s);
    actPageSetup->setIcon(ActionIcons::icon(Kind::PageSetup));
    run(actPageSetup, &TBasicMainForm::actPageSetupExecute);
    actPreview = addAction(u"actPreview"_s, QString(), u"Print Pre&view"_s, u"Print Preview"_s);
    actPreview->setIcon(ActionIcons::icon(Kind::Preview));
    run(actPreview, &TBasicMainForm::actPreviewExecute);
    actPrint = addAction(u"actPrint"_s, QString(), u"&Print"_s, u"Print"_s);
    actPrint->setIcon(ActionIcons::icon(Kind::Print));
    run(actPrint, &TBasicMainForm::actPrintExecute);
    actDesigner = addAction(u"actDesigner"_s, QString(), u"Printing &Designer"_s, u"Printing Designer"_s);
    actDesigner->setIcon(ActionIcons::icon(Kind::Designer));
    run(actDesigner, &TBasicMainForm::actDesignerExecute);
    actAbout = addAction(u"actAbout"_s, u"Help"_s, u"&About QV-LMS"_s,
                         u"Displays the brief description of the current demo features"_s);
    actAbout->setIcon(ActionIcons::icon(Kind::About));
    run(actAbout, &TBasicMainForm::actAboutExecute);
    actImageAntiAliasing = addAction(u"actImageAntiAliasing"_s, QString(), u"Image Anti-Aliasing"_s,
                                     u"Improve the quality of resized images"_s);
    actImageAntiAliasing->setCheckable(true);
    actImageAntiAliasing->setChecked(true);
    actImageAntiAliasing->setIcon(ActionIcons::icon(Kind::AntiAliasing));
    run(actImageAntiAliasing, &TBasicMainForm::actImageAntiAliasingExecute);

    miFile = menuBar()->addMenu(u"&File"_s);
    miFile->setObjectName(u"miFile"_s);
    miFile->addAction(actPageSetup);
    miFile->addAction(actPreview);
    miFile->addAction(actPrint);
    miFile->addSeparator()->setObjectName(u"N2"_s);
    miFile->addAction(actExit);

    miOptions = menuBar()->addMenu(u"&Options"_s);
    miOptions->setObjectName(u"miOptions"_s);
    miOptions->addAction(actDesigner);
    miOptions->addAction(actImageAntiAliasing);
    miPreviewDialogStyles = miOptions->addMenu(u"Preview Dialog Style"_s);
    miPreviewDialogStyles->setObjectName(u"miPreviewDialogStyles"_s);
    miDialogsLookAndFeel = miOptions->addMenu(u"Dialogs LookAndFeel"_s);
    miDialogsLookAndFeel->setObjectName(u"miDialogsLookAndFeel"_s);
    miKind = miDialogsLookAndFeel->addMenu(u"&Kind"_s);
    miKind->setObjectName(u"miKind"_s);
    auto* kinds = new QActionGroup(this);
    auto kindItem = [&](const QString& name, const QString& caption, int tag, const QString& hint) {
        QAction* item = miKind->addAction(caption);
        item->setObjectName(name);
        item->setData(tag);
        item->setCheckable(true);
        item->setStatusTip(hint);
        kinds->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] { guarded([this, item] { DialogsLookAndFeelChanged(item); }); });
        return item;
    };
    miFlat = kindItem(u"miFlat"_s, u"&Flat"_s, 0, u"Setting this option changes the demo appearance to Flat style"_s);
    miStandard = kindItem(u"miStandard"_s, u"&Standard"_s, 1,
                          u"Setting this option changes the demo appearance to Standard style"_s);
    miUltraFlat = kindItem(u"miUltraFlat"_s, u"&Ultra Flat"_s, 2,
                           u"Setting this option changes the demo appearance to Ultra Flat style"_s);
    miOffice11 = kindItem(u"miOffice11"_s, u"Office 11"_s, 3, QString());
    miUltraFlat->setChecked(true);
    miNativeStyle = miDialogsLookAndFeel->addAction(u"&Native Style"_s);
    miNativeStyle->setObjectName(u"miNativeStyle"_s);
    miNativeStyle->setData(4);
    miNativeStyle->setCheckable(true);
    miNativeStyle->setChecked(true);
    miNativeStyle->setStatusTip(u"Setting this option changes the demo appearance to Native style"_s);
    connect(miNativeStyle, &QAction::triggered, this, [this] { guarded([this] { DialogsLookAndFeelChanged(miNativeStyle); }); });
    miOptions->addSeparator()->setObjectName(u"miSeparator2"_s);
    miOptions->addAction(actShowDemoDescription);

    miHelp = menuBar()->addMenu(u"&Help"_s);
    miHelp->setObjectName(u"miHelp"_s);
    miVendorOnTheWeb = actVendorOnTheWeb;
    miHelp->addAction(actVendorOnTheWeb);
    actVendorOnTheWeb->setVisible(false); // nothing lets the user start it
    N10 = miHelp->addSeparator();
    N10->setObjectName(u"N10"_s);
    N10->setVisible(false);
    miHelp->addAction(actAbout);

    for (QAction* a : {actPageSetup, actPreview, actPrint, actDesigner, actImageAntiAliasing})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator()->setObjectName(u"ToolButton1"_s);

    if (runCreationStep)
        FormCreate();
}

TBasicMainForm::~TBasicMainForm() = default;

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

void TBasicMainForm::FormCreate()
{
    sheet::PrintingController& controller = sheet::PrintingController::instance();
    // A plain check mark in the menu, not the toolbar's picture.
    actImageAntiAliasing->setIconVisibleInMenu(false);
    sheet::PrintingController::setImageAntiAliasing(actImageAntiAliasing->isChecked());
    miPreviewDialogStyles->clear();
    auto* styles = new QActionGroup(this);
    const QStringList names = sheet::PrintingController::previewStyles();
    for (int tag = 0; tag < names.size(); ++tag) {
        QAction* item = miPreviewDialogStyles->addAction(names.at(tag));
        item->setData(tag);
        item->setCheckable(true);
        item->setChecked(names.at(tag) == controller.currentPreviewStyle());
        styles->addAction(item);
        connect(item, &QAction::triggered, this, [item] {
            sheet::PrintingController::instance().setCurrentPreviewStyle(
                sheet::PrintingController::previewStyles().value(item->data().toInt()));
            item->setChecked(true);
        });
    }
    miNativeStyle->setChecked(controller.nativeStyle());
    for (QAction* item : {miFlat, miStandard, miUltraFlat, miOffice11})
        item->setChecked(item->data().toInt() == int(controller.kind()));
}

void TBasicMainForm::actExitExecute() { close(); }

void TBasicMainForm::actPageSetupExecute()
{
    if (!CurrentLink)
        return;
    switch (CurrentLink->pageSetup(this)) {
    case sheet::ReportLink::SetupChoice::Preview:
        actPreviewExecute();
        break;
    case sheet::ReportLink::SetupChoice::Print:
        actPrintExecute();
        break;
    default:
        break;
    }
}

void TBasicMainForm::actPreviewExecute()
{
    if (CurrentLink)
        CurrentLink->preview(this);
}

void TBasicMainForm::actPrintExecute()
{
    if (CurrentLink)
        CurrentLink->print(this);
}

void TBasicMainForm::actDesignerExecute()
{
    if (CurrentLink)
        CurrentLink->designer(this);
}

void TBasicMainForm::actImageAntiAliasingExecute()
{
    // The action has toggled its own check mark already.
    sheet::PrintingController::setImageAntiAliasing(actImageAntiAliasing->isChecked());
}

void TBasicMainForm::DialogsLookAndFeelChanged(QAction* Sender)
{
    sheet::PrintingController& controller = sheet::PrintingController::instance();
    const int tag = Sender->data().toInt();
    if (tag < 4) {
        Sender->setChecked(true);
        controller.setKind(sheet::PrintingController::Kind(tag));
        miNativeStyle->setChecked(false);
    }
    controller.setNativeStyle(miNativeStyle->isChecked());
}

void TBasicMainForm::actAboutExecute()
{
    if (!m_about) {
        const QString text = TformAbout::ReadAboutText(TformAbout::AboutFolder());
        // Owned by the program, not by this window: a window of its own
        // beside it, placed before it first shows.
        m_about = std::make_unique<TformAbout>(text);
        m_about->setAttribute(Qt::WA_DeleteOnClose, false);
        m_about->PlaceBeside(this);
    }
    m_about->show();
    m_about->raise();
}

void TBasicMainForm::actVendorOnTheWebExecute() { Shell::open(u"https://www.qt.io/"_s); }
