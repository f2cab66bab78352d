#include "accounts/Authentication.h"

#include "accounts/PasswordChange.h"
#include "accounts/PasswordDigest.h"
#include "app/common.h"
#include "data/DataModule.h"
#include "data/Isolation.h"
#include "platform/AppError.h"
#include "platform/Text.h"

using namespace Qt::StringLiterals;

namespace {
bool signedIn(TConnection& link, TQuery& query, QStringList params, const QString& database, const QString& UserName,
              const QString& password);

// Isolated: the ID and password open the link as the user's own database
// account, and the server decides; the link then stands in the one schema
// of the organisation that account may see.
int AuthenticIsolated(TQuery& query, const QString& UserName, const QString& password)
{
    TConnection& link = *query.Connection();
    const QStringList before = link.Params;
    const QString database = TConnection::ParamValue(before, u"DeploymentDatabase"_s);
    QStringList params = before;
    TConnection::SetParam(params, u"User_Name"_s, Isolation::AccountName(database, TrimControls(UserName)));
    TConnection::SetParam(params, u"Password"_s, TrimControls(password));
    TConnection::SetParam(params, u"Database"_s, QString());
    const auto refuse = [&] {
        link.Close();
        link.Params = before;
        return 0;
    };
    link.Params = params;
    try {
        link.Open();
    } catch (const TDatabaseError& e) {
        // No such account, another password, or an account the operator locked.
        if (e.code() == 1045 || e.code() == 4151)
            return refuse();
        link.Params = before;
        throw;
    }
    try {
        return signedIn(link, query, params, database, UserName, password) ? 1 : refuse();
    } catch (...) {
        // Nothing of a failed try stays on the link.
        link.Close();
        link.Params = before;
        throw;
    }
}

// The rest of an isolated sign-in, once the account opened a link: its
// schema, the link in it, the user's row, and the digest's copy.
bool signedIn(TConnection& link, TQuery& query, QStringList params, const QString& database, const QString& UserName,
              const QString& password)
{
    QString prefix = Isolation::SchemaPrefix(database);
    prefix.replace(u"!"_s, u"!!"_s).replace(u"%"_s, u"!%"_s).replace(u"_"_s, u"!_"_s);
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"select schema_name from information_schema.schemata where schema_name like :prefix escape '!'"_s);
    query.BindText(u"prefix"_s, prefix + u'%');
    query.Open();
    if (query.RecordCount() != 1) {
        throw AppError(u"이 사용자의 데이터베이스 계정으로 볼 수 있는 기관 자료가 %1개입니다. 운영자에게 "
                       u"merolin-admin check를 실행해 달라고 알려 주세요."_s.arg(query.RecordCount()));
    }
    TConnection::SetParam(params, u"Database"_s, query.FieldByName(u"schema_name"_s).AsText());
    link.Params = params;
    link.Open();
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"Select churchcode,codecharged,CodeLevel,twiliosid,twiliotoken,twilionumber from CodeList"_s);
    query.AddSQL(u"Where CodeFValue = :name AND CodeID = 3"_s);
    query.BindText(u"name"_s, TrimControls(UserName));
    query.Open();
    if (query.RecordCount() == 0)
        return false;
    // The operator's copy of the digest follows the account's password (a
    // password change whose second half failed is repaired here). It is
    // never what signs in, so nothing stops on it; a query of its own keeps
    // the sign-in's row where it stands.
    try {
        TQuery store(&link, u"StoreDigest"_s);
        PasswordChange::StoreDigest(store, TrimControls(UserName), PasswordDigest::Native(TrimControls(password)));
    } catch (const AppError&) {
    }
    return true;
}
} // namespace

int AuthenticUser(TQuery& query, const QString& UserName, const QString& password)
{
    if (query.Connection()->Isolated())
        return AuthenticIsolated(query, UserName, password);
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

void ReadMessagingService(TQuery& query, TAccountContext& account)
{
    // Apart from the sign-in's own row, which every database has: a
    // database before 009 has no such column, and signs in all the same.
    account.TwilioService.clear();
    account.ServiceColumn = false;
    try {
        query.Close();
        query.ClearSQL();
        query.AddSQL(u"select twilioService from CodeList where churchcode = :churchcode and CodeID = 3"_s);
        query.BindText(u"churchcode"_s, account.ChurchCode);
        query.Open();
        account.ServiceColumn = true;
        if (query.RecordCount() > 0 && !query.Value(0, 0).isNull())
            account.TwilioService = query.Value(0, 0).toString().trimmed();
    } catch (const TDatabaseError& e) {
        if (e.code() != 1054)
            throw;
    }
}
