#include "messaging/gateway/GatewayHttp.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <cstring>

using namespace Qt::StringLiterals;

namespace gateway_http {

void ensureGlobalInit()
{
    // libcurl's global set-up is not thread-safe in every build.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc; // a failure shows up as curl_easy_init returning nothing
}

curl_slist* newHeaders()
{
    curl_slist* headers = nullptr;
    for (const char* line : {"Content-Type: application/x-www-form-urlencoded", "Expect:", "Accept:"}) {
        curl_slist* next = curl_slist_append(headers, line);
        if (!next) {
            curl_slist_free_all(headers);
            throw GatewayTransportError(GatewayStage::OpenClient, CURLE_OUT_OF_MEMORY,
                                        QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)), QString());
        }
        headers = next;
    }
    return headers;
}

namespace {
bool isLoopbackHttp(const QString& address)
{
    const QUrl url(address);
    if (url.scheme().compare(u"http"_s, Qt::CaseInsensitive) != 0)
        return false;
    const QString host = url.host();
    return host == u"127.0.0.1"_s || host == u"::1"_s || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0;
}
} // namespace

Post Post::of(const TGatewaySettings& s, const QString& path, QByteArray body)
{
    Post p;
    p.url = (s.BaseAddress + path).toUtf8();
    p.body = std::move(body);
    p.user = s.App.Key().toUtf8();
    p.password = s.App.Secret().toUtf8();
    p.agent = s.Agent.toUtf8();
    p.caFile = QFile::encodeName(s.CaFile);
    // The token goes in clear text over plain HTTP, so that is only allowed
    // to a stand-in on this machine.
    p.plainHttpAllowed = isLoopbackHttp(s.BaseAddress);
    p.connectTimeout = s.ConnectTimeout;
    p.totalTimeout = s.TotalTimeout;
    return p;
}

Post Post::get(const TGatewaySettings& settings, const QString& pathAndQuery)
{
    Post p = of(settings, pathAndQuery, QByteArray());
    p.isGet = true;
    return p;
}

namespace {
size_t appendToBuffer(char* data, size_t size, size_t count, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}
} // namespace

namespace {
size_t readBody(char* buffer, size_t size, size_t count, void* userdata)
{
    Post& p = *static_cast<Post*>(userdata);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), p.body.size() - p.bodyRead);
    std::memcpy(buffer, p.body.constData() + p.bodyRead, size_t(n));
    p.bodyRead += n;
    return size_t(n);
}

// Only a body not yet begun may start again; anything else would be a resend.
int seekBody(void* userdata, curl_off_t offset, int origin)
{
    Post& p = *static_cast<Post*>(userdata);
    if (origin == SEEK_SET && offset == 0 && p.bodyRead == 0)
        return CURL_SEEKFUNC_OK;
    p.resendRefused = true;
    return CURL_SEEKFUNC_FAIL;
}
} // namespace

QString detailOf(const Post& post, const char* errorBuffer)
{
    if (post.resendRefused)
        return QStringLiteral("요청을 보낸 뒤 응답을 받기 전에 연결이 끊어졌습니다. "
                              "두 번 발송되지 않도록 다시 보내지 않았습니다.");
    return QString::fromUtf8(errorBuffer);
}

CURLcode configure(CURL* h, Post& p, curl_slist* headers, QByteArray* response, char* errorBuffer)
{
    p.bodyRead = 0;
    p.resendRefused = false;
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode c) {
        if (rc == CURLE_OK)
            rc = c;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_URL, p.url.constData()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, p.plainHttpAllowed ? "http,https" : "https"));
    if (p.isGet) {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_POST, 1L));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.body.size())));
        set(curl_easy_setopt(h, CURLOPT_READFUNCTION, &readBody));
        set(curl_easy_setopt(h, CURLOPT_READDATA, &p));
        set(curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekBody));
        set(curl_easy_setopt(h, CURLOPT_SEEKDATA, &p));
    }
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, p.agent.constData()));
    set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
    set(curl_easy_setopt(h, CURLOPT_USERNAME, p.user.constData()));
    set(curl_easy_setopt(h, CURLOPT_PASSWORD, p.password.constData()));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!p.caFile.isEmpty())
        set(curl_easy_setopt(h, CURLOPT_CAINFO, p.caFile.constData()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(p.totalTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    // A request started beside others waits to share a connection that turns
    // out to multiplex (HTTP/2) rather than open one of its own.
    set(curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendToBuffer));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, response));
    // No CURLOPT_PROXY: libcurl then takes the proxy from the environment
    // (https_proxy, no_proxy), which is the system's proxy setting here.
    return rc;
}

// Codes that can arise at more than one point (a timeout, an allocation
// failure) are placed by how far the transfer had come.
GatewayStage stageOf(CURLcode rc, CURL* handle, qsizetype bodySize)
{
    switch (rc) {
    case CURLE_FAILED_INIT:
        return GatewayStage::OpenClient;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SETOPT_OPTION_SYNTAX:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return GatewayStage::CreateRequest;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_PROXY:
        return GatewayStage::Connect;
    case CURLE_SEND_ERROR:
    case CURLE_READ_ERROR:
        return GatewayStage::Send;
    // The kept connection died after the whole request went out, and the
    // body was not given again (see configure).
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_TOO_MANY_REDIRECTS:
        return GatewayStage::ReadStatus;
    default:
        break;
    }
    long requestSize = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &requestSize);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (requestSize <= 0)
        return GatewayStage::Connect;
    if (uploaded < bodySize)
        return GatewayStage::Send;
    return GatewayStage::ReadStatus;
}

std::optional<std::chrono::milliseconds> retryAfter(CURL* handle)
{
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return std::nullopt;
    const QString value = QString::fromLatin1(header->value).trimmed();
    bool isNumber = false;
    const qint64 seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return std::chrono::milliseconds(std::max<qint64>(0, seconds) * 1000);
    const QDateTime at = QDateTime::fromString(value, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::chrono::milliseconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(at)));
}

std::optional<QDateTime> dateOf(CURL* handle)
{
    curl_header* header = nullptr;
    if (curl_easy_header(handle, "Date", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return std::nullopt;
    // An HTTP date names its zone "GMT", which the RFC 2822 reading wants as an offset.
    QString text = QString::fromLatin1(header->value).trimmed();
    if (text.endsWith(QLatin1String(" GMT")))
        text = text.chopped(3) + QLatin1String("+0000");
    const QDateTime at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return at.toUTC();
}

} // namespace gateway_http
