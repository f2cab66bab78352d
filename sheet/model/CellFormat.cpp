/*
 * Implements a cell format as a copy-on-write pointer in which null stands for the default format.
 * Getters answer a null pointer with the default value and allocate nothing, while setters go
 * through data(), which creates or detaches the block before writing. Comparison works on values,
 * so a null format equals an allocated one that holds only defaults.
 */
#include "sheet/model/CellFormat.h"

#include <array>

using namespace Qt::StringLiterals;

namespace sheet {

// The initial values here are repeated in the null branches of most getters below. The two must
// agree, or a format would read differently once its block is allocated.
class CellFormatData : public QSharedData
{
public:
    QString numberFormat = u"General"_s;
    QString fontName;
    double fontSize = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    Rgb fontColor = AutomaticColor;
    HorizontalAlignment hAlign = HorizontalAlignment::General;
    VerticalAlignment vAlign = VerticalAlignment::Bottom;
    bool wrap = false;
    Rgb fill = AutomaticColor;
    std::array<Border, 4> borders{};

    // A new field has to be added here too, otherwise formats that differ only in it compare as
    // equal.
    bool operator==(const CellFormatData &o) const
    {
        return numberFormat == o.numberFormat && fontName == o.fontName && fontSize == o.fontSize
            && bold == o.bold && italic == o.italic && underline == o.underline
            && strikeOut == o.strikeOut && fontColor == o.fontColor && hAlign == o.hAlign
            && vAlign == o.vAlign && wrap == o.wrap && fill == o.fill && borders == o.borders;
    }
};

namespace {
const CellFormatData &defaults()
{
    static const CellFormatData d;
    return d;
}
} // namespace

// Defaulted here rather than in the header, because copying and deleting through the shared
// pointer needs the complete CellFormatData.
CellFormat::CellFormat() = default;
CellFormat::CellFormat(const CellFormat &) = default;
CellFormat::CellFormat(CellFormat &&) noexcept = default;
CellFormat &CellFormat::operator=(const CellFormat &) = default;
CellFormat &CellFormat::operator=(CellFormat &&) noexcept = default;
CellFormat::~CellFormat() = default;

// Dereferencing the non-const pointer detaches it: a block shared with other formats is cloned
// first, so a setter changes this format only.
CellFormatData &CellFormat::data()
{
    if (!d)
        d = new CellFormatData;
    return *d;
}

bool CellFormat::isDefault() const
{
    // Setting bold on and off again leaves a block allocated, hence the comparison by value after
    // the null test.
    return !d || *d == defaults();
}

// In a const method d is const, so reading through it does not detach.
QString CellFormat::numberFormat() const { return d ? d->numberFormat : defaults().numberFormat; }
void CellFormat::setNumberFormat(const QString &code)
{
    // An empty code is stored as "General", so the getter does not return an empty string.
    data().numberFormat = code.isEmpty() ? u"General"_s : code;
}
QString CellFormat::fontName() const { return d ? d->fontName : QString(); }
void CellFormat::setFontName(const QString &name) { data().fontName = name; }
double CellFormat::fontSize() const { return d ? d->fontSize : 0; }
void CellFormat::setFontSize(double points) { data().fontSize = points; }
bool CellFormat::bold() const { return d && d->bold; }
void CellFormat::setBold(bool on) { data().bold = on; }
bool CellFormat::italic() const { return d && d->italic; }
void CellFormat::setItalic(bool on) { data().italic = on; }
bool CellFormat::underline() const { return d && d->underline; }
void CellFormat::setUnderline(bool on) { data().underline = on; }
bool CellFormat::strikeOut() const { return d && d->strikeOut; }
void CellFormat::setStrikeOut(bool on) { data().strikeOut = on; }
Rgb CellFormat::fontColor() const { return d ? d->fontColor : AutomaticColor; }
void CellFormat::setFontColor(Rgb color) { data().fontColor = color; }
HorizontalAlignment CellFormat::horizontalAlignment() const
{
    return d ? d->hAlign : HorizontalAlignment::General;
}
void CellFormat::setHorizontalAlignment(HorizontalAlignment a) { data().hAlign = a; }
VerticalAlignment CellFormat::verticalAlignment() const
{
    return d ? d->vAlign : VerticalAlignment::Bottom;
}
void CellFormat::setVerticalAlignment(VerticalAlignment a) { data().vAlign = a; }
bool CellFormat::wrapText() const { return d && d->wrap; }
void CellFormat::setWrapText(bool on) { data().wrap = on; }
Rgb CellFormat::fillColor() const { return d ? d->fill : AutomaticColor; }
void CellFormat::setFillColor(Rgb color) { data().fill = color; }
Border CellFormat::border(BorderSide side) const
{
    // The enumerator is the array index, Left 0 to Bottom 3, so the array size must follow
    // BorderSide.
    return d ? d->borders[size_t(side)] : Border{};
}
void CellFormat::setBorder(BorderSide side, const Border &b) { data().borders[size_t(side)] = b; }

bool operator==(const CellFormat &a, const CellFormat &b)
{
    // Catches two null formats and two that share a block without comparing fields.
    if (a.d == b.d)
        return true;
    const CellFormatData &x = a.d ? *a.d : defaults();
    const CellFormatData &y = b.d ? *b.d : defaults();
    return x == y;
}

} // namespace sheet
