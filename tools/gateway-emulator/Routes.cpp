#include "tools/gateway-emulator/Routes.h"

#include "tools/gateway-emulator/TextHelpers.h"

#include <openssl/ssl.h>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

namespace gateway_emulator {

using namespace text_helpers;

// Requests being answered; see main() for why.
std::atomic<int> g_inFlight = 0;

namespace {

// Whether this worker's current request counts as pending: the server
// library logs some requests it never routed (a bad request line).
thread_local bool t_pendingCounted = false;
// Whether this worker's current request is recorded already: an answer
// with an empty body reaches the error handler too.
thread_local bool t_recorded = false;

void error(httplib::Response& res, int status, int code, const std::string& message)
{
    res.status = status;
    res.set_content("{\"code\": " + std::to_string(code) + ", \"message\": " + jsonString(message) +
                        ", \"more_info\": \"https://www.twilio.com/docs/errors/" + std::to_string(code) +
                        "\", \"status\": " + std::to_string(status) + "}",
                    "application/json");
}

// The emulator's own paths, which are neither recorded nor pending.
bool isControl(const httplib::Request& req)
{
    return req.path.rfind("/_emulator/", 0) == 0;
}

// The connection is shut down under the server library, whose answer
// then goes nowhere. The body keeps the error handler from answering or
// recording it again.
void cutOff(const httplib::Request& req, httplib::Response& res)
{
    if (req.ssl)
        ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
    res.set_content("dropped", "text/plain");
}

} // namespace

Routes::Routes(Options options)
    : m_options(std::move(options)), m_expectedAuth("Basic " + base64(m_options.sid + ":" + m_options.token)),
      m_store(m_options.sid, m_options.statusStepMs, m_options.listLagMs, m_clock)
{
    for (const Received& r : m_options.inbound)
        m_store.addReceived(r.from, r.to, r.body);
}

void Routes::install(httplib::Server& server)
{
    // Requests between being read and their answer written out; the
    // logger runs once the answer is written, hung requests never get there.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        ++g_inFlight;
        t_recorded = false;
        if (!isControl(req)) {
            ++m_pending;
            t_pendingCounted = true;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Every answer names the time by the emulator's clock, as the service's do.
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Date", httpDate(m_clock.wallNow()));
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
            failure(res, m_options.errorStatus, m_options.errorBody);
        record(req, res);
        if (m_options.dropAfterAccept >= 0 && number > m_options.dropAfterAccept)
            cutOff(req, res);
    });
    const std::string messagePath = R"(/2010-04-01/Accounts/([^/]*)/Messages/([^/]*)\.json)";
    server.Get(messagePath, [this](const httplib::Request& req, httplib::Response& res) {
        delay();
        if (!readLimited(res) && admitted(req, res))
            fetchMessage(req, res);
        record(req, res);
    });
    // Not a message request: none of the POST counts above sees it.
    server.Post(messagePath, [this](const httplib::Request& req, httplib::Response& res) {
        delay();
        if (admitted(req, res))
            cancelMessage(req, res);
        record(req, res);
    });
    server.Get(messagesPath, [this](const httplib::Request& req, httplib::Response& res) {
        delay();
        if (!readLimited(res) && admitted(req, res)) {
            if (m_options.listErrorStatus > 0)
                failure(res, m_options.listErrorStatus, "");
            else
                listMessages(req, res);
        }
        record(req, res);
    });
    server.Get("/_emulator/messages", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(m_store.all() + "\n", "application/json");
    });
    server.Delete("/_emulator/messages", [this](const httplib::Request&, httplib::Response& res) {
        m_store.clear();
        res.status = 204;
    });
    server.Post("/_emulator/inbound",
                [this](const httplib::Request& req, httplib::Response& res) { receiveMessage(req, res); });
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
    server.Get("/_emulator/clock", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"now\": " + jsonString(httpDate(m_clock.wallNow())) +
                            ", \"advanced_ms\": " + std::to_string(m_clock.advanced().count()) + "}\n",
                        "application/json");
    });
    server.Post("/_emulator/clock", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string text = req.get_param_value("advance_ms");
        // Up to ten years in all, far within what the clocks can count.
        const long long tenYears = 315'360'000'000LL;
        res.status = !text.empty() && text.size() <= 12 &&
                             text.find_first_not_of("0123456789") == std::string::npos &&
                             m_clock.advance(std::stoll(text), tenYears)
                         ? 204
                         : 400;
    });
    server.Put("/_emulator/schedule", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string text = req.get_param_value("ignore");
        if (text != "0" && text != "1") {
            res.status = 400;
            return;
        }
        m_ignoreSchedule = text == "1";
        res.status = 204;
    });
    // Any other path of the API: the service's "not found" answer. The
    // answers above have a body already and are recorded by their handler.
    // Recording happens before the answer is written, so a client that
    // has its answer finds the request in the record.
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty() || t_recorded)
            return;
        if (res.status == 404)
            error(res, 404, 20404, "The requested resource " + req.path + " was not found");
        record(req, res);
    });
}

// What --error-after answers instead: by default the service's own error
// for 500, a proxy's page for the statuses a proxy gives when the service is
// away, the service's error for other errors, and for a 2xx the answer it
// had; --error-body chooses the JSON error, the page, no body, or the
// answer cut in half.
void Routes::failure(httplib::Response& res, int status, const std::string& body) const
{
    const std::string had = res.body;
    const std::string hadType = res.get_header_value("Content-Type");
    res.headers.clear(); // no Retry-After or WWW-Authenticate of the answer it replaces
    std::string kind = body;
    if (kind.empty())
        kind = status < 300 ? "had" : status == 502 || status == 503 || status == 504 ? "html" : "json";
    const auto json = [&] {
        error(res, status, status == 500 ? 20500 : 20000 + status,
              status == 500 ? "An internal server error has occurred"
                            : "HTTP status " + std::to_string(status));
    };
    res.status = status;
    if (kind == "html") {
        const char* reason = status == 502   ? "Bad Gateway"
                             : status == 503 ? "Service Unavailable"
                             : status == 504 ? "Gateway Timeout"
                             : status == 403 ? "Forbidden"
                             : status == 404 ? "Not Found"
                                             : "Error";
        const std::string title = std::to_string(status) + " " + reason;
        res.set_content("<html><body><h1>" + title + "</h1></body></html>", "text/html");
    } else if (kind == "json") {
        json();
    } else if (kind == "none") {
        res.body.clear();
    } else if (status < 300) { // the answer it had, whole or cut
        res.set_content(kind == "cut" ? had.substr(0, had.size() / 2) : had, hadType.c_str());
    } else { // cut: the error it would have had, cut
        json();
        res.body.resize(res.body.size() / 2);
    }
}

// Recorded with status 0, then never answered. The thread stays here
// until the process ends; it no longer counts as an answer under way,
// so that stopping does not wait for it.
void Routes::hang(const httplib::Request& req, httplib::Response& res)
{
    res.status = 0;
    record(req, res);
    --g_inFlight;
    std::unique_lock lock(m_hangMutex);
    for (;;)
        m_hangForever.wait(lock);
}

void Routes::delay() const
{
    if (const int ms = m_latencyMs.load(); ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The checks every path of the API makes first; false once it has answered.
bool Routes::admitted(const httplib::Request& req, httplib::Response& res) const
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
bool Routes::rateLimited()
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

bool Routes::readLimited(httplib::Response& res)
{
    if (m_options.readRateLimit < 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        while (!m_reads.empty() && now - m_reads.front() >= std::chrono::seconds(1))
            m_reads.pop_front();
        if (static_cast<int>(m_reads.size()) < m_options.readRateLimit) {
            m_reads.push_back(now);
            return false;
        }
    }
    res.set_header("Retry-After", "1");
    error(res, 429, 20429, "Too Many Requests");
    return true;
}

void Routes::createMessage(const httplib::Request& req, httplib::Response& res)
{
    // The body is decoded by the server library when it is sent as a
    // form; without that content type no field is seen, as with the service.
    const bool hasTo = req.has_param("To");
    const std::string to = req.get_param_value("To");
    if (!hasTo || to.empty()) {
        error(res, 400, 21604, "A 'To' phone number is required.");
        return;
    }
    if (!isPhoneNumber(to) || to == "+15005550001") {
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
    if (to == "+15005550020") {
        error(res, 400, 21611, "This 'From' number has exceeded the maximum number of queued messages");
        return;
    }
    // A service may stand for the sending number; an empty field is as none.
    const std::string service = req.get_param_value("MessagingServiceSid");
    if (!service.empty() && !isMessagingServiceSid(service)) {
        error(res, 400, 21705, "The Messaging Service Sid " + service + " is invalid.");
        return;
    }
    const auto& known = m_options.messagingServices;
    if (!service.empty() && !known.empty() && std::find(known.begin(), known.end(), service) == known.end()) {
        error(res, 400, 21701, "The Messaging Service " + service + " does not exist");
        return;
    }
    const std::string from = req.get_param_value("From");
    if (from.empty() && service.empty()) {
        error(res, 400, 21603, "A 'From' phone number is required.");
        return;
    }
    if (!from.empty() && m_store.optedOut(from, to)) {
        error(res, 400, 21610, "Attempt to send to unsubscribed recipient");
        return;
    }
    const std::string body = req.get_param_value("Body");
    if (body.empty() && req.get_param_value("MediaUrl").empty() && req.get_param_value("mediaUrl").empty()) {
        error(res, 400, 21602, "Message body is required.");
        return;
    }
    std::optional<WallClock::time_point> sendAt;
    if (const std::string type = req.get_param_value("ScheduleType"); !type.empty()) {
        if (type != "fixed") {
            error(res, 400, 35126, "Unsupported ScheduleType " + type + ", only fixed is");
            return;
        }
        if (service.empty()) {
            error(res, 400, 35118, "MessagingServiceSid is required to schedule a message");
            return;
        }
        const std::string text = req.get_param_value("SendAt");
        if (text.empty()) {
            error(res, 400, 35111, "SendAt is required to schedule a message");
            return;
        }
        // Whole seconds on both sides, as SendAt and the Date header have them.
        sendAt = parseUtcTime(text);
        const auto now = std::chrono::floor<std::chrono::seconds>(m_clock.wallNow());
        if (!sendAt || *sendAt < now + std::chrono::seconds(900) ||
            *sendAt > now + std::chrono::seconds(3'024'000)) {
            error(res, 400, 35114,
                  "SendAt time must be between 900 seconds and 35 days (3024000 seconds) in the future, "
                  "inclusive.");
            return;
        }
        if (m_ignoreSchedule)
            sendAt.reset();
    }
    const std::string resource = m_store.add(to, from, body, service, sendAt);
    res.status = 201;
    res.set_content(resource, "application/json");
}

// Only a message waiting for its SendAt can be canceled, and only that way.
void Routes::cancelMessage(const httplib::Request& req, httplib::Response& res)
{
    const std::string sid = req.matches[2];
    const std::string status = req.get_param_value("Status");
    // An unknown message is not found, whatever was asked of it.
    const auto [outcome, resource] = status == "canceled"
                                         ? m_store.cancel(sid)
                                         : std::pair(m_store.find(sid) ? MessageStore::Canceled::NotScheduled
                                                                       : MessageStore::Canceled::NotFound,
                                                     std::string());
    if (outcome == MessageStore::Canceled::NotFound) {
        error(res, 404, 20404, "The requested resource " + req.path + " was not found");
    } else if (status != "canceled") {
        error(res, 400, 20001, "Invalid parameter Status: " + status + ", only canceled is");
    } else if (outcome == MessageStore::Canceled::NotScheduled) {
        error(res, 400, 30409, "This message cannot be canceled");
    } else {
        res.status = 200;
        res.set_content(resource, "application/json");
    }
}

// A message as the service would have received it from a person's phone.
void Routes::receiveMessage(const httplib::Request& req, httplib::Response& res)
{
    const std::string from = req.get_param_value("From");
    const std::string to = req.get_param_value("To");
    const std::string body = req.get_param_value("Body");
    const char* problem = !isPhoneNumber(from) ? "From must be \"+\" and digits\n"
                          : !isPhoneNumber(to) ? "To must be \"+\" and digits\n"
                          : body.empty()       ? "Body is required\n"
                                               : nullptr;
    if (problem) {
        res.status = 400;
        res.set_content(problem, "text/plain");
        return;
    }
    res.status = 201;
    res.set_content(m_store.addReceived(from, to, body), "application/json");
}

void Routes::fetchMessage(const httplib::Request& req, httplib::Response& res)
{
    const std::optional<std::string> found = m_store.find(req.matches[2]);
    if (!found) {
        error(res, 404, 20404, "The requested resource " + req.path + " was not found");
        return;
    }
    // Set here, not left to the server library, so that the record shows it.
    res.status = 200;
    res.set_content(*found, "application/json");
}

void Routes::listMessages(const httplib::Request& req, httplib::Response& res)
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

    const std::optional<MessageStore::Page> page =
        m_store.page({to, from, {days[0], days[1], days[2]}}, token, pageSize);
    if (!page) {
        error(res, 400, 20001, "Invalid PageToken: " + token);
        return;
    }
    const int number = page->start / pageSize;
    const auto pageUri = [&](int n, const std::string& pageToken) {
        return jsonString(path + "&Page=" + std::to_string(n) +
                          (pageToken.empty() ? "" : "&PageToken=" + percentEncode(pageToken)));
    };
    const std::string next = page->more ? pageUri(number + 1, "PA" + page->lastSid) : "null";
    res.status = 200;
    res.set_content("{\"messages\": [" + page->resources + "], \"page\": " + std::to_string(number) +
                        ", \"page_size\": " + std::to_string(pageSize) +
                        ", \"first_page_uri\": " + pageUri(0, "") + ", \"next_page_uri\": " + next +
                        ", \"previous_page_uri\": null, \"uri\": " + pageUri(number, token) +
                        ", \"start\": " + std::to_string(page->start) +
                        ", \"end\": " + std::to_string(page->start + std::max(page->count - 1, 0)) + "}",
                    "application/json");
}

void Routes::record(const httplib::Request& req, const httplib::Response& res)
{
    t_recorded = true;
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
                        ", \"query\": " + jsonString(query) + ", \"headers\": " + headers +
                        ", \"auth_user\": " + jsonString(authUser) + ", \"body\": " + jsonString(req.body) +
                        ", \"remote_port\": " + std::to_string(req.remote_port) +
                        ", \"tls_session_reused\": " + (reused ? "true" : "false") +
                        ", \"status\": " + std::to_string(res.status) +
                        ", \"response\": " + jsonString(res.body) + "}";
    std::lock_guard lock(m_mutex);
    m_record.push_back(std::move(entry));
}

} // namespace gateway_emulator
