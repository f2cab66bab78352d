#include "messaging/send/MemberSends.h"

#include "data/DataModule.h"
#include "messaging/checks/MergeFields.h"
#include "platform/Prompts.h"

#include <algorithm>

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

namespace {
// A member send's message: {이름} is the member's name; any other field, or
// a field in a send to one number, is refused before anything is sent.
bool fieldsFit(const TPanelFields& panel, bool single)
{
    const TMergeTemplate message = TMergeTemplate::Parse(panel.Message->Text());
    QString refusal = message.Error();
    if (refusal.isEmpty() && single && message.HasFields())
        refusal = TMergeTemplate::SingleSendText();
    if (refusal.isEmpty()
        && std::any_of(message.Columns().begin(), message.Columns().end(),
                       [](int column) { return column != TMergeTemplate::NameColumn; }))
        refusal = TMergeTemplate::MemberSendText();
    if (refusal.isEmpty())
        return true;
    Prompts::warning(refusal);
    return false;
}
} // namespace

std::optional<TSendPlan> TMemberSends::PlanAll(const TPanelFields& panel)
{
    if (!fieldsFit(panel, false))
        return std::nullopt;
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
    TSendPlan plan = panel.Plan(TSendPlan::Kind::Batch, std::move(recipients), kDone);
    TSheetSends::ComposePersonal(plan.Job, panel.Settings.ReplyNumber,
                                 [](const TSendRecipient& r, int) { return r.Name; });
    return plan;
}

std::optional<TSendPlan> TMemberSends::PlanOne(const TPanelFields& panel)
{
    if (!fieldsFit(panel, true))
        return std::nullopt;
    QList<TSendRecipient> recipients;
    const QString number = panel.Recipient();
    if (!number.isEmpty())
        recipients.append({-1, QString(), number});
    return panel.Plan(TSendPlan::Kind::Single, std::move(recipients), kDone);
}
