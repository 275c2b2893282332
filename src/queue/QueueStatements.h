#pragma once

#include <QDate>
#include <QList>
#include <QStringList>

// Every statement that changes the queue tables, as lines of a batch for RunSQL. Ids enter as
// decimal text; no text value is ever spliced in. Batches that change queue rows end with
// "COMMIT;"; the queue resets do not.
namespace QueueStatements {

// The printed marks of one job or order run in one transaction ("BEGIN;" … "COMMIT;"): a failure
// between marking the list row and marking its children must not let the archive take the row
// and strand the children in the live tables. Being one transaction, the batch may also run again
// on a new session when the first one was lost.

// Report jobs.
QStringList reportPrintedMark(qint64 pr_pr_id);
QStringList reportArchive();
QStringList reportPurge();
// Copies an archived job back into the live tables, in one transaction ("BEGIN;" … "COMMIT;"),
// unless the job is still there: so it never doubles a waiting job's parameters and cells, and it
// may run again on a new session.
QStringList reportRequeue(qint64 pr_pr_id);
QStringList reportReset();

// Kitchen orders.
// The order row and the items that were read with it (their ids): items that arrived after the
// read stay waiting, and print as an addition once the order is archived.
QStringList orderPrintedMark(qint64 res_pr_lst_id, const QList<qint64>& itemIds);
// Items whose order is archived already (an addition), by id, in one transaction.
QStringList orderItemsPrintedMark(const QList<qint64>& itemIds);
// The archived order rows of these ids (a query, columns as orderListColumns()).
QString archivedOrders(const QList<qint64>& ids);
QStringList orderArchive();
QStringList orderPurge();
QStringList orderReset();
// One ticket of an archived order back into the queue: the order row (unless it is there) and the
// archived items of that printer and group, in one transaction; the next poll prints that ticket
// alone and archives the order again.
QStringList orderTicketRequeue(qint64 res_pr_lst_id, qint64 printerId, qint64 groupId);

// Archive and purge as one batch in one transaction, so that a failure between them neither loses
// rows nor archives child rows twice: "BEGIN;", the archive batch without its own "COMMIT;", then
// the purge batch, which commits both. (On SQLite "BEGIN;" is rewritten away and the batch runs in
// the transaction every batch gets there.) The report batch first deletes the archived child rows
// of the jobs it archives, so a job printed again after Re-Print keeps one copy of them.
QStringList reportArchiveAndPurge();
QStringList orderArchiveAndPurge();

// Archive retention. The ids of at most `limit` archived report jobs or kitchen orders dated before
// `before` (the date enters as yyyy-mm-dd from our own clock; rows without a date, or with the
// zero date, are kept), and the deletion of such ids with their child rows, in one transaction
// ("BEGIN;" … "COMMIT;") so that no list row goes without its children and the batch may run
// again on a new session. The deletions are kept small (a few hundred ids) so each transaction
// is short.
QString reportArchiveExpiredIds(const QDate& before, int limit);
QStringList reportArchiveDelete(const QList<qint64>& ids);
QString orderArchiveExpiredIds(const QDate& before, int limit);
QStringList orderArchiveDelete(const QList<qint64>& ids);

// Columns of the archived report-job list row and order row, in table order.
const QStringList& reportListColumns();
const QStringList& orderListColumns();
const QStringList& orderItemColumns();

} // namespace QueueStatements
