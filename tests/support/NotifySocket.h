#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A Unix datagram socket in a temporary folder, as systemd's notify socket: a program given its
// path in NOTIFY_SOCKET says READY=1, WATCHDOG=1, STOPPING=1 there.
class NotifySocket
{
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    QString path() const { return m_path; }
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

    // The next message, or an empty one when none came within timeoutMs.
    QByteArray receive(int timeoutMs) const;
    // Waits up to timeoutMs for the message; others before it are passed over.
    bool waitFor(const QByteArray& message, int timeoutMs) const;
    // Passes over messages until none came for quietMs; false when that did not happen within
    // timeoutMs.
    bool waitForQuiet(int quietMs, int timeoutMs) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
};

} // namespace TestSupport
