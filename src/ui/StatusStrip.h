#pragma once

#include <QDate>
#include <QDateTime>
#include <QFrame>
#include <QString>

class QLabel;

// The strip at the bottom of the main window: whether the database answers (or since when it does
// not), the time of the last complete tick, the jobs and tickets printed today, and the errors of
// today with the text of the last one. Counts start again at midnight. A label's text is set only
// when what it shows changed, so an idle tick costs next to nothing.
class StatusStrip : public QFrame
{
    Q_OBJECT
public:
    explicit StatusStrip(QWidget* parent = nullptr);

    // The database answered (connected) or not, at the given time; "since" is the first time in a
    // row it did not.
    void setDatabaseState(bool connected, const QDateTime& at);
    void tickCompleted(const QDateTime& at);
    void addPrinted(int jobs, int tickets, const QDateTime& at);
    void addError(const QString& text, const QDateTime& at);

    QString databaseText() const;
    QString tickText() const;
    QString printedText() const;
    QString errorText() const;

private:
    void rollOver(const QDate& day);
    static void setLabel(QLabel* label, const QString& text);

    QLabel* m_database;
    QLabel* m_tick;
    QLabel* m_printed;
    QLabel* m_errors;
    bool m_connected = true;
    qint64 m_lastTickSecond = -1; // seconds since the epoch of the last tick shown
    QDate m_day; // the day the counts are for
    int m_jobs = 0;
    int m_tickets = 0;
    int m_errorCount = 0;
};
