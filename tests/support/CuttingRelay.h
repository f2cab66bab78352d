#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// A TCP relay on loopback between a database client and the server that can
// cut the link when the client commits: with the COMMIT lost on its way, or
// with the COMMIT carried out and its answer lost (the case in which the
// client cannot know whether its transaction was saved).
class CuttingRelay
{
public:
    enum class Cut
    {
        None,
        BeforeCommit, // the COMMIT never reaches the server
        AfterCommit,  // the server commits; its answer never reaches the client
    };

    CuttingRelay(const QString& serverHost, int serverPort);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    int port() const { return m_port; }
    // The next COMMIT of any connection is cut so; once.
    void arm(Cut cut) { m_cut = cut; }
    // True once an armed cut was made.
    bool fired() const { return m_fired; }

private:
    void acceptLoop();
    void pump(int client);

    QString m_serverHost;
    int m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<Cut> m_cut = Cut::None;
    std::atomic<bool> m_fired = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};
