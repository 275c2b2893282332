#pragma once

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <array>

// What the status page shows of the print server, and the counters of its metrics. The window
// fills it at the end of each tick and where it prints; the page's own thread reads a snapshot.
// Every method takes the board's lock for a few copies only, so neither side waits on the other.
class StatusBoard
{
public:
    enum class Role { Unknown, Active, Standby };
    enum class Kind { Job, Ticket };

    struct Queue
    {
        int waiting = 0;
        qint64 oldestAgeSeconds = 0; // of the oldest waiting request; 0 when none waits
    };

    struct Printer
    {
        QString name; // as the suite writes it
        QString target;
        QString state; // "up", "down" or "unknown"
        QString reason; // why it is down
        QString section; // of printers.ini; empty for a name the print system resolves
        QStringList names; // all the suite's names of the section
        QDateTime downSince; // kept by the board while the printer stays down
        int heldTickets = 0; // its tickets the last tick held
        int heldJobs = 0; // its report jobs the last tick held
    };

    // One error text, however often it came: merged by its text.
    struct Error
    {
        QDateTime first;
        QDateTime last;
        QString text;
        int count = 1;
    };

    // Printed and failed documents of one printer since the start.
    struct Counts
    {
        qint64 jobsPrinted = 0;
        qint64 jobsFailed = 0;
        qint64 ticketsPrinted = 0;
        qint64 ticketsFailed = 0;
        QString lastFailure;
    };

    // Upper bounds of the tick duration histogram, seconds.
    static constexpr std::array<double, 9> kTickBuckets
        = { 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10 };
    static constexpr int kErrorsKept = 10;

    struct Snapshot
    {
        Role role = Role::Unknown;
        QString holder; // "HOST (pid)" of the instance that prints while this one stands by
        QString host; // this instance's host and process id
        qint64 pid = 0;
        bool databaseUp = true;
        QDateTime databaseDownSince; // the first failing tick in a row; invalid while up
        Queue jobs;
        Queue orders;
        QList<Printer> printers;
        QDate today;
        // Archived today, as the archive tables last counted them (the request's date); -1 until
        // they were read.
        int jobsToday = -1;
        int ordersToday = -1;
        QList<Error> errors; // the one that came last, last
        QDateTime lastTick; // the last tick that completed; invalid before the first
        QDateTime lastTickEnded; // the last tick that ended, with an error or not
        QDateTime started; // when the board was made: the program's start
        int pollIntervalMs = 0; // 0: not known
        int setAside = 0; // report jobs set aside, their template missing
        QString stopped; // why printing stopped until someone starts it again; empty while not
        qint64 uptimeSeconds = 0;
        QString version;
        QMap<QString, Counts> byPrinter;
        std::array<qint64, kTickBuckets.size()> tickBuckets {}; // per bucket, not cumulative
        qint64 tickCount = 0;
        double tickSeconds = 0;
    };

    // version: empty for the application's version, or the project's when the application has
    // none.
    explicit StatusBoard(const QString& version = {});

    void setRole(Role role, const QString& holder = {});
    // The database answered at the end of a tick (connected) or not.
    void setDatabase(bool connected);
    void setQueues(const Queue& jobs, const Queue& orders);
    // The printers as the tick left them; downSince and held are filled by the board.
    void setPrinters(const QList<Printer>& printers);
    void setPollInterval(int ms);
    // The report jobs whose template is missing, set aside and tried again now and then.
    void setSetAside(int jobs);
    // Printing stopped and waits for someone (reason), or goes again (empty).
    void setStopped(const QString& reason);
    // What the archive tables hold of today.
    void setArchivedToday(const QDate& day, int jobs, int orders);
    // A tick took this long; completed: it ran to its end without an error.
    void noteTick(double seconds, bool completed = true);
    void notePrinted(Kind kind, const QString& printer);
    // A job or ticket its printer did not take when it was tried (held, refused, or a template
    // that fails): counted at every try.
    void noteFailed(Kind kind, const QString& printer, const QString& error);
    // An error of the program; the same text again is counted, not listed twice.
    void noteError(const QString& text);

    Snapshot snapshot() const;

private:
    mutable QMutex m_mutex;
    QElapsedTimer m_uptime;
    Snapshot m_state;
    struct Held
    {
        int tickets = 0;
        int jobs = 0;
    };
    QMap<QString, Held> m_heldInTick; // by the suite's printer name, lower case
    QMap<QString, Held> m_held; // the same, of the last tick that ended
};
