#include "ui/inbox/InboxModel.h"

#include "messaging/inbox/InboxWorker.h"

#include <QColor>
#include <QFont>

using namespace Qt::StringLiterals;

TInboxModel::TInboxModel(TInboxWorker& worker, QObject* parent) : QAbstractTableModel(parent), m_worker(worker)
{
    connect(&m_worker, &TInboxWorker::listed, this, &TInboxModel::Listed);
}

void TInboxModel::Open(const QString& search)
{
    m_fetching = true;
    m_generation = m_worker.Open(search);
}

void TInboxModel::Listed(int generation, const QList<TInboxRow>& rows, bool first)
{
    if (generation != m_generation)
        return;
    m_fetching = false;
    m_more = rows.size() >= TInboxWorker::PageSize;
    if (first) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        emit opened(int(m_rows.size()));
        return;
    }
    if (rows.isEmpty())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
    m_rows += rows;
    endInsertRows();
}

const TInboxRow* TInboxModel::Row(int row) const
{
    return row >= 0 && row < m_rows.size() ? &m_rows.at(row) : nullptr;
}

void TInboxModel::MarkRead(const QString& key)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).From == key && !m_rows.at(i).Read) {
            m_rows[i].Read = true;
            emit dataChanged(index(int(i), 0), index(int(i), ColumnCount - 1), {Qt::FontRole});
        }
}

int TInboxModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TInboxModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString TInboxModel::NameOf(const TInboxRow& row) const
{
    if (!row.Name.isEmpty() || !NameFromSheet)
        return row.Name;
    return NameFromSheet(row.From);
}

QVariant TInboxModel::data(const QModelIndex& index, int role) const
{
    const TInboxRow* row = Row(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return row->Received.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s);
        case NameColumn:
            return NameOf(*row);
        case NumberColumn:
            return Replies::Shown(row->From);
        case TextColumn:
            return QString(row->Body).replace(u'\n', u' ');
        case MarkColumn:
            return row->OptedOut ? u"수신 거부"_s : row->Unclear ? u"확인 필요"_s : QString();
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == TextColumn)
            return row->Body;
        if (index.column() == MarkColumn && row->OptedOut)
            return u"이 번호는 수신 거부를 요청했습니다. 다시 받겠다고(START) 할 때까지 보내지 않습니다."_s;
        if (index.column() == MarkColumn && row->Unclear)
            return u"이 번호의 답장에 수신 거부로 보이는 말이 있어, 읽고 \"수신 거부 아님\"을 누를 때까지 보내지 않습니다."_s;
        break;
    case Qt::FontRole:
        if (!row->Read) {
            QFont bold = Font;
            bold.setBold(true);
            return bold;
        }
        break;
    case Qt::ForegroundRole:
        if (index.column() == MarkColumn && (row->OptedOut || row->Unclear))
            return row->OptedOut ? QColor(0xB0, 0x20, 0x20) : QColor(0x8A, 0x4B, 0x00);
        break;
    }
    return {};
}

QVariant TInboxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList captions = {u"받은 시각"_s, u"이름"_s, u"전화번호"_s, u"내용"_s, u"표시"_s};
    return captions.value(section);
}

bool TInboxModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_more && !m_fetching;
}

void TInboxModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent) || m_rows.isEmpty())
        return;
    m_fetching = true;
    m_worker.More({m_rows.constLast().Received, m_rows.constLast().Id});
}
