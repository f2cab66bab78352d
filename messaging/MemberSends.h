#pragma once

#include "messaging/SheetSends.h"

class TQuery;
class TSendOperations;

// The member page: load all members or one group into the member query, send
// to every member listed or to one number.
class TMemberSends
{
public:
    TMemberSends(TSendOperations& sends, TQuery& Query1) : m_sends(sends), m_query(Query1) {}

    // PicButton3: an empty group text, or one containing "전체성도", loads everybody.
    void LoadMembers(const QString& group);
    // PicButton4: every listed member whose number has more than 8 characters.
    void SendToAll(const TPanelFields& panel);
    // PicButton5: the panel's recipient number, when it is not empty.
    void SendToOne(const TPanelFields& panel);

private:
    void ReportRefusals();

    TSendOperations& m_sends;
    TQuery& m_query;
};
