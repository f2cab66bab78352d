/*
 * Turns file bytes into text and back, and reports the encoding found so that a file can be
 * written as it was read. Decoding tries the byte-order marks first, then strict UTF-8, then the
 * Korean code page. The order matters, because the code page accepts many byte sequences that are
 * really UTF-8.
 */
#include "platform/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr const char* kKoreanWindows = "windows-949";
}

namespace TextCodec {

QString decode(const QByteArray& bytes, Encoding* found)
{
    auto report = [found](Encoding e) {
        if (found)
            *found = e;
    };
    // The mark is cut off before decoding; encode puts it back for the encodings that have one.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        report(Encoding::Utf8Bom);
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        report(Encoding::Utf16LE);
        QStringDecoder d(QStringConverter::Utf16LE);
        return d.decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        report(Encoding::Utf16BE);
        QStringDecoder d(QStringConverter::Utf16BE);
        return d.decode(bytes.mid(2));
    }
    // Stateless makes a character cut off at the end count as an error instead of being held for a
    // next call. Plain ASCII passes and is reported as UTF-8.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object; storing it as a QString runs the conversion, which
    // hasError() needs.
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        report(Encoding::Utf8);
        return text;
    }
    QStringDecoder korean(kKoreanWindows);
    if (korean.isValid()) {
        report(Encoding::Windows949);
        return korean.decode(bytes);
    }
    // Without a converter for the code page, the UTF-8 result is returned with replacement
    // characters for the invalid bytes.
    report(Encoding::Utf8);
    return text;
}

QByteArray encode(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE: {
        QStringEncoder e(QStringConverter::Utf16LE);
        return QByteArray("\xFF\xFE") + QByteArray(e.encode(text));
    }
    case Encoding::Utf16BE: {
        QStringEncoder e(QStringConverter::Utf16BE);
        return QByteArray("\xFE\xFF") + QByteArray(e.encode(text));
    }
    case Encoding::Windows949: {
        QStringEncoder e(kKoreanWindows);
        if (e.isValid()) {
            // The conversion runs on assignment to the QByteArray, so the error check must come
            // after it.
            QByteArray bytes = e.encode(text);
            if (!e.hasError())
                return bytes;
        }
        // A character the code page cannot hold: UTF-8 with a mark loses nothing.
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    }
    }
    return text.toUtf8();
}

} // namespace TextCodec
