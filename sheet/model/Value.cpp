/*
 * Builds the values a cell can hold and turns them, above all numbers and dates, into text. The
 * factories keep non-finite doubles out of numbers and date-times by returning a Num error
 * instead. The date functions share the 1900 serial system, whose serial 60 is a day that QDate
 * does not know, so that day is handled apart and the serials below it are shifted by one.
 * toCellText draws on plainNumberText and dateTimeText, and the latter falls back on the former
 * outside its range.
 */
#include "sheet/model/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace sheet {

namespace {
struct ErrorName {
    ErrorCode code;
    QStringView text;
};
constexpr ErrorName errorNames[] = {
    {ErrorCode::Null, u"#NULL!"}, {ErrorCode::Div0, u"#DIV/0!"}, {ErrorCode::Value, u"#VALUE!"},
    {ErrorCode::Ref, u"#REF!"},   {ErrorCode::Name, u"#NAME?"},  {ErrorCode::Num, u"#NUM!"},
    {ErrorCode::NA, u"#N/A"},     {ErrorCode::Circular, u"#CIRC!"},
};
// Chosen so that 1900-03-01 lies 61 days on, which is its serial; earlier dates need the
// correction of one day made below.
const QDate epoch(1899, 12, 30);
} // namespace

QString errorText(ErrorCode code)
{
    for (const ErrorName &e : errorNames)
        if (e.code == code)
            return e.text.toString();
    return {};
}

ErrorCode errorFromText(QStringView text)
{
    // Circular is skipped, so the text "#CIRC!" is not read as an error.
    for (const ErrorName &e : errorNames)
        if (e.code != ErrorCode::Circular && text.compare(e.text, Qt::CaseInsensitive) == 0)
            return e.code;
    return ErrorCode::None;
}

Value Value::number(double v)
{
    Value r;
    if (!std::isfinite(v))
        return error(ErrorCode::Num);
    r.m_kind = ValueKind::Number;
    r.m_number = v == 0 ? 0.0 : v; // no negative zero
    return r;
}

Value Value::text(const QString &s)
{
    Value r;
    r.m_kind = ValueKind::Text;
    r.m_text = s;
    return r;
}

Value Value::boolean(bool b)
{
    Value r;
    r.m_kind = ValueKind::Boolean;
    r.m_number = b ? 1 : 0;
    return r;
}

Value Value::error(ErrorCode e)
{
    Value r;
    r.m_kind = ValueKind::Error;
    // None would make an error without a code, so it becomes Value.
    r.m_error = e == ErrorCode::None ? ErrorCode::Value : e;
    return r;
}

Value Value::dateTime(double serial)
{
    if (!std::isfinite(serial))
        return error(ErrorCode::Num);
    Value r;
    r.m_kind = ValueKind::DateTime;
    r.m_number = serial;
    return r;
}

QString Value::toCellText() const
{
    switch (m_kind) {
    case ValueKind::Empty:
    case ValueKind::Error:
        return {};
    case ValueKind::Number:
        return plainNumberText(m_number);
    case ValueKind::Text:
        return m_text;
    case ValueKind::Boolean:
        return m_number != 0 ? u"TRUE"_s : u"FALSE"_s;
    case ValueKind::DateTime:
        return dateTimeText(m_number);
    }
    return {};
}

bool operator==(const Value &a, const Value &b)
{
    // A date-time and a number with the same serial are not equal, nor are TRUE and 1.
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case ValueKind::Empty:
        return true;
    case ValueKind::Text:
        return a.m_text == b.m_text;
    case ValueKind::Error:
        return a.m_error == b.m_error;
    default:
        return a.m_number == b.m_number;
    }
}

QString plainNumberText(double v)
{
    if (!std::isfinite(v))
        return errorText(ErrorCode::Num);
    if (v == 0)
        return u"0"_s;
    // Round to 15 significant digits first, then lay the digits out without exponent.
    char buf[64];
    // One digit before the point and 14 after it make the 15; 0.1+0.2 prints as
    // 3.00000000000000e-01 and leaves the digit 3 with exponent -1.
    std::snprintf(buf, sizeof buf, "%.14e", v);
    const char *p = buf;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    QByteArray digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits.append(*p);
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    // digits = d0 d1 d2 ..., value = d0.d1d2... * 10^exponent
    QByteArray out;
    if (negative)
        out.append('-');
    const int pointAfter = exponent + 1; // digits before the decimal point
    // 0.0012 has digits 12 and exponent -3, so two zeros follow the "0."; 1500 has digits 15 and
    // exponent 3, so two zeros are added behind; 12.5 gets its point inside the digits, after the
    // second.
    if (pointAfter <= 0) {
        out.append("0.");
        out.append(QByteArray(-pointAfter, '0'));
        out.append(digits);
    } else if (pointAfter >= digits.size()) {
        out.append(digits);
        out.append(QByteArray(pointAfter - digits.size(), '0'));
    } else {
        out.append(digits.left(pointAfter));
        out.append('.');
        out.append(digits.mid(pointAfter));
    }
    return QString::fromLatin1(out);
}

bool serialFromDate(int year, int month, int day, double *serial)
{
    if (year == 1900 && month == 2 && day == 29) {
        *serial = 60;
        return true;
    }
    const QDate d(year, month, day);
    if (!d.isValid() || year < 1900 || year > 9999)
        return false;
    qint64 n = epoch.daysTo(d);
    // 1900-01-01 is 2 days after the epoch and gets 1; 1900-02-28 is 60 days after it and gets 59.
    if (n < 61) // before 1900-03-01 the phantom leap day is not yet counted
        n -= 1;
    *serial = double(n);
    return true;
}

double serialFromDateTime(const QDateTime &dt)
{
    double s = 0;
    serialFromDate(dt.date().year(), dt.date().month(), dt.date().day(), &s);
    const QTime t = dt.time();
    return s + (t.msecsSinceStartOfDay() / 86400000.0);
}

QDate dateFromSerial(double serial)
{
    // The negated test also turns NaN away.
    if (!(serial >= 1) || serial >= 2958466) // up to 9999-12-31
        return {};
    const qint64 days = qint64(std::floor(serial));
    if (days == 60)
        return {};
    return epoch.addDays(days < 61 ? days + 1 : days);
}

QString dateTimeText(double serial)
{
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466)
        return plainNumberText(serial);
    double whole = std::floor(serial);
    // Milliseconds, rounded, so 0.5 is exactly 12:00:00.
    qint64 ms = qint64(std::llround((serial - whole) * 86400000.0));
    // A fraction just under 1 can round up to a whole day, which then counts as midnight of the
    // next.
    if (ms >= 86400000) {
        whole += 1;
        ms -= 86400000;
    }
    const qint64 secs = (ms + 500) / 1000;
    QString timeText = QString::asprintf("%02d:%02d:%02d", int(secs / 3600), int(secs / 60 % 60),
                                         int(secs % 60));
    // From 23:59:59.500 on, rounding gives 86400 seconds; the time is held at the last second so
    // that the date need not move.
    if (secs >= 86400)
        timeText = u"23:59:59"_s;
    QString dateText;
    if (whole == 60)
        dateText = u"1900-02-29"_s;
    else if (whole >= 1)
        dateText = dateFromSerial(whole).toString(u"yyyy-MM-dd"_s);
    if (dateText.isEmpty())
        return timeText;
    if (ms == 0)
        return dateText;
    return dateText + u' ' + timeText;
}

} // namespace sheet
