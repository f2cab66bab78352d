/*
 * Turns the segment count of a message body into the Korean counter texts shown under the message
 * boxes; numbers are grouped in the Korean way, as in 2,000.
 */
#include "messaging/gateway/MessageLength.h"

#include "messaging/gateway/Segments.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {
QString thousands(qint64 n) { return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(n); }
} // namespace

TMessageLength TMessageLength::of(const QString& body)
{
    // Converted to UTF-32 first, so an emoji outside the Basic Multilingual Plane counts as one
    // character, not as two UTF-16 units.
    const std::u32string text = body.toStdU32String();
    const segments::Count c = segments::count(text);
    TMessageLength length;
    length.characters = c.characters;
    length.gsm7 = c.gsm7;
    length.parts = c.parts;
    return length;
}

QString TMessageLength::line() const
{
    return u"%1자 · %2 · %3건 분할"_s.arg(thousands(characters), gsm7 ? u"GSM-7"_s : u"UCS-2"_s, thousands(parts));
}

QString TMessageLength::batchLine(qint64 recipients) const
{
    // The product is computed in 64 bits because recipients is qint64: 500 × 4 gives 2,000.
    return u"수신자 %1명 × %2건 = %3 세그먼트"_s.arg(thousands(recipients), thousands(parts),
                                                   thousands(recipients * parts));
}

QString TMessageLength::tooLongNote()
{
    return u"1,600자를 넘는 메시지는 문자 서비스가 거부합니다 (오류 21617)."_s;
}
