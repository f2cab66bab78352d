#include "messaging/UnknownOutcomes.h"

#include "messaging/Delivery.h"
#include "messaging/GatewayPool.h"
#include "messaging/SendLedger.h"
#include "platform/AppError.h"

#include <QUrl>

using namespace Qt::StringLiterals;

QString TUnknownSettler::ListQuery(const QString& number, const QDate& todayUtc)
{
    const QString to = QString::fromLatin1(QUrl::toPercentEncoding(u"+1"_s + number));
    // "DateSent>" is on or after that day; a request made just before midnight
    // (UTC) is found the next day too.
    return u"/Messages.json?To="_s + to + u"&DateSent%3E="_s + todayUtc.addDays(-1).toString(Qt::ISODate)
        + u"&PageSize=100"_s;
}

void TUnknownSettler::Run(const TSendJob& job, TSendJobReport& report)
{
    // Messages that belong to another recipient of this batch: never taken
    // for this one (a number twice in the list went out at most as often as
    // the gateway holds it).
    QSet<QString> taken;
    for (const TRecipientResult& r : std::as_const(report.Results))
        if (!r.Sid.isEmpty())
            taken.insert(r.Sid);
    // The same text sent to the number by an earlier batch is not this one;
    // the margin allows for the gateway's clock.
    const QDateTime notBefore = report.Started.isValid() ? report.Started.addSecs(-10 * 60) : QDateTime();
    const bool delivery = m_ledger.KeepsDelivery();
    TDeliveryLedger deliveries(m_ledger.Link(), job.ChurchCode);

    for (int i = 0; i < report.Results.size(); ++i) {
        TRecipientResult& result = report.Results[i];
        if (result.Outcome != TRecipientOutcome::Unknown)
            continue;
        const TSendRecipient& who = report.Recipients.at(i);
        m_pool.StartGet(quint64(i), ListQuery(who.Number, QDateTime::currentDateTimeUtc().date()));
        std::vector<TGatewayPool::Answer> answers;
        while (answers.empty())
            answers = m_pool.Wait(std::chrono::seconds(1));
        const TGatewayPool::Answer& a = answers.front();
        if (a.Status != 200) {
            // Not now: the next look-up may tell.
            result.Detail = a.Error ? a.Error->message() : a.ResultText();
            if (a.Status == 0)
                break;
            continue;
        }
        std::optional<TGatewayMessage> found;
        for (const TGatewayMessage& m : TGatewayMessage::ListFromJson(a.Body)) {
            const bool early = notBefore.isValid() && m.Created.isValid() && m.Created < notBefore;
            if (m.Body == job.Body && !early && !taken.contains(m.Sid)) {
                found = m;
                break;
            }
        }
        if (!found) {
            result.Outcome = TRecipientOutcome::NotAttempted;
            result.Detail = u"문자 서비스에 받은 기록이 없어, 발송되지 않은 것으로 확인했습니다."_s;
            continue;
        }
        taken.insert(found->Sid);
        result.Sid = found->Sid;
        if (m_settled.contains(found->Sid) || (delivery && deliveries.Known(found->Sid))) {
            // Charged and logged by an earlier look-up.
            result.Outcome = TRecipientOutcome::Sent;
            result.Detail.clear();
            continue;
        }
        try {
            report.Balance = m_ledger.Record({who.Name, who.Number, job.SenderName, job.SenderNumber, job.MessageText,
                                              found->Sid, found->Status, found->ErrorCode});
            m_settled.insert(found->Sid);
            result.LogId = m_ledger.LastLogId();
            result.Outcome = TRecipientOutcome::Sent;
            result.Detail.clear();
        } catch (const AppError& e) {
            result.Outcome = TRecipientOutcome::SentNotRecorded;
            result.Detail = e.message();
        }
    }
}
