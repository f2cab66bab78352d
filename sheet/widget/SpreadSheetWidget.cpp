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

#include <QApplication>
#include <QPointer>

#include <cmath>
#include <QClipboard>
#include <QMimeData>
#include <QTabBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace sheet {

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
    layout->addWidget(m_tabs, 0, Qt::AlignLeft);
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
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SpreadSheetWidget::selectionChanged);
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
    connect(qApp, &QApplication::focusChanged, this, close);
    // A number typed into a column of the default width widens it to show the
    // number whole, on screen and on paper. The book may outlive this widget.
    m_book.setWidthMeasure([view = QPointer<SheetView>(m_view)](const Cell &cell) {
        if (!view)
            return 0.0;
        const double characters = std::max(view->charactersFor(cell),
                                           PageRenderer::charactersFor(cell, view->sheetModel().defaultFont()));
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

void SpreadSheetWidget::cellsChanged()
{
    m_model->cellsChanged();
    m_view->applySheetSizes();
}

void SpreadSheetWidget::workbookReplaced()
{
    m_model->sheetReplaced();
    syncTabs();
    m_view->setActiveCell(0, 0);
}

void SpreadSheetWidget::syncTabs()
{
    const QSignalBlocker block(m_tabs);
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (const QString &name : m_book.sheetNames())
        m_tabs->addTab(name);
    m_tabs->setCurrentIndex(m_book.activeSheetIndex());
    // One sheet needs no tabs.
    m_tabs->setVisible(m_book.sheetCount() > 1);
}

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
    QApplication::clipboard()->setMimeData(clipboard::mimeDataFor(*m_book.activeSheet(), *area, cut));
    if (cut) {
        m_book.clearCells(*area, ClearMode::All);
        cellsChanged();
    }
}

void SpreadSheetWidget::cut() { copyTo(true); }
void SpreadSheetWidget::copy() { copyTo(false); }

void SpreadSheetWidget::paste()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const std::optional<CellRange> area = singleArea();
    if (!area)
        return;
    const QList<QStringList> rows = clipboard::textsToPaste(*data, area->top, area->left);
    if (rows.isEmpty())
        return;
    m_book.setCellTexts(area->top, area->left, rows);
    cellsChanged();
    int width = 0;
    for (const QStringList &r : rows)
        width = std::max(width, int(r.size()));
    m_view->selectRange({area->top, area->left, std::min(MaxRows - 1, area->top + int(rows.size()) - 1),
                         std::min(MaxColumns - 1, area->left + std::max(width, 1) - 1)});
}

void SpreadSheetWidget::clearContents()
{
    Workbook::Batch batch(m_book);
    for (const CellRange &area : selectionAreas())
        m_book.clearCells(area, ClearMode::Contents);
    cellsChanged();
}

void SpreadSheetWidget::formatCells()
{
    const CellPos p = activeCell();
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
            r = {std::max(area.top, used.top), std::max(area.left, used.left), std::min(area.bottom, used.bottom),
                 std::min(area.right, used.right)};
            if (!r.isValid())
                continue;
        }
        m_book.changeFormat(r, [&dialog](CellFormat &f) { dialog.applyTo(f); });
    }
    cellsChanged();
}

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
    if (m_view->isEditing())
        return;
    m_book.undoStack().undo();
    cellsChanged();
}

void SpreadSheetWidget::redo()
{
    if (m_view->isEditing())
        return;
    m_book.undoStack().redo();
    cellsChanged();
}

} // namespace sheet
