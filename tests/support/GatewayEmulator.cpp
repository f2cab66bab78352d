/*
 * Runs an emulator program as a child process and talks to it over HTTP with libcurl. start()
 * turns the options into command-line arguments and reads the port from the child's first line of
 * output, so it has to succeed before a request is made. Requests go through transfer(), which
 * throws when no answer comes. Above it, control() and command() reach the emulator's own
 * /_emulator paths without credentials and throw on a wrong status, while get() and post() log in
 * with the sid and token and leave the status to the caller.
 */
#include "GatewayEmulator.h"

#include <QDeadlineTimer>
#include <QFile>

#include <string_view>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

GatewayEmulator::GatewayEmulator(Options options) : m_options(std::move(options)) {}

GatewayEmulator::~GatewayEmulator()
{
    stop();
}

QString GatewayEmulator::emulatorPath()
{
    return QStringLiteral(MEROLIN_GATEWAY_EMULATOR);
}

QString GatewayEmulator::certificateFile(Certificate certificate)
{
    const QString dir = QStringLiteral(MEROLIN_GATEWAY_CERT_DIR);
    switch (certificate) {
    case Certificate::Localhost:
        return dir + u"/localhost.pem"_s;
    case Certificate::OtherName:
        return dir + u"/othername.pem"_s;
    case Certificate::None:
        break;
    }
    return QString();
}

QString GatewayEmulator::keyFile(Certificate certificate)
{
    QString pem = certificateFile(certificate);
    if (pem.isEmpty())
        return pem;
    // The key lies beside its certificate under the same base name: localhost.pem gives
    // localhost.key.
    return pem.replace(u".pem"_s, u".key"_s);
}

void GatewayEmulator::start()
{
    // The same sid and token later log in get() and post(). Port 0 lets the emulator choose, so
    // the real port is known only from its first line below.
    QStringList args{u"--sid"_s, m_options.sid, u"--token"_s, m_options.token, u"--port"_s,
                     QString::number(m_options.port)};
    if (m_options.certificate != Certificate::None)
        args << u"--cert"_s << certificateFile(m_options.certificate) << u"--key"_s
             << keyFile(m_options.certificate);
    if (m_options.latencyMs > 0)
        args << u"--latency-ms"_s << QString::number(m_options.latencyMs);
    if (m_options.rateLimit >= 0)
        args << u"--rate-limit"_s << QString::number(m_options.rateLimit);
    if (m_options.readRateLimit >= 0)
        args << u"--read-rate-limit"_s << QString::number(m_options.readRateLimit);
    // 0 is a real setting here: no message request is answered before the rest hang. Only a
    // negative value leaves the argument out.
    if (m_options.hangAfter >= 0)
        args << u"--hang-after"_s << QString::number(m_options.hangAfter);
    if (m_options.dropAfter >= 0)
        args << u"--drop-after"_s << QString::number(m_options.dropAfter);
    if (m_options.dropAfterAccept >= 0)
        args << u"--drop-after-accept"_s << QString::number(m_options.dropAfterAccept);
    if (m_options.statusStepMs >= 0)
        args << u"--status-step-ms"_s << QString::number(m_options.statusStepMs);
    // The error status, the body and the flag for kept messages are passed only together with
    // errorAfter; set alone they never reach the emulator.
    if (m_options.errorAfter >= 0) {
        args << u"--error-after"_s << QString::number(m_options.errorAfter) << u"--error-status"_s
             << QString::number(m_options.errorStatus) << u"--error-creates"_s
             << (m_options.errorCreates ? u"1"_s : u"0"_s);
        if (!m_options.errorBody.isEmpty())
            args << u"--error-body"_s << m_options.errorBody;
    }
    if (m_options.listErrorStatus != 0)
        args << u"--list-error-status"_s << QString::number(m_options.listErrorStatus);
    if (m_options.clockSkewMs != 0)
        args << u"--clock-skew-ms"_s << QString::number(m_options.clockSkewMs);
    if (m_options.listLagMs > 0)
        args << u"--list-lag-ms"_s << QString::number(m_options.listLagMs);
    for (const QString& received : m_options.inbound)
        args << u"--inbound"_s << received;
    for (const QString& service : m_options.messagingServices)
        args << u"--messaging-service"_s << service;

    m_process = std::make_unique<QProcess>();
    // The streams stay apart: the port line is read from standard output, and standard error is
    // kept for the exception's text.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(emulatorPath(), args);
    if (!m_process->waitForStarted(10000))
        throw std::runtime_error("gateway-emulator did not start: " + m_process->errorString().toStdString());

    QDeadlineTimer deadline(10000);
    // Loops until a whole line is there, since waitForReadyRead() can return with only part of
    // one. The short waits let it notice a child that has died or the ten seconds running out.
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
            m_process->waitForFinished(1000);
            throw std::runtime_error("gateway-emulator did not report its port: " +
                                     m_process->readAllStandardError().toStdString());
        }
        m_process->waitForReadyRead(100);
    }
    const QByteArray line = m_process->readLine().trimmed();
    const QList<QByteArray> words = line.split(' ');
    bool ok = false;
    // The line must be three words, the first "listening" and the third the port: a third word of
    // 40123 gives m_port 40123. With another word count or first word, ok stays false and the
    // check below throws.
    m_port = words.size() == 3 && words[0] == "listening" ? words[2].toInt(&ok) : 0;
    if (!ok || m_port <= 0)
        throw std::runtime_error("unexpected first line from gateway-emulator: " + line.toStdString());
}

// The exit code is returned only when the child was still running and ended normally on SIGTERM
// within ten seconds. No process, one already gone (after kill(), say), a crash and a forced kill
// all give -1. The QProcess is dropped at the end, so start() can be called again.
int GatewayEmulator::stop()
{
    if (!m_process)
        return -1;
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        } else if (m_process->exitStatus() == QProcess::NormalExit) {
            code = m_process->exitCode();
        }
    }
    m_process.reset();
    return code;
}

// Leaves m_process and m_port as they are: baseAddress() goes on naming the port where the child
// no longer listens, and stop() still has the object to clear.
void GatewayEmulator::kill()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
}

QString GatewayEmulator::baseAddress() const
{
    const QString scheme = m_options.certificate == Certificate::None ? u"http"_s : u"https"_s;
    return scheme + u"://127.0.0.1:"_s + QString::number(m_port);
}

QString GatewayEmulator::caFile() const
{
    return certificateFile(m_options.certificate);
}

namespace {

// libcurl calls this for each piece of the body, without a terminating zero, so the length comes
// from size * count. Returning a different number would make libcurl abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* out)
{
    static_cast<QByteArray*>(out)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

} // namespace

// Takes any status below 300, where command() insists on 204. No answer at all throws in
// transfer() already.
QByteArray GatewayEmulator::control(const char* method, const QByteArray& path) const
{
    long status = 0;
    QByteArray body = transfer(method, path, false, &status);
    if (status >= 300)
        throw std::runtime_error("emulator record request failed: status " + std::to_string(status));
    return body;
}

void GatewayEmulator::command(const char* method, const QByteArray& path) const
{
    long status = 0;
    const QByteArray body = transfer(method, path, false, &status);
    if (status != 204)
        throw std::runtime_error("emulator refused " + path.toStdString() + ": status " +
                                 std::to_string(status) + ", " + body.trimmed().toStdString());
}

QByteArray GatewayEmulator::get(const QByteArray& pathAndQuery, int* status) const
{
    long answered = 0;
    QByteArray body = transfer("GET", pathAndQuery, true, &answered);
    if (status)
        *status = static_cast<int>(answered);
    return body;
}

QByteArray GatewayEmulator::post(const QByteArray& path, const QByteArray& form, int* status) const
{
    long answered = 0;
    QByteArray body = transfer("POST", path, true, &answered, form);
    if (status)
        *status = static_cast<int>(answered);
    return body;
}

// Throws when no answer came; the status of an answer goes to *status.
QByteArray GatewayEmulator::transfer(const char* method, const QByteArray& path, bool authenticated,
                                     long* status, const QByteArray& form) const
{
    CURL* h = curl_easy_init();
    if (!h)
        throw std::runtime_error("curl_easy_init failed");
    QByteArray body;
    const QByteArray url = baseAddress().toUtf8() + path;
    const QByteArray ca = QFile::encodeName(caFile());
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // The server wants a length for a PUT or POST, even of nothing. libcurl
    // sends a body given here as application/x-www-form-urlencoded.
    if (!form.isEmpty() || std::string_view(method) == "PUT" || std::string_view(method) == "POST") {
        // libcurl keeps only the pointer to the data, so form has to outlive curl_easy_perform().
        // Setting the data also switches the handle to POST; the custom request above keeps the
        // verb the caller asked for, such as PUT.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(form.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.constData());
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    const QByteArray user = m_options.sid.toUtf8();
    const QByteArray password = m_options.token.toUtf8();
    if (authenticated) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }
    if (!ca.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    // The "other name" certificate is not valid for 127.0.0.1; the record
    // is read past that check, which is what the test is about elsewhere.
    if (m_options.certificate == Certificate::OtherName)
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendTo);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // The limit covers the whole request, so one that the emulator leaves hanging throws after ten
    // seconds. curl_easy_setopt() is variadic and reads a long here, hence the L.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
    const CURLcode rc = curl_easy_perform(h);
    // The code has to be read before the cleanup frees the handle, and the cleanup comes before
    // the throw so that a failed request does not leak it.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("emulator request ") + path.toStdString() +
                                 " failed: " + curl_easy_strerror(rc));
    return body;
}

QByteArray GatewayEmulator::requestsRaw() const
{
    return control("GET");
}

QJsonArray GatewayEmulator::requests() const
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(requestsRaw(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw std::runtime_error("emulator record is not a JSON array: " + error.errorString().toStdString());
    return doc.array();
}

void GatewayEmulator::clearRequests() const
{
    control("DELETE");
}

QJsonArray GatewayEmulator::messages() const
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(control("GET", "/_emulator/messages"), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw std::runtime_error("emulator messages are not a JSON array: " + error.errorString().toStdString());
    return doc.array();
}

void GatewayEmulator::clearMessages() const
{
    control("DELETE", "/_emulator/messages");
}

QJsonObject GatewayEmulator::addInbound(const QString& from, const QString& to, const QString& body) const
{
    // In a form a bare + is read as a space, so a number's leading + has to go as %2B. An & in the
    // text would otherwise end the field early.
    const QByteArray form = "From=" + QUrl::toPercentEncoding(from) + "&To=" + QUrl::toPercentEncoding(to) +
                            "&Body=" + QUrl::toPercentEncoding(body);
    long status = 0;
    const QByteArray answer = transfer("POST", "/_emulator/inbound", false, &status, form);
    if (status != 201)
        throw std::runtime_error("emulator refused the received message: status " + std::to_string(status) +
                                 ", " + answer.trimmed().toStdString());
    return QJsonDocument::fromJson(answer).object();
}

void GatewayEmulator::setLatency(int ms) const
{
    control("PUT", "/_emulator/latency?ms=" + QByteArray::number(ms));
}

void GatewayEmulator::advanceClock(qint64 ms) const
{
    command("POST", "/_emulator/clock?advance_ms=" + QByteArray::number(ms));
}

QJsonObject GatewayEmulator::clock() const
{
    return QJsonDocument::fromJson(control("GET", "/_emulator/clock")).object();
}

void GatewayEmulator::setIgnoreSchedule(bool ignore) const
{
    command("PUT", ignore ? "/_emulator/schedule?ignore=1" : "/_emulator/schedule?ignore=0");
}

int GatewayEmulator::pending() const
{
    const QJsonObject answer = QJsonDocument::fromJson(control("GET", "/_emulator/pending")).object();
    // toInt() alone would turn a missing or malformed count into 0, which a waiting test would
    // take for nothing pending.
    if (!answer.value(u"pending"_s).isDouble())
        throw std::runtime_error("emulator pending count is not a number");
    return answer.value(u"pending"_s).toInt();
}
