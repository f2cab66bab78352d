/*
 * Converts cell text to and from the workbook's XML form, where _xHHHH_ stands for one UTF-16 unit
 * and literal text of that shape has its first underscore escaped.
 */
#include "sheet/formats/XlsxText.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace sheet::formats {

QString xlsxCellText(const QString &text)
{
    QString t = text;
    if (t.size() > MaxXlsxText) {
        // Steps back one unit rather than split a surrogate pair.
        qsizetype cut = MaxXlsxText;
        if (t.at(cut - 1).isHighSurrogate())
            --cut;
        t.truncate(cut);
    }
    if (t.contains(u"_x"_s)) {
        static const QRegularExpression escape(u"_(x[0-9A-Fa-f]{4}_)"_s);
        t.replace(escape, u"_x005F_\\1"_s);
    }
    return t;
}

QString decodeXlsxText(const QString &text)
{
    if (!text.contains(u"_x"_s))
        return text;
    static const QRegularExpression escape(u"_x([0-9A-Fa-f]{4})_"_s);
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(from, m.capturedStart() - from);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        // Scanning resumes after the match, so "_x005F_x0041_" gives the literal "_x0041_" and not
        // "_A".
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

} // namespace sheet::formats
