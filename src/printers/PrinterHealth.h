#pragma once

#include "printers/PrinterMap.h"

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace EscPos {
struct Status;
}
namespace ReportEngine::Printing {
struct QueueState;
}

namespace Printers {

enum class State { Unknown, Up, Down };

// What keeps a printer from printing, by kind. A printer's state changes when its state or the set
// of these changes, never when only the words of its reason do ("no answer … within 798 ms" and
// "… within 800 ms" are the same outage).
enum class Problem : unsigned {
    PaperEnd = 1u << 0, // paper end, media-empty, media-needed
    CoverOpen = 1u << 1, // cover, door or interlock open
    Offline = 1u << 2,
    NoAnswer = 1u << 3, // the printer itself: no connection, no status, not an ESC/POS status
    NotAccepting = 1u << 4, // the queue refuses jobs
    Stopped = 1u << 5, // the queue is stopped or paused
    Error = 1u << 6, // cutter, jam, unrecoverable, any other error the printer reports
    NoSuchQueue = 1u << 7, // the print system knows no such queue, or has no printer at all
    PrintSystem = 1u << 8, // the print system (CUPS) does not answer
    Folder = 1u << 9, // a PDF folder that is missing or cannot be written
};
Q_DECLARE_FLAGS(Problems, Problem)

// The kinds of what keeps a CUPS queue or an ESC/POS printer from printing; none when it prints.
Problems problemsOf(const ReportEngine::Printing::QueueState& queue);
Problems problemsOf(const EscPos::Status& status);

struct Health
{
    State state = State::Unknown;
    QString reason; // why it is down ("paper end", "media-empty", "not accepting jobs", …)
    Problems problems; // the same by kind: what a change is told by
    QDateTime checked; // when it was last asked
};

// One line of the window's Printers tab.
struct PrinterRow
{
    QString name; // as the suite writes it
    QString target; // the map's target, or "cups:Queue" for a name the print system resolves
    Health health;
    QDateTime lastPrint; // the last ticket or job it took
    QString lastError; // the last refusal, empty when the last print went through
};

// The known state of every printer that tickets and jobs go to. Printers are asked on a thread of
// their own, each at most every refreshMs, so a dead printer never holds up its caller: health()
// answers from what was last learned. CUPS queues: printer-state, printer-is-accepting-jobs and
// printer-state-reasons; ESC/POS printers: their status reply; PDF folders: whether the folder
// can be written.
class PrinterHealth : public QObject
{
    Q_OBJECT
public:
    explicit PrinterHealth(QObject* parent = nullptr);
    ~PrinterHealth() override;

    void setMap(const PrinterMap& map);
    void setRefreshMs(int ms);

    // A printer that tickets or jobs name (the suite's name): watched from now on.
    void watch(const QString& name);
    // The last known state; Unknown before the first answer. Never waits.
    Health health(const QString& name) const;
    // Asks every watched printer now and waits for the answers (start-up, tests).
    void refreshNow();

    // After a print to the printer: it took the document, or refused it with error.
    void notePrint(const QString& name, bool taken, const QString& error = {});
    QList<PrinterRow> rows() const;

signals:
    // A printer's state changed (up, down, or the kinds of why it is down): emitted on this
    // object's thread. A reason whose words alone changed is no change.
    void stateChanged(const QString& name, Printers::State state, const QString& reason);
    // Anything on rows() changed.
    void rowsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Printers

Q_DECLARE_OPERATORS_FOR_FLAGS(Printers::Problems)
