#pragma once

#include "sheet/model/Value.h"

#include <QString>

namespace sheet {

// Formats values through spreadsheet number format codes ("0.00", "#,##0",
// "0%", "yyyy-mm-dd hh:mm", "000-0000-0000", up to four ";" sections,
// quoted literals, [colour] tags). Used for the grid's display and by TEXT().
class NumberFormat
{
public:
    static QString format(const Value &value, const QString &code);
    // The grid's "General" display of a number: plain digits when they fit in
    // 11 characters, else rounded or in scientific form.
    static QString general(double v);
    // Whether the code shows a date or time (its sections hold y, m, d, h or s codes).
    static bool isDateTimeFormat(const QString &code);
};

} // namespace sheet
