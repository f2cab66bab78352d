/*
 * Splits a range of cells into pages and draws a page with its header, footer, title, headings and
 * cells. The constructor turns the paper and options into a body rectangle in points and fixes the
 * first row and column of each page band. pageRange() maps a page number to its cells by those
 * bands, and renderPage() draws them; paintPage() fits the same drawing into any rectangle. Text
 * is measured with PointMetrics and drawn through deviceFont(), so that measuring and drawing both
 * work in points whatever the device's resolution.
 */
#include "sheet/print/PageRenderer.h"

#include "sheet/model/Cell.h"
#include "sheet/model/Sheet.h"
#include "sheet/widget/CellText.h"
#include "sheet/widget/SheetModel.h"

#include <QDateTime>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace sheet {

// Margins are given in inches here; the renderer multiplies the same values by 72 to get points.
QPageLayout PrintOptions::pageLayout() const
{
    return QPageLayout(pageSize, orientation, margins, QPageLayout::Inch);
}

QString pageNumberText(int n, PrintOptions::PageNumbers style)
{
    switch (style) {
    case PrintOptions::PageNumbers::Arabic: return QString::number(n);
    case PrintOptions::PageNumbers::LowerRoman:
    case PrintOptions::PageNumbers::UpperRoman: {
        // Values fall from large to small and the subtractive pairs are entries of their own, so
        // taking the largest that fits is enough: 1994 gives m, cm, xc, iv, which is "mcmxciv".
        static const struct { int v; const char16_t *s; } table[] = {
            {1000, u"m"}, {900, u"cm"}, {500, u"d"}, {400, u"cd"}, {100, u"c"}, {90, u"xc"},
            {50, u"l"},   {40, u"xl"},  {10, u"x"},  {9, u"ix"},   {5, u"v"},   {4, u"iv"}, {1, u"i"}};
        // Roman numerals from this table cover 1 to 3999; other numbers print as digits.
        if (n <= 0 || n >= 4000)
            return QString::number(n);
        QString out;
        for (const auto &t : table)
            for (; n >= t.v; n -= t.v)
                out += QString::fromUtf16(t.s);
        return style == PrintOptions::PageNumbers::UpperRoman ? out.toUpper() : out;
    }
    case PrintOptions::PageNumbers::LowerLetters:
    case PrintOptions::PageNumbers::UpperLetters: {
        // Column names count from 0 and page numbers from 1, hence n - 1: page 1 is A, page 27 is
        // AA.
        const QString letters = columnName(n - 1);
        return style == PrintOptions::PageNumbers::LowerLetters ? letters.toLower() : letters;
    }
    }
    // Reached only by a style value that is none of the enum's cases.
    return QString::number(n);
}

namespace {
// A font set in pixels reports no point size; its pixels are then taken at 96 an inch, so 16
// pixels become 12 points.
double pointsOf(const QFont &font)
{
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
}
} // namespace

// Measures at one fixed pixel size without hinting and scales the result to the font's points, so
// a width grows in exact proportion to the point size and does not depend on the output device.
PointMetrics::PointMetrics(const QFont &font)
    : m_metrics([&] {
          QFont f = font;
          f.setPixelSize(Size);
          f.setHintingPreference(QFont::PreferNoHinting);
          return f;
      }()),
      m_scale(pointsOf(font) / Size)
{
}

double PointMetrics::width(const QString &text) const { return m_metrics.horizontalAdvance(text) * m_scale; }

double PageRenderer::textScale(const QFont &base)
{
    // Columns are counted in digits of 5.25 points (7 pixels at 96 an inch).
    // Where the sheet's font has wider digits, the cells' text is made smaller
    // by the same share, so that what fits a column on screen fits it on paper.
    const double digit = PointMetrics(base).width(u"0"_s);
    // Digits 7 points wide give 0.75, so a 10-point font prints at 7.5. Narrower digits give 1:
    // text is never enlarged.
    return digit > 5.25 ? 5.25 / digit : 1.0;
}

QFont PageRenderer::printFont(const CellFormat &format, const QFont &base, double scale)
{
    QFont f = cellFont(format, base);
    // The floor of 1 point keeps the size positive, which QFont requires.
    f.setPointSizeF(std::max(1.0, pointsOf(f) * scale));
    return f;
}

double PageRenderer::charactersFor(const Cell &cell, const QFont &base)
{
    const QFont font = printFont(cell.format(), base, textScale(base));
    const double text = PointMetrics(font).width(cellText(cell).text);
    return ((text + 2 * TextPadding) / 0.75 - 5) / 7;
}

// A width of 0 gives 0 points, without the padding, so such a column takes no room on the page.
double PageRenderer::columnPoints(double characters)
{
    // Seven pixels a character plus the cell's padding, at 96 pixels an inch.
    return characters <= 0 ? 0 : (characters * 7 + 5) * 0.75;
}

// The page breaks are worked out once, here, from the sizes of the moment; pageRange() later only
// looks them up.
PageRenderer::PageRenderer(const Sheet &sheet, const CellRange &range, const PrintOptions &options, const QFont &font)
    : m_sheet(sheet), m_options(options), m_font(font), m_textScale(textScale(font))
{
    // Cuts the range at the grid's last row and column, so the loops below don't walk past the
    // grid.
    if (range.isValid())
        m_range = {range.top, range.left, std::min(range.bottom, MaxRows - 1), std::min(range.right, MaxColumns - 1)};
    // The full rectangle already follows the orientation: landscape paper comes out wider than
    // high.
    const QRectF paper = options.pageLayout().fullRect(QPageLayout::Point);
    m_paper = paper.size();
    const QMarginsF m = options.margins * 72.0;
    // Header and footer lie inside the margins and take their height from the body. On paper 792
    // points high with 1-inch margins and half an inch each for header and footer, 576 points
    // remain.
    m_body = QRectF(m.left(), m.top() + options.headerHeight * 72.0, m_paper.width() - m.left() - m.right(),
                    m_paper.height() - m.top() - m.bottom() - (options.headerHeight + options.footerHeight) * 72.0);
    m_scale = std::clamp(options.scalePercent, 10, 400) / 100.0;
    // The title keeps its 24 points at any scale, while the headings shrink and grow with the
    // cells.
    m_titleHeight = options.title.isEmpty() ? 0 : 24;
    m_headingWidth = options.headings ? 36 * m_scale : 0;
    m_headingHeight = options.headings ? 15 * m_scale : 0;

    // Room is counted in unscaled points, the unit of the column widths and row heights. A body
    // 468 wide at 50% with headings holds (468 - 18) / 0.5 = 900. The floor of 1 covers margins
    // that leave no room.
    const double width = std::max(1.0, (m_body.width() - m_headingWidth) / m_scale);
    const double height = std::max(1.0, (m_body.height() - m_titleHeight - m_headingHeight) / m_scale);
    // Without cells there is still one band each way, and renderPage() draws only header, footer
    // and title.
    if (!m_range.isValid()) {
        m_rowStarts = {0};
        m_columnStarts = {0};
        return;
    }
    double used = 0;
    m_columnStarts.push_back(m_range.left);
    for (int c = m_range.left; c <= m_range.right; ++c) {
        const double w = columnPoints(sheet.columnWidth(c));
        // A column moves to the next page when it would not fit whole: with room for 450, widths
        // 200, 200, 100 break before the third. The second test keeps a column wider than the page
        // from starting a new page again when it already opens one; it stays there and runs over.
        if (used + w > width && c > m_columnStarts.back()) {
            m_columnStarts.push_back(c);
            used = 0;
        }
        used += w;
    }
    used = 0;
    m_rowStarts.push_back(m_range.top);
    // Row heights are already in points, unlike column widths. When no row has a height of its
    // own, the lookup for each row is skipped.
    const bool customRows = !sheet.rowHeights().empty();
    for (int r = m_range.top; r <= m_range.bottom; ++r) {
        const double h = customRows ? sheet.rowHeight(r) : Sheet::DefaultRowHeight;
        if (used + h > height && r > m_rowStarts.back()) {
            m_rowStarts.push_back(r);
            used = 0;
        }
        used += h;
    }
}

// Pages count from 0; a page outside the count, or an invalid print range, gives an empty range.
CellRange PageRenderer::pageRange(int page) const
{
    if (!m_range.isValid() || page < 0 || page >= pageCount())
        return {};
    const size_t rowBands = m_rowStarts.size(), columnBands = m_columnStarts.size();
    size_t rowBand, columnBand;
    // The band that changes from page to page comes from the remainder, the other from the
    // quotient. With 3 row bands and 2 column bands, page 4 is row band 1, column band 1 going
    // down first, but row band 2, column band 0 going across first.
    if (m_options.order == PrintOptions::Order::DownThenOver) {
        rowBand = size_t(page) % rowBands;
        columnBand = size_t(page) / rowBands;
    } else {
        columnBand = size_t(page) % columnBands;
        rowBand = size_t(page) / columnBands;
    }
    const int top = m_rowStarts[rowBand];
    // A band ends just before the next one starts; the last ends with the print range.
    const int bottom = rowBand + 1 < rowBands ? m_rowStarts[rowBand + 1] - 1 : m_range.bottom;
    const int left = m_columnStarts[columnBand];
    const int right = columnBand + 1 < columnBands ? m_columnStarts[columnBand + 1] - 1 : m_range.right;
    return {top, left, bottom, right};
}

QString PageRenderer::expand(const QString &text, int page) const
{
    if (text.isEmpty())
        return text;
    // Read once, so that date and time in one text belong to the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    auto number = [this](int n) {
        // The number, in its chosen style, fills the place marker in pageNumberFormat; the page
        // total goes through the same format.
        return m_options.pageNumberFormat.arg(pageNumberText(n, m_options.pageNumbers));
    };
    QString out = text;
    out.replace(u"[Page #]"_s, number(page + 1));
    out.replace(u"[Pages #]"_s, number(pageCount()));
    out.replace(u"[Date]"_s, now.date().toString(m_options.dateFormat));
    out.replace(u"[Time]"_s, now.time().toString(m_options.timeFormat));
    // The sheet name goes in last, so a name that itself contains "[Date]" prints as it stands.
    out.replace(u"[Sheet]"_s, m_sheet.name());
    return out;
}

QFont PageRenderer::deviceFont(const QFont &font, const QPainter &painter) const
{
    // The painter draws in points, but a font's point size is turned into device
    // pixels before the painter's scale applies: undo the device's share.
    QFont f = font;
    double points = f.pointSizeF();
    if (points <= 0)
        points = f.pixelSize() * 0.75;
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 72;
    // At 96 dots an inch a 12-point font is set to 9, which the device turns into 12 pixels: 12
    // units of the painter, thus 12 points. Without a device 72 is assumed and the size stays.
    f.setPointSizeF(std::max(0.1, points * 72.0 / dpi));
    return f;
}

// Maps the whole paper onto the target: paper 612 points wide in a target 306 wide is drawn at
// half size. Both directions scale on their own, so a target of other proportions stretches the
// page.
void PageRenderer::paintPage(QPainter &painter, int page, const QRectF &target) const
{
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(target.width() / m_paper.width(), target.height() / m_paper.height());
    renderPage(painter, page);
    painter.restore();
}

// Expects a painter whose unit is a point and whose origin is the paper's top-left corner, and
// gives it back in the state it came in.
void PageRenderer::renderPage(QPainter &painter, int page) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_options.smoothImages);
    painter.fillRect(QRectF(QPointF(0, 0), m_paper), Qt::white);
    painter.setPen(Qt::black);

    // Used for header and footer, and again for the headings. Those are drawn after the painter is
    // scaled, so only there does the 9-point size follow the sheet's scale.
    const QFont small = deviceFont([this] { QFont f = m_font; f.setPointSizeF(9); return f; }(), painter);
    const QMarginsF m = m_options.margins * 72.0;
    const QRectF header(m.left(), m.top(), m_body.width(), m_options.headerHeight * 72.0);
    // Starts where the body ends, since the body's height already leaves out the footer.
    const QRectF footer(m.left(), m_body.bottom(), m_body.width(), m_options.footerHeight * 72.0);
    painter.setFont(small);
    const struct { const QString &text; const QRectF &band; Qt::Alignment align; } bands[] = {
        {m_options.headerLeft, header, Qt::AlignLeft}, {m_options.headerCenter, header, Qt::AlignHCenter},
        {m_options.headerRight, header, Qt::AlignRight}, {m_options.footerLeft, footer, Qt::AlignLeft},
        {m_options.footerCenter, footer, Qt::AlignHCenter}, {m_options.footerRight, footer, Qt::AlignRight}};
    for (const auto &b : bands)
        if (!b.text.isEmpty())
            painter.drawText(b.band, b.align | Qt::AlignVCenter | Qt::TextSingleLine, expand(b.text, page));

    double y = m_body.top();
    if (m_titleHeight > 0) {
        QFont t = m_font;
        t.setPointSizeF(12);
        t.setBold(true);
        painter.setFont(deviceFont(t, painter));
        painter.drawText(QRectF(m_body.left(), y, m_body.width(), m_titleHeight),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, expand(m_options.title, page));
        y += m_titleHeight;
    }

    const CellRange cells = pageRange(page);
    if (!cells.isValid()) {
        // This early exit has to undo the save at the top as well.
        painter.restore();
        return;
    }
    const bool customRows = !m_sheet.rowHeights().empty();
    auto rowPoints = [&](int r) { return customRows ? m_sheet.rowHeight(r) : Sheet::DefaultRowHeight; };

    // From here on the origin is the body's corner below the title, and lengths are unscaled sheet
    // points.
    painter.translate(m_body.left(), y);
    painter.scale(m_scale, m_scale);
    // The stored heading sizes include the scale, which the painter now applies itself, so it is
    // divided out: 18 at 50% is 36 again.
    const double headingW = m_headingWidth / m_scale, headingH = m_headingHeight / m_scale;
    double gridWidth = 0;
    // Edges of columns and rows, one more than there are columns or rows, starting after the
    // headings. With a heading of 36 and columns of 48 points, xs is 36, 84, 132.
    std::vector<double> xs{headingW}, ys{headingH};
    for (int c = cells.left; c <= cells.right; ++c)
        xs.push_back(xs.back() + columnPoints(m_sheet.columnWidth(c)));
    for (int r = cells.top; r <= cells.bottom; ++r)
        ys.push_back(ys.back() + rowPoints(r));
    gridWidth = xs.back();

    const QColor gridColor(0xC0, 0xC0, 0xC0);
    if (m_options.headings) {
        painter.setFont(small);
        painter.setPen(Qt::black);
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const QRectF r(xs[i], 0, xs[i + 1] - xs[i], headingH);
            painter.fillRect(r, QColor(0xEE, 0xEE, 0xEE));
            painter.drawRect(r);
            painter.drawText(r, Qt::AlignCenter, columnName(cells.left + int(i)));
        }
        for (size_t i = 0; i + 1 < ys.size(); ++i) {
            const QRectF r(0, ys[i], headingW, ys[i + 1] - ys[i]);
            painter.fillRect(r, QColor(0xEE, 0xEE, 0xEE));
            painter.drawRect(r);
            painter.drawText(r, Qt::AlignCenter, QString::number(cells.top + int(i) + 1));
        }
    }

    // Fills first, then grid, then text and borders on top.
    auto cellRect = [&](int r, int c) {
        return QRectF(QPointF(xs[c - cells.left], ys[r - cells.top]),
                      QPointF(xs[c - cells.left + 1], ys[r - cells.top + 1]));
    };
    m_sheet.forEachCell(cells, [&](int r, const Cell &cell) {
        const Rgb fill = cell.format().fillColor();
        if (fill == AutomaticColor)
            return;
        const QColor color = QColor::fromRgba(fill);
        // Equal red, green and blue mean a grey, white and black included; with grey shading off
        // these fills are left out and colored ones stay.
        if (!m_options.grayShading && color.red() == color.green() && color.green() == color.blue())
            return;
        painter.fillRect(cellRect(r, cell.column()), color);
    });
    // Where each cell's text goes: as on screen, text runs on into empty
    // neighbours on the page and numbers print whole or as "#".
    struct Placed {
        int row;
        const Cell *cell;
        CellText text;
        QFont font;
        CellTextPlacement place;
    };
    // Placement comes before the grid is drawn, because the grid has to know which lines text runs
    // across. The entries point at the sheet's own cells, so the sheet must not change until they
    // are drawn.
    std::vector<Placed> placed;
    // Grid lines text runs across, by row: the index into xs of each.
    std::vector<std::vector<size_t>> crossed(ys.size());
    {
        // These are positions in the sheet's list of rows, not row numbers; the row number comes
        // from row.index().
        const auto [firstRow, endRow] = m_sheet.rowSpan(cells.top, cells.bottom);
        RowColumns columns;
        columns.left = [&](int c) { return xs[size_t(c - cells.left)]; };
        columns.right = [&](int c) { return xs[size_t(c - cells.left + 1)]; };
        columns.first = cells.left;
        columns.last = cells.right;
        QFont lastFont;
        std::optional<PointMetrics> metrics;
        for (size_t i = firstRow; i < endRow; ++i) {
            const Row &row = m_sheet.rows()[i];
            // Has to be set anew for each row: it tells the placement which neighbours in this row
            // hold text and so stop the overflow.
            columns.shown = [&row](int c) { return showsText(row.findCell(c)); };
            for (const Cell &cell : row.cells()) {
                if (cell.column() < cells.left || cell.column() > cells.right || !showsText(&cell))
                    continue;
                Placed p{row.index(), &cell, cellText(cell), printFont(cell.format(), m_font, m_textScale), {}};
                if (p.text.text.isEmpty())
                    continue;
                // Metrics are rebuilt only when the font differs from the previous cell's.
                if (!metrics || p.font != lastFont) {
                    metrics.emplace(p.font);
                    lastFont = p.font;
                }
                p.place = placeCellText(p.text, cell.column(), columns, TextPadding,
                                        [&](const QString &t) { return metrics->width(t); });
                // Edge c - cells.left + 1 is the right side of column c. On a page starting at
                // column 2, text crossing the right of column 3 marks xs[2], the line between
                // columns 3 and 4.
                for (int c = p.place.firstColumn; c < p.place.lastColumn; ++c)
                    if (p.place.crossesRightOf(c))
                        crossed[size_t(row.index() - cells.top)].push_back(size_t(c - cells.left + 1));
                placed.push_back(std::move(p));
            }
        }
    }
    if (m_options.gridlines) {
        // A pen of width 0 stays one device pixel wide at any scale.
        painter.setPen(QPen(gridColor, 0));
        // Vertical lines are drawn a row at a time so that single pieces can be left out; the
        // horizontal ones run through whole.
        for (size_t i = 0; i + 1 < ys.size(); ++i) {
            const std::vector<size_t> &skip = crossed[i];
            for (size_t j = 0; j < xs.size(); ++j)
                if (std::find(skip.begin(), skip.end(), j) == skip.end())
                    painter.drawLine(QLineF(xs[j], ys[i], xs[j], ys[i + 1]));
        }
        for (double yy : ys)
            painter.drawLine(QLineF(headingW, yy, gridWidth, yy));
    }
    QFont lastFont;
    bool fontSet = false;
    for (const Placed &p : placed) {
        const QRectF rect = cellRect(p.row, p.cell->column());
        // Cells in a column or row of no size are passed over.
        if (rect.width() <= 0 || rect.height() <= 0 || p.place.text.isEmpty())
            continue;
        if (!fontSet || p.font != lastFont) {
            // Set outside the save and restore below; inside, restore would drop the font while
            // lastFont still claimed it was set.
            painter.setFont(deviceFont(p.font, painter));
            lastFont = p.font;
            fontSet = true;
        }
        const CellFormat &f = p.cell->format();
        painter.setPen(f.fontColor() == AutomaticColor ? QColor(Qt::black) : QColor::fromRgba(f.fontColor()));
        const Qt::Alignment vertical = cellAlignment(*p.cell) & Qt::AlignVertical_Mask;
        // Numbers stay on one line even in a wrapping cell. The painter's own clipping by text
        // rectangle is off because the clip set below may reach into empty neighbours.
        const int flags = int(p.text.horizontal | vertical) | Qt::TextDontClip
                          | (p.text.wrap && !p.text.number ? Qt::TextWordWrap : Qt::TextSingleLine);
        // Limits the clip to this cell's text; without the restore it would also cut the cells
        // that follow.
        painter.save();
        painter.setClipRect(QRectF(p.place.clipLeft, rect.top(), p.place.clipRight - p.place.clipLeft, rect.height()));
        painter.drawText(QRectF(p.place.x, rect.top() + 1, p.place.width, rect.height() - 2), flags, p.place.text);
        painter.restore();
    }
    // Borders come last, so that fills, grid lines and text running over from a neighbour don't
    // cover them.
    m_sheet.forEachCell(cells, [&](int r, const Cell &cell) {
        const QRectF rect = cellRect(r, cell.column());
        const CellFormat &f = cell.format();
        if (!f.isDefault() && rect.width() > 0 && rect.height() > 0) {
            for (int s = 0; s < 4; ++s) {
                const Border b = f.border(BorderSide(s));
                if (b.style == BorderStyle::None)
                    continue;
                // Widths are in sheet points and therefore shrink or grow with the print scale,
                // unlike the grid lines.
                const double w = b.style == BorderStyle::Thick || b.style == BorderStyle::Double ? 1.5
                               : b.style == BorderStyle::Medium ? 1.0 : 0.5;
                painter.setPen(QPen(b.color == AutomaticColor ? QColor(Qt::black) : QColor::fromRgba(b.color), w));
                switch (BorderSide(s)) {
                case BorderSide::Left: painter.drawLine(rect.topLeft(), rect.bottomLeft()); break;
                case BorderSide::Top: painter.drawLine(rect.topLeft(), rect.topRight()); break;
                case BorderSide::Right: painter.drawLine(rect.topRight(), rect.bottomRight()); break;
                case BorderSide::Bottom: painter.drawLine(rect.bottomLeft(), rect.bottomRight()); break;
                }
            }
        }
    });
    painter.restore();
}

} // namespace sheet
