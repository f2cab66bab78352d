// gateway-emulator: a local stand-in for the Twilio Messages API, for the
// tests, the sandbox and the benchmarks. Its command line: Options.h.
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
//   Test numbers: +15005550001 → 21211, +15005550004 → 21610, +15005550009 → 21614,
//   +15005550020 → 21611 (the sending number's queue is full).
//   MessagingServiceSid not "MG" and 32 lowercase hex digits: 400 (21705);
//   not one of --messaging-service SID (repeatable; when none is given,
//   every well-formed sid is known): 400 (21701).
//   From missing without a MessagingServiceSid: 400 (21603); with one,
//   From may be left out, and "from" is then null. To opted out of messages
//   from From (below): 400 (21610, "Attempt to send to unsubscribed
//   recipient"); Body and MediaUrl/mediaUrl missing: 400 (21602).
//   Scheduling, when ScheduleType is given: not "fixed": 400 (35126); no
//   MessagingServiceSid: 400 (35118, "MessagingServiceSid is required to
//   schedule a message"); SendAt missing: 400 (35111); SendAt not exactly
//   YYYY-MM-DDTHH:MM:SSZ (UTC), or not 900 s to 35 days (3024000 s) after
//   the emulator's now in whole seconds, both inclusive: 400 (35114).
//   SendAt without ScheduleType is ignored. An empty value of
//   MessagingServiceSid, ScheduleType or SendAt is as if not given.
//   PUT /_emulator/schedule?ignore=1 (204; a value other than 0 or 1: 400)
//   takes a scheduling request that passes every check as one without a
//   schedule, sent at once, as the service may when it does not honour a
//   schedule; ignore=0 ends that.
//   Otherwise the message is kept and the answer is 201 with its resource:
//   {"account_sid", "api_version", "body", "date_created", "date_sent",
//    "date_updated", "direction", "error_code", "error_message", "from",
//    "messaging_service_sid", "num_media", "num_segments", "price",
//    "price_unit", "sid", "status", "subresource_uris", "to", "uri"}
//   sid "SM" + 32 hex digits, num_segments as a string (GSM-7: 160 per
//   message or 153 per part; else UCS-2: 70 or 67), dates in RFC 2822, UTC,
//   messaging_service_sid the MessagingServiceSid given (scheduled or not),
//   else null; a scheduled one has "status": "scheduled", date_sent null.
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
//   (200..599, default 500) with this body: for 500 the service's error
//   {"code": 20500, "message": "An internal server error has occurred", ...};
//   for 502, 503, 504 the text/html page of a proxy,
//   "<html><body><h1>502 Bad Gateway</h1></body></html>" (503 Service
//   Unavailable, 504 Gateway Timeout); for any other S of 300 and over the
//   JSON error with code 20000 + S and message "HTTP status S"; for a 2xx
//   the answer it had. --error-body json|html|none|cut chooses instead that
//   JSON error (code 20500 for 500), such a page ("403 Forbidden",
//   "404 Not Found", else "S Error"), an empty body, or the default body cut
//   in half (no longer JSON). With --error-creates 1 the request is first
//   handled as usual (a valid one is kept, and its status moves on); with
//   --error-creates 0 (the default) nothing is kept; a 2xx needs 1. The
//   record shows the error answer.
//   These four share one count of POSTs, whatever their outcome: a request
//   past --hang-after hangs, else past --drop-after is dropped, else past
//   --error-after gets the error, which past --drop-after-accept is then
//   cut off. --rate-limit too counts POSTs only.
//   --list-error-status S: every read of the message list (GET
//   .../Messages.json) gets status S (400..599) instead, with the body that
//   status has under --error-after.
//   --read-rate-limit N: a read of a message or of the list beyond N within
//   the last second gets 429 (code 20429) with "Retry-After: 1"; 0: every read.
//
// --clock-skew-ms N (may be negative): the emulator's clock is N ms ahead of
// the machine's. The dates of the messages it keeps from then on (and the
// DateSent filters on them) and the Date header of every answer follow it.
// POST /_emulator/clock?advance_ms=N (N decimal, 0 or more; 204, else 400;
// like every POST it needs a Content-Length, 0 will do)
// moves the emulator's clock N ms further forward, on top of the skew, and
// for good; advances add up, to ten years at most. Everything above and
// below follows it: the Date header, the dates of messages kept from then
// on, the ages that make statuses and --list-lag-ms, the SendAt window and
// when a scheduled message leaves.
// GET /_emulator/clock: {"now": the Date header's date, e.g.
// "Sun, 06 Nov 1994 08:49:37 GMT", "advanced_ms": the advances' sum}.
//
// Status of a kept message, by its age and --status-step-ms N (default 1000):
//   age < N "queued", N <= age < 2N "sent", 2N <= age "delivered"; with
//   N = 0 a message is delivered at once, in the POST answer already.
//   These recipients end (at 2N) otherwise, with error_code a number and a
//   short error_message (both null for all other messages):
//   +15005550010 "undelivered" 30006, +15005550011 "undelivered" 30003,
//   +15005550012 "undelivered" 30005, +15005550013 "failed" 30007,
//   +15005550014 "undelivered" 30034 (an unregistered 10DLC number),
//   +15005550015 "failed" 63038 (the account's daily limit),
//   +15005550016 "undelivered" 30022 (over the campaign's rate),
//   +15005550017 "undelivered" 30004 (blocked).
//   date_sent is null while queued, then date_created + N; date_updated is
//   the time of the current status (date_created, + N, + 2N).
// A scheduled message is "scheduled" (date_updated = date_created) while
// the emulator's now is before its SendAt. From SendAt on it moves as
// above, its age and dates counted from SendAt instead of date_created;
// but if its recipient has opted out of messages from its From (below)
// when the clock passes SendAt, it is "failed" instead, error_code 21610,
// date_sent null, date_updated SendAt. That is decided then and kept: a
// STOP or START received later changes nothing.
//
// Received messages, from a person's number (from) on the organisation's
// number (to), are kept with the sent ones in the order of their creation
// and shown alike, except for "direction": "inbound" (sent ones:
// "outbound-api") and "status": "received" for good, error_code null,
// date_sent and date_updated equal to date_created. They come from
// --inbound FROM,TO,BODY (repeatable; the body is all after the second
// comma, commas included; kept in the order given, before the port opens)
// and from POST /_emulator/inbound below.
// Opt-out, as the service keeps it per pair of numbers: a received message
// from X to Y whose whole body, blanks trimmed, is STOP, STOPALL,
// UNSUBSCRIBE, CANCEL, END, QUIT, REVOKE or OPTOUT (case aside) refuses
// later sends from Y to X with 21610; a later START or UNSTOP from X to Y
// ends that, and so does YES unless Y is toll-free (+1 then 800, 833, 844,
// 855, 866, 877 or 888). "Stop please" is no opt-out.
//
// GET /2010-04-01/Accounts/{SID}/Messages/{MessageSid}.json
//   200 with the resource as above, current status; an unknown sid: 404 (20404).
//
// POST /2010-04-01/Accounts/{SID}/Messages/{MessageSid}.json
//   Form field Status=canceled: a message still scheduled becomes
//   "canceled" for good (date_sent null, date_updated the time of the
//   cancel); 200 with its resource. An unknown sid: 404 (20404); Status
//   missing or other than canceled: 400 (20001); a message not scheduled,
//   or sent or canceled already: 400 (30409, "This message cannot be
//   canceled"). Latency and the record as for the other paths; it is no
//   message request, nor a read: --rate-limit, --read-rate-limit,
//   --hang-after, --drop-after, --drop-after-accept and --error-after
//   neither count nor touch it.
//
// GET /2010-04-01/Accounts/{SID}/Messages.json
//   200 with {"messages": [resources], "page", "page_size", "first_page_uri",
//   "next_page_uri", "previous_page_uri": null, "uri", "start", "end"}: one
//   page of PageSize of the matching messages, sent (scheduled and
//   canceled ones too) and received, newest first by creation.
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
//   (YYYY-MM-DD: the UTC date of the message's date_sent is that day),
//   DateSent< (sent on or before that day), DateSent> (on or after); a
//   message whose date_sent is null (not sent yet) matches none of them;
//   PageSize (1..1000, larger is taken as 1000; default 50), PageToken (as
//   above; naming no kept message: 400, code 20001). An empty value is as
//   if not given; a bad date or PageSize: 400 (code 20001). Other
//   parameters, Page included, are ignored.
//   --list-lag-ms N: a message is listed only once it is N ms old, as the
//   service's list lags behind; fetched by its sid it is there at once.
//
// The record of requests to the API, GETs included (the emulator's own
// /_emulator paths, which need no authentication, are left out):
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
//          with the current status, received ones included.
//   DELETE /_emulator/messages  forgets them all, and the opt-outs.
//   POST   /_emulator/inbound   form fields From, To, Body: a message received
//          now; 201 with its resource. From or To not "+" and digits, or
//          Body missing or empty: 400 with a short text.
// The requests under way:
//   GET    /_emulator/pending  {"pending": N}: API requests read and not yet
//          answered (waiting out the latency, being handled, or hung by
//          --hang-after for good).
// The latency:
//   PUT    /_emulator/latency?ms=N  answers the API requests that come next
//          after N ms (as --latency-ms), e.g. once messages were sent quickly.
// The clock (GET and POST /_emulator/clock) and the switch that ignores
// schedules (PUT /_emulator/schedule): with the paths they change, above.

#include "tools/gateway-emulator/Options.h"
#include "tools/gateway-emulator/Routes.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

using namespace gateway_emulator;

namespace {

// Set once a signal came: the server's end is then expected, and the
// stopping thread ends the process.
std::atomic<bool> g_stopping = false;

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

    Routes routes(options);
    routes.install(*server);

    const int port = options.port == 0
                         ? server->bind_to_any_port("127.0.0.1")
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
