/*
 * Reads the account's message list page by page through a TGatewayPool and turns its JSON into
 * TGatewayMessage values. Read drives the work: it asks for the first page by the filters or for a
 * later one by the address the previous answer named, waits in Await, checks status and body, and
 * hands the messages to the caller's function. Only then does it decide whether to go on. One page
 * is requested at a time, and each return sets the result's End.
 */
#include "messaging/gateway/MessageList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QUrl>

#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {
const QString kApiAccounts = u"/2010-04-01/Accounts/"_s;
} // namespace

TGatewayMessage TGatewayMessage::FromJson(const QJsonObject& o)
{
    TGatewayMessage m;
    m.Sid = o.value(u"sid"_s).toString();
    m.Status = o.value(u"status"_s).toString();
    // The code is taken as a JSON number or as a string. A null or missing one matches neither
    // branch and leaves ErrorCode unset, while a string that is no number becomes 0.
    const QJsonValue code = o.value(u"error_code"_s);
    if (code.isDouble())
        m.ErrorCode = code.toInt();
    else if (code.isString() && !code.toString().isEmpty())
        m.ErrorCode = code.toString().toInt();
    m.To = o.value(u"to"_s).toString();
    m.From = o.value(u"from"_s).toString();
    m.Direction = o.value(u"direction"_s).toString();
    m.Body = o.value(u"body"_s).toString();
    // A missing or unreadable date gives an invalid QDateTime, which Read tests for before
    // comparing it with NotBefore.
    m.Created = QDateTime::fromString(o.value(u"date_created"_s).toString(), Qt::RFC2822Date).toUTC();
    if (const QJsonValue sent = o.value(u"date_sent"_s); sent.isString())
        m.Sent = QDateTime::fromString(sent.toString(), Qt::RFC2822Date).toUTC();
    return m;
}

TGatewayMessage TGatewayMessage::FromJson(const QByteArray& json)
{
    return FromJson(QJsonDocument::fromJson(json).object());
}

QList<TGatewayMessage> TGatewayMessage::ListFromJson(const QByteArray& json)
{
    QList<TGatewayMessage> list;
    // JSON that does not parse, or that has no "messages" array, gives an empty list here; Read
    // checks for the array itself to tell the two cases apart.
    for (const QJsonValue& v : QJsonDocument::fromJson(json).object().value(u"messages"_s).toArray())
        list.append(FromJson(v.toObject()));
    return list;
}

QString TMessageListReader::FirstPage() const
{
    // Values are percent-encoded, so a plus sign is not read as a blank: {"To", "+12145550101"}
    // gives "/Messages.json?To=%2B12145550101&PageSize=1000".
    QString path = u"/Messages.json?"_s;
    for (const auto& [name, value] : Filters)
        path += name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)) + u'&';
    return path + u"PageSize="_s + QString::number(PageSize);
}

bool TMessageListReader::OwnPage(const QString& accountKey, const QString& pathAndQuery)
{
    // The slash after the key keeps a longer key that begins with this one from matching, and the
    // "?" leaves out single message resources.
    return pathAndQuery.startsWith(kApiAccounts + accountKey + u"/Messages.json?"_s) && !pathAndQuery.contains(u'#')
        && !pathAndQuery.contains(u"://"_s);
}

void TMessageListReader::StartNamed(const QString& pathAndQuery)
{
    // A page address comes from the gateway's answer and is never followed
    // anywhere but this account's message list.
    const QString key = m_pool.Settings().App.Key();
    if (!OwnPage(key, pathAndQuery))
        throw GatewayTransportError(GatewayStage::CreateRequest, CURLE_URL_MALFORMAT,
                                    QString::fromUtf8(curl_easy_strerror(CURLE_URL_MALFORMAT)), pathAndQuery.left(200));
    // StartGet adds the account's path itself, so that prefix is cut off and only
    // "/Messages.json?..." is passed on.
    m_pool.StartGet(0, pathAndQuery.mid(kApiAccounts.size() + key.size()));
}

std::optional<TGatewayPool::Answer> TMessageListReader::Await()
{
    for (;;) {
        if (Stop && Stop())
            return std::nullopt;
        // Wait may come back empty after the timeout or a Wakeup; the loop then asks Stop again,
        // so a stop is noticed within about a second. The first answer is taken without a look at
        // its tag or task.
        std::vector<TGatewayPool::Answer> answers = m_pool.Wait(std::chrono::seconds(1));
        if (!answers.empty())
            return std::move(answers.front());
    }
}

TMessageListReader::Result TMessageListReader::Read(const std::function<bool(const QList<TGatewayMessage>&)>& page)
{
    Result result;
    QString next;
    for (int pages = 0; pages < MaxPages; ++pages) {
        if (Stop && Stop()) {
            result.end = End::Stopped;
            return result;
        }
        try {
            if (next.isEmpty())
                m_pool.StartGet(0, FirstPage());
            else
                StartNamed(next);
        } catch (const GatewayTransportError& e) {
            // Reached for a next page outside the account's list as well as for a request the pool
            // could not set up. Requests is not yet raised, so it counts only the pages really
            // started.
            result.end = End::NotAsked;
            result.Error = e.message();
            return result;
        }
        ++result.Requests;
        std::optional<TGatewayPool::Answer> answer = Await();
        if (!answer) {
            result.end = End::Stopped;
            return result;
        }
        // Keeps the first clock reading; a later answer fills it only while the earlier ones
        // carried none.
        if (!result.Date)
            result.Date = answer->Date;
        if (answer->Status != 200) {
            result.end = End::Refused;
            result.Answer = std::move(answer);
            return result;
        }
        // A page that does not read whole says nothing of what is missing.
        const QJsonObject object = QJsonDocument::fromJson(answer->Body).object();
        // An empty array passes as a page without messages. A body that does not parse gives an
        // empty object, so the missing array shows it here.
        if (!object.value(u"messages"_s).isArray()) {
            result.end = End::Unreadable;
            result.Answer = std::move(answer);
            return result;
        }
        QList<TGatewayMessage> messages;
        bool older = false;
        for (const QJsonValue& v : object.value(u"messages"_s).toArray()) {
            messages.append(TGatewayMessage::FromJson(v.toObject()));
            const QDateTime& created = messages.last().Created;
            // Newest first: once a message is older than the bound, so are the rest.
            older = older || (NotBefore.isValid() && created.isValid() && created < NotBefore);
        }
        // The whole page is handed over, messages older than NotBefore included, before the end of
        // the reading is decided.
        const bool more = page(messages);
        next = object.value(u"next_page_uri"_s).toString();
        if (older || next.isEmpty() || !more) {
            // Where several reasons hold at once, the older message wins, then the missing next
            // page: a page function that returns false on the last page still yields LastPage.
            result.end = older ? End::ReachedOlder : next.isEmpty() ? End::LastPage : End::Enough;
            return result;
        }
    }
    result.end = End::PageLimit;
    return result;
}
