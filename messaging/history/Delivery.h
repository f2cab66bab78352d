#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class TConnection;
class TGatewayPool;
class TQuery;

// What became of a message after the gateway took it, as the gateway tells.
namespace Delivery {
enum class Kind { Pending, Delivered, Failed };
// queued, accepted, sending, sent: still on the way; delivered; undelivered,
// failed (and anything else the gateway ends a message with): did not arrive.
Kind KindOf(const QString& status);
bool IsFinal(const QString& status);
// "대기 중", "전달됨", "전달 실패"; empty for no status.
QString Text(const QString& status);
// The statuses a kind stands for, for the search.
QStringList Statuses(Kind kind);
// One final outcome of a message to a number.
struct Outcome
{
    QString Status;
    std::optional<int> ErrorCode;
    QDateTime SentAt; // when its history row was written
};
// Failures of one number further apart than this came from different sends.
inline constexpr qint64 SendsApartSeconds = 60 * 60;
// Whether a number never takes a text message, from its final outcomes,
// newest first: by the latest alone, and only as a failure for the number
// itself. A landline or an unknown number (30005, 30006) at once; an
// unreachable handset (30003, often switched off) only after failures in two
// different sends with no delivery since. The code to show; none: it may.
std::optional<int> NeverDelivers(const QList<Outcome>& newestFirst);
} // namespace Delivery

// The gateway's answer about one message: its identifier and status.
struct TGatewayMessage
{
    QString Sid;
    QString Status;
    std::optional<int> ErrorCode;
    QString To;
    QString Body;
    QDateTime Created; // UTC

    // From the JSON of a message resource; empty Sid when it is not one.
    static TGatewayMessage FromJson(const QByteArray& json);
    static QList<TGatewayMessage> ListFromJson(const QByteArray& json);
};

// A message whose status is still to be asked.
struct TPendingDelivery
{
    qint64 SmslogId = 0;
    QString Sid;
};

// The delivery rows of one organisation, on one link.
class TDeliveryLedger
{
public:
    TDeliveryLedger(TConnection& link, QString churchCode);
    ~TDeliveryLedger();

    // Whether the database has the table (an operator adds it with a migration).
    static bool Available(TConnection& link);

    // Messages not final yet, sent since `since`, oldest first.
    QList<TPendingDelivery> Pending(const QDateTime& since, int limit);
    void Update(const QString& sid, const QString& status, std::optional<int> errorCode);
    // Whether a message of this identifier has its history row already.
    bool Known(const QString& sid);

private:
    TConnection& m_link;
    QString m_churchCode;
    std::unique_ptr<TQuery> m_query;
};

// Asks the gateway for the current status of the organisation's messages that
// are not final yet (younger than 72 hours), up to the pool's capacity at a
// time, and keeps the answers. Final statuses are never asked again.
class TStatusRefresh
{
public:
    TStatusRefresh(TDeliveryLedger& ledger, TGatewayPool& pool) : m_ledger(ledger), m_pool(pool) {}

    struct Result
    {
        int Asked = 0;
        int Final = 0; // answers that were final
        bool Stopped = false; // `stop` was set, or the gateway could not be reached
        QString Error;
    };
    // `stop` is read between requests: a send waiting for the worker sets it.
    Result Run(const std::atomic<bool>& stop);

private:
    TDeliveryLedger& m_ledger;
    TGatewayPool& m_pool;
};

Q_DECLARE_METATYPE(TGatewayMessage)
