// sms-check: sends one message through the gateway client, for operators
// checking a gateway account.
//
//   sms-check --to NUMBER --text TEXT
//
// The account comes from the environment: TWILIO_ACCOUNT_SID,
// TWILIO_AUTH_TOKEN, TWILIO_FROM, TWILIO_BASE_ADDRESS and, when set,
// TWILIO_CA_FILE. The last line of the output is the client's LastError.
// Exit code: 0 accepted, 1 refused by the service, 2 no answer (transport
// error) or a usage problem; the reason then goes to standard error.

#include "messaging/gateway/SmsGateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// The value of a required variable; empty counts as missing.
bool requireEnv(const char* name, QString& value, QStringList& missing)
{
    value = qEnvironmentVariable(name);
    if (value.isEmpty())
        missing.append(QString::fromLatin1(name));
    return !value.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"sms-check"_s);
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Sends one message through the gateway account given by the environment "
                                     "variables TWILIO_ACCOUNT_SID, TWILIO_AUTH_TOKEN, TWILIO_FROM, "
                                     "TWILIO_BASE_ADDRESS and TWILIO_CA_FILE (optional)."_s);
    parser.addHelpOption();
    const QCommandLineOption toOption(u"to"_s, u"Recipient in E.164 form, used as given."_s, u"NUMBER"_s);
    const QCommandLineOption textOption(u"text"_s, u"Message text."_s, u"TEXT"_s);
    parser.addOption(toOption);
    parser.addOption(textOption);
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << u'\n';
        return 2;
    }
    if (parser.isSet(u"help"_s)) {
        out << parser.helpText();
        return 0;
    }
    if (!parser.isSet(toOption) || !parser.isSet(textOption) || !parser.positionalArguments().isEmpty()) {
        err << u"usage: sms-check --to NUMBER --text TEXT\n"_s;
        return 2;
    }

    QString sid, token, from, base;
    QStringList missing;
    requireEnv("TWILIO_ACCOUNT_SID", sid, missing);
    requireEnv("TWILIO_AUTH_TOKEN", token, missing);
    requireEnv("TWILIO_FROM", from, missing);
    requireEnv("TWILIO_BASE_ADDRESS", base, missing);
    if (!missing.isEmpty()) {
        err << u"sms-check: missing environment variable(s): "_s << missing.join(u", "_s) << u'\n';
        return 2;
    }

    TTwilioSMS gateway;
    gateway.App.setKey(sid);
    gateway.App.setSecret(token);
    gateway.App.setName(from);
    gateway.setTwilioBaseAddress(base);
    gateway.setCaFile(qEnvironmentVariable("TWILIO_CA_FILE"));

    try {
        const bool accepted = gateway.SendSMS(parser.value(toOption), parser.value(textOption));
        out << gateway.LastError() << u'\n';
        return accepted ? 0 : 1;
    } catch (const GatewayTransportError& e) {
        err << e.message() << u'\n';
        return 2;
    }
}
