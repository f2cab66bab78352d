/*
 * Brings phone numbers into the forms they are sent and compared in. Digits is strict and rejects
 * foreign characters, and Destination builds on it; Key is lenient and simply skips what is not an
 * ASCII digit.
 */
#include "messaging/gateway/PhoneNumbers.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace PhoneNumbers {

std::optional<QString> Digits(const QString& cellText)
{
    const auto separator = [](QChar c) {
        return c == u' ' || c == u'-' || c == u'.' || c == u'(' || c == u')';
    };
    QString digits;
    if (std::none_of(cellText.begin(), cellText.end(), separator)) {
        digits = cellText; // shared, not copied: most numbers are written plain
    } else {
        digits.reserve(cellText.size());
        for (const QChar c : cellText)
            if (!separator(c))
                digits += c;
    }
    // The empty case needs its own test, since all_of is true for an empty range.
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return digits;
}

QString Destination(const QString& cellText)
{
    const std::optional<QString> digits = Digits(cellText);
    // "213-555-0100" becomes "+12135550100", but "12135550100" has eleven digits and becomes
    // "+112135550100".
    return u"+1"_s + (digits && digits->size() == 10 ? *digits : cellText);
}

bool IsE164(const QString& number)
{
    // The size includes the plus sign, so 2 to 15 digits pass; testing it first keeps front() and
    // at(1) within the text.
    if (number.size() < 3 || number.size() > 16 || number.front() != u'+' || number.at(1) == u'0')
        return false;
    return std::all_of(number.begin() + 1, number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString Key(const QString& number)
{
    QString digits;
    for (const QChar c : number)
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    if (digits.isEmpty())
        return QString();
    return number.trimmed().startsWith(u'+') ? u"+"_s + digits : u"+1"_s + digits;
}

} // namespace PhoneNumbers
