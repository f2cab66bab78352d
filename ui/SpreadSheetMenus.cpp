// The main window's own commands: the sheet's file, clipboard and cell
// commands, where they sit in the frame's menus and tool bar.
#include "ui/SpreadSheetMain.h"

#include "ui_SpreadSheetMain.h"

#include "platform/Guard.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/widgets/ActionIcons.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

using namespace Qt::StringLiterals;

// Fills in the actions first, then places them in the File menu, a new Edit menu, the tool bar and
// the two page buttons. SpreadSheet1, miFile, miOptions, ToolBar1 and ui must exist before the
// call, because they are used directly here. Run it once: a second run would insert the menus and
// make the connections again.
void TSpreadSheetForm::SetupMenus()
{
    // Runs a member function of the form inside guarded when the action triggers. The form is the
    // connection's context object, so the connection ends when the form is destroyed.
    auto command = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    // Same for the sheet's own commands. SpreadSheet1 is read when the action triggers, not when
    // it is connected.
    auto sheetCommand = [this](QAction* action, void (sheet::SpreadSheetWidget::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (SpreadSheet1->*handler)(); }); });
    };
    actOpen = addAction(u"actOpen"_s, u"File"_s, u"&Open"_s, QString());
    actOpen->setIcon(ActionIcons::icon(ActionIcons::Kind::Open));
    command(actOpen, &TSpreadSheetForm::actOpenExecute);
    actSave = addAction(u"actSave"_s, u"File"_s, u"&Save"_s, QString());
    actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    actSave->setIcon(ActionIcons::icon(ActionIcons::Kind::Save));
    command(actSave, &TSpreadSheetForm::actSaveExecute);
    actCut = addAction(u"actCut"_s, u"Edit"_s, u"Cu&t"_s, u"Cut"_s);
    actCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    actCut->setIcon(ActionIcons::icon(ActionIcons::Kind::Cut));
    sheetCommand(actCut, &sheet::SpreadSheetWidget::cut);
    actCopy = addAction(u"actCopy"_s, u"Edit"_s, u"&Copy"_s, u"Copy"_s);
    actCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    actCopy->setIcon(ActionIcons::icon(ActionIcons::Kind::Copy));
    sheetCommand(actCopy, &sheet::SpreadSheetWidget::copy);
    actPaste = addAction(u"actPaste"_s, u"Edit"_s, u"&Paste"_s, u"Paste"_s);
    actPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    actPaste->setIcon(ActionIcons::icon(ActionIcons::Kind::Paste));
    sheetCommand(actPaste, &sheet::SpreadSheetWidget::paste);
    // The clipboard keys belong to the sheet; the text boxes keep their own.
    for (QAction* a : {actCut, actCopy, actPaste})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with this context fires while the focus is in a widget that holds the action, or
    // in a child of it. The form is a parent of the text boxes too, so the actions have to leave
    // it and go to the sheet, or Ctrl+C in a text box would still reach them. removeAction
    // detaches the action and does not delete it.
    for (QAction* a : {actCut, actCopy, actPaste}) {
        removeAction(a);
        SpreadSheet1->addAction(a);
    }
    actFormatCells = addAction(u"actFormatCells"_s, u"Cells"_s, u"Format Cells..."_s, QString());
    sheetCommand(actFormatCells, &sheet::SpreadSheetWidget::formatCells);
    actDeleteCells = addAction(u"actDeleteCells"_s, u"Cells"_s, u"Delete..."_s, QString());
    sheetCommand(actDeleteCells, &sheet::SpreadSheetWidget::deleteCells);
    actInsertCells = addAction(u"actInsertCells"_s, u"Cells"_s, u"Insert..."_s, QString());
    sheetCommand(actInsertCells, &sheet::SpreadSheetWidget::insertCells);
    actSetPrintArea = addAction(u"actSetPrintArea"_s, QString(), u"&Set Print Area"_s, QString());
    command(actSetPrintArea, &TSpreadSheetForm::actSetPrintAreaExecute);
    actClearPrintArea = addAction(u"actClearPrintArea"_s, QString(), u"&Clear Print Area"_s, QString());
    command(actClearPrintArea, &TSpreadSheetForm::actClearPrintAreaExecute);

    // File: Open, Save, a separator and Print Area on top of the frame's items.
    QAction* firstFrameItem = miFile->actions().value(0);
    // Successive inserts before the same item keep the order of the calls. With an empty File menu
    // firstFrameItem is null, and Qt then appends instead.
    miFile->insertAction(firstFrameItem, actOpen);
    miFile->insertAction(firstFrameItem, actSave);
    miFile->insertSeparator(firstFrameItem);
    // insertMenu takes no ownership, so the parent given here is what deletes the menu.
    auto* printArea = new QMenu(u"Print &Area"_s, miFile);
    printArea->setObjectName(u"miPrintArea"_s);
    printArea->addAction(actSetPrintArea);
    printArea->addAction(actClearPrintArea);
    miFile->insertMenu(firstFrameItem, printArea);
    // Edit, second in the menu bar.
    auto* edit = new QMenu(u"&Edit"_s, menuBar());
    edit->setObjectName(u"miEdit"_s);
    edit->addAction(actCut);
    edit->addAction(actCopy);
    edit->addAction(actPaste);
    edit->addSeparator();
    QMenu* cells = edit->addMenu(u"C&ells"_s);
    cells->setObjectName(u"miCells"_s);
    cells->addAction(actFormatCells);
    cells->addAction(actDeleteCells);
    cells->addAction(actInsertCells);
    // Goes directly before Options, so it is second as long as File alone stands ahead of Options.
    menuBar()->insertMenu(miOptions->menuAction(), edit);
    // The tool bar shares the menus' QAction objects, so icon and enabled state stay the same in
    // both.
    for (QAction* a : {actOpen, actSave, actCut, actCopy, actPaste})
        ToolBar1->addAction(a);

    // The buttons trigger the actions instead of calling the handlers, so a click also runs inside
    // guarded, and an action that has been disabled ignores it.
    connect(ui->PicButton7, &QAbstractButton::clicked, actOpen, &QAction::trigger);
    connect(ui->PicButton8, &QAbstractButton::clicked, actSave, &QAction::trigger);
}
