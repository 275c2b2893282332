// The poll's tick of the main window: kitchen orders, then every waiting report job, then the
// archive of what was printed.

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_SQL.h"
#include "queue/QueueStatements.h"
#include "report/JobData.h"
#include "report/TemplateCache.h"
#include "report/engine/Report.h"
#include "report/uOrvelReportDesigner.h"
#include "util/Error.h"

#include <QFileInfo>
#include <QPushButton>

namespace {

const QString kPrintError = QStringLiteral("Print Error Desc");

} // namespace

void TForm_Zentaro::JvThreadTimer1Timer()
{
    // Of several print servers on the same queues only the one holding the print lock prints.
    bool active = false;
    try {
        active = checkActive();
    } catch (const Exception& e) {
        // A server out of reach shows here first; the log is the trace an unattended one leaves.
        WriteLogSyncErr(kPrintError, e.message());
        // A standby's next tick tries again; a message box would keep it from taking over.
        if (FActiveServer && FActiveServer->StandingBy())
            return;
        throw;
    }
    if (!active)
        return;
    if (QFileInfo::exists(OrderTemplatePath()))
        PrintOrders();
    bool completed = false;
    try {
        completed = printReportJobs();
    } catch (const Exception& e) {
        WriteLogSyncErr(kPrintError, e.message());
        throw;
    }
    if (!completed)
        return;
    qry_print_proccess_list_->Close();
    qry_print_proccess_list_->Open();
    qry_print_proccess_list_done_->Close();
    qry_print_proccess_list_done_->Open();
}

bool TForm_Zentaro::printReportJobs()
{
    TMyQuery* jobs = qry_print_proccess_list_;
    jobs->Close();
    jobs->Open();
    jobs->First();
    while (!jobs->Eof()) {
        // A session lost and renewed during the tick lost the print lock with it: another
        // instance may be printing these jobs now.
        if (!FActiveServer->StillHeld() || !printOneJob())
            return false;
        jobs->Next();
    }
    if (!FActiveServer->StillHeld())
        return false;
    RunSQL(QueueStatements::reportArchiveAndPurge(), false, FLocalConfigConnection.get(), true);
    return true;
}

bool TForm_Zentaro::printOneJob()
{
    TMyQuery* jobs = qry_print_proccess_list_;
    const qint64 id = jobs->FieldByName(QStringLiteral("pr_pr_id"))->AsLargeInt();
    const qint64 reportId = jobs->FieldByName(QStringLiteral("pr_pr_report_id"))->AsLargeInt();
    const qint64 languageId = jobs->FieldByName(QStringLiteral("pr_pr_lang_id"))->AsLargeInt();
    const QString database = jobs->FieldByName(QStringLiteral("pr_pr_db_name"))->AsString();
    const QString printer = jobs->FieldByName(QStringLiteral("pr_pr_printer"))->AsString();

    if (FLocalDataConnection->Database() != database) {
        // The name comes from the queue and also names a folder of the template cache.
        CheckCacheDatabaseName(database);
        FLocalDataConnection->Disconnect();
        FLocalDataConnection->SetDatabase(database);
        FLocalDataConnection->Connect();
    }
    if (!prepare_as_report(reportId, nullptr, true, FLocalDataConnection.get(), languageId)) {
        JvThreadTimer1->setEnabled(false);
        btnEnablePrinting->setVisible(true);
        return false;
    }
    ReportEngine::Report& report = FastReport->RepReport;
    report.engineOptions.silentMode = true;
    report.clearVariables();
    // A job that came back through Re-Print: templates may mark the copy.
    report.setVariable(QStringLiteral("IsReprint"),
                       JobData::IsReprint(FLocalConfigConnection.get(), id)
                           ? QStringLiteral("True")
                           : QStringLiteral("False"));
    report.printOptions.printer = printer;
    FillParamters(id);
    FillGrid(reportId, id, database);
    FastReport->SetDynamicItems(lv_Items_rep);
    FastReport->gv_frx_datasource = DataSource1;

    bool printed = false;
    try {
        printed = FastReport->Print(1, false, false);
        if (!printed && FastReport->LastFailure() != TOrvelReportPreview::Failure::Prepare)
            // The print system did not take the job: an error of the print, so the job stays
            // waiting.
            throw Exception(
                QStringLiteral("Report job %1 was not accepted by the printer \"%2\": %3")
                    .arg(id)
                    .arg(printer, FastReport->LastError()));
    } catch (const Exception& e) {
        WriteLogSyncErr(kPrintError, e.message());
        throw;
    }
    if (!printed) {
        // The template itself fails, and would at every try: say so, then let the job go to the
        // archive so that it does not hold up the queue (Re-Print brings it back).
        WriteLogSyncErr(kPrintError,
                        QStringLiteral("Report job %1: the template %2 could not be prepared: %3")
                            .arg(id)
                            .arg(m_templatePath, FastReport->LastError()));
    }
    clear_image_print();
    RunSQL(QueueStatements::reportPrintedMark(id), false, FLocalConfigConnection.get(), true);
    return true;
}
