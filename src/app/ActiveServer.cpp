#include "app/ActiveServer.h"

#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

namespace {

// The lock's name, made by the server from the session's database: print servers of two
// configuration databases on one server do not meet.
const QString kLockName = QStringLiteral("CONCAT('zentaro.print.', DATABASE())");

QString holderText(const QString& host, qint64 pid)
{
    return QStringLiteral("%1 (%2)").arg(host).arg(pid);
}

// A text as a hexadecimal literal: only hex digits reach the statement.
QString hexLiteral(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        return QStringLiteral("''");
    return QStringLiteral("CONVERT(X'%1' USING utf8mb4)").arg(QLatin1String(utf8.toHex()));
}

QStringList firstRow(TMyConnection* connection, const QStringList& sql)
{
    TMyQuery query;
    query.Connection = connection;
    query.SQL = sql;
    query.Open();
    QStringList row;
    if (!query.IsEmpty())
        for (int i = 0; i < query.FieldCount(); ++i)
            row << (query.Fields(i)->IsNull() ? QString() : query.Fields(i)->AsString());
    return row;
}

qint64 firstNumber(TMyConnection* connection, const QStringList& sql)
{
    const QStringList row = firstRow(connection, sql);
    return row.isEmpty() ? 0 : row.first().toLongLong();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TProgramFolderLock

TProgramFolderLock::TProgramFolderLock(const QString& folder)
    : m_lock(std::make_unique<QLockFile>(folder + QStringLiteral("zentaro.lock")))
{
    // Never stale by age: only a holder that no longer runs gives the folder up.
    m_lock->setStaleLockTime(0);
}

TProgramFolderLock::~TProgramFolderLock() = default;

bool TProgramFolderLock::TryLock()
{
    if (m_lock->tryLock(0))
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    m_holder = m_lock->getLockInfo(&pid, &host, &application) ? holderText(host, pid)
                                                              : QStringLiteral("unknown");
    return false;
}

QString TProgramFolderLock::RefusalText() const
{
    return QStringLiteral("Zentaro is already running from this folder: %1. Only one copy may "
                          "run per program folder.")
        .arg(m_holder);
}

// ---------------------------------------------------------------------------------------------
// TActiveServer

TActiveServer::TActiveServer(TMyConnection* config)
    : m_config(config)
{ }

TActiveServer::~TActiveServer() = default;

bool TActiveServer::sqlite() const
{
    return m_config->ProviderName.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0;
}

QString TActiveServer::StandbyText() const
{
    return QStringLiteral("Standby \u2014 printing is done by ")
        + (m_holder.isEmpty() ? QStringLiteral("another instance") : m_holder);
}

bool TActiveServer::StillHeld() const
{
    if (!m_active)
        return false;
    if (sqlite())
        return true;
    return m_config->Connected() && m_config->ConnectCount() == m_lockedAt;
}

bool TActiveServer::Acquire()
{
    const bool active = decide();
    m_standingBy = !active;
    return active;
}

bool TActiveServer::decide()
{
    const bool wasActive = m_active;
    // Not printing until the lock is proven, also when a statement below raises.
    m_active = false;
    if (sqlite())
        return m_active = acquireFile();
    if (wasActive && m_config->Connected() && m_config->ConnectCount() == m_lockedAt
        && stillHolding())
        return m_active = true;
    m_lockedAt = -1;
    if (take(0))
        return true;
    qint64 holderConnection = 0;
    readHolder(&holderConnection);
    if (holderConnection != 0
        && m_holder
            == holderText(QSysInfo::machineHostName(), QCoreApplication::applicationPid())) {
        // A session of this very process that the server has not yet seen go (dropped while the
        // server did not answer): end it rather than stand by behind ourselves.
        try {
            m_config->ExecuteText(QStringLiteral("KILL CONNECTION %1").arg(holderConnection));
        } catch (const DatabaseError&) {
            // Gone meanwhile.
        }
        if (take(5))
            return true;
    }
    return false;
}

bool TActiveServer::stillHolding()
{
    // A round trip also notices a session that died since the last statement: the read is
    // repeated on a new session, which does not hold the lock.
    return firstNumber(m_config,
                       { QStringLiteral("SELECT IS_USED_LOCK(") + kLockName
                         + QStringLiteral(") = CONNECTION_ID()") })
        == 1
        && m_config->ConnectCount() == m_lockedAt;
}

bool TActiveServer::take(int waitSeconds)
{
    if (firstNumber(m_config,
                    { QStringLiteral("SELECT GET_LOCK(") + kLockName
                      + QStringLiteral(", %1)").arg(waitSeconds) })
        != 1)
        return false;
    // The lock lives as long as this session: a holder that vanished from the network must not
    // keep it for the server's default eight hours.
    m_config->ExecuteText(QStringLiteral("SET SESSION wait_timeout = %1").arg(kSessionIdleSeconds));
    m_lockedAt = m_config->ConnectCount();
    m_active = true;
    m_holder.clear();
    recordHolder();
    return true;
}

void TActiveServer::recordHolder()
{
    try {
        m_config->ExecuteText(QStringList {
            QStringLiteral("CREATE TABLE IF NOT EXISTS tbl_print_server ("),
            QStringLiteral("  pr_sv_lock VARCHAR(255) NOT NULL PRIMARY KEY,"),
            QStringLiteral("  pr_sv_host VARCHAR(255) NOT NULL,"),
            QStringLiteral("  pr_sv_pid BIGINT NOT NULL,"),
            QStringLiteral("  pr_sv_connection_id BIGINT NOT NULL,"),
            QStringLiteral("  pr_sv_since DATETIME NOT NULL"),
            QStringLiteral(") DEFAULT CHARSET=utf8mb4;"),
            QStringLiteral("REPLACE INTO tbl_print_server"),
            QStringLiteral(
                "  (pr_sv_lock, pr_sv_host, pr_sv_pid, pr_sv_connection_id, pr_sv_since)"),
            QStringLiteral("VALUES (") + kLockName + QStringLiteral(", ")
                + hexLiteral(QSysInfo::machineHostName())
                + QStringLiteral(", %1, CONNECTION_ID(), NOW())")
                      .arg(QCoreApplication::applicationPid()),
        }
                                  .join(QStringLiteral("\r\n")));
    } catch (const DatabaseError& e) {
        // Printing goes on; the others only cannot name this instance.
        if (!m_holderRowFailed)
            WriteLogSyncErr(QStringLiteral("Print Server Lock"), e.message());
        m_holderRowFailed = true;
    }
}

void TActiveServer::readHolder(qint64* connectionId)
{
    m_holder.clear();
    *connectionId = 0;
    try {
        const QStringList row
            = firstRow(m_config,
                       { QStringLiteral("SELECT pr_sv_host, pr_sv_pid, pr_sv_connection_id"),
                         QStringLiteral("FROM tbl_print_server"),
                         QStringLiteral("WHERE pr_sv_lock = ") + kLockName,
                         QStringLiteral("  AND pr_sv_connection_id = IS_USED_LOCK(") + kLockName
                             + QStringLiteral(")") });
        if (row.size() == 3) {
            m_holder = holderText(row.at(0), row.at(1).toLongLong());
            *connectionId = row.at(2).toLongLong();
        }
    } catch (const DatabaseError&) {
        // No table yet (the holder could not create it): the holder stays unnamed.
    }
}

bool TActiveServer::acquireFile()
{
    if (!m_file) {
        m_file = std::make_unique<QLockFile>(TMyConnection::SqliteFileName(m_config->Database())
                                             + QStringLiteral(".zentaro.lock"));
        m_file->setStaleLockTime(0);
    }
    if (m_file->isLocked())
        return true;
    const QString path = m_file->fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (m_file->tryLock(0)) {
        m_holder.clear();
        return true;
    }
    if (m_file->error() != QLockFile::LockFailedError)
        throw Exception(QStringLiteral("Cannot create the print lock \"%1\"").arg(path));
    qint64 pid = 0;
    QString host;
    QString application;
    m_holder = m_file->getLockInfo(&pid, &host, &application) ? holderText(host, pid) : QString();
    return false;
}
