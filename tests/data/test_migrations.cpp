// The shipped migrations as an operator runs them, with the command-line
// client, on history tables as old servers made them (COMPACT, REDUNDANT,
// MyISAM) and by an account with exactly the rights README names: each runs
// twice without an error and leaves the index the list is read by, the
// phone index and the record of what ran. An account short of a right is
// stopped before anything changes, by a message that names the right.
#include "TestDatabase.h"

#include "data/DataModule.h"
#include "data/SchemaRecord.h"
#include "messaging/history/HistoryQuery.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QString kOperator = u"migration_operator"_s;
const QString kOperatorPassword = u"operator-pw"_s;
// What README asks the account that runs the migrations to have.
const QString kReadmeRights = u"SELECT, INSERT, CREATE, ALTER, INDEX"_s;

struct Run
{
    int exitCode = -1;
    QString output;
};
} // namespace

class TestMigrations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void oldTablesMigrateTwice_data();
    void oldTablesMigrateTwice();
    void aMissingRightStopsBeforeAnyChange_data();
    void aMissingRightStopsBeforeAnyChange();
    void signInNamesWhatTheRecordLacks();

private:
    void makeOperator(const QString& rights);
    Run run(const QString& file);
    QStringList files() const
    {
        return QDir(qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations"_s)
            .entryList({u"*.sql"_s}, QDir::Files, QDir::Name);
    }

    std::unique_ptr<TestDatabase> m_db;
};

void TestMigrations::initTestCase() { m_db = std::make_unique<TestDatabase>(u"migrations"_s); }

void TestMigrations::init()
{
    // The database of an operator from before: the history table alone.
    m_db->exec(u"DROP TABLE IF EXISTS smsattempt, smsdelivery, smsinbox, smsoptout, schema_migrations, unit_grants, smsschedule, smslog"_s);
}

void TestMigrations::makeOperator(const QString& rights)
{
    const QString account = u"'%1'@'127.0.0.1'"_s.arg(kOperator);
    m_db->exec(u"DROP USER IF EXISTS "_s + account);
    m_db->exec(u"CREATE USER %1 IDENTIFIED BY '%2'"_s.arg(account, kOperatorPassword));
    m_db->exec(u"GRANT %1 ON `%2`.* TO %3"_s.arg(rights, m_db->name(), account));
}

Run TestMigrations::run(const QString& file)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardInputFile(qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/"_s + file);
    client.start(u"mariadb"_s, {u"--no-defaults"_s, u"--protocol=TCP"_s, u"--host=%1"_s.arg(TestDatabase::host()),
                                u"--port=%1"_s.arg(TestDatabase::port()), u"--user=%1"_s.arg(kOperator),
                                u"--password=%1"_s.arg(kOperatorPassword),
                                u"--ssl-ca=%1"_s.arg(qEnvironmentVariable("MEROLIN_TEST_DB_TLS_CA")), m_db->name()});
    if (!client.waitForFinished(300000))
        return {};
    return {client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1,
            QString::fromUtf8(client.readAll())};
}

void TestMigrations::oldTablesMigrateTwice_data()
{
    QTest::addColumn<QString>("options"); // of the old smslog
    QTest::addColumn<QString>("notice");  // what the first run of 003 says
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("rowFormat"); // afterwards
    QTest::newRow("InnoDB, COMPACT") << u"ENGINE=InnoDB ROW_FORMAT=COMPACT"_s
                                     << u"smslog is stored as Compact"_s << u"InnoDB"_s << u"Dynamic"_s;
    QTest::newRow("InnoDB, REDUNDANT") << u"ENGINE=InnoDB ROW_FORMAT=REDUNDANT"_s
                                       << u"smslog is stored as Redundant"_s << u"InnoDB"_s << u"Dynamic"_s;
    QTest::newRow("MyISAM") << u"ENGINE=MyISAM"_s << u"ALTER TABLE smslog ENGINE=InnoDB ROW_FORMAT=DYNAMIC;"_s
                            << u"MyISAM"_s << QString();
}

void TestMigrations::oldTablesMigrateTwice()
{
    QFETCH(QString, options);
    QFETCH(QString, notice);
    QFETCH(QString, engine);
    QFETCH(QString, rowFormat);
    m_db->exec(u"CREATE TABLE smslog (name TEXT, hand_phone TEXT, sender TEXT, sender_phone TEXT, message TEXT,"
               u" createat DATETIME, churchcode VARCHAR(330)) %1 DEFAULT CHARSET=utf8mb4"_s.arg(options));
    m_db->exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
               u" ('가', '2145550101', 'm', '2026-03-01 09:00:00', 'c_0001'),"
               u" ('나', '2145550102', 'm', '2026-03-01 09:00:00', 'c_0001'), ('다', '2145550103', 'm', NULL, 'c_0002')"_s);
    makeOperator(kReadmeRights);
    for (int pass = 0; pass < 2; ++pass) {
        for (const QString& file : files()) {
            const Run r = run(file);
            QVERIFY2(r.exitCode == 0, qPrintable(u"%1, run %2: %3"_s.arg(file).arg(pass + 1).arg(r.output)));
            if (file.startsWith(u"003"_s)) {
                // Said once, while there is something to do.
                QCOMPARE(r.output.contains(notice), pass == 0 || engine == u"MyISAM"_s);
                QCOMPARE(r.output.contains(u"Adding smslog.id copies its 3 rows"_s), pass == 0);
            }
        }
    }
    QCOMPARE(m_db->scalar(u"SELECT engine FROM information_schema.tables WHERE table_schema = DATABASE()"
                          u" AND table_name = 'smslog'"_s)
                 .toString(),
             engine);
    if (!rowFormat.isEmpty())
        QCOMPARE(m_db->scalar(u"SELECT row_format FROM information_schema.tables WHERE table_schema = DATABASE()"
                              u" AND table_name = 'smslog'"_s)
                     .toString(),
                 rowFormat);
    // Every row kept and numbered; the list's index, the numbers' index and
    // the record of all nine.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(DISTINCT id) FROM smslog"_s).toInt(), 3);
    TConnection link;
    link.Params = m_db->connectionParams();
    QVERIFY(!THistoryQuery::TimeIndex(link).isEmpty());
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE()"
                          u" AND table_name = 'smslog' AND seq_in_index = 1 AND column_name = 'hand_phone'"_s)
                 .toInt(),
             1);
    // The journal by state, for messages held for days, and their record.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(DISTINCT index_name) FROM information_schema.statistics WHERE table_schema ="
                          u" DATABASE() AND table_name = 'smsattempt' AND index_name = 'ix_smsattempt_church_state'"_s)
                 .toInt(),
             1);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                          u" AND table_name = 'smsschedule'"_s)
                 .toInt(),
             1);
    QCOMPARE(m_db->scalar(u"SELECT GROUP_CONCAT(number ORDER BY number) FROM schema_migrations"_s).toString(),
             u"1,2,3,4,5,6,7,8,9"_s);
    QVERIFY(m_db->scalar(u"SELECT MIN(applied_by) FROM schema_migrations"_s).toString().startsWith(kOperator));
    // Sign-in has nothing to ask for, and names a table without transactions.
    const SchemaRecord::Findings found = SchemaRecord::Read(link);
    QCOMPARE(found.toRun, QStringList());
    QCOMPARE(found.withoutTransactions,
             engine == u"MyISAM"_s ? QStringList{u"smslog (MyISAM)"_s} : QStringList());
}

void TestMigrations::aMissingRightStopsBeforeAnyChange_data()
{
    QTest::addColumn<QString>("rights");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    // The rights README once named: information_schema hides the columns.
    const QString noSelect = u"CREATE, ALTER, INDEX"_s;
    for (const QString& file : {u"003_history_indexes.sql"_s, u"004_replies.sql"_s, u"007_schema_migrations.sql"_s})
        QTest::addRow("without SELECT: %s", qPrintable(file))
            << noSelect << file
            << u"stopped: no columns of smslog are visible to %1@127.0.0.1. It needs SELECT on merolin_migrations.smslog."_s
                   .arg(kOperator);
    QTest::newRow("without INSERT: the record")
        << u"SELECT, CREATE, ALTER, INDEX"_s << u"007_schema_migrations.sql"_s
        << u"INSERT command denied to user '%1'@'127.0.0.1' for table `merolin_migrations`.`schema_migrations`"_s.arg(
               kOperator);
}

void TestMigrations::aMissingRightStopsBeforeAnyChange()
{
    QFETCH(QString, rights);
    QFETCH(QString, file);
    QFETCH(QString, message);
    m_db->exec(u"CREATE TABLE smslog (name TEXT, hand_phone TEXT, sender TEXT, sender_phone TEXT, message TEXT,"
               u" createat DATETIME, churchcode VARCHAR(330)) DEFAULT CHARSET=utf8mb4"_s);
    makeOperator(rights);
    // Stopped the same way however often it is tried; the table is as it was.
    for (int pass = 0; pass < 2; ++pass) {
        const Run r = run(file);
        QVERIFY2(r.exitCode != 0, qPrintable(r.output));
        QVERIFY2(r.output.contains(message), qPrintable(r.output));
    }
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE()"
                          u" AND table_name = 'smslog'"_s)
                 .toInt(),
             7);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE()"
                          u" AND table_name = 'smslog'"_s)
                 .toInt(),
             0);
}

void TestMigrations::signInNamesWhatTheRecordLacks()
{
    m_db->exec(u"CREATE TABLE smslog (name TEXT, hand_phone TEXT, sender TEXT, sender_phone TEXT, message TEXT,"
               u" createat DATETIME, churchcode VARCHAR(330)) DEFAULT CHARSET=utf8mb4"_s);
    TConnection link;
    link.Params = m_db->connectionParams();
    // Before 007: that file, which records what the database already has.
    QCOMPARE(SchemaRecord::Read(link).toRun, QStringList{u"007_schema_migrations.sql"_s});
    // 007 alone on the old table: it finds nothing of 001 to 006 done.
    makeOperator(kReadmeRights);
    QCOMPARE(run(u"007_schema_migrations.sql"_s).exitCode, 0);
    QCOMPARE(SchemaRecord::Read(link).toRun, SchemaRecord::Files().mid(0, 6));
    for (const QString& file : files())
        QCOMPARE(run(file).exitCode, 0);
    QCOMPARE(SchemaRecord::Read(link).toRun, QStringList());
    // A row taken away is named again, and the box says to run it.
    m_db->exec(u"DELETE FROM schema_migrations WHERE number = 4"_s);
    const SchemaRecord::Findings found = SchemaRecord::Read(link);
    QCOMPARE(found.toRun, QStringList{u"004_replies.sql"_s});
    QVERIFY(SchemaRecord::NoticeText(found).endsWith(u"이 순서대로 실행해 달라고 해 주세요:\n004_replies.sql"_s));
}

QTEST_GUILESS_MAIN(TestMigrations)
#include "test_migrations.moc"
