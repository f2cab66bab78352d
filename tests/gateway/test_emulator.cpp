// The gateway emulator's own promises, as the program's tests and the
// sandbox rely on them: segments, the record, errors after a count, paging
// and lag, opt-outs, received messages, pending answers, a clean stop.

#include "GatewayTestBase.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <thread>

class TestEmulator : public GatewayTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { startEmulator(); }
    void cleanupTestCase() { stopEmulator(); }
    void init() { m_emulator->clearRequests(); }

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
};

QTEST_GUILESS_MAIN(TestEmulator)
#include "test_emulator.moc"
