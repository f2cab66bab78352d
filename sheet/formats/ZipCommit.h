#pragma once

#include <QString>

class QTemporaryFile;

namespace sheet::formats {

// Moves a zip package written into `temp` (a file beside `target`) over
// `target`, once it is whole. A write cut short (a full disk, a file size
// limit) leaves a package without its end record, which the writing library
// does not always report: the package is then refused and `target` stays as
// it was. False with `reason` set when it is not moved.
bool replaceWithWholeZip(QTemporaryFile &temp, const QString &target, QString *reason);

} // namespace sheet::formats
