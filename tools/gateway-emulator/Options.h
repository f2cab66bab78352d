#pragma once

// The command line of the gateway emulator:
//
//   gateway-emulator --sid SID --token TOKEN [--port N] [--cert PEM --key PEM]
//                    [--latency-ms N] [--rate-limit N] [--hang-after N] [--drop-after N]
//                    [--drop-after-accept N] [--status-step-ms N]
//                    [--error-after N [--error-status S] [--error-creates 0|1]
//                                     [--error-body json|html|none|cut]]
//                    [--clock-skew-ms N] [--list-lag-ms N] [--list-error-status S] [--read-rate-limit N]
//                    [--inbound FROM,TO,BODY]... [--messaging-service SID]...
//
// What each flag does is told with the API it changes, at the top of main.cpp.

#include <string>
#include <vector>

namespace gateway_emulator {

// A message received from a person's number (from) on the organisation's (to).
struct Received
{
    std::string from;
    std::string to;
    std::string body;
};

struct Options
{
    int port = 0;
    std::string sid;
    std::string token;
    std::string cert;
    std::string key;
    int latencyMs = 0;
    int rateLimit = -1; // requests per second; -1: no limit
    int readRateLimit = -1; // reads (GETs of the API) per second; -1: no limit
    int hangAfter = -1;
    int dropAfter = -1;
    int dropAfterAccept = -1;
    int statusStepMs = 1000;
    int errorAfter = -1;
    int errorStatus = 500;
    bool errorCreates = false;
    // The body of that answer; empty: as the status has it (see main.cpp).
    std::string errorBody;
    long long clockSkewMs = 0; // the emulator's clock against the machine's
    int listErrorStatus = 0;   // every read of the message list answers this; 0: none

    int listLagMs = 0;
    std::vector<Received> inbound; // received before the start, in this order
    // The services a message may name; empty: any well-formed sid.
    std::vector<std::string> messagingServices;
};

// The options of the command line. A bad one ends the process: the problem
// and the usage on standard error, exit code 2.
Options parseOptions(int argc, char** argv);

} // namespace gateway_emulator
