// Delivery reports against the emulator over TLS and a real database: the
// message's identifier kept with its history row, statuses asked until they
// are final and never after, a database without the delivery table, unknown
// outcomes settled by a look-up (charged once, or reported as not sent), and
// what the history shows of it all.
#include "SendingFixture.h"

#include "messaging/gateway/GatewayErrors.h"

#include "app/common.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/history/Delivery.h"
#include "messaging/history/HistoryQuery.h"
#include "messaging/history/HistoryWorker.h"
#include "messaging/send/SendReport.h"
#include "messaging/send/SendWorker.h"
#include "sheet/model/Sheet.h"
#include "sheet/model/Workbook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Outcome = TRecipientOutcome;

Q_DECLARE_METATYPE(TRecipientOutcome)
Q_DECLARE_METATYPE(GatewayEmulator::Options)

namespace {
// One final outcome of a number's history: status, error code (0: none),
// hours before the newest.
struct Step
{
    QString status;
    int code = 0;
    int hoursBefore = 0;
};
} // namespace
Q_DECLARE_METATYPE(QList<Step>)

namespace {
const QString kOk1 = u"2145550101"_s;
const QString kOk2 = u"2145550102"_s;
// The emulator ends these as a carrier would: landline (30006), unreachable
// (30003), unknown handset (30005), and a failure of another kind (30007).
const QString kLandline = u"5005550010"_s;
const QString kUnreachable = u"5005550011"_s;
const QString kUnknownHandset = u"5005550012"_s;
const QString kFiltered = u"5005550013"_s;

struct DeliveryRow
{
    QString sid;
    QString number;
    QString status;
    QVariant errorCode;
};

// The paths of the status requests the emulator was asked, in order.
QStringList statusRequests(const GatewayEmulator& emulator)
{
    QStringList paths;
    for (const QJsonValue& v : emulator.requests()) {
        const QJsonObject o = v.toObject();
        if (o.value(u"method"_s).toString() == u"GET"_s && o.value(u"path"_s).toString().contains(u"/Messages/"_s))
            paths << o.value(u"path"_s).toString();
    }
    return paths;
}

// Reads of the message list (its first pages and the pages it named).
int listRequests(const GatewayEmulator& emulator)
{
    int n = 0;
    for (const QJsonValue& v : emulator.requests()) {
        const QJsonObject o = v.toObject();
        n += o.value(u"method"_s).toString() == u"GET"_s && o.value(u"path"_s).toString().contains(u"/Messages.json"_s);
    }
    return n;
}

// The file an operator runs to add the delivery table to an existing database.
QString migration() { return qEnvironmentVariable("MEROLIN_SOURCE_DIR") + u"/data/migrations/001_smsdelivery.sql"_s; }
} // namespace

class TestDelivery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void statusesMoveToFinalAndAreNotAskedAgain();
    void historyShowsStatusesAndTheNumbersThatNeverDeliver();
    void historyTellsWhyInTheGatewaysReasons();
    void withoutTheDeliveryTableEverythingWorksAsBefore();
    void refreshReadsTheListNotEachMessage();
    void refusedAccountStopsTheRefreshAndIsToldOnce();
    void failingListPageEndsTheRefresh_data();
    void failingListPageEndsTheRefresh();
    void oldMessagesAreAskedBeforeTheyClose_data();
    void oldMessagesAreAskedBeforeTheyClose();
    void aStatusIsWrittenOnlyOverTheOneItWasReadAs();
    void neverDeliversJudgedPerNumber_data();
    void neverDeliversJudgedPerNumber();
    void statusSearchIsReadWholeWhileStatusesChange();
    void neverDeliversByTheLatestOutcome_data();
    void neverDeliversByTheLatestOutcome();
    void unknownOutcomeSettled_data();
    void unknownOutcomeSettled();

private:
    QList<DeliveryRow> deliveryRows();
    THistoryQuery history(const THistoryFilter& filter = {});

    std::unique_ptr<SendingFixture> f;
};

void TestDelivery::initTestCase()
{
    GatewayEmulator::Options options;
    options.statusStepMs = 1500; // queued, then sent, then final after 3 s
    f = std::make_unique<SendingFixture>(u"delivery"_s, options);
}

void TestDelivery::init() { f->reset(); }

void TestDelivery::cleanup()
{
    f->release();
    // A test that took the table away leaves it as an operator would put it back.
    TestDatabase::loadSqlFile(f->db().admin(), migration());
}

QList<DeliveryRow> TestDelivery::deliveryRows()
{
    QList<DeliveryRow> rows;
    QSqlQuery q(f->db().admin());
    if (!q.exec(u"select d.sid, d.hand_phone, d.status, d.error_code from smsdelivery d "
                u"join smslog s on s.id = d.smslog_id order by d.smslog_id"_s))
        qFatal("%s", qPrintable(q.lastError().text()));
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3)});
    return rows;
}

THistoryQuery TestDelivery::history(const THistoryFilter& filter)
{
    TConnection& link = *f->dm().Connection1;
    return THistoryQuery(link, AccountContext().ChurchCode, filter, THistoryQuery::Snapshot(link),
                         THistoryQuery::TimeIndex(link));
}

void TestDelivery::statusesMoveToFinalAndAreNotAskedAgain()
{
    const QStringList numbers = {kOk1, kLandline, kUnreachable, kFiltered, kOk2};
    // One at a time: the history rows follow the answers.
    const TSendJobReport sent = f->runHere(SendingFixture::job(numbers), 1);
    QCOMPARE(sent.Counts().Sent, 5);

    // Every accepted message has its identifier beside its history row, as
    // the gateway answered it.
    QList<DeliveryRow> rows = deliveryRows();
    QCOMPARE(rows.size(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rows.at(i).number, numbers.at(i));
        QCOMPARE(rows.at(i).sid, sent.Results.at(i).Sid);
        QCOMPARE(rows.at(i).status, u"queued"_s);
    }
    const QJsonArray kept = f->emulator().messages();
    QCOMPARE(kept.size(), 5);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(kept.at(i).toObject().value(u"sid"_s).toString(), rows.at(i).sid);

    // The last one was sent three days ago: too old to be asked about.
    f->db().exec(u"update smslog set createat = now() - interval 73 hour where hand_phone = ?"_s, {kOk2});
    f->emulator().clearRequests();

    // Asked at once: still on the way, read from one page of the list and
    // not written again; the old one closes without a receipt.
    {
        TDeliveryLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
        TGatewayPool pool(TGatewaySettings::of(f->gateway()), 2);
        TStatusRefresh refresh(ledger, pool, AccountContext().TwilioNumber);
        const std::atomic<bool> stop = false;
        const TStatusRefresh::Result r = refresh.Run(stop);
        QCOMPARE(r.Requests, 1);
        QCOMPARE(r.Changed, 1);
        QCOMPARE(r.Final, 1);
        QVERIFY(!r.Stopped);
    }

    // On the send worker, once the carrier has had its say.
    QTest::qWait(3 * 1500 + 200);
    TSendWorker worker;
    QSignalSpy refreshed(&worker, &TSendWorker::statusesRefreshed);
    worker.RefreshStatuses(AccountContext().ChurchCode, f->environment(2));
    QVERIFY(refreshed.wait(20000));
    QCOMPARE(refreshed.takeFirst(), (QVariantList{4, 4}));

    rows = deliveryRows();
    const QList<QPair<QString, QVariant>> expected = {
        {u"delivered"_s, QVariant()},      {u"undelivered"_s, 30006}, {u"undelivered"_s, 30003},
        {u"failed"_s, 30007},              {u"noreceipt"_s, QVariant()},
    };
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(rows.at(i).status, expected.at(i).first);
        QCOMPARE(rows.at(i).errorCode.isNull(), expected.at(i).second.isNull());
        if (!expected.at(i).second.isNull())
            QCOMPARE(rows.at(i).errorCode.toInt(), expected.at(i).second.toInt());
    }

    // Final statuses are not asked again: nothing is pending, nothing asked.
    worker.RefreshStatuses(AccountContext().ChurchCode, f->environment(2));
    QVERIFY(refreshed.wait(20000));
    QCOMPARE(refreshed.takeFirst(), (QVariantList{0, 0}));
    QVERIFY(statusRequests(f->emulator()).isEmpty());
    QCOMPARE(listRequests(f->emulator()), 2);
}

void TestDelivery::historyTellsWhyInTheGatewaysReasons()
{
    // Filtered, an unregistered 10DLC number, the account's daily limit, over the rate, blocked.
    GatewayEmulator::Options options;
    options.statusStepMs = 0;
    const auto gateway = f->gatewayWith(options);
    const QHash<QString, int> codes{{kFiltered, 30007},   {u"5005550014"_s, 30034}, {u"5005550015"_s, 63038},
                                    {u"5005550016"_s, 30022}, {u"5005550017"_s, 30004}};
    QCOMPARE(f->runHere(SendingFixture::job(codes.keys())).Counts().Sent, int(codes.size()));
    THistoryQuery all = history();
    all.SetDeliveryReports(true);
    const QList<THistoryRow> rows = all.RowsAt(0, 10, all.Count());
    QCOMPARE(rows.size(), codes.size());
    for (const THistoryRow& r : rows) {
        QVERIFY(r.ErrorCode);
        QCOMPARE(*r.ErrorCode, codes.value(r.HandPhone));
        // Each in the one table of reasons, with what to do.
        const std::optional<TGatewayReason> reason = GatewayReason(*r.ErrorCode);
        QVERIFY2(reason && !reason->Advice.isEmpty(), qPrintable(r.HandPhone));
    }
}

void TestDelivery::historyShowsStatusesAndTheNumbersThatNeverDeliver()
{
    GatewayEmulator::Options options;
    options.statusStepMs = 0; // final in the answer to the send already
    const auto gateway = f->gatewayWith(options);
    const QStringList numbers = {kOk1, kLandline, kUnreachable, kUnknownHandset, kFiltered, kOk2};
    const TSendJobReport sent = f->runHere(SendingFixture::job(numbers));
    QCOMPARE(sent.Counts().Sent, 6);

    // The list's rows carry their status; the search narrows by it.
    THistoryQuery all = history();
    all.SetDeliveryReports(true);
    const QList<THistoryRow> rows = all.RowsAt(0, 10, all.Count());
    QCOMPARE(rows.size(), 6);
    QHash<QString, QString> shown;
    for (const THistoryRow& r : rows)
        shown[r.HandPhone] = Delivery::Text(r.Status) + (r.ErrorCode ? u" %1"_s.arg(*r.ErrorCode) : QString());
    QCOMPARE(shown.value(kOk1), u"전달됨"_s);
    QCOMPARE(shown.value(kLandline), u"전달 실패 30006"_s);
    QCOMPARE(shown.value(kFiltered), u"전달 실패 30007"_s);

    const struct
    {
        Delivery::Kind kind;
        QSet<QString> numbers;
    } byStatus[] = {
        {Delivery::Kind::Delivered, {kOk1, kOk2}},
        {Delivery::Kind::Failed, {kLandline, kUnreachable, kUnknownHandset, kFiltered}},
        {Delivery::Kind::Pending, {}},
    };
    for (const auto& c : byStatus) {
        THistoryFilter filter;
        filter.Status = c.kind;
        THistoryQuery q = history(filter);
        q.SetDeliveryReports(true);
        QCOMPARE(q.Count(), qint64(c.numbers.size()));
        QSet<QString> got;
        QVERIFY(q.ForEach([&](const THistoryRow& r) { got << r.HandPhone; return true; }));
        QCOMPARE(got, c.numbers);
    }

    // The last batch in one line, and the numbers to clean from the list.
    THistoryWorker worker;
    worker.SetConnectionParams(f->db().connectionParams());
    worker.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy reports(&worker, &THistoryWorker::deliveryReports);
    QSignalSpy summary(&worker, &THistoryWorker::batchSummary);
    QSignalSpy never(&worker, &THistoryWorker::neverDelivering);
    worker.Open({});
    QVERIFY(reports.wait(10000));
    QCOMPARE(reports.takeFirst().first().toBool(), true);
    worker.BatchSummary(sent.Results.first().LogId, sent.Results.last().LogId);
    QVERIFY(summary.wait(10000));
    QCOMPARE(summary.takeFirst(), (QVariantList{qint64(2), qint64(4), qint64(0)}));

    worker.NeverDelivering();
    QVERIFY(never.wait(10000));
    const auto list = never.takeFirst().first().value<QList<THistoryWorker::Undeliverable>>();
    // Not the one the carrier filtered (the number itself is good), nor the
    // handset unreachable in one send only (it may have been switched off).
    QCOMPARE(list.size(), 2);
    sheet::Workbook book;
    const int added = SendReport::AddUndeliverableSheet(book, list);
    QCOMPARE(book.activeSheetIndex(), added);
    QCOMPARE(book.activeSheet()->name(), u"전달 안 되는 번호"_s);
    QMap<QString, QString> reasons;
    for (int row = 1; row <= 2; ++row) {
        const int i = int(numbers.indexOf(book.CellAt(row, 1)->text()));
        QVERIFY(i > 0);
        QCOMPARE(book.CellAt(row, 0)->text(), sent.Recipients.at(i).Name);
        reasons[book.CellAt(row, 1)->text()] = book.CellAt(row, 2)->text();
    }
    QCOMPARE(reasons.keys(), (QStringList{kLandline, kUnknownHandset}));
    QVERIFY(reasons.value(kLandline).startsWith(u"[30006] "_s));
}

void TestDelivery::withoutTheDeliveryTableEverythingWorksAsBefore()
{
    f->db().exec(u"DROP TABLE smsdelivery"_s);
    const TSendJobReport sent = f->runHere(SendingFixture::job({kOk1, kOk2}));
    QCOMPARE(sent.Counts().Sent, 2);
    QCOMPARE(f->balance(), 8);
    QCOMPARE(f->loggedNumbers(), (QStringList{kOk1, kOk2}));

    // No status is asked for; the window hears why, once per refresh.
    f->emulator().clearRequests();
    TSendWorker worker;
    QSignalSpy unavailable(&worker, &TSendWorker::deliveryUnavailable);
    worker.RefreshStatuses(AccountContext().ChurchCode, f->environment());
    QVERIFY(unavailable.wait(10000));
    QVERIFY(statusRequests(f->emulator()).isEmpty());

    // The history lists the rows, without statuses, and says the table is missing.
    THistoryWorker history;
    history.SetConnectionParams(f->db().connectionParams());
    history.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy reports(&history, &THistoryWorker::deliveryReports);
    QSignalSpy first(&history, &THistoryWorker::firstPage);
    QSignalSpy failed(&history, &THistoryWorker::failed);
    THistoryFilter onlyDelivered;
    onlyDelivered.Status = Delivery::Kind::Delivered;
    history.Open(onlyDelivered);
    QVERIFY(first.wait(10000));
    QVERIFY(failed.isEmpty());
    QCOMPARE(reports.takeFirst().first().toBool(), false);
    const auto rows = first.takeFirst().at(1).value<QList<THistoryRow>>();
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.first().Status.isEmpty());

    // The operator's migration brings the reports in for the next messages.
    TestDatabase::loadSqlFile(f->db().admin(), migration());
    QVERIFY(TDeliveryLedger::Available(*f->dm().Connection1));
    const TSendJobReport next = f->runHere(SendingFixture::job({kOk1}));
    QCOMPARE(next.Counts().Sent, 1);
    QCOMPARE(deliveryRows().size(), 1);
}

void TestDelivery::refreshReadsTheListNotEachMessage()
{
    // A thousand messages on their way (the carrier keeps them queued for
    // now), and three the list will not show (gone from the gateway).
    GatewayEmulator::Options options;
    options.statusStepMs = 600000;
    const auto gateway = f->gatewayWith(options);
    QStringList numbers;
    for (int i = 0; i < 1000; ++i)
        numbers << u"214555%1"_s.arg(i, 4, 10, QLatin1Char('0'));
    f->db().exec(u"UPDATE CodeList SET CodeLevel = 2000"_s);
    const TSendJobReport sent = f->runHere(SendingFixture::job(numbers), 8);
    QCOMPARE(sent.Counts().Sent, 1000);
    for (int i = 0; i < 3; ++i)
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode) VALUES ('x', '2145559%1', 'm',"
                     u" NOW(), ?)"_s.arg(i),
                     {AccountContext().ChurchCode});
    f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"
                 u" SELECT id, churchcode, concat('SMgone', id), hand_phone, 'queued', NOW() FROM smslog WHERE name = 'x'"_s);
    gateway->clearRequests();
    TDeliveryLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 4);
    TStatusRefresh refresh(ledger, pool, AccountContext().TwilioNumber);
    const std::atomic<bool> stop = false;
    // Nothing has changed, so nothing is written.
    TStatusRefresh::Result r = refresh.Run(stop);
    QCOMPARE(r.Changed, 0);
    QCOMPARE(listRequests(*gateway), 1); // one page holds the thousand
    QCOMPARE(statusRequests(*gateway).size(), 3);
    QCOMPARE(r.Requests, 4);
    // Kept as something else meanwhile: every status is set right from that one page.
    f->db().exec(u"UPDATE smsdelivery SET status = 'sent' WHERE sid LIKE 'SM%' AND sid NOT LIKE 'SMgone%'"_s);
    gateway->clearRequests();
    r = refresh.Run(stop);
    QCOMPARE(r.Changed, 1000);
    QCOMPARE(listRequests(*gateway), 1);
    QCOMPARE(f->db().scalar(u"select count(*) from smsdelivery where status = 'queued'"_s).toInt(), 1003);
}

void TestDelivery::refusedAccountStopsTheRefreshAndIsToldOnce()
{
    const TSendJobReport sent = f->runHere(SendingFixture::job({kOk1, kOk2, kLandline}));
    QCOMPARE(sent.Counts().Sent, 3);
    // The token was revoked: every request would be refused alike.
    TSendWorker::Environment e = f->environment(2);
    e.Gateway.App.setSecret(u"revoked-token"_s);
    f->session().SetEnvironment(e);
    f->emulator().clearRequests();
    QSignalSpy refreshed(&f->session(), &TSendSession::statusesRefreshed);
    for (int i = 0; i < 2; ++i) {
        f->session().RefreshStatuses(AccountContext().ChurchCode);
        QVERIFY(refreshed.wait(20000));
    }
    QCOMPARE(f->emulator().requests().size(), 2); // one refused page a refresh
    QTRY_COMPARE(f->prompts().texts().size(), 1);
    QCOMPARE(f->prompts().texts().first(), TSendSession::AccountRefusedText());
    QCOMPARE(f->db().scalar(u"select count(*) from smsdelivery where status = 'queued'"_s).toInt(), 3);
}

void TestDelivery::failingListPageEndsTheRefresh_data()
{
    QTest::addColumn<GatewayEmulator::Options>("emulator");
    GatewayEmulator::Options limited;
    limited.readRateLimit = 0; // every read: "429, Retry-After: 1"
    QTest::newRow("429") << limited;
    for (const int status : {503, 500, 400}) {
        GatewayEmulator::Options failing;
        failing.listErrorStatus = status;
        QTest::newRow(qPrintable(QString::number(status))) << failing;
    }
}

void TestDelivery::failingListPageEndsTheRefresh()
{
    QFETCH(GatewayEmulator::Options, emulator);
    const TSendJobReport sent = f->runHere(SendingFixture::job({kOk1, kOk2, kLandline, kUnreachable, kFiltered}));
    QCOMPARE(sent.Counts().Sent, 5);
    const auto gateway = f->gatewayWith(emulator);
    TSendWorker worker;
    QSignalSpy refreshed(&worker, &TSendWorker::statusesRefreshed);
    const auto refresh = [&] {
        worker.RefreshStatuses(AccountContext().ChurchCode, f->environment(2));
        QVERIFY(refreshed.wait(20000));
    };
    refresh(); // one read of the list, failed: the refresh ends there, no message asked one by one
    refresh(); // within the second asked for: no read at all
    QCOMPARE(gateway->requests().size(), 1);
    QTest::qWait(1200);
    refresh(); // the second has passed: read again
    QCOMPARE(gateway->requests().size(), 2);
    QVERIFY(statusRequests(*gateway).isEmpty());
    QCOMPARE(f->db().scalar(u"select count(*) from smsdelivery where status = 'queued'"_s).toInt(), 5);
}

void TestDelivery::oldMessagesAreAskedBeforeTheyClose_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("statuses"); // kept, in the order sent: status and code
    QTest::newRow("the gateway knows their outcomes")
        << u"knows"_s << QStringList{u"delivered"_s, u"undelivered 30006"_s, u"undelivered 30003"_s};
    QTest::newRow("still on their way at the gateway")
        << u"queued"_s << QStringList{u"noreceipt"_s, u"noreceipt"_s, u"noreceipt"_s};
    QTest::newRow("the gateway no longer knows them")
        << u"forgot"_s << QStringList{u"noreceipt"_s, u"noreceipt"_s, u"noreceipt"_s};
    QTest::newRow("the gateway cannot be reached")
        << u"gone"_s << QStringList{u"queued"_s, u"queued"_s, u"queued"_s};
}

void TestDelivery::oldMessagesAreAskedBeforeTheyClose()
{
    // Sent, still queued when last asked, and History opened 73 hours later.
    QFETCH(QString, gateway);
    QFETCH(QStringList, statuses);
    GatewayEmulator::Options options;
    options.statusStepMs = gateway == u"queued"_s ? 600000 : 200;
    const auto emulator = f->gatewayWith(options);
    const QStringList numbers{kOk1, kLandline, kUnreachable};
    QCOMPARE(f->runHere(SendingFixture::job(numbers), 1).Counts().Sent, 3);
    f->db().exec(u"update smslog set createat = now() - interval 73 hour"_s);
    QTest::qWait(600); // the carrier has had its say
    if (gateway == u"forgot"_s)
        emulator->clearMessages();
    if (gateway == u"gone"_s)
        emulator->kill();

    TDeliveryLedger ledger(*f->dm().Connection1, AccountContext().ChurchCode);
    TGatewayPool pool(TGatewaySettings::of(f->gateway()), 2);
    TStatusRefresh refresh(ledger, pool, AccountContext().TwilioNumber);
    const std::atomic<bool> stop = false;
    const TStatusRefresh::Result r = refresh.Run(stop);
    QCOMPARE(r.Stopped, gateway == u"gone"_s);
    QVERIFY(r.Requests > 0);
    QStringList kept;
    for (const DeliveryRow& row : deliveryRows())
        kept << (row.status + (row.errorCode.isNull() ? QString() : u" "_s + row.errorCode.toString()));
    QCOMPARE(kept, statuses);
}

void TestDelivery::aStatusIsWrittenOnlyOverTheOneItWasReadAs()
{
    // Two desktops refresh at once: one read "queued" and writes "sent"
    // after the other wrote "delivered".
    QCOMPARE(f->runHere(SendingFixture::job({kOk1})).Counts().Sent, 1);
    TDeliveryLedger mine(*f->dm().Connection1, AccountContext().ChurchCode);
    const QList<TPendingDelivery> read = mine.Pending(10);
    QCOMPARE(read.size(), 1);
    TConnection other;
    other.Params = f->db().connectionParams();
    TDeliveryLedger theirs(other, AccountContext().ChurchCode);
    QVERIFY(theirs.Update(theirs.Pending(10).first(), u"delivered"_s, std::nullopt));
    QVERIFY(!mine.Update(read.first(), u"sent"_s, std::nullopt));
    QCOMPARE(f->db().scalar(u"select status from smsdelivery"_s).toString(), u"delivered"_s);
    // Over the status it now holds, a later word is written.
    const TPendingDelivery now{read.first().SmslogId, read.first().Sid, u"delivered"_s, std::nullopt, QDateTime()};
    QVERIFY(mine.Update(now, u"read"_s, std::nullopt));
    QCOMPARE(f->db().scalar(u"select status from smsdelivery"_s).toString(), u"read"_s);
}

void TestDelivery::neverDeliversJudgedPerNumber_data()
{
    // Rows of the history, oldest first: the number as written, status,
    // code (0: none), hours ago; the keys listed.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("unreachable in two sends, written two ways")
        << QStringList{u"2145550101|undelivered|30003|5"_s, u"214-555-0101|undelivered|30003|3"_s}
        << QStringList{u"214-555-0101"_s};
    QTest::newRow("delivered since, under a third spelling")
        << QStringList{u"2145550101|undelivered|30006|5"_s, u"(214) 555-0101|delivered|0|1"_s} << QStringList();
    QTest::newRow("a landline however written")
        << QStringList{u"214 555 0102|undelivered|30006|2"_s, u"2145550103|delivered|0|1"_s}
        << QStringList{u"214 555 0102"_s};
}

void TestDelivery::neverDeliversJudgedPerNumber()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, listed);
    int n = 0;
    for (const QString& row : std::as_const(rows)) {
        const QStringList p = row.split(u'|');
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                     u" VALUES ('수신자', ?, 'm', NOW() - INTERVAL ? HOUR, ?)"_s,
                     {p.at(0), p.at(3).toInt(), AccountContext().ChurchCode});
        f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, error_code, updated_at)"
                     u" SELECT max(id), ?, ?, ?, ?, ?, NOW() FROM smslog"_s,
                     {AccountContext().ChurchCode, u"SM%1"_s.arg(++n), p.at(0), p.at(1),
                      p.at(2) == u"0"_s ? QVariant() : QVariant(p.at(2).toInt())});
    }
    QStringList got;
    for (const TUndeliverable& u : Delivery::NeverDelivering(*f->dm().Connection1, AccountContext().ChurchCode))
        got << u.Number;
    QCOMPARE(got, listed);
}

void TestDelivery::statusSearchIsReadWholeWhileStatusesChange()
{
    // Fifty messages waiting; while "대기 중" is read, some are delivered.
    for (int i = 0; i < 50; ++i)
        f->db().exec(u"INSERT INTO smslog (name, hand_phone, message, createat, churchcode)"
                     u" VALUES ('수신자', ?, 'm', NOW() - INTERVAL ? MINUTE, ?)"_s,
                     {u"21455501%1"_s.arg(i, 2, 10, QLatin1Char('0')), i, AccountContext().ChurchCode});
    f->db().exec(u"INSERT INTO smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"
                 u" SELECT id, churchcode, concat('SM', id), hand_phone, 'queued', NOW() FROM smslog"_s);
    THistoryFilter waiting;
    waiting.Status = Delivery::Kind::Pending;
    THistoryQuery q = history(waiting);
    q.SetDeliveryReports(true);
    // Between the first page's keys and its rows, five of them are delivered.
    bool once = false;
    q.SetBetweenStatements([&] {
        if (!std::exchange(once, true))
            f->db().exec(u"UPDATE smsdelivery SET status = 'delivered' ORDER BY smslog_id DESC LIMIT 5"_s);
    });
    int read = 0;
    QVERIFY(q.ForEach([&](const THistoryRow&) { return ++read; }, 10));
    QCOMPARE(read, 45);

    // An export of the search counted before more were delivered says it wrote fewer.
    THistoryWorker worker;
    worker.SetConnectionParams(f->db().connectionParams());
    worker.SetChurchCode(AccountContext().ChurchCode);
    QSignalSpy counted(&worker, &THistoryWorker::counted);
    QSignalSpy shortOf(&worker, &THistoryWorker::exportShort);
    QSignalSpy done(&worker, &THistoryWorker::exportDone);
    worker.Open(waiting);
    QVERIFY(counted.wait(10000));
    QCOMPARE(counted.first().last().toLongLong(), qint64(45));
    f->db().exec(u"UPDATE smsdelivery SET status = 'delivered' WHERE status = 'queued' ORDER BY smslog_id LIMIT 3"_s);
    QTemporaryDir dir;
    worker.Export(dir.filePath(u"waiting.csv"_s));
    QVERIFY(done.wait(10000));
    QCOMPARE(done.first().first().toBool(), true);
    QCOMPARE(shortOf.size(), 1);
    QCOMPARE(shortOf.first(), (QVariantList{qint64(42), qint64(45)}));
}

void TestDelivery::neverDeliversByTheLatestOutcome_data()
{
    // A number's final outcomes, newest first, and the code it is listed
    // with (0: not listed).
    QTest::addColumn<QList<Step>>("history");
    QTest::addColumn<int>("listed");
    using H = QList<Step>;
    QTest::newRow("a landline, once") << H{{u"undelivered"_s, 30006, 0}} << 30006;
    QTest::newRow("an unknown number, after deliveries") << H{{u"failed"_s, 30005, 0}, {u"delivered"_s, 0, 30}} << 30005;
    QTest::newRow("delivered since a landline failure") << H{{u"delivered"_s, 0, 0}, {u"undelivered"_s, 30006, 5}} << 0;
    QTest::newRow("unreachable once") << H{{u"undelivered"_s, 30003, 0}} << 0;
    QTest::newRow("unreachable twice in one send") << H{{u"undelivered"_s, 30003, 0}, {u"undelivered"_s, 30003, 0}} << 0;
    QTest::newRow("unreachable in two sends") << H{{u"undelivered"_s, 30003, 0}, {u"undelivered"_s, 30003, 26}} << 30003;
    QTest::newRow("unreachable in two sends, delivered between")
        << H{{u"undelivered"_s, 30003, 0}, {u"delivered"_s, 0, 2}, {u"undelivered"_s, 30003, 26}} << 0;
    QTest::newRow("unreachable, then a landline answer") << H{{u"undelivered"_s, 30006, 0}, {u"undelivered"_s, 30003, 1}}
                                                         << 30006;
    QTest::newRow("filtered by the carrier after unreachables")
        << H{{u"undelivered"_s, 30007, 0}, {u"undelivered"_s, 30003, 3}, {u"undelivered"_s, 30003, 30}} << 0;
}

void TestDelivery::neverDeliversByTheLatestOutcome()
{
    QFETCH(QList<Step>, history);
    QFETCH(int, listed);
    const QDateTime newest(QDate(2026, 12, 1), QTime(12, 0));
    QList<Delivery::Outcome> outcomes;
    for (const Step& s : history)
        outcomes.append({s.status, s.code ? std::optional<int>(s.code) : std::nullopt, newest.addSecs(-3600 * s.hoursBefore)});
    QCOMPARE(Delivery::NeverDelivers(outcomes).value_or(0), listed);
}

void TestDelivery::unknownOutcomeSettled_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<Outcome>("settled");
    // The gateway took the second message and the answer was lost on the
    // way back; its list shows the message only a little later.
    QTest::newRow("accepted, answer lost") << true << Outcome::Sent;
    // The connection broke before the gateway took it.
    QTest::newRow("never received") << false << Outcome::NotAttempted;
}

void TestDelivery::unknownOutcomeSettled()
{
    QFETCH(bool, accepted);
    QFETCH(Outcome, settled);
    GatewayEmulator::Options options;
    (accepted ? options.dropAfterAccept : options.dropAfter) = 1;
    options.listLagMs = 1500;
    const auto gateway = f->gatewayWith(options);

    // The report of the batch offers the look-up; the user presses it a
    // little later, once the list shows what it will show.
    f->prompts().answers = {Prompts::Answer::Action};
    f->prompts().actionsToPress = {u"결과 확인"_s};
    const TSendPlan plan{SendingFixture::job({kOk1, kOk2}), TSendPlan::Kind::Batch, u"done"_s};
    int balanceAtReport = -1;
    f->prompts().onBox = [&](const ScriptedPrompts::Box&) {
        if (balanceAtReport >= 0)
            return;
        balanceAtReport = f->balance();
        QTest::qWait(3200);
    };
    QList<TSendJobReport> ended; // the batch's, then the look-up's
    const auto connection = QObject::connect(&f->session(), &TSendSession::ended, &f->session(),
                                             [&](const TSendJobReport& r) { ended << r; });
    // Not found after three seconds, a message is taken as never made. The
    // database counts ages in whole seconds, so one second could pass at once
    // and settle the attempt in the look-up right after the batch.
    const auto report = f->run(plan, 1, [](TSendWorker::Environment& e) { e.SettleDelay = std::chrono::seconds(3); });
    QVERIFY(report);
    QCOMPARE(report->Results.at(1).Outcome, Outcome::Unknown);
    // One unit spent, one held for the message in doubt.
    QCOMPARE(balanceAtReport, 8);
    // The batch stopped at the broken link; the report says the message was not sent again.
    QVERIFY(f->prompts().boxes.first().actions.contains(u"결과 확인"_s));
    QVERIFY(f->prompts().texts().first().contains(u"두 번 발송되지 않도록 다시 보내지 않았습니다."_s));

    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 20000);
    QObject::disconnect(connection);
    const TSendJobReport* after = &ended.last();
    QCOMPARE(after->Results.at(0).Outcome, Outcome::Sent);
    QCOMPARE(after->Results.at(1).Outcome, settled);
    const int charged = settled == Outcome::Sent ? 2 : 1;
    QCOMPARE(f->balance(), 10 - charged);
    QCOMPARE(f->logRows(), charged);
    QCOMPARE(deliveryRows().size(), charged);
    QTRY_VERIFY(f->prompts().texts().last().startsWith(u"결과를 확인했습니다."_s));
    if (settled == Outcome::Sent) {
        // Charged with the message the gateway holds.
        QCOMPARE(deliveryRows().last().sid, after->Results.at(1).Sid);
        QCOMPARE(gateway->messages().last().toObject().value(u"sid"_s).toString(), after->Results.at(1).Sid);
    }

    // Looked up again from the first report, by this session and by another
    // one (another window, or the program started again): never charged twice.
    SendingFixture::NullView view;
    TSendSession other(view);
    for (TSendSession* session : {&f->session(), &other}) {
        session->SetEnvironment(f->environment(1));
        std::optional<TSendJobReport> again;
        const auto c = QObject::connect(session, &TSendSession::ended, session,
                                        [&](const TSendJobReport& r) { again = r; });
        QVERIFY(session->LookUp(plan, *report));
        QTRY_VERIFY_WITH_TIMEOUT(again.has_value(), 20000);
        QObject::disconnect(c);
        QCOMPARE(again->Results.at(1).Outcome, settled);
        QCOMPARE(f->balance(), 10 - charged);
        QCOMPARE(f->logRows(), charged);
    }
}

QTEST_MAIN(TestDelivery)
#include "test_delivery.moc"
