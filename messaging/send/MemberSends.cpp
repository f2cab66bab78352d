#include "messaging/send/MemberSends.h"

#include "data/DataModule.h"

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
    q.BindText(u"churchcode"_s, m_churchCode);
    q.Open();
}

std::optional<TSendPlan> TMemberSends::PlanAll(const TPanelFields& panel)
{
    // Counting pass, with the grid held still: the members counted are the
    // members sent to, whatever is loaded while they are sent.
    TQuery& q = m_query;
    QList<TSendRecipient> recipients;
    q.DisableControls();
    for (q.First(); !q.Eof(); q.Next()) {
        const QString number = q.FieldByName(u"hand_phone"_s).AsString();
        if (number.size() > 8)
            recipients.append({q.RecNo(), q.FieldByName(u"name"_s).AsString(), number});
    }
    q.EnableControls();
    q.First();
    return panel.Plan(TSendPlan::Kind::Batch, std::move(recipients), kDone);
}

std::optional<TSendPlan> TMemberSends::PlanOne(const TPanelFields& panel)
{
    QList<TSendRecipient> recipients;
    const QString number = panel.Recipient();
    if (!number.isEmpty())
        recipients.append({-1, QString(), number});
    return panel.Plan(TSendPlan::Kind::Single, std::move(recipients), kDone);
}
