#pragma once

#include <QList>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// What the print server has handed to the print system, kept in a small SQLite file beside the
// program so that a crash at any point neither loses a print nor prints it twice. Each report job
// and each kitchen ticket (an order's printer and group) has one entry: written before its
// submission, given the print system's job id once accepted, and done once its queue row is
// marked printed. An attempt that never came back (the process died) is found again at the next
// start; one that kept the process from finishing three times is set aside. A power cut loses at
// most the entries written since the last durable one (accepted, forgetAll): never an acceptance.
class PrintJournal
{
public:
    enum class Kind { Job = 0, Ticket = 1, Addition = 2 };
    enum class State {
        None = -1, // no entry
        Started = 0, // handed over for printing; no outcome known yet
        Accepted = 1, // the print system took it (cupsJob is its id; 0 for a sink)
        Done = 2, // its queue row is marked printed
        SetAside = 3, // given up on after attempts that never finished
        Lost = 4, // an attempt that never finished and that the print system never received: to
                  // be tried again, its unfinished attempts still counted
        Followed = 5, // its queue row is marked; the print system's job (cupsJob) is not over yet
    };

    // A report job (id), a kitchen ticket (id = the order, with printer and group), or an
    // addition: items that came after their order was archived (id = the first of its items).
    struct Key
    {
        Kind kind = Kind::Job;
        qint64 id = 0;
        qint64 printer = 0;
        qint64 group = 0;

        static Key job(qint64 id) { return { Kind::Job, id, 0, 0 }; }
        static Key ticket(qint64 order, qint64 printer, qint64 group)
        {
            return { Kind::Ticket, order, printer, group };
        }
        static Key addition(qint64 firstItem, qint64 printer, qint64 group)
        {
            return { Kind::Addition, firstItem, printer, group };
        }
        // "job 501", "order 77 printer 3 group 2", "addition 912 printer 3 group 2".
        QString text() const;
        // The print system's job title, which carries the key: "Zentaro job 501".
        QString title() const { return QStringLiteral("Zentaro ") + text(); }
        bool operator==(const Key&) const = default;
    };

    struct Entry
    {
        Key key;
        State state = State::None;
        int attempts = 0; // consecutive attempts without a known outcome
        int cupsJob = 0; // kDirect: started towards a printer that keeps no job list
        qint64 started = 0; // ms since the epoch, the last attempt's start
    };

    // Attempts that never finished after which an entry is set aside, so that a ticket or job that
    // kills the program cannot stop all printing.
    static constexpr int kMaxAttempts = 3;

    // Opens (creating) the journal file; raises a DatabaseError when it cannot. An empty path or
    // ":memory:" keeps the journal in memory.
    explicit PrintJournal(const QString& path);
    ~PrintJournal();
    PrintJournal(const PrintJournal&) = delete;
    PrintJournal& operator=(const PrintJournal&) = delete;

    // Before a submission: the entry is started and its attempt counted. Returns the number of
    // consecutive attempts without an outcome, this one included.
    int begin(const Key& key);
    // The started attempt may go to a printer that keeps no job list (an ESC/POS printer, a
    // folder): if the program stops before its outcome is known, nobody can be asked whether it
    // arrived, and it is printed again.
    void direct(const Key& key);
    static constexpr int kDirect = -1;
    // On the disk when it returns (an fsync), with every entry before it.
    void accepted(const Key& key, int cupsJob);
    void done(const Key& key);
    // The queue row is marked: done, or followed until the print system's job is over when it has
    // one.
    void marked(const Key& key);
    void setAside(const Key& key);
    void lost(const Key& key);
    // The attempt ended without a print (refused, not prepared, an error before submission): the
    // entry goes, and with it the count of unfinished attempts.
    void forget(const Key& key);
    // Every entry of a kind goes (the queue is emptied), on the disk when it returns.
    void forgetAll(Kind kind);

    Entry entry(const Key& key) const;
    // Entries started, accepted or followed, oldest first.
    QList<Entry> pending() const;
    // Removes entries not touched for maxAgeMs (default a week); returns how many went.
    int prune(qint64 maxAgeMs = 7LL * 24 * 3600 * 1000);

    const QString& path() const { return m_path; }

    // The journal's file name in the program folder.
    static QString fileName() { return QStringLiteral("print_journal.db"); }

private:
    struct Db;
    sqlite3_stmt* statement(int which, const char* sql) const;
    void setState(const Key& key, State state, int cupsJob = -1, bool durable = false);

    QString m_path;
    std::unique_ptr<Db> m_db;
};

// One attempt of a submission, so that an error on the way (an exception) leaves no attempt
// without an outcome behind: unless accepted() was called, the entry is forgotten when the
// attempt ends. A crash skips this, which is the point.
class PrintAttempt
{
public:
    PrintAttempt(PrintJournal& journal, const PrintJournal::Key& key);
    ~PrintAttempt();
    PrintAttempt(const PrintAttempt&) = delete;
    PrintAttempt& operator=(const PrintAttempt&) = delete;

    int attempts() const { return m_attempts; }
    void accepted(int cupsJob);

private:
    PrintJournal& m_journal;
    PrintJournal::Key m_key;
    int m_attempts = 0;
    bool m_settled = false;
};
