#include "messaging/inbox/ReplyReader.h"

#include "messaging/gateway/MessageList.h"

#include <QSet>

using namespace Qt::StringLiterals;

TReplyReader::Result TReplyReader::Run(const std::atomic<bool>& stop)
{
    Result result;
    if (m_number.isEmpty())
        return result;
    std::optional<QDateTime> newest = m_ledger.NewestReceived();
    if (SeenUntil && (!newest || *SeenUntil > *newest))
        newest = SeenUntil;
    const QDateTime notBefore = newest ? newest->addSecs(-ListLagSeconds) : QDateTime();
    QDateTime seen;
    QList<TReply> found; // newest first, as listed
    QSet<QString> sids;
    TMessageListReader list(m_pool);
    list.Filters = {{u"To"_s, m_number}};
    list.PageSize = PageSize;
    list.MaxPages = MaxListPages;
    list.NotBefore = notBefore;
    list.Stop = [&stop] { return stop.load(); };
    const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>& page) {
        for (const TGatewayMessage& m : page) {
            if (m.Created.isValid() && (!seen.isValid() || m.Created > seen))
                seen = m.Created;
            if (m.Direction != u"inbound"_s || m.Sid.isEmpty() || sids.contains(m.Sid))
                continue;
            sids.insert(m.Sid);
            found.append({m.Sid, m.From, m.To, m.Body, m.Created});
        }
        return true;
    });
    result.Requests = read.Requests;
    switch (read.end) {
    case TMessageListReader::End::Stopped:
        result.Stopped = true;
        return result;
    case TMessageListReader::End::NotAsked:
        result.Error = read.Error; // a page the gateway named elsewhere: what was read is kept
        break;
    case TMessageListReader::End::Refused: {
        const TGatewayPool::Answer& a = *read.Answer;
        if (a.Status == 401 || a.Status == 403 || a.Status == 404) {
            // The account is wrong or revoked: every request is refused the same.
            result.AccountRefused = true;
            result.Error = a.ResultText();
        } else if (a.Status == 429) {
            result.RetryAfter = a.RetryAfter.value_or(std::chrono::seconds(1));
            result.Error = a.ResultText();
        } else if (a.Status == 0) {
            result.Stopped = true;
            result.Error = a.Error ? a.Error->message() : QString();
        } else {
            result.Error = a.ResultText();
        }
        return result;
    }
    case TMessageListReader::End::Unreadable:
        result.Error = read.Answer->ResultText();
        return result;
    case TMessageListReader::End::LastPage:
    case TMessageListReader::End::ReachedOlder:
    case TMessageListReader::End::Enough:
    case TMessageListReader::End::PageLimit:
        break;
    }
    if (stop.load()) {
        result.Stopped = true;
        return result;
    }
    QStringList listed;
    for (const TReply& r : std::as_const(found))
        listed << r.Sid;
    const QSet<QString> known = m_ledger.Known(listed);
    QList<TReply> fresh;
    for (auto it = found.crbegin(); it != found.crend(); ++it)
        if (!known.contains(it->Sid))
            fresh.append(*it);
    // Oldest first, so that a STOP and a later START leave the number in.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const TReply& a, const TReply& b) { return a.Received < b.Received; });
    result.Kept = m_ledger.Keep(fresh, m_number);
    // Read down to what was read before: the next reading may stop here.
    const bool whole = read.end == TMessageListReader::End::LastPage || read.end == TMessageListReader::End::ReachedOlder;
    if (whole && seen.isValid())
        result.Newest = std::max(seen, newest.value_or(seen));
    return result;
}
