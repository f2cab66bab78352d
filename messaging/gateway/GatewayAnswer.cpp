#include "messaging/gateway/GatewayAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace GatewayAnswer {

namespace {
// The gateway's own error: a JSON object with its numeric code.
bool gatewaysError(const QByteArray& body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    return o.value(u"code"_s).isDouble() && o.contains(u"message"_s);
}
} // namespace

QString SidOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(u"sid"_s).toString();
}

Meaning Of(long status, const QByteArray& body)
{
    if (status >= 200 && status < 300)
        return SidOf(body).isEmpty() ? Meaning::InDoubt : Meaning::Sent;
    if (status == 429)
        return Meaning::RateLimited;
    // A request that timed out at a proxy may have reached the gateway.
    if (status == 408 || status >= 500)
        return Meaning::InDoubt;
    if (status >= 400 && gatewaysError(body))
        return Meaning::Refused;
    if (status >= 300 && status < 500)
        return Meaning::NotReached;
    return Meaning::InDoubt;
}

} // namespace GatewayAnswer
