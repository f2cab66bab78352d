#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// The window fonts, named as the forms name them (Windows families and
// heights), mapped onto the families installed here. One place, so that
// Latin letters, digits and Hangul come from one family and one weight.
namespace Fonts {

// The installed family every form font maps to, then its fallbacks.
QStringList Families();

// A form font: `family` as the form names it ("MS Sans Serif", "맑은 고딕",
// "Tahoma", ...), `height` in the forms' sense (a negative height is the
// character height in pixels), and the weight the form states.
QFont Form(const QString& family, int height, bool bold = false);

// The same font, another pixel size or weight (sizes of a font already mapped).
QFont Sized(const QFont& font, int pixels);

} // namespace Fonts
