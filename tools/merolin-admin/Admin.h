#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

class TConnection;

// Where the operator's tool connects: the [Database] section of a deployment
// file naming an administrator's account, and where desktop accounts may
// connect from ([Isolation] AccountHost, default any host).
struct TAdminConfig
{
    QString Server;
    int Port = 3306;
    QString Database;
    QString User;
    QString Password;
    QString TlsMode = QStringLiteral("preferred");
    QString TlsCaFile;
    QString AccountHost = QStringLiteral("%");

    // Throws AppError naming the file and the key that is missing or wrong.
    static TAdminConfig Load(const QString& path);
    // The link's parameters, as the program's own links take them; `database`
    // empty: no default schema.
    QStringList LinkParams(const QString& user, const QString& password, const QString& database) const;
};

// The operator's verbs. Each returns the exit status: 0 done (for check:
// nothing open), 1 done with findings or users left out, 2 not done.
// A TDatabaseError or AppError thrown out of a verb means it stopped there;
// every verb may simply be run again.
class TAdmin
{
public:
    TAdmin(TConnection& link, TAdminConfig config, QTextStream& out);

    // Brings the database to the isolated layout: the definer, every
    // organisation's schema and role, an account for every user whose stored
    // digest can be one. With dryRun, prints every statement and runs none.
    int Isolate(bool dryRun);
    // The access of one organisation whose row exists, and its users' accounts.
    int AddOrganisation(const QString& churchCode, bool dryRun);
    // A new password for a user (their account and the stored digest), making
    // the account where there is none: for digests of the old kind, or a
    // forgotten password.
    int AddUser(const QString& userId, const QString& password);
    // The account registration runs as, with this password: it may call the
    // two procedures of registration's schema and nothing else.
    int Registrar(const QString& password);
    // The user's account goes; the row and the history stay.
    int RemoveUser(const QString& userId);
    // Adds (or, negative, takes) units, never below zero, with a note in unit_grants.
    int GrantUnits(const QString& churchCode, qint64 units, const QString& note);
    // Lists what each kind of account can see and do, and what is open.
    int Check();

private:
    struct User
    {
        QString Id;
        QString Digest;
        QString ChurchCode;
    };
    void Prepare();
    // 0 when the server and the tables allow the isolated layout; else says why and 2.
    int Ready();
    void Run(const QStringList& statements, bool dryRun, const QString& secret = {}, const QString& shown = {});
    QStringList MissingTables();
    QStringList Organisations();
    QList<User> Users(const QString& churchCode = {});
    QStringList CodeListColumns();
    int Isolate(const QStringList& organisations, bool dryRun);
    bool AccountExists(const QString& account);
    // REVOKE statements for what the organisation's role holds on its schema beyond the layout.
    QStringList ExtraRights(const QString& churchCode);
    void CheckGrants(QStringList& findings);
    void CheckAccounts(QStringList& findings);
    void Probe(const QString& churchCode, QStringList& findings);
    void ProbeRegistrar(QStringList& findings);
    // A temporary account given `grants` (each with %1 for the account),
    // connected as and handed to `tries`, then dropped; what went wrong.
    QStringList TryAs(const QStringList& grants, const std::function<void(TConnection&, QStringList&)>& tries);
    QSet<QString> IsolatedSchemas();
    // A role of another organisation the account holds already; empty when none.
    QString RoleHeld(const QString& account, const QString& churchCode);

    TConnection& m_link;
    TAdminConfig m_config;
    QTextStream& m_out;
};
