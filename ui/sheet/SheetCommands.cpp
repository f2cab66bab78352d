#include "ui/sheet/SheetCommands.h"

#include "app/common.h"
#include "platform/AppError.h"
#include "platform/Guard.h"
#include "platform/Prompts.h"
#include "sheet/formats/SheetFormat.h"
#include "sheet/model/Workbook.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/FindReplaceDialog.h"
#include "sheet/widget/SheetClipboard.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/BasicMain.h"
#include "ui/widgets/ActionIcons.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QToolBar>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {
constexpr int RecentCount = 4;
const QString RecentSection = u"RecentFiles"_s;

// The one local file a drag or a drop carries, if that is what it carries.
QString droppedFile(const QMimeData* data)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    return urls.size() == 1 && urls.first().isLocalFile() ? urls.first().toLocalFile() : QString();
}
} // namespace

TSheetCommands::TSheetCommands(TBasicMainForm& window, sheet::SpreadSheetWidget& sheet, TSheetActions& actions,
                               QAbstractButton* openButton, QAbstractButton* saveButton)
    : QObject(&window), m_window(window), m_sheet(sheet), m_actions(actions)
{
    MakeActions();
    MakeMenus(openButton, saveButton);
    m_window.setAcceptDrops(true);
    m_window.installEventFilter(this);
}

void TSheetCommands::MakeActions()
{
    TSheetActions& A = m_actions;
    auto command = [this](QAction* action, void (TSheetCommands::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    auto sheetCommand = [this](QAction* action, void (sheet::SpreadSheetWidget::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (m_sheet.*handler)(); }); });
    };
    A.actOpen = m_window.addAction(u"actOpen"_s, u"File"_s, u"&Open"_s, QString());
    A.actOpen->setIcon(ActionIcons::icon(ActionIcons::Kind::Open));
    command(A.actOpen, &TSheetCommands::Open);
    A.actSave = m_window.addAction(u"actSave"_s, u"File"_s, u"&Save"_s, QString());
    A.actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    A.actSave->setIcon(ActionIcons::icon(ActionIcons::Kind::Save));
    command(A.actSave, &TSheetCommands::Save);
    A.actCut = m_window.addAction(u"actCut"_s, u"Edit"_s, u"Cu&t"_s, u"Cut"_s);
    A.actCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    A.actCut->setIcon(ActionIcons::icon(ActionIcons::Kind::Cut));
    sheetCommand(A.actCut, &sheet::SpreadSheetWidget::cut);
    A.actCopy = m_window.addAction(u"actCopy"_s, u"Edit"_s, u"&Copy"_s, u"Copy"_s);
    A.actCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    A.actCopy->setIcon(ActionIcons::icon(ActionIcons::Kind::Copy));
    sheetCommand(A.actCopy, &sheet::SpreadSheetWidget::copy);
    A.actPaste = m_window.addAction(u"actPaste"_s, u"Edit"_s, u"&Paste"_s, u"Paste"_s);
    A.actPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    A.actPaste->setIcon(ActionIcons::icon(ActionIcons::Kind::Paste));
    sheetCommand(A.actPaste, &sheet::SpreadSheetWidget::paste);
    // The clipboard keys belong to the sheet; the text boxes keep their own.
    for (QAction* a : {A.actCut, A.actCopy, A.actPaste})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    for (QAction* a : {A.actCut, A.actCopy, A.actPaste}) {
        m_window.removeAction(a);
        m_sheet.addAction(a);
    }
    A.actFormatCells = m_window.addAction(u"actFormatCells"_s, u"Cells"_s, u"Format Cells..."_s, QString());
    sheetCommand(A.actFormatCells, &sheet::SpreadSheetWidget::formatCells);
    A.actDeleteCells = m_window.addAction(u"actDeleteCells"_s, u"Cells"_s, u"Delete..."_s, QString());
    sheetCommand(A.actDeleteCells, &sheet::SpreadSheetWidget::deleteCells);
    A.actInsertCells = m_window.addAction(u"actInsertCells"_s, u"Cells"_s, u"Insert..."_s, QString());
    sheetCommand(A.actInsertCells, &sheet::SpreadSheetWidget::insertCells);
    // Edit commands of the sheet. Like the clipboard keys they act on the
    // sheet only while it has the focus; a text box keeps its own meaning.
    auto sheetAction = [&](QAction*& a, const QString& name, const QString& caption, QList<QKeySequence> keys,
                           void (sheet::SpreadSheetWidget::*handler)()) {
        a = m_window.addAction(name, u"Edit"_s, caption, QString());
        a->setShortcuts(keys);
        sheetCommand(a, handler);
        if (!keys.isEmpty()) {
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            m_window.removeAction(a);
            m_sheet.addAction(a);
        }
    };
    sheetAction(A.actUndo, u"actUndo"_s, u"&Undo"_s, {QKeySequence(Qt::CTRL | Qt::Key_Z)}, &sheet::SpreadSheetWidget::undo);
    sheetAction(A.actRedo, u"actRedo"_s, u"&Redo"_s,
                {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
                &sheet::SpreadSheetWidget::redo);
    sheetAction(A.actSelectAll, u"actSelectAll"_s, u"Select &All"_s, {QKeySequence(Qt::CTRL | Qt::Key_A)},
                &sheet::SpreadSheetWidget::selectAll);
    sheetAction(A.actFillDown, u"actFillDown"_s, u"Fill &Down"_s, {QKeySequence(Qt::CTRL | Qt::Key_D)},
                &sheet::SpreadSheetWidget::fillDown);
    sheetAction(A.actFillRight, u"actFillRight"_s, u"Fill &Right"_s, {QKeySequence(Qt::CTRL | Qt::Key_R)},
                &sheet::SpreadSheetWidget::fillRight);
    sheetAction(A.actClearContents, u"actClearContents"_s, u"Clear Co&ntents"_s, {}, &sheet::SpreadSheetWidget::clearContents);
    sheetAction(A.actSortAscending, u"actSortAscending"_s, u"Sort &Ascending"_s, {}, &sheet::SpreadSheetWidget::sortAscending);
    sheetAction(A.actSortDescending, u"actSortDescending"_s, u"Sort &Descending"_s, {}, &sheet::SpreadSheetWidget::sortDescending);
    sheetAction(A.actSort, u"actSort"_s, u"&Sort..."_s, {}, &sheet::SpreadSheetWidget::sortWithDialog);
    sheetAction(A.actFitColumns, u"actFitColumns"_s, u"열 너비 맞춤"_s, {}, &sheet::SpreadSheetWidget::fitColumns);
    sheetAction(A.actColumnWidth, u"actColumnWidth"_s, u"Column &Width..."_s, {}, &sheet::SpreadSheetWidget::askColumnWidth);
    sheetAction(A.actRowHeight, u"actRowHeight"_s, u"Row &Height..."_s, {}, &sheet::SpreadSheetWidget::askRowHeight);
    sheetAction(A.actInsertEntire, u"actInsertEntire"_s, u"&Insert"_s, {}, &sheet::SpreadSheetWidget::insertEntire);
    sheetAction(A.actDeleteEntire, u"actDeleteEntire"_s, u"&Delete"_s, {}, &sheet::SpreadSheetWidget::deleteEntire);
    sheetAction(A.actInsertSheet, u"actInsertSheet"_s, u"Insert &Sheet"_s, {}, &sheet::SpreadSheetWidget::addSheet);
    sheetAction(A.actRenameSheet, u"actRenameSheet"_s, u"Re&name Sheet"_s, {}, &sheet::SpreadSheetWidget::renameSheet);
    sheetAction(A.actDeleteSheet, u"actDeleteSheet"_s, u"De&lete Sheet"_s, {}, &sheet::SpreadSheetWidget::deleteSheet);
    m_find = sheet::FindReplaceDialog::of(m_sheet);
    auto findAction = [&](QAction*& a, const QString& name, const QString& caption, QKeySequence key, auto handler) {
        a = m_window.addAction(name, u"Edit"_s, caption, QString());
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, [this, handler] { guarded([this, handler] { handler(*m_find); }); });
        m_window.removeAction(a);
        m_sheet.addAction(a);
    };
    findAction(A.actFind, u"actFind"_s, u"&Find..."_s, QKeySequence(Qt::CTRL | Qt::Key_F),
               [](sheet::FindReplaceDialog& d) { d.showFind(); });
    findAction(A.actReplace, u"actReplace"_s, u"R&eplace..."_s, QKeySequence(Qt::CTRL | Qt::Key_H),
               [](sheet::FindReplaceDialog& d) { d.showReplace(); });
    findAction(A.actFindNext, u"actFindNext"_s, u"Find &Next"_s, QKeySequence(Qt::Key_F3),
               [](sheet::FindReplaceDialog& d) { d.findNext(false); });
    findAction(A.actFindPrevious, u"actFindPrevious"_s, u"Find &Previous"_s, QKeySequence(Qt::SHIFT | Qt::Key_F3),
               [](sheet::FindReplaceDialog& d) { d.findNext(true); });
    // Undo and Redo name the step they take back or do again; commands with
    // nothing to act on are greyed.
    auto update = [this] { Update(); };
    connect(&m_sheet, &sheet::SpreadSheetWidget::undoChanged, this, update);
    connect(&m_sheet, &sheet::SpreadSheetWidget::selectionChanged, this, update);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, update);
    Update();
    connect(&m_sheet, &sheet::SpreadSheetWidget::menuRequested, this,
            [this](sheet::SpreadSheetWidget::MenuPlace place, const QPoint& at) { ShowMenu(int(place), at); });
    A.actSetPrintArea = m_window.addAction(u"actSetPrintArea"_s, QString(), u"&Set Print Area"_s, QString());
    command(A.actSetPrintArea, &TSheetCommands::SetPrintArea);
    A.actClearPrintArea = m_window.addAction(u"actClearPrintArea"_s, QString(), u"&Clear Print Area"_s, QString());
    command(A.actClearPrintArea, &TSheetCommands::ClearPrintArea);
}

void TSheetCommands::MakeMenus(QAbstractButton* openButton, QAbstractButton* saveButton)
{
    const TSheetActions& A = m_actions;
    QMenu* file = m_window.miFile;
    // File: Open, Save, a separator and Print Area on top of the frame's items.
    QAction* firstFrameItem = file->actions().value(0);
    file->insertAction(firstFrameItem, A.actOpen);
    file->insertAction(firstFrameItem, A.actSave);
    // The last files opened or saved, read from the settings file when the
    // menu opens (the settings are not touched before sign-in).
    m_recentMenu = new QMenu(u"&Recent Files"_s, file);
    m_recentMenu->setObjectName(u"miRecentFiles"_s);
    connect(m_recentMenu, &QMenu::aboutToShow, this, [this] { guarded([this] { ShowRecentFiles(); }); });
    file->insertMenu(firstFrameItem, m_recentMenu);
    file->insertSeparator(firstFrameItem);
    auto* printArea = new QMenu(u"Print &Area"_s, file);
    printArea->setObjectName(u"miPrintArea"_s);
    printArea->addAction(A.actSetPrintArea);
    printArea->addAction(A.actClearPrintArea);
    file->insertMenu(firstFrameItem, printArea);
    // Edit, second in the menu bar.
    auto* edit = new QMenu(u"&Edit"_s, m_window.menuBar());
    edit->setObjectName(u"miEdit"_s);
    edit->addActions({A.actUndo, A.actRedo});
    edit->addSeparator();
    edit->addActions({A.actCut, A.actCopy, A.actPaste, A.actClearContents, A.actSelectAll});
    edit->addSeparator();
    edit->addActions({A.actFind, A.actReplace, A.actFindNext});
    edit->addSeparator();
    edit->addActions({A.actFillDown, A.actFillRight, A.actSortAscending, A.actSortDescending, A.actSort});
    edit->addSeparator();
    QMenu* cells = edit->addMenu(u"C&ells"_s);
    cells->setObjectName(u"miCells"_s);
    cells->addActions({A.actFormatCells, A.actDeleteCells, A.actInsertCells});
    cells->addSeparator();
    cells->addActions({A.actColumnWidth, A.actFitColumns, A.actRowHeight});
    QMenu* sheets = edit->addMenu(u"S&heet"_s);
    sheets->setObjectName(u"miSheet"_s);
    sheets->addActions({A.actInsertSheet, A.actRenameSheet, A.actDeleteSheet});
    m_window.menuBar()->insertMenu(m_window.miOptions->menuAction(), edit);
    m_window.ToolBar1->addActions({A.actOpen, A.actSave, A.actCut, A.actCopy, A.actPaste});

    connect(openButton, &QAbstractButton::clicked, A.actOpen, &QAction::trigger);
    connect(saveButton, &QAbstractButton::clicked, A.actSave, &QAction::trigger);
}

void TSheetCommands::Open()
{
    Prompts::FileRequest request;
    request.caption = u"열기"_s;
    request.filter = sheet::formats::FormatRegistry::openFilters().join(u";;"_s);
    request.initialPath = m_lastOpened;
    const QString path = Prompts::openFileName(request);
    if (path.isEmpty())
        return;
    OpenFile(path);
}

void TSheetCommands::OpenFile(const QString& path)
{
    m_lastOpened = path;
    QString error;
    // The workbook is replaced only by a file that was read whole.
    if (!sheet::formats::FormatRegistry::load(path, m_sheet.workbook(), &error))
        throw AppError(error);
    m_sheet.workbookReplaced();
    Remember(path);
    emit opened();
}

void TSheetCommands::Save()
{
    Prompts::FileRequest request;
    request.caption = u"저장"_s;
    request.filter = sheet::formats::FormatRegistry::saveFilters().join(u";;"_s);
    request.initialPath = m_lastSaved;
    request.defaultSuffix = u"xls"_s;
    request.confirmOverwrite = true;
    const QString path = Prompts::saveFileName(request);
    if (path.isEmpty())
        return;
    m_lastSaved = path;
    QString error;
    // Written beside the file and put in its place only when complete.
    if (!sheet::formats::FormatRegistry::save(m_sheet.workbook(), path, &error))
        throw AppError(error);
    Remember(path);
}

QStringList TSheetCommands::RecentFiles()
{
    QStringList files;
    for (int i = 1; i <= RecentCount; ++i) {
        const QString f = ReadSetting(RecentSection, u"File%1"_s.arg(i), QString());
        if (!f.isEmpty())
            files << f;
    }
    return files;
}

void TSheetCommands::Remember(const QString& path)
{
    QStringList files = RecentFiles();
    files.removeAll(path);
    files.prepend(path);
    for (int i = 1; i <= RecentCount; ++i)
        WriteSetting(RecentSection, u"File%1"_s.arg(i), files.value(i - 1));
}

void TSheetCommands::ShowRecentFiles()
{
    m_recentMenu->clear();
    const QStringList files = RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        QAction* a = m_recentMenu->addAction(u"&%1 %2"_s.arg(i + 1).arg(QDir::toNativeSeparators(path)));
        connect(a, &QAction::triggered, this, [this, path] { guarded([this, path] { OpenFile(path); }); });
    }
    if (files.isEmpty())
        m_recentMenu->addAction(u"(none)"_s)->setEnabled(false);
}

bool TSheetCommands::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::DragEnter) {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!droppedFile(enter->mimeData()).isEmpty())
            enter->acceptProposedAction();
        return true;
    }
    if (watched == &m_window && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = droppedFile(drop->mimeData());
        if (!path.isEmpty()) {
            drop->acceptProposedAction();
            guarded([this, path] { OpenFile(path); });
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TSheetCommands::SetPrintArea()
{
    const sheet::CellRange bounds = m_sheet.selectionBounds();
    if (bounds.isSingleCell()
        && Prompts::message(u"You've selected a single cell for print area.\r\n\r\nIf this is correct, click OK.\r\n"
                            u"If you selected single cell by mistake, click Cancel, select the cell you want to "
                            u"include, and then click Set Print Area again."_s,
                            Prompts::Icon::Warning, Prompts::Buttons::OkCancel)
               != Prompts::Answer::Ok)
        return;
    m_sheet.reportLink()->setPrintArea(bounds);
}

void TSheetCommands::ClearPrintArea() { m_sheet.reportLink()->setPrintArea(std::nullopt); }

void TSheetCommands::ShowMenu(int place, const QPoint& globalPos)
{
    using Place = sheet::SpreadSheetWidget::MenuPlace;
    TSheetActions& A = m_actions;
    delete A.SheetMenu;
    QMenu* menu = A.SheetMenu = new QMenu(&m_window);
    menu->setObjectName(u"SheetMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu->addActions({A.actCut, A.actCopy, A.actPaste});
    menu->addSeparator();
    if (Place(place) == Place::Cells) {
        menu->addActions({A.actInsertCells, A.actDeleteCells, A.actClearContents});
        menu->addSeparator();
        menu->addAction(A.actFormatCells);
        menu->addSeparator();
        menu->addActions({A.actSortAscending, A.actSortDescending});
    } else {
        menu->addActions({A.actInsertEntire, A.actDeleteEntire, A.actClearContents});
        menu->addSeparator();
        if (Place(place) == Place::ColumnHeadings)
            menu->addActions({A.actColumnWidth, A.actFitColumns});
        else
            menu->addAction(A.actRowHeight);
    }
    Update();
    menu->popup(globalPos);
}

void TSheetCommands::Update()
{
    const TSheetActions& A = m_actions;
    sheet::Workbook& book = m_sheet.workbook();
    const sheet::UndoStack& stack = book.undoStack();
    A.actUndo->setEnabled(stack.canUndo());
    A.actUndo->setText(stack.canUndo() ? u"&Undo "_s + stack.undoText() : u"&Undo"_s);
    A.actRedo->setEnabled(stack.canRedo());
    A.actRedo->setText(stack.canRedo() ? u"&Redo "_s + stack.redoText() : u"&Redo"_s);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    A.actPaste->setEnabled(data && (data->hasText() || data->hasFormat(QString::fromLatin1(sheet::clipboard::CellsMimeType))));
    const sheet::CellRange bounds = m_sheet.selectionBounds();
    A.actFillDown->setEnabled(bounds.rowCount() > 1);
    A.actFillRight->setEnabled(bounds.columnCount() > 1);
    A.actDeleteSheet->setEnabled(book.sheetCount() > 1);
}
