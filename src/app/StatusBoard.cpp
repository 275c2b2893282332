/*
 * Holds a mutex-guarded Snapshot of the server's state. Setters and note calls update it, and
 * snapshot() copies it out, so a status server on another thread can read while the poll writes.
 * Per printer it counts printed and failed documents; it also keeps a merged list of recent errors
 * and a histogram of tick durations. Failures noted during a tick go into m_heldInTick. A
 * completed noteTick() promotes them to m_held, and the next setPrinters() adds them to the
 * matching printer rows.
 */
#include "app/StatusBoard.h"

#include "printers/PrintOutput.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSysInfo>

StatusBoard::StatusBoard(const QString& version)
{
    m_uptime.start();
    // An explicit version wins, then the application's version, then the build constant.
    m_state.version = !version.isEmpty()                    ? version
        : !QCoreApplication::applicationVersion().isEmpty() ? QCoreApplication::applicationVersion()
                                                            : QStringLiteral(ZENTARO_VERSION);
    m_state.today = QDate::currentDate();
    m_state.started = QDateTime::currentDateTime();
    m_state.host = QSysInfo::machineHostName();
    m_state.pid = QCoreApplication::applicationPid();
}

void StatusBoard::setRole(Role role, const QString& holder)
{
    QMutexLocker lock(&m_mutex);
    m_state.role = role;
    // A holder is only kept while standing by; any other role clears it.
    m_state.holder = role == Role::Standby ? holder : QString();
}

void StatusBoard::setDatabase(bool connected)
{
    QMutexLocker lock(&m_mutex);
    // The outage start is set only on an up-to-down transition, so repeated false calls keep the
    // first time; true clears it.
    if (connected)
        m_state.databaseDownSince = QDateTime();
    else if (m_state.databaseUp)
        m_state.databaseDownSince = QDateTime::currentDateTime();
    m_state.databaseUp = connected;
}

void StatusBoard::setQueues(const Queue& jobs, const Queue& orders)
{
    QMutexLocker lock(&m_mutex);
    m_state.jobs = jobs;
    m_state.orders = orders;
}

void StatusBoard::setPrinters(const QList<Printer>& printers)
{
    QMutexLocker lock(&m_mutex);
    const QDateTime now = QDateTime::currentDateTime();
    QList<Printer> next = printers;
    for (Printer& p : next) {
        if (p.state != QLatin1String("down"))
            continue;
        p.downSince = now;
        // A printer still down keeps its earlier downSince, matched by name ignoring case; one
        // that just went down gets now.
        for (const Printer& before : std::as_const(m_state.printers)) {
            if (before.name.compare(p.name, Qt::CaseInsensitive) == 0 && before.downSince.isValid())
                p.downSince = before.downSince;
        }
    }
    // A document names its printer by any of the section's names; the printer shows it under
    // the name it was first watched by.
    for (auto it = m_held.cbegin(); it != m_held.cend(); ++it) {
        // Keys are lower-cased printer names from noteFailed(). With a map entry, rows match by
        // section; otherwise they match by name. Only the first matching row gets the counts.
        const Printers::PrinterEntry* entry = PrintOutput::printerMap().find(it.key());
        for (Printer& p : next) {
            if (entry ? p.section.compare(entry->section, Qt::CaseInsensitive) == 0
                      : p.name.compare(it.key(), Qt::CaseInsensitive) == 0) {
                p.heldTickets += it->tickets;
                p.heldJobs += it->jobs;
                break;
            }
        }
    }
    m_state.printers = next;
}

void StatusBoard::setPollInterval(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_state.pollIntervalMs = ms;
}

void StatusBoard::setSetAside(int jobs)
{
    QMutexLocker lock(&m_mutex);
    m_state.setAside = jobs;
}

void StatusBoard::setStopped(const QString& reason)
{
    QMutexLocker lock(&m_mutex);
    m_state.stopped = reason;
}

void StatusBoard::setArchivedToday(const QDate& day, int jobs, int orders)
{
    QMutexLocker lock(&m_mutex);
    m_state.today = day;
    m_state.jobsToday = jobs;
    m_state.ordersToday = orders;
}

void StatusBoard::noteTick(double seconds, bool completed)
{
    QMutexLocker lock(&m_mutex);
    size_t bucket = 0;
    // The bucket is the first whose bound is at least seconds. A tick longer than the last bound
    // enters no bucket, but still adds to tickCount and tickSeconds.
    while (bucket < kTickBuckets.size() && seconds > kTickBuckets[bucket])
        ++bucket;
    if (bucket < kTickBuckets.size())
        ++m_state.tickBuckets[bucket];
    ++m_state.tickCount;
    m_state.tickSeconds += seconds;
    m_state.lastTickEnded = QDateTime::currentDateTime();
    if (completed)
        m_state.lastTick = m_state.lastTickEnded;
    // A tick that failed half way (the database gone) leaves the held documents as the last whole
    // tick counted them.
    if (completed)
        m_held = m_heldInTick;
    m_heldInTick.clear();
}

void StatusBoard::notePrinted(Kind kind, const QString& printer)
{
    QMutexLocker lock(&m_mutex);
    // A printer named for the first time gets a zeroed entry here.
    Counts& counts = m_state.byPrinter[printer];
    ++(kind == Kind::Job ? counts.jobsPrinted : counts.ticketsPrinted);
    counts.lastFailure.clear();
}

void StatusBoard::noteFailed(Kind kind, const QString& printer, const QString& error)
{
    QMutexLocker lock(&m_mutex);
    Counts& counts = m_state.byPrinter[printer];
    ++(kind == Kind::Job ? counts.jobsFailed : counts.ticketsFailed);
    counts.lastFailure = error;
    // Lower-casing makes names that differ only in case share one held count.
    Held& held = m_heldInTick[printer.toLower()];
    ++(kind == Kind::Job ? held.jobs : held.tickets);
}

void StatusBoard::noteError(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    const QDateTime now = QDateTime::currentDateTime();
    Error merged { now, now, text, 1 };
    // A repeated text moves to the end, keeping its first time and adding counts: seen twice
    // before, it becomes 3. The oldest entries drop once more than kErrorsKept remain.
    for (qsizetype i = 0; i < m_state.errors.size(); ++i) {
        if (m_state.errors.at(i).text == text) {
            merged.first = m_state.errors.at(i).first;
            merged.count += m_state.errors.at(i).count;
            m_state.errors.removeAt(i);
            break;
        }
    }
    m_state.errors.append(merged);
    while (m_state.errors.size() > kErrorsKept)
        m_state.errors.removeFirst();
}

StatusBoard::Snapshot StatusBoard::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    Snapshot copy = m_state;
    // The copy is made, so date and uptime work runs without holding the lock.
    lock.unlock();
    // Counts of a day that has passed are not today's.
    const QDate today = QDate::currentDate();
    if (copy.today != today) {
        copy.today = today;
        // -1 marks the counts as unknown until a new setArchivedToday() call.
        copy.jobsToday = -1;
        copy.ordersToday = -1;
    }
    // Uptime is whole seconds, truncated: 2999 ms gives 2.
    copy.uptimeSeconds = m_uptime.elapsed() / 1000;
    return copy;
}
