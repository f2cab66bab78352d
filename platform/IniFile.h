#pragma once

#include <QString>

#include <optional>

// Reads and writes one key of a file in the Windows INI layout, the way the
// profile-string functions do: section and key names match without regard to
// letter case, values are trimmed on reading, and every other line of the
// file is kept byte for byte. Nothing is cached: each call opens the file.
namespace IniFile {

// The value under [section] key, or no value when the file, the section or
// the key is missing. A file that cannot be read counts as missing.
std::optional<QString> read(const QString& path, const QString& section, const QString& key);

// Stores value under [section] key, creating the file, the section or the key
// as needed. Throws AppError when the file cannot be written; the old file is
// then left as it was.
void write(const QString& path, const QString& section, const QString& key, const QString& value);

} // namespace IniFile
