#pragma once

#include "tools/gateway-emulator/TextHelpers.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace gateway_emulator {

using SteadyClock = std::chrono::steady_clock;

struct Message
{
    std::string sid;
    std::string to;
    std::string from;
    std::string body;
    int segments = 1;
    SteadyClock::time_point created;                 // for the status, immune to clock changes
    text_helpers::WallClock::time_point createdWall; // for the dates shown
};

// The messages the emulator accepted, oldest first, and what the service
// would show of them at a given moment: the status moves on with their age
// (--status-step-ms), and the list sees them late (--list-lag-ms).
class MessageStore
{
public:
    MessageStore(std::string accountSid, int statusStepMs, int listLagMs);

    // Keeps a new message with a new sid; its resource as the answer to the
    // POST shows it.
    std::string add(const std::string& to, const std::string& from, const std::string& body);
    // The resource of the message with this sid, current status; nullopt
    // when none is kept.
    std::optional<std::string> find(const std::string& sid) const;
    // The resources of all kept messages, oldest first, as a JSON array.
    std::string all() const;
    void clear();

    // The filters of a list; an empty text or a negative day is not given.
    struct Filter
    {
        std::string to;
        std::string from;
        int days[3] = {-1, -1, -1}; // on, on or before, on or after (YYYYMMDD)
    };
    struct Page
    {
        std::string resources; // separated by ", "
        std::string lastSid;
        int start = 0; // listed messages newer than this page
        int count = 0;
        bool more = false;
    };
    // Up to pageSize of the listed messages that match, newest first,
    // starting after the one the token names; nullopt when it names none.
    std::optional<Page> page(const Filter& filter, const std::string& token, int pageSize) const;

private:
    std::string resource(const Message& m, SteadyClock::time_point now) const;
    std::string randomHex(int digits);

    const std::string m_accountSid;
    const int m_statusStepMs;
    const int m_listLagMs;
    mutable std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::vector<Message> m_messages; // oldest first
};

} // namespace gateway_emulator
