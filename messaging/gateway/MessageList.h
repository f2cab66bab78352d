#pragma once

#include "messaging/gateway/GatewayPool.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The gateway's answer about one message: its identifier and status.
struct TGatewayMessage
{
    QString Sid;
    QString Status;
    std::optional<int> ErrorCode;
    QString To;
    QString From;
    QString Direction; // "outbound-api" for what was sent, "inbound" for what was received
    QString Body;
    QDateTime Created; // UTC
    QDateTime Sent;    // UTC; invalid while it has not left (queued, scheduled)

    // From the JSON of a message resource; empty Sid when it is not one.
    static TGatewayMessage FromJson(const QByteArray& json);
    static QList<TGatewayMessage> ListFromJson(const QByteArray& json);
    static TGatewayMessage FromJson(const QJsonObject& object);
};

Q_DECLARE_METATYPE(TGatewayMessage)

// Reads the account's list of messages, newest first, a page at a time: the
// first page by its filters, each next one as the gateway names it, and only
// a page of this account's list. The status refresh, the look-up of attempts
// in doubt and the reply reader all read it here; they differ in the
// filters and in what ends the reading.
class TMessageListReader
{
public:
    explicit TMessageListReader(TGatewayPool& pool) : m_pool(pool) {}

    // The first page's filters, in this order: {"To", "+12145550101"}, ...
    QList<std::pair<QString, QString>> Filters;
    int PageSize = 1000;
    int MaxPages = 100;
    // The stop rule: a page that holds a message made before this is the
    // last one read, as the rest of the list is older still. Invalid: none.
    QDateTime NotBefore;
    // Asked before each page and every second while its answer is awaited:
    // true once the reading is to stop (a send waits, the program ends).
    std::function<bool()> Stop;

    enum class End
    {
        LastPage,     // the list has no page after the last one read
        ReachedOlder, // the last page read held a message older than NotBefore
        Enough,       // the page function wanted no more
        PageLimit,    // MaxPages were read and the list goes on
        Stopped,      // Stop said so; the request in flight is left to the next task
        NotAsked,     // a page could not be asked: a next page outside the account's list, or a request that could not be set up
        Refused,      // the gateway answered other than 200, or not at all (Answer says how)
        Unreadable,   // a 200 whose body holds no list of messages
    };
    struct Result
    {
        End end = End::LastPage;
        int Requests = 0;
        std::optional<TGatewayPool::Answer> Answer; // of Refused and Unreadable
        QString Error;                              // of NotAsked
        std::optional<QDateTime> Date;              // the gateway's clock at its first answer, where it said
    };
    // Hands each page's messages, in the list's order, to `page`, which
    // returns false to read no further.
    Result Read(const std::function<bool(const QList<TGatewayMessage>&)>& page);

    // The first page, as a path of the account: "/Messages.json?To=...&PageSize=1000".
    QString FirstPage() const;
    // Whether a page the gateway named (its next_page_uri) is one of the
    // account `accountKey`'s message list, and nothing else.
    static bool OwnPage(const QString& accountKey, const QString& pathAndQuery);

private:
    void StartNamed(const QString& pathAndQuery);
    std::optional<TGatewayPool::Answer> Await();

    TGatewayPool& m_pool;
};
