/*
 * Keeps the emulator's sent and received messages in memory and shows them as JSON resources. add
 * and addReceived fill a message and pass it to keep, which gives it a sid, stamps it and appends
 * it. A status is not stored as time passes: shown works it out from the message's age whenever it
 * is read, and resource writes the result for find, all, page, cancel and keep. Received keywords
 * change the set of opt-outs, which scheduled messages meet when they leave. shown and resource
 * take no lock, so their callers must hold m_mutex.
 */
#include "tools/gateway-emulator/MessageStore.h"

#include "messaging/gateway/Segments.h"

#include <algorithm>
#include <iterator>

namespace gateway_emulator {

using namespace text_helpers;

namespace {

// Parts of a message the way the network splits it (one rule with the program's counter).
int countSegments(const std::string& body)
{
    const std::vector<char32_t> chars = decodeUtf8(body);
    // At least one part, even should the count for an empty body be 0.
    return std::max(1, segments::count(std::u32string(chars.begin(), chars.end())).parts);
}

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
    if (to == "+15005550014")
        return {"undelivered", 30034, "Message from an Unregistered Number"};
    if (to == "+15005550015")
        return {"failed", 63038, "Account exceeded the daily messages limit"};
    if (to == "+15005550016")
        return {"undelivered", 30022, "US A2P 10DLC - Rate Limits Exceeded"};
    if (to == "+15005550017")
        return {"undelivered", 30004, "Message blocked"};
    return {"delivered", 0, nullptr};
}

// These are the API's direction values, and also what keep and shown go by to tell received
// messages from sent ones.
const char* const kSent = "outbound-api";
const char* const kReceived = "inbound";

bool isTollFree(const std::string& number)
{
    static const char* const codes[] = {"800", "833", "844", "855", "866", "877", "888"};
    // rfind from position 0 matches only at the start, so +1800... is toll-free and +1214800... is
    // not.
    return std::any_of(std::begin(codes), std::end(codes),
                       [&](const char* code) { return number.rfind(std::string("+1") + code, 0) == 0; });
}

enum class Keyword
{
    None,
    OptOut,
    OptIn,
};

// Only a body that is the keyword alone counts: "Stop please" is a message.
Keyword keyword(const std::string& body, const std::string& organisation)
{
    const char* const blanks = " \t\r\n";
    const size_t first = body.find_first_not_of(blanks);
    if (first == std::string::npos)
        return Keyword::None;
    // Trims the blanks at both ends: in " Stop\n" the word runs from 1 to 4, so 4 characters are
    // taken, and after the upper-casing below it matches STOP. Only ASCII letters are changed.
    std::string word = body.substr(first, body.find_last_not_of(blanks) - first + 1);
    for (char& c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char* const optOut[] = {"STOP", "STOPALL", "UNSUBSCRIBE", "CANCEL",
                                         "END",  "QUIT",    "REVOKE",      "OPTOUT"};
    if (std::find(std::begin(optOut), std::end(optOut), word) != std::end(optOut))
        return Keyword::OptOut;
    if (word == "START" || word == "UNSTOP")
        return Keyword::OptIn;
    // A toll-free number's YES is an answer to its own questions, not an opt-in.
    if (word == "YES" && !isTollFree(organisation))
        return Keyword::OptIn;
    return Keyword::None;
}

} // namespace

MessageStore::MessageStore(std::string accountSid, int statusStepMs, int listLagMs, const Clock& clock)
    : m_accountSid(std::move(accountSid)), m_statusStepMs(statusStepMs), m_listLagMs(listLagMs),
      m_clock(clock), m_random(std::random_device{}())
{
}

std::string MessageStore::add(const std::string& to, const std::string& from, const std::string& body,
                              const std::string& messagingService,
                              std::optional<WallClock::time_point> sendAt)
{
    Message message;
    message.direction = kSent;
    message.to = to;
    message.from = from;
    message.body = body;
    message.messagingService = messagingService;
    // Only the wall time is known here; keep turns it into a steady time once it has stamped the
    // message.
    if (sendAt) {
        message.scheduled = true;
        message.sendAtWall = *sendAt;
    }
    return keep(std::move(message));
}

std::pair<MessageStore::Canceled, std::string> MessageStore::cancel(const std::string& sid)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.steadyNow();
    const auto found =
        std::find_if(m_messages.begin(), m_messages.end(), [&](const Message& m) { return m.sid == sid; });
    if (found == m_messages.end())
        return {Canceled::NotFound, {}};
    // A second cancel, or one at the very moment of SendAt or later, gets NotScheduled. This is
    // the same limit shown uses, so a message can be canceled exactly as long as it shows
    // "scheduled".
    if (!found->scheduled || found->canceled || now >= found->sendAt)
        return {Canceled::NotScheduled, {}};
    found->canceled = true;
    found->canceledWall = m_clock.wallNow();
    return {Canceled::Done, resource(*found, now)};
}

std::string MessageStore::addReceived(const std::string& from, const std::string& to, const std::string& body)
{
    Message message;
    message.direction = kReceived;
    message.to = to;
    message.from = from;
    message.body = body;
    return keep(std::move(message));
}

bool MessageStore::optedOut(const std::string& from, const std::string& to) const
{
    std::lock_guard lock(m_mutex);
    // The pair is the organisation's number, then the recipient's: an opt-out holds for that one
    // sender and not for its other numbers.
    return m_optedOut.count({from, to}) > 0;
}

std::string MessageStore::keep(Message message)
{
    // randomHex takes m_mutex itself, so the sid must be made before the lock below; calling it
    // under that lock would lock the mutex twice.
    message.sid = "SM" + randomHex(32);
    message.segments = countSegments(message.body);
    const Keyword said = message.direction == kReceived ? keyword(message.body, message.to) : Keyword::None;
    // Stamped under the lock, so that the kept messages stay in the order
    // of their creation, which the list and its pages rely on.
    std::lock_guard lock(m_mutex);
    message.created = m_clock.steadyNow();
    message.createdWall = m_clock.wallNow();
    // SendAt on the steady clock, by the pair of times just taken.
    if (message.scheduled)
        message.sendAt = message.created + std::chrono::duration_cast<SteadyClock::duration>(
                                               message.sendAtWall - message.createdWall);
    // Scheduled messages that left already keep the opt-out they met then.
    if (said != Keyword::None)
        for (Message& m : m_messages)
            if (m.scheduled && !m.canceled && !m.optedOutAtSend && m.sendAt <= message.created)
                m.optedOutAtSend = m_optedOut.count({m.from, m.to}) > 0;
    // For a received message `to` is the organisation, so the pair is turned round here to match
    // the {from, to} of the messages it sends.
    if (said == Keyword::OptOut)
        m_optedOut.insert({message.to, message.from});
    else if (said == Keyword::OptIn)
        m_optedOut.erase({message.to, message.from});
    // Rendered before the move below, which empties the message.
    std::string shown = resource(message, message.created);
    m_messages.push_back(std::move(message));
    return shown;
}

std::optional<std::string> MessageStore::find(const std::string& sid) const
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.steadyNow();
    const auto found =
        std::find_if(m_messages.begin(), m_messages.end(), [&](const Message& m) { return m.sid == sid; });
    if (found == m_messages.end())
        return std::nullopt;
    return resource(*found, now);
}

std::string MessageStore::all() const
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.steadyNow();
    std::string json = "[";
    // Oldest first, and without the list lag: a message is here as soon as it is kept, though page
    // may not list it yet.
    for (size_t i = 0; i < m_messages.size(); ++i)
        json += (i ? ",\n" : "") + resource(m_messages[i], now);
    return json + "]";
}

void MessageStore::clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
    // Opt-outs go too, or a STOP from one test would make a scheduled message of the next one
    // fail. The clock keeps its advance.
    m_optedOut.clear();
}

std::optional<MessageStore::Page> MessageStore::page(const Filter& filter, const std::string& token,
                                                     int pageSize) const
{
    const std::string& to = filter.to;
    const std::string& from = filter.from;
    const int* days = filter.days;
    SteadyClock::time_point now; // taken under the lock, so that no message is younger
    const auto lag = std::chrono::milliseconds(m_listLagMs);
    const bool byDay = days[0] >= 0 || days[1] >= 0 || days[2] >= 0;
    // Captures `now` by reference, so it sees the time set further down; it must not be called
    // before that. Messages younger than the lag are left out, as in a list that trails behind the
    // sends.
    const auto listed = [&](const Message& m) {
        if (now - m.created < lag || (!to.empty() && m.to != to) || (!from.empty() && m.from != from))
            return false;
        if (!byDay)
            return true;
        // A message not sent yet has no day to match.
        const std::optional<WallClock::time_point> sent = shown(m, now).sent;
        const int day = sent ? utcDay(*sent) : -1;
        // days[0] is the exact day, days[1] the latest and days[2] the earliest, both inclusive; a
        // negative entry sets no limit.
        return sent && (days[0] < 0 || day == days[0]) && (days[1] < 0 || day <= days[1]) &&
               (days[2] < 0 || day >= days[2]);
    };
    Page page;
    std::lock_guard lock(m_mutex);
    now = m_clock.steadyNow();
    // The page goes on after the message the token names, whatever
    // came in since: a token is the sid of the last one seen.
    auto first = m_messages.rbegin();
    if (!token.empty()) {
        const auto named = std::find_if(m_messages.begin(), m_messages.end(),
                                        [&](const Message& m) { return "PA" + m.sid == token; });
        if (named == m_messages.end())
            return std::nullopt;
        first = std::make_reverse_iterator(named); // the next older one
    }
    // Counts the listed messages newer than this page: with pages of 50, the second starts at 50
    // as long as nothing new has been listed since. Later arrivals raise the number but do not
    // shift the page's contents.
    page.start = static_cast<int>(std::count_if(m_messages.rbegin(), first, listed));
    for (auto m = first; m != m_messages.rend(); ++m) {
        if (!listed(*m))
            continue;
        // Looks one listed message past a full page, so `more` is set only when a next page would
        // have something in it.
        if (page.count == pageSize) {
            page.more = true;
            break;
        }
        page.resources += (page.count ? ", " : "") + resource(*m, now);
        page.lastSid = m->sid;
        ++page.count;
    }
    return page;
}

// What the message shows at the moment now. A received one is "received"
// from the start and stays so; a sent one moves on by its age, from SendAt
// for a scheduled one.
MessageStore::Shown MessageStore::shown(const Message& m, SteadyClock::time_point now) const
{
    if (m.direction == kReceived)
        return {"received", 0, nullptr, m.createdWall, m.createdWall};
    if (m.canceled)
        return {"canceled", 0, nullptr, std::nullopt, m.canceledWall};
    if (m.scheduled && now < m.sendAt)
        return {"scheduled", 0, nullptr, std::nullopt, m.createdWall};
    // An opt-out that still holds when nothing settled it held at SendAt too.
    if (m.scheduled && m.optedOutAtSend.value_or(m_optedOut.count({m.from, m.to}) > 0))
        return {"failed", 21610, "Attempt to send to unsubscribed recipient", std::nullopt, m.sendAtWall};
    const auto start = m.scheduled ? m.sendAt : m.created;
    const auto startWall = m.scheduled ? m.sendAtWall : m.createdWall;
    const auto step = std::chrono::milliseconds(m_statusStepMs);
    const auto age = now - start;
    // With a step of 100 ms a message is queued below 100, sent from 100 and at its outcome from
    // 200. A step of 0 gives the outcome at once, even in the answer to add.
    const int stage = age < step ? 0 : age < 2 * step ? 1 : 2;
    Shown s;
    s.status = stage == 0 ? "queued" : "sent";
    if (stage == 2) {
        const Outcome end = finalOutcome(m.to);
        s.status = end.status;
        s.errorCode = end.errorCode;
        s.errorMessage = end.errorMessage;
    }
    // A message that ends as failed or undelivered has a sent date too, since it passed through
    // "sent". The dates are computed from the start, not from the time of reading, so repeated
    // reads agree.
    if (stage > 0)
        s.sent = startWall + step;
    s.updated = startWall + stage * step;
    return s;
}

std::string MessageStore::resource(const Message& m, SteadyClock::time_point now) const
{
    const Shown s = shown(m, now);
    // 0 stands for no error inside the store but is written as null, as are a missing message, a
    // missing sent date and an empty sender or service.
    const std::string errorCode = s.errorCode ? std::to_string(s.errorCode) : "null";
    const std::string errorMessage = s.errorMessage ? jsonString(s.errorMessage) : "null";
    const std::string dateSent = s.sent ? jsonString(rfc2822(*s.sent)) : "null";
    const std::string uri = "/2010-04-01/Accounts/" + m_accountSid + "/Messages/" + m.sid;
    const auto orNull = [](const std::string& text) -> std::string {
        return text.empty() ? "null" : jsonString(text);
    };
    return "{\"account_sid\": " + jsonString(m_accountSid) +
           ", \"api_version\": \"2010-04-01\", \"body\": " + jsonString(m.body) +
           ", \"date_created\": " + jsonString(rfc2822(m.createdWall)) + ", \"date_sent\": " + dateSent +
           ", \"date_updated\": " + jsonString(rfc2822(s.updated)) +
           ", \"direction\": " + jsonString(m.direction) + ", \"error_code\": " + errorCode +
           ", \"error_message\": " + errorMessage + ", \"from\": " + orNull(m.from) +
           ", \"messaging_service_sid\": " + orNull(m.messagingService) +
           ", \"num_media\": \"0\", \"num_segments\": \"" + std::to_string(m.segments) +
           "\", \"price\": null, \"price_unit\": \"USD\", \"sid\": " + jsonString(m.sid) +
           ", \"status\": " + jsonString(s.status) +
           ", \"subresource_uris\": {\"media\": " + jsonString(uri + "/Media.json") +
           "}, \"to\": " + jsonString(m.to) + ", \"uri\": " + jsonString(uri + ".json") + "}";
}

std::string MessageStore::randomHex(int digits)
{
    static const char hex[] = "0123456789abcdef";
    // The generator changes with each draw, so concurrent adds must take turns. The low four bits
    // of a draw pick one digit.
    std::lock_guard lock(m_mutex);
    std::string out;
    for (int i = 0; i < digits; ++i)
        out += hex[m_random() & 15];
    return out;
}

} // namespace gateway_emulator
