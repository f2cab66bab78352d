// The isolated layout made by merolin-admin, tried as the server sees it:
// each organisation's desktop account against another's rows, the balance
// and the journal, and the operator's verbs run as the installed tool.
#include "AccessLayer.h"

#include "data/DataModule.h"
#include "data/Isolation.h"
#include "tests/support/TestDatabase.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {
const QString kA = u"a@church.org_1111"_s;
const QString kB = u"b@church.org_2222"_s;

// The output holds standard output and standard error together, as tool() merges them, so a test
// can look for a message without knowing which stream carried it. An exit code of -1 means that no
// run has been recorded.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};

// A desktop's own link, as the account of a user.
struct Desk
{
    // The constructor fills in the parameters and opens nothing. Tests call scalar() or refusal()
    // straight away, so the first statement opens the link, and a wrong password shows up there or
    // at an explicit Open(), not when the Desk is made.
    TConnection link;
    Desk(const TestDatabase& db, const QString& user, const QString& password, const QString& schema)
    {
        const TestDatabase::Server& s = db.server();
        link.Params = {u"DriverID=MySQL"_s,          u"Server="_s + s.host,
                       u"Port="_s + QString::number(s.port), u"Database="_s + schema,
                       u"User_Name="_s + user,       u"Password="_s + password,
                       u"CharacterSet=utf8"_s,       u"TlsMode=required"_s,
                       u"TlsCaFile="_s + s.tlsCaFile};
    }
    // Gives the first column of the first row, or an invalid QVariant when there is no row. As
    // toInt() turns that into 0, a comparison with 0 does not tell an empty result from a zero;
    // comparisons with other values do. A failing query throws to the caller, which the test of
    // remove-user relies on.
    QVariant scalar(const QString& sql)
    {
        TQuery q(&link, u"scalar"_s);
        q.AddSQL(sql);
        q.Open();
        return q.RecordCount() ? q.Value(0, 0) : QVariant();
    }
    // The error number a statement ends with; 0 when it ran.
    int refusal(const QString& sql)
    {
        // Only a TDatabaseError becomes a number. Another kind of exception leaves this function,
        // so it cannot pass for an expected refusal.
        try {
            link.ExecDirect(sql);
            return 0;
        } catch (const TDatabaseError& e) {
            return e.code();
        }
    }
};
} // namespace

// Qt Test runs these slots in the order of their declaration, on one database that initTestCase()
// fills once. The dry run has to stay first, as it asserts that no schema or account exists yet.
// Later tests call isolate() themselves, so each also works when run alone, and they put back the
// balances and codes they change for the sake of those that follow.
class TestIsolation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dryRunPrintsEveryStatementAndChangesNothing();
    void usersSignInWithTheirOldPasswordsAndCheckFindsNothingOpen();
    void aDesktopReachesNothingOfAnother_data();
    void aDesktopReachesNothingOfAnother();
    void unitsMoveOnlyThroughTheBooks();
    void checkNamesWhatIsOpenAndIsolateClosesIt();
    void grantUnitsIsLoggedAndNeverGoesBelowZero();
    void addUserGivesANewPasswordAndRemoveUserEndsSignIn();
    void anAccountNeverTakesASecondOrganisation();

private:
    // The input goes to the tool's standard input, which is how add-user gets its password;
    // without it the tool reads an empty stream.
    ToolRun tool(const QStringList& args, const QByteArray& input = {});
    // Both names come from the Isolation functions and the test database's own name, so the tests
    // follow a change of the naming scheme without being edited.
    QString schema(const QString& churchCode) const { return Isolation::SchemaName(m_db->name(), churchCode); }
    QString account(const QString& id) const { return Isolation::AccountName(m_db->name(), id); }
    void isolate();
    void addOrganisation(const QString& id, const QString& password, const QString& churchCode, int level);

    std::unique_ptr<TestDatabase> m_db;
    QTemporaryDir m_dir;
    // Path of the settings file inside m_dir, so it goes away with that directory, along with the
    // server password written in it.
    QString m_config;
    // Set once isolate() has seen the tool succeed; it spares the later tests a full run each.
    bool m_isolated = false;
};

ToolRun TestIsolation::tool(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The binary is found through MEROLIN_BINARY_DIR, which must name the build directory. The
    // settings file goes before the verb, so a caller passes just the verb and its own arguments.
    p.start(qEnvironmentVariable("MEROLIN_BINARY_DIR") + u"/tools/merolin-admin/merolin-admin"_s,
            QStringList{u"--config"_s, m_config} + args);
    p.write(input);
    // Closing the channel gives the tool an end of input once the bytes are written. Without it, a
    // verb that reads to the end of its input would wait until the time limit below.
    p.closeWriteChannel();
    // The limit is 120000 ms, two minutes. It also returns false when the program could not be
    // started, so a wrong MEROLIN_BINARY_DIR ends here too. qFatal aborts the whole run, since no
    // later test could mean anything without the tool.
    if (!p.waitForFinished(120000))
        qFatal("merolin-admin did not finish");
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// Gives an organisation one row in each table that the isolation has to divide. The contents carry
// the organisation's code where they can ("history of ...", "token-..."), so a value that reaches
// the wrong desktop shows whose it is. Both organisations get CodeID 3 and PER_NUM 1, so those
// numbers alone do not tell them apart.
void TestIsolation::addOrganisation(const QString& id, const QString& password, const QString& churchCode, int level)
{
    // The password is stored as the server's own PASSWORD() digest, which is what lets isolate
    // make an account that accepts the old password. The level is the balance of units that the
    // later tests watch.
    m_db->exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeLevel, churchcode,"
               u" twilioSID, twilioToken, twilioNumber) VALUES (3, ?, PASSWORD(?), '+12145550100', ?, ?, ?, ?,"
               u" '+15005550006')"_s,
               QVariantList{id, password, level, churchCode, QString(u"AC-"_s + churchCode), QString(u"token-"_s + churchCode)});
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES ('n', '2145550101',"
               u" CONCAT('history of ', ?), NOW(), ?)"_s,
               {churchCode, churchCode});
    m_db->exec(u"INSERT INTO smsinbox (churchcode, sid, from_phone, to_phone, body, received_at)"
               u" VALUES (?, CONCAT('SMin-', ?), '+12145550101', '+15005550006', 'reply', UTC_TIMESTAMP())"_s,
               {churchCode, churchCode});
    m_db->exec(u"INSERT INTO smsoptout (churchcode, hand_phone, kind, reason, since)"
               u" VALUES (?, '+12145550199', 'optout', 'STOP', UTC_TIMESTAMP())"_s,
               {churchCode});
    m_db->exec(u"INSERT INTO Person (PER_NUM, name, hand_phone, churchcode) VALUES (1, 'member', '2145550102', ?)"_s,
               {churchCode});
    // This attempt gives the tests a real id of the other organisation to try: A's procedures are
    // later called with the id of B's row and must leave both balances alone.
    m_db->exec(u"INSERT INTO smsattempt (churchcode, batch, owner, body, from_phone, created_at, state)"
               u" VALUES (?, 'b', 'o', 'body', '+15005550006', UTC_TIMESTAMP(), 'doubt')"_s,
               {churchCode});
}

void TestIsolation::initTestCase()
{
    m_db = std::make_unique<TestDatabase>(u"isolation"_s);
    // Accounts, roles and schemas outlive the database: an earlier run's go first.
    m_db->forgetIsolation({kA, kB, u"old_3333"_s}, {u"a@church.org"_s, u"b@church.org"_s, u"old@church.org"_s});
    // The balances differ, 10 for A and 5 for B, so reading CodeLevel tells whose row was seen.
    addOrganisation(u"a@church.org"_s, u"secretA"_s, kA, 10);
    addOrganisation(u"b@church.org"_s, u"secretB"_s, kB, 5);
    // A user from before the server's current digests: no account can be made from it.
    m_db->exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeLevel, churchcode)"
               u" VALUES (3, 'old@church.org', '6f8c114b58f2ce9e', 1, 'old_3333')"_s);
    QVERIFY(m_dir.isValid());
    m_config = m_dir.filePath(u"admin.ini"_s);
    QFile file(m_config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const TestDatabase::Server& s = m_db->server();
    // The last arg() takes four values at once and fills %3 to %6 in a single pass, so a percent
    // sign in the user name or password is not taken for a place marker. The file is closed when
    // the QFile goes out of scope, before any test starts the tool.
    file.write(u"[Database]\nServer=%1\nPort=%2\nDatabase=%3\nUser=%4\nPassword=%5\nTlsMode=required\nTlsCaFile=%6\n"_s
                   .arg(s.host)
                   .arg(s.port)
                   .arg(m_db->name(), s.user, s.password, s.tlsCaFile)
                   .toUtf8());
}

void TestIsolation::isolate()
{
    // A failed check further down returns before the flag is set, so the next test that needs the
    // layout runs the tool again instead of relying on half a result.
    if (m_isolated)
        return;
    const ToolRun run = tool({u"isolate"_s});
    // 1: done, with the user of the old digest left out.
    QVERIFY2(run.exitCode == 1, qPrintable(run.output));
    m_isolated = true;
}

void TestIsolation::dryRunPrintsEveryStatementAndChangesNothing()
{
    // The dry run ends with 1, like the real run, because the user with the old digest is reported
    // in both.
    const ToolRun run = tool({u"isolate"_s, u"--dry-run"_s});
    QVERIFY2(run.exitCode == 1, qPrintable(run.output));
    for (const QString& expected :
         {u"CREATE DATABASE IF NOT EXISTS `%1`"_s.arg(schema(kA)), u"WITH CASCADED CHECK OPTION"_s,
          u"PROCEDURE `%1`.`merolin_give_back`"_s.arg(schema(kB)),
          u"IDENTIFIED BY PASSWORD '<the digest stored for a@church.org>'"_s, u"needs a new password"_s})
        QVERIFY2(run.output.contains(expected), qPrintable(expected));
    // The digest itself is not printed.
    const QString digest = m_db->scalar(u"SELECT CodeSValue FROM CodeList WHERE CodeFValue = 'a@church.org'"_s).toString();
    QVERIFY(!run.output.contains(digest));
    // Looks at the server itself and not at the tool's output: neither schema may exist, and
    // below, no account for A.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name IN (?, ?)"_s,
                          {schema(kA), schema(kB)})
                 .toInt(),
             0);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mysql.user WHERE User = ?"_s, {account(u"a@church.org"_s)}).toInt(), 0);
}

void TestIsolation::usersSignInWithTheirOldPasswordsAndCheckFindsNothingOpen()
{
    isolate();
    // Again, as after a migration: nothing breaks, nothing doubles.
    const ToolRun again = tool({u"isolate"_s});
    QVERIFY2(again.exitCode == 1, qPrintable(again.output));
    // On the second run the accounts exist already, and the tool has to say that it left their
    // passwords alone.
    QVERIFY(again.output.contains(u"(kept its password)"_s));
    QVERIFY(again.output.contains(u"old@church.org (old_3333): needs a new password"_s));

    Desk a(*m_db, account(u"A@Church.org "_s), u"secretA"_s, schema(kA));
    QCOMPARE(a.scalar(u"SELECT CodeLevel FROM CodeList WHERE CodeID = 3"_s).toInt(), 10);
    // The query has no filter on churchcode. Were rows of B visible, GROUP_CONCAT would list both
    // codes and the comparison would fail.
    QCOMPARE(a.scalar(u"SELECT GROUP_CONCAT(DISTINCT churchcode) FROM smslog"_s).toString(), kA);
    Desk b(*m_db, account(u"b@church.org"_s), u"secretB"_s, schema(kB));
    QCOMPARE(b.scalar(u"SELECT twilioToken FROM CodeList"_s).toString(), u"token-"_s + kB);
    // A's password on B's account: shows that the sign-ins above succeeded because of the password
    // and not because the server accepts whatever it is given.
    Desk wrong(*m_db, account(u"b@church.org"_s), u"secretA"_s, schema(kB));
    QVERIFY_THROWS_EXCEPTION(AppError, wrong.link.Open());

    const ToolRun check = tool({u"check"_s});
    // The check ends with 0 although one user has no account: it mentions that user below, but
    // does not count it as something open.
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    QVERIFY(check.output.contains(u"nothing open"_s));
    QVERIFY(check.output.contains(u"organisation %1: a desktop sees information_schema, %2"_s.arg(kA, schema(kA))));
    QVERIFY(check.output.contains(u"user old@church.org (old_3333) has no account"_s));
}

// Each row is a statement run as A's account, with the error number it must end with. 1142 is a
// denied table, 1143 a denied column, 1370 a denied routine and 1044 a denied database; 1369 is a
// row that fails a view's CHECK OPTION. The exact number matters: a statement with a typing
// mistake also fails, but with another number.
void TestIsolation::aDesktopReachesNothingOfAnother_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("error"); // 0: runs, and must change nothing of B's
    const QString main = u"`"_s + m_db->name() + u'`';
    const QString bSchema = u"`"_s + schema(kB) + u'`';
    QTest::newRow("read B's history") << u"SELECT * FROM %1.smslog"_s.arg(bSchema) << 1142;
    QTest::newRow("read B's token") << u"SELECT twilioToken FROM %1.CodeList"_s.arg(bSchema) << 1142;
    QTest::newRow("read the tables") << u"SELECT twilioToken FROM %1.CodeList"_s.arg(main) << 1142;
    QTest::newRow("read B's replies") << u"SELECT body FROM %1.smsinbox"_s.arg(main) << 1142;
    QTest::newRow("read B's opt-outs") << u"SELECT * FROM %1.smsoptout"_s.arg(bSchema) << 1142;
    QTest::newRow("read B's members") << u"SELECT * FROM %1.Person"_s.arg(main) << 1142;
    QTest::newRow("read B's unit grants") << u"SELECT * FROM %1.unit_grants"_s.arg(bSchema) << 1142;
    QTest::newRow("log a grant of units")
        << u"INSERT INTO unit_grants (churchcode, units, balance_after, granted_at, granted_by)"
           u" VALUES ('%1', 100, 110, NOW(), 'me')"_s.arg(kA)
        << 1142;
    // This is A's own CodeList. Error 1143 instead of 1142 shows that the table can be read but
    // this column cannot, so the digest is withheld even from its own organisation.
    QTest::newRow("read a password digest") << u"SELECT CodeSValue FROM CodeList"_s << 1143;
    QTest::newRow("read the server's accounts") << u"SELECT authentication_string FROM mysql.user"_s << 1142;
    // No right is missing here, so the statement runs; the view filters B's rows away and the
    // count must be 0.
    QTest::newRow("see B's rows through A's view") << u"SELECT COUNT(*) FROM smslog WHERE churchcode = '%1'"_s.arg(kB) << 0;
    QTest::newRow("insert a row of B's")
        << u"INSERT INTO smslog (hand_phone, createat, churchcode) VALUES ('1', NOW(), '%1')"_s.arg(kB) << 1369;
    QTest::newRow("insert an opt-out for B")
        << u"INSERT INTO smsoptout (churchcode, hand_phone, kind, reason, since)"
           u" VALUES ('%1', '+12145550111', 'optout', 'x', NOW())"_s.arg(kB)
        << 1369;
    // Needs the opt-out row that addOrganisation() gave A: with no row to change, the update would
    // end without an error and the test would fail.
    QTest::newRow("move a row to B") << u"UPDATE smsoptout SET churchcode = '%1'"_s.arg(kB) << 1369;
    // Runs without an error because A's view shows no row to delete. The fingerprint then proves
    // that B's opt-out is still there.
    QTest::newRow("delete B's rows") << u"DELETE FROM smsoptout WHERE churchcode = '%1'"_s.arg(kB) << 0;
    // The churchcode is A's own, so the refusal has to come from smslog_id, which points outside
    // A's history: if A's highest id is 1, the row names 1001. A delivery row must belong to a
    // message that the organisation itself can see.
    QTest::newRow("a delivery row on B's history")
        << u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, status, updated_at)"
           u" SELECT MAX(id) + 1000, '%1', 'SMx', 'queued', NOW() FROM smslog"_s.arg(kA)
        << 1369;
    QTest::newRow("read B's messages sent later") << u"SELECT * FROM %1.smsschedule"_s.arg(bSchema) << 1142;
    QTest::newRow("hold a message for B")
        << u"INSERT INTO smsschedule (churchcode, batch, attempt_id, hand_phone, send_at, scheduled_by, scheduled_at,"
           u" state, updated_at) VALUES ('%1', 'b', 1, '2145550101', NOW(), 'me', NOW(), 'scheduled', NOW())"_s.arg(kB)
        << 1369;
    // 1143 means that the account may update some columns of smsschedule, but not the number. The
    // balance in the next row gives 1142, as no column of CodeList may be updated.
    QTest::newRow("rewrite a held message's number") << u"UPDATE smsschedule SET hand_phone = '1'"_s << 1143;
    QTest::newRow("raise the balance") << u"UPDATE CodeList SET CodeLevel = CodeLevel + 100"_s << 1142;
    QTest::newRow("write the journal") << u"INSERT INTO smsattempt (churchcode, batch, owner, body, from_phone,"
                                          u" created_at, state) VALUES ('%1', 'b', 'o', 'x', 'x', NOW(), 'sending')"_s
                                              .arg(kA)
                                       << 1142;
    // Like the number of a held message: some columns of the journal can be updated, but state is
    // not one of them, so it changes through the procedures. A later test grants this very right
    // by hand and expects the check to notice.
    QTest::newRow("reopen an attempt") << u"UPDATE smsattempt SET state = 'sending'"_s << 1143;
    QTest::newRow("B's procedure") << u"CALL %1.merolin_give_back(1, @done)"_s.arg(bSchema) << 1370;
    QTest::newRow("registration's procedure")
        << u"CALL `%1`.merolin_id_taken('b@church.org', @taken)"_s.arg(Isolation::RegistrarSchema(m_db->name())) << 1370;
    QTest::newRow("B's password")
        << u"SET PASSWORD FOR '%1'@'%' = PASSWORD('taken')"_s.arg(account(u"b@church.org"_s)) << 1044;
}

void TestIsolation::aDesktopReachesNothingOfAnother()
{
    QFETCH(QString, sql);
    QFETCH(int, error);
    isolate();
    // Sums up B's rows as the test's own connection sees them in the base tables. For each table
    // it takes the row count and a checksum over the codes, so a row added to B, deleted or moved
    // away changes the text. COALESCE makes a table without rows of B read 0:0 instead of NULL.
    // The balance and the password digest are added at the end.
    auto fingerprint = [&] {
        QStringList parts;
        for (const QString& table : {u"smslog"_s, u"smsinbox"_s, u"smsoptout"_s, u"Person"_s, u"smsattempt"_s,
                                     u"smsdelivery"_s, u"smsschedule"_s})
            parts << m_db->scalar(u"SELECT CONCAT(COUNT(*), ':', COALESCE(SUM(CRC32(CONCAT_WS('|', churchcode))), 0))"
                                  u" FROM %1 WHERE churchcode = ?"_s.arg(table),
                                  {kB})
                         .toString();
        parts << m_db->scalar(u"SELECT CONCAT(CodeLevel, CodeSValue) FROM CodeList WHERE churchcode = ?"_s, {kB})
                     .toString();
        return parts.join(u' ');
    };
    const QString before = fingerprint();
    // A's balance is watched as well, since several rows try to raise it or to write the journal
    // that stands for it.
    const int levelA = m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kA}).toInt();
    Desk a(*m_db, account(u"a@church.org"_s), u"secretA"_s, schema(kA));
    // A SELECT expected to run is judged by the value it returns. Other statements go through
    // refusal(), where 0 means they ran, as for the DELETE.
    if (error == 0 && sql.startsWith(u"SELECT"_s))
        QCOMPARE(a.scalar(sql).toInt(), 0);
    else
        QCOMPARE(a.refusal(sql), error);
    QCOMPARE(fingerprint(), before);
    QCOMPARE(m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kA}).toInt(), levelA);
    // B signs in as before.
    Desk b(*m_db, account(u"b@church.org"_s), u"secretB"_s, schema(kB));
    // B still sees its single seeded message, and the sign-in itself shows that the attempt to set
    // B's password had no effect.
    QCOMPARE(b.scalar(u"SELECT COUNT(*) FROM smslog"_s).toInt(), 1);
}

void TestIsolation::unitsMoveOnlyThroughTheBooks()
{
    isolate();
    Desk a(*m_db, account(u"a@church.org"_s), u"secretA"_s, schema(kA));
    // Reads the balance from the base table over the test's own connection, so it shows what A's
    // link has committed and not what A's view or open transaction would show.
    auto level = [&](const QString& code) {
        return m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {code}).toInt();
    };
    // @out is a variable of the session, so it has to be read on the same link that made the call.
    auto call = [&](const QString& sql) {
        a.link.ExecDirect(sql);
        return a.scalar(u"SELECT @out"_s);
    };
    const int start = level(kA);
    const QString reserve =
        u"CALL merolin_reserve('batch', 'owner', 'n', '2145550101', 's', 'sp', 'm', 'body', '+15005550006', @out)"_s;
    const qint64 id = call(reserve).toLongLong();
    QVERIFY(id > 0);
    // An attempt takes its unit when it is reserved, before anything is sent: from 10 units the
    // balance goes to 9, and giving back returns it to 10.
    QCOMPARE(level(kA), start - 1);
    QCOMPARE(a.scalar(u"SELECT state FROM smsattempt WHERE id = %1"_s.arg(id)).toString(), u"sending"_s);
    // Given back once, then never again.
    QCOMPARE(call(u"CALL merolin_give_back(%1, @out)"_s.arg(id)).toInt(), 1);
    QCOMPARE(level(kA), start);
    QCOMPARE(call(u"CALL merolin_give_back(%1, @out)"_s.arg(id)).toInt(), 0);
    QCOMPARE(level(kA), start);
    // Nor for another's attempt, through A's own procedures.
    const qint64 bAttempt = m_db->scalar(u"SELECT id FROM smsattempt WHERE churchcode = ?"_s, {kB}).toLongLong();
    // B's balance is noted too, as a procedure that trusted the id alone would pay the unit back
    // to B.
    const int startB = level(kB);
    QCOMPARE(call(u"CALL merolin_give_back(%1, @out)"_s.arg(bAttempt)).toInt(), 0);
    QCOMPARE(call(u"CALL merolin_release(%1, @out)"_s.arg(bAttempt)).toInt(), 0);
    QCOMPARE(level(kA), start);
    QCOMPARE(level(kB), startB);
    // A released attempt stays released: no state makes it open again.
    const qint64 released = call(reserve).toLongLong();
    QCOMPARE(call(u"CALL merolin_release(%1, @out)"_s.arg(released)).toInt(), 1);
    QCOMPARE(level(kA), start);
    // Marking a released attempt as sending raises no error, but must not reopen it: the give-back
    // that follows returns 0 and the balance stays. Otherwise one unit could be paid back twice.
    a.link.ExecDirect(u"CALL merolin_mark(%1, 'sending', NULL)"_s.arg(released));
    QCOMPARE(call(u"CALL merolin_give_back(%1, @out)"_s.arg(released)).toInt(), 0);
    // 1644 is the server's number for an error raised by SIGNAL, so merolin_mark itself turns down
    // 'released'. That state is reached through merolin_release, which returns the unit along with
    // it.
    QCOMPARE(a.refusal(u"CALL merolin_mark(%1, 'released', NULL)"_s.arg(id)), 1644);
    QCOMPARE(level(kA), start);
    // Inside the caller's transaction, the procedure is part of it.
    a.link.StartTransaction();
    QVERIFY(call(reserve).toLongLong() > 0);
    // Rolling back has to undo the attempt and its unit together. A commit inside the procedure
    // would leave the balance at one less than start.
    a.link.Rollback();
    QCOMPARE(level(kA), start);
    // With no unit left: no attempt; a late answer's unit is owed, and the
    // next unit pays it before any new attempt.
    m_db->exec(u"UPDATE CodeList SET CodeLevel = 0 WHERE churchcode = ?"_s, {kA});
    QVERIFY(call(reserve).isNull());
    // The result 0 says that no unit could be taken. The message is still recorded, as an attempt
    // in state 'owed', so the debt is not lost.
    QCOMPARE(call(u"CALL merolin_charge_late('o', 'n', '2145550101', 's', 'sp', 'm', 'SMlate', @out)"_s).toInt(), 0);
    QCOMPARE(a.scalar(u"SELECT COUNT(*) FROM smsattempt WHERE state = 'owed'"_s).toInt(), 1);
    // The claim must run without an error and yet report 0, so refusal() checks the first and
    // reading @out the second.
    QCOMPARE(a.refusal(u"CALL merolin_claim(%1, @out)"_s.arg(
                 a.scalar(u"SELECT id FROM smsattempt WHERE state = 'owed'"_s).toLongLong())),
             0);
    QCOMPARE(a.scalar(u"SELECT @out"_s).toInt(), 0); // a debt is not claimed away
    m_db->exec(u"UPDATE CodeList SET CodeLevel = 1 WHERE churchcode = ?"_s, {kA});
    // The single unit settles the debt and the balance goes from 1 to 0, so nothing is left for
    // the new attempt and the id is null. The owed row has left that state.
    QVERIFY(call(reserve).isNull());
    QCOMPARE(a.scalar(u"SELECT COUNT(*) FROM smsattempt WHERE state = 'owed'"_s).toInt(), 0);
    QCOMPARE(level(kA), 0);
    // Restores the balance that was set directly to 0 and 1 above, so the following tests start
    // from the same figures.
    m_db->exec(u"UPDATE CodeList SET CodeLevel = ? WHERE churchcode = ?"_s, {start, kA});
}

void TestIsolation::checkNamesWhatIsOpenAndIsolateClosesIt()
{
    isolate();
    // The end of the database name ties this account to the present test database, so runs on
    // different databases do not share it.
    const QString shared = u"mrl_shared_"_s + m_db->name().right(10);
    m_db->exec(u"CREATE USER IF NOT EXISTS '%1'@'%' IDENTIFIED BY 'pw'"_s.arg(shared));
    m_db->exec(u"GRANT SELECT, UPDATE ON `%1`.CodeList TO '%2'@'%'"_s.arg(m_db->name(), shared));
    const ToolRun open = tool({u"check"_s});
    // Dropped before the results are compared, because a failed comparison returns at once and
    // would leave the account on the server.
    m_db->exec(u"DROP USER '%1'@'%'"_s.arg(shared));
    QCOMPARE(open.exitCode, 1);
    QVERIFY2(open.output.contains(u"OPEN: '%1'@'%' on %2.CodeList: "_s.arg(shared, m_db->name())),
             qPrintable(open.output));
    // With the account gone the check finds nothing, so the finding above came from that account
    // alone.
    QCOMPARE(tool({u"check"_s}).exitCode, 0);

    // A right given to an organisation's role by hand is named, and isolate takes it back.
    const QString role = Isolation::RoleName(m_db->name(), kA);
    m_db->exec(u"GRANT UPDATE (state) ON `%1`.smsattempt TO `%2`"_s.arg(schema(kA), role));
    const ToolRun extra = tool({u"check"_s});
    QCOMPARE(extra.exitCode, 1);
    // The check prints the very statement that would take the right back, down to the column.
    QVERIFY2(extra.output.contains(u"REVOKE UPDATE (`state`) ON `%1`.`smsattempt` FROM `%2`"_s.arg(schema(kA), role)),
             qPrintable(extra.output));
    // Still 1, because the user with the old digest is left out again; it is the check below that
    // shows the extra right is gone.
    QCOMPARE(tool({u"isolate"_s}).exitCode, 1);
    const ToolRun closed = tool({u"check"_s});
    QVERIFY2(closed.exitCode == 0, qPrintable(closed.output));
}

void TestIsolation::grantUnitsIsLoggedAndNeverGoesBelowZero()
{
    const int before = m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kB}).toInt();
    const ToolRun run = tool({u"grant-units"_s, kB, u"50"_s, u"--note"_s, u"invoice 12"_s});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QCOMPARE(m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kB}).toInt(), before + 50);
    // Reads the newest entry of the log. Starting from 5 units it is "50 55 invoice 12": the units
    // granted, the balance after them and the note.
    QCOMPARE(m_db->scalar(u"SELECT CONCAT(units, ' ', balance_after, ' ', note) FROM unit_grants"
                          u" WHERE churchcode = ? ORDER BY id DESC LIMIT 1"_s,
                          {kB})
                 .toString(),
             u"50 %1 invoice 12"_s.arg(before + 50));
    // B's desktop sees its own grants, and only those.
    isolate();
    Desk b(*m_db, account(u"b@church.org"_s), u"secretB"_s, schema(kB));
    QCOMPARE(b.scalar(u"SELECT GROUP_CONCAT(DISTINCT churchcode) FROM unit_grants"_s).toString(), kB);
    // Taking away more than there is ends with 2, as does an unknown organisation in the next
    // line. The last comparison shows that neither changed the balance, not even down to zero.
    QCOMPARE(tool({u"grant-units"_s, kB, u"-100000"_s}).exitCode, 2);
    QCOMPARE(tool({u"grant-units"_s, u"nobody"_s, u"5"_s}).exitCode, 2);
    QCOMPARE(m_db->scalar(u"SELECT CodeLevel FROM CodeList WHERE churchcode = ?"_s, {kB}).toInt(), before + 50);
}

void TestIsolation::addUserGivesANewPasswordAndRemoveUserEndsSignIn()
{
    isolate();
    // The line break ends the password and is not part of it, while the space inside is kept; the
    // digest compared below is that of 'fresh pass'.
    const ToolRun added = tool({u"add-user"_s, u"old@church.org"_s}, "fresh pass\n");
    QVERIFY2(added.exitCode == 0, qPrintable(added.output));
    QCOMPARE(m_db->scalar(u"SELECT CodeSValue = PASSWORD('fresh pass') FROM CodeList WHERE churchcode = 'old_3333'"_s)
                 .toInt(),
             1);
    Desk old(*m_db, account(u"old@church.org"_s), u"fresh pass"_s, schema(u"old_3333"_s));
    QCOMPARE(old.scalar(u"SELECT CodeLevel FROM CodeList"_s).toInt(), 1);
    // Closed so that the link opened next, which must survive the refused dry run, is the one that
    // remove-user has to end.
    old.link.Close();
    // A dry run of anything but isolate is refused, and changes nothing.
    QCOMPARE(tool({u"remove-user"_s, u"old@church.org"_s, u"--dry-run"_s}).exitCode, 2);
    Desk still(*m_db, account(u"old@church.org"_s), u"fresh pass"_s, schema(u"old_3333"_s));
    QCOMPARE(still.scalar(u"SELECT CodeLevel FROM CodeList"_s).toInt(), 1);
    // Removed: the open link ends, and isolating again does not bring the account back.
    QCOMPARE(tool({u"remove-user"_s, u"old@church.org"_s}).exitCode, 0);
    // This link was open and working a moment ago. The error shows that removing the user also
    // ends sessions already signed in, not just new sign-ins.
    QVERIFY_THROWS_EXCEPTION(TDatabaseError, still.scalar(u"SELECT CodeLevel FROM CodeList"_s));
    QCOMPARE(tool({u"isolate"_s}).exitCode, 1);
    Desk gone(*m_db, account(u"old@church.org"_s), u"fresh pass"_s, schema(u"old_3333"_s));
    QVERIFY_THROWS_EXCEPTION(AppError, gone.link.Open());
    // The user's CodeList row is kept. That is why isolate meets this user again above and still
    // must not make the account anew.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM CodeList WHERE churchcode = 'old_3333'"_s).toInt(), 1);
}

void TestIsolation::anAccountNeverTakesASecondOrganisation()
{
    isolate();
    // A's account exists; a row of A's ID appears in another organisation
    // (A's own row moved, or a look-alike ID): the account keeps A's role
    // alone, and isolate says why it left the row out.
    m_db->exec(u"UPDATE CodeList SET churchcode = 'c_5555' WHERE churchcode = ?"_s, {kA});
    // Puts A's code back however the test ends, including an early return from a failed check.
    const auto restore = qScopeGuard([&] { m_db->exec(u"UPDATE CodeList SET churchcode = ? WHERE churchcode = 'c_5555'"_s, {kA}); });
    const ToolRun run = tool({u"isolate"_s});
    QVERIFY2(run.output.contains(u"user a@church.org (c_5555): left out, its account already holds the role"_s),
             qPrintable(run.output));
    // One mapping means one role. Had isolate also granted the role of c_5555, the count would be
    // 2 and the account would reach both organisations.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mysql.roles_mapping WHERE User = ?"_s, {account(u"a@church.org"_s)})
                 .toInt(),
             1);
    // A right to run another organisation's procedure is named by the check.
    m_db->exec(u"GRANT EXECUTE ON PROCEDURE `%1`.merolin_give_back TO `%2`"_s.arg(
        schema(kB), Isolation::RoleName(m_db->name(), kA)));
    const ToolRun check = tool({u"check"_s});
    // Taken back before the result is checked, so a failure does not leave A's role with a right
    // on B's procedure.
    m_db->exec(u"REVOKE EXECUTE ON PROCEDURE `%1`.merolin_give_back FROM `%2`"_s.arg(
        schema(kB), Isolation::RoleName(m_db->name(), kA)));
    QVERIFY2(check.output.contains(u"may run %1.merolin_give_back"_s.arg(schema(kB))), qPrintable(check.output));
}

// Runs on a QCoreApplication, so no display is needed. The moc file below has to be included
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestIsolation)
#include "test_isolation.moc"
