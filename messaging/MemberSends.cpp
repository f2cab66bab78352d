/*
 * Loads a member list into a query owned elsewhere and sends the panel's message to the listed
 * members or to a single number. The bulk path first checks the balance against the whole list,
 * then copies the rows and hands them to TSendOperations one at a time. Refusals gather in that
 * object during the sends; they are cleared before a run and shown together after it.
 */
#include "messaging/MemberSends.h"

#include "app/common.h"
#include "data/DataModule.h"
#include "messaging/SendOperations.h"
#include "platform/Prompts.h"

using namespace Qt::StringLiterals;

namespace {
const QString kDone = u"문자메시지 발송이 완료되었습니다."_s;
}

void TMemberSends::LoadMembers(const QString& group)
{
    TQuery& q = m_query;
    q.Close();
    q.ClearSQL();
    if (group.isEmpty() || group.contains(u"전체성도"_s)) {
        q.AddSQL(u"select name, hand_phone from Person "_s);
        q.AddSQL(u"where churchcode = :churchcode"_s);
    } else {
        q.AddSQL(u"select GroupMembers.groupname, Person.name, Person.hand_phone"_s);
        q.AddSQL(u"from GroupMembers join Person on GroupMembers.per_num = Person.PER_NUM"_s);
        q.AddSQL(u" and GroupMembers.churchcode = Person.churchcode"_s);
        q.AddSQL(u"where GroupMembers.churchcode = :churchcode and GroupMembers.groupname = :groupname"_s);
        q.BindText(u"groupname"_s, group);
    }
    q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
    q.Open();
}

void TMemberSends::SendToAll(const TPanelFields& panel)
{
    TQuery& q = m_query;
    int count = 0;
    q.DisableControls();
    for (q.First(); !q.Eof(); q.Next()) {
        // The same length test as in the sending loop, so count equals the sends to come: 8
        // characters are skipped, 9 are counted.
        if (q.FieldByName(u"hand_phone"_s).AsString().size() > 8)
            ++count;
    }
    q.EnableControls();
    q.First();
    if (m_sends.RefreshBalance() < count) {
        return Prompts::warning(u"잔액이 부족합니다. 충전 후 사용하시기 바랍니다. (발송대상: "_s
                                + QString::number(count) + u" 건"_s);
    }
    // Discards refusals left by an earlier run that an exception ended before its report.
    m_sends.TakeRefusals();
    // The rows are those of this list: a statement run on the same query
    // while sending would replace them, so the walk keeps its own copy.
    QList<QPair<QString, QString>> members;
    for (q.First(); !q.Eof(); q.Next())
        members.append({q.FieldByName(u"name"_s).AsString(), q.FieldByName(u"hand_phone"_s).AsString()});
    q.First();
    int row = 0;
    for (const auto& [name, number] : std::as_const(members)) {
        // Rows passed over for a short number advance row too, keeping the current record level
        // with members.
        if (q.Active())
            q.SetRecNo(row++);
        if (number.size() > 8)
            m_sends.SendOneMessage(name, number, panel.SenderName(), panel.SenderNumber(), *panel.Message);
    }
    Prompts::information(kDone);
    ReportRefusals();
    m_sends.RefreshBalance();
}

void TMemberSends::SendToOne(const TPanelFields& panel)
{
    m_sends.TakeRefusals();
    const QString number = panel.Recipient();
    if (!number.isEmpty())
        m_sends.SendOneMessage(QString(), number, panel.SenderName(), panel.SenderNumber(), *panel.Message);
    m_sends.RefreshBalance();
    Prompts::information(kDone);
    ReportRefusals();
}

void TMemberSends::ReportRefusals()
{
    // Taking the list empties it, so a refusal is reported once.
    const QString report = TSheetSends::RefusalReport(m_sends.TakeRefusals());
    if (!report.isEmpty())
        Prompts::warning(report);
}
