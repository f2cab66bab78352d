// gateway-emulator: a local stand-in for the Twilio Messages API, for the
// tests, the sandbox and the benchmarks.
//
//   gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]
//                    [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]
//
// Listens on 127.0.0.1 only, over TLS when --cert and --key are given, else
// plain HTTP. --port 0 (the default) takes a free port. The first line on
// standard output is "listening 127.0.0.1 PORT", written once the socket
// accepts connections. SIGTERM or SIGINT stop it: answers under way are
// finished, idle kept connections dropped, and the exit code is 0.
//
// POST /2010-04-01/Accounts/{SID}/Messages.json
//   Basic authentication with SID and TOKEN, else 401 (code 20003).
//   A path with another account: 404 (code 20404).
//   To missing: 400 (21604); To not "+" and digits: 400 (21211).
//   Test numbers: +15005550001 → 21211, +15005550004 → 21610, +15005550009 → 21614.
//   From missing: 400 (21603); Body and MediaUrl/mediaUrl missing: 400 (21602).
//   Otherwise 201 with the message resource: sid "SM" + 32 hex digits, status
//   "queued", to, from, body, num_segments (GSM-7: 160 per message or 153
//   per part; else UCS-2: 70 or 67).
//   Errors carry code, message, more_info and status, as the service's do.
//   --latency-ms delays every answer to this API by that long.
//   --rate-limit N: a message request beyond N within the last second gets
//   429 (code 20429) with "Retry-After: 1", as the service answers a client
//   that sends too fast.
//   --hang-after N: message requests after the first N are read and never
//   answered (the connection stays open until the emulator stops).
//   --drop-after N: message requests after the first N are read and their
//   connection is closed without an answer (TLS only).
//
// The record of requests (the emulator's own /_emulator paths are left out):
//   GET    /_emulator/requests  JSON array, oldest first, of objects
//          {"method", "path", "headers": [[name, value], ...], "body",
//           "auth_user", "remote_port", "tls_session_reused", "status",
//           "response"}
//          headers sorted by name, as the server library keeps them, repeats
//          included; the value of Authorization is
//          replaced by "(hidden)" and the user name of a Basic
//          Authorization is given as "auth_user".
//   DELETE /_emulator/requests  empties the record.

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
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "gateway-emulator: " << problem << "\n"
              << "usage: gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]"
                 " [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]\n";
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

std::string rfc2822Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// Requests being answered; see main() for why.
std::atomic<int> g_inFlight = 0;
std::atomic<bool> g_stopping = false;

// --- the service ------------------------------------------------------------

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
        server.Post(R"(/2010-04-01/Accounts/([^/]*)/Messages\.json)",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        if (m_options.latencyMs > 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.latencyMs));
                        const int number = ++m_messageRequests;
                        if (m_options.hangAfter >= 0 && number > m_options.hangAfter)
                            hang(req, res);
                        if (m_options.dropAfter >= 0 && number > m_options.dropAfter) {
                            drop(req, res);
                            return;
                        }
                        if (rateLimited()) {
                            res.set_header("Retry-After", "1");
                            error(res, 429, 20429, "Too Many Requests");
                        } else {
                            createMessage(req, res);
                        }
                        record(req, res);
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

    // Recorded with status 0; the connection is shut down under the server
    // library, whose answer then goes nowhere.
    void drop(const httplib::Request& req, httplib::Response& res)
    {
        res.status = 0;
        record(req, res);
        if (req.ssl)
            ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
        res.status = 500;
        res.set_content("dropped", "text/plain");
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
        if (req.get_header_value("Authorization") != m_expectedAuth) {
            res.set_header("WWW-Authenticate", "Basic realm=\"Twilio API\"");
            error(res, 401, 20003, "Authenticate");
            return;
        }
        const std::string account = req.matches[1];
        if (account != m_options.sid) {
            error(res, 404, 20404, "The requested resource " + req.path + " was not found");
            return;
        }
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

        const std::string sid = "SM" + randomHex(32);
        const std::string uri = "/2010-04-01/Accounts/" + m_options.sid + "/Messages/" + sid;
        const std::string date = jsonString(rfc2822Now());
        res.status = 201;
        res.set_content("{\"account_sid\": " + jsonString(m_options.sid) +
                            ", \"api_version\": \"2010-04-01\", \"body\": " + jsonString(body) +
                            ", \"date_created\": " + date + ", \"date_sent\": null, \"date_updated\": " + date +
                            ", \"direction\": \"outbound-api\", \"error_code\": null, \"error_message\": null"
                            ", \"from\": " +
                            jsonString(from) + ", \"messaging_service_sid\": null, \"num_media\": \"0\"" +
                            ", \"num_segments\": \"" + std::to_string(countSegments(body)) +
                            "\", \"price\": null, \"price_unit\": \"USD\", \"sid\": " + jsonString(sid) +
                            ", \"status\": \"queued\", \"subresource_uris\": {\"media\": " +
                            jsonString(uri + "/Media.json") + "}, \"to\": " + jsonString(to) +
                            ", \"uri\": " + jsonString(uri + ".json") + "}",
                        "application/json");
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
        std::string entry = "{\"method\": " + jsonString(req.method) + ", \"path\": " + jsonString(req.path) +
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
    std::string m_expectedAuth;
    std::atomic<int> m_messageRequests = 0;
    std::deque<std::chrono::steady_clock::time_point> m_admitted;
    std::mutex m_hangMutex;
    std::condition_variable m_hangForever;
    std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::vector<std::string> m_record;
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
