/*
 * Converts the TLS mode between its setting text and the enum, and words the Korean messages for a
 * link that failed over encryption. failureText sorts the driver's message by the phrases it
 * contains and hands the case of a server without TLS to notEncryptedText.
 */
#include "data/DatabaseTls.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace DatabaseTls {

std::optional<Mode> parseMode(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == u"off")
        return Mode::Off;
    if (t == u"preferred")
        return Mode::Preferred;
    if (t == u"required")
        return Mode::Required;
    // Unknown or empty text gives no mode instead of a default, so the caller must decide; "
    // Required " still parses, as blanks and letter case are dropped first.
    return std::nullopt;
}

QString modeName(Mode mode)
{
    switch (mode) {
    case Mode::Off: return u"off"_s;
    case Mode::Preferred: return u"preferred"_s;
    case Mode::Required: return u"required"_s;
    }
    return {};
}

QString notEncryptedText(const Options& options, const QString& server)
{
    return u"데이터베이스 서버 %1이(가) 암호화 연결(TLS)을 제공하지 않아 연결하지 않았습니다.\n"
           u"배포 설정의 [Database] TlsMode는 %2입니다%3."_s.arg(
               server, modeName(options.mode),
               options.caFile.isEmpty() ? QString() : u" (TlsCaFile이 지정되어 있으면 인증서를 확인해야 합니다)"_s);
}

QString noClientLibraryText()
{
    QStringList names;
    for (const char* name : ClientLibraries)
        names << QString::fromLatin1(name);
    return u"데이터베이스 클라이언트 라이브러리(%1)를 찾을 수 없어 연결하지 못했습니다. 프로그램과 함께 설치된 Qt "
           u"MySQL 드라이버가 다른 클라이언트 라이브러리로 만들어졌을 수 있습니다. libmariadb3 패키지를 설치하거나 "
           u"프로그램을 다시 설치해 주세요."_s.arg(names.join(u", "_s));
}

QString failureText(const QString& driverMessage, const Options& options, const QString& server)
{
    // A message with neither phrase yields empty text, which tells the caller that TLS was not the
    // cause. The second phrase must match in exact letter case.
    if (!driverMessage.contains(u"TLS/SSL"_s, Qt::CaseInsensitive) && !driverMessage.contains(u"SSL is required"_s))
        return {};
    if (driverMessage.contains(u"server does not support"_s, Qt::CaseInsensitive))
        return notEncryptedText(options, server);
    if (driverMessage.contains(u"Validation of SSL server certificate failed"_s, Qt::CaseInsensitive)) {
        return u"데이터베이스 서버 %1의 인증서가 이 서버 이름으로 발급된 것이 아니어서 연결하지 않았습니다.\n"
               u"배포 설정의 [Database] Server에 인증서에 적힌 이름을 쓰거나 서버의 인증서를 바꿔 주세요."_s.arg(server);
    }
    // Remaining TLS failures keep the driver's own words at the end. Server and file go into one
    // arg call, so a "%1" inside either is not replaced again.
    return u"데이터베이스 서버 %1의 인증서를 확인할 수 없어 연결하지 않았습니다.\n%2"_s.arg(
        server, options.caFile.isEmpty() ? u"시스템 인증서 저장소로 확인했습니다."_s
                                         : u"확인에 쓴 인증 기관 파일: %1"_s.arg(options.caFile))
        + u"\n("_s + driverMessage.trimmed() + u')';
}

} // namespace DatabaseTls
