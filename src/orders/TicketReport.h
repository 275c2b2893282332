#pragma once

#include "util/FileVersion.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class TOrderTickets;
namespace ReportEngine {
class Report;
}

// The kitchen ticket's report and its template file. The template is loaded again whenever the
// file changes (size or modification time) and after a load that failed, so a repaired or
// replaced template prints without a restart. While it cannot be loaded there is no report, and
// orders wait; the failure is logged once for each version of the file, not at every tick.
class TicketReport
{
public:
    // path: the template file; tickets: the datasets the report reads.
    TicketReport(QString path, TOrderTickets& tickets);
    ~TicketReport();
    TicketReport(const TicketReport&) = delete;
    TicketReport& operator=(const TicketReport&) = delete;

    const QString& path() const { return m_path; }
    // The report loaded from the file as it is now (loading it first when needed); null while the
    // template cannot be loaded.
    ReportEngine::Report* report();
    // Why the last load failed; empty while the report is loaded.
    const QString& lastError() const { return m_lastError; }
    // Loads so far, for callers that watch reloads.
    int loadCount() const { return m_loads; }

    // Told the message of every failure it logs.
    std::function<void(const QString& message)> onFailure;

private:
    bool load();

    QString m_path;
    TOrderTickets& m_tickets;
    std::unique_ptr<ReportEngine::Report> m_report;
    FileVersion m_version; // of the file the last load read
    QString m_lastError;
    bool m_failureLogged = false; // for m_version and m_lastError
    int m_loads = 0;
};
