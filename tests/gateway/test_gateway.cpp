// The gateway client against the real emulator over TLS: the form body, the
// request as the server sees it, the answers, the connection reuse and the
// transport failures.

#include "GatewayTestBase.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <curl/curl.h>

#include <algorithm>
#include <thread>

Q_DECLARE_METATYPE(GatewayStage)

class TestGateway : public GatewayTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { startEmulator(); }
    void cleanupTestCase() { stopEmulator(); }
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
};

QTEST_GUILESS_MAIN(TestGateway)
#include "test_gateway.moc"
