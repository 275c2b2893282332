#pragma once

#include "printers/PrinterMap.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace Printers {
class PaperRoll;
}
namespace ReportEngine {
class Report;
}

// Where the print server's prepared reports go: the printer the printer map names for the
// report's printer (a CUPS queue, an ESC/POS printer, a PDF folder), the print system under the
// name itself, or — for measurements that must leave printers out — a sink that receives each
// rendered PDF.
namespace PrintOutput {

using Sink = std::function<bool(const QString& printer, const QByteArray& pdf)>;

// Installs a sink for the process (an empty one restores the printers).
void setSink(Sink sink);

// Told what a printer's paper does not show as the template drew it (a picture an impact printer
// leaves out, a character its code page lacks, a document drawn smaller than designed): the
// printer's section and the note, with every document that has it; the receiver logs each once.
using NoteHandler = std::function<void(const QString& section, const QString& note)>;
void setNoteHandler(NoteHandler handler);

// Where every document sent to a printer is kept as its paper shows it (null: nowhere). Not
// owned; it outlives the printing.
void setPaperRoll(Printers::PaperRoll* roll);
Printers::PaperRoll* paperRoll();

// The printer map of the process (printers.ini of the program folder); empty until set.
void setPrinterMap(const Printers::PrinterMap& map);
const Printers::PrinterMap& printerMap();

// Prints the report's prepared pages where its printer's name leads; true when the printer (or
// the print system, or the sink) took them. The reason of a refusal is in error; the print
// system's job id (0 for other targets) in jobId.
bool print(ReportEngine::Report& report, QString* error = nullptr, int* jobId = nullptr);

// The same, to one section of the map; nullptr prints through the print system under the
// report's printer name. redirectedFrom: the section whose document this is, when it goes to
// that section's backup.
bool printTo(ReportEngine::Report& report, const Printers::PrinterEntry* printer,
             QString* error = nullptr, int* jobId = nullptr,
             const QString& redirectedFrom = QString());

} // namespace PrintOutput
