/*
 * Passes a MySQL client's traffic on to a real server and can break the link around a COMMIT. The
 * constructor opens a loopback listener and starts a thread running acceptLoop, which hands one
 * client at a time to pump. There, server bytes are copied as they come, while client bytes are
 * split into packets to find the COMMIT. m_cut arms a cut, m_fired records that it happened, and
 * m_stop ends both loops.
 */
#include "CuttingRelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {

int connectTo(const QString& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, host.toLatin1().constData(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would kill the process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A client packet that is the query COMMIT: 3 bytes of length, a sequence
// number, then COM_QUERY (3) and the text.
bool isCommit(const QByteArray& packet)
{
    // 4 header bytes plus 7 of payload: the command byte and the six letters. The size test comes
    // first so that at(4) is in range; "COMMIT;" is one byte longer and does not match.
    return packet.size() == 4 + 7 && packet.at(4) == 3 && packet.mid(5).compare("COMMIT", Qt::CaseInsensitive) == 0;
}

} // namespace

CuttingRelay::CuttingRelay(const QString& serverHost, int serverPort)
    : m_serverHost(serverHost), m_serverPort(serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 16) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("the relay cannot listen");
    // The port was left at 0, so bind picked a free one and getsockname wrote it back into addr.
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { acceptLoop(); });
}

CuttingRelay::~CuttingRelay()
{
    // Set before the join, since both loops test it after at most 50 ms of polling. The listener
    // is closed only once the thread no longer uses it.
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

void CuttingRelay::acceptLoop()
{
    // One connection at a time is all the tests need: the ledger's link.
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        pump(client);
    }
}

void CuttingRelay::pump(int client)
{
    const int server = connectTo(m_serverHost, m_serverPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    QByteArray fromClient; // bytes of an unfinished client packet
    bool swallowAnswer = false;
    char buffer[65536];
    while (!m_stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        if (p[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            // With swallowAnswer set, the COMMIT has gone to the server, but the client sees only
            // a closed connection.
            if (n <= 0 || swallowAnswer)
                break; // the commit's answer is lost with the link
            if (!writeAll(client, buffer, n))
                break;
        }
        if (p[0].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            fromClient.append(buffer, n);
            bool cut = false;
            // Whole packets go on one by one, so that a COMMIT can be seen alone.
            while (fromClient.size() >= 4) {
                const auto* h = reinterpret_cast<const unsigned char*>(fromClient.constData());
                // The length is little-endian and leaves out the header: 7, 0, 0 gives 4 + 7 = 11.
                // Unsigned bytes keep values above 127 from turning negative.
                const qsizetype size = 4 + (h[0] | h[1] << 8 | h[2] << 16);
                if (fromClient.size() < size)
                    break;
                const QByteArray packet = fromClient.left(size);
                fromClient.remove(0, size);
                const Cut armed = m_cut;
                if (armed != Cut::None && isCommit(packet)) {
                    // Disarmed at once, so one arming cuts one COMMIT.
                    m_cut = Cut::None;
                    m_fired = true;
                    if (armed == Cut::BeforeCommit) {
                        // The break leaves only the packet loop; the flag carries the cut to the
                        // outer one. Earlier packets have already been forwarded, this one never
                        // is.
                        cut = true;
                        break;
                    }
                    swallowAnswer = true; // goes on below, and the answer ends the link
                }
                if (!writeAll(server, packet.constData(), packet.size())) {
                    cut = true;
                    break;
                }
            }
            if (cut)
                break;
        }
    }
    ::close(client);
    ::close(server);
}
