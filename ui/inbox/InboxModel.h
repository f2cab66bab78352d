#pragma once

#include "messaging/inbox/InboxLedger.h"

#include <QAbstractTableModel>
#include <QFont>
#include <functional>

class TInboxWorker;

// The replies, newest first, read a page at a time as the view scrolls down.
class TInboxModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TInboxModel(TInboxWorker& worker, QObject* parent = nullptr);

    enum Column { TimeColumn, NameColumn, NumberColumn, TextColumn, MarkColumn, ColumnCount };

    // A new list for the search.
    void Open(const QString& search);
    const TInboxRow* Row(int row) const;
    // The number's replies show as read.
    void MarkRead(const QString& key);
    // A name for a number the history has none for (from the open sheet).
    std::function<QString(const QString& key)> NameFromSheet;
    // The list's font; unread rows show it bold.
    QFont Font;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // The first page of a list is in (for tests and the benchmark).
    void opened(int rows);

private:
    void Listed(int generation, const QList<TInboxRow>& rows, bool first);
    QString NameOf(const TInboxRow& row) const;

    TInboxWorker& m_worker;
    QList<TInboxRow> m_rows;
    int m_generation = 0;
    bool m_more = false;
    bool m_fetching = false;
};
