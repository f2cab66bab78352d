#pragma once

// What the benchmarks of the send worker share: the meter of the window's
// stalls and the worker's environment on a database and an emulator.
#include "GatewayEmulator.h"
#include "TestDatabase.h"

#include "app/common.h"
#include "messaging/gateway/SmsGateway.h"
#include "messaging/send/SendWorker.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// How late a 10 ms timer fires on this thread, at worst, while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0 && now - m_last - 10'000'000 > m_worst) {
                m_worst = now - m_last - 10'000'000;
                m_worstAt = m_last;
            }
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    // The worst stall, in milliseconds.
    double stop()
    {
        m_timer.stop();
        return double(std::max<qint64>(0, m_worst)) / 1e6;
    }
    // When the worst stall began, in seconds from the start.
    double worstAt() const { return double(m_worstAt) / 1e9; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_worst = 0;
    qint64 m_worstAt = 0;
};

// Before the application object: offscreen without a display, and the
// loopback servers reached directly, whatever proxy the shell names.
inline void prepareBenchProcess()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "127.0.0.1,localhost");
}

// The organisation the benchmarks send as, with a balance that never runs
// out, signed in with the emulator's account.
inline void addBenchAccount(TestDatabase& db, const QString& church)
{
    db.exec(QStringLiteral("INSERT INTO CodeList (CodeID, CodeFValue, CodeCharged, CodeLevel, churchcode) "
                           "VALUES (3, 'bench', '+12145550100', 100000000, ?)"),
            {church});
    AccountContext() = {church, QStringLiteral("+12145550100"), GatewayEmulator::Options().sid,
                        GatewayEmulator::Options().token, QStringLiteral("+15005550006"), QString(), false, QString()};
}

// The send worker's environment: this database, the emulator's account.
inline TSendWorker::Environment benchEnvironment(const TestDatabase& db, const GatewayEmulator& emulator,
                                                 int concurrent)
{
    TSendWorker::Environment e;
    e.ConnectionParams = db.connectionParams();
    e.Gateway.BaseAddress = emulator.baseAddress();
    e.Gateway.CaFile = emulator.caFile();
    e.Gateway.Agent = TBaseSMSGateway::DefaultAgent();
    e.Gateway.App.setKey(emulator.options().sid);
    e.Gateway.App.setSecret(emulator.options().token);
    e.Gateway.App.setName(QStringLiteral("+15005550006"));
    e.Gateway.ConnectTimeout = TBaseSMSGateway::DefaultConnectTimeout;
    e.Gateway.TotalTimeout = TBaseSMSGateway::DefaultTotalTimeout;
    e.ConcurrentSends = concurrent;
    return e;
}
