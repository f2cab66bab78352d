#pragma once

#include <QString>
#include <QList>
#include <QStringList>

// The statements that give an isolated deployment its shape. The tables stay
// in the deployment's database, where no desktop account has any right; each
// organisation has a schema of its own holding views of the tables that show
// its rows only (and refuse any row of another's, WITH CHECK OPTION), and the
// procedures through which alone its balance changes. A role per
// organisation holds the rights on that schema, and each of its users'
// accounts has the role as its default: the server's own privilege check
// decides who sees what, whatever name a client types.
namespace AccessLayer {

// `name` with its backquotes doubled.
QString Ident(const QString& name);
// 'text' for a session without NO_BACKSLASH_ESCAPES (the tool sets its own).
QString Literal(const QString& text);
// 'user'@'host'
QString Account(const QString& user, const QString& host);

// The tables the program and the operator use, in the order views are made.
// Each has a churchcode column but the last, the record of migrations,
// which every organisation may read.
const QStringList& Tables();
// The migration that makes each table, for a database that lacks one.
QString MigrationOf(const QString& table);

// The account the views and procedures run as, and its rights on the tables.
QStringList DefinerStatements(const QString& database);

// The organisation's schema, role, views, rights and procedures.
// `codeListColumns`: CodeList's columns as the database has them; every one
// but the password digest may be read; none may be written.
QStringList OrganisationStatements(const QString& database, const QString& churchCode,
                                   const QStringList& codeListColumns);

// Registration's schema and its two procedures: whether an ID (or an
// organisation's code) is taken, and a new organisation's account row, made
// only where neither is, inside one transaction; its access comes from the
// operator (add-organisation).
QStringList RegistrarStatements(const QString& database);
// What an organisation's role may run in its schema.
QStringList DesktopProcedures();
// What the registrar's account may run.
QStringList RegistrarProcedures();

// A user's account from the digest stored for them, with the organisation's
// role as its default. An existing account keeps its password: it may be
// newer than the stored digest (see the password change).
QStringList AccountStatements(const QString& database, const QString& host, const QString& userId,
                              const QString& digest, const QString& churchCode);

// What an organisation's role holds on each view of its schema, and nothing
// more: whole-table rights, and one right on some columns ("*": every
// column but the password digest).
struct RoleGrant
{
    QString table;
    QStringList privileges;
    QString columnPrivilege;
    QStringList columns;
};
const QList<RoleGrant>& RoleGrants();
// Whether the role may hold this right on this view, or on this column of it.
bool TableMayBe(const QString& table, const QString& privilege);
bool ColumnMayBe(const QString& table, const QString& privilege, const QString& column);

// Whether a stored digest can become an account's password as it is: "*" and
// 40 hex digits, as the server's PASSWORD() makes it. The old 16-digit kind
// cannot; such users need a new password from the operator.
bool UsableDigest(const QString& digest);

} // namespace AccessLayer
