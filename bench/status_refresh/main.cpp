// The statuses of an organisation's recent messages asked of the gateway
// emulator over TLS, on the send worker, against a private MariaDB, while a
// window on this thread shows the history list. The messages are first sent
// through the emulator (quickly), then the emulator answers each status
// request after the latency. For each number of requests in flight: the wall
// time of one refresh against its floor (messages x latency / in flight) and
// the window's longest stall.
//
//   bench_status_refresh [--messages N] [--latency-ms N] [--concurrent 4,16]
//
// The last lines, one per setting, keep one form so that runs can be compared.
#include "BenchSupport.h"
#include "PrivateMariaDb.h"

#include "app/common.h"
#include "messaging/send/SendOperations.h"
#include "messaging/send/SendWorker.h"
#include "ui/history/HistoryPage.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTableView>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
const QString kChurch = u"bench_0000"_s;
}

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    int messages = 10000;
    int latencyMs = 250;
    QString concurrentText = u"4,16"_s;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--messages"_s)
            messages = std::max(1, args[i + 1].toInt());
        if (args[i] == u"--latency-ms"_s)
            latencyMs = std::max(0, args[i + 1].toInt());
        if (args[i] == u"--concurrent"_s)
            concurrentText = args[i + 1];
    }

    PrivateMariaDb server;
    TestDatabase db(u"bench"_s, server.server());
    addBenchAccount(db, kChurch);

    // Messages that end as delivered at once: before each refresh their
    // statuses are put back to "sent", so that it asks for every one of them.
    GatewayEmulator::Options options;
    options.statusStepMs = 0;
    GatewayEmulator emulator(options);
    emulator.start();
    TSendJob job;
    for (int r = 0; r < messages; ++r)
        job.Recipients.append({r, u"수신자%1"_s.arg(r), u"214%1"_s.arg(5550000 + r, 7, 10, QLatin1Char('0'))});
    job.SenderName = u"새벽교회"_s;
    job.SenderNumber = u"+12145550100"_s;
    job.MessageText = u"수요예배 안내입니다."_s;
    job.Body = TSendOperations::ComposeBody(job.MessageText, AccountContext().ReplyNumber);
    job.ChurchCode = kChurch;

    TSendWorker worker;
    {
        QEventLoop loop;
        int sent = 0;
        QObject::connect(&worker, &TSendWorker::finished, &loop, [&](const TSendJobReport& report) {
            sent = report.Counts().Sent;
            loop.quit();
        });
        QElapsedTimer t;
        t.start();
        worker.Start(job, benchEnvironment(db, emulator, 16));
        loop.exec();
        std::printf("bench_status_refresh: %d messages sent through the emulator in %.1f s\n", sent,
                    double(t.nsecsElapsed()) / 1e9);
        std::fflush(stdout);
        if (sent != messages) {
            std::fprintf(stderr, "bench_status_refresh: only %d of %d sent\n", sent, messages);
            return 1;
        }
    }
    emulator.setLatency(latencyMs);

    // The window: the history list of these messages.
    QWidget window;
    auto* grid = new QTableView(&window);
    THistoryPage page(grid, &window);
    page.SetSource(db.connectionParams(), kChurch);
    window.resize(1042, 600);
    grid->resize(1042, 500);
    window.show();
    page.Reload();

    StallMeter meter;
    QStringList summary;
    for (const QString& text : concurrentText.split(u',', Qt::SkipEmptyParts)) {
        const int concurrent = std::max(1, text.toInt());
        db.exec(u"update smsdelivery set status = 'sent' where churchcode = ?"_s, {kChurch});
        emulator.clearRequests();
        QEventLoop loop;
        int changed = 0;
        const auto done = QObject::connect(&worker, &TSendWorker::statusesRefreshed, &loop, [&](int c, int) {
            changed = c;
            loop.quit();
        });
        meter.start();
        QElapsedTimer wall;
        wall.start();
        worker.RefreshStatuses(kChurch, benchEnvironment(db, emulator, concurrent));
        loop.exec();
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        const double stallMs = meter.stop();
        QObject::disconnect(done);
        // Counted where they arrive: every request the refresh made of the gateway.
        int requests = 0;
        for (const QJsonValue& v : emulator.requests())
            requests += v.toObject().value(u"method"_s).toString() == u"GET"_s;
        const double floorS = double(messages) * latencyMs / 1000.0 / concurrent;
        const QString line = u"status_refresh concurrent=%1 latency_ms=%2 messages=%3 changed=%4 wall_s=%5 floor_s=%6 "
                             u"ratio=%7 max_stall_ms=%8 requests=%9"_s.arg(concurrent)
                                 .arg(latencyMs)
                                 .arg(messages)
                                 .arg(changed)
                                 .arg(wallS, 0, 'f', 1)
                                 .arg(floorS, 0, 'f', 1)
                                 .arg(wallS / floorS, 0, 'f', 3)
                                 .arg(std::lround(stallMs))
                                 .arg(requests);
        std::printf("%s\n  (the longest stall began %.2f s into the refresh)\n", qPrintable(line), meter.worstAt());
        std::fflush(stdout);
        summary << line;
    }
    for (const QString& line : summary)
        std::printf("%s\n", qPrintable(line));
    return 0;
}
