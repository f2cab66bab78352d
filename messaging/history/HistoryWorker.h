#pragma once

#include "messaging/history/Delivery.h"
#include "messaging/history/HistoryQuery.h"

#include <QObject>
#include <QStringList>

#include <memory>

// The history list's reads, on a thread of their own with their own database
// link, so that neither a page nor a count nor an export ever waits on the
// window's thread. Every answer names the list it belongs to (a generation):
// answers for a list replaced since are dropped unread.
class THistoryWorker : public QObject
{
    Q_OBJECT
public:
    explicit THistoryWorker(QObject* parent = nullptr);
    ~THistoryWorker() override;

    static constexpr int PageSize = 100;

    void SetConnectionParams(const QStringList& params) { m_params = params; }
    void SetChurchCode(const QString& churchCode) { m_churchCode = churchCode; }

    // A new list: its first page, then its count. Returns its generation.
    int Open(const THistoryFilter& filter);
    // A page of the current list; the newest request is served first. The
    // neighbour keys, when known, let the page be read by key rather than by
    // position: `after` is the last row of the page before, `before` the
    // first row of the page after.
    void Page(int page, std::optional<THistoryKey> after, std::optional<THistoryKey> before);
    // The organisation's messages per day from `from` to `to`, or per month.
    void Chart(bool months, QDate from, QDate to);
    // Writes every row of the current list to `path` (.csv or .xlsx).
    void Export(const QString& path);
    void CancelExport();

    // What became of the messages of a batch: its history rows from `lowId`
    // to `highId`, by kind of status.
    void BatchSummary(qint64 lowId, qint64 highId);
    // The numbers whose messages did not arrive because the number cannot
    // take a text (landline, unreachable, unknown): the latest of each.
    void NeverDelivering();

    using Undeliverable = TUndeliverable;

    // The name of the second and later sheets of an .xlsx export ("기록 2").
    static inline const QString ExportSheetName = QStringLiteral("기록 %1");

signals:
    void firstPage(int generation, const QList<THistoryRow>& rows);
    void counted(int generation, qint64 total);
    void pageRead(int generation, int page, const QList<THistoryRow>& rows);
    void chartRead(bool months, const QList<THistoryBucket>& buckets);
    void exportProgress(qint64 done, qint64 total);
    // ok false and an empty error: cancelled.
    void exportDone(bool ok, const QString& error);
    // Before exportDone: the file holds fewer rows than the list had when it began.
    void exportShort(qint64 written, qint64 total);
    // Whether the database keeps delivery reports; said with each new list.
    void deliveryReports(bool available);
    // Whether the history table has its index on (churchcode, createat),
    // whatever its name; said with each new list, after deliveryReports.
    void timeIndex(bool present);
    void batchSummary(qint64 delivered, qint64 failed, qint64 pending);
    void neverDelivering(const QList<THistoryWorker::Undeliverable>& numbers);
    // A read asked for by a button failed.
    void readFailed(const QString& error);
    // A statement failed; the list is to be shown empty. Said once per list.
    void failed(int generation, const QString& error);

private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
    QStringList m_params;
    QString m_churchCode;
    int m_generation = 0;
    THistoryFilter m_filter;
    Thread& thread();
};

Q_DECLARE_METATYPE(THistoryRow)
Q_DECLARE_METATYPE(THistoryBucket)
