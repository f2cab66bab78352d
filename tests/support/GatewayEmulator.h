#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The gateway emulator as a child process on an ephemeral loopback port, for
// tests and benchmarks that talk to the gateway over a real connection.
class GatewayEmulator
{
public:
    enum class Certificate
    {
        None,      // plain HTTP
        Localhost, // TLS, valid for 127.0.0.1 and localhost
        OtherName, // TLS, valid only for another host name
    };
    struct Options
    {
        QString sid = QStringLiteral("AC0123456789abcdef0123456789abcdef");
        QString token = QStringLiteral("emulator-auth-token");
        Certificate certificate = Certificate::Localhost;
        int latencyMs = 0;
        int rateLimit = -1; // message requests per second before 429; -1: none
        int readRateLimit = -1; // reads per second before 429; -1: none
        int hangAfter = -1; // message requests answered before the rest hang; -1: none
        int dropAfter = -1; // message requests answered before the rest are cut off; -1: none
        int dropAfterAccept = -1; // message requests answered before the rest are kept, unanswered; -1: none
        int statusStepMs = -1; // time spent queued, then sent; -1: the emulator's default (1000)
        int errorAfter = -1;   // message requests answered before the rest get errorStatus; -1: none
        int errorStatus = 500; // 200..599; 502, 503, 504 come as a proxy's HTML page
        bool errorCreates = false; // the failed requests' messages are kept all the same
        QString errorBody;         // json, html, none or cut; empty: as the status has it
        int listErrorStatus = 0; // every read of the message list gets this status; 0: none
        qint64 clockSkewMs = 0;    // the emulator's clock ahead of the machine's (the dates it shows)
        int listLagMs = 0;         // how old a message must be to show in the message list
        QStringList inbound;       // "FROM,TO,BODY": messages received before the start, in this order
        QStringList messagingServices; // the services a message may name; empty: any well-formed sid
        int port = 0;       // 0: a free port
    };

    explicit GatewayEmulator(Options options);
    GatewayEmulator() : GatewayEmulator(Options()) {}
    ~GatewayEmulator();
    GatewayEmulator(const GatewayEmulator&) = delete;
    GatewayEmulator& operator=(const GatewayEmulator&) = delete;

    // Starts the process and waits for its port; throws std::runtime_error
    // with the emulator's own words when it does not come up.
    void start();
    // SIGTERM, then waits; returns the exit code (-1 when it crashed or hung).
    int stop();
    // SIGKILL: the gateway vanishes with its connections, mid-answer.
    void kill();

    const Options& options() const { return m_options; }
    int port() const { return m_port; }
    // "https://127.0.0.1:PORT" (or http for Certificate::None).
    QString baseAddress() const;
    // The certificate the emulator presents, to be trusted as a CA file.
    QString caFile() const;

    // The record of requests, oldest first; see the emulator's source.
    QJsonArray requests() const;
    QByteArray requestsRaw() const;
    void clearRequests() const;
    // The messages the emulator keeps, oldest first, with their current status.
    QJsonArray messages() const;
    void clearMessages() const;
    // A message received now from a person's number on the organisation's;
    // its resource. Throws std::runtime_error unless it was taken (201).
    QJsonObject addInbound(const QString& from, const QString& to, const QString& body) const;
    // Answers the requests that come next after `ms` milliseconds.
    void setLatency(int ms) const;
    // Moves the emulator's clock `ms` milliseconds further forward.
    void advanceClock(qint64 ms) const;
    // {"now": its Date header's date, "advanced_ms": the advances' sum}.
    QJsonObject clock() const;
    // While on, a valid scheduling request is sent at once, as one without a schedule.
    void setIgnoreSchedule(bool ignore) const;
    // API requests read and not yet answered (hung ones included).
    int pending() const;
    // An authenticated GET of the API, e.g. "/2010-04-01/Accounts/AC.../Messages.json?To=...";
    // the body whatever the status, which goes to *status when given.
    QByteArray get(const QByteArray& pathAndQuery, int* status = nullptr) const;
    // An authenticated POST of a form (already encoded) to the API, as get().
    QByteArray post(const QByteArray& path, const QByteArray& form, int* status = nullptr) const;

    static QString emulatorPath();
    static QString certificateFile(Certificate certificate);
    static QString keyFile(Certificate certificate);

private:
    QByteArray control(const char* method, const QByteArray& path = "/_emulator/requests") const;
    // A control request that must be answered 204.
    void command(const char* method, const QByteArray& path) const;
    // A non-empty form goes as the body, form-encoded.
    QByteArray transfer(const char* method, const QByteArray& path, bool authenticated, long* status,
                        const QByteArray& form = QByteArray()) const;

    Options m_options;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};
