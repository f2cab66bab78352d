#pragma once

#include <QString>

// The names of an isolated deployment, where each user signs in to the
// database with an account of their own and reaches only their
// organisation's schema of views. The program and the operator's tool derive
// them the same way, from the deployment's database and the user's ID or the
// organisation's code, so that nothing of them need be kept elsewhere.
// Hashed, because IDs are e-mail addresses and codes free text that the
// server would refuse as names or that would clash once cut to its limits.
namespace Isolation {

// Names of schemas are at most 64 characters: the database's name, the
// separator and 16 hex digits must fit.
inline constexpr int MaxDatabaseNameLength = 64 - 5 - 16;

// The database account of a user ID, as sign-in compares IDs (any letter case).
QString AccountName(const QString& database, const QString& userId);
// The role that holds an organisation's rights.
QString RoleName(const QString& database, const QString& churchCode);
// The organisation's schema of views and procedures: SchemaPrefix and a hash.
QString SchemaName(const QString& database, const QString& churchCode);
QString SchemaPrefix(const QString& database);
// The account whose rights the views and procedures run with; it never signs in.
QString DefinerName(const QString& database);
// Registration's schema (one procedure to check an ID, one to register) and
// the account that may run those and nothing else.
QString RegistrarSchema(const QString& database);
QString RegistrarName(const QString& database);
// Every desktop account's name starts so.
QString AccountPrefix();
QString RolePrefix();

} // namespace Isolation
