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
// Isolated, the user's own database account gets the new password first (it
// is what signs in; SET PASSWORD commits on its own), then the stored digest
// follows; should that fail, the next sign-in writes it. The link's
// parameters then carry the new password, for any link opened after.
qint64 UpdatePassword(TQuery& query, const QString& churchcode, const QString& userId,
                      const QString& newPassword);

// Isolated: stores `digest` as the operator's copy for the signed-in user
// (the procedure takes only the row whose ID names the caller's account).
void StoreDigest(TQuery& query, const QString& userId, const QString& digest);

} // namespace PasswordChange
