// The database link's encryption against real MariaDB servers: one that
// offers no TLS, one with a certificate for 127.0.0.1 and one with a
// certificate for another host name, each reached with every TLS setting.
#include "PrivateMariaDb.h"
#include "TestDatabase.h"

#include "app/Startup.h"
#include "data/DataModule.h"
#include "platform/AppError.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestDatabaseTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linkFollowsItsTlsSettings_data();
    void linkFollowsItsTlsSettings();
    void testRunLinksAreVerified();

private:
    // The cipher of the link's session; empty when it is in clear.
    static QString cipher(TConnection& link);

    std::unique_ptr<PrivateMariaDb> m_server;
    QString m_serving = u"<not started>"_s; // the name the running server's certificate is for
    QTemporaryDir m_dir;
    QString m_foreignCa;
};

void TestDatabaseTls::initTestCase()
{
    m_server = std::make_unique<PrivateMariaDb>();
    m_serving.clear();
    // A certificate authority that signed nothing the servers hold.
    m_foreignCa = m_dir.filePath(u"foreign-ca.pem"_s);
    QCOMPARE(QProcess::execute(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                              u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Someone else"_s, u"-keyout"_s,
                                              m_dir.filePath(u"foreign-ca.key"_s), u"-out"_s, m_foreignCa}),
             0);
}

QString TestDatabaseTls::cipher(TConnection& link)
{
    QSqlQuery& q = link.Prepared(u"SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
                                 u" WHERE VARIABLE_NAME = 'SSL_CIPHER'"_s);
    if (!q.exec() || !q.next())
        return u"<no answer>"_s;
    return q.value(0).toString();
}

void TestDatabaseTls::linkFollowsItsTlsSettings_data()
{
    QTest::addColumn<QString>("certificateFor"); // empty: the server offers no TLS
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ca");      // "own", "foreign" or "" (none)
    QTest::addColumn<QString>("outcome"); // "encrypted", "clear", or what the refusal says
    const QString wrongName = u"이 서버 이름으로 발급된 것이 아니어서"_s;
    const QString untrusted = u"인증서를 확인할 수 없어"_s;
    const QString noTls = u"암호화 연결(TLS)을 제공하지 않아"_s;
    // Grouped by server, so that each server starts once.
    QTest::newRow("no TLS, off") << u""_s << u"off"_s << u""_s << u"clear"_s;
    QTest::newRow("no TLS, preferred: in clear") << u""_s << u"preferred"_s << u""_s << u"clear"_s;
    QTest::newRow("no TLS, preferred with a CA: refused") << u""_s << u"preferred"_s << u"own"_s << noTls;
    QTest::newRow("no TLS, required: refused") << u""_s << u"required"_s << u"own"_s << noTls;
    QTest::newRow("127.0.0.1, off: in clear") << u"127.0.0.1"_s << u"off"_s << u"own"_s << u"clear"_s;
    QTest::newRow("127.0.0.1, preferred: encrypted") << u"127.0.0.1"_s << u"preferred"_s << u""_s << u"encrypted"_s;
    QTest::newRow("127.0.0.1, preferred, verified") << u"127.0.0.1"_s << u"preferred"_s << u"own"_s << u"encrypted"_s;
    QTest::newRow("127.0.0.1, required, verified") << u"127.0.0.1"_s << u"required"_s << u"own"_s << u"encrypted"_s;
    QTest::newRow("127.0.0.1, required, someone else's CA") << u"127.0.0.1"_s << u"required"_s << u"foreign"_s << untrusted;
    QTest::newRow("127.0.0.1, required, the system's store") << u"127.0.0.1"_s << u"required"_s << u""_s << untrusted;
    QTest::newRow("other host, required: refused") << u"db.other.example"_s << u"required"_s << u"own"_s << wrongName;
    QTest::newRow("other host, preferred with a CA: refused") << u"db.other.example"_s << u"preferred"_s << u"own"_s << wrongName;
    QTest::newRow("other host, preferred without a CA: encrypted, unverified")
        << u"db.other.example"_s << u"preferred"_s << u""_s << u"encrypted"_s;
}

void TestDatabaseTls::linkFollowsItsTlsSettings()
{
    QFETCH(QString, certificateFor);
    QFETCH(QString, mode);
    QFETCH(QString, ca);
    QFETCH(QString, outcome);
    if (m_serving != certificateFor) {
        m_server->stop();
        m_server->start(certificateFor);
        m_serving = certificateFor;
    }
    const TestDatabase::Server s = m_server->server();
    TConnection link;
    link.Params = {u"DriverID=MySQL"_s, u"Server="_s + s.host, u"Port="_s + QString::number(s.port),
                   u"Database=mysql"_s, u"User_Name="_s + s.user, u"Password="_s + s.password,
                   u"TlsMode="_s + mode,
                   u"TlsCaFile="_s + (ca == u"own" ? m_server->tlsCaFile() : ca == u"foreign" ? m_foreignCa : QString())};
    try {
        link.Open();
    } catch (const AppError& e) {
        QVERIFY2(outcome != u"encrypted" && outcome != u"clear", qPrintable(e.message()));
        QVERIFY2(e.message().contains(outcome), qPrintable(e.message()));
        QVERIFY2(e.message().contains(s.host), qPrintable(e.message()));
        QVERIFY(!e.message().contains(s.password));
        QVERIFY(!link.Connected());
        return;
    }
    QVERIFY2(outcome == u"encrypted" || outcome == u"clear", "the link should have been refused");
    if (outcome == u"encrypted")
        QVERIFY2(!cipher(link).isEmpty(), "the link is in clear");
    else
        QCOMPARE(cipher(link), QString());
}

// The links of every other test program go through the program's own start-up
// steps with TLS required and verified.
void TestDatabaseTls::testRunLinksAreVerified()
{
    TestDatabase db(u"tls"_s);
    const DeploymentSettings d = db.deployment();
    QCOMPARE(d.DatabaseTlsMode, DatabaseTls::Mode::Required);
    TConnection link;
    QCOMPARE(Startup::OpenLink(link, d), QString());
    QVERIFY(!cipher(link).isEmpty());
}

QTEST_MAIN(TestDatabaseTls)
#include "test_database_tls.moc"
