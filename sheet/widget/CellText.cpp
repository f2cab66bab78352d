/*
 * Turns a stored cell into the facts the layout needs and decides where its text is drawn in the
 * row. cellText reads the cell's text, kind, alignment and wrapping; placeCellText measures that
 * text through a callback and either keeps it in its own cell, swaps it for "#" signs or widens it
 * over free neighbours. nearestShown looks for the cells that block running text, by the same test
 * as showsText. No state is kept between calls.
 */
#include "sheet/widget/CellText.h"

#include "sheet/model/Cell.h"
#include "sheet/model/Sheet.h"
#include "sheet/widget/SheetModel.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace sheet {

CellTextPlacement placeCellText(const CellText &cell, int column, const RowColumns &row, double padding,
                                const std::function<double(const QString &)> &textWidth)
{
    CellTextPlacement p;
    const double left = row.left(column), right = row.right(column);
    const double inner = right - left - 2 * padding;
    p.firstColumn = p.lastColumn = column;
    p.clipLeft = left;
    p.clipRight = right;
    p.x = left + padding;
    p.width = std::max(0.0, inner);
    if (inner <= 0 || cell.text.isEmpty())
        return p;
    const double w = textWidth(cell.text);
    if (w <= inner || (cell.wrap && !cell.number)) {
        p.text = cell.text;
        return p;
    }
    if (cell.number) {
        // Part of a number reads as another number: show that it does not fit instead.
        const double hash = textWidth(u"#"_s);
        // With 38 units inside and "#" 8 wide, floor(4.75) gives 4 signs. A zero width gives none,
        // which also avoids the division.
        const int count = hash > 0 ? int(std::floor(inner / hash)) : 0;
        p.text = QString(std::min(count, 255), u'#');
        return p;
    }
    p.text = cell.text;
    p.width = w;
    double needLeft = left + padding, needRight = left + padding + w;
    if (cell.horizontal & Qt::AlignRight) {
        needRight = right - padding;
        needLeft = needRight - w;
    } else if (cell.horizontal & Qt::AlignHCenter) {
        const double centre = (left + right) / 2;
        needLeft = centre - w / 2;
        needRight = centre + w / 2;
    }
    p.x = needLeft;
    // Centred text takes both loops: in a column from 100 to 160, text 100 wide needs 80 to 180.
    // Each walk stops at the row's limit or before a column that shows something.
    if (!(cell.horizontal & Qt::AlignRight))
        while (row.right(p.lastColumn) < needRight && p.lastColumn < row.last && !row.shown(p.lastColumn + 1))
            ++p.lastColumn;
    if (cell.horizontal & (Qt::AlignRight | Qt::AlignHCenter))
        while (row.left(p.firstColumn) > needLeft && p.firstColumn > row.first && !row.shown(p.firstColumn - 1))
            --p.firstColumn;
    p.clipLeft = row.left(p.firstColumn);
    p.clipRight = row.right(p.lastColumn);
    return p;
}

CellText cellText(const Cell &cell)
{
    CellText t;
    t.text = cell.displayText().left(SheetModel::MaxShownLength);
    t.number = cell.kind() == ValueKind::Number || cell.kind() == ValueKind::DateTime;
    const Qt::Alignment h = cellAlignment(cell) & Qt::AlignHorizontal_Mask;
    // Other alignments, such as justify, fall back to left.
    t.horizontal = h & (Qt::AlignRight | Qt::AlignHCenter) ? h : Qt::AlignLeft;
    t.wrap = cell.format().wrapText();
    return t;
}

bool showsText(const Cell *cell) { return cell && !cell->isEmpty(); }

int nearestShown(const Row *row, int column, int step)
{
    if (!row)
        return -1;
    const std::vector<Cell> &cells = row->cells();
    // The cells must be sorted by column. With cells at 2, 5 and 7 and column 5, forwards skips 5
    // and gives 7, while backwards steps down from 5 to 2.
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell &c, int col) { return c.column() < col; });
    if (step > 0) {
        if (it != cells.end() && it->column() == column)
            ++it;
        for (; it != cells.end(); ++it)
            if (!it->isEmpty())
                return it->column();
        return -1;
    }
    while (it != cells.begin()) {
        --it;
        if (!it->isEmpty())
            return it->column();
    }
    return -1;
}

} // namespace sheet
