#pragma once

#include "platform/AppError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// The step of an HTTPS request at which it failed without an HTTP status.
enum class GatewayStage
{
    OpenClient,    // the HTTP client could not be set up
    CreateRequest, // the address or an option of the request was refused
    Connect,       // name lookup, TCP connect, proxy or TLS handshake
    Send,          // writing the request
    ReadStatus,    // reading the status line and the rest of the response
};

// No HTTP status was obtained. The message names the stage, libcurl's code
// and its description; the gateway's LastError is left as it was.
class GatewayTransportError : public AppError
{
public:
    GatewayTransportError(GatewayStage stage, int code, const QString& description, const QString& detail);

    GatewayStage stage() const noexcept { return m_stage; }
    int code() const noexcept { return m_code; }
    const QString& description() const noexcept { return m_description; }

    // The stage in the words of the error message, e.g. "호스트 연결".
    static QString stageText(GatewayStage stage);

private:
    GatewayStage m_stage;
    int m_code;
    QString m_description;
};

// The gateway account: account SID, auth token and sending number.
// Key and Secret come from databases and forms where stray blanks and line
// breaks creep in, so storing them drops leading and trailing characters at or
// below U+0020. Name is the sending number and is used exactly as stored.
class TGatewayApp
{
public:
    const QString& Key() const noexcept { return m_key; }
    const QString& Secret() const noexcept { return m_secret; }
    const QString& Name() const noexcept { return m_name; }

    void setKey(const QString& key);
    void setSecret(const QString& secret);
    void setName(const QString& name) { m_name = name; }

    bool operator==(const TGatewayApp& other) const = default;

private:
    QString m_key;
    QString m_secret;
    QString m_name;
};

class TBaseSMSGateway;

// Everything a request to the gateway is made from, as a value that can be
// handed to another thread: where, as whom, and how long to wait.
struct TGatewaySettings
{
    QString BaseAddress;
    QString CaFile;
    QString Agent;
    TGatewayApp App;
    std::chrono::milliseconds ConnectTimeout{};
    std::chrono::milliseconds TotalTimeout{};

    static TGatewaySettings of(const TBaseSMSGateway& client);
    // "/2010-04-01/Accounts/" + App.Key + "/Messages.json"
    QString MessagesPath() const;
    bool operator==(const TGatewaySettings& other) const = default;
};

// An SMS gateway client. One request at a time, from one thread.
class TBaseSMSGateway
{
public:
    TBaseSMSGateway();
    virtual ~TBaseSMSGateway();
    TBaseSMSGateway(const TBaseSMSGateway&) = delete;
    TBaseSMSGateway& operator=(const TBaseSMSGateway&) = delete;

    // Sends Body to PhoneNr (E.164). True when the service answered 200 or 201.
    // Throws GatewayTransportError when no HTTP status was obtained.
    virtual bool SendSMS(const QString& PhoneNr, const QString& Body) = 0;

    // "HTTP result " + status + ":" + response body, of the last request that
    // obtained a status; empty until then.
    const QString& LastError() const noexcept { return m_lastError; }

    TGatewayApp App;

    static QString DefaultAgent();
    const QString& Agent() const noexcept { return m_agent; }

    // Scheme and host (and, for a local stand-in, port) of the REST API.
    const QString& TwilioBaseAddress() const noexcept { return m_baseAddress; }
    void setTwilioBaseAddress(const QString& address) { m_baseAddress = address; }

    // A PEM file of the certificate authorities to trust instead of the
    // system's bundle; empty: the system's. Verification of the peer and of
    // the host name is always on.
    const QString& CaFile() const noexcept { return m_caFile; }
    void setCaFile(const QString& path) { m_caFile = path; }

    static constexpr std::chrono::milliseconds DefaultConnectTimeout{15000};
    static constexpr std::chrono::milliseconds DefaultTotalTimeout{60000};
    std::chrono::milliseconds ConnectTimeout() const noexcept { return m_connectTimeout; }
    std::chrono::milliseconds TotalTimeout() const noexcept { return m_totalTimeout; }
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total);

    // Entries "name=value" with raw (not yet encoded) values, in the order set.
    const QStringList& RequestParams() const noexcept { return m_params; }
    // A non-empty value replaces the entry of that name or is appended; an
    // empty value removes the entry, so the field is left out of the request.
    void SetRequestParam(const QString& name, const QString& value);
    void ClearRequestParams() { m_params.clear(); }

    // Connections opened by the last request: 0 when it reused one.
    long ConnectionsOpenedByLastRequest() const noexcept { return m_lastConnects; }

    // The form body of the entries: each value percent-encoded over its UTF-8
    // bytes (only A-Z a-z 0-9 - . _ kept), "%XX" in upper case, the entries
    // sorted without regard to letter case and joined with "&".
    static QByteArray BuildFormBody(const QStringList& entries);
    static QByteArray PercentEncode(const QString& value);
    // The entries of a message: To, From and Body, then mediaUrl when there is
    // a picture; an empty value leaves its field out.
    static QStringList MessageParams(const QString& PhoneNr, const QString& From, const QString& Body,
                                     const QString* image = nullptr);
    // What LastError holds after an answer: "HTTP result 400:{...}".
    static QString ResultText(long status, const QByteArray& body);

protected:
    // POSTs the form body of RequestParams to TwilioBaseAddress + path with
    // the account's basic authentication; sets LastError and returns true
    // for 200 and 201.
    bool PostForm(const QString& path);

private:
    struct Transport;
    std::unique_ptr<Transport> m_transport;
    QString m_lastError;
    QString m_agent;
    QString m_baseAddress = QStringLiteral("https://api.twilio.com");
    QString m_caFile;
    std::chrono::milliseconds m_connectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds m_totalTimeout = DefaultTotalTimeout;
    QStringList m_params;
    long m_lastConnects = 0;
};

// The client of the Twilio REST API's Messages resource.
class TTwilioSMS : public TBaseSMSGateway
{
public:
    bool SendSMS(const QString& PhoneNr, const QString& Body) override;
    // The same request with the field mediaUrl = image, a picture's address.
    bool SendMMS(const QString& PhoneNr, const QString& Body, const QString& image);

    // "/2010-04-01/Accounts/" + App.Key + "/Messages.json"
    QString MessagesPath() const;

private:
    bool Send(const QString& PhoneNr, const QString& Body, const QString* image);
};
