/*
 * Runs a database server through the scripts/mariadb helper, with the data in a temporary folder.
 * The constructor picks a port and starts on fresh data; start() reuses the same folder, port,
 * user and password, so a server ended by stop() or kill() comes back at the address server()
 * gives.
 */
#include "PrivateMariaDb.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <signal.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {
const QString kUser = u"merolin_private"_s;
const QString kPassword = u"merolin-private-pw"_s;

// Port 0 lets the system choose; the probe closes its socket on return, which frees the port for
// the server.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

PrivateMariaDb::PrivateMariaDb() : m_port(freePort())
{
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for the database server");
    run({u"start"_s, m_dir.path(), QString::number(m_port), kUser, kPassword, u"fresh"_s}, {});
}

PrivateMariaDb::~PrivateMariaDb() { stop(); }

// Ignores the outcome and does not throw, since the destructor calls it too, even after an earlier
// stop() or kill().
void PrivateMariaDb::stop()
{
    QProcess::execute(QStringLiteral(MEROLIN_SOURCE_TREE "/scripts/mariadb"), {u"stop"_s, m_dir.path()});
}

QString PrivateMariaDb::tlsCaFile() const { return m_dir.filePath(u"tls/ca.pem"_s); }

// The link is in clear unless a test asks for more: the server serves TLS only when told.
TestDatabase::Server PrivateMariaDb::server() const { return {u"127.0.0.1"_s, m_port, kUser, kPassword, {}}; }

void PrivateMariaDb::kill()
{
    QFile pidFile(m_dir.filePath(u"mysqld.pid"_s));
    if (!pidFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("the database server has no pid file");
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLong());
    ::kill(pid, SIGKILL);
    // Gone once it no longer answers a signal.
    while (::kill(pid, 0) == 0)
        QThread::msleep(10);
}

void PrivateMariaDb::start(const QString& tlsName)
{
    run({u"start"_s, m_dir.path(), QString::number(m_port), kUser, kPassword}, tlsName);
}

void PrivateMariaDb::run(const QStringList& arguments, const QString& tlsName)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value inherited from the environment would otherwise reach the script on a start without a
    // name.
    env.remove(u"MEROLIN_MARIADB_TLS_NAME"_s);
    if (!tlsName.isEmpty())
        env.insert(u"MEROLIN_MARIADB_TLS_NAME"_s, tlsName);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(MEROLIN_SOURCE_TREE "/scripts/mariadb"), arguments);
    // waitForFinished() is also false when the script cannot be started, so a missing script
    // throws here as well.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("scripts/mariadb " + arguments.join(u' ').toStdString() + " failed: "
                                 + p.readAll().toStdString());
}
