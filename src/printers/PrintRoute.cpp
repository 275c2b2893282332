/*
 * Chooses where a document for a named printer goes, using the printer map and an optional health
 * watcher. knownDown registers the name with the watcher and counts only a Down state as down.
 * print tries the own printer unless it is known down or refused just now, and reports each
 * attempt back to the watcher. Otherwise it tries the section's backup. A missing or down backup
 * returns taken false, and the document is held. heldWithoutAttempt applies the same test without
 * preparing anything.
 */
#include "printers/PrintRoute.h"

#include "printers/PrintOutput.h"
#include "printers/PrinterHealth.h"
#include "report/engine/Report.h"

namespace PrintRoute {

namespace {

    bool knownDown(Printers::PrinterHealth* health, const QString& name, QString* reason = nullptr)
    {
        // Without a watcher nothing is known, so only a refusal can send a document to the backup.
        if (!health)
            return false;
        // Watching on every question makes any printer asked about start being checked; any state
        // but Down counts as not down.
        health->watch(name);
        const Printers::Health h = health->health(name);
        if (h.state != Printers::State::Down)
            return false;
        if (reason)
            *reason = h.reason.isEmpty() ? QStringLiteral("the printer is down") : h.reason;
        return true;
    }

} // namespace

bool mayPrintDirect(const QString& printer)
{
    const Printers::PrinterMap& map = PrintOutput::printerMap();
    const Printers::PrinterEntry* own = map.find(printer);
    if (!own)
        return false;
    const Printers::PrinterEntry* backup
        = own->backup.isEmpty() ? nullptr : map.section(own->backup);
    // True when the own section's target is not CUPS, or its backup exists and is not CUPS.
    return own->kind != Printers::TargetKind::Cups
        || (backup && backup->kind != Printers::TargetKind::Cups);
}

bool heldWithoutAttempt(const QString& printer, Printers::PrinterHealth* health, bool ownRefused,
                        QString* reason)
{
    if (ownRefused)
        *reason = QStringLiteral("the printer refused a document a moment ago");
    else if (!knownDown(health, printer, reason))
        return false;
    const Printers::PrinterMap& map = PrintOutput::printerMap();
    const Printers::PrinterEntry* own = map.find(printer);
    const Printers::PrinterEntry* backup
        = own && !own->backup.isEmpty() ? map.section(own->backup) : nullptr;
    // The backup is looked up by its first name; the document is held when there is no backup or
    // it is down too.
    return !backup || knownDown(health, backup->names.front());
}

QString redirectedFromExpression(const QString& section)
{
    QString text = section;
    // Single quotes are doubled inside quotes, so O'Brien gives 'O''Brien' and an empty section
    // gives ''.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''"))
        + QLatin1Char('\'');
}

Outcome print(ReportEngine::Report& report, const QString& printer, Printers::PrinterHealth* health,
              const std::function<bool(const QString& redirectedFrom)>& prepare, bool ownRefused)
{
    Outcome outcome;
    const Printers::PrinterMap& map = PrintOutput::printerMap();
    const Printers::PrinterEntry* own = map.find(printer);

    if (ownRefused)
        outcome.reason = QStringLiteral("the printer refused a document a moment ago");
    else if (!knownDown(health, printer, &outcome.reason)) {
        // Set before prepare so the template sees the printer it is prepared for.
        report.printOptions.printer = printer;
        if (!prepare(QString())) {
            outcome.prepared = false;
            return outcome;
        }
        QString refusal;
        // Goes through the map lookup by name, or the print system when the name is not mapped.
        outcome.taken = PrintOutput::print(report, &refusal, &outcome.jobId);
        if (health)
            health->notePrint(printer, outcome.taken, refusal);
        if (outcome.taken) {
            outcome.printedOn = own ? own->section : printer;
            return outcome;
        }
        // The refusal becomes the reason, and control falls through to the backup.
        outcome.reason = refusal;
    }

    const Printers::PrinterEntry* backup
        = own && !own->backup.isEmpty() ? map.section(own->backup) : nullptr;
    // Held: taken stays false and reason says why the own printer did not take it.
    if (!backup || knownDown(health, backup->names.front()))
        return outcome; // held
    // The backup's first name replaces the printer before the second prepare, which receives the
    // own section as redirectedFrom.
    report.printOptions.printer = backup->names.front();
    if (!prepare(own->section)) {
        outcome.prepared = false;
        return outcome;
    }
    QString refusal;
    // Passing the own section makes the paper roll record the document as Redirected.
    outcome.taken = PrintOutput::printTo(report, backup, &refusal, &outcome.jobId, own->section);
    if (health)
        health->notePrint(backup->names.front(), outcome.taken, refusal);
    if (outcome.taken) {
        outcome.printedOn = backup->section;
        outcome.redirectedFrom = own->section;
    }
    return outcome;
}

} // namespace PrintRoute
