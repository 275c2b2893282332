#include "report/PrintOutput.h"

#include "report/engine/Report.h"

namespace PrintOutput {

namespace {
    Sink g_sink;
}

void setSink(Sink sink)
{
    g_sink = std::move(sink);
}

bool print(ReportEngine::Report& report, QString* error, int* jobId)
{
    if (jobId)
        *jobId = 0;
    if (g_sink) {
        const bool taken = g_sink(report.printOptions.printer, report.pdfData());
        if (!taken && error)
            *error = QStringLiteral("The sink refused the document");
        return taken;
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
