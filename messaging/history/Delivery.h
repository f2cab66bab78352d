#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include "messaging/gateway/MessageList.h"
#include "messaging/history/DeliveryTable.h"

#include <atomic>
#include <memory>
#include <optional>

class TConnection;
class TQuery;

// What became of a message after the gateway took it, as the gateway tells.
namespace Delivery {
enum class Kind { Pending, Delivered, Failed, NoReceipt };
// The status this program gives a message the gateway never reported final
// within 72 hours (a carrier that sends no receipt): asked no more.
inline const QString NoReceipt = QStringLiteral("noreceipt");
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

// A number that never delivers, with the name it was last sent to and why.
struct TUndeliverable
{
    QString Name;
    QString Number; // as the history holds it
    int ErrorCode = 0;
};

namespace Delivery {
// The organisation's numbers that never deliver, by their final outcomes
// (NeverDelivers); the delivery table must be there.
QList<TUndeliverable> NeverDelivering(TConnection& link, const QString& churchCode);
} // namespace Delivery

// A message whose status is still to be asked.
struct TPendingDelivery
{
    qint64 SmslogId = 0;
    QString Sid;
    QString Status; // as kept now
    std::optional<int> ErrorCode;
    QDateTime SentAt; // its history row's time, in UTC as near as the local clock tells
};

// The delivery rows of one organisation, on one link.
class TDeliveryLedger
{
public:
    TDeliveryLedger(TConnection& link, QString churchCode);
    ~TDeliveryLedger();

    // Whether the database has the table (an operator adds it with a migration).
    static bool Available(TConnection& link);
    // Whether the table is there, this user may insert in it as the books
    // do (tried, then rolled back), and it keeps an identifier once.
    static TDeliveryTable Probe(TConnection& link);

    // Messages not final yet, oldest first.
    QList<TPendingDelivery> Pending(int limit);
    // Writes a message's status over the one it was read as (`was`); false
    // when another desktop wrote another one meanwhile (then it stands).
    bool Update(const TPendingDelivery& was, const QString& status, std::optional<int> errorCode);
    // Whether a message of this identifier has its history row already.
    bool Known(const QString& sid);

private:
    TConnection& m_link;
    QString m_churchCode;
    std::unique_ptr<TQuery> m_query;
};

// Brings the statuses of the organisation's messages that are not final yet
// up to date: from the gateway's list of messages from the organisation's
// number, newest first, a page of up to 1,000 at a time, down to the oldest
// message still pending (73 hours back at most); one request per message only
// for those the list did not show. Only a status that changed is written, and
// only over the one it was read as. Final statuses are never asked again. A
// message the gateway still reports not final (or no longer knows) 72 hours
// after it was sent becomes final as "noreceipt"; one it was not asked about
// (the gateway could not be reached) stays as it is. A list page that fails
// ends the refresh, to be tried again after a wait.
class TStatusRefresh
{
public:
    TStatusRefresh(TDeliveryLedger& ledger, TGatewayPool& pool, QString from)
        : m_ledger(ledger), m_pool(pool), m_from(std::move(from))
    {
    }

    static constexpr int ListPageSize = 1000;
    static constexpr int MaxListPages = 200;
    static constexpr qint64 NoReceiptAfterSeconds = 72 * 3600;

    struct Result
    {
        int Requests = 0; // to the gateway, list pages and single messages
        int Changed = 0;  // statuses written
        int Final = 0;    // of those, final ones
        bool Stopped = false; // `stop` was set, or the gateway could not be reached
        bool AccountRefused = false; // 401 or 403: nothing more is asked
        std::optional<std::chrono::milliseconds> RetryAfter; // a 429 ended the refresh
        QString Error;
    };
    // `stop` is read between requests: a send waiting for the worker sets it.
    Result Run(const std::atomic<bool>& stop);

private:
    // Ends the refresh on an answer that says nothing more can be asked now.
    static bool Ends(const TGatewayPool::Answer& a, Result& result);
    // Writes what the gateway said of a pending message; `old`: sent 72
    // hours ago or more, so that not final yet means no receipt will come.
    void Keep(const TPendingDelivery& pending, const TGatewayMessage& m, bool old, Result& result);

    TDeliveryLedger& m_ledger;
    TGatewayPool& m_pool;
    QString m_from;
};
