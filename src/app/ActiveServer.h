#pragma once

#include <QString>

#include <memory>

class QLockFile;
class TMyConnection;

// One copy of the program per program folder: the lock file "zentaro.lock" in the folder, held
// for the life of the process. A lock left behind by a process that died is taken over.
class TProgramFolderLock
{
public:
    explicit TProgramFolderLock(const QString& folder);
    ~TProgramFolderLock();
    TProgramFolderLock(const TProgramFolderLock&) = delete;
    TProgramFolderLock& operator=(const TProgramFolderLock&) = delete;

    // Takes the lock; false when another running copy holds it (Holder() then names it).
    bool TryLock();
    // "HOST (pid)" of the copy that holds the folder, after TryLock() failed.
    const QString& Holder() const { return m_holder; }
    // What the operator is told when the folder is taken.
    QString RefusalText() const;

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_holder;
};

// Decides which of the print servers on one configuration database prints: the one holding the
// database's print lock. The others stand by and try the lock at each tick, so one of them takes
// over within a poll interval after the printing one dies or loses its session.
//
// On MariaDB the lock is the named lock "zentaro.print.<database>" of the configuration
// connection's session. It dies with the session, so it is verified at each tick and taken again
// after any reconnect; whoever took it meanwhile prints instead. The holder writes its host and
// process into its row of "tbl_print_server" (created when missing) for the others to show. Its
// session gets an idle limit, so a holder that vanished from the network frees the lock too. On
// SQLite the lock is the file "<database file>.zentaro.lock".
class TActiveServer
{
public:
    explicit TActiveServer(TMyConnection* config);
    ~TActiveServer();
    TActiveServer(const TActiveServer&) = delete;
    TActiveServer& operator=(const TActiveServer&) = delete;

    // Verifies the lock, or tries to take it at once; true when this instance prints. Raises the
    // database's errors; this instance then does not print until a later call succeeds.
    bool Acquire();
    // Without a round trip: the lock verified by the last Acquire() still holds (on MariaDB: the
    // connection has not connected anew since). Checked between the jobs of a tick.
    bool StillHeld() const;
    bool IsActive() const { return m_active; }
    // The last Acquire() that completed found another instance printing. A standby's failures
    // are its own business: they are logged, not shown, so that a passing outage does not leave
    // it behind a message box when it is needed.
    bool StandingBy() const { return m_standingBy; }
    // The instance that prints while this one stands by: "HOST (pid)", empty when unknown.
    const QString& Holder() const { return m_holder; }
    // The window's line while standing by: "Standby — printing is done by HOST (pid)".
    QString StandbyText() const;

    // Idle limit of the holder's session, in seconds.
    static constexpr int kSessionIdleSeconds = 60;

private:
    bool sqlite() const;
    bool decide();
    bool acquireFile();
    bool stillHolding();
    bool take(int waitSeconds);
    void recordHolder();
    void readHolder(qint64* connectionId);

    TMyConnection* m_config;
    std::unique_ptr<QLockFile> m_file;
    bool m_active = false;
    bool m_standingBy = false;
    int m_lockedAt = -1; // the connection's connect count when the named lock was taken
    QString m_holder;
    bool m_holderRowFailed = false; // logged once
};
