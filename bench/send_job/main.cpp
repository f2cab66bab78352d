// A batch sent by the send worker against a private MariaDB and the gateway
// emulator over TLS, with a window on this thread showing a sheet of 100,000
// rows and the progress strip. For each setting: the wall time of the batch
// against its floor (recipients x latency / requests in flight, or the
// database statements alone when they take longer), and the window's longest
// stall: how late a 10 ms timer on the window's thread fired at worst.
//
//   bench_send_job [--recipients N] [--rows N] [--settings 1:250,4:250,8:250,4:0]
//                  [--isolated-settings 4:250,4:0] [--schedule-settings 4:250,4:0] [--no-hang]
//
// A setting is CONCURRENT:LATENCY_MS. The isolated settings run the batch
// again as an isolated deployment's desktop (the user's own account, the
// organisation's views, the books through its procedures), after the
// operator's tool isolated the database; each is printed beside the shared
// deployment's line of the same setting (run it among --settings too). The
// schedule settings ask the gateway to hold every message until tomorrow
// (send_job_scheduled lines): the same requests in flight, each unit
// reserved with its record and each answer kept as held.
// The last lines, one per setting, keep one form so that runs can be compared.
#include "BenchSupport.h"
#include "PrivateMariaDb.h"

#include "Admin.h"

#include "accounts/Authentication.h"
#include "app/Startup.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/books/SendLedger.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendSession.h"
#include "platform/Prompts.h"
#include "sheet/model/Workbook.h"
#include "sheet/widget/SpreadSheetWidget.h"
#include "ui/send/SendStrip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString kChurch = u"bench_0000"_s;

// Answers every box at once, so that the end of a batch waits for nobody.
struct SilentPrompts : Prompts::Backend
{
    int boxes = 0;
    Prompts::Answer message(const QString&, Prompts::Icon, Prompts::Buttons buttons) override
    {
        ++boxes;
        // A question goes on with everyone; a last word before scheduling says yes.
        if (buttons == Prompts::Buttons::YesNoCancel)
            return Prompts::Answer::No;
        if (buttons == Prompts::Buttons::YesNo)
            return Prompts::Answer::Yes;
        return Prompts::Answer::Ok;
    }
    int report(const Prompts::Report&) override
    {
        ++boxes;
        return -1;
    }
    QString openFileName(const Prompts::FileRequest&) override { return {}; }
    QString saveFileName(const Prompts::FileRequest&) override { return {}; }
};

// The window's part: the balance label and the strip, as the main window has them.
struct Window : TSendView
{
    QWidget widget;
    QLabel* balance = nullptr;
    TSendStrip* strip = nullptr;
    void ShowBalance(const QString& text) override { balance->setText(text); }
    void SetComposition(const QString&) override {}
};

struct Result
{
    double wallS = 0;
    double stallMs = 0;
    double stallAtS = 0;
    TSendCounts counts;
};

Result runBatch(TSendSession& session, const TSendPlan& plan, StallMeter& meter)
{
    QEventLoop loop;
    Result result;
    const auto connection = QObject::connect(&session, &TSendSession::ended, &loop,
                                             [&](const TSendJobReport& report) {
                                                 result.counts = report.Counts();
                                                 loop.quit();
                                             });
    meter.start();
    QElapsedTimer wall;
    wall.start();
    session.Launch(plan);
    loop.exec();
    result.wallS = double(wall.nsecsElapsed()) / 1e9;
    result.stallMs = meter.stop();
    result.stallAtS = meter.worstAt();
    QObject::disconnect(connection);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    int recipients = 500;
    int rows = 100000;
    QString settingsText = u"1:250,4:250,8:250,4:0"_s;
    QString isolatedText = u"4:250,4:0"_s;
    QString scheduleText = u"4:250,4:0"_s;
    const QStringList args = app.arguments();
    const bool hang = !args.contains(u"--no-hang"_s);
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--recipients"_s)
            recipients = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--rows"_s)
            rows = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--settings"_s)
            settingsText = args[i + 1];
        if (args[i] == u"--isolated-settings"_s)
            isolatedText = args[i + 1];
        if (args[i] == u"--schedule-settings"_s)
            scheduleText = args[i + 1];
    }
    // The recipients are the sheet's first rows.
    if (recipients > rows) {
        std::fprintf(stderr, "bench_send_job: --recipients %d is more than the sheet's %d rows; taking %d\n", recipients,
                     rows, rows);
        recipients = rows;
    }
    SilentPrompts prompts;
    Prompts::setBackend(&prompts);

    PrivateMariaDb server;
    TestDatabase db(u"bench"_s, server.server());
    addBenchAccount(db, kChurch);

    // The window: a sheet of `rows` recipients, the balance and the strip.
    sheet::Workbook book;
    {
        sheet::Workbook::Batch batch(book);
        sheet::Sheet* s = book.activeSheet();
        s->reserveRows(rows);
        for (int r = 0; r < rows; ++r) {
            s->appendValue(r, 0, sheet::Value::text(u"수신자%1"_s.arg(r)));
            s->appendValue(r, 1, sheet::Value::text(u"214%1"_s.arg(5550000 + r % 10000000, 7, 10, QLatin1Char('0'))));
        }
    }
    Window window;
    auto* layout = new QVBoxLayout(&window.widget);
    window.balance = new QLabel(&window.widget);
    layout->addWidget(window.balance);
    layout->addWidget(new sheet::SpreadSheetWidget(book, &window.widget), 1);
    window.strip = new TSendStrip(&window.widget);
    layout->addWidget(window.strip);
    window.widget.resize(1042, 680);
    window.widget.show();
    QCoreApplication::processEvents();

    TSendSession session(window);
    QObject::connect(&session, &TSendSession::started, window.strip, &TSendStrip::Start);
    QObject::connect(&session, &TSendSession::progress, window.strip, &TSendStrip::Update);
    QObject::connect(&session, &TSendSession::ended, window.strip,
                     [&](const TSendJobReport& report) { window.strip->Finish(report); });

    TSendJob job;
    for (int r = 0; r < recipients; ++r)
        job.Recipients.append({r, book.CellAt(r, 0)->text(), book.CellAt(r, 1)->text()});
    job.SenderName = u"새벽교회"_s;
    job.SenderNumber = u"+12145550100"_s;
    job.MessageText = u"수요예배 안내입니다.\r\n이번 주 수요일 저녁 7시 30분에 본당에서 모입니다."_s;
    job.Body = TSendOperations::ComposeBody(job.MessageText, AccountContext().ReplyNumber);
    job.ChurchCode = kChurch;
    job.TestWholeBatch = true;
    const TSendPlan plan{job, TSendPlan::Kind::Batch, u"done"_s};

    // The database's share alone, as the worker does it: the first unit
    // reserved with its attempt, then per answer the attempt turned into its
    // history row and the next unit reserved, in one commit. Measured on its
    // second run, with the server's caches and the statements warm, so that
    // the deployments are compared alike.
    const auto databaseFloorOnce = [&](const QStringList& params) {
        TConnection link;
        link.Params = params;
        TSendLedger ledger(link, kChurch);
        ledger.ReadBalance();
        ledger.Journalled();
        const auto attemptOf = [&](int r) {
            const TSendRecipient& who = job.Recipients[r];
            return TAttemptRecord{-1, u"bench"_s, AttemptOwner::ThisProcess(), who.Name, who.Number, job.SenderName,
                                  job.SenderNumber, job.MessageText, job.Body, u"+15005550006"_s, QDateTime(), 0,
                                  QString(), QString(), QDateTime()};
        };
        QElapsedTimer t;
        t.start();
        std::optional<qint64> id = ledger.Reserve(attemptOf(0));
        for (int r = 0; r < recipients; ++r) {
            const TSendRecipient& who = job.Recipients[r];
            const TAttemptRecord next = r + 1 < recipients ? attemptOf(r + 1) : TAttemptRecord();
            id = ledger
                     .RecordAndReserve(id.value_or(-1),
                                       {who.Name, who.Number, job.SenderName, job.SenderNumber, job.MessageText,
                                        u"SMbench%1"_s.arg(r), u"queued"_s, std::nullopt, QDateTime()},
                                       r + 1 < recipients ? &next : nullptr)
                     .Next;
        }
        return double(t.nsecsElapsed()) / 1e9;
    };
    const auto databaseFloor = [&](const QStringList& params) {
        databaseFloorOnce(params);
        return databaseFloorOnce(params);
    };
    const double dbFloorS = databaseFloor(db.connectionParams());
    std::printf("bench_send_job: %d recipients, sheet of %d rows shown, MariaDB on loopback, emulator over TLS\n",
                recipients, rows);
    std::printf("database statements alone: %.3f s (%.3f ms per recipient)\n", dbFloorS, dbFloorS * 1000 / recipients);
    std::fflush(stdout);

    StallMeter meter;
    QStringList summary;
    QHash<QString, QString> sharedLine; // by "concurrent:latency"
    struct Setting
    {
        int concurrent;
        int latencyMs;
    };
    const auto parseSettings = [](const QString& text) {
        std::vector<Setting> settings;
        for (const QString& pair : text.split(u',', Qt::SkipEmptyParts))
            settings.push_back(
                {std::max(1, pair.section(u':', 0, 0).toInt()), std::max(0, pair.section(u':', 1, 1).toInt())});
        return settings;
    };
    const auto runSetting = [&](const Setting s, const QString& name, const QStringList& params, double floorDb,
                                const TSendPlan& batch = TSendPlan()) {
        GatewayEmulator::Options options;
        options.latencyMs = s.latencyMs;
        GatewayEmulator emulator(options);
        emulator.start();
        TSendWorker::Environment e = benchEnvironment(db, emulator, s.concurrent);
        e.ConnectionParams = params;
        session.SetEnvironment(e);
        const bool later = batch.Job.Scheduled();
        const Result r = runBatch(session, later ? batch : plan, meter);
        if ((later ? r.counts.Scheduled : r.counts.Sent) != recipients)
            std::fprintf(stderr, "bench_send_job: only %d of %d %s\n", later ? r.counts.Scheduled : r.counts.Sent,
                         recipients, later ? "scheduled" : "sent");
        const double floorS = std::max(double(recipients) * s.latencyMs / 1000.0 / s.concurrent, floorDb);
        const QString line = u"%1 concurrent=%2 latency_ms=%3 recipients=%4 wall_s=%5 floor_s=%6 ratio=%7 "
                             u"max_stall_ms=%8 ms_per_recipient=%9"_s.arg(name)
                                 .arg(s.concurrent)
                                 .arg(s.latencyMs)
                                 .arg(recipients)
                                 .arg(r.wallS, 0, 'f', 1)
                                 .arg(floorS, 0, 'f', 1)
                                 .arg(r.wallS / floorS, 0, 'f', 2)
                                 .arg(std::lround(r.stallMs))
                                 .arg(r.wallS * 1000 / recipients, 0, 'f', 2);
        std::printf("%s\n  (the longest stall began %.2f s into the batch)\n", qPrintable(line), r.stallAtS);
        std::fflush(stdout);
        emulator.stop();
        return line;
    };
    for (const Setting s : parseSettings(settingsText)) {
        const QString line = runSetting(s, u"send_job"_s, db.connectionParams(), dbFloorS);
        sharedLine.insert(u"%1:%2"_s.arg(s.concurrent).arg(s.latencyMs), line);
        summary << line;
    }

    // The same batch as an isolated deployment's desktop.
    const std::vector<Setting> isolatedSettings = parseSettings(isolatedText);
    if (!isolatedSettings.empty()) {
        db.exec(u"UPDATE CodeList SET CodeSValue = PASSWORD('bench-pw') WHERE churchcode = ?"_s, {kChurch});
        TAdminConfig config;
        const TestDatabase::Server s = server.server();
        config.Server = s.host;
        config.Port = s.port;
        config.Database = db.name();
        config.User = s.user;
        config.Password = s.password;
        config.TlsMode = s.tlsCaFile.isEmpty() ? u"off"_s : u"required"_s;
        config.TlsCaFile = s.tlsCaFile;
        TConnection admin;
        admin.Params = config.LinkParams(s.user, s.password, db.name());
        QString said;
        QTextStream out(&said);
        if (TAdmin(admin, config, out).Isolate(false) != 0)
            std::fprintf(stderr, "bench_send_job: isolating failed: %s\n", qPrintable(said));
        DeploymentSettings d = db.deployment();
        d.IsolatedAccess = true;
        d.DatabaseUser.clear();
        d.DatabasePassword.clear();
        TConnection desk;
        desk.Params = Startup::ConnectionParams(d);
        TQuery signIn(&desk, u"SignIn"_s);
        if (AuthenticUser(signIn, u"bench"_s, u"bench-pw"_s) != 1) {
            std::fprintf(stderr, "bench_send_job: the isolated sign-in failed\n");
            return 1;
        }
        const QStringList params = desk.Params;
        const double isolatedFloorS = databaseFloor(params);
        std::printf("database statements alone, isolated: %.3f s (%.3f ms per recipient)\n", isolatedFloorS,
                    isolatedFloorS * 1000 / recipients);
        for (const Setting s : isolatedSettings) {
            const QString line = runSetting(s, u"send_job_isolated"_s, params, isolatedFloorS);
            const QString shared = sharedLine.value(u"%1:%2"_s.arg(s.concurrent).arg(s.latencyMs));
            if (!shared.isEmpty())
                summary << shared;
            summary << line;
        }
    }

    // The same batch held by the gateway until tomorrow.
    const std::vector<Setting> scheduleSettings = parseSettings(scheduleText);
    if (!scheduleSettings.empty()) {
        TSendPlan later = plan;
        later.Job.ServiceSid = u"MG0123456789abcdef0123456789abcdef"_s;
        later.Job.ScheduledBy = u"bench"_s;
        const QDateTime tomorrow = QDateTime::currentDateTimeUtc().addDays(1);
        for (TSendRecipient& r : later.Job.Recipients) {
            r.SendAt = tomorrow;
            r.Zone = u"America/Chicago"_s;
        }
        session.Now = [] { return QDateTime::currentDateTimeUtc(); };
        // The database's share alone: each unit reserved with its record, each answer kept as held.
        const auto scheduleFloorOnce = [&] {
            TConnection link;
            link.Params = db.connectionParams();
            TSendLedger ledger(link, kChurch);
            ledger.ReadBalance();
            ledger.KeepsSchedule();
            QElapsedTimer t;
            t.start();
            // As the worker does it: the first unit reserved with its record,
            // then per answer the message kept as held and the next unit
            // reserved, in one commit.
            const auto attemptOf = [&](int r) {
                const TSendRecipient& who = later.Job.Recipients[r];
                return TAttemptRecord{-1, u"bench"_s, AttemptOwner::ThisProcess(), who.Name, who.Number, job.SenderName,
                                      job.SenderNumber, job.MessageText, job.Body, u"+15005550006"_s, QDateTime(), 0,
                                      QString(), QString(), who.SendAt};
            };
            const auto entryOf = [&](int r) {
                const TSendRecipient& who = later.Job.Recipients[r];
                return ScheduleRecord::Entry{u"bench"_s, who.Name, who.Number, job.MessageText, who.SendAt, who.Zone,
                                             u"bench"_s};
            };
            std::optional<qint64> id = ledger.Reserve(attemptOf(0), entryOf(0));
            for (int r = 0; r < recipients && id; ++r) {
                const TAttemptRecord next = r + 1 < recipients ? attemptOf(r + 1) : TAttemptRecord();
                const ScheduleRecord::Entry nextEntry = r + 1 < recipients ? entryOf(r + 1) : ScheduleRecord::Entry();
                id = ledger.MarkScheduledAndReserve(*id, u"SMbenchheld%1"_s.arg(r), r + 1 < recipients ? &next : nullptr,
                                                    r + 1 < recipients ? &nextEntry : nullptr);
            }
            const double seconds = double(t.nsecsElapsed()) / 1e9;
            // Its units back, so that the batches after it find them.
            db.exec(u"UPDATE CodeList SET CodeLevel = CodeLevel + (SELECT COUNT(*) FROM smsattempt WHERE batch = 'bench')"
                    u" WHERE churchcode = ?"_s,
                    {kChurch});
            db.exec(u"DELETE FROM smsattempt WHERE batch = 'bench'"_s);
            db.exec(u"DELETE FROM smsschedule WHERE batch = 'bench'"_s);
            return seconds;
        };
        scheduleFloorOnce();
        const double scheduleFloorS = scheduleFloorOnce();
        std::printf("database statements alone, scheduled: %.3f s (%.3f ms per recipient)\n", scheduleFloorS,
                    scheduleFloorS * 1000 / recipients);
        for (const Setting s : scheduleSettings) {
            const QString line = runSetting(s, u"send_job_scheduled"_s, db.connectionParams(), scheduleFloorS, later);
            const QString shared = sharedLine.value(u"%1:%2"_s.arg(s.concurrent).arg(s.latencyMs));
            if (!shared.isEmpty() && !summary.contains(shared))
                summary << shared;
            summary << line;
            // What the batch holds goes back, for the next setting.
            db.exec(u"UPDATE CodeList SET CodeLevel = CodeLevel + (SELECT COUNT(*) FROM smsattempt WHERE state = 'scheduled')"
                    u" WHERE churchcode = ?"_s,
                    {kChurch});
            db.exec(u"DELETE FROM smsattempt WHERE state = 'scheduled'"_s);
        }
    }

    // A gateway that stops answering: the requests in flight wait out their
    // timeout on the worker while the window goes on.
    if (hang) {
        GatewayEmulator::Options options;
        options.hangAfter = 100;
        GatewayEmulator emulator(options);
        emulator.start();
        TSendWorker::Environment e = session.Environment();
        e.Gateway.BaseAddress = emulator.baseAddress();
        e.Gateway.CaFile = emulator.caFile();
        e.Gateway.TotalTimeout = std::chrono::seconds(5);
        e.ConcurrentSends = 4;
        session.SetEnvironment(e);
        const Result r = runBatch(session, plan, meter);
        std::printf("gateway hangs after 100 requests (5 s timeout), concurrent=4: wall %.1f s, sent %d, "
                    "unknown %d, max_stall_ms=%ld\n",
                    r.wallS, r.counts.Sent, r.counts.Unknown, std::lround(r.stallMs));
        emulator.kill();
    }
    std::printf("boxes answered: %d\n", prompts.boxes);
    for (const QString& line : summary)
        std::printf("%s\n", qPrintable(line));
    return 0;
}
