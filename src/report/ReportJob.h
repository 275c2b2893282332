#pragma once

#include "report/uRepTypes.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class TMyConnection;
class TMyQuery;
class TOrvelReportPreview;
class TVirtualTable;
namespace Printers {
class PrinterHealth;
}
namespace ReportEngine {
class Report;
}

// A report job as the queue gives it (a row of "print_proccess_list").
struct ReportJobRequest
{
    qint64 id = 0; // pr_pr_id
    qint64 reportId = 0; // pr_pr_report_id: the template
    qint64 reportSet = 0; // pr_pr_lang_id: the template cache's report set
    QString database; // pr_pr_db_name: the data connection's database, and the cache's folder
    QString printer; // pr_pr_printer
    QString title; // the print system's name of the job
};

// How a report job ended. Only the database and the queue's own data raise (the tick fails and
// is tried again); everything about the job itself comes back here.
struct ReportJobOutcome
{
    enum class Kind {
        Printed, // a printer took it
        TemplateMissing, // its template is not in the cache (yet)
        PreparationFailed, // its template cannot be loaded or prepared: it fails at every try
        PrintRefused, // its printer is down or refuses, and no backup took it
    };
    Kind kind = Kind::Printed;
    QString reason; // why it did not print, as it is logged
    QString templatePath; // the cache file looked for (empty for report 0)
    int printJobId = 0; // the print system's job (0: a target that keeps no job list)
    QString printedOn; // the printers.ini section or name it went to
    QString redirectedFrom; // the printer it was redirected from (its own was down), or empty
};

// Owns a report job from the cache lookup to the print system's answer: the template, the
// driver, the job's parameters and detail rows, the printer, the print.
class ReportJob
{
public:
    // What a job reads; none of it is owned, all of it outlives the ReportJob.
    struct Sources
    {
        QString programFolder; // where the template cache is
        TMyConnection* config = nullptr; // the queue's database
        TMyConnection* data = nullptr; // switched to each job's database
        TMyQuery* parameters = nullptr; // "print_proccess_param"
        TMyQuery* gridNames = nullptr; // the job's field names
        TMyQuery* gridCells = nullptr; // the job's cells
        TVirtualTable* detailTable = nullptr; // the cells as rows, the report's data
        Printers::PrinterHealth* printerHealth = nullptr; // may be null
        QObject* owner = nullptr; // the driver's owner (its dataset is registered there)
    };
    explicit ReportJob(Sources sources);
    // Releases the driver: the owner must still be there.
    ~ReportJob();
    ReportJob(const ReportJob&) = delete;
    ReportJob& operator=(const ReportJob&) = delete;

    // Prints one job. beforePrint runs once the report is ready to go to the print system.
    ReportJobOutcome run(const ReportJobRequest& job,
                         const std::function<void()>& beforePrint = {});

    // The steps of run, each on its own.
    // Finds the template's cache file (its revision is read from "tbl_reports_list" over
    // connection, the configuration connection's globals when null) and loads it: into report when
    // clear is false and a driver is there, else into a new driver. TemplateMissing when there is
    // no such file, or no template (0).
    ReportJobOutcome load(qint64 templateId, ReportEngine::Report* report, bool clear,
                          TMyConnection* connection, qint64 reportSet);
    TArrRepDynamicItem parameterItems(qint64 jobId);
    void fillDetailTable(qint64 jobId);

    Sources& sources() { return m_sources; }
    // The driver of the last job (null before the first).
    TOrvelReportPreview* driver() const { return m_driver.get(); }
    // Releases the driver and its report.
    void release();

private:
    void useDatabase(const QString& database);
    ReportJobOutcome printLoaded(const ReportJobRequest& job,
                                 const std::function<void()>& beforePrint,
                                 const QString& templatePath);

    Sources m_sources;
    std::unique_ptr<TOrvelReportPreview> m_driver;
};
