#pragma once

#include <QDate>
#include <QDeadlineTimer>
#include <QString>

class TMyConnection;

// Keeps the archive of printed report jobs and kitchen orders to a number of days ("config.ini",
// section "archive", key "keep_days"; off when missing or 0, since other programs of the suite may
// read the archive). Archived rows dated before today minus the days go with their child rows, in
// batches of a few hundred ids, each batch a short transaction of its own. A pass starts at most
// once an hour; a pass that outlasts its time on one tick goes on at the next one.
class ArchiveRetention
{
public:
    explicit ArchiveRetention(int keepDays, int batchSize = 500, int budgetMs = 1000);

    // The days of "config.ini" in the folder; 0 (off) when missing, 0, or not a positive number
    // (logged).
    static int configuredDays(const QString& folder);

    bool enabled() const { return m_days > 0; }
    // Called from the tick of the instance that prints: deletes what is due, for at most the time
    // budget (at least one batch). Never raises: an error is logged and the pass tried again in an
    // hour. Returns the list rows deleted by this call.
    int tick(TMyConnection* connection, const QDate& today = QDate::currentDate());

private:
    int m_days;
    int m_batchSize;
    int m_budgetMs;
    QDeadlineTimer m_nextPass { 0 }; // expired: the first tick starts a pass
    bool m_inPass = false;
    int m_passJobs = 0;
    int m_passOrders = 0;
};
