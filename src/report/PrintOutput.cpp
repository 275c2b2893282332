/*
 * Sends a prepared report either to a process-wide sink, when one is installed, or to the report's
 * own print, and keeps a printer map beside it. The sink and the map are file-scope state shared
 * by every call, so setSink and setPrinterMap must run before print for their values to count.
 * print looks the report's printer up in the map only when no sink is set.
 */
#include "report/PrintOutput.h"

#include "report/engine/Report.h"

namespace PrintOutput {

namespace {
    Sink g_sink;
    Printers::PrinterMap g_map;
}

void setSink(Sink sink)
{
    g_sink = std::move(sink);
}

void setPrinterMap(const Printers::PrinterMap& map)
{
    g_map = map;
}

const Printers::PrinterMap& printerMap()
{
    return g_map;
}

bool print(ReportEngine::Report& report, QString* error, int* jobId)
{
    return printTo(report, g_sink ? nullptr : g_map.find(report.printOptions.printer), error,
                   jobId);
}

bool printTo(ReportEngine::Report& report, const Printers::PrinterEntry* printer, QString* error,
             int* jobId)
{
    // jobId is cleared first, so the sink path and every failing path leave 0 in it.
    if (jobId)
        *jobId = 0;
    if (g_sink) {
        const bool taken = g_sink(report.printOptions.printer, report.pdfData());
        if (!taken && error)
            *error = QStringLiteral("The sink refused the document");
        return taken;
    }
    if (printer) {
        if (error)
            *error = QStringLiteral("The printer map's targets are not built yet");
        return false;
    }
    const bool taken = report.print();
    if (taken && jobId)
        *jobId = report.lastPrintResult().jobId;
    if (!taken && error)
        *error = report.lastPrintResult().error.isEmpty() ? report.lastError()
                                                          : report.lastPrintResult().error;
    return taken;
}

} // namespace PrintOutput
