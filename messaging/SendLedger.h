#pragma once

#include "data/DataModule.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// One history row: a message the gateway accepted.
struct TLogRow
{
    QString Name;
    QString Number; // without the "+1"
    QString Sender;
    QString SenderPhone;
    QString Message; // as typed, without the reply line
    QString Sid;     // the gateway's identifier of the message, for its delivery report
    QString Status;  // what the gateway said of it when it took it
    std::optional<int> ErrorCode; // and its error, when it ended at once
};

// The organisation's balance and history on one database link: the
// statements a send runs, in one place.
class TSendLedger
{
public:
    TSendLedger(TConnection& link, QString churchCode);

    // The remaining count; 0 when the account row or its count is missing.
    static int ReadBalance(TQuery& query, const QString& churchCode);
    int ReadBalance();

    // Charges one unit and writes the history row in one transaction, and
    // returns the balance after the charge. A failed try is rolled back and
    // tried again on a new connection after the next of RetryDelays; a commit
    // whose answer was lost is looked up before it is tried again, so that a
    // message is never charged twice. Throws AppError when every try failed.
    int Record(const TLogRow& row);
    // The history row the last Record wrote (or found written), -1 when unknown.
    qint64 LastLogId() const { return m_lastLogId; }

    TConnection& Link() const { return m_link; }
    // Whether the database keeps delivery reports (asked once).
    bool KeepsDelivery();

    // The numbers that were sent exactly this message text since `since`.
    QStringList RecentlySent(const QString& message, const QDateTime& since);

    // Waits between tries: the number of tries is one more.
    std::vector<std::chrono::milliseconds> RetryDelays{std::chrono::seconds(1), std::chrono::seconds(2)};

private:
    int RecordOnce(const TLogRow& row);
    bool Recorded(qint64 id, const TLogRow& row);

    TConnection& m_link;
    QString m_churchCode;
    TQuery m_read;
    TQuery m_update;
    qint64 m_unconfirmedId = -1; // a history row whose commit got no answer
    std::optional<bool> m_delivery;
    qint64 m_lastLogId = -1;
};
