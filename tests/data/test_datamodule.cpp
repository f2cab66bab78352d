// The data module against a real MariaDB: parameters, NULL handling, bound
// values, prepared-statement reuse and recovery of a lost link.
#include "TestDatabase.h"

#include "data/DataModule.h"
#include "platform/AppError.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace Qt::StringLiterals;

// Runs the data module's queries over its own link and checks them against a test database. The
// database is made once; init() empties its tables and builds a new module whose link is still
// closed, so a test's first statement opens it. Most tests follow the same cycle: clear the SQL,
// add text, bind values, open or execute, then read fields. m_db works beside the module, putting
// rows in, reading results back and, in two tests, killing the link or holding a table.
class TestDataModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void statementOnClosedLinkOpensIt();
    void wrongPasswordShowsServerMessageWithoutSecret();
    void nullIsToldApartFromEmpty();
    void boundValuesAreLiteral_data();
    void boundValuesAreLiteral();
    void dateTimeAndIntegerParameters();
    void cursorWalksRowsAndSuspendsViews();
    void statementsArePreparedOncePerText();
    void lostLinkFailsOnceThenReconnects();
    void updateCountsMatchedRows();
    void unknownFieldIsAnError();
    void aHeldTableEndsTheWaitBeforeTheLinkDrops();

private:
    // Kept for the whole run, while m_dm is replaced before each test. Members are destroyed in
    // reverse order, so the module goes before the database.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<TDM> m_dm;
};

void TestDataModule::initTestCase() { m_db = std::make_unique<TestDatabase>(u"datamodule"_s); }

void TestDataModule::init()
{
    m_db->clearTables();
    m_dm = std::make_unique<TDM>();
    // Setting the parameters does not connect; the link opens with the first statement or an
    // explicit Open().
    m_dm->Connection1->Params = m_db->connectionParams();
}

void TestDataModule::statementOnClosedLinkOpensIt()
{
    QVERIFY(!m_dm->Connection1->Connected());
    TQuery& q = *m_dm->Query2;
    q.ClearSQL();
    q.AddSQL(u"select 1 + 1 as two"_s);
    q.Open();
    QVERIFY(m_dm->Connection1->Connected());
    // The column is named "two" and asked for as "TWO": field names are matched without regard to
    // case.
    QCOMPARE(q.FieldByName(u"TWO"_s).AsInteger(), 2);
}

void TestDataModule::wrongPasswordShowsServerMessageWithoutSecret()
{
    QStringList params = m_db->connectionParams();
    // Each parameter is one "Key=value" string. The anchor limits the change to the entry that
    // begins with Password=.
    params.replaceInStrings(QRegularExpression(u"^Password=.*"_s), u"Password=wrong-Secret-42"_s);
    m_dm->Connection1->Params = params;
    try {
        m_dm->Connection1->Open();
        // Records the failure and returns from the test, so the handler below sees only what
        // Open() threw.
        QFAIL("a wrong password must not connect");
    } catch (const AppError& e) {
        QVERIFY2(e.message().contains(u"Access denied"_s), qPrintable(e.message()));
        QVERIFY(!e.message().contains(u"wrong-Secret-42"_s));
    }
    QVERIFY(!m_dm->Connection1->Connected());
}

void TestDataModule::nullIsToldApartFromEmpty()
{
    // Gives three cases in one row: an empty text, an explicit NULL and, in CodeLevel, a column
    // that is not named at all and reads as NULL.
    m_db->exec(u"INSERT INTO CodeList (CodeID, CodeFValue, CodeCharged, twilioSID) VALUES (3, 'a', '', NULL)"_s);
    TQuery& q = *m_dm->Query1;
    q.ClearSQL();
    q.AddSQL(u"select CodeCharged, twilioSID, CodeLevel from CodeList"_s);
    q.Open();
    QCOMPARE(q.RecordCount(), 1);
    QVERIFY(!q.FieldByName(u"codecharged"_s).IsNull());
    QCOMPARE(q.FieldByName(u"codecharged"_s).AsText(), QString());
    QVERIFY(q.FieldByName(u"twiliosid"_s).IsNull());
    QCOMPARE(q.FieldByName(u"twiliosid"_s).AsString(), QString());
    // The accessors differ on NULL: AsText() throws, AsString() gives an empty string and
    // AsInteger() gives 0. Code that must tell NULL from empty has to ask IsNull() or use
    // AsText().
    QVERIFY_THROWS_EXCEPTION(AppError, q.FieldByName(u"twiliosid"_s).AsText());
    QVERIFY(q.FieldByName(u"CodeLevel"_s).IsNull());
    QCOMPARE(q.FieldByName(u"CodeLevel"_s).AsInteger(), 0);
}

void TestDataModule::boundValuesAreLiteral_data()
{
    QTest::addColumn<QString>("value");
    // Pasted into the statement, the first quote would end the literal and the rest would be read
    // as SQL.
    QTest::newRow("quote") << u"O'Brien \"x\" ; drop table CodeList; --"_s;
    // The value holds real backslashes, the last followed by the letter n. Read as an SQL escape,
    // that pair would come back as a line break.
    QTest::newRow("backslash") << u"C:\\path\\n"_s;
    QTest::newRow("korean") << u"홍길동 똠방각하"_s;
    // Emoji take four bytes in UTF-8, so they survive only if the link and the columns both use a
    // four-byte character set.
    QTest::newRow("emoji") << u"🙏 감사합니다 😀"_s;
    // Contains the name of a parameter of the same insert and a bare question mark, neither of
    // which may be taken for a placeholder.
    QTest::newRow("placeholder-like") << u":churchcode ?"_s;
    // 1000 syllables of three bytes each, 3000 bytes in UTF-8.
    QTest::newRow("long") << QString(1000, u'가');
    QTest::newRow("surrounding blanks kept") << u"  a  "_s;
}

void TestDataModule::boundValuesAreLiteral()
{
    QFETCH(QString, value);
    TQuery& q = *m_dm->QueryUpdate;
    q.ClearSQL();
    q.AddSQL(u"insert into smslog (name, message, churchcode) values (:name, :message, :churchcode)"_s);
    q.BindText(u"name"_s, value);
    q.BindText(u"message"_s, value);
    q.BindText(u"churchcode"_s, u"c1"_s);
    q.ExecSQL();
    // init() emptied this table and the quote row's text names it, so a plain count of 0 also
    // shows that it still exists.
    QCOMPARE(m_db->scalar(u"select count(*) from CodeList"_s).toInt(), 0); // nothing else ran
    TQuery& r = *m_dm->Query3;
    r.ClearSQL();
    r.AddSQL(u"select name, message from smslog where churchcode = :churchcode"_s);
    r.BindText(u"churchcode"_s, u"c1"_s);
    r.Open();
    QCOMPARE(r.RecordCount(), 1);
    QCOMPARE(r.FieldByName(u"name"_s).AsText(), value);
    QCOMPARE(r.FieldByName(u"message"_s).AsText(), value);
}

void TestDataModule::dateTimeAndIntegerParameters()
{
    // Whole seconds, so the comparison does not depend on fractions being stored.
    const QDateTime when(QDate(2026, 3, 1), QTime(13, 45, 10));
    TQuery& q = *m_dm->QueryCommand;
    q.ClearSQL();
    q.AddSQL(u"insert into CodeList (CodeID, CodeLevel, RegTrial) values (3, :codelevel, :createat)"_s);
    q.BindInteger(u"codelevel"_s, 42);
    q.BindDateTime(u"createat"_s, when);
    q.ExecSQL();
    QCOMPARE(m_db->scalar(u"select CodeLevel from CodeList"_s).toInt(), 42);
    QCOMPARE(m_db->scalar(u"select RegTrial from CodeList"_s).toDateTime(), when);
}

void TestDataModule::cursorWalksRowsAndSuspendsViews()
{
    for (int i = 1; i <= 3; ++i)
        m_db->exec(u"INSERT INTO Person (PER_NUM, name, churchcode) VALUES (?, ?, 'c')"_s,
                   {i, u"p%1"_s.arg(i)});
    TQuery& q = *m_dm->Query1;
    QSignalSpy moves(&q, &TQuery::currentRowChanged);
    q.ClearSQL();
    q.AddSQL(u"select name from Person where churchcode = :churchcode order by PER_NUM"_s);
    q.BindText(u"churchcode"_s, u"c"_s);
    q.Open();
    QCOMPARE(q.RecordCount(), 3);
    // Drops the signals that opening the query sent, so the counts below start from 0.
    moves.clear();
    q.DisableControls();
    QStringList names;
    for (q.First(); !q.Eof(); q.Next())
        names << q.FieldByName(u"name"_s).AsText();
    QCOMPARE(names, QStringList({u"p1"_s, u"p2"_s, u"p3"_s}));
    QCOMPARE(moves.count(), 0); // views were not told while suspended
    // However many moves were held back, the views are told once, to catch up with the cursor.
    q.EnableControls();
    QCOMPARE(moves.count(), 1);
    q.First();
    // Row numbers start at 0.
    QCOMPARE(q.RecNo(), 0);
    QCOMPARE(moves.count(), 2);

    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select name from Person where churchcode = 'none'"_s);
    q.Open();
    // With no rows the cursor is at the end as soon as the query is open, so a First/Eof/Next loop
    // runs zero times.
    QVERIFY(q.Eof());
    QVERIFY(q.FieldByName(u"name"_s).IsNull()); // no row: fields read NULL
}

void TestDataModule::statementsArePreparedOncePerText()
{
    TQuery& q = *m_dm->Query2;
    // Builds the same text from the same two pieces each time; only the bound value differs, so
    // the later runs can reuse the prepared statement.
    auto run = [&](const QString& code) {
        q.Close();
        q.ClearSQL();
        q.AddSQL(u"select CodeLevel from CodeList "_s);
        q.AddSQL(u"where churchcode = :churchcode and CodeID = 3"_s);
        q.BindText(u"churchcode"_s, code);
        q.Open();
    };
    m_db->exec(u"INSERT INTO CodeList (CodeID, churchcode, CodeLevel) VALUES (3, 'a', 5), (3, 'b', 7)"_s);
    run(u"a"_s);
    // Taken after the first run, so that the one expected preparation is already counted.
    const int prepared = m_dm->Connection1->PrepareCount();
    run(u"b"_s);
    QCOMPARE(q.FieldByName(u"CodeLevel"_s).AsInteger(), 7); // new value, not the cached one
    run(u"a"_s);
    QCOMPARE(q.FieldByName(u"CodeLevel"_s).AsInteger(), 5);
    QCOMPARE(m_dm->Connection1->PrepareCount(), prepared);
}

void TestDataModule::lostLinkFailsOnceThenReconnects()
{
    TQuery& q = *m_dm->Query2;
    auto select = [&] {
        q.Close();
        q.ClearSQL();
        // The server gives each connection its own id, so a changed id proves a new link.
        q.AddSQL(u"select CONNECTION_ID() as id"_s);
        q.Open();
        return q.FieldByName(u"id"_s).AsInteger();
    };
    const qint64 first = select();
    // Sent by m_db, not over the module's link, so the module learns of the loss only with its
    // next statement.
    m_db->exec(u"KILL CONNECTION %1"_s.arg(first));
    // The statement that meets the broken link reports it and is not retried.
    QVERIFY_THROWS_EXCEPTION(AppError, select());
    // The failure marks the link as closed, and that is what makes the next statement open a new
    // one.
    QVERIFY(!m_dm->Connection1->Connected());
    const qint64 second = select();
    QVERIFY(second != first);
}

void TestDataModule::updateCountsMatchedRows()
{
    m_db->exec(u"INSERT INTO CodeList (CodeID, churchcode, CodeLevel) VALUES (3, 'a', 5)"_s);
    TQuery& q = *m_dm->QueryCommand;
    q.ClearSQL();
    // The row already holds 5. The server's default count covers only rows whose values changed
    // and would give 0; the link has to count the rows that matched.
    q.AddSQL(u"update CodeList set CodeLevel = 5 where churchcode = :churchcode"_s);
    q.BindText(u"churchcode"_s, u"a"_s);
    q.ExecSQL();
    QCOMPARE(q.RowsAffected(), 1); // matched, though nothing changed
}

void TestDataModule::unknownFieldIsAnError()
{
    TQuery& q = *m_dm->Query2;
    q.ClearSQL();
    q.AddSQL(u"select 1 as one"_s);
    q.Open();
    // The name is checked when the field is looked up, before any value is read.
    QVERIFY_THROWS_EXCEPTION(AppError, q.FieldByName(u"two"_s));
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select * from NoSuchTable"_s);
    QVERIFY_THROWS_EXCEPTION(AppError, q.Open());
    // A failed Open() must not leave the query looking as if it had a result.
    QVERIFY(!q.Active());
}

// Makes a QCoreApplication only, as no widgets are used. The slot defined below still runs, since
// slots are found through the class declaration.
QTEST_GUILESS_MAIN(TestDataModule)
void TestDataModule::aHeldTableEndsTheWaitBeforeTheLinkDrops()
{
    // A migration rebuilding the history table holds every write back. The
    // server ends the write's wait, with nothing kept and the link whole,
    // and the message says what may be going on; the link's read timeout
    // would instead drop it with the write's fate unknown.
    TConnection::SetTableWaitSecondsForTesting(2);
    // Runs on every way out, including the early return of a failed check, so the short wait does
    // not reach later tests.
    const auto restore = qScopeGuard([] { TConnection::SetTableWaitSecondsForTesting(TConnection::TableWaitSeconds); });
    QVERIFY(m_db->admin().exec(u"LOCK TABLES smslog WRITE"_s).lastError().type() == QSqlError::NoError);
    // Guards run in reverse order, so the table is released before the wait is restored. After the
    // normal unlock below, this second one finds nothing to release.
    const auto unlock = qScopeGuard([this] { m_db->admin().exec(u"UNLOCK TABLES"_s); });
    // Written only by the thread and read only after join(), so no lock is needed.
    int code = 0;
    QString message;
    bool connected = false;
    // The link and its query are created inside the thread because a Qt database connection may be
    // used only by the thread that made it.
    std::thread writer([&] {
        TConnection link;
        link.Params = m_db->connectionParams();
        TQuery q(&link, u"Write"_s);
        q.AddSQL(u"insert into smslog (name, churchcode) values ('n', 'c_0001')"_s);
        try {
            q.ExecSQL();
        } catch (const TDatabaseError& e) {
            code = e.code();
            message = e.message();
        }
        // Read on both paths, after the statement has succeeded or failed, and before the link
        // goes out of scope.
        connected = link.Connected();
    });
    // The table stays locked throughout the join, so the writer can finish only when the server
    // ends its wait, set to 2 seconds above.
    writer.join();
    // 1205 is the server's code for a lock wait that ran out. The value would still be 0 if the
    // insert had gone through.
    QCOMPARE(code, 1205);
    QVERIFY2(message.contains(u"data/migrations"_s) && message.contains(u"Lock wait timeout exceeded"_s),
             qPrintable(message));
    QVERIFY(connected);
    // A WRITE lock also holds back reads from other sessions, so it is released before the count.
    // Zero rows then shows that the refused insert did not land once the table was free.
    m_db->admin().exec(u"UNLOCK TABLES"_s);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM smslog"_s).toInt(), 0);
}

#include "test_datamodule.moc"
