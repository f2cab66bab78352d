/*
 * Gives a test program a freshly made database and an administrative link for preparing rows and
 * checking them. The constructor opens the link, drops what an earlier run left under the same
 * name, creates the database anew and loads the schema; exec and scalar then work over that one
 * link. A failed statement or a missing setting ends the program through qFatal, so callers get no
 * error to handle. deployment and connectionParams point the program under test at the same server
 * and database.
 */
#include "TestDatabase.h"

#include "app/Startup.h"
#include "data/Isolation.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
QString env(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through ctest, which starts the test database", name);
    return value;
}

// Takes the result as `ok` so that it serves both prepare and exec; q must be the query that gave
// it, as its lastError is what gets printed.
void check(QSqlQuery& q, bool ok, const QString& sql)
{
    if (!ok)
        qFatal("SQL failed: %s\n%s", qPrintable(sql), qPrintable(q.lastError().text()));
}
} // namespace

QString TestDatabase::host() { return env("MEROLIN_TEST_DB_HOST"); }
int TestDatabase::port() { return env("MEROLIN_TEST_DB_PORT").toInt(); }
QString TestDatabase::user() { return env("MEROLIN_TEST_DB_USER"); }
QString TestDatabase::password() { return env("MEROLIN_TEST_DB_PASSWORD"); }

TestDatabase::Server TestDatabase::Server::ofTestRun()
{
    return {TestDatabase::host(), TestDatabase::port(), TestDatabase::user(), TestDatabase::password(),
            env("MEROLIN_TEST_DB_TLS_CA")};
}

// Qt keeps connections by name, so the database's name is part of the link's. Two objects of one
// name at a time would drop each other's database and replace each other's link.
TestDatabase::TestDatabase(const QString& name, Server server)
    : m_server(std::move(server)), m_name(u"merolin_"_s + name), m_connectionName(u"test-admin-"_s + name)
{
    open();
    exec(u"DROP DATABASE IF EXISTS `%1`"_s.arg(m_name));
    exec(u"CREATE DATABASE `%1` CHARACTER SET utf8mb4"_s.arg(m_name));
    exec(u"USE `%1`"_s.arg(m_name));
    loadSqlFile(m_admin, QStringLiteral(MEROLIN_SOURCE_TREE "/data/schema.sql"));
}

void TestDatabase::open()
{
    // No database name is set, because at first the database does not exist yet; callers select it
    // with USE afterwards.
    m_admin = QSqlDatabase::addDatabase(u"QMYSQL"_s, m_connectionName);
    m_admin.setHostName(m_server.host);
    m_admin.setPort(m_server.port);
    m_admin.setUserName(m_server.user);
    m_admin.setPassword(m_server.password);
    if (!m_admin.open())
        qFatal("cannot reach the test database server: %s", qPrintable(m_admin.lastError().text()));
}

void TestDatabase::reconnect()
{
    m_admin.close();
    // removeDatabase wants no handle left on the connection, so the member lets go of it first.
    m_admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    open();
    // The selected database belongs to the old session, so the new one must choose it again.
    exec(u"USE `%1`"_s.arg(m_name));
}

TestDatabase::~TestDatabase()
{
    // Closes the link only; the database stays on the server until the next run under this name
    // drops it.
    m_admin.close();
    m_admin = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void TestDatabase::loadSqlFile(QSqlDatabase& db, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QString text = QString::fromUtf8(file.readAll());
    QString statement;
    for (const QString& line : text.split(u'\n')) {
        if (line.trimmed().startsWith(u"--"_s))
            continue;
        statement += line + u'\n';
        // A statement ends only where ";" is the last thing on a line, so one may span many lines,
        // but a comment after the ";" would join it to the next.
        if (line.trimmed().endsWith(u';')) {
            QSqlQuery q(db);
            check(q, q.exec(statement), statement);
            statement.clear();
        }
    }
}

void TestDatabase::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(m_admin);
    if (values.isEmpty()) {
        check(q, q.exec(sql), sql);
        return;
    }
    check(q, q.prepare(sql), sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    check(q, q.exec(), sql);
}

QVariant TestDatabase::scalar(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(m_admin);
    check(q, q.prepare(sql), sql);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    check(q, q.exec(), sql);
    // No row gives an invalid QVariant, whose toInt() is 0, so a caller that converts cannot tell
    // it from a stored 0.
    return q.next() ? q.value(0) : QVariant();
}

void TestDatabase::clearTables()
{
    for (const char16_t* table : {u"CodeList", u"smslog", u"Person", u"GroupMembers", u"smsdelivery", u"smsattempt",
                                   u"smsinbox", u"smsoptout", u"smsschedule"})
        exec(u"DELETE FROM "_s + QString::fromUtf16(table));
}

void TestDatabase::forgetIsolation(const QStringList& churchCodes, const QStringList& userIds)
{
    QSqlQuery q(m_admin);
    // LEFT compares the prefix literally; LIKE would take an underscore in it for any character.
    check(q, q.prepare(u"SELECT schema_name FROM information_schema.schemata WHERE LEFT(schema_name, ?) = ?"
                       u" OR schema_name = ?"_s),
          u"schemata"_s);
    const QString prefix = Isolation::SchemaPrefix(m_name);
    q.addBindValue(prefix.size());
    q.addBindValue(prefix);
    q.addBindValue(Isolation::RegistrarSchema(m_name));
    check(q, q.exec(), u"schemata"_s);
    // The names are all read before the first drop, which runs on the same link.
    QStringList schemas;
    while (q.next())
        schemas << q.value(0).toString();
    for (const QString& schema : std::as_const(schemas))
        exec(u"DROP DATABASE `%1`"_s.arg(schema));
    // Roles and accounts belong to the server, not to a schema, so dropping the schemas leaves
    // them; the caller names the ones to remove.
    for (const QString& code : churchCodes)
        exec(u"DROP ROLE IF EXISTS `%1`"_s.arg(Isolation::RoleName(m_name, code)));
    for (const QString& id : userIds)
        exec(u"DROP USER IF EXISTS '%1'@'%'"_s.arg(Isolation::AccountName(m_name, id)));
    exec(u"DROP USER IF EXISTS '%1'@'%'"_s.arg(Isolation::RegistrarName(m_name)));
}

DeploymentSettings TestDatabase::deployment() const
{
    DeploymentSettings d;
    d.DatabaseServer = m_server.host;
    d.DatabasePort = m_server.port;
    d.DatabaseName = m_name;
    d.DatabaseUser = m_server.user;
    d.DatabasePassword = m_server.password;
    if (!m_server.tlsCaFile.isEmpty()) {
        d.DatabaseTlsMode = DatabaseTls::Mode::Required;
        d.DatabaseTlsCaFile = m_server.tlsCaFile;
    }
    d.WebBaseAddress = u"https://www.merolin.example"_s;
    d.NotifyAccountSid = u"AC00000000000000000000000000000000"_s;
    d.NotifyAuthToken = u"00000000000000000000000000000000"_s;
    d.NotifyFromNumber = u"+15005550006"_s;
    return d;
}

// As the program makes them from its deployment settings.
QStringList TestDatabase::connectionParams() const { return Startup::ConnectionParams(deployment()); }

void TestDatabase::addAccount(const Account& a)
{
    // The nine values bind in the order of the question marks; the literals and NOW() between them
    // take none. A null QVariant in the account is written as NULL.
    exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeCharged2, CodeUserName,"
         u" CodeLevel, churchcode, IsTrial, RegTrial, twilioSID, twilioToken, twilioNumber)"
         u" VALUES (?, ?, PASSWORD(?), ?, '', 'Admin', ?, ?, 0, NOW(), ?, ?, ?)"_s,
         {a.codeId, a.id, a.password, a.replyNumber, a.level, a.churchcode, a.sid, a.token, a.number});
}
