// The MariaDB provider against the test server: connecting, batches, typed fields, navigation,
// filters, options and recovery from a lost connection.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "util/Error.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using namespace TestSupport;

// Test functions run against the MariaDB test server in one scratch database; most build their own
// tables and read them back through TMyQuery, comparing field types, values, navigation and the
// connection's repeat and connect counters.
class TestMysql : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void connectsWithPasswordFromConfig();
    void wrongPasswordRaises();
    void unicodeRoundTrip();
    void batchStopsAtFailingStatement_data();
    void batchStopsAtFailingStatement();
    void failedBatchLeavesNoOpenTransaction();
    void fieldTypes_data();
    void fieldTypes();
    void declaredFieldTypes();
    void valuesAndDisplay();
    void navigation();
    void clientFilter();
    void serverCondition_data();
    void serverCondition();
    void compressAndProtocol();
    void lostSessionHeals_data();
    void lostSessionHeals();
    void safeToRepeat_data();
    void safeToRepeat();
    void connectTimeoutBoundsASilentServer();
    void switchingDatabaseReconnects();

private:
    // Recreated by init before each test function, so each test gets a fresh program folder with
    // its own config file.
    std::unique_ptr<ProgramFolder> m_folder;
    // Created on the first init and kept for all later test functions and data rows, so tables
    // persist between them; data-driven tests therefore use IF NOT EXISTS, DROP or DELETE, while
    // single-run tests pick distinct table names.
    std::unique_ptr<ScratchDatabase> m_db;
    // Returns a new connection object for the scratch database on each call, so two calls give
    // independent sessions; with mapped false DataTypeMap is emptied and columns keep the
    // provider's own field types, which fieldTypes and declaredFieldTypes compare with the mapped
    // ones.
    std::unique_ptr<TMyConnection> connection(bool mapped = true)
    {
        auto c = testServerConnection(m_db->name());
        if (!mapped)
            c->DataTypeMap.clear();
        return c;
    }
    // Runs sql as a query on c and returns the first column of the row Open lands on, as text;
    // used for one-value checks such as COUNT(*) or CONNECTION_ID().
    QString value(TMyConnection& c, const QString& sql)
    {
        TMyQuery q;
        q.Connection = &c;
        q.SQL << sql;
        q.Open();
        return q.Fields(0)->AsString();
    }
};

// Qt Test calls this before every test function and before every data row.
void TestMysql::init()
{
    ZENTARO_REQUIRE_MYSQL();
    m_folder = std::make_unique<ProgramFolder>();
    if (!m_db)
        m_db = std::make_unique<ScratchDatabase>();
}

// With empty server, user and password and port 0, the password has to come from the config file
// written just before.
void TestMysql::connectsWithPasswordFromConfig()
{
    m_folder->writeConfigForTestServer();
    TMyConnection c;
    SeTMyConnectionConfig(&c, QString(), QString(), QString(), 0, false, false);
    QCOMPARE(c.Password, mysqlServer().password);
    c.Connect();
    // CURRENT_USER() returns user@host, so only the part up to the at sign is fixed by the test
    // server settings.
    QVERIFY(value(c, QStringLiteral("SELECT CURRENT_USER()"))
                .startsWith(mysqlServer().user + QLatin1Char('@')));
}

void TestMysql::wrongPasswordRaises()
{
    auto c = connection();
    c->Password = QStringLiteral("not-the-password");
    try {
        c->Connect();
        QFAIL("connected with a wrong password");
    } catch (const DatabaseError& e) {
        // The server's refusal text must reach the caller, but the wrong password itself must
        // never appear in it.
        QVERIFY2(e.message().contains(QLatin1String("Access denied")), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QLatin1String("not-the-password")));
    }
    QVERIFY(!c->Connected());
}

void TestMysql::unicodeRoundTrip()
{
    auto c = connection();
    // The third text holds a code point above U+FFFF, which QString stores as two UTF-16 units;
    // the last mixes a backslash and single quotes to exercise the escaping below.
    const QString texts[]
        = { QStringLiteral("\u0643\u0628\u0627\u0628 \u0644\u062D\u0645"),
            QStringLiteral("Caf\u00E9 cr\u00E8me"), QStringLiteral("\U0001F35D \u5BFF\u53F8"),
            QStringLiteral("back\\slash 'quote'") };
    c->ExecuteText(QStringLiteral("CREATE TABLE u(id INT, t VARCHAR(100))"));
    int id = 0;
    for (const QString& t : texts) {
        // Backslashes are doubled because MariaDB reads a backslash in a literal as an escape by
        // default, and single quotes are doubled to stay inside the literal: back\slash 'quote' is
        // sent as back\\slash ''quote''.
        QString literal = t;
        literal.replace(QLatin1String("\\"), QLatin1String("\\\\"))
            .replace(QLatin1String("'"), QLatin1String("''"));
        c->ExecuteText(QStringLiteral("INSERT INTO u VALUES (%1, '%2')").arg(++id).arg(literal));
    }
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT t, CHAR_LENGTH(t) n FROM u ORDER BY id");
    q.Open();
    // Size is the declared VARCHAR length in characters, 100, even though every stored value is
    // shorter.
    QCOMPARE(q.FieldByName(QStringLiteral("t"))->Size(), 100);
    for (const QString& t : texts) {
        // Field lookup ignores case, so "T" finds the column t.
        QCOMPARE(q.FieldByName(QStringLiteral("T"))->AsString(), t);
        // CHAR_LENGTH counts code points, so it is compared with toUcs4().size(); QString::size()
        // would count the code point above U+FFFF as 2.
        QCOMPARE(q.FieldByName(QStringLiteral("n"))->AsInteger(), int(t.toUcs4().size()));
        q.Next();
    }
    // Four rows were read with four Next calls, so the cursor has moved past the last one.
    QVERIFY(q.Eof());
}

// Rows cover a failure at the very start, right after one success, and with one statement still to
// follow.
void TestMysql::batchStopsAtFailingStatement_data()
{
    QTest::addColumn<int>("failing"); // 1-based statement that fails
    QTest::newRow("first") << 1;
    QTest::newRow("second") << 2;
    QTest::newRow("fourth") << 4;
}

void TestMysql::batchStopsAtFailingStatement()
{
    QFETCH(int, failing);
    auto c = connection();
    // DROP first because the scratch database outlives each data row and the previous row left
    // values in b.
    c->ExecuteText(QStringLiteral("DROP TABLE IF EXISTS b; CREATE TABLE b(n INT)"));
    QStringList statements;
    // Statement i inserts the value i, so both the count and the maximum left in b equal the
    // number of statements that ran before the failure.
    for (int i = 1; i <= 5; ++i)
        statements << (i == failing ? QStringLiteral("INSERT INTO missing_table VALUES (%1);")
                                    : QStringLiteral("INSERT INTO b VALUES (%1);"))
                          .arg(i);
    try {
        c->ExecuteText(statements.join(QLatin1Char('\n')));
        QFAIL("the batch did not raise");
    } catch (const DatabaseError& e) {
        QVERIFY2(e.message().contains(QLatin1String("missing_table")), qPrintable(e.message()));
        // 1146 is MariaDB's error code for a table that does not exist.
        QCOMPARE(e.code(), 1146);
    }
    // Statements before the failing one took effect, none after it ran; the connection goes on.
    QCOMPARE(value(*c, QStringLiteral("SELECT COUNT(*) FROM b")).toInt(), failing - 1);
    // With failing 4, rows 1 to 3 were inserted, giving count 3 and maximum 3; with failing 1
    // nothing ran, and IFNULL turns the NULL maximum of the empty table into 0.
    QCOMPARE(value(*c, QStringLiteral("SELECT IFNULL(MAX(n), 0) FROM b")).toInt(), failing - 1);
}

void TestMysql::failedBatchLeavesNoOpenTransaction()
{
    auto c = connection();
    // InnoDB, so START TRANSACTION and COMMIT govern when the rows become visible to other
    // sessions.
    c->ExecuteText(QStringLiteral("CREATE TABLE tx(n INT) ENGINE=InnoDB"));
    // The batch opens a transaction, inserts 1, then fails at the second INSERT before reaching
    // its COMMIT.
    QVERIFY_THROWS_EXCEPTION(
        DatabaseError,
        c->ExecuteText(QStringLiteral(
            "START TRANSACTION; INSERT INTO tx VALUES (1); INSERT INTO nope VALUES (2); COMMIT;")));
    // An unrelated statement afterwards must not commit the half of the failed batch.
    c->ExecuteText(QStringLiteral("INSERT INTO tx VALUES (3)"));
    // A second session sees only committed rows, so "3" alone shows that row 1 from the failed
    // batch never became committed while row 3 did.
    auto other = connection();
    QCOMPARE(value(*other, QStringLiteral("SELECT GROUP_CONCAT(n) FROM tx")), QStringLiteral("3"));
}

void TestMysql::fieldTypes_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("mapped");
    QTest::addColumn<int>("unmapped");
    // Each row is tagged with its column name; the enum values travel as int so QFETCH can read
    // them back.
    const auto row = [](const char* column, TFieldType mapped, TFieldType unmapped) {
        QTest::newRow(column) << QString::fromLatin1(column) << int(mapped) << int(unmapped);
    };
    using T = TFieldType;
    // With DataTypeMap every integer column except TINYINT becomes ftLargeint; without it INT and
    // MEDIUMINT give ftInteger, SMALLINT gives ftSmallint, and INT UNSIGNED and BIGINT are
    // ftLargeint either way.
    row("c_int", T::ftLargeint, T::ftInteger);
    row("c_int_u", T::ftLargeint, T::ftLargeint);
    row("c_small", T::ftLargeint, T::ftSmallint);
    row("c_medium", T::ftLargeint, T::ftInteger);
    row("c_tiny", T::ftSmallint, T::ftSmallint);
    row("c_big", T::ftLargeint, T::ftLargeint);
    row("c_double", T::ftFloat, T::ftFloat);
    row("c_decimal", T::ftFloat, T::ftFloat);
    row("c_date", T::ftDate, T::ftDate);
    row("c_time", T::ftTime, T::ftTime);
    row("c_datetime", T::ftDateTime, T::ftDateTime);
    row("c_varchar", T::ftString, T::ftString);
    row("c_text", T::ftMemo, T::ftMemo);
    row("c_blob", T::ftBlob, T::ftBlob);
    // c_count comes from a COUNT(*) subquery, which MariaDB returns as BIGINT.
    row("c_count", T::ftLargeint, T::ftLargeint);
}

void TestMysql::fieldTypes()
{
    QFETCH(QString, column);
    QFETCH(int, mapped);
    QFETCH(int, unmapped);
    auto c = connection();
    // The table stays empty: field types come from the result metadata, so no row is needed.
    c->ExecuteText(
        QStringLiteral("CREATE TABLE IF NOT EXISTS ft(c_int INT, c_int_u INT UNSIGNED, c_small "
                       "SMALLINT, c_medium MEDIUMINT,"
                       " c_tiny TINYINT, c_big BIGINT, c_double DOUBLE, c_decimal DECIMAL(10,2), "
                       "c_date DATE, c_time TIME,"
                       " c_datetime DATETIME, c_varchar VARCHAR(30), c_text TEXT, c_blob BLOB)"));
    // The same query is opened once through a mapped and once through an unmapped connection, each
    // compared with the matching column of the data row.
    for (bool map : { true, false }) {
        auto conn = connection(map);
        TMyQuery q;
        q.Connection = conn.get();
        q.SQL << QStringLiteral("SELECT ft.*, (SELECT COUNT(*) FROM ft) AS c_count FROM ft");
        q.Open();
        QCOMPARE(int(q.FieldByName(column)->DataType()), map ? mapped : unmapped);
    }
}

// DeclareField fixes the type the query must see for pr_pr_id, and Open raises when the result's
// actual type differs.
void TestMysql::declaredFieldTypes()
{
    auto c = connection();
    c->ExecuteText(QStringLiteral("CREATE TABLE d(pr_pr_id INT)"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT pr_pr_id FROM d");
    q.DeclareField(QStringLiteral("pr_pr_id"), TFieldType::ftLargeint);
    q.Open(); // INT arrives as a 64-bit field through the mapping rule
    // Closed before the connection is swapped, so the next Open runs the query again on the
    // unmapped session.
    q.Close();
    auto unmapped = connection(false);
    q.Connection = unmapped.get();
    try {
        q.Open();
        QFAIL("opened with a mismatching field type");
    } catch (const DatabaseError& e) {
        // Without the mapping, INT arrives as ftInteger, so Open must raise with a message naming
        // the field, the declared type and the actual type.
        QCOMPARE(e.message(),
                 QStringLiteral(
                     "Type mismatch for field 'pr_pr_id', expecting: LargeInt actual: Integer"));
    }
    // A failed Open leaves the query inactive.
    QVERIFY(!q.Active());
}

void TestMysql::valuesAndDisplay()
{
    auto c = connection();
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral(
        "SELECT CAST(2147483648 * 3 AS SIGNED) big, 1.125e0 + 0 f, DATE '2024-03-05' d,")
          << QStringLiteral(
                 "  TIME '09:07:00' t, TIMESTAMP '2024-03-05 21:30:59' dt, NULL n, '' e");
    q.Open();
    // 2147483648 * 3 is 6442450944, beyond 32 bits, so the value must survive as a 64-bit integer
    // both through AsLargeInt and through Value.
    QCOMPARE(q.FieldByName(QStringLiteral("big"))->AsLargeInt(), qint64(6442450944));
    QCOMPARE(q.FieldByName(QStringLiteral("big"))->Value(), QVariant(qint64(6442450944)));
    QCOMPARE(q.FieldByName(QStringLiteral("d"))->AsDate(), QDate(2024, 3, 5));
    QCOMPARE(q.FieldByName(QStringLiteral("t"))->AsTime(), QTime(9, 7));
    QCOMPARE(q.FieldByName(QStringLiteral("dt"))->AsDateTime(),
             QDateTime(QDate(2024, 3, 5), QTime(21, 30, 59)));
    QVERIFY(q.FieldByName(QStringLiteral("n"))->IsNull());
    // NULL gives an invalid QVariant, while the empty string e is a value and not null.
    QVERIFY(!q.FieldByName(QStringLiteral("n"))->Value().isValid());
    QVERIFY(!q.FieldByName(QStringLiteral("e"))->IsNull());

    // Display formats change the shown text only.
    q.FieldByName(QStringLiteral("d"))->DisplayFormat = QStringLiteral("yyyy-MM-dd");
    // In these formats NN stands for minutes, as the expected 09:07 shows.
    q.FieldByName(QStringLiteral("t"))->DisplayFormat = QStringLiteral("HH:NN");
    q.FieldByName(QStringLiteral("dt"))->DisplayFormat = QStringLiteral("yyyy-MM-dd (HH:NN)");
    q.FieldByName(QStringLiteral("f"))->DisplayFormat = QStringLiteral("0.00");
    QCOMPARE(q.FieldByName(QStringLiteral("d"))->DisplayText(), QStringLiteral("2024-03-05"));
    QCOMPARE(q.FieldByName(QStringLiteral("t"))->DisplayText(), QStringLiteral("09:07"));
    // AsString ignores DisplayFormat and keeps the full time text with seconds.
    QCOMPARE(q.FieldByName(QStringLiteral("t"))->AsString(), QStringLiteral("09:07:00"));
    QCOMPARE(q.FieldByName(QStringLiteral("dt"))->DisplayText(),
             QStringLiteral("2024-03-05 (21:30)"));
    // 1.125 with format 0.00 rounds to 1.13, and the separator follows the system locale, so the
    // expected text swaps in the locale's decimal point.
    QCOMPARE(q.FieldByName(QStringLiteral("f"))->DisplayText(),
             QStringLiteral("1.13").replace(QLatin1Char('.'), QLocale::system().decimalPoint()));
}

void TestMysql::navigation()
{
    auto c = connection();
    c->ExecuteText(QStringLiteral("CREATE TABLE n(id INT, name VARCHAR(20)); INSERT INTO n VALUES "
                                  "(17,'a'),(18,'B'),(40,'c')"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT id, name FROM n ORDER BY id");
    int afterOpen = 0;
    // AfterOpen must fire exactly once per Open, as the counter checks.
    connect(&q, &TDataSet::AfterOpen, this, [&] { ++afterOpen; });
    q.Open();
    QCOMPARE(afterOpen, 1);
    QCOMPARE(q.RecordCount(), 3);
    // Right after Open the cursor sits on the first record, so Bof holds and RecNo is 1.
    QVERIFY(q.Bof());
    QCOMPARE(q.RecNo(), 1);
    // A text rule in place of the value: the record number, as the window's "#" column shows.
    q.FieldByName(QStringLiteral("id"))->OnGetText = [](TField& sender, QString& text, bool) {
        // The handler ignores the field's value and shows the current record number, so the loop
        // collects 1, 2, 3 instead of 17, 18, 40.
        text = QString::number(sender.DataSet()->RecNo());
    };
    QStringList shown;
    for (q.First(); !q.Eof(); q.Next())
        shown << q.FieldByName(QStringLiteral("id"))->DisplayText();
    QCOMPARE(shown, QStringList({ "1", "2", "3" }));
    QCOMPARE(q.RecNo(), 3);
    // Next on the last record sets Eof without moving RecNo past 3.
    q.Next();
    QVERIFY(q.Eof());
    QCOMPARE(q.RecNo(), 3);
    // Prior from the Eof state goes to the second record, id 18, so Eof had kept the cursor on
    // record 3.
    q.Prior();
    QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsInteger(), 18);
    // With loCaseInsensitive "b" matches the stored "B"; the plain call on the next line must not
    // match it.
    QVERIFY(q.Locate(QStringLiteral("name"), { QStringLiteral("b") }, loCaseInsensitive));
    QCOMPARE(q.FieldByName(QStringLiteral("id"))->AsInteger(), 18);
    QVERIFY(!q.Locate(QStringLiteral("name"), { QStringLiteral("b") }));
    // Field names in Locate ignore case too; 40 is on the third record.
    QVERIFY(q.Locate(QStringLiteral("ID"), { 40 }));
    QCOMPARE(q.RecNo(), 3);
    // An unknown field name raises instead of returning a null field.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, q.FieldByName(QStringLiteral("nope")));
    // Fields stay writable in memory.
    q.Edit();
    q.FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("changed"));
    q.Post();
    QCOMPARE(q.FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("changed"));
}

void TestMysql::clientFilter()
{
    auto c = connection();
    // Rows are (1,Qty,1.5), (1,Name,2), (2,QTY,3) and (3,qty,4); the mixed case of the names
    // drives the filter counts below.
    c->ExecuteText(QStringLiteral(
        "CREATE TABLE f(pr_pr_gr_rec_id INT, pr_pr_gr_field_name VARCHAR(20), v DOUBLE);"
        "INSERT INTO f VALUES (1,'Qty',1.5),(1,'Name',2),(2,'QTY',3),(3,'qty',4)"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT * FROM f");
    q.Open();
    q.SetFilter(QStringLiteral("pr_pr_gr_rec_id=1 AND pr_pr_gr_field_name='qty'"));
    QCOMPARE(q.RecordCount(), 4); // not applied until Filtered
    // Once Filtered is on, each later SetFilter is applied at once; name comparisons ignore case,
    // so rec_id 1 with qty matches only the first row, whose v is 1.5.
    q.SetFiltered(true);
    QCOMPARE(q.RecordCount(), 1);
    QCOMPARE(q.FieldByName(QStringLiteral("v"))->AsFloat(), 1.5);
    // Qty, QTY and qty all match regardless of case, giving 3 rows.
    q.SetFilter(QStringLiteral("pr_pr_gr_field_name='QTY'"));
    QCOMPARE(q.RecordCount(), 3);
    // Only the rows with v 3 and 4 pass.
    q.SetFilter(QStringLiteral("v>=3"));
    QCOMPARE(q.RecordCount(), 2);
    // No row has rec_id 7, so the filtered set is empty and Eof holds at once.
    q.SetFilter(QStringLiteral("pr_pr_gr_rec_id=7"));
    QVERIFY(q.IsEmpty());
    QVERIFY(q.Eof());
    q.SetFiltered(false);
    QCOMPARE(q.RecordCount(), 4);
    // A malformed filter raises when it is set, not when rows are next read.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, q.SetFilter(QStringLiteral("v=")));
}

// Table g holds (1,a), (1,a), (1,b), (2,a), (2,c); each row adds a server-side condition to SQL
// given as separate lines with stray spaces, and rows is the expected result count.
void TestMysql::serverCondition_data()
{
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("rows");
    // g_list=1 leaves a, a, b, grouped into 2 names, so the condition has to go before GROUP BY.
    QTest::newRow("no where, group by")
        << QStringList({ "SELECT ", "  g_name", "FROM ", "  g", "GROUP BY g_name" }) << "g_list=1"
        << 2;
    // The existing OR must stay grouped: (a OR b) AND g_list=2 gives only (2,a), whereas a OR (b
    // AND g_list=2) would give 3 rows.
    QTest::newRow("existing where")
        << QStringList({ "SELECT *", "FROM g", "  WHERE", "  g_name='a' OR g_name='b'" })
        << "g_list=2" << 1;
    // g_list=1 gives 3 rows, so the condition has to land before ORDER BY and LIMIT.
    QTest::newRow("order and limit")
        << QStringList({ "SELECT * FROM g", "ORDER BY g_list DESC", "LIMIT 50" }) << "g_list=1"
        << 3;
    // The condition belongs to the outer WHERE, not the subquery's: g_list 1 with name a gives 2
    // rows.
    QTest::newRow("subquery with its own where")
        << QStringList({ "SELECT * FROM g WHERE g_list IN (SELECT 1 FROM dual WHERE 1=1)" })
        << "g_name='a'" << 2;
}

void TestMysql::serverCondition()
{
    QFETCH(QStringList, sql);
    QFETCH(QString, condition);
    QFETCH(int, rows);
    auto c = connection();
    // IF NOT EXISTS and DELETE because the table outlives each data row; these five rows are the
    // ones the counts assume.
    c->ExecuteText(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS g(g_list INT, g_name VARCHAR(10)); DELETE FROM g;"
        "INSERT INTO g VALUES (1,'a'),(1,'a'),(1,'b'),(2,'a'),(2,'c')"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL = sql;
    q.FilterSQL = condition;
    q.Open();
    QCOMPARE(q.RecordCount(), rows);
}

void TestMysql::compressAndProtocol()
{
    auto c = connection();
    // With the Compress option set, the session's Compression status must read ON.
    c->SpecificOptions.SetValue(QStringLiteral("Compress"), QStringLiteral("True"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SHOW SESSION STATUS LIKE 'Compression'");
    q.Open();
    // SHOW STATUS returns name and value columns, so field 1 is the value.
    QCOMPARE(q.Fields(1)->AsString(), QStringLiteral("ON"));

    // "localhost" means the local socket unless TCP is asked for; the test server listens on TCP
    // only.
    auto tcp = connection();
    tcp->Server = QStringLiteral("localhost");
    // mpTCP makes "localhost" go over TCP to the configured port.
    tcp->SpecificOptions.SetValue(QStringLiteral("Protocol"), QStringLiteral("mpTCP"));
    if (mysqlServer().host == QLatin1String("127.0.0.1")) {
        try {
            tcp->Connect();
        } catch (const DatabaseError& e) {
            // Only a refusal for the user at "localhost" is acceptable here, not a socket error.
            QVERIFY2(e.code() == 1045 || e.code() == 1130, qPrintable(e.message()));
        }
    }
}

// Each row says whether the statement is repeated or raised after the session is lost, and how
// many rows of h must exist afterwards.
void TestMysql::lostSessionHeals_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("callerTransaction");
    QTest::addColumn<bool>("raises");
    QTest::addColumn<int>("rows"); // rows of h afterwards

    QTest::newRow("read: repeated") << "SELECT COUNT(*) FROM h" << false << false << 0;
    // A batch wrapped in one BEGIN and COMMIT is repeated as a whole, so both rows land exactly
    // once.
    QTest::newRow("one transaction: repeated once")
        << "BEGIN;\r\nINSERT INTO h VALUES (1);\r\nINSERT INTO h VALUES (2);\r\nCOMMIT;\r\n"
        << false << false << 2;
    // A write outside a transaction is raised rather than repeated, and h stays empty.
    QTest::newRow("write outside a transaction: raised")
        << "INSERT INTO h VALUES (1)" << false << true << 0;
    // Even a read is raised once the caller has opened a transaction with StartTransaction.
    QTest::newRow("read in the caller's transaction: raised")
        << "SELECT COUNT(*) FROM h" << true << true << 0;
}

void TestMysql::lostSessionHeals()
{
    QFETCH(QString, sql);
    QFETCH(bool, callerTransaction);
    QFETCH(bool, raises);
    QFETCH(int, rows);
    auto admin = connection();
    // The table outlives each data row, so it is created only once and emptied every time.
    admin->ExecuteText(QStringLiteral("CREATE TABLE IF NOT EXISTS h(v INT); DELETE FROM h"));
    auto c = connection();
    // The id lets the admin session kill exactly this session.
    const QString id = value(*c, QStringLiteral("SELECT CONNECTION_ID()"));
    if (callerTransaction)
        c->StartTransaction();
    // The session dies while the connection is idle, as at a server restart or an idle timeout.
    admin->ExecuteText(QStringLiteral("KILL CONNECTION ") + id);
    bool raised = false;
    try {
        // The first statement after the kill meets the dead session.
        c->ExecuteText(sql);
    } catch (const DatabaseError& e) {
        raised = true;
        // 2006 and 2013 are the MariaDB client's codes for a server that has gone away and for a
        // lost connection.
        QVERIFY2(e.code() == 2006 || e.code() == 2013, qPrintable(e.message()));
    }
    QCOMPARE(raised, raises);
    // RepeatCount is 1 only when the statement was run again on a new session.
    QCOMPARE(c->RepeatCount(), raises ? 0 : 1);
    QCOMPARE(c->Connected(), !raises);
    // Counted through the admin session, independent of c's state.
    QCOMPARE(value(*admin, QStringLiteral("SELECT COUNT(*) FROM h")), QString::number(rows));
    // After a raise the next statement connects afresh.
    QCOMPARE(value(*c, QStringLiteral("SELECT 2")), QStringLiteral("2"));
    // Two connects either way: the first plus the reconnect for the repeat, or the first plus the
    // fresh connect for this statement after a raise.
    QCOMPARE(c->ConnectCount(), 2);
}

void TestMysql::safeToRepeat_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("safe");
    // The semicolon inside quotes must not split the statement.
    QTest::newRow("select") << "SELECT a FROM t WHERE b=';'" << true;
    // Several statements are safe when every one of them only reads.
    QTest::newRow("reads only") << "SHOW TABLES; (SELECT 1) UNION (SELECT 2);" << true;
    // Comments are skipped before the first keyword is judged.
    QTest::newRow("commented read") << "/* list */ -- why\nSELECT 1" << true;
    QTest::newRow("update") << "UPDATE t SET a=1" << false;
    // One write anywhere makes the whole batch unsafe.
    QTest::newRow("read then write") << "SELECT 1; DELETE FROM t" << false;
    // A batch wholly enclosed in one BEGIN and COMMIT is safe even though it writes.
    QTest::newRow("one transaction")
        << "BEGIN;\nUPDATE t SET a=1;\nDELETE FROM u;\nCOMMIT;" << true;
    QTest::newRow("start transaction, lower case")
        << "start transaction; insert into t values ('COMMIT;'); commit" << true;
    QTest::newRow("without the commit") << "BEGIN; UPDATE t SET a=1;" << false;
    QTest::newRow("without the begin") << "UPDATE t SET a=1; COMMIT;" << false;
    // A second COMMIT means the part after the first one ran outside the transaction.
    QTest::newRow("committed half way")
        << "BEGIN; UPDATE t SET a=1; COMMIT; DELETE FROM u; COMMIT;" << false;
    // TRUNCATE commits implicitly in MariaDB, which breaks the enclosing transaction.
    QTest::newRow("implicit commit")
        << "BEGIN; TRUNCATE t; INSERT INTO t VALUES (1); COMMIT;" << false;
    // Turning autocommit on inside the batch likewise ends the transaction.
    QTest::newRow("autocommit switched")
        << "BEGIN; SET autocommit=1; UPDATE t SET a=1; COMMIT;" << false;
    QTest::newRow("code in a comment") << "SELECT 1 /*!99999 , 2 */; SELECT 2" << false;
    // A batch of only whitespace and a semicolon is not considered safe.
    QTest::newRow("empty") << " ;\r\n" << false;
}

// IsSafeToRepeat judges the text alone, without touching the server.
void TestMysql::safeToRepeat()
{
    QFETCH(QString, sql);
    QFETCH(bool, safe);
    QCOMPARE(IsSafeToRepeat(sql), safe);
}

void TestMysql::connectTimeoutBoundsASilentServer()
{
    // A port that takes the connection but never greets, like a server host that hangs.
    QTcpServer silent;
    // The server accepts the TCP connection but never sends the greeting a MariaDB client waits
    // for.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // connect_timeout=1 in the config is what bounds the wait.
    m_folder->writeConfig({ QStringLiteral("connect_timeout=1") });
    TMyConnection c;
    SeTMyConnectionConfig(&c, QStringLiteral("127.0.0.1"), QStringLiteral("u"), QStringLiteral("p"),
                          silent.serverPort(), true, true);
    QElapsedTimer timer;
    timer.start();
    // Connect must raise once the timeout passes.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, c.Connect());
    // Without a limit the client would wait for the greeting for ever.
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

void TestMysql::switchingDatabaseReconnects()
{
    // The second database lives until the end of this function.
    ScratchDatabase other;
    auto c = connection();
    QCOMPARE(value(*c, QStringLiteral("SELECT DATABASE()")), m_db->name());
    // Changing the database on an open connection reconnects to the new one.
    c->SetDatabase(other.name());
    QCOMPARE(value(*c, QStringLiteral("SELECT DATABASE()")), other.name());
    // Setting the same name again does not reconnect, so ConnectCount stays at 2: the first
    // connect and the one for the switch.
    c->SetDatabase(other.name());
    QCOMPARE(value(*c, QStringLiteral("SELECT DATABASE()")), other.name());
    QCOMPARE(c->ConnectCount(), 2);
}

// Runs the tests without a GUI application; the moc include serves the Q_OBJECT class declared in
// this file.
QTEST_GUILESS_MAIN(TestMysql)
#include "tst_mysql.moc"
