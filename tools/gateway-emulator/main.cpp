// gateway-emulator: a local stand-in for the Twilio Messages API, for the
// tests, the sandbox and the benchmarks.
//
//   gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]
//                    [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]
//                    [--drop-after-accept N] [--status-step-ms N]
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
//   These three and --rate-limit count POSTs only, whatever their outcome.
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
//   200 with {"messages": [resources, newest first], "page": 0, "page_size",
//   "first_page_uri", "next_page_uri": null, "previous_page_uri": null,
//   "uri", "start": 0, "end"}; end is the index of the last message on the
//   page (0 when there is none). Only the first page exists: next_page_uri
//   stays null even when more messages match than PageSize.
//   Query parameters, all optional, combined: To, From (exact), DateSent
//   (YYYY-MM-DD: the UTC date of the message's creation is that day),
//   DateSent< (created on or before that day), DateSent> (on or after),
//   PageSize (1..1000, larger is taken as 1000; default 50). An empty value
//   is as if not given; a bad date or PageSize: 400 (code 20001). Other
//   parameters are ignored.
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
// The latency:
//   PUT    /_emulator/latency?ms=N  answers the API requests that come next
//          after N ms (as --latency-ms), e.g. once messages were sent quickly.

#include "messaging/Segments.h"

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
#include <ctime>
#include <deque>
#include <iostream>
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
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "gateway-emulator: " << problem << "\n"
              << "usage: gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]"
                 " [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]"
                 " [--drop-after-accept N] [--status-step-ms N]\n";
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
    return o;
}

// --- text helpers -----------------------------------------------------------

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (b < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string unbase64(const std::string& in)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            break;
        buffer = buffer << 6 | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    return out;
}

// Code points of UTF-8 text; a broken sequence counts as U+FFFD.
std::vector<char32_t> decodeUtf8(const std::string& s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Parts of a message the way the network splits it (one rule with the program's counter).
int countSegments(const std::string& body)
{
    const std::vector<char32_t> chars = decodeUtf8(body);
    return std::max(1, segments::count(std::u32string(chars.begin(), chars.end())).parts);
}

using WallClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

std::tm utc(WallClock::time_point when)
{
    const std::time_t t = WallClock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::string rfc2822(WallClock::time_point when)
{
    const std::tm tm = utc(when);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// A UTC day as YYYYMMDD, so that days compare as numbers.
int utcDay(WallClock::time_point when)
{
    const std::tm tm = utc(when);
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// "YYYY-MM-DD" as YYYYMMDD; -1 when it is not a day of the calendar.
int parseDay(const std::string& text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return -1;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return -1;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1])
        return -1;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return -1;
    return year * 10000 + month * 100 + day;
}

// For query values in the URIs of a list answer.
std::string percentEncode(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Requests being answered; see main() for why.
std::atomic<int> g_inFlight = 0;
std::atomic<bool> g_stopping = false;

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
        // Requests between being read and their answer written out.
        server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            ++g_inFlight;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server.set_logger([](const httplib::Request&, const httplib::Response&) { --g_inFlight; });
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
            if (rateLimited()) {
                res.set_header("Retry-After", "1");
                error(res, 429, 20429, "Too Many Requests");
            } else if (admitted(req, res)) {
                createMessage(req, res);
            }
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
        message.created = SteadyClock::now();
        message.createdWall = WallClock::now();
        res.status = 201;
        res.set_content(resource(message, message.created), "application/json");
        std::lock_guard lock(m_mutex);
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
        query += "PageSize=" + std::to_string(pageSize) + "&Page=0";
        const std::string uri =
            jsonString("/2010-04-01/Accounts/" + m_options.sid + "/Messages.json?" + query);

        const auto now = SteadyClock::now();
        std::string page;
        int count = 0;
        {
            std::lock_guard lock(m_mutex);
            for (auto m = m_messages.rbegin(); m != m_messages.rend() && count < pageSize; ++m) {
                const int day = utcDay(m->createdWall);
                if ((!to.empty() && m->to != to) || (!from.empty() && m->from != from) ||
                    (days[0] >= 0 && day != days[0]) || (days[1] >= 0 && day > days[1]) ||
                    (days[2] >= 0 && day < days[2]))
                    continue;
                page += (count ? ", " : "") + resource(*m, now);
                ++count;
            }
        }
        res.status = 200;
        res.set_content("{\"messages\": [" + page + "], \"page\": 0, \"page_size\": " +
                            std::to_string(pageSize) + ", \"first_page_uri\": " + uri +
                            ", \"next_page_uri\": null, \"previous_page_uri\": null, \"uri\": " + uri +
                            ", \"start\": 0, \"end\": " + std::to_string(std::max(count - 1, 0)) + "}",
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
        if (req.path.rfind("/_emulator/", 0) == 0)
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
