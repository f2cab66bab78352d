/*
 * Serves a long history list to a table view from a small cache of pages and asks the worker for
 * those it lacks. Open starts a list and stores its generation number; the worker's signals carry
 * such a number, and an answer with a different one is dropped. The first page sets the row count
 * and the total then extends it. Cells are read through Row, which returns null and asks for the
 * page when it is absent; PageRead later stores it and emits dataChanged, so the view reads those
 * cells again. The cache, the asked set and the use clock are mutable because const reads change
 * them.
 */
#include "ui/history/HistoryModel.h"

#include "messaging/gateway/GatewayErrors.h"
#include "messaging/history/Delivery.h"
#include "messaging/history/HistoryWorker.h"

#include <QColor>

#include <limits>

using namespace Qt::StringLiterals;

namespace {
// The columns of the grid, by field name, in the order shown.
const QStringList kColumns = {u"name"_s,         u"hand_phone"_s, u"message"_s, u"sender"_s,
                              u"sender_phone"_s, u"createat"_s,   u"status"_s};
// Must equal the worker's page size: row / kPage picks the page and row % kPage the place in it.
constexpr int kPage = THistoryWorker::PageSize;
} // namespace

// The worker is kept by reference and has to outlive the model.
THistoryModel::THistoryModel(THistoryWorker& worker, QObject* parent) : QAbstractTableModel(parent), m_worker(worker)
{
    connect(&worker, &THistoryWorker::firstPage, this, &THistoryModel::FirstPage);
    connect(&worker, &THistoryWorker::counted, this, &THistoryModel::Counted);
    connect(&worker, &THistoryWorker::pageRead, this, &THistoryModel::PageRead);
    connect(&worker, &THistoryWorker::failed, this, &THistoryModel::Failed);
}

void THistoryModel::Open(const THistoryFilter& filter)
{
    beginResetModel();
    m_pages.clear();
    m_asked.clear();
    m_rows = 0;
    m_total = -1;
    // From here on, answers that carry the previous list's number are ignored.
    m_generation = m_worker.Open(filter);
    endResetModel();
    emit totalChanged(m_total);
}

// Sends no request itself: dataChanged makes the view read its visible cells, and Row then asks
// for their pages. The asked set is cleared as well, or a page still awaited would not be
// requested again.
void THistoryModel::Refetch()
{
    if (m_pages.isEmpty())
        return;
    // The rows stay where they are; the pages on screen are read again.
    m_pages.clear();
    m_asked.clear();
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1));
}

void THistoryModel::FirstPage(int generation, const QList<THistoryRow>& rows)
{
    if (generation != m_generation)
        return;
    beginResetModel();
    m_pages.clear();
    m_asked.clear();
    Keep(0, rows);
    m_rows = int(rows.size());
    endResetModel();
    emit pageArrived(0);
}

void THistoryModel::Counted(int generation, qint64 total)
{
    if (generation != m_generation)
        return;
    m_total = total;
    // Rows are int, so a larger total is capped here while Total() keeps the full value. With 50
    // rows shown and a total of 230, rows 50 to 229 are inserted; an insert, unlike a reset, keeps
    // the view's selection and scroll position. A smaller total removes nothing.
    const int rows = int(std::min<qint64>(total, std::numeric_limits<int>::max()));
    if (rows > m_rows) {
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    emit totalChanged(total);
}

void THistoryModel::PageRead(int generation, int page, const QList<THistoryRow>& rows)
{
    if (generation != m_generation)
        return;
    Keep(page, rows);
    const int first = page * kPage;
    // The last page may be short, so the range ends at the last row; a page wholly past the end is
    // kept without telling the view.
    if (first < m_rows)
        emit dataChanged(index(first, 0), index(std::min(m_rows, first + kPage) - 1, columnCount() - 1));
    emit pageArrived(page);
}

void THistoryModel::Failed(int generation, const QString& error)
{
    if (generation != m_generation)
        return;
    // Once per list: the next selection of the tab or search tries again.
    beginResetModel();
    m_pages.clear();
    m_asked.clear();
    m_rows = 0;
    m_total = 0;
    // Generation 0 makes Ask return at once, so repaints do not repeat the failing request. The
    // total becomes 0, not -1, so the list does not look as if it were still being counted.
    m_generation = 0;
    endResetModel();
    emit totalChanged(0);
    emit failed(error);
}

void THistoryModel::Keep(int page, const QList<THistoryRow>& rows)
{
    // The new page gets the highest clock value, so the eviction below does not pick it.
    m_pages[page] = {rows, ++m_clock};
    // Once evicted, the page can be asked for again.
    m_asked.remove(page);
    // Memory stays bounded: the page looked at longest ago goes first.
    while (m_pages.size() > MaxPages) {
        auto oldest = m_pages.begin();
        for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
            if (it->used < oldest->used)
                oldest = it;
        m_pages.erase(oldest);
    }
}

// The view reads many cells of the same missing page; the asked set turns those reads into one
// request.
void THistoryModel::Ask(int page) const
{
    if (m_asked.contains(page) || m_generation == 0)
        return;
    m_asked.insert(page);
    // A neighbour in hand lets the page be read by key instead of by position.
    std::optional<THistoryKey> after, before;
    // The page before must be full, since its last row is then the one directly ahead of this
    // page. With neither neighbour in hand both keys stay empty.
    if (const auto it = m_pages.constFind(page - 1); it != m_pages.cend() && it->rows.size() == kPage)
        after = THistoryKey{it->rows.last().CreateAt, it->rows.last().Id};
    else if (const auto next = m_pages.constFind(page + 1); next != m_pages.cend() && !next->rows.isEmpty())
        before = THistoryKey{next->rows.first().CreateAt, next->rows.first().Id};
    m_worker.Page(page, after, before);
}

// The pointer leads into the page cache: use it at once and do not keep it, because a later Keep,
// reset or Refetch can drop the page.
const THistoryRow* THistoryModel::Row(int row) const
{
    if (row < 0 || row >= m_rows)
        return nullptr;
    const int page = row / kPage;
    const auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        Ask(page);
        return nullptr;
    }
    it->used = ++m_clock;
    const int at = row % kPage;
    // A held page can be shorter than the counted rows suggest; such a row is null and is not
    // asked for again.
    return at < it->rows.size() ? &it->rows.at(at) : nullptr;
}

int THistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int THistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(kColumns.size()); }

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::ForegroundRole && index.column() == StatusColumn) {
        // A message that did not arrive stands out in the list.
        const THistoryRow* r = Row(index.row());
        if (r && !r->Status.isEmpty() && Delivery::KindOf(r->Status) == Delivery::Kind::Failed)
            return QColor(0xC0, 0x1C, 0x1C);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const THistoryRow* r = Row(index.row());
    if (!r)
        return {};
    // The case numbers follow the order of kColumns, so a column moved there has to move here and
    // in the header's constants too.
    switch (index.column()) {
    case 0:
        return r->Name;
    case 1:
        return r->HandPhone;
    case MessageColumn:
        // The message is cut to the column; the tooltip holds all of it.
        return r->Message;
    case 3:
        return r->Sender;
    case 4:
        return r->SenderPhone;
    case 5:
        return r->CreateAt.isValid() ? r->CreateAt.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
    case StatusColumn:
        // The status tooltip prefers the error code with its explanation, then the raw status
        // beside its text; without either it falls through to the cell's own text.
        if (role == Qt::ToolTipRole && r->ErrorCode) {
            const QString why = ExplainGatewayError(*r->ErrorCode);
            return QString(u"%1 (오류 %2)"_s.arg(Delivery::Text(r->Status)).arg(*r->ErrorCode)
                           + (why.isEmpty() ? QString() : u"\n"_s + why));
        }
        if (role == Qt::ToolTipRole && !r->Status.isEmpty())
            return u"%1 (%2)"_s.arg(Delivery::Text(r->Status), r->Status);
        // Why it did not arrive, in a few words beside what became of it.
        if (r->ErrorCode)
            if (const std::optional<TGatewayReason> reason = GatewayReason(*r->ErrorCode))
                return QString(Delivery::Text(r->Status) + u" · "_s + reason->Name);
        return Delivery::Text(r->Status);
    }
    return {};
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        if (role == Qt::DisplayRole)
            return kColumns.value(section);
        return {};
    }
    if (role == Qt::DisplayRole)
        return section + 1;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags THistoryModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
