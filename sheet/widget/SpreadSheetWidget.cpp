/*
 * Joins a workbook to its table view and sheet tabs, and carries out the commands that keys, menus
 * and tabs ask for. A command takes its target from the view's selection, changes the workbook and
 * then calls cellsChanged(), or edited() where the sheets themselves may have changed. The block
 * of a pending cut is remembered between cut and paste; copying, undo, redo, and adding or
 * deleting a sheet let it go through cancelCut(). The tab bar mirrors the workbook's sheets by
 * position, so tab and sheet indexes have to stay in step.
 */
#include "sheet/widget/SpreadSheetWidget.h"

#include "platform/Prompts.h"
#include "sheet/model/Workbook.h"
#include "sheet/print/PageRenderer.h"
#include "sheet/print/ReportLink.h"
#include "sheet/widget/FormatCellsDialog.h"
#include "sheet/widget/SheetClipboard.h"
#include "sheet/widget/SheetModel.h"
#include "sheet/widget/SheetView.h"
#include "sheet/widget/ShiftDialog.h"
#include "sheet/widget/SortDialog.h"

#include <QApplication>
#include <QPointer>

#include <cmath>
#include <QClipboard>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QMimeData>
#include <QTabBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
// Escape in the tab's name box leaves the name as it was.
class EscapeCloses : public QObject
{
public:
    EscapeCloses(QObject *parent, std::function<void()> onEscape) : QObject(parent), m_onEscape(std::move(onEscape)) {}
    // Returning true keeps the Escape from the line edit and from whatever would handle it after
    // that; other events pass through unchanged.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_onEscape();
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_onEscape;
};
} // namespace

// m_view is built from *m_model, so the model must be initialised first; members are initialised
// in the order the class declares them, not in the order of this list.
SpreadSheetWidget::SpreadSheetWidget(Workbook &book, QWidget *parent)
    : QWidget(parent), m_book(book), m_model(new SheetModel(book, this)),
      m_view(new SheetView(*m_model, this)), m_tabs(new QTabBar(this)), m_link(new ReportLink(book, this))
{
    setObjectName(u"SpreadSheet"_s);
    m_view->setObjectName(u"sheetView"_s);
    m_tabs->setObjectName(u"sheetTabs"_s);
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    // The sheet tabs and the "+" that adds one after the last.
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(2);
    tabRow->addWidget(m_tabs);
    auto *add = new QToolButton(this);
    add->setObjectName(u"addSheet"_s);
    add->setText(u"+"_s);
    add->setToolTip(u"새 시트"_s);
    add->setAccessibleName(u"새 시트"_s);
    add->setAutoRaise(true);
    // The button never takes the keyboard focus, so adding a sheet does not draw the keys away
    // from the cells.
    add->setFocusPolicy(Qt::NoFocus);
    connect(add, &QToolButton::clicked, this, &SpreadSheetWidget::addSheet);
    tabRow->addWidget(add);
    tabRow->addStretch(1);
    layout->addLayout(tabRow);
    m_tabs->setMovable(true);
    // The bar has already moved its tab when it signals; the workbook follows, so that tab and
    // sheet indexes go on matching.
    connect(m_tabs, &QTabBar::tabMoved, this, [this](int from, int to) {
        m_book.moveSheetStep(from, to);
        emit undoChanged();
    });
    // The index is -1 for a double-click beside the tabs. On a tab, the first click has already
    // made its sheet the active one, which is the one renameSheet() works on.
    connect(m_tabs, &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index >= 0)
            renameSheet();
    });
    // Right-clicks on the cells and the headings. Each is a scroll area, so
    // the place comes in its viewport's coordinates.
    for (QAbstractScrollArea *w : {static_cast<QAbstractScrollArea *>(m_view),
                                   static_cast<QAbstractScrollArea *>(m_view->horizontalHeader()),
                                   static_cast<QAbstractScrollArea *>(m_view->verticalHeader())}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this, [this, w](const QPoint &pos) {
            const MenuPlace place = w == m_view->horizontalHeader() ? MenuPlace::ColumnHeadings
                                    : w == m_view->verticalHeader() ? MenuPlace::RowHeadings
                                                                    : MenuPlace::Cells;
            showMenu(place, pos, w);
        });
    }
    // A double-click on a heading's border fits the column to its widest cell,
    // in the sheet (and so on paper), not only on screen.
    disconnect(m_view->horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, m_view, nullptr);
    // Fits just the column whose border was clicked, whatever is selected; the member fitColumns()
    // goes by the selection.
    connect(m_view->horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this, [this](int column) {
        sheet::fitColumns(m_book, column, column);
        edited();
    });
    connect(m_view, &SheetView::escapePressed, this, &SpreadSheetWidget::cancelCut);
    connect(m_view, &SheetView::activeCellChanging, this, &SpreadSheetWidget::activeCellChanging);
    connect(m_view, &SheetView::clearRequested, this, &SpreadSheetWidget::clearContents);
    connect(m_view, &SheetView::keyCommand, this, [this](QKeySequence::StandardKey key) {
        switch (key) {
        case QKeySequence::Cut: cut(); break;
        case QKeySequence::Copy: copy(); break;
        case QKeySequence::Paste: paste(); break;
        case QKeySequence::Undo: undo(); break;
        case QKeySequence::Redo: redo(); break;
        default: break;
        }
    });
    // This connection, like the one that closes undo steps below, belongs to the selection model
    // the view has now. Giving the view another one later would leave both behind.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SpreadSheetWidget::selectionChanged);
    // An emptied bar reports -1, and an index equal to the workbook's needs no switch. Otherwise
    // the workbook changes sheet before the model is told, and the active cell starts at the top
    // left, as the position on the former sheet is not kept.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (index < 0 || index == m_book.activeSheetIndex())
            return;
        m_book.setActiveSheetIndex(index);
        m_model->sheetReplaced();
        m_view->setActiveCell(0, 0);
    });
    syncTabs();

    // Typing into one cell through a text bar, a keystroke at a time, is one
    // step of undo: a step ends when the active cell, the selection or the
    // keyboard focus moves.
    m_book.undoStack().setMerging(true);
    auto close = [this] { m_book.undoStack().closeStep(); };
    connect(m_view, &SheetView::activeCellChanging, this, close);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, close);
    // The signal is the application's, so a focus change in another window or dialog ends the step
    // too.
    connect(qApp, &QApplication::focusChanged, this, close);
    // A number typed into a column of the default width widens it to show the
    // number whole, on screen and on paper. The book may outlive this widget.
    m_book.setWidthMeasure([view = QPointer<SheetView>(m_view)](const Cell &cell) {
        // The callback holds a QPointer, which turns null when the view is destroyed, and captures
        // nothing else of this widget.
        if (!view)
            return 0.0;
        const double characters = std::max(view->charactersFor(cell),
                                           PageRenderer::charactersFor(cell, view->sheetModel().defaultFont()));
        // Rounded up, so the number never gets less room than measured: 8.3 characters are 33.2
        // quarters, which become 34 and so 8.5, while 8.25 stays as it is.
        return std::ceil(characters * 4) / 4; // in quarters, as a person would set it
    });
}

SpreadSheetWidget::~SpreadSheetWidget()
{
    // The children go after this object has stopped being a SpreadSheetWidget;
    // the focus moving off them then must not reach it.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

QList<CellRange> SpreadSheetWidget::selectionAreas() const { return m_view->selectionAreas(); }
CellRange SpreadSheetWidget::selectionBounds() const { return CellRange::bounding(selectionAreas()); }
CellPos SpreadSheetWidget::activeCell() const { return m_view->activeCell(); }
void SpreadSheetWidget::setActiveCell(int row, int column) { m_view->setActiveCell(row, column); }
void SpreadSheetWidget::select(const CellRange &range, bool addArea) { m_view->selectRange(range, addArea); }

// The last step of commands that change cells or sizes on the active sheet. The sizes are applied
// again each time because an edit can change them as well, as when a typed number widens its
// column. The tabs are not looked at here.
void SpreadSheetWidget::cellsChanged()
{
    m_model->cellsChanged();
    m_view->applySheetSizes();
    emit undoChanged();
}

// For changes that may add, remove, rename, reorder or switch sheets. The bar still shows the
// state before the change, so comparing its texts, in order, and its current index with the
// workbook tells whether tabs and model have to be renewed. The cells are refreshed in either
// case.
void SpreadSheetWidget::edited()
{
    QStringList shown;
    for (int i = 0; i < m_tabs->count(); ++i)
        shown << m_tabs->tabText(i);
    if (shown != m_book.sheetNames() || m_tabs->currentIndex() != m_book.activeSheetIndex()) {
        syncTabs();
        m_model->sheetReplaced();
    }
    cellsChanged();
}

void SpreadSheetWidget::workbookReplaced()
{
    // A pending cut refers to a sheet of the former contents, so it is dropped before anything
    // else.
    cancelCut();
    // Numbers of a loaded file show whole, as typed and pasted ones do; a
    // width the file set is kept.
    for (int i = 0; i < m_book.sheetCount(); ++i)
        widenForNumbers(m_book, *m_book.sheet(i));
    m_model->sheetReplaced();
    syncTabs();
    m_view->applySheetSizes();
    m_view->setActiveCell(0, 0);
    emit undoChanged();
}

void SpreadSheetWidget::syncTabs()
{
    // Without the blocker, each removal could signal a new current tab, and the handler would
    // switch sheets on the way: with sheet 2 active, removing tab 0 makes tab 1 current, and sheet
    // 1 would become active in the workbook.
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const QString &name : m_book.sheetNames())
        m_tabs->addTab(name);
    m_tabs->setCurrentIndex(m_book.activeSheetIndex());
}

// Reports the refusal to the user itself, so callers just return when they get nothing. With
// nothing selected the current cell is the one area, so a command on a single cell needs no
// selection.
std::optional<CellRange> SpreadSheetWidget::singleArea() const
{
    const QList<CellRange> areas = selectionAreas();
    if (areas.size() != 1) {
        Prompts::errorBox(u"여러 영역을 선택한 상태에서는 이 명령을 사용할 수 없습니다. 영역을 하나만 선택하십시오."_s);
        return std::nullopt;
    }
    return areas.first();
}

void SpreadSheetWidget::copyTo(bool cut)
{
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    // Must come before the clipboard is filled: with an earlier cut pending, cancelCut() clears
    // the clipboard and would wipe out the new block.
    cancelCut();
    QApplication::clipboard()->setMimeData(clipboard::mimeDataFor(*m_book.activeSheet(), *area, cut));
    // A cut block stays where it is until it is pasted: then it moves.
    if (cut) {
        m_cutRange = *area;
        // The id rather than the index, as tabs can be moved between cut and paste; paste() looks
        // up the sheet's index at that time.
        m_cutSheetId = m_book.activeSheet()->id();
        m_view->setCutRange(*area);
    }
}

void SpreadSheetWidget::cancelCut()
{
    // The cut cells are let go, and with them what the clipboard would paste.
    if (m_cutRange.isValid())
        QApplication::clipboard()->clear();
    m_cutRange = {};
    m_cutSheetId = -1;
    m_view->setCutRange({});
}

void SpreadSheetWidget::cut() { copyTo(true); }
void SpreadSheetWidget::copy() { copyTo(false); }

// Works in two ways. If a cut is pending and the clipboard still holds cells in the program's own
// format, the cells themselves move within the workbook. Otherwise the clipboard's content is
// turned into texts and written from the top left cell of the selected area onwards; the area's
// size does not limit what is pasted.
void SpreadSheetWidget::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    // The block cut here moves, with the formulas that point at it, as one step.
    if (m_cutRange.isValid() && data->hasFormat(QString::fromLatin1(clipboard::CellsMimeType))) {
        Sheet *from = m_book.sheetById(m_cutSheetId);
        // Copied because cancelCut() resets m_cutRange, while the move and the selection after it
        // still need the block.
        const CellRange moved = m_cutRange;
        // Done before the move, so a cut can be pasted once and is over even when the move is
        // refused. Clearing the clipboard may delete its mime data, so data must not be used after
        // this.
        cancelCut();
        if (from && !m_book.moveCells(m_book.indexOf(from), moved, m_book.activeSheetIndex(), area->top, area->left)) {
            Prompts::errorBox(m_book.errorString());
            return;
        }
        cellsChanged();
        // Selects the block at its new place: three rows pasted at row 4 end at row 4 + 3 - 1 = 6.
        m_view->selectRange({area->top, area->left, area->top + moved.rowCount() - 1, area->left + moved.columnCount() - 1});
        return;
    }
    const QList<QStringList> rows = clipboard::textsToPaste(*data, area->top, area->left);
    if (rows.isEmpty())
        return;
    m_book.setCellTexts(area->top, area->left, rows);
    cellsChanged();
    // The rows may differ in length; the longest one decides how wide the selection gets.
    int width = 0;
    for (const QStringList &r : rows)
        width = std::max(width, int(r.size()));
    // Cut off at the edges of the sheet: five rows pasted at MaxRows - 2 would end at MaxRows + 2,
    // so only the last two rows are selected. The width counts as at least 1, which keeps the
    // range valid when the rows hold no texts.
    m_view->selectRange({area->top, area->left, std::min(MaxRows - 1, area->top + int(rows.size()) - 1),
                         std::min(MaxColumns - 1, area->left + std::max(width, 1) - 1)});
}

void SpreadSheetWidget::clearContents()
{
    // One batch around all the areas; it lives until the method returns, so cellsChanged() runs
    // while it is still open.
    Workbook::Batch batch(m_book);
    for (const CellRange &area : selectionAreas())
        m_book.clearCells(area, ClearMode::Contents);
    cellsChanged();
}

void SpreadSheetWidget::formatCells()
{
    const CellPos p = activeCell();
    // The dialog starts from the active cell's format, even when the selection holds others; a
    // cell that is not stored gives the default format.
    const Cell *cell = m_book.CellAt(p.row, p.column);
    FormatCellsDialog dialog(cell ? cell->format() : CellFormat(), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.changesAnything())
        return;
    for (const CellRange &area : selectionAreas()) {
        // A whole row or column formats only what is stored, not a million empty cells.
        CellRange r = area;
        if (area.isEntireColumns() || area.isEntireRows()) {
            const CellRange used = m_book.activeSheet()->usedRange();
            if (!used.isValid())
                continue;
            // The part of the area that lies within the used range. With rows 0 to 9 and columns 0
            // to 5 in use, the whole of column 2 becomes rows 0 to 9 of it, while column 8 gives
            // left 8 and right 5, which is no valid range and is skipped.
            r = {std::max(area.top, used.top), std::max(area.left, used.left), std::min(area.bottom, used.bottom),
                 std::min(area.right, used.right)};
            if (!r.isValid())
                continue;
        }
        m_book.changeFormat(r, [&dialog](CellFormat &f) { dialog.applyTo(f); });
    }
    cellsChanged();
}

// Shared by inserting and deleting; mode chooses both the wording of the dialog and the workbook
// call. It needs a single area, as the neighbours of one block are to be moved.
void SpreadSheetWidget::shiftCells(ShiftDialog::Mode mode)
{
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    // Always asked, so a whole row or column selected by mistake is not deleted
    // at one keystroke; the natural choice for it comes preselected.
    std::optional<Shift> preselect;
    if (area->isEntireRows())
        preselect = Shift::EntireRows;
    else if (area->isEntireColumns())
        preselect = Shift::EntireColumns;
    // Without a preselection the dialog offers down for inserting and up for deleting.
    const std::optional<Shift> shift = ShiftDialog::ask(mode, this, preselect);
    if (!shift)
        return;
    const bool done = mode == ShiftDialog::Mode::Delete ? m_book.deleteCells(*area, *shift)
                                                        : m_book.insertCells(*area, *shift);
    if (!done)
        Prompts::errorBox(m_book.errorString());
    cellsChanged();
}

void SpreadSheetWidget::deleteCells() { shiftCells(ShiftDialog::Mode::Delete); }

void SpreadSheetWidget::insertCells() { shiftCells(ShiftDialog::Mode::Insert); }

void SpreadSheetWidget::undo()
{
    // While a cell is being edited the command does nothing, so the workbook does not change
    // beneath the open editor.
    if (m_view->isEditing())
        return;
    // The step may change or move the cells marked by a cut, so the mark is dropped first.
    cancelCut();
    m_book.undoStack().undo();
    // Goes through edited() because the step taken back may concern the sheets, such as an added
    // or renamed one, and then the tabs have to follow.
    edited();
}

void SpreadSheetWidget::redo()
{
    if (m_view->isEditing())
        return;
    cancelCut();
    m_book.undoStack().redo();
    edited();
}

void SpreadSheetWidget::selectAll() { m_view->selectAll(); }

void SpreadSheetWidget::fillDown()
{
    // The qualifier is needed, since the member of the same name would be found first. The view is
    // refreshed only when the fill reports success.
    if (const std::optional<CellRange> area = singleArea(); area && sheet::fillDown(m_book, *area))
        cellsChanged();
}

void SpreadSheetWidget::fillRight()
{
    if (const std::optional<CellRange> area = singleArea(); area && sheet::fillRight(m_book, *area))
        cellsChanged();
}

// Passing no header setting makes sort() judge from the block whether its first row is a header.
void SpreadSheetWidget::sortAscending() { sort(SortOrder::Ascending, std::nullopt); }
void SpreadSheetWidget::sortDescending() { sort(SortOrder::Descending, std::nullopt); }

void SpreadSheetWidget::sortWithDialog()
{
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    // The block to sort is worked out from the sheet and the selection and need not equal the
    // selected area; when there is none, the command ends without a message.
    const CellRange block = sortRangeFor(*m_book.activeSheet(), *area);
    if (!block.isValid())
        return;
    // An active cell outside the block is no obstacle here, as the dialog then offers the block's
    // first column; sort() gives up in that case.
    SortDialog dialog(*m_book.activeSheet(), block, activeCell().column, SortOrder::Ascending, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (sortRange(m_book, block, dialog.column(), dialog.order(), dialog.header()))
        cellsChanged();
}

// Sorts without asking, by the column of the active cell, which therefore has to lie within the
// block.
void SpreadSheetWidget::sort(SortOrder order, std::optional<bool> header)
{
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    const CellRange block = sortRangeFor(*m_book.activeSheet(), *area);
    const int column = activeCell().column;
    if (!block.isValid() || column < block.left || column > block.right)
        return;
    // A setting given by the caller wins over the guess, though value_or() has its argument
    // evaluated either way.
    const bool keepHeader = header.value_or(firstRowLooksLikeHeader(*m_book.activeSheet(), block, column));
    if (sortRange(m_book, block, column, order, keepHeader))
        cellsChanged();
}

// First and last column, both included, for the width commands. Separate areas count as one span:
// with columns 1 and 3 selected the result is 1 to 3, column 2 included. On an empty sheet, whole
// rows give just the first column.
std::pair<int, int> SpreadSheetWidget::selectedColumns() const
{
    // Whole rows selected: the columns in use, not all 16,384.
    const CellRange b = selectionBounds();
    const CellRange used = m_book.activeSheet()->usedRange();
    if (b.isEntireRows())
        return used.isValid() ? std::pair(used.left, used.right) : std::pair(0, 0);
    return {b.left, b.right};
}

// The counterpart for rows, used for the row height: with whole columns selected and rows 0 to 41
// in use, the result is 0 to 41, and on an empty sheet the first row alone.
std::pair<int, int> SpreadSheetWidget::selectedRows() const
{
    // Whole columns selected: the rows in use, not a million.
    const CellRange b = selectionBounds();
    const CellRange used = m_book.activeSheet()->usedRange();
    if (b.isEntireColumns())
        return used.isValid() ? std::pair(used.top, used.bottom) : std::pair(0, 0);
    return {b.top, b.bottom};
}

// Inserts as many columns or rows as the selection spans, before its first one. Only a selection
// of whole columns inserts columns; anything else counts by its rows, so a block in rows 3 to 5
// inserts three rows at row 3.
void SpreadSheetWidget::insertEntire()
{
    const CellRange b = selectionBounds();
    if (!b.isValid())
        return;
    const bool done = b.isEntireColumns() ? m_book.insertColumns(b.left, b.columnCount())
                                          : m_book.insertRows(b.top, b.rowCount());
    if (!done)
        Prompts::errorBox(m_book.errorString());
    cellsChanged();
}

// Chooses between columns and rows as insertEntire() does. Unlike deleteCells() it does not ask
// first, so a selected block of cells loses its entire rows at once.
void SpreadSheetWidget::deleteEntire()
{
    const CellRange b = selectionBounds();
    if (!b.isValid())
        return;
    const bool done = b.isEntireColumns() ? m_book.deleteColumns(b.left, b.columnCount())
                                          : m_book.deleteRows(b.top, b.rowCount());
    if (!done)
        Prompts::errorBox(m_book.errorString());
    cellsChanged();
}

void SpreadSheetWidget::fitColumns()
{
    const auto [first, last] = selectedColumns();
    sheet::fitColumns(m_book, first, last);
    cellsChanged();
}

void SpreadSheetWidget::askColumnWidth()
{
    const auto [first, last] = selectedColumns();
    bool ok = false;
    // The first column's width is offered, and the answer then applies to all columns of the span,
    // whatever widths they had.
    const double width = QInputDialog::getDouble(this, u"열 너비"_s, u"열 너비(&C):"_s,
                                                 m_book.activeSheet()->columnWidth(first), 0, 255, 2, &ok);
    // 0 is an answer the box allows, so only ok tells a cancelled box from a chosen width.
    if (!ok)
        return;
    setColumnWidths(m_book, first, last, width);
    cellsChanged();
}

void SpreadSheetWidget::askRowHeight()
{
    const auto [first, last] = selectedRows();
    bool ok = false;
    // Works as for the column width: the first row's height is offered, and the one accepted goes
    // to every row of the span.
    const double height = QInputDialog::getDouble(this, u"행 높이"_s, u"행 높이(&R):"_s,
                                                  m_book.activeSheet()->rowHeight(first), 0, 409, 2, &ok);
    if (!ok)
        return;
    setRowHeights(m_book, first, last, height);
    cellsChanged();
}

void SpreadSheetWidget::addSheet()
{
    cancelCut();
    if (!m_book.addSheetStep())
        return Prompts::errorBox(m_book.errorString());
    // The new sheet is the last one. Making it active before edited() lets that method rebuild the
    // tabs and select the right one in the same pass.
    m_book.setActiveSheetIndex(m_book.sheetCount() - 1);
    edited();
    m_view->setActiveCell(0, 0);
}

void SpreadSheetWidget::renameSheet()
{
    // Renamed in place, in a box over the tab, as spreadsheet programs do.
    const int index = m_book.activeSheetIndex();
    auto *box = new QLineEdit(m_book.activeSheet()->name(), m_tabs);
    box->setObjectName(u"sheetNameEditor"_s);
    box->setAccessibleName(u"시트 이름"_s);
    box->setMaxLength(31);
    box->setGeometry(m_tabs->tabRect(index).adjusted(2, 2, -2, -2));
    box->selectAll();
    box->show();
    box->setFocus();
    // Enter and the loss of focus both emit editingFinished, so the end can be signalled twice,
    // for instance when the error box takes the focus. The flag is shared by the copies of finish
    // in both handlers, and only the first call gets past it.
    auto done = std::make_shared<bool>(false);
    auto finish = [this, box, index, done](bool keep) {
        if (std::exchange(*done, true))
            return;
        const QString name = box->text().trimmed();
        // Deleted later, because this runs inside the box's own signal or event filter, where
        // deleting it at once would destroy an object still in use.
        box->deleteLater();
        // Escape and an unchanged name end here, so neither reaches the workbook as a rename.
        if (!keep || name == m_book.sheet(index)->name())
            return;
        if (!m_book.renameSheetStep(index, name)) {
            // The failure is explained by testing the name once more: a valid name can only have
            // been refused as a duplicate, so far as the user is told.
            Prompts::errorBox(Workbook::isValidSheetName(name)
                                  ? u"'%1' 시트가 이미 있습니다. 다른 이름을 입력하십시오."_s.arg(name)
                                  : u"시트 이름이 올바르지 않습니다. 1~31자이고 : \\ / ? * [ ] 를 쓸 수 없으며 '로 시작하거나 끝날 수 없습니다."_s);
            return;
        }
        edited();
    };
    connect(box, &QLineEdit::editingFinished, this, [finish] { finish(true); });
    // The filter is a child of the box and goes away with it.
    box->installEventFilter(new EscapeCloses(box, [finish] { finish(false); }));
}

void SpreadSheetWidget::deleteSheet()
{
    // Checked before the question, so the user is not asked to confirm something that cannot be
    // done.
    if (m_book.sheetCount() < 2) {
        Prompts::errorBox(u"통합 문서에는 시트가 하나 이상 있어야 합니다."_s);
        return;
    }
    const QString name = m_book.activeSheet()->name();
    if (Prompts::message(u"'%1' 시트를 삭제하시겠습니까?"_s.arg(name), Prompts::Icon::Question, Prompts::Buttons::YesNo)
        != Prompts::Answer::Yes)
        return;
    // Only after the confirmation, so answering No leaves a pending cut as it was.
    cancelCut();
    m_book.removeSheetStep(m_book.activeSheetIndex());
    edited();
}

void SpreadSheetWidget::showMenu(MenuPlace place, const QPoint &pos, QAbstractScrollArea *from)
{
    // A right-click outside the selection selects what is under it first.
    const QModelIndex index = m_view->indexAt(place == MenuPlace::Cells ? pos : QPoint());
    if (place == MenuPlace::Cells && index.isValid()) {
        bool inside = false;
        for (const CellRange &a : selectionAreas())
            inside = inside || a.contains(index.row(), index.column());
        if (!inside)
            m_view->setActiveCell(index.row(), index.column());
    } else if (place != MenuPlace::Cells) {
        auto *header = static_cast<QHeaderView *>(from);
        // The result is -1 beyond the last heading; the selection then stays as it is, and the
        // menu is still requested.
        const int section = header->logicalIndexAt(pos);
        if (section >= 0) {
            const CellRange b = selectionBounds();
            const bool rows = place == MenuPlace::RowHeadings;
            // Only whole rows or columns count as selected here. With rows 3 to 7 selected whole,
            // a click on heading 5 keeps them; with a mere block of cells in those rows, it
            // selects row 5.
            const bool inside = rows ? (b.isEntireRows() && section >= b.top && section <= b.bottom)
                                     : (b.isEntireColumns() && section >= b.left && section <= b.right);
            if (!inside)
                m_view->selectRange(rows ? CellRange::rows(section, section) : CellRange::columns(section, section));
        }
    }
    // Sent last, when the selection is settled, so that a menu opened in response acts on what was
    // clicked.
    emit menuRequested(place, from->viewport()->mapToGlobal(pos));
}

} // namespace sheet
