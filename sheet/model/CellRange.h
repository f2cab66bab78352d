#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace sheet {

// The grid's size, the same as the common spreadsheet file formats allow.
inline constexpr int MaxRows = 1048576;
inline constexpr int MaxColumns = 16384;

struct CellPos {
    int row = 0;
    int column = 0;
    friend bool operator==(const CellPos &, const CellPos &) = default;
};

// A rectangle of cells, both corners included. Default-constructed it is empty
// (invalid), which is what the bounding rectangle of no areas gives.
struct CellRange {
    int top = 0;
    int left = 0;
    int bottom = -1;
    int right = -1;

    static CellRange cell(int row, int column) { return {row, column, row, column}; }
    static CellRange rows(int first, int last) { return {first, 0, last, MaxColumns - 1}; }
    static CellRange columns(int first, int last) { return {0, first, MaxRows - 1, last}; }

    bool isValid() const { return top >= 0 && left >= 0 && bottom >= top && right >= left; }
    bool isSingleCell() const { return isValid() && top == bottom && left == right; }
    bool isEntireRows() const { return isValid() && left == 0 && right == MaxColumns - 1; }
    bool isEntireColumns() const { return isValid() && top == 0 && bottom == MaxRows - 1; }
    int rowCount() const { return isValid() ? bottom - top + 1 : 0; }
    int columnCount() const { return isValid() ? right - left + 1 : 0; }
    CellPos topLeft() const { return {top, left}; }
    bool contains(int row, int column) const
    {
        return row >= top && row <= bottom && column >= left && column <= right;
    }
    bool contains(const CellRange &o) const
    {
        return o.top >= top && o.bottom <= bottom && o.left >= left && o.right <= right;
    }
    bool intersects(const CellRange &o) const
    {
        return isValid() && o.isValid() && o.top <= bottom && o.bottom >= top && o.left <= right
            && o.right >= left;
    }
    CellRange united(const CellRange &o) const;
    // The rectangle that bounds all areas; invalid when there is no valid area.
    static CellRange bounding(const QList<CellRange> &areas);

    // "A1" or "A1:C3".
    QString toA1() const;

    friend bool operator==(const CellRange &, const CellRange &) = default;
};

// Column 0 is "A", 25 is "Z", 26 is "AA". Empty for a negative column.
QString columnName(int column);
// "A" -> 0, "xfd" -> 16383; -1 when the text is not 1 to 3 letters within the grid.
int columnFromName(QStringView letters);
// "B3" for row 2, column 1.
QString cellName(int row, int column);

} // namespace sheet
