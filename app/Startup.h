#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class TConnection;
class TTwilioSMS;
struct DeploymentSettings;
struct TAccountContext;

// What the main window does when it first shows and when it closes, without
// its widgets: the database link opened from the deployment settings, the
// gateway client and the signed-in account's credentials, and the sender
// fields kept in the settings file between runs.
namespace Startup {

// The link's parameters for the deployment's database.
QStringList ConnectionParams(const DeploymentSettings& deployment);

// Opens the link on the deployment's database. Returns the error's text when
// it cannot (the window says it once it is ready), else an empty text.
QString OpenLink(TConnection& link, const DeploymentSettings& deployment);
// Isolated: the link of registration, as the registrar's account in
// registration's schema; empty when the deployment names no registrar.
QStringList RegistrarParams(const DeploymentSettings& deployment);

// The gateway client at the deployment's address; it exists before sign-in,
// as the registration window may need it.
std::unique_ptr<TTwilioSMS> MakeGateway(const DeploymentSettings& deployment);

// Gives the client the signed-in account's credentials. False when the
// account has no gateway number yet (the user is asked to register one).
bool UseAccount(TTwilioSMS& gateway, const TAccountContext& account);

// The four sender slots' name and number, by slot: "ID1" to "ID4".
struct Sender
{
    QString Name;
    QString Number;
};
inline constexpr std::array<const char16_t*, 4> SenderSlots = {u"ID1", u"ID2", u"ID3", u"ID4"};
std::array<Sender, 4> ReadSenders();
// Throws AppError when the settings file cannot be written.
void WriteSenders(const std::array<Sender, 4>& senders);

} // namespace Startup
