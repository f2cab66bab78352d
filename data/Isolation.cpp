#include "data/Isolation.h"

#include "platform/Text.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace Isolation {
namespace {
QString digest(const QString& database, const QString& text, int hexDigits)
{
    const QByteArray input = database.toUtf8() + '\n' + text.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().left(hexDigits));
}
} // namespace

QString AccountPrefix() { return u"mrl_u_"_s; }
QString RolePrefix() { return u"mrl_r_"_s; }

QString AccountName(const QString& database, const QString& userId)
{
    // The server compares CodeList's IDs without regard to letter case, and
    // sign-in ignores blanks around the ID: the account is found the same way
    // (in lower case, as the organisation's procedures derive it with LOWER()).
    return AccountPrefix() + digest(database, TrimControls(userId).toLower(), 24);
}

QString RoleName(const QString& database, const QString& churchCode)
{
    return RolePrefix() + digest(database, churchCode, 24);
}

QString SchemaPrefix(const QString& database) { return database + u"_org_"_s; }

QString SchemaName(const QString& database, const QString& churchCode)
{
    return SchemaPrefix(database) + digest(database, churchCode, 16);
}

QString RegistrarSchema(const QString& database) { return database + u"_registrar"_s; }

QString RegistrarName(const QString& database) { return u"mrl_g_"_s + digest(database, u"registrar"_s, 24); }

QString DefinerName(const QString& database) { return u"mrl_d_"_s + digest(database, u"definer"_s, 24); }

} // namespace Isolation
