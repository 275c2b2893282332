// The window with its print journal, end to end on a MariaDB server of the test's own and real
// CUPS queues: a refusing
// printer holds back only its own ticket, and a program that died at any point of a print neither
// loses the print nor prints it twice (the journal left as the crash would have left it).

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "queue/PrintJournal.h"
#include "queue/QueueStatements.h"
#include "report/TemplateCache.h"
#include "report/engine/render/Printing.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include <cups/cups.h>

using namespace TestSupport;
using Key = PrintJournal::Key;

namespace {

// Also written into each job row's pr_pr_db_name by addJob and into the cache file name built in
// init, so the job, the reports list and the cached template all point at the same database.
const char kDataDb[] = "zt_journal_data";

// How the journal was left when the program died.
enum class Crash {
    AfterAcceptance, // the journal says accepted; the row was not marked
    BeforeSubmission, // the journal says started; the print system never got the job
    AfterSubmission, // the journal says started; the print system has the job
    DocumentCutOff, // the journal says started; the print system holds a job without its document
    Canceled, // the journal says started; the print system canceled the job it got
    TwoAttempts, // started twice, never finished
    ThreeAttempts, // started three times, never finished: set aside
};

} // namespace

// QtTest runs initTestCase once, then init and cleanup around each test slot: the MariaDB server,
// the data database and both CUPS queues are shared by every test, while the program folder,
// db_config, its connection and the presenter are made anew for each one.
class TestJournalWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void refusingPrinterHoldsOnlyItsTicket_data();
    void refusingPrinterHoldsOnlyItsTicket();
    void reportJobAfterACrash_data();
    void reportJobAfterACrash();
    void ticketAcceptedBeforeACrash();
    void poisonTicketIsSetAside();
    void canceledAfterAcceptancePrintsAgain_data();
    void canceledAfterAcceptancePrintsAgain();

private:
    // Runs on db_config through m_config, which init opens again after recreating that database.
    void exec(const QString& sql) { m_config->ExecuteText(sql); }
    void execOn(const QString& database, const QString& sql)
    {
        m_server->connection(database)->ExecuteText(sql);
    }
    // The argument is appended after FROM, so it may carry a WHERE clause, as in
    // "tbl_print_proccess_res_list WHERE res_pr_lst_printed=0"; the first column of the first row
    // comes back as an int.
    int count(const QString& table)
    {
        return MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM ") + table }, 0, false,
                             m_config.get())
            .toInt();
    }
    void addJob(qint64 id);
    void addOrder(qint64 id);
    void addItem(qint64 order, const QString& name, qint64 printer, const QString& path);
    // A test writes this file through its own PrintJournal before calling window(), so the window
    // starts from the state a crash would have left.
    QString journalPath() const { return m_folder->path() + PrintJournal::fileName(); }
    QString log() const { return readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err")); }
    // Events pending once the window is built are processed before the test's first tick.
    std::unique_ptr<TForm_Zentaro> window();

    // Made in initTestCase and kept for the whole run; the members below it that init sets are
    // reset in cleanup.
    std::unique_ptr<PrivateMariadb> m_server;
    std::unique_ptr<ProgramFolder> m_folder;
    std::unique_ptr<TMyConnection> m_config;
    std::unique_ptr<PrintQueue> m_grill, m_bar;
    std::unique_ptr<ScriptedPresenter> m_boxes;
};

void TestJournalWindow::initTestCase()
{
    ZENTARO_REQUIRE_CUPS();
    m_server = std::make_unique<PrivateMariadb>();
    QString why;
    ZENTARO_INSTALL_MARIADB(*m_server);
    m_grill = std::make_unique<PrintQueue>();
    m_bar = std::make_unique<PrintQueue>();
    // The process id in both queue names keeps the queues of two runs of this test apart.
    const qint64 pid = QCoreApplication::applicationPid();
    QVERIFY2(m_grill->create(QStringLiteral("ZentaroGrill%1").arg(pid), &why), qPrintable(why));
    QVERIFY2(m_bar->create(QStringLiteral("ZentaroBar%1").arg(pid), &why), qPrintable(why));
    // An empty database name is a connection with no database selected, used here to create the
    // data database.
    execOn(QString(), QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(kDataDb)));
    execOn(QLatin1String(kDataDb), schemaText(QStringLiteral("reports_list.mariadb.sql")));
    // Report 42 at update 7, with language 2 from addJob, are the same numbers init passes to
    // ReportCacheFileName.
    execOn(QLatin1String(kDataDb),
           QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7)"));
}

void TestJournalWindow::init()
{
    // A new folder for every test, so neither the config nor the journal of one test reaches the
    // next.
    m_folder = std::make_unique<ProgramFolder>();
    m_folder->writeConfig(m_server->configLines());
    m_folder->writeTicketTemplate();
    const QString cache = ReportCacheFileName(m_folder->path(), 2, QLatin1String(kDataDb), 42, 7);
    // The cache name is a full path under the folder; mid() cuts the folder prefix off, giving
    // writeFile a path relative to the folder.
    m_folder->writeFile(cache.mid(m_folder->path().size()), kJobTemplate);
    gv_sync_qel_print = true;
    // Dropped and created again so every test starts from the bare schema, with no rows, done rows
    // or ids left by an earlier test.
    execOn(QString(),
           QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config CHARACTER "
                          "SET utf8mb4"));
    m_config = m_server->connection(QStringLiteral("db_config"));
    exec(schemaText(QStringLiteral("mariadb.sql")));
    m_boxes = std::make_unique<ScriptedPresenter>();
    // Makes both queues accept and print again whatever state an earlier test left them in, and
    // empties their captured documents so each test counts only its own.
    for (PrintQueue* q : { m_grill.get(), m_bar.get() }) {
        QVERIFY(q->setAccepting(true));
        QProcess::execute(QStringLiteral("cupsenable"), { q->name() });
        q->documents.clear();
    }
}

void TestJournalWindow::cleanup()
{
    // Only the per-test members are released; the server and the queues stay for the next test.
    m_boxes.reset();
    m_config.reset();
    m_folder.reset();
}

void TestJournalWindow::addJob(qint64 id)
{
    // One report job for report 42 in language 2 on the grill queue, with one parameter whose
    // value the template prints: addJob(500) stores 'INV-500', found later as "Invoice INV-500".
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
             " pr_pr_printer, pr_pr_db_name, pr_pr_date, pr_pr_time)"
             " VALUES (%1, 42, 2, '%2', '%3', '2024-03-05', '09:07:00');"
             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
             " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-%1')")
             .arg(id)
             .arg(m_grill->name(), QLatin1String(kDataDb)));
}

void TestJournalWindow::addOrder(qint64 id)
{
    // Table 'T12'; the number is "70" prefixed to the id, so addOrder(70) stores '7070' with order
    // number 70.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, "
                        "res_pr_lst_table_name, res_pr_lst_number, res_pr_lst_ord_number)"
                        " VALUES (%1, 'T12', '70%1', %1)")
             .arg(id));
}

void TestJournalWindow::addItem(qint64 order, const QString& name, qint64 printer,
                                const QString& path)
{
    // Quantity 1 and print group 0, the group every Key::ticket in these tests uses; the name goes
    // into both name columns, and path is the CUPS queue name.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, "
                        "res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_latin,"
                        " res_pr_det_printer_id, res_pr_det_printer_path, res_pr_det_pr_group_id)"
                        " VALUES (%1, 1, '%2', '%2', %3, '%4', 0)")
             .arg(order)
             .arg(name)
             .arg(printer)
             .arg(path));
}

std::unique_ptr<TForm_Zentaro> TestJournalWindow::window()
{
    auto w = std::make_unique<TForm_Zentaro>();
    QCoreApplication::processEvents();
    return w;
}

void TestJournalWindow::refusingPrinterHoldsOnlyItsTicket_data()
{
    // Two ways of making the bar refuse: rejecting jobs, or disabling the queue.
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("resume");
    QTest::newRow("queue rejecting jobs") << "cupsreject"
                                          << "cupsaccept";
    // A stopped queue would take the ticket and keep it unprinted.
    QTest::newRow("queue stopped") << "cupsdisable"
                                   << "cupsenable";
}

void TestJournalWindow::refusingPrinterHoldsOnlyItsTicket()
{
    QFETCH(QString, stop);
    QFETCH(QString, resume);
    // True only when the command ends within 15 s with exit code 0.
    auto run = [](const QString& program, const QString& queue) {
        QProcess p;
        p.start(program, { queue });
        return p.waitForFinished(15000) && p.exitCode() == 0;
    };
    addOrder(70);
    addItem(70, QStringLiteral("kabsa"), 1, m_grill->name());
    addItem(70, QStringLiteral("juice"), 2, m_bar->name());
    // The bar refuses before the window exists, so the first tick meets the outage.
    QVERIFY(run(stop, m_bar->name()));
    auto w = window();
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    w->JvThreadTimer1Timer(); // no error: the bar's ticket waits
    // Order 71 and job 500 arrive while order 70's bar ticket still waits, to show that the
    // waiting ticket blocks neither.
    addOrder(71);
    addItem(71, QStringLiteral("soup"), 1, m_grill->name());
    addJob(500);
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QVERIFY(m_grill->waitForDocuments(3));
    // A short wait lets any extra document arrive before the exact counts are compared.
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), 3); // order 70's grill ticket once, order 71, job 500
    QCOMPARE(m_bar->documents.size(), 0);
    QString grill;
    int kabsaTickets = 0;
    for (const QByteArray& pdf : m_grill->documents) {
        const QString text = PrintQueue::pdfText(pdf);
        kabsaTickets += text.contains(QLatin1String("kabsa"));
        grill += text;
    }
    QCOMPARE(kabsaTickets, 1);
    QVERIFY(grill.contains(QLatin1String("soup")));
    QVERIFY(grill.contains(QLatin1String("Invoice INV-500")));
    // Order 70 stays in the queue unprinted because of its bar ticket, while order 71 is archived.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list WHERE res_pr_lst_printed=0")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 1);
    // The print system's job carries the key in its title.
    const ReportEngine::Printing::Job job
        = ReportEngine::Printing::findJob(QStringLiteral("Zentaro job 500"), start);
    QVERIFY(job.id > 0);
    QCOMPARE(job.printer, m_grill->name());
    // One entry when the outage began, none per tick.
    QCOMPARE(log().count(QLatin1String("the printer does not accept tickets")), 1);

    // Undoes the stop with the matching command from the data row.
    QVERIFY(run(resume, m_bar->name()));
    // Once the printer's state says it is back.
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return !m_bar->documents.isEmpty(); }));
    QVERIFY(PrintQueue::pdfText(m_bar->documents.first()).contains(QLatin1String("juice")));
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), 3);
    QCOMPARE(m_bar->documents.size(), 1);
    // Both orders archived, with kabsa, soup and juice: three item rows done.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 3);
    // Order 70 was written to the sync log once, not once per waiting tick.
    QCOMPARE(readLog(m_folder->path() + QStringLiteral("qelSyncLoader.log"))
                 .count(QLatin1String("Order No:70")),
             1);
    QCOMPARE(log().count(QLatin1String("Print Printer Accepts = ")), 1);
    // Followed in the print system until the job completed.
    QTRY_COMPARE_WITH_TIMEOUT(
        (w->JvThreadTimer1Timer(), w->Journal->entry(Key::ticket(70, 2, 0)).state),
        PrintJournal::State::Done, 15000);
    // No message box was asked for along the way.
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestJournalWindow::reportJobAfterACrash_data()
{
    QTest::addColumn<Crash>("crash");
    QTest::addColumn<qint64>("id"); // one per row: the print system's history keeps old titles
    // Added to what the crashed program itself got to the printer: AfterSubmission expects 0 + 1 =
    // 1 document, so the job is not printed again, and DocumentCutOff expects 1 + 0 = 1.
    QTest::addColumn<int>("printed"); // documents the program printed
    QTest::addColumn<bool>("setAside");

    QTest::newRow("accepted, not marked") << Crash::AfterAcceptance << qint64(9501) << 0 << false;
    QTest::newRow("started, the print system never got it")
        << Crash::BeforeSubmission << qint64(9502) << 1 << false;
    QTest::newRow("started, the print system has it")
        << Crash::AfterSubmission << qint64(9503) << 0 << false;
    QTest::newRow("started, its document cut off")
        << Crash::DocumentCutOff << qint64(9504) << 1 << false;
    QTest::newRow("started, the print system canceled it")
        << Crash::Canceled << qint64(9507) << 1 << false;
    QTest::newRow("two attempts that never finished")
        << Crash::TwoAttempts << qint64(9505) << 1 << false;
    QTest::newRow("three attempts that never finished")
        << Crash::ThreeAttempts << qint64(9506) << 0 << true;
}

void TestJournalWindow::reportJobAfterACrash()
{
    QFETCH(Crash, crash);
    QFETCH(qint64, id);
    QFETCH(int, printed);
    QFETCH(bool, setAside);

    addJob(id);
    const Key key = Key::job(id);
    // Only AfterSubmission sets this, to 1.
    int ownDocuments = 0; // what the crashed program got to the printer
    {
        // The scope closes this journal before the window opens the same file.
        PrintJournal journal(journalPath());
        // Every row starts with one begin; TwoAttempts and ThreeAttempts add one or two more
        // below.
        journal.begin(key);
        switch (crash) {
        case Crash::AfterAcceptance:
            journal.accepted(key, 0);
            break;
        case Crash::AfterSubmission: {
            // A minimal PDF sent under the key's title, the title by which the print system's copy
            // is found.
            const ReportEngine::Printing::Result r = ReportEngine::Printing::printPdf(
                m_grill->name(), QByteArrayLiteral("%PDF-1.4\n%%EOF\n"), key.title(), 1);
            QVERIFY(r.accepted);
            ownDocuments = 1;
            break;
        }
        case Crash::DocumentCutOff: {
            const QByteArray printer = m_grill->name().toUtf8();
            const QByteArray title = key.title().toUtf8();
            // A job with the key's title but no document sent into it.
            QVERIFY(
                cupsCreateJob(CUPS_HTTP_DEFAULT, printer.constData(), title.constData(), 0, nullptr)
                > 0);
            break;
        }
        case Crash::Canceled: {
            const QByteArray printer = m_grill->name().toUtf8();
            const QByteArray title = key.title().toUtf8();
            const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.constData(), title.constData(),
                                          0, nullptr);
            QVERIFY(job > 0);
            // Created and canceled at once, so the print system's history holds the title as
            // canceled.
            QCOMPARE(cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0), IPP_STATUS_OK);
            break;
        }
        case Crash::TwoAttempts:
            journal.begin(key);
            break;
        // Three begins in all, which this row expects to end set aside with nothing printed.
        case Crash::ThreeAttempts:
            journal.begin(key);
            journal.begin(key);
            break;
        default:
            break;
        }
    }
    auto w = window();
    QVERIFY(m_boxes->requests.isEmpty());
    w->JvThreadTimer1Timer();
    // With nothing expected, the 500 ms wait alone gives any stray document time to show up.
    if (printed + ownDocuments > 0)
        QVERIFY(m_grill->waitForDocuments(printed + ownDocuments));
    QTest::qWait(500);
    QCOMPARE(m_grill->documents.size(), printed + ownDocuments);
    // The job row is archived in every row, set aside or not.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 1);
    QTRY_COMPARE_WITH_TIMEOUT((w->JvThreadTimer1Timer(), w->Journal->entry(key).state),
                              setAside ? PrintJournal::State::SetAside : PrintJournal::State::Done,
                              15000);
    // The label shows only for the set-aside row, and then names the job and has a log entry.
    QCOMPARE(w->lbl_set_aside->isVisibleTo(w.get()), setAside);
    if (setAside) {
        QVERIFY(w->lbl_set_aside->text().contains(QStringLiteral("job %1").arg(id)));
        QVERIFY(log().contains(QStringLiteral("Report job %1 is set aside").arg(id)));
    }
    // Nothing more at the next tick.
    w->JvThreadTimer1Timer();
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), printed + ownDocuments);
}

void TestJournalWindow::ticketAcceptedBeforeACrash()
{
    // Order 77's grill ticket reached the print system before the crash; its bar ticket had only
    // begun.
    addOrder(77);
    addItem(77, QStringLiteral("kabsa"), 1, m_grill->name());
    addItem(77, QStringLiteral("juice"), 2, m_bar->name());
    {
        PrintJournal journal(journalPath());
        journal.begin(Key::ticket(77, 1, 0));
        journal.accepted(Key::ticket(77, 1, 0), 0);
        journal.begin(Key::ticket(77, 2, 0)); // cut off before the print system got it
    }
    auto w = window();
    w->JvThreadTimer1Timer();
    // Only the bar ticket is printed: the accepted grill ticket is not sent again.
    QVERIFY(m_bar->waitForDocuments(1));
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), 0);
    QCOMPARE(m_bar->documents.size(), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    // Done after one tick, while the 15 s wait below lets the remaining entries finish.
    QCOMPARE(w->Journal->entry(Key::ticket(77, 1, 0)).state, PrintJournal::State::Done);
    QTRY_COMPARE_WITH_TIMEOUT((w->JvThreadTimer1Timer(), w->Journal->pending().size()), 0, 15000);
}

void TestJournalWindow::poisonTicketIsSetAside()
{
    addOrder(78);
    addItem(78, QStringLiteral("kabsa"), 1, m_grill->name());
    addItem(78, QStringLiteral("juice"), 2, m_bar->name());
    {
        PrintJournal journal(journalPath());
        // Begun as many times as the journal allows, without ever being accepted.
        for (int i = 0; i < PrintJournal::kMaxAttempts; ++i)
            journal.begin(Key::ticket(78, 1, 0));
    }
    auto w = window();
    // Shown as soon as the window is built from the journal, before any tick.
    QVERIFY(w->lbl_set_aside->text().contains(QLatin1String("order 78 printer 1 group 0")));
    w->JvThreadTimer1Timer();
    // The bar ticket of the same order still prints.
    QVERIFY(m_bar->waitForDocuments(1));
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), 0);
    // The order's other ticket printed, and the order was archived: nothing waits for the poison.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
    // The grill ticket gets a log entry with the attempt count.
    QVERIFY(log().contains(
        QLatin1String("Order 78: the ticket for printer 1, group 0 is set aside: 3 attempts")));
}

void TestJournalWindow::canceledAfterAcceptancePrintsAgain_data()
{
    QTest::addColumn<bool>("ticket");
    QTest::newRow("report job") << false;
    QTest::newRow("kitchen ticket") << true;
}

void TestJournalWindow::canceledAfterAcceptancePrintsAgain()
{
    QFETCH(bool, ticket);
    // Printed, marked and archived; then the print system canceled the job.
    Key key = Key::job(610);
    if (ticket) {
        addOrder(80);
        addItem(80, QStringLiteral("kabsa"), 1, m_grill->name());
        addItem(80, QStringLiteral("juice"), 2, m_bar->name());
        // Marks the order and its items printed, then archives and purges them, so the queue
        // tables look as they do after a normal print.
        RunSQL({ QStringLiteral("UPDATE tbl_print_proccess_res_list SET res_pr_lst_printed=1;"),
                 QStringLiteral("UPDATE tbl_print_proccess_res_items SET res_pr_det_printed=1;") },
               false, m_config.get(), true);
        RunSQL(QueueStatements::orderArchiveAndPurge(), false, m_config.get(), true);
        key = Key::ticket(80, 1, 0);
    } else {
        addJob(610);
        RunSQL(QueueStatements::reportPrintedMark(610), false, m_config.get(), true);
        RunSQL(QueueStatements::reportArchiveAndPurge(), false, m_config.get(), true);
    }
    const QByteArray printer = m_grill->name().toUtf8();
    const QByteArray title = key.title().toUtf8();
    // A print system job with the key's title, canceled at once, stands for a job lost after it
    // was accepted.
    const int job
        = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.constData(), title.constData(), 0, nullptr);
    QVERIFY(job > 0);
    QCOMPARE(cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0), IPP_STATUS_OK);
    {
        PrintJournal journal(journalPath());
        // The journal records the print as accepted under that CUPS job id and marked, which
        // leaves it Followed.
        journal.begin(key);
        journal.accepted(key, job);
        journal.marked(key);
        QCOMPARE(journal.entry(key).state, PrintJournal::State::Followed);
    }
    auto w = window();
    // The first tick finds the followed job canceled and prints it again.
    w->JvThreadTimer1Timer();
    QVERIFY(m_grill->waitForDocuments(1));
    QTest::qWait(300);
    QCOMPARE(m_grill->documents.size(), 1);
    QCOMPARE(m_bar->documents.size(), 0);
    const QString text = PrintQueue::pdfText(m_grill->documents.first());
    QVERIFY(log().contains(QStringLiteral("%1 (job %2 on \"%3\") was canceled")
                               .arg(key.title())
                               .arg(job)
                               .arg(m_grill->name())));
    if (ticket) {
        // That ticket alone, and the order archived once more.
        QVERIFY(text.contains(QLatin1String("kabsa")) && !text.contains(QLatin1String("juice")));
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list")), 0);
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 1);
        // Three item rows done against the two added: the reprinted ticket's item is archived a
        // second time, while the order stays at one done row.
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 3);
    } else {
        QVERIFY(text.contains(QLatin1String("Invoice INV-610")));
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 1);
    }
    // Following the reprint until it is Done adds no further document.
    QTRY_COMPARE_WITH_TIMEOUT((w->JvThreadTimer1Timer(), w->Journal->entry(key).state),
                              PrintJournal::State::Done, 15000);
    QCOMPARE(m_grill->documents.size(), 1);
}

QTEST_MAIN(TestJournalWindow)
#include "tst_journal_window.moc"
