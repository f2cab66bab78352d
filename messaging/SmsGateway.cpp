/*
 * Sends text and picture messages through Twilio's HTTP interface with libcurl. TTwilioSMS::Send
 * fills the parameter list, and PostForm encodes it, posts it with the key and secret as Basic
 * credentials and judges the status. Any HTTP status is an answer: 200 and 201 return true, others
 * false with the reply in m_lastError. If no status came, a GatewayTransportError names the stage
 * that failed. Parameters, libcurl handle and last error belong to the object, so one gateway can
 * serve one request at a time.
 */
#include "messaging/SmsGateway.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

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
    // Reached only for a value outside the enumeration.
    return QString();
}

// ---------------------------------------------------------------------------
// Credentials

namespace {

// Drops leading and trailing characters at or below U+0020: blanks, tabs,
// line breaks and other control characters.
QString trimControlAndBlank(const QString& s)
{
    // For a string of nothing but blanks, begin runs up to end, the second loop does not start,
    // and the result is empty.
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
    // Trimmed because the key goes into the URL path as well as the user name, where a pasted line
    // break would spoil the request.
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
    // Encoding works on UTF-8 bytes, not characters: "가" is the bytes EA B0 80 and becomes
    // "%EA%B0%80".
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    // Three output characters per byte is the most there can be, so the buffer need not grow.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // char may be signed; without the cast a byte above 7F could be negative and b >> 4 would
        // index outside hex.
        const auto b = static_cast<unsigned char>(c);
        // Everything else is escaped, so a blank becomes %20 and not "+", and the "+" of a phone
        // number becomes %2B, since a form decoder reads a bare "+" as a blank.
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_';
        if (keep) {
            out += c;
        } else {
            out += '%';
            // High half first: 2B gives hex[2] and hex[11], "2" and "B".
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

// Turns "name=value" entries into a form body, sorted by name without regard to case. Names are
// written unescaped, so they must be plain ASCII words. No entries give an empty body.
QByteArray TBaseSMSGateway::BuildFormBody(const QStringList& entries)
{
    QList<QByteArray> encoded;
    encoded.reserve(entries.size());
    for (const QString& entry : entries) {
        // Split at the first "=", so a value may contain more of them: "Body=a=b" becomes
        // "Body=a%3Db".
        const qsizetype eq = entry.indexOf(u'=');
        const QString name = eq < 0 ? entry : entry.left(eq);
        const QString value = eq < 0 ? QString() : entry.mid(eq + 1);
        encoded.append(name.toUtf8() + '=' + PercentEncode(value));
    }
    // To, From and Body come out as Body, From, To. The sort is stable, so entries that compare
    // equal keep their order.
    std::stable_sort(encoded.begin(), encoded.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return encoded.join('&');
}

// ---------------------------------------------------------------------------
// Client

namespace {

// libcurl's global set-up is not thread-safe in every build; do it once,
// before the first handle, instead of leaving it to curl_easy_init.
void ensureCurlGlobalInit()
{
    // A static local is initialised once even when several threads make their first client
    // together; the others wait for it.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc; // a failure shows up as curl_easy_init returning nothing
}

size_t appendToBuffer(char* data, size_t size, size_t count, void* userdata)
{
    // The reply may come in several pieces, so each is appended. Returning less than was given
    // would make libcurl abort the transfer.
    static_cast<QByteArray*>(userdata)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// True for plain http to this machine, on any port. The host is compared whole, so a longer name
// that merely starts with "localhost" does not pass.
bool isLoopbackHttp(const QString& address)
{
    const QUrl url(address);
    if (url.scheme().compare(u"http"_s, Qt::CaseInsensitive) != 0)
        return false;
    // QUrl returns an IPv6 host without its brackets, hence the bare "::1".
    const QString host = url.host();
    return host == u"127.0.0.1"_s || host == u"::1"_s || host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0;
}

// The stage a libcurl error belongs to. Codes that can arise at more than
// one point (a timeout, an allocation failure) are placed by how far the
// transfer had come.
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
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_READ_ERROR:
        return GatewayStage::Send;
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
    // What is left, a timeout above all, is placed by the bytes sent. For a body of 200 bytes, no
    // request bytes at all means Connect, 120 uploaded means Send, and 200 uploaded means the
    // reply was being awaited.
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

} // namespace

// One easy handle for the life of the client, so that its connection cache
// keeps the TLS connection open between requests and its session cache
// shortens the handshake when a new connection is needed.
struct TBaseSMSGateway::Transport
{
    CURL* handle = nullptr;
    // libcurl does not copy the list, so it has to live as long as requests use it.
    curl_slist* headers = nullptr;
    // libcurl writes its message here during a request, so the buffer lives beside the handle and
    // not on PostForm's stack.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray response;

    // Makes the handle and the header list or throws. The destructor does not run for a
    // constructor that throws, so the failure path below frees both itself.
    Transport()
    {
        ensureCurlGlobalInit();
        handle = curl_easy_init();
        if (!handle)
            throw GatewayTransportError(GatewayStage::OpenClient, CURLE_FAILED_INIT,
                                        QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)), QString());
        // The one header of the request; the empty entries keep libcurl from
        // adding "Expect: 100-continue" and "Accept: */*" of its own.
        const char* lines[] = {"Content-Type: application/x-www-form-urlencoded", "Expect:", "Accept:"};
        for (const char* line : lines) {
            // A failed append returns null and leaves the old list intact; headers still points to
            // it and can be freed.
            curl_slist* next = curl_slist_append(headers, line);
            if (!next) {
                curl_slist_free_all(headers);
                curl_easy_cleanup(handle);
                throw GatewayTransportError(GatewayStage::OpenClient, CURLE_OUT_OF_MEMORY,
                                            QString::fromUtf8(curl_easy_strerror(CURLE_OUT_OF_MEMORY)),
                                            QString());
            }
            headers = next;
        }
    }
    ~Transport()
    {
        // The handle goes first, since it may still refer to the list.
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

// Defined here because Transport is incomplete outside this file and its unique_ptr needs the full
// type to delete it.
TBaseSMSGateway::~TBaseSMSGateway() = default;

// Takes effect with the next PostForm, which sets every option anew. The first limit covers making
// the connection, the second the whole request.
void TBaseSMSGateway::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total)
{
    m_connectTimeout = connect;
    m_totalTimeout = total;
}

// Keeps at most one entry per name, stored unescaped until BuildFormBody. An empty value removes
// the entry or adds none, so an empty parameter is left out of the form altogether.
void TBaseSMSGateway::SetRequestParam(const QString& name, const QString& value)
{
    // The "=" belongs to the prefix, so that setting "To" cannot hit an entry whose name merely
    // starts with "To".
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

// Posts the current parameters to the base address plus path. False means that the service
// answered and refused; a request without an answer throws.
bool TBaseSMSGateway::PostForm(const QString& path)
{
    // libcurl keeps just the pointer passed as CURLOPT_POSTFIELDS, so body must stay alive and
    // unchanged until curl_easy_perform returns.
    const QByteArray body = BuildFormBody(m_params);
    // Made with the first request and kept, which lets later ones reuse the open connection.
    if (!m_transport)
        m_transport = std::make_unique<Transport>();
    Transport& t = *m_transport;
    CURL* h = t.handle;

    const QByteArray url = (m_baseAddress + path).toUtf8();
    const QByteArray user = App.Key().toUtf8();
    const QByteArray password = App.Secret().toUtf8();
    const QByteArray agent = m_agent.toUtf8();
    const QByteArray caFile = QFile::encodeName(m_caFile);

    // Options start from scratch each time; the reset keeps live
    // connections and the TLS session cache.
    curl_easy_reset(h);
    t.response.clear();
    // Cleared because libcurl may fail without writing a message, and the old one would then be
    // reported.
    t.errorBuffer[0] = '\0';
    CURLcode rc = CURLE_OK;
    // Remembers the first failure and lets later calls pass. The test after the last option throws
    // before anything is sent, so no request goes out with a TLS check or the protocol limit
    // unset.
    const auto set = [&rc](CURLcode c) {
        if (rc == CURLE_OK)
            rc = c;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_URL, url.constData()));
    // The token goes in clear text over plain HTTP, so that is only allowed
    // to a stand-in on this machine.
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, isLoopbackHttp(m_baseAddress) ? "http,https" : "https"));
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData()));
    set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
    set(curl_easy_setopt(h, CURLOPT_USERNAME, user.constData()));
    set(curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData()));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // Without a file of its own, libcurl uses its default certificate store.
    if (!caFile.isEmpty())
        set(curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData()));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendToBuffer));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t.response));
    // No CURLOPT_PROXY: libcurl then takes the proxy from the environment
    // (https_proxy, no_proxy), which is the system's proxy setting here.
    if (rc != CURLE_OK)
        throw GatewayTransportError(GatewayStage::CreateRequest, rc, QString::fromUtf8(curl_easy_strerror(rc)),
                                    QString::fromUtf8(t.errorBuffer));

    // The result is not judged yet: what counts first is whether a status arrived.
    rc = curl_easy_perform(h);

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_lastConnects = 0;
    // The number of new connections this request opened; 0 means that an open one was reused.
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &m_lastConnects);
    // A status that arrived counts even if the rest of the body did not: the
    // service has decided about the message by then.
    if (status <= 0) {
        // A transfer that ended well but without a status still has to be an error; stageOf files
        // this code under ReadStatus.
        if (rc == CURLE_OK)
            rc = CURLE_WEIRD_SERVER_REPLY;
        throw GatewayTransportError(stageOf(rc, h, body.size()), rc, QString::fromUtf8(curl_easy_strerror(rc)),
                                    QString::fromUtf8(t.errorBuffer));
    }
    // Set after a success too. The form "HTTP result 400:" followed by the body is what
    // refusalReason in SheetSends.cpp takes apart, so the two must change together.
    m_lastError = u"HTTP result "_s % QString::number(status) % u':' % QString::fromUtf8(t.response);
    // Redirects are not followed, since that option is never set, so a 3xx status counts as a
    // refusal like any other.
    return status == 200 || status == 201;
}

// The account's key is part of the path and also the Basic user name that PostForm sends.
QString TTwilioSMS::MessagesPath() const
{
    return u"/2010-04-01/Accounts/"_s % App.Key() % u"/Messages.json"_s;
}

bool TTwilioSMS::SendSMS(const QString& PhoneNr, const QString& Body)
{
    return Send(PhoneNr, Body, nullptr);
}

bool TTwilioSMS::SendMMS(const QString& PhoneNr, const QString& Body, const QString& image)
{
    // An empty image address is dropped by SetRequestParam, and the message then goes out as plain
    // text.
    return Send(PhoneNr, Body, &image);
}

// Builds the form for both kinds of message. A null image means a text message; the result and any
// exception are those of PostForm.
bool TTwilioSMS::Send(const QString& PhoneNr, const QString& Body, const QString* image)
{
    // The list survives from one request to the next: without this, the mediaUrl of a picture
    // message would go along with the text message after it.
    ClearRequestParams();
    SetRequestParam(u"To"_s, PhoneNr);
    // The sender the service sees is the app's name, so that has to hold a sender it accepts.
    SetRequestParam(u"From"_s, App.Name());
    SetRequestParam(u"Body"_s, Body);
    if (image)
        SetRequestParam(u"mediaUrl"_s, *image);
    return PostForm(MessagesPath());
}
