#include "messaging/inbox/Replies.h"

#include "messaging/gateway/GatewayErrors.h"
#include "messaging/gateway/PhoneNumbers.h"

#include <QFile>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Replies {

bool TollFree(const QString& number)
{
    static const QSet<QString> codes = {u"800"_s, u"833"_s, u"844"_s, u"855"_s, u"866"_s, u"877"_s, u"888"_s};
    const QString key = PhoneNumbers::Key(number);
    return key.size() == 12 && key.startsWith(u"+1"_s) && codes.contains(key.mid(2, 3));
}

namespace {
// data/reply-words.tsv, read once; every text as Normalised gives it.
struct TReplyWords
{
    QSet<QString> keywords; // "STOP", "OPT OUT"
    QSet<QString> fillers;
    QList<QStringList> latinPhrases; // by their words
    QStringList hangulPhrases;       // without their spaces
    QList<QStringList> latinDoubts;  // the keywords' words too
    QStringList hangulDoubts;
    QSet<QString> optIn;
};

bool hasHangul(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F);
    });
}

TReplyWords readWords()
{
    TReplyWords w;
    QFile file(u":/merolin/reply-words.tsv"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("reply-words.tsv is not in the program: only the bare keywords opt a number out");
        for (const QString& k : {u"STOP"_s, u"STOPALL"_s, u"UNSUBSCRIBE"_s, u"CANCEL"_s, u"END"_s, u"QUIT"_s,
                                 u"REVOKE"_s, u"OPTOUT"_s})
            w.keywords.insert(k);
        w.optIn = {u"START"_s, u"UNSTOP"_s, u"YES"_s};
        return w;
    }
    const QString text = QString::fromUtf8(file.readAll());
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView content = line.left(line.indexOf(u'#')).trimmed();
        const qsizetype tab = content.indexOf(u'\t');
        if (tab < 0)
            continue;
        const QStringView kind = content.left(tab).trimmed();
        const QString words = Normalised(content.mid(tab + 1).toString());
        if (words.isEmpty())
            continue;
        const bool hangul = hasHangul(words);
        const QString compact = QString(words).remove(u' ');
        if (kind == u"keyword") {
            w.keywords.insert(words);
            w.latinDoubts.append(words.split(u' '));
        } else if (kind == u"filler") {
            w.fillers.insert(words);
        } else if (kind == u"phrase") {
            if (hangul)
                w.hangulPhrases.append(compact);
            else
                w.latinPhrases.append(words.split(u' '));
        } else if (kind == u"doubt") {
            if (hangul)
                w.hangulDoubts.append(compact);
            else
                w.latinDoubts.append(words.split(u' '));
        } else if (kind == u"optin") {
            w.optIn.insert(words);
        }
    }
    return w;
}

const TReplyWords& replyWords()
{
    static const TReplyWords w = readWords();
    return w;
}

// Whether `words` stand in `tokens` one after another.
bool containsWords(const QStringList& tokens, const QStringList& words)
{
    for (qsizetype i = 0; i + words.size() <= tokens.size(); ++i)
        if (std::equal(words.begin(), words.end(), tokens.begin() + i))
            return true;
    return false;
}
} // namespace

QString Normalised(const QString& body)
{
    const QString folded = body.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(folded.size());
    bool gap = true; // no space at the start, nor two in a row
    for (qsizetype i = 0; i < folded.size(); ++i) {
        char32_t code = folded.at(i).unicode();
        const bool pair = folded.at(i).isHighSurrogate() && i + 1 < folded.size() && folded.at(i + 1).isLowSurrogate();
        if (pair)
            code = QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1));
        const QChar::Category category = QChar::category(code);
        if (code == U'\'' || code == U'\u2019' || code == U'`' || category == QChar::Mark_NonSpacing
            || category == QChar::Mark_Enclosing || category == QChar::Other_Format) {
            // An apostrophe joins its word ("don't"); a variation selector or
            // a joiner belongs to the emoji before it.
        } else if (QChar::isLetterOrNumber(code)) {
            if (pair)
                out.append(QStringView(folded).mid(i, 2));
            else
                out.append(folded.at(i));
            gap = false;
        } else if (!gap) {
            out.append(u' ');
            gap = true;
        }
        i += pair ? 1 : 0;
    }
    if (out.endsWith(u' '))
        out.chop(1);
    return out.toUpper();
}

Keyword KeywordOf(const QString& body, const QString& organisationNumber)
{
    const TReplyWords& w = replyWords();
    // Receiving again takes the word alone, as the gateway takes it.
    const QString whole = body.normalized(QString::NormalizationForm_KC).trimmed().toUpper();
    if (w.optIn.contains(whole) && !(whole == u"YES"_s && TollFree(organisationNumber)))
        return Keyword::OptIn;
    const QString text = Normalised(body);
    if (text.isEmpty())
        return Keyword::None;
    if (w.keywords.contains(text))
        return Keyword::OptOut;
    const QStringList tokens = text.split(u' ');
    QStringList rest;
    for (const QString& t : tokens)
        if (!w.fillers.contains(t))
            rest << t;
    if (rest.size() < tokens.size() && w.keywords.contains(rest.join(u' ')))
        return Keyword::OptOut;
    const QString compact = QString(text).remove(u' ');
    for (const QStringList& phrase : w.latinPhrases)
        if (containsWords(tokens, phrase))
            return Keyword::OptOut;
    for (const QString& phrase : w.hangulPhrases)
        if (compact.contains(phrase))
            return Keyword::OptOut;
    for (const QStringList& doubt : w.latinDoubts)
        if (containsWords(tokens, doubt))
            return Keyword::Unclear;
    for (const QString& doubt : w.hangulDoubts)
        if (compact.contains(doubt))
            return Keyword::Unclear;
    return Keyword::None;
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
    if (kind == Kind::Unclear)
        return u"확인 필요 (“%1”)"_s.arg(Reason);
    // The gateway's code in the one table of reasons.
    const std::optional<TGatewayReason> reason = GatewayReason(Reason.toInt());
    const QString what = reason ? reason->Name : u"전달되지 않는 번호"_s;
    return u"%1 (%2)"_s.arg(what, Reason);
}
