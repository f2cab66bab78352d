#include "messaging/history/HistoryQuery.h"

#include "data/DataModule.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

THistoryQuery::THistoryQuery(TConnection& link, QString churchCode, THistoryFilter filter, qint64 snapshot,
                             bool timeIndex)
    : m_link(link), m_churchCode(std::move(churchCode)), m_filter(std::move(filter)), m_snapshot(snapshot),
      m_timeIndex(timeIndex),
      m_keys(std::make_unique<TQuery>(&link, u"HistoryKeys"_s)), m_rows(std::make_unique<TQuery>(&link, u"HistoryRows"_s))
{
}

THistoryQuery::~THistoryQuery() = default;

qint64 THistoryQuery::Snapshot(TConnection& link)
{
    TQuery q(&link, u"HistorySnapshot"_s);
    q.AddSQL(u"select coalesce(max(id), 0) as top from smslog"_s);
    q.Open();
    return q.FieldByName(u"top"_s).AsInteger();
}

QString THistoryQuery::ContainsPattern(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c == u'!' || c == u'%' || c == u'_')
            escaped += u'!';
        escaped += c;
    }
    return u'%' + escaped + u'%';
}

bool THistoryQuery::HasTimeIndex(TConnection& link)
{
    TQuery q(&link, u"HistoryIndex"_s);
    q.AddSQL(u"select count(*) as n from information_schema.statistics"_s);
    q.AddSQL(u"where table_schema = database() and table_name = 'smslog' and index_name = 'ix_smslog_church_time'"_s);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

void THistoryQuery::AddFilter(TQuery& q)
{
    // The server, seeing the organisation's rows all match, would walk the
    // index from its newest entry and pass over every row before the page;
    // named, the index is entered at the page's place.
    if (m_timeIndex)
        q.AddSQL(u"force index (ix_smslog_church_time)"_s);
    q.AddSQL(u"where churchcode = :churchcode and id <= :snapshot"_s);
    if (!m_filter.Text.isEmpty())
        q.AddSQL(u" and (name like :text1 escape '!' or hand_phone like :text2 escape '!'"
                 u" or message like :text3 escape '!')"_s);
    if (!m_filter.From.isNull())
        q.AddSQL(u" and createat >= :fromday"_s);
    if (!m_filter.To.isNull())
        q.AddSQL(u" and createat < :afterday"_s);
    if (m_filter.Status && m_delivery)
        q.AddSQL(u" and id in (select smslog_id from smsdelivery where churchcode = :deliverychurch and status in ('"_s
                 + Delivery::Statuses(*m_filter.Status).join(u"', '"_s) + u"'))"_s);
}

void THistoryQuery::BindFilter(TQuery& q)
{
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindInteger(u"snapshot"_s, m_snapshot);
    if (!m_filter.Text.isEmpty()) {
        const QString pattern = ContainsPattern(m_filter.Text);
        for (const QString& name : {u"text1"_s, u"text2"_s, u"text3"_s})
            q.BindText(name, pattern);
    }
    if (!m_filter.From.isNull())
        q.BindDateTime(u"fromday"_s, m_filter.From.startOfDay());
    if (!m_filter.To.isNull())
        q.BindDateTime(u"afterday"_s, m_filter.To.addDays(1).startOfDay());
    if (m_filter.Status && m_delivery)
        q.BindText(u"deliverychurch"_s, m_churchCode);
}

qint64 THistoryQuery::Count()
{
    TQuery& q = *m_keys;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smslog"_s);
    AddFilter(q);
    BindFilter(q);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger();
}

QList<THistoryKey> THistoryQuery::Keys(const QString& condition, const THistoryKey* key, Order order, int limit,
                                       qint64 offset)
{
    // The keys alone come from the index (churchcode, createat), whose entries
    // carry the id: no row is read for the rows skipped.
    TQuery& q = *m_keys;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select id, createat from smslog"_s);
    AddFilter(q);
    if (!condition.isEmpty())
        q.AddSQL(condition);
    q.AddSQL(order == Order::Newest ? u"order by createat desc, id desc"_s : u"order by createat asc, id asc"_s);
    q.AddSQL(offset > 0 ? u"limit :rowlimit offset :rowoffset"_s : u"limit :rowlimit"_s);
    BindFilter(q);
    if (key) {
        q.BindInteger(u"keyid"_s, key->Id);
        if (key->CreateAt.isValid()) {
            q.BindDateTime(u"keytime1"_s, key->CreateAt);
            q.BindDateTime(u"keytime2"_s, key->CreateAt);
        }
    }
    q.BindInteger(u"rowlimit"_s, limit);
    if (offset > 0)
        q.BindInteger(u"rowoffset"_s, offset);
    q.Open();
    QList<THistoryKey> keys;
    keys.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        keys.append({q.Value(r, 1).toDateTime(), q.Value(r, 0).toLongLong()});
    if (order == Order::Oldest)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

QList<THistoryRow> THistoryQuery::Rows(const QList<THistoryKey>& keys)
{
    if (keys.isEmpty())
        return {};
    // The rows from the first key to the last, in the list's order: exactly
    // the keys' rows, read with one range of the index and a fixed statement.
    const THistoryKey& first = keys.first();
    const THistoryKey& last = keys.last();
    TQuery& q = *m_rows;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select name, hand_phone, sender, sender_phone, message, createat from smslog "_s);
    AddFilter(q);
    if (first.CreateAt.isValid() && last.CreateAt.isValid())
        q.AddSQL(u" and createat between :lasttime1 and :firsttime1"
                 u" and not (createat = :firsttime2 and id > :firstid) and not (createat = :lasttime2 and id < :lastid)"_s);
    else if (first.CreateAt.isValid())
        q.AddSQL(u" and ((createat <= :firsttime1 and not (createat = :firsttime2 and id > :firstid))"
                 u" or (createat is null and id >= :lastid))"_s);
    else
        q.AddSQL(u" and createat is null and id between :lastid and :firstid"_s);
    q.AddSQL(u"order by createat desc, id desc limit :rowlimit"_s);
    BindFilter(q);
    q.BindInteger(u"firstid"_s, first.Id);
    q.BindInteger(u"lastid"_s, last.Id);
    if (first.CreateAt.isValid()) {
        q.BindDateTime(u"firsttime1"_s, first.CreateAt);
        q.BindDateTime(u"firsttime2"_s, first.CreateAt);
    }
    if (first.CreateAt.isValid() && last.CreateAt.isValid()) {
        q.BindDateTime(u"lasttime1"_s, last.CreateAt);
        q.BindDateTime(u"lasttime2"_s, last.CreateAt);
    }
    q.BindInteger(u"rowlimit"_s, keys.size());
    q.Open();
    QList<THistoryRow> rows;
    const int n = std::min<int>(q.RecordCount(), int(keys.size()));
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
        THistoryRow row;
        row.Id = keys.at(r).Id;
        row.Name = q.Value(r, 0).toString();
        row.HandPhone = q.Value(r, 1).toString();
        row.Sender = q.Value(r, 2).toString();
        row.SenderPhone = q.Value(r, 3).toString();
        row.Message = q.Value(r, 4).toString();
        row.CreateAt = q.Value(r, 5).toDateTime();
        rows.append(std::move(row));
    }
    if (m_delivery)
        AddStatuses(rows);
    return rows;
}

void THistoryQuery::AddStatuses(QList<THistoryRow>& rows)
{
    if (rows.isEmpty())
        return;
    // The page's ids lie between its smallest and its largest: one range of
    // the delivery table's key, whatever their order.
    qint64 low = rows.first().Id, high = low;
    for (const THistoryRow& r : std::as_const(rows)) {
        low = std::min(low, r.Id);
        high = std::max(high, r.Id);
    }
    TQuery& q = *m_rows;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select smslog_id, status, error_code from smsdelivery"_s);
    q.AddSQL(u"where smslog_id between :lowid and :highid and churchcode = :churchcode"_s);
    q.BindInteger(u"lowid"_s, low);
    q.BindInteger(u"highid"_s, high);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
    QHash<qint64, int> at;
    for (int i = 0; i < rows.size(); ++i)
        at.insert(rows.at(i).Id, i);
    for (int r = 0; r < q.RecordCount(); ++r) {
        const auto i = at.constFind(q.Value(r, 0).toLongLong());
        if (i == at.cend())
            continue;
        rows[*i].Status = q.Value(r, 1).toString();
        const QVariant code = q.Value(r, 2);
        if (!code.isNull())
            rows[*i].ErrorCode = code.toInt();
    }
}

QList<THistoryRow> THistoryQuery::RowsAt(qint64 offset, int limit, qint64 total)
{
    if (offset < 0 || limit <= 0 || offset >= total)
        return {};
    limit = int(std::min<qint64>(limit, total - offset));
    // From the nearest known place: an anchor above, the top or the bottom.
    // The index entries between it and the page are skipped, not the rows.
    const qint64 fromEnd = total - offset - limit;
    const qint64 block = offset / m_spacing;
    if (block > 0 && block <= m_anchors.size() && m_anchors.at(block - 1).CreateAt.isValid()) {
        const qint64 skip = offset - block * m_spacing;
        if (skip < fromEnd) {
            const QList<THistoryKey> keys = KeysAfter(m_anchors.at(block - 1), limit, skip);
            if (keys.size() == limit)
                return Rows(keys);
        }
    }
    if (offset + limit / 2 > total / 2)
        return Rows(Keys(QString(), nullptr, Order::Oldest, limit, fromEnd));
    return Rows(Keys(QString(), nullptr, Order::Newest, limit, offset));
}

namespace {
// Older than a row with a time: earlier, or the same second and written
// before. One range of the index, (churchcode, createat), read backwards.
const QString kOlderThanTime = u" and createat <= :keytime1 and (createat < :keytime2 or id < :keyid)"_s;
const QString kNewerThanTime = u" and createat >= :keytime1 and (createat > :keytime2 or id > :keyid)"_s;
} // namespace

QList<THistoryKey> THistoryQuery::KeysAfter(const THistoryKey& key, int limit, qint64 skip)
{
    // Rows without a time come after every row that has one, by id.
    if (!key.CreateAt.isValid())
        return Keys(u" and createat is null and id < :keyid"_s, &key, Order::Newest, limit, skip);
    QList<THistoryKey> keys = Keys(kOlderThanTime, &key, Order::Newest, limit, skip);
    if (keys.size() < limit && skip == 0)
        keys += Keys(u" and createat is null"_s, nullptr, Order::Newest, limit - int(keys.size()), 0);
    return keys;
}

QList<THistoryRow> THistoryQuery::RowsAfter(const THistoryKey& key, int limit)
{
    return Rows(KeysAfter(key, limit, 0));
}

QList<THistoryRow> THistoryQuery::RowsBefore(const THistoryKey& key, int limit)
{
    if (key.CreateAt.isValid())
        return Rows(Keys(kNewerThanTime, &key, Order::Oldest, limit, 0));
    // Newer than a row without a time: the rows without one written after it,
    // then the oldest rows that have one.
    QList<THistoryKey> untimed = Keys(u" and createat is null and id > :keyid"_s, &key, Order::Oldest, limit, 0);
    QList<THistoryKey> timed;
    if (untimed.size() < limit)
        timed = Keys(u" and createat is not null"_s, nullptr, Order::Oldest, limit - int(untimed.size()), 0);
    return Rows(timed + untimed);
}

bool THistoryQuery::ExtendAnchors()
{
    if (m_anchorsDone)
        return false;
    // The row m_spacing further on from the last anchor (or the top).
    QList<THistoryKey> next = m_anchors.isEmpty()
        ? Keys(QString(), nullptr, Order::Newest, 1, m_spacing - 1)
        : (m_anchors.last().CreateAt.isValid() ? Keys(kOlderThanTime, &m_anchors.last(), Order::Newest, 1, m_spacing - 1)
                                               : QList<THistoryKey>());
    if (next.isEmpty()) {
        m_anchorsDone = true;
        return false;
    }
    m_anchors.append(next.first());
    return true;
}

bool THistoryQuery::ForEach(const std::function<bool(const THistoryRow&)>& row, int pageSize)
{
    QList<THistoryRow> page = Rows(Keys(QString(), nullptr, Order::Newest, pageSize, 0));
    while (!page.isEmpty()) {
        for (const THistoryRow& r : std::as_const(page))
            if (!row(r))
                return false;
        if (page.size() < pageSize)
            break;
        const THistoryRow& last = page.last();
        page = RowsAfter({last.CreateAt, last.Id}, pageSize);
    }
    return true;
}

QList<THistoryBucket> THistoryQuery::Buckets(const QString& periodExpression, QDate from, QDate to)
{
    TQuery& q = *m_keys;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select "_s + periodExpression + u" as period, count(*) as n from smslog"_s);
    AddFilter(q);
    q.AddSQL(u" and createat >= :chartfrom and createat < :chartafter group by period order by period"_s);
    BindFilter(q);
    q.BindDateTime(u"chartfrom"_s, from.startOfDay());
    q.BindDateTime(u"chartafter"_s, to.addDays(1).startOfDay());
    q.Open();
    QList<THistoryBucket> buckets;
    for (int r = 0; r < q.RecordCount(); ++r)
        buckets.append({q.Value(r, 0).toDate(), q.Value(r, 1).toLongLong()});
    return buckets;
}

QList<THistoryBucket> THistoryQuery::PerDay(QDate from, QDate to) { return Buckets(u"date(createat)"_s, from, to); }

QList<THistoryBucket> THistoryQuery::PerMonth(QDate from, QDate to)
{
    return Buckets(u"cast(date_format(createat, '%Y-%m-01') as date)"_s, from, to);
}
