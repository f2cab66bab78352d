#pragma once

#include <QString>

class TQuery;

// The digest an account's password is stored and compared as. The server's
// PASSWORD() is used where it has one; where it has none (MySQL 8.0.11 and
// later removed it), the same digest is made here and bound as a value.
namespace PasswordDigest {

// '*' and the upper-case hex of SHA1 over the binary SHA1 of the password's
// UTF-8 bytes: what PASSWORD() returns for the native format (and the
// empty text for the empty password, as it does).
QString Native(const QString& password);

// The SQL expression for the stored digest of `password`, with what it needs
// bound to the parameter `name` of `query`: "PASSWORD(:name)" with the
// password, or ":name" with its digest. The server is asked once per link.
QString Expression(TQuery& query, const QString& name, const QString& password);

// For tests: make the digest here even where the server has PASSWORD().
void SetClientSideForTesting(bool clientSide);

} // namespace PasswordDigest
