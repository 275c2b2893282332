// Kitchen tickets on the restaurant's own printers: names of the suite's Windows terminals mapped
// by printers.ini, stand-in ESC/POS printers that answer their status, a stopped CUPS queue, and
// backups. A ticket for a printer that is down waits, and prints once when the printer is back;
// the log says so once each way, and traces only the tickets that went out.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "TestSupport.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "orders/OrderTickets.h"
#include "printers/PrinterHealth.h"
#include "queue/PrintJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cups/cups.h>

using namespace TestSupport;

namespace {

const QString kGrill = QStringLiteral("\\\\POS-SRV\\Grill Printer");
const QString kBar = QStringLiteral("\\\\POS-SRV\\Bar Printer");

bool cups(const QString& command, const QString& queue)
{
    return QProcess::execute(command, { queue }) == 0;
}

} // namespace

class TestPrinters : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void paperEndHoldsTheTicketUntilPaperIsBack();
    void silentPrinterIsLoggedOnceEachWay();
    void downPrinterSendsToItsBackup_data();
    void downPrinterSendsToItsBackup();
    void stoppedQueueHoldsTheTicket();
    void crashedDirectAttemptPrintsAgain();
    void printersIniEditedWhileRunning();
    void impactPrinterGetsTextTickets();
    void heldBacklogLetsOtherPrintersPrint();
    void backlogDrainsInSlicesNewOrdersFirst();

private:
    void exec(const QString& sql) { m_config->ExecuteText(sql); }
    int count(const QString& table)
    {
        return MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM ") + table }, 0, false,
                             m_config.get())
            .toInt();
    }
    void addOrder(qint64 id, const QString& printer);
    // Orders first..last for a printer, each with one item "dish ID" (printer id 3, or 4 for the
    // Bar) that a text ticket shows.
    void addDishes(qint64 first, qint64 last, const QString& printer, int printerId = 3);
    std::unique_ptr<TForm_Zentaro> window(const QString& printersIni);
    QString log() const { return readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err")); }
    // The trace entries of the tickets that went out, each counted.
    void compareTrace(int tickets)
    {
        QCOMPARE(log().count(QLatin1String("Print PrepareReport = ")), tickets);
        QCOMPARE(log().count(QLatin1String("Print do Print = ")), tickets);
    }

    std::unique_ptr<ProgramFolder> m_folder;
    std::unique_ptr<TMyConnection> m_config;
    std::unique_ptr<ScriptedPresenter> m_boxes;
};

void TestPrinters::initTestCase()
{
    ZENTARO_REQUIRE_MYSQL();
}

void TestPrinters::init()
{
    m_folder = std::make_unique<ProgramFolder>();
    m_folder->writeConfigForTestServer();
    m_folder->writeTicketTemplate();
    gv_sync_qel_print = true;
    auto admin = testServerConnection();
    admin->ExecuteText(QStringLiteral(
        "DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config CHARACTER SET utf8mb4"));
    m_config = testServerConnection(QStringLiteral("db_config"));
    exec(schemaText(QStringLiteral("mariadb.sql")));
    m_boxes = std::make_unique<ScriptedPresenter>();
}

void TestPrinters::cleanup()
{
    m_boxes.reset();
    m_config.reset();
    m_folder.reset();
}

void TestPrinters::addOrder(qint64 id, const QString& printer)
{
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, "
                        "res_pr_lst_hall_name, res_pr_lst_table_name, res_pr_lst_captain_name, "
                        "res_pr_lst_cust_name, res_pr_lst_number, res_pr_lst_sequence, "
                        "res_pr_lst_sequence_fm, res_pr_lst_ord_number) VALUES (%1, 'Main hall', "
                        "'T12', 'Sami', '\u0623\u062D\u0645\u062F', '1043', 17, 'A-17', %1)")
             .arg(id));
    QString path = printer;
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, "
                        "res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_unit, "
                        "res_pr_det_item_latin, res_pr_det_printer_id, res_pr_det_printer_path, "
                        "res_pr_det_pr_group_id) VALUES (%1, 2, 'kabsa', 'plate', 'latin kabsa', "
                        "3, '%2', 0)")
             .arg(id)
             .arg(path.replace(QLatin1String("\\"), QLatin1String("\\\\"))));
}

void TestPrinters::addDishes(qint64 first, qint64 last, const QString& printer, int printerId)
{
    QString path = printer;
    path.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    for (qint64 id = first; id <= last; ++id)
        exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                            " res_pr_lst_table_name, res_pr_lst_number, res_pr_lst_ord_number)"
                            " VALUES (%1, 'T%1', '%1', %1);"
                            "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                            " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_latin,"
                            " res_pr_det_printer_id, res_pr_det_printer_path,"
                            " res_pr_det_pr_group_id) VALUES (%1, 1, 'kabsa', 'dish %1', %2,"
                            " '%3', 0)")
                 .arg(id)
                 .arg(printerId)
                 .arg(path));
}

// The dishes of a text printer's tickets in the order they arrived ("dish 7" → 7).
QList<int> dishesOf(const EscPosPrinter& printer)
{
    QList<int> dishes;
    static const QRegularExpression dish(QStringLiteral("dish (\\d+)"));
    for (const EscPosDocument& d : printer.documents()) {
        const QRegularExpressionMatch m = dish.match(d.lines.join(QLatin1Char('\n')));
        dishes.append(m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    return dishes;
}

std::unique_ptr<TForm_Zentaro> TestPrinters::window(const QString& printersIni)
{
    if (!printersIni.isEmpty())
        m_folder->writeFile(QStringLiteral("printers.ini"), printersIni.toUtf8());
    auto w = std::make_unique<TForm_Zentaro>();
    if (!m_boxes->requests.isEmpty())
        qWarning("start-up reported: %s", qPrintable(m_boxes->requests.first().text));
    w->printerHealth->setRefreshMs(250);
    return w;
}

void TestPrinters::paperEndHoldsTheTicketUntilPaperIsBack()
{
    EscPosPrinter grill;
    grill.setPaperEnd(true);
    addOrder(70, kGrill);
    auto w = window(QStringLiteral("[Grill]\nnames=%1, Grill, Kitchen 1\ntarget=%2\nwidth=576\n")
                        .arg(kGrill, grill.target()));
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QCOMPARE(grill.documentCount(), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    // One entry for the outage, naming the suite's printer and the reason.
    QCOMPARE(log().count(
                 QStringLiteral("printer \"%1\": the printer does not accept tickets").arg(kGrill)),
             1);
    QVERIFY2(log().contains(QLatin1String("paper end")), qPrintable(log()));
    compareTrace(0); // held tries are no tickets sent

    grill.setPaperEnd(false);
    QVERIFY(
        repeatUntil([&] { w->JvThreadTimer1Timer(); }, [&] { return grill.documentCount() == 1; }));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QCOMPARE(grill.documentCount(), 1); // printed once
    compareTrace(1);
    const EscPosDocument ticket = grill.documents().front();
    QCOMPARE(ticket.image.width(), 576);
    QVERIFY(ticket.startsWithInit);
    QCOMPARE(ticket.cut, EscPosDocument::Cut::Partial);
}

// A printer switched off behind a switch: every question times out with a reason whose measured
// time differs ("within 798 ms", "within 800 ms", "connection refused"). Over many polls and
// questions it is logged down once, its ticket's outage once, and up again once.
void TestPrinters::silentPrinterIsLoggedOnceEachWay()
{
    EscPosPrinter grill;
    grill.setSilent(true);
    addOrder(73, kGrill);
    auto w = window(QStringLiteral("[Grill]\nnames=%1\ntarget=%2\n").arg(kGrill, grill.target()));
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return grill.statusQueries() >= 4 * 4; }, 30000));
    // Its network switch goes too for a moment: the connection is refused, another text.
    QVERIFY(grill.setListening(false));
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] {
                            return w->printerHealth->health(kGrill).reason.endsWith(
                                QLatin1String("connection refused"));
                        }));
    QVERIFY(grill.setListening(true));
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return grill.statusQueries() >= 4 * 8; }, 30000));
    QCOMPARE(grill.documentCount(), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    const QString down = QStringLiteral("Print Printer State = The printer \"%1\"").arg(kGrill);
    QVERIFY2(log().contains(down), qPrintable(log()));
    QCOMPARE(log().count(QRegularExpression(QRegularExpression::escape(down)
                                            + QStringLiteral(" \\([^)]*\\) is down: "))),
             1);
    QCOMPARE(log().count(QLatin1String("the printer does not accept tickets")), 1);
    compareTrace(0);

    grill.setSilent(false);
    QVERIFY(
        repeatUntil([&] { w->JvThreadTimer1Timer(); }, [&] { return grill.documentCount() == 1; }));
    QTRY_VERIFY(log().contains(QLatin1String(" is up again")));
    w->JvThreadTimer1Timer();
    QCOMPARE(log().count(QLatin1String(" is down: ")), 1);
    QCOMPARE(log().count(QLatin1String(" is up again")), 1);
    QCOMPARE(log().count(QLatin1String("accepts tickets again")), 1);
    compareTrace(1);
}

void TestPrinters::downPrinterSendsToItsBackup_data()
{
    QTest::addColumn<bool>("toFolder");
    QTest::newRow("ESC/POS backup") << false;
    QTest::newRow("PDF folder backup") << true;
}

void TestPrinters::downPrinterSendsToItsBackup()
{
    QFETCH(bool, toFolder);
    EscPosPrinter grill, bar;
    grill.setCoverOpen(true);
    QTemporaryDir folder;
    const QString backupTarget = toFolder ? QStringLiteral("pdf://") + folder.path() : bar.target();
    addOrder(71, QStringLiteral("kitchen 1 "));
    auto w = window(
        QStringLiteral("; the kitchen's printer\n[Grill]\nnames=%1, Grill, Kitchen 1\ntarget=%2\n"
                       "backup=Bar\n\n[Bar]\nnames=Bar\ntarget=%3\ncut=full\n")
            .arg(kGrill, grill.target(), backupTarget));
    w->JvThreadTimer1Timer();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(grill.documentCount(), 0);
    QVERIFY2(log().contains(QLatin1String("Print Redirected = Order No:71 (table T12): the ticket "
                                          "for \"kitchen 1 \" printed on its backup [Bar], since "
                                          "[Grill] is down: ")),
             qPrintable(log()));
    if (toFolder) {
        const QStringList files = QDir(folder.path()).entryList({ QStringLiteral("*.pdf") });
        QCOMPARE(files.size(), 1);
        QFile pdf(folder.filePath(files.front()));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QString text = PrintQueue::pdfText(pdf.readAll()).simplified();
        QVERIFY2(text.contains(QLatin1String("Redirected from Grill")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("\u0645\u062D\u0648\u0651\u0644\u0629 \u0645\u0646")
                                  .normalized(QString::NormalizationForm_KC))
                || text.contains(QLatin1String("Grill /")));
    } else {
        QCOMPARE(bar.documentCount(), 1);
        QCOMPARE(bar.documents().front().cut, EscPosDocument::Cut::Full);
    }
    // The ticket went to the backup once; the order is done. The log tells the redirect, not
    // that the ticket waits.
    w->JvThreadTimer1Timer();
    QCOMPARE(bar.documentCount(), toFolder ? 0 : 1);
    QCOMPARE(grill.documentCount(), 0);
    QCOMPARE(log().count(QLatin1String("Print Redirected = ")), 1);
    QVERIFY2(!log().contains(QLatin1String("does not accept tickets")), qPrintable(log()));
    QVERIFY(!log().contains(QLatin1String("Its tickets wait")));
    compareTrace(1);
}

void TestPrinters::stoppedQueueHoldsTheTicket()
{
    ZENTARO_REQUIRE_CUPS();
    PrintQueue queue;
    QString why;
    QVERIFY2(
        queue.create(QStringLiteral("ZentaroHeld%1").arg(QCoreApplication::applicationPid()), &why),
        qPrintable(why));
    QVERIFY(cups(QStringLiteral("cupsdisable"), queue.name()));
    addOrder(72, queue.name());
    auto w = window(QString());
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QTest::qWait(300);
    QCOMPARE(queue.documents.size(), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    QVERIFY(cups(QStringLiteral("cupsenable"), queue.name()));
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return count(QStringLiteral("tbl_print_proccess_res_list")) == 0; }));
    QVERIFY(queue.waitForDocuments(1));
    w->JvThreadTimer1Timer();
    QTest::qWait(500);
    QCOMPARE(queue.documents.size(), 1); // printed once
}

void TestPrinters::crashedDirectAttemptPrintsAgain()
{
    // The program stopped while a ticket was on its way to an ESC/POS printer: nothing can say
    // whether it arrived, and with no print system to ask either, it must not wait forever.
    EscPosPrinter grill;
    addOrder(73, kGrill);
    {
        PrintJournal journal(m_folder->path() + PrintJournal::fileName());
        const PrintJournal::Key key = PrintJournal::Key::ticket(73, 3, 0);
        journal.begin(key);
        journal.direct(key);
    }
    cupsSetServer("127.0.0.1:1"); // no print system answers on this thread
    auto w = window(QStringLiteral("[Grill]\nnames=%1\ntarget=%2\n").arg(kGrill, grill.target()));
    const bool printed = repeatUntil([&] { w->JvThreadTimer1Timer(); },
                                     [&] { return grill.documentCount() == 1; });
    cupsSetServer(nullptr);
    QVERIFY(printed);
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return count(QStringLiteral("tbl_print_proccess_res_list")) == 0; }));
    QCOMPARE(grill.documentCount(), 1);
    QVERIFY2(log().contains(QLatin1String("Zentaro order 73 printer 3 group 0 was on its way to a "
                                          "printer without a job list")),
             qPrintable(log()));
}

// A technician edits printers.ini while the kitchen works: a backup added takes effect at the next
// tick without a restart; a file that cannot be used is logged and the printers stay as they were.
void TestPrinters::printersIniEditedWhileRunning()
{
    EscPosPrinter grill, bar;
    grill.setCoverOpen(true);
    addOrder(80, kGrill);
    const QString grillOnly
        = QStringLiteral("[Grill]\nnames=%1\ntarget=%2\n").arg(kGrill, grill.target());
    auto w = window(grillOnly);
    w->JvThreadTimer1Timer();
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);

    // Half an edit: the backup's target is not one yet. The old map stays, the ticket waits.
    m_folder->writeFile(
        QStringLiteral("printers.ini"),
        (grillOnly + QStringLiteral("backup=Bar\n[Bar]\ntarget=escpos//\n")).toUtf8());
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QCOMPARE(log().count(QLatin1String("printers.ini changed but cannot be used")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    QCOMPARE(bar.documentCount() + grill.documentCount(), 0);

    m_folder->writeFile(
        QStringLiteral("printers.ini"),
        (grillOnly + QStringLiteral("backup=Bar\n\n[Bar]\ntarget=%1\n").arg(bar.target()))
            .toUtf8());
    QVERIFY(
        repeatUntil([&] { w->JvThreadTimer1Timer(); }, [&] { return bar.documentCount() == 1; }));
    QVERIFY2(log().contains(QLatin1String("printers.ini was read again: 2 printers")),
             qPrintable(log()));
    QVERIFY(log().contains(QLatin1String("Print Redirected = Order No:80")));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(grill.documentCount(), 0);
}

// The grill's impact printer in text mode, through the whole poll: the ticket's lines in its own
// font, the buzzer, and a character its code page lacks printed as ? and logged once, not per
// ticket.
void TestPrinters::impactPrinterGetsTextTickets()
{
    EscPosPrinter grill;
    addOrder(90, kGrill);
    addOrder(91, kGrill);
    exec(QStringLiteral("UPDATE tbl_print_proccess_res_items SET res_pr_det_item_latin='Cr\u00e8me "
                        "br\u00fbl\u00e9e \u20ac'"));
    auto w = window(QStringLiteral("[Grill]\nnames=%1\ntarget=%2\nmode=text\ncolumns=42\n"
                                   "codepage=864\nbeep=2\n")
                        .arg(kGrill, grill.target()));
    w->JvThreadTimer1Timer();
    QVERIFY(grill.waitForDocuments(2));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    const EscPosDocument ticket = grill.documents().front();
    QCOMPARE(ticket.codeTable, 37);
    QVERIFY(ticket.image.isNull() || ticket.bands == 0);
    const QString text = ticket.lines.join(QLatin1Char('\n'));
    QVERIFY2(text.contains(QLatin1String("T12")) && text.contains(QLatin1String("kabsa"))
                 && text.contains(QStringLiteral("\u0637\u0627\u0648\u0644\u0629")), // طاولة
             qPrintable(text));
    QCOMPARE(ticket.beeps.size(), 1);
    QCOMPARE(ticket.beeps.front().times, 2);
    QCOMPARE(ticket.cut, EscPosDocument::Cut::Partial);
    // CP864 has no è, û, é or €: each printed as ?, each said once for both tickets.
    QVERIFY2(text.contains(QLatin1String("Cr?me br?l?e ?")), qPrintable(text));
    QCOMPARE(log().count(QStringLiteral("Print Printer Note = Printer [Grill]: code page 864 has "
                                        "no \"\u20ac\"")),
             1);
}

// Orders held for a printer out of paper are passed over without being prepared, yet a new order
// for another printer prints in the same tick, an order with tickets for both prints the live one
// at once, and the held tickets print once each, in order, when the paper is back.
void TestPrinters::heldBacklogLetsOtherPrintersPrint()
{
    EscPosPrinter grill, bar;
    bar.setPaperEnd(true);
    addDishes(1, 20, kBar, 4);
    addDishes(21, 21, kBar, 4);
    // Order 21 has a ticket for the Grill too.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                        " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_latin,"
                        " res_pr_det_printer_id, res_pr_det_printer_path, res_pr_det_pr_group_id)"
                        " VALUES (21, 1, 'kabsa', 'dish 21', 3, '%1', 0)")
             .arg(QString(kGrill).replace(QLatin1String("\\"), QLatin1String("\\\\"))));
    auto w = window(QStringLiteral("[Grill]\nnames=%1\ntarget=%2\nmode=text\n"
                                   "[Bar]\nnames=%3\ntarget=%4\nmode=text\n")
                        .arg(kGrill, grill.target(), kBar, bar.target()));
    // The smallest budget: each tick prints one order that is not held.
    w->JvThreadTimer1->setEnabled(false);
    w->JvThreadTimer1->setInterval(1);
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] {
                            return w->printerHealth->health(kBar).state == Printers::State::Down
                                && grill.documentCount() == 1;
                        }));
    QCOMPARE(dishesOf(grill), QList<int>({ 21 }));
    QCOMPARE(w->OrderTickets->heldOrders().size(), 21);

    addDishes(22, 22, kGrill);
    w->JvThreadTimer1Timer();
    QVERIFY(grill.waitForDocuments(2));
    QCOMPARE(dishesOf(grill), QList<int>({ 21, 22 }));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 21);
    // Held orders are told at every tick, also those the budget leaves.
    QCOMPARE(w->OrderTickets->heldOrders().size(), 21);
    QVERIFY(w->OrderTickets->heldOrders().value(7).contains(QLatin1String("paper end")));
    QCOMPARE(bar.documentCount(), 0);
    QCOMPARE(log().count(QLatin1String("the printer does not accept tickets")), 1);

    bar.setPaperEnd(false);
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return count(QStringLiteral("tbl_print_proccess_res_list")) == 0; },
                        30000));
    QVERIFY(bar.waitForDocuments(21));
    QList<int> inOrder;
    for (int id = 1; id <= 21; ++id)
        inOrder.append(id);
    QCOMPARE(dishesOf(bar), inOrder);
    QCOMPARE(dishesOf(grill), QList<int>({ 21, 22 }));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 22);
}

// A backlog for a live printer prints a budget's worth at each tick; an order placed meanwhile
// goes first at the next tick. Every order prints once.
void TestPrinters::backlogDrainsInSlicesNewOrdersFirst()
{
    EscPosPrinter grill;
    addDishes(1, 6, kGrill);
    auto w = window(
        QStringLiteral("[Grill]\nnames=%1\ntarget=%2\nmode=text\n").arg(kGrill, grill.target()));
    w->JvThreadTimer1->setEnabled(false);
    w->JvThreadTimer1->setInterval(1);
    w->JvThreadTimer1Timer();
    QVERIFY(grill.waitForDocuments(1));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 5);

    addDishes(50, 50, kGrill);
    w->JvThreadTimer1Timer();
    QVERIFY(grill.waitForDocuments(2));
    QCOMPARE(dishesOf(grill), QList<int>({ 1, 50 }));

    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return count(QStringLiteral("tbl_print_proccess_res_list")) == 0; }));
    QVERIFY(grill.waitForDocuments(7));
    QCOMPARE(dishesOf(grill), QList<int>({ 1, 50, 2, 3, 4, 5, 6 }));
    w->JvThreadTimer1Timer();
    QCOMPARE(grill.documentCount(), 7);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 7);
}

QTEST_MAIN(TestPrinters)
#include "tst_printers.moc"
