/*
 * Deletes archived report jobs, and after them kitchen orders, dated before a configured number of
 * days, in batches of ids that are selected and deleted through QueueStatements' SQL. tick is
 * called repeatedly: it does nothing until the hourly deadline has passed, then runs a pass that
 * may span several ticks, each bounded by the time budget. m_inPass and the per-pass counters
 * carry a pass from one call to the next. When a pass ends, by finishing or by an error, its
 * totals are logged and the next pass is set an hour later.
 */
#include "queue/ArchiveRetention.h"

#include "db/IniFile.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_SQL.h"
#include "queue/QueueStatements.h"
#include "util/Error.h"

#include <QElapsedTimer>

namespace {

constexpr int kPassEveryMs = 60 * 60 * 1000;

// Reads the first column of every row as a 64-bit id.
QList<qint64> selectIds(TMyConnection* connection, const QString& sql)
{
    TMyQuery query;
    query.Connection = connection;
    query.SQL << sql;
    query.Open();
    QList<qint64> ids;
    for (query.First(); !query.Eof(); query.Next())
        ids << query.Fields(0)->AsLargeInt();
    query.Close();
    return ids;
}

} // namespace

// Negative days and budgets become 0, where 0 days means off and a budget of 0 means one batch a
// tick; a batch holds at least one id.
ArchiveRetention::ArchiveRetention(int keepDays, int batchSize, int budgetMs)
    : m_days(std::max(0, keepDays))
    , m_batchSize(std::max(1, batchSize))
    , m_budgetMs(std::max(0, budgetMs))
{ }

int ArchiveRetention::configuredDays(const QString& folder)
{
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("archive"), QStringLiteral("keep_days"));
    // A missing or blank key turns retention off without a log entry; only a value that does not
    // parse, or a negative one, is logged.
    if (!value.found || value.value.trimmed().isEmpty())
        return 0;
    bool ok = false;
    const int days = value.value.trimmed().toInt(&ok);
    if (!ok || days < 0) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("config.ini, [archive] keep_days=%1 is not a number of "
                                       "days: the archive is kept whole")
                            .arg(value.value));
        return 0;
    }
    return days;
}

int ArchiveRetention::tick(TMyConnection* connection, const QDate& today)
{
    // Between passes the deadline gates the work, while a pass in progress goes on at every tick.
    if (!enabled() || !connection || (!m_inPass && !m_nextPass.hasExpired()))
        return 0;
    if (!m_inPass) {
        m_inPass = true;
        m_passJobs = m_passOrders = 0;
    }
    // With 30 days kept, rows dated before the day 30 days ago are due.
    const QDate before = today.addDays(-m_days);
    QElapsedTimer took;
    took.start();
    int deleted = 0;
    // True when the kind has nothing left to delete; false when the time is up (after one batch
    // at least, so that every call makes progress).
    const auto drain = [&](auto idsSql, auto deleteBatch, int& count) {
        // deleted == 0 forces a first batch even with a budget of 0. Because deleted counts both
        // kinds, once the jobs have spent the time, the orders wait for a later tick.
        while (deleted == 0 || took.elapsed() < m_budgetMs) {
            const QList<qint64> ids = selectIds(connection, idsSql(before, m_batchSize));
            if (!ids.isEmpty()) {
                RunSQL(deleteBatch(ids), false, connection, true);
                count += int(ids.size());
                deleted += int(ids.size());
            }
            // A short batch means nothing is left; a full one, even the last, needs another select
            // to find that out.
            if (ids.size() < m_batchSize)
                return true;
        }
        return false;
    };
    try {
        if (!drain(QueueStatements::reportArchiveExpiredIds, QueueStatements::reportArchiveDelete,
                   m_passJobs)
            || !drain(QueueStatements::orderArchiveExpiredIds, QueueStatements::orderArchiveDelete,
                      m_passOrders))
            return deleted; // the rest at the next tick
    } catch (const Exception& e) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("The archive older than %1 days could not be deleted: %2; "
                                       "tried again in an hour")
                            .arg(m_days)
                            .arg(e.message()));
    }
    // The totals cover every tick of the pass and are logged only when the pass deleted something,
    // whether or not it ended in an error.
    if (m_passJobs + m_passOrders > 0)
        WriteLogSyncExec(QStringLiteral("Print Archive Kept"),
                         QStringLiteral("%1 report jobs and %2 kitchen orders archived before %3 "
                                        "were deleted (kept: %4 days)")
                             .arg(m_passJobs)
                             .arg(m_passOrders)
                             .arg(before.toString(QStringLiteral("yyyy-MM-dd")))
                             .arg(m_days));
    m_inPass = false;
    m_nextPass.setRemainingTime(kPassEveryMs);
    return deleted;
}
