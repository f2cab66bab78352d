#pragma once

#include "messaging/history/HistoryQuery.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>

class THistoryWorker;

// The history grid's rows, read from the worker a page at a time as the view
// asks for them. The row count is the whole list's, so that the scroll bar
// covers it; only the pages near the screen are kept.
class THistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    THistoryModel(THistoryWorker& worker, QObject* parent = nullptr);

    // Shows a new list: its first page as soon as it is read, then its length.
    void Open(const THistoryFilter& filter);
    // Reads the pages on screen again (their delivery statuses changed).
    void Refetch();
    // The whole list's length, -1 while it is being counted.
    qint64 Total() const { return m_total; }
    // Pages kept, at most MaxPages.
    int PagesKept() const { return int(m_pages.size()); }
    static constexpr int MaxPages = 48;
    static constexpr int MessageColumn = 2;
    static constexpr int StatusColumn = 6;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row, when its page is in; null otherwise (then it is asked for).
    const THistoryRow* Row(int row) const;

signals:
    void totalChanged(qint64 total);
    // A page was read (for tests and the benchmark: the screen can be painted).
    void pageArrived(int page);
    void failed(const QString& error);

private:
    void FirstPage(int generation, const QList<THistoryRow>& rows);
    void Counted(int generation, qint64 total);
    void PageRead(int generation, int page, const QList<THistoryRow>& rows);
    void Failed(int generation, const QString& error);
    void Ask(int page) const;
    void Keep(int page, const QList<THistoryRow>& rows);

    struct Page
    {
        QList<THistoryRow> rows;
        quint64 used = 0;
    };

    THistoryWorker& m_worker;
    int m_generation = 0;
    int m_rows = 0;
    qint64 m_total = -1;
    mutable QHash<int, Page> m_pages;
    mutable QSet<int> m_asked;
    mutable quint64 m_clock = 0;
};
