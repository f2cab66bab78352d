#include "ui/QueryGridModel.h"

#include "data/DataModule.h"

#include <QDateTime>
#include <QLocale>

TQueryGridModel::TQueryGridModel(TQuery* query, QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), m_query(query), m_columns(std::move(columns))
{
    connect(m_query, &TQuery::resultChanged, this, &TQueryGridModel::reload);
    reload();
}

void TQueryGridModel::reload()
{
    beginResetModel();
    m_fieldIndex.clear();
    for (const QString& c : std::as_const(m_columns))
        m_fieldIndex.append(m_query->Active() ? m_query->FieldIndex(c) : -1);
    m_rows = m_query->Active() ? m_query->RecordCount() : 0;
    endResetModel();
}

int TQueryGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int TQueryGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TQueryGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const int field = m_fieldIndex.value(index.column(), -1);
    if (field < 0)
        return {};
    const QVariant v = m_query->Value(index.row(), field);
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return QLocale().toString(v.toDateTime(), QLocale::ShortFormat);
    return v.toString();
}

QVariant TQueryGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::TextAlignmentRole && orientation == Qt::Horizontal)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_columns.value(section);
    return section + 1;
}

Qt::ItemFlags TQueryGridModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
