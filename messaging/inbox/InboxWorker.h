#pragma once

#include "messaging/inbox/InboxLedger.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>

// The inbox tab's reads and marks, on a thread of their own with their own
// database link, so that none of them waits on the window's thread. Every
// list answer names the list it belongs to (a generation): answers for a
// list replaced since are dropped unread.
class TInboxWorker : public QObject
{
    Q_OBJECT
public:
    explicit TInboxWorker(QObject* parent = nullptr);
    ~TInboxWorker() override;

    static constexpr int PageSize = 200;
    static constexpr int ConversationLimit = 200;

    void SetSource(const QStringList& connectionParams, const QString& churchCode);
    // A new list for the search: its first page, after the tables are
    // known to be usable. Returns its generation.
    int Open(const QString& search);
    // The page after `after` of the current list.
    void More(const TInboxKey& after);
    void Conversation(const QString& key);
    // Every reply of the number is read; answers with the unread count.
    void MarkRead(const QString& key);
    void CountUnread();
    // A person read the number's replies and they ask for nothing: it is
    // sent to again. Answers with `cleared`.
    void ClearUnclear(const QString& key);

signals:
    void availability(TInboxLedger::Availability availability);
    void listed(int generation, const QList<TInboxRow>& rows, bool first);
    void conversation(const QString& key, const QList<TConversationLine>& lines);
    void unread(int count);
    void cleared(const QString& key);
    void failed(const QString& error);

private:
    struct Context;
    void Post(std::function<void(Context&)> task);

    QThread m_thread;
    QObject* m_runner = nullptr; // lives on m_thread; tasks run through it
    std::unique_ptr<Context> m_context; // touched only on m_thread
    QStringList m_params;
    QString m_churchCode;
    QString m_search;
    std::shared_ptr<std::atomic<int>> m_generation;
};
