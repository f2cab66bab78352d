#include "messaging/history/HistoryWorker.h"

#include "messaging/history/Delivery.h"

#include "data/DataModule.h"
#include "platform/AppError.h"
#include "sheet/formats/RowStreamWriter.h"
#include "sheet/model/Value.h"

#include <QMap>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// What a task has on the worker: the link and the list being read.
struct Context
{
    TConnection link;
    std::unique_ptr<THistoryQuery> query;
    int generation = 0;
    qint64 total = -1;
    bool learning = false; // anchors are still to be learnt
    std::optional<bool> delivery;  // asked once per link
    // What the latest lists learnt, the newest first: opened again, a list
    // reads only the rows written since.
    QList<THistoryLearnt> learnt;
    static constexpr qsizetype MaxLearnt = 8;
    // The chart last read, as of its snapshot: read again, only the rows
    // written since are counted.
    struct Chart
    {
        QString church;
        bool months = false;
        QDate from, to;
        QString timeIndex;
        qint64 snapshot = 0;
        QList<THistoryBucket> buckets;
    };
    std::optional<Chart> chart;

    // Keeps what the list being left learnt, in place of what an older list
    // of the same organisation and filter had.
    void KeepLearnt()
    {
        if (!query)
            return;
        THistoryLearnt l = query->Learnt();
        if (l.Total < 0)
            return;
        learnt.removeIf([&l](const THistoryLearnt& o) { return o.ChurchCode == l.ChurchCode && o.Filter == l.Filter; });
        learnt.prepend(std::move(l));
        if (learnt.size() > MaxLearnt)
            learnt.removeLast();
    }
};

// Points the link at the database given, reconnecting when it changed.
void UseLink(Context& c, const QStringList& params)
{
    if (c.link.Params != params) {
        c.link.Close();
        c.link.Params = params;
        c.delivery.reset();
        c.learnt.clear();
        c.chart.reset();
    }
}

struct PageRequest
{
    int generation;
    int page;
    std::optional<THistoryKey> after;
    std::optional<THistoryKey> before;
};

// The server's answer to a statement stopped by KILL QUERY.
constexpr int kInterrupted = 1317;

// The link's id on the server, for KILL QUERY from another link.
qint64 ConnectionId(TConnection& link)
{
    TQuery q(&link, u"HistoryLinkId"_s);
    q.AddSQL(u"select connection_id() as id"_s);
    q.Open();
    return q.FieldByName(u"id"_s).AsInteger();
}

// Pages asked for while the user drags the scroll bar pile up; only the
// newest ones still matter.
constexpr size_t kMaxPendingPages = 16;

sheet::Value dateTimeValue(const QDateTime& at)
{
    // The time as the list shows it, as spreadsheets count days.
    return at.isValid() ? sheet::Value::dateTime(sheet::serialFromDateTime(at)) : sheet::Value();
}

} // namespace

class THistoryWorker::Thread : public QThread
{
public:
    explicit Thread(THistoryWorker* owner) : m_owner(owner) { setObjectName(u"HistoryWorker"_s); }

    ~Thread() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cancelExport = true;
        m_wake.notify_all();
        wait();
    }

    void Post(std::function<void(Context&)> task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }

    void PostPage(PageRequest request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pages.push_back(std::move(request));
            if (m_pages.size() > kMaxPendingPages)
                m_pages.pop_front();
        }
        m_wake.notify_all();
    }

    void NewList(int generation)
    {
        m_current = generation;
        std::lock_guard lock(m_mutex);
        m_pages.clear();
    }

    bool Stale(int generation) const { return generation != m_current; }
    std::atomic<bool> m_cancelExport = false;

    // The list whose statement runs on the link now (0: none), and the
    // link's id on the server: a newer list stops that statement.
    std::atomic<int> m_listStatement = 0;
    std::atomic<qint64> m_linkId = -1;
    struct ListStatement
    {
        ListStatement(Thread& t, int generation) : m_t(t) { m_t.m_listStatement = generation; }
        ~ListStatement() { m_t.m_listStatement = 0; }
        Thread& m_t;
    };

protected:
    void run() override
    {
        Context context;
        for (;;) {
            std::function<void(Context&)> task;
            std::optional<PageRequest> page;
            // With nothing asked for, the list's anchors are learnt, a step at a time.
            const bool idleWork = context.query && context.total >= 0 && context.learning;
            {
                std::unique_lock lock(m_mutex);
                if (!idleWork)
                    m_wake.wait(lock, [this] { return m_quit || !m_tasks.empty() || !m_pages.empty(); });
                if (m_quit)
                    break;
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                } else if (!m_pages.empty()) {
                    page = std::move(m_pages.back());
                    m_pages.pop_back();
                }
            }
            if (task)
                task(context);
            else if (page)
                ReadPage(context, *page);
            else
                LearnAnchor(context);
        }
    }

private:
    void LearnAnchor(Context& c)
    {
        if (Stale(c.generation)) {
            c.learning = false;
            return;
        }
        try {
            c.learning = c.query->ExtendAnchors();
        } catch (const AppError&) {
            // Pages are read from the ends instead; the next page says what is wrong.
            c.learning = false;
        }
    }

    void ReadPage(Context& c, const PageRequest& r)
    {
        if (Stale(r.generation) || !c.query || c.generation != r.generation)
            return;
        const ListStatement running(*this, r.generation);
        // A stop meant for an older list may reach this page instead: it is
        // read again once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                QList<THistoryRow> rows;
                if (r.after)
                    rows = c.query->RowsAfter(*r.after, PageSize);
                else if (r.before)
                    rows = c.query->RowsBefore(*r.before, PageSize);
                else
                    rows = c.query->RowsAt(qint64(r.page) * PageSize, PageSize, c.total);
                QMetaObject::invokeMethod(m_owner, [owner = m_owner, r, rows = std::move(rows)] {
                    emit owner->pageRead(r.generation, r.page, rows);
                }, Qt::QueuedConnection);
                return;
            } catch (const TDatabaseError& e) {
                if (e.code() == kInterrupted && Stale(r.generation))
                    return; // stopped for a newer list: this page is not wanted
                if (e.code() == kInterrupted && attempt == 0)
                    continue;
                c.query.reset();
                Fail(r.generation, e.message());
            } catch (const AppError& e) {
                c.query.reset();
                Fail(r.generation, e.message());
            }
            return;
        }
    }

public:
    void Fail(int generation, const QString& error)
    {
        QMetaObject::invokeMethod(m_owner, [owner = m_owner, generation, error] {
            emit owner->failed(generation, error);
        }, Qt::QueuedConnection);
    }

    THistoryWorker* m_owner;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::deque<std::function<void(Context&)>> m_tasks;
    std::deque<PageRequest> m_pages;
    std::atomic<int> m_current = 0;
};

THistoryWorker::THistoryWorker(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<THistoryRow>();
    qRegisterMetaType<THistoryBucket>();
}

THistoryWorker::~THistoryWorker() = default;

THistoryWorker::Thread& THistoryWorker::thread()
{
    if (!m_thread) {
        m_thread = std::make_unique<Thread>(this);
        m_thread->start();
    }
    return *m_thread;
}

int THistoryWorker::Open(const THistoryFilter& filter)
{
    const int generation = ++m_generation;
    m_filter = filter;
    Thread& t = thread();
    t.NewList(generation);
    // The newest search answers first: a statement of an older list still
    // running is stopped from a link of its own.
    const qint64 busyLink = t.m_linkId;
    if (t.m_listStatement != 0 && busyLink >= 0) {
        QThreadPool::globalInstance()->start([params = m_params, busyLink] {
            try {
                TConnection link;
                link.Params = params;
                TQuery q(&link, u"StopOlderList"_s);
                q.AddSQL(u"kill query "_s + QString::number(busyLink));
                q.ExecSQL();
            } catch (const AppError&) {
                // It ends on its own; the newer list only waits longer.
            }
        });
    }
    t.Post([&t, generation, filter, params = m_params, church = m_churchCode](Context& c) {
        if (t.Stale(generation))
            return;
        UseLink(c, params);
        const auto openList = [&] {
            const Thread::ListStatement running(t, generation);
            t.m_linkId = ConnectionId(c.link);
            // Asked at every list: an index an operator adds is used at once.
            const QString timeIndex = THistoryQuery::TimeIndex(c.link);
            if (!c.delivery)
                c.delivery = TDeliveryLedger::Available(c.link);
            c.KeepLearnt();
            c.query = std::make_unique<THistoryQuery>(c.link, church, filter, THistoryQuery::Snapshot(c.link),
                                                      timeIndex);
            c.query->SetDeliveryReports(*c.delivery);
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, available = *c.delivery,
                                                  indexed = !timeIndex.isEmpty()] {
                emit owner->deliveryReports(available);
                emit owner->timeIndex(indexed);
            }, Qt::QueuedConnection);
            c.generation = generation;
            c.total = -1;
            QList<THistoryRow> rows = c.query->RowsAt(0, PageSize, std::numeric_limits<qint64>::max());
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, generation, rows = std::move(rows)] {
                emit owner->firstPage(generation, rows);
            }, Qt::QueuedConnection);
            if (t.Stale(generation))
                return;
            std::optional<qint64> resumed;
            for (const THistoryLearnt& before : std::as_const(c.learnt))
                if (before.ChurchCode == church && before.Filter == filter && (resumed = c.query->Resume(before)))
                    break;
            c.total = resumed ? *resumed : c.query->Count();
            // Learnt only where each step is a short walk of the index: without
            // it, or with a text to match, every step would scan the table.
            c.learning = c.total > 2 * THistoryQuery::AnchorSpacing && !timeIndex.isEmpty() && filter.Text.isEmpty();
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, generation, total = c.total] {
                emit owner->counted(generation, total);
            }, Qt::QueuedConnection);
        };
        // A stop meant for an older list may reach this one's first statement
        // instead: it is tried again once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                openList();
                return;
            } catch (const TDatabaseError& e) {
                c.query.reset();
                if (e.code() == kInterrupted && t.Stale(generation))
                    return; // stopped for a newer list: nothing to say
                if (e.code() == kInterrupted && attempt == 0)
                    continue;
                t.Fail(generation, e.message());
            } catch (const AppError& e) {
                c.query.reset();
                t.Fail(generation, e.message());
            }
            return;
        }
    });
    return generation;
}

void THistoryWorker::Page(int page, std::optional<THistoryKey> after, std::optional<THistoryKey> before)
{
    thread().PostPage({m_generation, page, std::move(after), std::move(before)});
}

void THistoryWorker::Chart(bool months, QDate from, QDate to)
{
    Thread& t = thread();
    t.Post([&t, months, from, to, params = m_params, church = m_churchCode](Context& c) {
        UseLink(c, params);
        try {
            // The whole sending, whatever the search: the chart is where a search starts.
            const QString timeIndex = THistoryQuery::TimeIndex(c.link);
            const qint64 snapshot = THistoryQuery::Snapshot(c.link);
            THistoryQuery all(c.link, church, {}, snapshot, timeIndex);
            const bool again = c.chart && c.chart->church == church && c.chart->months == months
                && c.chart->from == from && c.chart->to == to && c.chart->timeIndex == timeIndex
                && c.chart->snapshot <= snapshot;
            if (again)
                all.SetSince(c.chart->snapshot);
            QList<THistoryBucket> buckets = months ? all.PerMonth(from, to) : all.PerDay(from, to);
            if (again) {
                QMap<QDate, qint64> sum;
                for (const THistoryBucket& b : std::as_const(c.chart->buckets))
                    sum[b.start] += b.count;
                for (const THistoryBucket& b : std::as_const(buckets))
                    sum[b.start] += b.count;
                buckets.clear();
                for (auto it = sum.cbegin(); it != sum.cend(); ++it)
                    buckets.append({it.key(), it.value()});
            }
            c.chart = Context::Chart{church, months, from, to, timeIndex, snapshot, buckets};
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, months, buckets = std::move(buckets)] {
                emit owner->chartRead(months, buckets);
            }, Qt::QueuedConnection);
        } catch (const AppError&) {
            // The list says what went wrong; the chart stays as it was.
        }
    });
}

void THistoryWorker::Export(const QString& path)
{
    Thread& t = thread();
    t.m_cancelExport = false;
    const int generation = m_generation;
    t.Post([&t, generation, path](Context& c) {
        const auto done = [&t](bool ok, const QString& error) {
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, ok, error] { emit owner->exportDone(ok, error); },
                                      Qt::QueuedConnection);
        };
        if (!c.query || c.generation != generation)
            return done(false, u"내보낼 목록이 없습니다."_s);
        std::unique_ptr<sheet::formats::RowStreamWriter> writer = sheet::formats::RowStreamWriter::forPath(path);
        if (!writer)
            return done(false, u"이 형식으로는 내보낼 수 없습니다: %1"_s.arg(path));
        writer->setColumnWidths({12, 14, 60, 12, 14, 19, 10});
        // A list longer than a sheet goes on in further sheets, each under the heading.
        writer->setContinuation(ExportSheetName);
        // The delivery report's column only where the database keeps them.
        const bool delivery = c.delivery.value_or(false);
        if (!writer->open(path))
            return done(false, writer->errorString());
        const qint64 total = c.total;
        qint64 written = 0;
        const auto text = [](const QString& s) { return sheet::Value::text(s); };
        QList<sheet::Value> heading{text(u"name"_s), text(u"hand_phone"_s), text(u"message"_s), text(u"sender"_s),
                                    text(u"sender_phone"_s), text(u"createat"_s)};
        if (delivery)
            heading << text(u"status"_s);
        bool ok = writer->writeRow(heading);
        try {
            const bool complete = ok && c.query->ForEach([&](const THistoryRow& r) {
                if (t.m_cancelExport)
                    return false;
                QList<sheet::Value> cells{text(r.Name), text(r.HandPhone), text(r.Message), text(r.Sender),
                                          text(r.SenderPhone), dateTimeValue(r.CreateAt)};
                if (delivery)
                    cells << text(Delivery::Text(r.Status));
                ok = writer->writeRow(cells);
                if (ok && ++written % 1000 == 0)
                    QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, written, total] {
                        emit owner->exportProgress(written, total);
                    }, Qt::QueuedConnection);
                return ok;
            });
            if (!ok) {
                const QString error = writer->errorString();
                writer->abort();
                return done(false, error);
            }
            if (!complete) {
                writer->abort();
                return done(false, QString());
            }
        } catch (const AppError& e) {
            writer->abort();
            return done(false, e.message());
        }
        if (!writer->commit())
            return done(false, writer->errorString());
        // Rows that left the list while it was written (a status search
        // whose statuses changed): told, never passed over in silence.
        if (written < total)
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, written, total] {
                emit owner->exportShort(written, total);
            }, Qt::QueuedConnection);
        done(true, QString());
    });
}

void THistoryWorker::CancelExport()
{
    if (m_thread)
        m_thread->m_cancelExport = true;
}

void THistoryWorker::BatchSummary(qint64 lowId, qint64 highId)
{
    Thread& t = thread();
    t.Post([&t, lowId, highId, church = m_churchCode, params = m_params](Context& c) {
        UseLink(c, params);
        if (!c.delivery.value_or(false))
            return;
        try {
            TQuery q(&c.link, u"BatchSummary"_s);
            q.AddSQL(u"select status, count(*) as n from smsdelivery"_s);
            q.AddSQL(u"where smslog_id between :lowid and :highid and churchcode = :churchcode group by status"_s);
            q.BindInteger(u"lowid"_s, lowId);
            q.BindInteger(u"highid"_s, highId);
            q.BindText(u"churchcode"_s, church);
            q.Open();
            qint64 counts[4] = {0, 0, 0, 0}; // by Delivery::Kind
            for (int r = 0; r < q.RecordCount(); ++r)
                counts[int(Delivery::KindOf(q.Value(r, 0).toString()))] += q.Value(r, 1).toLongLong();
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, counts = std::to_array(counts)] {
                emit owner->batchSummary(counts[int(Delivery::Kind::Delivered)], counts[int(Delivery::Kind::Failed)],
                                         counts[int(Delivery::Kind::Pending)]);
            }, Qt::QueuedConnection);
        } catch (const AppError&) {
            // The list says what is wrong with the database.
        }
    });
}

void THistoryWorker::NeverDelivering()
{
    Thread& t = thread();
    t.Post([&t, church = m_churchCode, params = m_params](Context& c) {
        UseLink(c, params);
        QList<Undeliverable> numbers;
        try {
            if (!c.delivery)
                c.delivery = TDeliveryLedger::Available(c.link);
            if (*c.delivery)
                numbers = Delivery::NeverDelivering(c.link, church);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, error = e.message()] { emit owner->readFailed(error); },
                                      Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(t.m_owner, [owner = t.m_owner, numbers] { emit owner->neverDelivering(numbers); },
                                  Qt::QueuedConnection);
    });
}
