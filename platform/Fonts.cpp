#include "platform/Fonts.h"

using namespace Qt::StringLiterals;

namespace Fonts {

QStringList Families()
{
    // Noto Sans CJK KR carries Latin, digits and Hangul of one design; the
    // others only stand in where it is missing.
    return {u"Noto Sans CJK KR"_s, u"Noto Sans KR"_s, u"NanumGothic"_s, u"DejaVu Sans"_s};
}

QFont Form(const QString& family, int height, bool bold)
{
    Q_UNUSED(family); // every form family maps to the same installed one
    QFont font;
    font.setFamilies(Families());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(1, std::abs(height)));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont Sized(const QFont& font, int pixels)
{
    QFont sized = font;
    sized.setPixelSize(std::max(1, pixels));
    return sized;
}

} // namespace Fonts
