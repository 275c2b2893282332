#pragma once

#include <QString>

#include <functional>

namespace Printers {
class PrinterHealth;
}
namespace ReportEngine {
class Report;
}

// Where a ticket or job for one of the suite's printers goes now: its own printer while that is
// up; its backup (printers.ini) when it is down and the backup is not; otherwise nowhere — the
// document is held, and printed when its printer is back.
namespace PrintRoute {

struct Outcome
{
    bool prepared = true; // false: the template failed (lastError of the report says why)
    bool taken = false; // a printer took the document
    QString printedOn; // the section or name it went to
    QString redirectedFrom; // the section of the printer that was down, when it went to the backup
    QString reason; // why it was not taken by its own printer (down, refused)
    int jobId = 0; // the print system's job, 0 for other targets
};

// Prepares and prints the report for printer. prepare is called with the name of the section the
// document is redirected from (empty when it goes to its own printer) and answers false when the
// template fails; it may be called twice when the printer refuses and a backup takes over.
// health may be null: then only a refusal tells that a printer is down. ownRefused: the printer
// refused a document a moment ago (in the same poll), so it is not asked again now.
Outcome print(ReportEngine::Report& report, const QString& printer, Printers::PrinterHealth* health,
              const std::function<bool(const QString& redirectedFrom)>& prepare,
              bool ownRefused = false);

// Whether a document for printer would be held now without being prepared: its own printer is
// known to be down (or refused a moment ago: ownRefused) and it has no backup, or one known to be
// down too; reason says why its own printer does not take it. What print() would answer with
// "taken" false, without preparing the document or asking a printer.
bool heldWithoutAttempt(const QString& printer, Printers::PrinterHealth* health, bool ownRefused,
                        QString* reason);

// Whether a document for printer may go to a target that keeps no job list (an ESC/POS printer, a
// folder): its own section's, or its backup's.
bool mayPrintDirect(const QString& printer);

// The report variable a template prints a redirection with: the section's name as a text
// expression, or an empty text.
QString redirectedFromExpression(const QString& section);

} // namespace PrintRoute
