/*
 * Shows a sheet as an editable grid in which long text can run over empty neighbours. The view
 * owns navigation, selection, section sizes and the cut marker; its delegate paints the cells and
 * runs the editor. Keys pressed in an editor make the delegate commit, close and then ask the view
 * to move, while keys pressed outside one are handled by the view or passed on as signals. Model
 * resets and data changes lead to applySheetSizes(), which restores default sizes before laying
 * the sheet's own over them. Setup order in the constructor matters, because setModel() brings its
 * own selection model and the headers are costly to resize once filled.
 */
#include "sheet/widget/SheetView.h"

#include "sheet/model/Cell.h"
#include "sheet/model/Sheet.h"
#include "sheet/widget/CellText.h"
#include "sheet/widget/SheetModel.h"

#include <QHeaderView>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QApplication>
#include <QStyle>

#include <cmath>

#include <utility>

using namespace Qt::StringLiterals;

namespace sheet {

// Announces the move before the base class makes it, so a listener still finds the old cell as
// current. Moving to the cell that is already current, or to an invalid index, announces nothing.
void ActiveCellSelectionModel::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    if (index.isValid() && index != currentIndex())
        emit currentChanging(index);
    QItemSelectionModel::setCurrentIndex(index, command);
}

CellDelegate::CellDelegate(SheetModel &model, SheetView &view)
    : QStyledItemDelegate(&view), m_model(model), m_view(view)
{
}

// Width and dash pattern are chosen separately: MediumDashed is 2 pixels wide and dashed. A style
// named in neither switch gives a solid line of 1 pixel, and Double is drawn as one solid line of
// 3.
static QPen borderPen(const Border &b)
{
    QPen pen(b.color == AutomaticColor ? QColor(Qt::black) : QColor::fromRgba(b.color));
    switch (b.style) {
    case BorderStyle::Medium:
    case BorderStyle::MediumDashed:
    case BorderStyle::MediumDashDot:
    case BorderStyle::MediumDashDotDot:
    case BorderStyle::SlantDashDot: pen.setWidth(2); break;
    case BorderStyle::Thick:
    case BorderStyle::Double: pen.setWidth(3); break;
    default: pen.setWidth(1); break;
    }
    switch (b.style) {
    case BorderStyle::Dashed:
    case BorderStyle::MediumDashed: pen.setStyle(Qt::DashLine); break;
    case BorderStyle::Dotted:
    case BorderStyle::Hair: pen.setStyle(Qt::DotLine); break;
    case BorderStyle::DashDot:
    case BorderStyle::MediumDashDot:
    case BorderStyle::SlantDashDot: pen.setStyle(Qt::DashDotLine); break;
    case BorderStyle::DashDotDot:
    case BorderStyle::MediumDashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    return pen;
}

// Describes one row to the text placement in viewport pixels. The functions hold borrowed pointers
// to the header and the stored row, so the result is meant for immediate use, as in paint(), not
// for keeping across edits. The right edge is exclusive: a section at 64 with size 64 ends at 128.
RowColumns SheetView::rowColumns(int row) const
{
    RowColumns columns;
    const QHeaderView *h = horizontalHeader();
    columns.left = [h](int c) { return double(h->sectionViewportPosition(c)); };
    columns.right = [h](int c) { return double(h->sectionViewportPosition(c) + h->sectionSize(c)); };
    const Sheet *s = m_model.sheet();
    const Row *stored = s ? s->findRow(row) : nullptr;
    // A row that is not stored has no cells, so no column in it shows text.
    columns.shown = [stored](int c) { return stored && showsText(stored->findCell(c)); };
    columns.first = 0;
    columns.last = m_model.columnCount() - 1;
    return columns;
}

// Used by paint() and by charactersFor(), so a column fitted to a text leaves the same margin that
// painting takes.
int SheetView::textPadding() const
{
    return style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}

// The inverse of columnPixels(). With a digit 7 pixels wide, 64 pixels give (64 - 5) / 7, about
// 8.43 characters, and columnPixels() turns that back into int(59 + 5.5) = 64. The text is
// measured in the cell's own font, but the unit is a digit of the default font.
double SheetView::charactersFor(const Cell &cell) const
{
    const QFontMetricsF metrics(cellFont(cell.format(), m_model.defaultFont()));
    const double pixels = std::ceil(metrics.horizontalAdvance(cellText(cell).text)) + 2 * textPadding();
    const int digit = QFontMetrics(m_model.defaultFont()).horizontalAdvance(u'0');
    return digit > 0 ? (pixels - 5) / digit : 0;
}

// Paints in layers: the style's background and selection, the text, the grid lines, then the
// cell's own borders. The borders come last because the right and bottom ones lie on the same
// pixels as the grid.
void CellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The background and selection as the style draws them; the text is ours,
    // because it may run over the neighbours and must never be elided.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect r = option.rect;
    const int row = index.row(), column = index.column();
    const Sheet *s = m_model.sheet();
    const Row *stored = s ? s->findRow(row) : nullptr;
    const Cell *cell = stored ? stored->findCell(column) : nullptr;
    // Text that reaches this cell: its own, or a neighbour's running on into it.
    // Each cell paints its share, so a repaint of part of a row is right too.
    const RowColumns columns = m_view.rowColumns(row);
    const int padding = m_view.textPadding();
    bool gridRight = true;
    // Draws the part of the owner's text that falls within this cell. The owner is this cell or a
    // neighbour; the placement is computed from the owner's column, so every cell along a long
    // text arrives at the same position and the pieces join up.
    auto place = [&](const Cell &owner, int ownerColumn) {
        const CellText text = cellText(owner);
        const QFont font = cellFont(owner.format(), m_model.defaultFont());
        const QFontMetricsF metrics(font);
        const CellTextPlacement p = placeCellText(text, ownerColumn, columns, padding, [&](const QString &t) {
            return metrics.horizontalAdvance(t);
        });
        if (!p.covers(column))
            return;
        // Remembered for the grid below: a vertical line here would cut through the running text.
        if (p.crossesRightOf(column))
            gridRight = false;
        painter->save();
        // QRect::right() is the last pixel inside, hence the + 1: a cell at 100 with width 64 has
        // right() 163 and ends at 164. IntersectClip narrows the clip already on the painter
        // instead of replacing it.
        painter->setClipRect(QRectF(std::max(p.clipLeft, double(r.left())), r.top(),
                                    std::min(p.clipRight, double(r.right() + 1)) - std::max(p.clipLeft, double(r.left())),
                                    r.height()),
                             Qt::IntersectClip);
        painter->setFont(font);
        QColor color = owner.format().fontColor() == AutomaticColor ? option.palette.color(QPalette::Text)
                                                                     : QColor::fromRgba(owner.format().fontColor());
        // The selection state is this cell's, not the owner's, so running text changes colour just
        // where it crosses a selected cell.
        if (option.state & QStyle::State_Selected)
            color = option.palette.color(QPalette::HighlightedText);
        painter->setPen(color);
        // Only the vertical half is taken from cellAlignment(); the horizontal one comes with the
        // text.
        const Qt::Alignment vertical = cellAlignment(owner) & Qt::AlignVertical_Mask;
        // A number stays on a single line even when its cell asks for wrapping. Qt's own clipping
        // is off because the clip rectangle set above does that job.
        const int flags = int(text.horizontal | vertical) | Qt::TextDontClip
                          | (text.wrap && !text.number ? Qt::TextWordWrap : Qt::TextSingleLine);
        painter->drawText(QRectF(p.x, r.top() + 1, p.width, r.height() - 2), flags, p.text);
        painter->restore();
    };
    // A cell with text of its own shows just that. Otherwise the nearest cell with text on either
    // side gets a chance, and place() draws nothing if that text does not reach this far.
    if (showsText(cell)) {
        place(*cell, column);
    } else {
        for (int step : {-1, 1}) {
            const int owner = nearestShown(stored, column, step);
            if (owner >= 0)
                place(*stored->findCell(owner), owner);
        }
    }

    // The grid, drawn here so that it can stop where text runs across.
    painter->save();
    painter->setPen(QColor::fromRgba(QRgb(style->styleHint(QStyle::SH_Table_GridLineColor, &option, widget))));
    // The bottom line is unconditional, since text runs over sideways, not downwards.
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    if (gridRight)
        painter->drawLine(r.right(), r.top(), r.right(), r.bottom());
    painter->restore();

    if (!cell || cell->format().isDefault())
        return;
    const CellFormat &f = cell->format();
    painter->save();
    const struct { BorderSide side; QLine line; } sides[] = {
        {BorderSide::Left, QLine(r.left(), r.top(), r.left(), r.bottom())},
        {BorderSide::Top, QLine(r.left(), r.top(), r.right(), r.top())},
        {BorderSide::Right, QLine(r.right(), r.top(), r.right(), r.bottom())},
        {BorderSide::Bottom, QLine(r.left(), r.bottom(), r.right(), r.bottom())},
    };
    for (const auto &s : sides) {
        const Border b = f.border(s.side);
        if (b.style == BorderStyle::None)
            continue;
        painter->setPen(borderPen(b));
        painter->drawLine(s.line);
    }
    painter->restore();
}

// The editor is remembered for SheetView::edit() and inputMethodEvent(), which need it right after
// it opens. The cast is there because Qt declares this method const.
QWidget *CellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    auto *edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->setFont(index.data(Qt::FontRole).value<QFont>());
    const_cast<CellDelegate *>(this)->lastEditor = edit;
    return edit;
}

void CellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The cast relies on createEditor() making nothing but QLineEdit.
    auto *edit = static_cast<QLineEdit *>(editor);
    // Typing over a cell starts from nothing; the key typed arrives next.
    edit->setText(typeOver ? QString() : index.data(Qt::EditRole).toString());
}

// Handles the keys that finish an edit; others go to the base class. Enter moves down, Shift+Enter
// up, Tab right and Backtab left.
bool CellDelegate::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *editor = qobject_cast<QWidget *>(object);
        int rows = 0, columns = 0;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: rows = key->modifiers() & Qt::ShiftModifier ? -1 : 1; break;
        case Qt::Key_Tab: columns = 1; break;
        case Qt::Key_Backtab: columns = -1; break;
        default: return QStyledItemDelegate::eventFilter(object, event);
        }
        if (editor) {
            // The order matters: the text is committed while its cell is still current, then the
            // editor closes, then the active cell moves. NoHint keeps the view from making a move
            // of its own on closing.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            emit moveAfterCommit(rows, columns);
        }
        // The key is used up here; passed on, it would be handled a second time.
        return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

SheetView::SheetView(SheetModel &model, QWidget *parent)
    : QTableView(parent), m_model(model), m_delegate(new CellDelegate(model, *this))
{
    // Sizes go to the headers while they are still empty: set afterwards, a new
    // default size resizes each of the grid's million rows one by one, with a
    // signal and a pending repaint for each.
    verticalHeader()->setMinimumSectionSize(0);
    // A minimum of zero permits sections of no width or height, which is what columnPixels() and
    // rowPixels() return for a stored size of 0.
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setDefaultSectionSize(defaultColumnPixels());
    verticalHeader()->setDefaultSectionSize(defaultRowPixels());
    setModel(&model);
    auto *selection = new ActiveCellSelectionModel(&model, this);
    // setModel() has just created a selection model. Replacing it does not delete it, so that is
    // done here, after the view has let go of it.
    QItemSelectionModel *old = selectionModel();
    setSelectionModel(selection);
    delete old;
    connect(selection, &ActiveCellSelectionModel::currentChanging, this,
            [this](const QModelIndex &next) { emit activeCellChanging(next.row(), next.column()); });
    setItemDelegate(m_delegate);
    connect(m_delegate, &CellDelegate::moveAfterCommit, this, &SheetView::moveBy);

    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    // Tab is handled by focusNextPrevChild() and keyPressEvent(), which move through moveBy().
    setTabKeyNavigation(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setFont(model.defaultFont());
    // The delegate draws the grid: it leaves out the lines that text runs across.
    setShowGrid(false);
    horizontalHeader()->setHighlightSections(true);
    verticalHeader()->setHighlightSections(true);
    // Only what is stored differs from the default size; nothing per row.
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Whatever resizes a section (the sheet's sizes, the user's drag) is noted so
    // that applySheetSizes() puts back just those, not each of a million rows.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // A section going back to the default is not noted, so restoreDefaultSize() does not
        // refill the set it has just emptied.
        if (size != horizontalHeader()->defaultSectionSize())
            m_resizedColumns.insert(column);
    });
    connect(verticalHeader(), &QHeaderView::sectionResized, this, [this](int row, int, int size) {
        if (size != verticalHeader()->defaultSectionSize())
            m_resizedRows.insert(row);
    });
    // Connected after setModel(), so on a reset the headers have taken on the new extent before
    // sizes are applied.
    connect(&model, &QAbstractItemModel::modelReset, this, &SheetView::applySheetSizes);
    // An edit in the grid may have widened its column.
    connect(&model, &QAbstractItemModel::dataChanged, this, &SheetView::applySheetSizes);
    applySheetSizes();
    setCurrentIndex(model.index(0, 0));
}

// Converts a width in digits of the default font to pixels: 5 pixels of margin plus 0.5 to round.
// Ten characters at 7 pixels give int(75.5) = 75. Zero or less gives 0 without the margin, so such
// a column closes completely.
int SheetView::columnPixels(double characters) const
{
    const int digit = QFontMetrics(m_model.defaultFont()).horizontalAdvance(u'0');
    return characters <= 0 ? 0 : int(characters * digit + 5.5);
}

// A point is 1/72 inch: 15 points at 96 dpi are 20 pixels. The 0.5 rounds to the nearest pixel.
int SheetView::rowPixels(double points) const
{
    return points <= 0 ? 0 : int(points * logicalDpiY() / 72.0 + 0.5);
}

int SheetView::defaultColumnPixels() const { return columnPixels(Sheet::DefaultColumnWidth); }

// The font can ask for more than the sheet's standard height; the larger of the two wins, so
// default rows fit a line of text with 4 pixels to spare.
int SheetView::defaultRowPixels() const
{
    return std::max(rowPixels(Sheet::DefaultRowHeight), QFontMetrics(m_model.defaultFont()).height() + 4);
}

// Puts a header's sections back to the default size. Only those resized since
// the last time differ from it, so only they are visited; a new default (the
// sheet's font changed) goes through the header, which visits every section.
static void restoreDefaultSize(QHeaderView *header, int size, QSet<int> &resized)
{
    if (header->defaultSectionSize() != size) {
        resized.clear();
        header->setDefaultSectionSize(size);
        return;
    }
    // The set is emptied before the loop because resizeSection() signals back into the handler
    // that inserts into it. Sections beyond the present extent are skipped.
    const QSet<int> sections = std::exchange(resized, {});
    for (int section : sections)
        if (section < header->count() && !header->isSectionHidden(section))
            header->resizeSection(section, size);
}

// Defaults first, then the sizes the sheet stores, so a size no longer stored disappears. The
// resizes made here are noted by the sectionResized handlers, which tells the next call what to
// put back. A size that is not in the sheet lasts until that call.
void SheetView::applySheetSizes()
{
    Sheet *s = m_model.sheet();
    QHeaderView *h = horizontalHeader();
    QHeaderView *v = verticalHeader();
    restoreDefaultSize(h, defaultColumnPixels(), m_resizedColumns);
    restoreDefaultSize(v, defaultRowPixels(), m_resizedRows);
    for (const auto &[column, width] : s->columnWidths())
        if (column < h->count())
            h->resizeSection(column, columnPixels(width));
    for (const auto &[row, height] : s->rowHeights())
        if (row < v->count())
            v->resizeSection(row, rowPixels(height));
}

// Gives at least one area: with nothing selected, the active cell. In a view of 100 rows, a
// selection from row 0 to 99 is reported as reaching MaxRows - 1, however it was made.
QList<CellRange> SheetView::selectionAreas() const
{
    QList<CellRange> areas;
    const QItemSelection selection = selectionModel()->selection();
    for (const QItemSelectionRange &r : selection) {
        CellRange range{r.top(), r.left(), r.bottom(), r.right()};
        // A header click selects to the end of the shown grid: that is the whole row or column.
        if (r.top() == 0 && r.bottom() == m_model.rowCount() - 1)
            range.bottom = MaxRows - 1;
        if (r.left() == 0 && r.right() == m_model.columnCount() - 1)
            range.right = MaxColumns - 1;
        areas.append(range);
    }
    if (areas.isEmpty()) {
        const CellPos p = activeCell();
        areas.append(CellRange::cell(p.row, p.column));
    }
    return areas;
}

// Falls back to the first cell when there is no current index, as after a model reset, so callers
// get a usable position.
CellPos SheetView::activeCell() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? CellPos{i.row(), i.column()} : CellPos{0, 0};
}

// A position outside the shown extent is ignored. Going through the selection model is what makes
// currentChanging fire; the selection shrinks to this one cell.
void SheetView::setActiveCell(int row, int column)
{
    const QModelIndex i = m_model.index(row, column);
    if (i.isValid())
        selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
}

// The counterpart of selectionAreas(): a range reaching to the sheet's end is cut to the shown
// extent. If its start lies outside that extent, nothing changes.
void SheetView::selectRange(const CellRange &range, bool addArea)
{
    const int bottom = std::min(range.bottom, m_model.rowCount() - 1);
    const int right = std::min(range.right, m_model.columnCount() - 1);
    const QModelIndex tl = m_model.index(range.top, range.left);
    const QModelIndex br = m_model.index(bottom, right);
    if (!tl.isValid() || !br.isValid())
        return;
    // NoUpdate moves the current cell to the range's corner without touching the selection, so
    // areas selected earlier survive when addArea is set.
    selectionModel()->setCurrentIndex(tl, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(tl, br),
                             addArea ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
}

// Stops at the edges without wrapping: one up from row 0 stays on row 0. The cell is made current
// first because scrollTo() reads it back.
void SheetView::moveBy(int rows, int columns)
{
    const CellPos p = activeCell();
    const int row = std::clamp(p.row + rows, 0, m_model.rowCount() - 1);
    const int column = std::clamp(p.column + columns, 0, m_model.columnCount() - 1);
    setActiveCell(row, column);
    scrollTo(currentIndex());
}

// typeOver is set just for the call to the base class, in which the editor is created and filled;
// setEditorData() reads it there to decide between an empty editor and the cell's text.
bool SheetView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    m_delegate->typeOver = trigger == AnyKeyPressed;
    const bool opened = QTableView::edit(index, trigger, event);
    m_delegate->typeOver = false;
    if (opened && trigger != AnyKeyPressed && m_delegate->lastEditor) {
        // Editing what is there goes on at its end, nothing selected.
        m_delegate->lastEditor->deselect();
        m_delegate->lastEditor->end(false);
    }
    return opened;
}

void SheetView::inputMethodEvent(QInputMethodEvent *event)
{
    // A composed syllable (Korean input) starts typing over the cell like a key does.
    if (!isEditing() && (!event->commitString().isEmpty() || !event->preeditString().isEmpty())
        && currentIndex().isValid() && edit(currentIndex(), AnyKeyPressed, nullptr) && m_delegate->lastEditor) {
        // edit() was given no event to forward, so the composed text is delivered here, at once,
        // as the event belongs to the caller. If no editor opened, the base class gets the event
        // instead.
        QCoreApplication::sendEvent(m_delegate->lastEditor, event);
        return;
    }
    QTableView::inputMethodEvent(event);
}

// An invalid range removes the marker, since paintEvent() draws none for it.
void SheetView::setCutRange(const CellRange &range)
{
    m_cutRange = range;
    viewport()->update();
}

// The marker goes over the finished cells, so the base class paints first. The range is cut to the
// shown extent, because its ends may lie beyond it and would give no rectangle.
void SheetView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (!m_cutRange.isValid())
        return;
    const QModelIndex topLeft = m_model.index(m_cutRange.top, m_cutRange.left);
    const QModelIndex bottomRight = m_model.index(std::min(m_cutRange.bottom, m_model.rowCount() - 1),
                                                  std::min(m_cutRange.right, m_model.columnCount() - 1));
    const QRect r = visualRect(topLeft).united(visualRect(bottomRight));
    if (r.isEmpty())
        return;
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Highlight), 2, Qt::DashLine);
    painter.setPen(pen);
    // Moved in by 1 pixel, so that the pen, 2 pixels wide and centred on its line, stays within
    // the range.
    painter.drawRect(r.adjusted(1, 1, -1, -1));
}

// Qt turns Tab and Backtab into this call before keyPressEvent() would see them, so the move to
// the next cell happens here. Returning true keeps the focus in the grid, even at the last column
// where the cell does not change.
bool SheetView::focusNextPrevChild(bool next)
{
    if (state() == EditingState)
        return QTableView::focusNextPrevChild(next);
    moveBy(0, next ? 1 : -1);
    return true;
}

// With an editor open, everything goes to the base class. Otherwise navigation keys move the cell,
// and Delete, Escape and the clipboard and undo keys leave as signals for the owner to act on. F6
// calls QWidget's version by name, because the override above would move between cells.
void SheetView::keyPressEvent(QKeyEvent *event)
{
    if (state() != EditingState) {
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: moveBy(shift ? -1 : 1, 0); return;
        case Qt::Key_Tab: moveBy(0, 1); return;
        case Qt::Key_Backtab: moveBy(0, -1); return;
        case Qt::Key_Delete: emit clearRequested(); return;
        case Qt::Key_Escape: emit escapePressed(); return;
        // Tab moves between cells, so F6 is the way out of the sheet to the
        // window's next (Shift: previous) control.
        case Qt::Key_F6: QWidget::focusNextPrevChild(!shift); return;
        default: break;
        }
        // Caught before the base class, whose own Copy would take just the current cell's
        // displayed text.
        for (QKeySequence::StandardKey key : {QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste,
                                              QKeySequence::Undo, QKeySequence::Redo}) {
            if (event->matches(key)) {
                emit keyCommand(key);
                return;
            }
        }
    }
    QTableView::keyPressEvent(event);
}

} // namespace sheet
