#include "queue/PrintJournal.h"

#include "util/Error.h"

#include <QDateTime>
#include <QDir>

#include <optional>
#include <sqlite3.h>

namespace {

enum Statement {
    Begin,
    Direct,
    SetState,
    Marked,
    Forget,
    Find,
    Pending,
    Prune,
    ForgetKind,
    StatementCount
};

// WAL with synchronous=NORMAL: every commit is in the log file before the call returns, so a
// killed process loses nothing, but the log file reaches the disk only at a checkpoint, so a power
// cut loses the commits since the last one (always the latest ones: the log's checksums end it at
// the first frame missing). The few writes that must survive a power cut are made durable one by
// one (PrintJournal::Db::Durable). One row per key, no row id.
const char kSchema[] = "PRAGMA journal_mode=WAL;"
                       "PRAGMA synchronous=NORMAL;"
                       "CREATE TABLE IF NOT EXISTS print_journal("
                       "  kind INTEGER NOT NULL,"
                       "  id INTEGER NOT NULL,"
                       "  printer INTEGER NOT NULL,"
                       "  grp INTEGER NOT NULL,"
                       "  state INTEGER NOT NULL,"
                       "  attempts INTEGER NOT NULL,"
                       "  cups_job INTEGER NOT NULL DEFAULT 0,"
                       "  started INTEGER NOT NULL,"
                       "  updated INTEGER NOT NULL,"
                       "  PRIMARY KEY (kind, id, printer, grp)) WITHOUT ROWID;"
                       "CREATE INDEX IF NOT EXISTS print_journal_updated ON print_journal(updated);"
                       "CREATE INDEX IF NOT EXISTS print_journal_open ON print_journal(state)"
                       "  WHERE state IN (0, 1, 5);";

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

struct PrintJournal::Db
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statements[StatementCount] = {};

    ~Db()
    {
        for (sqlite3_stmt* s : statements)
            sqlite3_finalize(s);
        sqlite3_close(db);
    }

    [[noreturn]] void fail(const QString& what) const
    {
        throw DatabaseError(QStringLiteral("Print journal: %1: %2")
                                .arg(what, QString::fromUtf8(sqlite3_errmsg(db))),
                            sqlite3_extended_errcode(db));
    }

    // While it lives, a commit syncs the log file before it returns (synchronous=FULL), and with
    // it every commit before: one fsync, paid only by the writes that need it.
    class Durable
    {
    public:
        explicit Durable(const Db& db)
            : m_db(db.db)
        {
            if (sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr)
                != SQLITE_OK)
                db.fail(QStringLiteral("synchronous=FULL"));
        }
        ~Durable() { sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr); }
        Durable(const Durable&) = delete;
        Durable& operator=(const Durable&) = delete;

    private:
        sqlite3* m_db;
    };
};

QString PrintJournal::Key::text() const
{
    if (kind == Kind::Job)
        return QStringLiteral("job %1").arg(id);
    return QStringLiteral("%1 %2 printer %3 group %4")
        .arg(kind == Kind::Addition ? QStringLiteral("addition") : QStringLiteral("order"))
        .arg(id)
        .arg(printer)
        .arg(group);
}

PrintJournal::PrintJournal(const QString& path)
    : m_path(path.isEmpty() ? QStringLiteral(":memory:") : path)
    , m_db(std::make_unique<Db>())
{
    const QByteArray file
        = (m_path == QLatin1String(":memory:") ? m_path : QDir::toNativeSeparators(m_path))
              .toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &m_db->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (!m_db->db)
            throw DatabaseError(QStringLiteral("Print journal: cannot open %1: %2")
                                    .arg(m_path, QString::fromUtf8(sqlite3_errstr(rc))),
                                rc);
        m_db->fail(QStringLiteral("cannot open ") + m_path);
    }
    // A second program on the same folder waits for the other's write rather than fail.
    sqlite3_busy_timeout(m_db->db, 5000);
    if (sqlite3_exec(m_db->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        m_db->fail(QStringLiteral("cannot prepare ") + m_path);
}

PrintJournal::~PrintJournal() = default;

sqlite3_stmt* PrintJournal::statement(int which, const char* sql) const
{
    sqlite3_stmt*& s = m_db->statements[which];
    if (!s
        && sqlite3_prepare_v3(m_db->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr)
            != SQLITE_OK)
        m_db->fail(QString::fromUtf8(sql));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return s;
}

namespace {

void bindKey(sqlite3_stmt* s, const PrintJournal::Key& key)
{
    sqlite3_bind_int(s, 1, int(key.kind));
    sqlite3_bind_int64(s, 2, key.id);
    sqlite3_bind_int64(s, 3, key.printer);
    sqlite3_bind_int64(s, 4, key.group);
}

PrintJournal::Entry readEntry(sqlite3_stmt* s)
{
    PrintJournal::Entry e;
    e.key.kind = PrintJournal::Kind(sqlite3_column_int(s, 0));
    e.key.id = sqlite3_column_int64(s, 1);
    e.key.printer = sqlite3_column_int64(s, 2);
    e.key.group = sqlite3_column_int64(s, 3);
    e.state = PrintJournal::State(sqlite3_column_int(s, 4));
    e.attempts = sqlite3_column_int(s, 5);
    e.cupsJob = sqlite3_column_int(s, 6);
    e.started = sqlite3_column_int64(s, 7);
    return e;
}

} // namespace

int PrintJournal::begin(const Key& key)
{
    // An entry still started or lost holds attempts that never came back: this one adds to them.
    sqlite3_stmt* s = statement(
        Begin,
        "INSERT INTO print_journal(kind, id, printer, grp, state, attempts, cups_job, started,"
        " updated) VALUES (?1, ?2, ?3, ?4, 0, 1, 0, ?5, ?5)"
        " ON CONFLICT(kind, id, printer, grp) DO UPDATE SET"
        "  attempts = CASE WHEN state IN (0, 4) THEN attempts + 1 ELSE 1 END,"
        "  state = 0, cups_job = 0, started = ?5, updated = ?5"
        " RETURNING attempts");
    bindKey(s, key);
    sqlite3_bind_int64(s, 5, now());
    if (sqlite3_step(s) != SQLITE_ROW)
        m_db->fail(QStringLiteral("begin ") + key.text());
    const int attempts = sqlite3_column_int(s, 0);
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("begin ") + key.text());
    sqlite3_reset(s);
    return attempts;
}

void PrintJournal::direct(const Key& key)
{
    sqlite3_stmt* s = statement(Direct,
                                "UPDATE print_journal SET cups_job = -1"
                                " WHERE kind = ?1 AND id = ?2 AND printer = ?3 AND grp = ?4"
                                " AND state = 0");
    bindKey(s, key);
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("update ") + key.text());
    sqlite3_reset(s);
}

void PrintJournal::setState(const Key& key, State state, int cupsJob, bool durable)
{
    std::optional<Db::Durable> sync;
    if (durable)
        sync.emplace(*m_db);
    sqlite3_stmt* s = statement(SetState,
                                "UPDATE print_journal SET state = ?5,"
                                " cups_job = CASE WHEN ?6 < 0 THEN cups_job ELSE ?6 END,"
                                " updated = ?7"
                                " WHERE kind = ?1 AND id = ?2 AND printer = ?3 AND grp = ?4");
    bindKey(s, key);
    sqlite3_bind_int(s, 5, int(state));
    sqlite3_bind_int(s, 6, cupsJob);
    sqlite3_bind_int64(s, 7, now());
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("update ") + key.text());
    sqlite3_reset(s);
}

void PrintJournal::accepted(const Key& key, int cupsJob)
{
    // Durable before the caller marks the queue row or sends the next ticket: the one record that
    // a printer has it while its order may wait for hours (another ticket held), and all that
    // keeps a printer without a job list from printing it again after a power cut.
    setState(key, State::Accepted, std::max(cupsJob, 0), true);
}

void PrintJournal::done(const Key& key)
{
    setState(key, State::Done);
}

void PrintJournal::marked(const Key& key)
{
    sqlite3_stmt* s = statement(Marked,
                                "UPDATE print_journal SET"
                                " state = CASE WHEN cups_job > 0 THEN 5 ELSE 2 END, updated = ?5"
                                " WHERE kind = ?1 AND id = ?2 AND printer = ?3 AND grp = ?4");
    bindKey(s, key);
    sqlite3_bind_int64(s, 5, now());
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("update ") + key.text());
    sqlite3_reset(s);
}

void PrintJournal::setAside(const Key& key)
{
    setState(key, State::SetAside);
}

void PrintJournal::lost(const Key& key)
{
    setState(key, State::Lost);
}

void PrintJournal::forget(const Key& key)
{
    sqlite3_stmt* s = statement(Forget,
                                "DELETE FROM print_journal"
                                " WHERE kind = ?1 AND id = ?2 AND printer = ?3 AND grp = ?4");
    bindKey(s, key);
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("forget ") + key.text());
    sqlite3_reset(s);
}

void PrintJournal::forgetAll(Kind kind)
{
    // Durable: ids start again from 1 once the queue is emptied, and an entry of the old ids that
    // came back after a power cut would pass a new ticket of the same id off as printed.
    Db::Durable sync(*m_db);
    sqlite3_stmt* s = statement(ForgetKind, "DELETE FROM print_journal WHERE kind = ?1");
    sqlite3_bind_int(s, 1, int(kind));
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("forget all"));
    sqlite3_reset(s);
}

PrintJournal::Entry PrintJournal::entry(const Key& key) const
{
    sqlite3_stmt* s = statement(Find,
                                "SELECT kind, id, printer, grp, state, attempts, cups_job, started"
                                " FROM print_journal"
                                " WHERE kind = ?1 AND id = ?2 AND printer = ?3 AND grp = ?4");
    bindKey(s, key);
    Entry e;
    e.key = key;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        e = readEntry(s);
    else if (rc != SQLITE_DONE)
        m_db->fail(QStringLiteral("read ") + key.text());
    sqlite3_reset(s);
    return e;
}

QList<PrintJournal::Entry> PrintJournal::pending() const
{
    sqlite3_stmt* s = statement(Pending,
                                "SELECT kind, id, printer, grp, state, attempts, cups_job, started"
                                " FROM print_journal WHERE state IN (0, 1, 5) ORDER BY started");
    QList<Entry> entries;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        entries.append(readEntry(s));
    if (rc != SQLITE_DONE)
        m_db->fail(QStringLiteral("read the open entries"));
    sqlite3_reset(s);
    return entries;
}

int PrintJournal::prune(qint64 maxAgeMs)
{
    sqlite3_stmt* s = statement(Prune, "DELETE FROM print_journal WHERE updated < ?1");
    sqlite3_bind_int64(s, 1, now() - maxAgeMs);
    if (sqlite3_step(s) != SQLITE_DONE)
        m_db->fail(QStringLiteral("prune"));
    sqlite3_reset(s);
    return sqlite3_changes(m_db->db);
}

PrintAttempt::PrintAttempt(PrintJournal& journal, const PrintJournal::Key& key)
    : m_journal(journal)
    , m_key(key)
    , m_attempts(journal.begin(key))
{ }

PrintAttempt::~PrintAttempt()
{
    if (m_settled)
        return;
    try {
        m_journal.forget(m_key);
    } catch (const Exception&) {
        // The entry stays started; the next start looks it up in the print system.
    }
}

void PrintAttempt::accepted(int cupsJob)
{
    m_journal.accepted(m_key, cupsJob);
    m_settled = true;
}
