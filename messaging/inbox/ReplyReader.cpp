#include "messaging/inbox/ReplyReader.h"

#include "messaging/gateway/GatewayPool.h"
#include "messaging/history/Delivery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

TReplyReader::Result TReplyReader::Run(const std::atomic<bool>& stop)
{
    Result result;
    if (m_number.isEmpty())
        return result;
    const std::optional<QDateTime> newest = m_ledger.NewestReceived();
    const QDateTime notBefore = newest ? newest->addSecs(-ListLagSeconds) : QDateTime();
    QList<TReply> found; // newest first, as listed
    QSet<QString> seen;
    QString page;
    for (int pages = 0; pages < MaxListPages; ++pages) {
        try {
            m_pool.StartList(0, u"To"_s, m_number, PageSize, page);
        } catch (const GatewayTransportError& e) {
            result.Error = e.message(); // a page the gateway named elsewhere
            break;
        }
        ++result.Requests;
        const std::optional<TGatewayPool::Answer> answer = m_pool.WaitOne(stop);
        if (!answer) {
            result.Stopped = true;
            return result;
        }
        const TGatewayPool::Answer& a = *answer;
        if (a.Status == 401 || a.Status == 403 || a.Status == 404) {
            // The account is wrong or revoked: every request is refused the same.
            result.AccountRefused = true;
            result.Error = a.ResultText();
            return result;
        }
        if (a.Status == 429) {
            result.RetryAfter = a.RetryAfter.value_or(std::chrono::seconds(1));
            result.Error = a.ResultText();
            return result;
        }
        if (a.Status == 0) {
            result.Stopped = true;
            result.Error = a.Error ? a.Error->message() : QString();
            return result;
        }
        const QJsonObject object = QJsonDocument::fromJson(a.Body).object();
        if (a.Status != 200 || !object.value(u"messages"_s).isArray()) {
            result.Error = a.ResultText();
            return result;
        }
        bool reachedKept = false;
        for (const QJsonValue& v : object.value(u"messages"_s).toArray()) {
            const TGatewayMessage m = TGatewayMessage::FromJson(v.toObject());
            if (notBefore.isValid() && m.Created.isValid() && m.Created < notBefore)
                reachedKept = true;
            if (m.Direction != u"inbound"_s || m.Sid.isEmpty() || seen.contains(m.Sid))
                continue;
            seen.insert(m.Sid);
            found.append({m.Sid, m.From, m.To, m.Body, m.Created});
        }
        page = object.value(u"next_page_uri"_s).toString();
        if (reachedKept || page.isEmpty())
            break;
    }
    if (stop.load()) {
        result.Stopped = true;
        return result;
    }
    QStringList sids;
    for (const TReply& r : std::as_const(found))
        sids << r.Sid;
    const QSet<QString> known = m_ledger.Known(sids);
    QList<TReply> fresh;
    for (auto it = found.crbegin(); it != found.crend(); ++it)
        if (!known.contains(it->Sid))
            fresh.append(*it);
    // Oldest first, so that a STOP and a later START leave the number in.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const TReply& a, const TReply& b) { return a.Received < b.Received; });
    result.Kept = m_ledger.Keep(fresh, m_number);
    return result;
}
