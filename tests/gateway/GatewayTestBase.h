#pragma once

// What the gateway's test programs share: the emulator over TLS, a client set
// up for it, and readers of the requests it recorded.

#include "GatewayEmulator.h"
#include "messaging/gateway/SmsGateway.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <memory>

using namespace Qt::StringLiterals;

inline const QString kFrom = u"+15555550199"_s;

inline QJsonObject parseObject(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// All values of a header in a recorded request, matched without regard to case.
inline QStringList headerValues(const QJsonObject& request, const QString& name)
{
    QStringList values;
    for (const QJsonValue& pair : request.value(u"headers"_s).toArray()) {
        const QJsonArray nameValue = pair.toArray();
        if (nameValue.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            values << nameValue.at(1).toString();
    }
    return values;
}

inline QStringList headerNames(const QJsonObject& request)
{
    QStringList names;
    for (const QJsonValue& pair : request.value(u"headers"_s).toArray())
        names << pair.toArray().at(0).toString().toLower();
    return names;
}

// A loopback port nobody listens on.
inline int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = server.serverPort();
    server.close();
    return port;
}

inline QString messagesPath(const GatewayEmulator& emulator)
{
    return u"/2010-04-01/Accounts/"_s + emulator.options().sid + u"/Messages.json"_s;
}

// An authenticated GET of the API, answered 200 with a JSON object.
inline QJsonObject getObject(const GatewayEmulator& emulator, const QString& pathAndQuery)
{
    int status = 0;
    const QByteArray body = emulator.get(pathAndQuery.toUtf8(), &status);
    if (status != 200)
        qWarning("GET %s: %d %s", qPrintable(pathAndQuery), status, body.constData());
    return status == 200 ? QJsonDocument::fromJson(body).object() : QJsonObject();
}

inline QStringList sids(const QJsonArray& resources)
{
    QStringList out;
    for (const QJsonValue& v : resources)
        out << v.toObject().value(u"sid"_s).toString();
    return out;
}

inline QString expectedLastError(const QJsonObject& recorded)
{
    return u"HTTP result "_s + QString::number(recorded.value(u"status"_s).toInt()) + u':' +
           recorded.value(u"response"_s).toString();
}

// The base of a test class: one emulator for the test program, its record
// cleared before each test.
class GatewayTestBase : public QObject
{
protected:
    void startEmulator()
    {
        m_emulator = std::make_unique<GatewayEmulator>();
        m_emulator->start();
    }
    void stopEmulator() { m_emulator.reset(); }

    std::unique_ptr<GatewayEmulator> m_emulator;

    void configure(TTwilioSMS& client, const GatewayEmulator& emulator) const
    {
        client.App.setKey(emulator.options().sid);
        client.App.setSecret(emulator.options().token);
        client.App.setName(kFrom);
        client.setTwilioBaseAddress(emulator.baseAddress());
        client.setCaFile(emulator.caFile());
    }

    // The one request the emulator recorded since init(); false when there
    // were more or none (nothing may be sent twice).
    bool onlyRequest(QJsonObject& recorded) const
    {
        const QJsonArray all = m_emulator->requests();
        if (all.size() != 1) {
            qWarning("expected one recorded request, found %d", int(all.size()));
            return false;
        }
        recorded = all.at(0).toObject();
        return true;
    }
};
