#pragma once

#include "sheet/model/Value.h"

#include <QString>
#include <QStringView>

namespace sheet {

// What a typed text becomes in a cell.
struct TypedContent {
    enum class Kind { Empty, Formula, Number, DateTime, Text };
    Kind kind = Kind::Empty;
    QString text;          // Formula: the formula without "="; Text: the text as typed
    double number = 0;     // Number, DateTime (serial)
    QString numberFormat;  // a format the typing implies ("0%", "#,##0"); empty for none
};

// Typing semantics: "=" followed by a formula that parses gives a formula; a number
// or a date gives that value; everything else stays text exactly as typed. Numbers
// that would lose anything a person typed stay text: a leading zero ("010..."), a
// leading "+" ("+1214..."), or more than 15 significant digits.
TypedContent interpretTypedText(const QString &text);

struct NumberText {
    double value = 0;
    bool percent = false;
    bool grouped = false;      // thousands separators were used
    bool leadingPlus = false;
    bool leadingZero = false;  // an integer part of two or more digits starting with 0
    int significantDigits = 0;
    int decimals = 0;
};

// Reads a number the way spreadsheets convert text: surrounding blanks, a sign or
// brackets for negatives, thousands separators in groups of three, decimals, an
// exponent and a trailing percent sign.
bool parseNumberText(QStringView text, NumberText *out);
bool parseNumberText(QStringView text, double *value);

// Reads "2024-03-05", "2024/3/5", "2024.3.5", optionally followed by a time, or a
// time alone ("9:30", "14:30:15", "2:30 PM"), to a date serial.
bool parseDateTimeText(QStringView text, double *serial);

} // namespace sheet
