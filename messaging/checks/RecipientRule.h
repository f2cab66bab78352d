#pragma once

#include <QString>

#include <optional>

// Which rows of the sheet a batch sends to, and the check of a number that
// stops a batch before anything is sent.
namespace RecipientRule {

// A row is a recipient when its column B text is longer than 8 characters.
bool IsRecipientNumber(const std::optional<QString>& number);
// The last four characters of a recipient number must read as a whole
// number; CheckNumberTail throws AppError "'xxxx' is not a valid integer
// value" otherwise.
bool NumberTailReads(const QString& number);
void CheckNumberTail(const QString& number);

} // namespace RecipientRule
