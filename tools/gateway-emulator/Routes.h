#pragma once

#include "tools/gateway-emulator/Clock.h"
#include "tools/gateway-emulator/MessageStore.h"
#include "tools/gateway-emulator/Options.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace gateway_emulator {

// Requests being answered; see main() for why.
extern std::atomic<int> g_inFlight;

// The paths of the API and the emulator's own /_emulator paths, as the top
// of main.cpp tells them: the handlers, the record of requests, and what the
// flags do to the answers (latency, rate limit, hang, drop, errors).
class Routes
{
public:
    explicit Routes(Options options);
    void install(httplib::Server& server);

private:
    // Answers `status` instead, with the body named by --error-body's words
    // (empty: as the status has it); see main.cpp.
    void failure(httplib::Response& res, int status, const std::string& body) const;
    [[noreturn]] void hang(const httplib::Request& req, httplib::Response& res);
    void delay() const;
    bool admitted(const httplib::Request& req, httplib::Response& res) const;
    bool rateLimited();
    // As rateLimited, for reads under --read-rate-limit; true after it answered 429.
    bool readLimited(httplib::Response& res);
    void createMessage(const httplib::Request& req, httplib::Response& res);
    void cancelMessage(const httplib::Request& req, httplib::Response& res);
    void receiveMessage(const httplib::Request& req, httplib::Response& res);
    void fetchMessage(const httplib::Request& req, httplib::Response& res);
    void listMessages(const httplib::Request& req, httplib::Response& res);
    void record(const httplib::Request& req, const httplib::Response& res);

    Options m_options;
    std::atomic<int> m_latencyMs{m_options.latencyMs};
    std::string m_expectedAuth;
    std::atomic<int> m_messageRequests = 0;
    std::atomic<int> m_pending = 0;
    std::deque<std::chrono::steady_clock::time_point> m_admitted;
    std::deque<std::chrono::steady_clock::time_point> m_reads;
    std::mutex m_hangMutex;
    std::condition_variable m_hangForever;
    std::mutex m_mutex; // the record and the rate limit's times
    std::vector<std::string> m_record;
    Clock m_clock{m_options.clockSkewMs};
    // Scheduling requests are taken as sends now (PUT /_emulator/schedule).
    std::atomic<bool> m_ignoreSchedule = false;
    MessageStore m_store;
};

} // namespace gateway_emulator
