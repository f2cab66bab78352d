/*
 * Joins cell ranges and converts between zero-based positions and A1 names. Column letters act as
 * base 26 digits running from 1 to 26, with no zero digit.
 */
#include "sheet/model/CellRange.h"

#include <algorithm>

namespace sheet {

CellRange CellRange::united(const CellRange &o) const
{
    if (!isValid())
        return o;
    if (!o.isValid())
        return *this;
    return {std::min(top, o.top), std::min(left, o.left), std::max(bottom, o.bottom),
            std::max(right, o.right)};
}

CellRange CellRange::bounding(const QList<CellRange> &areas)
{
    // Starts out invalid, which united() treats as neutral, so invalid areas drop out.
    CellRange result;
    for (const CellRange &area : areas)
        result = result.united(area);
    return result;
}

QString CellRange::toA1() const
{
    if (!isValid())
        return {};
    if (isSingleCell())
        return cellName(top, left);
    return cellName(top, left) + u':' + cellName(bottom, right);
}

QString columnName(int column)
{
    QString name;
    if (column < 0)
        return name;
    int n = column + 1;
    while (n > 0) {
        // Column 27 gives n = 28: rem 1 prepends "B", then n = 1 prepends "A", making "AB".
        const int rem = (n - 1) % 26;
        name.prepend(QChar(u'A' + rem));
        n = (n - 1) / 26;
    }
    return name;
}

int columnFromName(QStringView letters)
{
    if (letters.isEmpty() || letters.size() > 3)
        return -1;
    int n = 0;
    for (QChar ch : letters) {
        const char16_t c = ch.unicode();
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A' + 1;
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 1;
        else
            return -1;
        n = n * 26 + v;
    }
    // Three letters reach 18278 at "ZZZ", so the limit is still needed: "XFE" gives 16385 and
    // returns -1.
    return n <= MaxColumns ? n - 1 : -1;
}

QString cellName(int row, int column)
{
    return columnName(column) + QString::number(row + 1);
}

} // namespace sheet
