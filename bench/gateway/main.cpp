// bench_gateway: the cost of one gateway request over TLS to the local
// emulator, with the client's connection kept between requests against a
// new client (new connection, full TLS handshake) for every request.
//
//   bench_gateway [--requests N] [--latency-ms MS]
//
// Prints the figures; asserts nothing.

#include "GatewayEmulator.h"
#include "messaging/gateway/SmsGateway.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Times are in milliseconds. A refused request, one whose send returned false, is counted apart,
// but its time stays in the other figures.
struct Figures
{
    double meanMs = 0;
    double medianMs = 0;
    double p95Ms = 0;
    int refused = 0;
};

// The credentials come from the emulator's own options, so the two sides agree without a second
// copy of the values here.
void configure(TTwilioSMS& client, const GatewayEmulator& emulator)
{
    client.App.setKey(emulator.options().sid);
    client.App.setSecret(emulator.options().token);
    client.App.setName(u"+15555550199"_s);
    client.setTwilioBaseAddress(emulator.baseAddress());
    client.setCaFile(emulator.caFile());
}

// Needs at least one request: the mean divides by the count and the median reads an element. main
// raises smaller values to 1.
template <typename Send>
Figures run(int requests, Send send)
{
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(requests));
    Figures f;
    for (int i = 0; i < requests; ++i) {
        // The clock spans the whole call, so a client that the callable builds and destroys is
        // timed with its request.
        const auto start = Clock::now();
        if (!send())
            ++f.refused;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    double total = 0;
    for (const double v : ms)
        total += v;
    std::sort(ms.begin(), ms.end());
    f.meanMs = total / requests;
    // The times are sorted by now. For 2000 requests this is ms[1000], the upper of the two middle
    // values, and p95 is ms[1900]; for a single request both are ms[0].
    f.medianMs = ms[ms.size() / 2];
    f.p95Ms = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-34s mean %8.3f ms  median %8.3f ms  p95 %8.3f ms  refused %d\n", name, f.meanMs, f.medianMs,
                f.p95Ms, f.refused);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int requests = 2000;
    int latencyMs = 0;
    const QStringList args = QCoreApplication::arguments();
    // Arguments are read as name and value pairs; a last one without a partner is ignored. Text
    // that is no number reads as 0, giving 1 request or no latency.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--requests"_s)
            requests = std::max(1, args[i + 1].toInt());
        else if (args[i] == u"--latency-ms"_s)
            latencyMs = std::max(0, args[i + 1].toInt());
    }

    GatewayEmulator::Options options;
    options.latencyMs = latencyMs;
    GatewayEmulator emulator(options);
    emulator.start();

    const QString to = u"+15555550100"_s;
    const QString body = u"벤치마크 message\r\n회신번호: 2135550100"_s;
    const int warmUp = std::min(requests, 20);

    TTwilioSMS reused;
    configure(reused, emulator);
    // The result is dropped: these calls open the connection, so the measured run that follows
    // does not pay for the handshake.
    run(warmUp, [&] { return reused.SendSMS(to, body); });
    emulator.clearRequests();
    const Figures kept = run(requests, [&] { return reused.SendSMS(to, body); });
    emulator.clearRequests();

    // The same number of unmeasured calls precedes this run, so both start from a warmed-up
    // process and emulator.
    run(warmUp, [&] {
        TTwilioSMS fresh;
        configure(fresh, emulator);
        return fresh.SendSMS(to, body);
    });
    emulator.clearRequests();
    const Figures fresh = run(requests, [&] {
        TTwilioSMS client;
        configure(client, emulator);
        return client.SendSMS(to, body);
    });
    emulator.clearRequests();

    std::printf("gateway requests over TLS to the emulator on 127.0.0.1, %d requests each, latency %d ms\n",
                requests, latencyMs);
    print("one client, connection kept", kept);
    print("new client per request (handshake)", fresh);
    // For example, means of 2.0 ms new and 0.5 ms kept print 4.0x.
    std::printf("ratio new/kept (mean)  %.1fx\n", fresh.meanMs / kept.meanMs);
    std::printf("ratio new/kept (median) %.1fx\n", fresh.medianMs / kept.medianMs);
    return 0;
}
