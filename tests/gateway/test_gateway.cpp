// The gateway client against the real emulator over TLS: the form body, the
// request as the server sees it, the answers, the connection reuse and the
// transport failures; and the sms-check tool built on the client.

#include "GatewayEmulator.h"
#include "messaging/gateway/SmsGateway.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <curl/curl.h>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString kFrom = u"+15555550199"_s;

QJsonObject parseObject(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// All values of a header in a recorded request, matched without regard to case.
QStringList headerValues(const QJsonObject& request, const QString& name)
{
    QStringList values;
    for (const QJsonValue& pair : request.value(u"headers"_s).toArray()) {
        const QJsonArray nameValue = pair.toArray();
        if (nameValue.at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            values << nameValue.at(1).toString();
    }
    return values;
}

QStringList headerNames(const QJsonObject& request)
{
    QStringList names;
    for (const QJsonValue& pair : request.value(u"headers"_s).toArray())
        names << pair.toArray().at(0).toString().toLower();
    return names;
}

// A loopback port nobody listens on.
int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = server.serverPort();
    server.close();
    return port;
}

QString messagesPath(const GatewayEmulator& emulator)
{
    return u"/2010-04-01/Accounts/"_s + emulator.options().sid + u"/Messages.json"_s;
}

// An authenticated GET of the API, answered 200 with a JSON object.
QJsonObject getObject(const GatewayEmulator& emulator, const QString& pathAndQuery)
{
    int status = 0;
    const QByteArray body = emulator.get(pathAndQuery.toUtf8(), &status);
    if (status != 200)
        qWarning("GET %s: %d %s", qPrintable(pathAndQuery), status, body.constData());
    return status == 200 ? QJsonDocument::fromJson(body).object() : QJsonObject();
}

QStringList sids(const QJsonArray& resources)
{
    QStringList out;
    for (const QJsonValue& v : resources)
        out << v.toObject().value(u"sid"_s).toString();
    return out;
}

QString expectedLastError(const QJsonObject& recorded)
{
    return u"HTTP result "_s + QString::number(recorded.value(u"status"_s).toInt()) + u':' +
           recorded.value(u"response"_s).toString();
}

} // namespace

Q_DECLARE_METATYPE(GatewayStage)

class TestGateway : public QObject
{
    Q_OBJECT

private:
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

private slots:
    void initTestCase()
    {
        m_emulator = std::make_unique<GatewayEmulator>();
        m_emulator->start();
    }
    void cleanupTestCase() { m_emulator.reset(); }
    void init() { m_emulator->clearRequests(); }

    // --- the form body, offline --------------------------------------------

    void formBody_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("worked example") << QStringList{u"To=+15555550100"_s, u"From=+15555550199"_s,
                                                       u"Body=Hi there"_s}
                                        << QByteArray("Body=Hi%20there&From=%2B15555550199&To=%2B15555550100");
        QTest::newRow("space is %20") << QStringList{u"Body=two words"_s} << QByteArray("Body=two%20words");
        QTest::newRow("Korean over UTF-8") << QStringList{u"Body=한"_s} << QByteArray("Body=%ED%95%9C");
        QTest::newRow("CR LF") << QStringList{u"Body=a\r\nb"_s} << QByteArray("Body=a%0D%0Ab");
        QTest::newRow("plus") << QStringList{u"To=+1"_s} << QByteArray("To=%2B1");
        QTest::newRow("tilde") << QStringList{u"Body=~"_s} << QByteArray("Body=%7E");
        QTest::newRow("unreserved kept") << QStringList{u"Body=AZaz09-._"_s} << QByteArray("Body=AZaz09-._");
        QTest::newRow("reserved encoded") << QStringList{u"Body=*'!()/=&%"_s}
                                          << QByteArray("Body=%2A%27%21%28%29%2F%3D%26%25");
        QTest::newRow("four-byte character") << QStringList{u"Body=😀"_s} << QByteArray("Body=%F0%9F%98%80");
        QTest::newRow("sorted without regard to case")
            << QStringList{u"To=1"_s, u"mediaUrl=u"_s, u"From=2"_s, u"Body=b"_s}
            << QByteArray("Body=b&From=2&mediaUrl=u&To=1");
        QTest::newRow("no entries") << QStringList{} << QByteArray();
    }
    void formBody()
    {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, expected);
        QCOMPARE(TBaseSMSGateway::BuildFormBody(entries), expected);
    }

    void requestParamRules()
    {
        TTwilioSMS client;
        client.SetRequestParam(u"To"_s, u"+1"_s);
        client.SetRequestParam(u"Tox"_s, u"x"_s);
        client.SetRequestParam(u"Body"_s, u"a=b"_s);
        QCOMPARE(client.RequestParams(), (QStringList{u"To=+1"_s, u"Tox=x"_s, u"Body=a=b"_s}));

        client.SetRequestParam(u"To"_s, u"+2"_s); // replaced where it stands
        QCOMPARE(client.RequestParams(), (QStringList{u"To=+2"_s, u"Tox=x"_s, u"Body=a=b"_s}));

        client.SetRequestParam(u"To"_s, QString()); // removed, and only that one
        QCOMPARE(client.RequestParams(), (QStringList{u"Tox=x"_s, u"Body=a=b"_s}));

        client.SetRequestParam(u"From"_s, QString()); // absent: nothing happens
        QCOMPARE(client.RequestParams(), (QStringList{u"Tox=x"_s, u"Body=a=b"_s}));
        // A value holding "=" is encoded whole.
        QCOMPARE(TBaseSMSGateway::BuildFormBody(client.RequestParams()), QByteArray("Body=a%3Db&Tox=x"));
    }

    void credentialsTrim_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("spaces") << u"  AC1  "_s << u"AC1"_s;
        QTest::newRow("tab and line breaks") << u"\tAC1\r\n"_s << u"AC1"_s;
        QTest::newRow("control characters") << u"\x01""AC1\x1f"_s << u"AC1"_s;
        QTest::newRow("inner blank kept") << u" A C "_s << u"A C"_s;
        QTest::newRow("no-break space is above U+0020") << u"\u00A0AC1"_s << u"\u00A0AC1"_s;
        QTest::newRow("only blanks") << u" \t "_s << QString();
    }
    void credentialsTrim()
    {
        QFETCH(QString, stored);
        QFETCH(QString, trimmed);
        TGatewayApp app;
        app.setKey(stored);
        app.setSecret(stored);
        app.setName(stored);
        QCOMPARE(app.Key(), trimmed);
        QCOMPARE(app.Secret(), trimmed);
        QCOMPARE(app.Name(), stored);
    }

    // --- sends against the emulator ----------------------------------------

    void sends_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errorCode"); // 0: accepted
        QTest::addColumn<QByteArray>("form");

        QTest::newRow("accepted") << u"+15555550100"_s << u"Hi there"_s << true << 201 << 0
                                  << QByteArray("Body=Hi%20there&From=%2B15555550199&To=%2B15555550100");
        QTest::newRow("Korean with a line break")
            << u"+15555550100"_s << u"한\r\n회신번호: 2135550100"_s << true << 201 << 0
            << QByteArray("Body=%ED%95%9C%0D%0A%ED%9A%8C%EC%8B%A0%EB%B2%88%ED%98%B8%3A%202135550100"
                          "&From=%2B15555550199&To=%2B15555550100");
        QTest::newRow("number without plus") << u"15555550100"_s << u"Hi"_s << false << 400 << 21211
                                             << QByteArray("Body=Hi&From=%2B15555550199&To=15555550100");
        QTest::newRow("number not trimmed")
            << u"+1 555 555 0100 "_s << u"Hi"_s << false << 400 << 21211
            << QByteArray("Body=Hi&From=%2B15555550199&To=%2B1%20555%20555%200100%20");
        QTest::newRow("empty number left out") << QString() << u"Hi"_s << false << 400 << 21604
                                               << QByteArray("Body=Hi&From=%2B15555550199");
        QTest::newRow("empty body left out") << u"+15555550100"_s << QString() << false << 400 << 21602
                                             << QByteArray("From=%2B15555550199&To=%2B15555550100");
        QTest::newRow("test number: invalid") << u"+15005550001"_s << u"Hi"_s << false << 400 << 21211
                                              << QByteArray("Body=Hi&From=%2B15555550199&To=%2B15005550001");
        QTest::newRow("test number: unsubscribed")
            << u"+15005550004"_s << u"Hi"_s << false << 400 << 21610
            << QByteArray("Body=Hi&From=%2B15555550199&To=%2B15005550004");
        QTest::newRow("test number: not mobile") << u"+15005550009"_s << u"Hi"_s << false << 400 << 21614
                                                 << QByteArray("Body=Hi&From=%2B15555550199&To=%2B15005550009");
    }
    void sends()
    {
        QFETCH(QString, to);
        QFETCH(QString, body);
        QFETCH(bool, accepted);
        QFETCH(int, status);
        QFETCH(int, errorCode);
        QFETCH(QByteArray, form);

        TTwilioSMS client;
        configure(client, *m_emulator);
        QCOMPARE(client.LastError(), QString());
        QCOMPARE(client.SendSMS(to, body), accepted);

        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));
        QCOMPARE(recorded.value(u"body"_s).toString().toUtf8(), form);
        QCOMPARE(recorded.value(u"status"_s).toInt(), status);
        QCOMPARE(client.LastError(), expectedLastError(recorded));
        QVERIFY(client.LastError().startsWith(u"HTTP result "_s + QString::number(status) + u':'));

        const QJsonObject answer = parseObject(recorded.value(u"response"_s).toString());
        if (errorCode == 0) {
            QCOMPARE(answer.value(u"status"_s).toString(), u"queued"_s);
            QCOMPARE(answer.value(u"to"_s).toString(), to);
            QCOMPARE(answer.value(u"from"_s).toString(), kFrom);
            QCOMPARE(answer.value(u"body"_s).toString(), body);
            QVERIFY(QRegularExpression(u"^SM[0-9a-f]{32}$"_s).match(answer.value(u"sid"_s).toString()).hasMatch());
        } else {
            QCOMPARE(answer.value(u"code"_s).toInt(), errorCode);
            QCOMPARE(answer.value(u"status"_s).toInt(), status);
            QVERIFY(!answer.value(u"message"_s).toString().isEmpty());
            QCOMPARE(answer.value(u"more_info"_s).toString(),
                     u"https://www.twilio.com/docs/errors/"_s + QString::number(errorCode));
        }
    }

    void sendMms()
    {
        TTwilioSMS client;
        configure(client, *m_emulator);
        QVERIFY(client.SendMMS(u"+15555550100"_s, u"Look"_s, u"https://example.com/a b.png"_s));
        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));
        QCOMPARE(recorded.value(u"body"_s).toString(),
                 u"Body=Look&From=%2B15555550199&mediaUrl=https%3A%2F%2Fexample.com%2Fa%20b.png"
                 "&To=%2B15555550100"_s);
    }

    // The request as the server sees it: the one extra header, the agent,
    // basic authentication, and nothing that libcurl would add by itself.
    void requestHeaders()
    {
        TTwilioSMS client;
        configure(client, *m_emulator);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));

        QCOMPARE(recorded.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(recorded.value(u"path"_s).toString(),
                 u"/2010-04-01/Accounts/"_s + m_emulator->options().sid + u"/Messages.json"_s);
        QCOMPARE(headerValues(recorded, u"Content-Type"_s),
                 QStringList{u"application/x-www-form-urlencoded"_s});
        QCOMPARE(headerValues(recorded, u"User-Agent"_s),
                 QStringList{u"Mozilla/5.001 (windows; U; NT4.0; en-US; rv:1.0) Gecko/25250101"_s});
        QCOMPARE(recorded.value(u"auth_user"_s).toString(), m_emulator->options().sid);
        QCOMPARE(headerValues(recorded, u"Content-Length"_s),
                 QStringList{QString::number(recorded.value(u"body"_s).toString().toUtf8().size())});

        QStringList names = headerNames(recorded);
        names.sort();
        QCOMPARE(names, (QStringList{u"authorization"_s, u"content-length"_s, u"content-type"_s, u"host"_s,
                                     u"user-agent"_s}));
    }

    void credentialsTrimmedOnTheWire()
    {
        TTwilioSMS client;
        configure(client, *m_emulator);
        client.App.setKey(u" \t"_s + m_emulator->options().sid + u"\r\n"_s);
        client.App.setSecret(u"  "_s + m_emulator->options().token + u"\n"_s);
        client.App.setName(u" "_s + kFrom + u" "_s);
        QVERIFY2(client.SendSMS(u"+15555550100"_s, u"Hi"_s), qPrintable(client.LastError()));

        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));
        QCOMPARE(recorded.value(u"path"_s).toString(),
                 u"/2010-04-01/Accounts/"_s + m_emulator->options().sid + u"/Messages.json"_s);
        QCOMPARE(recorded.value(u"body"_s).toString(), u"Body=Hi&From=%20%2B15555550199%20&To=%2B15555550100"_s);
    }

    void authenticationRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("path");
        const QString sid = GatewayEmulator::Options().sid;
        const QString token = GatewayEmulator::Options().token;
        QTest::newRow("wrong token") << sid << u"not-the-token"_s
                                     << u"/2010-04-01/Accounts/"_s + sid + u"/Messages.json"_s;
        QTest::newRow("empty key: two slashes") << QString() << token << u"/2010-04-01/Accounts//Messages.json"_s;
    }
    void authenticationRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, secret);
        QFETCH(QString, path);
        TTwilioSMS client;
        configure(client, *m_emulator);
        client.App.setKey(key);
        client.App.setSecret(secret);
        QVERIFY(!client.SendSMS(u"+15555550100"_s, u"Hi"_s));

        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));
        QCOMPARE(recorded.value(u"path"_s).toString(), path);
        QCOMPARE(recorded.value(u"status"_s).toInt(), 401);
        QCOMPARE(client.LastError(), expectedLastError(recorded));
        QCOMPARE(parseObject(recorded.value(u"response"_s).toString()).value(u"code"_s).toInt(), 20003);
    }

    // --- the connection ----------------------------------------------------

    void connectionReused()
    {
        TTwilioSMS client;
        configure(client, *m_emulator);
        QList<long> opened;
        for (int i = 0; i < 4; ++i) {
            QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
            opened << client.ConnectionsOpenedByLastRequest();
        }
        QCOMPARE(opened, (QList<long>{1, 0, 0, 0}));

        const QJsonArray recorded = m_emulator->requests();
        QCOMPARE(recorded.size(), 4);
        const int port = recorded.at(0).toObject().value(u"remote_port"_s).toInt();
        for (const QJsonValue& r : recorded)
            QCOMPARE(r.toObject().value(u"remote_port"_s).toInt(), port);
    }

    // A kept connection that the server has dropped is replaced by a new
    // one instead of failing the send.
    void reconnectsAfterServerRestart()
    {
        GatewayEmulator first;
        first.start();
        TTwilioSMS client;
        configure(client, first);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        QCOMPARE(first.stop(), 0);

        GatewayEmulator::Options again;
        again.port = first.port();
        GatewayEmulator second(again);
        second.start();
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        QCOMPARE(client.ConnectionsOpenedByLastRequest(), 1L);
        const QJsonArray recorded = second.requests();
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded.at(0).toObject().value(u"status"_s).toInt(), 201);
    }

    // The sandbox may run the emulator without TLS; plain HTTP is allowed to
    // this machine only (the refusal elsewhere is among the transport errors).
    void plainHttpToLoopback()
    {
        GatewayEmulator::Options o;
        o.certificate = GatewayEmulator::Certificate::None;
        GatewayEmulator plain(o);
        plain.start();
        TTwilioSMS client;
        configure(client, plain);
        QVERIFY2(client.SendSMS(u"+15555550100"_s, u"Hi"_s), qPrintable(client.LastError()));
        QCOMPARE(plain.requests().size(), 1);
    }

    void transportErrors_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<GatewayStage>("stage");
        QTest::addColumn<int>("code");
        QTest::newRow("connection refused") << u"refused"_s << GatewayStage::Connect << int(CURLE_COULDNT_CONNECT);
        QTest::newRow("certificate for another name")
            << u"othername"_s << GatewayStage::Connect << int(CURLE_PEER_FAILED_VERIFICATION);
        QTest::newRow("certificate not trusted")
            << u"untrusted"_s << GatewayStage::Connect << int(CURLE_PEER_FAILED_VERIFICATION);
        QTest::newRow("CA file missing") << u"cafile"_s << GatewayStage::CreateRequest
                                         << int(CURLE_SSL_CACERT_BADFILE);
        QTest::newRow("plain HTTP to another host")
            << u"cleartext"_s << GatewayStage::CreateRequest << int(CURLE_UNSUPPORTED_PROTOCOL);
        QTest::newRow("no answer in time") << u"timeout"_s << GatewayStage::ReadStatus
                                           << int(CURLE_OPERATION_TIMEDOUT);
    }
    void transportErrors()
    {
        QFETCH(QString, fault);
        QFETCH(GatewayStage, stage);
        QFETCH(int, code);

        TTwilioSMS client;
        configure(client, *m_emulator);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        const QString before = client.LastError();
        QVERIFY(!before.isEmpty());

        std::unique_ptr<GatewayEmulator> other;
        if (fault == u"refused"_s) {
            client.setTwilioBaseAddress(u"https://127.0.0.1:"_s + QString::number(closedPort()));
        } else if (fault == u"othername"_s) {
            GatewayEmulator::Options o;
            o.certificate = GatewayEmulator::Certificate::OtherName;
            other = std::make_unique<GatewayEmulator>(o);
            other->start();
            configure(client, *other);
        } else if (fault == u"untrusted"_s) {
            client.setCaFile(QString());
        } else if (fault == u"cafile"_s) {
            client.setCaFile(u"/nonexistent/merolin-ca.pem"_s);
        } else if (fault == u"cleartext"_s) {
            // An address literal, so that not even a name lookup leaves the machine.
            client.setTwilioBaseAddress(u"http://192.0.2.1"_s);
            client.setTimeouts(std::chrono::milliseconds(200), std::chrono::milliseconds(500));
        } else if (fault == u"timeout"_s) {
            GatewayEmulator::Options o;
            o.latencyMs = 3000;
            other = std::make_unique<GatewayEmulator>(o);
            other->start();
            configure(client, *other);
            client.setTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(300));
        }

        bool thrown = false;
        try {
            client.SendSMS(u"+15555550100"_s, u"Hi"_s);
        } catch (const GatewayTransportError& e) {
            thrown = true;
            QCOMPARE(e.stage(), stage);
            QCOMPARE(e.code(), code);
            const QString description = QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
            QCOMPARE(e.description(), description);
            QVERIFY2(e.message().contains(GatewayTransportError::stageText(stage)), qPrintable(e.message()));
            QVERIFY2(e.message().contains(u"curl "_s + QString::number(code) + u": "_s + description),
                     qPrintable(e.message()));
            QVERIFY(!e.message().contains(m_emulator->options().token));
        }
        QVERIFY(thrown);
        QCOMPARE(client.LastError(), before);

        // The client stays usable once the fault is gone.
        configure(client, *m_emulator);
        client.setTimeouts(TBaseSMSGateway::DefaultConnectTimeout, TBaseSMSGateway::DefaultTotalTimeout);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
    }

    // --- the emulator's own promises ---------------------------------------

    void emulatorSegments_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("segments");
        QTest::newRow("GSM-7 160") << QString(160, u'a') << u"1"_s;
        QTest::newRow("GSM-7 161") << QString(161, u'a') << u"2"_s;
        QTest::newRow("GSM-7 306") << QString(306, u'a') << u"2"_s;
        QTest::newRow("GSM-7 307") << QString(307, u'a') << u"3"_s;
        QTest::newRow("GSM-7 accented letter") << QString(160, u'é') << u"1"_s;
        QTest::newRow("GSM-7 escape pairs 80") << QString(80, u'{') << u"1"_s;
        QTest::newRow("GSM-7 escape pairs 81") << QString(81, u'{') << u"2"_s;
        QTest::newRow("UCS-2 70") << QString(70, u'한') << u"1"_s;
        QTest::newRow("UCS-2 71") << QString(71, u'한') << u"2"_s;
        QTest::newRow("UCS-2 134") << QString(134, u'한') << u"2"_s;
        QTest::newRow("UCS-2 135") << QString(135, u'한') << u"3"_s;
        QTest::newRow("UCS-2 by one letter") << QString(159, u'a') + u"ê"_s << u"3"_s;
    }
    void emulatorSegments()
    {
        QFETCH(QString, body);
        QFETCH(QString, segments);
        TTwilioSMS client;
        configure(client, *m_emulator);
        QVERIFY(client.SendSMS(u"+15555550100"_s, body));
        const QString json = client.LastError().mid(QStringLiteral("HTTP result 201:").size());
        QCOMPARE(parseObject(json).value(u"num_segments"_s).toString(), segments);
        QCOMPARE(parseObject(json).value(u"body"_s).toString(), body);
    }

    void emulatorRecordHidesToken()
    {
        TTwilioSMS client;
        configure(client, *m_emulator);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        const QByteArray raw = m_emulator->requestsRaw();
        QJsonObject recorded;
        QVERIFY(onlyRequest(recorded));
        QCOMPARE(headerValues(recorded, u"Authorization"_s), QStringList{u"(hidden)"_s});
        const QByteArray token = m_emulator->options().token.toUtf8();
        QVERIFY(!raw.contains(token));
        QVERIFY(!raw.contains(QByteArray(m_emulator->options().sid.toUtf8() + ':' + token).toBase64()));
    }

    // Past --error-after every message request gets the error, with the body
    // the service or a proxy before it would send; the message is kept only
    // with --error-creates 1.
    void emulatorErrorAfter_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("creates");
        QTest::addColumn<QString>("html"); // the proxy's page; empty: a JSON error
        QTest::addColumn<int>("code");
        QTest::newRow("500 created") << 500 << true << QString() << 20500;
        QTest::newRow("500 not created") << 500 << false << QString() << 20500;
        const QString pages[] = {u"502 Bad Gateway"_s, u"503 Service Unavailable"_s, u"504 Gateway Timeout"_s};
        for (const QString& title : pages) {
            const QString html = u"<html><body><h1>"_s + title + u"</h1></body></html>"_s;
            const int status = title.left(3).toInt();
            QTest::addRow("%d created", status) << status << true << html << 0;
            QTest::addRow("%d not created", status) << status << false << html << 0;
        }
        QTest::newRow("429: JSON, code 20000 + status") << 429 << false << QString() << 20429;
    }
    void emulatorErrorAfter()
    {
        QFETCH(int, status);
        QFETCH(bool, creates);
        QFETCH(QString, html);
        QFETCH(int, code);

        GatewayEmulator::Options o;
        o.errorAfter = 1;
        o.errorStatus = status;
        o.errorCreates = creates;
        GatewayEmulator emulator(o);
        emulator.start();
        TTwilioSMS client;
        configure(client, emulator);
        QVERIFY2(client.SendSMS(u"+15555550100"_s, u"first"_s), qPrintable(client.LastError()));
        for (const QString& body : {u"second"_s, u"third"_s}) {
            QVERIFY(!client.SendSMS(u"+15555550100"_s, body));
            QVERIFY2(client.LastError().startsWith(u"HTTP result "_s + QString::number(status) + u':'),
                     qPrintable(client.LastError()));
        }

        const QJsonArray recorded = emulator.requests();
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(recorded.at(0).toObject().value(u"status"_s).toInt(), 201);
        const QJsonObject failed = recorded.at(2).toObject();
        QCOMPARE(failed.value(u"status"_s).toInt(), status);
        QCOMPARE(client.LastError(), expectedLastError(failed));
        const QString response = failed.value(u"response"_s).toString();
        if (!html.isEmpty()) {
            QCOMPARE(response, html);
        } else {
            const QJsonObject answer = parseObject(response);
            QCOMPARE(answer.value(u"code"_s).toInt(), code);
            QCOMPARE(answer.value(u"status"_s).toInt(), status);
            QCOMPARE(answer.value(u"more_info"_s).toString(),
                     u"https://www.twilio.com/docs/errors/"_s + QString::number(code));
        }

        QStringList kept;
        for (const QJsonValue& m : emulator.messages())
            kept << m.toObject().value(u"body"_s).toString();
        const QStringList expected =
            creates ? QStringList{u"first"_s, u"second"_s, u"third"_s} : QStringList{u"first"_s};
        QCOMPARE(kept, expected);
    }

    // The list comes a page at a time, newest first, through next_page_uri
    // exactly as given, filters kept; with --list-lag-ms a new message shows
    // in the list only later, though it can be fetched at once.
    void emulatorPagingAndLag()
    {
        GatewayEmulator::Options o;
        o.listLagMs = 1000;
        o.statusStepMs = 30000; // all still queued, with date_sent null
        GatewayEmulator emulator(o);
        emulator.start();
        TTwilioSMS client;
        configure(client, emulator);
        const QString to = u"+15555550100"_s;
        for (int i = 0; i < 45; ++i) {
            QVERIFY(client.SendSMS(to, u"m"_s + QString::number(i)));
            if (i % 15 == 0) // others in between, which the pages must leave out
                QVERIFY(client.SendSMS(u"+15555550177"_s, u"other"_s));
        }
        QStringList expected;
        for (const QJsonValue& m : emulator.messages())
            if (m.toObject().value(u"to"_s).toString() == to)
                expected.prepend(m.toObject().value(u"sid"_s).toString());
        QCOMPARE(expected.size(), 45);
        QTest::qWait(o.listLagMs + 100);

        QStringList listed;
        QString next = messagesPath(emulator) + u"?To=%2B15555550100&PageSize=20"_s;
        const int pages[][3] = {{0, 0, 19}, {1, 20, 39}, {2, 40, 44}}; // page, start, end
        for (const auto& [page, start, end] : pages) {
            QVERIFY2(!next.isEmpty(), "next_page_uri null too early");
            const QJsonObject answer = getObject(emulator, next);
            QCOMPARE(answer.value(u"page"_s).toInt(), page);
            QCOMPARE(answer.value(u"start"_s).toInt(), start);
            QCOMPARE(answer.value(u"end"_s).toInt(), end);
            const QJsonArray messages = answer.value(u"messages"_s).toArray();
            for (const QJsonValue& m : messages) {
                QCOMPARE(m.toObject().value(u"status"_s).toString(), u"queued"_s);
                QVERIFY(m.toObject().value(u"date_sent"_s).isNull());
            }
            listed += sids(messages);
            next = answer.value(u"next_page_uri"_s).toString();
            if (!next.isEmpty()) {
                QVERIFY2(next.startsWith(messagesPath(emulator) + u"?To=%2B15555550100&PageSize=20&"_s),
                         qPrintable(next));
                QVERIFY2(next.endsWith(u"&PageToken=PA"_s + listed.last()), qPrintable(next));
            }
        }
        QCOMPARE(next, QString());
        QCOMPARE(listed, expected);

        int status = 0;
        const QByteArray refused = emulator.get(
            (messagesPath(emulator) + u"?PageSize=20&Page=1&PageToken=PASM00000000000000000000000000000000"_s)
                .toUtf8(),
            &status);
        QCOMPARE(status, 400);
        QCOMPARE(QJsonDocument::fromJson(refused).object().value(u"code"_s).toInt(), 20001);

        QVERIFY(client.SendSMS(to, u"new"_s));
        const QString sid = parseObject(client.LastError().mid(QStringLiteral("HTTP result 201:").size()))
                                .value(u"sid"_s)
                                .toString();
        const QString firstPage = messagesPath(emulator) + u"?To=%2B15555550100&PageSize=1"_s;
        QCOMPARE(sids(getObject(emulator, firstPage).value(u"messages"_s).toArray()), QStringList{expected.first()});
        QCOMPARE(getObject(emulator, messagesPath(emulator).chopped(5) + u'/' + sid + u".json"_s)
                     .value(u"sid"_s)
                     .toString(),
                 sid);
        QTRY_COMPARE_WITH_TIMEOUT(sids(getObject(emulator, firstPage).value(u"messages"_s).toArray()),
                                  QStringList{sid}, 5000);
    }

    // A person's keyword on one of the organisation's numbers refuses that
    // number's later sends to them with 21610, until they opt in again.
    void emulatorOptOut_data()
    {
        QTest::addColumn<QStringList>("received"); // from the person to the organisation, in order
        QTest::addColumn<QString>("organisation");
        QTest::addColumn<bool>("refused");
        const QString longCode = u"+12135550100"_s;
        const QString tollFree = u"+18445550100"_s;
        QTest::newRow("STOP") << QStringList{u"STOP"_s} << longCode << true;
        QTest::newRow("blanks and case") << QStringList{u" stop "_s} << longCode << true;
        QTest::newRow("another keyword") << QStringList{u"Unsubscribe"_s} << longCode << true;
        QTest::newRow("not the whole body") << QStringList{u"Stop please"_s} << longCode << false;
        QTest::newRow("STOP, then a message") << QStringList{u"STOP"_s, u"Hello"_s} << longCode << true;
        QTest::newRow("STOP, then START") << QStringList{u"STOP"_s, u"START"_s} << longCode << false;
        QTest::newRow("STOP, then YES on a long code")
            << QStringList{u"STOP"_s, u"YES"_s} << longCode << false;
        QTest::newRow("STOP, then YES on a toll-free number")
            << QStringList{u"STOP"_s, u"YES"_s} << tollFree << true;
        QTest::newRow("START, then STOP") << QStringList{u"START"_s, u"STOP"_s} << longCode << true;
    }
    void emulatorOptOut()
    {
        QFETCH(QStringList, received);
        QFETCH(QString, organisation);
        QFETCH(bool, refused);

        m_emulator->clearMessages(); // with the opt-outs of the rows before
        const QString person = u"+12135550143"_s;
        for (const QString& body : received)
            m_emulator->addInbound(person, organisation, body);

        TTwilioSMS client;
        configure(client, *m_emulator);
        // The opt-out holds for its pair of numbers only.
        client.App.setName(u"+12135550199"_s);
        QVERIFY2(client.SendSMS(person, u"Hi"_s), qPrintable(client.LastError()));
        client.App.setName(organisation);
        QVERIFY2(client.SendSMS(u"+12135550144"_s, u"Hi"_s), qPrintable(client.LastError()));

        QCOMPARE(client.SendSMS(person, u"Hi"_s), !refused);
        if (refused) {
            const QString prefix = u"HTTP result 400:"_s;
            QVERIFY2(client.LastError().startsWith(prefix), qPrintable(client.LastError()));
            const QJsonObject answer = parseObject(client.LastError().mid(prefix.size()));
            QCOMPARE(answer.value(u"code"_s).toInt(), 21610);
            QCOMPARE(answer.value(u"message"_s).toString(), u"Attempt to send to unsubscribed recipient"_s);
        }
        QCOMPARE(m_emulator->messages().size(), received.size() + 2 + (refused ? 0 : 1));
    }

    // Received messages share the store with sent ones: one list, newest
    // first, filtered and paged alike; fetched by sid; shown and cleared by
    // the control paths; the posts that add them are not recorded.
    void emulatorReceivedListed()
    {
        GatewayEmulator::Options o;
        o.statusStepMs = 0; // sent ones are delivered at once, never "received"
        o.listLagMs = 1000;
        GatewayEmulator emulator(o);
        emulator.start();
        TTwilioSMS client;
        configure(client, emulator);
        const QRegularExpression rfc2822(
            u"^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} \\+0000$"_s);

        QStringList received; // sids, oldest first
        for (int i = 0; i < 5; ++i) {
            const QString person = u"+1213555014"_s + QString::number(i);
            const QString body = i == 1   ? u"a+b & c=d%20, 네"_s
                                 : i == 2 ? QString(71, u'한')
                                          : u"답장 "_s + QString::number(i);
            const QJsonObject r = emulator.addInbound(person, kFrom, body);
            QCOMPARE(r.value(u"direction"_s).toString(), u"inbound"_s);
            QCOMPARE(r.value(u"status"_s).toString(), u"received"_s);
            QVERIFY(r.value(u"error_code"_s).isNull());
            QCOMPARE(r.value(u"from"_s).toString(), person);
            QCOMPARE(r.value(u"to"_s).toString(), kFrom);
            QCOMPARE(r.value(u"body"_s).toString(), body);
            QCOMPARE(r.value(u"num_segments"_s).toString(), i == 2 ? u"2"_s : u"1"_s);
            QVERIFY(rfc2822.match(r.value(u"date_created"_s).toString()).hasMatch());
            received << r.value(u"sid"_s).toString();
            QVERIFY(QRegularExpression(u"^SM[0-9a-f]{32}$"_s).match(received.last()).hasMatch());
            QVERIFY2(client.SendSMS(person, u"reply"_s), qPrintable(client.LastError()));
        }
        emulator.addInbound(u"+12135550140"_s, u"+12135550199"_s, u"to another number"_s);
        QCOMPARE(emulator.requests().size(), 5); // the sends only

        const QString fetchPath = messagesPath(emulator).chopped(5) + u'/' + received.last() + u".json"_s;
        QCOMPARE(getObject(emulator, fetchPath).value(u"direction"_s).toString(), u"inbound"_s);
        const QString firstPage = messagesPath(emulator) + u"?To=%2B15555550199&PageSize=2"_s;
        QVERIFY(
            !sids(getObject(emulator, firstPage).value(u"messages"_s).toArray()).contains(received.last()));
        QTRY_COMPARE_WITH_TIMEOUT(
            sids(getObject(emulator, firstPage).value(u"messages"_s).toArray()).value(0), received.last(),
            5000);

        QStringList listed;
        QList<int> pageSizes;
        QString next = firstPage;
        while (!next.isEmpty() && pageSizes.size() < 10) {
            const QJsonObject answer = getObject(emulator, next);
            const QJsonArray messages = answer.value(u"messages"_s).toArray();
            for (const QJsonValue& m : messages) {
                QCOMPARE(m.toObject().value(u"direction"_s).toString(), u"inbound"_s);
                QCOMPARE(m.toObject().value(u"status"_s).toString(), u"received"_s);
            }
            pageSizes << int(messages.size());
            listed += sids(messages);
            next = answer.value(u"next_page_uri"_s).toString();
        }
        QCOMPARE(pageSizes, (QList<int>{2, 2, 1}));
        QStringList newestFirst = received;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QCOMPARE(listed, newestFirst);

        // Sent and received interleave in the order they came.
        QStringList directions;
        QStringList all;
        for (const QJsonValue& m : emulator.messages()) {
            directions << m.toObject().value(u"direction"_s).toString();
            all.prepend(m.toObject().value(u"sid"_s).toString());
        }
        QStringList expected;
        for (int i = 0; i < 5; ++i)
            expected << u"inbound"_s << u"outbound-api"_s;
        QCOMPARE(directions, expected << u"inbound"_s);
        QTRY_COMPARE_WITH_TIMEOUT(
            sids(getObject(emulator, messagesPath(emulator)).value(u"messages"_s).toArray()), all, 5000);
        const QJsonArray fromPerson = getObject(emulator, messagesPath(emulator) + u"?From=%2B12135550142"_s)
                                          .value(u"messages"_s)
                                          .toArray();
        QCOMPARE(sids(fromPerson), QStringList{received.at(2)});

        emulator.clearMessages();
        QCOMPARE(emulator.messages().size(), 0);
        int status = 0;
        emulator.get(fetchPath.toUtf8(), &status);
        QCOMPARE(status, 404);
    }

    // --inbound: received before the start, in the order given, the body
    // whole past the second comma, and a STOP among them counts.
    void emulatorInboundAtStart()
    {
        GatewayEmulator::Options o;
        o.inbound =
            QStringList{u"+12135550143,+15005550006,Yes, I'll come, with two friends"_s,
                        u"+12135550144,+15005550006,STOP"_s, u"+12135550145,+15005550006,감사합니다"_s};
        GatewayEmulator emulator(o);
        emulator.start();
        const QJsonArray kept = emulator.messages();
        QCOMPARE(kept.size(), o.inbound.size());
        for (int i = 0; i < kept.size(); ++i) {
            const QJsonObject m = kept.at(i).toObject();
            const QStringList given = o.inbound.at(i).split(u',');
            QCOMPARE(m.value(u"from"_s).toString(), given.at(0));
            QCOMPARE(m.value(u"to"_s).toString(), given.at(1));
            QCOMPARE(m.value(u"body"_s).toString(), given.mid(2).join(u','));
            QCOMPARE(m.value(u"direction"_s).toString(), u"inbound"_s);
            QCOMPARE(m.value(u"status"_s).toString(), u"received"_s);
        }

        TTwilioSMS client;
        configure(client, emulator);
        client.App.setName(u"+15005550006"_s);
        QVERIFY2(client.SendSMS(u"+12135550143"_s, u"Hi"_s), qPrintable(client.LastError()));
        QVERIFY(!client.SendSMS(u"+12135550144"_s, u"Hi"_s));
        QVERIFY2(client.LastError().contains(u"21610"_s), qPrintable(client.LastError()));
    }

    void emulatorInboundFlagRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("FROM without plus") << u"12135550143,+15005550006,Hi"_s;
        QTest::newRow("TO with a letter") << u"+12135550143,+1500555000x,Hi"_s;
        QTest::newRow("FROM empty") << u",+15005550006,Hi"_s;
        QTest::newRow("no body") << u"+12135550143,+15005550006"_s;
    }
    void emulatorInboundFlagRefused()
    {
        QFETCH(QString, value);
        QProcess process;
        process.start(GatewayEmulator::emulatorPath(),
                      {u"--sid"_s, u"AC1"_s, u"--token"_s, u"t"_s, u"--inbound"_s, value});
        QVERIFY(process.waitForFinished(10000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 2, qPrintable(err));
        QVERIFY2(err.contains(u"--inbound"_s) && err.contains(u"usage:"_s), qPrintable(err));
        QVERIFY(process.readAllStandardOutput().isEmpty()); // never listened
    }

    void emulatorInboundRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("body");
        QTest::newRow("From without plus") << u"12135550143"_s << kFrom << u"Hi"_s;
        QTest::newRow("To with a space") << u"+12135550143"_s << u"+1 5555550199"_s << u"Hi"_s;
        QTest::newRow("From empty") << QString() << kFrom << u"Hi"_s;
        QTest::newRow("Body empty") << u"+12135550143"_s << kFrom << QString();
    }
    void emulatorInboundRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, body);
        m_emulator->clearMessages();
        QString refusal;
        try {
            m_emulator->addInbound(from, to, body);
        } catch (const std::runtime_error& e) {
            refusal = QString::fromUtf8(e.what());
        }
        QVERIFY2(refusal.contains(u"status 400"_s), qPrintable(refusal));
        QCOMPARE(m_emulator->messages().size(), 0);
    }

    // Requests sleeping in the latency count until answered; hung ones for good.
    void emulatorPending()
    {
        GatewayEmulator::Options o;
        o.hangAfter = 0;
        GatewayEmulator emulator(o);
        emulator.start();
        QCOMPARE(emulator.pending(), 0);

        emulator.setLatency(1000);
        int status = 0;
        std::jthread slow([&] { // joined on any early return too
            try {
                emulator.get(messagesPath(emulator).toUtf8(), &status);
            } catch (const std::exception&) {
                status = -1;
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(emulator.pending(), 1, 5000);
        slow.join();
        QCOMPARE(status, 200);
        QCOMPARE(emulator.pending(), 0);

        emulator.setLatency(0);
        TTwilioSMS client;
        configure(client, emulator);
        client.setTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(300));
        QVERIFY_THROWS_EXCEPTION(GatewayTransportError, client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        QCOMPARE(emulator.pending(), 1);
    }

    // SIGTERM ends it promptly with code 0, even with a client's connection
    // still open.
    void emulatorStopsCleanly()
    {
        GatewayEmulator emulator;
        emulator.start();
        TTwilioSMS client;
        configure(client, emulator);
        QVERIFY(client.SendSMS(u"+15555550100"_s, u"Hi"_s));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(emulator.stop(), 0);
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    // --- sms-check ---------------------------------------------------------

    void smsCheck_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("changedVariable"); // "NAME=value", or "NAME" to remove it
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stderrContains");
        QTest::addColumn<int>("requests");

        const QStringList ok{u"--to"_s, u"+15555550100"_s, u"--text"_s, u"점검 message"_s};
        QTest::newRow("accepted") << ok << QString() << 0 << QString() << 1;
        QTest::newRow("refused") << QStringList{u"--to"_s, u"+15005550009"_s, u"--text"_s, u"x"_s} << QString()
                                 << 1 << QString() << 1;
        QTest::newRow("transport error")
            << ok << u"TWILIO_BASE_ADDRESS=https://127.0.0.1:"_s + QString::number(closedPort()) << 2
            << u"curl 7"_s << 0;
        QTest::newRow("variable missing") << ok << u"TWILIO_FROM"_s << 2 << u"TWILIO_FROM"_s << 0;
        QTest::newRow("argument missing") << QStringList{u"--to"_s, u"+15555550100"_s} << QString() << 2
                                          << u"usage"_s << 0;
    }
    void smsCheck()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, changedVariable);
        QFETCH(int, exitCode);
        QFETCH(QString, stderrContains);
        QFETCH(int, requests);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TWILIO_ACCOUNT_SID"_s, m_emulator->options().sid);
        env.insert(u"TWILIO_AUTH_TOKEN"_s, m_emulator->options().token);
        env.insert(u"TWILIO_FROM"_s, kFrom);
        env.insert(u"TWILIO_BASE_ADDRESS"_s, m_emulator->baseAddress());
        env.insert(u"TWILIO_CA_FILE"_s, m_emulator->caFile());
        if (changedVariable.contains(u'='))
            env.insert(changedVariable.section(u'=', 0, 0), changedVariable.section(u'=', 1));
        else if (!changedVariable.isEmpty())
            env.remove(changedVariable);

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(MEROLIN_SMS_CHECK), args);
        QVERIFY(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
        if (!stderrContains.isEmpty())
            QVERIFY2(err.contains(stderrContains), qPrintable(err));
        QVERIFY(!err.contains(m_emulator->options().token));

        const QJsonArray recorded = m_emulator->requests();
        QCOMPARE(recorded.size(), requests);
        if (requests == 1) {
            const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
            QVERIFY(!lines.isEmpty());
            QCOMPARE(lines.last(), expectedLastError(recorded.at(0).toObject()));
        }
    }
};

QTEST_GUILESS_MAIN(TestGateway)
#include "test_gateway.moc"
