/*
 * Creates a datagram Unix socket bound to a file in its own temporary folder and reads what
 * another program sends there. receive polls once and returns one datagram, or an empty array on
 * timeout or error. waitFor and waitForQuiet loop over receive against one deadline, so messages
 * read while waiting are used up and not seen by later calls.
 */
#include "NotifySocket.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

NotifySocket::NotifySocket()
{
    m_path = m_dir.filePath(QStringLiteral("notify.sock"));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_path);
    // The path must leave room in sun_path for the terminating zero, which the zeroed address
    // already holds; otherwise the test cannot go on.
    if (m_fd < 0 || size_t(path.size()) >= sizeof(address.sun_path))
        qFatal("no notify socket");
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        qFatal("cannot bind %s", path.constData());
}

NotifySocket::~NotifySocket()
{
    ::close(m_fd);
}

QByteArray NotifySocket::receive(int timeoutMs) const
{
    pollfd p = { m_fd, POLLIN, 0 };
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    char buffer[4096];
    const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
    return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
}

bool NotifySocket::waitFor(const QByteArray& message, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired())
        if (receive(int(std::max<qint64>(1, deadline.remainingTime()))) == message)
            return true;
    return false;
}

bool NotifySocket::waitForQuiet(int quietMs, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired())
        if (receive(quietMs).isEmpty())
            return true;
    return false;
}

} // namespace TestSupport
