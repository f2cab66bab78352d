/*
 * Sends single messages through the gateway and keeps the organisation's balance and history in
 * step with them. Each send rereads the balance, adds the reply line and submits the body, then
 * either charges one unit and logs the text or stores a refusal. Refusals stay in the object until
 * TakeRefusals collects them, so a caller sending a batch can report them together.
 */
#include "messaging/SendOperations.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/SmsGateway.h"
#include "platform/AppError.h"
#include "platform/Prompts.h"

#include <QCoreApplication>
#include <QDateTime>

using namespace Qt::StringLiterals;

TSendOperations::TSendOperations(TDM& dm, TSendView& view) : m_dm(dm), m_view(view) {}

int TSendOperations::RefreshBalance()
{
    TQuery& q = *m_dm.Query2;
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select CodeCharged, CodeCharged2, Codelevel from CodeList "_s);
    q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
    q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
    q.Open();
    const TField level = q.FieldByName(u"Codelevel"_s);
    // A NULL count becomes 0, which SendOneMessage treats as no units left.
    const int count = level.IsNull() ? 0 : int(level.AsInteger());
    m_view.ShowBalance(QString::number(count) + u" 건"_s);
    return count;
}

QString TSendOperations::ComposeBody(const QString& text, const QString& replyNumber)
{
    const QString replyLine = u"회신번호: "_s + replyNumber;
    // Text ending in a line break takes the reply line directly, with a break after it; other text
    // gets a break in between. So "Hi" gives "Hi", CRLF, reply line, and "Hi" with LF gives "Hi",
    // LF, reply line, CRLF. Empty text gives just the reply line and CRLF.
    if (text.isEmpty() || text.endsWith(u'\n') || text.endsWith(u'\r'))
        return text + replyLine + u"\r\n"_s;
    return text + u"\r\n"_s + replyLine;
}

TSendOperations::Outcome TSendOperations::SendOneMessage(const QString& Name, const QString& Number,
                                                         const QString& SenderName,
                                                         const QString& SenderNumber,
                                                         const TTextSource& Message)
{
    if (RefreshBalance() <= 0) {
        Prompts::warning(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다."_s);
        QCoreApplication::processEvents();
        return Outcome::NoBalance;
    }
    if (!m_gateway)
        throw AppError(u"SMS 게이트웨이가 준비되지 않았습니다."_s);

    // Read before SetComposition receives the body; this copy, without the reply line, is what the
    // history stores.
    const QString text = Message.Text();
    const QString body = ComposeBody(text, AccountContext().ReplyNumber);
    m_view.SetComposition(body);

    // A transport error leaves here, before anything is charged.
    const bool accepted = m_gateway->SendSMS(u"+1"_s + Number, body);
    Outcome outcome = Outcome::Sent;
    if (accepted) {
        ChargeAndLog(Name, Number, SenderName, SenderNumber, text);
    } else {
        // The message did not go out: the organisation pays nothing for it and
        // the history does not show it; the caller tells the user.
        m_refusals.append({Name, Number, m_gateway->LastError()});
        outcome = Outcome::Refused;
    }
    // Lets pending events run between the sends of a batch, so their handlers can run before this
    // call returns.
    QCoreApplication::processEvents();
    return outcome;
}

void TSendOperations::ChargeAndLog(const QString& Name, const QString& Number, const QString& SenderName,
                                   const QString& SenderNumber, const QString& text)
{
    TConnection& link = *m_dm.Connection1;
    TQuery& q = *m_dm.QueryUpdate;
    // The unit and the history row commit together, so that a history row
    // exists for exactly the messages that were charged.
    link.StartTransaction();
    try {
        q.Close();
        q.ClearSQL();
        // The database does the subtraction, so a charge made elsewhere since the last read is
        // kept: 10 lowered to 9 meanwhile becomes 8.
        q.AddSQL(u"update CodeList set Codelevel = Codelevel-1 "_s);
        q.AddSQL(u"where churchcode = :churchcode and Codeid = 3"_s);
        q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
        q.ExecSQL();

        q.ClearSQL();
        q.AddSQL(u"insert into smslog (name, hand_phone, sender, sender_phone, message, createat, churchcode)"_s);
        q.AddSQL(u" values (:name, :hand_phone, :sender, :sender_phone, :message, :createat, :churchcode)"_s);
        q.BindText(u"name"_s, Name);
        q.BindText(u"hand_phone"_s, Number);
        q.BindText(u"sender"_s, SenderName);
        q.BindText(u"sender_phone"_s, SenderNumber);
        q.BindText(u"message"_s, text);
        q.BindDateTime(u"createat"_s, QDateTime::currentDateTime());
        q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
        q.ExecSQL();
        link.Commit();
    } catch (...) {
        // Undoes the charge when the insert fails, then passes the error on, which ends the loop
        // in SendToAll.
        link.Rollback();
        throw;
    }
}

QList<TSendRefusal> TSendOperations::TakeRefusals()
{
    QList<TSendRefusal> taken;
    // The swap leaves m_refusals empty for the next run.
    taken.swap(m_refusals);
    return taken;
}
