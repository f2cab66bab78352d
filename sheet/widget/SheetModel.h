#pragma once

#include "sheet/model/CellRange.h"

#include <QAbstractTableModel>
#include <QFont>

namespace sheet {

class Cell;
class Sheet;
class Workbook;

// The active sheet of a workbook as a table for the view. It answers from the
// sparse store: an empty cell costs one failed lookup and nothing is kept per row.
// The workbook does not signal its changes, so whoever edits it outside this
// model calls cellsChanged() or sheetReplaced() afterwards.
class SheetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit SheetModel(Workbook &book, QObject *parent = nullptr);

    Workbook &workbook() const { return m_book; }
    Sheet *sheet() const;
    const Cell *cellAt(int row, int column) const;

    // The part of the grid the view shows; the whole grid by default.
    void setExtent(int rows, int columns);

    // The font of cells without one of their own.
    QFont defaultFont() const { return m_font; }
    void setDefaultFont(const QFont &font);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Contents changed somewhere (an edit, a recalculation, undo): repaint.
    void cellsChanged();
    // Another sheet became active or the workbook was replaced.
    void sheetReplaced();

    // A cell's text is cut to this length on screen and on paper; laying out
    // more is slow and nobody reads it in a cell.
    static constexpr int MaxShownLength = 1024;

private:
    Workbook &m_book;
    int m_rows = MaxRows;
    int m_columns = MaxColumns;
    QFont m_font;
};

// Cell format colours and fonts in Qt Gui terms, shared by the view and the printout.
QFont cellFont(const class CellFormat &format, const QFont &base);
Qt::Alignment cellAlignment(const Cell &cell);

} // namespace sheet
