#include "messaging/inbox/Replies.h"

#include "messaging/gateway/GatewayErrors.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace Replies {

bool TollFree(const QString& number)
{
    static const QSet<QString> codes = {u"800"_s, u"833"_s, u"844"_s, u"855"_s, u"866"_s, u"877"_s, u"888"_s};
    const QString key = NumberKey(number);
    return key.size() == 12 && key.startsWith(u"+1"_s) && codes.contains(key.mid(2, 3));
}

Keyword KeywordOf(const QString& body, const QString& organisationNumber)
{
    static const QSet<QString> out = {u"STOP"_s, u"STOPALL"_s, u"UNSUBSCRIBE"_s, u"CANCEL"_s,
                                      u"END"_s,  u"QUIT"_s,    u"REVOKE"_s,      u"OPTOUT"_s};
    const QString word = body.trimmed().toUpper();
    if (out.contains(word))
        return Keyword::OptOut;
    if (word == u"START"_s || word == u"UNSTOP"_s)
        return Keyword::OptIn;
    if (word == u"YES"_s && !TollFree(organisationNumber))
        return Keyword::OptIn;
    return Keyword::None;
}

QString NumberKey(const QString& number)
{
    QString digits;
    for (const QChar c : number)
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    if (digits.isEmpty())
        return QString();
    return number.trimmed().startsWith(u'+') ? u"+"_s + digits : u"+1"_s + digits;
}

QStringList HistoryForms(const QString& key)
{
    if (!(key.size() == 12 && key.startsWith(u"+1"_s)))
        return {key};
    const QString d = key.mid(2);
    const QString a = d.left(3), b = d.mid(3, 3), c = d.mid(6);
    return {d, a + u'-' + b + u'-' + c, u'(' + a + u") "_s + b + u'-' + c, a + u' ' + b + u' ' + c,
            a + u'.' + b + u'.' + c};
}

QString Shown(const QString& key)
{
    if (!(key.size() == 12 && key.startsWith(u"+1"_s)))
        return key;
    const QString d = key.mid(2);
    return u'(' + d.left(3) + u") "_s + d.mid(3, 3) + u'-' + d.mid(6);
}

} // namespace Replies

QString TBlockedNumber::ReasonText() const
{
    if (kind == Kind::OptedOut)
        return u"수신 거부 (%1)"_s.arg(Reason);
    const int code = Reason.toInt();
    QString what;
    switch (code) {
    case 21211:
        what = u"유효하지 않은 번호"_s;
        break;
    case 21614:
        what = u"휴대전화가 아닌 번호"_s;
        break;
    case 30005:
        what = u"없는 번호"_s;
        break;
    case 30006:
        what = u"유선 전화 또는 문자를 받을 수 없는 번호"_s;
        break;
    case 30003:
        what = u"연결할 수 없는 번호"_s;
        break;
    default:
        what = u"전달되지 않는 번호"_s;
    }
    return u"%1 (%2)"_s.arg(what, Reason);
}
