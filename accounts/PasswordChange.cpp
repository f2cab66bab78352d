#include "accounts/PasswordChange.h"

#include "accounts/PasswordDigest.h"
#include "data/DataModule.h"
#include "platform/AppError.h"
#include "platform/Text.h"

using namespace Qt::StringLiterals;

namespace PasswordChange {

void StoreDigest(TQuery& query, const QString& userId, const QString& digest)
{
    query.Close();
    query.ClearSQL();
    query.AddSQL(u"call merolin_store_digest(:id, :digest)"_s);
    query.BindText(u"id"_s, userId);
    query.BindText(u"digest"_s, digest);
    query.ExecSQL();
}

qint64 UpdatePassword(TQuery& query, const QString& churchcode, const QString& userId,
                      const QString& newPassword)
{
    TConnection& link = *query.Connection();
    if (link.Isolated()) {
        const QString password = TrimControls(newPassword);
        const QString digest = PasswordDigest::Native(password);
        // The digest is "*" and hex digits only: it goes in as text, with
        // no password on the wire.
        link.ExecDirect(u"SET PASSWORD = '"_s + digest + u"'"_s);
        QStringList params = link.Params;
        TConnection::SetParam(params, u"Password"_s, password);
        link.Params = params;
        try {
            StoreDigest(query, TrimControls(userId), digest);
        } catch (const AppError&) {
            // The password did change; the copy is written at the next sign-in.
        }
        return 1;
    }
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
