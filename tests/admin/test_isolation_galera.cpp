// The isolated layout on a three-node Galera cluster: made through one node,
// used through the others. Accounts, roles, views and procedures are
// replicated statements; sign-in, the books, registration and the check
// must work on any node as they do on one server.
#include "Admin.h"

#include "accounts/Authentication.h"
#include "accounts/Registration.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "data/Isolation.h"
#include "messaging/books/SendLedger.h"
#include "tests/support/TestDatabase.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
const TestDatabase::Account kAccount;

TestDatabase::Server node(int n)
{
    return {u"127.0.0.1"_s, qEnvironmentVariableIntValue("MEROLIN_TEST_GALERA_BASE") + n,
            qEnvironmentVariable("MEROLIN_TEST_DB_USER"), qEnvironmentVariable("MEROLIN_TEST_DB_PASSWORD"), QString()};
}
} // namespace

class TestIsolationGalera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aDesktopOnAnotherNodeSignsInAndKeepsTheBooks();
    void registrationAndTheCheckWorkOnAnyNode();

private:
    TAdminConfig configOn(int n) const;
    DeploymentSettings deploymentOn(int n) const;
    // Signs in as the account through node n; the link's parameters, or none.
    QStringList signInOn(int n, const QString& id, const QString& password);
    int balance() { return m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kAccount.churchcode}).toInt(); }

    std::unique_ptr<TestDatabase> m_db;
};

TAdminConfig TestIsolationGalera::configOn(int n) const
{
    TAdminConfig c;
    const TestDatabase::Server s = node(n);
    c.Server = s.host;
    c.Port = s.port;
    c.Database = m_db->name();
    c.User = s.user;
    c.Password = s.password;
    c.TlsMode = u"off"_s;
    return c;
}

DeploymentSettings TestIsolationGalera::deploymentOn(int n) const
{
    DeploymentSettings d = m_db->deployment();
    d.DatabasePort = node(n).port;
    d.DatabaseTlsMode = DatabaseTls::Mode::Off;
    d.DatabaseTlsCaFile.clear();
    d.IsolatedAccess = true;
    d.DatabaseUser.clear();
    d.DatabasePassword.clear();
    return d;
}

QStringList TestIsolationGalera::signInOn(int n, const QString& id, const QString& password)
{
    TConnection link;
    link.Params = Startup::ConnectionParams(deploymentOn(n));
    TQuery q(&link, u"SignIn"_s);
    return AuthenticUser(q, id, password) == 1 ? link.Params : QStringList();
}

void TestIsolationGalera::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"galera"_s, node(1));
    // Reads wait for what the cluster has committed, whichever node wrote it.
    m_db->exec(u"SET SESSION wsrep_sync_wait = 1"_s);
    m_db->forgetIsolation({kAccount.churchcode, u"new@church.org_5678"_s}, {kAccount.id, u"new@church.org"_s});
    m_db->addAccount(kAccount);
    QString said;
    QTextStream out(&said);
    TConnection admin;
    const TAdminConfig config = configOn(1);
    admin.Params = config.LinkParams(config.User, config.Password, config.Database);
    TAdmin tool(admin, config, out);
    QVERIFY2(tool.Isolate(false) == 0, qPrintable(said));
    QVERIFY2(tool.Registrar(u"registrar-pw"_s) == 0, qPrintable(said));
}

void TestIsolationGalera::aDesktopOnAnotherNodeSignsInAndKeepsTheBooks()
{
    // Made through node 1, the account signs in through node 2...
    const QStringList onTwo = signInOn(2, kAccount.id, kAccount.password);
    QVERIFY(!onTwo.isEmpty());
    QVERIFY(signInOn(2, kAccount.id, u"wrong"_s).isEmpty());
    // ... and through node 3, where its procedures keep the books.
    const QStringList onThree = signInOn(3, kAccount.id, kAccount.password);
    QVERIFY(!onThree.isEmpty());
    const int start = balance();
    TConnection three;
    three.Params = onThree;
    TSendLedger ledger(three, kAccount.churchcode);
    TAttemptRecord attempt;
    attempt.Batch = u"b"_s;
    attempt.Owner = AttemptOwner::ThisProcess();
    attempt.Number = u"2145550101"_s;
    attempt.Body = u"m"_s;
    attempt.From = kAccount.number.toString();
    const std::optional<qint64> id = ledger.Reserve(attempt);
    QVERIFY(id);
    QCOMPARE(balance(), start - 1);
    // The answer recorded with the next unit, through node 3; given back through node 2.
    const TSendLedger::Recorded recorded = ledger.RecordAndReserve(
        *id, {u"n"_s, attempt.Number, u"s"_s, u"sp"_s, u"m"_s, u"SMgalera1"_s, u"queued"_s, std::nullopt, QDateTime()},
        &attempt);
    QVERIFY(recorded.LogId > 0);
    QVERIFY(recorded.Next);
    QCOMPARE(balance(), start - 2);
    TConnection two;
    two.Params = onTwo;
    TSendLedger other(two, kAccount.churchcode);
    QVERIFY(other.GiveBack(*recorded.Next));
    QVERIFY(!ledger.GiveBack(*recorded.Next));
    QCOMPARE(balance(), start - 1);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM smsdelivery WHERE sid = 'SMgalera1'"_s).toInt(), 1);
}

void TestIsolationGalera::registrationAndTheCheckWorkOnAnyNode()
{
    // Registration through node 3, refused as a duplicate through node 2.
    const auto registrar = [&](int n) {
        DeploymentSettings d = deploymentOn(n);
        d.RegistrarUser = Isolation::RegistrarName(m_db->name());
        d.RegistrarPassword = u"registrar-pw"_s;
        return Startup::RegistrarParams(d);
    };
    Registration::Entries e{u"new@church.org"_s, u"newpw1"_s, u"newpw1"_s, u"5678"_s, u"새 교회"_s, u"1"_s,
                            u"2145550177"_s};
    const Registration::AccountRow row = Registration::MakeAccountRow(e, QDateTime::currentDateTime());
    {
        TConnection three;
        three.Params = registrar(3);
        TQuery q(&three, u"r"_s);
        QCOMPARE(Registration::RegisterAccount(q, row), Registration::InsertResult::Done);
    }
    {
        TConnection two;
        two.Params = registrar(2);
        TQuery q(&two, u"r"_s);
        QCOMPARE(Registration::RegisterAccount(q, row), Registration::InsertResult::Exists);
    }
    // The operator gives it access through node 2; it signs in through node 1.
    QString said;
    QTextStream out(&said);
    const TAdminConfig config = configOn(2);
    TConnection admin;
    admin.Params = config.LinkParams(config.User, config.Password, config.Database);
    TAdmin tool(admin, config, out);
    QVERIFY2(tool.AddOrganisation(u"new@church.org_5678"_s, false) == 0, qPrintable(said));
    QVERIFY(!signInOn(1, u"new@church.org"_s, u"newpw1"_s).isEmpty());
    // The check, through node 3, finds nothing open.
    const TAdminConfig checkConfig = configOn(3);
    TConnection checker;
    checker.Params = checkConfig.LinkParams(checkConfig.User, checkConfig.Password, checkConfig.Database);
    said.clear();
    QVERIFY2(TAdmin(checker, checkConfig, out).Check() == 0, qPrintable(said));
}

QTEST_GUILESS_MAIN(TestIsolationGalera)
#include "test_isolation_galera.moc"
