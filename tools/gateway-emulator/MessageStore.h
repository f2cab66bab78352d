#pragma once

#include "tools/gateway-emulator/Clock.h"
#include "tools/gateway-emulator/TextHelpers.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gateway_emulator {

struct Message
{
    std::string sid;
    std::string direction; // "outbound-api" (sent through the API) or "inbound" (received)
    std::string to;
    std::string from;
    std::string body;
    int segments = 1;
    std::string messagingService;                    // empty: none
    SteadyClock::time_point created;                 // for the status, immune to the machine's clock
    text_helpers::WallClock::time_point createdWall; // for the dates shown
    // A scheduled one leaves at SendAt: its status moves on from then as
    // another's does from its creation.
    bool scheduled = false;
    SteadyClock::time_point sendAt;
    text_helpers::WallClock::time_point sendAtWall;
    bool canceled = false;
    text_helpers::WallClock::time_point canceledWall;
    // Whether its recipient had opted out at SendAt; settled before any
    // later keyword changes that, unknown until then.
    std::optional<bool> optedOutAtSend;
};

// The messages the emulator accepted or received, oldest first, and what the
// service would show of them at a given moment: the status of a sent one
// moves on with its age (--status-step-ms), and the list sees them all late
// (--list-lag-ms). Received ones also carry the opt-outs: a person's STOP
// to one of the organisation's numbers refuses that number's sends to them,
// and fails a scheduled one that leaves while it holds.
class MessageStore
{
public:
    // `clock`: the emulator's time, for the dates shown and the statuses.
    MessageStore(std::string accountSid, int statusStepMs, int listLagMs, const Clock& clock);

    // Keeps a new message with a new sid, scheduled when `sendAt` is given;
    // its resource as the answer to the POST shows it. An empty `from` is
    // shown as null.
    std::string add(const std::string& to, const std::string& from, const std::string& body,
                    const std::string& messagingService = {},
                    std::optional<text_helpers::WallClock::time_point> sendAt = std::nullopt);
    enum class Canceled
    {
        Done,
        NotFound,
        NotScheduled, // never was, or left already, or canceled before
    };
    // Cancels a message still waiting for its SendAt; its resource when Done.
    std::pair<Canceled, std::string> cancel(const std::string& sid);
    // Keeps a message received now from a person (from) on the
    // organisation's number (to), and takes an opt-out or opt-in keyword
    // in it; its resource.
    std::string addReceived(const std::string& from, const std::string& to, const std::string& body);
    // Whether the person at `to` opted out of messages from `from`.
    bool optedOut(const std::string& from, const std::string& to) const;
    // The resource of the message with this sid, current status; nullopt
    // when none is kept.
    std::optional<std::string> find(const std::string& sid) const;
    // The resources of all kept messages, oldest first, as a JSON array.
    std::string all() const;
    // Forgets the messages, and the opt-outs they made with them.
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
    // What a message shows at a moment; sent is null while it is not sent.
    struct Shown
    {
        std::string status;
        int errorCode = 0; // 0: none
        const char* errorMessage = nullptr;
        std::optional<text_helpers::WallClock::time_point> sent;
        text_helpers::WallClock::time_point updated;
    };
    std::string keep(Message message);
    Shown shown(const Message& m, SteadyClock::time_point now) const;
    std::string resource(const Message& m, SteadyClock::time_point now) const;
    std::string randomHex(int digits);

    const std::string m_accountSid;
    const int m_statusStepMs;
    const int m_listLagMs;
    const Clock& m_clock;
    mutable std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::vector<Message> m_messages; // oldest first
    std::set<std::pair<std::string, std::string>> m_optedOut; // (organisation's number, person's number)
};

} // namespace gateway_emulator
