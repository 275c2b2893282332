#pragma once

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QString>

#include <limits>

class QLabel;

// The strip at the bottom of the main window: whether the database answers (or since when it does
// not), the time of the last complete tick, the jobs and tickets printed today, and the errors of
// today with the text of the last one, to the minute. Counts start again at local midnight. Times
// are milliseconds since the epoch, turned into local time once a minute, and a label's text is
// set only when what it shows changed: an idle tick costs a few comparisons.
class StatusStrip : public QFrame
{
    Q_OBJECT
public:
    explicit StatusStrip(QWidget* parent = nullptr);

    // The database answered (connected) or not, at the given time; "since" is the first time in a
    // row it did not.
    void setDatabaseState(bool connected, qint64 atMs);
    void tickCompleted(qint64 atMs);
    void addPrinted(int jobs, int tickets, qint64 atMs);
    void addError(const QString& text, qint64 atMs);

    QString databaseText() const;
    QString tickText() const;
    QString printedText() const;
    QString errorText() const;

private:
    // Moves the clock to atMs: local time is worked out when the minute changes, and the counts
    // start again when the day does.
    void advance(qint64 atMs);
    QString minuteText() const;
    static void setLabel(QLabel* label, const QString& text);

    QLabel* m_database;
    QLabel* m_tick;
    QLabel* m_printed;
    QLabel* m_errors;
    bool m_connected = true;
    qint64 m_minute = std::numeric_limits<qint64>::min(); // minutes since the epoch
    QDateTime m_localMinute; // the start of m_minute, local time
    qint64 m_tickMinute = -1; // the minute of the last tick shown
    QDate m_day; // the day the counts are for
    int m_jobs = 0;
    int m_tickets = 0;
    int m_errorCount = 0;
};
