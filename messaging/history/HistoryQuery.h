#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include "messaging/history/Delivery.h"

#include <functional>
#include <memory>
#include <optional>

class TConnection;
class TQuery;

// What the history list is narrowed to; empty, it is the organisation's
// whole list.
struct THistoryFilter
{
    QString Text; // contained in the name, the number or the message; % and _ mean themselves
    QDate From;   // first day shown; null: no limit
    QDate To;     // last day shown; null: no limit
    std::optional<Delivery::Kind> Status; // what became of the message; none: any

    bool IsEmpty() const { return Text.isEmpty() && From.isNull() && To.isNull() && !Status; }
    bool operator==(const THistoryFilter& other) const = default;
};

// One row of the history list.
struct THistoryRow
{
    qint64 Id = 0;
    QString Name;
    QString HandPhone;
    QString Sender;
    QString SenderPhone;
    QString Message;
    // As stored, whatever the local time zone makes of it: a value in
    // Qt::UTC whose date and time are the table's. Null when the row has none.
    QDateTime CreateAt;
    QString Status;     // the delivery report's status; empty when there is none
    std::optional<int> ErrorCode;
};

// A row's place in the list's order: newest first, and within one second the
// row written last first. Rows without a time come last.
struct THistoryKey
{
    QDateTime CreateAt;
    qint64 Id = 0;
};

// What a list learnt of itself, which the next list of the same
// organisation and filter starts from: its count and its anchors, each at
// its place in the list, as of its snapshot.
struct THistoryLearnt
{
    QString ChurchCode;
    THistoryFilter Filter;
    QString TimeIndex;
    qint64 Snapshot = 0;
    qint64 Total = -1; // not counted yet
    qint64 Spacing = 0;
    QList<QPair<qint64, THistoryKey>> Anchors; // place in the list, key
    bool AnchorsDone = false;
};

// Messages sent in one day or one month.
struct THistoryBucket
{
    QDate start;
    qint64 count = 0;
};

// The statements of the history list, on one link, every value bound. The
// list is the organisation's rows up to a snapshot of the table (rows
// written later, by a send under way, do not shift it), narrowed by the
// filter. Rows are read a page at a time, never all at once.
class THistoryQuery
{
public:
    // `timeIndex`: the name of the table's index on (churchcode, createat),
    // which the statements then name; empty when there is none.
    THistoryQuery(TConnection& link, QString churchCode, THistoryFilter filter, qint64 snapshot, QString timeIndex);
    ~THistoryQuery();

    // The newest row id there is now: the snapshot a list is read up to.
    static qint64 Snapshot(TConnection& link);
    // The name of the history table's index whose first columns are
    // (churchcode, createat) and then id (which InnoDB adds itself where id
    // is the primary key), whatever it is called; empty when it has none;
    // ViewIndex on an isolated link, where the table is a view.
    static QString TimeIndex(TConnection& link);
    static inline const QString ViewIndex = QStringLiteral("(the table under the view)");
    // The statuses of a page are read for its ids, this many bound at a time.
    static constexpr int StatusBatch = 100;
    // The database keeps delivery reports: rows carry their status, and the
    // filter's status applies.
    void SetDeliveryReports(bool on) { m_delivery = on; }

    // How many rows the list has (read through the index, without the rows).
    qint64 Count();
    // What this list has learnt so far, for the next one.
    THistoryLearnt Learnt() const;
    // Starts from what an earlier list of the same organisation, filter and
    // index learnt: only the rows written since its snapshot are read (by
    // id, from the newest), and each anchor moves down by those of them that
    // come before it. Returns the count, or nothing when `before` does not
    // apply (another list, a status filter, whose rows change without being
    // written anew, or more new rows than are worth reading).
    std::optional<qint64> Resume(const THistoryLearnt& before);
    static constexpr qint64 MaxResumeRows = 200000;
    // `limit` rows from position `offset` (0 the newest), counted from the
    // nearer end of a list of `total` rows.
    QList<THistoryRow> RowsAt(qint64 offset, int limit, qint64 total);
    // The rows that come right after (older) or right before (newer) a row,
    // in the list's order.
    QList<THistoryRow> RowsAfter(const THistoryKey& key, int limit);
    QList<THistoryRow> RowsBefore(const THistoryKey& key, int limit);
    // Places in the list every AnchorSpacing rows, learnt a step at a time
    // when there is nothing else to do, so that a page far down is read from
    // the anchor above it. False once there are no more to learn.
    static constexpr qint64 AnchorSpacing = 5000;
    bool ExtendAnchors();
    void SetAnchorSpacing(qint64 rows) { m_spacing = rows; } // for tests
    // For tests: runs between a page's key statement and its row statement,
    // where another desktop's write may fall.
    void SetBetweenStatements(std::function<void()> step) { m_between = std::move(step); }
    int Anchors() const { return int(m_anchors.size()); }

    // Every row of the list, in its order, a page at a time; stops when
    // `row` returns false, and then returns false.
    bool ForEach(const std::function<bool(const THistoryRow&)>& row, int pageSize = 2000);

    // Messages per day from `from` to `to`, or per month (the first of each
    // month as its start), over the filtered list; empty buckets are left out.
    QList<THistoryBucket> PerDay(QDate from, QDate to);
    QList<THistoryBucket> PerMonth(QDate from, QDate to);
    // Narrows every statement to the rows written after the snapshot `id`
    // (found by the primary key): what a list or chart of that snapshot lacks.
    void SetSince(qint64 id) { m_since = id; }

    // A text with % and _ matched as themselves in a LIKE with escape '!'.
    static QString ContainsPattern(const QString& text);

private:
    enum class Order { Newest, Oldest };
    QList<THistoryKey> Keys(const QString& condition, const THistoryKey* key, Order order, int limit, qint64 offset);
    QList<THistoryRow> Rows(const QList<THistoryKey>& keys);
    void AddStatuses(QList<THistoryRow>& rows);
    // The keys of the rows after `key`, skipping `skip` of them.
    QList<THistoryKey> KeysAfter(const THistoryKey& key, int limit, qint64 skip);
    void AddFilter(TQuery& q);
    void BindFilter(TQuery& q);
    QList<THistoryBucket> Buckets(const QString& periodExpression, QDate from, QDate to);

    TConnection& m_link;
    QString m_churchCode;
    THistoryFilter m_filter;
    qint64 m_snapshot;
    QString m_timeIndex;
    bool m_delivery = false;
    std::unique_ptr<TQuery> m_keys;
    std::unique_ptr<TQuery> m_rows;
    qint64 m_spacing = AnchorSpacing;
    qint64 m_since = 0;
    qint64 m_total = -1;
    QList<QPair<qint64, THistoryKey>> m_anchors; // place in the list, key; places ascending
    bool m_anchorsDone = false;
    std::function<void()> m_between;
};

Q_DECLARE_METATYPE(THistoryFilter)
