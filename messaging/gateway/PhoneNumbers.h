#pragma once

#include <QString>

#include <optional>

// A recipient's number as a sheet or a box holds it, as the gateway is sent
// it, and as numbers are compared: one place for each.
namespace PhoneNumbers {

// The number's digits once the blanks, dashes, dots and brackets people write
// in it are gone; none when anything else is left.
std::optional<QString> Digits(const QString& cellText);
// The number a cell's text is sent to: "+1" and its ten digits, however
// they are written; any other text is sent as "+1" and the text as it
// stands (the gateway refuses it). A cell of ten digits is sent as it was.
QString Destination(const QString& cellText);
// Whether the text is a number as the gateway writes one: "+", a first
// digit that is not 0, and 15 digits at most.
bool IsE164(const QString& number);
// The key numbers are compared by, however written: "213-555-0100" is
// "+12135550100"; a number that already starts with "+" keeps its own
// country code. Empty for a text without digits.
QString Key(const QString& number);

} // namespace PhoneNumbers
