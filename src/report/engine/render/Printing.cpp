/*
 * Prints PDF documents through the CUPS client library and reports the state of queues and of this
 * user's jobs. A requested name resolves against the destination list: a case-insensitive match
 * first, then the printer this process selected last, then the system default, then the first
 * queue. submit checks the queue's listed state, creates a job carrying copies and media options,
 * streams the PDF and finishes the document. The selected printer is shared between threads behind
 * a mutex, and printPdf sets it. Calls that take a timeout open a connection of their own; the
 * others use CUPS's default connection.
 */
#include "render/Printing.h"

#include <cups/cups.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>

namespace ReportEngine::Printing {

namespace {

// The printer the last print by name selected; empty until then (the default is used). Printer
// health resolves names on a thread of its own, hence the lock.
std::mutex selectedMutex;
// Read and written only through selectedPrinter and selectPrinter, which hold selectedMutex.
QString selectedName;

// Returns a copy made under the lock, so a concurrent selectPrinter cannot change the string while
// it is being read.
QString selectedPrinter()
{
    std::lock_guard lock(selectedMutex);
    return selectedName;
}

void selectPrinter(const QString& name)
{
    std::lock_guard lock(selectedMutex);
    selectedName = name;
}

using Connection = std::unique_ptr<http_t, decltype(&httpClose)>;

// A connection to the print system of the caller's own that waits at most timeoutMs to connect
// and as long for each answer; null when it cannot connect.
Connection connectWithin(int timeoutMs)
{
    // Blocking connection (the 1) to the server and port the CUPS client configuration names, over
    // IPv4 or IPv6, giving up after timeoutMs milliseconds.
    Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                 1, timeoutMs, nullptr),
                    &httpClose);
    // The connect timeout does not bound later reads, so the same limit is set again, in seconds,
    // for every answer: 2000 ms becomes 2.0 s.
    if (http)
        httpSetTimeout(http.get(), timeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

// Owns the destination array cupsGetDests2 fills and frees it in the destructor. Copying is
// deleted so the array is freed exactly once.
struct Dests
{
    cups_dest_t* dests = nullptr;
    int count = 0;
    // Without an argument it asks on CUPS's default connection, which has no timeout of its own.
    // Passing a connection from connectWithin bounds the wait.
    explicit Dests(http_t* http = CUPS_HTTP_DEFAULT) { count = cupsGetDests2(http, &dests); }
    ~Dests() { cupsFreeDests(count, dests); }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
};

// Why a queue would not print a job now: stopped (the job would wait in it unseen) or not
// accepting jobs; empty when it would.
QString queueProblem(const QByteArray& printer)
{
    // Reads the options cached in the destination list rather than asking the queue live, as
    // queueState does.
    Dests d;
    const cups_dest_t* dest = cupsGetDest(printer.constData(), nullptr, d.count, d.dests);
    // An unknown queue yields no problem here, and cupsCreateJob then reports the error.
    if (!dest)
        return {};
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    // The option holds the IPP printer-state enum as decimal text, and "5" is its stopped value.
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
    // This title is also the one findJob looks for. An empty title is replaced by a fixed name.
    const QByteArray name = title.isEmpty() ? QByteArrayLiteral("Zentaro report") : title.toUtf8();
    cups_option_t* options = nullptr;
    int optionCount = 0;
    // Copies are kept within 1..999: 0 or -3 becomes 1, and 5000 becomes 999.
    optionCount = cupsAddOption("copies", QByteArray::number(std::clamp(copies, 1, 999)).constData(),
                                optionCount, &options);
    // A default QSizeF is (-1, -1), so without a page size none of the three media options is
    // sent.
    if (pageMm.width() > 0 && pageMm.height() > 0) {
        // Without these CUPS' filters fit the page onto the queue's default paper and turn pages
        // wider than tall. lp's "-o nopdfAutoRotate" arrives as pdfAutoRotate=false.
        optionCount = cupsAddOption("media", customMedia(pageMm).toUtf8().constData(), optionCount,
                                    &options);
        optionCount = cupsAddOption("fit-to-page", "false", optionCount, &options);
        optionCount = cupsAddOption("pdfAutoRotate", "false", optionCount, &options);
    }
    // Returns the new job's id, or 0 when the server refuses the job.
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.constData(), name.constData(),
                                  optionCount, options);
    // The option array is freed right after the job is created, so every later return path leaves
    // nothing to free.
    cupsFreeOptions(optionCount, options);
    if (job <= 0) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        return result;
    }
    // last_document is 1, so this one document completes the job. HTTP_STATUS_CONTINUE means the
    // server is ready for the PDF bytes.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.constData(), job, name.constData(),
                          CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        // Without this the created job would stay on the server waiting for a document that never
        // comes.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0);
        return result;
    }
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData(), size_t(pdf.size()))
        != HTTP_STATUS_CONTINUE) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        // The open document request is finished first, so the cancel can go out on the same
        // default connection.
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.constData(), job, 0);
        return result;
    }
    // jobId is set only after the server confirms the finished document. Every earlier failure
    // returns with accepted still false.
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.constData()) != IPP_STATUS_OK) {
        result.error = QString::fromUtf8(cupsLastErrorString());
        return result;
    }
    result.accepted = true;
    result.jobId = job;
    return result;
}

} // namespace

// Example: "media-low-warning" gives false and "toner-empty-error" gives true.
// "media-empty-report" is trimmed to "media-empty" and found in the list, so it gives true, while
// "toner-low" is not listed and gives false.
bool stoppingReason(const QString& reason)
{
    if (reason.endsWith(QLatin1String("-warning")))
        return false;
    if (reason.endsWith(QLatin1String("-error")))
        return true;
    QString base = reason;
    // 7 is the length of "-report".
    if (base.endsWith(QLatin1String("-report")))
        base.chop(7);
    static const QStringList stopping
        = { QStringLiteral("media-empty"),      QStringLiteral("media-jam"),
            QStringLiteral("media-needed"),     QStringLiteral("offline"),
            QStringLiteral("paused"),           QStringLiteral("shutdown"),
            QStringLiteral("door-open"),        QStringLiteral("cover-open"),
            QStringLiteral("output-area-full"), QStringLiteral("marker-supply-empty"),
            QStringLiteral("toner-empty"),      QStringLiteral("interlock-open"),
            QStringLiteral("spool-area-full") };
    return stopping.contains(base);
}

namespace {

// How long a refused document waits to learn whether the print system answers at all.
constexpr int kProbeTimeoutMs = 2000;

// Whether the print system answers a question on this connection: an empty list of printers is
// also what one that is stopped or frozen gives.
bool answersOn(http_t* http)
{
    // A get-default request serves as a cheap probe. Any IPP response counts, whatever its status
    // (even "no default printer"); only a failed or timed-out exchange gives null.
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> probe(
        cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/"), &ippDelete);
    return probe != nullptr;
}

bool printSystemAnswers()
{
    // Both the connect and the probe are bounded by kProbeTimeoutMs, so a frozen print system
    // costs about two seconds per wait.
    const Connection http = connectWithin(kProbeTimeoutMs);
    return http && answersOn(http.get());
}

// The printer a name means among these destinations (see resolvePrinter).
QString resolveIn(const Dests& d, const QString& requested)
{
    // Example: destinations "Office", an instance of "Office" marked default, and "Label".
    // Requested " office " matches "Office". "Default" gives the selected printer if it is still
    // listed, otherwise "Office", the default instance's queue name.
    QStringList printers;
    QString fallback;
    for (int i = 0; i < d.count; ++i) {
        const QString name = QString::fromUtf8(d.dests[i].name);
        // The default is noted before instances are skipped, so a default that is an instance
        // still yields its queue's name.
        if (d.dests[i].is_default && fallback.isEmpty())
            fallback = name;
        if (d.dests[i].instance)
            continue;
        if (name.compare(requested.trimmed(), Qt::CaseInsensitive) == 0)
            return name;
        printers.append(name);
    }
    const QString selected = selectedPrinter();
    // A selected printer that has since been removed is passed over and the system default takes
    // its place.
    if (!selected.isEmpty() && printers.contains(selected))
        return selected;
    if (!fallback.isEmpty())
        return fallback;
    // Empty only when the list has no queue at all and no default.
    return printers.isEmpty() ? QString() : printers.front();
}

} // namespace

// A state that never got an answer, or that names no queue, counts as down before its fields are
// looked at.
bool QueueState::down() const
{
    if (answer != Answer::Answered || activity == Activity::Stopped || !accepting)
        return true;
    return std::any_of(reasons.begin(), reasons.end(), stoppingReason);
}

// Example: a stopped queue reporting "paused" and "media-low-warning" is down. "paused" is dropped
// as a repeat, and the warning does not stop paper, so the result is "stopped". An idle, accepting
// queue with only "media-low-warning" gives that warning.
QString QueueState::reason() const
{
    if (answer == Answer::NotAnswered)
        return QStringLiteral("the print system (CUPS) does not answer");
    if (answer == Answer::NoSuchQueue)
        return QStringLiteral("no such queue");
    QStringList words;
    if (activity == Activity::Stopped)
        words.append(QStringLiteral("stopped"));
    if (!accepting)
        words.append(QStringLiteral("not accepting jobs"));
    // Computed once, because each reason is filtered against it.
    const bool isDown = down();
    for (const QString& r : reasons) {
        // A queue that is down says what stops it; one that is up, its warnings.
        if (isDown != stoppingReason(r))
            continue;
        // "paused" only says again what "stopped" said.
        if (activity == Activity::Stopped && r == QLatin1String("paused"))
            continue;
        words.append(r);
    }
    return words.join(QStringLiteral(", "));
}

// Every early return leaves answer at NotAnswered unless the server explicitly reports the queue
// as unknown.
QueueState queueState(const QString& queue, int timeoutMs)
{
    QueueState state;
    const Connection http = connectWithin(timeoutMs);
    if (!http)
        return state;

    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.toUtf8().constData());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Only these three attributes are requested, which keeps the answer small.
    static const char* const wanted[]
        = { "printer-state", "printer-state-reasons", "printer-is-accepting-jobs" };
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    // cupsDoRequest frees the request.
    std::unique_ptr<ipp_t, decltype(&ippDelete)> response(cupsDoRequest(http.get(), request, "/"),
                                                          &ippDelete);
    // cupsLastError holds the status of the request just made. Not-found is checked first, because
    // a response with that status is still non-null.
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        state.answer = QueueState::Answer::NoSuchQueue;
        return state;
    }
    // Any status above the highest successful one counts as no answer, the same as a null
    // response.
    if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE)
        return state;
    state.answer = QueueState::Answer::Answered;
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) {
        // Only stopped and processing are mapped. Idle, or any other value, leaves the default
        // Idle.
        if (ippGetInteger(a, 0) == IPP_PSTATE_STOPPED)
            state.activity = QueueState::Activity::Stopped;
        else if (ippGetInteger(a, 0) == IPP_PSTATE_PROCESSING)
            state.activity = QueueState::Activity::Processing;
    }
    // When the attribute is missing, accepting stays false, so down() reports the queue as down.
    if (ipp_attribute_t* a
        = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        state.accepting = ippGetBoolean(a, 0);
    if (ipp_attribute_t* a
        = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            const QString r = QString::fromUtf8(ippGetString(a, i, nullptr));
            // "none" is the value that means no reasons, so it is kept out of the list.
            if (r != QLatin1String("none"))
                state.reasons.append(r);
        }
    }
    return state;
}

// Instances share their queue's name, so they are skipped and each queue is listed once.
QStringList installedPrinters()
{
    Dests d;
    QStringList names;
    for (int i = 0; i < d.count; ++i) {
        if (!d.dests[i].instance)
            names.append(QString::fromUtf8(d.dests[i].name));
    }
    return names;
}

// Returns the first entry marked default. When that entry is an instance, the queue's name is
// returned.
QString defaultPrinter()
{
    Dests d;
    for (int i = 0; i < d.count; ++i) {
        if (d.dests[i].is_default)
            return QString::fromUtf8(d.dests[i].name);
    }
    return {};
}

QString resolvePrinter(const QString& requested)
{
    // Uses the default connection without a timeout, so it can block as long as CUPS does.
    return resolveIn(Dests(), requested);
}

// At worst three bounded waits: the connect, the probe and the destination list.
std::optional<QString> resolvePrinter(const QString& requested, int timeoutMs)
{
    const Connection http = connectWithin(timeoutMs);
    if (!http)
        return std::nullopt;
    // An empty list is also what a print system that never answers gives: one question first
    // tells the two apart at the cost of one timeout.
    if (!answersOn(http.get()))
        return std::nullopt;
    return resolveIn(Dests(http.get()), requested);
}

// Example: 80 x 61.25 mm is formatted as "80.00" and "61.25". Trailing zeros and the dot are
// dropped, giving "Custom.80x61.25mm", and 61.5 becomes "61.5".
QString customMedia(const QSizeF& pageMm)
{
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
    // Empty only when there is no queue and no default, which is also what an unreachable print
    // system yields.
    const QString printer = resolvePrinter(requested);
    if (printer.isEmpty()) {
        Result result;
        // The probe tells "nothing installed" apart from "no answer", which give the same empty
        // list.
        result.error = printSystemAnswers()
            ? QStringLiteral("No printer is installed")
            : QStringLiteral("The print system (CUPS) does not answer");
        return result;
    }
    // Only an exact name selects a printer, so "Default" or an unknown name never changes the
    // selection. This asks for the destination list a second time.
    for (const QString& name : installedPrinters()) {
        if (name.compare(requested.trimmed(), Qt::CaseInsensitive) == 0)
            selectPrinter(name);
    }
    return submit(printer, pdf, title, copies, pageMm);
}

Result printPdfOn(const QString& queue, const QByteArray& pdf, const QString& title, int copies,
                  const QSizeF& pageMm)
{
    // The installed spelling is passed on, so a requested "office" submits to "Office".
    for (const QString& name : installedPrinters()) {
        if (name.compare(queue.trimmed(), Qt::CaseInsensitive) == 0)
            return submit(name, pdf, title, copies, pageMm);
    }
    Result result;
    result.printer = queue;
    // The list is empty too when the print system is stopped: that is not a missing queue.
    result.error = printSystemAnswers()
        ? QStringLiteral("The queue %1 is not installed").arg(queue)
        : QStringLiteral("The print system (CUPS) does not answer, so the queue %1 cannot be "
                         "reached")
              .arg(queue);
    return result;
}

// cupsGetJobs2 lists only this user's jobs (myjobs = 1), completed ones included. It returns -1 on
// failure, which leaves answered false and skips the loop.
Job findJob(const QString& title, qint64 since)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
    const QByteArray wanted = title.toUtf8();
    Job found;
    found.answered = count >= 0;
    time_t newest = 0;
    for (int i = 0; i < count; ++i) {
        const cups_job_t& j = jobs[i];
        // Example: with since = 1000 and matching jobs created at 900, 1010 and 1005, the one at
        // 1010 is kept. Among equal creation times, the one listed later wins.
        if (!j.title || wanted != j.title || j.creation_time < since || j.creation_time < newest)
            continue;
        newest = j.creation_time;
        found.id = j.id;
        found.printer = QString::fromUtf8(j.dest);
        // Held, canceled or aborted jobs are found but not counted as received.
        found.received = j.state != IPP_JSTATE_HELD && j.state != IPP_JSTATE_CANCELED
            && j.state != IPP_JSTATE_ABORTED;
    }
    cupsFreeJobs(count, jobs);
    return found;
}

// Pending, held and processing jobs all fall under the default case and count as Waiting.
std::optional<QHash<int, JobStatus>> jobStates()
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 1, CUPS_WHICHJOBS_ALL);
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
    // Purge is 0, so the job stays in the history as canceled and jobStates still reports it.
    return cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.toUtf8().constData(), id, 0) == IPP_STATUS_OK;
}

} // namespace ReportEngine::Printing
