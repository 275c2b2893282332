#pragma once

#include <QByteArray>
#include <QHash>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace ReportEngine {

// The print system (CUPS): installed printers, the default one, and PDF submission whose result
// says whether the print system took the job.
namespace Printing {

QStringList installedPrinters();
QString defaultPrinter();

// The installed printer a report's printer name means: the one equal to it ignoring case;
// otherwise ("Default", an unknown name) the printer currently selected in this process, which is
// the system default until a print selected another. Empty when there is no printer at all.
QString resolvePrinter(const QString& requested);
// The same, asked on a connection of the caller's own that waits at most timeoutMs for each
// answer (any thread); nullopt when the print system does not answer.
std::optional<QString> resolvePrinter(const QString& requested, int timeoutMs);

struct Result
{
    bool accepted = false;
    int jobId = 0;
    QString printer;
    QString error;
};

// The media a job asks for so that its page prints 1:1: "Custom.80x61mm", with up to two
// decimals where the size needs them ("Custom.80x61.25mm").
QString customMedia(const QSizeF& pageMm);
// Whether a printer-state-reason keeps paper from coming out. Reasons end in "-report",
// "-warning" or "-error" (none means "-error"); a warning never stops a queue.
bool stoppingReason(const QString& reason);

// A queue's live state as the print system reports it now (IPP Get-Printer-Attributes), not the
// snapshot its printer list keeps.
struct QueueState
{
    enum class Answer { Answered, NotAnswered, NoSuchQueue };
    enum class Activity { Idle, Processing, Stopped };

    Answer answer = Answer::NotAnswered;
    Activity activity = Activity::Idle;
    bool accepting = false;
    QStringList reasons; // printer-state-reasons as reported, "none" left out

    // Stopped, not accepting jobs, or a reason that keeps paper from coming out (media-empty,
    // media-jam, offline, paused, door-open, any "-error" …); "-warning" reasons do not count.
    // A print system that does not answer, or a queue it does not know, is down too.
    bool down() const;
    // Why it is down in words ("stopped", "not accepting jobs", "media-empty", "no such queue",
    // "the print system (CUPS) does not answer");
    // when it is up, what it still reports ("media-low-warning"), or empty.
    QString reason() const;
};

// Asks the print system for a queue's state on a connection of the caller's own, waiting at most
// timeoutMs to connect and as long again for the answer.
QueueState queueState(const QString& queue, int timeoutMs = 2000);

// Submits a PDF document to a printer resolved from the name; the printer becomes the selected
// one when it was found by name. A queue that is stopped or not accepting jobs gets nothing: the
// job would wait there unseen, or be refused. With a page size (mm), the job asks for exactly that
// media, neither fitted to the queue's paper nor rotated, so roll paper prints 1:1.
Result printPdf(const QString& requested, const QByteArray& pdf, const QString& title, int copies,
                const QSizeF& pageMm = {});

// The same on exactly that queue: one that is not installed is a refusal naming it, never the
// default printer. When the print system does not answer, the refusal says so (not that the queue
// is missing).
Result printPdfOn(const QString& queue, const QByteArray& pdf, const QString& title, int copies,
                  const QSizeF& pageMm = {});

// A job the print system holds or held (its history keeps finished jobs).
struct Job
{
    bool answered = false; // the print system gave its job list
    int id = 0;
    QString printer;
    // Received whole and printing or printed: pending, processing, stopped or completed. A job
    // whose document never arrived completely (its submitter died on the way) is held, or
    // canceled or aborted by the print system: it does not count, nor does one canceled later.
    bool received = false;
};

// The newest job of this user titled title that was created at or after since (seconds since the
// epoch); id 0 when there is none.
Job findJob(const QString& title, qint64 since);

// Where a job of this user stands.
enum class JobState { Unknown, Waiting, Stopped, Canceled, Aborted, Completed };

struct JobStatus
{
    JobState state = JobState::Unknown;
    QString printer;
};

// The state of each of this user's jobs the print system holds or remembers, by job id; nullopt
// when it does not answer.
std::optional<QHash<int, JobStatus>> jobStates();

// Cancels a job, for example one whose document never arrived whole.
bool cancelJob(const QString& printer, int id);

} // namespace Printing

} // namespace ReportEngine
