/*
 * Turns the emulator's argument list into an Options value, or ends the process with a message and
 * exit code 2. One pass takes the arguments as pairs of flag and value, with small helpers
 * converting and checking values as they are met. Rules that tie flags together run only after
 * that pass, so flags may come in any order. Every rejection goes through usage(), which does not
 * return, so the code after a check can rely on it having held.
 */
#include "tools/gateway-emulator/Options.h"

#include "tools/gateway-emulator/TextHelpers.h"

#include <cstdlib>
#include <iostream>

namespace gateway_emulator {

namespace {

// Being noreturn lets the converters below end in a call to it without returning a value. --help
// comes here too, so it also exits with 2.
[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "gateway-emulator: " << problem << "\n"
              << "usage: gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]"
                 " [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]"
                 " [--drop-after-accept N] [--status-step-ms N] [--error-after N [--error-status S]"
                 " [--error-creates 0|1] [--error-body json|html|none|cut]] [--clock-skew-ms N]"
                 " [--list-lag-ms N] [--list-error-status S] [--read-rate-limit N]"
                 " [--inbound FROM,TO,BODY]... [--messaging-service SID]...\n";
    std::exit(2);
}

// Negative numbers are refused, so a limit whose default of -1 means off is turned off only by
// leaving its flag out.
int toInt(const std::string& text, const std::string& option)
{
    // stoi throws when the text has no leading number or the number overflows an int; both cases
    // fall through to usage() below.
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        // stoi stops quietly at the first character it cannot use: "12ms" gives 12 with used at 2
        // of 4, and is refused here.
        if (used == text.size() && value >= 0)
            return value;
    } catch (const std::exception&) {
    }
    usage("bad value for " + option + ": " + text);
}

// Unlike toInt this takes negative values, and its bounds do not fit a 32-bit int.
long long toMilliseconds(const std::string& text, const std::string& option)
{
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        // Within a year either way.
        if (used == text.size() && value >= -31'536'000'000LL && value <= 31'536'000'000LL)
            return value;
    } catch (const std::exception&) {
    }
    usage("bad value for " + option + ": " + text);
}

// "FROM,TO,BODY": the body is all after the second comma, commas included.
Received toReceived(const std::string& text)
{
    const size_t first = text.find(',');
    // Without a first comma this stays npos, so the one test below covers both; searching from
    // npos + 1 would wrap round to 0.
    const size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos)
        usage("bad value for --inbound, not FROM,TO,BODY: " + text);
    // For "+1555,+1666,Hi, you" the commas are at 5 and 11: to is the 5 characters from 6, the
    // body "Hi, you" starts at 12.
    Received r{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
    if (!text_helpers::isPhoneNumber(r.from) || !text_helpers::isPhoneNumber(r.to))
        usage("bad value for --inbound, FROM and TO are \"+\" and digits: " + text);
    if (r.body.empty())
        usage("bad value for --inbound, the body is empty: " + text);
    return r;
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tested before the value is required, so it works as the last argument.
        if (arg == "--help" || arg == "-h")
            usage("a local stand-in for the Twilio Messages API");
        if (i + 1 >= argc)
            usage("missing value for " + arg);
        // Taken whatever it looks like, so a negative clock skew is not mistaken for a flag. A
        // repeated flag overwrites the earlier value, except the two that append to a list.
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
        else if (arg == "--read-rate-limit")
            o.readRateLimit = toInt(value, arg);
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
        else if (arg == "--error-body" &&
                 (value == "json" || value == "html" || value == "none" || value == "cut"))
            o.errorBody = value;
        else if (arg == "--error-body")
            usage("bad value for --error-body: " + value);
        else if (arg == "--clock-skew-ms")
            o.clockSkewMs = toMilliseconds(value, arg);
        else if (arg == "--list-error-status")
            o.listErrorStatus = toInt(value, arg);
        else if (arg == "--list-lag-ms")
            o.listLagMs = toInt(value, arg);
        else if (arg == "--inbound")
            o.inbound.push_back(toReceived(value));
        else if (arg == "--messaging-service" && text_helpers::isMessagingServiceSid(value))
            o.messagingServices.push_back(value);
        else if (arg == "--messaging-service")
            usage("bad value for --messaging-service, not MG and 32 lowercase hex digits: " + value);
        else
            usage("unknown option " + arg);
    }
    if (o.sid.empty() || o.token.empty())
        usage("--sid and --token are required");
    if (o.cert.empty() != o.key.empty())
        usage("--cert and --key go together");
    if (o.port > 65535)
        usage("--port out of range");
    // 0 counts as given, since -1 is off. The connection is cut through its TLS handle, which
    // plain HTTP lacks.
    if (o.dropAfter >= 0 && o.cert.empty())
        usage("--drop-after needs TLS (--cert and --key)");
    if (o.dropAfterAccept >= 0 && o.cert.empty())
        usage("--drop-after-accept needs TLS (--cert and --key)");
    if (o.errorStatus < 200 || o.errorStatus > 599)
        usage("--error-status must be 200 to 599");
    if (o.listErrorStatus != 0 && (o.listErrorStatus < 400 || o.listErrorStatus > 599))
        usage("--list-error-status must be 400 to 599");
    // By default a 2xx repeats the answer the request already had, and without --error-creates no
    // message is made to fill it.
    if (o.errorStatus < 300 && !o.errorCreates)
        usage("--error-status 2xx needs --error-creates 1");
    return o;
}

} // namespace gateway_emulator
