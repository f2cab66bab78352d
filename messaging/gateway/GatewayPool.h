#pragma once

#include "messaging/gateway/SmsGateway.h"

namespace gateway_http {
struct Post;
}

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Several message requests in flight at once on kept connections: one
// libcurl multi handle, whose connection cache holds a TLS connection per
// request in flight (HTTP/1.1) or one shared connection (HTTP/2). Used by
// one thread; only Wakeup may be called from another.
class TGatewayPool
{
public:
    TGatewayPool(TGatewaySettings settings, int capacity);
    ~TGatewayPool();
    TGatewayPool(const TGatewayPool&) = delete;
    TGatewayPool& operator=(const TGatewayPool&) = delete;

    const TGatewaySettings& Settings() const { return m_settings; }
    int Capacity() const { return int(m_slots.size()); }
    int InFlight() const { return m_inFlight; }
    // Connections opened so far: one per request in flight over HTTP/1.1, one
    // in all over HTTP/2; a kept connection is not counted again.
    long ConnectionsOpened() const { return m_connectionsOpened; }

    // Starts sending Body to PhoneNr (E.164); the answer carries `tag`.
    // Needs InFlight() < Capacity(). Throws GatewayTransportError when the
    // request cannot even be set up.
    void Start(quint64 tag, const QString& PhoneNr, const QString& Body);
    // The same with further fields ("name=value", raw), e.g. a schedule's.
    void Start(quint64 tag, const QString& PhoneNr, const QString& Body, const QStringList& extra);
    // Starts a POST of the form `entries` to a resource of the account
    // ("/Messages/SM....json"), e.g. to cancel a scheduled message.
    void StartForm(quint64 tag, const QString& accountPath, const QStringList& entries);
    // Starts reading a resource of the account: "/Messages/SM....json" or
    // "/Messages.json?To=..." (the account's path before it is added). The
    // message list is read page by page with TMessageListReader.
    void StartGet(quint64 tag, const QString& accountPathAndQuery);

    // A task (a batch, a refresh, a look-up) begins: whatever an earlier one
    // left in flight is dropped, its transfers ended and their answers never
    // read, so that no answer is ever taken for another task's. Returns the
    // new task's number, which its answers carry.
    quint64 BeginTask();
    // Ends every transfer in flight now, without their answers (quitting).
    void DropAll();

    struct Answer
    {
        quint64 Task = 0;
        quint64 Tag = 0;
        long Status = 0;                    // 0: no HTTP status was obtained
        QByteArray Body;                    // the answer's body
        std::optional<GatewayTransportError> Error; // set when Status is 0
        std::optional<std::chrono::milliseconds> RetryAfter;
        std::optional<QDateTime> Date; // the gateway's clock, from the answer's Date header

        bool Accepted() const { return Status == 200 || Status == 201; }
        // "HTTP result 400:{...}", as the one-at-a-time client's LastError.
        QString ResultText() const;
    };

    // Moves the transfers on and returns those that ended, waiting up to
    // `timeout` for one when none has; returns early, maybe empty, after Wakeup.
    std::vector<Answer> Wait(std::chrono::milliseconds timeout);
    // Makes a Wait under way (or the next one) return at once. Thread-safe.
    void Wakeup();

private:
    struct Slot;
    void Launch(quint64 tag, gateway_http::Post post);
    std::vector<Answer> Collect();
    std::vector<Answer> Overdue();
    void Release(Slot& slot);

    TGatewaySettings m_settings;
    void* m_multi = nullptr; // CURLM*
    void* m_headers = nullptr; // curl_slist*
    std::vector<std::unique_ptr<Slot>> m_slots;
    int m_inFlight = 0;
    long m_connectionsOpened = 0;
    quint64 m_task = 0;
};
