// The poll's tick: kitchen orders, then every waiting report job, then the
// archive of what was printed.

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "app/PrintServer.h"
#include "app/ServiceNotify.h"
#include "app/StatusFeed.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_SQL.h"
#include "orders/OrderTickets.h"
#include "printers/PrintRoute.h"
#include "queue/PrintJournal.h"
#include "queue/QueueStatements.h"
#include "report/ReportJob.h"
#include "report/engine/Report.h"
#include "report/engine/render/Printing.h"
#include "util/Error.h"

#include <QDateTime>
#include <QFileInfo>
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

void PrintServer::JvThreadTimer1Timer()
{
    ServiceNotify::holdWhileTestHangFile();
    statusBoard.setStopped(QString());
    m_tickJobs = 0;
    m_tickClock.start();
    const int ticketsBefore = OrderTickets->PrintedTickets();
    try {
        runTick();
    } catch (const std::exception& e) {
        tickEnded(ticketsBefore, &e);
        throw;
    }
    tickEnded(ticketsBefore, nullptr);
}

void PrintServer::tickEnded(int ticketsBefore, const std::exception* error)
{
    // A tick that ended, with an error or not: the program is alive (a hung tick never gets here).
    // Only a manager that watches is told: a ping no one reads fills the socket.
    if (m_watchdogWatched)
        ServiceNotify::watchdog();
    const bool failed = error || m_tickFailedQuietly;
    statusBoard.noteTick(m_tickClock.nsecsElapsed() / 1e9, !failed);
    errorBoxTickEnded(failed);
    updateStatusBoard(failed);
    if (error)
        noteError(messageOf(*error));
    // A lost or refused connection leaves it closed; any other error leaves it open.
    const bool databaseUp
        = !failed || (FLocalConfigConnection && FLocalConfigConnection->Connected());
    noteDatabaseState(databaseUp, failed, error ? messageOf(*error) : QString());
    tickNoted(m_tickJobs, OrderTickets->PrintedTickets() - ticketsBefore, failed, databaseUp);
}

void PrintServer::logTickError(const QString& text)
{
    // A connection lost or refused is the database's outage, logged once when it begins and once
    // when it ends; other errors at each tick that meets them.
    if (FLocalConfigConnection && !FLocalConfigConnection->Connected())
        return;
    WriteLogSyncErr(kPrintError, text);
}

// The database's outages, each logged once when it begins (the server, the client's reason and
// that the poll goes on trying) and once when it ends, with how long it lasted.
void PrintServer::noteDatabaseState(bool up, bool failed, const QString& reason)
{
    // Most ticks change nothing.
    if (up == !m_outageSince.isValid() || (up && failed))
        return;
    // A network server by its address; the embedded server and SQLite have none.
    const QString server = FLocalConfigConnection && !FLocalConfigConnection->Server.isEmpty()
        ? QStringLiteral("The database server %1:%2")
              .arg(FLocalConfigConnection->Server)
              .arg(FLocalConfigConnection->Port)
        : QStringLiteral("The database");
    if (!up) {
        m_outageSince = QDateTime::currentDateTime();
        m_outageReported = false;
        m_outageText = QStringLiteral("%1 does not answer: %2. Nothing prints "
                                      "until it does; the poll tries again every %3 s by itself")
                           .arg(server, reason.simplified())
                           .arg(JvThreadTimer1->interval() / 1000.0);
        WriteLogSyncErr(QStringLiteral("Print Database Down"), m_outageText);
    } else {
        const qint64 seconds = m_outageSince.secsTo(QDateTime::currentDateTime());
        WriteLogSyncErr(QStringLiteral("Print Database Up"),
                        QStringLiteral("%1 answers again, after %2 min %3 s "
                                       "(since %4); printing goes on")
                            .arg(server)
                            .arg(seconds / 60)
                            .arg(seconds % 60)
                            .arg(m_outageSince.toString(QStringLiteral("HH:mm:ss"))));
        m_outageSince = {};
    }
}

void PrintServer::runTick()
{
    m_tickFailedQuietly = false;
    // Of several print servers on the same queues only the one holding the print lock prints.
    bool active = false;
    try {
        active = checkActive();
    } catch (const Exception& e) {
        // A server out of reach shows here first; the log is the trace an unattended one leaves.
        logTickError(e.message());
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
    reloadPrintersIfChanged();
    settleJournal();
    if (QFileInfo::exists(OrderTemplatePath()))
        PrintOrders();
    bool completed = false;
    try {
        completed = printReportJobs();
    } catch (const Exception& e) {
        logTickError(e.message());
        throw;
    }
    if (!completed)
        return;
    m_archiveRetention->tick(FLocalConfigConnection.get());
    // What the tick printed left the waiting list: it is read again when it had rows (the status
    // page counts them), and the archive's list when it is shown.
    if (showsLists() || !qry_print_proccess_list_->IsEmpty()) {
        qry_print_proccess_list_->Close();
        qry_print_proccess_list_->Open();
    }
    if (showsLists()) {
        qry_print_proccess_list_done_->Close();
        qry_print_proccess_list_done_->Open();
    }
}

bool PrintServer::printReportJobs()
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
    // Jobs set aside or held and removed meanwhile (Delete All, by hand) are forgotten.
    for (auto it = m_setAside.begin(); it != m_setAside.end();)
        it = waiting.contains(it.key()) ? std::next(it) : m_setAside.erase(it);
    for (auto it = m_heldJobs.begin(); it != m_heldJobs.end();)
        it = waiting.contains(it.key()) ? std::next(it) : m_heldJobs.erase(it);
    return true;
}

bool PrintServer::isSetAside(qint64 id) const
{
    const auto it = m_setAside.constFind(id);
    return it != m_setAside.constEnd() && !it->hasExpired();
}

void PrintServer::setAside(qint64 id)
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

bool PrintServer::printOneJob()
{
    TMyQuery* jobs = qry_print_proccess_list_;
    const qint64 id = jobs->FieldByName(QStringLiteral("pr_pr_id"))->AsLargeInt();
    const qint64 reportId = jobs->FieldByName(QStringLiteral("pr_pr_report_id"))->AsLargeInt();
    const qint64 languageId = jobs->FieldByName(QStringLiteral("pr_pr_lang_id"))->AsLargeInt();
    const QString database = jobs->FieldByName(QStringLiteral("pr_pr_db_name"))->AsString();
    const QString printer = jobs->FieldByName(QStringLiteral("pr_pr_printer"))->AsString();

    const PrintJournal::Key key = PrintJournal::Key::job(id);
    switch (Journal->entry(key).state) {
    case PrintJournal::State::Accepted:
        // Taken by the print system before the program stopped: only its mark is missing.
        RunSQL(QueueStatements::reportPrintedMark(id), false, FLocalConfigConnection.get(), true);
        Journal->marked(key);
        return true;
    case PrintJournal::State::Started:
        // Its earlier attempt's outcome is not known until the print system answers: it waits.
        return true;
    default:
        break;
    }

    ReportJobRequest request;
    request.id = id;
    request.reportId = reportId;
    request.reportSet = languageId;
    request.database = database;
    request.printer = printer;
    request.title = key.title();
    PrintAttempt attempt(*Journal, key);
    const ReportJobOutcome outcome = reportJob().run(request, [&] {
        if (PrintRoute::mayPrintDirect(printer))
            Journal->direct(key);
    });
    m_templatePath = outcome.templatePath;
    if (outcome.kind != ReportJobOutcome::Kind::PrintRefused)
        m_heldJobs.remove(id);
    switch (outcome.kind) {
    case ReportJobOutcome::Kind::TemplateMissing:
        ShowException(outcome.reason);
        if (m_unattended) {
            // No one is there to press "Start Printing": the template sync may bring the file.
            setAside(id);
            return true;
        }
        JvThreadTimer1->setEnabled(false);
        statusBoard.setStopped(outcome.reason);
        printingStopped();
        return false;
    case ReportJobOutcome::Kind::PrintRefused:
        // Its printer is down or refuses, and no backup took it: the job is held, and printed
        // when the printer is back; the jobs after it go on.
        m_setAside.remove(id);
        noteJobHeld(id, printer, outcome.reason);
        return true;
    case ReportJobOutcome::Kind::PreparationFailed:
        // The template itself fails, and would at every try: say so, then let the job go to the
        // archive so that it does not hold up the queue (Re-Print brings it back once mended).
        m_setAside.remove(id);
        WriteLogSyncErr(kPrintError, outcome.reason);
        noteError(outcome.reason);
        statusBoard.noteFailed(StatusBoard::Kind::Job, printer, outcome.reason);
        break;
    case ReportJobOutcome::Kind::Printed:
        m_setAside.remove(id);
        attempt.accepted(outcome.printJobId);
        ++m_tickJobs;
        noteJobPrinted(id, printer, outcome);
        break;
    }
    RunSQL(QueueStatements::reportPrintedMark(id), false, FLocalConfigConnection.get(), true);
    Journal->marked(key);
    return true;
}

void PrintServer::noteJobHeld(qint64 id, const QString& printer, const QString& reason)
{
    statusBoard.noteFailed(StatusBoard::Kind::Job, printer, reason);
    m_heldJobs.insert(id, QStringLiteral("\"%1\": %2").arg(printer, reason));
    if (m_heldPrinters.contains(printer.toLower()))
        return;
    m_heldPrinters.insert(printer.toLower());
    // Once for the outage, naming the first job it held.
    const QString message
        = QStringLiteral("Report job %1 waits: the printer \"%2\" does not take jobs: %3. Its "
                         "jobs are held and printed when it is back")
              .arg(id)
              .arg(printer, reason);
    WriteLogSyncErr(kPrintError, message);
    noteError(message);
}

void PrintServer::noteJobPrinted(qint64 id, const QString& printer, const ReportJobOutcome& outcome)
{
    statusBoard.notePrinted(StatusBoard::Kind::Job, printer);
    if (m_statusFeed)
        m_statusFeed->printed.start();
    if (!outcome.redirectedFrom.isEmpty()) {
        WriteLogSyncErr(QStringLiteral("Print Redirected"),
                        QStringLiteral("Report job %1 for \"%2\" printed on its backup [%3], "
                                       "since [%4] is down")
                            .arg(id)
                            .arg(printer, outcome.printedOn, outcome.redirectedFrom));
        return;
    }
    if (m_heldPrinters.remove(printer.toLower()))
        WriteLogSyncErr(QStringLiteral("Print Printer Accepts"),
                        QStringLiteral("The printer \"%1\" takes jobs again").arg(printer));
}

void PrintServer::settleJournal()
{
    bool asked = false; // the print system's job list: once a tick, and only when one is followed
    std::optional<QHash<int, ReportEngine::Printing::JobStatus>> jobs;
    for (const PrintJournal::Entry& e : Journal->pending()) {
        PrintJournal::State state = e.state;
        if (state == PrintJournal::State::Followed) {
            if (!asked) {
                jobs = ReportEngine::Printing::jobStates();
                asked = true;
            }
            if (jobs)
                followOutcome(e, *jobs);
            continue;
        }
        if (state == PrintJournal::State::Started && e.cupsJob == PrintJournal::kDirect) {
            // On its way to a printer that keeps no job list when the run ended: nobody can tell
            // whether it arrived, and a ticket missing costs more than one printed twice.
            WriteLogSyncErr(QStringLiteral("Print Journal"),
                            QStringLiteral("%1 was on its way to a printer without a job list when "
                                           "the program stopped: it is printed again")
                                .arg(e.key.title()));
            if (e.attempts >= PrintJournal::kMaxAttempts)
                setAsideFailed(e);
            else
                Journal->lost(e.key);
            continue;
        }
        if (state == PrintJournal::State::Started) {
            // An attempt of a run that ended on the way: the print system's job list, where the
            // title carries the key, tells whether the job got there.
            const ReportEngine::Printing::Job job
                = ReportEngine::Printing::findJob(e.key.title(), e.started / 1000);
            if (!job.answered)
                continue; // asked again at the next tick; until then the entry holds it back
            if (job.id > 0 && job.received) {
                Journal->accepted(e.key, job.id);
                WriteLogSyncErr(QStringLiteral("Print Journal"),
                                QStringLiteral("%1 reached the printer \"%2\" (job %3) before the "
                                               "program stopped: it is not printed again")
                                    .arg(e.key.title(), job.printer)
                                    .arg(job.id));
                state = PrintJournal::State::Accepted;
            } else {
                if (job.id > 0) // its document never arrived whole
                    ReportEngine::Printing::cancelJob(job.printer, job.id);
                if (e.attempts >= PrintJournal::kMaxAttempts)
                    setAsideFailed(e);
                else
                    Journal->lost(e.key);
                continue;
            }
        }
        if (state == PrintJournal::State::Accepted && e.key.kind == PrintJournal::Kind::Job) {
            RunSQL(QueueStatements::reportPrintedMark(e.key.id), false,
                   FLocalConfigConnection.get(), true);
            Journal->marked(e.key);
        }
    }
    Journal->prune();
}

void PrintServer::followOutcome(const PrintJournal::Entry& e,
                                const QHash<int, ReportEngine::Printing::JobStatus>& jobs)
{
    using ReportEngine::Printing::JobState;
    const ReportEngine::Printing::JobStatus job = jobs.value(e.cupsJob);
    if (job.state == JobState::Waiting)
        return;
    if (job.state == JobState::Completed || job.state == JobState::Unknown) {
        Journal->done(e.key); // printed, or gone from the print system's history
        return;
    }
    const QString how = job.state == JobState::Stopped ? QStringLiteral("stopped")
        : job.state == JobState::Canceled              ? QStringLiteral("canceled")
                                                       : QStringLiteral("aborted");
    if (e.key.kind == PrintJournal::Kind::Addition) {
        // Its items are archived under new ids: there is no ticket of them alone to queue again.
        WriteLogSyncErr(kPrintError,
                        QStringLiteral("%1 (job %2 on \"%3\") was %4 by the print system; an "
                                       "addition is not queued again: print it from the archive")
                            .arg(e.key.title())
                            .arg(e.cupsJob)
                            .arg(job.printer, how));
        Journal->forget(e.key);
        return;
    }
    // Stopped, canceled or aborted: it did not print. Once the request is archived it is queued
    // again (a request still in the live tables waits for its archive).
    const bool isJob = e.key.kind == PrintJournal::Kind::Job;
    const QString live = isJob
        ? QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_list WHERE pr_pr_id=%1")
        : QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_res_list WHERE res_pr_lst_id=%1");
    if (MyQryGetValue({ live.arg(e.key.id) }, 0, false, FLocalConfigConnection.get()).toInt() > 0)
        return;
    WriteLogSyncErr(kPrintError,
                    QStringLiteral("%1 (job %2 on \"%3\") was %4 by the print system: it is "
                                   "printed again")
                        .arg(e.key.title())
                        .arg(e.cupsJob)
                        .arg(job.printer, how));
    if (job.state == JobState::Stopped)
        ReportEngine::Printing::cancelJob(job.printer, e.cupsJob);
    RunSQL(isJob ? QueueStatements::reportRequeue(e.key.id)
                 : QueueStatements::orderTicketRequeue(e.key.id, e.key.printer, e.key.group),
           false, FLocalConfigConnection.get(), true);
    Journal->forget(e.key);
}

void PrintServer::setAsideFailed(const PrintJournal::Entry& e)
{
    if (e.key.kind == PrintJournal::Kind::Job) {
        WriteLogSyncErr(kPrintError,
                        QStringLiteral("Report job %1 is set aside: %2 attempts to print it never "
                                       "finished. It is archived unprinted; Re-Print queues it "
                                       "again")
                            .arg(e.key.id)
                            .arg(e.attempts));
        RunSQL(QueueStatements::reportPrintedMark(e.key.id), false, FLocalConfigConnection.get(),
               true);
    } else if (e.key.kind == PrintJournal::Kind::Addition) {
        WriteLogSyncErr(kPrintError,
                        QStringLiteral("The addition ticket of items from %1 for printer %2, "
                                       "group %3 is set aside: %4 attempts to print it never "
                                       "finished")
                            .arg(e.key.id)
                            .arg(e.key.printer)
                            .arg(e.key.group)
                            .arg(e.attempts));
    } else {
        WriteLogSyncErr(
            kPrintError,
            QStringLiteral("Order %1: the ticket for printer %2, group %3 is set aside: "
                           "%4 attempts to print it never finished")
                .arg(e.key.id)
                .arg(e.key.printer)
                .arg(e.key.group)
                .arg(e.attempts));
    }
    Journal->setAside(e.key);
    m_failedSetAside.append(e.key.text());
    setAsideNoted(m_failedSetAside);
}
