#pragma once

#include "tools/gateway-emulator/TextHelpers.h"

#include <atomic>
#include <chrono>

namespace gateway_emulator {

using SteadyClock = std::chrono::steady_clock;

// The emulator's time. Tests move it forward (POST /_emulator/clock) to see
// what hours or days do to scheduled messages and statuses, so both the
// steady time that ages messages and the wall time of the dates shown take
// the same advance; the wall time also has --clock-skew-ms.
class Clock
{
public:
    explicit Clock(long long skewMs) : m_skew(skewMs) {}

    SteadyClock::time_point steadyNow() const { return SteadyClock::now() + advanced(); }
    text_helpers::WallClock::time_point wallNow() const
    {
        return text_helpers::WallClock::now() +
               std::chrono::duration_cast<text_helpers::WallClock::duration>(m_skew + advanced());
    }
    std::chrono::milliseconds advanced() const { return std::chrono::milliseconds(m_advancedMs.load()); }
    // False, leaving the clock as it was, when the total would pass `limitMs`.
    bool advance(long long ms, long long limitMs)
    {
        long long total = m_advancedMs.load();
        do {
            if (ms > limitMs - total)
                return false;
        } while (!m_advancedMs.compare_exchange_weak(total, total + ms));
        return true;
    }

private:
    const std::chrono::milliseconds m_skew;
    std::atomic<long long> m_advancedMs = 0;
};

} // namespace gateway_emulator
