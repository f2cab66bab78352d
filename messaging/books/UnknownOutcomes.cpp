#include "messaging/books/UnknownOutcomes.h"

#include "messaging/books/SendLedger.h"
#include "messaging/gateway/MessageList.h"
#include "platform/AppError.h"

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

struct TUnknownSettler::Item
{
    enum class State { Open, Sent, NotSent, Elsewhere };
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
} // namespace

bool TUnknownSettler::ReadList(const QString& from, const QString& number, const QDateTime& notBefore,
                               QList<TGatewayMessage>& messages, bool& reachedEnd, TSettleSummary& summary,
                               QString& detail)
{
    // No date filter: a message still queued has no date_sent, and the
    // gateway filters on that date.
    TMessageListReader list(m_pool);
    list.Filters = {{u"To"_s, u"+1"_s + number}, {u"From"_s, from}};
    list.PageSize = PageSize;
    list.MaxPages = MaxPages;
    list.NotBefore = notBefore;
    list.Stop = [this] { return Stopped(); };
    const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>& page) {
        messages += page;
        return true;
    });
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

void TUnknownSettler::Settle(QList<Item>& items, TSettleSummary& summary, const QSet<QString>& known)
{
    // One list read per sending number and recipient, for all their attempts.
    std::map<std::pair<QString, QString>, QList<int>> groups;
    for (int i = 0; i < items.size(); ++i)
        groups[{items[i].attempt.From, items[i].attempt.Number}].append(i);
    QSet<QString> taken = known; // identifiers given to an attempt (in this run, or in the report)

    for (auto& [who, members] : groups) {
        // Oldest first, so that each takes the earliest message that can be its own.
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
                    std::optional<qint64> id = m_ledger.LogIdOf(m.Sid);
                    if (id && !item.vanished && item.attempt.Id >= 0) {
                        // Logged already, for another attempt of this number
                        // and text that was never made: this unit goes back.
                        if (!m_ledger.GiveBack(item.attempt.Id))
                            item.state = Item::State::Elsewhere;
                    } else if (!id && !item.vanished) {
                        const TSendLedger::Settled settled = m_ledger.SettleSent(item.attempt, m);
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
        if (toLookUp.isEmpty() || summary.GatewayUnreachable || Stopped())
            continue;
        QDateTime notBefore;
        for (int i : std::as_const(toLookUp)) {
            const QDateTime from = items[i].attempt.Created.addSecs(-ClockAllowance.count());
            if (!notBefore.isValid() || from < notBefore)
                notBefore = from;
        }
        QList<TGatewayMessage> messages;
        bool reachedEnd = false;
        QString detail;
        if (!ReadList(who.first, who.second, notBefore, messages, reachedEnd, summary, detail)) {
            for (int i : std::as_const(toLookUp))
                items[i].detail = detail;
            continue;
        }
        std::reverse(messages.begin(), messages.end()); // oldest first
        for (int i : std::as_const(toLookUp)) {
            Item& item = items[i];
            const QDateTime from = item.attempt.Created.addSecs(-ClockAllowance.count());
            const QDateTime until = item.attempt.Created.addSecs(OthersAfter.count() + ClockAllowance.count());
            std::optional<TGatewayMessage> found;
            try {
                for (const TGatewayMessage& m : std::as_const(messages)) {
                    if (m.Body != item.attempt.Body || taken.contains(m.Sid) || m.Sid.isEmpty())
                        continue;
                    if (m.Created.isValid() && (m.Created < from || m.Created > until))
                        continue;
                    // A message on a history row is another attempt's; an
                    // attempt settled elsewhere looks for exactly that.
                    const bool logged = m_memory.Sids.contains(m.Sid) || m_ledger.LogIdOf(m.Sid).has_value();
                    if (logged != item.vanished)
                        continue;
                    found = m;
                    break;
                }
            } catch (const AppError& e) {
                item.detail = e.message();
                continue;
            }
            try {
                if (found) {
                    taken.insert(found->Sid);
                    if (item.vanished) {
                        item.state = Item::State::Sent;
                        item.logId = m_ledger.LogIdOf(found->Sid).value_or(-1);
                        item.sid = found->Sid;
                        item.detail = kElsewhere;
                    } else {
                        const TSendLedger::Settled settled = m_ledger.SettleSent(item.attempt, *found);
                        switch (settled.how) {
                        case TSendLedger::Settled::How::Logged:
                            item.state = Item::State::Sent;
                            item.logId = settled.LogId;
                            item.sid = found->Sid;
                            m_memory.Sids.insert(found->Sid);
                            if (!item.key.isEmpty())
                                m_memory.Settled.insert(item.key, found->Sid);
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
                    }
                } else if (!reachedEnd) {
                    item.detail = detail.isEmpty() ? kTooFar : detail;
                } else if (item.vanished) {
                    item.state = Item::State::NotSent;
                    item.detail = kElsewhere;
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

void TUnknownSettler::tally(TSettleSummary& summary, const Item& item)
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
        break;
    case Item::State::Elsewhere: // told by whoever settled it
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
                        r.RequestedAt.isValid() ? r.RequestedAt : report.Started, 0, QString(), r.Sid};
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
        } catch (const AppError&) {
        }
    }
}
