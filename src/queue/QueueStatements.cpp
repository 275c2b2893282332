/*
 * Builds, as lists of lines, the SQL batches that mark, archive, purge, re-queue, reset and expire
 * rows of the report-job tables (grid, param, list) and the kitchen-order tables (res_list,
 * res_items), each live table having a "_done" archive twin. Each column list is held once and
 * spelled out by appendColumns, so an INSERT and its SELECT name the same columns in the same
 * order. Ids pass through id and idList as decimal text. Larger batches are assembled from smaller
 * ones: inOneTransaction drops the archive's trailing "COMMIT;" and puts archive and purge under
 * one "BEGIN;".
 */
#include "queue/QueueStatements.h"

namespace QueueStatements {

namespace {

    // "  a,", "  b,", …, "  z" + last: one column a line, indented by two blanks.
    void appendColumns(QStringList& lines, const QStringList& columns, const QString& last)
    {
        // Every column but the last gets a comma and the last gets `last` instead: ")" closes an
        // INSERT column list, empty text ends a SELECT list. With {a, b} and ")" the lines are "
        // a," and "  b)"; an empty list adds nothing.
        for (int i = 0; i < columns.size(); ++i)
            lines << QStringLiteral("  ") + columns.at(i)
                    + (i + 1 < columns.size() ? QStringLiteral(",") : last);
    }

    // The INSERT and the SELECT of reportCopy both use this list, so each column is copied into
    // its namesake; its order only has to agree with itself.
    const QStringList kGridColumns { QStringLiteral("pr_pr_gr_list_id"),
                                     QStringLiteral("pr_pr_gr_rec_id"),
                                     QStringLiteral("pr_pr_gr_field_name"),
                                     QStringLiteral("pr_pr_gr_field_value") };
    const QStringList kParamColumns { QStringLiteral("pr_pr_pa_list_id"),
                                      QStringLiteral("pr_pr_pa_param_guid"),
                                      QStringLiteral("pr_pr_pa_param_value") };

    // The archive batch and the re-queue batch have the same shape; only the direction and the
    // conditions (one line each, or more) differ.
    QStringList reportCopy(const QString& suffixTo, const QString& suffixFrom,
                           const QStringList& gridWhere, const QStringList& paramWhere,
                           const QStringList& listWhere)
    {
        // Grid rows are copied first, then param rows, then the list row. The WHERE lines are
        // added as given, so the caller ends the last one with ";". The batch ends with "COMMIT;"
        // but opens no transaction: reportRequeue prepends "BEGIN;", and reportArchiveAndPurge
        // goes through inOneTransaction.
        QStringList lines;
        lines << QStringLiteral("INSERT INTO tbl_print_proccess_grid%1(").arg(suffixTo);
        appendColumns(lines, kGridColumns, QStringLiteral(")"));
        lines << QStringLiteral("  SELECT");
        appendColumns(lines, kGridColumns, QString());
        lines << QStringLiteral("FROM tbl_print_proccess_grid%1").arg(suffixFrom)
              << QStringLiteral("WHERE") << gridWhere;
        lines << QString();
        lines << QStringLiteral("INSERT INTO tbl_print_proccess_param%1(").arg(suffixTo);
        appendColumns(lines, kParamColumns, QStringLiteral(")"));
        lines << QStringLiteral("  SELECT");
        appendColumns(lines, kParamColumns, QString());
        lines << QStringLiteral("FROM tbl_print_proccess_param%1").arg(suffixFrom)
              << QStringLiteral("WHERE") << paramWhere;
        lines << QString();
        // INSERT IGNORE: a list row the target refuses as a duplicate is skipped instead of
        // failing the batch, while the grid and param copies above are plain INSERTs.
        lines << QStringLiteral("INSERT IGNORE INTO tbl_print_proccess_list%1(").arg(suffixTo);
        appendColumns(lines, reportListColumns(), QStringLiteral(")"));
        lines << QStringLiteral("SELECT");
        appendColumns(lines, reportListColumns(), QString());
        lines << QStringLiteral("FROM tbl_print_proccess_list%1").arg(suffixFrom)
              << QStringLiteral("WHERE") << listWhere;
        lines << QStringLiteral("COMMIT;");
        return lines;
    }

    // Only digits and a minus sign can come out of a qint64, so this is all that enters the SQL
    // for an id.
    QString id(qint64 value)
    {
        return QString::number(value);
    }

    // {5, 12} gives "5,12"; an empty list gives empty text.
    QString idList(const QList<qint64>& ids)
    {
        QStringList texts;
        texts.reserve(ids.size());
        for (qint64 value : ids)
            texts << id(value);
        return texts.join(QLatin1Char(','));
    }

    // Dated from the first day MariaDB's DATE holds: NULL, '' (SQLite) and the zero date fail it.
    QString expiredIds(const QString& column, const QString& table, const QString& date,
                       const QDate& before, int limit)
    {
        // The first arg call fills %1 to %4 (%3 in both places) with text; the int limit goes into
        // %5 by a second call. The yyyy-MM-dd form is the one MariaDB reads as a DATE literal.
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3>='1000-01-01' AND %3<'%4' LIMIT %5")
            .arg(column, table, date, before.toString(QStringLiteral("yyyy-MM-dd")))
            .arg(limit);
    }

    // Taken by value so the caller's list is left as it was. The result is "BEGIN;", the archive
    // statements, the purge statements and the purge's "COMMIT;"; the archive must end with
    // "COMMIT;", as reportArchive and orderArchive both do.
    QStringList inOneTransaction(QStringList archive, const QStringList& purge)
    {
        archive.removeLast(); // its "COMMIT;": the purge's commits both
        return QStringList { QStringLiteral("BEGIN;") } + archive + purge;
    }

} // namespace

const QStringList& reportListColumns()
{
    // Built once on the first call; the reference stays valid for the program's life.
    // pr_pr_printed is not among these, so a copied list row takes that column's table default.
    static const QStringList columns {
        QStringLiteral("pr_pr_id"),          QStringLiteral("pr_pr_report_id"),
        QStringLiteral("pr_pr_source_type"), QStringLiteral("pr_pr_lang_id"),
        QStringLiteral("pr_pr_user_id"),     QStringLiteral("pr_pr_user_name"),
        QStringLiteral("pr_pr_printer"),     QStringLiteral("pr_pr_computer"),
        QStringLiteral("pr_pr_db_name"),     QStringLiteral("pr_pr_comment"),
        QStringLiteral("pr_pr_date"),        QStringLiteral("pr_pr_time")
    };
    return columns;
}

const QStringList& orderListColumns()
{
    static const QStringList columns {
        QStringLiteral("res_pr_lst_id"),           QStringLiteral("res_pr_lst_user_id"),
        QStringLiteral("res_pr_lst_user_name"),    QStringLiteral("res_pr_lst_pc_name"),
        QStringLiteral("res_pr_lst_db_name"),      QStringLiteral("res_pr_lst_date"),
        QStringLiteral("res_pr_lst_time"),         QStringLiteral("res_pr_lst_hall_name"),
        QStringLiteral("res_pr_lst_inv_id"),       QStringLiteral("res_pr_lst_table_id"),
        QStringLiteral("res_pr_lst_table_name"),   QStringLiteral("res_pr_lst_table_group"),
        QStringLiteral("res_pr_lst_captain_name"), QStringLiteral("res_pr_lst_inv_notice"),
        QStringLiteral("res_pr_lst_cust_name"),    QStringLiteral("res_pr_lst_number"),
        QStringLiteral("res_pr_lst_sequence"),     QStringLiteral("res_pr_lst_sequence_fm"),
        QStringLiteral("res_pr_lst_ord_number"),   QStringLiteral("res_pr_lst_reference"),
        QStringLiteral("res_pr_lst_printer_path")
    };
    return columns;
}

const QStringList& orderItemColumns()
{
    static const QStringList columns {
        QStringLiteral("res_pr_det_list_id"),      QStringLiteral("res_pr_det_item_id"),
        QStringLiteral("res_pr_det_unit_id"),      QStringLiteral("res_pr_det_qty_rec"),
        QStringLiteral("res_pr_det_item_name"),    QStringLiteral("res_pr_det_item_unit"),
        QStringLiteral("res_pr_det_item_latin"),   QStringLiteral("res_pr_det_printer_id"),
        QStringLiteral("res_pr_det_printer_path"), QStringLiteral("res_pr_det_pr_group_id")
    };
    return columns;
}

QStringList reportPrintedMark(qint64 pr_pr_id)
{
    // The children (grid, then param) are marked before the list row. For id 501 each WHERE reads
    // "...=501;".
    return { QStringLiteral("BEGIN;"),
             QStringLiteral("UPDATE tbl_print_proccess_grid"),
             QStringLiteral("SET pr_pr_gr_printed=1"),
             QStringLiteral("WHERE pr_pr_gr_list_id=") + id(pr_pr_id) + QStringLiteral(";"),
             QStringLiteral("UPDATE tbl_print_proccess_param"),
             QStringLiteral("SET pr_pr_pa_printed=1"),
             QStringLiteral("WHERE pr_pr_pa_list_id=") + id(pr_pr_id) + QStringLiteral(";"),
             QStringLiteral("UPDATE tbl_print_proccess_list"),
             QStringLiteral("SET pr_pr_printed=1"),
             QStringLiteral("WHERE pr_pr_id=") + id(pr_pr_id) + QStringLiteral(";"),
             QStringLiteral("COMMIT;") };
}

QStringList reportArchive()
{
    // From the live tables (empty suffix) into "_done": every printed grid, param and list row,
    // each condition one line ending with ";".
    return reportCopy(
        QStringLiteral("_done"), QString(), { QStringLiteral("  pr_pr_gr_printed=1;") },
        { QStringLiteral("  pr_pr_pa_printed=1;") }, { QStringLiteral("  pr_pr_printed=1;") });
}

QStringList reportPurge()
{
    // Deletes the printed rows from the live tables, children before list rows; its "COMMIT;" is
    // the one that commits the archive too when both run as one batch.
    return { QStringLiteral("DELETE FROM tbl_print_proccess_grid"),
             QStringLiteral("WHERE pr_pr_gr_printed=1;"),
             QStringLiteral("DELETE FROM tbl_print_proccess_param"),
             QStringLiteral("WHERE pr_pr_pa_printed=1;"),
             QStringLiteral("DELETE FROM tbl_print_proccess_list"),
             QStringLiteral("WHERE pr_pr_printed=1;"),
             QStringLiteral("COMMIT;") };
}

// The reverse of reportArchive: from "_done" back into the live tables, for one job id.
QStringList reportRequeue(qint64 pr_pr_id)
{
    // A job that is still in the live table (waiting, or printed and not yet archived) already
    // has its child rows there: copying them again would print its cells twice.
    const QString notLive
        = QStringLiteral(
              "  AND NOT EXISTS (SELECT pr_pr_id FROM tbl_print_proccess_list WHERE pr_pr_id=")
        + id(pr_pr_id) + QStringLiteral(");");
    // The check holds because reportCopy inserts the list row last: the grid and param copies
    // still see the live list as it was before this batch. The list copy has no check of its own;
    // INSERT IGNORE keeps a live row already there.
    QStringList lines
        = reportCopy(QString(), QStringLiteral("_done"),
                     { QStringLiteral("  pr_pr_gr_list_id=") + id(pr_pr_id), notLive },
                     { QStringLiteral("  pr_pr_pa_list_id=") + id(pr_pr_id), notLive },
                     { QStringLiteral("  pr_pr_id=") + id(pr_pr_id) + QStringLiteral(";") });
    // reportCopy supplies only the "COMMIT;", so the transaction is opened here.
    lines.prepend(QStringLiteral("BEGIN;"));
    return lines;
}

QStringList reportReset()
{
    // Empties the live and the archive report tables alike; no "BEGIN;" or "COMMIT;".
    return { QStringLiteral("TRUNCATE tbl_print_proccess_grid;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_param;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_list;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_grid_done;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_param_done;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_list_done;") };
}

QStringList orderPrintedMark(qint64 res_pr_lst_id, const QList<qint64>& itemIds)
{
    // The order row is always marked; items only by the ids given, and only within this order. For
    // order 77 and items {5, 6} the last condition line is "  AND res_pr_det_id IN (5,6);".
    QStringList lines { QStringLiteral("BEGIN;"),
                        QStringLiteral("UPDATE tbl_print_proccess_res_list"),
                        QStringLiteral("SET res_pr_lst_printed=1"),
                        QStringLiteral("WHERE res_pr_lst_id=") + id(res_pr_lst_id)
                            + QStringLiteral(";") };
    // With no item ids the items UPDATE is left out and only the order row is marked.
    if (!itemIds.isEmpty())
        lines << QStringLiteral("UPDATE tbl_print_proccess_res_items")
              << QStringLiteral("SET res_pr_det_printed=1")
              << QStringLiteral("WHERE res_pr_det_list_id=") + id(res_pr_lst_id)
              << QStringLiteral("  AND res_pr_det_id IN (%1);").arg(idList(itemIds));
    lines << QStringLiteral("COMMIT;");
    return lines;
}

QStringList orderItemsPrintedMark(const QList<qint64>& itemIds)
{
    // Items are picked by id alone, with no order condition.
    return { QStringLiteral("BEGIN;"), QStringLiteral("UPDATE tbl_print_proccess_res_items"),
             QStringLiteral("SET res_pr_det_printed=1"),
             QStringLiteral("WHERE res_pr_det_id IN (%1);").arg(idList(itemIds)),
             QStringLiteral("COMMIT;") };
}

QString archivedOrders(const QList<qint64>& ids)
{
    // One query joined with newlines and without a ";"; its columns come back in
    // orderListColumns() order.
    QStringList lines { QStringLiteral("SELECT") };
    appendColumns(lines, orderListColumns(), QString());
    lines << QStringLiteral("FROM tbl_print_proccess_res_list_done")
          << QStringLiteral("WHERE res_pr_lst_id IN (%1)").arg(idList(ids));
    return lines.join(QLatin1Char('\n'));
}

QStringList orderArchive()
{
    // Items are archived by their own printed flag and order rows by theirs, so an order's
    // unprinted items stay in the live table. Items go first, then order rows through INSERT
    // IGNORE. res_pr_det_printed is not among the copied columns.
    QStringList lines;
    lines << QStringLiteral("INSERT INTO tbl_print_proccess_res_items_done(");
    appendColumns(lines, orderItemColumns(), QStringLiteral(")"));
    lines << QStringLiteral("SELECT");
    appendColumns(lines, orderItemColumns(), QString());
    lines << QStringLiteral("FROM tbl_print_proccess_res_items") << QStringLiteral("WHERE")
          << QStringLiteral("  res_pr_det_printed=1;");
    lines << QString();
    lines << QStringLiteral("INSERT IGNORE INTO tbl_print_proccess_res_list_done(");
    appendColumns(lines, orderListColumns(), QStringLiteral(")"));
    lines << QStringLiteral("SELECT");
    appendColumns(lines, orderListColumns(), QString());
    lines << QStringLiteral("FROM tbl_print_proccess_res_list") << QStringLiteral("WHERE")
          << QStringLiteral("  res_pr_lst_printed=1;");
    lines << QStringLiteral("COMMIT;");
    return lines;
}

QStringList orderPurge()
{
    // Items before order rows; the "COMMIT;" ends the whole batch when joined with orderArchive.
    return { QStringLiteral("DELETE FROM tbl_print_proccess_res_items"),
             QStringLiteral("WHERE res_pr_det_printed=1;"),
             QStringLiteral("DELETE FROM tbl_print_proccess_res_list"),
             QStringLiteral("WHERE res_pr_lst_printed=1;"), QStringLiteral("COMMIT;") };
}

QStringList orderReset()
{
    // Empties the live and archive kitchen tables; runs outside any transaction.
    return { QStringLiteral("TRUNCATE tbl_print_proccess_res_items;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_res_list;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_res_items_done;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_res_list_done;") };
}

QStringList orderTicketRequeue(qint64 res_pr_lst_id, qint64 printerId, qint64 groupId)
{
    // Only the archived items of this order, printer and group are copied; they also stay in
    // "_done". The order row comes back through INSERT IGNORE, so a live one is kept. The printed
    // flag is not copied, so the items take res_pr_det_printed's table default.
    QStringList lines { QStringLiteral("BEGIN;") };
    lines << QStringLiteral("INSERT INTO tbl_print_proccess_res_items(");
    appendColumns(lines, orderItemColumns(), QStringLiteral(")"));
    lines << QStringLiteral("SELECT");
    appendColumns(lines, orderItemColumns(), QString());
    lines << QStringLiteral("FROM tbl_print_proccess_res_items_done") << QStringLiteral("WHERE")
          << QStringLiteral("  res_pr_det_list_id=") + id(res_pr_lst_id)
          << QStringLiteral("  AND res_pr_det_printer_id=") + id(printerId)
          << QStringLiteral("  AND res_pr_det_pr_group_id=") + id(groupId) + QStringLiteral(";");
    lines << QString();
    lines << QStringLiteral("INSERT IGNORE INTO tbl_print_proccess_res_list(");
    appendColumns(lines, orderListColumns(), QStringLiteral(")"));
    lines << QStringLiteral("SELECT");
    appendColumns(lines, orderListColumns(), QString());
    lines << QStringLiteral("FROM tbl_print_proccess_res_list_done") << QStringLiteral("WHERE")
          << QStringLiteral("  res_pr_lst_id=") + id(res_pr_lst_id) + QStringLiteral(";");
    lines << QStringLiteral("COMMIT;");
    return lines;
}

QString reportArchiveExpiredIds(const QDate& before, int limit)
{
    return expiredIds(QStringLiteral("pr_pr_id"), QStringLiteral("tbl_print_proccess_list_done"),
                      QStringLiteral("pr_pr_date"), before, limit);
}

QStringList reportArchiveDelete(const QList<qint64>& ids)
{
    // The id list is built once and used in all three DELETEs, children before the list row, so a
    // failed batch leaves no list row without its children.
    const QString in = idList(ids);
    return { QStringLiteral("BEGIN;"),
             QStringLiteral("DELETE FROM tbl_print_proccess_grid_done"),
             QStringLiteral("WHERE pr_pr_gr_list_id IN (%1);").arg(in),
             QStringLiteral("DELETE FROM tbl_print_proccess_param_done"),
             QStringLiteral("WHERE pr_pr_pa_list_id IN (%1);").arg(in),
             QStringLiteral("DELETE FROM tbl_print_proccess_list_done"),
             QStringLiteral("WHERE pr_pr_id IN (%1);").arg(in),
             QStringLiteral("COMMIT;") };
}

QString orderArchiveExpiredIds(const QDate& before, int limit)
{
    return expiredIds(QStringLiteral("res_pr_lst_id"),
                      QStringLiteral("tbl_print_proccess_res_list_done"),
                      QStringLiteral("res_pr_lst_date"), before, limit);
}

QStringList orderArchiveDelete(const QList<qint64>& ids)
{
    // As for report jobs: items first, then the order rows, one id list for both.
    const QString in = idList(ids);
    return { QStringLiteral("BEGIN;"),
             QStringLiteral("DELETE FROM tbl_print_proccess_res_items_done"),
             QStringLiteral("WHERE res_pr_det_list_id IN (%1);").arg(in),
             QStringLiteral("DELETE FROM tbl_print_proccess_res_list_done"),
             QStringLiteral("WHERE res_pr_lst_id IN (%1);").arg(in),
             QStringLiteral("COMMIT;") };
}

QStringList reportArchiveAndPurge()
{
    // A job archived again after Re-Print replaces its archived child rows instead of adding a
    // further copy of them; its list row is kept by the INSERT IGNORE.
    const QString printedJobs
        = QStringLiteral("  SELECT pr_pr_id FROM tbl_print_proccess_list WHERE pr_pr_printed=1);");
    const QStringList replaced { QStringLiteral("DELETE FROM tbl_print_proccess_grid_done"),
                                 QStringLiteral("WHERE pr_pr_gr_list_id IN ("),
                                 printedJobs,
                                 QStringLiteral("DELETE FROM tbl_print_proccess_param_done"),
                                 QStringLiteral("WHERE pr_pr_pa_list_id IN ("),
                                 printedJobs,
                                 QString() };
    // batch.mid(0, 1) is the "BEGIN;", so the deletions run inside the transaction and before the
    // archive's INSERTs: BEGIN, the two DELETEs, the archive copies, the purge, COMMIT. The list
    // row is not deleted; INSERT IGNORE leaves it as it was.
    const QStringList batch = inOneTransaction(reportArchive(), reportPurge());
    return batch.mid(0, 1) + replaced + batch.mid(1);
}

QStringList orderArchiveAndPurge()
{
    // Unlike the report batch, archived items are not deleted first: the items INSERT adds to what
    // "_done" already holds.
    return inOneTransaction(orderArchive(), orderPurge());
}

} // namespace QueueStatements
