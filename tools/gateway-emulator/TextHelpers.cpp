// Text helpers of the gateway emulator: JSON strings, Basic authentication,
// UTF-8, the dates of a message and of a schedule, the query of a list
// answer and phone numbers.

#include "TextHelpers.h"

#include <cstdio>
#include <ctime>

namespace text_helpers {

// Bytes of 0x80 and above are copied unchanged, so UTF-8 text stays UTF-8; only the quote, the
// backslash and control characters are escaped.
std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below; the unsigned copy prevents that.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (b < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46, so "TWFu". Without the casts a negative char would set the bits of its
        // neighbours.
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    // One byte left over: its 8 bits take two digits, the second filled up with zero bits, so "M"
    // gives "TQ==". Empty input matches neither branch and gives an empty string.
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Reports no error: the caller gets whatever was decoded before the stop, and leftover bits that
// do not fill a byte are dropped.
std::string unbase64(const std::string& in)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break;
        // The buffer is never cleared. Only its lowest `bits` bits are still pending; older ones
        // move up and are masked off when a byte is taken.
        buffer = buffer << 6 | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    return out;
}

// Code points of UTF-8 text; a broken sequence counts as U+FFFD.
std::vector<char32_t> decodeUtf8(const std::string& s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow; -1 marks a byte that cannot
        // start a sequence.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        // The negative case must be tested first, since -1 cast to size_t would be huge. The
        // second test keeps the loop below from reading past the end of a cut-off sequence.
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes.
        // E2 82 AC thus goes 0x02, 0x82, 0x20AC.
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            // Skips the lead byte alone, so that the byte that broke the sequence is read afresh:
            // C3 41 gives U+FFFD, then "A".
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

namespace {

std::tm utc(WallClock::time_point when)
{
    const std::time_t t = WallClock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills the caller's own struct, so concurrent calls do not share a buffer as with
    // gmtime.
    gmtime_r(&t, &tm);
    return tm;
}

} // namespace

std::string rfc2822(WallClock::time_point when)
{
    const std::tm tm = utc(when);
    char buf[64];
    // %a and %b follow the C locale of the process; the names are English as long as that is left
    // at its default.
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

std::string httpDate(WallClock::time_point when)
{
    const std::tm tm = utc(when);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// A UTC day as YYYYMMDD, so that days compare as numbers.
int utcDay(WallClock::time_point when)
{
    const std::tm tm = utc(when);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// "YYYY-MM-DD" as YYYYMMDD; -1 when it is not a day of the calendar.
int parseDay(const std::string& text)
{
    // The length comes first, so the fixed positions read here and below exist.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return -1;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return -1;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February has 29 there, and the leap year
    // test then refuses that day in years such as 1900, but not 2000.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1])
        return -1;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return -1;
    return year * 10000 + month * 100 + day;
}

std::optional<WallClock::time_point> parseUtcTime(const std::string& text)
{
    if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    // May be -1 here; it is refused below, before the day is taken apart.
    const int day = parseDay(text.substr(0, 10));
    for (const size_t i : {11, 12, 14, 15, 17, 18})
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    const int hour = std::stoi(text.substr(11, 2));
    const int minute = std::stoi(text.substr(14, 2));
    const int second = std::stoi(text.substr(17, 2));
    if (day < 0 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm tm{};
    // Undoes parseDay's packing: 20240102 gives year 124, month 0 and day 2, as tm counts years
    // from 1900 and months from 0.
    tm.tm_year = day / 10000 - 1900;
    tm.tm_mon = day / 100 % 100 - 1;
    tm.tm_mday = day % 100;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone.
    return WallClock::from_time_t(timegm(&tm));
}

// For query values in the URIs of a list answer.
std::string percentEncode(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            // Two hex digits, high half first: "+" is 0x2B and becomes "%2B". The unsigned copy
            // keeps both indexes within 0 to 15.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

bool isPhoneNumber(const std::string& number)
{
    if (number.size() < 2 || number[0] != '+')
        return false;
    for (size_t i = 1; i < number.size(); ++i)
        if (number[i] < '0' || number[i] > '9')
            return false;
    return true;
}

bool isMessagingServiceSid(const std::string& sid)
{
    // rfind from position 0 can match only at the start, so it is a prefix test; the search from 2
    // then skips the prefix, whose capitals are not hex digits here.
    return sid.size() == 34 && sid.rfind("MG", 0) == 0 &&
           sid.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

} // namespace text_helpers
