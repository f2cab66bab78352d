#pragma once

#include "messaging/books/AttemptJournal.h"
#include "messaging/history/HistoryQuery.h"
#include "messaging/history/HistoryWorker.h"

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QTableView;
class THistoryChart;
class THistoryModel;

// The History tab: a search bar and a chart of the sending above the grid,
// whose rows are read a page at a time on a worker.
class THistoryPage : public QWidget
{
    Q_OBJECT
public:
    // Puts itself above `grid` in the grid's layout and gives it its model.
    explicit THistoryPage(QTableView* grid, QWidget* parent = nullptr);
    ~THistoryPage() override;

    // Where the worker reads from: the link's parameters and the organisation.
    void SetSource(const QStringList& connectionParams, const QString& churchCode);
    // The list as it stands now, with the search as it is; and the chart.
    void Reload();
    THistoryFilter Filter() const;

    THistoryModel* Model() const { return m_model; }
    THistoryWorker& Worker() { return m_worker; }

    QLineEdit* Search = nullptr;
    QCheckBox* Period = nullptr;
    QDateEdit* From = nullptr;
    QDateEdit* To = nullptr;
    QPushButton* ClearButton = nullptr;
    QPushButton* ExportButton = nullptr;
    QLabel* Total = nullptr;
    THistoryChart* Chart = nullptr;
    // With delivery reports: the status to search, the last batch's summary,
    // and the numbers that never deliver.
    QComboBox* Status = nullptr;
    QLabel* BatchSummary = nullptr;
    QPushButton* NeverDeliveringButton = nullptr;
    bool DeliveryReports() const { return m_delivery; }

    // The history rows of the last batch sent, for its summary line.
    void SetLastBatch(qint64 lowId, qint64 highId);
    // The statuses changed: the rows on screen and the summary are read again.
    void StatusesChanged();

    // "전달됨 480 · 실패 12 · 대기 8"
    static QString SummaryText(qint64 delivered, qint64 failed, qint64 pending);
    // What the operator is to run, when the database lacks the delivery
    // table or the journal of attempts, or this user may not write the
    // journal; empty when nothing.
    static QString MissingTablesText(bool delivery, AttemptJournal::Availability journal, const QString& database,
                                     const QString& user);
    // The same, and that the history table lacks its index on
    // (churchcode, createat) when `timeIndex` is false.
    static QString MissingTablesText(bool delivery, AttemptJournal::Availability journal, bool timeIndex,
                                     const QString& database, const QString& user);
    // What the operator is to do when the delivery table is there but may not
    // be written, or keeps an identifier more than once; empty otherwise.
    static QString DeliveryTableText(TDeliveryTable delivery, const QString& database, const QString& user);
    // The journal and the delivery table as the send side found them: what
    // is missing is told once, on this page.
    void SetJournal(AttemptJournal::Availability journal,
                    TDeliveryTable delivery = TDeliveryTable::Available);

    // "전체 1,234건", or that the count is being made.
    static QString TotalText(qint64 total);
    // After an export that wrote fewer rows than the list had when it began.
    static QString ExportShortText(qint64 written, qint64 total);

    // Writes the list as the search shows it; asks for the file.
    void ExportList();

signals:
    // The numbers that never deliver, to be put in a new sheet.
    void undeliverable(const QList<THistoryWorker::Undeliverable>& numbers);

private:
    void Apply();
    void LoadChart(bool months);
    void TellMissing();

    QTableView* m_grid;
    THistoryWorker m_worker;
    THistoryModel* m_model;
    QTimer m_typing;
    QProgressDialog* m_progress = nullptr;
    QString m_exportShortText; // said once the export is done
    THistoryFilter m_shown;
    bool m_delivery = false;
    bool m_tablesKnown = false; // the history's tables were looked at
    bool m_timeIndex = true;
    std::optional<AttemptJournal::Availability> m_journal;
    TDeliveryTable m_deliveryTable = TDeliveryTable::Available;
    bool m_toldMissing = false;
    QStringList m_params; // the link's, for the names in the grant to give
    std::optional<std::pair<qint64, qint64>> m_lastBatch;
};
