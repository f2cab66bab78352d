#pragma once

#include "app/DeploymentSettings.h"

#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>

// A database of its own for one test program on the private MariaDB server
// of the test run, made afresh with the program's schema.
class TestDatabase
{
public:
    // A database server the tests may use.
    struct Server
    {
        QString host;
        int port = 0;
        QString user;
        QString password;
        QString tlsCaFile; // set: links require TLS verified against it
        // The private server of the test run, from the environment CTest gives.
        static Server ofTestRun();
    };

    explicit TestDatabase(const QString& name, Server server = Server::ofTestRun());
    ~TestDatabase();

    // A separate connection for setting up rows and checking them.
    QSqlDatabase& admin() { return m_admin; }
    void exec(const QString& sql, const QVariantList& values = {});
    QVariant scalar(const QString& sql, const QVariantList& values = {});
    // Empties the four tables.
    void clearTables();

    // The deployment settings that point the program at this database.
    DeploymentSettings deployment() const;
    // The connection's parameter lines, as the program sets them at start-up.
    QStringList connectionParams() const;

    // An administrator account (CodeID 3 unless given); returns its row id.
    struct Account
    {
        QString id = QStringLiteral("admin@church.org");
        QString password = QStringLiteral("secret1");
        QString churchcode = QStringLiteral("admin@church.org_1234");
        QVariant replyNumber = QStringLiteral("+12145550100");
        QVariant level = 10;
        int codeId = 3;
        QVariant sid = QStringLiteral("AC0123456789abcdef0123456789abcdef");
        QVariant token = QStringLiteral("0123456789abcdef0123456789abcdef");
        QVariant number = QStringLiteral("+15005550006");
    };
    void addAccount(const Account& account);

    // The test run's server.
    static QString host();
    static int port();
    static QString user();
    static QString password();
    const QString& name() const { return m_name; }
    const Server& server() const { return m_server; }
    // The admin connection again, after the server was restarted.
    void reconnect();

    // What an isolated layout of an earlier run left on the server, which
    // outlives the database: the organisations' schemas, registration's,
    // and the roles and accounts of these codes and IDs.
    void forgetIsolation(const QStringList& churchCodes, const QStringList& userIds);

    // Loads a SQL file of statements separated by ";" at line ends.
    static void loadSqlFile(QSqlDatabase& db, const QString& path);

private:
    void open();

    Server m_server;
    QString m_name;
    QString m_connectionName;
    QSqlDatabase m_admin;
};
