/*
 * Sends state lines to the service manager through sd_notify: each public call builds one
 * "KEY=value" string and hands it to send(), which does nothing when libsystemd was not built in.
 * watchdogIntervalMs() derives the requested ping interval from the environment, and
 * startWatchdogTimer() uses it to ping at half that interval, but only while the caller's busy()
 * says no tick is running. holdWhileTestHangFile() blocks the calling thread in 20 ms sleeps while
 * a named file exists.
 */
#include "app/ServiceNotify.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

#ifdef ZENTARO_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace ServiceNotify {

namespace {

    void send(const QByteArray& state)
    {
#ifdef ZENTARO_HAVE_SYSTEMD
        // unset_environment 0: every later message needs NOTIFY_SOCKET too.
        sd_notify(0, state.constData());
#else
        Q_UNUSED(state);
#endif
    }

} // namespace

bool available()
{
#ifdef ZENTARO_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

void ready()
{
    send("READY=1");
}

void watchdog()
{
    send("WATCHDOG=1");
}

void stopping()
{
    send("STOPPING=1");
}

void status(const QString& text)
{
    QString line = text;
    // A line break would split the text into separate assignments of the notify message, so
    // newlines become spaces.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    send("STATUS=" + line.toUtf8());
}

int watchdogIntervalMs()
{
    if (!available())
        return 0;
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    if (!ok || usec == 0)
        return 0;
    // The manager names the process meant, so a child started with the same environment does not
    // take the pings for its own.
    const QString pid = qEnvironmentVariable("WATCHDOG_PID");
    if (!pid.isEmpty() && pid.toLongLong() != qint64(::getpid()))
        return 0;
    // WATCHDOG_USEC is in microseconds: 30000000 gives 30000 ms. The clamp keeps the result
    // between 1 ms and one day, so 500 µs still yields 1 and the int cast cannot overflow.
    return int(std::clamp<qulonglong>(usec / 1000, 1, 24ULL * 3600 * 1000));
}

QTimer* startWatchdogTimer(QObject* parent, int pollIntervalMs, std::function<bool()> busy)
{
    const int watchdogMs = watchdogIntervalMs();
    // With a 30000 ms watchdog, a poll interval of 15000 ms or less makes no timer.
    if (watchdogMs <= 0 || pollIntervalMs <= watchdogMs / 2)
        return nullptr;
    auto* timer = new QTimer(parent);
    timer->setInterval(std::max(1, watchdogMs / 2));
    QObject::connect(timer, &QTimer::timeout, timer, [busy = std::move(busy)] {
        // An empty busy function counts as never busy, so every timeout pings.
        if (!busy || !busy())
            watchdog();
    });
    timer->start();
    return timer;
}

void holdWhileTestHangFile()
{
    // Static: the variable is read once, on the first call.
    static const QString file = qEnvironmentVariable("ZENTARO_TEST_HANG_TICK");
    if (file.isEmpty())
        return;
    while (QFileInfo::exists(file))
        QThread::msleep(20);
}

} // namespace ServiceNotify
