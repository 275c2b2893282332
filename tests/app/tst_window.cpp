// The main window end to end: start-up, the lists, the poll printing report jobs through a real
// CUPS queue into the archive, and the operator's commands, against the MariaDB test server.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "TestSupport.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"
#include "printers/PrinterHealth.h"
#include "queue/QueueStatements.h"
#include "report/TemplateCache.h"
#include "ui/MyDBGrid.h"
#include "ui/PrintersView.h"
#include "ui/StatusStrip.h"
#include "util/Error.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace TestSupport;

namespace {

// The parameter GUID that addJob stores for every job, the same value the unattended test uses.
const char kGuid[] = "5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61";

// A template whose preparation always fails: a serial grid with no serial line behind it.
const char kFailingTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="MasterData1" Height="60" Top="20" Width="718" DataSet="Form_OrvelReport.frxdbdtst1" DataSetName="frxdbdtst1">
      <TfrxCrossView Name="Cross1" Left="0" Top="0" Width="200" Height="40" Tag="0"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

// The "Held" cell of a pending list's row; "<no column>" while the column is hidden (nothing held).
QString heldText(TMyDBGrid* grid, int row)
{
    // The column is found by title and visibility rather than by index, because it is shown only
    // while something is held. The cell comes from the first visible "Held" column.
    for (int c = 0; c < grid->ColumnCount(); ++c) {
        if (grid->Columns(c)->TitleCaption() == QLatin1String("Held") && !grid->isColumnHidden(c))
            return grid->model()->data(grid->model()->index(row, c)).toString();
    }
    return QStringLiteral("<no column>");
}

} // namespace

// QtTest runs initTestCase before any test function, even though pollInterval is declared first.
// init and cleanup wrap every test function, pollInterval included, so each gets a fresh program
// folder, db_config and presenter.
class TestWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pollInterval_data();
    void pollInterval();
    void initTestCase();
    void init();
    void cleanup();
    void listsCaptionsAndFormats();
    void jobPrintedEndToEnd();
    void failingTemplateIsLoggedAndArchived();
    void missingTemplateStopsThePoll();
    void refusedJobIsHeldUntilThePrinterTakesIt();
    void databaseSwitching();
    void badDatabaseNameIsRefused();
    void deleteAll();
    void rePrintKeepsOneCopyAndMarksIt();
    void rePrintOfTheClickedRowDespiteATick();
    void executedListShowsNewestFifty();
    void unreachableServerAtStart();
    void pollTimerEnableDisableAndErrors();
    void printersTabAndStateLog();
    void windowOpensWithinTheScreen();
    void heldTicketIsAmongThePending();

private:
    void exec(const QString& sql) { m_config->ExecuteText(sql); }
    // The table argument may carry a WHERE clause; the query runs on db_config through m_config.
    int count(const QString& table)
    {
        return MyQryGetValue({ QStringLiteral("SELECT COUNT(*) FROM ") + table }, 0, false,
                             m_config.get())
            .toInt();
    }
    // A waiting job of report 42 with a parameter and detail cells for records 1, 2 and 4.
    void addJob(qint64 id, const QString& database, const QString& printer, qint64 reportId = 42);
    void putTemplate(const QString& database, qint64 reportId, qint64 revision,
                     const QByteArray& content);
    // After construction, processEvents handles the events posted while the window was built,
    // before the test inspects the window.
    std::unique_ptr<TForm_Zentaro> window();

    // Recreated by init, and released by cleanup before the next test.
    std::unique_ptr<ProgramFolder> m_folder;
    // Created once in initTestCase and kept for every test. Each holds report 42 at revision 7 and
    // report 43 at revision 0.
    std::unique_ptr<ScratchDatabase> m_dataA, m_dataB;
    std::unique_ptr<TMyConnection> m_config;
    std::unique_ptr<PrintQueue> m_queue;
    // Records every box the window asks for and gives the scripted answers; recreated by init.
    std::unique_ptr<ScriptedPresenter> m_boxes;
};

// Both data databases get the same report list, so a job names the same revisions whichever
// database it points at.
void TestWindow::initTestCase()
{
    ZENTARO_REQUIRE_MYSQL();
    ZENTARO_REQUIRE_CUPS();
    m_queue = std::make_unique<PrintQueue>();
    QString why;
    QVERIFY2(m_queue->create(
                 QStringLiteral("ZentaroJobs%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
    m_dataA = std::make_unique<ScratchDatabase>();
    m_dataB = std::make_unique<ScratchDatabase>();
    for (const auto* db : { m_dataA.get(), m_dataB.get() }) {
        auto c = testServerConnection(db->name());
        c->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
        c->ExecuteText(
            QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7), (43, 0)"));
    }
}

// db_config is dropped and recreated with utf8mb4, so the non-Latin item stored by addJob keeps
// its characters. Report 42's good template goes into both databases' caches. The queue's
// documents are cleared so earlier prints are not counted.
void TestWindow::init()
{
    m_folder = std::make_unique<ProgramFolder>();
    m_folder->writeConfigForTestServer();
    gv_sync_qel_print = true;
    auto admin = testServerConnection();
    admin->ExecuteText(QStringLiteral(
        "DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config CHARACTER SET utf8mb4"));
    m_config = testServerConnection(QStringLiteral("db_config"));
    exec(schemaText(QStringLiteral("mariadb.sql")));
    putTemplate(m_dataA->name(), 42, 7, kJobTemplate);
    putTemplate(m_dataB->name(), 42, 7, kJobTemplate);
    m_boxes = std::make_unique<ScriptedPresenter>();
    m_queue->documents.clear();
}

void TestWindow::cleanup()
{
    m_boxes.reset();
    m_config.reset();
    m_folder.reset();
}

// The path is built with language 2 and cut to a name relative to the folder, which is what
// writeFile takes.
void TestWindow::putTemplate(const QString& database, qint64 reportId, qint64 revision,
                             const QByteArray& content)
{
    const QString path = ReportCacheFileName(m_folder->path(), 2, database, reportId, revision);
    m_folder->writeFile(path.mid(m_folder->path().size()), content);
}

// The five grid rows are the 5 that the archive checks count per job. There is no record 3, so
// jobPrintedEndToEnd expects record 4's "never" to stay unprinted. The source type is 0, which the
// list shows as "Invoices".
void TestWindow::addJob(qint64 id, const QString& database, const QString& printer, qint64 reportId)
{
    exec(
        QStringLiteral(
            "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_source_type, "
            "pr_pr_lang_id,"
            " pr_pr_user_name, pr_pr_printer, pr_pr_db_name, pr_pr_comment, pr_pr_date, pr_pr_time)"
            " VALUES (%1, %2, 0, 2, 'sara', '%3', '%4', 'job %1', '2024-03-05', '09:07:00');")
            .arg(id)
            .arg(reportId)
            .arg(printer, database)
        + QStringLiteral("INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, "
                         "pr_pr_pa_param_guid, pr_pr_pa_param_value)"
                         " VALUES (%1, '%2', 'INV-%1');")
              .arg(id)
              .arg(QLatin1String(kGuid))
        + QStringLiteral("INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id, "
                         "pr_pr_gr_field_name, pr_pr_gr_field_value)"
                         " VALUES (%1, 1, 'item', 'kabsa'), (%1, 1, 'qty', '2'), (%1, 2, 'item', "
                         "'\u0634\u0627\u064A'),"
                         " (%1, 2, 'qty', '3'), (%1, 4, 'item', 'never')")
              .arg(id));
}

std::unique_ptr<TForm_Zentaro> TestWindow::window()
{
    auto w = std::make_unique<TForm_Zentaro>();
    QCoreApplication::processEvents();
    return w;
}

void TestWindow::listsCaptionsAndFormats()
{
    // Jobs 17, 18 and 40, with job 40 given source type 2. That type shows as an empty cell.
    for (qint64 id : { 17, 18, 40 })
        addJob(id, m_dataA->name(), m_queue->name());
    exec(
        QStringLiteral("UPDATE tbl_print_proccess_list SET pr_pr_source_type=2 WHERE pr_pr_id=40"));
    auto w = window();
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("Zentaro / 1.21"));
    QCOMPARE(w->pageControl->tabText(0), QStringLiteral("General"));
    // The Orders tab is hidden because this folder has no ticket template.
    QVERIFY(!w->pageControl->isTabVisible(1)); // no ticket template
    QVERIFY(w->JvThreadTimer1->isEnabled());
    QVERIFY(!w->btnEnablePrinting->isVisible());
    QVERIFY(m_boxes->requests.isEmpty());

    TMyDBGrid* grid = w->dbg_print_order_list_;
    QAbstractItemModel* model = grid->model();
    QCOMPARE(model->rowCount(), 3);
    QStringList titles;
    // Columns are located by field name because hidden columns are still counted in the grid's
    // indices.
    int columnOf[2] = { -1, -1 }; // Description, Database
    for (int c = 0; c < grid->ColumnCount(); ++c) {
        const TColumn* column = grid->Columns(c);
        if (column->FieldName() == QLatin1String("pr_pr_comment"))
            columnOf[0] = c;
        if (column->FieldName() == QLatin1String("pr_pr_db_name"))
            columnOf[1] = c;
        if (!grid->isColumnHidden(c))
            titles << model->headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(titles,
             QStringList({ "#", "Date", "Time", "Source", "Description", "User", "Printer" }));
    const auto cell = [&](int row, const char* field) {
        for (int c = 0; c < grid->ColumnCount(); ++c)
            if (grid->Columns(c)->FieldName() == QLatin1String(field))
                return model->data(model->index(row, c)).toString();
        return QStringLiteral("<no column>");
    };
    // The # column shows 1, 2, 3 rather than the ids 17, 18, 40, so the grid displays a running
    // row number.
    QCOMPARE(QStringList({ cell(0, "pr_pr_id"), cell(1, "pr_pr_id"), cell(2, "pr_pr_id") }),
             QStringList({ "1", "2", "3" }));
    QCOMPARE(cell(0, "pr_pr_source_type"), QStringLiteral("Invoices"));
    QCOMPARE(cell(2, "pr_pr_source_type"), QString());
    QCOMPARE(cell(0, "pr_pr_date"), QStringLiteral("2024-03-05"));
    // The time is shown without its seconds.
    QCOMPARE(cell(0, "pr_pr_time"), QStringLiteral("09:07"));
    QCOMPARE(grid->columnWidth(columnOf[0]), 320);
    QVERIFY(grid->isColumnHidden(columnOf[1]));
    QCOMPARE(model->data(model->index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
             Qt::Alignment(Qt::AlignCenter));
    QVERIFY(w->dbg_res_android_print_list_->ReadOnly());
    QCOMPARE(w->dbg_print_order_list_->AlternateRowColor(), QColor(247, 247, 247));
}

void TestWindow::jobPrintedEndToEnd()
{
    // The printer is named in lower case, yet the job must reach the queue.
    addJob(17, m_dataA->name(), m_queue->name().toLower());
    auto w = window();
    // The server's general log shows the statement texts exactly as they were sent.
    exec(QStringLiteral("SET GLOBAL general_log=0; SET GLOBAL log_output='TABLE'; TRUNCATE "
                        "mysql.general_log; SET GLOBAL general_log=1"));
    // The general log was truncated and switched on just before this one tick and is switched off
    // after it. The counts below therefore cover only the statements of this tick.
    w->JvThreadTimer1Timer();
    exec(QStringLiteral("SET GLOBAL general_log=0"));
    auto sent = [&](const QStringList& lines) {
        // Sent: the lines joined with CR LF plus a final CR LF; the log keeps the text without the
        // final semicolon and line break.
        QString text = lines.join(QStringLiteral("\r\n"));
        // Removes the last character, the semicolon that ends the last line. Single quotes are
        // doubled below so the text can stand inside an SQL string literal.
        text.chop(1);
        TMyQuery q;
        q.Connection = m_config.get();
        q.SQL << QStringLiteral("SELECT COUNT(*) FROM mysql.general_log WHERE command_type='Query' "
                                "AND argument=")
                + QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("''"))
                + QLatin1Char('\'');
        q.Open();
        return q.Fields(0)->AsInteger();
    };
    // Each statement appears exactly once in the log: it was sent once, in exactly this text.
    QCOMPARE(sent(QueueStatements::reportPrintedMark(17)), 1);
    QCOMPARE(sent(QueueStatements::reportArchiveAndPurge()), 1);
    QVERIFY(m_queue->waitForDocuments(1));
    const QString text = PrintQueue::pdfText(m_queue->documents.first());
    QVERIFY2(text.contains(QLatin1String("Invoice INV-17")), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("Row kabsa x 2")));
    // Mixed Arabic and Latin comes back from the PDF in visual order: look for the pieces.
    QVERIFY(text.contains(
        QStringLiteral("\u0634\u0627\u064A").normalized(QString::NormalizationForm_KC)));
    QVERIFY(text.contains(QLatin1String("x 3")));
    QVERIFY(!text.contains(QLatin1String("never"))); // record 3 is missing: record 4 is not read
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid")), 0);
    // After archiving, the job, its one parameter and all five grid rows sit in the done tables.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_param_done")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid_done")), 5);
    QCOMPARE(w->dbg_print_order_list_done_->model()->rowCount(), 1);
    // Two detail records, 1 and 2, were read for the job, which agrees with reading stopping at
    // the missing record 3.
    QCOMPARE(w->VirtualTable1->RecordCount(), 2);
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestWindow::failingTemplateIsLoggedAndArchived()
{
    // Report 43's cache file at revision 0 gets the template that always fails.
    putTemplate(m_dataA->name(), 43, 0, kFailingTemplate);
    addJob(21, m_dataA->name(), m_queue->name(), 43);
    addJob(22, m_dataA->name(), m_queue->name(), 42);
    auto w = window();
    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(1));
    // The broken template does not hold up the queue: logged with the job and the file, archived.
    const QString err = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    QVERIFY2(err.contains(QLatin1String("Print Error Desc = Report job 21: the template ")),
             qPrintable(err));
    QVERIFY(err.contains(QLatin1String("[00000000000000000043].rcs")));
    // Both jobs are archived, the failed one included.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
    // Waits 500 ms to show that the failed job produced no document.
    QTest::qWait(500);
    QCOMPARE(m_queue->documents.size(), 1);
}

// In attended mode a missing template raises one box and stops the poll until the operator clicks
// Enable Printing.
void TestWindow::missingTemplateStopsThePoll()
{
    addJob(30, m_dataA->name(), m_queue->name(), 44); // no row, no file
    auto w = window();
    w->show();
    QVERIFY(w->JvThreadTimer1->isEnabled());
    w->JvThreadTimer1Timer();
    QCOMPARE(m_boxes->requests.size(), 1);
    const QString expected = ReportCacheFileName(m_folder->path(), 2, m_dataA->name(), 44, 0);
    // The box text joins "File not found:" and the expected cache path with LF then CR, in that
    // order.
    QCOMPARE(m_boxes->requests.first().text, QStringLiteral("File not found:\n\r") + expected);
    QCOMPARE(m_boxes->requests.first().title, QString());
    QVERIFY(m_boxes->requests.first().rightToLeft);
    QCOMPARE(m_boxes->requests.first().owner, w.get());
    QVERIFY(!w->JvThreadTimer1->isEnabled());
    QVERIFY(w->btnEnablePrinting->isVisible());
    // The job stays queued while the poll is stopped.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
    QTest::mouseClick(w->btnEnablePrinting, Qt::LeftButton);
    QVERIFY(w->JvThreadTimer1->isEnabled());
    QVERIFY(!w->btnEnablePrinting->isVisible());
    QTest::mouseClick(w->btnEnablePrinting, Qt::LeftButton); // hidden: nothing changes
    QVERIFY(w->JvThreadTimer1->isEnabled());
}

void TestWindow::refusedJobIsHeldUntilThePrinterTakesIt()
{
    addJob(50, m_dataA->name(), m_queue->name());
    // The queue refuses jobs, so the printer reports that it is not accepting them.
    QVERIFY(m_queue->setAccepting(false));
    auto w = window();
    // Held, not raised: no box at every tick, one entry for the outage.
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    const QString err = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    // Acceptance is restored before any check can fail, so the shared queue still takes jobs in
    // later tests.
    QVERIFY(m_queue->setAccepting(true));
    // Two ticks during one outage give a single log entry.
    QCOMPARE(err.count(QLatin1String("Print Error Desc = Report job 50 waits: the printer")), 1);
    QVERIFY2(err.contains(QLatin1String("not accepting jobs")), qPrintable(err));
    QVERIFY(m_boxes->requests.isEmpty());
    // The General tab lists it as waiting, and says for which printer and why.
    QCOMPARE(w->dbg_print_order_list_->model()->rowCount(), 1);
    const QString held = heldText(w->dbg_print_order_list_, 0);
    QVERIFY2(held.contains(m_queue->name()) && held.contains(QLatin1String("not accepting jobs")),
             qPrintable(held));
    // The job stays unprinted in the queue table.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list WHERE pr_pr_printed=0")), 1);
    // A tick once the printer's state says it is back prints it, once.
    QVERIFY(repeatUntil([&] { w->JvThreadTimer1Timer(); },
                        [&] { return !m_queue->documents.isEmpty(); }));
    // The job printed once and left the queue, the Held column was hidden again, and a further
    // tick adds no document.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"))
                .contains(QLatin1String("takes jobs again")));
    QCOMPARE(heldText(w->dbg_print_order_list_, 0), QStringLiteral("<no column>"));
    w->JvThreadTimer1Timer();
    QTest::qWait(300);
    QCOMPARE(m_queue->documents.size(), 1);
}

void TestWindow::databaseSwitching()
{
    addJob(60, m_dataA->name(), m_queue->name());
    addJob(61, m_dataB->name(), m_queue->name());
    addJob(62, m_dataA->name(), m_queue->name());
    auto w = window();
    QCOMPARE(w->FLocalDataConnection->ConnectCount(), 0);
    w->JvThreadTimer1Timer();
    // Jobs are taken in id order for databases A, B, A, so the connection is opened three times,
    // once per change.
    QCOMPARE(w->FLocalDataConnection->ConnectCount(), 3); // A, B, A
    QCOMPARE(w->FLocalDataConnection->Database(), m_dataA->name());
    QVERIFY(m_queue->waitForDocuments(3));
    addJob(63, m_dataA->name(), m_queue->name());
    addJob(64, m_dataA->name(), m_queue->name());
    w->JvThreadTimer1Timer();
    // Jobs 63 and 64 use A, where the connection already points, so the count stays at 3.
    QCOMPARE(w->FLocalDataConnection->ConnectCount(), 3); // same database: no reconnect
}

void TestWindow::badDatabaseNameIsRefused()
{
    // The job names a database with path characters in it.
    addJob(70, QStringLiteral("../../etc"), m_queue->name());
    auto w = window();
    // The tick throws, logs the refusal, opens no connection and leaves the job queued.
    QVERIFY_THROWS_EXCEPTION(Exception, w->JvThreadTimer1Timer());
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"))
                .contains(QLatin1String("Invalid database name")));
    QCOMPARE(w->FLocalDataConnection->ConnectCount(), 0);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
}

void TestWindow::deleteAll()
{
    addJob(80, m_dataA->name(), m_queue->name());
    // An archived row, so that Delete All has an archive to empty as well.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_list_done(pr_pr_id) VALUES (5)"));
    auto w = window();
    // Answered No: one question was asked and nothing was deleted.
    m_boxes->answers = { MessageDialog::No };
    QTest::mouseClick(w->btn_delete_all, Qt::LeftButton);
    QCOMPARE(m_boxes->requests.size(), 1);
    QCOMPARE(m_boxes->requests.at(0).text,
             QStringLiteral("Do you want to continue deletion process?"));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
    m_boxes->answers = { MessageDialog::Yes };
    QTest::mouseClick(w->btn_delete_all, Qt::LeftButton);
    // After Yes the requests grow from 1 to 3, the last being the completion message. The queue,
    // its grid and the archive are all emptied, and both grids show no rows.
    QCOMPARE(m_boxes->requests.size(), 3);
    QCOMPARE(m_boxes->requests.at(2).text, QStringLiteral("Process completed successfully."));
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list"))
                 + count(QStringLiteral("tbl_print_proccess_list_done"))
                 + count(QStringLiteral("tbl_print_proccess_grid")),
             0);
    QCOMPARE(w->dbg_print_order_list_->model()->rowCount()
                 + w->dbg_print_order_list_done_->model()->rowCount(),
             0);
}

void TestWindow::rePrintKeepsOneCopyAndMarksIt()
{
    // The shipped demo invoice: it marks a reprinted job as a copy.
    QFile invoice(sourceDir() + QStringLiteral("/templates/demo_invoice.fr3"));
    QVERIFY(invoice.open(QIODevice::ReadOnly));
    // The demo invoice replaces report 42's template at revision 7 and prints "COPY" on a
    // reprinted job.
    putTemplate(m_dataA->name(), 42, 7, invoice.readAll());
    // The texts of the documents of one job (a late document of an earlier test may arrive too).
    QStringList texts;
    int seen = 0;
    // Extracts the text of each newly arrived document once, using seen as the index of the next
    // unread one. It returns every text so far that contains "Invoice: " followed by the number.
    auto printsOf = [&](const QString& invoiceNo) {
        for (; seen < m_queue->documents.size(); ++seen)
            texts << PrintQueue::pdfText(m_queue->documents.at(seen));
        return texts.filter(QStringLiteral("Invoice: ") + invoiceNo);
    };
    addJob(90, m_dataA->name(), m_queue->name());
    auto w = window();
    w->JvThreadTimer1Timer();
    QTRY_COMPARE_WITH_TIMEOUT(printsOf(QStringLiteral("INV-90")).size(), 1, 15000);
    QVERIFY(!printsOf(QStringLiteral("INV-90")).first().contains(QLatin1String("COPY")));

    // Each reprint puts job 90 back into the queue from the archive. A second trigger while the
    // job waits adds no rows, checked on the first pass. After the tick, one more print carries
    // "COPY", and the archive again holds one set of rows for the job: 1, 1 and 5.
    for (int reprint = 1; reprint <= 3; ++reprint) {
        w->mnuRePRint->trigger();
        if (reprint == 1) {
            w->mnuRePRint->trigger(); // again while the job waits: nothing is added
            QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
            QCOMPARE(count(QStringLiteral("tbl_print_proccess_param")), 1);
            QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid")), 5);
        }
        w->JvThreadTimer1Timer();
        QTRY_COMPARE_WITH_TIMEOUT(printsOf(QStringLiteral("INV-90")).size(), reprint + 1, 15000);
        const QString copy = printsOf(QStringLiteral("INV-90")).last();
        QVERIFY2(copy.contains(QLatin1String("COPY")), qPrintable(copy));
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 0);
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 1);
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_param_done")), 1);
        QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid_done")), 5);
    }
    // A new job printed beside the reprinted one is no copy.
    addJob(91, m_dataA->name(), m_queue->name());
    w->JvThreadTimer1Timer();
    QTRY_COMPARE_WITH_TIMEOUT(printsOf(QStringLiteral("INV-91")).size(), 1, 15000);
    QVERIFY(!printsOf(QStringLiteral("INV-91")).first().contains(QLatin1String("COPY")));
    // Two archived jobs of 5 grid rows each give 10.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid_done")), 10);
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestWindow::rePrintOfTheClickedRowDespiteATick()
{
    for (qint64 id : { 101, 102, 103 })
        addJob(id, m_dataA->name(), m_queue->name());
    auto w = window();
    w->show();
    // With the timer off, only the ticks called by the test change the lists.
    w->JvThreadTimer1->setEnabled(false); // ticks come from the test only
    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(3));
    TMyDBGrid* grid = w->dbg_print_order_list_done_;
    // The done list is ordered newest first.
    QCOMPARE(grid->model()->rowCount(), 3); // 103, 102, 101

    // The operator right-clicks the last row, job 101, and the menu opens.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The right click selects the row, then a context menu event is sent so the menu opens at the
    // same point.
    const QPoint at = grid->visualRect(grid->model()->index(2, 1)).center();
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(grid->viewport(), &menuEvent);
    QTRY_VERIFY(w->pm_re_print->isVisible());
    auto current = [&] {
        return w->qry_print_proccess_list_done_->FieldByName(QStringLiteral("pr_pr_id"))
            ->AsLargeInt();
    };
    QCOMPARE(current(), 101);

    // A tick completes while the menu is open: the list is re-opened on its first row.
    w->JvThreadTimer1Timer();
    // The tick reopens the done list on its first row, job 103, while the menu is still open.
    QCOMPARE(current(), 103);

    QTest::mouseClick(w->pm_re_print, Qt::LeftButton, {},
                      w->pm_re_print->actionGeometry(w->mnuRePRint).center());
    QTRY_VERIFY(!w->pm_re_print->isVisible());
    // The menu's reprint queues job 101, the row that was clicked, and not the current row 103.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list WHERE pr_pr_id=101")), 1);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_param WHERE pr_pr_pa_list_id=101")), 1);
    QVERIFY(m_boxes->requests.isEmpty());
}

void TestWindow::executedListShowsNewestFifty()
{
    QStringList values;
    for (int id = 1; id <= 60; ++id)
        values << QStringLiteral("(%1)").arg(id);
    // Sixty archived rows with ids 1 to 60.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_list_done(pr_pr_id) VALUES ")
         + values.join(QLatin1Char(',')));
    auto w = window();
    // The list holds the newest fifty rows: its first row is id 60, shown with the running number
    // 1.
    QCOMPARE(w->qry_print_proccess_list_done_->RecordCount(), 50);
    w->qry_print_proccess_list_done_->First();
    QCOMPARE(
        w->qry_print_proccess_list_done_->FieldByName(QStringLiteral("pr_pr_id"))->AsLargeInt(),
        60);
    QCOMPARE(
        w->qry_print_proccess_list_done_->FieldByName(QStringLiteral("pr_pr_id"))->DisplayText(),
        QStringLiteral("1"));
}

void TestWindow::unreachableServerAtStart()
{
    // Port 1 on the local host, where no server listens, so start-up cannot connect.
    m_folder->writeConfig(
        { QStringLiteral("server_name=127.0.0.1"), QStringLiteral("server_port=1") });
    auto w = window();
    // One box is shown at start-up and its error is logged as an OnCreate entry.
    QTRY_COMPARE(m_boxes->requests.size(), 1);
    QVERIFY(readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"))
                .contains(QLatin1String("Print Error Desc OnCreate = ")));
    QCOMPARE(w->dbg_print_order_list_->model()->rowCount(), 0);
    w->show();
    QVERIFY(w->JvThreadTimer1->isEnabled()); // the window opens and the poll runs all the same
    // Each tick against the unreachable server throws.
    QVERIFY_THROWS_EXCEPTION(Exception, w->JvThreadTimer1Timer());
}

void TestWindow::pollTimerEnableDisableAndErrors()
{
    PollTimer timer;
    timer.setInterval(20);
    int ticks = 0;
    QStringList errors;
    // Tick 2 throws, and the error goes to onError while ticking goes on. Tick 3 disables the
    // timer from inside the tick. Waiting 100 ms then shows that ticks stays at 3, and enabling
    // the timer again resumes the ticks.
    timer.onTimer = [&] {
        if (++ticks == 2)
            throw Exception(QStringLiteral("boom"));
        if (ticks == 3)
            timer.setEnabled(false); // from inside a tick: no further tick
    };
    timer.onError = [&](const QString& message) { errors << message; };
    timer.setEnabled(true);
    QTRY_COMPARE(ticks, 3);
    QTest::qWait(100);
    QCOMPARE(ticks, 3);
    QCOMPARE(errors, QStringList({ "boom" }));
    timer.setEnabled(true);
    QTRY_VERIFY(ticks > 3);

    // A modal box runs an event loop of its own: ticks go on inside it.
    const int before = ticks;
    // A local event loop, as a modal box runs, left after 300 ms. The timer's ticks go on inside
    // it.
    QEventLoop modal;
    QTimer::singleShot(300, &modal, &QEventLoop::quit);
    modal.exec();
    QVERIFY(ticks > before);
}

void TestWindow::printersTabAndStateLog()
{
    const QString folder = m_folder->path() + QStringLiteral("kitchen");
    // Bar lists two names and a CUPS target. Kitchen's target is a PDF folder that does not exist
    // yet. Broken's target lpt1 is refused, so the table shows two rows and one log entry.
    m_folder->writeFile(QStringLiteral("printers.ini"),
                        QStringLiteral("[Bar]\nnames = Bar, Drinks\ntarget = cups:%1\n"
                                       "[Kitchen]\ntarget = pdf://%2\n"
                                       "[Broken]\ntarget = lpt1\n")
                            .arg(m_queue->name(), folder)
                            .toUtf8());
    auto w = window();
    w->show();
    QCOMPARE(w->pageControl->tabText(2), QStringLiteral("Printers"));
    QTableWidget* table = w->printersView->table();
    QTRY_COMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, PrintersView::NameColumn)->text(), QStringLiteral("Bar"));
    QCOMPARE(table->item(0, PrintersView::TargetColumn)->text(),
             QStringLiteral("cups:") + m_queue->name());
    QCOMPARE(table->item(1, PrintersView::NameColumn)->text(), QStringLiteral("Kitchen"));
    QTRY_COMPARE(table->item(0, PrintersView::StateColumn)->text(), QStringLiteral("Up"));
    QTRY_COMPARE(table->item(1, PrintersView::StateColumn)->text(),
                 QStringLiteral("Down: the folder does not exist"));
    // Each target is read whole (the folder's path is a long one).
    for (int row = 0; row < 2; ++row) {
        // Each target's full text must fit inside its column's width.
        const QString target = table->item(row, PrintersView::TargetColumn)->text();
        QVERIFY2(table->fontMetrics().horizontalAdvance(target)
                     < table->columnWidth(PrintersView::TargetColumn),
                 qPrintable(target));
    }

    // The folder appears, and a print refused names the error in its row.
    QVERIFY(QDir().mkpath(folder));
    // A failed print noted under the alias "Drinks" appears as Bar's last error, so the alias
    // leads to Bar's row.
    w->printerHealth->notePrint(QStringLiteral("Drinks"), false, QStringLiteral("paper end"));
    w->printerHealth->refreshNow();
    QTRY_COMPARE(table->item(1, PrintersView::StateColumn)->text(), QStringLiteral("Up"));
    QTRY_COMPARE(table->item(0, PrintersView::LastErrorColumn)->text(),
                 QStringLiteral("paper end"));
    // A second refresh with nothing changed must not log either state change again; the counts
    // below are 1 each.
    w->printerHealth->refreshNow();
    QCoreApplication::processEvents();

    const QString log = readLog(m_folder->path() + QStringLiteral("qelPrintLoader.err"));
    QCOMPARE(log.count(QStringLiteral("Print Error Desc = printers.ini, section [Broken]")), 1);
    QCOMPARE(log.count(QStringLiteral("Print Printer State = The printer \"Kitchen\" (pdf://%1) "
                                      "is down: the folder does not exist")
                           .arg(folder)),
             1);
    QCOMPARE(log.count(QStringLiteral("Print Printer State = The printer \"Kitchen\" (pdf://%1) "
                                      "is up again")
                           .arg(folder)),
             1);
    // Bar stays up throughout, and a failed print is not logged as a state change.
    QVERIFY(!log.contains(QStringLiteral("The printer \"Bar\"")));
}

void TestWindow::pollInterval_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("logged");
    // Worked rows: a missing or empty value gives the default of 5000 ms without a log entry. 10
    // is raised to 250, 600000 is cut to 60000, and "fast" falls back to 5000, each with a logged
    // warning. Blanks around the key and the value are ignored.
    QTest::newRow("missing") << QString() << 5000 << false;
    QTest::newRow("empty") << QStringLiteral("poll_interval=") << 5000 << false;
    QTest::newRow("a kitchen's quarter second")
        << QStringLiteral("poll_interval=250") << 250 << false;
    QTest::newRow("blanks") << QStringLiteral("poll_interval = 1000 ") << 1000 << false;
    QTest::newRow("too short") << QStringLiteral("poll_interval=10") << 250 << true;
    QTest::newRow("too long") << QStringLiteral("poll_interval=600000") << 60000 << true;
    QTest::newRow("not a number") << QStringLiteral("poll_interval=fast") << 5000 << true;
    // The same reader: seconds an order waits for its items.
    QTest::newRow("wait missing") << QStringLiteral("empty_order_wait=") << 60 << false;
    QTest::newRow("no wait") << QStringLiteral("empty_order_wait=0") << 0 << false;
    QTest::newRow("wait too long") << QStringLiteral("empty_order_wait=7200") << 3600 << true;
    QTest::newRow("wait negative") << QStringLiteral("empty_order_wait=-5") << 0 << true;
}

void TestWindow::pollInterval()
{
    QFETCH(QString, line);
    QFETCH(int, interval);
    QFETCH(bool, logged);
    ProgramFolder folder;
    gv_sync_qel_print = true;
    // The line is written under [monitor] with CR LF line ends. The missing row writes an empty
    // line, so that row reads the poll interval default.
    folder.writeFile(QStringLiteral("config.ini"),
                     (QStringLiteral("[monitor]\r\n") + line + QStringLiteral("\r\n")).toUtf8());
    // The key prefix chooses which reader is called and which key name is looked for in the log.
    const bool wait = line.startsWith(QLatin1String("empty_order_wait"));
    QCOMPARE(wait ? EmptyOrderWaitConfigured(folder.path()) : PollIntervalConfigured(folder.path()),
             interval);
    QCOMPARE(
        readLog(folder.path() + QStringLiteral("qelPrintLoader.err"))
            .contains(wait ? QLatin1String("empty_order_wait") : QLatin1String("poll_interval")),
        logged);
}

// The screen of a small kitchen monitor, 1280 × 800, with the frame a window system draws: the
// window has to open inside it.
void TestWindow::windowOpensWithinTheScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The screen comes from the configuration file that main gives the offscreen platform.
    QCOMPARE(screen->availableGeometry(), QRect(0, 0, 1280, 800));
    auto w = window();
    // Long texts in the strip and the button row (a database error, many keys set aside) once
    // pushed the window past the screen's edge.
    w->statusStrip->addError(QStringLiteral("Lost connection to server at 'handshake: reading "
                                            "initial communication packet', system error: 104 ")
                                 .repeated(4),
                             QDateTime::currentMSecsSinceEpoch());
    // Forty set-aside keys, and above them a long error repeated four times, widen the label and
    // the strip.
    QStringList keys;
    for (int i = 0; i < 40; ++i)
        keys << QStringLiteral("ticket:%1:3:0").arg(1000 + i);
    w->lbl_set_aside->setText(keys.join(QStringLiteral(", ")));
    w->lbl_set_aside->setVisible(true);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();
    const QRect area = screen->availableGeometry();
    // The frame, not just the client area, must lie inside the available geometry.
    QVERIFY2(area.contains(w->frameGeometry()),
             qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                            .arg(w->frameGeometry().x())
                            .arg(w->frameGeometry().y())
                            .arg(w->frameGeometry().width())
                            .arg(w->frameGeometry().height())));
    // Exit and the whole strip are on the screen.
    const QRect exit(w->btn_Close->mapToGlobal(QPoint(0, 0)), w->btn_Close->size());
    QVERIFY(area.contains(exit));
    QVERIFY(
        area.contains(QRect(w->statusStrip->mapToGlobal(QPoint(0, 0)), w->statusStrip->size())));
    // On a screen with room, the default size.
    QCOMPARE(w->size(), QSize(931, 589));
}

// A kitchen ticket for a printer out of paper stays pending: the Orders tab lists it, and says
// which printer holds it and why; once printed it leaves the list.
void TestWindow::heldTicketIsAmongThePending()
{
    EscPosPrinter grill;
    // The fake receipt printer reports paper end, so the ticket sent to it is held.
    grill.setPaperEnd(true);
    m_folder->writeTicketTemplate();
    // "Grill Printer" is an alias of the Grill section, and the order item's printer path names
    // that alias.
    m_folder->writeFile(QStringLiteral("printers.ini"),
                        QStringLiteral("[Grill]\nnames = Grill Printer\ntarget = %1\n")
                            .arg(grill.target())
                            .toUtf8());
    exec(QStringLiteral(
        "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_hall_name, "
        "res_pr_lst_table_name, res_pr_lst_captain_name, res_pr_lst_number, res_pr_lst_sequence, "
        "res_pr_lst_ord_number) VALUES (70, 'Main hall', 'T12', 'Sami', '1043', 17, 70);"
        "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec, "
        "res_pr_det_item_name, res_pr_det_item_unit, res_pr_det_printer_id, "
        "res_pr_det_printer_path, res_pr_det_pr_group_id) VALUES (70, 2, 'kabsa', 'plate', 3, "
        "'Grill Printer', 0)"));
    auto w = window();
    // Two ticks print nothing while the paper is out.
    w->JvThreadTimer1Timer();
    w->JvThreadTimer1Timer();
    QCOMPARE(grill.documentCount(), 0);
    TMyDBGrid* pending = w->dbg_res_android_print_list_;
    QCOMPARE(pending->model()->rowCount(), 1);
    const QString held = heldText(pending, 0);
    QVERIFY2(held.contains(QLatin1String("Grill Printer")) && held.contains(QLatin1String("paper")),
             qPrintable(held));

    // With paper back, ticks repeat until the printer has exactly one document.
    grill.setPaperEnd(false);
    QVERIFY(
        repeatUntil([&] { w->JvThreadTimer1Timer(); }, [&] { return grill.documentCount() == 1; }));
    // Nothing held: the list is closed after the tick, as ever, and the column hidden.
    QCOMPARE(pending->model()->rowCount(), 0);
    // The row left the pending list and the Held column is hidden again.
    QCOMPARE(heldText(pending, 0), QStringLiteral("<no column>"));
}

// The tests run on one screen of 1280 × 800 (the offscreen platform's configuration file).
int main(int argc, char** argv)
{
    // The temporary directory is declared first, so it and the screen file outlive the
    // application.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    // If the screen description cannot be written, the run fails with exit code 1 before any test.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(R"({"screens": [{"name": "kitchen", "x": 0, "y": 0, "width": 1280,
                          "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
            < 0)
        return 1;
    file.close();
    // The platform is set in the environment before QApplication is constructed, because the
    // platform is chosen during that construction.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    QApplication app(argc, argv);
    TestWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window.moc"
