#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <utility>

namespace sheet {

enum class ValueKind : quint8 { Empty, Number, Text, Boolean, Error, DateTime };

// Error values of formulas. Circular marks a cell caught in a reference cycle; it
// is not one of the classic codes, so file writers store it as #REF!.
enum class ErrorCode : quint8 { None, Null, Div0, Value, Ref, Name, Num, NA, Circular };

QString errorText(ErrorCode code);             // "#DIV/0!" ...; empty for None
ErrorCode errorFromText(QStringView text);     // None when not an error literal

// A plain value: what a cell holds, what a formula computes. Date-times are
// serial numbers of the 1900 date system (1 = 1900-01-01, fractions are times).
class Value
{
public:
    Value() = default;
    static Value number(double v);
    static Value text(const QString &s);
    static Value boolean(bool b);
    static Value error(ErrorCode e);
    static Value dateTime(double serial);

    ValueKind kind() const { return m_kind; }
    bool isEmpty() const { return m_kind == ValueKind::Empty; }
    bool isNumber() const { return m_kind == ValueKind::Number; }
    bool isText() const { return m_kind == ValueKind::Text; }
    bool isBoolean() const { return m_kind == ValueKind::Boolean; }
    bool isError() const { return m_kind == ValueKind::Error; }
    bool isDateTime() const { return m_kind == ValueKind::DateTime; }
    // Number or date-time: both are numbers to arithmetic.
    bool isNumeric() const { return isNumber() || isDateTime(); }

    double numberValue() const { return m_number; }   // number, date-time; 1/0 for booleans
    const QString &textValue() const & { return m_text; }
    QString textValue() && { return std::move(m_text); } // a value about to go gives its text away
    bool booleanValue() const { return m_number != 0; }
    ErrorCode errorCode() const { return m_error; }

    // The cell's text: stored value as plain text (numbers in plain decimal form,
    // dates as date text, booleans by name, errors as empty text).
    QString toCellText() const;

    friend bool operator==(const Value &a, const Value &b);

private:
    ValueKind m_kind = ValueKind::Empty;
    ErrorCode m_error = ErrorCode::None;
    double m_number = 0;
    QString m_text;
};

// 15 significant digits in plain decimal form, never an exponent: 2145550100 gives
// "2145550100", 0.1+0.2 gives "0.3", -0 gives "0".
QString plainNumberText(double v);

// Serial numbers of the 1900 date system, including its phantom 1900-02-29 (60).
bool serialFromDate(int year, int month, int day, double *serial);
double serialFromDateTime(const QDateTime &dt);
// The date part; invalid for serials below 1 and for the phantom day.
QDate dateFromSerial(double serial);
// "yyyy-MM-dd", "HH:mm:ss" or both, depending on which parts the serial has.
QString dateTimeText(double serial);

} // namespace sheet
