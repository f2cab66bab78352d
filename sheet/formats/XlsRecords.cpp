/*
 * Converts error codes and strings between their in-memory form and the bytes BIFF8 records hold.
 * Reading takes its input through a Cursor, so data that ends early gives a shorter string instead
 * of a read past the end.
 */
#include "sheet/formats/XlsRecords.h"

namespace sheet::formats::xls {

quint8 errorCodeByte(ErrorCode e)
{
    switch (e) {
    case ErrorCode::Null:
        return 0x00;
    case ErrorCode::Div0:
        return 0x07;
    case ErrorCode::Value:
        return 0x0F;
    case ErrorCode::Ref:
        return 0x17;
    case ErrorCode::Name:
        return 0x1D;
    case ErrorCode::Num:
        return 0x24;
    case ErrorCode::NA:
        return 0x2A;
    // Circular shares the byte of Ref, so errorFromByte turns it back into Ref.
    case ErrorCode::Circular:
        return 0x17;
    case ErrorCode::None:
        break;
    }
    return 0x2A;
}

ErrorCode errorFromByte(quint8 b)
{
    switch (b) {
    case 0x00:
        return ErrorCode::Null;
    case 0x07:
        return ErrorCode::Div0;
    case 0x0F:
        return ErrorCode::Value;
    case 0x17:
        return ErrorCode::Ref;
    case 0x1D:
        return ErrorCode::Name;
    case 0x24:
        return ErrorCode::Num;
    default:
        return ErrorCode::NA;
    }
}

QString readBiff8String(Cursor &c, bool longCount)
{
    const int cch = longCount ? c.u16() : c.u8();
    const quint8 flags = c.u8();
    int runs = 0;
    qint64 ext = 0;
    // Both sizes stand before the characters, while the data they measure comes after them.
    if (flags & 0x08)
        runs = c.u16();
    if (flags & 0x04)
        ext = c.u32();
    QString s;
    if (flags & 0x01) {
        // A count larger than the data is cut: cch 10 with 6 bytes left reads 3 characters.
        const qsizetype n = qMin<qsizetype>(cch, c.left() / 2);
        s.resize(n);
        for (qsizetype i = 0; i < n; ++i)
            s[i] = QChar(c.u16());
    } else {
        const qsizetype n = qMin<qsizetype>(cch, c.left());
        s = QString::fromLatin1(c.ptr(), n);
        c.skip(n);
    }
    c.skip(4 * runs);
    c.skip(ext);
    return s;
}

void putString16(QByteArray &b, const QString &s, bool longCount)
{
    bool compressed = true;
    for (QChar c : s)
        compressed = compressed && c.unicode() < 0x100;
    if (longCount)
        put16(b, quint16(s.size()));
    else
        b.append(char(quint8(s.size())));
    b.append(char(compressed ? 0 : 1));
    for (QChar c : s) {
        if (compressed)
            b.append(char(quint8(c.unicode())));
        else
            put16(b, c.unicode());
    }
}

} // namespace sheet::formats::xls
