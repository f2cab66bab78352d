#pragma once

#include "sheet/model/CellRange.h"

#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>

namespace sheet {

class Cell;
class SheetModel;
class SheetView;
struct RowColumns;

// Tells, before the current index moves, where it goes: the view's own model
// only says so afterwards. Every move (keys, mouse, code) passes through here.
class ActiveCellSelectionModel : public QItemSelectionModel
{
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;
    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;

signals:
    void currentChanging(const QModelIndex &next);
};

// Draws the cells' borders and fills, and edits a cell the way spreadsheets do:
// typing replaces the text, F2 and double-click edit it, Enter and Tab commit
// and move on.
class CellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    CellDelegate(SheetModel &model, SheetView &view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    // Set by the view while it opens an editor because a key was typed.
    bool typeOver = false;
    // The editor opened last, to place its cursor.
    QPointer<QLineEdit> lastEditor;

signals:
    // Committed by Enter (0, 1 down), Shift+Enter, Tab or Shift+Tab.
    void moveAfterCommit(int rows, int columns);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    SheetModel &m_model;
    SheetView &m_view;
};

class SheetView : public QTableView
{
    Q_OBJECT
public:
    explicit SheetView(SheetModel &model, QWidget *parent = nullptr);

    SheetModel &sheetModel() const { return m_model; }
    // The selected areas in the order they were made; the current cell alone
    // when nothing is selected.
    QList<CellRange> selectionAreas() const;
    CellPos activeCell() const;
    void setActiveCell(int row, int column);
    bool isEditing() const { return state() == EditingState; }
    void selectRange(const CellRange &range, bool addArea = false);
    // Column widths and row heights of the sheet in pixels of this screen.
    void applySheetSizes();
    int columnPixels(double characters) const;
    int rowPixels(double points) const;
    // The columns of a row in viewport pixels, for laying out the cells' text.
    RowColumns rowColumns(int row) const;
    // Pixels kept free at each side of a cell's text.
    int textPadding() const;
    // The column width in characters that shows the cell's text whole here.
    double charactersFor(const Cell &cell) const;
    // The block a Cut marked, drawn with a dashed border until it is pasted.
    void setCutRange(const CellRange &range);

signals:
    void activeCellChanging(int row, int column);
    void clearRequested();
    // Cut, Copy, Paste, Undo or Redo pressed in the view.
    void keyCommand(QKeySequence::StandardKey key);
    // Escape without an editor open: a pending cut is let go.
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab move between cells, as in any spreadsheet, also where
    // the window has other controls to go to (F6 goes there).
    bool focusNextPrevChild(bool next) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void moveBy(int rows, int columns);
    int defaultColumnPixels() const;
    int defaultRowPixels() const;

    SheetModel &m_model;
    CellDelegate *m_delegate;
    // Sections whose size may differ from the header's default.
    QSet<int> m_resizedColumns;
    QSet<int> m_resizedRows;
    CellRange m_cutRange;
};

} // namespace sheet
