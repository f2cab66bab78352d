#include "app/CommandLine.h"
#include "app/Version.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString usage()
{
    return u"사용법: merolin [옵션]\n"
           u"교회(단체)의 긴 문자 메시지를 여러 미국 전화번호로 보내는 프로그램입니다.\n"
           u"\n"
           u"옵션:\n"
           u"  -h, --help       이 도움말을 보여 주고 끝냅니다.\n"
           u"  -v, --version    버전을 보여 주고 끝냅니다.\n"
           u"\n"
           u"배포 설정 파일은 MEROLIN_DEPLOYMENT 환경 변수, 프로그램 옆의 deployment.ini,\n"
           u"/etc/merolin/deployment.ini 순서로 찾습니다.\n"_s;
}

void print(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

namespace CommandLine {

std::optional<int> handle(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's options are single-dash words ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
    parser.addOption(help);
    parser.addOption(version);
    // What the application object itself takes; kept from the usage text.
    for (const char16_t* name : {u"platform", u"platformpluginpath", u"platformtheme", u"plugin", u"qwindowgeometry",
                                 u"qwindowicon", u"qwindowtitle", u"session", u"display", u"geometry", u"style",
                                 u"stylesheet", u"qmljsdebugger"}) {
        QCommandLineOption option(QString::fromUtf16(name), QString(), u"value"_s);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char16_t* name : {u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync"}) {
        QCommandLineOption option(QString::fromUtf16(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    if (!parser.parse(arguments)) {
        print(stderr, u"merolin: "_s + parser.errorText() + u"\n\n"_s + usage());
        return 2;
    }
    if (parser.isSet(help)) {
        print(stdout, usage());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, u"merolin " MEROLIN_VERSION "\n"_s);
        return 0;
    }
    return std::nullopt;
}

} // namespace CommandLine
