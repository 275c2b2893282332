/*
 * Sends PDF documents to CUPS queues and reads back the jobs it made. printPdf resolves a
 * requested name through resolvePrinter and remembers an exact match in a process-wide selection.
 * printPdfOn accepts only an installed queue. Both end in submit, which checks the queue, builds
 * the options and streams the PDF as one job. findJob and jobStates read the job list afterwards,
 * cancelJob removes a job by id, and every destination query goes through Dests.
 */
#include "Printing.h"

#include <cups/cups.h>

#include <memory>

namespace ReportEngine::Printing {

namespace {

// The printer the last print by name selected; empty until then (the default is used).
QString& selectedPrinter()
{
    // A function-local static, so the selection outlives each call and is shared by every caller
    // in the process; only printPdf writes it.
    static QString selected;
    return selected;
}

// Owns one snapshot of the CUPS destinations: it is fetched on construction and freed on
// destruction, and copying is deleted so the list is never freed twice.
struct Dests
{
    cups_dest_t* dests = nullptr;
    int count = 0;
    Dests() { count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests); }
    ~Dests() { cupsFreeDests(count, dests); }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
};

// Why a queue would not print a job now: stopped (the job would wait in it unseen) or not
// accepting jobs; empty when it would.
QString queueProblem(const QByteArray& printer)
{
    Dests d;
    // A queue missing from the snapshot gives no problem here; the job creation that follows
    // reports the failure.
    const cups_dest_t* dest = cupsGetDest(printer.constData(), nullptr, d.count, d.dests);
    if (!dest)
        return {};
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    if (state && qstrcmp(state, "5") == 0)
        return QStringLiteral("The queue %1 is stopped").arg(QString::fromUtf8(printer));
    const char* accepting
        = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    if (accepting && qstrcmp(accepting, "false") == 0)
        return QStringLiteral("The queue %1 is not accepting jobs").arg(QString::fromUtf8(printer));
    return {};
}

// Hands the document to an installed queue.
Result submit(const QString& queue, const QByteArray& pdf, const QString& title, int copies,
              const QSizeF& pageMm)
{
    Result result;
    result.printer = queue;
    const QByteArray printer = queue.toUtf8();
    result.error = queueProblem(printer);
    if (!result.error.isEmpty())
        return result;
    const QByteArray name = title.isEmpty() ? QByteArrayLiteral("Zentaro report") : title.toUtf8();
    cups_option_t* options = nullptr;
    int optionCount = 0;
    // Copies are clamped to 1…999, so 0 becomes 1 and 5000 becomes 999.
    optionCount = cupsAddOption("copies", QByteArray::number(std::clamp(copies, 1, 999)).constData(),
                                optionCount, &options);
    // A zero or negative dimension sends only the copy count, which leaves paper and rotation to
    // the queue.
    if (pageMm.width() > 0 && pageMm.height() > 0) {
        // Without these CUPS' filters fit the page onto the queue's default paper and turn pages
        // wider than tall. lp's "-o nopdfAutoRotate" arrives as pdfAutoRotate=false.
        optionCount = cupsAddOption("media", customMedia(pageMm).toUtf8().constData(), optionCount,
                                    &options);
        optionCount = cupsAddOption("fit-to-page", "false", optionCount, &options);
        optionCount = cupsAddOption("pdfAutoRotate", "false", optionCount, &options);
    }
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.constData(), name.constData(),
                                  optionCount, options);
    // The option array is needed only for the create request, so it is freed before the result is
    // checked; a job id of zero or less means the request failed.
    cupsFreeOptions(optionCount, options);
    if (job <= 0) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        return result;
    }
    // Creating the job, starting the document, writing and finishing must run in this order on the
    // default connection; a failed start cancels the job so it does not linger empty.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.constData(), job, name.constData(),
                          CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0);
        return result;
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size()))
        != HTTP_STATUS_CONTINUE) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        // A failed write still finishes the document, closing the request before the job is
        // cancelled.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0);
        return result;
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.constData()) != IPP_STATUS_OK) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        return result;
    }
    result.accepted = true;
    result.jobId = job;
    return result;
}


} // namespace

QStringList installedPrinters()
{
    Dests d;
    QStringList names;
    for (int i = 0; i < d.count; ++i) {
        // Entries with an instance name are skipped, so only base queues are listed: office and
        // office/duplex give just office.
        if (!d.dests[i].instance)
            names.append(QString::fromUtf8(d.dests[i].name));
    }
    return names;
}

QString defaultPrinter()
{
    Dests d;
    for (int i = 0; i < d.count; ++i) {
        if (d.dests[i].is_default)
            return QString::fromUtf8(d.dests[i].name);
    }
    return {};
}

// Order of choice: the installed name equal to the trimmed request ignoring case, then the
// remembered selection if it is still installed, then the default, then the first installed queue,
// else empty. For example " LASER " resolves to the installed Laser, and an unknown name falls
// through to the fallbacks.
QString resolvePrinter(const QString& requested)
{
    const QStringList printers = installedPrinters();
    for (const QString& name : printers) {
        if (name.compare(requested.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
    }
    if (!selectedPrinter().isEmpty() && printers.contains(selectedPrinter()))
        return selectedPrinter();
    const QString fallback = defaultPrinter();
    if (!fallback.isEmpty())
        return fallback;
    return printers.isEmpty() ? QString() : printers.front();
}

QString customMedia(const QSizeF& pageMm)
{
    // Formats millimetres with two decimals, then strips trailing zeros and a bare point: 210
    // gives "210" and 215.9 gives "215.9", so an A4 page becomes Custom.210x297mm.
    auto mm = [](double v) {
        QString text = QString::number(v, 'f', 2);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text;
    };
    return QStringLiteral("Custom.%1x%2mm").arg(mm(pageMm.width()), mm(pageMm.height()));
}

Result printPdf(const QString& requested, const QByteArray& pdf, const QString& title, int copies,
                const QSizeF& pageMm)
{
    const QString printer = resolvePrinter(requested);
    if (printer.isEmpty()) {
        Result result;
        result.error = QStringLiteral("No printer is installed");
        return result;
    }
    // Only an exact request is remembered; a name reached through a fallback leaves the selection
    // as it was.
    for (const QString& name : installedPrinters()) {
        if (name.compare(requested.trimmed(), Qt::CaseInsensitive) == 0)
            selectedPrinter() = name;
    }
    return submit(printer, pdf, title, copies, pageMm);
}

Result printPdfOn(const QString& queue, const QByteArray& pdf, const QString& title, int copies,
                  const QSizeF& pageMm)
{
    // Unlike printPdf there is no fallback, so a name that is not installed fails without
    // contacting any queue.
    for (const QString& name : installedPrinters()) {
        if (name.compare(queue.trimmed(), Qt::CaseInsensitive) == 0)
            return submit(name, pdf, title, copies, pageMm);
    }
    Result result;
    result.printer = queue;
    result.error = QStringLiteral("The queue %1 is not installed").arg(queue);
    return result;
}

Job findJob(const QString& title, qint64 since)
{
    cups_job_t* jobs = nullptr;
    // Asks for the caller's own jobs on every queue, finished ones included; a negative count
    // means the server did not answer.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
    const QByteArray wanted = title.toUtf8();
    Job found;
    found.answered = count >= 0;
    time_t newest = 0;
    for (int i = 0; i < count; ++i) {
        const cups_job_t& j = jobs[i];
        // Keeps the newest job with exactly this title created at or after since; on equal
        // creation times, the later entry in the list wins.
        if (!j.title || wanted != j.title || j.creation_time < since || j.creation_time < newest)
            continue;
        newest = j.creation_time;
        found.id = j.id;
        found.printer = QString::fromUtf8(j.dest);
        // Held, canceled and aborted jobs count as not received; every other state counts as
        // received.
        found.received = j.state != IPP_JSTATE_HELD && j.state != IPP_JSTATE_CANCELED
            && j.state != IPP_JSTATE_ABORTED;
    }
    cupsFreeJobs(count, jobs);
    return found;
}

std::optional<QHash<int, JobStatus>> jobStates()
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
    // nullopt tells a failed query apart from an empty job list.
    if (count < 0)
        return std::nullopt;
    QHash<int, JobStatus> states;
    for (int i = 0; i < count; ++i) {
        JobStatus status;
        status.printer = QString::fromUtf8(jobs[i].dest);
        switch (jobs[i].state) {
        case IPP_JSTATE_STOPPED:
            status.state = JobState::Stopped;
            break;
        case IPP_JSTATE_CANCELED:
            status.state = JobState::Canceled;
            break;
        case IPP_JSTATE_ABORTED:
            status.state = JobState::Aborted;
            break;
        case IPP_JSTATE_COMPLETED:
            status.state = JobState::Completed;
            break;
        // Every state not listed above, such as pending, held or processing, maps to Waiting.
        default:
            status.state = JobState::Waiting;
            break;
        }
        states.insert(jobs[i].id, status);
    }
    cupsFreeJobs(count, jobs);
    return states;
}

bool cancelJob(const QString& printer, int id)
{
    return cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.toUtf8().constData(), id, 0) == IPP_STATUS_OK;
}

} // namespace ReportEngine::Printing
