#pragma once

#include "sheet/model/CellRange.h"

#include <QFont>
#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

namespace sheet {

class Cell;
class CellFormat;
class Sheet;

// Text widths in points at the font's size, measured without the screen's
// hinting, as they come out on paper.
class PointMetrics
{
public:
    explicit PointMetrics(const QFont &font);
    double width(const QString &text) const;

private:
    static constexpr int Size = 100;
    QFontMetricsF m_metrics;
    double m_scale;
};

// The page settings and options of a sheet's printout. Lengths in inches.
struct PrintOptions {
    enum class Order { DownThenOver, OverThenDown };
    enum class PageNumbers { Arabic, LowerRoman, UpperRoman, LowerLetters, UpperLetters };

    QPageSize pageSize{QPageSize::Letter};
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QMarginsF margins{0.5, 0.5, 0.5, 0.5}; // left, top, right, bottom
    double headerHeight = 0.2;
    double footerHeight = 0.2;
    // Fills in shades of grey are printed; off, they are left out (for printers
    // that turn them into dark blotches).
    bool grayShading = true;
    PageNumbers pageNumbers = PageNumbers::Arabic;
    // The link's own formats, not the printer's defaults.
    QString dateFormat = QStringLiteral("yyyy-MM-dd");
    QString timeFormat = QStringLiteral("HH:mm");
    QString pageNumberFormat = QStringLiteral("%1");

    QString title;
    // Header and footer texts may hold [Page #], [Pages #], [Date], [Time] and [Sheet].
    QString headerLeft, headerCenter, headerRight;
    QString footerLeft, footerCenter = QStringLiteral("[Page #] / [Pages #]"), footerRight;
    bool gridlines = true;
    bool headings = false;
    int scalePercent = 100; // 10 to 400
    Order order = Order::DownThenOver;
    bool smoothImages = false; // the image anti-aliasing switch at render time

    QPageLayout pageLayout() const;
    friend bool operator==(const PrintOptions &, const PrintOptions &) = default;
};

// "3", "iii", "C"... as the option says.
QString pageNumberText(int number, PrintOptions::PageNumbers style);

// Splits a block of a sheet into pages and paints any one of them. Painting
// works in points (1/72 inch) from the paper's top-left corner; paintPage maps
// that onto a device rectangle. Only the row and column breaks are kept, so a
// sheet of a million rows costs a few integers per page.
class PageRenderer
{
public:
    // `range` invalid: nothing but headers and footers, on one page.
    PageRenderer(const Sheet &sheet, const CellRange &range, const PrintOptions &options, const QFont &font);

    int pageCount() const { return int(m_rowStarts.size() * m_columnStarts.size()); }
    QSizeF paperPoints() const { return m_paper; }
    // The cells of a page.
    CellRange pageRange(int page) const;
    // Paints the page on the painter, whose coordinates are points from the paper's corner.
    void renderPage(QPainter &painter, int page) const;
    // Paints the page scaled into `target` (device coordinates of the painter).
    void paintPage(QPainter &painter, int page, const QRectF &target) const;

    static double columnPoints(double characters);
    // How much smaller than on screen the cells' text prints (1: not at all),
    // and the font a cell's text prints in.
    static double textScale(const QFont &base);
    static QFont printFont(const CellFormat &format, const QFont &base, double scale);
    // The column width in characters that prints the cell's text whole.
    static double charactersFor(const Cell &cell, const QFont &base);
    // Points kept free at each side of a cell's text.
    static constexpr double TextPadding = 2;

private:
    QString expand(const QString &text, int page) const;
    QFont deviceFont(const QFont &font, const QPainter &painter) const;

    const Sheet &m_sheet;
    CellRange m_range;
    PrintOptions m_options;
    QFont m_font;
    double m_textScale = 1.0;
    QSizeF m_paper;
    QRectF m_body; // where the cells (with title and headings) go
    double m_scale = 1.0;
    double m_titleHeight = 0;
    double m_headingWidth = 0;
    double m_headingHeight = 0;
    std::vector<int> m_rowStarts;    // first row of each row band; one empty band for no range
    std::vector<int> m_columnStarts;
};

} // namespace sheet
