/*
 * Builds form-encoded POST requests and sends them one at a time over a libcurl easy handle. For a
 * message, Send refills the request parameters and PostForm encodes them, configures the handle
 * from a snapshot of the client's settings and performs the request. An answer with an HTTP status
 * is stored as LastError and decides the returned bool; without a status a GatewayTransportError
 * is thrown instead. The static form helpers use no client state, so they also serve callers
 * without a client.
 */
#include "messaging/gateway/SmsGateway.h"

#include "messaging/gateway/GatewayHttp.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------
// Errors

GatewayTransportError::GatewayTransportError(GatewayStage stage, int code, const QString& description,
                                             const QString& detail)
    : AppError(u"SMS 게이트웨이: "_s % stageText(stage) % u" 단계에서 실패했습니다 (curl "_s %
               QString::number(code) % u": "_s % description % u")"_s %
               (detail.isEmpty() || detail == description ? QString() : u"\n"_s % detail)),
      m_stage(stage), m_code(code), m_description(description)
{
}

QString GatewayTransportError::stageText(GatewayStage stage)
{
    switch (stage) {
    case GatewayStage::OpenClient:
        return u"HTTP 클라이언트 열기"_s;
    case GatewayStage::CreateRequest:
        return u"요청 생성"_s;
    case GatewayStage::Connect:
        return u"호스트 연결"_s;
    case GatewayStage::Send:
        return u"요청 전송"_s;
    case GatewayStage::ReadStatus:
        return u"응답 상태 읽기"_s;
    }
    // Reached only for a value that is none of the enumerators; with no default label, a compiler
    // can warn when a new stage lacks its text.
    return QString();
}

// ---------------------------------------------------------------------------
// Credentials

namespace {

// Drops leading and trailing characters at or below U+0020: blanks, tabs,
// line breaks and other control characters.
QString trimControlAndBlank(const QString& s)
{
    // Both loops stop where begin meets end, so a text of blanks alone gives an empty string. For
    // " AC1\n" begin becomes 1 and end 4, which leaves "AC1".
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && s.at(end - 1).unicode() <= 0x20)
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

void TGatewayApp::setKey(const QString& key)
{
    m_key = trimControlAndBlank(key);
}

void TGatewayApp::setSecret(const QString& secret)
{
    m_secret = trimControlAndBlank(secret);
}

// ---------------------------------------------------------------------------
// Form body

QByteArray TBaseSMSGateway::PercentEncode(const QString& value)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    // Encoding works on UTF-8 bytes, not characters: "가" becomes "%EA%B0%80" and a blank "%20".
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Plain char may be signed; without the cast a byte above 0x7F could turn negative and
        // index outside the hex table.
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_';
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

QByteArray TBaseSMSGateway::BuildFormBody(const QStringList& entries)
{
    QList<QByteArray> encoded;
    encoded.reserve(entries.size());
    for (const QString& entry : entries) {
        // Only the first "=" separates name and value, so a value may hold more of them. An entry
        // without one is sent as a name with an empty value; names themselves are not encoded.
        const qsizetype eq = entry.indexOf(u'=');
        const QString name = eq < 0 ? entry : entry.left(eq);
        const QString value = eq < 0 ? QString() : entry.mid(eq + 1);
        encoded.append(name.toUtf8() + '=' + PercentEncode(value));
    }
    // The encoded "name=value" texts are compared, so To, From and Body go out as Body, From, To.
    // Entries that differ only in letter case keep their given order.
    std::stable_sort(encoded.begin(), encoded.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return encoded.join('&');
}

// ---------------------------------------------------------------------------
// Client

TGatewaySettings TGatewaySettings::of(const TBaseSMSGateway& client)
{
    // The values are positional and must follow the member order of TGatewaySettings; the two
    // timeouts share a type, so swapping them would still compile.
    return {client.TwilioBaseAddress(), client.CaFile(), client.Agent(), client.App, client.ConnectTimeout(),
            client.TotalTimeout()};
}

QString TGatewaySettings::MessagesPath() const
{
    return u"/2010-04-01/Accounts/"_s % App.Key() % u"/Messages.json"_s;
}

QStringList TBaseSMSGateway::MessageParams(const QString& PhoneNr, const QString& From, const QString& Body,
                                           const QString* image)
{
    QStringList params;
    const auto set = [&params](const QString& name, const QString& value) {
        if (!value.isEmpty())
            params.append(name + u'=' + value);
    };
    set(u"To"_s, PhoneNr);
    set(u"From"_s, From);
    set(u"Body"_s, Body);
    // A null pointer and an empty address both leave mediaUrl out, the latter through the test in
    // set.
    if (image)
        set(u"mediaUrl"_s, *image);
    return params;
}

QString TBaseSMSGateway::ResultText(long status, const QByteArray& body)
{
    return u"HTTP result "_s % QString::number(status) % u':' % QString::fromUtf8(body);
}

// One easy handle for the life of the client, so that its connection cache
// keeps the TLS connection open between requests and its session cache
// shortens the handshake when a new connection is needed.
struct TBaseSMSGateway::Transport
{
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray response;

    Transport()
    {
        gateway_http::ensureGlobalInit();
        handle = curl_easy_init();
        if (!handle)
            throw GatewayTransportError(GatewayStage::OpenClient, CURLE_FAILED_INIT,
                                        QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)), QString());
        // The destructor does not run when a constructor throws, so the handle has to be released
        // here.
        try {
            headers = gateway_http::newHeaders();
        } catch (...) {
            curl_easy_cleanup(handle);
            throw;
        }
    }
    ~Transport()
    {
        // The handle goes first, as it may still refer to the header list.
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    // A copy would free the same handle and list a second time.
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
};

QString TBaseSMSGateway::DefaultAgent()
{
    return u"Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101"_s;
}

TBaseSMSGateway::TBaseSMSGateway() : m_agent(DefaultAgent()) {}

// Defined here because the unique_ptr can destroy Transport only where that type is complete.
TBaseSMSGateway::~TBaseSMSGateway() = default;

void TBaseSMSGateway::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    // Takes effect with the next request, since PostForm gathers the settings anew each time.
    m_connectTimeout = connect;
    m_totalTimeout = total;
}

void TBaseSMSGateway::SetRequestParam(const QString& name, const QString& value)
{
    // The "=" belongs to the prefix, so that a name does not match a longer one that merely begins
    // with it.
    const QString prefix = name + u'=';
    const auto it = std::find_if(m_params.begin(), m_params.end(),
                                 [&](const QString& entry) { return entry.startsWith(prefix); });
    if (value.isEmpty()) {
        if (it != m_params.end())
            m_params.erase(it);
    } else if (it != m_params.end()) {
        *it = prefix + value;
    } else {
        m_params.append(prefix + value);
    }
}

bool TBaseSMSGateway::PostForm(const QString& path)
{
    // Created at the first request and then kept. If its constructor throws, m_transport stays
    // empty and the next call tries again.
    if (!m_transport)
        m_transport = std::make_unique<Transport>();
    Transport& t = *m_transport;
    CURL* h = t.handle;
    gateway_http::Post post = gateway_http::Post::of(TGatewaySettings::of(*this), path, BuildFormBody(m_params));

    // Options start from scratch each time; the reset keeps live
    // connections and the TLS session cache.
    curl_easy_reset(h);
    // Emptied so that nothing of the previous request shows up in this one's result or error
    // detail.
    t.response.clear();
    t.errorBuffer[0] = '\0';
    CURLcode rc = gateway_http::configure(h, post, t.headers, &t.response, t.errorBuffer);
    if (rc != CURLE_OK)
        throw GatewayTransportError(GatewayStage::CreateRequest, rc, QString::fromUtf8(curl_easy_strerror(rc)),
                                    QString::fromUtf8(t.errorBuffer));

    rc = curl_easy_perform(h);

    // Stays 0 when no response code was received, which is how a failure without an answer is
    // recognised below.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_lastConnects = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &m_lastConnects);
    // A status that arrived counts even if the rest of the body did not: the
    // service has decided about the message by then.
    if (status <= 0) {
        // A transfer that ended without an error but also without a status gets an error code of
        // its own; otherwise the exception would report curl's "no error".
        if (rc == CURLE_OK)
            rc = CURLE_WEIRD_SERVER_REPLY;
        // Thrown before m_lastError is assigned, so LastError keeps the previous answer, while the
        // connection count already belongs to this request.
        throw GatewayTransportError(gateway_http::stageOf(rc, h, post.body.size()), rc,
                                    QString::fromUtf8(curl_easy_strerror(rc)), gateway_http::detailOf(post, t.errorBuffer));
    }
    m_lastError = ResultText(status, t.response);
    return status == 200 || status == 201;
}

QString TTwilioSMS::MessagesPath() const
{
    return TGatewaySettings::of(*this).MessagesPath();
}

bool TTwilioSMS::SendSMS(const QString& PhoneNr, const QString& Body)
{
    return Send(PhoneNr, Body, nullptr);
}

bool TTwilioSMS::SendMMS(const QString& PhoneNr, const QString& Body, const QString& image)
{
    return Send(PhoneNr, Body, &image);
}

bool TTwilioSMS::Send(const QString& PhoneNr, const QString& Body, const QString* image)
{
    // Starts from an empty list, so a mediaUrl of an earlier picture message cannot stay behind.
    // Fields a caller set with SetRequestParam beforehand are dropped as well.
    ClearRequestParams();
    for (const QString& entry : MessageParams(PhoneNr, App.Name(), Body, image)) {
        // MessageParams puts "=" into each entry, so eq is never negative; "Body=a=b" splits into
        // "Body" and "a=b".
        const qsizetype eq = entry.indexOf(u'=');
        SetRequestParam(entry.left(eq), entry.mid(eq + 1));
    }
    return PostForm(MessagesPath());
}
