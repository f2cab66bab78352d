// The main window's own commands: the sheet's file, clipboard and cell
// commands, where they sit in the frame's menus and tool bar.
#include "ui/SpreadSheetMain.h"

#include "ui_SpreadSheetMain.h"

#include "app/common.h"
#include "platform/Guard.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/FindReplaceDialog.h"
#include "sheet/widget/SheetClipboard.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/widgets/ActionIcons.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

using namespace Qt::StringLiterals;

void TSpreadSheetForm::SetupMenus()
{
    auto command = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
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
    // Edit commands of the sheet. Like the clipboard keys they act on the
    // sheet only while it has the focus; a text box keeps its own meaning.
    auto sheetAction = [&](QAction*& a, const QString& name, const QString& caption, QList<QKeySequence> keys,
                           void (sheet::SpreadSheetWidget::*handler)()) {
        a = addAction(name, u"Edit"_s, caption, QString());
        a->setShortcuts(keys);
        sheetCommand(a, handler);
        if (!keys.isEmpty()) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            removeAction(a);
            SpreadSheet1->addAction(a);
        }
    };
    sheetAction(actUndo, u"actUndo"_s, u"&Undo"_s, {QKeySequence(Qt::CTRL | Qt::Key_Z)}, &sheet::SpreadSheetWidget::undo);
    sheetAction(actRedo, u"actRedo"_s, u"&Redo"_s,
                {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                &sheet::SpreadSheetWidget::redo);
    sheetAction(actSelectAll, u"actSelectAll"_s, u"Select &All"_s, {QKeySequence(Qt::CTRL | Qt::Key_A)},
                &sheet::SpreadSheetWidget::selectAll);
    sheetAction(actFillDown, u"actFillDown"_s, u"Fill &Down"_s, {QKeySequence(Qt::CTRL | Qt::Key_D)},
                &sheet::SpreadSheetWidget::fillDown);
    sheetAction(actFillRight, u"actFillRight"_s, u"Fill &Right"_s, {QKeySequence(Qt::CTRL | Qt::Key_R)},
                &sheet::SpreadSheetWidget::fillRight);
    sheetAction(actClearContents, u"actClearContents"_s, u"Clear Co&ntents"_s, {}, &sheet::SpreadSheetWidget::clearContents);
    sheetAction(actSortAscending, u"actSortAscending"_s, u"Sort &Ascending"_s, {}, &sheet::SpreadSheetWidget::sortAscending);
    sheetAction(actSortDescending, u"actSortDescending"_s, u"Sort &Descending"_s, {}, &sheet::SpreadSheetWidget::sortDescending);
    sheetAction(actSort, u"actSort"_s, u"&Sort..."_s, {}, &sheet::SpreadSheetWidget::sortWithDialog);
    sheetAction(actFitColumns, u"actFitColumns"_s, u"열 너비 맞춤"_s, {}, &sheet::SpreadSheetWidget::fitColumns);
    sheetAction(actColumnWidth, u"actColumnWidth"_s, u"Column &Width..."_s, {}, &sheet::SpreadSheetWidget::askColumnWidth);
    sheetAction(actRowHeight, u"actRowHeight"_s, u"Row &Height..."_s, {}, &sheet::SpreadSheetWidget::askRowHeight);
    sheetAction(actInsertEntire, u"actInsertEntire"_s, u"&Insert"_s, {}, &sheet::SpreadSheetWidget::insertEntire);
    sheetAction(actDeleteEntire, u"actDeleteEntire"_s, u"&Delete"_s, {}, &sheet::SpreadSheetWidget::deleteEntire);
    sheetAction(actInsertSheet, u"actInsertSheet"_s, u"Insert &Sheet"_s, {}, &sheet::SpreadSheetWidget::addSheet);
    sheetAction(actRenameSheet, u"actRenameSheet"_s, u"Re&name Sheet"_s, {}, &sheet::SpreadSheetWidget::renameSheet);
    sheetAction(actDeleteSheet, u"actDeleteSheet"_s, u"De&lete Sheet"_s, {}, &sheet::SpreadSheetWidget::deleteSheet);
    m_find = sheet::FindReplaceDialog::of(*SpreadSheet1);
    auto findAction = [&](QAction*& a, const QString& name, const QString& caption, QKeySequence key, auto handler) {
        a = addAction(name, u"Edit"_s, caption, QString());
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, [this, handler] { guarded([this, handler] { handler(*m_find); }); });
        removeAction(a);
        SpreadSheet1->addAction(a);
    };
    findAction(actFind, u"actFind"_s, u"&Find..."_s, QKeySequence(Qt::CTRL | Qt::Key_F),
               [](sheet::FindReplaceDialog& d) { d.showFind(); });
    findAction(actReplace, u"actReplace"_s, u"R&eplace..."_s, QKeySequence(Qt::CTRL | Qt::Key_H),
               [](sheet::FindReplaceDialog& d) { d.showReplace(); });
    findAction(actFindNext, u"actFindNext"_s, u"Find &Next"_s, QKeySequence(Qt::Key_F3),
               [](sheet::FindReplaceDialog& d) { d.findNext(false); });
    findAction(actFindPrevious, u"actFindPrevious"_s, u"Find &Previous"_s, QKeySequence(Qt::SHIFT | Qt::Key_F3),
               [](sheet::FindReplaceDialog& d) { d.findNext(true); });
    // Undo and Redo name the step they take back or do again; commands with
    // nothing to act on are greyed.
    auto update = [this] { UpdateSheetActions(); };
    connect(SpreadSheet1, &sheet::SpreadSheetWidget::undoChanged, this, update);
    connect(SpreadSheet1, &sheet::SpreadSheetWidget::selectionChanged, this, update);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, update);
    UpdateSheetActions();
    connect(SpreadSheet1, &sheet::SpreadSheetWidget::menuRequested, this,
            [this](sheet::SpreadSheetWidget::MenuPlace place, const QPoint& at) { ShowSheetMenu(int(place), at); });
    actSetPrintArea = addAction(u"actSetPrintArea"_s, QString(), u"&Set Print Area"_s, QString());
    command(actSetPrintArea, &TSpreadSheetForm::actSetPrintAreaExecute);
    actClearPrintArea = addAction(u"actClearPrintArea"_s, QString(), u"&Clear Print Area"_s, QString());
    command(actClearPrintArea, &TSpreadSheetForm::actClearPrintAreaExecute);

    // File: Open, Save, a separator and Print Area on top of the frame's items.
    QAction* firstFrameItem = miFile->actions().value(0);
    miFile->insertAction(firstFrameItem, actOpen);
    miFile->insertAction(firstFrameItem, actSave);
    // The last files opened or saved, read from the settings file when the
    // menu opens (the settings are not touched before sign-in).
    m_recentMenu = new QMenu(u"&Recent Files"_s, miFile);
    m_recentMenu->setObjectName(u"miRecentFiles"_s);
    connect(m_recentMenu, &QMenu::aboutToShow, this, [this] { guarded([this] { ShowRecentFiles(); }); });
    miFile->insertMenu(firstFrameItem, m_recentMenu);
    miFile->insertSeparator(firstFrameItem);
    auto* printArea = new QMenu(u"Print &Area"_s, miFile);
    printArea->setObjectName(u"miPrintArea"_s);
    printArea->addAction(actSetPrintArea);
    printArea->addAction(actClearPrintArea);
    miFile->insertMenu(firstFrameItem, printArea);
    // Edit, second in the menu bar.
    auto* edit = new QMenu(u"&Edit"_s, menuBar());
    edit->setObjectName(u"miEdit"_s);
    edit->addAction(actUndo);
    edit->addAction(actRedo);
    edit->addSeparator();
    edit->addAction(actCut);
    edit->addAction(actCopy);
    edit->addAction(actPaste);
    edit->addAction(actClearContents);
    edit->addAction(actSelectAll);
    edit->addSeparator();
    edit->addAction(actFind);
    edit->addAction(actReplace);
    edit->addAction(actFindNext);
    edit->addSeparator();
    edit->addAction(actFillDown);
    edit->addAction(actFillRight);
    edit->addAction(actSortAscending);
    edit->addAction(actSortDescending);
    edit->addAction(actSort);
    edit->addSeparator();
    QMenu* cells = edit->addMenu(u"C&ells"_s);
    cells->setObjectName(u"miCells"_s);
    cells->addAction(actFormatCells);
    cells->addAction(actDeleteCells);
    cells->addAction(actInsertCells);
    cells->addSeparator();
    cells->addAction(actColumnWidth);
    cells->addAction(actFitColumns);
    cells->addAction(actRowHeight);
    QMenu* sheets = edit->addMenu(u"S&heet"_s);
    sheets->setObjectName(u"miSheet"_s);
    sheets->addAction(actInsertSheet);
    sheets->addAction(actRenameSheet);
    sheets->addAction(actDeleteSheet);
    menuBar()->insertMenu(miOptions->menuAction(), edit);
    for (QAction* a : {actOpen, actSave, actCut, actCopy, actPaste})
        ToolBar1->addAction(a);


    connect(ui->PicButton7, &QAbstractButton::clicked, actOpen, &QAction::trigger);
    connect(ui->PicButton8, &QAbstractButton::clicked, actSave, &QAction::trigger);
}

void TSpreadSheetForm::ShowRecentFiles()
{
    if (!m_recentMenu)
        return;
    m_recentMenu->clear();
    const QStringList files = RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        QAction* a = m_recentMenu->addAction(u"&%1 %2"_s.arg(i + 1).arg(QDir::toNativeSeparators(path)));
        connect(a, &QAction::triggered, this, [this, path] { guarded([this, path] { OpenSheetFile(path); }); });
    }
    if (files.isEmpty())
        m_recentMenu->addAction(u"(none)"_s)->setEnabled(false);
}

void TSpreadSheetForm::ShowSheetMenu(int place, const QPoint& globalPos)
{
    using Place = sheet::SpreadSheetWidget::MenuPlace;
    delete SheetMenu;
    SheetMenu = new QMenu(this);
    SheetMenu->setObjectName(u"SheetMenu"_s);
    SheetMenu->setAttribute(Qt::WA_DeleteOnClose, false);
    if (Place(place) == Place::Cells) {
        SheetMenu->addActions({actCut, actCopy, actPaste});
        SheetMenu->addSeparator();
        SheetMenu->addActions({actInsertCells, actDeleteCells, actClearContents});
        SheetMenu->addSeparator();
        SheetMenu->addAction(actFormatCells);
        SheetMenu->addSeparator();
        SheetMenu->addActions({actSortAscending, actSortDescending});
    } else {
        SheetMenu->addActions({actCut, actCopy, actPaste});
        SheetMenu->addSeparator();
        SheetMenu->addActions({actInsertEntire, actDeleteEntire, actClearContents});
        SheetMenu->addSeparator();
        if (Place(place) == Place::ColumnHeadings)
            SheetMenu->addActions({actColumnWidth, actFitColumns});
        else
            SheetMenu->addAction(actRowHeight);
    }
    UpdateSheetActions();
    SheetMenu->popup(globalPos);
}

void TSpreadSheetForm::UpdateSheetActions()
{
    sheet::UndoStack& stack = m_workbook.undoStack();
    actUndo->setEnabled(stack.canUndo());
    actUndo->setText(stack.canUndo() ? u"&Undo "_s + stack.undoText() : u"&Undo"_s);
    actRedo->setEnabled(stack.canRedo());
    actRedo->setText(stack.canRedo() ? u"&Redo "_s + stack.redoText() : u"&Redo"_s);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    actPaste->setEnabled(data && (data->hasText() || data->hasFormat(QString::fromLatin1(sheet::clipboard::CellsMimeType))));
    const sheet::CellRange bounds = SpreadSheet1->selectionBounds();
    actFillDown->setEnabled(bounds.rowCount() > 1);
    actFillRight->setEnabled(bounds.columnCount() > 1);
    actDeleteSheet->setEnabled(m_workbook.sheetCount() > 1);
}
