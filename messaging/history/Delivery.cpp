#include "messaging/history/Delivery.h"

#include "data/DataModule.h"
#include "messaging/gateway/GatewayPool.h"
#include "messaging/gateway/PhoneNumbers.h"
#include "platform/AppError.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Delivery {

Kind KindOf(const QString& status)
{
    static const QStringList pending = {u"queued"_s, u"accepted"_s, u"sending"_s, u"sent"_s, u"scheduled"_s};
    if (status.isEmpty() || pending.contains(status))
        return Kind::Pending;
    if (status == u"delivered"_s || status == u"read"_s)
        return Kind::Delivered;
    if (status == NoReceipt)
        return Kind::NoReceipt;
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
    case Kind::NoReceipt:
        return u"수신 확인 없음"_s;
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
    case Kind::NoReceipt:
        return {NoReceipt};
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

QList<TUndeliverable> Delivery::NeverDelivering(TConnection& link, const QString& churchCode)
{
    // The numbers that ever failed for the number itself, by their key: one
    // number however each row writes it.
    TQuery q(&link, u"NeverDelivering"_s);
    q.AddSQL(u"select distinct hand_phone from smsdelivery"_s);
    q.AddSQL(u"where churchcode = :churchcode and error_code in (30003, 30005, 30006)"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.Open();
    QSet<QString> keys;
    QSet<QString> digits; // what their rows hold once all but the digits is gone
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QString key = PhoneNumbers::Key(q.Value(r, 0).toString());
        if (key.isEmpty() || keys.contains(key))
            continue;
        keys.insert(key);
        digits.insert(key.mid(1));
        if (key.startsWith(u"+1"_s))
            digits.insert(key.mid(2));
    }
    if (keys.isEmpty())
        return {};
    // Every final outcome of every spelling of those numbers; the key decides.
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select s.name, d.hand_phone, d.status, d.error_code, s.createat from smsdelivery d"_s);
    q.AddSQL(u" join smslog s on s.id = d.smslog_id"_s);
    q.AddSQL(u"where d.churchcode = :churchcode and d.status not in ('"_s
             + Delivery::Statuses(Delivery::Kind::Pending).join(u"', '"_s) + u"')"_s);
    q.AddSQL(u" and regexp_replace(d.hand_phone, '[^0-9]', '') in ("_s + q.BindTextList(u"d"_s, digits.values()) + u')');
    q.AddSQL(u"order by d.smslog_id desc"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.Open();
    // Each number's outcomes, newest first, with the name and spelling of its newest row.
    QHash<QString, QList<Delivery::Outcome>> outcomes;
    QHash<QString, std::pair<QString, QString>> newest;
    QStringList order;
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QString key = PhoneNumbers::Key(q.Value(r, 1).toString());
        if (!keys.contains(key))
            continue;
        if (!newest.contains(key)) {
            newest.insert(key, {q.Value(r, 0).toString(), q.Value(r, 1).toString()});
            order << key;
        }
        const QVariant code = q.Value(r, 3);
        outcomes[key].append({q.Value(r, 2).toString(),
                              code.isNull() ? std::nullopt : std::optional<int>(code.toInt()),
                              q.Value(r, 4).toDateTime()});
    }
    QList<TUndeliverable> numbers;
    for (const QString& key : std::as_const(order))
        if (const std::optional<int> code = Delivery::NeverDelivers(outcomes.value(key)))
            numbers.append({newest.value(key).first, newest.value(key).second, *code});
    return numbers;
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

TDeliveryTable TDeliveryLedger::Probe(TConnection& link)
{
    if (!Available(link))
        return TDeliveryTable::Missing;
    // Isolated, the tables are views of the organisation's schema, made by
    // the operator's tool only where every migration has run, with the
    // layout's rights; a probe row of no organisation would be refused
    // (1369) and a view lists no keys.
    if (link.Isolated())
        return TDeliveryTable::Available;
    link.StartTransaction();
    try {
        TQuery q(&link, u"DeliveryProbe"_s);
        q.AddSQL(u"insert into smsdelivery (smslog_id, churchcode, sid, hand_phone, status, updated_at)"_s);
        q.AddSQL(u" values (-1, '(probe)', '(probe)', '', 'queued', utc_timestamp())"_s);
        q.ExecSQL();
        link.Rollback();
    } catch (const TDatabaseError& e) {
        link.Rollback();
        if (e.Unavailable())
            return TDeliveryTable::NoRights;
        throw;
    }
    // The key that lets one message have one row: a unique index of the
    // identifier alone (the table's own index list: the catalogue's is slow).
    TQuery k(&link, u"DeliveryKey"_s);
    k.AddSQL(u"show index from smsdelivery where non_unique = 0"_s);
    k.Open();
    QHash<QString, QStringList> unique;
    for (int r = 0; r < k.RecordCount(); ++r)
        unique[k.Value(r, 2).toString()] << k.Value(r, 4).toString();
    for (const QStringList& columns : std::as_const(unique))
        if (columns == QStringList{u"sid"_s})
            return TDeliveryTable::Available;
    return TDeliveryTable::NoUniqueSid;
}

QList<TPendingDelivery> TDeliveryLedger::Pending(int limit)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    // Read by the organisation's pending statuses, which stay few: each is
    // final once the gateway says so, or 72 hours on without a receipt.
    q.AddSQL(u"select d.smslog_id, d.sid, d.status, d.error_code, s.createat"_s);
    q.AddSQL(u" from smsdelivery d join smslog s on s.id = d.smslog_id"_s);
    q.AddSQL(u"where d.churchcode = :churchcode"_s);
    q.AddSQL(u" and d.status in ('"_s + Delivery::Statuses(Delivery::Kind::Pending).join(u"', '"_s) + u"')"_s);
    q.AddSQL(u"order by d.smslog_id limit :rowlimit"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindInteger(u"rowlimit"_s, limit);
    q.Open();
    QList<TPendingDelivery> list;
    for (int r = 0; r < q.RecordCount(); ++r) {
        const QVariant code = q.Value(r, 3);
        // The history keeps local wall-clock time; the gateway's list is in UTC.
        const QDateTime local = q.Value(r, 4).toDateTime();
        list.append({q.Value(r, 0).toLongLong(), q.Value(r, 1).toString(), q.Value(r, 2).toString(),
                     code.isNull() ? std::nullopt : std::optional<int>(code.toInt()),
                     local.isValid() ? local.toUTC() : QDateTime()});
    }
    return list;
}

bool TDeliveryLedger::Update(const TPendingDelivery& was, const QString& status, std::optional<int> errorCode)
{
    TQuery& q = *m_query;
    q.Close();
    q.ClearSQL();
    // Written only over the status it was read as: a newer one another
    // desktop wrote meanwhile is never overwritten with an older one.
    q.AddSQL(u"update smsdelivery set status = :status, error_code = :errorcode, updated_at = :now"_s);
    q.AddSQL(u"where sid = :sid and churchcode = :churchcode and status = :was and error_code <=> :wascode"_s);
    q.BindText(u"status"_s, status);
    if (errorCode)
        q.BindInteger(u"errorcode"_s, *errorCode);
    else
        q.BindNull(u"errorcode"_s);
    q.BindDateTime(u"now"_s, QDateTime::currentDateTime());
    q.BindText(u"sid"_s, was.Sid);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"was"_s, was.Status);
    if (was.ErrorCode)
        q.BindInteger(u"wascode"_s, *was.ErrorCode);
    else
        q.BindNull(u"wascode"_s);
    q.ExecSQL();
    return q.RowsAffected() > 0;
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

bool TStatusRefresh::Ends(const TGatewayPool::Answer& a, Result& result)
{
    if (a.Status == 401 || a.Status == 403) {
        // A revoked token answers every request the same: asked no further.
        result.AccountRefused = true;
        result.Error = a.ResultText();
        return true;
    }
    if (a.Status == 429) {
        result.RetryAfter = a.RetryAfter.value_or(std::chrono::seconds(1));
        return true;
    }
    if (a.Status == 0) {
        // The gateway cannot be reached now; the next refresh asks again.
        result.Stopped = true;
        result.Error = a.Error ? a.Error->message() : QString();
        return true;
    }
    return false;
}

void TStatusRefresh::Keep(const TPendingDelivery& pending, const TGatewayMessage& m, bool old, Result& result)
{
    QString status = m.Status;
    std::optional<int> code = m.ErrorCode;
    // Still on its way 72 hours on, by the gateway's own word: no receipt will come.
    if (old && !status.isEmpty() && !Delivery::IsFinal(status)) {
        status = Delivery::NoReceipt;
        code.reset();
    }
    if (status.isEmpty() || (status == pending.Status && code == pending.ErrorCode))
        return;
    if (!m_ledger.Update(pending, status, code))
        return; // another desktop wrote it meanwhile
    ++result.Changed;
    result.Final += Delivery::IsFinal(status);
}

TStatusRefresh::Result TStatusRefresh::Run(const std::atomic<bool>& stop)
{
    Result result;
    const QList<TPendingDelivery> pending = m_ledger.Pending(100000);
    if (pending.isEmpty())
        return result;
    // Sent 72 hours ago and more: asked once more, then closed if still not final.
    const QDateTime oldAt = QDateTime::currentDateTimeUtc().addSecs(-NoReceiptAfterSeconds);
    const auto isOld = [&](qsizetype i) { return pending.at(i).SentAt.isValid() && pending.at(i).SentAt < oldAt; };
    QHash<QString, qsizetype> bySid;
    QDateTime oldest;
    for (qsizetype i = 0; i < pending.size(); ++i) {
        bySid.insert(pending.at(i).Sid, i);
        if (pending.at(i).SentAt.isValid() && (!oldest.isValid() || pending.at(i).SentAt < oldest))
            oldest = pending.at(i).SentAt;
    }
    // The list, newest first, down to the oldest message still pending (an
    // hour earlier, for clocks and daylight saving), and no further back than
    // 73 hours: older ones are asked one by one, once.
    QDateTime notBefore = oldest.isValid() ? oldest.addSecs(-3600) : QDateTime();
    if (notBefore.isValid() && notBefore < oldAt.addSecs(-3600))
        notBefore = oldAt.addSecs(-3600);
    if (!m_from.isEmpty()) {
        TMessageListReader list(m_pool);
        list.Filters = {{u"From"_s, m_from}};
        list.PageSize = ListPageSize;
        list.MaxPages = MaxListPages;
        list.NotBefore = notBefore;
        list.Stop = [&stop] { return stop.load(); };
        const TMessageListReader::Result read = list.Read([&](const QList<TGatewayMessage>& page) {
            for (const TGatewayMessage& m : page) {
                if (const auto it = bySid.constFind(m.Sid); it != bySid.cend()) {
                    Keep(pending.at(*it), m, isOld(*it), result);
                    bySid.erase(it);
                }
            }
            return !bySid.isEmpty();
        });
        result.Requests += read.Requests;
        switch (read.end) {
        case TMessageListReader::End::Stopped:
            result.Stopped = true;
            return result;
        case TMessageListReader::End::Refused: {
            const TGatewayPool::Answer& a = *read.Answer;
            if (Ends(a, result))
                return result;
            if (a.Status == 404) {
                // The account's own list is not there: the account is wrong,
                // and each message would be asked for in vain.
                result.AccountRefused = true;
                result.Error = a.ResultText();
                return result;
            }
            // A failure of the gateway's (a 5xx, a 400): every message asked
            // one by one would meet it too. Tried again after a wait.
            result.RetryAfter = a.RetryAfter.value_or(std::chrono::seconds(1));
            result.Error = a.ResultText();
            return result;
        }
        case TMessageListReader::End::Unreadable:
            result.RetryAfter = std::chrono::seconds(1);
            result.Error = read.Answer ? read.Answer->ResultText() : read.Error;
            return result;
        default:
            // The list's end, its page limit or a page named elsewhere: the
            // rest one by one.
            break;
        }
    }
    // What the list did not show, one by one, up to the pool's capacity at a time.
    QList<qsizetype> rest = bySid.values();
    std::sort(rest.begin(), rest.end());
    qsizetype next = 0;
    while (next < rest.size() || m_pool.InFlight() > 0) {
        // Asked to stop (a send waits, or the program ends): the look-ups in
        // flight are left to be dropped; the next refresh asks them again.
        if (stop.load()) {
            result.Stopped = true;
            break;
        }
        while (next < rest.size() && m_pool.InFlight() < m_pool.Capacity()) {
            m_pool.StartGet(quint64(rest.at(next)), u"/Messages/"_s + pending.at(rest.at(next)).Sid + u".json"_s);
            ++next;
            ++result.Requests;
        }
        for (const TGatewayPool::Answer& a : m_pool.Wait(std::chrono::seconds(1))) {
            if (a.Tag >= quint64(pending.size()))
                continue;
            const qsizetype i = qsizetype(a.Tag);
            if (a.Status == 200) {
                Keep(pending.at(i), TGatewayMessage::FromJson(a.Body), isOld(i), result);
            } else if (a.Status == 404 && isOld(i)) {
                // The gateway no longer knows it: no receipt will come.
                TGatewayMessage gone;
                gone.Status = Delivery::NoReceipt;
                Keep(pending.at(i), gone, false, result);
            } else if (Ends(a, result)) {
                // Nothing more is asked; the answers in flight go with the next task.
                return result;
            }
        }
    }
    return result;
}
