// Templates that cannot be loaded, a ticket template that breaks and is mended, and the unattended
// mode, each followed to the printer (a CUPS raw queue with a TCP listener), the archive and the
// logs on a MariaDB server of the test's own, with the real window offscreen. Each case ends with
// a later job and order that must print. Then the status strip's texts.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "ui/StatusStrip.h"
#include "util/Error.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace TestSupport;

namespace {

// Name of the data database that every queued job and every report cache file name in this test
// refers to; programFolder drops and recreates it for each case, so no rows carry over from one
// case to the next.
const char kDataDb[] = "zt_unattended_data";

// The revisions here equal the r_update values that programFolder inserts into tbl_reports_list.
// Because of that, ReportCacheFileName called with the same revision gives the path where the
// window looks for the template.
constexpr int kGoodReport = 42; // revision 7, in the cache
constexpr int kBrokenReport = 43; // revision 0, its file as the case makes it
constexpr int kMissingReport = 44; // no row, no file

// Selects the failure that a faults row sets up. It decides which file is overwritten with the
// broken bytes, which report the first job names, and whether the folder is configured as
// unattended.
enum class Fault {
    CacheTemplate, // report 43's cache file is broken
    TicketTemplate, // the kitchen ticket template is broken, later mended
    MissingRevision, // report 44 is not in the cache (unattended)
};

// Keeps kJobTemplate up to 20 bytes past the start of its first "<TfrxMasterData" tag, so the XML
// stops inside that element with no closing tags. If the tag were absent, indexOf would return -1
// and left(19) would keep the first 19 bytes.
QByteArray truncatedTemplate()
{
    const QByteArray whole(kJobTemplate);
    return whole.left(whole.indexOf("<TfrxMasterData") + 20);
}

// The "Print Error Desc" and "Print Message" entries of an error log, in order.
QStringList errorEntries(const QString& log)
{
    QStringList entries;
    // Each entry begins with CR LF and a timestamp whose time separators may be any character.
    // Group 1 captures the entry's name, its " = " and its text, up to the next CR LF that is
    // followed by four digits and a dash. DotMatchesEverything lets one message span several
    // lines. An entry at the very start of the log, with no CR LF before it, is not matched.
    static const QRegularExpression entry(
        QStringLiteral(
            "\\r\\n\\d{4}-\\d\\d-\\d\\d \\d\\d.\\d\\d.\\d\\d : ((?:Print Error Desc|Print "
            "Message) = (?:(?!\\r\\n\\d{4}-).)*)"),
        QRegularExpression::DotMatchesEverythingOption);
    // globalMatch yields non-overlapping matches from left to right, so the list keeps the log's
    // order. Entries such as "Print Error Desc OnCreate = " are skipped because " = " must follow
    // one of the two names directly.
    for (auto it = entry.globalMatch(log); it.hasNext();)
        entries << it.next().captured(1);
    return entries;
}

} // namespace

// QTEST_MAIN runs this test object. initTestCase creates the private server and the print queue,
// and every case and every row shares them; each row gets a fresh program folder and fresh
// databases from programFolder.
class TestUnattended : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void faults_data();
    void faults();
    void statusStripTexts();

private:
    // Runs a statement text on a connection to the private server, by default to db_config.
    // programFolder passes an empty name because its statements drop and recreate db_config
    // itself.
    void exec(const QString& sql, const QString& database = QStringLiteral("db_config"))
    {
        m_server->connection(database)->ExecuteText(sql);
    }
    // The table argument may carry a WHERE clause, as faults does to count the orders still
    // unprinted.
    int count(const QString& table) const { return m_server->count(table); }
    void queueJob(qint64 id, int report);
    void queueOrder(qint64 id);
    // A program folder on the private server with the ticket and the good job template.
    std::unique_ptr<ProgramFolder> programFolder(bool unattended);
    // Joins the text extracted from every PDF the queue's listener received since the last clear.
    // Callers look for expected strings with contains, whichever document they came from.
    QString printedText() const
    {
        QString text;
        for (const QByteArray& document : m_queue->documents)
            text += PrintQueue::pdfText(document);
        return text;
    }

    // Started again by each case, because statusStripTexts stops it and starts it again.
    std::unique_ptr<PrivateMariadb> m_server;
    // The queue's documents list is cleared by programFolder, so the counts checked in each case
    // start at zero.
    std::unique_ptr<PrintQueue> m_queue;
    // The good kitchen ticket template. The ticket case writes it back into the folder after
    // breaking it.
    QByteArray m_ticket;
};

void TestUnattended::initTestCase()
{
    // The queue's name carries the process id, so test runs on one machine do not share a CUPS
    // queue. On failure, why receives the reason, which becomes the failure message.
    ZENTARO_REQUIRE_CUPS();
    m_server = std::make_unique<PrivateMariadb>();
    QString why;
    ZENTARO_INSTALL_MARIADB(*m_server);
    m_queue = std::make_unique<PrintQueue>();
    QVERIFY2(
        m_queue->create(
            QStringLiteral("ZentaroUnattended%1").arg(QCoreApplication::applicationPid()), &why),
        qPrintable(why));
    m_ticket = ticketTemplate();
}

// Writes the configuration, the ticket and the good cache template, then drops and recreates both
// databases with their schemas and the report list. Recreating the databases wipes every job,
// order and archive row a previous case left behind. The cache path is cut to a folder-relative
// name because writeFile takes a name inside the folder. Language 2 matches the pr_pr_lang_id that
// queueJob stores.
std::unique_ptr<ProgramFolder> TestUnattended::programFolder(bool unattended)
{
    auto folder = std::make_unique<ProgramFolder>();
    gv_sync_qel_print = true; // the folder's globals start with no role
    QStringList lines = m_server->configLines();
    // Unattended mode is switched on only through these [monitor] lines. The MissingRevision rows
    // and statusStripTexts are the cases that ask for it.
    if (unattended)
        lines << QStringLiteral("[monitor]") << QStringLiteral("unattended=1");
    folder->writeConfig(lines);
    folder->writeFile(QStringLiteral("Reports/res_order.fr3"), m_ticket);
    const QString cache
        = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), kGoodReport, 7);
    folder->writeFile(cache.mid(folder->path().size()), kJobTemplate);
    exec(QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config;"
                        "DROP DATABASE IF EXISTS %1; CREATE DATABASE %1")
             .arg(QLatin1String(kDataDb)),
         QString());
    exec(schemaText(QStringLiteral("mariadb.sql")));
    exec(schemaText(QStringLiteral("reports_list.mariadb.sql")), QLatin1String(kDataDb));
    // Report 42 is at revision 7 and 43 at revision 0; 44 gets no row. The cases expect the window
    // to look for report 44's cache file at revision 0, as the mend step writes it.
    exec(QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (%1, 7), (%2, 0)")
             .arg(kGoodReport)
             .arg(kBrokenReport),
         QLatin1String(kDataDb));
    // Clears documents from an earlier case, which may still have arrived late at the listener.
    m_queue->documents.clear();
    return folder;
}

// The arg calls fill the lowest placeholder left: the id fills every %1, then the queue and the
// database fill %2 and %3, and the report fills %4 last. The parameter value INV-<id> is the
// "Invoice INV-<id>" text that the cases look for in the PDFs.
void TestUnattended::queueJob(qint64 id, int report)
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
             " pr_pr_printer, pr_pr_db_name, pr_pr_date, pr_pr_time)"
             " VALUES (%1, %4, 2, '%2', '%3', '2024-03-05', '09:07:00');"
             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
             " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-%1');"
             "INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id,"
             " pr_pr_gr_field_name, pr_pr_gr_field_value)"
             " VALUES (%1, 1, 'item', 'kabsa%1'), (%1, 1, 'qty', '2')")
             .arg(id)
             .arg(m_queue->name(), QLatin1String(kDataDb))
             .arg(report));
}

// One order on table T12 with order number 70<id> and a single item sent to this queue. Its ticket
// is recognised by the latin name "latin dish<id>".
void TestUnattended::queueOrder(qint64 id)
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
             " res_pr_lst_number, res_pr_lst_ord_number) VALUES (%1, 'T12', '70%1', %1);"
             "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec,"
             " res_pr_det_item_name, res_pr_det_item_latin, res_pr_det_printer_id,"
             " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 'latin dish%1', 3, '%2')")
             .arg(id)
             .arg(m_queue->name()));
}

// For the cache rows, job 1 fails and is archived while job 2 and the order print, giving 2
// archived jobs and 0 pending orders. The ticket row queues only job 1, which prints while the
// order waits, giving 1 and 1. The missing-revision row sets job 1 aside and prints job 2, giving
// 1 archived job.
void TestUnattended::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("broken"); // the broken template's bytes
    QTest::addColumn<QStringList>("printed"); // texts at the listener after the fault's tick
    QTest::addColumn<int>("archivedJobs"); // after the fault's tick
    QTest::addColumn<int>("pendingOrders"); // after the fault's tick
    QTest::addColumn<QString>("logged"); // the one error entry of the fault (a pattern)

    // A regular expression for report 43's cache file name, with brackets and dot escaped because
    // the logged pattern is matched anchored.
    const QString cacheFile = QStringLiteral("\\[00000000000000000043\\]\\.rcs");
    QTest::newRow("empty cache template, then a good job")
        << Fault::CacheTemplate << QByteArray() << QStringList { "Invoice INV-2", "latin dish1" }
        << 2 << 0
        << QStringLiteral("Print Error Desc = Report job 1: the template .*") + cacheFile
            + QStringLiteral(" could not be loaded: .*no root element");
    QTest::newRow("truncated cache template, then a good job")
        << Fault::CacheTemplate << truncatedTemplate()
        << QStringList { "Invoice INV-2", "latin dish1" } << 2 << 0
        << QStringLiteral("Print Error Desc = Report job 1: the template .*") + cacheFile
            + QStringLiteral(" could not be loaded: line \\d+, column \\d+: .+");
    QTest::newRow("cache template that is no XML, then a good job")
        << Fault::CacheTemplate << QByteArrayLiteral("PK\x03\x04 compressed, not a template")
        << QStringList { "Invoice INV-2", "latin dish1" } << 2 << 0
        << QStringLiteral("Print Error Desc = Report job 1: the template .*") + cacheFile
            + QStringLiteral(
                " could not be loaded: line \\d+, column \\d+: the document has no root "
                "element");
    QTest::newRow("cache template whose parent is missing, then a good job")
        << Fault::CacheTemplate
        << QByteArray("<?xml version=\"1.0\"?>\n<inherited ParentReport=\"base_invoice.fr3\">\n"
                      "</inherited>\n")
        << QStringList { "Invoice INV-2", "latin dish1" } << 2 << 0
        << QStringLiteral("Print Error Desc = Report job 1: the template .*") + cacheFile
            + QStringLiteral(" could not be loaded: line 2, column \\d+: parent template "
                             "\"base_invoice.fr3\" not found .+");
    QTest::newRow("cache template whose script does not parse, then a good job")
        << Fault::CacheTemplate
        << QByteArray(kJobTemplate)
               .replace("<TfrxReport>",
                        "<TfrxReport ScriptText.Text=\"begin&#13;&#10;  x := ;&#13;&#10;end.\">")
        << QStringList { "Invoice INV-2", "latin dish1" } << 2 << 0
        << QStringLiteral("Print Error Desc = Report job 1: the template .*") + cacheFile
            + QStringLiteral(" could not be loaded: script line 2, column 8: unexpected ';'");
    // The broken bytes replace res_order.fr3, so the order cannot print while job 1 uses the good
    // report 42 and does print.
    QTest::newRow("ticket template broken, then mended")
        << Fault::TicketTemplate << QByteArray("<TfrxReport><TfrxReportPage")
        << QStringList { "Invoice INV-1" } << 1 << 1
        << QStringLiteral("Print Error Desc = The ticket template .*res_order\\.fr3 could not be "
                          "loaded: .+");
    // The row's empty bytes are never written, because this fault breaks no file: report 44 simply
    // has no cache file.
    QTest::newRow("unattended: template revision missing, then a good job")
        << Fault::MissingRevision << QByteArray() << QStringList { "Invoice INV-2", "latin dish1" }
        << 1 << 0
        << QStringLiteral("Print Error Desc = Report job 1 is set aside: its template is not in "
                          "the cache \\(.*\\[00000000000000000044\\]\\.rcs\\); .+");
}

// Per row: a fresh folder and broken file, jobs and an order, two ticks, then checks on prints,
// archive, pending orders, the single log entry and the status strip. Then the fault is mended
// where it can be, and a later job and order must each print exactly once with no box asked.
void TestUnattended::faults()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, broken);
    QFETCH(QStringList, printed);
    QFETCH(int, archivedJobs);
    QFETCH(int, pendingOrders);
    QFETCH(QString, logged);

    QVERIFY(m_server->start());
    // The QCOMPARE on Unattended below checks that the window read the flag from the folder's
    // configuration.
    const bool unattended = fault == Fault::MissingRevision;
    const auto folder = programFolder(unattended);
    const QString brokenCache
        = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), kBrokenReport, 0);
    if (fault == Fault::CacheTemplate)
        folder->writeFile(brokenCache.mid(folder->path().size()), broken);
    if (fault == Fault::TicketTemplate)
        folder->writeFile(QStringLiteral("Reports/res_order.fr3"), broken);
    // Stands for the operator's screen: nothing may be asked or shown there.
    ScriptedPresenter screen;

    // The first job names the broken report 43, the missing report 44, or, in the ticket case, the
    // good report 42.
    const int firstReport = fault == Fault::CacheTemplate ? kBrokenReport
        : fault == Fault::MissingRevision                 ? kMissingReport
                                                          : kGoodReport;
    queueJob(1, firstReport);
    // In the ticket case only job 1 is queued, so a single invoice is expected after the first
    // tick.
    if (fault != Fault::TicketTemplate)
        queueJob(2, kGoodReport);
    queueOrder(1);
    auto w = std::make_unique<TForm_Zentaro>();
    // The wait before a set-aside job is tried again. The mend step waits exactly this long before
    // its tick.
    w->setAsideRetryMs = 2000;
    w->show();
    QCOMPARE(w->Unattended(), unattended);
    // Ticks are called directly rather than waiting for the timer. The second tick, made while the
    // fault still lasts, must neither print nor log anything new.
    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(printed.size()));
    w->JvThreadTimer1Timer(); // a second tick while the fault lasts: nothing new
    // Gives a late or duplicate document 300 ms to arrive before the exact count is compared.
    QTest::qWait(300);
    QCOMPARE(m_queue->documents.size(), printed.size());
    QString text = printedText();
    for (const QString& expected : printed)
        QVERIFY2(text.contains(expected), qPrintable(text));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), archivedJobs);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")),
             pendingOrders);
    // The poll stays enabled and the enable-printing button stays hidden, unlike the attended
    // missing-template case of the window test, where the poll stops.
    QVERIFY(w->JvThreadTimer1->isEnabled());
    QVERIFY(!w->btnEnablePrinting->isVisible());

    // Logged once, with the job, the file and the reason, and shown on the status strip.
    const QStringList entries
        = errorEntries(readLog(folder->path() + QStringLiteral("qelPrintLoader.err")));
    // anchoredPattern makes the whole entry match the row's pattern, and DotMatchesEverything lets
    // its ".*" cross the line breaks in a message.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(logged),
                                     QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(entries.filter(pattern).size() == 1,
             qPrintable(readLog(folder->path() + QStringLiteral("qelPrintLoader.err"))));
    // In unattended mode the missing file is reported as a logged message, before the set-aside
    // entry, instead of in a box.
    if (fault == Fault::MissingRevision) {
        // The message of the missing file went to the log, once: the job was not tried again yet.
        QCOMPARE(entries.size(), 2);
        QVERIFY2(entries.first().startsWith(QLatin1String("Print Message = File not found:")),
                 qPrintable(entries.first()));
        QCOMPARE(w->SetAsideJobs(), QList<qint64> { 1 });
    } else {
        QCOMPARE(entries.size(), 1);
    }
    // Only the first 60 characters of the last entry's text after " = " are compared. simplified
    // turns its line breaks into single spaces, as the strip shows the message on one line.
    QVERIFY2(w->statusStrip->errorText().contains(
                 entries.last().section(QLatin1String(" = "), 1).simplified().left(60)),
             qPrintable(w->statusStrip->errorText()));

    // The fault mended where it can be: the waiting job or order prints.
    int expectedDocuments = printed.size();
    // Writing the good ticket back lets the next tick print the order that waited, recognised by
    // "latin dish1".
    if (fault == Fault::TicketTemplate) {
        folder->writeFile(QStringLiteral("Reports/res_order.fr3"), m_ticket);
        w->JvThreadTimer1Timer();
        QVERIFY(m_queue->waitForDocuments(++expectedDocuments));
        QVERIFY(printedText().contains(QLatin1String("latin dish1")));
    }
    // The template is written under revision 0, the name the set-aside entry reported. Waiting
    // setAsideRetryMs lets the retry delay pass, so the tick prints job 1 and empties the
    // set-aside list.
    if (fault == Fault::MissingRevision) {
        const QString file
            = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), kMissingReport, 0);
        folder->writeFile(file.mid(folder->path().size()), kJobTemplate);
        QTest::qWait(w->setAsideRetryMs);
        w->JvThreadTimer1Timer();
        QVERIFY(m_queue->waitForDocuments(++expectedDocuments));
        QVERIFY(printedText().contains(QLatin1String("Invoice INV-1")));
        QVERIFY(w->SetAsideJobs().isEmpty());
    }

    // Later jobs and orders print.
    queueJob(3, kGoodReport);
    queueOrder(3);
    w->JvThreadTimer1Timer();
    // One invoice for job 3 and one ticket for order 3.
    expectedDocuments += 2;
    QVERIFY(m_queue->waitForDocuments(expectedDocuments));
    text = printedText();
    QVERIFY(text.contains(QLatin1String("Invoice INV-3")));
    QVERIFY(text.contains(QLatin1String("latin dish3")));
    QTest::qWait(300);
    // The second look after 300 ms shows that no job or order printed twice.
    QCOMPARE(m_queue->documents.size(), expectedDocuments); // nothing twice
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list"))
                 + count(QStringLiteral("tbl_print_proccess_res_list")),
             0);
    // One archived item each for orders 1 and 3.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 2);

    // Each request is written out before the check, so a failure shows what the window asked.
    for (const MessageDialog::Request& request : std::as_const(screen.requests))
        qWarning("asked: %s", qPrintable(request.text));
    QVERIFY(screen.requests.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    w.reset();
}

void TestUnattended::statusStripTexts()
{
    // The widget's texts, day by day.
    StatusStrip strip;
    // Worked times from 09:05:07: ticks at +0 and +5 s show "last tick 09:05". Prints add up to
    // 1+2=3 jobs and 2+0=2 tickets. The error at +60 s (09:06:07) shows "last at 09:06", with its
    // CR LF turned into a space. The database lost at +120 s (09:07:07) shows "since 09:07", and
    // the report at +600 s keeps that first time.
    const QDateTime morning(QDate(2026, 12, 13), QTime(9, 5, 7));
    QCOMPARE(QStringList({ strip.databaseText(), strip.tickText(), strip.printedText(),
                           strip.errorText() }),
             QStringList({ "database connected", "no tick yet", "printed today: 0 jobs, 0 tickets",
                           "errors today: 0" }));
    const auto at = [&](int seconds) { return morning.addSecs(seconds).toMSecsSinceEpoch(); };
    strip.tickCompleted(at(0));
    strip.addPrinted(1, 2, at(0));
    strip.addPrinted(2, 0, at(5));
    strip.tickCompleted(at(5));
    strip.addError(QStringLiteral("Report job 7: the template\r\nX could not be loaded"), at(60));
    strip.setDatabaseState(false, at(120));
    strip.setDatabaseState(false, at(600)); // still since the first
    QCOMPARE(QStringList({ strip.databaseText(), strip.tickText(), strip.printedText(),
                           strip.errorText() }),
             QStringList({ "waiting for the database since 09:07", "last tick 09:05",
                           "printed today: 3 jobs, 2 tickets",
                           "errors today: 1, last at 09:06: Report job 7: the template X could "
                           "not be loaded" }));
    // A day later, and also at 09:05:07, so the tick text still reads 09:05 after the next tick.
    // The daily counts restart: 1 job, 0 tickets and no errors.
    const qint64 nextDay = morning.addDays(1).toMSecsSinceEpoch();
    strip.setDatabaseState(true, nextDay);
    QCOMPARE(strip.tickText(), QStringLiteral("last tick 09:05")); // until the next tick
    strip.tickCompleted(nextDay);
    strip.addPrinted(1, 0, nextDay);
    QCOMPARE(QStringList({ strip.databaseText(), strip.tickText(), strip.printedText(),
                           strip.errorText() }),
             QStringList({ "database connected", "last tick 09:05",
                           "printed today: 1 job, 0 tickets", "errors today: 0" }));

    // The window's strip follows its database: stopped between two ticks, then back.
    QVERIFY(m_server->start());
    const auto folder = programFolder(true);
    ScriptedPresenter screen;
    queueJob(1, kGoodReport);
    auto w = std::make_unique<TForm_Zentaro>();
    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(1));
    QCOMPARE(w->statusStrip->databaseText(), QStringLiteral("database connected"));
    QCOMPARE(w->statusStrip->printedText(), QStringLiteral("printed today: 1 job, 0 tickets"));
    QVERIFY(w->statusStrip->tickText().startsWith(QLatin1String("last tick ")));
    // The poll's own clock this time: its error report must reach the log, not the screen.
    m_server->stop();
    // The real timer, at 50 ms, ticks against the stopped server, so the failure travels the
    // timer's error path rather than a direct call. The timer is disabled right after one tick so
    // no more ticks follow.
    w->JvThreadTimer1->setInterval(50);
    w->show();
    QTRY_VERIFY(w->JvThreadTimer1->ticks() >= 1);
    w->JvThreadTimer1->setEnabled(false);
    const QString log = folder->path() + QStringLiteral("qelPrintLoader.err");
    QVERIFY2(readLog(log).contains(QLatin1String(" : Print Message = ")), qPrintable(readLog(log)));
    QVERIFY2(w->statusStrip->databaseText().contains(QRegularExpression(
                 QStringLiteral("^waiting for the database since \\d\\d:\\d\\d$"))),
             qPrintable(w->statusStrip->databaseText()));
    // The lost connection counts as the day's first error on the strip.
    QVERIFY(w->statusStrip->errorText().startsWith(QLatin1String("errors today: 1, ")));
    QVERIFY(m_server->start());
    // A direct tick after the restart is enough to show the database connected again.
    w->JvThreadTimer1Timer();
    QCOMPARE(w->statusStrip->databaseText(), QStringLiteral("database connected"));

    // A question takes its default answer: "Delete All" deletes nothing.
    queueJob(2, kMissingReport);
    // Job 1 was printed and archived, so the one row left is job 2. The unattended window answers
    // the deletion question No without showing it and logs the answer.
    QTest::mouseClick(w->btn_delete_all, Qt::LeftButton);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
    QVERIFY(readLog(log).contains(
        QLatin1String("Print Message = Do you want to continue deletion process? (answered No)")));
    QVERIFY(screen.requests.isEmpty());
}

QTEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
