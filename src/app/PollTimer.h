#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// The poll's clock. Once enabled, it hands a tick to the user-interface thread one interval later
// and, after each tick, waits the interval minus the time the tick took (at once when the tick
// took the interval or longer). Ticks never overlap or pile up. An error leaving the tick goes to
// the error report (shown on the user-interface thread); the tick ends when the report returns.
// Disabling, also from inside a tick, means no further tick; enabling again waits a full interval.
// Ticks are events of the user-interface thread, so they also run while a modal box is open.
class PollTimer : public QObject
{
    Q_OBJECT
public:
    explicit PollTimer(QObject* parent = nullptr);

    int interval() const { return m_interval; }
    void setInterval(int ms) { m_interval = ms; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // The tick handler; may raise.
    std::function<void()> onTimer;
    // Shows the message of an error that left the tick (the application's error report).
    std::function<void(const QString& message)> onError;

    int ticks() const { return m_ticks; }
    bool inTick() const { return m_inTick; }

private:
    void tick();
    void schedule(int delay);

    QTimer m_timer;
    int m_interval = 5000;
    bool m_enabled = false;
    bool m_inTick = false;
    int m_ticks = 0;
    int m_generation = 0; // enabling again starts a new series
};
