#include "app/StatusBoard.h"

#include <QCoreApplication>
#include <QMutexLocker>

StatusBoard::StatusBoard(const QString& version)
{
    m_uptime.start();
    m_state.version = !version.isEmpty()                    ? version
        : !QCoreApplication::applicationVersion().isEmpty() ? QCoreApplication::applicationVersion()
                                                            : QStringLiteral(ZENTARO_VERSION);
    m_state.today = QDate::currentDate();
}

void StatusBoard::setRole(Role role, const QString& holder)
{
    QMutexLocker lock(&m_mutex);
    m_state.role = role;
    m_state.holder = role == Role::Standby ? holder : QString();
}

void StatusBoard::setDatabase(bool connected)
{
    QMutexLocker lock(&m_mutex);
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
    m_state.printers = printers;
}

void StatusBoard::noteTick(double seconds, bool completed)
{
    QMutexLocker lock(&m_mutex);
    size_t bucket = 0;
    while (bucket < kTickBuckets.size() && seconds > kTickBuckets[bucket])
        ++bucket;
    if (bucket < kTickBuckets.size())
        ++m_state.tickBuckets[bucket];
    ++m_state.tickCount;
    m_state.tickSeconds += seconds;
    if (completed)
        m_state.lastTick = QDateTime::currentDateTime();
}

void StatusBoard::notePrinted(Kind kind, const QString& printer)
{
    QMutexLocker lock(&m_mutex);
    rollDay(QDate::currentDate());
    Counts& counts = m_state.byPrinter[printer];
    if (kind == Kind::Job) {
        ++counts.jobsPrinted;
        ++m_state.jobsToday;
    } else {
        ++counts.ticketsPrinted;
        ++m_state.ticketsToday;
    }
}

void StatusBoard::noteFailed(Kind kind, const QString& printer, const QString& error)
{
    QMutexLocker lock(&m_mutex);
    Counts& counts = m_state.byPrinter[printer];
    ++(kind == Kind::Job ? counts.jobsFailed : counts.ticketsFailed);
    counts.lastFailure = error;
}

void StatusBoard::noteError(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_state.errors.append({ QDateTime::currentDateTime(), text });
    while (m_state.errors.size() > kErrorsKept)
        m_state.errors.removeFirst();
}

StatusBoard::Snapshot StatusBoard::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    Snapshot copy = m_state;
    lock.unlock();
    // A day that passed without a print shows nothing printed today.
    const QDate today = QDate::currentDate();
    if (copy.today != today) {
        copy.today = today;
        copy.jobsToday = 0;
        copy.ticketsToday = 0;
    }
    copy.uptimeSeconds = m_uptime.elapsed() / 1000;
    return copy;
}

void StatusBoard::rollDay(const QDate& today)
{
    if (today == m_state.today)
        return;
    m_state.today = today;
    m_state.jobsToday = 0;
    m_state.ticketsToday = 0;
}
