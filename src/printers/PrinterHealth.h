#pragma once

#include "printers/PrinterMap.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Printers {

enum class State { Unknown, Up, Down };

struct Health
{
    State state = State::Unknown;
    QString reason; // why it is down ("paper end", "media-empty", "not accepting jobs", …)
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
    // A printer's state changed (up, down, or why it is down): emitted on this object's thread.
    void stateChanged(const QString& name, Printers::State state, const QString& reason);
    // Anything on rows() changed.
    void rowsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Printers
