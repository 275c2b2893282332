#include "app/PollTimer.h"

#include "util/Error.h"

#include <optional>

PollTimer::PollTimer(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PollTimer::tick);
}

void PollTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    ++m_generation;
    m_timer.stop();
    // Inside a tick the next one is scheduled when the tick ends.
    if (enabled && !m_inTick)
        schedule(m_interval);
}

void PollTimer::schedule(int delay)
{
    m_timer.start(std::max(0, delay));
}

void PollTimer::tick()
{
    if (!m_enabled || m_inTick)
        return;
    const int generation = m_generation;
    QElapsedTimer took;
    took.start();
    m_inTick = true;
    ++m_ticks;
    std::optional<QString> error;
    try {
        if (onTimer)
            onTimer();
    } catch (const std::exception& e) {
        error = dynamic_cast<const Exception*>(&e) ? static_cast<const Exception&>(e).message()
                                                   : QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    m_inTick = false;
    // Disabled and enabled again during the tick: the new series waits a full interval.
    if (m_enabled)
        schedule(generation == m_generation ? m_interval - int(took.elapsed()) : m_interval);
    // Reported once the next tick is due: a report that waits for someone (a message box with its
    // own event loop) never holds the poll, whose ticks run inside that loop.
    if (error && onError)
        onError(*error);
}
