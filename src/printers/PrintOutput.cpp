/*
 * Sends a prepared report where the process's configuration points and records what was printed.
 * The setters fill the process-wide sink, note handler, printer map and paper roll. print looks
 * the report's printer up in the map unless a sink is installed. printTo then hands the PDF to the
 * sink, or prints on one section's target (a CUPS queue, an ESC/POS printer or a PDF folder), or
 * else uses the report's own print system. With a roll set, the paper is drawn before sending and
 * kept afterwards with the outcome, refusals included.
 */
#include "printers/PrintOutput.h"

#include "printers/EscPos.h"
#include "printers/EscPosDocument.h"
#include "printers/PaperRoll.h"
#include "report/engine/Report.h"
#include "util/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <unistd.h>

namespace PrintOutput {

namespace {
    // Written by the setters and read while printing; no lock guards them here.
    Sink g_sink;
    NoteHandler g_notes;
    Printers::PrinterMap g_map;
    Printers::PaperRoll* g_roll = nullptr;

    // The paper as the roll keeps it: an ESC/POS document's own image or lines, another target's
    // first prepared page.
    void paperOf(const EscPos::Document* escPos, ReportEngine::Report& report,
                 Printers::PaperRoll::Document* paper)
    {
        QImage image;
        // A text-mode ESC/POS document keeps its lines and no image.
        if (escPos && !escPos->lines.isEmpty()) {
            paper->text = escPos->lines.join(QLatin1Char('\n'));
            return;
        }
        // ESC/POS raster pages are stacked as sent; any other target keeps its first prepared
        // page. No pages give a null image, and paper stays empty.
        if (escPos)
            image = Printers::PaperRoll::paperOf(escPos->pages);
        else if (!report.preparedReport().pages.empty())
            image = Printers::PaperRoll::paperOf(report.preparedReport().pages.front());
        if (image.isNull())
            return;
        paper->png = Printers::PaperRoll::pngOf(image);
        paper->size = image.size();
    }

    // The print title as a file name: no path separators, control or reserved characters (the
    // folder may be shared with Windows machines), no leading dots, not overly long.
    QString fileNameOf(const QString& title)
    {
        QString name;
        for (const QChar c : title) {
            // Control, format and reserved characters become underscores: "order 7/8: bar" becomes
            // "order 7_8_ bar".
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                || QStringLiteral("/\\:*?\"<>|").contains(c))
                name += QLatin1Char('_');
            else
                name += c;
        }
        // Runs of whitespace collapse to one space and the ends are trimmed.
        name = name.simplified();
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
        // Cutting at 120 may leave a trailing space, hence the second trim; a title of only dots
        // ends empty and gets the fixed name.
        name.truncate(120);
        name = name.trimmed();
        return name.isEmpty() ? QStringLiteral("Zentaro") : name;
    }

    // Writes the document into the folder under a new name made from the title and the time;
    // written whole under a hidden temporary name first, so a program that watches the folder
    // never reads half a file.
    bool writeIntoFolder(const QString& folder, const QString& title, const QByteArray& pdf,
                         QString* error)
    {
        const QFileInfo dir(folder);
        if (!dir.isDir()) {
            *error = QStringLiteral("The folder %1 does not exist").arg(folder);
            return false;
        }
        // QTemporaryFile replaces XXXXXX with a unique part; the leading dot hides the file while
        // it is written.
        QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".zentaro-XXXXXX.part")));
        if (!file.open()) {
            *error = QStringLiteral("Cannot write into the folder %1: %2")
                         .arg(folder, file.errorString());
            return false;
        }
        // fsync after flush puts the bytes on disk before the rename makes the file visible under
        // its final name.
        if (file.write(pdf) != pdf.size() || !file.flush() || ::fsync(file.handle()) != 0) {
            *error = QStringLiteral("Cannot write into the folder %1: %2")
                         .arg(folder, file.errorString());
            return false;
        }
        // QTemporaryFile creates the file readable by its owner only; group and others get read
        // access.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // The base is the cleaned title, a space, and the current time down to milliseconds.
        const QString base = fileNameOf(title) + QLatin1Char(' ')
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // Tries "base.pdf", then "base-2.pdf" up to "base-999.pdf".
        for (int n = 1; n < 1000; ++n) {
            const QString name = QDir(folder).filePath(
                n == 1 ? base + QStringLiteral(".pdf") : base + QStringLiteral("-%1.pdf").arg(n));
            if (QFileInfo::exists(name))
                continue;
            // After a successful rename, auto-remove is turned off so the destructor does not
            // delete the named file. On every false return the destructor removes the temporary
            // file.
            if (file.rename(name)) {
                file.setAutoRemove(false);
                return true;
            }
            // The rename failed although no file has that name, so a further number would not
            // help.
            if (!QFileInfo::exists(name))
                break;
        }
        *error = QStringLiteral("Cannot name the document in the folder %1: %2")
                     .arg(folder, file.errorString());
        return false;
    }

    bool printEscPos(ReportEngine::Report& report, const Printers::PrinterEntry& printer,
                     QString* error, Printers::PaperRoll::Document* paper)
    {
        const EscPos::Document document
            = EscPos::makeDocument(report.preparedReport(), printer, report.printOptions.copies);
        if (g_notes) {
            for (const QString& note : document.notes)
                g_notes(printer.section, note);
        }
        // The paper is drawn before sending, so a refused document still has its image.
        if (paper)
            paperOf(&document, report, paper);
        return EscPos::print(printer, document.bytes, error);
    }

    // Prints on one section's target; the reason of a refusal in error.
    bool printOnTarget(ReportEngine::Report& report, const Printers::PrinterEntry& printer,
                       QString* error, int* jobId, Printers::PaperRoll::Document* paper)
    {
        // Checked before any target, so no target is asked with nothing to print.
        if (report.preparedReport().pages.empty()) {
            *error = QStringLiteral("There are no prepared pages to print");
            return false;
        }
        switch (printer.kind) {
        case Printers::TargetKind::Cups:
            // The paper is drawn before printOn, so it is kept even when the queue refuses.
            if (paper)
                paperOf(nullptr, report, paper);
            if (!report.printOn(printer.queue)) {
                *error = report.lastError();
                return false;
            }
            *jobId = report.lastPrintResult().jobId;
            return true;
        case Printers::TargetKind::EscPosNetwork:
        case Printers::TargetKind::EscPosDevice:
            return printEscPos(report, printer, error, paper);
        case Printers::TargetKind::PdfFolder:
            if (paper)
                paperOf(nullptr, report, paper);
            return writeIntoFolder(printer.path, report.printOptions.title, report.pdfData(),
                                   error);
        }
        *error = QStringLiteral("Unknown target");
        return false;
    }

    // "Zentaro order 77 printer 3 group 2" is kept as "order 77 printer 3 group 2".
    QString titleOf(const ReportEngine::Report& report)
    {
        QString title = report.printOptions.title;
        if (title.startsWith(QLatin1String("Zentaro ")))
            title.remove(0, 8);
        return title;
    }

    void keepPaper(Printers::PaperRoll::Document& paper, const ReportEngine::Report& report,
                   const QString& section, bool taken, const QString& reason,
                   const QString& redirectedFrom)
    {
        // Nothing is kept when neither an image nor text was drawn.
        if (paper.png.isEmpty() && paper.text.isEmpty())
            return; // nothing was drawn: the pages were missing or the template failed
        paper.at = QDateTime::currentDateTime();
        paper.section = section;
        paper.title = titleOf(report);
        // Refused when not taken, Redirected when taken with a source section, otherwise Taken.
        // The note holds the source section (empty for a direct print) or the refusal.
        paper.outcome = !taken          ? Printers::PaperRoll::Outcome::Refused
            : !redirectedFrom.isEmpty() ? Printers::PaperRoll::Outcome::Redirected
                                        : Printers::PaperRoll::Outcome::Taken;
        paper.note = taken ? redirectedFrom : reason;
        g_roll->add(std::move(paper));
    }
} // namespace

void setSink(Sink sink)
{
    g_sink = std::move(sink);
}

void setNoteHandler(NoteHandler handler)
{
    g_notes = std::move(handler);
}

void setPaperRoll(Printers::PaperRoll* roll)
{
    g_roll = roll;
}

Printers::PaperRoll* paperRoll()
{
    return g_roll;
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
    // With a sink no lookup is done. A name the map lacks gives nullptr, which prints through the
    // print system.
    return printTo(report, g_sink ? nullptr : g_map.find(report.printOptions.printer), error,
                   jobId);
}

bool printTo(ReportEngine::Report& report, const Printers::PrinterEntry* printer, QString* error,
             int* jobId, const QString& redirectedFrom)
{
    // Zeroed first, so a sink, a refusal or a non-CUPS target leaves 0.
    if (jobId)
        *jobId = 0;
    if (g_sink) {
        // The sink gets the printer name and the PDF; nothing goes to the roll on this path.
        const bool taken = g_sink(report.printOptions.printer, report.pdfData());
        if (!taken && error)
            *error = QStringLiteral("The sink refused the document");
        return taken;
    }
    Printers::PaperRoll::Document paper;
    if (printer) {
        QString reason;
        int id = 0;
        bool taken = false;
        try {
            taken = printOnTarget(report, *printer, &reason, &id, g_roll ? &paper : nullptr);
        } catch (const Exception& e) {
            reason = e.message();
        }
        if (g_roll)
            keepPaper(paper, report, printer->section, taken, reason, redirectedFrom);
        if (jobId)
            *jobId = id;
        // The reason names the target itself when it comes from the printer's conversation.
        if (!taken && error)
            *error = reason.startsWith(printer->target)
                ? QStringLiteral("Printer [%1] %2").arg(printer->section, reason)
                : QStringLiteral("Printer [%1] (%2): %3")
                      .arg(printer->section, printer->target, reason);
        return taken;
    }
    // Without a section the paper is the first prepared page, kept under the report's printer
    // name.
    if (g_roll)
        paperOf(nullptr, report, &paper);
    const bool taken = report.print();
    if (g_roll)
        keepPaper(paper, report, report.printOptions.printer, taken,
                  report.lastPrintResult().error.isEmpty() ? report.lastError()
                                                           : report.lastPrintResult().error,
                  redirectedFrom);
    if (taken && jobId)
        *jobId = report.lastPrintResult().jobId;
    if (!taken && error)
        *error = report.lastPrintResult().error.isEmpty() ? report.lastError()
                                                          : report.lastPrintResult().error;
    return taken;
}

} // namespace PrintOutput
