// The print journal's cost per ticket: begin, accepted, marked and done for one key (four commits
// to a WAL file in a temporary folder, the acceptance synced to the disk), a held ticket's attempt
// (begin and forget, nothing synced), and the per-tick read of the open entries beside a week of
// finished ones. Medians of several runs. The figures mean something only when the temporary
// folder is on a real disk, not tmpfs (TMPDIR chooses it).

#include "../common/BenchSetup.h"
#include "queue/PrintJournal.h"
#include "report/engine/render/Printing.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(PrintJournal::fileName());
    PrintJournal journal(path);
    constexpr int kKeys = 2000;
    std::vector<double> perTicket;
    qint64 order = 1;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kKeys; ++i, ++order) {
            const PrintJournal::Key key = PrintJournal::Key::ticket(order, i % 3 + 1, 0);
            journal.entry(key);
            journal.begin(key);
            journal.accepted(key, int(order));
            journal.marked(key);
            journal.done(key); // the print system's job completed
        }
        perTicket.push_back(double(t.nsecsElapsed()) / 1e6 / kKeys);
    }

    // A ticket whose printer is down is attempted at every tick: its entry is begun and forgotten.
    std::vector<double> perHeld;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kKeys; ++i) {
            const PrintJournal::Key key = PrintJournal::Key::ticket(order + i, 1, 0);
            journal.entry(key);
            PrintAttempt attempt(journal, key);
        }
        perHeld.push_back(double(t.nsecsElapsed()) / 1e6 / kKeys);
    }

    // A busy week: 60,000 finished entries, 20 open ones.
    for (int i = 0; i < 60000 - 7 * kKeys; ++i, ++order) {
        journal.begin(PrintJournal::Key::ticket(order, 1, 0));
        journal.done(PrintJournal::Key::ticket(order, 1, 0));
    }
    for (int i = 0; i < 20; ++i) {
        journal.begin(PrintJournal::Key::ticket(order + i, 1, 0));
        if (i % 2)
            journal.accepted(PrintJournal::Key::ticket(order + i, 1, 0), i);
    }
    std::vector<double> perTick;
    for (int run = 0; run < 200; ++run) {
        QElapsedTimer t;
        t.start();
        const int open = int(journal.pending().size());
        journal.prune();
        perTick.push_back(double(t.nsecsElapsed()) / 1e6);
        if (open != 20)
            return 1;
    }
    // Following outcomes asks the print system for its job list once a tick while a job is
    // followed; a start after a crash asks once per attempt cut off.
    std::vector<double> perList;
    int jobs = -1;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer t;
        t.start();
        const auto states = ReportEngine::Printing::jobStates();
        perList.push_back(double(t.nsecsElapsed()) / 1e6);
        jobs = states ? int(states->size()) : -1;
    }
    std::printf("journal per ticket (lookup + begin + accepted + marked + done): %.3f ms\n",
                BenchSetup::median(perTicket));
    std::printf("journal per held ticket (lookup + begin + forget): %.3f ms\n",
                BenchSetup::median(perHeld));
    std::printf("journal per tick (open entries + prune, 60k entries): %.3f ms\n",
                BenchSetup::median(perTick));
    if (jobs >= 0)
        std::printf("print system's job list (%d jobs): %.3f ms\n", jobs,
                    BenchSetup::median(perList));
    return 0;
}
