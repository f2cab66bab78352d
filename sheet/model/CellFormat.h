#pragma once

#include <QSharedDataPointer>
#include <QString>

namespace sheet {

// 0xAARRGGBB like QRgb, kept as a plain integer so the core needs no Qt Gui.
using Rgb = quint32;
inline constexpr Rgb AutomaticColor = 0; // alpha 0: "automatic" (the view's default)

enum class HorizontalAlignment : quint8 { General, Left, Center, Right, Fill, Justify, CenterAcross };
enum class VerticalAlignment : quint8 { Bottom, Center, Top, Justify };
enum class BorderStyle : quint8 {
    None, Thin, Medium, Thick, Dashed, Dotted, Double, Hair,
    MediumDashed, DashDot, MediumDashDot, DashDotDot, MediumDashDotDot, SlantDashDot
};
enum class BorderSide : quint8 { Left, Top, Right, Bottom };

struct Border {
    BorderStyle style = BorderStyle::None;
    Rgb color = AutomaticColor;
    friend bool operator==(const Border &, const Border &) = default;
};

class CellFormatData;

// A cell's format: number format, font, alignment, fill and borders. Implicitly
// shared, and a default format holds no data at all, so a million plain cells cost
// one null pointer each and cells given the same format share one copy.
class CellFormat
{
public:
    CellFormat();
    CellFormat(const CellFormat &);
    CellFormat(CellFormat &&) noexcept;
    CellFormat &operator=(const CellFormat &);
    CellFormat &operator=(CellFormat &&) noexcept;
    ~CellFormat();

    bool isDefault() const;

    QString numberFormat() const; // "General" by default
    void setNumberFormat(const QString &code);

    QString fontName() const; // empty: the sheet's default font
    void setFontName(const QString &name);
    double fontSize() const;  // points; 0: the default size
    void setFontSize(double points);
    bool bold() const;
    void setBold(bool on);
    bool italic() const;
    void setItalic(bool on);
    bool underline() const;
    void setUnderline(bool on);
    bool strikeOut() const;
    void setStrikeOut(bool on);
    Rgb fontColor() const;
    void setFontColor(Rgb color);

    HorizontalAlignment horizontalAlignment() const;
    void setHorizontalAlignment(HorizontalAlignment a);
    VerticalAlignment verticalAlignment() const;
    void setVerticalAlignment(VerticalAlignment a);
    bool wrapText() const;
    void setWrapText(bool on);

    Rgb fillColor() const; // AutomaticColor: no fill
    void setFillColor(Rgb color);

    Border border(BorderSide side) const;
    void setBorder(BorderSide side, const Border &b);

    friend bool operator==(const CellFormat &a, const CellFormat &b);

private:
    CellFormatData &data();
    QSharedDataPointer<CellFormatData> d;
};

} // namespace sheet
