// The password digest both ways against a real server: the digest made here
// equals the server's PASSWORD(), and an account registered, signed in and
// changed one way is signed in the other, so that a server without
// PASSWORD() keeps every account working.
#include "TestDatabase.h"

#include "accounts/Authentication.h"
#include "accounts/PasswordChange.h"
#include "accounts/PasswordDigest.h"
#include "accounts/Registration.h"
#include "data/DataModule.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The switch set by SetClientSideForTesting picks who computes the digest, this program or the
// server. Flipping it between steps shows that both ways read each other's stored values.
class TestPasswordDigest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // The switch is global state and would carry over into the next test, so it goes back to the
    // server's way even after a failure.
    void cleanup() { PasswordDigest::SetClientSideForTesting(false); }
    void nativeDigestIsTheServers_data();
    void nativeDigestIsTheServers();
    void accountsWorkEitherWay_data();
    void accountsWorkEitherWay();

private:
    std::unique_ptr<TestDatabase> m_db;
    // The link used by the account functions under test; the checks go through m_db.
    std::unique_ptr<TConnection> m_link;
};

void TestPasswordDigest::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"digest"_s);
    m_link = std::make_unique<TConnection>();
    m_link->Params = m_db->connectionParams();
}

void TestPasswordDigest::init() { m_db->clearTables(); }

void TestPasswordDigest::nativeDigestIsTheServers_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << u"secret1"_s;
    QTest::newRow("empty") << QString();
    // A digest works on bytes, so the text must be encoded here just as it reaches the server.
    // ASCII passwords would not reveal a difference.
    QTest::newRow("Korean, several bytes per letter") << u"비밀번호123"_s;
    QTest::newRow("quotes and backslash") << u"p'a\"s\\s"_s;
    QTest::newRow("long") << QString(200, u'x');
}

void TestPasswordDigest::nativeDigestIsTheServers()
{
    QFETCH(QString, password);
    QCOMPARE(PasswordDigest::Native(password), m_db->scalar(u"SELECT PASSWORD(?)"_s, {password}).toString());
}

void TestPasswordDigest::accountsWorkEitherWay_data()
{
    QTest::addColumn<bool>("registerHere");
    QTest::addColumn<bool>("signInHere");
    QTest::addColumn<bool>("changeHere");
    // The three low bits of the counter are the three choices, giving all eight combinations. For
    // example 5 is binary 101: register here, sign in on the server, change here.
    for (int ways = 0; ways < 8; ++ways) {
        const bool r = ways & 1, s = ways & 2, c = ways & 4;
        const auto name = [](bool here) { return here ? "here" : "server"; };
        QTest::addRow("register %s, sign in %s, change %s", name(r), name(s), name(c)) << r << s << c;
    }
}

void TestPasswordDigest::accountsWorkEitherWay()
{
    QFETCH(bool, registerHere);
    QFETCH(bool, signInHere);
    QFETCH(bool, changeHere);
    TQuery query(m_link.get(), u"Query"_s);
    const Registration::Entries entries{u"new@church.org"_s, u"비밀 pass1"_s, u"비밀 pass1"_s, u"1234"_s,
                                        u"홍길동"_s,         u"1"_s,          u"2145550100"_s};
    const Registration::AccountRow row = Registration::MakeAccountRow(entries, QDateTime::currentDateTime());

    PasswordDigest::SetClientSideForTesting(registerHere);
    QCOMPARE(Registration::InsertAccount(query, row), Registration::InsertResult::Done);
    // Whichever side made the digest, the server's own PASSWORD() must agree with the stored
    // value.
    QCOMPARE(m_db->scalar(u"SELECT CodeSValue = PASSWORD(?) FROM CodeList WHERE churchcode = ?"_s,
                          {u"비밀 pass1"_s, row.churchcode})
                 .toInt(),
             1);

    PasswordDigest::SetClientSideForTesting(signInHere);
    // Blanks around the password are trimmed, but the one inside it counts.
    QCOMPARE(AuthenticUser(query, row.id, u" 비밀 pass1 "_s), 1);
    QCOMPARE(AuthenticUser(query, row.id, u"비밀 pass2"_s), 0);

    PasswordDigest::SetClientSideForTesting(changeHere);
    // The expected 1 means that one account was updated.
    QCOMPARE(PasswordChange::UpdatePassword(query, row.churchcode, row.id, u"새 암호 9"_s), 1);

    // Back to the sign-in way of this row, so that it now reads a digest written by the way chosen
    // for the change.
    PasswordDigest::SetClientSideForTesting(signInHere);
    QCOMPARE(AuthenticUser(query, row.id, u"새 암호 9"_s), 1);
    QCOMPARE(AuthenticUser(query, row.id, u"비밀 pass1"_s), 0);
}

// No widgets are involved, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestPasswordDigest)
#include "test_password_digest.moc"
