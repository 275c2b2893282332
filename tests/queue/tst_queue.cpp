// The queue statements, line for line.

#include "db/MyAccess.h"
#include "queue/QueueStatements.h"

#include <QtTest>

using namespace QueueStatements;

// Each slot checks batches from QueueStatements as lists of lines, so any change of wording,
// spacing or line order in a statement shows up here even where the SQL would mean the same.
class TestQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineCounts_data();
    void lineCounts();
    void reportArchiveLineForLine();
    void requeueMirrorsArchive();
    void orderArchiveColumns();
    void safeToRepeat_data();
    void safeToRepeat();
};

// Each row gives a batch, its line count and its last line. For reportPrintedMark(7), BEGIN, three
// UPDATEs of three lines each and COMMIT make 1 + 9 + 1 = 11, the list spelled out in
// reportArchiveLineForLine.
void TestQueue::lineCounts_data()
{
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("last");
    QTest::newRow("report mark") << reportPrintedMark(7) << 11 << "COMMIT;";
    QTest::newRow("report archive") << reportArchive() << 56 << "COMMIT;";
    QTest::newRow("report purge") << reportPurge() << 7 << "COMMIT;";
    QTest::newRow("report re-queue") << reportRequeue(7) << 59 << "COMMIT;";
    // The reset batches end with a TRUNCATE of a done table, not with COMMIT.
    QTest::newRow("report reset") << reportReset() << 6 << "TRUNCATE tbl_print_proccess_list_done;";
    // Two item ids take the order mark from the 5 lines of the empty list to 9, and the empty list
    // still yields a batch that ends in COMMIT.
    QTest::newRow("order mark") << orderPrintedMark(7, { 70, 71 }) << 9 << "COMMIT;";
    QTest::newRow("order mark, no items") << orderPrintedMark(7, {}) << 5 << "COMMIT;";
    QTest::newRow("addition mark") << orderItemsPrintedMark({ 70 }) << 5 << "COMMIT;";
    QTest::newRow("order archive") << orderArchive() << 74 << "COMMIT;";
    QTest::newRow("order purge") << orderPurge() << 5 << "COMMIT;";
    QTest::newRow("order reset") << orderReset() << 4
                                 << "TRUNCATE tbl_print_proccess_res_list_done;";
}

// Only the size and the last line are compared here; the text of the lines is checked by the slots
// below.
void TestQueue::lineCounts()
{
    QFETCH(QStringList, batch);
    QFETCH(int, lines);
    QFETCH(QString, last);
    QCOMPARE(batch.size(), lines);
    QCOMPARE(batch.last(), last);
}

// The archive copies only rows flagged printed=1 into the three _done tables. It starts straight
// with the first INSERT, with no BEGIN line, and ends with COMMIT. Spacing is compared exactly, so
// the indented SELECT of the first two statements and the unindented one of the third must stay as
// they are.
void TestQueue::reportArchiveLineForLine()
{
    const QStringList expected { "INSERT INTO tbl_print_proccess_grid_done(",
                                 "  pr_pr_gr_list_id,",
                                 "  pr_pr_gr_rec_id,",
                                 "  pr_pr_gr_field_name,",
                                 "  pr_pr_gr_field_value)",
                                 "  SELECT",
                                 "  pr_pr_gr_list_id,",
                                 "  pr_pr_gr_rec_id,",
                                 "  pr_pr_gr_field_name,",
                                 "  pr_pr_gr_field_value",
                                 "FROM tbl_print_proccess_grid",
                                 "WHERE",
                                 "  pr_pr_gr_printed=1;",
                                 "",
                                 "INSERT INTO tbl_print_proccess_param_done(",
                                 "  pr_pr_pa_list_id,",
                                 "  pr_pr_pa_param_guid,",
                                 "  pr_pr_pa_param_value)",
                                 "  SELECT",
                                 "  pr_pr_pa_list_id,",
                                 "  pr_pr_pa_param_guid,",
                                 "  pr_pr_pa_param_value",
                                 "FROM tbl_print_proccess_param",
                                 "WHERE",
                                 "  pr_pr_pa_printed=1;",
                                 "",
                                 "INSERT IGNORE INTO tbl_print_proccess_list_done(",
                                 "  pr_pr_id,",
                                 "  pr_pr_report_id,",
                                 "  pr_pr_source_type,",
                                 "  pr_pr_lang_id,",
                                 "  pr_pr_user_id,",
                                 "  pr_pr_user_name,",
                                 "  pr_pr_printer,",
                                 "  pr_pr_computer,",
                                 "  pr_pr_db_name,",
                                 "  pr_pr_comment,",
                                 "  pr_pr_date,",
                                 "  pr_pr_time)",
                                 "SELECT",
                                 "  pr_pr_id,",
                                 "  pr_pr_report_id,",
                                 "  pr_pr_source_type,",
                                 "  pr_pr_lang_id,",
                                 "  pr_pr_user_id,",
                                 "  pr_pr_user_name,",
                                 "  pr_pr_printer,",
                                 "  pr_pr_computer,",
                                 "  pr_pr_db_name,",
                                 "  pr_pr_comment,",
                                 "  pr_pr_date,",
                                 "  pr_pr_time",
                                 "FROM tbl_print_proccess_list",
                                 "WHERE",
                                 "  pr_pr_printed=1;",
                                 "COMMIT;" };
    QCOMPARE(reportArchive(), expected);
    // An id above the 32-bit signed range must come out digit for digit in all three WHERE
    // clauses.
    QCOMPARE(reportPrintedMark(2147483648),
             QStringList({ "BEGIN;", "UPDATE tbl_print_proccess_grid", "SET pr_pr_gr_printed=1",
                           "WHERE pr_pr_gr_list_id=2147483648;", "UPDATE tbl_print_proccess_param",
                           "SET pr_pr_pa_printed=1", "WHERE pr_pr_pa_list_id=2147483648;",
                           "UPDATE tbl_print_proccess_list", "SET pr_pr_printed=1",
                           "WHERE pr_pr_id=2147483648;", "COMMIT;" }));
}

// Re-queue copies one id from the _done tables back into the live ones, reusing the archive's
// column lines. Its BEGIN shifts the grid block by one index against the archive, and each guard
// line adds one more, so the param block is shifted by two and the list block by three.
void TestQueue::requeueMirrorsArchive()
{
    const QStringList archive = reportArchive();
    const QStringList requeue = reportRequeue(12);
    // The grid and param copies carry this guard, so they add no rows while id 12 is still in the
    // live list; the list copy has no such line and uses INSERT IGNORE instead.
    const QString notLive = QStringLiteral(
        "  AND NOT EXISTS (SELECT pr_pr_id FROM tbl_print_proccess_list WHERE pr_pr_id=12);");
    QCOMPARE(requeue.at(0), QStringLiteral("BEGIN;"));
    QCOMPARE(requeue.at(1), QStringLiteral("INSERT INTO tbl_print_proccess_grid("));
    QCOMPARE(requeue.mid(2, 9), archive.mid(1, 9));
    QCOMPARE(requeue.mid(11, 4),
             QStringList({ "FROM tbl_print_proccess_grid_done", "WHERE", "  pr_pr_gr_list_id=12",
                           notLive }));
    QCOMPARE(requeue.at(16), QStringLiteral("INSERT INTO tbl_print_proccess_param("));
    QCOMPARE(requeue.mid(17, 7), archive.mid(15, 7));
    QCOMPARE(requeue.mid(24, 4),
             QStringList({ "FROM tbl_print_proccess_param_done", "WHERE", "  pr_pr_pa_list_id=12",
                           notLive }));
    QCOMPARE(requeue.at(29), QStringLiteral("INSERT IGNORE INTO tbl_print_proccess_list("));
    QCOMPARE(requeue.mid(30, 25), archive.mid(27, 25));
    QCOMPARE(
        requeue.mid(55, 4),
        QStringList({ "FROM tbl_print_proccess_list_done", "WHERE", "  pr_pr_id=12;", "COMMIT;" }));
}

void TestQueue::orderArchiveColumns()
{
    const QStringList batch = orderArchive();
    QCOMPARE(batch.at(1), QStringLiteral("  res_pr_det_list_id,"));
    QCOMPARE(batch.at(10), QStringLiteral("  res_pr_det_pr_group_id)"));
    QCOMPARE(batch.at(11), QStringLiteral("SELECT"));
    QCOMPARE(batch.at(21), QStringLiteral("  res_pr_det_pr_group_id"));
    QCOMPARE(batch.at(26), QStringLiteral("INSERT IGNORE INTO tbl_print_proccess_res_list_done("));
    QCOMPARE(batch.at(47), QStringLiteral("  res_pr_lst_printer_path)"));
    QCOMPARE(batch.at(69), QStringLiteral("  res_pr_lst_printer_path"));
    QCOMPARE(
        batch.mid(70, 3),
        QStringList({ "FROM tbl_print_proccess_res_list", "WHERE", "  res_pr_lst_printed=1;" }));
    // The printed flag appears only in the WHERE, never as a copied column. With the trailing
    // comma, the search matches column lines and not the WHERE line, which ends in =1;.
    QVERIFY(!batch.join(QLatin1Char('\n')).contains(QLatin1String("res_pr_lst_printed,")));
}

void TestQueue::safeToRepeat_data()
{
    // Whether a batch may run again on a new session after its first one was lost: the batches
    // of every tick are one transaction each; the operator's commands are not repeated.
    QTest::addColumn<QStringList>("batch");
    QTest::addColumn<bool>("safe");
    QTest::newRow("report mark") << reportPrintedMark(7) << true;
    QTest::newRow("order mark") << orderPrintedMark(7, { 70, 71 }) << true;
    QTest::newRow("addition mark") << orderItemsPrintedMark({ 70, 71 }) << true;
    QTest::newRow("report archive and purge") << reportArchiveAndPurge() << true;
    QTest::newRow("order archive and purge") << orderArchiveAndPurge() << true;
    // The same archive lines are judged unsafe alone and safe inside reportArchiveAndPurge, so
    // IsSafeToRepeat is tested on whole batches, not on statements one by one.
    QTest::newRow("report archive alone") << reportArchive() << false;
    QTest::newRow("report re-queue") << reportRequeue(7) << true;
    // Both reset batches, which end in TRUNCATE rather than COMMIT, must be judged unsafe to
    // repeat.
    QTest::newRow("report reset") << reportReset() << false;
    QTest::newRow("order reset") << orderReset() << false;
    QTest::newRow("report archive delete") << reportArchiveDelete({ 1, 2 }) << true;
    QTest::newRow("order archive delete") << orderArchiveDelete({ 3 }) << true;
}

void TestQueue::safeToRepeat()
{
    QFETCH(QStringList, batch);
    QFETCH(bool, safe);
    // The lines are joined with CRLF, so IsSafeToRepeat is checked on one text with Windows line
    // ends rather than on the list.
    QCOMPARE(IsSafeToRepeat(batch.join(QStringLiteral("\r\n"))), safe);
}

// Creates a QCoreApplication, with no GUI, before running the slots.
QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
