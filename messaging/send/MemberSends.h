#pragma once

#include "messaging/send/SheetSends.h"

class TQuery;

// The member page: load all members or one group into the member query, send
// to every member listed or to one number.
class TMemberSends
{
public:
    TMemberSends(TQuery& Query1, QString churchCode) : m_query(Query1), m_churchCode(std::move(churchCode)) {}

    // PicButton3: an empty group text, or one containing "전체성도", loads everybody.
    void LoadMembers(const QString& group);
    // PicButton4: every listed member whose number has more than 8 characters.
    std::optional<TSendPlan> PlanAll(const TPanelFields& panel);
    // PicButton5: the panel's recipient number, when it is not empty (the
    // send then has no recipient, and still ends with its notice).
    std::optional<TSendPlan> PlanOne(const TPanelFields& panel);

private:
    TQuery& m_query;
    QString m_churchCode;
};
