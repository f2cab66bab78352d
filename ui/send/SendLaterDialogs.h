#pragma once

#include "messaging/checks/SendLater.h"
#include "messaging/send/SendWorker.h"

#include <QDialog>
#include <QDateTime>
#include <QString>

#include <functional>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// "예약 발송": when the message is to leave, on the organisation's clock or
// at that hour of each recipient's own.
class TSendLaterDialog : public QDialog
{
    Q_OBJECT
public:
    TSendLaterDialog(const QString& organisationZone, const QDateTime& nowUtc, bool batch, QWidget* parent = nullptr);

    SendLater::Choice Choice() const;
    QDateTimeEdit* When = nullptr;
    QCheckBox* RecipientLocal = nullptr;

private:
    void UpdateNote();
    QString m_zone;
    QLabel* m_note = nullptr;
};

// "예약 목록": the organisation's messages the gateway holds, by time, in
// batches and their zones' groups, whoever scheduled them; any of them, a
// group or a whole batch can be cancelled.
class TScheduleListDialog : public QDialog
{
    Q_OBJECT
public:
    // `read` asks for the list, after cancelling the rows it is given; the
    // answer comes to Show.
    TScheduleListDialog(const QString& organisationZone, std::function<void(const QList<qint64>&)> read,
                        QWidget* parent = nullptr);

    void Show(const TSendWorker::ScheduleDone& done);
    // The rows of the record under the selected lines.
    QList<qint64> SelectedRows() const;
    // The box after a cancel: what was cancelled and given back, and what was not.
    static QString CancelledText(const TScheduledSends::Summary& summary);

    QTreeWidget* List = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* RefreshButton = nullptr;

private:
    void CancelSelected();
    void Busy(bool busy);

    QString m_zone;
    std::function<void(const QList<qint64>&)> m_read;
    QLabel* m_count = nullptr;
    bool m_cancelling = false;
};
