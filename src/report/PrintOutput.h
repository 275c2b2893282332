#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace ReportEngine {
class Report;
}

// Where the print server's prepared reports go: the print system, or — for measurements that
// must leave the print system out — a sink that receives each rendered PDF.
namespace PrintOutput {

using Sink = std::function<bool(const QString& printer, const QByteArray& pdf)>;

// Installs a sink for the process (an empty one restores the print system).
void setSink(Sink sink);

// Prints the report's prepared pages on its printer; true when the print system (or the sink)
// took them. The reason of a refusal is in error; the print system's job id (0 for a sink) in
// jobId.
bool print(ReportEngine::Report& report, QString* error = nullptr, int* jobId = nullptr);

} // namespace PrintOutput
