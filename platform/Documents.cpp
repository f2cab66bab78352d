/*
 * Takes the path from Qt's standard locations at each call, without creating the folder.
 */
#include "platform/Documents.h"

#include <QStandardPaths>

namespace Documents {
QString folder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
} // namespace Documents
