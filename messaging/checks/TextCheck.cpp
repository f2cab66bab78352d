#include "messaging/checks/TextCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace TextCheck {

namespace {
// data/link-shorteners.tsv, read once.
const QSet<QString>& shorteners()
{
    static const QSet<QString> hosts = [] {
        QSet<QString> set;
        QFile file(u":/merolin/link-shorteners.tsv"_s);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("link-shorteners.tsv is not in the program: only the commonest shorteners are known");
            return QSet<QString>{u"bit.ly"_s, u"tinyurl.com"_s, u"goo.gl"_s, u"ow.ly"_s, u"t.co"_s};
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (const QStringView line : QStringView(text).split(u'\n')) {
            const QString host = line.left(line.indexOf(u'#')).trimmed().toString().toLower();
            if (!host.isEmpty())
                set.insert(host);
        }
        return set;
    }();
    return hosts;
}

// A link: a scheme and what follows, or a host name with a dot and a known
// ending and perhaps a path ("bit.ly/abc", "www.church.org").
const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern(
        u"(?i)\\b(?:https?://[^\\s]+|(?:www\\.)?[a-z0-9-]+(?:\\.[a-z0-9-]+)*\\.(?:com|org|net|ly|gl|co|io|me|us|in|gd|at|cc|"
        u"be|id|ru|fr|info|church|kr)(?:/[^\\s]*)?)"_s);
    return pattern;
}

QString hostOf(const QString& link)
{
    const QUrl url = QUrl::fromUserInput(link);
    QString host = url.host().toLower();
    if (host.startsWith(u"www."_s))
        host = host.mid(4);
    return host;
}
} // namespace

QStringList Links(const QString& text)
{
    QStringList links;
    QRegularExpressionMatchIterator it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        QString link = it.next().captured(0);
        // A sentence's full stop or bracket is no part of the link.
        while (!link.isEmpty() && QStringLiteral(".,;:!?)]}'\"").contains(link.back()))
            link.chop(1);
        if (!link.isEmpty())
            links << link;
    }
    return links;
}

bool IsShortener(const QString& host)
{
    const QString h = host.toLower();
    for (const QString& s : shorteners())
        if (h == s || h.endsWith(u'.' + s))
            return true;
    return false;
}

bool ShowsOptOut(const QString& text)
{
    static const QRegularExpression words(u"(?i)(\\bSTOP\\b|\\bUNSUBSCRIBE\\b|\\bOPT[- ]?OUT\\b|수신\\s*거부|수신\\s*중단)"_s);
    return words.match(text).hasMatch();
}

QList<TTextFinding> Findings(const QString& body, const QString& organisation, int firstContacts)
{
    QList<TTextFinding> found;
    const QStringList links = Links(body);
    QStringList shortened;
    for (const QString& link : links)
        if (IsShortener(hostOf(link)) && !shortened.contains(hostOf(link)))
            shortened << hostOf(link);
    if (!shortened.isEmpty())
        found.append({TTextFinding::Kind::Shortener,
                      u"공용 단축 링크(%1)가 있습니다. 스팸이 많이 쓰는 주소라 통신사가 걸러 냅니다. 기관 자신의 주소를 "
                      u"그대로 쓰세요."_s.arg(shortened.join(u", "_s))});
    // Shouting is judged on the words: links and the opt-out words ("STOP")
    // are written in capitals anyway, and a few capitals are an acronym.
    static const QRegularExpression optOutWord(u"\\b(STOP|UNSUBSCRIBE|START|HELP)\\b"_s);
    QString prose = body;
    for (const QString& link : links)
        prose.remove(link);
    prose.remove(optOutWord);
    int latin = 0, capitals = 0;
    for (const QChar c : std::as_const(prose)) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            ++latin;
            capitals += c.isUpper();
        }
    }
    if (latin >= 12 && capitals == latin)
        found.append({TTextFinding::Kind::AllCaps,
                      u"영문이 모두 대문자입니다. 소리치는 글로 보여 통신사가 스팸으로 걸러 내기 쉽습니다. 보통 글씨로 "
                      u"써 주세요."_s});
    if (links.size() > 3)
        found.append({TTextFinding::Kind::ManyLinks,
                      u"링크가 %1개 있습니다. 링크가 많은 문자는 스팸으로 걸러지기 쉽습니다. 한두 개로 줄여 주세요."_s.arg(
                          links.size())});
    const QString name = organisation.trimmed();
    if (name.isEmpty() || !body.contains(name, Qt::CaseInsensitive))
        found.append({TTextFinding::Kind::NoName,
                      (name.isEmpty() ? u"문자에 보내는 기관의 이름이 없습니다."_s
                                      : u"문자에 보내는 기관의 이름(%1)이 없습니다."_s.arg(name))
                          + u" 누가 보냈는지 모르는 문자는 수신자도 통신사도 스팸으로 여깁니다. 첫머리에 기관 이름을 "
                            u"넣어 주세요."_s});
    if (firstContacts > 0 && !ShowsOptOut(body))
        found.append({TTextFinding::Kind::NoOptOut,
                      u"처음 문자를 받는 번호가 %1명 있는데 수신 거부 방법이 없습니다. 미국 통신사는 첫 문자에 수신 거부 "
                      u"안내를 요구하고, 없으면 걸러 냅니다. 끝에 \"수신거부: STOP\"을 넣어 주세요."_s.arg(firstContacts)});
    return found;
}

QString Question(const QList<TTextFinding>& findings)
{
    QStringList lines{u"문자 내용을 점검했습니다. 통신사가 걸러 낼 수 있는 점이 있습니다:"_s};
    for (const TTextFinding& f : findings)
        lines << u"• "_s + f.Text;
    lines << QString() << u"그대로 보내려면 \"확인\"을, 고친 뒤에 보내려면 \"취소\"를 누르세요."_s;
    return lines.join(u"\r\n"_s);
}

} // namespace TextCheck
