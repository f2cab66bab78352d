#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class TQuery;

// The account registration without its window: the entry checks, the
// duplicate query, the account row and its insert, and the notice text.
namespace Registration {

// True when every character is one of 0-9; the empty text counts as digits.
bool IsAllDigits(const QString& text);

// The entries of the registration window, as typed.
struct Entries
{
    QString id; // e-mail address, the user ID
    QString password;
    QString confirmation;
    QString code; // four digits, second half of the organisation key
    QString name; // the administrator's name
    QString countryCode;
    QString number;
};

// The box that takes the focus after a refusal; None leaves it where it is.
enum class Field
{
    None,
    Id,
    Password,
    Confirmation,
    Code,
    Name,
    CountryCode
};

struct Refusal
{
    QString message;
    Field focus;
};

// The user ID as it is checked, looked up and stored: leading and trailing
// characters at or below U+0020 removed, as the sign-in removes them.
QString UserId(const Entries& entries);

// True when any CodeList row, of any kind, holds this user ID.
// Database errors are thrown.
bool EmailExists(TQuery& query, const QString& userId);

// The duplicate check of the ID box: a refusal or the all-clear, whose
// message is shown the same way (warning) with the focus on the password.
Refusal DuplicateCheck(TQuery& query, const Entries& entries);

// The checks before an application, in their order; the first failure, or
// nothing when all pass. The last check asks the database.
std::optional<Refusal> ValidateInput(TQuery& query, const Entries& entries);

// The CodeList row an application creates.
struct AccountRow
{
    QString id;
    QString password;    // stored as PasswordDigest makes it
    QString replyNumber; // "+", country code, number
    QString name;
    QString churchcode; // ID "_" code
    QDateTime createdAt;
};
AccountRow MakeAccountRow(const Entries& entries, const QDateTime& now);

// Inserts the row. Reports which stage failed instead of throwing, because
// the window answers each with its own message.
enum class InsertResult
{
    Done,
    PrepareFailed,
    ExecuteFailed,
    Exists, // another registration of the ID came first
    Busy,   // another registration of the ID holds it too long
};
InsertResult InsertAccount(TQuery& query, const AccountRow& row);

// The insert, safe against a registration of the same ID from another
// client at the same moment: a lock named after the ID is held from the
// check that the ID is free until the insert is done, so that of two
// registrations one inserts and the other finds the ID taken. On an
// isolated (registrar's) link, registration's procedure does both in one
// transaction, and refuses an organisation code that is taken too.
InsertResult RegisterAccount(TQuery& query, const AccountRow& row);

// The question asked before an application.
QString ConfirmationText();
// The SMS sent to the new administrator.
QString NoticeText(const QString& userId);

} // namespace Registration
