/*
 * Runs one queued report job from start to print. run points the data connection at the job's
 * database and loads the template's cache file into a driver. printLoaded then sets the report's
 * variables, printer, parameters and detail table, and prints it. The driver stays in m_driver
 * between jobs and is rebuilt whenever load is asked to clear. Problems of the job itself come
 * back as an outcome kind and reason, while a revision that is not an integer throws.
 */
#include "report/ReportJob.h"

#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"
#include "printers/PrintRoute.h"
#include "report/JobData.h"
#include "report/TemplateCache.h"
#include "report/uOrvelReportDesigner.h"
#include "util/Error.h"

#include <QFileInfo>

using Kind = ReportJobOutcome::Kind;

namespace {

// Builds a non-Printed outcome that has no print job id, printer or redirection.
ReportJobOutcome failed(Kind kind, const QString& reason, const QString& templatePath)
{
    ReportJobOutcome outcome;
    outcome.kind = kind;
    outcome.reason = reason;
    outcome.templatePath = templatePath;
    return outcome;
}

} // namespace

ReportJob::ReportJob(Sources sources)
    : m_sources(std::move(sources))
{ }

ReportJob::~ReportJob() = default;

void ReportJob::release()
{
    m_driver.reset();
}

void ReportJob::useDatabase(const QString& database)
{
    TMyConnection* data = m_sources.data;
    // Reconnecting only on a change keeps consecutive jobs for the same database on one open
    // connection.
    if (data->Database() == database)
        return;
    // The name comes from the queue and also names a folder of the template cache.
    CheckCacheDatabaseName(database);
    // The name check runs first, so a refused name throws while the previous database is still
    // connected.
    data->Disconnect();
    data->SetDatabase(database);
    data->Connect();
}

ReportJobOutcome ReportJob::load(qint64 templateId, ReportEngine::Report* report, bool clear,
                                 TMyConnection* connection, qint64 reportSet)
{
    // Clearing drops the old driver before anything else, so after a missing file no driver of an
    // earlier job is left.
    if (clear)
        release();
    // Report 0 still gets an empty driver, so driver() is not null afterwards, yet the outcome is
    // TemplateMissing with no path.
    if (templateId == 0 && clear) {
        m_driver = std::make_unique<TOrvelReportPreview>(QString(), m_sources.owner);
        return failed(Kind::TemplateMissing, QStringLiteral("Report not found: 0"), QString());
    }
    // The revision read from r_update is part of the cache file name, so each revision points to a
    // different file.
    const QVariant revision
        = MyQryGetValue({ QStringLiteral("SELECT r_update FROM tbl_reports_list WHERE r_id = ")
                          + QString::number(templateId) },
                        0, false, connection);
    bool ok = false;
    const qint64 r_update = revision.toLongLong(&ok);
    // Anything toLongLong cannot read raises ConvertError instead of returning an outcome.
    if (!ok)
        throw ConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(revision.toString()));
    // Without a connection, both the report set and the database come from the global
    // databaseinfo, and the reportSet argument is not used.
    const QString path = connection
        ? ReportCacheFileName(m_sources.programFolder, reportSet, connection->Database(),
                              templateId, r_update)
        : ReportCacheFileName(m_sources.programFolder, databaseinfo.UserReportID,
                              databaseinfo.Database, templateId, r_update);
    if (!QFileInfo(path).isFile())
        return failed(Kind::TemplateMissing,
                      QStringLiteral("File not found:") + QStringLiteral("\n\r") + path, path);
    // A kept driver loads the template into the given report; a fresh driver takes the path in its
    // constructor.
    if (m_driver && !clear)
        m_driver->LoadTemplate(path, report);
    else
        m_driver = std::make_unique<TOrvelReportPreview>(path, m_sources.owner);
    ReportJobOutcome loaded;
    loaded.templatePath = path;
    return loaded;
}

TArrRepDynamicItem ReportJob::parameterItems(qint64 jobId)
{
    return JobData::ParameterItems(*m_sources.parameters, jobId);
}

void ReportJob::fillDetailTable(qint64 jobId)
{
    JobData::FillDetailTable(*m_sources.detailTable, *m_sources.gridNames, *m_sources.gridCells,
                             jobId);
}

ReportJobOutcome ReportJob::run(const ReportJobRequest& job,
                                const std::function<void()>& beforePrint)
{
    // The connection must be on the job's database before load reads the template's revision over
    // it.
    useDatabase(job.database);
    const ReportJobOutcome loaded
        = load(job.reportId, nullptr, true, m_sources.data, job.reportSet);
    // A missing template returns before anything is printed, and clear_image_print is not run for
    // it.
    if (loaded.kind == Kind::TemplateMissing)
        return loaded;
    ReportJobOutcome outcome = printLoaded(job, beforePrint, loaded.templatePath);
    // What the print left behind (title stream, print picture) goes, whatever the outcome.
    clear_image_print();
    return outcome;
}

ReportJobOutcome ReportJob::printLoaded(const ReportJobRequest& job,
                                        const std::function<void()>& beforePrint,
                                        const QString& templatePath)
{
    // load has just created m_driver on this path, so it is not null here.
    TOrvelReportPreview& driver = *m_driver;
    if (!driver.LoadError().isEmpty())
        return failed(Kind::PreparationFailed,
                      QStringLiteral("Report job %1: the template %2 could not be loaded: %3")
                          .arg(job.id)
                          .arg(templatePath, driver.LoadError()),
                      templatePath);

    ReportEngine::Report& report = driver.RepReport;
    report.engineOptions.silentMode = true;
    // Clearing first drops the previous job's variables before IsReprint is set for this one.
    report.clearVariables();
    // A job that came back through Re-Print: templates may mark the copy.
    report.setVariable(QStringLiteral("IsReprint"),
                       JobData::IsReprint(m_sources.config, job.id) ? QStringLiteral("True")
                                                                    : QStringLiteral("False"));
    // Loading a template sets the printer it was designed for: the job's printer is set after it.
    report.printOptions.printer = job.printer;
    report.printOptions.title = job.title;
    driver.SetDynamicItems(parameterItems(job.id));
    // The detail table is refilled before it is handed to the driver as its data source.
    fillDetailTable(job.id);
    driver.gv_frx_datasource = m_sources.detailTable;
    driver.printerHealth = m_sources.printerHealth;

    // beforePrint runs only after all of the job's data is in place, just before the print system
    // is called.
    if (beforePrint)
        beforePrint();
    const bool printed = driver.Print(1, false, false);
    if (printed) {
        ReportJobOutcome outcome;
        outcome.templatePath = templatePath;
        outcome.printJobId = driver.LastJobId();
        outcome.printedOn = driver.LastPrintedOn();
        outcome.redirectedFrom = driver.LastRedirectedFrom();
        return outcome;
    }
    // A failure at the print stage passes on the driver's error as it is; any other failure
    // becomes a preparation error wrapped with the job id and template path.
    if (driver.LastFailure() == TOrvelReportPreview::Failure::Print)
        return failed(Kind::PrintRefused, driver.LastError(), templatePath);
    return failed(Kind::PreparationFailed,
                  QStringLiteral("Report job %1: the template %2 could not be prepared: %3")
                      .arg(job.id)
                      .arg(templatePath, driver.LastError()),
                  templatePath);
}
