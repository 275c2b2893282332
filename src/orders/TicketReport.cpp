/*
 * Keeps the kitchen ticket report loaded from its template file. report() compares the file's
 * current version with the one last read and calls load() when they differ or no report is held; a
 * failure is logged and passed to onFailure only when the version or error text changed since the
 * last logged one. load() builds a fresh report bound to the tickets' datasets and keeps it only
 * if the file loads and its script compiles.
 */
#include "orders/TicketReport.h"

#include "db/Utils_All.h"
#include "orders/OrderTickets.h"
#include "report/engine/Report.h"
#include "report/uOrvelReportDesigner.h"

#include <QFileInfo>

TicketReport::TicketReport(QString path, TOrderTickets& tickets)
    : m_path(std::move(path))
    , m_tickets(tickets)
{ }

TicketReport::~TicketReport() = default;

ReportEngine::Report* TicketReport::report()
{
    const FileVersion version = FileVersion::of(m_path);
    if (m_report && version == m_version)
        return m_report.get();
    const QString previousError = m_lastError;
    const FileVersion previousVersion = m_version;
    // Stored before loading, so the next call's log-once check compares against this version even
    // when the load fails.
    m_version = version;
    if (load())
        return m_report.get();
    // Tried again at every call while it fails, but said once per version of the file.
    if (m_failureLogged && version == previousVersion && m_lastError == previousError)
        return nullptr;
    m_failureLogged = true;
    const QString message
        = QStringLiteral("The ticket template %1 could not be loaded: %2").arg(m_path, m_lastError);
    WriteLogSyncErr(QStringLiteral("Print Error Desc"), message);
    if (onFailure)
        onFailure(message);
    return nullptr;
}

bool TicketReport::load()
{
    ++m_loads;
    // The old report is dropped first, so a failed load leaves report() returning null rather than
    // the outdated template.
    m_report.reset();
    auto report = std::make_unique<ReportEngine::Report>();
    m_tickets.bindReport(*report);
    report->engineOptions.locale = ReportLocale();
    ConfineReportFiles(report->loadOptions, m_path);
    if (!report->loadFromFile(m_path) || !report->compileScript()) {
        m_lastError = report->lastError();
        return false;
    }
    // Loading takes the template's own settings; tickets never show a dialog or progress.
    report->printOptions.showDialog = false;
    report->showProgress = false;
    m_report = std::move(report);
    m_lastError.clear();
    m_failureLogged = false;
    return true;
}
