#pragma once

#include <QByteArray>
#include <QString>

// What an answer to a message request means for the books: whether the
// gateway made the message, did not, or may have.
namespace GatewayAnswer {

enum class Meaning
{
    Sent,        // a 2xx with the message's identifier: made
    Refused,     // a 4xx in the gateway's own words (its JSON error with a code): not made
    RateLimited, // 429: not made, and may be sent again later
    NotReached,  // a 3xx or 4xx in other words (a proxy's or firewall's page, a wrong
                 // address): the gateway never saw it, and every next request meets the same
    InDoubt,     // any 5xx, a 408, a 2xx without an identifier or whose body does not read:
                 // the message may have been made
};

Meaning Of(long status, const QByteArray& body);

// The identifier of the message a 2xx's body describes; empty when it has none.
QString SidOf(const QByteArray& body);

} // namespace GatewayAnswer
