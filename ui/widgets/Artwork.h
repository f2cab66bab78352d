#pragma once

#include "ui/widgets/PictureButton.h"

#include <QPixmap>

// The program's pictures, drawn at run time so that every word on them is
// real text in the Korean font and stays sharp at any scale.
namespace Artwork {

// Drawn at the screen's pixel ratio (2 at a scale of 2), so that it stays sharp.
QPixmap loginBanner(const QSize& size, qreal devicePixelRatio = 1.0);

// A white face with grey words: small secondary commands.
FaceStyle plainFace(const QString& text, int pointSize = 11);
// A light face with a symbol, for links to the operator's web site.
FaceStyle linkFace(const QString& text, const QString& glyph);
// A solid coloured face with white words, for the main command of a panel.
FaceStyle solidFace(const QString& text, const QColor& colour, int pointSize = 12);

} // namespace Artwork
