#include "messaging/books/UnknownOutcomes.h"

#include "messaging/books/SendLedger.h"
#include "messaging/gateway/MessageList.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "platform/AppError.h"

#include <algorithm>
#include <map>
#include <numeric>

using namespace Qt::StringLiterals;

struct TUnknownSettler::Item
{
    enum class State { Open, Sent, NotSent, Elsewhere, Scheduled };
    TAttemptRecord attempt;
    QString key;  // "batch#index" for a report's recipient that is not journalled
    bool vanished = false; // journalled, and settled elsewhere meanwhile: only told, never written
    State state = State::Open;
    qint64 logId = -1;
    QString sid;
    QString detail;
};

namespace {
const QString kNotFound = u"문자 서비스에 받은 기록이 없어, 발송되지 않은 것으로 확인하고 차감을 되돌렸습니다."_s;
const QString kNotYet = u"아직 문자 서비스의 목록에 없습니다. 목록이 늦게 나타날 수 있어 잠시 후 다시 확인합니다."_s;
const QString kTooFar = u"문자 서비스의 목록을 끝까지 읽지 못하여 아직 알 수 없습니다."_s;
const QString kElsewhere = u"다른 곳에서 이미 확인했습니다."_s;
const QString kUnreadable =
    u"문자 서비스의 목록을 읽지 못하여 아직 알 수 없습니다. 차감은 그대로 두고 다시 확인합니다."_s;
const QString kCannotTell =
    u"전달 기록 표(smsdelivery)를 쓸 수 없어 이미 기록된 문자와 구별하지 못하므로, 발송으로 "
    u"확정하지 않았습니다. 차감은 그대로 두었습니다."_s;
} // namespace

bool TUnknownSettler::ReadList(const QString& from, const QString& to, const QDateTime& notBefore,
                               QList<TGatewayMessage>& messages, bool& reachedEnd,
                               std::optional<QDateTime>& gatewayNow, TSettleSummary& summary, QString& detail)
{
    // No date filter: a message still queued has no date_sent, and the
    // gateway filters on that date.
    TMessageListReader list(m_pool);
    list.Filters = {{u"To"_s, to}, {u"From"_s, from}};
    list.PageSize = PageSize;
    list.MaxPages = MaxPages;
    list.NotBefore = notBefore;
    list.Stop = [this] { return Stopped(); };
    const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>& page) {
        messages += page;
        return true;
    });
    gatewayNow = read.Date;
    reachedEnd = false;
    switch (read.end) {
    case TMessageListReader::End::LastPage:
    case TMessageListReader::End::ReachedOlder:
    case TMessageListReader::End::Enough:
        reachedEnd = true;
        return true;
    case TMessageListReader::End::PageLimit:
        detail = kTooFar;
        return true;
    case TMessageListReader::End::Stopped:
        return false;
    case TMessageListReader::End::NotAsked:
        detail = read.Error;
        return false;
    case TMessageListReader::End::Unreadable:
        detail = kTooFar;
        return false;
    case TMessageListReader::End::Refused: {
        const TGatewayPool::Answer& a = *read.Answer;
        detail = a.Error ? a.Error->message() : a.ResultText();
        // Nothing more can be asked now: no gateway, or the account refused.
        if (a.Status == 0 || a.Status == 401 || a.Status == 403) {
            summary.GatewayUnreachable = true;
            summary.Error = detail;
        }
        return false;
    }
    }
    return false;
}

QList<int> TUnknownSettler::MatchClaims(const QList<TLookUpClaim>& claims,
                                        const QList<TGatewayMessage>& messages, std::chrono::seconds skew,
                                        std::chrono::seconds slack, std::chrono::seconds request)
{
    QList<int> order(claims.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return claims.at(a).Created < claims.at(b).Created; });
    QList<int> matched(claims.size(), -1);
    QList<bool> taken(messages.size(), false);
    for (const int c : std::as_const(order)) {
        // The claim's time by the gateway's clock, and the window around its request.
        const QDateTime at = claims.at(c).Created.addSecs(skew.count());
        const QDateTime from = at.addSecs(-slack.count());
        const QDateTime until = at.addSecs(request.count() + slack.count());
        int best = -1;
        for (int m = 0; m < messages.size(); ++m) {
            const TGatewayMessage& message = messages.at(m);
            if (taken.at(m) || message.Sid.isEmpty() || message.Body != claims.at(c).Body)
                continue;
            if (message.Created.isValid() && (message.Created < from || message.Created > until))
                continue;
            // The one made closest after the claim's time; before it only when none is after.
            const auto after = [&](int i) {
                return !messages.at(i).Created.isValid() || messages.at(i).Created >= at;
            };
            if (best < 0 || (after(m) && !after(best)) ||
                (after(m) == after(best) && (after(m) ? message.Created < messages.at(best).Created
                                                      : message.Created > messages.at(best).Created)))
                best = m;
        }
        if (best >= 0) {
            taken[best] = true;
            matched[c] = best;
        }
    }
    return matched;
}

void TUnknownSettler::Settle(QList<Item>& items, TSettleSummary& summary, const QSet<QString>& known)
{
    // Every identifier the books hold, this run logged, or an open attempt of
    // any desktop noted is another's: never taken for an attempt.
    QSet<QString> taken = known;
    taken.unite(m_memory.Sids);
    QList<TAttemptRecord> open; // every open attempt of the organisation, of any owner and age
    try {
        open = m_ledger.OpenAttempts(QString(), 0);
    } catch (const AppError&) {
        // Without them the look-up weighs its own attempts alone.
    }
    for (const TAttemptRecord& a : std::as_const(open))
        if (!a.Sid.isEmpty())
            taken.insert(a.Sid);
    // The messages the gateway holds for later are theirs, whatever their state now.
    try {
        for (const TAttemptRecord& a : m_ledger.ScheduledAttempts())
            if (!a.Sid.isEmpty())
                taken.insert(a.Sid);
    } catch (const AppError&) {
    }
    const bool tellsLogged = m_ledger.KeepsDelivery();
    const std::chrono::seconds request =
        std::chrono::duration_cast<std::chrono::seconds>(m_pool.Settings().TotalTimeout) +
        std::chrono::seconds(1);

    // One list read per sending number and recipient, for all their attempts.
    std::map<std::pair<QString, QString>, QList<int>> groups;
    for (int i = 0; i < items.size(); ++i)
        groups[{items[i].attempt.From, PhoneNumbers::Destination(items[i].attempt.Number)}].append(i);

    for (auto& [who, members] : groups) {
        std::sort(members.begin(), members.end(),
                  [&](int a, int b) { return items[a].attempt.Created < items[b].attempt.Created; });
        QList<int> toLookUp;
        for (int i : std::as_const(members)) {
            Item& item = items[i];
            try {
                // Settled by an earlier look-up of this run (not journalled).
                if (!item.key.isEmpty() && m_memory.Settled.contains(item.key)) {
                    item.sid = m_memory.Settled.value(item.key);
                    item.state = item.sid.isEmpty() ? Item::State::NotSent : Item::State::Sent;
                    item.logId = m_ledger.LogIdOf(item.sid).value_or(-1);
                    item.detail = item.sid.isEmpty() ? kNotFound : QString();
                    continue;
                }
                // Taken by the gateway, only its history row missing: no look-up.
                if (!item.attempt.Sid.isEmpty()) {
                    TGatewayMessage m;
                    m.Sid = item.attempt.Sid;
                    // Noted only of a message that went out at once.
                    m.Sent = item.attempt.Created;
                    if (!tellsLogged) {
                        item.detail = kCannotTell;
                        continue;
                    }
                    std::optional<qint64> id = m_ledger.LogIdOf(m.Sid);
                    if (id && !item.vanished && item.attempt.Id >= 0) {
                        // Logged already, for another attempt of this number
                        // and text: this one is looked up as if no answer had
                        // come (that attempt's own message may be free).
                        item.attempt.Sid.clear();
                        toLookUp.append(i);
                        continue;
                    }
                    if (!id && !item.vanished) {
                        const TSendLedger::Settled settled = m_ledger.SettleSent(item.attempt, m);
                        if (settled.how == TSendLedger::Settled::How::Taken && item.attempt.Id >= 0) {
                            // Logged meanwhile for another attempt: looked up as above.
                            item.attempt.Sid.clear();
                            toLookUp.append(i);
                            continue;
                        }
                        if (settled.how == TSendLedger::Settled::How::Elsewhere)
                            item.state = Item::State::Elsewhere;
                        else
                            id = settled.LogId;
                    }
                    if (item.state == Item::State::Elsewhere) {
                        item.detail = kElsewhere;
                        continue;
                    }
                    if (id) {
                        item.state = Item::State::Sent;
                        item.logId = *id;
                        item.sid = m.Sid;
                        taken.insert(m.Sid);
                        if (!item.key.isEmpty())
                            m_memory.Settled.insert(item.key, m.Sid);
                    } else {
                        item.detail = kElsewhere;
                    }
                    continue;
                }
            } catch (const AppError& e) {
                item.detail = e.message();
                continue;
            }
            toLookUp.append(i);
        }
        if (toLookUp.isEmpty() || Stopped())
            continue;
        if (summary.GatewayUnreachable) {
            for (int i : std::as_const(toLookUp))
                items[i].detail = summary.Error;
            continue;
        }

        // The list, down to the oldest attempt less the most the clocks may
        // differ: read far enough, it says what is not there.
        QDateTime oldest;
        for (int i : std::as_const(toLookUp))
            if (!oldest.isValid() || items[i].attempt.Created < oldest)
                oldest = items[i].attempt.Created;
        QList<TGatewayMessage> messages;
        bool reachedEnd = false;
        QString detail;
        std::optional<QDateTime> gatewayNow;
        if (!ReadList(who.first, who.second, oldest.addSecs(-MaxSkew.count() - Slack.count()), messages,
                      reachedEnd, gatewayNow, summary, detail)) {
            for (int i : std::as_const(toLookUp))
                items[i].detail = detail.isEmpty() ? kUnreadable : detail;
            continue;
        }
        // The clocks' difference, measured: the gateway's at its answer
        // against the database's now. Without it, the widest allowance.
        std::chrono::seconds skew{0};
        std::chrono::seconds slack = ClockAllowance;
        try {
            if (gatewayNow) {
                skew = std::chrono::seconds(m_ledger.DatabaseNow().secsTo(*gatewayNow));
                slack = Slack;
            }
        } catch (const AppError&) {
        }

        // Every attempt of this sender and number claims a message, each its
        // own, whichever desktop is to settle it: one still under way
        // elsewhere takes its message from the others.
        QList<TLookUpClaim> claims;
        QList<int> itemOfClaim; // the item a claim settles; -1: another's, only weighed
        QSet<qint64> inItems;
        for (int i : std::as_const(toLookUp)) {
            if (items[i].vanished)
                continue;
            claims.append({items[i].attempt.Created, items[i].attempt.Body});
            itemOfClaim.append(i);
            inItems.insert(items[i].attempt.Id);
        }
        for (const TAttemptRecord& a : std::as_const(open))
            if (a.Sid.isEmpty() && !inItems.contains(a.Id) && a.From == who.first &&
                PhoneNumbers::Destination(a.Number) == who.second) {
                claims.append({a.Created, a.Body});
                itemOfClaim.append(-1);
            }
        // The free messages: on no history row, held by no attempt.
        QList<TGatewayMessage> free;
        QList<TGatewayMessage> logged;
        try {
            for (const TGatewayMessage& m : std::as_const(messages)) {
                if (m.Sid.isEmpty() || m.Direction == u"inbound"_s)
                    continue;
                if (taken.contains(m.Sid) || m_ledger.LogIdOf(m.Sid).has_value())
                    logged.append(m);
                else
                    free.append(m);
            }
        } catch (const AppError& e) {
            for (int i : std::as_const(toLookUp))
                items[i].detail = e.message();
            continue;
        }
        const QList<int> matched = MatchClaims(claims, free, skew, slack, request);
        QHash<int, int> messageOf; // item -> its message in `free`
        for (qsizetype c = 0; c < claims.size(); ++c)
            if (itemOfClaim.at(c) >= 0 && matched.at(c) >= 0)
                messageOf.insert(itemOfClaim.at(c), matched.at(c));

        for (int i : std::as_const(toLookUp)) {
            Item& item = items[i];
            try {
                if (item.vanished) {
                    // Settled elsewhere meanwhile: only told, by the logged
                    // message of its window where there is one.
                    const QList<int> made = MatchClaims({{item.attempt.Created, item.attempt.Body}}, logged,
                                                        skew, slack, request);
                    item.state = made.first() >= 0 ? Item::State::Sent : Item::State::NotSent;
                    if (made.first() >= 0) {
                        item.sid = logged.at(made.first()).Sid;
                        item.logId = m_ledger.LogIdOf(item.sid).value_or(-1);
                    }
                    item.detail = kElsewhere;
                    continue;
                }
                if (messageOf.contains(i)) {
                    const TGatewayMessage& found = free.at(messageOf.value(i));
                    // A request to hold a message for later: held, it keeps
                    // its unit and is the schedule's; cancelled or failed
                    // before it left, its unit goes back.
                    if (item.attempt.SendAt.isValid() && found.Status == u"scheduled"_s) {
                        item.state = m_ledger.MarkScheduled(item.attempt.Id, found.Sid) ? Item::State::Scheduled
                                                                                         : Item::State::Elsewhere;
                        item.sid = found.Sid;
                        continue;
                    }
                    if (item.attempt.SendAt.isValid() &&
                        (found.Status == u"canceled"_s || found.Status == u"failed"_s)) {
                        const bool given = m_ledger.GiveBack(
                            item.attempt.Id,
                            {found.Status == u"canceled"_s ? ScheduleRecord::Cancelled : ScheduleRecord::Failed,
                             found.Sid, found.ErrorCode, {}, -1});
                        item.state = given ? Item::State::NotSent : Item::State::Elsewhere;
                        item.detail = given ? kNotFound : kElsewhere;
                        continue;
                    }
                    if (!tellsLogged) {
                        // Nothing says whether it is logged already: kept in doubt.
                        item.detail = kCannotTell;
                        continue;
                    }
                    const TSendLedger::Settled settled = m_ledger.SettleSent(item.attempt, found);
                    switch (settled.how) {
                    case TSendLedger::Settled::How::Logged:
                        item.state = Item::State::Sent;
                        item.logId = settled.LogId;
                        item.sid = found.Sid;
                        m_memory.Sids.insert(found.Sid);
                        if (!item.key.isEmpty())
                            m_memory.Settled.insert(item.key, found.Sid);
                        break;
                    case TSendLedger::Settled::How::Elsewhere:
                        // Another desktop settled it first.
                        item.state = Item::State::Elsewhere;
                        item.detail = kElsewhere;
                        break;
                    case TSendLedger::Settled::How::Taken:
                        // The message is another attempt's after all: looked up again later.
                        item.detail = kNotYet;
                        break;
                    }
                } else if (!reachedEnd) {
                    item.detail = detail.isEmpty() ? kTooFar : detail;
                } else if (item.attempt.AgeSeconds >= SettleDelay.count()) {
                    if (m_ledger.SettleNotSent(item.attempt)) {
                        item.state = Item::State::NotSent;
                        item.detail = kNotFound;
                        if (!item.key.isEmpty())
                            m_memory.Settled.insert(item.key, QString());
                    } else {
                        item.state = Item::State::Elsewhere;
                        item.detail = kElsewhere;
                    }
                } else {
                    item.detail = kNotYet;
                }
            } catch (const AppError& e) {
                item.detail = e.message();
            }
        }
    }
    for (const Item& item : std::as_const(items))
        if (!item.vanished)
            tally(summary, item);
}

void TUnknownSettler::tally(TSettleSummary& summary, const Item& item) const
{
    switch (item.state) {
    case Item::State::Sent:
        ++summary.Sent;
        break;
    case Item::State::NotSent:
        ++summary.NotSent;
        break;
    case Item::State::Open:
        ++summary.StillOpen;
        // Why it stays open, beyond being too young to tell.
        if (!item.detail.isEmpty() && item.detail != kNotYet && !summary.Causes.contains(item.detail))
            summary.Causes.append(item.detail);
        // Older than the gateway keeps a message queued, and still not told:
        // only a person may give its unit back.
        // A message to be sent later counts from the time it was to leave.
        if (item.attempt.Id >= 0 && !item.vanished && item.attempt.AgeSeconds >= ReleaseAfter.count() &&
            (!item.attempt.SendAt.isValid() ||
             item.attempt.SendAt.secsTo(QDateTime::currentDateTimeUtc()) >= ReleaseAfter.count()))
            summary.Releasable.append(item.attempt.Id);
        break;
    case Item::State::Elsewhere: // told by whoever settled it
        break;
    case Item::State::Scheduled:
        ++summary.Scheduled;
        break;
    }
}

TSettleSummary TUnknownSettler::SettleOpen()
{
    TSettleSummary summary;
    QList<Item> items;
    for (TAttemptRecord& a :
         m_ledger.OpenAttempts(Owner.isEmpty() ? AttemptOwner::ThisProcess() : Owner, OthersAfter.count()))
    {
        Item item;
        item.attempt = std::move(a);
        items.append(std::move(item));
    }
    Settle(items, summary, {});
    if (summary.Settled() > 0) {
        try {
            summary.Balance = m_ledger.ReadBalance();
            summary.Owed = m_ledger.ReadOwed();
        } catch (const AppError&) {
        }
    }
    return summary;
}

void TUnknownSettler::SettleReport(const TSendJob& job, TSendJobReport& report)
{
    const bool journal = m_ledger.Journalled();
    QList<Item> items;
    QHash<qint64, int> byAttempt; // journalled attempt -> its item
    if (journal)
        for (TAttemptRecord& a :
             m_ledger.OpenAttempts(Owner.isEmpty() ? AttemptOwner::ThisProcess() : Owner, OthersAfter.count())) {
            byAttempt.insert(a.Id, int(items.size()));
            Item item;
            item.attempt = std::move(a);
            items.append(std::move(item));
        }
    QHash<int, int> byRecipient; // recipient of the report -> its item
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < report.Results.size(); ++i) {
        const TRecipientResult& r = report.Results.at(i);
        if (r.Outcome != TRecipientOutcome::Unknown && r.Outcome != TRecipientOutcome::SentNotRecorded)
            continue;
        if (r.AttemptId >= 0 && byAttempt.contains(r.AttemptId)) {
            byRecipient.insert(i, byAttempt.value(r.AttemptId));
            continue;
        }
        // Not journalled, or journalled and settled elsewhere meanwhile.
        const TSendRecipient& who = report.Recipients.at(i);
        Item item;
        item.attempt = {r.AttemptId, report.Batch, QString(), who.Name, who.Number, job.SenderName,
                        job.SenderNumber, job.Personal ? who.Message : job.MessageText,
                        job.Personal ? who.Body : job.Body, m_pool.Settings().App.Name(),
                        r.RequestedAt.isValid() ? r.RequestedAt : report.Started, 0, QString(), r.Sid,
                        who.SendAt};
        item.attempt.AgeSeconds = item.attempt.Created.secsTo(now);
        item.vanished = r.AttemptId >= 0;
        if (!item.vanished)
            item.key = report.Batch + u'#' + QString::number(i);
        byRecipient.insert(i, int(items.size()));
        items.append(std::move(item));
    }

    // The report's own messages are its recipients': never another's.
    QSet<QString> known;
    for (const TRecipientResult& r : std::as_const(report.Results))
        if (r.Outcome == TRecipientOutcome::Sent && !r.Sid.isEmpty())
            known.insert(r.Sid);
    TSettleSummary summary;
    Settle(items, summary, known);

    QSet<int> ofReport;
    for (auto it = byRecipient.cbegin(); it != byRecipient.cend(); ++it) {
        const Item& item = items.at(it.value());
        ofReport.insert(it.value());
        TRecipientResult& r = report.Results[it.key()];
        switch (item.state) {
        case Item::State::Sent:
            r.Outcome = TRecipientOutcome::Sent;
            r.Sid = item.sid;
            r.LogId = item.logId;
            r.AttemptId = -1;
            r.Detail.clear();
            break;
        case Item::State::NotSent:
            r.Outcome = TRecipientOutcome::NotAttempted;
            r.AttemptId = -1;
            r.Detail = item.detail;
            break;
        case Item::State::Scheduled:
            r.Outcome = TRecipientOutcome::Scheduled;
            r.Sid = item.sid;
            r.Detail.clear();
            break;
        case Item::State::Open:
        case Item::State::Elsewhere:
            if (!item.detail.isEmpty())
                r.Detail = item.detail;
            break;
        }
    }
    // The other attempts this look-up settled: of earlier batches.
    TSettleSummary earlier;
    earlier.GatewayUnreachable = summary.GatewayUnreachable;
    earlier.Error = summary.Error;
    for (int i = 0; i < items.size(); ++i)
        if (!ofReport.contains(i))
            tally(earlier, items.at(i));
    report.Earlier = earlier;
    if (summary.Settled() > 0) {
        try {
            report.Balance = m_ledger.ReadBalance();
            report.Owed = m_ledger.ReadOwed();
        } catch (const AppError&) {
        }
    }
}
