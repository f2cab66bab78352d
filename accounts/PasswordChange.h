#pragma once

#include <QString>

class TQuery;

// The password change without its dialog.
namespace PasswordChange {

// The demonstration organisation, whose password is never changed here.
inline constexpr char16_t TestChurchCode[] = u"test_0000";

// Stores the digest of newPassword (trimmed) for the administrator account of this
// organisation and user ID (trimmed, as the sign-in matches it). Returns the
// rows matched: 0 means nothing was changed. Database errors are thrown.
qint64 UpdatePassword(TQuery& query, const QString& churchcode, const QString& userId,
                      const QString& newPassword);

} // namespace PasswordChange
