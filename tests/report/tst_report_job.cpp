// A report job from the template cache to the printer, and each way it can end: printed on the
// job's printer, its template missing, a template that cannot be loaded or prepared, a printer
// that refuses. Real MariaDB databases (the queue and the job's data), the real template cache
// folder, a real CUPS queue whose device is a TCP listener here.

#include "PrintQueue.h"
#include "TestSupport.h"
#include "db/MyAccess.h"
#include "db/VirtualTable.h"
#include "report/ReportJob.h"
#include "report/TemplateCache.h"

#include <QRegularExpression>
#include <QtTest>

using namespace TestSupport;
using Kind = ReportJobOutcome::Kind;

namespace {

// Report set used both in every request and in the cache file name built in outcomes(), so the two
// must agree for report 42's file to be found.
constexpr qint64 kReportSet = 2;
// The r_update of 7 inserted in initTestCase() is the same revision that outcomes() passes to
// ReportCacheFileName.
constexpr qint64 kCachedReport = 42; // revision 7; its cache file as the case writes it
// No file is ever written for this report, so the job must end with TemplateMissing and a path
// ending in its id padded to twenty digits.
constexpr qint64 kUncachedReport = 43; // revision 0, no file

} // namespace

class TestReportJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void cleanupTestCase();

private:
    // Builds one of the job's queries on m_config, the queue database, so parameters and grid rows
    // are read from the job tables and not from the report data database.
    TMyQuery* query(const QString& sql)
    {
        auto* q = new TMyQuery(&m_owner);
        q->SQL = QStringList { sql };
        q->Connection = m_config.get();
        return q;
    }

    // Two scratch databases: the queue (job tables, reached through m_config) and the job's data
    // (tbl_reports_list, reached through m_data).
    std::unique_ptr<ScratchDatabase> m_queueDb;
    std::unique_ptr<ScratchDatabase> m_dataDb;
    std::unique_ptr<TMyConnection> m_config;
    std::unique_ptr<TMyConnection> m_data;
    std::unique_ptr<ProgramFolder> m_folder;
    std::unique_ptr<PrintQueue> m_queue;
    std::unique_ptr<ReportJob> m_job;
    TVirtualTable m_detailTable;
    // Declared last, so it is destroyed first; cleanupTestCase() therefore resets m_job by hand.
    QObject m_owner;
};

void TestReportJob::initTestCase()
{
    // Both requirements are checked before any queue, folder or database is created.
    ZENTARO_REQUIRE_MYSQL();
    ZENTARO_REQUIRE_CUPS();
    m_queue = std::make_unique<PrintQueue>();
    QString why;
    // The process id in the queue name keeps parallel runs from sharing one CUPS queue.
    QVERIFY2(m_queue->create(
                 QStringLiteral("ZentaroReportJob%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
    m_folder = std::make_unique<ProgramFolder>();
    m_queueDb = std::make_unique<ScratchDatabase>();
    m_dataDb = std::make_unique<ScratchDatabase>();
    m_config = testServerConnection(m_queueDb->name());
    m_data = testServerConnection(m_dataDb->name());
    m_config->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    m_data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
    // Revision 7 for the cached report and 0 for the uncached one.
    m_data->ExecuteText(
        QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (%1, 7), (%2, 0)")
            .arg(kCachedReport)
            .arg(kUncachedReport));
    // One job: a parameter and two detail rows.
    m_config->ExecuteText(QStringLiteral(
        "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
        " pr_pr_pa_param_value) VALUES (1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-1');"
        "INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id,"
        " pr_pr_gr_field_name, pr_pr_gr_field_value) VALUES (1, 1, 'item', 'kabsa'),"
        " (1, 1, 'qty', '2'), (1, 2, 'item', 'laban'), (1, 2, 'qty', '1')"));

    ReportJob::Sources sources;
    sources.programFolder = m_folder->path();
    sources.config = m_config.get();
    sources.data = m_data.get();
    // The queries select every row without filtering by list id; with the single job inserted
    // above that is all of job 1.
    sources.parameters = query(QStringLiteral(
        "SELECT pr_pr_pa_id, pr_pr_pa_list_id, pr_pr_pa_param_guid, pr_pr_pa_param_value"
        " FROM tbl_print_proccess_param"));
    sources.gridNames
        = query(QStringLiteral("SELECT DISTINCT pr_pr_gr_field_name FROM tbl_print_proccess_grid"));
    sources.gridCells = query(QStringLiteral(
        "SELECT pr_pr_gr_id, pr_pr_gr_list_id, pr_pr_gr_rec_id, pr_pr_gr_field_name,"
        " pr_pr_gr_field_value FROM tbl_print_proccess_grid"));
    sources.detailTable = &m_detailTable;
    sources.owner = &m_owner;
    // One job serves every data row; only the cache file and the printer's accepting state change
    // between rows.
    m_job = std::make_unique<ReportJob>(sources);
}

void TestReportJob::cleanupTestCase()
{
    m_job.reset(); // before the owner of its driver
}

void TestReportJob::outcomes_data()
{
    QTest::addColumn<qint64>("report");
    QTest::addColumn<QByteArray>("cached"); // the cache file of report 42 (none when empty)
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<bool>("prepared"); // whether preparation and print began (beforePrint ran)

    // Each row derives its cache file from this template by a byte replacement or a cut, so the
    // rows differ only where the case needs them to.
    const QByteArray job(kJobTemplate);
    // The template was designed for another printer: the job's printer wins.
    QTest::newRow("printed on the job's printer")
        << kCachedReport
        << QByteArray(job).replace("<TfrxReport>",
                                   "<TfrxReport PrintOptions.Printer=\"Designer's Printer\">")
        << true << int(Kind::Printed) << QString()
        << QStringList { "Invoice INV-1", "Row kabsa x 2", "Row laban x 1" } << true;
    // An empty QStringList and a reason that only has to be non-empty; prepared is true because
    // preparation and beforePrint ran before the queue refused the job.
    QTest::newRow("the printer refuses") << kCachedReport << job << false
                                         << int(Kind::PrintRefused) << QStringLiteral(".+")
                                         << QStringList() << true;
    // The cached column is empty, so report 42's file is removed too and nothing is in the cache.
    QTest::newRow("not in the cache")
        << kUncachedReport << QByteArray() << true << int(Kind::TemplateMissing)
        << QStringLiteral("^File not found:\n\r.*\\[00000000000000000043\\]\\.rcs$")
        << QStringList() << false;
    QTest::newRow("report 0") << qint64(0) << QByteArray() << true << int(Kind::TemplateMissing)
                              << QStringLiteral("^Report not found: 0$") << QStringList()
                              << false;
    // The template is cut 20 bytes into the TfrxMasterData element, so loading fails with a line
    // number and beforePrint never runs.
    QTest::newRow("a template that cannot be loaded")
        << kCachedReport << job.left(job.indexOf("<TfrxMasterData") + 20) << true
        << int(Kind::PreparationFailed)
        << QStringLiteral("^Report job 1: the template .*\\.rcs could not be loaded: line \\d+")
        << QStringList() << false;
    // The Invoice memo's text now evaluates 1 div 0, so loading succeeds, beforePrint runs, and
    // preparation fails naming the Invoice object.
    QTest::newRow("a template that cannot be prepared")
        << kCachedReport
        << QByteArray(job).replace("Text=\"Invoice [", "Text=\"[1 div 0] [") << true
        << int(Kind::PreparationFailed)
        << QStringLiteral("^Report job 1: the template .*\\.rcs could not be prepared: Invoice: ")
        << QStringList() << true;
}

void TestReportJob::outcomes()
{
    QFETCH(qint64, report);
    QFETCH(QByteArray, cached);
    QFETCH(bool, accepting);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(QStringList, printed);
    QFETCH(bool, prepared);

    // The path is always report 42 at revision 7, whatever report the row asks for; removing it
    // first keeps the previous row's file from leaking into this one.
    const QString cacheFile = ReportCacheFileName(m_folder->path(), kReportSet, m_dataDb->name(),
                                                  kCachedReport, 7);
    QFile::remove(cacheFile);
    if (!cached.isEmpty())
        m_folder->writeFile(cacheFile.mid(m_folder->path().size()), cached);
    QVERIFY(m_queue->setAccepting(accepting));
    // Dropping earlier rows' documents lets waitForDocuments(1) count only this row's print.
    m_queue->documents.clear();

    ReportJobRequest request;
    request.id = 1;
    request.reportId = report;
    request.reportSet = kReportSet;
    request.database = m_dataDb->name();
    request.printer = m_queue->name();
    request.title = QStringLiteral("Zentaro job 1");
    int readyToPrint = 0;
    // The callback only counts its calls; the count is compared with the prepared column.
    const ReportJobOutcome outcome = m_job->run(request, [&] { ++readyToPrint; });

    QCOMPARE(int(outcome.kind), kind);
    QVERIFY2(QRegularExpression(reason).match(outcome.reason).hasMatch(),
             qPrintable(outcome.reason));
    // Only a template that was found and loaded goes on to preparation and print.
    QCOMPARE(readyToPrint, prepared ? 1 : 0);
    if (kind != int(Kind::Printed)) {
        // Any outcome other than Printed must carry no CUPS job id, and no printed document is
        // checked.
        QCOMPARE(outcome.printJobId, 0);
        return;
    }
    QVERIFY(outcome.printJobId > 0);
    // The job's own printer, not the one named in the template's PrintOptions, must have been
    // used, with no redirection recorded.
    QCOMPARE(outcome.printedOn, m_queue->name());
    QVERIFY(outcome.redirectedFrom.isEmpty());
    QVERIFY(m_queue->waitForDocuments(1));
    const QString text = PrintQueue::pdfText(m_queue->documents.first());
    // Each expected line only has to appear somewhere in the text extracted from the PDF.
    for (const QString& line : printed)
        QVERIFY2(text.contains(line), qPrintable(text));
}

QTEST_MAIN(TestReportJob)
#include "tst_report_job.moc"
