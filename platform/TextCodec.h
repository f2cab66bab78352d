#pragma once

#include <QByteArray>
#include <QString>

// Text files written on Korean Windows come without a byte-order mark in the
// system code page; newer ones are UTF-8. These helpers tell them apart and
// write a file back in the encoding it came in.
namespace TextCodec {

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Windows949 };

// Decodes by byte-order mark; without one, UTF-8 when the bytes are valid
// UTF-8, else Korean Windows text ("windows-949", which unlike EUC-KR keeps
// the extended syllables).
QString decode(const QByteArray& bytes, Encoding* found = nullptr);

QByteArray encode(const QString& text, Encoding encoding);

} // namespace TextCodec
