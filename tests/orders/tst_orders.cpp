// Kitchen tickets end to end: orders in the MariaDB queue, tickets from the shipped ticket
// template on real CUPS queues, the archive and the logs.

#include "PrintQueue.h"
#include "TestSupport.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"
#include "orders/OrderTickets.h"
#include "orders/TicketReport.h"
#include "report/engine/Report.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QtTest>

using namespace TestSupport;

namespace {

// Brings a string to Unicode compatibility composition (NFKC), so the customer name from the order
// row is searched for in the ticket's extracted text in that composed form.
QString nfkc(const QString& s)
{
    return s.normalized(QString::NormalizationForm_KC);
}

} // namespace

// Qt Test case that runs the window's order printing against a fresh db_config database and two
// CUPS queues, then checks the printed PDFs, the queue and archive tables, and the log files in
// the program folder.
class TestOrders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls initTestCase once, then init, each test slot and cleanup in turn, so every
    // test starts with an empty database and a new folder but reuses the two queues.
    void initTestCase();
    void init();
    void cleanup();
    void threeTargetsInOrder();
    void unassignedLinesGoToTheDefaultPrinter();
    void ticketMarksACopy();
    void itemsAfterTheirOrder();
    void additionToAnArchivedOrder();
    void nothingWaitsForever();
    void lateTicketSaysSo();
    void invoiceNumberBounds();
    void longTextsAreCut();
    void templateRemovedAndPutBack();
    void refusedTicketKeepsTheOrder();
    void failedArchiveLeavesTheOrderMarked();

private:
    // Runs SQL on the per-test db_config connection; init recreates that database, so statements
    // here touch only the current test's rows.
    void exec(const QString& sql) { m_config->ExecuteText(sql); }
    // config.ini's [monitor] empty_order_wait, read when the window is made.
    void setEmptyOrderWait(int seconds);
    // The argument is appended after FROM, so callers may pass a table name followed by a WHERE
    // clause, as the tests do with res_pr_lst_printed.
    int count(const QString& table)
    {
        return MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM ") + table }, 0, false,
                             m_config.get())
            .toInt();
    }
    // Queues a pending order at table T12 with fixed hall, captain and customer; the id fills both
    // res_pr_lst_id and res_pr_lst_ord_number, while number fills res_pr_lst_number, which
    // invoiceNumberBounds pushes to the 32-bit limits.
    void addOrder(qint64 id, const QString& number = QStringLiteral("1043"));
    // Inserts one line of quantity 2 under the given order; printer and group are the ids tickets
    // are grouped by, and path names the queue. Values go into the SQL text as they are, so a name
    // must not contain a quote.
    void addItem(qint64 order, const QString& name, qint64 printer, qint64 group,
                 const QString& path);
    // Builds the main window, which reads the folder's config as it is made; a message captured
    // during start-up is only warned about, not failed on.
    std::unique_ptr<TForm_Zentaro> window();

    // Program folder holding config.ini, the ticket template and the logs; recreated for each
    // test.
    std::unique_ptr<ProgramFolder> m_folder;
    std::unique_ptr<TMyConnection> m_config;
    std::unique_ptr<PrintQueue> m_kitchen, m_bar;
    // Records the message requests the window makes; window() reports the first one.
    std::unique_ptr<ScriptedPresenter> m_boxes;
};

// Requires MariaDB and CUPS, then creates both queues with the process id in their names so two
// runs on one host do not share a queue.
void TestOrders::initTestCase()
{
    ZENTARO_REQUIRE_MYSQL();
    ZENTARO_REQUIRE_CUPS();
    m_kitchen = std::make_unique<PrintQueue>();
    m_bar = std::make_unique<PrintQueue>();
    QString why;
    // On failure, QVERIFY2 reports the reason that create wrote into why.
    QVERIFY2(m_kitchen->create(
                 QStringLiteral("ZentaroKitchen%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
    QVERIFY2(
        m_bar->create(QStringLiteral("ZentaroBar%1").arg(QCoreApplication::applicationPid()), &why),
        qPrintable(why));
}

// Config for the test server and the shipped ticket template go into a new folder before any
// window reads them.
void TestOrders::init()
{
    m_folder = std::make_unique<ProgramFolder>();
    m_folder->writeConfigForTestServer();
    m_folder->writeTicketTemplate();
    gv_sync_qel_print = true;
    auto admin = testServerConnection();
    // db_config is dropped and recreated with utf8mb4 before it is opened, so no queue or archive
    // rows carry over and the non-Latin customer name is stored as written.
    admin->ExecuteText(QStringLiteral(
        "DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config CHARACTER SET utf8mb4"));
    m_config = testServerConnection(QStringLiteral("db_config"));
    // Creates the queue and archive tables that the tests insert into and count.
    exec(schemaText(QStringLiteral("mariadb.sql")));
    m_boxes = std::make_unique<ScriptedPresenter>();
    // The queues outlive each test, so their documents are emptied here; index 0 then holds this
    // test's first ticket.
    m_kitchen->documents.clear();
    m_bar->documents.clear();
}

// Released in reverse order of creation: the presenter, the connection, then the folder with its
// files.
void TestOrders::cleanup()
{
    m_boxes.reset();
    m_config.reset();
    m_folder.reset();
}

void TestOrders::addOrder(qint64 id, const QString& number)
{
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, "
                        "res_pr_lst_hall_name, res_pr_lst_table_name,"
                        " res_pr_lst_captain_name, res_pr_lst_cust_name, res_pr_lst_number, "
                        "res_pr_lst_sequence,"
                        " res_pr_lst_sequence_fm, res_pr_lst_ord_number) VALUES (%1, 'Main hall', "
                        "'T12', 'Sami', '\u0623\u062D\u0645\u062F',"
                        " '%2', 17, 'A-17', %1)")
             .arg(id)
             .arg(number));
}

void TestOrders::addItem(qint64 order, const QString& name, qint64 printer, qint64 group,
                         const QString& path)
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec, "
             "res_pr_det_item_name,"
             " res_pr_det_item_unit, res_pr_det_item_latin, res_pr_det_printer_id, "
             "res_pr_det_printer_path,"
             " res_pr_det_pr_group_id) VALUES (%1, 2, '%2', 'plate', 'latin %2', %3, '%4', %5)")
             .arg(order)
             .arg(name)
             .arg(printer)
             .arg(path)
             .arg(group));
}

std::unique_ptr<TForm_Zentaro> TestOrders::window()
{
    auto w = std::make_unique<TForm_Zentaro>();
    if (!m_boxes->requests.isEmpty())
        qWarning("start-up reported: %s", qPrintable(m_boxes->requests.first().text));
    return w;
}

// Pairs (printer, group) of (3,1), (5,0), (3,2), (3,1) make three tickets in first-appearance
// order: kitchen with kabsa and rice, bar with juice, kitchen with salad. The bar path is
// lowercased, so a queue is found whatever the case of the name.
void TestOrders::threeTargetsInOrder()
{
    addOrder(55);
    addItem(55, QStringLiteral("kabsa"), 3, 1, m_kitchen->name());
    addItem(55, QStringLiteral("juice"), 5, 0, m_bar->name().toLower());
    addItem(55, QStringLiteral("salad"), 3, 2, m_kitchen->name());
    addItem(55, QStringLiteral("rice"), 3, 1,
            m_bar->name()); // same pair: the first line's path decides
    auto w = window();
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(2));
    QVERIFY(m_bar->waitForDocuments(1));
    const QString first = PrintQueue::pdfText(m_kitchen->documents.at(0));
    const QString second = PrintQueue::pdfText(m_bar->documents.at(0));
    const QString third = PrintQueue::pdfText(m_kitchen->documents.at(1));
    QVERIFY2(first.contains(QLatin1String("kabsa")) && first.contains(QLatin1String("rice"))
                 && !first.contains(QLatin1String("salad")),
             qPrintable(first));
    QVERIFY(second.contains(QLatin1String("juice")) && !second.contains(QLatin1String("kabsa")));
    QVERIFY(third.contains(QLatin1String("salad")) && !third.contains(QLatin1String("juice")));
    QVERIFY(first.contains(QLatin1String("T12"))
            && first.contains(nfkc(QStringLiteral("\u0623\u062D\u0645\u062F"))));
    // One master record for each ticket printed.
    QCOMPARE(w->OrderTickets->vtbl_print_master_->RecordCount(), 3);
    // After the run the order and its four lines have left the queue tables and sit in the _done
    // archive: 1 order, 4 items.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list"))
                 + count(QStringLiteral("tbl_print_proccess_res_items")),
             0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 4);
    const QString err = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    // The error log traces PrepareReport and do Print once per ticket, so 3 of each for 3 tickets.
    QCOMPARE(err.count(QLatin1String("Print PrepareReport = ")), 3);
    QCOMPARE(err.count(QLatin1String("Print do Print = ")), 3);
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"))
                .endsWith(QLatin1String(" : Print Order  = Table:T12/Order No:55")));
}

// A line with printer id 0 prints on the window's lv_printer_path, here the bar queue set after
// the window is made, and its stored path is not used.
void TestOrders::unassignedLinesGoToTheDefaultPrinter()
{
    addOrder(56);
    addItem(56, QStringLiteral("tea"), 0, 0, QStringLiteral("ignored path"));
    auto w = window();
    w->lv_printer_path = m_bar->name();
    w->PrintOrders();
    QVERIFY(m_bar->waitForDocuments(1));
    QVERIFY(PrintQueue::pdfText(m_bar->documents.at(0)).contains(QLatin1String("tea")));
    QCOMPARE(m_kitchen->documents.size(), 0);
}

// The first ticket lacks COPY; the IsReprint variable is then set on the window's order report,
// and the next order's ticket carries COPY.
void TestOrders::ticketMarksACopy()
{
    addOrder(66);
    addItem(66, QStringLiteral("kebab"), 3, 0, m_kitchen->name());
    auto w = window();
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(1));
    QVERIFY(!PrintQueue::pdfText(m_kitchen->documents.at(0)).contains(QLatin1String("COPY")));
    // The shipped ticket says so when the report variable IsReprint is set.
    addOrder(67);
    addItem(67, QStringLiteral("falafel"), 3, 0, m_kitchen->name());
    w->frxrprt_order_->report()->setVariable(QStringLiteral("IsReprint"), QStringLiteral("True"));
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(2));
    const QString copy = PrintQueue::pdfText(m_kitchen->documents.at(1));
    QVERIFY2(copy.contains(QLatin1String("falafel")) && copy.contains(QLatin1String("COPY")),
             qPrintable(copy));
}

// Appends a [monitor] section with CRLF line ends to config.ini, so it has to run before window().
// A failing QVERIFY only returns from this helper, so the calling test goes on.
void TestOrders::setEmptyOrderWait(int seconds)
{
    QFile config(m_folder->path() + QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::Append));
    config.write(QStringLiteral("\r\n[monitor]\r\nempty_order_wait=%1\r\n").arg(seconds).toUtf8());
}

// A handset writes the order row, and its items a moment later in statements of their own: a poll
// between them must neither archive the order without its items nor lose them.
void TestOrders::itemsAfterTheirOrder()
{
    addOrder(57);
    auto w = window();
    // An order row without items stays queued with res_pr_lst_printed=0 and leaves no entry in the
    // sync log.
    w->PrintOrders(); // the order row alone: it waits for its items
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    QVERIFY(!readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"))
                 .contains(QLatin1String("Order No:57")));
    addItem(57, QStringLiteral("kebab"), 3, 0, m_kitchen->name());
    addItem(57, QStringLiteral("rice"), 3, 0, m_kitchen->name());
    // Once both items exist, the next poll prints them on one ticket without the Addition marker,
    // because the order had not been archived yet.
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(1));
    const QString ticket = PrintQueue::pdfText(m_kitchen->documents.at(0));
    QVERIFY2(ticket.contains(QLatin1String("kebab")) && ticket.contains(QLatin1String("rice"))
                 && !ticket.contains(QLatin1String("Addition")),
             qPrintable(ticket));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items")), 0);
    // No pending order: nothing is sent and nothing logged.
    const QString before = readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"));
    // With the queue empty, a poll changes neither the sync log nor the kitchen's documents.
    w->PrintOrders();
    QCOMPARE(readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log")), before);
    QCOMPARE(m_kitchen->documents.size(), 1);
}

// Items for an order that printed and was archived already (sent late, or added to the order):
// a ticket of their own under the order's header, saying it is an addition; then archived.
void TestOrders::additionToAnArchivedOrder()
{
    // Order 70 is printed and archived first; the two lines added afterwards each make an addition
    // ticket for their own printer, the kitchen's showing table T12 and baklava but not kebab.
    addOrder(70);
    addItem(70, QStringLiteral("kebab"), 3, 0, m_kitchen->name());
    auto w = window();
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(1));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    addItem(70, QStringLiteral("baklava"), 3, 0, m_kitchen->name());
    addItem(70, QStringLiteral("lemonade"), 5, 0, m_bar->name());
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(2));
    QVERIFY(m_bar->waitForDocuments(1));
    const QString addition = PrintQueue::pdfText(m_kitchen->documents.at(1));
    QVERIFY2(addition.contains(QLatin1String("Addition"))
                 && addition.contains(QLatin1String("baklava"))
                 && !addition.contains(QLatin1String("kebab"))
                 && addition.contains(QLatin1String("T12")),
             qPrintable(addition));
    QVERIFY(!PrintQueue::pdfText(m_kitchen->documents.at(0)).contains(QLatin1String("Addition")));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items")), 0);
    // Three items archived but still one archived order: an addition adds no second order row.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 3);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"))
                .contains(QLatin1String("Order No:70 (addition)")));
    // A further poll prints nothing, so archived additions are sent only once.
    w->PrintOrders(); // printed once
    QCOMPARE(m_kitchen->documents.size(), 2);
    QCOMPARE(m_bar->documents.size(), 1);
}

// An order that never gets items, and items whose order never comes, leave the queue after the
// wait, each with a log entry; nothing is printed for them.
void TestOrders::nothingWaitsForever()
{
    // Order 71 never gets items and item 999 has no order; the first poll keeps both, and after
    // the one-second wait the second poll archives both without a ticket and logs each.
    setEmptyOrderWait(1);
    addOrder(71);
    addItem(999, QStringLiteral("ghost"), 3, 0, m_kitchen->name());
    auto w = window();
    w->PrintOrders();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items")), 1);
    // 1100 ms passes the one-second wait set above; a shorter pause would leave both rows queued.
    QTest::qWait(1100);
    w->PrintOrders();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 1);
    QCOMPARE(m_kitchen->documents.size(), 0);
    const QString err = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    QVERIFY2(err.contains(QLatin1String("Print Order Without Items = Order No:71 (table T12) had "
                                        "no items")),
             qPrintable(err));
    QVERIFY2(
        err.contains(QLatin1String("name the order 999, which is neither waiting nor archived")),
        qPrintable(err));
    QVERIFY(!err.contains(QLatin1String("Print PrepareReport")));
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"))
                .contains(QLatin1String("Order No:71")));
}

// The ticket shows when the order was placed, and says how late it is when it prints more than a
// minute after that (a printer that was down, a held ticket).
void TestOrders::lateTicketSaysSo()
{
    // Order 72 is backdated ten minutes and 73 set to now; the test takes the kitchen's first
    // document as 72's ticket and the second as 73's.
    addOrder(72);
    addItem(72, QStringLiteral("kebab"), 3, 0, m_kitchen->name());
    addOrder(73);
    addItem(73, QStringLiteral("salad"), 3, 0, m_kitchen->name());
    exec(QStringLiteral("UPDATE tbl_print_proccess_res_list SET res_pr_lst_date=DATE(NOW() - "
                        "INTERVAL 10 MINUTE), res_pr_lst_time=TIME(NOW() - INTERVAL 10 MINUTE) "
                        "WHERE res_pr_lst_id=72"));
    exec(QStringLiteral("UPDATE tbl_print_proccess_res_list SET res_pr_lst_date=CURDATE(), "
                        "res_pr_lst_time=CURTIME() WHERE res_pr_lst_id=73"));
    const QDateTime now = QDateTime::currentDateTime();
    auto w = window();
    w->PrintOrders();
    QVERIFY(m_kitchen->waitForDocuments(2));
    const QString late = PrintQueue::pdfText(m_kitchen->documents.at(0)).simplified();
    const QString onTime = PrintQueue::pdfText(m_kitchen->documents.at(1)).simplified();
    QVERIFY2(late.contains(QLatin1String("Late 10 min")), qPrintable(late));
    // The order's own time, not the print's (a minute's edge either side allowed).
    bool placedShown = false;
    // The placed time may print as now minus 9, 10 or 11 minutes: with now at 14:30:20, ten
    // minutes back gives "14:20", and the neighbours cover the minute rolling over between the
    // UPDATE and this capture.
    for (int minutes : { 9, 10, 11 })
        placedShown = placedShown
            || late.contains(
                now.addSecs(-60 * minutes).toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    QVERIFY2(placedShown, qPrintable(late));
    QVERIFY2(!onTime.contains(QLatin1String("Late")), qPrintable(onTime));
}

// 2147483647, the largest 32-bit signed value, converts into in_list_number and prints;
// 2147483648, one more, makes the next run throw ConvertError.
void TestOrders::invoiceNumberBounds()
{
    addOrder(58, QStringLiteral("2147483647"));
    addItem(58, QStringLiteral("a"), 3, 0, m_kitchen->name());
    auto w = window();
    w->PrintOrders();
    QCOMPARE(w->OrderTickets->vtbl_res_list_->FieldByName(QStringLiteral("in_list_number"))
                 ->AsLargeInt(),
             2147483647);
    QVERIFY(m_kitchen->waitForDocuments(1));
    addOrder(59, QStringLiteral("2147483648"));
    // Order 60 comes after the bad order 59, so the count of 2 unprinted rows shows that orders
    // after it are held too.
    addOrder(60);
    QVERIFY_THROWS_EXCEPTION(ConvertError, w->PrintOrders());
    // The bad order stops the run before any ticket; it and the orders after it wait.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 2);
    // The log says which order holds up the queue, and why.
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"))
                .contains(QLatin1String("Print Error Desc = Order No:59 (table T12): "
                                        "'2147483648' is not a valid integer value")));
}

// A 60-character hall name comes out in fld_res_name at 50 characters, and a 120-character item
// name keeps only its first 100, so none of the trailing X characters reach the ticket.
void TestOrders::longTextsAreCut()
{
    addOrder(61);
    exec(QStringLiteral("UPDATE tbl_print_proccess_res_list SET res_pr_lst_hall_name='%1' WHERE "
                        "res_pr_lst_id=61")
             .arg(QString(60, QLatin1Char('h'))));
    const QString name = QString(100, QLatin1Char('n')) + QString(20, QLatin1Char('X'));
    addItem(61, name, 3, 0, m_kitchen->name());
    auto w = window();
    w->PrintOrders();
    QCOMPARE(
        w->OrderTickets->vtbl_inv_det_order_->FieldByName(QStringLiteral("item_name"))->AsString(),
        QString(100, QLatin1Char('n')));
    QCOMPARE(w->OrderTickets->vtbl_res_list_->FieldByName(QStringLiteral("fld_res_name"))
                 ->AsString()
                 .size(),
             50);
    QVERIFY(m_kitchen->waitForDocuments(1));
    QVERIFY(!PrintQueue::pdfText(m_kitchen->documents.at(0)).contains(QLatin1String("X")));
}

// The timer handler is called directly: with the template renamed away the order stays unprinted,
// and once it is renamed back the next tick prints it and empties the queue.
void TestOrders::templateRemovedAndPutBack()
{
    addOrder(62);
    addItem(62, QStringLiteral("soup"), 3, 0, m_kitchen->name());
    auto w = window();
    const QString path = w->OrderTemplatePath();
    const QString aside = path + QStringLiteral(".aside");
    QVERIFY(QFile::rename(path, aside));
    w->JvThreadTimer1Timer();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    QVERIFY(QFile::rename(aside, path));
    w->JvThreadTimer1Timer();
    QVERIFY(m_kitchen->waitForDocuments(1));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
}

// With the kitchen queue refusing jobs, two polls keep the order unprinted; the outage is logged
// once in the .err file and once in the .log file, not once per poll.
void TestOrders::refusedTicketKeepsTheOrder()
{
    addOrder(63);
    addItem(63, QStringLiteral("fish"), 3, 0, m_kitchen->name());
    QVERIFY(m_kitchen->setAccepting(false));
    auto w = window();
    w->PrintOrders(); // the ticket waits for its printer; the run goes on
    w->PrintOrders();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    // One entry for the outage in each log file, with the order, the printer and the reason.
    const QString err = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    const QString entry = QStringLiteral("Print Error Desc = Order No:63 (table T12), printer "
                                         "\"%1\": the printer does not accept tickets: ")
                              .arg(m_kitchen->name());
    QCOMPARE(err.count(entry), 1);
    // The reason is the text after the entry up to its first full stop, and it must not be blank.
    const QString reason
        = err.mid(err.indexOf(entry) + entry.size()).section(QLatin1Char('.'), 0, 0);
    QVERIFY2(!reason.trimmed().isEmpty(), qPrintable(err));
    QCOMPARE(readLog(m_folder->path() + QStringLiteral("qelPrintLoader.log")).count(entry), 1);
    QVERIFY(m_kitchen->setAccepting(true));
    // Polls until the re-enabled queue receives the ticket, after which the order is gone from the
    // queue.
    QVERIFY(
        repeatUntil([&] { w->PrintOrders(); }, [&] { return !m_kitchen->documents.isEmpty(); }));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
}

void TestOrders::failedArchiveLeavesTheOrderMarked()
{
    addOrder(64);
    addItem(64, QStringLiteral("bread"), 3, 0, m_kitchen->name());
    // Renaming the order archive table makes the archive step fail with DatabaseError during the
    // run.
    exec(QStringLiteral("RENAME TABLE tbl_print_proccess_res_list_done TO parked"));
    auto w = window();
    QVERIFY_THROWS_EXCEPTION(DatabaseError, w->PrintOrders());
    exec(QStringLiteral("RENAME TABLE parked TO tbl_print_proccess_res_list_done"));
    // Marked, not archived: archive and purge ran as one, so the items were not archived alone.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=1")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 0);
    addOrder(65);
    addItem(65, QStringLiteral("tea"), 3, 0, m_kitchen->name());
    // The run for order 65 archives order 64 along with it: 2 orders and 2 items in the archive,
    // none left queued.
    w->PrintOrders(); // the next order that completes takes it along
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
}

// Generates main(), which runs the private slots of TestOrders.
QTEST_MAIN(TestOrders)
#include "tst_orders.moc"
