// The history list on databases that operators made long before this
// program's schema: the migrations give them the index the list is read by,
// whatever the table looked like, and the list reads a page, not the table.
// Rows stay paired with their keys when a status changes between the two
// statements of a page, and a page's statuses are read for its own ids.
#include "SendingFixture.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/history/HistoryQuery.h"
#include "messaging/history/HistoryWorker.h"
#include "messaging/inbox/InboxLedger.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {
const QString kOther = u"other_0001"_s;
constexpr int kRows = 3000; // the organisation's, and as many of another

QString migration(const QString& file)
{
    return qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/"_s + file;
}
} // namespace

class TestHistoryOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void migrationsGiveTheIndex_data();
    void migrationsGiveTheIndex();
    void rowsStayPairedWhenAStatusChanges();
    void statusesAreReadForThePageOnly();
    void aNewerSearchStopsTheOlderOne();
    void openedAgainItCountsOnlyTheNewRows();
    void aDaylightSavingGapPagesAndExports();

private:
    // Rows for the organisation and another, a name per row that tells its id.
    void fill(int rows);
    // The server's counters of rows read on the program's link.
    QHash<QString, qint64> handlerReads();
    // The indexes of `table` whose first columns are `first` and `second`.
    QStringList indexesOn(const QString& table, const QString& first, const QString& second);
    THistoryQuery query(const THistoryFilter& filter = {});

    std::unique_ptr<SendingFixture> f;
};

void TestHistoryOperator::initTestCase()
{
    f = std::make_unique<SendingFixture>(u"history_operator"_s);
    f->reset();
}

void TestHistoryOperator::fill(int rows)
{
    f->db().exec(u"DELETE FROM smslog"_s);
    QStringList values;
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0));
    for (int i = 0; i < rows; ++i) {
        const QString at = start.addSecs(i * 60).toString(u"yyyy-MM-dd HH:mm:ss"_s);
        values << u"('n', '2145550%1', 's', '2145550100', '안내 %1', '%2', '%3')"_s.arg(i % 1000, 3, 10, QLatin1Char('0'))
                      .arg(at, AccountContext().ChurchCode);
        values << u"('n', '2145559999', 's', '2145550100', '다른 곳', '%1', '%2')"_s.arg(at, kOther);
    }
    for (qsizetype at = 0; at < values.size(); at += 500)
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                     u"VALUES "_s + values.mid(at, 500).join(u", "_s));
    // A name that tells each row's id, so that a row shown under another id shows.
    f->db().exec(u"UPDATE smslog SET name = concat('row ', id)"_s);
    f->db().exec(u"ANALYZE TABLE smslog"_s);
}

QHash<QString, qint64> TestHistoryOperator::handlerReads()
{
    TQuery q(f->dm().Connection1, u"HandlerReads"_s);
    q.AddSQL(u"show session status like 'Handler_read%'"_s);
    q.Open();
    QHash<QString, qint64> reads;
    for (int r = 0; r < q.RecordCount(); ++r)
        reads.insert(q.Value(r, 0).toString(), q.Value(r, 1).toLongLong());
    return reads;
}

QStringList TestHistoryOperator::indexesOn(const QString& table, const QString& first, const QString& second)
{
    QSqlQuery q(f->db().admin());
    q.prepare(u"select a.index_name from information_schema.statistics a join information_schema.statistics b"
              u" on b.table_schema = a.table_schema and b.table_name = a.table_name and b.index_name = a.index_name"
              u" and b.seq_in_index = 2 where a.table_schema = database() and a.table_name = ? and a.seq_in_index = 1"
              u" and a.column_name = ? and b.column_name = ?"_s);
    q.addBindValue(table);
    q.addBindValue(first);
    q.addBindValue(second);
    q.exec();
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

THistoryQuery TestHistoryOperator::query(const THistoryFilter& filter)
{
    TConnection& link = *f->dm().Connection1;
    return THistoryQuery(link, AccountContext().ChurchCode, filter, THistoryQuery::Snapshot(link),
                         THistoryQuery::TimeIndex(link));
}

void TestHistoryOperator::migrationsGiveTheIndex_data()
{
    QTest::addColumn<QString>("table");  // how the operator's smslog was made
    QTest::addColumn<QString>("index");  // the index the list is read by afterwards
    // A page reads a page of the index; with a prefix of a text column the
    // server cannot take the order from the index and walks the
    // organisation's entries (the table itself is still never scanned).
    QTest::addColumn<bool>("pageBounded");
    // Indexes on (churchcode, createat) that stay beside it.
    QTest::addColumn<QStringList>("alongside");
    const QString columns = u"name TEXT, hand_phone TEXT, sender TEXT, sender_phone TEXT, message TEXT, "
                            u"createat DATETIME"_s;
    QTest::newRow("the four tables, no id, no index")
        << u"CREATE TABLE smslog (%1, churchcode VARCHAR(330))"_s.arg(columns) << u"ix_smslog_church_time"_s << true << QStringList();
    QTest::newRow("churchcode a text column")
        << u"CREATE TABLE smslog (%1, churchcode TEXT)"_s.arg(columns) << u"ix_smslog_church_time"_s << false
        << QStringList();
    QTest::newRow("the index under another name")
        << u"CREATE TABLE smslog (id BIGINT AUTO_INCREMENT PRIMARY KEY, %1, churchcode VARCHAR(100),"
           u" KEY by_church (churchcode, createat))"_s.arg(columns)
        << u"by_church"_s << true << QStringList();
    QTest::newRow("the schema's name on other columns")
        << u"CREATE TABLE smslog (id BIGINT AUTO_INCREMENT PRIMARY KEY, %1, churchcode VARCHAR(330),"
           u" KEY ix_smslog_church_time (createat))"_s.arg(columns)
        << u"ix_smslog_church_createat"_s << true << QStringList();
    QTest::newRow("another primary key")
        << u"CREATE TABLE smslog (uid CHAR(36) PRIMARY KEY DEFAULT (uuid()), %1, churchcode VARCHAR(330))"_s.arg(columns)
        << u"ix_smslog_church_time"_s << true << QStringList();
    // Without id, where id is not the primary key, each page would be sorted
    // anew: not enough, and another index is added.
    QTest::newRow("the two columns without id, id not the primary key")
        << u"CREATE TABLE smslog (uid CHAR(36) PRIMARY KEY DEFAULT (uuid()), id BIGINT NOT NULL AUTO_INCREMENT,"
           u" %1, churchcode VARCHAR(330), UNIQUE KEY (id), KEY ix_smslog_church_time (churchcode, createat))"_s.arg(columns)
        << u"ix_smslog_church_createat"_s << true << QStringList{u"ix_smslog_church_time"_s};
}

void TestHistoryOperator::migrationsGiveTheIndex()
{
    QFETCH(QString, table);
    QFETCH(QString, index);
    QFETCH(bool, pageBounded);
    QFETCH(QStringList, alongside);
    const auto restore = qScopeGuard([this] {
        f->db().exec(u"DROP TABLE IF EXISTS smslog"_s);
        TestDatabase::loadSqlFile(f->db().admin(),
                                  qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/schema.sql"_s);
    });
    f->db().exec(u"DROP TABLE IF EXISTS smsattempt, smsdelivery, smsinbox, smsoptout, smslog"_s);
    f->db().exec(table);
    if (!alongside.isEmpty())
        QCOMPARE(THistoryQuery::TimeIndex(*f->dm().Connection1), QString());
    // Every shipped migration, in order, twice: the second run changes nothing.
    const QStringList files = QDir(qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations"_s)
                                  .entryList({u"*.sql"_s}, QDir::Files, QDir::Name);
    QVERIFY(files.contains(u"003_history_indexes.sql"_s));
    for (int pass = 0; pass < 2; ++pass)
        for (const QString& file : files)
            TestDatabase::loadSqlFile(f->db().admin(), migration(file));
    QStringList indexes = indexesOn(u"smslog"_s, u"churchcode"_s, u"createat"_s);
    indexes.sort();
    QStringList expected = alongside << index;
    expected.sort();
    QCOMPARE(indexes, expected);
    QCOMPARE(indexesOn(u"smsdelivery"_s, u"churchcode"_s, u"status"_s).size(), 1);
    QCOMPARE(THistoryQuery::TimeIndex(*f->dm().Connection1), index);
    // Replies find their names by the history's numbers: one index leads with them.
    const QVariant phoneIndexes = f->db().scalar(
        u"SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE()"
        u" AND table_name = 'smslog' AND seq_in_index = 1 AND column_name = 'hand_phone'"_s);
    QCOMPARE(phoneIndexes.toInt(), 1);
    QCOMPARE(TInboxLedger::Probe(*f->dm().Connection1), TInboxLedger::Availability::Available);

    // The first page, a page far down and the rows after a key read a page
    // of the index, never the table.
    fill(kRows);
    THistoryQuery q = query();
    const QHash<QString, qint64> before = handlerReads();
    const QList<THistoryRow> first = q.RowsAt(0, 50, kRows);
    const QList<THistoryRow> next = q.RowsAfter({first.last().CreateAt, first.last().Id}, 50);
    const QList<THistoryRow> last = q.RowsAt(kRows - 50, 50, kRows);
    const QHash<QString, qint64> after = handlerReads();
    QCOMPARE(first.size(), 50);
    QCOMPARE(next.size(), 50);
    QCOMPARE(last.size(), 50);
    QCOMPARE(first.first().Name, u"row %1"_s.arg(first.first().Id));
    QVERIFY(first.last().CreateAt > next.first().CreateAt);
    const qint64 scanned = after.value(u"Handler_read_rnd_next"_s) - before.value(u"Handler_read_rnd_next"_s);
    const qint64 walked = after.value(u"Handler_read_next"_s) - before.value(u"Handler_read_next"_s)
        + after.value(u"Handler_read_prev"_s) - before.value(u"Handler_read_prev"_s);
    QVERIFY2(scanned < 100, qPrintable(u"%1 rows scanned"_s.arg(scanned)));
    QVERIFY2(walked < (pageBounded ? 1000 : 4 * kRows), qPrintable(u"%1 index entries walked"_s.arg(walked)));
}

void TestHistoryOperator::rowsStayPairedWhenAStatusChanges()
{
    fill(200);
    f->db().exec(u"DELETE FROM smsdelivery"_s);
    f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"
                 u" SELECT id, churchcode, concat('SM', id), hand_phone, 'delivered', UTC_TIMESTAMP() FROM smslog"_s);
    THistoryFilter delivered;
    delivered.Status = Delivery::Kind::Delivered;
    THistoryQuery q = query(delivered);
    q.SetDeliveryReports(true);
    // A refresh on another desktop finds the third row of the page failed,
    // after its key was read and before its row.
    q.SetBetweenStatements([this] {
        f->db().exec(u"UPDATE smsdelivery d JOIN (SELECT id FROM smslog WHERE churchcode = '%1'"
                     u" ORDER BY createat DESC, id DESC LIMIT 2, 1) third ON d.smslog_id = third.id"
                     u" SET d.status = 'undelivered', d.error_code = 30005"_s.arg(AccountContext().ChurchCode));
    });
    const QList<THistoryRow> page = q.RowsAt(0, 20, 200);
    q.SetBetweenStatements({});
    QCOMPARE(page.size(), 19);
    QSet<qint64> seen;
    for (const THistoryRow& row : page) {
        QCOMPARE(row.Name, u"row %1"_s.arg(row.Id));
        QCOMPARE(row.Status, u"delivered"_s);
        QVERIFY(!seen.contains(row.Id));
        seen.insert(row.Id);
    }
    // The next page by key starts after the last row shown, not again.
    const QList<THistoryRow> next = q.RowsAfter({page.last().CreateAt, page.last().Id}, 20);
    for (const THistoryRow& row : next)
        QVERIFY(!seen.contains(row.Id));
}

void TestHistoryOperator::statusesAreReadForThePageOnly()
{
    fill(kRows);
    f->db().exec(u"DELETE FROM smsdelivery"_s);
    f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"
                 u" SELECT id, churchcode, concat('SM', id), hand_phone, 'delivered', UTC_TIMESTAMP() FROM smslog"_s);
    // Two hits, the newest and the oldest row of the organisation.
    f->db().exec(u"UPDATE smslog SET message = '드문 낱말' WHERE churchcode = '%1' AND id IN"
                 u" ((SELECT max(id) FROM (SELECT id FROM smslog WHERE churchcode = '%1') a),"
                 u" (SELECT min(id) FROM (SELECT id FROM smslog WHERE churchcode = '%1') b))"_s.arg(
                     AccountContext().ChurchCode));
    THistoryQuery q = query(THistoryFilter{u"드문"_s, {}, {}, {}});
    // What reading the page costs without statuses, and with them: the
    // difference is the statuses' own reading.
    const auto walked = [&](bool statuses) {
        q.SetDeliveryReports(statuses);
        const QHash<QString, qint64> before = handlerReads();
        const QList<THistoryRow> page = q.RowsAt(0, 50, 2);
        const QHash<QString, qint64> after = handlerReads();
        const qint64 n = after.value(u"Handler_read_next"_s) - before.value(u"Handler_read_next"_s);
        return std::pair{page, n};
    };
    const auto [plain, withoutStatuses] = walked(false);
    const auto [page, withStatuses] = walked(true);
    QCOMPARE(page.size(), 2);
    QCOMPARE(page.first().Status, u"delivered"_s);
    QCOMPARE(page.last().Status, u"delivered"_s);
    // Two look-ups by key, not the thousands of delivery rows between the two ids.
    QVERIFY2(withStatuses - withoutStatuses < 200,
             qPrintable(u"%1 delivery rows walked"_s.arg(withStatuses - withoutStatuses)));
}

void TestHistoryOperator::aNewerSearchStopsTheOlderOne()
{
    fill(200);
    THistoryWorker worker;
    worker.SetConnectionParams(f->db().connectionParams());
    worker.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy first(&worker, &THistoryWorker::firstPage);
    QSignalSpy failed(&worker, &THistoryWorker::failed);
    worker.Open({});
    QVERIFY(first.wait(10000));
    first.clear();
    // Another session holds the table: the older search's statement waits.
    f->db().exec(u"LOCK TABLES smslog WRITE"_s);
    auto unlock = qScopeGuard([this] { f->db().exec(u"UNLOCK TABLES"_s); });
    const int older = worker.Open(THistoryFilter{u"안내 1"_s, {}, {}, {}});
    QTest::qWait(500);
    const int newer = worker.Open(THistoryFilter{u"안내 2"_s, {}, {}, {}});
    QTest::qWait(500);
    unlock.dismiss();
    f->db().exec(u"UNLOCK TABLES"_s);
    QTRY_COMPARE_WITH_TIMEOUT(first.size(), 1, 10000);
    QTest::qWait(500);
    // The older search was stopped, not run to its end first, and said nothing.
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().first().toInt(), newer);
    QVERIFY(older < newer);
    QVERIFY(failed.isEmpty());
}

void TestHistoryOperator::openedAgainItCountsOnlyTheNewRows()
{
    fill(200); // 1 March, from 9:00, one a minute
    THistoryWorker worker;
    worker.SetConnectionParams(f->db().connectionParams());
    worker.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy counted(&worker, &THistoryWorker::counted);
    QSignalSpy charted(&worker, &THistoryWorker::chartRead);
    const QDate day(2026, 3, 1);
    const auto total = [&] {
        counted.clear();
        worker.Open({});
        return counted.wait(10000) ? counted.last().at(1).toLongLong() : -1;
    };
    const auto chart = [&](bool months) {
        charted.clear();
        worker.Chart(months, day.addDays(-1), day.addDays(1));
        QMap<QDate, qint64> counts;
        if (charted.wait(10000))
            for (const THistoryBucket& b : charted.last().at(1).value<QList<THistoryBucket>>())
                counts.insert(b.start, b.count);
        return counts;
    };
    QCOMPARE(total(), 200);
    QCOMPARE(chart(false), (QMap<QDate, qint64>{{day, 200}}));
    // Written since: on that day (a desktop whose clock is behind), the day
    // after, and another organisation's.
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES"
                 u" ('n', '2145550001', 'm', '2026-03-01 08:00:00', ?), ('n', '2145550002', 'm', '2026-03-02 10:00:00', ?),"
                 u" ('n', '2145550003', 'm', '2026-03-01 10:00:00', ?)"_s,
                 {AccountContext().ChurchCode, AccountContext().ChurchCode, kOther});
    QCOMPARE(total(), 202);
    QCOMPARE(chart(false), (QMap<QDate, qint64>{{day, 201}, {day.addDays(1), 1}}));
    QCOMPARE(chart(false), (QMap<QDate, qint64>{{day, 201}, {day.addDays(1), 1}}));
    QCOMPARE(chart(true), (QMap<QDate, qint64>{{QDate(2026, 3, 1), 202}}));
}

void TestHistoryOperator::aDaylightSavingGapPagesAndExports()
{
    // The users' numbers are American; so may the desktop's clock be. On
    // 8 March 2026 New York's clocks go from 02:00 straight to 03:00.
    qputenv("TZ", "America/New_York");
    tzset();
    const auto restore = qScopeGuard([] {
        qunsetenv("TZ");
        tzset();
    });
    QVERIFY(!QDateTime(QDate(2026, 3, 8), QTime(2, 30)).isValid());
    f->db().exec(u"DELETE FROM smslog"_s);
    QStringList values;
    const QDateTime start(QDate(2026, 3, 8), QTime(0, 0), Qt::UTC); // wall-clock fields only
    for (int i = 0; i < 30; ++i)
        values << u"('n', '21455501%1', 's', '2145550100', 'm', '%2', '%3')"_s.arg(i, 2, 10, QLatin1Char('0'))
                      .arg(start.addSecs(i * 600).toString(u"yyyy-MM-dd HH:mm:ss"_s), AccountContext().ChurchCode);
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) VALUES "_s
                 + values.join(u", "_s));
    THistoryQuery q = query();
    QCOMPARE(q.Count(), qint64(30));
    // By key, a few at a time, and by position: every row once, in order.
    QStringList byKey;
    QVERIFY(q.ForEach([&](const THistoryRow& r) {
        byKey << r.CreateAt.toString(u"HH:mm"_s);
        return true;
    }, 7));
    QStringList byPosition;
    for (int at = 0; at < 30; at += 7)
        for (const THistoryRow& r : q.RowsAt(at, 7, 30))
            byPosition << r.CreateAt.toString(u"HH:mm"_s);
    QStringList want;
    for (int i = 29; i >= 0; --i)
        want << start.addSecs(i * 600).toString(u"HH:mm"_s);
    QCOMPARE(byKey, want);
    QCOMPARE(byPosition, want);
    QVERIFY(want.contains(u"02:30"_s));

    // The export writes the times as stored.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"history.csv"_s);
    THistoryWorker worker;
    worker.SetConnectionParams(f->db().connectionParams());
    worker.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy counted(&worker, &THistoryWorker::counted);
    QSignalSpy done(&worker, &THistoryWorker::exportDone);
    worker.Open({});
    QVERIFY(counted.wait(10000));
    worker.Export(path);
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first().first().toBool(), true);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 31);
    QVERIFY2(lines.filter(u"2026-03-08 02:30:00"_s).size() == 1, qPrintable(lines.join(u'\n')));
}

QTEST_MAIN(TestHistoryOperator)
#include "test_history_operator.moc"
