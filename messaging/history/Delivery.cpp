#include "messaging/history/Delivery.h"

#include "data/DataModule.h"
#include "messaging/gateway/GatewayPool.h"
#include "platform/AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Delivery {

Kind KindOf(const QString& status)
{
    static const QStringList pending = {u"queued"_s, u"accepted"_s, u"sending"_s, u"sent"_s, u"scheduled"_s};
    if (status.isEmpty() || pending.contains(status))
        return Kind::Pending;
    if (status == u"delivered"_s || status == u"read"_s)
        return Kind::Delivered;
    return Kind::Failed;
}

bool IsFinal(const QString& status) { return !status.isEmpty() && KindOf(status) != Kind::Pending; }

QString Text(const QString& status)
{
    if (status.isEmpty())
        return QString();
    switch (KindOf(status)) {
    case Kind::Pending:
        return u"대기 중"_s;
    case Kind::Delivered:
        return u"전달됨"_s;
    case Kind::Failed:
        return u"전달 실패"_s;
    }
    return QString();
}

QStringList Statuses(Kind kind)
{
    switch (kind) {
    case Kind::Pending:
        return {u"queued"_s, u"accepted"_s, u"sending"_s, u"sent"_s, u"scheduled"_s};
    case Kind::Delivered:
        return {u"delivered"_s, u"read"_s};
    case Kind::Failed:
        return {u"undelivered"_s, u"failed"_s, u"canceled"_s};
    }
    return {};
}

std::optional<int> NeverDelivers(const QList<Outcome>& newestFirst)
{
    if (newestFirst.isEmpty() || KindOf(newestFirst.first().Status) != Kind::Failed)
        return std::nullopt;
    const std::optional<int> latest = newestFirst.first().ErrorCode;
    if (latest == 30005 || latest == 30006)
        return latest;
    if (latest != 30003)
        return std::nullopt;
    // Unreachable: told apart from a phone switched off for an evening by a
    // second send that failed the same way, with no delivery in between.
    const QDateTime last = newestFirst.first().SentAt;
    for (const Outcome& o : newestFirst) {
        if (KindOf(o.Status) == Kind::Delivered)
            return std::nullopt;
        if (o.ErrorCode == 30003 && o.SentAt.isValid() && last.isValid()
            && o.SentAt.secsTo(last) >= SendsApartSeconds)
            return latest;
    }
    return std::nullopt;
}

} // namespace Delivery

namespace {
TGatewayMessage messageOf(const QJsonObject& o)
{
    TGatewayMessage m;
    m.Sid = o.value(u"sid"_s).toString();
    m.Status = o.value(u"status"_s).toString();
    const QJsonValue code = o.value(u"error_code"_s);
    if (code.isDouble())
        m.ErrorCode = code.toInt();
    else if (code.isString() && !code.toString().isEmpty())
        m.ErrorCode = code.toString().toInt();
    m.To = o.value(u"to"_s).toString();
    m.Body = o.value(u"body"_s).toString();
    m.Created = QDateTime::fromString(o.value(u"date_created"_s).toString(), Qt::RFC2822Date).toUTC();
    return m;
}
} // namespace

TGatewayMessage TGatewayMessage::FromJson(const QByteArray& json)
{
    return messageOf(QJsonDocument::fromJson(json).object());
}

QList<TGatewayMessage> TGatewayMessage::ListFromJson(const QByteArray& json)
{
    QList<TGatewayMessage> list;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).object().value(u"messages"_s).toArray())
        list.append(messageOf(v.toObject()));
    return list;
}

TDeliveryLedger::TDeliveryLedger(TConnection& link, QString churchCode)
    : m_link(link), m_churchCode(std::move(churchCode)), m_query(std::make_unique<TQuery>(&link, u"Delivery"_s))
{
}

TDeliveryLedger::~TDeliveryLedger() = default;

bool TDeliveryLedger::Available(TConnection& link)
{
    TQuery q(&link, u"DeliveryTable"_s);
    q.AddSQL(u"select count(*) as n from information_schema.tables"_s);
    q.AddSQL(u"where table_schema = database() and table_name = 'smsdelivery'"_s);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

QList<TPendingDelivery> TDeliveryLedger::Pending(const QDateTime& since, int limit)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    // Young by the time it was sent (its history row), not by the last time
    // it was asked about.
    q.AddSQL(u"select d.smslog_id, d.sid from smsdelivery d join smslog s on s.id = d.smslog_id"_s);
    q.AddSQL(u"where d.churchcode = :churchcode"_s);
    q.AddSQL(u" and d.status in ('queued', 'accepted', 'sending', 'sent', 'scheduled')"_s);
    q.AddSQL(u" and s.createat >= :since order by d.smslog_id limit :rowlimit"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindDateTime(u"since"_s, since);
    q.BindInteger(u"rowlimit"_s, limit);
    q.Open();
    QList<TPendingDelivery> list;
    for (int r = 0; r < q.RecordCount(); ++r)
        list.append({q.Value(r, 0).toLongLong(), q.Value(r, 1).toString()});
    return list;
}

void TDeliveryLedger::Update(const QString& sid, const QString& status, std::optional<int> errorCode)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update smsdelivery set status = :status, error_code = :errorcode, updated_at = :now"_s);
    q.AddSQL(u"where sid = :sid and churchcode = :churchcode"_s);
    q.BindText(u"status"_s, status);
    if (errorCode)
        q.BindInteger(u"errorcode"_s, *errorCode);
    else
        q.BindNull(u"errorcode"_s);
    q.BindDateTime(u"now"_s, QDateTime::currentDateTime());
    q.BindText(u"sid"_s, sid);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();
}

bool TDeliveryLedger::Known(const QString& sid)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smsdelivery where sid = :sid"_s);
    q.BindText(u"sid"_s, sid);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

TStatusRefresh::Result TStatusRefresh::Run(const std::atomic<bool>& stop)
{
    Result result;
    // Younger than 72 hours: a message not final by then never will be.
    const QList<TPendingDelivery> pending = m_ledger.Pending(QDateTime::currentDateTime().addSecs(-72 * 3600), 100000);
    qsizetype next = 0;
    while (next < pending.size() || m_pool.InFlight() > 0) {
        // Asked to stop (a send waits, or the program ends): the look-ups in
        // flight are left to be dropped; the next refresh asks them again.
        if (stop.load()) {
            result.Stopped = true;
            break;
        }
        while (!result.Stopped && next < pending.size() && m_pool.InFlight() < m_pool.Capacity()) {
            m_pool.StartGet(quint64(next), u"/Messages/"_s + pending.at(next).Sid + u".json"_s);
            ++next;
            ++result.Asked;
        }
        if (result.Stopped && m_pool.InFlight() == 0)
            break;
        for (const TGatewayPool::Answer& a : m_pool.Wait(std::chrono::seconds(1))) {
            if (a.Tag >= quint64(pending.size()))
                continue;
            if (a.Status == 200) {
                const TGatewayMessage m = TGatewayMessage::FromJson(a.Body);
                if (!m.Status.isEmpty()) {
                    m_ledger.Update(pending.at(qsizetype(a.Tag)).Sid, m.Status, m.ErrorCode);
                    result.Final += Delivery::IsFinal(m.Status);
                }
            } else if (a.Status == 0 && !result.Stopped) {
                // The gateway cannot be reached now; the next refresh asks again.
                result.Stopped = true;
                result.Error = a.Error ? a.Error->message() : QString();
            }
        }
    }
    return result;
}
