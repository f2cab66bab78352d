#include "accounts/PasswordChange.h"

#include "accounts/PasswordDigest.h"
#include "data/DataModule.h"
#include "platform/Text.h"

using namespace Qt::StringLiterals;

namespace PasswordChange {

qint64 UpdatePassword(TQuery& query, const QString& churchcode, const QString& userId,
                      const QString& newPassword)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"update CodeList set "_s);
    query.AddSQL(u"CodeSValue = "_s
                 + PasswordDigest::Expression(query, u"Password"_s, TrimControls(newPassword)));
    query.AddSQL(u"where churchcode = :churchcode and CodeFValue = :UserID and CodeID = 3"_s);
    query.BindText(u"UserID"_s, TrimControls(userId));
    query.BindText(u"churchcode"_s, churchcode);
    query.ExecSQL();
    // The link counts matched rows, so a password set to its old value
    // still counts as changed.
    return query.RowsAffected();
}

} // namespace PasswordChange
