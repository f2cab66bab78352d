/*
 * Rebuilds and reopens the caller's query with the smslog rows of the current account's church
 * code, replacing whatever it held before.
 */
#include "messaging/History.h"

#include "app/common.h"
#include "data/DataModule.h"

using namespace Qt::StringLiterals;

void ReloadHistory(TQuery& q)
{
    q.Close();
    q.ClearSQL();
    q.AddSQL(u"select name, hand_phone, sender, sender_phone, message, createat from smslog "_s);
    q.AddSQL(u"where churchcode = :churchcode order by createat desc"_s);
    q.BindText(u"churchcode"_s, AccountContext().ChurchCode);
    q.Open();
}
