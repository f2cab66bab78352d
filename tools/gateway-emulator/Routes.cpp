// gateway-emulator: a local stand-in for the Twilio Messages API, for the
// tests, the sandbox and the benchmarks.
//
//   gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]
//                    [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]
//                    [--drop-after-accept N] [--status-step-ms N]
//                    [--error-after N [--error-status S] [--error-creates 0|1]]
//                    [--list-lag-ms N]
//
// Listens on 127.0.0.1 only, over TLS when --cert and --key are given, else
// plain HTTP. --port 0 (the default) takes a free port. The first line on
// standard output is "listening 127.0.0.1 PORT", written once the socket
// accepts connections. SIGTERM or SIGINT stop it: answers under way are
// finished, idle kept connections dropped, and the exit code is 0.
//
// Every path of the API below checks Basic authentication with SID and
// TOKEN, else 401 (code 20003); a path with another account: 404 (code 20404).
// Errors carry code, message, more_info and status, as the service's do.
// --latency-ms delays every answer to this API (GETs included) by that long.
//
// POST /2010-04-01/Accounts/{SID}/Messages.json
//   To missing: 400 (21604); To not "+" and digits: 400 (21211).
//   Test numbers: +15005550001 → 21211, +15005550004 → 21610, +15005550009 → 21614.
//   From missing: 400 (21603); Body and MediaUrl/mediaUrl missing: 400 (21602).
//   Otherwise the message is kept and the answer is 201 with its resource:
//   {"account_sid", "api_version", "body", "date_created", "date_sent",
//    "date_updated", "direction", "error_code", "error_message", "from",
//    "messaging_service_sid", "num_media", "num_segments", "price",
//    "price_unit", "sid", "status", "subresource_uris", "to", "uri"}
//   sid "SM" + 32 hex digits, num_segments as a string (GSM-7: 160 per
//   message or 153 per part; else UCS-2: 70 or 67), dates in RFC 2822, UTC.
//   --rate-limit N: a message request beyond N within the last second gets
//   429 (code 20429) with "Retry-After: 1", as the service answers a client
//   that sends too fast.
//   --hang-after N: message requests after the first N are read and never
//   answered (the connection stays open until the emulator stops).
//   --drop-after N: message requests after the first N are read and their
//   connection is closed without an answer (TLS only).
//   --drop-after-accept N: message requests after the first N are handled as
//   usual (a valid one is kept, and its status moves on), recorded with the
//   status and answer they had, then their connection is closed without
//   that answer (TLS only): the client cannot tell whether it was created.
//   --error-after N: message requests after the first N get, instead of the
//   answer they would have had (a refusal too), status S of --error-status S
//   (400..599, default 500) with this body: for 500 the service's error
//   {"code": 20500, "message": "An internal server error has occurred", ...};
//   for 502, 503, 504 the text/html page of a proxy,
//   "<html><body><h1>502 Bad Gateway</h1></body></html>" (503 Service
//   Unavailable, 504 Gateway Timeout); for any other S the JSON error with
//   code 20000 + S and message "HTTP status S". With --error-creates 1 the
//   request is first handled as usual (a valid one is kept, and its status
//   moves on); with --error-creates 0 (the default) nothing is kept. The
//   record shows the error answer.
//   These four share one count of POSTs, whatever their outcome: a request
//   past --hang-after hangs, else past --drop-after is dropped, else past
//   --error-after gets the error, which past --drop-after-accept is then
//   cut off. --rate-limit too counts POSTs only.
//
// Status of a kept message, by its age and --status-step-ms N (default 1000):
//   age < N "queued", N <= age < 2N "sent", 2N <= age "delivered"; with
//   N = 0 a message is delivered at once, in the POST answer already.
//   These recipients end (at 2N) otherwise, with error_code a number and a
//   short error_message (both null for all other messages):
//   +15005550010 "undelivered" 30006, +15005550011 "undelivered" 30003,
//   +15005550012 "undelivered" 30005, +15005550013 "failed" 30007.
//   date_sent is null while queued, then date_created + N; date_updated is
//   the time of the current status (date_created, + N, + 2N).
//
// GET /2010-04-01/Accounts/{SID}/Messages/{MessageSid}.json
//   200 with the resource as above, current status; an unknown sid: 404 (20404).
//
// GET /2010-04-01/Accounts/{SID}/Messages.json
//   200 with {"messages": [resources], "page", "page_size", "first_page_uri",
//   "next_page_uri", "previous_page_uri": null, "uri", "start", "end"}: one
//   page of PageSize of the matching messages, newest first by creation.
//   start and end are the indexes of the first and last message of the page
//   in the whole list (end = start when the page is empty); page is
//   start / PageSize. first_page_uri is the path with the query of the
//   filters given, then "PageSize=N&Page=0", e.g.
//   "/2010-04-01/Accounts/{SID}/Messages.json?To=%2B15555550100&PageSize=20&Page=0";
//   uri is the same for the first page, else it ends in
//   "&Page=P&PageToken=T", T as asked. When more messages match,
//   next_page_uri ends in "&Page=P+1&PageToken=PA{sid}", the sid of the last
//   message on this page, else it is null; following it lists the matching
//   messages older than that one.
//   Query parameters, all optional, combined: To, From (exact), DateSent
//   (YYYY-MM-DD: the UTC date of the message's creation is that day),
//   DateSent< (created on or before that day), DateSent> (on or after),
//   PageSize (1..1000, larger is taken as 1000; default 50), PageToken (as
//   above; naming no kept message: 400, code 20001). An empty value is as
//   if not given; a bad date or PageSize: 400 (code 20001). Other
//   parameters, Page included, are ignored.
//   --list-lag-ms N: a message is listed only once it is N ms old, as the
//   service's list lags behind; fetched by its sid it is there at once.
//
// The record of requests to the API, GETs included (the emulator's own
// /_emulator paths are left out):
//   GET    /_emulator/requests  JSON array, oldest first, of objects
//          {"method", "path", "query", "headers": [[name, value], ...],
//           "body", "auth_user", "remote_port", "tls_session_reused",
//           "status", "response"}
//          path decoded and without the query; query as sent, still
//          percent-encoded ("" when none); headers sorted by name, as the server
//          library keeps them, repeats included; the value of Authorization
//          is replaced by "(hidden)" and the user name of a Basic
//          Authorization is given as "auth_user". A request never answered
//          (--hang-after, --drop-after) has status 0 and response "".
//   DELETE /_emulator/requests  empties the record.
// The kept messages:
//   GET    /_emulator/messages  JSON array, oldest first, of their resources
//          with the current status.
//   DELETE /_emulator/messages  forgets them all.
// The requests under way:
//   GET    /_emulator/pending  {"pending": N}: API requests read and not yet
//          answered (waiting out the latency, being handled, or hung by
//          --hang-after for good).
// The latency:
//   PUT    /_emulator/latency?ms=N  answers the API requests that come next
//          after N ms (as --latency-ms), e.g. once messages were sent quickly.

#include "TextHelpers.h"
#include "messaging/gateway/Segments.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options
{
    int port = 0;
    std::string sid;
    std::string token;
    std::string cert;
    std::string key;
    int latencyMs = 0;
    int rateLimit = -1; // requests per second; -1: no limit
    int hangAfter = -1;
    int dropAfter = -1;
    int dropAfterAccept = -1;
    int statusStepMs = 1000;
    int errorAfter = -1;
    int errorStatus = 500;
    bool errorCreates = false;
    int listLagMs = 0;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "gateway-emulator: " << problem << "\n"
              << "usage: gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]"
                 " [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]"
                 " [--drop-after-accept N] [--status-step-ms N] [--error-after N [--error-status S]"
                 " [--error-creates 0|1]] [--list-lag-ms N]\n";
    std::exit(2);
}

int toInt(const std::string& text, const std::string& option)
{
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0)
            return value;
    } catch (const std::exception&) {
    }
    usage("bad value for " + option + ": " + text);
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            usage("a local stand-in for the Twilio Messages API");
        if (i + 1 >= argc)
            usage("missing value for " + arg);
        const std::string value = argv[++i];
        if (arg == "--port")
            o.port = toInt(value, arg);
        else if (arg == "--sid")
            o.sid = value;
        else if (arg == "--token")
            o.token = value;
        else if (arg == "--cert")
            o.cert = value;
        else if (arg == "--key")
            o.key = value;
        else if (arg == "--latency-ms")
            o.latencyMs = toInt(value, arg);
        else if (arg == "--rate-limit")
            o.rateLimit = toInt(value, arg);
        else if (arg == "--hang-after")
            o.hangAfter = toInt(value, arg);
        else if (arg == "--drop-after")
            o.dropAfter = toInt(value, arg);
        else if (arg == "--drop-after-accept")
            o.dropAfterAccept = toInt(value, arg);
        else if (arg == "--status-step-ms")
            o.statusStepMs = toInt(value, arg);
        else if (arg == "--error-after")
            o.errorAfter = toInt(value, arg);
        else if (arg == "--error-status")
            o.errorStatus = toInt(value, arg);
        else if (arg == "--error-creates" && (value == "0" || value == "1"))
            o.errorCreates = value == "1";
        else if (arg == "--error-creates")
            usage("bad value for --error-creates: " + value);
        else if (arg == "--list-lag-ms")
            o.listLagMs = toInt(value, arg);
        else
            usage("unknown option " + arg);
    }
    if (o.sid.empty() || o.token.empty())
        usage("--sid and --token are required");
    if (o.cert.empty() != o.key.empty())
        usage("--cert and --key go together");
    if (o.port > 65535)
        usage("--port out of range");
    if (o.dropAfter >= 0 && o.cert.empty())
        usage("--drop-after needs TLS (--cert and --key)");
    if (o.dropAfterAccept >= 0 && o.cert.empty())
        usage("--drop-after-accept needs TLS (--cert and --key)");
    if (o.errorStatus < 400 || o.errorStatus > 599)
        usage("--error-status must be 400 to 599");
    return o;
}

using namespace text_helpers;

// Parts of a message the way the network splits it (one rule with the program's counter).
int countSegments(const std::string& body)
{
    const std::vector<char32_t> chars = decodeUtf8(body);
    return std::max(1, segments::count(std::u32string(chars.begin(), chars.end())).parts);
}

using SteadyClock = std::chrono::steady_clock;

// Requests being answered; see main() for why.
std::atomic<int> g_inFlight = 0;
std::atomic<bool> g_stopping = false;
// Whether this worker's current request counts as pending: the server
// library logs some requests it never routed (a bad request line).
thread_local bool t_pendingCounted = false;

// --- the service ------------------------------------------------------------

struct Message
{
    std::string sid;
    std::string to;
    std::string from;
    std::string body;
    int segments = 1;
    SteadyClock::time_point created;   // for the status, immune to clock changes
    WallClock::time_point createdWall; // for the dates shown
};

struct Outcome
{
    const char* status;
    int errorCode; // 0: none
    const char* errorMessage;
};

// How a message ends; test numbers stand for the usual failures.
Outcome finalOutcome(const std::string& to)
{
    if (to == "+15005550010")
        return {"undelivered", 30006, "Landline or unreachable carrier"};
    if (to == "+15005550011")
        return {"undelivered", 30003, "Unreachable destination handset"};
    if (to == "+15005550012")
        return {"undelivered", 30005, "Unknown destination handset"};
    if (to == "+15005550013")
        return {"failed", 30007, "Message filtered"};
    return {"delivered", 0, nullptr};
}

class Emulator
{
public:
    explicit Emulator(Options options)
        : m_options(std::move(options)), m_expectedAuth("Basic " + base64(m_options.sid + ":" + m_options.token)),
          m_random(std::random_device{}())
    {
    }

    void install(httplib::Server& server)
    {
        // Requests between being read and their answer written out; the
        // logger runs once the answer is written, hung requests never get there.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            ++g_inFlight;
            if (!isControl(req)) {
                ++m_pending;
                t_pendingCounted = true;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_logger([this](const httplib::Request&, const httplib::Response&) {
            --g_inFlight;
            if (t_pendingCounted) {
                --m_pending;
                t_pendingCounted = false;
            }
        });
        const std::string messagesPath = R"(/2010-04-01/Accounts/([^/]*)/Messages\.json)";
        server.Post(messagesPath, [this](const httplib::Request& req, httplib::Response& res) {
            delay();
            const int number = ++m_messageRequests;
            if (m_options.hangAfter >= 0 && number > m_options.hangAfter)
                hang(req, res);
            if (m_options.dropAfter >= 0 && number > m_options.dropAfter) {
                res.status = 0;
                record(req, res);
                cutOff(req, res);
                return;
            }
            const bool failing = m_options.errorAfter >= 0 && number > m_options.errorAfter;
            if (!failing || m_options.errorCreates) {
                if (rateLimited()) {
                    res.set_header("Retry-After", "1");
                    error(res, 429, 20429, "Too Many Requests");
                } else if (admitted(req, res)) {
                    createMessage(req, res);
                }
            }
            if (failing)
                failure(res);
            record(req, res);
            if (m_options.dropAfterAccept >= 0 && number > m_options.dropAfterAccept)
                cutOff(req, res);
        });
        server.Get(R"(/2010-04-01/Accounts/([^/]*)/Messages/([^/]*)\.json)",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       delay();
                       if (admitted(req, res))
                           fetchMessage(req.matches[2], res);
                       record(req, res);
                   });
        server.Get(messagesPath, [this](const httplib::Request& req, httplib::Response& res) {
            delay();
            if (admitted(req, res))
                listMessages(req, res);
            record(req, res);
        });
        server.Get("/_emulator/messages", [this](const httplib::Request&, httplib::Response& res) {
            const auto now = SteadyClock::now();
            std::lock_guard lock(m_mutex);
            std::string json = "[";
            for (size_t i = 0; i < m_messages.size(); ++i)
                json += (i ? ",\n" : "") + resource(m_messages[i], now);
            res.set_content(json + "]\n", "application/json");
        });
        server.Delete("/_emulator/messages", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_messages.clear();
            res.status = 204;
        });
        server.Get("/_emulator/requests", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            std::string json = "[";
            for (size_t i = 0; i < m_record.size(); ++i)
                json += (i ? ",\n" : "") + m_record[i];
            res.set_content(json + "]\n", "application/json");
        });
        server.Delete("/_emulator/requests", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_record.clear();
            res.status = 204;
        });
        server.Get("/_emulator/pending", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"pending\": " + std::to_string(m_pending.load()) + "}\n", "application/json");
        });
        server.Put("/_emulator/latency", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string text = req.get_param_value("ms");
            if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) {
                res.status = 400;
                return;
            }
            m_latencyMs = std::stoi(text);
            res.status = 204;
        });
        // Any other path of the API: the service's "not found" answer. The
        // answers above have a body already and are recorded by their handler.
        // Recording happens before the answer is written, so a client that
        // has its answer finds the request in the record.
        server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return;
            if (res.status == 404)
                error(res, 404, 20404, "The requested resource " + req.path + " was not found");
            record(req, res);
        });
    }

private:
    static void error(httplib::Response& res, int status, int code, const std::string& message)
    {
        res.status = status;
        res.set_content("{\"code\": " + std::to_string(code) + ", \"message\": " + jsonString(message) +
                            ", \"more_info\": \"https://www.twilio.com/docs/errors/" + std::to_string(code) +
                            "\", \"status\": " + std::to_string(status) + "}",
                        "application/json");
    }

    // What --error-after answers instead: the service's own error for 500, a
    // proxy's page for the statuses a proxy gives when the service is away.
    void failure(httplib::Response& res) const
    {
        res.headers.clear(); // no Retry-After or WWW-Authenticate of the answer it replaces
        const int status = m_options.errorStatus;
        if (status == 502 || status == 503 || status == 504) {
            const char* reason = status == 502   ? "Bad Gateway"
                                 : status == 503 ? "Service Unavailable"
                                                 : "Gateway Timeout";
            res.status = status;
            const std::string title = std::to_string(status) + " " + reason;
            res.set_content("<html><body><h1>" + title + "</h1></body></html>", "text/html");
        } else if (status == 500) {
            error(res, 500, 20500, "An internal server error has occurred");
        } else {
            error(res, status, 20000 + status, "HTTP status " + std::to_string(status));
        }
    }

    // The emulator's own paths, which are neither recorded nor pending.
    static bool isControl(const httplib::Request& req) { return req.path.rfind("/_emulator/", 0) == 0; }

    // Recorded with status 0, then never answered. The thread stays here
    // until the process ends; it no longer counts as an answer under way,
    // so that stopping does not wait for it.
    [[noreturn]] void hang(const httplib::Request& req, httplib::Response& res)
    {
        res.status = 0;
        record(req, res);
        --g_inFlight;
        std::unique_lock lock(m_hangMutex);
        for (;;)
            m_hangForever.wait(lock);
    }

    void delay() const
    {
        if (const int ms = m_latencyMs.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    // The connection is shut down under the server library, whose answer
    // then goes nowhere. The body keeps the error handler from answering or
    // recording it again.
    static void cutOff(const httplib::Request& req, httplib::Response& res)
    {
        if (req.ssl)
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        res.status = 500;
        res.set_content("dropped", "text/plain");
    }

    // The checks every path of the API makes first; false once it has answered.
    bool admitted(const httplib::Request& req, httplib::Response& res) const
    {
        if (req.get_header_value("Authorization") != m_expectedAuth) {
            res.set_header("WWW-Authenticate", "Basic realm=\"Twilio API\"");
            error(res, 401, 20003, "Authenticate");
            return false;
        }
        if (req.matches[1] != m_options.sid) {
            error(res, 404, 20404, "The requested resource " + req.path + " was not found");
            return false;
        }
        return true;
    }

    // True when N message requests were let through within the last second.
    bool rateLimited()
    {
        if (m_options.rateLimit < 0)
            return false;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        while (!m_admitted.empty() && now - m_admitted.front() >= std::chrono::seconds(1))
            m_admitted.pop_front();
        if (static_cast<int>(m_admitted.size()) >= m_options.rateLimit)
            return true;
        m_admitted.push_back(now);
        return false;
    }

    void createMessage(const httplib::Request& req, httplib::Response& res)
    {
        // The body is decoded by the server library when it is sent as a
        // form; without that content type no field is seen, as with the service.
        const bool hasTo = req.has_param("To");
        const std::string to = req.get_param_value("To");
        if (!hasTo || to.empty()) {
            error(res, 400, 21604, "A 'To' phone number is required.");
            return;
        }
        if (!isE164(to) || to == "+15005550001") {
            error(res, 400, 21211, "The 'To' number " + to + " is not a valid phone number.");
            return;
        }
        if (to == "+15005550004") {
            error(res, 400, 21610, "Attempt to send to unsubscribed recipient");
            return;
        }
        if (to == "+15005550009") {
            error(res, 400, 21614, "'To' number is not a valid mobile number");
            return;
        }
        const std::string from = req.get_param_value("From");
        if (from.empty()) {
            error(res, 400, 21603, "A 'From' phone number is required.");
            return;
        }
        const std::string body = req.get_param_value("Body");
        if (body.empty() && req.get_param_value("MediaUrl").empty() && req.get_param_value("mediaUrl").empty()) {
            error(res, 400, 21602, "Message body is required.");
            return;
        }

        Message message;
        message.sid = "SM" + randomHex(32);
        message.to = to;
        message.from = from;
        message.body = body;
        message.segments = countSegments(body);
        // Stamped under the lock, so that the kept messages stay in the order
        // of their creation, which the list and its pages rely on.
        std::lock_guard lock(m_mutex);
        message.created = SteadyClock::now();
        message.createdWall = WallClock::now();
        res.status = 201;
        res.set_content(resource(message, message.created), "application/json");
        m_messages.push_back(std::move(message));
    }

    void fetchMessage(const std::string& sid, httplib::Response& res)
    {
        const auto now = SteadyClock::now();
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_messages.begin(), m_messages.end(),
                                        [&](const Message& m) { return m.sid == sid; });
        if (found == m_messages.end()) {
            error(res, 404, 20404,
                  "The requested resource /2010-04-01/Accounts/" + m_options.sid + "/Messages/" + sid +
                      ".json was not found");
            return;
        }
        // Set here, not left to the server library, so that the record shows it.
        res.status = 200;
        res.set_content(resource(*found, now), "application/json");
    }

    void listMessages(const httplib::Request& req, httplib::Response& res)
    {
        // An empty value counts as not given, as a client leaving a filter unset might send it.
        const auto given = [&](const char* name) { return req.get_param_value(name); };
        const std::string to = given("To");
        const std::string from = given("From");
        int days[3] = {-1, -1, -1}; // on, on or before, on or after
        const char* dayNames[3] = {"DateSent", "DateSent<", "DateSent>"};
        for (int i = 0; i < 3; ++i) {
            const std::string text = given(dayNames[i]);
            if (text.empty())
                continue;
            days[i] = parseDay(text);
            if (days[i] < 0) {
                error(res, 400, 20001,
                      std::string("Invalid ") + dayNames[i] + ": " + text + ", expected YYYY-MM-DD");
                return;
            }
        }
        int pageSize = 50;
        if (const std::string text = given("PageSize"); !text.empty()) {
            pageSize = 0;
            for (const char c : text) {
                if (c < '0' || c > '9') {
                    pageSize = 0;
                    break;
                }
                pageSize = std::min(pageSize * 10 + (c - '0'), 1001); // any larger is as 1000
            }
            if (pageSize < 1) {
                error(res, 400, 20001, "Invalid PageSize: " + text);
                return;
            }
            pageSize = std::min(pageSize, 1000);
        }

        std::string query;
        const std::pair<const char*, const std::string*> filters[] = {{"To", &to}, {"From", &from}};
        for (const auto& [name, value] : filters)
            if (!value->empty())
                query += std::string(name) + "=" + percentEncode(*value) + "&";
        for (int i = 0; i < 3; ++i)
            if (days[i] >= 0)
                query += percentEncode(dayNames[i]) + "=" + percentEncode(given(dayNames[i])) + "&";
        query += "PageSize=" + std::to_string(pageSize);
        const std::string path = "/2010-04-01/Accounts/" + m_options.sid + "/Messages.json?" + query;
        const std::string token = given("PageToken");

        SteadyClock::time_point now; // taken under the lock, so that no message is younger
        const auto lag = std::chrono::milliseconds(m_options.listLagMs);
        const auto listed = [&](const Message& m) {
            const int day = utcDay(m.createdWall);
            return now - m.created >= lag && (to.empty() || m.to == to) && (from.empty() || m.from == from) &&
                   (days[0] < 0 || day == days[0]) && (days[1] < 0 || day <= days[1]) &&
                   (days[2] < 0 || day >= days[2]);
        };
        std::string page;
        std::string lastSid;
        int start = 0; // listed messages newer than this page
        int count = 0;
        bool more = false;
        {
            std::lock_guard lock(m_mutex);
            now = SteadyClock::now();
            // The page goes on after the message the token names, whatever
            // came in since: a token is the sid of the last one seen.
            auto first = m_messages.rbegin();
            if (!token.empty()) {
                const auto named = std::find_if(m_messages.begin(), m_messages.end(),
                                                [&](const Message& m) { return "PA" + m.sid == token; });
                if (named == m_messages.end()) {
                    error(res, 400, 20001, "Invalid PageToken: " + token);
                    return;
                }
                first = std::make_reverse_iterator(named); // the next older one
            }
            start = static_cast<int>(std::count_if(m_messages.rbegin(), first, listed));
            for (auto m = first; m != m_messages.rend(); ++m) {
                if (!listed(*m))
                    continue;
                if (count == pageSize) {
                    more = true;
                    break;
                }
                page += (count ? ", " : "") + resource(*m, now);
                lastSid = m->sid;
                ++count;
            }
        }
        const int number = start / pageSize;
        const auto pageUri = [&](int n, const std::string& pageToken) {
            return jsonString(path + "&Page=" + std::to_string(n) +
                              (pageToken.empty() ? "" : "&PageToken=" + percentEncode(pageToken)));
        };
        const std::string next = more ? pageUri(number + 1, "PA" + lastSid) : "null";
        res.status = 200;
        res.set_content("{\"messages\": [" + page + "], \"page\": " + std::to_string(number) +
                            ", \"page_size\": " + std::to_string(pageSize) +
                            ", \"first_page_uri\": " + pageUri(0, "") + ", \"next_page_uri\": " + next +
                            ", \"previous_page_uri\": null, \"uri\": " + pageUri(number, token) +
                            ", \"start\": " + std::to_string(start) +
                            ", \"end\": " + std::to_string(start + std::max(count - 1, 0)) + "}",
                        "application/json");
    }

    // The message as the service shows it at the moment now.
    std::string resource(const Message& m, SteadyClock::time_point now) const
    {
        const auto step = std::chrono::milliseconds(m_options.statusStepMs);
        const auto age = now - m.created;
        const int stage = age < step ? 0 : age < 2 * step ? 1 : 2;
        std::string status = stage == 0 ? "queued" : "sent";
        std::string errorCode = "null";
        std::string errorMessage = "null";
        if (stage == 2) {
            const Outcome end = finalOutcome(m.to);
            status = end.status;
            if (end.errorCode != 0) {
                errorCode = std::to_string(end.errorCode);
                errorMessage = jsonString(end.errorMessage);
            }
        }
        const std::string dateSent = stage == 0 ? "null" : jsonString(rfc2822(m.createdWall + step));
        const std::string uri = "/2010-04-01/Accounts/" + m_options.sid + "/Messages/" + m.sid;
        return "{\"account_sid\": " + jsonString(m_options.sid) +
               ", \"api_version\": \"2010-04-01\", \"body\": " + jsonString(m.body) +
               ", \"date_created\": " + jsonString(rfc2822(m.createdWall)) + ", \"date_sent\": " + dateSent +
               ", \"date_updated\": " + jsonString(rfc2822(m.createdWall + stage * step)) +
               ", \"direction\": \"outbound-api\", \"error_code\": " + errorCode +
               ", \"error_message\": " + errorMessage + ", \"from\": " + jsonString(m.from) +
               ", \"messaging_service_sid\": null, \"num_media\": \"0\", \"num_segments\": \"" +
               std::to_string(m.segments) + "\", \"price\": null, \"price_unit\": \"USD\", \"sid\": " +
               jsonString(m.sid) + ", \"status\": " + jsonString(status) +
               ", \"subresource_uris\": {\"media\": " + jsonString(uri + "/Media.json") +
               "}, \"to\": " + jsonString(m.to) + ", \"uri\": " + jsonString(uri + ".json") + "}";
    }

    static bool isE164(const std::string& number)
    {
        if (number.size() < 2 || number[0] != '+')
            return false;
        for (size_t i = 1; i < number.size(); ++i)
            if (number[i] < '0' || number[i] > '9')
                return false;
        return true;
    }

    std::string randomHex(int digits)
    {
        static const char hex[] = "0123456789abcdef";
        std::lock_guard lock(m_mutex);
        std::string out;
        for (int i = 0; i < digits; ++i)
            out += hex[m_random() & 15];
        return out;
    }

    void record(const httplib::Request& req, const httplib::Response& res)
    {
        if (isControl(req))
            return;
        std::string headers = "[";
        std::string authUser;
        bool first = true;
        for (const auto& [name, value] : req.headers) {
            // The server library adds the peer's and its own address as headers.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
                continue;
            std::string shown = value;
            if (strcasecmp(name.c_str(), "Authorization") == 0) {
                shown = "(hidden)";
                if (value.rfind("Basic ", 0) == 0) {
                    const std::string pair = unbase64(value.substr(6));
                    authUser = pair.substr(0, pair.find(':'));
                }
            }
            headers += (first ? "[" : ", [") + jsonString(name) + ", " + jsonString(shown) + "]";
            first = false;
        }
        headers += "]";
        const bool reused = req.ssl && SSL_session_reused(req.ssl) == 1;
        const size_t mark = req.target.find('?');
        const std::string query = mark == std::string::npos ? "" : req.target.substr(mark + 1);
        std::string entry = "{\"method\": " + jsonString(req.method) + ", \"path\": " + jsonString(req.path) +
                            ", \"query\": " + jsonString(query) +
                            ", \"headers\": " + headers + ", \"auth_user\": " + jsonString(authUser) +
                            ", \"body\": " + jsonString(req.body) +
                            ", \"remote_port\": " + std::to_string(req.remote_port) +
                            ", \"tls_session_reused\": " + (reused ? "true" : "false") +
                            ", \"status\": " + std::to_string(res.status) +
                            ", \"response\": " + jsonString(res.body) + "}";
        std::lock_guard lock(m_mutex);
        m_record.push_back(std::move(entry));
    }

    Options m_options;
    std::atomic<int> m_latencyMs{m_options.latencyMs};
    std::string m_expectedAuth;
    std::atomic<int> m_messageRequests = 0;
    std::atomic<int> m_pending = 0;
    std::deque<std::chrono::steady_clock::time_point> m_admitted;
    std::mutex m_hangMutex;
    std::condition_variable m_hangForever;
    std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::vector<std::string> m_record;
    std::vector<Message> m_messages; // oldest first
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parseOptions(argc, argv);

    // Signals are taken by one thread with sigwait, so that stopping the
    // server happens outside a signal handler; every other thread, the
    // server's pool included, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> server;
    if (options.cert.empty()) {
        server = std::make_unique<httplib::Server>();
    } else {
        server = std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
    }
    if (!server->is_valid()) {
        std::cerr << "gateway-emulator: cannot use the certificate " << options.cert << " with the key "
                  << options.key << "\n";
        return 2;
    }
    // The library's defaults (5 requests per connection, Nagle on) cost tens
    // of milliseconds per request; clients here keep one connection open.
    server->set_keep_alive_max_count(1000000);
    server->set_keep_alive_timeout(60);
    server->set_tcp_nodelay(true);
    // A kept connection holds a worker thread for as long as it stays open:
    // room for many clients sending in parallel, and for hung requests.
    server->new_task_queue = [] { return new httplib::ThreadPool(64); };

    Emulator emulator(options);
    emulator.install(*server);

    const int port = options.port == 0 ? server->bind_to_any_port("127.0.0.1")
                                       : (server->bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port < 0) {
        std::cerr << "gateway-emulator: cannot listen on 127.0.0.1 port " << options.port << "\n";
        return 2;
    }
    std::cout << "listening 127.0.0.1 " << port << std::endl;

    // On a signal: accept nothing more, let the answers under way go out,
    // then end. The server library would otherwise wait for every idle
    // keep-alive connection to time out before returning.
    std::thread stopper([&server, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        g_stopping = true;
        server->stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::fflush(stdout);
        std::_Exit(0);
    });
    stopper.detach();

    server->listen_after_bind();
    while (g_stopping) // the stopping thread ends the process
        std::this_thread::sleep_for(std::chrono::seconds(1));
    std::cerr << "gateway-emulator: the server stopped unexpectedly\n";
    return 1;
}
