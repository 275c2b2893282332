#pragma once

#include <QString>

#include <functional>

class QObject;
class QTimer;

// Tells the service manager (systemd, Type=notify and WatchdogSec=) how the program is doing,
// through the socket named by NOTIFY_SOCKET. Without libsystemd at build time, or when not started
// by a service manager, every call does nothing.
namespace ServiceNotify {

// Whether the program was built with libsystemd: the calls below reach a service manager.
bool available();

// "READY=1": start-up is over (the first connection attempt was made, successful or not).
void ready();
// "WATCHDOG=1": the program is alive; the manager restarts it when these stop for WatchdogSec.
void watchdog();
// "STOPPING=1": the program is closing.
void stopping();
// "STATUS=text": one line shown by systemctl status.
void status(const QString& text);

// The watchdog interval the manager asks for (WATCHDOG_USEC, for this process when WATCHDOG_PID
// is set), in ms; 0 when none is asked or the pings cannot be sent.
int watchdogIntervalMs();

// Pings between ticks when the poll interval is longer than half the watchdog interval, so that a
// slow poll alone does not make the manager restart the program. It pings every half watchdog
// interval, and only while busy() is false: a tick that hangs holds the pings back (it runs on
// the same thread as the timer anyway). Returns the timer, a child of parent, or nullptr when no
// watchdog is asked or the ticks ping often enough.
QTimer* startWatchdogTimer(QObject* parent, int pollIntervalMs, std::function<bool()> busy);

// A test hook: while the file named by ZENTARO_TEST_HANG_TICK exists, waits (sleeping in short
// steps, without an event loop), as a tick that hangs would.
void holdWhileTestHangFile();

} // namespace ServiceNotify
