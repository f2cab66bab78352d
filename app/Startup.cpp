/*
 * Turns the deployment settings into connection parameters and a gateway client, and carries the
 * sender slots between memory and the settings file. RegistrarParams builds on the list from
 * ConnectionParams, so a parameter added there reaches the registration link too. The gateway
 * client is made without credentials; UseAccount fills them in once an account is known. No state
 * is kept here.
 */
#include "app/Startup.h"

#include "data/Isolation.h"

#include "app/DeploymentSettings.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/gateway/SmsGateway.h"
#include "platform/AppError.h"

using namespace Qt::StringLiterals;

namespace Startup {

QStringList ConnectionParams(const DeploymentSettings& d)
{
    QStringList params{u"DriverID=MySQL"_s,
                       u"Server="_s + d.DatabaseServer,
                       u"Port="_s + QString::number(d.DatabasePort),
                       u"Database="_s + d.DatabaseName,
                       u"User_Name="_s + d.DatabaseUser,
                       u"Password="_s + d.DatabasePassword,
                       u"CharacterSet=utf8"_s,
                       u"TlsMode="_s + DatabaseTls::modeName(d.DatabaseTlsMode),
                       u"TlsCaFile="_s + d.DatabaseTlsCaFile};
    // Isolated, sign-in puts the user's account and the organisation's
    // schema in; the deployment's database names both.
    if (d.IsolatedAccess)
        params << u"Access=isolated"_s << u"DeploymentDatabase="_s + d.DatabaseName;
    return params;
}

QStringList RegistrarParams(const DeploymentSettings& d)
{
    if (!d.IsolatedAccess || d.RegistrarUser.isEmpty())
        return {};
    // Access=isolated and DeploymentDatabase stay in this copy; just the account and the schema
    // are replaced.
    QStringList params = ConnectionParams(d);
    TConnection::SetParam(params, u"User_Name"_s, d.RegistrarUser);
    TConnection::SetParam(params, u"Password"_s, d.RegistrarPassword);
    TConnection::SetParam(params, u"Database"_s, Isolation::RegistrarSchema(d.DatabaseName));
    return params;
}

QString OpenLink(TConnection& link, const DeploymentSettings& deployment)
{
    // Set before the isolated return, because sign-in completes these parameters. In that mode an
    // empty result means that nothing was tried, not that the database answered.
    link.Params = ConnectionParams(deployment);
    // Isolated, the link opens at sign-in, as the user's own account.
    if (deployment.IsolatedAccess)
        return QString();
    try {
        link.Open();
    } catch (const AppError& e) {
        return e.message();
    }
    return QString();
}

std::unique_ptr<TTwilioSMS> MakeGateway(const DeploymentSettings& deployment)
{
    auto gateway = std::make_unique<TTwilioSMS>();
    gateway->setTwilioBaseAddress(deployment.TwilioBaseAddress);
    gateway->setCaFile(deployment.CaFile);
    return gateway;
}

bool UseAccount(TTwilioSMS& gateway, const TAccountContext& account)
{
    // Set before the check, so an account without a SID also clears what an earlier account left
    // in the client. The result rests on the SID alone.
    gateway.App.setKey(account.TwilioSid);
    gateway.App.setSecret(account.TwilioToken);
    gateway.App.setName(account.TwilioNumber);
    return !account.TwilioSid.isEmpty();
}

std::array<Sender, 4> ReadSenders()
{
    std::array<Sender, 4> senders;
    for (size_t i = 0; i < SenderSlots.size(); ++i) {
        const QString key = QString::fromUtf16(SenderSlots[i]);
        // ReadSetting stores the default for a missing key, so reading a new settings file also
        // writes to it and can throw AppError.
        senders[i] = {ReadSetting(u"Name"_s, key, QString()), ReadSetting(u"Number"_s, key, QString())};
    }
    return senders;
}

void WriteSenders(const std::array<Sender, 4>& senders)
{
    // Eight separate writes: if one throws, the slots before it are already stored.
    for (size_t i = 0; i < SenderSlots.size(); ++i) {
        const QString key = QString::fromUtf16(SenderSlots[i]);
        WriteSetting(u"Name"_s, key, senders[i].Name);
        WriteSetting(u"Number"_s, key, senders[i].Number);
    }
}

} // namespace Startup
