// Archive retention on the test server: archived jobs and orders older than the days kept go with
// their child rows, in batches spread over ticks; recent and dateless rows stay; off by default.

#include "TestSupport.h"
#include "db/MyAccess.h"
#include "queue/ArchiveRetention.h"
#include "queue/QueueStatements.h"

#include <QtTest>

using namespace TestSupport;

namespace {

// Today, for the test: 30 days kept means rows dated before 2026-05-31 go.
const QDate kToday(2026, 6, 30);

} // namespace

class TestArchiveRetention : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void configuredDays_data();
    void configuredDays();
    void oldRowsGoWithTheirChildren();
    void offDeletesNothing();

private:
    // Archived report jobs and kitchen orders with one parameter, two cells or two items each.
    void fill(TMyConnection& c) const;
    QStringList ids(TMyConnection& c, const QString& sql) const;
};

void TestArchiveRetention::configuredDays_data()
{
    QTest::addColumn<QStringList>("config");
    QTest::addColumn<int>("days");
    QTest::newRow("no section: off") << QStringList() << 0;
    QTest::newRow("30 days") << QStringList { "[archive]", "keep_days=30" } << 30;
    QTest::newRow("0: off") << QStringList { "[archive]", "keep_days=0" } << 0;
    QTest::newRow("not a number: off") << QStringList { "[archive]", "keep_days=month" } << 0;
    QTest::newRow("negative: off") << QStringList { "[archive]", "keep_days=-3" } << 0;
}

void TestArchiveRetention::configuredDays()
{
    QFETCH(QStringList, config);
    QFETCH(int, days);
    ProgramFolder folder;
    folder.writeConfig(config);
    QCOMPARE(ArchiveRetention::configuredDays(folder.path()), days);
}

void TestArchiveRetention::fill(TMyConnection& c) const
{
    c.ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    // Jobs 1-3 and order 10 are old; 4 and 11 on the last day kept; 5 and 12 without a date.
    const QList<QPair<int, QString>> jobs { { 1, "'2026-01-02'" },
                                            { 2, "'2026-05-30'" },
                                            { 3, "'2025-12-31'" },
                                            { 4, "'2026-05-31'" },
                                            { 5, "NULL" } };
    for (const auto& [id, date] : jobs)
        c.ExecuteText(
            QStringLiteral(
                "INSERT INTO tbl_print_proccess_list_done(pr_pr_id, pr_pr_date) VALUES (%1, %2);"
                "INSERT INTO tbl_print_proccess_param_done(pr_pr_pa_list_id, pr_pr_pa_param_value)"
                " VALUES (%1, 'p%1');"
                "INSERT INTO tbl_print_proccess_grid_done(pr_pr_gr_list_id, pr_pr_gr_field_value)"
                " VALUES (%1, 'g%1'), (%1, 'h%1')")
                .arg(id)
                .arg(date));
    const QList<QPair<int, QString>> orders { { 10, "'2024-02-29'" },
                                              { 11, "'2026-05-31'" },
                                              { 12, "NULL" } };
    for (const auto& [id, date] : orders)
        c.ExecuteText(QStringLiteral("INSERT INTO tbl_print_proccess_res_list_done(res_pr_lst_id,"
                                     " res_pr_lst_date) VALUES (%1, %2);"
                                     "INSERT INTO tbl_print_proccess_res_items_done("
                                     "res_pr_det_list_id, res_pr_det_item_name)"
                                     " VALUES (%1, 'a'), (%1, 'b')")
                          .arg(id)
                          .arg(date));
}

QStringList TestArchiveRetention::ids(TMyConnection& c, const QString& sql) const
{
    TMyQuery q;
    q.Connection = &c;
    q.SQL << sql;
    q.Open();
    QStringList result;
    for (q.First(); !q.Eof(); q.Next())
        result << q.Fields(0)->AsString();
    return result;
}

void TestArchiveRetention::oldRowsGoWithTheirChildren()
{
    ZENTARO_REQUIRE_MYSQL();
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    fill(*c);
    // Two ids a batch and no time to spare: one batch a tick, and a pass goes on over ticks.
    ArchiveRetention retention(30, 2, 0);
    QVERIFY(retention.enabled());
    QCOMPARE(retention.tick(c.get(), kToday), 2); // jobs 1 and 3, or 1 and 2
    QCOMPARE(retention.tick(c.get(), kToday), 1); // the last old job; the orders wait
    QCOMPARE(retention.tick(c.get(), kToday), 1); // order 10: the pass is over
    const auto children = [&](const QString& column, const QString& table) {
        return ids(*c, QStringLiteral("SELECT DISTINCT %1 FROM %2 ORDER BY 1").arg(column, table));
    };
    QCOMPARE(children("pr_pr_id", "tbl_print_proccess_list_done"), QStringList({ "4", "5" }));
    QCOMPARE(children("pr_pr_pa_list_id", "tbl_print_proccess_param_done"),
             QStringList({ "4", "5" }));
    QCOMPARE(children("pr_pr_gr_list_id", "tbl_print_proccess_grid_done"),
             QStringList({ "4", "5" }));
    QCOMPARE(ids(*c, "SELECT COUNT(*) FROM tbl_print_proccess_grid_done"), QStringList({ "4" }));
    QCOMPARE(children("res_pr_lst_id", "tbl_print_proccess_res_list_done"),
             QStringList({ "11", "12" }));
    QCOMPARE(children("res_pr_det_list_id", "tbl_print_proccess_res_items_done"),
             QStringList({ "11", "12" }));

    // The next pass waits an hour: rows that became old meanwhile stay until then.
    QCOMPARE(retention.tick(c.get(), kToday.addDays(1)), 0);
    QCOMPARE(children("pr_pr_id", "tbl_print_proccess_list_done"), QStringList({ "4", "5" }));
    // A new instance (the next start) deletes them in one tick when time allows.
    ArchiveRetention next(30, 500, 60000);
    QCOMPARE(next.tick(c.get(), kToday.addDays(1)), 2);
    QCOMPARE(children("pr_pr_id", "tbl_print_proccess_list_done"), QStringList({ "5" }));
    QCOMPARE(children("res_pr_lst_id", "tbl_print_proccess_res_list_done"), QStringList({ "12" }));
}

void TestArchiveRetention::offDeletesNothing()
{
    ZENTARO_REQUIRE_MYSQL();
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    fill(*c);
    ProgramFolder folder; // no [archive] section
    ArchiveRetention retention(ArchiveRetention::configuredDays(folder.path()));
    QVERIFY(!retention.enabled());
    QCOMPARE(retention.tick(c.get(), kToday.addYears(10)), 0);
    QCOMPARE(ids(*c, "SELECT COUNT(*) FROM tbl_print_proccess_list_done"), QStringList({ "5" }));
    QCOMPARE(ids(*c, "SELECT COUNT(*) FROM tbl_print_proccess_res_items_done"),
             QStringList({ "6" }));
}

QTEST_GUILESS_MAIN(TestArchiveRetention)
#include "tst_archive_retention.moc"
