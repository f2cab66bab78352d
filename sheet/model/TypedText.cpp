/*
 * Decides what a text typed into a cell becomes. interpretTypedText tries formula, number, then
 * date or time, and what none of them takes stays text; the order matters, since "2024.3" is read
 * as a number before the date parser could see it. The number parser checks the grammar by hand
 * while building a normalized copy for the conversion; the date parser matches one expression and
 * leaves the calendar check to serialFromDate. Both write their result on success alone, so a
 * caller's variable is unchanged when they return false.
 */
#include "sheet/model/TypedText.h"

#include "sheet/model/FormulaEngine.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
}

bool parseNumberText(QStringView text, NumberText *out)
{
    NumberText r;
    QStringView s = text.trimmed();
    bool negative = false;
    // Brackets must enclose everything, the percent sign included: "(5%)" gives -0.05, while
    // "(5)%" is refused at its bracket further down.
    if (s.size() >= 2 && s.front() == u'(' && s.back() == u')') {
        negative = true;
        s = s.mid(1, s.size() - 2).trimmed();
    }
    if (s.endsWith(u'%')) {
        r.percent = true;
        s.chop(1);
        s = s.trimmed();
    }
    if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
        // Brackets already mean negative, so "(-5)" is refused rather than negated twice.
        if (negative)
            return false;
        r.leadingPlus = s.front() == u'+';
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    qsizetype i = 0;
    QString digits; // mantissa digits without separators
    QString clean;
    int groupLen = -1; // digits since the last separator; -1 before any separator
    int intLen = 0;
    while (i < s.size() && (isDigit(s[i]) || s[i] == u',')) {
        if (s[i] == u',') {
            // There must be one to three digits before the first comma and three between two
            // commas: "1,234,567" passes, "1234,567" and "1,23,456" do not.
            if (intLen == 0 || (groupLen >= 0 && groupLen != 3) || (groupLen < 0 && intLen > 3))
                return false;
            groupLen = 0;
            r.grouped = true;
        } else {
            digits += s[i];
            clean += s[i];
            ++intLen;
            if (groupLen >= 0)
                ++groupLen;
        }
        ++i;
    }
    // The loop checks a group when the next comma arrives, so the last group, as in "1,23", is
    // checked here.
    if (groupLen >= 0 && groupLen != 3)
        return false;
    r.leadingZero = intLen >= 2 && digits.front() == u'0';
    int fracLen = 0;
    if (i < s.size() && s[i] == u'.') {
        clean += u'.';
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            digits += s[i];
            clean += s[i];
            ++fracLen;
            ++i;
        }
    }
    if (intLen + fracLen == 0)
        return false;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        qsizetype j = i + 1;
        QString exp = u"e"_s;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exp += s[j++];
        const qsizetype ds = j;
        while (j < s.size() && isDigit(s[j]))
            exp += s[j++];
        if (j == ds)
            return false;
        clean += exp;
        i = j;
    }
    if (i != s.size())
        return false;
    // `clean` is plain ASCII decimal here, which from_chars reads exactly as the C
    // locale does at a fraction of the cost; anything it declines takes that path.
    double v = 0;
    bool ok = false;
    if (clean.size() < 64) {
        char buf[64];
        for (qsizetype k = 0; k < clean.size(); ++k)
            buf[k] = char(clean[k].unicode());
        const auto [end, ec] = std::from_chars(buf, buf + clean.size(), v);
        ok = ec == std::errc() && end == buf + clean.size();
    }
    if (!ok)
        v = QLocale::c().toDouble(clean, &ok);
    if (!ok)
        return false;
    if (r.percent)
        v /= 100;
    r.value = negative ? -v : v;
    // Significant digits: from the first non-zero digit to the last non-zero one.
    qsizetype a = 0, b = digits.size();
    // The exponent's digits are not in `digits`. "0.00120" has the digits 000120, which narrow to
    // 12 and count as 2; a zero counts as 0.
    while (a < b && digits[a] == u'0')
        ++a;
    while (b > a && digits[b - 1] == u'0')
        --b;
    // Trailing zeros of the integer part are significant only as magnitude; they
    // survive the conversion, so they are not counted.
    r.significantDigits = int(b - a);
    r.decimals = fracLen;
    if (out)
        *out = r;
    return true;
}

bool parseNumberText(QStringView text, double *value)
{
    NumberText r;
    if (!parseNumberText(text, &r))
        return false;
    *value = r.value;
    return true;
}

bool parseDateTimeText(QStringView text, double *serial)
{
    // Both forms start, after blanks, with a digit (or the "T" before a time):
    // most texts are turned away here without the expression.
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace())
        ++first;
    if (first == text.size() || !(isDigit(text[first]) || text[first] == u'T'))
        return false;
    // Groups: 1 year, 2 separator, 3 month, 4 day, 5 to 8 hour, minute, second and fraction, 9 AM
    // or PM. The \2 demands the same separator twice, so "2024-3/5" does not match. Static, so the
    // expression is built once.
    static const QRegularExpression re(
        uR"(^\s*(?:(\d{4})([-/.])(\d{1,2})\2(\d{1,2})\.?)?(?:(?:^|\s+|T)(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?(?:\s*([AaPp][Mm]))?)?\s*$)"_s);
    const QRegularExpressionMatch m = re.match(text.toString());
    if (!m.hasMatch())
        return false;
    const bool hasDate = m.capturedLength(1) > 0;
    const bool hasTime = m.capturedLength(5) > 0;
    if (!hasDate && !hasTime)
        return false;
    double result = 0;
    if (hasDate) {
        if (!serialFromDate(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), &result))
            return false;
    }
    if (hasTime) {
        int h = m.captured(5).toInt();
        const int mi = m.captured(6).toInt();
        const int se = m.capturedLength(7) ? m.captured(7).toInt() : 0;
        // The fraction is padded on the right, since ".5" means 500 ms and not 5.
        const double ms = m.capturedLength(8) ? m.captured(8).leftJustified(3, u'0').toInt() : 0;
        if (m.capturedLength(9)) {
            if (h < 1 || h > 12)
                return false;
            const bool pm = m.captured(9).at(0).toLower() == u'p';
            // The remainder turns 12 into 0 first: 12 AM is hour 0, 12 PM is 12, 2 PM is 14.
            h = h % 12 + (pm ? 12 : 0);
        }
        if (h > 23 || mi > 59 || se > 59)
            return false;
        result += (h * 3600 + mi * 60 + se + ms / 1000.0) / 86400.0;
    }
    *serial = result;
    return true;
}

TypedContent interpretTypedText(const QString &text)
{
    TypedContent c;
    if (text.isEmpty())
        return c;
    // A formula that does not parse falls through and ends as text with its "=", as does a lone
    // "=".
    if (text.startsWith(u'=') && text.size() > 1) {
        if (formulaParses(text)) {
            c.kind = TypedContent::Kind::Formula;
            c.text = text.mid(1);
            return c;
        }
    }
    c.text = text;
    NumberText n;
    if (parseNumberText(text, &n)) {
        // "1234567890123456" has 16 significant digits, more than the 15 that plainNumberText
        // writes out, so as a number it would not come back as typed.
        if (n.leadingPlus || n.leadingZero || n.significantDigits > 15) {
            c.kind = TypedContent::Kind::Text;
            return c;
        }
        c.kind = TypedContent::Kind::Number;
        c.number = n.value;
        // Percent wins over grouping: "1,200%" is stored as 12 with the format "0%".
        if (n.percent)
            c.numberFormat = n.decimals > 0 ? u"0.00%"_s : u"0%"_s;
        else if (n.grouped)
            c.numberFormat = n.decimals > 0 ? u"#,##0.00"_s : u"#,##0"_s;
        return c;
    }
    double serial = 0;
    if (parseDateTimeText(text, &serial)) {
        c.kind = TypedContent::Kind::DateTime;
        c.number = serial;
        return c;
    }
    c.kind = TypedContent::Kind::Text;
    return c;
}

} // namespace sheet
