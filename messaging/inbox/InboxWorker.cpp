#include "messaging/inbox/InboxWorker.h"

#include "data/DataModule.h"
#include "platform/AppError.h"

using namespace Qt::StringLiterals;

struct TInboxWorker::Context
{
    TConnection link;
    QStringList params;
    std::optional<TInboxLedger::Availability> availability; // probed once per link
};

TInboxWorker::TInboxWorker(QObject* parent)
    : QObject(parent), m_generation(std::make_shared<std::atomic<int>>(0))
{
    qRegisterMetaType<TInboxRow>();
    qRegisterMetaType<QList<TInboxRow>>();
    qRegisterMetaType<TConversationLine>();
    qRegisterMetaType<QList<TConversationLine>>();
    qRegisterMetaType<TInboxLedger::Availability>();
    m_thread.setObjectName(u"InboxWorker"_s);
    m_runner = new QObject;
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

TInboxWorker::~TInboxWorker()
{
    // The link goes on the thread that opened it.
    QMetaObject::invokeMethod(m_runner, [this] { m_context.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_runner;
}

void TInboxWorker::SetSource(const QStringList& connectionParams, const QString& churchCode)
{
    m_params = connectionParams;
    m_churchCode = churchCode;
}

void TInboxWorker::Post(std::function<void(Context&)> task)
{
    QMetaObject::invokeMethod(m_runner, [this, task = std::move(task), params = m_params] {
        if (!m_context)
            m_context = std::make_unique<Context>();
        Context& c = *m_context;
        if (c.params != params) {
            c.link.Close();
            c.link.Params = params;
            c.params = params;
            c.availability.reset();
        }
        task(c);
    }, Qt::QueuedConnection);
}

int TInboxWorker::Open(const QString& search)
{
    const int generation = ++*m_generation;
    m_search = search;
    Post([this, generation, search, church = m_churchCode, current = m_generation](Context& c) {
        if (*current != generation)
            return;
        try {
            if (!c.availability) {
                c.availability = TInboxLedger::Probe(c.link);
                QMetaObject::invokeMethod(this, [this, a = *c.availability] { emit availability(a); },
                                          Qt::QueuedConnection);
            }
            if (!TInboxLedger::Usable(*c.availability))
                return;
            TInboxLedger ledger(c.link, church);
            const QList<TInboxRow> rows = ledger.List(search, std::nullopt, PageSize);
            const int count = ledger.Unread();
            QMetaObject::invokeMethod(this, [this, generation, rows, count, current] {
                if (*current == generation)
                    emit listed(generation, rows, true);
                emit unread(count);
            }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(this, [this, error = e.message()] { emit failed(error); }, Qt::QueuedConnection);
        }
    });
    return generation;
}

void TInboxWorker::More(const TInboxKey& after)
{
    const int generation = *m_generation;
    Post([this, generation, after, search = m_search, church = m_churchCode, current = m_generation](Context& c) {
        if (*current != generation || !c.availability || !TInboxLedger::Usable(*c.availability))
            return;
        try {
            const QList<TInboxRow> rows = TInboxLedger(c.link, church).List(search, after, PageSize);
            QMetaObject::invokeMethod(this, [this, generation, rows, current] {
                if (*current == generation)
                    emit listed(generation, rows, false);
            }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(this, [this, error = e.message()] { emit failed(error); }, Qt::QueuedConnection);
        }
    });
}

void TInboxWorker::Conversation(const QString& key)
{
    Post([this, key, church = m_churchCode](Context& c) {
        if (!c.availability || !TInboxLedger::Usable(*c.availability))
            return;
        try {
            const QList<TConversationLine> lines = TInboxLedger(c.link, church).Conversation(key, ConversationLimit);
            QMetaObject::invokeMethod(this, [this, key, lines] { emit conversation(key, lines); }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(this, [this, error = e.message()] { emit failed(error); }, Qt::QueuedConnection);
        }
    });
}

void TInboxWorker::ClearUnclear(const QString& key)
{
    Post([this, key, church = m_churchCode](Context& c) {
        if (!c.availability || !TInboxLedger::Usable(*c.availability))
            return;
        try {
            TInboxLedger(c.link, church).ClearUnclear(key);
            QMetaObject::invokeMethod(this, [this, key] { emit cleared(key); }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(this, [this, error = e.message()] { emit failed(error); }, Qt::QueuedConnection);
        }
    });
}

void TInboxWorker::MarkRead(const QString& key)
{
    Post([this, key, church = m_churchCode](Context& c) {
        if (!c.availability || !TInboxLedger::Usable(*c.availability))
            return;
        try {
            TInboxLedger ledger(c.link, church);
            ledger.MarkRead(key);
            const int count = ledger.Unread();
            QMetaObject::invokeMethod(this, [this, count] { emit unread(count); }, Qt::QueuedConnection);
        } catch (const AppError& e) {
            QMetaObject::invokeMethod(this, [this, error = e.message()] { emit failed(error); }, Qt::QueuedConnection);
        }
    });
}

void TInboxWorker::CountUnread()
{
    Post([this, church = m_churchCode](Context& c) {
        try {
            if (!c.availability)
                c.availability = TInboxLedger::Probe(c.link);
            if (!TInboxLedger::Usable(*c.availability))
                return;
            const int count = TInboxLedger(c.link, church).Unread();
            QMetaObject::invokeMethod(this, [this, count] { emit unread(count); }, Qt::QueuedConnection);
        } catch (const AppError&) {
            // The tab says what is wrong once it is opened.
        }
    });
}
