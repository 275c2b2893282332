// The SQL helpers: the dialect rewrite, batches through RunSQL, single values, backslashes and
// transactions, on the MariaDB test server and on SQLite files.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_SQL.h"
#include "db/utils_database.h"
#include "queue/QueueStatements.h"
#include "util/Error.h"

#include <QFile>
#include <QtTest>

using namespace TestSupport;

// Three groups: the rewrite checks need no database, the MariaDB group needs the test server, and
// the SQLite group runs on database files inside a temporary program folder.
class TestSqlHelpers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rewrite_data();
    void rewrite();
    void rewriteKeepsLineList();
    void blankBatchSendsNothing();
    // MariaDB
    void backslashesOnMysql();
    void singleValues();
    void truncateBatchRunsUnchanged();
    void batchErrorReachesCaller();
    // SQLite
    void sqliteFilesStayInTheirFolder_data();
    void sqliteFilesStayInTheirFolder();
    void sqliteBatch();
    void sqliteArchiveBatches();
    void sqliteFailedBatchIsRolledBack();
    void sqliteCommitOnlyBatch();
    void sqliteBackslashRules();
    void sqliteTypes();
};

// GetSQLFormat rewrites text for the named provider: on MySQL only the upper-case DXATE( and
// TXIME( markers change; on SQLite the markers, several MariaDB functions, dual, _rowid, TRUNCATE,
// INSERT IGNORE and the BEGIN; and COMMIT; lines are translated. Matches are case-sensitive plain
// text.
void TestSqlHelpers::rewrite_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("mysql markers") << "MySQL"
                                   << "SELECT DXATE(d), TXIME(t) FROM x"
                                   << "SELECT DATE(d), TIME(t) FROM x";
    QTest::newRow("mysql keeps the rest") << "MySQL"
                                          << "TRUNCATE a; SELECT CURDATE() FROM dual; COMMIT;"
                                          << "TRUNCATE a; SELECT CURDATE() FROM dual; COMMIT;";
    // Only the upper-case marker is replaced; dxate(a) is left as written.
    QTest::newRow("mysql lower-case marker passes the test, stays") << "MySQL"
                                                                    << "dxate(a) DXATE(b)"
                                                                    << "dxate(a) DATE(b)";
    QTest::newRow("sqlite markers") << "SQLite"
                                    << "DXATE(d) TXIME(t)"
                                    << "MYSQLDATE(d) MYSQLTIME(t)";
    // BEGIN; and COMMIT; are dropped, but their line breaks stay, so the CRLF layout of the batch
    // is kept.
    QTest::newRow("sqlite begin and commit removed") << "SQLite"
                                                     << "BEGIN;\r\nUPDATE a SET b=1;\r\nCOMMIT;\r\n"
                                                     << "\r\nUPDATE a SET b=1;\r\n\r\n";
    // GROUP_CONCAT's SEPARATOR keyword becomes a second argument, and SPACE(1) becomes a literal
    // single space.
    QTest::newRow("sqlite functions")
        << "SQLite"
        << "SELECT CHAR_LENGTH(a), GROUP_CONCAT(a SEPARATOR '-'), CURDATE(), CURTIME(), SPACE(1)"
        << "SELECT LENGTH(a), GROUP_CONCAT(a , '-'), DATE('NOW','LOCALTIME'), "
           "TIME('NOW','LOCALTIME'), ' '";
    QTest::newRow("sqlite lower-case curdate stays") << "SQLite"
                                                     << "SELECT curdate()"
                                                     << "SELECT curdate()";
    // dual and DUAL are replaced, Dual is not.
    QTest::newRow("sqlite dual both cases, mixed stays")
        << "SQLite"
        << "FROM dual; FROM DUAL; FROM Dual"
        << "FROM tbl_sqlite_def; FROM tbl_sqlite_def; FROM Dual";
    QTest::newRow("sqlite _rowid and truncate") << "SQLite"
                                                << "SELECT _rowid FROM t; TRUNCATE t;"
                                                << "SELECT rowid FROM t; DELETE FROM t;";
    QTest::newRow("sqlite insert ignore") << "SQLite"
                                          << "INSERT IGNORE INTO t"
                                          << "INSERT OR IGNORE INTO t";
    QTest::newRow("mysql insert ignore stays") << "MySQL"
                                               << "INSERT IGNORE INTO t"
                                               << "INSERT IGNORE INTO t";
    // The dual replacement is plain text, so it matches inside longer words: individual keeps
    // "indivi" and its trailing "dual" becomes tbl_sqlite_def.
    QTest::newRow("sqlite rewrites inside names too") << "SQLite"
                                                      << "SELECT individual FROM t"
                                                      << "SELECT indivitbl_sqlite_def FROM t";
}

void TestSqlHelpers::rewrite()
{
    QFETCH(QString, provider);
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(GetSQLFormat(in, provider), out);
}

// The list overload rewrites each line in place for the connection's ProviderName; COMMIT; becomes
// an empty line instead of being removed, so the list keeps three entries.
void TestSqlHelpers::rewriteKeepsLineList()
{
    TMyConnection c;
    c.ProviderName = QStringLiteral("SQLite");
    QStringList sql { QStringLiteral("TRUNCATE a;"), QStringLiteral("TRUNCATE b;"),
                      QStringLiteral("COMMIT;") };
    GetSQLFormat(sql, &c);
    QCOMPARE(sql, QStringList({ "DELETE FROM a;", "DELETE FROM b;", "" }));
}

// RunSQL returns without connecting when every line is blank or the list is empty.
void TestSqlHelpers::blankBatchSendsNothing()
{
    // No connection is ever opened for a blank batch: this one could not connect at all.
    ProgramFolder folder;
    TMyConnection c;
    c.ProviderName = QStringLiteral("MySQL");
    // Names under .invalid never resolve, so any connect attempt would fail.
    c.Server = QStringLiteral("host.invalid");
    RunSQL({ QStringLiteral("  "), QString(), QStringLiteral("\t") }, false, &c, true);
    RunSQL({}, false, &c, true);
    QVERIFY(!c.Connected());
}

// With the last argument true RunSQL doubles each backslash before sending; with false the text
// goes as written and MariaDB reads the backslash as an escape. MyQryGetValue doubles as well, so
// 'a\b' reaches MariaDB as 'a\\b' and comes back as a\b.
void TestSqlHelpers::backslashesOnMysql()
{
    ZENTARO_REQUIRE_MYSQL();
    ProgramFolder folder;
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    RunSQL({ QStringLiteral("CREATE TABLE s(v VARCHAR(20));") }, false, c.get(), true);
    // 'C:\temp' is sent as 'C:\\temp', so the stored text keeps its backslash.
    RunSQL({ QStringLiteral("INSERT INTO s VALUES ('C:\\temp');"), QStringLiteral("COMMIT;") },
           false, c.get(), true);
    // MyQryGetValue returns the first column of the first row, or the default when nothing comes
    // back.
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT v FROM s") }, QVariant(), false, c.get()).toString(),
        QStringLiteral("C:\\temp"));
    // Without the doubling MariaDB reads "\t" as a tab.
    RunSQL({ QStringLiteral("DELETE FROM s; INSERT INTO s VALUES ('C:\\temp');") }, false, c.get(),
           false);
    // Here \t was read as a tab, so the stored text is C, colon, a tab, then emp.
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT v FROM s") }, QVariant(), false, c.get()).toString(),
        QStringLiteral("C:\temp"));
    // ReturnSQLValue always doubles: a backslash in a literal reaches the server as one.
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT 'a\\b'") }, QVariant(), false, c.get()).toString(),
        QStringLiteral("a\\b"));
}

// MyQryGetValue returns the default for no row and for NULL; with two columns it returns a list,
// putting the default in place of each NULL or missing value.
void TestSqlHelpers::singleValues()
{
    ZENTARO_REQUIRE_MYSQL();
    ProgramFolder folder;
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    RunSQL({ QStringLiteral("CREATE TABLE v(id INT, t VARCHAR(10), n INT);"),
             QStringLiteral("INSERT INTO v VALUES (1, 'x', NULL);") },
           false, c.get());
    const QVariant def(QStringLiteral("default"));
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT t FROM v WHERE id=2") }, def, false, c.get()),
             def);
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT n FROM v") }, def, false, c.get()), def);
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT t FROM v") }, def, false, c.get()),
             QVariant(QStringLiteral("x")));
    // The mapping rule makes INT come back as a 64-bit integer.
    const QVariant id = MyQryGetValue({ QStringLiteral("SELECT id FROM v") }, def, false, c.get());
    QCOMPARE(id.typeId(), QMetaType::LongLong); // INT after the mapping rule
    QCOMPARE(id.toLongLong(), 1);
    const QVariant pair
        = MyQryGetValue({ QStringLiteral("SELECT t, n FROM v") }, def, false, c.get());
    // n is NULL, so its slot holds the default.
    QCOMPARE(pair.toList(), QVariantList({ QStringLiteral("x"), def }));
    const QVariant none
        = MyQryGetValue({ QStringLiteral("SELECT t, n FROM v WHERE id=9") }, def, false, c.get());
    // No row matches, so both columns take the default.
    QCOMPARE(none.toList(), QVariantList({ def, def }));
    // DXATE( reaches MariaDB as DATE(.
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT DXATE('2024-03-05 10:00:00')") }, def, false,
                           c.get())
                 .toDate(),
             QDate(2024, 3, 5));
}

// TRUNCATE needs no translation on MariaDB; the batch of six must empty both queue tables that
// were given a row.
void TestSqlHelpers::truncateBatchRunsUnchanged()
{
    ZENTARO_REQUIRE_MYSQL();
    ProgramFolder folder;
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    // The schema file creates the queue tables the batch truncates.
    c->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    c->ExecuteText(QStringLiteral(
        "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id) VALUES (1, 1);"
        "INSERT INTO tbl_print_proccess_list_done(pr_pr_id, pr_pr_report_id) VALUES (2, 1);"));
    RunSQL({ QStringLiteral("TRUNCATE tbl_print_proccess_grid;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_param;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_list;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_grid_done;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_param_done;"),
             QStringLiteral("TRUNCATE tbl_print_proccess_list_done;") },
           false, c.get(), true);
    // The sum of both counts is 0 only if both TRUNCATEs reached the server.
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT (SELECT COUNT(*) FROM tbl_print_proccess_list) + "
                                       "(SELECT COUNT(*) FROM tbl_print_proccess_list_done)") },
                      0, false, c.get())
            .toInt(),
        0);
}

// An error in a middle statement of a batch is raised to the caller with the server's message,
// here naming the missing column nope.
void TestSqlHelpers::batchErrorReachesCaller()
{
    ZENTARO_REQUIRE_MYSQL();
    ProgramFolder folder;
    ScratchDatabase db;
    auto c = testServerConnection(db.name());
    try {
        RunSQL({ QStringLiteral("CREATE TABLE e(n INT);"),
                 QStringLiteral("INSERT INTO e VALUES (1);"),
                 QStringLiteral("UPDATE e SET nope=1;"), QStringLiteral("COMMIT;") },
               false, c.get(), true);
        QFAIL("no error");
    } catch (const DatabaseError& e) {
        QVERIFY2(e.message().contains(QLatin1String("nope")), qPrintable(e.message()));
    }
    // The row from the INSERT before the failing UPDATE stays visible on this connection, so the
    // count is 1.
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM e") }, 0, false, c.get()).toInt(),
             1);
}

// A name is accepted only if its file stays in the SQLite data folder; a..b passes because the
// dots are not a path component, while parent references, absolute paths, backslashes, drive
// prefixes and the empty name are refused.
void TestSqlHelpers::sqliteFilesStayInTheirFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("plain") << "db_config" << true;
    QTest::newRow("with extension") << "company.sqlite" << true;
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("up and over") << "../../etc/passwd" << false;
    QTest::newRow("absolute") << "/tmp/x" << false;
    QTest::newRow("windows separators") << "..\\x" << false;
    QTest::newRow("drive") << "C:x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSqlHelpers::sqliteFilesStayInTheirFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    ProgramFolder folder(ProgramFolder::Sqlite);
    TMyConnection c;
    SeTMyConnectionConfig(&c, QString(), QString(), QString(), 0, false, false);
    // The name is checked on Connect, which raises for refused names.
    c.SetDatabase(name);
    if (accepted) {
        c.Connect();
        const QString file = TMyConnection::SqliteFileName(name);
        // An accepted name maps to a file under the folder's sqlite_data subfolder, which exists
        // after Connect.
        QVERIFY(file.startsWith(folder.path() + QStringLiteral("sqlite_data") + PathDelim()));
        QVERIFY(QFile::exists(file));
    } else {
        try {
            c.Connect();
            QFAIL("a name that leaves the folder was accepted");
        } catch (const DatabaseError& e) {
            QVERIFY(e.message().contains(QLatin1String("database name")));
        }
        // A refused name leaves the connection closed.
        QVERIFY(!c.Connected());
    }
}

void TestSqlHelpers::sqliteBatch()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    // The caller takes ownership of the returned connection, so it is held in a unique_ptr.
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    c->ExecuteText(schemaText(QStringLiteral("sqlite.sql")));
    // The UPDATE spans three list entries that RunSQL joins into one statement ending at the
    // semicolon on the WHERE line.
    RunSQL({ QStringLiteral(
                 "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_comment) VALUES (5, 'x');"),
             QStringLiteral("UPDATE tbl_print_proccess_list"),
             QStringLiteral("SET pr_pr_printed=1"), QStringLiteral("WHERE pr_pr_id=5;"),
             QStringLiteral("COMMIT;") },
           false, c.get(), true);
    // After the COMMIT; line the connection holds no open transaction.
    QVERIFY(!c->InTransaction());
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT pr_pr_printed FROM tbl_print_proccess_list") },
                           -1, false, c.get())
                 .toInt(),
             1);
    // TRUNCATE becomes DELETE FROM; the queue reset empties the table.
    RunSQL({ QStringLiteral("TRUNCATE tbl_print_proccess_list;") }, false, c.get(), true);
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_list") }, -1,
                           false, c.get())
                 .toInt(),
             0);
    // FROM dual is rewritten to tbl_sqlite_def, so this returns x only if that table holds a row.
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT 'x' FROM dual") }, QVariant(), false, c.get())
                 .toString(),
             QStringLiteral("x"));
}

void TestSqlHelpers::sqliteArchiveBatches()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    c->ExecuteText(schemaText(QStringLiteral("sqlite.sql")));
    c->ExecuteText(QStringLiteral("INSERT INTO tbl_print_proccess_list(pr_pr_id) VALUES (1);"
                                  "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, "
                                  "pr_pr_pa_param_guid) VALUES (1, 'g');"));
    // Printed, archived and re-queued three times: one copy of the job and its parameter stays.
    for (int round = 0; round < 3; ++round) {
        // Each round marks job 1 printed and archives it; the first two rounds then requeue it
        // twice.
        RunSQL(QueueStatements::reportPrintedMark(1), false, c.get(), true);
        RunSQL(QueueStatements::reportArchiveAndPurge(), false, c.get(), true);
        // No requeue after the third round, so the live list must end empty.
        if (round < 2) {
            // Requeued twice in a row; the final counts of 1 show that neither the double requeue
            // nor the repeated archiving multiplies the job or its parameter.
            RunSQL(QueueStatements::reportRequeue(1), false, c.get(), true);
            RunSQL(QueueStatements::reportRequeue(1), false, c.get(), true);
        }
    }
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_list_done") },
                           -1, false, c.get())
                 .toInt(),
             1);
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_param_done") },
                           -1, false, c.get())
                 .toInt(),
             1);
    QVERIFY(!c->InTransaction());
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_list") }, -1,
                           false, c.get())
                 .toInt(),
             0);
}

// A failing batch on SQLite leaves no open transaction, and the INSERT of 1 before the failure is
// not kept.
void TestSqlHelpers::sqliteFailedBatchIsRolledBack()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    RunSQL({ QStringLiteral("CREATE TABLE r(n INTEGER);") }, false, c.get(), true);
    QVERIFY_THROWS_EXCEPTION(
        DatabaseError,
        RunSQL({ QStringLiteral("INSERT INTO r VALUES (1);"),
                 QStringLiteral("INSERT INTO nope VALUES (2);"), QStringLiteral("COMMIT;") },
               false, c.get(), true));
    // The batch failed before its COMMIT; line, yet no transaction stays open.
    QVERIFY(!c->InTransaction());
    // An unrelated batch afterwards commits only itself.
    RunSQL({ QStringLiteral("INSERT INTO r VALUES (3);") }, false, c.get(), true);
    // Only 3 is present, so row 1 from the failed batch was not committed along with the later
    // batch.
    QCOMPARE(MyQryGetValue({ QStringLiteral("SELECT GROUP_CONCAT(n) FROM r") }, QVariant(), false,
                           c.get())
                 .toString(),
             QStringLiteral("3"));
}

// COMMIT; alone becomes a blank line after the SQLite rewrite, yet unlike a blank batch it still
// opens the connection, and it leaves no transaction behind.
void TestSqlHelpers::sqliteCommitOnlyBatch()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    RunSQL({ QStringLiteral("COMMIT;") }, false, c.get(), true);
    QVERIFY(c->Connected());
    QVERIFY(!c->InTransaction());
}

// LENGTH 3 shows a, backslash, b stored as written; the doubled literal from MyQryGetValue comes
// back with two backslashes because SQLite keeps both.
void TestSqlHelpers::sqliteBackslashRules()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    RunSQL({ QStringLiteral("CREATE TABLE p(v TEXT);"),
             QStringLiteral("INSERT INTO p VALUES ('a\\b');") },
           false, c.get(), true);
    // SQLite takes backslashes literally, so RunSQL leaves them alone there...
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT LENGTH(v) FROM p") }, 0, false, c.get()).toInt(), 3);
    // ...while ReturnSQLValue doubles them even here.
    QCOMPARE(
        MyQryGetValue({ QStringLiteral("SELECT 'a\\b'") }, QVariant(), false, c.get()).toString(),
        QStringLiteral("a\\\\b"));
}

// On SQLite INTEGER and INT2 both give ftLargeint, DATE and TIME text parses to QDate and QTime,
// and VARCHAR(5) keeps its declared size.
void TestSqlHelpers::sqliteTypes()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->SetDatabase(QStringLiteral("db_config"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the value checks that
    // the integer path stays 64-bit.
    c->ExecuteText(QStringLiteral(
        "CREATE TABLE ty(i INTEGER, s INT2, d DATE, t TIME, v VARCHAR(5), r REAL);"
        "INSERT INTO ty VALUES (9007199254740993, 3, '2024-03-05', '09:07:00', 'abc', 2.5)"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT i, s, d, t, v, r, COUNT(*) c FROM ty");
    q.Open();
    QCOMPARE(q.FieldByName(QStringLiteral("i"))->DataType(), TFieldType::ftLargeint);
    QCOMPARE(q.FieldByName(QStringLiteral("i"))->AsLargeInt(), qint64(9007199254740993));
    QCOMPARE(q.FieldByName(QStringLiteral("s"))->DataType(), TFieldType::ftLargeint);
    QCOMPARE(q.FieldByName(QStringLiteral("d"))->AsDate(), QDate(2024, 3, 5));
    QCOMPARE(q.FieldByName(QStringLiteral("t"))->AsTime(), QTime(9, 7));
    QCOMPARE(q.FieldByName(QStringLiteral("v"))->Size(), 5);
    QCOMPARE(q.FieldByName(QStringLiteral("r"))->AsFloat(), 2.5);
    // COUNT(*) over the single row is 1.
    QCOMPARE(q.FieldByName(QStringLiteral("c"))->AsInteger(), 1);
}

// Runs the tests without a GUI application; the moc include serves the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(TestSqlHelpers)
#include "tst_sqlhelpers.moc"
