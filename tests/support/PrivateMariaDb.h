#pragma once

#include "TestDatabase.h"

#include <QTemporaryDir>

// A MariaDB server of its own, in a temporary folder on a free loopback
// port: for a test that crashes and restarts its server without touching the
// one the other tests share, and for the benchmarks.
class PrivateMariaDb
{
public:
    PrivateMariaDb();  // starts it on fresh data
    ~PrivateMariaDb(); // stops it

    TestDatabase::Server server() const;
    // Kills the server outright, as a crash or a power cut would.
    void kill();
    // Starts it again on the data it had. With a name, it serves TLS with a
    // certificate for that name, signed by tlsCaFile(); without, no TLS.
    void start(const QString& tlsName = {});
    void stop();
    QString tlsCaFile() const;

private:
    void run(const QStringList& arguments, const QString& tlsName);

    QTemporaryDir m_dir;
    int m_port = 0;
};
