// merolin-admin: the operator's tool for an isolated deployment.
//   merolin-admin --config FILE [--dry-run] VERB [ARGS]
#include "Admin.h"

#include "data/DataModule.h"
#include "platform/AppError.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {
// One line of standard input, not echoed when it is a terminal.
QString readPassword(QTextStream& err)
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        err << u"new password: "_s;
        err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << u'\n';
    }
    return QString::fromStdString(line);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"The operator's tool for an isolated deployment.\n\n"
        u"Verbs:\n"
        u"  isolate                  every organisation's schema and role, an account per user\n"
        u"  add-organisation CODE    the access of one organisation and its users' accounts\n"
        u"  add-user ID              a new password (read from standard input) and the account\n"
        u"  remove-user ID           the user's account goes; rows stay\n"
        u"  registrar                the registration's account, with a password read from standard input\n"
        u"  grant-units CODE N       adds N units (negative: takes), logged in unit_grants\n"
        u"  check                    what each kind of account can see and do, and what is open"_s);
    parser.addHelpOption();
    const QCommandLineOption config(u"config"_s, u"deployment file naming the server and an administrator"_s,
                                    u"FILE"_s);
    const QCommandLineOption dryRun(u"dry-run"_s, u"print every statement of isolate or add-organisation, run none"_s);
    const QCommandLineOption note(u"note"_s, u"why units are granted"_s, u"TEXT"_s);
    parser.addOptions({config, dryRun, note});
    parser.addPositionalArgument(u"verb"_s, u"what to do"_s);
    if (!parser.parse(app.arguments())) {
        err << parser.errorText() << u'\n';
        return 2;
    }
    if (parser.isSet(u"help"_s)) {
        out << parser.helpText();
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (!parser.isSet(config) || args.isEmpty()) {
        err << u"usage: merolin-admin --config FILE [--dry-run] VERB [ARGS] (--help lists the verbs)\n"_s;
        return 2;
    }
    const QString verb = args.first();
    if (parser.isSet(dryRun) && verb != u"isolate"_s && verb != u"add-organisation"_s) {
        err << u"merolin-admin: --dry-run goes with isolate or add-organisation only; %1 would run\n"_s.arg(verb);
        return 2;
    }
    auto needs = [&](int count) {
        if (args.size() == count + 1)
            return true;
        err << u"merolin-admin: %1 takes %2 argument(s)\n"_s.arg(verb).arg(count);
        return false;
    };
    try {
        const TAdminConfig settings = TAdminConfig::Load(parser.value(config));
        TConnection link;
        link.Params = settings.LinkParams(settings.User, settings.Password, settings.Database);
        link.Open();
        TAdmin admin(link, settings, out);
        if (verb == u"isolate"_s)
            return needs(0) ? admin.Isolate(parser.isSet(dryRun)) : 2;
        if (verb == u"add-organisation"_s)
            return needs(1) ? admin.AddOrganisation(args.at(1), parser.isSet(dryRun)) : 2;
        if (verb == u"add-user"_s)
            return needs(1) ? admin.AddUser(args.at(1), readPassword(err)) : 2;
        if (verb == u"registrar"_s)
            return needs(0) ? admin.Registrar(readPassword(err)) : 2;
        if (verb == u"remove-user"_s)
            return needs(1) ? admin.RemoveUser(args.at(1)) : 2;
        if (verb == u"grant-units"_s) {
            if (!needs(2))
                return 2;
            bool ok = false;
            const qint64 units = args.at(2).toLongLong(&ok);
            if (!ok || units == 0) {
                err << u"merolin-admin: grant-units takes a whole number of units, not %1\n"_s.arg(args.at(2));
                return 2;
            }
            return admin.GrantUnits(args.at(1), units, parser.value(note));
        }
        if (verb == u"check"_s)
            return needs(0) ? admin.Check() : 2;
        err << u"merolin-admin: unknown verb %1 (--help lists them)\n"_s.arg(verb);
        return 2;
    } catch (const AppError& e) {
        out.flush();
        err << u"merolin-admin: "_s << e.message() << u'\n';
        return 2;
    }
}
