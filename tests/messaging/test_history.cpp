// The history list's statements over a few thousand rows in the real
// database: pages by position from either end and by key in either
// direction give the list in order with no row missing or repeated (many
// rows share a second, some have no time); search by each field and by
// dates, with % and _ taken literally; other organisations' rows never
// show; rows written after the list was opened do not shift it; the chart's
// counts.
#include "SendingFixture.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/history/HistoryQuery.h"

#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;


namespace {
const QString kOther = u"other_0001"_s;
const QDateTime kStart(QDate(2026, 11, 20), QTime(9, 0));
constexpr int kRows = 2400;

struct Expected
{
    qint64 id;
    QDateTime at;
    QString name;
    QString number;
    QString message;
};
} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pagesByPosition_data();
    void pagesByPosition();
    void pagesByKeyBothWays();
    void pagesFromAnchors();
    void theNextListStartsFromWhatThisOneLearnt();
    void search_data();
    void search();
    void laterRowsDoNotShiftTheList();
    void chartCountsPerDayAndMonth();
    void withoutTheTimeIndexTheListIsTheSame();

private:
    // The organisation's rows passing `keep`, in the list's order.
    QList<Expected> expected(const std::function<bool(const Expected&)>& keep = {}) const;
    static QList<qint64> ids(const QList<THistoryRow>& rows);
    static QList<qint64> ids(const QList<Expected>& rows);
    THistoryQuery query(const THistoryFilter& filter = {});

    std::unique_ptr<SendingFixture> f;
    QList<Expected> m_rows; // the organisation's, as written
};

void TestHistory::initTestCase()
{
    f = std::make_unique<SendingFixture>(u"history"_s);
    f->reset();
    // Seven rows a second, written out of time order, a few without a time,
    // with another organisation's rows in between.
    QList<int> order(kRows);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    QStringList values;
    for (int i : std::as_const(order)) {
        const QString at = i % 97 == 5 ? u"NULL"_s
                                       : u"'%1'"_s.arg(kStart.addSecs(i / 7 * 1500).toString(u"yyyy-MM-dd HH:mm:ss"_s));
        const QString message = i % 50 == 0 ? u"할인 100%_특가 안내"_s : u"예배 안내 %1"_s.arg(i);
        values << u"('이름%1', '214555%2', '새벽교회', '2145550100', '%3', %4, '%5')"_s.arg(i)
                      .arg(i, 4, 10, QLatin1Char('0'))
                      .arg(message, at, AccountContext().ChurchCode);
        if (i % 3 == 0)
            values << u"('남', '2145559999', 'x', 'y', '예배 안내', '%1', '%2')"_s.arg(
                          kStart.addSecs(i).toString(u"yyyy-MM-dd HH:mm:ss"_s), kOther);
    }
    for (qsizetype at = 0; at < values.size(); at += 400)
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode) "
                     u"VALUES "_s + values.mid(at, 400).join(u", "_s));
    QSqlQuery q(f->db().admin());
    QVERIFY(q.exec(u"select id, createat, name, hand_phone, message from smslog where churchcode = '%1'"_s.arg(
        AccountContext().ChurchCode)));
    while (q.next())
        m_rows.append({q.value(0).toLongLong(), q.value(1).toDateTime(), q.value(2).toString(), q.value(3).toString(),
                       q.value(4).toString()});
    QCOMPARE(m_rows.size(), kRows);
}

QList<Expected> TestHistory::expected(const std::function<bool(const Expected&)>& keep) const
{
    QList<Expected> list;
    for (const Expected& e : m_rows)
        if (!keep || keep(e))
            list.append(e);
    // Newest first, the same second by id, rows without a time last.
    std::sort(list.begin(), list.end(), [](const Expected& a, const Expected& b) {
        if (a.at.isValid() != b.at.isValid())
            return a.at.isValid();
        if (a.at != b.at)
            return a.at > b.at;
        return a.id > b.id;
    });
    return list;
}

QList<qint64> TestHistory::ids(const QList<THistoryRow>& rows)
{
    QList<qint64> list;
    for (const THistoryRow& r : rows)
        list << r.Id;
    return list;
}

QList<qint64> TestHistory::ids(const QList<Expected>& rows)
{
    QList<qint64> list;
    for (const Expected& r : rows)
        list << r.id;
    return list;
}

THistoryQuery TestHistory::query(const THistoryFilter& filter)
{
    TConnection& link = *f->dm().Connection1;
    return THistoryQuery(link, AccountContext().ChurchCode, filter, THistoryQuery::Snapshot(link),
                         THistoryQuery::TimeIndex(link));
}

void TestHistory::pagesByPosition_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::newRow("pages of 100") << 100;
    QTest::newRow("pages of 7, as many as share a second") << 7;
    QTest::newRow("pages of 333, the last one short") << 333;
}

void TestHistory::pagesByPosition()
{
    QFETCH(int, pageSize);
    THistoryQuery q = query();
    const qint64 total = q.Count();
    QCOMPARE(total, qint64(kRows));
    QList<THistoryRow> all;
    for (qint64 at = 0; at < total; at += pageSize)
        all += q.RowsAt(at, pageSize, total);
    QCOMPARE(ids(all), ids(expected()));
    // The rows themselves, not only their ids.
    const QList<Expected> e = expected();
    for (int i : {0, 1, 500, kRows - 1}) {
        QCOMPARE(all.at(i).Name, e.at(i).name);
        QCOMPARE(all.at(i).HandPhone, e.at(i).number);
        QCOMPARE(all.at(i).Message, e.at(i).message);
        QCOMPARE(all.at(i).CreateAt,
                 e.at(i).at.isValid() ? QDateTime(e.at(i).at.date(), e.at(i).at.time(), Qt::UTC) : QDateTime());
        QCOMPARE(all.at(i).Sender, u"새벽교회"_s);
    }
}

void TestHistory::pagesByKeyBothWays()
{
    THistoryQuery q = query();
    const qint64 total = q.Count();
    // Downwards from the first page by the last row's key...
    QList<THistoryRow> down = q.RowsAt(0, 100, total);
    for (QList<THistoryRow> page = down; !page.isEmpty();) {
        page = q.RowsAfter({page.last().CreateAt, page.last().Id}, 100);
        down += page;
    }
    QCOMPARE(ids(down), ids(expected()));
    // ...and upwards from the last page by the first row's key.
    QList<THistoryRow> up = q.RowsAt(total - 100, 100, total);
    for (QList<THistoryRow> page = up; !page.isEmpty();) {
        page = q.RowsBefore({page.first().CreateAt, page.first().Id}, 100);
        up = page + up;
    }
    QCOMPARE(ids(up), ids(expected()));
    // ForEach walks the same way, and stops when told.
    QList<qint64> each;
    QVERIFY(q.ForEach([&](const THistoryRow& r) { each << r.Id; return true; }, 150));
    QCOMPARE(each, ids(expected()));
    int seen = 0;
    QVERIFY(!q.ForEach([&](const THistoryRow&) { return ++seen < 10; }, 150));
    QCOMPARE(seen, 10);
}

void TestHistory::pagesFromAnchors()
{
    // Pages far down are read from the nearest anchor above them; anchors
    // stop where the rows without a time begin, and those pages are read
    // from the end.
    THistoryQuery q = query();
    q.SetAnchorSpacing(100);
    while (q.ExtendAnchors()) {
    }
    QVERIFY(q.Anchors() >= kRows / 100 - 1 - kRows / 97);
    QList<THistoryRow> all;
    for (qint64 at = 0; at < kRows; at += 37)
        all += q.RowsAt(at, 37, kRows);
    QCOMPARE(ids(all), ids(expected()));
}

void TestHistory::theNextListStartsFromWhatThisOneLearnt()
{
    THistoryQuery first = query();
    first.SetAnchorSpacing(100);
    QCOMPARE(first.Count(), qint64(kRows));
    while (first.ExtendAnchors()) {
    }
    // Written since: at the top, in the middle of the list (a desktop whose
    // clock is behind), at the very end without a time, and another
    // organisation's, which moves nothing.
    const QString church = AccountContext().ChurchCode;
    const QString middle = kStart.addSecs(kRows / 7 * 750).toString(u"yyyy-MM-dd HH:mm:ss"_s);
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES "
                 u"('새', '2145550001', 'm', NOW(), ?), ('새', '2145550002', 'm', ?, ?),"
                 u" ('새', '2145550003', 'm', ?, ?), ('새', '2145550004', 'm', NULL, ?),"
                 u" ('새', '2145550005', 'm', ?, ?)"_s,
                 {church, middle, church, middle, church, church, middle, kOther});
    QList<Expected> all = m_rows;
    QSqlQuery q(f->db().admin());
    QVERIFY(q.exec(u"select id, createat from smslog where name = '새' and churchcode = '%1'"_s.arg(church)));
    while (q.next())
        all.append({q.value(0).toLongLong(), q.value(1).toDateTime(), {}, {}, {}});
    QCOMPARE(all.size(), kRows + 4);

    THistoryQuery next = query();
    next.SetAnchorSpacing(100);
    const std::optional<qint64> total = next.Resume(first.Learnt());
    QCOMPARE(total, std::optional<qint64>(kRows + 4));
    QCOMPARE(next.Anchors(), first.Anchors());
    // Every page read from a moved anchor is the list as it now is.
    std::sort(all.begin(), all.end(), [](const Expected& a, const Expected& b) {
        if (a.at.isValid() != b.at.isValid())
            return a.at.isValid();
        return a.at != b.at ? a.at > b.at : a.id > b.id;
    });
    QList<THistoryRow> pages;
    for (qint64 at = 0; at < *total; at += 37)
        pages += next.RowsAt(at, 37, *total);
    QCOMPARE(ids(pages), ids(all));

    // Not from another list, nor where statuses decide what the list holds.
    THistoryQuery searched = query(THistoryFilter{u"이름1"_s, {}, {}, {}});
    searched.SetAnchorSpacing(100);
    QVERIFY(!searched.Resume(first.Learnt()));
    THistoryQuery byStatus = query(THistoryFilter{{}, {}, {}, Delivery::Kind::Pending});
    byStatus.SetAnchorSpacing(100);
    THistoryLearnt learntByStatus = first.Learnt();
    learntByStatus.Filter = byStatus.Learnt().Filter;
    QVERIFY(!byStatus.Resume(learntByStatus));
    f->db().exec(u"DELETE FROM smslog WHERE name = '새'"_s);
}

void TestHistory::search_data()
{
    QTest::addColumn<THistoryFilter>("filter");
    QTest::addColumn<std::function<bool(const Expected&)>>("keep");
    using Keep = std::function<bool(const Expected&)>;
    QTest::newRow("empty: the whole list") << THistoryFilter{} << Keep();
    QTest::newRow("name") << THistoryFilter{u"이름123"_s, {}, {}, {}}
                          << Keep([](const Expected& e) { return e.name.contains(u"이름123"_s); });
    QTest::newRow("number") << THistoryFilter{u"5550123"_s, {}, {}, {}}
                            << Keep([](const Expected& e) { return e.number.contains(u"5550123"_s); });
    QTest::newRow("message") << THistoryFilter{u"안내 77"_s, {}, {}, {}}
                             << Keep([](const Expected& e) { return e.message.contains(u"안내 77"_s); });
    QTest::newRow("% is a percent sign") << THistoryFilter{u"100%_"_s, {}, {}, {}}
                                         << Keep([](const Expected& e) { return e.message.contains(u"100%_"_s); });
    QTest::newRow("_ is an underscore") << THistoryFilter{u"%_특"_s, {}, {}, {}}
                                        << Keep([](const Expected& e) { return e.message.contains(u"%_특"_s); });
    QTest::newRow("a wildcard alone matches nothing else") << THistoryFilter{u"_"_s, {}, {}, {}}
                                                           << Keep([](const Expected& e) { return e.message.contains(u'_'); });
    const QDate day = kStart.date().addDays(1);
    QTest::newRow("one day") << THistoryFilter{{}, day, day, {}}
                             << Keep([day](const Expected& e) { return e.at.isValid() && e.at.date() == day; });
    QTest::newRow("from a day on") << THistoryFilter{{}, day, {}, {}}
                                   << Keep([day](const Expected& e) { return e.at.isValid() && e.at.date() >= day; });
    QTest::newRow("up to a day") << THistoryFilter{{}, {}, day, {}}
                                 << Keep([day](const Expected& e) { return e.at.isValid() && e.at.date() <= day; });
    QTest::newRow("text and dates together")
        << THistoryFilter{u"안내 5"_s, day, day, {}}
        << Keep([day](const Expected& e) { return e.message.contains(u"안내 5"_s) && e.at.isValid() && e.at.date() == day; });
}

void TestHistory::search()
{
    QFETCH(THistoryFilter, filter);
    QFETCH(std::function<bool(const Expected&)>, keep);
    THistoryQuery q = query(filter);
    const QList<Expected> want = expected(keep);
    QVERIFY2(!want.isEmpty(), "the case must match some rows");
    QCOMPARE(q.Count(), qint64(want.size()));
    QList<qint64> got;
    QVERIFY(q.ForEach([&](const THistoryRow& r) { got << r.Id; return true; }, 64));
    QCOMPARE(got, ids(want));
    // Pages by position agree with the walk.
    QCOMPARE(ids(q.RowsAt(qMax<qint64>(0, want.size() - 5), 5, want.size())), ids(want.mid(want.size() - 5)));
}

void TestHistory::laterRowsDoNotShiftTheList()
{
    THistoryQuery q = query();
    const QList<THistoryRow> first = q.RowsAt(0, 50, kRows);
    // A send under way writes newer rows while the list is read.
    f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES "
                 u"('새', '2145550001', 'm', NOW(), ?), ('새', '2145550002', 'm', NOW(), ?)"_s,
                 {AccountContext().ChurchCode, AccountContext().ChurchCode});
    QCOMPARE(q.Count(), qint64(kRows));
    QCOMPARE(ids(q.RowsAt(0, 50, kRows)), ids(first));
    QCOMPARE(query().Count(), qint64(kRows + 2)); // the next list has them
    f->db().exec(u"DELETE FROM smslog WHERE name = '새'"_s);
}

void TestHistory::chartCountsPerDayAndMonth()
{
    const QDate from = kStart.date();
    const QDate to = from.addDays(29);
    const QList<THistoryBucket> days = query().PerDay(from, to);
    QSqlQuery q(f->db().admin());
    QVERIFY(q.exec(u"select date(createat), count(*) from smslog where churchcode = '%1' and createat is not null "
                   u"group by date(createat) order by 1"_s.arg(AccountContext().ChurchCode)));
    QList<QPair<QDate, qint64>> want;
    while (q.next())
        want.append({q.value(0).toDate(), q.value(1).toLongLong()});
    QList<QPair<QDate, qint64>> got;
    for (const THistoryBucket& b : days)
        got.append({b.start, b.count});
    QCOMPARE(got, want);
    // By month: the first of the month, the days added up.
    const QList<THistoryBucket> months = query().PerMonth(from.addMonths(-11), to);
    qint64 inMonths = 0;
    for (const THistoryBucket& b : months) {
        QCOMPARE(b.start.day(), 1);
        inMonths += b.count;
    }
    qint64 inDays = 0;
    for (const auto& [day, n] : want)
        inDays += n;
    QCOMPARE(inMonths, inDays);
    // Another organisation's rows are not counted, nor shown.
    QVERIFY(!query(THistoryFilter{u"남"_s, {}, {}, {}}).Count());
}

void TestHistory::withoutTheTimeIndexTheListIsTheSame()
{
    // An operator's table without the index: the statements do not name it.
    QCOMPARE(THistoryQuery::TimeIndex(*f->dm().Connection1), u"ix_smslog_church_time"_s);
    f->db().exec(u"ALTER TABLE smslog DROP INDEX ix_smslog_church_time"_s);
    QVERIFY(THistoryQuery::TimeIndex(*f->dm().Connection1).isEmpty());
    THistoryQuery q = query();
    QList<qint64> got;
    QVERIFY(q.ForEach([&](const THistoryRow& r) { got << r.Id; return true; }, 300));
    QCOMPARE(ids(q.RowsAt(kRows - 40, 40, kRows)), ids(expected().mid(kRows - 40)));
    f->db().exec(u"ALTER TABLE smslog ADD INDEX ix_smslog_church_time (churchcode, createat)"_s);
    QCOMPARE(got, ids(expected()));
}

QTEST_MAIN(TestHistory)
#include "test_history.moc"
