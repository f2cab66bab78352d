#include "ui/history/HistoryPage.h"
#include "platform/Fonts.h"

#include "messaging/history/Delivery.h"
#include "platform/Prompts.h"
#include "sheet/formats/RowStreamWriter.h"
#include "ui/history/HistoryChart.h"
#include "ui/history/HistoryModel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>

using namespace Qt::StringLiterals;

namespace {
QString thousands(qint64 n) { return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(n); }
} // namespace

THistoryPage::THistoryPage(QTableView* grid, QWidget* parent) : QWidget(parent), m_grid(grid)
{
    setObjectName(u"HistoryBar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 2);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    Search = new QLineEdit(this);
    Search->setObjectName(u"HistorySearch"_s);
    Search->setPlaceholderText(u"이름, 전화번호, 메시지 검색"_s);
    Search->setClearButtonEnabled(true);
    Search->setAccessibleName(u"발송 기록 검색"_s);
    Period = new QCheckBox(u"기간"_s, this);
    Period->setObjectName(u"HistoryPeriod"_s);
    From = new QDateEdit(QDate::currentDate().addDays(-29), this);
    From->setObjectName(u"HistoryFrom"_s);
    To = new QDateEdit(QDate::currentDate(), this);
    To->setObjectName(u"HistoryTo"_s);
    From->setAccessibleName(u"검색 시작일"_s);
    To->setAccessibleName(u"검색 종료일"_s);
    for (QDateEdit* d : {From, To}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(u"yyyy-MM-dd"_s);
        d->setEnabled(false);
    }
    ClearButton = new QPushButton(u"초기화"_s, this);
    ClearButton->setObjectName(u"HistoryClear"_s);
    ExportButton = new QPushButton(u"내보내기"_s, this);
    ExportButton->setObjectName(u"HistoryExport"_s);
    Status = new QComboBox(this);
    Status->setObjectName(u"HistoryStatus"_s);
    Status->addItem(u"전달 상태 전체"_s);
    Status->addItem(Delivery::Text(u"delivered"_s), int(Delivery::Kind::Delivered));
    Status->addItem(Delivery::Text(u"failed"_s), int(Delivery::Kind::Failed));
    Status->addItem(Delivery::Text(u"queued"_s), int(Delivery::Kind::Pending));
    Status->setAccessibleName(u"전달 상태로 찾기"_s);
    BatchSummary = new QLabel(this);
    BatchSummary->setObjectName(u"HistoryBatchSummary"_s);
    NeverDeliveringButton = new QPushButton(u"전달 안 되는 번호를 새 시트로"_s, this);
    NeverDeliveringButton->setObjectName(u"HistoryNeverDelivering"_s);
    NeverDeliveringButton->setToolTip(u"유선 전화, 연결할 수 없는 번호, 없는 번호로 전달에 실패한 번호를 새 시트에 적습니다"_s);
    for (QWidget* w : {static_cast<QWidget*>(Status), static_cast<QWidget*>(BatchSummary),
                       static_cast<QWidget*>(NeverDeliveringButton)})
        w->hide();
    Total = new QLabel(this);
    Total->setObjectName(u"HistoryTotal"_s);
    Total->setMinimumWidth(130);
    Total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(Search, 2);
    row->addWidget(Period);
    row->addWidget(From);
    row->addWidget(new QLabel(u"~"_s, this));
    row->addWidget(To);
    row->addWidget(Status);
    row->addWidget(ClearButton);
    row->addStretch(1);
    row->addWidget(Total);
    row->addWidget(ExportButton);
    column->addLayout(row);
    auto* reports = new QHBoxLayout;
    reports->addWidget(BatchSummary);
    reports->addStretch(1);
    reports->addWidget(NeverDeliveringButton);
    column->addLayout(reports);
    Chart = new THistoryChart(this);
    Chart->setObjectName(u"HistoryChart"_s);
    column->addWidget(Chart);

    // Above the grid, in the grid's own layout.
    if (QBoxLayout* layout = qobject_cast<QBoxLayout*>(grid->parentWidget()->layout()))
        layout->insertWidget(layout->indexOf(grid), this);

    // The grid and the bar read like a list, not a form: regular text (the
    // tab's bold is not theirs), narrow row numbers, one line a row.
    QFont regular = grid->font();
    regular.setBold(false);
    setFont(regular);
    grid->setFont(regular);
    grid->horizontalHeader()->setFont(regular);
    const QFont small = Fonts::Sized(regular, std::max(9, regular.pixelSize() > 0 ? regular.pixelSize() - 2 : 11));
    grid->verticalHeader()->setFont(small);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideRight);
    m_model = new THistoryModel(m_worker, grid);
    grid->setModel(m_model);
    // The time with its seconds must show whole, whatever the font.
    const int timeWidth = grid->fontMetrics().horizontalAdvance(u"2026-12-31 23:59:59"_s) + 16;
    const QList<int> widths = {100, 120, 423, 100, 120, std::max(130, timeWidth), 80};
    for (int i = 0; i < widths.size(); ++i)
        grid->setColumnWidth(i, widths.at(i));
    // The message takes the room the others leave, so that the time and the
    // delivery status show without scrolling sideways.
    grid->horizontalHeader()->setSectionResizeMode(THistoryModel::MessageColumn, QHeaderView::Stretch);

    connect(m_model, &THistoryModel::totalChanged, this, [this](qint64 total) { Total->setText(TotalText(total)); });
    connect(m_model, &THistoryModel::failed, this, [](const QString& error) { Prompts::errorBox(error); });
    m_typing.setSingleShot(true);
    m_typing.setInterval(300);
    connect(&m_typing, &QTimer::timeout, this, &THistoryPage::Apply);
    connect(Search, &QLineEdit::textEdited, &m_typing, qOverload<>(&QTimer::start));
    connect(Search, &QLineEdit::returnPressed, this, &THistoryPage::Apply);
    connect(Search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            Apply(); // the clear button
    });
    connect(Period, &QCheckBox::toggled, this, [this](bool on) {
        From->setEnabled(on);
        To->setEnabled(on);
        Apply();
    });
    for (QDateEdit* d : {From, To})
        connect(d, &QDateEdit::dateChanged, this, [this] {
            if (Period->isChecked())
                Apply();
        });
    connect(ClearButton, &QPushButton::clicked, this, [this] {
        const QSignalBlocker a(Search), b(Period), c(Status);
        Search->clear();
        Period->setChecked(false);
        Status->setCurrentIndex(0);
        From->setEnabled(false);
        To->setEnabled(false);
        Apply();
    });
    connect(ExportButton, &QPushButton::clicked, this, &THistoryPage::ExportList);
    connect(Status, &QComboBox::currentIndexChanged, this, &THistoryPage::Apply);
    connect(NeverDeliveringButton, &QPushButton::clicked, &m_worker, &THistoryWorker::NeverDelivering);
    connect(&m_worker, &THistoryWorker::neverDelivering, this, &THistoryPage::undeliverable);
    connect(&m_worker, &THistoryWorker::readFailed, this, [](const QString& error) { Prompts::errorBox(error); });
    connect(&m_worker, &THistoryWorker::batchSummary, this, [this](qint64 delivered, qint64 failed, qint64 pending) {
        BatchSummary->setText(u"지난 발송: "_s + SummaryText(delivered, failed, pending));
        BatchSummary->setVisible(m_delivery);
    });
    connect(&m_worker, &THistoryWorker::deliveryReports, this, [this](bool available) {
        m_delivery = available;
        m_grid->setColumnHidden(6, !available);
        Status->setVisible(available);
        NeverDeliveringButton->setVisible(available);
        if (!available)
            BatchSummary->hide();
    });
    connect(&m_worker, &THistoryWorker::timeIndex, this, [this](bool present) {
        m_timeIndex = present;
        m_tablesKnown = true;
        TellMissing();
    });

    connect(Chart, &THistoryChart::spanRequested, this,
            [this](THistoryChart::Span span) { LoadChart(span == THistoryChart::Span::Months); });
    connect(&m_worker, &THistoryWorker::chartRead, this, [this](bool months, const QList<THistoryBucket>& buckets) {
        Chart->setBuckets(months ? THistoryChart::Span::Months : THistoryChart::Span::Days, buckets,
                          QDate::currentDate());
    });
    // A bar narrows the list to its day or month.
    connect(Chart, &THistoryChart::rangeClicked, this, [this](QDate from, QDate to) {
        const QSignalBlocker a(Period), b(From), c(To);
        Period->setChecked(true);
        From->setEnabled(true);
        To->setEnabled(true);
        From->setDate(from);
        To->setDate(to);
        Apply();
    });

    connect(&m_worker, &THistoryWorker::exportProgress, this, [this](qint64 done, qint64 total) {
        if (!m_progress)
            return;
        if (total > 0 && m_progress->maximum() != int(std::min<qint64>(total, INT_MAX)))
            m_progress->setMaximum(int(std::min<qint64>(total, INT_MAX)));
        m_progress->setValue(int(std::min<qint64>(done, INT_MAX)));
        m_progress->setLabelText(u"내보내는 중… %1 / %2건"_s.arg(thousands(done), thousands(total)));
    });
    connect(&m_worker, &THistoryWorker::exportShort, this, [this](qint64 written, qint64 total) {
        m_exportShortText = ExportShortText(written, total);
    });
    connect(&m_worker, &THistoryWorker::exportDone, this, [this](bool ok, const QString& error) {
        if (m_progress) {
            m_progress->deleteLater();
            m_progress = nullptr;
        }
        ExportButton->setEnabled(true);
        const QString shortText = std::exchange(m_exportShortText, QString());
        if (!ok && !error.isEmpty())
            Prompts::errorBox(error);
        else if (ok && !shortText.isEmpty())
            Prompts::information(shortText);
    });
    Total->setText(TotalText(0));
}

THistoryPage::~THistoryPage() = default;

void THistoryPage::SetSource(const QStringList& connectionParams, const QString& churchCode)
{
    m_params = connectionParams;
    m_worker.SetConnectionParams(connectionParams);
    m_worker.SetChurchCode(churchCode);
}

QString THistoryPage::ExportShortText(qint64 written, qint64 total)
{
    return u"내보내기를 시작할 때 목록은 %1건이었으나, 내보내는 동안 %2건이 검색 조건에서 벗어나 %3건을 "
           u"내보냈습니다."_s.arg(thousands(total), thousands(total - written), thousands(written));
}

QString THistoryPage::TotalText(qint64 total)
{
    return total < 0 ? u"전체 건수 세는 중…"_s : u"전체 %1건"_s.arg(thousands(total));
}

THistoryFilter THistoryPage::Filter() const
{
    THistoryFilter filter;
    filter.Text = Search->text().trimmed();
    if (Period->isChecked()) {
        filter.From = std::min(From->date(), To->date());
        filter.To = std::max(From->date(), To->date());
    }
    if (m_delivery && Status->currentIndex() > 0)
        filter.Status = Delivery::Kind(Status->currentData().toInt());
    return filter;
}

void THistoryPage::Reload()
{
    m_typing.stop();
    m_shown = Filter();
    m_model->Open(m_shown);
    LoadChart(Chart->span() == THistoryChart::Span::Months);
    if (m_lastBatch)
        m_worker.BatchSummary(m_lastBatch->first, m_lastBatch->second);
}

void THistoryPage::SetLastBatch(qint64 lowId, qint64 highId) { m_lastBatch = std::pair(lowId, highId); }

void THistoryPage::StatusesChanged()
{
    // A status search may have gained or lost rows: its count and places are
    // read anew, never pages by their old positions.
    if (m_shown.Status && m_model->Total() >= 0)
        m_model->Open(m_shown);
    else
        m_model->Refetch();
    if (m_lastBatch)
        m_worker.BatchSummary(m_lastBatch->first, m_lastBatch->second);
}

void THistoryPage::SetJournal(AttemptJournal::Availability journal, TDeliveryTable delivery)
{
    m_journal = journal;
    m_deliveryTable = delivery;
    TellMissing();
}

// Once, on this page, when both the history's and the send's side are known:
// what the database lacks, and what the operator is to run.
void THistoryPage::TellMissing()
{
    if (m_toldMissing || !m_tablesKnown || !m_journal || !isVisible())
        return;
    const auto param = [this](const QString& key) {
        for (const QString& line : std::as_const(m_params))
            if (line.startsWith(key + u'=', Qt::CaseInsensitive))
                return line.mid(key.size() + 1);
        return QString();
    };
    QStringList texts = {
        MissingTablesText(m_delivery, *m_journal, m_timeIndex, param(u"Database"_s), param(u"User_Name"_s)),
        DeliveryTableText(m_deliveryTable, param(u"Database"_s), param(u"User_Name"_s))};
    texts.removeAll(QString());
    const QString text = texts.join(u"\r\n\r\n"_s);
    if (text.isEmpty())
        return;
    m_toldMissing = true;
    Prompts::information(text);
}

QString THistoryPage::MissingTablesText(bool delivery, AttemptJournal::Availability journal, bool timeIndex,
                                         const QString& database, const QString& user)
{
    const QString tables = MissingTablesText(delivery, journal, database, user);
    if (timeIndex)
        return tables;
    const QString index = u"발송 기록의 색인이 없어 기록이 많으면 History 탭이 느립니다.\r\n관리자에게 "
                          u"data/migrations/003_history_indexes.sql을 실행해 달라고 해 주세요."_s;
    return tables.isEmpty() ? index : tables + u"\r\n\r\n"_s + index;
}

QString THistoryPage::MissingTablesText(bool delivery, AttemptJournal::Availability journal, const QString& database,
                                         const QString& user)
{
    using Availability = AttemptJournal::Availability;
    switch (journal) {
    case Availability::Available:
        if (delivery)
            return QString();
        return u"전달 결과(전달됨, 전달 실패)를 보려면 데이터베이스에 smsdelivery 표가 있어야 합니다. 관리자에게 "
               u"data/migrations/001_smsdelivery.sql을 실행해 달라고 해 주세요."_s;
    case Availability::Missing:
        // The table is missing, or the user has no right on it at all: the
        // server hides the one from the other.
        return u"발송 중 오류나 프로그램 종료가 있어도 발송과 차감이 어긋나지 않도록 하는 smsattempt 표를 쓸 수 "
               u"없습니다. 지금도 발송은 되지만, 결과를 알 수 없는 발송은 다음 로그인 때 확인되지 않습니다.\r\n"
               u"관리자에게 data/migrations/002_smsattempt.sql을 실행해 달라고 해 주세요"_s
            + (delivery ? QString() : u"(전달 결과를 보는 smsdelivery 표도 함께 만듭니다)"_s)
            + u". 표가 이미 있다면 이 사용자에게 권한을 주어야 합니다:\r\nGRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsattempt TO '%2';"_s
                  .arg(database, user)
            + (delivery ? QString()
                        : u"\r\nGRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsdelivery TO '%2';"_s.arg(database, user));
    case Availability::NoRights:
        return u"이 데이터베이스 사용자(%2)에게 smsattempt 표에 쓸 권한이 없습니다. 지금도 발송은 되지만, 결과를 알 "
               u"수 없는 발송은 다음 로그인 때 확인되지 않습니다. 관리자에게 다음을 실행해 달라고 해 주세요:\r\n"
               u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsattempt TO '%2';"_s.arg(database, user);
    }
    return QString();
}

QString THistoryPage::DeliveryTableText(TDeliveryTable delivery, const QString& database, const QString& user)
{
    switch (delivery) {
    case TDeliveryTable::Available:
    case TDeliveryTable::Missing: // said with the journal's table
        return QString();
    case TDeliveryTable::NoRights:
        return u"이 데이터베이스 사용자(%2)에게 smsdelivery 표에 쓸 권한이 없어, 보낸 문자의 식별자를 "
               u"기록하지 못합니다. "
               u"결과를 알 수 없는 발송은 확인되지 않고 차감이 남아 있습니다. 관리자에게 다음을 실행해 "
               u"달라고 해 주세요:\r\n"
               u"GRANT SELECT, INSERT, UPDATE, DELETE ON `%1`.smsdelivery TO '%2';"_s.arg(database, user);
    case TDeliveryTable::NoUniqueSid:
        return u"smsdelivery 표에 문자 식별자(sid)의 고유 키가 없어, 두 곳에서 같은 문자를 동시에 확인할 때 "
               u"한 문자가 "
               u"두 번 기록되는 것을 막는 마지막 장치가 없습니다. 관리자에게 "
               u"data/migrations/006_delivery_unique_sid.sql을 실행해 달라고 해 주세요."_s;
    }
    return QString();
}

QString THistoryPage::SummaryText(qint64 delivered, qint64 failed, qint64 pending)
{
    return u"전달됨 %1 · 실패 %2 · 대기 %3"_s.arg(thousands(delivered), thousands(failed), thousands(pending));
}

void THistoryPage::Apply()
{
    m_typing.stop();
    const THistoryFilter filter = Filter();
    if (filter == m_shown && m_model->Total() >= 0)
        return;
    m_shown = filter;
    m_model->Open(filter);
    m_grid->scrollToTop();
}

void THistoryPage::LoadChart(bool months)
{
    const QDate today = QDate::currentDate();
    const QDate from = months ? QDate(today.year(), today.month(), 1).addMonths(-11) : today.addDays(-29);
    m_worker.Chart(months, from, today);
}

void THistoryPage::ExportList()
{
    Prompts::FileRequest request;
    request.caption = u"내보내기"_s;
    request.filter = u"Excel 통합 문서 (*.xlsx);;CSV (쉼표로 구분) (*.csv)"_s;
    request.defaultSuffix = u"xlsx"_s;
    request.confirmOverwrite = true;
    const QString path = Prompts::saveFileName(request);
    if (path.isEmpty())
        return;
    // Said before minutes of writing, not found out after them.
    const qint64 sheetRows = sheet::formats::RowStreamWriter::SheetRows - 1; // under the heading
    if (path.endsWith(u".xlsx"_s, Qt::CaseInsensitive) && m_model->Total() > sheetRows)
        Prompts::information(u"기록이 %1건으로 한 시트에 담을 수 있는 %2건보다 많아, %3부터 이어지는 시트에 나누어 "
                             u"저장합니다."_s.arg(thousands(m_model->Total()), thousands(sheetRows),
                                               THistoryWorker::ExportSheetName.arg(2)));
    m_progress = new QProgressDialog(u"내보내는 중…"_s, u"취소"_s, 0, 0, this);
    m_progress->setObjectName(u"HistoryExportProgress"_s);
    m_progress->setWindowTitle(u"내보내기"_s);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->setMinimumDuration(300);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    connect(m_progress, &QProgressDialog::canceled, &m_worker, &THistoryWorker::CancelExport);
    ExportButton->setEnabled(false);
    m_worker.Export(path);
}
