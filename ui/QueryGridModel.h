#pragma once

#include <QAbstractTableModel>
#include <QStringList>

class TQuery;

// A read-only table over a query object's result, with the columns named by
// field; the current row of the query follows the grid's focused row and
// back, unless the query's views are suspended.
class TQueryGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TQueryGridModel(TQuery* query, QStringList columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    TQuery* query() const { return m_query; }

private:
    void reload();

    TQuery* m_query;
    QStringList m_columns;
    QList<int> m_fieldIndex; // per column, -1 where the result has no such field
    int m_rows = 0;
};
