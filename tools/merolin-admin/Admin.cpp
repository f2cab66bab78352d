/*
 * Sets up, changes and audits a MariaDB deployment in which each organisation reaches only its own
 * rows. Settings come from an ini file; the statements come from AccessLayer and run over one
 * operator's link, which the methods share along with the settings and the output stream. Setting
 * up goes through Ready, then makes the definer, registration, each organisation's schema and
 * role, and last the users' accounts. The audit reads the server's privilege tables, then signs in
 * with short-lived accounts to see what is really allowed or refused. Prepare must have run on the
 * link before a statement with quoted text is sent. Results are 0 for done, 1 for something left
 * out or open, 2 for a condition that stopped the work.
 */
#include "Admin.h"

#include "AccessLayer.h"

#include "accounts/PasswordDigest.h"
#include "data/DataModule.h"
#include "data/Isolation.h"
#include "data/SchemaRecord.h"
#include "platform/AppError.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

using namespace Qt::StringLiterals;
using AccessLayer::Account;
using AccessLayer::Ident;
using AccessLayer::Literal;

namespace {
// The first field of each row, for queries that select one column; the query must be open already.
QStringList column(TQuery& q)
{
    QStringList values;
    for (int row = 0; row < q.RecordCount(); ++row)
        values << q.Value(row, 0).toString();
    return values;
}
} // namespace

// The first setting that is missing or malformed throws, so a caller never gets a half-filled
// configuration.
TAdminConfig TAdminConfig::Load(const QString& path)
{
    if (!QFileInfo(path).isReadable())
        throw AppError(u"cannot read %1"_s.arg(path));
    // A key that is there but empty counts as missing: "Server=" is refused just as an absent
    // Server is.
    auto required = [&](const QString& key) {
        const auto value = IniFile::read(path, u"Database"_s, key);
        if (!value || value->isEmpty())
            throw AppError(u"%1: [Database] %2 is missing"_s.arg(path, key));
        return *value;
    };
    // An empty value falls back as an absent one does, so "Port=" means 3306.
    auto optional = [&](const QString& section, const QString& key, const QString& fallback) {
        const auto value = IniFile::read(path, section, key);
        return value && !value->isEmpty() ? *value : fallback;
    };
    TAdminConfig c;
    c.Server = required(u"Server"_s);
    bool ok = false;
    c.Port = optional(u"Database"_s, u"Port"_s, u"3306"_s).toInt(&ok);
    // toInt() clears ok for text such as "3306x", while 0 and 65536 convert well and are stopped
    // by the range.
    if (!ok || c.Port <= 0 || c.Port > 65535)
        throw AppError(u"%1: [Database] Port is not a port number"_s.arg(path));
    c.Database = required(u"Database"_s);
    c.User = required(u"User"_s);
    c.Password = required(u"Password"_s);
    // The fallback is the value the new object already holds, so the defaults of TlsMode and
    // AccountHost are kept in the struct's declaration and not here.
    c.TlsMode = optional(u"Database"_s, u"TlsMode"_s, c.TlsMode);
    c.TlsCaFile = optional(u"Database"_s, u"TlsCaFile"_s, QString());
    c.AccountHost = optional(u"Isolation"_s, u"AccountHost"_s, c.AccountHost);
    return c;
}

// User, password and database are arguments, not the configured ones, so that TryAs can reach the
// same server under the same TLS settings as a temporary account with no default database.
QStringList TAdminConfig::LinkParams(const QString& user, const QString& password, const QString& database) const
{
    return {u"DriverID=MySQL"_s,        u"Server="_s + Server,       u"Port="_s + QString::number(Port),
            u"Database="_s + database,  u"User_Name="_s + user,      u"Password="_s + password,
            u"CharacterSet=utf8"_s,     u"TlsMode="_s + TlsMode,     u"TlsCaFile="_s + TlsCaFile};
}

TAdmin::TAdmin(TConnection& link, TAdminConfig config, QTextStream& out)
    : m_link(link), m_config(std::move(config)), m_out(out)
{
}

// The setting belongs to the session, so it lasts as long as this link and is needed again on a
// new one. Literal() writes a\b as 'a\\b'; under NO_BACKSLASH_ESCAPES the server would keep both
// backslashes. Running it twice changes nothing more, which is why both AddOrganisation and the
// Ready it leads to may call it.
void TAdmin::Prepare()
{
    // The statements' texts quote with backslashes doubled.
    m_link.ExecDirect(u"SET SESSION sql_mode = REPLACE(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')"_s);
}

// Statements run in the order given, as later ones name what earlier ones made. A failing one
// throws and ends the run there; what ran before it stays, since the server commits CREATE, GRANT
// and the like at once. The builders therefore use IF NOT EXISTS and OR REPLACE, so that a run can
// be repeated. `secret` and `shown` matter for a dry run alone.
void TAdmin::Run(const QStringList& statements, bool dryRun, const QString& secret, const QString& shown)
{
    for (const QString& sql : statements) {
        if (dryRun) {
            QString text = sql;
            // Replacing an empty string would insert `shown` between all the characters of the
            // statement.
            if (!secret.isEmpty())
                text.replace(secret, shown);
            m_out << text << u";\n"_s;
            continue;
        }
        m_link.ExecDirect(sql);
    }
    m_out.flush();
}

// Names are compared in lower case on both sides, because a server may keep table names folded. An
// entry carries the file that makes the table, such as "smsinbox (004_replies.sql)", and the
// entries follow the order of AccessLayer::Tables().
QStringList TAdmin::MissingTables()
{
    TQuery q(&m_link, u"Tables"_s);
    q.AddSQL(u"select table_name from information_schema.tables where table_schema = :db"_s);
    q.BindText(u"db"_s, m_config.Database);
    q.Open();
    QSet<QString> present;
    for (int row = 0; row < q.RecordCount(); ++row)
        present.insert(q.Value(row, 0).toString().toLower());
    QStringList missing;
    for (const QString& table : AccessLayer::Tables())
        if (!present.contains(table.toLower()))
            missing << u"%1 (%2)"_s.arg(table, AccessLayer::MigrationOf(table));
    return missing;
}

QStringList TAdmin::Organisations()
{
    TQuery q(&m_link, u"Organisations"_s);
    // An organisation exists here by having an account row in CodeList; there is no separate list
    // of them. A NULL code is dropped too, since NULL <> '' is not true.
    q.AddSQL(u"select distinct churchcode from CodeList where CodeID = 3 and churchcode <> '' order by churchcode"_s);
    q.Open();
    QStringList codes;
    for (int row = 0; row < q.RecordCount(); ++row)
        codes << q.Value(row, 0).toString();
    return codes;
}

// A null code asks for the users of every organisation. The test is isNull(), not isEmpty(): an
// empty but non-null code adds the condition and finds nobody, rather than returning everyone.
QList<TAdmin::User> TAdmin::Users(const QString& churchCode)
{
    TQuery q(&m_link, u"Users"_s);
    q.AddSQL(u"select CodeFValue, CodeSValue, churchcode from CodeList"_s);
    q.AddSQL(u"where CodeID = 3 and CodeFValue <> '' and churchcode <> ''"_s);
    if (!churchCode.isNull()) {
        q.AddSQL(u"and churchcode = :churchcode"_s);
        q.BindText(u"churchcode"_s, churchCode);
    }
    q.AddSQL(u"order by id"_s);
    q.Open();
    QList<User> users;
    // The braces fill User by position, so the select list and the struct's fields (ID, digest,
    // organisation) must keep the same order.
    for (int row = 0; row < q.RecordCount(); ++row)
        users.append({q.Value(row, 0).toString(), q.Value(row, 1).toString(), q.Value(row, 2).toString()});
    return users;
}

// Read from the server because the role gets SELECT on CodeList column by column:
// OrganisationStatements passes each name through ColumnMayBe, which leaves out CodeSValue. A
// column added to CodeList later can be read by the organisations only after isolate has run
// again.
QStringList TAdmin::CodeListColumns()
{
    TQuery q(&m_link, u"Columns"_s);
    q.AddSQL(u"select column_name from information_schema.columns where table_schema = :db"_s);
    q.AddSQL(u"and table_name = 'CodeList' order by ordinal_position"_s);
    q.BindText(u"db"_s, m_config.Database);
    q.Open();
    QStringList columns;
    for (int row = 0; row < q.RecordCount(); ++row)
        columns << q.Value(row, 0).toString();
    return columns;
}

// An account is the pair of name and host: the same name under another host does not count.
// count(*) gives one row even when nothing matches, so Value(0, 0) is there to read.
bool TAdmin::AccountExists(const QString& account)
{
    TQuery q(&m_link, u"AccountExists"_s);
    q.AddSQL(u"select count(*) from mysql.user where User = :user and Host = :host"_s);
    q.BindText(u"user"_s, account);
    q.BindText(u"host"_s, m_config.AccountHost);
    q.Open();
    return q.Value(0, 0).toLongLong() > 0;
}

// Compares what the role holds on the server with what RoleGrants() and DesktopProcedures() allow,
// and returns one REVOKE for each right beyond that. Nothing is changed here: Isolate runs the
// result, CheckAccounts reports it. For example, DELETE on smslog is not in the layout and gives a
// REVOKE, while UPDATE on smsdelivery's status column is and gives none.
QStringList TAdmin::ExtraRights(const QString& churchCode)
{
    const QString schema = Isolation::SchemaName(m_config.Database, churchCode);
    const QString role = Isolation::RoleName(m_config.Database, churchCode);
    TQuery q(&m_link, u"RoleRights"_s);
    // The three selects are made one shape: an empty t marks a right on the whole schema, an empty
    // c a right on a whole view, and both filled a right on one column. The loop below tells the
    // levels apart by these marks.
    q.AddSQL(u"select '' as t, '' as c, privilege_type from information_schema.schema_privileges"_s);
    q.AddSQL(u" where table_schema = :s1 and grantee = :g1"_s);
    q.AddSQL(u"union all select table_name, '', privilege_type from information_schema.table_privileges"_s);
    q.AddSQL(u" where table_schema = :s2 and grantee = :g2"_s);
    q.AddSQL(u"union all select table_name, column_name, privilege_type from information_schema.column_privileges"_s);
    q.AddSQL(u" where table_schema = :s3 and grantee = :g3"_s);
    for (const QString& n : {u"1"_s, u"2"_s, u"3"_s}) {
        q.BindText(u"s"_s + n, schema);
        q.BindText(u"g"_s + n, Account(role, QString()));
    }
    q.Open();
    QStringList revokes;
    // Rights to run procedures are not in information_schema.
    TQuery p(&m_link, u"RoleRoutines"_s);
    // A role is kept in this table under an empty Host, which sets it apart from a user of the
    // same name.
    p.AddSQL(u"select Routine_name from mysql.procs_priv where User = :role and Host = '' and Db = :schema"_s);
    p.BindText(u"role"_s, role);
    p.BindText(u"schema"_s, schema);
    p.Open();
    for (const QString& routine : column(p))
        if (!AccessLayer::DesktopProcedures().contains(routine, Qt::CaseInsensitive))
            revokes << u"REVOKE EXECUTE ON PROCEDURE %1.%2 FROM %3"_s.arg(Ident(schema), Ident(routine), Ident(role));
    for (int row = 0; row < q.RecordCount(); ++row) {
        const QString table = q.Value(row, 0).toString();
        const QString column = q.Value(row, 1).toString();
        const QString privilege = q.Value(row, 2).toString();
        // The layout gives the role rights on single views, columns and procedures, never on the
        // schema as a whole, so a right at this level is surplus whatever it is.
        if (table.isEmpty())
            revokes << u"REVOKE %1 ON %2.* FROM %3"_s.arg(privilege, Ident(schema), Ident(role));
        else if (column.isEmpty() && !AccessLayer::TableMayBe(table, privilege))
            revokes << u"REVOKE %1 ON %2.%3 FROM %4"_s.arg(privilege, Ident(schema), Ident(table), Ident(role));
        else if (!column.isEmpty() && !AccessLayer::ColumnMayBe(table, privilege, column))
            revokes << u"REVOKE %1 (%2) ON %3.%4 FROM %5"_s.arg(privilege, Ident(column), Ident(schema), Ident(table),
                                                                Ident(role));
    }
    return revokes;
}

// Finds a role of another organisation on the account, or returns an empty string. Isolate asks
// before granting, because a second role would let one account into two organisations. The prefix
// is compared with left() and not LIKE, where an underscore would match any character.
QString TAdmin::RoleHeld(const QString& account, const QString& churchCode)
{
    TQuery q(&m_link, u"RoleHeld"_s);
    q.AddSQL(u"select Role from mysql.roles_mapping where User = :user and Host = :host"_s);
    q.AddSQL(u"and left(Role, :n) = :prefix and Role <> :own"_s);
    q.BindText(u"user"_s, account);
    q.BindText(u"host"_s, m_config.AccountHost);
    q.BindInteger(u"n"_s, Isolation::RolePrefix().size());
    q.BindText(u"prefix"_s, Isolation::RolePrefix());
    q.BindText(u"own"_s, Isolation::RoleName(m_config.Database, churchCode));
    q.Open();
    return q.RecordCount() > 0 ? q.Value(0, 0).toString() : QString();
}

// The organisation schemas that exist on the server, known by their prefix. Check and
// CheckAccounts use it to tell an organisation that is only registered from one whose schema has
// been made.
QSet<QString> TAdmin::IsolatedSchemas()
{
    TQuery q(&m_link, u"Isolated"_s);
    q.AddSQL(u"select schema_name from information_schema.schemata where left(schema_name, :n) = :prefix"_s);
    const QString prefix = Isolation::SchemaPrefix(m_config.Database);
    q.BindInteger(u"n"_s, prefix.size());
    q.BindText(u"prefix"_s, prefix);
    q.Open();
    const QStringList names = column(q);
    return QSet<QString>(names.begin(), names.end());
}

int TAdmin::Isolate(bool dryRun) { return Isolate(Organisations(), dryRun); }

// The code must be spelled as the account row has it, since contains() minds letter case. Prepare
// is called here because Organisations() runs before Ready does. The result is then that of
// Isolate for this one organisation.
int TAdmin::AddOrganisation(const QString& churchCode, bool dryRun)
{
    Prepare();
    if (!Organisations().contains(churchCode)) {
        m_out << u"No organisation %1: its account row (CodeList, CodeID 3) comes first, from the program's "
                 u"registration or the operator.\n"_s.arg(churchCode);
        return 2;
    }
    return Isolate({churchCode}, dryRun);
}

// The conditions for any change of the layout, checked from the most basic up; the first that
// fails is explained in the output and gives 2. The order matters: the tables must be known to
// exist before schema_migrations is read. A dry run passes through here too, so it prints
// statements only for a database that could take them.
int TAdmin::Ready()
{
    Prepare();
    TQuery version(&m_link, u"Version"_s);
    version.AddSQL(u"select version()"_s);
    version.Open();
    if (!version.Value(0, 0).toString().contains(u"MariaDB"_s, Qt::CaseInsensitive)) {
        m_out << u"The server is not MariaDB (%1). Isolated deployments make each user's account from the stored "
                 u"mysql_native_password digest, which MySQL 8.4 disables by default.\n"_s.arg(
                     version.Value(0, 0).toString());
        return 2;
    }
    if (m_config.Database.size() > Isolation::MaxDatabaseNameLength) {
        m_out << u"The database's name is longer than %1 characters: the organisations' schemas are named after it "
                 u"and would pass the server's limit of 64.\n"_s.arg(Isolation::MaxDatabaseNameLength);
        return 2;
    }
    if (const QStringList missing = MissingTables(); !missing.isEmpty()) {
        m_out << u"Tables missing, to be made first by these files of data/migrations: %1\n"_s.arg(
            missing.join(u", "_s));
        return 2;
    }
    // The program takes an isolated database to have every migration's work
    // (a view shows no index nor key it could look for).
    TQuery record(&m_link, u"Record"_s);
    record.AddSQL(u"select number from schema_migrations"_s);
    record.Open();
    QSet<int> done;
    for (int row = 0; row < record.RecordCount(); ++row)
        done.insert(record.Value(row, 0).toInt());
    QStringList toRun;
    // A file is matched to its record by its first three characters: "008_unit_grants.sql" gives
    // 8. A new file needs such a number and a place in this list, or an isolated database will be
    // accepted without it.
    for (const QString& file : SchemaRecord::Files() + QStringList{u"008_unit_grants.sql"_s, u"009_scheduled_messages.sql"_s})
        if (!done.contains(file.left(3).toInt()))
            toRun << file;
    if (!toRun.isEmpty()) {
        m_out << u"Migrations not recorded as run, to be run first (data/migrations): %1\n"_s.arg(toRun.join(u", "_s));
        return 2;
    }
    return 0;
}

// Builds the shared parts, then each organisation, and only then the accounts, since an account is
// granted a role that must exist. Users who cannot be given an account are reported and skipped
// without stopping the others; one or more of them makes the result 1. A repeated run renews
// views, procedures and grants and leaves existing passwords alone.
int TAdmin::Isolate(const QStringList& organisations, bool dryRun)
{
    if (const int ready = Ready())
        return ready;
    const QStringList columns = CodeListColumns();
    if (dryRun)
        m_out << u"-- the account the views and procedures run as\n"_s;
    Run(AccessLayer::DefinerStatements(m_config.Database), dryRun);
    if (dryRun)
        m_out << u"-- registration\n"_s;
    Run(AccessLayer::RegistrarStatements(m_config.Database), dryRun);

    QList<User> users;
    for (const QString& code : organisations) {
        if (dryRun)
            m_out << u"-- organisation %1\n"_s.arg(code);
        Run(AccessLayer::OrganisationStatements(m_config.Database, code, columns), dryRun);
        // Rights given by hand, or by an older layout, go.
        const QStringList revokes = ExtraRights(code);
        // In a dry run the list is drawn from the rights on the server as they stand; a role not
        // made yet has none, so nothing is printed for it.
        Run(revokes, dryRun);
        if (!dryRun && !revokes.isEmpty())
            m_out << u"organisation %1: %2\n"_s.arg(code, revokes.join(u"; "_s));
        if (!dryRun)
            m_out << u"organisation %1: schema %2\n"_s.arg(code, Isolation::SchemaName(m_config.Database, code));
        users += Users(code);
    }

    // One account per ID: two rows of one ID (in any letter case, or IDs the
    // server and the name's hash fold alike) would give one account two
    // organisations. Counted over every user, not only this run's.
    QHash<QString, int> perId;
    for (const User& user : Users())
        ++perId[Isolation::AccountName(m_config.Database, user.Id)];
    int leftOut = 0;
    for (const User& user : std::as_const(users)) {
        const QString account = Isolation::AccountName(m_config.Database, user.Id);
        // All rows that share the account are left out, not just the later ones, as nothing here
        // says which of them should own it. With two rows folding to one name the count is 2, and
        // both users appear in the output.
        if (perId.value(account) > 1) {
            m_out << u"user %1 (%2): left out, another row has the same ID; keep one and run again\n"_s.arg(
                user.Id, user.ChurchCode);
            ++leftOut;
            continue;
        }
        // This must come before AccountStatements, which puts the digest into the statement as it
        // is. An empty digest, as RemoveUser leaves it, ends here too, so a removed user does not
        // come back with the next run.
        if (!AccessLayer::UsableDigest(user.Digest)) {
            m_out << u"user %1 (%2): needs a new password (its stored digest is %3): "
                     u"merolin-admin --config FILE add-user %1\n"_s.arg(
                         user.Id, user.ChurchCode,
                         user.Digest.isEmpty() ? u"empty"_s : u"of the old 16-digit kind"_s);
            ++leftOut;
            continue;
        }
        if (const QString other = RoleHeld(account, user.ChurchCode); !other.isEmpty()) {
            m_out << u"user %1 (%2): left out, its account already holds the role %3 of another organisation; "
                     u"see which user it belongs to before anything else\n"_s.arg(user.Id, user.ChurchCode, other);
            ++leftOut;
            continue;
        }
        // Asked before the statements run: afterwards the account exists in either case, and the
        // message could not say whether its password was kept.
        const bool existed = !dryRun && AccountExists(account);
        // The secret is given exactly as AccountStatements writes it, in upper case and with its
        // quotes; otherwise Run would not find it and a dry run would print the digest.
        Run(AccessLayer::AccountStatements(m_config.Database, m_config.AccountHost, user.Id, user.Digest,
                                           user.ChurchCode),
            dryRun, Literal(user.Digest.toUpper()), u"'<the digest stored for %1>'"_s.arg(user.Id));
        if (!dryRun)
            m_out << u"user %1 (%2): account %3%4\n"_s.arg(user.Id, user.ChurchCode, Account(account, m_config.AccountHost),
                                                           existed ? u" (kept its password)"_s : QString());
    }
    m_out.flush();
    return leftOut > 0 ? 1 : 0;
}

// Gives one user a new password, whether or not the account exists. The organisation's layout is
// made again on the way, so this also works for one that was never isolated. Exactly one account
// row must have the ID; none or several give 2 before anything is changed.
int TAdmin::AddUser(const QString& userId, const QString& password)
{
    Prepare();
    TQuery q(&m_link, u"User"_s);
    q.AddSQL(u"select churchcode from CodeList where CodeID = 3 and CodeFValue = :id"_s);
    q.BindText(u"id"_s, TrimControls(userId));
    q.Open();
    if (q.RecordCount() != 1) {
        m_out << (q.RecordCount() == 0 ? u"No user %1 (CodeList, CodeID 3).\n"_s.arg(userId)
                                       : u"More than one row has the ID %1: keep one first.\n"_s.arg(userId));
        return 2;
    }
    // Tested after trimming because the digest below is made of the trimmed text: a password of
    // blanks alone would otherwise become the digest of an empty one.
    if (TrimControls(password).isEmpty()) {
        m_out << u"The new password is empty.\n"_s;
        return 2;
    }
    const QString churchCode = q.Value(0, 0).toString();
    // Sign-in compares the password without the blanks around it.
    const QString digest = PasswordDigest::Native(TrimControls(password));
    if (const int ready = Ready())
        return ready;
    Run(AccessLayer::DefinerStatements(m_config.Database), false);
    Run(AccessLayer::OrganisationStatements(m_config.Database, churchCode, CodeListColumns()), false);
    const QString account = Account(Isolation::AccountName(m_config.Database, userId), m_config.AccountHost);
    // The account first: it is what signs in. Should the stored digest not
    // follow, the user signs in with the new password all the same, and the
    // program writes the digest at the next sign-in.
    Run(AccessLayer::AccountStatements(m_config.Database, m_config.AccountHost, userId, digest, churchCode), false);
    // AccountStatements uses CREATE USER IF NOT EXISTS, which leaves the password of an existing
    // account as it was. This statement is what sets the new one in that case.
    m_link.ExecDirect(u"ALTER USER %1 IDENTIFIED BY PASSWORD %2"_s.arg(account, Literal(digest)));
    TQuery u(&m_link, u"Digest"_s);
    u.AddSQL(u"update CodeList set CodeSValue = :digest where CodeID = 3 and CodeFValue = :id"_s);
    u.BindText(u"digest"_s, digest);
    u.BindText(u"id"_s, TrimControls(userId));
    u.ExecSQL();
    m_out << u"user %1: new password set for %2\n"_s.arg(userId, account);
    m_out.flush();
    return 0;
}

// Makes the account that the desktops use for registration, or gives it a new password when it
// exists. Definer and procedures come first, as the grants at the end name the procedures.
int TAdmin::Registrar(const QString& password)
{
    if (const int ready = Ready())
        return ready;
    if (TrimControls(password).isEmpty()) {
        m_out << u"The registrar's password is empty.\n"_s;
        return 2;
    }
    Run(AccessLayer::DefinerStatements(m_config.Database), false);
    Run(AccessLayer::RegistrarStatements(m_config.Database), false);
    const QString name = Isolation::RegistrarName(m_config.Database);
    const QString account = Account(name, m_config.AccountHost);
    const QString digest = Literal(PasswordDigest::Native(TrimControls(password)));
    // CREATE does nothing for an account that is already there, so ALTER follows and both cases
    // end with the password just given.
    m_link.ExecDirect(u"CREATE USER IF NOT EXISTS %1 IDENTIFIED BY PASSWORD %2"_s.arg(account, digest));
    m_link.ExecDirect(u"ALTER USER %1 IDENTIFIED BY PASSWORD %2"_s.arg(account, digest));
    // The procedures are granted by name and not with EXECUTE on the whole schema, so one added
    // there later stays closed to this account until RegistrarProcedures() lists it.
    for (const QString& procedure : AccessLayer::RegistrarProcedures())
        m_link.ExecDirect(u"GRANT EXECUTE ON PROCEDURE %1.%2 TO %3"_s.arg(
            Ident(Isolation::RegistrarSchema(m_config.Database)), Ident(procedure), account));
    m_out << u"registrar %1: it may run %2 and nothing else. In the desktops' deployment file:\n"
             u"  [Database]\n  RegistrarUser=%3\n  RegistrarPassword=(the password just given)\n"_s.arg(
                 account, AccessLayer::RegistrarProcedures().join(u" and "_s), name);
    m_out.flush();
    return 0;
}

// The order counts: the account is dropped first so that no new link can be opened with it, then
// the open ones are ended, and the digest is cleared last. Were the links ended first, a desktop
// could sign in again before the drop.
int TAdmin::RemoveUser(const QString& userId)
{
    Prepare();
    const QString name = Isolation::AccountName(m_config.Database, userId);
    const QString account = Account(name, m_config.AccountHost);
    m_link.ExecDirect(u"DROP USER IF EXISTS %1"_s.arg(account));
    // Links the account has open keep working after it is dropped: they end now.
    TQuery links(&m_link, u"Links"_s);
    links.AddSQL(u"select id from information_schema.processlist where user = :user"_s);
    links.BindText(u"user"_s, name);
    links.Open();
    for (const QString& id : column(links)) {
        try {
            // The ID goes through a number and back, so nothing but an integer can enter the
            // statement's text.
            m_link.ExecDirect(u"KILL CONNECTION "_s + QString::number(id.toLongLong()));
        } catch (const TDatabaseError&) {
            // It ended meanwhile.
        }
    }
    // Without its digest the next isolate cannot make the account again; a
    // new password (add-user) can.
    TQuery digest(&m_link, u"ForgetDigest"_s);
    digest.AddSQL(u"update CodeList set CodeSValue = NULL where CodeID = 3 and CodeFValue = :id"_s);
    digest.BindText(u"id"_s, TrimControls(userId));
    digest.ExecSQL();
    m_out << u"user %1: account %2 removed and its links ended; the stored digest is cleared (add-user gives a new "
             u"password); the row and the history stay\n"_s.arg(userId, account);
    m_out.flush();
    return 0;
}

// Changes an organisation's balance and writes the note of it in one transaction, so that
// unit_grants and the balance cannot part. `units` may be negative to take units back, as long as
// the balance does not fall below zero.
int TAdmin::GrantUnits(const QString& churchCode, qint64 units, const QString& note)
{
    // Only this one table matters here; others may be missing. The joined text is searched because
    // the entries carry the file's name after the table's.
    if (const QStringList missing = MissingTables(); !missing.isEmpty() && missing.join(u' ').contains(u"unit_grants"_s)) {
        m_out << u"Table unit_grants missing: run data/migrations/008_unit_grants.sql first.\n"_s;
        return 2;
    }
    m_link.StartTransaction();
    try {
        TQuery q(&m_link, u"Grant"_s);
        q.AddSQL(u"update CodeList set Codelevel = coalesce(Codelevel, 0) + :units"_s);
        // The limit is part of the update itself, so no other change can slip in between test and
        // write. With a balance of 10 and units of -15 the sum is -5, no row matches and nothing
        // is written. A NULL balance counts as 0, so a first grant of 100 gives 100.
        q.AddSQL(u"where churchcode = :churchcode and Codeid = 3 and coalesce(Codelevel, 0) + :units2 >= 0"_s);
        q.BindInteger(u"units"_s, units);
        q.BindText(u"churchcode"_s, churchCode);
        q.BindInteger(u"units2"_s, units);
        q.ExecSQL();
        // Two account rows for one code would both have been raised by now, so the rollback is
        // needed before the refusal is reported.
        if (q.RowsAffected() != 1) {
            m_link.Rollback();
            m_out << (q.RowsAffected() == 0
                          ? u"No organisation %1 (CodeList, CodeID 3), or its balance would fall below zero.\n"_s.arg(
                                churchCode)
                          : u"Organisation %1 has more than one account row: nothing changed.\n"_s.arg(churchCode));
            return 2;
        }
        // Read inside the transaction, after its own update, so that balance_after is the balance
        // this grant produced.
        TQuery b(&m_link, u"Balance"_s);
        b.AddSQL(u"select Codelevel from CodeList where churchcode = :churchcode and Codeid = 3"_s);
        b.BindText(u"churchcode"_s, churchCode);
        b.Open();
        const qint64 balance = b.Value(0, 0).toLongLong();
        TQuery log(&m_link, u"GrantLog"_s);
        log.AddSQL(u"insert into unit_grants (churchcode, units, balance_after, granted_at, granted_by, note)"_s);
        log.AddSQL(u"values (:churchcode, :units, :balance, utc_timestamp(), current_user(), :note)"_s);
        log.BindText(u"churchcode"_s, churchCode);
        log.BindInteger(u"units"_s, units);
        log.BindInteger(u"balance"_s, balance);
        log.BindText(u"note"_s, note);
        log.ExecSQL();
        m_link.Commit();
        m_out << u"organisation %1: %2 units, balance now %3\n"_s.arg(churchCode).arg(units).arg(balance);
    } catch (...) {
        // A failure of the log entry takes the balance change back as well; the caller still gets
        // the exception.
        m_link.Rollback();
        throw;
    }
    m_out.flush();
    return 0;
}


// Looks through the server's privilege tables for anyone but the expected holders, in three
// passes: rights on the tables and schemas, rights to run procedures, and rights on every
// database. The first two add a finding for each unexpected holder. In the third, desktop
// accounts, roles and PUBLIC are findings, while the other holders are printed as administrators
// and do not affect Check's result.
void TAdmin::CheckGrants(QStringList& findings)
{
    const QString db = m_config.Database;
    const QString definer = Account(Isolation::DefinerName(db), u"localhost"_s);
    const QString prefix = Isolation::SchemaPrefix(db);
    // Every right on the tables, on the database or on its columns, and every
    // right on an organisation's schema, by whom.
    TQuery q(&m_link, u"Rights"_s);
    q.AddSQL(u"select grantee, table_schema, '*' as t, privilege_type from information_schema.schema_privileges"_s);
    q.AddSQL(u" where table_schema = :db1 or table_schema like :org1"_s);
    q.AddSQL(u"union select grantee, table_schema, table_name, privilege_type from information_schema.table_privileges"_s);
    q.AddSQL(u" where table_schema = :db2 or table_schema like :org2"_s);
    q.AddSQL(u"union select grantee, table_schema, concat(table_name, '.', column_name), privilege_type"_s);
    q.AddSQL(u" from information_schema.column_privileges where table_schema = :db3 or table_schema like :org3"_s);
    QString like = prefix;
    // The prefix has to match literally, and an underscore in LIKE stands for any one character:
    // "ab_" becomes "ab\_" before the closing % is added. Backslashes are doubled first; done
    // last, that step would also double the ones just put before _ and %.
    like.replace(u'\\', u"\\\\"_s).replace(u'_', u"\\_"_s).replace(u'%', u"\\%"_s);
    for (const QString& n : {u"1"_s, u"2"_s, u"3"_s}) {
        q.BindText(u"db"_s + n, db);
        q.BindText(u"org"_s + n, like + u'%');
    }
    q.Open();
    QHash<QString, QString> roleOfSchema;
    // Only schemas whose organisation still has an account row get an entry. For any other schema
    // with the prefix no holder is expected, so even its former role is reported.
    for (const QString& code : Organisations())
        roleOfSchema.insert(Isolation::SchemaName(db, code), Account(Isolation::RoleName(db, code), QString()));
    QMap<QString, QStringList> open; // grantee and where -> rights
    for (int row = 0; row < q.RecordCount(); ++row) {
        const QString grantee = q.Value(row, 0).toString();
        const QString schema = q.Value(row, 1).toString();
        const QString where = schema + u'.' + q.Value(row, 2).toString();
        if (grantee == definer)
            continue;
        // In the main database the definer alone is expected, and it was passed over above;
        // whoever else holds a right there is listed.
        if (schema != db) {
            // A role shows as 'role'@'': the organisation's own is expected.
            const QString expected = roleOfSchema.value(schema);
            // Both spellings of a role are accepted, with and without the empty host: 'r'@'' and
            // 'r'.
            if (!expected.isEmpty() && (grantee == expected || grantee == expected.left(expected.indexOf(u'@'))))
                continue;
        }
        open[grantee + u" on "_s + where] << q.Value(row, 3).toString();
    }
    for (auto it = open.cbegin(); it != open.cend(); ++it)
        findings << u"%1: %2%3"_s.arg(it.key(), it.value().join(u", "_s),
                                      it.key().contains(u" on "_s + db + u'.')
                                          ? u" (whoever holds this account's password reads or changes every "
                                            u"organisation's rows; remove the right once every desktop signs in "
                                            u"with its own account)"_s
                                          : u" (another than the organisation's role reaches its schema)"_s);

    // Rights to run procedures, by whom: an organisation's own role in its
    // schema, registration's account in registration's.
    TQuery r(&m_link, u"Routines"_s);
    r.AddSQL(u"select User, Host, Db, Routine_name from mysql.procs_priv"_s);
    r.AddSQL(u"where Db = :db or Db = :registrar or left(Db, :n) = :prefix"_s);
    r.BindText(u"db"_s, db);
    r.BindText(u"registrar"_s, Isolation::RegistrarSchema(db));
    r.BindInteger(u"n"_s, prefix.size());
    r.BindText(u"prefix"_s, prefix);
    r.Open();
    for (int row = 0; row < r.RecordCount(); ++row) {
        const QString user = r.Value(row, 0).toString();
        const QString host = r.Value(row, 1).toString();
        const QString schema = r.Value(row, 2).toString();
        const QString routine = r.Value(row, 3).toString();
        const QString grantee = Account(user, host);
        if (schema == Isolation::RegistrarSchema(db) && user == Isolation::RegistrarName(db))
            continue;
        if (host.isEmpty() && roleOfSchema.value(schema) == grantee)
            continue; // the organisation's own role (what it holds beyond the layout is said below)
        if (user.startsWith(u"mrl_p_"_s))
            continue; // a check's own temporary account
        findings << u"%1 may run %2.%3 (another than the one the layout gives it to)"_s.arg(grantee, schema, routine);
    }

    TQuery g(&m_link, u"Global"_s);
    // USAGE is how the server shows an account without global rights; without this condition
    // ordinary accounts would be listed too.
    g.AddSQL(u"select distinct grantee from information_schema.user_privileges where privilege_type <> 'USAGE'"_s);
    g.AddSQL(u"order by grantee"_s);
    g.Open();
    QStringList administrators;
    for (const QString& grantee : column(g)) {
        if (grantee.startsWith(u"'"_s + Isolation::AccountPrefix()) || grantee.startsWith(u"'"_s + Isolation::RolePrefix()))
            findings << u"%1 has rights on every database: a desktop's account or role must have none"_s.arg(grantee);
        else if (grantee.startsWith(u"'PUBLIC'"_s))
            findings << u"PUBLIC has rights on every database: every account has them"_s;
        else
            administrators << grantee;
    }
    m_out << u"administrators (rights on every database): %1\n"_s.arg(
        administrators.isEmpty() ? u"none visible"_s : administrators.join(u", "_s));
}

// Compares roles and accounts with the users in CodeList. Surplus rights, anonymous accounts and
// strangers holding an organisation's role are findings. A user without an account is only
// mentioned in the output, as that opens nothing, and Check may still return 0.
void TAdmin::CheckAccounts(QStringList& findings)
{
    for (const QString& code : Organisations())
        for (const QString& revoke : ExtraRights(code))
            findings << u"organisation %1: its role holds more than the layout gives (merolin-admin isolate takes it "
                        u"back: %2)"_s.arg(code, revoke);

    TQuery anonymous(&m_link, u"Anonymous"_s);
    anonymous.AddSQL(u"select Host from mysql.user where User = '' and is_role = 'N'"_s);
    anonymous.Open();
    for (const QString& host : column(anonymous))
        findings << u"anonymous account ''@'%1': anyone may connect with any name and no password "
                    u"(DROP USER ''@'%1')"_s.arg(host);

    const QString db = m_config.Database;
    const QSet<QString> isolated = IsolatedSchemas();
    for (const QString& code : Organisations()) {
        if (!isolated.contains(Isolation::SchemaName(db, code)))
            continue; // said by Check
        const QString role = Isolation::RoleName(db, code);
        QSet<QString> expected;
        for (const User& user : Users(code))
            expected.insert(Isolation::AccountName(db, user.Id));
        TQuery members(&m_link, u"Members"_s);
        members.AddSQL(u"select User, Host, Admin_option from mysql.roles_mapping where Role = :role"_s);
        members.BindText(u"role"_s, role);
        members.Open();
        QSet<QString> present;
        for (int row = 0; row < members.RecordCount(); ++row) {
            const QString user = members.Value(row, 0).toString();
            const QString host = members.Value(row, 1).toString();
            // Members are matched by account name alone, whatever their host.
            if (expected.contains(user)) {
                present.insert(user);
                continue;
            }
            // The administrator who made the role holds it to hand it on.
            if (members.Value(row, 2).toString() == u"Y"_s && !user.startsWith(Isolation::AccountPrefix()))
                continue;
            findings << u"%1 holds the role of organisation %2 but is none of its users"_s.arg(Account(user, host), code);
        }
        for (const User& user : Users(code)) {
            // `present` is filled from the role's members, so an account that exists but lacks the
            // role is reported here as well.
            if (!present.contains(Isolation::AccountName(db, user.Id)))
                m_out << u"user %1 (%2) has no account and cannot sign in: merolin-admin --config FILE add-user %1\n"_s
                             .arg(user.Id, code);
        }
    }
}

// Makes a temporary account, gives it `grants`, signs in on a second link and lets `tries` note
// what differs from the layout. Each grant must hold a %1, which is replaced by the account. An
// AppError on the way becomes an entry of the result, so a test that could not be made is never
// taken for a passed one. The DROP stands after the try block so that it runs in that case too.
QStringList TAdmin::TryAs(const QStringList& grants, const std::function<void(TConnection&, QStringList&)>& tries)
{
    // CheckGrants passes over accounts with this prefix when it lists who may run procedures; the
    // two must be changed together. The random part is at most 16 hex digits, which makes a name
    // of 22 characters at most.
    const QString name = u"mrl_p_"_s + QString::number(QRandomGenerator::system()->generate64(), 16);
    QString password;
    for (int i = 0; i < 4; ++i)
        password += QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString account = Account(name, m_config.AccountHost);
    m_link.ExecDirect(u"CREATE USER %1 IDENTIFIED BY %2"_s.arg(account, Literal(password)));
    QStringList wrong;
    try {
        for (const QString& grant : grants)
            m_link.ExecDirect(grant.arg(account));
        TConnection link;
        link.Params = m_config.LinkParams(name, password, QString());
        link.Open();
        tries(link, wrong);
    } catch (const AppError& e) {
        wrong << u"could not be tried: "_s + e.message();
    }
    m_link.ExecDirect(u"DROP USER IF EXISTS %1"_s.arg(account));
    return wrong;
}

namespace {
// One statement and whether the layout allows it. `what` is worded to follow "a desktop" or
// "registration's account" in a finding, as in "a desktop reads a password digest".
struct Try
{
    QString sql;
    QString what;
    bool allowed;
};

// Each statement in a transaction that is rolled back: what ran against what should have.
void tryEach(TConnection& link, const QList<Try>& tries, QStringList& wrong)
{
    for (const Try& t : tries) {
        bool ran = true;
        try {
            link.StartTransaction();
            link.ExecDirect(t.sql);
            link.Rollback();
        } catch (const TDatabaseError&) {
            // Any database error counts as a refusal, whatever its cause, so a statement expected
            // to be refused must be one that would otherwise run: a misspelt table would look like
            // a right well withheld.
            link.Rollback();
            ran = false;
        }
        // Both directions are noted: an allowed statement that failed gives "cannot: reads its
        // history", a forbidden one that ran gives its text alone.
        if (ran != t.allowed)
            wrong << (t.allowed ? u"cannot: "_s : u""_s) + t.what;
    }
}

// The server lists here only the schemas on which the signed-in account has some right, so the
// result shows what the account can reach.
QStringList visibleSchemas(TConnection& link)
{
    TQuery q(&link, u"Schemata"_s);
    q.AddSQL(u"select schema_name from information_schema.schemata order by schema_name"_s);
    q.Open();
    return column(q);
}
} // namespace

// Tests one organisation from a desktop's side: a temporary account gets its role as the default,
// as AccountStatements does for a user, and tries what must work and what must be refused. The
// schema and the role must exist, which is why Check calls it only for isolated organisations.
void TAdmin::Probe(const QString& churchCode, QStringList& findings)
{
    const QString db = m_config.Database;
    const QString schema = Isolation::SchemaName(db, churchCode);
    const QString role = Ident(Isolation::RoleName(db, churchCode));
    QStringList visible;
    // The "%1" given as a value survives the first arg() call, which fills both places in one
    // pass, and is left for TryAs to replace with the account. The role must be granted before it
    // can be the default, and without a default the sign-in would have none of its rights.
    const QStringList wrong = TryAs({u"GRANT %1 TO %2"_s.arg(role, u"%1"_s), u"SET DEFAULT ROLE %1 FOR %2"_s.arg(role, u"%1"_s)},
                                    [&](TConnection& desk, QStringList& wrong) {
        visible = visibleSchemas(desk);
        // information_schema is shown to every account, and a test schema is commonly open to all
        // on a default installation, so neither says anything about this layout.
        for (const QString& seen : std::as_const(visible))
            if (seen != schema && seen != u"information_schema"_s && seen != u"test"_s)
                wrong << u"sees schema %1"_s.arg(seen);
        if (!visible.contains(schema))
            wrong << u"does not see its schema %1"_s.arg(schema);
        const QString main = Ident(db);
        const QString own = Ident(schema);
        // The writes carry "where 1 = 0": the server checks the right before looking for rows, so
        // a refusal shows, and where the right is held no row is touched.
        tryEach(desk,
                {
                    {u"select count(*) from %1.smslog"_s.arg(own), u"reads its history"_s, true},
                    {u"select count(*) from %1.CodeList"_s.arg(main), u"reads the table of accounts"_s, false},
                    {u"select count(*) from %1.smslog"_s.arg(main), u"reads every organisation's history"_s, false},
                    {u"select CodeSValue from %1.CodeList"_s.arg(own), u"reads a password digest"_s, false},
                    {u"update %1.CodeList set Codelevel = Codelevel where 1 = 0"_s.arg(own), u"changes the balance"_s,
                     false},
                    {u"update %1.smsattempt set state = state where 1 = 0"_s.arg(own),
                     u"changes an attempt's state"_s, false},
                    {u"delete from %1.smslog where 1 = 0"_s.arg(own), u"deletes history"_s, false},
                    {u"call %1.merolin_id_taken('', @t)"_s.arg(Ident(Isolation::RegistrarSchema(db))),
                     u"runs registration's procedures"_s, false},
                },
                wrong);
    });
    if (wrong.isEmpty()) {
        m_out << u"organisation %1: a desktop sees %2; reads its own rows; the tables, password digests, the "
                 u"balance and the journal's states are refused\n"_s.arg(churchCode, visible.join(u", "_s));
    } else {
        for (const QString& w : wrong)
            findings << u"organisation %1: a desktop %2"_s.arg(churchCode, w);
    }
}

// The same test for registration. Its procedures are granted to the temporary account directly, as
// Registrar does, since there is no role for it. merolin_id_taken only counts rows, so it can be
// called for real.
void TAdmin::ProbeRegistrar(QStringList& findings)
{
    const QString db = m_config.Database;
    const QString schema = Isolation::RegistrarSchema(db);
    QStringList grants;
    for (const QString& procedure : AccessLayer::RegistrarProcedures())
        grants << u"GRANT EXECUTE ON PROCEDURE %1.%2 TO %3"_s.arg(Ident(schema), Ident(procedure), u"%1"_s);
    const QStringList wrong = TryAs(grants, [&](TConnection& link, QStringList& wrong) {
        for (const QString& seen : visibleSchemas(link))
            if (seen != schema && seen != u"information_schema"_s && seen != u"test"_s)
                wrong << u"sees schema %1"_s.arg(seen);
        tryEach(link,
                {
                    {u"call %1.merolin_id_taken('', @t)"_s.arg(Ident(schema)), u"checks an ID"_s, true},
                    {u"select count(*) from %1.CodeList"_s.arg(Ident(db)), u"reads the table of accounts"_s, false},
                    {u"update %1.CodeList set Codelevel = Codelevel where 1 = 0"_s.arg(Ident(db)),
                     u"changes a balance"_s, false},
                },
                wrong);
    });
    if (wrong.isEmpty())
        m_out << u"registration: its account checks an ID and registers, and reads and changes nothing else\n"_s;
    for (const QString& w : wrong)
        findings << u"registration's account %1"_s.arg(w);
}

// Runs the whole audit and prints each finding after "OPEN: "; 0 means none, 1 at least one. It
// changes no rows, yet it is not read-only on the server: each probe creates and drops an account,
// so the operator's account needs the rights for that and for handing on the roles.
int TAdmin::Check()
{
    Prepare();
    QStringList findings;
    // With tables missing the other checks are skipped, as their queries read those very tables;
    // the missing ones are then the only finding.
    if (MissingTables().isEmpty()) {
        CheckGrants(findings);
        CheckAccounts(findings);
        const QSet<QString> isolated = IsolatedSchemas();
        for (const QString& code : Organisations()) {
            // An organisation without a schema cannot be probed, having no role to grant, so the
            // finding names the command that gives it access.
            if (isolated.contains(Isolation::SchemaName(m_config.Database, code)))
                Probe(code, findings);
            else
                findings << u"organisation %1 is registered but has no access yet: merolin-admin --config FILE "
                            u"add-organisation %1"_s.arg(code);
        }
        ProbeRegistrar(findings);
    } else {
        findings << u"the database is not isolated: tables missing (%1)"_s.arg(MissingTables().join(u", "_s));
    }
    if (findings.isEmpty()) {
        m_out << u"nothing open\n"_s;
        m_out.flush();
        return 0;
    }
    for (const QString& f : std::as_const(findings))
        m_out << u"OPEN: "_s << f << u'\n';
    m_out.flush();
    return 1;
}
