// The gateway emulator's own promises, as the program's tests and the
// sandbox rely on them: segments, the record, errors after a count, paging
// and lag, opt-outs, received messages, scheduled messages and the movable
// clock, pending answers, a clean stop.

#include "GatewayTestBase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <thread>

namespace {

const QString kService = u"MG0123456789abcdef0123456789abcdef"_s;
const QString kOtherService = u"MGfedcba9876543210fedcba9876543210"_s;
const QString kSendAtFormat = u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s;

// A date as the emulator writes it, in the Date header's form or RFC 2822.
QDateTime parseDate(QString text)
{
    if (text.endsWith(u" GMT"_s)) // the RFC 2822 reading wants an offset
        text = text.chopped(3) + u"+0000"_s;
    return QDateTime::fromString(text, Qt::RFC2822Date).toUTC();
}

// The emulator's own now, to the second, so that no test weighs it against
// the machine's clock.
QDateTime emulatorNow(const GatewayEmulator& emulator)
{
    return parseDate(emulator.clock().value(u"now"_s).toString());
}

QByteArray form(const QList<std::pair<QString, QString>>& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields)
        out += (out.isEmpty() ? "" : "&") + name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    return out;
}

struct Answer
{
    int status = 0;
    QJsonObject body;
};

Answer post(const GatewayEmulator& emulator, const QString& path, const QByteArray& fields)
{
    Answer answer;
    answer.body = QJsonDocument::fromJson(emulator.post(path.toUtf8(), fields, &answer.status)).object();
    return answer;
}

QString messagePath(const GatewayEmulator& emulator, const QString& sid)
{
    return messagesPath(emulator).chopped(5) + u'/' + sid + u".json"_s;
}

// A message to `to` from kFrom, scheduled for `sendAt` through kService.
Answer schedule(const GatewayEmulator& emulator, const QString& to, const QDateTime& sendAt)
{
    return post(emulator, messagesPath(emulator),
                form({{u"To"_s, to},
                      {u"From"_s, kFrom},
                      {u"Body"_s, u"Later"_s},
                      {u"MessagingServiceSid"_s, kService},
                      {u"ScheduleType"_s, u"fixed"_s},
                      {u"SendAt"_s, sendAt.toString(kSendAtFormat)}}));
}

Answer cancel(const GatewayEmulator& emulator, const QString& sid,
              const QByteArray& fields = "Status=canceled")
{
    return post(emulator, messagePath(emulator, sid), fields);
}

} // namespace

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

    // --- scheduled messages and the clock -----------------------------------

    // What each scheduling request gets; a refused one keeps nothing.
    // SendAt is the emulator's now plus `ahead` seconds, written in `format`.
    void emulatorScheduleRequests_data()
    {
        QTest::addColumn<QStringList>("known"); // --messaging-service
        QTest::addColumn<QString>("service");   // MessagingServiceSid; empty: not sent
        QTest::addColumn<bool>("from");         // whether From is sent
        QTest::addColumn<QString>("type");      // empty: not sent
        QTest::addColumn<QString>("format");    // of SendAt; empty: not sent
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");      // of a refusal
        QTest::addColumn<QString>("shown"); // the status of an accepted one

        const QStringList known{kService};
        const QString fixed = u"fixed"_s;
        const QString iso = kSendAtFormat;
        const int hour = 3600;
        const int days35 = 35 * 86400;
        QTest::newRow("accepted") << known << kService << true << fixed << iso << hour << 201 << 0
                                  << u"scheduled"_s;
        QTest::newRow("accepted without From")
            << known << kService << false << fixed << iso << hour << 201 << 0 << u"scheduled"_s;
        QTest::newRow("service, no schedule: sent at once")
            << known << kService << true << QString() << QString() << 0 << 201 << 0 << u"queued"_s;
        QTest::newRow("any well-formed service when none is configured")
            << QStringList() << kOtherService << true << fixed << iso << hour << 201 << 0 << u"scheduled"_s;
        QTest::newRow("no service, no From")
            << known << QString() << false << QString() << QString() << 0 << 400 << 21603 << QString();
        QTest::newRow("service too short")
            << known << u"MG0123456789abcdef"_s << true << fixed << iso << hour << 400 << 21705 << QString();
        QTest::newRow("service in capitals") << known << u"MG0123456789ABCDEF0123456789ABCDEF"_s << true
                                             << fixed << iso << hour << 400 << 21705 << QString();
        QTest::newRow("service not one of the configured")
            << known << kOtherService << true << fixed << iso << hour << 400 << 21701 << QString();
        QTest::newRow("schedule without service")
            << known << QString() << true << fixed << iso << hour << 400 << 35118 << QString();
        QTest::newRow("ScheduleType not fixed")
            << known << kService << true << u"recurring"_s << iso << hour << 400 << 35126 << QString();
        QTest::newRow("SendAt missing")
            << known << kService << true << fixed << QString() << 0 << 400 << 35111 << QString();
        QTest::newRow("SendAt with an offset")
            << known << kService << true << fixed << u"yyyy-MM-dd'T'HH:mm:ss'+00:00'"_s << hour << 400
            << 35114 << QString();
        QTest::newRow("SendAt with milliseconds")
            << known << kService << true << fixed << u"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"_s << hour << 400 << 35114
            << QString();
        QTest::newRow("SendAt without Z") << known << kService << true << fixed << u"yyyy-MM-dd'T'HH:mm:ss"_s
                                          << hour << 400 << 35114 << QString();
        QTest::newRow("SendAt past") << known << kService << true << fixed << iso << -60 << 400 << 35114
                                     << QString();
        QTest::newRow("SendAt 890 s ahead")
            << known << kService << true << fixed << iso << 890 << 400 << 35114 << QString();
        QTest::newRow("SendAt 899 s ahead")
            << known << kService << true << fixed << iso << 899 << 400 << 35114 << QString();
        QTest::newRow("SendAt 900 s ahead")
            << known << kService << true << fixed << iso << 900 << 201 << 0 << u"scheduled"_s;
        QTest::newRow("SendAt 905 s ahead")
            << known << kService << true << fixed << iso << 905 << 201 << 0 << u"scheduled"_s;
        QTest::newRow("SendAt 35 days ahead")
            << known << kService << true << fixed << iso << days35 << 201 << 0 << u"scheduled"_s;
        QTest::newRow("SendAt 35 days and 1 s ahead")
            << known << kService << true << fixed << iso << days35 + 1 << 400 << 35114 << QString();
    }
    void emulatorScheduleRequests()
    {
        QFETCH(QStringList, known);
        QFETCH(QString, service);
        QFETCH(bool, from);
        QFETCH(QString, type);
        QFETCH(QString, format);
        QFETCH(int, ahead);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, shown);

        GatewayEmulator::Options o;
        o.messagingServices = known;
        GatewayEmulator emulator(o);
        emulator.start();
        // The edges hold to the second: tried again when the emulator's
        // second turned while the request was under way.
        Answer answer;
        for (int attempt = 0; attempt < 5; ++attempt) {
            emulator.clearMessages();
            const QDateTime now = emulatorNow(emulator);
            QList<std::pair<QString, QString>> fields{{u"To"_s, u"+15555550100"_s}, {u"Body"_s, u"Hi"_s}};
            if (from)
                fields.append({u"From"_s, kFrom});
            if (!service.isEmpty())
                fields.append({u"MessagingServiceSid"_s, service});
            if (!type.isEmpty())
                fields.append({u"ScheduleType"_s, type});
            if (!format.isEmpty())
                fields.append({u"SendAt"_s, now.addSecs(ahead).toString(format)});
            answer = post(emulator, messagesPath(emulator), form(fields));
            if (emulatorNow(emulator) == now)
                break;
        }

        QVERIFY2(answer.status == status, QJsonDocument(answer.body).toJson().constData());
        if (status != 201) {
            QCOMPARE(answer.body.value(u"code"_s).toInt(), code);
            QCOMPARE(emulator.messages().size(), 0);
            return;
        }
        QCOMPARE(answer.body.value(u"status"_s).toString(), shown);
        QCOMPARE(answer.body.value(u"messaging_service_sid"_s).toString(), service);
        QVERIFY(answer.body.value(u"date_sent"_s).isNull());
        QCOMPARE(answer.body.value(u"from"_s).toString(), from ? kFrom : QString());
        QCOMPARE(answer.body.value(u"from"_s).isNull(), !from);
        const QJsonArray kept = emulator.messages();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).toObject().value(u"status"_s).toString(), shown);
    }

    // A scheduled message waits until the clock reaches SendAt, then moves
    // on as a sent one does, counted from SendAt; the list shows it all
    // along, and the DateSent filter only once it is sent.
    void emulatorScheduledLife()
    {
        GatewayEmulator::Options o;
        o.statusStepMs = 60000;
        GatewayEmulator emulator(o);
        emulator.start();
        const QDateTime sendAt = emulatorNow(emulator).addDays(2);
        const QString plain = u"+15555550100"_s;
        const QString filtered = u"+15005550013"_s; // ends "failed" 30007
        const QStringList scheduled{schedule(emulator, plain, sendAt).body.value(u"sid"_s).toString(),
                                    schedule(emulator, filtered, sendAt).body.value(u"sid"_s).toString()};
        TTwilioSMS client;
        configure(client, emulator);
        QVERIFY2(client.SendSMS(u"+15555550101"_s, u"now"_s), qPrintable(client.LastError()));
        const QString now = emulator.messages().at(2).toObject().value(u"sid"_s).toString();
        QVERIFY(!scheduled.contains(QString()) && !now.isEmpty());

        const auto fetch = [&](const QString& sid) {
            return getObject(emulator, messagePath(emulator, sid));
        };
        const auto listed = [&](const QString& query) {
            QMap<QString, QString> statuses; // sid → status
            const QJsonArray messages =
                getObject(emulator, messagesPath(emulator) + query).value(u"messages"_s).toArray();
            for (const QJsonValue& m : messages)
                statuses.insert(m.toObject().value(u"sid"_s).toString(),
                                m.toObject().value(u"status"_s).toString());
            return statuses;
        };
        const auto day = [](const QDateTime& t) -> QString {
            return u"?DateSent="_s + t.toString(u"yyyy-MM-dd"_s);
        };

        emulator.advanceClock(2 * 86400 * 1000 - 10000); // 10 s short of SendAt
        QCOMPARE(sids(getObject(emulator, messagesPath(emulator)).value(u"messages"_s).toArray()),
                 (QStringList{now, scheduled[1], scheduled[0]}));
        for (const QString& sid : scheduled) {
            const QJsonObject m = fetch(sid);
            QCOMPARE(m.value(u"status"_s).toString(), u"scheduled"_s);
            QVERIFY(m.value(u"date_sent"_s).isNull());
            QCOMPARE(listed(QString()).value(sid), u"scheduled"_s);
        }
        // Not sent yet, so no day matches them, not even their creation's.
        const QDateTime nowSent = parseDate(fetch(now).value(u"date_sent"_s).toString());
        QCOMPARE(listed(day(nowSent)).keys(), QStringList{now});
        QVERIFY(listed(day(sendAt)).isEmpty());

        const struct
        {
            int advanceMs;
            const char* plain;
            const char* filtered;
            int sentAfter; // date_sent: SendAt + this many seconds; -1: null
            int updatedAfter;
        } stages[] = {
            {20000, "queued", "queued", -1, 0},
            {60000, "sent", "sent", 60, 60},
            {60000, "delivered", "failed", 60, 120},
        };
        for (const auto& stage : stages) {
            emulator.advanceClock(stage.advanceMs);
            const QJsonObject m = fetch(scheduled[0]);
            QCOMPARE(m.value(u"status"_s).toString(), QString::fromLatin1(stage.plain));
            QCOMPARE(fetch(scheduled[1]).value(u"status"_s).toString(), QString::fromLatin1(stage.filtered));
            QCOMPARE(listed(QString()).value(scheduled[0]), QString::fromLatin1(stage.plain));
            if (stage.sentAfter < 0)
                QVERIFY(m.value(u"date_sent"_s).isNull());
            else
                QCOMPARE(parseDate(m.value(u"date_sent"_s).toString()), sendAt.addSecs(stage.sentAfter));
            QCOMPARE(parseDate(m.value(u"date_updated"_s).toString()), sendAt.addSecs(stage.updatedAfter));
        }
        QCOMPARE(fetch(scheduled[1]).value(u"error_code"_s).toInt(), 30007);
        const QMap<QString, QString> sentThatDay = listed(day(sendAt.addSecs(60)));
        QCOMPARE(sentThatDay.keys(), [&] {
            QStringList both = scheduled;
            both.sort();
            return both;
        }());
    }

    // Only a message still waiting for its SendAt can be canceled, and that
    // for good; the cancel is recorded, and is no message request for the
    // counts of --error-after and the like.
    void emulatorCancel()
    {
        GatewayEmulator::Options o;
        o.errorAfter = 3; // the three sends below; a cancel counted among them would get 500
        GatewayEmulator emulator(o);
        emulator.start();
        const QDateTime sendAt = emulatorNow(emulator).addSecs(3600);
        const QString first = schedule(emulator, u"+15555550100"_s, sendAt).body.value(u"sid"_s).toString();
        const QString second = schedule(emulator, u"+15555550101"_s, sendAt).body.value(u"sid"_s).toString();
        TTwilioSMS client;
        configure(client, emulator);
        QVERIFY2(client.SendSMS(u"+15555550102"_s, u"now"_s), qPrintable(client.LastError()));
        const QString unscheduled = emulator.messages().at(2).toObject().value(u"sid"_s).toString();
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        emulator.clearRequests();

        const Answer canceled = cancel(emulator, first);
        QCOMPARE(canceled.status, 200);
        QCOMPARE(canceled.body.value(u"sid"_s).toString(), first);
        QCOMPARE(canceled.body.value(u"status"_s).toString(), u"canceled"_s);
        QVERIFY(canceled.body.value(u"date_sent"_s).isNull());
        QVERIFY(qAbs(parseDate(canceled.body.value(u"date_updated"_s).toString())
                         .secsTo(emulatorNow(emulator))) <= 2);

        const struct
        {
            const char* name;
            QString sid;
            QByteArray fields;
            int status;
            int code;
        } refusals[] = {
            {"canceled already", first, "Status=canceled", 400, 30409},
            {"never scheduled", unscheduled, "Status=canceled", 400, 30409},
            {"no Status", second, "Body=x", 400, 20001},
            {"another Status", second, "Status=sent", 400, 20001},
            {"unknown sid", u"SM00000000000000000000000000000000"_s, "Status=canceled", 404, 20404},
        };
        QList<int> statuses{200}; // of the cancels, as recorded
        for (const auto& r : refusals) {
            const Answer a = cancel(emulator, r.sid, r.fields);
            QVERIFY2(a.status == r.status && a.body.value(u"code"_s).toInt() == r.code, r.name);
            statuses << r.status;
        }

        emulator.advanceClock(3610 * 1000);
        const Answer late = cancel(emulator, second);
        QCOMPARE(late.status, 400);
        QCOMPARE(late.body.value(u"code"_s).toInt(), 30409);
        QCOMPARE(getObject(emulator, messagePath(emulator, first)).value(u"status"_s).toString(),
                 u"canceled"_s);
        QCOMPARE(getObject(emulator, messagePath(emulator, second)).value(u"status"_s).toString(),
                 u"delivered"_s);

        statuses << 400;
        QList<int> recordedStatuses;
        for (const QJsonValue& r : emulator.requests())
            if (r.toObject().value(u"method"_s).toString() == u"POST"_s)
                recordedStatuses << r.toObject().value(u"status"_s).toInt();
        QCOMPARE(recordedStatuses, statuses);
        const QJsonObject firstCancel = emulator.requests().at(0).toObject();
        QCOMPARE(firstCancel.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(firstCancel.value(u"path"_s).toString(), messagePath(emulator, first));
        QCOMPARE(firstCancel.value(u"body"_s).toString(), u"Status=canceled"_s);
        QCOMPARE(firstCancel.value(u"status"_s).toInt(), 200);
        QCOMPARE(firstCancel.value(u"auth_user"_s).toString(), emulator.options().sid);
    }

    // The opt-out a scheduled message meets is the one at its SendAt: a
    // keyword before counts, one after changes nothing, even when no one
    // looked at the message in between.
    void emulatorScheduledOptOut_data()
    {
        QTest::addColumn<QStringList>("before"); // received before SendAt, in order
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("failed");
        QTest::newRow("STOP before SendAt") << QStringList{u"STOP"_s} << QStringList() << true;
        QTest::newRow("STOP, then START before SendAt")
            << QStringList{u"STOP"_s, u"START"_s} << QStringList() << false;
        QTest::newRow("STOP after SendAt") << QStringList() << QStringList{u"STOP"_s} << false;
        QTest::newRow("STOP before, START after SendAt")
            << QStringList{u"STOP"_s} << QStringList{u"START"_s} << true;
    }
    void emulatorScheduledOptOut()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, failed);

        GatewayEmulator::Options o;
        o.statusStepMs = 60000;
        GatewayEmulator emulator(o);
        emulator.start();
        const QString person = u"+12135550143"_s;
        const QString sid =
            schedule(emulator, person, emulatorNow(emulator).addSecs(3600)).body.value(u"sid"_s).toString();
        QVERIFY(!sid.isEmpty());
        for (const QString& body : before)
            emulator.addInbound(person, kFrom, body);
        emulator.advanceClock(3605 * 1000);
        for (const QString& body : after)
            emulator.addInbound(person, kFrom, body);

        for (const char* end : {"queued", "delivered"}) {
            const QJsonObject m = getObject(emulator, messagePath(emulator, sid));
            QCOMPARE(m.value(u"status"_s).toString(), failed ? u"failed"_s : QString::fromLatin1(end));
            QCOMPARE(m.value(u"error_code"_s).toInt(), failed ? 21610 : 0);
            emulator.advanceClock(120 * 1000);
        }
    }

    // While schedules are ignored a valid scheduling request is sent at
    // once; the checks still apply.
    void emulatorIgnoreSchedule()
    {
        GatewayEmulator::Options o;
        o.statusStepMs = 60000;
        GatewayEmulator emulator(o);
        emulator.start();
        const QDateTime now = emulatorNow(emulator);
        emulator.setIgnoreSchedule(true);
        const Answer sent = schedule(emulator, u"+15555550100"_s, now.addSecs(3600));
        QCOMPARE(sent.status, 201);
        QCOMPARE(sent.body.value(u"status"_s).toString(), u"queued"_s);
        QCOMPARE(sent.body.value(u"messaging_service_sid"_s).toString(), kService);
        QVERIFY(sent.body.value(u"date_sent"_s).isNull());
        const Answer tooSoon = schedule(emulator, u"+15555550100"_s, now.addSecs(60));
        QCOMPARE(tooSoon.status, 400);
        QCOMPARE(tooSoon.body.value(u"code"_s).toInt(), 35114);
        QCOMPARE(emulator.messages().size(), 1);
        emulator.setIgnoreSchedule(false);
        QCOMPARE(schedule(emulator, u"+15555550100"_s, now.addSecs(3600)).body.value(u"status"_s).toString(),
                 u"scheduled"_s);
    }

    // The advance moves what the emulator tells, on top of --clock-skew-ms:
    // its now, the statuses of kept messages, the dates of new ones and the
    // SendAt window.
    void emulatorClock()
    {
        GatewayEmulator::Options o;
        o.statusStepMs = 60000;
        o.clockSkewMs = 86400 * 1000;
        GatewayEmulator emulator(o);
        emulator.start();
        const auto aheadOfMachine = [&] {
            return QDateTime::currentDateTimeUtc().secsTo(emulatorNow(emulator));
        };
        QVERIFY(qAbs(aheadOfMachine() - 86400) <= 2);
        QCOMPARE(emulator.clock().value(u"advanced_ms"_s).toInteger(), 0);
        TTwilioSMS client;
        configure(client, emulator);
        QVERIFY2(client.SendSMS(u"+15555550100"_s, u"before"_s), qPrintable(client.LastError()));
        const QJsonObject before = emulator.messages().at(0).toObject();
        QCOMPARE(before.value(u"status"_s).toString(), u"queued"_s);

        const qint64 days90 = 90LL * 86400 * 1000;
        emulator.advanceClock(days90);
        emulator.advanceClock(0);
        QCOMPARE(emulator.clock().value(u"advanced_ms"_s).toInteger(), days90);
        QVERIFY(qAbs(aheadOfMachine() - 91 * 86400) <= 2);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, emulator.advanceClock(-1));
        QCOMPARE(emulator.clock().value(u"advanced_ms"_s).toInteger(), days90);

        const QJsonObject aged = emulator.messages().at(0).toObject();
        QCOMPARE(aged.value(u"status"_s).toString(), u"delivered"_s);
        QCOMPARE(aged.value(u"date_created"_s).toString(), before.value(u"date_created"_s).toString());
        QVERIFY2(client.SendSMS(u"+15555550100"_s, u"after"_s), qPrintable(client.LastError()));
        const QDateTime created =
            parseDate(emulator.messages().at(1).toObject().value(u"date_created"_s).toString());
        QVERIFY(qAbs(created.secsTo(emulatorNow(emulator))) <= 2);

        // An hour ahead of the machine is long past for the emulator.
        const Answer past =
            schedule(emulator, u"+15555550100"_s, QDateTime::currentDateTimeUtc().addSecs(3600));
        QCOMPARE(past.status, 400);
        QCOMPARE(past.body.value(u"code"_s).toInt(), 35114);
        const Answer ahead = schedule(emulator, u"+15555550100"_s, emulatorNow(emulator).addSecs(3600));
        QCOMPARE(ahead.body.value(u"status"_s).toString(), u"scheduled"_s);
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
