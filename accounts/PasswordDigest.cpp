#include "accounts/PasswordDigest.h"

#include "data/DataModule.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace PasswordDigest {

namespace {

bool g_clientSide = false;

QMutex g_mutex;
QHash<const TConnection*, bool> g_hasFunction;

// Whether the server behind this link still has PASSWORD(). MySQL 8 reads
// the call as a syntax error (1064); a server without the function by name
// says 1305. Any other error is the link's and is thrown.
bool serverHasFunction(TConnection* connection)
{
    {
        QMutexLocker lock(&g_mutex);
        const auto it = g_hasFunction.constFind(connection);
        if (it != g_hasFunction.constEnd())
            return *it;
    }
    bool has = true;
    try {
        TQuery probe(connection, u"PasswordProbe"_s);
        probe.AddSQL(u"SELECT PASSWORD('')"_s);
        probe.Open();
    } catch (const TDatabaseError& e) {
        if (e.code() != 1064 && e.code() != 1305)
            throw;
        has = false;
    }
    QMutexLocker lock(&g_mutex);
    if (!g_hasFunction.contains(connection))
        QObject::connect(connection, &QObject::destroyed, [connection] {
            QMutexLocker lock(&g_mutex);
            g_hasFunction.remove(connection);
        });
    g_hasFunction.insert(connection, has);
    return has;
}

} // namespace

QString Native(const QString& password)
{
    // The server digests the empty password to the empty text.
    if (password.isEmpty())
        return QString();
    const QByteArray inner = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
    const QByteArray outer = QCryptographicHash::hash(inner, QCryptographicHash::Sha1);
    return u'*' + QString::fromLatin1(outer.toHex().toUpper());
}

QString Expression(TQuery& query, const QString& name, const QString& password)
{
    if (!g_clientSide && serverHasFunction(query.Connection())) {
        query.BindText(name, password);
        return u"PASSWORD(:"_s + name + u')';
    }
    query.BindText(name, Native(password));
    return u':' + name;
}

void SetClientSideForTesting(bool clientSide) { g_clientSide = clientSide; }

} // namespace PasswordDigest
