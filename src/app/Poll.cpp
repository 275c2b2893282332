// The poll's tick of the main window: kitchen orders, then every waiting report job, then the
// archive of what was printed.

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_SQL.h"
#include "orders/OrderTickets.h"
#include "queue/QueueStatements.h"
#include "report/JobData.h"
#include "report/TemplateCache.h"
#include "report/engine/Report.h"
#include "report/uOrvelReportDesigner.h"
#include "ui/StatusStrip.h"
#include "util/Error.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>

namespace {

const QString kPrintError = QStringLiteral("Print Error Desc");

QString messageOf(const std::exception& e)
{
    if (const auto* ours = dynamic_cast<const Exception*>(&e))
        return ours->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

void TForm_Zentaro::JvThreadTimer1Timer()
{
    m_tickJobs = 0;
    const int ticketsBefore = OrderTickets->PrintedTickets();
    try {
        runTick();
    } catch (const std::exception& e) {
        tickEnded(ticketsBefore, &e);
        throw;
    }
    tickEnded(ticketsBefore, nullptr);
}

// What the status strip shows of a tick: it only sets texts that changed, so an idle tick costs a
// clock reading and a few comparisons.
void TForm_Zentaro::tickEnded(int ticketsBefore, const std::exception* error)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    statusStrip->addPrinted(m_tickJobs, OrderTickets->PrintedTickets() - ticketsBefore, now);
    if (error || m_tickFailedQuietly) {
        if (error)
            noteError(messageOf(*error));
        // A lost or refused connection leaves it closed; any other error leaves it open.
        statusStrip->setDatabaseState(FLocalConfigConnection && FLocalConfigConnection->Connected(),
                                      now);
        return;
    }
    statusStrip->setDatabaseState(true, now);
    statusStrip->tickCompleted(now);
}

void TForm_Zentaro::runTick()
{
    m_tickFailedQuietly = false;
    // Of several print servers on the same queues only the one holding the print lock prints.
    bool active = false;
    try {
        active = checkActive();
    } catch (const Exception& e) {
        // A server out of reach shows here first; the log is the trace an unattended one leaves.
        WriteLogSyncErr(kPrintError, e.message());
        // A standby's next tick tries again; a message box would keep it from taking over.
        if (FActiveServer && FActiveServer->StandingBy()) {
            noteError(e.message());
            m_tickFailedQuietly = true;
            return;
        }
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
    QSet<qint64> waiting;
    while (!jobs->Eof()) {
        const qint64 id = jobs->FieldByName(QStringLiteral("pr_pr_id"))->AsLargeInt();
        waiting.insert(id);
        // A session lost and renewed during the tick lost the print lock with it: another
        // instance may be printing these jobs now.
        if (!FActiveServer->StillHeld())
            return false;
        if (!isSetAside(id) && !printOneJob())
            return false;
        jobs->Next();
    }
    if (!FActiveServer->StillHeld())
        return false;
    RunSQL(QueueStatements::reportArchiveAndPurge(), false, FLocalConfigConnection.get(), true);
    // Jobs set aside and removed meanwhile (Delete All, by hand) are forgotten.
    for (auto it = m_setAside.begin(); it != m_setAside.end();)
        it = waiting.contains(it.key()) ? std::next(it) : m_setAside.erase(it);
    return true;
}

bool TForm_Zentaro::isSetAside(qint64 id) const
{
    const auto it = m_setAside.constFind(id);
    return it != m_setAside.constEnd() && !it->hasExpired();
}

void TForm_Zentaro::setAside(qint64 id)
{
    const bool first = !m_setAside.contains(id);
    m_setAside.insert(id, QDeadlineTimer(setAsideRetryMs));
    if (!first)
        return; // said when it was first set aside; the missing file is told at every try
    const QString message
        = QStringLiteral("Report job %1 is set aside: its template is not in the cache (%2); it "
                         "is tried again every %3 s, and the jobs after it print meanwhile")
              .arg(id)
              .arg(m_templatePath.isEmpty() ? QStringLiteral("report 0") : m_templatePath)
              .arg(setAsideRetryMs / 1000);
    WriteLogSyncErr(kPrintError, message);
    noteError(message);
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
        if (m_unattended) {
            // No one is there to press "Start Printing": the template sync may bring the file.
            setAside(id);
            return true;
        }
        JvThreadTimer1->setEnabled(false);
        btnEnablePrinting->setVisible(true);
        return false;
    }
    m_setAside.remove(id);
    if (!FastReport->LoadError().isEmpty()) {
        // A template that cannot be loaded fails as it is at every try: as with one that cannot
        // be prepared, the job goes to the archive and Re-Print brings it back once it is mended.
        const QString message
            = QStringLiteral("Report job %1: the template %2 could not be loaded: %3")
                  .arg(id)
                  .arg(m_templatePath, FastReport->LoadError());
        WriteLogSyncErr(kPrintError, message);
        noteError(message);
        clear_image_print();
        RunSQL(QueueStatements::reportPrintedMark(id), false, FLocalConfigConnection.get(), true);
        return true;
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
    if (printed) {
        ++m_tickJobs;
    } else {
        // The template itself fails, and would at every try: say so, then let the job go to the
        // archive so that it does not hold up the queue (Re-Print brings it back).
        const QString message
            = QStringLiteral("Report job %1: the template %2 could not be prepared: %3")
                  .arg(id)
                  .arg(m_templatePath, FastReport->LastError());
        WriteLogSyncErr(kPrintError, message);
        noteError(message);
    }
    clear_image_print();
    RunSQL(QueueStatements::reportPrintedMark(id), false, FLocalConfigConnection.get(), true);
    return true;
}
