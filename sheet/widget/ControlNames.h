#pragma once

#include <QString>

class QWidget;

namespace sheet {

// A caption as a screen reader should say it: without its access key, which
// the reader announces apart ("찾을 내용(&N):" -> "찾을 내용"), and without the colon.
QString plainCaption(const QString &caption);
// Names each labelled input and each captioned button under `root` that has
// no name yet by its plain caption: Qt's own name would read the key and the
// colon out as part of it.
void nameControls(QWidget *root);

} // namespace sheet
