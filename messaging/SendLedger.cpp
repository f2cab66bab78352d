#include "messaging/SendLedger.h"

#include "messaging/Delivery.h"
#include "platform/AppError.h"

#include <QDateTime>

#include <thread>

using namespace Qt::StringLiterals;

TSendLedger::TSendLedger(TConnection& link, QString churchCode)
    : m_link(link), m_churchCode(std::move(churchCode)), m_read(&link, u"LedgerRead"_s),
      m_update(&link, u"LedgerUpdate"_s)
{
}

int TSendLedger::ReadBalance(TQuery& q, const QString& churchCode)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select CodeCharged, CodeCharged2, Codelevel from CodeList "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    q.BindText(u"churchcode"_s, churchCode);
    q.Open();
    const TField level = q.FieldByName(u"Codelevel"_s);
    return level.IsNull() ? 0 : int(level.AsInteger());
}

int TSendLedger::ReadBalance()
{
    try {
        return ReadBalance(m_read, m_churchCode);
    } catch (const AppError&) {
        // A link kept idle between batches may have been dropped by the
        // server; a read is safe to make again on a new one.
        if (m_link.Connected())
            throw;
        return ReadBalance(m_read, m_churchCode);
    }
}

int TSendLedger::Record(const TLogRow& row)
{
    m_unconfirmedId = -1;
    for (size_t attempt = 0;; ++attempt) {
        try {
            return RecordOnce(row);
        } catch (const AppError& e) {
            m_link.Rollback();
            if (attempt >= RetryDelays.size()) {
                if (m_unconfirmedId < 0)
                    throw;
                throw AppError(e.message()
                               + u"\n(마지막 저장이 끝났는지 확인하지 못했습니다. History에 기록되었을 수 있습니다.)"_s);
            }
            // A new connection for the next try: the server may have restarted.
            m_link.Close();
            std::this_thread::sleep_for(RetryDelays[attempt]);
        }
    }
}

int TSendLedger::RecordOnce(const TLogRow& row)
{
    if (m_unconfirmedId >= 0) {
        // The last try's commit may have gone through before its answer was lost.
        const bool done = Recorded(m_unconfirmedId, row);
        const qint64 earlier = m_unconfirmedId;
        m_unconfirmedId = -1;
        if (done) {
            m_lastLogId = earlier;
            return ReadBalance();
        }
    }
    TQuery& q = m_update;
    // The unit and the history row commit together, so that a history row
    // exists for exactly the messages that were charged.
    m_link.StartTransaction();
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"update CodeList set Codelevel = Codelevel-1 "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();

    q.ClearSQL();
    q.AddSQL(u"insert into smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode)"_s);
    q.AddSQL(u" values (:name, :hand_phone, :sender, :sender_phone, :message, :createat, :churchcode)"_s);
    q.BindText(u"name"_s, row.Name);
    q.BindText(u"hand_phone"_s, row.Number);
    q.BindText(u"sender"_s, row.Sender);
    q.BindText(u"sender_phone"_s, row.SenderPhone);
    q.BindText(u"message"_s, row.Message);
    q.BindDateTime(u"createat"_s, QDateTime::currentDateTime());
    q.BindText(u"churchcode"_s, m_churchCode);
    q.ExecSQL();
    const qint64 id = q.LastInsertId().isValid() ? q.LastInsertId().toLongLong() : -1;
    if (!row.Sid.isEmpty() && id >= 0 && KeepsDelivery()) {
        // The message's identifier goes with its history row, in the same
        // transaction, so that its delivery report can be asked for.
        q.ClearSQL();
        q.AddSQL(u"insert into smsdelivery (smslog_id, churchcode, sid, hand_phone, status, error_code, updated_at)"_s);
        q.AddSQL(u" values (:smslogid, :churchcode, :sid, :hand_phone, :status, :errorcode, :updatedat)"_s);
        q.BindInteger(u"smslogid"_s, id);
        q.BindText(u"churchcode"_s, m_churchCode);
        q.BindText(u"sid"_s, row.Sid);
        q.BindText(u"hand_phone"_s, row.Number);
        q.BindText(u"status"_s, row.Status.isEmpty() ? u"queued"_s : row.Status);
        if (row.ErrorCode)
            q.BindInteger(u"errorcode"_s, *row.ErrorCode);
        else
            q.BindNull(u"errorcode"_s);
        q.BindDateTime(u"updatedat"_s, QDateTime::currentDateTime());
        q.ExecSQL();
    }
    // Inside the transaction, on this link: never the read that may reconnect.
    const int balance = ReadBalance(m_read, m_churchCode);
    try {
        m_link.Commit();
    } catch (const AppError&) {
        if (!m_link.Connected())
            m_unconfirmedId = id;
        throw;
    }
    m_lastLogId = id;
    return balance;
}

bool TSendLedger::KeepsDelivery()
{
    if (!m_delivery)
        m_delivery = TDeliveryLedger::Available(m_link);
    return *m_delivery;
}

bool TSendLedger::Recorded(qint64 id, const TLogRow& row)
{
    TQuery& q = m_read;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select count(*) as n from smslog "_s);
    // A locking read waits for the earlier transaction, should it still be
    // open on the server, and so sees how it ended.
    q.AddSQL(u"where id = :id and churchcode = :churchcode and hand_phone = :hand_phone lock in share mode"_s);
    q.BindInteger(u"id"_s, id);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindText(u"hand_phone"_s, row.Number);
    q.Open();
    return q.FieldByName(u"n"_s).AsInteger() > 0;
}

QStringList TSendLedger::RecentlySent(const QString& message, const QDateTime& since)
{
    // The organisation's rows since then, through the index (churchcode,
    // createat); the text compared byte for byte, not as the column's
    // collation would (which ignores case and trailing blanks).
    TQuery& q = m_read;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select distinct hand_phone from smslog"_s);
    q.AddSQL(u"where churchcode = :churchcode and createat >= :since"_s);
    q.AddSQL(u" and cast(message as binary) = cast(:message as binary)"_s);
    q.BindText(u"churchcode"_s, m_churchCode);
    q.BindDateTime(u"since"_s, since);
    q.BindText(u"message"_s, message);
    q.Open();
    QStringList numbers;
    for (int r = 0; r < q.RecordCount(); ++r)
        numbers << q.Value(r, 0).toString();
    return numbers;
}
