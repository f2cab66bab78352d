#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/model/RangeEdits.h"
#include "sheet/widget/ShiftDialog.h"

#include <QWidget>

class QAbstractScrollArea;
class QTabBar;

namespace sheet {

class ReportLink;
class SheetModel;
class SheetView;
class Workbook;

// The spreadsheet control as a window uses it: the view of the active sheet with
// its sheet tabs, the commands on the selection, and the report link that prints
// it. It works on a workbook owned elsewhere.
class SpreadSheetWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SpreadSheetWidget(Workbook &book, QWidget *parent = nullptr);
    ~SpreadSheetWidget() override;

    Workbook &workbook() const { return m_book; }
    SheetView *view() const { return m_view; }
    SheetModel *model() const { return m_model; }
    QTabBar *sheetTabs() const { return m_tabs; }
    ReportLink *reportLink() const { return m_link; }

    QList<CellRange> selectionAreas() const;
    CellRange selectionBounds() const; // the rectangle around every area
    CellPos activeCell() const;
    void setActiveCell(int row, int column);
    void select(const CellRange &range, bool addArea = false);

    // After the workbook changed outside the widget: cells (typing in a text bar)
    // or everything (a file was opened).
    void cellsChanged();
    void workbookReplaced();

    // Where a right-click asked for a menu: on cells or on a heading.
    enum class MenuPlace { Cells, RowHeadings, ColumnHeadings };
    // The block Cut marked and Paste will move, or invalid.
    CellRange pendingCut() const { return m_cutRange; }

public slots:
    void cut();
    void copy();
    void paste();
    void clearContents();
    void formatCells();
    void deleteCells();
    void insertCells();
    void undo();
    void redo();
    void selectAll();
    void fillDown();
    void fillRight();
    void sortAscending();
    void sortDescending();
    // Sorts by the current cell's column, asking about the header row first.
    void sortWithDialog();
    // Whole rows or columns of the selection, without the shift question.
    void insertEntire();
    void deleteEntire();
    void fitColumns();
    void askColumnWidth();
    void askRowHeight();
    // A new sheet after the last; rename or delete the active one (asked).
    void addSheet();
    void renameSheet();
    void deleteSheet();
    void cancelCut();

signals:
    // Just before the active cell moves, with the cell it moves to.
    void activeCellChanging(int row, int column);
    void selectionChanged();
    // A right-click on the sheet; the cell under it is selected first when it
    // was outside the selection.
    void menuRequested(MenuPlace place, const QPoint &globalPos);
    // The undo history changed: captions that name the step follow.
    void undoChanged();

private:
    // The one selected area, or nothing after telling the user why not.
    std::optional<CellRange> singleArea() const;
    void copyTo(bool cut);
    void shiftCells(ShiftDialog::Mode mode);
    void syncTabs();
    void sort(SortOrder order, std::optional<bool> header);
    void showMenu(MenuPlace place, const QPoint &viewportPos, QAbstractScrollArea *from);
    // The columns (rows) the selection covers, within the used range for a
    // whole-sheet selection.
    std::pair<int, int> selectedColumns() const;
    std::pair<int, int> selectedRows() const;
    void edited(); // after any edit: the view, the tabs and the undo captions

    Workbook &m_book;
    SheetModel *m_model;
    SheetView *m_view;
    QTabBar *m_tabs;
    ReportLink *m_link;
    CellRange m_cutRange;
    int m_cutSheetId = -1;
};

} // namespace sheet
