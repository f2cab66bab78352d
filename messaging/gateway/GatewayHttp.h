#pragma once

// The HTTPS POST that both gateway clients make (one request at a time, and
// many in parallel): its options, its fixed headers and how a failure is
// placed. Internal to the gateway clients.

#include "messaging/gateway/SmsGateway.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <curl/curl.h>

#include <chrono>
#include <optional>

namespace gateway_http {

// libcurl's global set-up, once, before the first handle.
void ensureGlobalInit();

// The request headers: the form's Content-Type, and empty entries that keep
// libcurl from adding "Expect: 100-continue" and "Accept: */*" of its own.
// Throws GatewayTransportError (OpenClient) when out of memory.
curl_slist* newHeaders();

// What one POST needs; every text is kept here for the life of the transfer.
struct Post
{
    QByteArray url;
    QByteArray body;
    QByteArray user;
    QByteArray password;
    QByteArray agent;
    QByteArray caFile;
    bool plainHttpAllowed = false;
    std::chrono::milliseconds connectTimeout{};
    std::chrono::milliseconds totalTimeout{};
    qsizetype bodyRead = 0; // how much of the body libcurl has taken
    bool isGet = false;     // a GET of a resource, not a POST of the body
    bool resendRefused = false; // the connection broke after the body went, and it was not sent again

    // The account's POST of `body` to base address + path.
    static Post of(const TGatewaySettings& settings, const QString& path, QByteArray body);
    // The account's GET of base address + path (with its query).
    static Post get(const TGatewaySettings& settings, const QString& pathAndQuery);
};

// Sets every option of the POST on a handle that was just reset. Returns the
// first code libcurl refused an option with, or CURLE_OK.
// The body is handed over through a read callback that cannot rewind: libcurl
// would otherwise send a request again, unasked, when a kept connection dies
// after the request went out, and a message could go out twice.
CURLcode configure(CURL* handle, Post& post, curl_slist* headers, QByteArray* response, char* errorBuffer);

// What to tell of a transfer that ended without a status, beside libcurl's
// words: its own detail, or why the request was not sent again.
QString detailOf(const Post& post, const char* errorBuffer);

// The step a transfer that ended without a status failed at.
GatewayStage stageOf(CURLcode rc, CURL* handle, qsizetype bodySize);

// The delay a 429 answer asks for in its Retry-After header (seconds or an
// HTTP date), or nothing when it names none.
std::optional<std::chrono::milliseconds> retryAfter(CURL* handle);

// The gateway's clock as its answer's Date header tells it; nothing when the
// answer has none.
std::optional<QDateTime> dateOf(CURL* handle);

} // namespace gateway_http
