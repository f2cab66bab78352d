#include "messaging/history/HistoryQuery.h"

#include "data/DataModule.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Times as the table holds them, never through the local time zone: a
// wall-clock time in a daylight-saving gap does not exist there, and would
// read as no time at all. Kept as values in Qt::UTC, which has no such
// gaps, whose date and time are the stored ones; bound back as text.
QDateTime storedTime(const QVariant& text)
{
    if (text.isNull())
        return QDateTime();
    const QString t = text.toString();
    const QDate day = QDate::fromString(t.left(10), u"yyyy-MM-dd"_s);
    QTime time = QTime::fromString(t.mid(11, 8), u"HH:mm:ss"_s);
    if (t.size() > 20 && t.at(19) == u'.' && time.isValid())
        time = time.addMSecs(t.mid(20, 3).leftJustified(3, u'0').toInt());
    return day.isValid() && time.isValid() ? QDateTime(day, time, Qt::UTC) : QDateTime();
}

QString storedText(const QDateTime& at)
{
    return at.toString(at.time().msec() ? u"yyyy-MM-dd HH:mm:ss.zzz"_s : u"yyyy-MM-dd HH:mm:ss"_s);
}

QString dayStart(QDate day) { return day.toString(u"yyyy-MM-dd"_s) + u" 00:00:00"_s; }
} // namespace

THistoryQuery::THistoryQuery(TConnection& link, QString churchCode, THistoryFilter filter, qint64 snapshot,
                             QString timeIndex)
    : m_link(link), m_churchCode(std::move(churchCode)), m_filter(std::move(filter)), m_snapshot(snapshot),
      m_timeIndex(std::move(timeIndex)),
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

QString THistoryQuery::TimeIndex(TConnection& link)
{
    // A view has no indexes to list nor to name (FORCE INDEX on one is error
    // 1176); the operator's tool isolates only a database whose migrations
    // have all run, so the table under it has the index, and the server
    // chooses it by itself.
    if (link.Isolated())
        return ViewIndex;
    // By its columns: operators' databases name their indexes as they like.
    // After (churchcode, createat) the list's order needs id: InnoDB gives
    // every index entry the primary key, so where that is id alone the two
    // are enough; otherwise an index without id sorts every page anew.
    TQuery q(&link, u"HistoryIndex"_s);
    q.AddSQL(u"select s.index_name, s.seq_in_index, s.column_name, t.engine from information_schema.statistics s"_s);
    q.AddSQL(u"join information_schema.tables t on t.table_schema = s.table_schema and t.table_name = s.table_name"_s);
    q.AddSQL(u"where s.table_schema = database() and s.table_name = 'smslog'"_s);
    q.AddSQL(u"order by s.index_name, s.seq_in_index"_s);
    q.Open();
    QHash<QString, QStringList> columns;
    QStringList names;
    bool innodb = false;
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QString name = q.Value(r, 0).toString();
        if (!columns.contains(name))
            names << name;
        columns[name] << q.Value(r, 2).toString().toLower();
        innodb = q.Value(r, 3).toString().compare(u"InnoDB"_s, Qt::CaseInsensitive) == 0;
    }
    const bool idRides = innodb && columns.value(u"PRIMARY"_s) == QStringList{u"id"_s};
    for (const QString& name : std::as_const(names)) {
        const QStringList c = columns.value(name);
        if (c.size() >= 2 && c.at(0) == u"churchcode"_s && c.at(1) == u"createat"_s
            && (idRides || (c.size() >= 3 && c.at(2) == u"id"_s)))
            return name;
    }
    return QString();
}

void THistoryQuery::AddFilter(TQuery& q)
{
    // The server, seeing the organisation's rows all match, would walk the
    // index from its newest entry and pass over every row before the page;
    // named, the index is entered at the page's place. A text to match is
    // left to the server, which may know a better way, and so are the rows
    // written since a snapshot, a short range of the primary key.
    if (m_since == 0 && !m_timeIndex.isEmpty() && m_timeIndex != ViewIndex && m_filter.Text.isEmpty())
        q.AddSQL(u"force index (`"_s + QString(m_timeIndex).replace(u'`', u"``"_s) + u"`)"_s);
    q.AddSQL(u"where churchcode = :churchcode and id <= :snapshot"_s);
    if (m_since > 0)
        q.AddSQL(u" and id > :since"_s);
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
    if (m_since > 0)
        q.BindInteger(u"since"_s, m_since);
    if (!m_filter.Text.isEmpty()) {
        const QString pattern = ContainsPattern(m_filter.Text);
        for (const QString& name : {u"text1"_s, u"text2"_s, u"text3"_s})
            q.BindText(name, pattern);
    }
    if (!m_filter.From.isNull())
        q.BindText(u"fromday"_s, dayStart(m_filter.From));
    if (!m_filter.To.isNull())
        q.BindText(u"afterday"_s, dayStart(m_filter.To.addDays(1)));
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
    m_total = q.FieldByName(u"n"_s).AsInteger();
    return m_total;
}

THistoryLearnt THistoryQuery::Learnt() const
{
    return {m_churchCode, m_filter, m_timeIndex, m_snapshot, m_total, m_spacing, m_anchors, m_anchorsDone};
}

namespace {
// True when row `a` comes before row `b` in the list's order.
bool Before(const THistoryKey& a, const THistoryKey& b)
{
    if (a.CreateAt.isValid() != b.CreateAt.isValid())
        return a.CreateAt.isValid();
    if (a.CreateAt != b.CreateAt)
        return a.CreateAt > b.CreateAt;
    return a.Id > b.Id;
}
} // namespace

std::optional<qint64> THistoryQuery::Resume(const THistoryLearnt& before)
{
    if (before.Total < 0 || before.ChurchCode != m_churchCode || !(before.Filter == m_filter) || m_filter.Status
        || before.TimeIndex != m_timeIndex || before.Spacing != m_spacing || before.Snapshot > m_snapshot)
        return std::nullopt;
    TQuery& q = *m_keys;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select cast(createat as char) as stored, id from smslog"_s);
    m_since = before.Snapshot;
    AddFilter(q);
    q.AddSQL(u"limit "_s + QString::number(MaxResumeRows + 1));
    BindFilter(q);
    m_since = 0;
    q.Open();
    if (q.RecordCount() > MaxResumeRows)
        return std::nullopt;
    QList<THistoryKey> added;
    added.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        added.append({storedTime(q.Value(r, 0)), q.Value(r, 1).toLongLong()});
    std::sort(added.begin(), added.end(), Before);
    m_anchors.clear();
    for (const auto& [place, key] : before.Anchors) {
        const auto ahead = std::lower_bound(added.cbegin(), added.cend(), key, Before) - added.cbegin();
        m_anchors.append({place + ahead, key});
    }
    // Rows without a time go to the end, where another anchor may now fit.
    m_anchorsDone = before.AnchorsDone && added.isEmpty();
    m_total = before.Total + added.size();
    return m_total;
}

QList<THistoryKey> THistoryQuery::Keys(const QString& condition, const THistoryKey* key, Order order, int limit,
                                       qint64 offset)
{
    // The keys alone come from the index (churchcode, createat), whose entries
    // carry the id: no row is read for the rows skipped.
    TQuery& q = *m_keys;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select id, cast(createat as char) as stored from smslog"_s);
    AddFilter(q);
    if (!condition.isEmpty())
        q.AddSQL(condition);
    q.AddSQL(order == Order::Newest ? u"order by createat desc, id desc"_s : u"order by createat asc, id asc"_s);
    q.AddSQL(offset > 0 ? u"limit :rowlimit offset :rowoffset"_s : u"limit :rowlimit"_s);
    BindFilter(q);
    if (key) {
        q.BindInteger(u"keyid"_s, key->Id);
        if (key->CreateAt.isValid()) {
            q.BindText(u"keytime1"_s, storedText(key->CreateAt));
            q.BindText(u"keytime2"_s, storedText(key->CreateAt));
        }
    }
    q.BindInteger(u"rowlimit"_s, limit);
    if (offset > 0)
        q.BindInteger(u"rowoffset"_s, offset);
    q.Open();
    QList<THistoryKey> keys;
    keys.reserve(q.RecordCount());
    for (int r = 0; r < q.RecordCount(); ++r)
        keys.append({storedTime(q.Value(r, 1)), q.Value(r, 0).toLongLong()});
    if (order == Order::Oldest)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

QList<THistoryRow> THistoryQuery::Rows(const QList<THistoryKey>& keys)
{
    if (keys.isEmpty())
        return {};
    if (m_between)
        m_between();
    // The rows from the first key to the last, in the list's order: exactly
    // the keys' rows, read with one range of the index and a fixed statement.
    const THistoryKey& first = keys.first();
    const THistoryKey& last = keys.last();
    TQuery& q = *m_rows;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select name, hand_phone, sender, sender_phone, message, cast(createat as char) as stored, id from smslog "_s);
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
        q.BindText(u"firsttime1"_s, storedText(first.CreateAt));
        q.BindText(u"firsttime2"_s, storedText(first.CreateAt));
    }
    if (first.CreateAt.isValid() && last.CreateAt.isValid()) {
        q.BindText(u"lasttime1"_s, storedText(last.CreateAt));
        q.BindText(u"lasttime2"_s, storedText(last.CreateAt));
    }
    // Room for rows that came into the range since the keys were read, so
    // that none of the keys' rows is cut off.
    q.BindInteger(u"rowlimit"_s, 2 * keys.size());
    q.Open();
    // Matched to the keys by id: a row that left the filter between the two
    // statements (its status changed) is left out, never taken for another.
    QHash<qint64, int> found;
    for (int r = 0; r < q.RecordCount(); ++r)
        found.insert(q.Value(r, 6).toLongLong(), r);
    QList<THistoryRow> rows;
    rows.reserve(keys.size());
    for (const THistoryKey& key : keys) {
        const auto at = found.constFind(key.Id);
        if (at == found.cend())
            continue;
        const int r = *at;
        THistoryRow row;
        row.Id = key.Id;
        row.Name = q.Value(r, 0).toString();
        row.HandPhone = q.Value(r, 1).toString();
        row.Sender = q.Value(r, 2).toString();
        row.SenderPhone = q.Value(r, 3).toString();
        row.Message = q.Value(r, 4).toString();
        row.CreateAt = storedTime(q.Value(r, 5));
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
    // The page's own ids, by the delivery table's key: a page whose rows lie
    // far apart (a search) reads no row between them. The statement keeps
    // one text, its unused places bound to an id no row has.
    QHash<qint64, int> at;
    for (int i = 0; i < rows.size(); ++i)
        at.insert(rows.at(i).Id, i);
    TQuery& q = *m_rows;
    for (qsizetype from = 0; from < rows.size(); from += StatusBatch) {
        q.Close();
        q.ClearSQL();
        QStringList places;
        for (int i = 0; i < StatusBatch; ++i)
            places << u":id%1"_s.arg(i);
        q.AddSQL(u"select smslog_id, status, error_code from smsdelivery"_s);
        q.AddSQL(u"where smslog_id in ("_s + places.join(u", "_s) + u") and churchcode = :churchcode"_s);
        for (int i = 0; i < StatusBatch; ++i)
            q.BindInteger(u"id%1"_s.arg(i), from + i < rows.size() ? rows.at(from + i).Id : -1);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.Open();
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
}

QList<THistoryRow> THistoryQuery::RowsAt(qint64 offset, int limit, qint64 total)
{
    if (offset < 0 || limit <= 0 || offset >= total)
        return {};
    limit = int(std::min<qint64>(limit, total - offset));
    // From the nearest known place: an anchor above, the top or the bottom.
    // The index entries between it and the page are skipped, not the rows.
    const qint64 fromEnd = total - offset - limit;
    const auto above = std::partition_point(m_anchors.cbegin(), m_anchors.cend(),
                                            [offset](const auto& anchor) { return anchor.first < offset; });
    if (above != m_anchors.cbegin() && std::prev(above)->second.CreateAt.isValid()) {
        const auto& [place, key] = *std::prev(above);
        const qint64 skip = offset - place - 1;
        if (skip < fromEnd && skip < offset) {
            const QList<THistoryKey> keys = KeysAfter(key, limit, skip);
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
        : (m_anchors.last().second.CreateAt.isValid()
               ? Keys(kOlderThanTime, &m_anchors.last().second, Order::Newest, 1, m_spacing - 1)
               : QList<THistoryKey>());
    if (next.isEmpty()) {
        m_anchorsDone = true;
        return false;
    }
    m_anchors.append({m_anchors.isEmpty() ? m_spacing - 1 : m_anchors.last().first + m_spacing, next.first()});
    return true;
}

bool THistoryQuery::ForEach(const std::function<bool(const THistoryRow&)>& row, int pageSize)
{
    // Paged by the keys: a page whose rows left the filter meanwhile (their
    // status changed) is short, and the list goes on after its last key.
    QList<THistoryKey> keys = Keys(QString(), nullptr, Order::Newest, pageSize, 0);
    while (!keys.isEmpty()) {
        for (const THistoryRow& r : Rows(keys))
            if (!row(r))
                return false;
        if (keys.size() < pageSize)
            break;
        keys = KeysAfter(keys.last(), pageSize, 0);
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
    q.BindText(u"chartfrom"_s, dayStart(from));
    q.BindText(u"chartafter"_s, dayStart(to.addDays(1)));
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
