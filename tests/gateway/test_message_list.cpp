// The one reader of the gateway's message list: page after page through
// next_page_uri, against the emulator, and what ends a reading (the last
// page, the page limit, the page function, a message older than the bound, a
// stop, a refusal); against a server of the test's own, that a next page
// outside the account's own list is never asked for.

#include "GatewayTestBase.h"

#include "messaging/gateway/MessageList.h"

#include <QTest>
#include <QUrlQuery>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

Q_DECLARE_METATYPE(TMessageListReader::End)

namespace {
const QString kTo = u"+15555550100"_s;

// A plain HTTP server on loopback answering every read of the account's
// list with one page whose next_page_uri is `next`, and counting the reads.
class OnePageServer
{
public:
    OnePageServer(const QString& sid, const QString& next)
    {
        const std::string page = R"({"messages": [{"sid": "SM1", "to": "+15555550100", "body": "a"}], "next_page_uri": )"
            + QJsonDocument(QJsonArray{next}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString() + "}";
        m_server.Get("/2010-04-01/Accounts/" + sid.toStdString() + "/Messages.json",
                     [this, page](const httplib::Request&, httplib::Response& res) {
                         ++reads;
                         res.set_content(page, "application/json");
                     });
        m_server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++elsewhere;
            res.status = 404;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~OnePageServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QString baseAddress() const { return u"http://127.0.0.1:"_s + QString::number(m_port); }

    std::atomic<int> reads = 0;
    std::atomic<int> elsewhere = 0;

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};
} // namespace

class TestMessageList : public GatewayTestBase
{
    Q_OBJECT

    TGatewaySettings settingsOf(const GatewayEmulator& emulator) const
    {
        TTwilioSMS client;
        configure(client, emulator);
        return TGatewaySettings::of(client);
    }

private slots:
    // Five messages to one number, newest last, and one to another number.
    void initTestCase()
    {
        startEmulator();
        TTwilioSMS client;
        configure(client, *m_emulator);
        for (int i = 0; i < 5; ++i)
            QVERIFY(client.SendSMS(kTo, u"안내 %1"_s.arg(i)));
        QVERIFY(client.SendSMS(u"+15555550101"_s, u"다른 번호"_s));
    }
    void cleanupTestCase() { stopEmulator(); }
    void init() { m_emulator->clearRequests(); }

    void readsUntilItsEnd_data()
    {
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("maxPages");
        QTest::addColumn<int>("enoughAfter"); // pages read before the page function wants no more; 0: never
        QTest::addColumn<int>("boundHours");  // NotBefore this many hours from now; 0: none
        QTest::addColumn<TMessageListReader::End>("end");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("messages");
        using End = TMessageListReader::End;
        QTest::newRow("every page") << 2 << 10 << 0 << 0 << End::LastPage << 3 << 5;
        QTest::newRow("one page holds all") << 10 << 10 << 0 << 0 << End::LastPage << 1 << 5;
        QTest::newRow("page limit") << 2 << 2 << 0 << 0 << End::PageLimit << 2 << 4;
        QTest::newRow("enough after the first page") << 2 << 10 << 1 << 0 << End::Enough << 1 << 2;
        QTest::newRow("older than the bound on the first page") << 2 << 10 << 0 << 1 << End::ReachedOlder << 1 << 2;
        QTest::newRow("the bound never reached") << 2 << 10 << 0 << -1 << End::LastPage << 3 << 5;
    }
    void readsUntilItsEnd()
    {
        QFETCH(int, pageSize);
        QFETCH(int, maxPages);
        QFETCH(int, enoughAfter);
        QFETCH(int, boundHours);
        QFETCH(TMessageListReader::End, end);
        QFETCH(int, requests);
        QFETCH(int, messages);

        TGatewayPool pool(settingsOf(*m_emulator), 1);
        TMessageListReader list(pool);
        list.Filters = {{u"To"_s, kTo}};
        list.PageSize = pageSize;
        list.MaxPages = maxPages;
        if (boundHours != 0)
            list.NotBefore = QDateTime::currentDateTimeUtc().addSecs(boundHours * 3600);
        QStringList bodies;
        int pages = 0;
        QStringList to;
        const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>& page) {
            ++pages;
            for (const TGatewayMessage& m : page) {
                to << m.To;
                bodies << m.Body;
            }
            return enoughAfter == 0 || pages < enoughAfter;
        });
        QCOMPARE(QSet<QString>(to.cbegin(), to.cend()), QSet<QString>{kTo});
        QCOMPARE(read.end, end);
        QCOMPARE(read.Requests, requests);
        QCOMPARE(bodies.size(), messages);
        QCOMPARE(bodies.first(), u"안내 4"_s); // newest first

        // The first page by its filters, each next one as the gateway named it.
        const QJsonArray asked = m_emulator->requests();
        QCOMPARE(asked.size(), requests);
        const QUrlQuery first(asked.at(0).toObject().value(u"query"_s).toString());
        QCOMPARE(first.queryItemValue(u"To"_s, QUrl::FullyDecoded), kTo);
        QCOMPARE(first.queryItemValue(u"PageSize"_s), QString::number(pageSize));
        for (qsizetype i = 1; i < asked.size(); ++i)
            QVERIFY(QUrlQuery(asked.at(i).toObject().value(u"query"_s).toString()).hasQueryItem(u"PageToken"_s));
    }

    void stopAskedBeforeAnyPage()
    {
        TGatewayPool pool(settingsOf(*m_emulator), 1);
        TMessageListReader list(pool);
        list.Filters = {{u"To"_s, kTo}};
        list.Stop = [] { return true; };
        const TMessageListReader::Result read = list.Read([](const QList<TGatewayMessage>&) { return true; });
        QCOMPARE(read.end, TMessageListReader::End::Stopped);
        QCOMPARE(read.Requests, 0);
        QCOMPARE(m_emulator->requests().size(), 0);
    }

    void refusedAccountIsTheAnswer()
    {
        TGatewaySettings settings = settingsOf(*m_emulator);
        settings.App.setSecret(u"wrong-token"_s);
        TGatewayPool pool(settings, 1);
        TMessageListReader list(pool);
        list.Filters = {{u"To"_s, kTo}};
        int pages = 0;
        const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>&) { return ++pages > 0; });
        QCOMPARE(read.end, TMessageListReader::End::Refused);
        QVERIFY(read.Answer);
        QCOMPARE(read.Answer->Status, 401L);
        QCOMPARE(pages, 0);
    }

    // A page address comes from the answer: only the account's own list is
    // followed, never another host, another account or another resource.
    void followsOnlyItsOwnList_data()
    {
        QTest::addColumn<QString>("next"); // "SID" stands for the account
        QTest::addColumn<bool>("followed");
        QTest::newRow("its own list") << u"/2010-04-01/Accounts/SID/Messages.json?To=%2B15555550100&PageSize=1&Page=1"_s
                                      << true;
        QTest::newRow("another host") << u"https://list.example.org/2010-04-01/Accounts/SID/Messages.json?Page=1"_s
                                      << false;
        QTest::newRow("another account")
            << u"/2010-04-01/Accounts/AC99999999999999999999999999999999/Messages.json?Page=1"_s << false;
        QTest::newRow("an account whose key begins alike") << u"/2010-04-01/Accounts/SIDX/Messages.json?Page=1"_s
                                                           << false;
        QTest::newRow("another resource") << u"/2010-04-01/Accounts/SID/Calls.json?Page=1"_s << false;
        QTest::newRow("a fragment") << u"/2010-04-01/Accounts/SID/Messages.json?Page=1#x"_s << false;
    }
    void followsOnlyItsOwnList()
    {
        QFETCH(QString, next);
        QFETCH(bool, followed);
        const QString sid = m_emulator->options().sid;
        OnePageServer server(sid, QString(next).replace(u"/SID"_s, u"/"_s + sid));
        TGatewaySettings settings = settingsOf(*m_emulator);
        settings.BaseAddress = server.baseAddress();
        settings.CaFile.clear();
        TGatewayPool pool(settings, 1);
        TMessageListReader list(pool);
        list.Filters = {{u"To"_s, kTo}};
        list.MaxPages = 2;
        const TMessageListReader::Result read = list.Read([](const QList<TGatewayMessage>&) { return true; });
        QCOMPARE(server.elsewhere.load(), 0);
        if (followed) {
            QCOMPARE(read.end, TMessageListReader::End::PageLimit);
            QCOMPARE(server.reads.load(), 2);
        } else {
            QCOMPARE(read.end, TMessageListReader::End::NotAsked);
            QVERIFY(!read.Error.isEmpty());
            QCOMPARE(read.Requests, 1);
            QCOMPARE(server.reads.load(), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestMessageList)
#include "test_message_list.moc"
