/*
 * Turns a cell value into the text shown for it under a number format code such as "0.00;(0.00)".
 * NumberFormat::format handles errors, booleans and empty cells itself and picks the section of
 * the code that suits the value's kind and sign. The tokenizer breaks that section into a flat
 * token list, and either the date or the number formatter walks the list to build the text. Values
 * with no code of their own take the General form, which aims at eleven characters. Nothing is
 * kept between calls, so a code is parsed again for each value.
 */
#include "sheet/model/NumberFormat.h"

#include <QStringList>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {

// Some types are settled only once the neighbours are known: formatNumber decides what a Comma
// does, and formatDate decides whether an "m" code is a month or minutes.
enum class T { Literal, Digit, Point, Comma, Percent, Exponent, Date, AmPm, Text, General };

struct Tok {
    T type;
    QString text; // Literal text, Digit placeholder char, Date code ("yyyy", "mm", "[h]"), AmPm text, Exponent sign
};

// Cuts a code at its semicolons, except those quoted or escaped: 0" a;b";-0 gives two sections.
// Quotes and backslashes stay in the pieces because tokenize interprets them later. The result has
// at least one entry, even for an empty code, so callers may read the first without checking.
QStringList splitSections(const QString &code)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"')
            quoted = !quoted;
        // The escaped character is copied along with its backslash, so that an escaped quote does
        // not open a quotation and an escaped semicolon does not end the section.
        if (!quoted && c == u'\\' && i + 1 < code.size()) {
            cur += c;
            cur += code[++i];
            continue;
        }
        if (!quoted && c == u';') {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

// Reads a section from left to right. Each branch leaves i on the last character it used, since
// the loop's own step then moves past it. Characters with no meaning become literal text, so no
// input is refused.
std::vector<Tok> tokenize(const QString &s)
{
    std::vector<Tok> toks;
    // Adjacent literal text is joined into one token.
    auto lit = [&](const QString &t) {
        if (!toks.empty() && toks.back().type == T::Literal)
            toks.back().text += t;
        else
            toks.push_back({T::Literal, t});
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const QChar lc = c.toLower();
        if (c == u'"') {
            // An unclosed quote runs to the end of the section; i then equals the size and the
            // loop ends.
            const qsizetype end = s.indexOf(u'"', i + 1);
            lit(s.mid(i + 1, (end < 0 ? s.size() : end) - i - 1));
            i = end < 0 ? s.size() : end;
        } else if (c == u'\\' && i + 1 < s.size()) {
            lit(QString(s[++i]));
        } else if (c == u'_' && i + 1 < s.size()) {
            // The character after the underscore gives only its width in a format code; a single
            // space stands for it here.
            ++i;
            lit(u" "_s);
        } else if (c == u'*' && i + 1 < s.size()) {
            // The fill character after the asterisk is dropped, as the text is built without
            // knowing the column's width.
            ++i;
        } else if (c == u'[') {
            const qsizetype end = s.indexOf(u']', i);
            const QString inner = s.mid(i + 1, (end < 0 ? s.size() : end) - i - 1).toLower();
            // Only a run of one letter, such as [h] or [mm], is an elapsed time code. Other
            // brackets, such as [Red], are dropped without a token. The empty check matters
            // because all three counts would equal the size of "[]".
            if (!inner.isEmpty() && (inner.count(u'h') == inner.size() || inner.count(u'm') == inner.size() || inner.count(u's') == inner.size()))
                toks.push_back({T::Date, u'[' + inner + u']'});
            i = end < 0 ? s.size() : end;
        } else if (c == u'0' || c == u'#' || c == u'?') {
            toks.push_back({T::Digit, QString(c)});
        } else if (c == u'.') {
            toks.push_back({T::Point, {}});
        } else if (c == u',') {
            toks.push_back({T::Comma, {}});
        } else if (c == u'%') {
            toks.push_back({T::Percent, {}});
        } else if (c == u'@') {
            toks.push_back({T::Text, {}});
        } else if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            toks.push_back({T::Exponent, QString(s[i + 1])});
            // This has to come before the date letters are tried, or the M of AM/PM would be read
            // as a month code.
            ++i;
        } else if (s.mid(i, 5).compare(u"AM/PM"_s, Qt::CaseInsensitive) == 0) {
            toks.push_back({T::AmPm, u"AM/PM"_s});
            i += 4;
        } else if (s.mid(i, 3).compare(u"A/P"_s, Qt::CaseInsensitive) == 0) {
            toks.push_back({T::AmPm, u"A/P"_s});
            i += 2;
        } else if (s.mid(i, 7).compare(u"General"_s, Qt::CaseInsensitive) == 0) {
            toks.push_back({T::General, {}});
            i += 6;
        } else if (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u's') {
            // A run of the same letter becomes one lower-case token, because formatDate tells the
            // forms apart by length: "mm" is a number, "mmm" a short name.
            qsizetype j = i;
            while (j < s.size() && s[j].toLower() == lc)
                ++j;
            toks.push_back({T::Date, QString(j - i, lc)});
            i = j - 1;
        } else {
            lit(QString(c));
        }
    }
    return toks;
}

bool hasDate(const std::vector<Tok> &toks)
{
    for (const Tok &t : toks)
        if (t.type == T::Date || t.type == T::AmPm)
            return true;
    return false;
}

const char *const monthNames[] = {"January", "February", "March", "April", "May", "June", "July",
                                  "August", "September", "October", "November", "December"};
// Starts with Monday to match dow in formatDate, which is QDate's day of the week (1 for Monday)
// less one.
const char *const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Writes a serial, whole days plus a fraction for the time, by the date tokens. A serial out of
// range gives a row of # marks instead of a date.
QString formatDate(double serial, const std::vector<Tok> &toks)
{
    if (serial < 0 || serial >= 2958466)
        return QString(11, u'#');
    double whole = std::floor(serial);
    qint64 secs = std::llround((serial - whole) * 86400.0);
    // Rounding to whole seconds can reach midnight, which belongs to the next day: 1.999999 gives
    // 86399.91 seconds, rounded to 86400, so it becomes day 2 at 0:00:00. Without the carry the
    // hour would read 24.
    if (secs >= 86400) {
        whole += 1;
        secs -= 86400;
    }
    int y = 1900, mo = 1, d = 0, dow = 5; // serial 0 reads as 1900-01-00
    // Serial 60 stands for 1900-02-29, a day the real calendar lacks and QDate cannot hold, so its
    // parts are set by hand.
    if (whole == 60) {
        mo = 2;
        d = 29;
        dow = 2;
    } else if (whole >= 1) {
        const QDate date = dateFromSerial(whole);
        y = date.year();
        mo = date.month();
        d = date.day();
        dow = date.dayOfWeek() - 1;
    }
    const int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    // Looked up before writing anything, because the marker usually follows the hour it changes,
    // as in "h:mm AM/PM".
    bool ampm = false;
    for (const Tok &t : toks)
        if (t.type == T::AmPm)
            ampm = true;
    QString out;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Tok &t = toks[i];
        switch (t.type) {
        case T::Date: {
            const QString &code = t.text;
            const QChar k = code[0];
            const int n = int(code.size());
            if (k == u'[') {
                // Elapsed codes count the whole serial, not just the time of day: 1.5 gives 36 for
                // [h] and 2160 for [m]. The padding width is n - 2 because n includes the
                // brackets.
                const double total = serial * 24;
                const QChar u = code[1];
                const qint64 v = u == u'h' ? qint64(std::floor(total)) : u == u'm' ? qint64(std::floor(total * 60)) : qint64(std::floor(total * 3600));
                out += QString::number(v).rightJustified(n - 2, u'0');
            } else if (k == u'y') {
                out += n <= 2 ? QString::number(y % 100).rightJustified(2, u'0') : QString::number(y);
            } else if (k == u'm') {
                // "m" means minutes right after an hour code or right before a seconds code.
                bool minutes = false;
                // Only the nearest date token on each side counts, and literals between are passed
                // over. So "mm" is minutes in "h:mm" and "mm:ss" but the month in "yyyy-mm-dd".
                for (size_t j = i; j-- > 0;) {
                    if (toks[j].type == T::Date) {
                        minutes = toks[j].text[0] == u'h' || toks[j].text.startsWith(u"[h");
                        break;
                    }
                }
                for (size_t j = i + 1; !minutes && j < toks.size(); ++j) {
                    if (toks[j].type == T::Date) {
                        minutes = toks[j].text[0] == u's';
                        break;
                    }
                }
                // Three or more letters name a month even beside an hour code. Padding never cuts,
                // so "m" still shows 12 in full.
                if (minutes && n <= 2)
                    out += QString::number(minute).rightJustified(n, u'0');
                else if (n <= 2)
                    out += QString::number(mo).rightJustified(n, u'0');
                else if (n == 3)
                    out += QString::fromLatin1(monthNames[mo - 1]).left(3);
                else if (n == 5)
                    out += QString::fromLatin1(monthNames[mo - 1]).left(1);
                else
                    out += QString::fromLatin1(monthNames[mo - 1]);
            } else if (k == u'd') {
                if (n <= 2)
                    out += QString::number(d).rightJustified(n, u'0');
                else if (n == 3)
                    out += QString::fromLatin1(dayNames[dow]).left(3);
                else
                    out += QString::fromLatin1(dayNames[dow]);
            } else if (k == u'h') {
                int h = hour;
                if (ampm) {
                    // On the twelve-hour clock 0 and 12 both show as 12, and 13 shows as 1.
                    h = hour % 12;
                    if (h == 0)
                        h = 12;
                }
                out += QString::number(h).rightJustified(std::min(n, 2), u'0');
            } else if (k == u's') {
                out += QString::number(second).rightJustified(std::min(n, 2), u'0');
            }
            break;
        }
        case T::AmPm:
            out += t.text == u"A/P" ? (hour < 12 ? u"A"_s : u"P"_s) : (hour < 12 ? u"AM"_s : u"PM"_s);
            break;
        case T::Literal:
            out += t.text;
            break;
        case T::Point:
            out += u'.';
            break;
        case T::Comma:
            out += u',';
            break;
        case T::Digit:
            // In a date section a 0 stands for itself, while # and ? write nothing.
            out += t.text == u"0" ? t.text : QString();
            break;
        default:
            break;
        }
    }
    return out;
}

// Writes a number by a section that has at least one digit placeholder; format handles sections
// without. The tokens are taken by value because the commas are rewritten below. writeSign is
// false when the section for negatives was chosen, which brings its own sign or brackets.
QString formatNumber(double v, std::vector<Tok> toks, bool writeSign)
{
    // Roles of the commas: between integer digits they group thousands, right
    // after the last integer digit each one divides by 1000.
    int pointAt = -1, expAt = -1;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].type == T::Point && pointAt < 0)
            pointAt = int(i);
        if (toks[i].type == T::Exponent && expAt < 0)
            expAt = int(i);
    }
    // The integer part ends at the point, else at the exponent, else at the end of the section.
    const int intEnd = pointAt >= 0 ? pointAt : (expAt >= 0 ? expAt : int(toks.size()));
    bool grouping = false;
    int scale = 0;
    for (int i = 0; i < intEnd; ++i) {
        if (toks[size_t(i)].type != T::Comma)
            continue;
        // For example, in "#,##0," the first comma has digits on both sides and groups, while the
        // last only has digits before it and scales: 1234567 becomes 1234.567 and shows as 1,235.
        // A comma before the first digit is plain text. Used commas become empty literals so that
        // they print nothing.
        bool before = false, after = false;
        for (int j = 0; j < i; ++j)
            before = before || toks[size_t(j)].type == T::Digit;
        for (int j = i + 1; j < intEnd; ++j)
            after = after || toks[size_t(j)].type == T::Digit;
        if (before && after) {
            grouping = true;
            toks[size_t(i)].type = T::Literal;
            toks[size_t(i)].text.clear();
        } else if (before) {
            ++scale;
            toks[size_t(i)].type = T::Literal;
            toks[size_t(i)].text.clear();
        } else {
            toks[size_t(i)].type = T::Literal;
            toks[size_t(i)].text = u","_s;
        }
    }
    // The counts decide the rounding and padding below. Placeholders after the exponent are tested
    // first, so they do not count as decimals when there is a point too.
    int intDigits = 0, fracDigits = 0, expDigits = 0, percents = 0;
    for (int i = 0; i < int(toks.size()); ++i) {
        const Tok &t = toks[size_t(i)];
        if (t.type == T::Percent)
            ++percents;
        if (t.type != T::Digit)
            continue;
        if (expAt >= 0 && i > expAt)
            ++expDigits;
        else if (pointAt >= 0 && i > pointAt)
            ++fracDigits;
        else
            ++intDigits;
    }
    // Works on the magnitude; the sign is added at the very end. Each percent sign multiplies by
    // 100, so 0.256 in "0%" becomes 25.6 and shows as 26%.
    double x = std::fabs(v) * std::pow(100.0, percents) / std::pow(1000.0, scale);
    int exponent = 0;
    // Scales x so that its integer digits fill the integer placeholders: 12345 has exponent 4 in
    // "0.00E+00" and shows as 1.23E+04, but exponent 2 in "##0.0E+0", giving 123.5E+2. Zero is
    // left out because it has no logarithm.
    if (expAt >= 0 && x != 0) {
        exponent = int(std::floor(std::log10(x))) - std::max(intDigits, 1) + 1;
        x /= std::pow(10.0, exponent);
    }
    // Round in decimal: scaled to whole units of the last shown digit, taken to 15
    // significant digits, then halves away from zero, so 2.675 shows as 2.68 as
    // people expect (its binary value is a hair below).
    if (fracDigits <= 15 && x < 1e15) {
        const double unit = std::pow(10.0, fracDigits);
        x = std::round(QString::number(x * unit, 'g', 15).toDouble()) / unit;
    }
    const QString fixed = QString::number(x, 'f', fracDigits);
    const qsizetype dot = fixed.indexOf(u'.');
    QString intText = dot < 0 ? fixed : fixed.left(dot);
    QString fracText = dot < 0 ? QString() : fixed.mid(dot + 1);
    // A lone zero is dropped so that the placeholder decides: "0" writes it back, "#" leaves the
    // place empty.
    if (intText == u"0")
        intText.clear();
    // Tested on the rounded digits, so -0.001 in "0.00" shows as 0.00 without a minus sign.
    const bool isZero = intText.isEmpty() && fracText.count(u'0') == fracText.size();

    // Integer part: placeholders are filled from the right; the leftmost one takes
    // whatever digits remain. Grouping counts digits from the right across literals.
    QString intOut;
    {
        // di is the number of integer digits still to place. written counts digits put out, padded
        // zeros included, so 5 in "0,000" shows as 0,005. Literals keep their place among the
        // digits: 5551234 in "000-0000" shows as 555-1234.
        qsizetype di = intText.size();
        int placeholdersLeft = intDigits;
        int written = 0;
        for (int i = intEnd - 1; i >= 0; --i) {
            const Tok &t = toks[size_t(i)];
            if (t.type == T::Digit) {
                --placeholdersLeft;
                QString chunk;
                if (placeholdersLeft == 0) {
                    chunk = intText.left(di);
                    di = 0;
                } else if (di > 0) {
                    chunk = intText.mid(--di, 1);
                }
                // The number has run out of digits here: 0 pads with a zero, ? with a space to
                // keep columns aligned, and # with nothing.
                if (chunk.isEmpty()) {
                    if (t.text == u"0")
                        chunk = u"0"_s;
                    else if (t.text == u"?")
                        chunk = u" "_s;
                }
                for (qsizetype k = chunk.size(); k-- > 0;) {
                    const QChar ch = chunk[k];
                    if (ch.isDigit()) {
                        if (grouping && written > 0 && written % 3 == 0)
                            intOut.prepend(u',');
                        ++written;
                    }
                    intOut.prepend(ch);
                }
            } else if (t.type == T::Literal) {
                intOut.prepend(t.text);
            } else if (t.type == T::Percent) {
                intOut.prepend(u'%');
            } else if (t.type == T::Text || t.type == T::General) {
                // not meaningful in a number section
            }
        }
    }
    QString out = intOut;
    if (pointAt >= 0) {
        int fi = 0;
        // Trailing zeros of '#' placeholders are dropped.
        int lastNeeded = -1;
        {
            int idx = 0;
            for (int i = pointAt + 1; i < int(toks.size()) && (expAt < 0 || i < expAt); ++i) {
                if (toks[size_t(i)].type != T::Digit)
                    continue;
                if (toks[size_t(i)].text == u"0" || (idx < fracText.size() && fracText[idx] != u'0'))
                    lastNeeded = idx;
                ++idx;
            }
            for (int k = int(fracText.size()) - 1; k >= 0; --k)
                if (fracText[k] != u'0') {
                    lastNeeded = std::max(lastNeeded, k);
                    break;
                }
        }
        // The point is written even if no decimal follows, so 5 in "0.##" shows as "5.".
        out += u'.';
        for (int i = pointAt + 1; i < int(toks.size()) && (expAt < 0 || i < expAt); ++i) {
            const Tok &t = toks[size_t(i)];
            if (t.type == T::Digit) {
                if (fi <= lastNeeded)
                    out += fi < fracText.size() ? fracText[fi] : u'0';
                else if (t.text == u"?")
                    out += u' ';
                ++fi;
            } else if (t.type == T::Literal) {
                out += t.text;
            } else if (t.type == T::Percent) {
                out += u'%';
            }
        }
    }
    if (expAt >= 0) {
        out += u'E';
        // A negative exponent always gets its minus; a positive one gets a plus only when the code
        // says E+. The placeholders after the E only set the least width, so they are not walked
        // again.
        if (exponent < 0)
            out += u'-';
        else if (toks[size_t(expAt)].text == u"+")
            out += u'+';
        out += QString::number(std::abs(exponent)).rightJustified(std::max(expDigits, 1), u'0');
        for (int i = expAt + 1; i < int(toks.size()); ++i)
            if (toks[size_t(i)].type == T::Literal)
                out += toks[size_t(i)].text;
            else if (toks[size_t(i)].type == T::Percent)
                out += u'%';
    }
    // The minus goes before any leading literal: -5 in "$0" shows as -$5.
    if (writeSign && v < 0 && !isZero)
        out.prepend(u'-');
    return out;
}

bool isGeneral(const QString &code)
{
    return code.isEmpty() || code.compare(u"General"_s, Qt::CaseInsensitive) == 0;
}

} // namespace

QString NumberFormat::general(double v)
{
    QString plain = plainNumberText(v);
    if (plain.size() <= 11)
        return plain;
    const double a = std::fabs(v);
    // Numbers below 1 still take one place for the zero before the point, and log10 is never asked
    // for zero. room is what is left for decimals after the point and any minus: 1/3 has 9 and
    // shows as 0.333333333, -1/3 has 8.
    const int intDigits = a < 1 ? 1 : int(std::floor(std::log10(a))) + 1;
    const int room = 11 - intDigits - 1 - (v < 0 ? 1 : 0);
    // Tiny numbers, and those whose integer digits do not fit beside the sign, go on to scientific
    // form.
    if (a >= 1e-4 && intDigits <= 11 - (v < 0 ? 1 : 0)) {
        if (room <= 0)
            return plainNumberText(std::round(v));
        QString s = QString::number(v, 'f', room);
        // Testing for the point stops the trimming once it is gone, so 100.000 ends as 100 and not
        // as 1.
        while (s.contains(u'.') && (s.endsWith(u'0') || s.endsWith(u'.')))
            s.chop(1);
        return s == u"-0" ? u"0"_s : s;
    }
    QString s = QString::number(v, 'E', 5); // 1.23457E+11
    const qsizetype e = s.indexOf(u'E');
    QString mant = s.left(e), ex = s.mid(e + 1);
    while (mant.contains(u'.') && (mant.endsWith(u'0') || mant.endsWith(u'.')))
        mant.chop(1);
    const bool neg = ex.startsWith(u'-');
    ex = ex.mid(1);
    // Leading zeros of the exponent go, but at least two digits stay.
    while (ex.size() > 2 && ex.startsWith(u'0'))
        ex = ex.mid(1);
    return mant + u'E' + (neg ? u'-' : u'+') + ex;
}

// Only the first section decides. The code is tokenized rather than searched for letters, so the
// quoted word in 0" days" does not make it a date format.
bool NumberFormat::isDateTimeFormat(const QString &code)
{
    if (isGeneral(code))
        return false;
    return hasDate(tokenize(splitSections(code).value(0)));
}

QString NumberFormat::format(const Value &value, const QString &code)
{
    switch (value.kind()) {
    case ValueKind::Empty:
        return {};
    case ValueKind::Error:
        return errorText(value.errorCode());
    case ValueKind::Boolean:
        return value.toCellText();
    case ValueKind::Text: {
        const QStringList sections = splitSections(code);
        QString section;
        // Text uses the fourth section, or a lone section containing @; otherwise it shows
        // unchanged. In the chosen section only literals and @ produce output, so @" kg" turns abc
        // into abc kg.
        if (sections.size() >= 4)
            section = sections[3];
        else if (sections.size() == 1 && sections[0].contains(u'@'))
            section = sections[0];
        if (section.isEmpty())
            return value.textValue();
        QString out;
        for (const Tok &t : tokenize(section))
            out += t.type == T::Text ? value.textValue() : t.type == T::Literal ? t.text : QString();
        return out;
    }
    case ValueKind::Number:
    case ValueKind::DateTime:
        break;
    }
    const double v = value.numberValue();
    if (isGeneral(code))
        return value.isDateTime() ? dateTimeText(v) : general(v);
    const QStringList sections = splitSections(code);
    QString section = sections[0];
    bool writeSign = true;
    double x = v;
    // A section for negatives gets the magnitude, and no minus is added: -5 in "0;(0)" shows as
    // (5). With a single section the number keeps its sign. Zero has its own section only when
    // there are three or more; otherwise it uses the first.
    if (sections.size() >= 2 && v < 0) {
        section = sections[1];
        writeSign = false;
        x = -v;
    } else if (sections.size() >= 3 && v == 0) {
        section = sections[2];
    }
    const std::vector<Tok> toks = tokenize(section);
    if (hasDate(toks))
        return formatDate(x, toks);
    bool digits = false;
    for (const Tok &t : toks) {
        // General within a section stands for the whole number and may have literals around it:
        // 12.5 in General" kg" shows as 12.5 kg. The magnitude is formatted so that the minus can
        // go before the literals.
        if (t.type == T::General) {
            QString out;
            for (const Tok &u : toks)
                out += u.type == T::General ? general(std::fabs(x)) : u.type == T::Literal ? u.text : QString();
            return (writeSign && x < 0 ? u"-"_s : QString()) + out;
        }
        digits = digits || t.type == T::Digit;
    }
    // A section without placeholders shows only its literals, as when 0;-0;"none" shows none for
    // zero.
    if (!digits) {
        QString out;
        for (const Tok &t : toks)
            out += t.type == T::Literal ? t.text : QString();
        return (writeSign && x < 0 ? u"-"_s : QString()) + out;
    }
    return formatNumber(x, toks, writeSign);
}

} // namespace sheet
