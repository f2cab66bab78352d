#pragma once

#include <QString>
#include <Qt>

#include <functional>

namespace sheet {

class Cell;
class Row;

// How a cell's text sits in its row, the same on screen and on paper: text runs
// on into empty neighbours (left-aligned text to the right, right-aligned to the
// left, centred both ways) up to the first cell that shows something and is
// clipped there, never shortened with an ellipsis; a number or date never shows
// in part: whole, or "#" signs across the cell.
struct CellText {
    QString text;
    bool number = false;
    Qt::Alignment horizontal = Qt::AlignLeft; // AlignLeft, AlignRight or AlignHCenter
    bool wrap = false;                        // wrapped text stays in its cell
};

// The row around a cell, as the layout needs it.
struct RowColumns {
    std::function<double(int column)> left;  // a column's left edge
    std::function<double(int column)> right; // its right edge
    std::function<bool(int column)> shown;   // a cell there shows something: text stops before it
    int first = 0;                           // text runs no further than these columns
    int last = 0;
};

struct CellTextPlacement {
    QString text;        // what to draw; empty: nothing
    double x = 0;        // the box the text is drawn in with the cell's alignment;
    double width = 0;    // it is at least as wide as the text, which is never cut to fit it
    double clipLeft = 0; // the part of the row the text may cover
    double clipRight = 0;
    int firstColumn = 0; // the columns it covers
    int lastColumn = 0;
    bool covers(int column) const { return !text.isEmpty() && firstColumn <= column && column <= lastColumn; }
    // Whether the text crosses the border right of `column` (no grid line there).
    bool crossesRightOf(int column) const { return covers(column) && column < lastColumn; }
};

// `padding` is kept free at both sides of a cell; `textWidth` measures in the
// row's units.
CellTextPlacement placeCellText(const CellText &cell, int column, const RowColumns &row, double padding,
                                const std::function<double(const QString &)> &textWidth);

// A stored cell as the layout takes it.
CellText cellText(const Cell &cell);
// Whether a cell shows anything, so that text may not run over it. A formula
// counts even when its result is empty text.
bool showsText(const Cell *cell);
// The column of the nearest cell that shows something, from `column` on in the
// direction `step` (-1 or 1), `column` itself excluded; -1 when none.
int nearestShown(const Row *row, int column, int step);

} // namespace sheet
