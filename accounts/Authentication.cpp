#include "accounts/Authentication.h"

#include "accounts/PasswordDigest.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "platform/Text.h"

using namespace Qt::StringLiterals;

int AuthenticUser(TQuery& query, const QString& UserName, const QString& password)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"Select churchcode,codecharged,CodeLevel,twiliosid,twiliotoken,twilionumber from CodeList"_s);
    query.AddSQL(u"Where CodeFValue = :name and CodeSValue = "_s
                 + PasswordDigest::Expression(query, u"password"_s, TrimControls(password)));
    query.AddSQL(u"AND CodeID = 3"_s);
    query.BindText(u"name"_s, TrimControls(UserName));
    query.Open();
    return query.RecordCount() > 0 ? 1 : 0;
}

TAccountContext AccountFromRow(const TQuery& query)
{
    TAccountContext account;
    account.ChurchCode = query.FieldByName(u"churchcode"_s).AsText();
    account.ReplyNumber = query.FieldByName(u"CodeCharged"_s).AsText();
    const TField sid = query.FieldByName(u"twilioSID"_s);
    if (!sid.IsNull())
        account.TwilioSid = sid.AsText();
    const TField token = query.FieldByName(u"twilioToken"_s);
    if (!token.IsNull())
        account.TwilioToken = token.AsText();
    const TField number = query.FieldByName(u"twilioNumber"_s);
    if (!number.IsNull())
        account.TwilioNumber = number.AsText();
    return account;
}
