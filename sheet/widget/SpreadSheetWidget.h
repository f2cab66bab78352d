#pragma once

#include "sheet/model/CellRange.h"
#include "sheet/widget/ShiftDialog.h"

#include <QWidget>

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

signals:
    // Just before the active cell moves, with the cell it moves to.
    void activeCellChanging(int row, int column);
    void selectionChanged();

private:
    // The one selected area, or nothing after telling the user why not.
    std::optional<CellRange> singleArea() const;
    void copyTo(bool cut);
    void shiftCells(ShiftDialog::Mode mode);
    void syncTabs();

    Workbook &m_book;
    SheetModel *m_model;
    SheetView *m_view;
    QTabBar *m_tabs;
    ReportLink *m_link;
};

} // namespace sheet
