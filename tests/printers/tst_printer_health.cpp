// The known state of each printer: real CUPS queues stopped and refusing, PDF folders missing and
// made, a print system that accepts a connection and never answers, one that is not there, and a
// stand-in ESC/POS printer whose reason changes its words while its state does not.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "printers/EscPos.h"
#include "printers/PrinterHealth.h"
#include "report/engine/render/Printing.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <cups/cups.h>
#include <thread>

using Printers::PrinterHealth;
using Printers::PrinterMap;
using Printers::Problem;
using Printers::Problems;
using Printers::State;

namespace {

// Starts the program and waits up to 15 s for it; the result is true only when it finished within
// that time, was not killed and exited with code 0. A hung or failing cupsdisable or cupsreject
// therefore fails the caller's QVERIFY.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Appends the stem and this process's id to a fixed prefix, so test runs sharing one print system
// each create and remove their own queue. For example, stem "Grill" in process 4242 ends in
// "Grill4242".
QString uniqueQueue(const char* stem)
{
    return QStringLiteral("ZentaroHealth%1%2")
        .arg(QLatin1String(stem))
        .arg(QCoreApplication::applicationPid());
}

// Runs the signals the worker queued on this thread.
void deliverQueued()
{
    // processEvents handles what is pending, and sendPostedEvents then delivers posted events that
    // are still waiting. After both calls a spy has seen every queued stateChanged before the test
    // counts them.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

// Qt Test runs each private slot as one test. A slot ending in _data fills the rows that the slot
// of the same name without the suffix then runs once per row.
class TestPrinterHealth : public QObject
{
    Q_OBJECT
private slots:
    void queueReasons_data();
    void queueReasons();
    void cupsQueueStoppedAndRefusing();
    void unmappedNameGoesToItsQueue();
    void pdfFolder();
    void frozenPrintSystem();
    void absentPrintSystem();
    void escPosStatus();
    void escPosKinds_data();
    void escPosKinds();
    void silentPrinterIsDownOnce();
};

// Each row describes a print-system answer (stopped, accepting, reasons) and the verdict expected
// from it: down or not, the reason text, and the problem kinds as an int. Reasons ending in
// "-warning" never take the queue down, yet they still show in the reason while it is up.
void TestPrinterHealth::queueReasons_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("down");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("kinds");

    // Turns a Problems flag set into a plain int so QTEST can compare the kinds column directly.
    const auto k = [](Problems p) { return int(p.toInt()); };
    QTest::newRow("idle") << false << true << QStringList() << false << QString() << 0;
    // A stopped queue also reports "paused"; the expected reason is only "stopped", so the pause
    // is not said twice.
    QTest::newRow("disabled: paused is not said twice")
        << true << true << QStringList { "paused" } << true << "stopped" << k(Problem::Stopped);
    QTest::newRow("rejecting") << false << false << QStringList() << true << "not accepting jobs"
                               << k(Problem::NotAccepting);
    // Two causes at once join with ", " in the order stopped then not accepting, and their kinds
    // are OR-ed together.
    QTest::newRow("stopped and rejecting")
        << true << false << QStringList() << true << "stopped, not accepting jobs"
        << k(Problem::Stopped | Problem::NotAccepting);
    QTest::newRow("paper out") << false << true << QStringList { "media-empty-error" } << true
                               << "media-empty-error" << k(Problem::PaperEnd);
    QTest::newRow("media needed") << false << true << QStringList { "media-needed" } << true
                                  << "media-needed" << k(Problem::PaperEnd);
    QTest::newRow("offline report") << false << true << QStringList { "offline-report" } << true
                                    << "offline-report" << k(Problem::Offline);
    QTest::newRow("cover open, plain keyword") << false << true << QStringList { "cover-open" }
                                               << true << "cover-open" << k(Problem::CoverOpen);
    // Two stopping reasons keep their given order in the text and add one kind each.
    QTest::newRow("door open and paper out")
        << false << true << QStringList { "door-open-report", "media-empty" } << true
        << "door-open-report, media-empty" << k(Problem::CoverOpen | Problem::PaperEnd);
    QTest::newRow("any error") << false << true << QStringList { "other-error" } << true
                               << "other-error" << k(Problem::Error);
    QTest::newRow("warnings keep it up and show")
        << false << true << QStringList { "media-low-warning", "toner-low-warning" } << false
        << "media-low-warning, toner-low-warning" << 0;
    // Once the queue is down, the reason lists only what stops it: the low-media warning is
    // dropped and "media-jam" alone gives the Error kind.
    QTest::newRow("down says only what stops it")
        << false << true << QStringList { "media-low-warning", "media-jam" } << true << "media-jam"
        << k(Problem::Error);
    // "paused-warning" counts as a warning and not as a pause, so the queue stays up with no kind.
    QTest::newRow("a paused warning is not a pause")
        << false << true << QStringList { "paused-warning" } << false << "paused-warning" << 0;
}

// Builds a QueueState by hand, with no print system involved, so down(), reason() and problemsOf
// are checked on the fields alone.
void TestPrinterHealth::queueReasons()
{
    QFETCH(bool, stopped);
    QFETCH(bool, accepting);
    QFETCH(QStringList, reasons);
    using ReportEngine::Printing::QueueState;
    QueueState q;
    // Marking it as answered leaves the activity, accepting and reasons fields to decide the
    // verdict.
    q.answer = QueueState::Answer::Answered;
    q.activity = stopped ? QueueState::Activity::Stopped : QueueState::Activity::Idle;
    q.accepting = accepting;
    q.reasons = reasons;
    QTEST(q.down(), "down");
    QTEST(q.reason(), "reason");
    QTEST(int(Printers::problemsOf(q).toInt()), "kinds");
}

void TestPrinterHealth::cupsQueueStoppedAndRefusing()
{
    ZENTARO_REQUIRE_CUPS();
    TestSupport::PrintQueue queue;
    QString why;
    // Creating the queue can fail on a host without rights to add queues; why then carries the
    // message shown on failure.
    QVERIFY2(queue.create(uniqueQueue("Grill"), &why), qPrintable(why));

    // The queue as the print system itself reports it, before any health is kept.
    using ReportEngine::Printing::QueueState;
    // queueState is asked directly: the created queue answers, and the same name with "Gone"
    // appended reports NoSuchQueue.
    QCOMPARE(ReportEngine::Printing::queueState(queue.name()).answer, QueueState::Answer::Answered);
    QCOMPARE(ReportEngine::Printing::queueState(queue.name() + QStringLiteral("Gone")).answer,
             QueueState::Answer::NoSuchQueue);

    PrinterHealth health;
    // Grill has two names and points at the real queue; Gone points at a queue name that was never
    // created.
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\nnames = Grill, Hot Line\ntarget = "
                                                   "cups:%1\n[Gone]\ntarget = cups:%1Gone\n")
                                        .arg(queue.name())));
    QSignalSpy changes(&health, &PrinterHealth::stateChanged);
    // Until a printer is watched and checked, its state is Unknown.
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Unknown);
    health.watch(QStringLiteral("Grill"));
    // "hot line" matches the name "Hot Line" regardless of case, and it belongs to Grill, so it
    // adds no row of its own; this is why rows() is 2 below and not 3.
    health.watch(QStringLiteral("hot line")); // another name of the same printer: one row
    health.watch(QStringLiteral("Gone"));
    // The following comparisons read the results straight after refreshNow, without waiting.
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    QCOMPARE(health.health(QStringLiteral("Gone")).state, State::Down);
    QCOMPARE(health.health(QStringLiteral("Gone")).reason, QStringLiteral("no such queue"));
    QCOMPARE(health.rows().size(), 2);
    // Row 0 is Grill, and its target is shown as "cups:" followed by the queue's own name.
    QCOMPARE(health.rows().at(0).target, QStringLiteral("cups:") + queue.name());

    struct Step
    {
        const char* command;
        State state;
        QString reason;
    };
    // Each CUPS command is followed by the state and reason expected after it. Enabling and
    // accepting return the queue to Up with an empty reason.
    const Step steps[] = {
        { "cupsdisable", State::Down, QStringLiteral("stopped") },
        { "cupsenable", State::Up, QString() },
        { "cupsreject", State::Down, QStringLiteral("not accepting jobs") },
        { "cupsaccept", State::Up, QString() },
    };
    for (const Step& step : steps) {
        QVERIFY(run(QLatin1String(step.command), { queue.name() }));
        health.refreshNow();
        deliverQueued();
        // The lookup name is upper case with a trailing blank, so both case and surrounding blanks
        // are ignored.
        const Printers::Health now = health.health(QStringLiteral("HOT LINE "));
        QCOMPARE(now.state, step.state);
        QCOMPARE(now.reason, step.reason);
    }
    // Unknown → Up and Down for both printers, then one signal per step; asking again without a
    // change says nothing.
    health.refreshNow();
    health.refreshNow();
    deliverQueued();
    // Two signals come from the first refresh (Grill Unknown to Up, Gone Unknown to Down), then
    // one per step: 2 + 4 = 6. Entry 2 is the first step, cupsdisable. Its arguments are the
    // printer's section name, its state and its reason.
    QCOMPARE(changes.size(), 2 + int(std::size(steps)));
    QCOMPARE(changes.at(2).at(0).toString(), QStringLiteral("Grill"));
    QCOMPARE(changes.at(2).at(1).value<State>(), State::Down);
    QCOMPARE(changes.at(2).at(2).toString(), QStringLiteral("stopped"));

    // Without refreshNow the worker asks again by itself.
    health.setRefreshMs(50);
    QVERIFY(run(QStringLiteral("cupsdisable"), { queue.name() }));
    QTRY_COMPARE(health.health(QStringLiteral("Grill")).state, State::Down);
    QVERIFY(run(QStringLiteral("cupsenable"), { queue.name() }));
    QTRY_COMPARE(health.health(QStringLiteral("Grill")).state, State::Up);

    // What the last print did shows in its row.
    health.notePrint(QStringLiteral("Hot Line"), false, QStringLiteral("not accepting jobs"));
    QCOMPARE(health.rows().at(0).lastError, QStringLiteral("not accepting jobs"));
    QVERIFY(!health.rows().at(0).lastPrint.isValid());
    // A later successful print clears the error and sets the time. Row 0 is reached under either
    // of its names.
    health.notePrint(QStringLiteral("Grill"), true);
    QVERIFY(health.rows().at(0).lastError.isEmpty());
    QVERIFY(health.rows().at(0).lastPrint.isValid());
}

// There is no map here, so the watched name goes straight to the print system. It is lower case,
// yet the row's target carries the queue's exact name.
void TestPrinterHealth::unmappedNameGoesToItsQueue()
{
    ZENTARO_REQUIRE_CUPS();
    TestSupport::PrintQueue queue;
    QString why;
    QVERIFY2(queue.create(uniqueQueue("Bar"), &why), qPrintable(why));
    PrinterHealth health;
    health.watch(queue.name().toLower());
    // Jobs are refused before the first check, so the very first verdict is already Down.
    QVERIFY(run(QStringLiteral("cupsreject"), { queue.name() }));
    health.refreshNow();
    const QList<Printers::PrinterRow> rows = health.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).target, QStringLiteral("cups:") + queue.name());
    QCOMPARE(rows.at(0).health.state, State::Down);
    QCOMPARE(rows.at(0).health.reason, QStringLiteral("not accepting jobs"));
}

void TestPrinterHealth::pdfFolder()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("kitchen"));
    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Kitchen]\ntarget = pdf://%1\n").arg(folder)));
    QSignalSpy rowsChanged(&health, &PrinterHealth::rowsChanged);
    health.watch(QStringLiteral("Kitchen"));
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Kitchen")).state, State::Down);
    QCOMPARE(health.health(QStringLiteral("Kitchen")).reason,
             QStringLiteral("the folder does not exist"));
    QVERIFY(QDir().mkpath(folder));
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Kitchen")).state, State::Up);
    // rowsChanged may arrive queued from another thread, so the test waits for it rather than
    // checking at once.
    QTRY_VERIFY(!rowsChanged.isEmpty());
    QCOMPARE(health.rows().at(0).health.state, State::Up);
}

// The listening server accepts the worker's connection and never replies, so the worker's request
// can only end by timing out.
void TestPrinterHealth::frozenPrintSystem()
{
    // A print system that takes the connection and never answers; the worker's own thread reads
    // CUPS_SERVER when it first talks to it.
    QTcpServer frozen;
    QVERIFY(frozen.listen(QHostAddress::LocalHost));
    const QByteArray before = qgetenv("CUPS_SERVER");
    // Set before PrinterHealth is created, because the worker thread reads CUPS_SERVER on its
    // first contact with the print system.
    qputenv("CUPS_SERVER",
            QByteArrayLiteral("127.0.0.1:") + QByteArray::number(frozen.serverPort()));
    {
        PrinterHealth health;
        health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget = cups:Grill\n")));
        health.watch(QStringLiteral("Grill"));
        health.watch(QStringLiteral("Bar")); // not in the map: the print system resolves it
        // This blocks for up to 10 s until the worker connects to the frozen server.
        const bool connected = frozen.waitForNewConnection(10000);
        // The old value is restored before QVERIFY can return early, so a failed wait never leaves
        // CUPS_SERVER pointing at this port for later tests.
        qunsetenv("CUPS_SERVER");
        if (!before.isEmpty())
            qputenv("CUPS_SERVER", before);
        QVERIFY(connected);
        QTcpSocket* held = frozen.nextPendingConnection();
        QVERIFY(held);
        // Waits until the worker's request bytes arrive, which shows that it has asked and is now
        // waiting on the unanswered socket.
        QVERIFY(held->bytesAvailable() > 0 || held->waitForReadyRead(10000));
        // The check waits on a connection that this test still holds unanswered; the caller
        // gets what was known meanwhile.
        QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Unknown);
        // While the worker waits, health() and rows() return at once with the last known state,
        // Unknown, instead of blocking the caller.
        QCOMPARE(health.rows().at(0).health.state, State::Unknown);
        QCOMPARE(held->state(), QAbstractSocket::ConnectedState);
        // Allows up to 15 s for the worker's request to time out. Grill then turns Down with the
        // print-system reason and only the PrintSystem kind.
        QTRY_COMPARE_WITH_TIMEOUT(health.health(QStringLiteral("Grill")).state, State::Down, 15000);
        QCOMPARE(health.health(QStringLiteral("Grill")).reason,
                 QStringLiteral("the print system (CUPS) does not answer"));
        QCOMPARE(health.health(QStringLiteral("Grill")).problems, Problem::PrintSystem);
        // Bar is in no section, so it is resolved by the print system, and it gets the same
        // verdict once that request times out too.
        QTRY_COMPARE_WITH_TIMEOUT(health.health(QStringLiteral("Bar")).reason,
                                  QStringLiteral("the print system (CUPS) does not answer"), 15000);
        // Destroyed while the next question may be waiting again: it ends within its timeout.
    }
}

// The port is taken from a server that is destroyed again, so nothing listens there and every
// connection is refused.
void TestPrinterHealth::absentPrintSystem()
{
    // The scheduler stopped: nothing listens where the print system should be. Its list of
    // printers is empty then, which is no reason to call a queue "not installed".
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // The port number is kept after the probe server goes away at the end of this block.
        closedPort = probe.serverPort();
    }
    const QByteArray server = QByteArrayLiteral("127.0.0.1:") + QByteArray::number(closedPort);
    const QByteArray before = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER", server);
    // The scope guard restores CUPS_SERVER on every exit, including an early return from a failed
    // QCOMPARE.
    const auto restore = qScopeGuard([&] {
        qunsetenv("CUPS_SERVER");
        if (!before.isEmpty())
            qputenv("CUPS_SERVER", before);
    });
    using namespace ReportEngine::Printing;
    // On a thread of its own, which reads CUPS_SERVER afresh, as a poll's would.
    QueueState state;
    Result onQueue;
    Result byName;
    // Runs on a new thread so that CUPS_SERVER is read again there, as it is on the worker's poll
    // thread. The three calls cover a status question with a 1000 ms limit, a print to a named
    // queue, and a print by printer name.
    std::thread asker([&] {
        state = queueState(QStringLiteral("Grill"), 1000);
        onQueue = printPdfOn(QStringLiteral("Grill"), QByteArrayLiteral("%PDF-1.4\n"),
                             QStringLiteral("ticket"), 1);
        byName = printPdf(QStringLiteral("Default"), QByteArrayLiteral("%PDF-1.4\n"),
                          QStringLiteral("ticket"), 1);
    });
    // The thread is joined before the results are read, because the lambda writes them by
    // reference.
    asker.join();
    QCOMPARE(state.answer, QueueState::Answer::NotAnswered);
    QCOMPARE(state.reason(), QStringLiteral("the print system (CUPS) does not answer"));
    QVERIFY(!onQueue.accepted);
    // printPdfOn names the queue it could not reach; printPdf below gives only the print-system
    // message.
    QCOMPARE(onQueue.error,
             QStringLiteral("The print system (CUPS) does not answer, so the queue Grill cannot "
                            "be reached"));
    QVERIFY(!byName.accepted);
    QCOMPARE(byName.error, QStringLiteral("The print system (CUPS) does not answer"));

    // The same absent print system seen through PrinterHealth: mapped and unmapped names are both
    // Down with PrintSystem, and neither is reported as "not installed".
    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget = cups:Grill\n")));
    health.watch(QStringLiteral("Grill"));
    health.watch(QStringLiteral("Bar")); // resolved by the print system
    health.refreshNow();
    for (const char* name : { "Grill", "Bar" }) {
        const Printers::Health h = health.health(QLatin1String(name));
        QCOMPARE(h.state, State::Down);
        QCOMPARE(h.reason, QStringLiteral("the print system (CUPS) does not answer"));
        QCOMPARE(h.problems, Problem::PrintSystem);
    }
}

void TestPrinterHealth::escPosStatus()
{
    // The EscPosPrinter test helper answers status queries on its target, and the setters change
    // what it answers.
    TestSupport::EscPosPrinter printer;
    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget=%1\n").arg(printer.target())));
    health.watch(QStringLiteral("grill"));
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    // Paper end takes the printer Down, and its reason names "paper end".
    printer.setPaperEnd(true);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Down);
    QVERIFY2(health.health(QStringLiteral("Grill")).reason.contains(QLatin1String("paper end")),
             qPrintable(health.health(QStringLiteral("Grill")).reason));
    // Switched off behind a switch: the connection opens and nothing answers.
    printer.setPaperEnd(false);
    // A silent printer accepts the connection but never replies; it is reported Down with "no
    // answer" in the reason.
    printer.setSilent(true);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Down);
    QVERIFY2(health.health(QStringLiteral("Grill")).reason.contains(QLatin1String("no answer")),
             qPrintable(health.health(QStringLiteral("Grill")).reason));
    printer.setSilent(false);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    // Status checks send only status requests, so no document is ever counted.
    QCOMPARE(printer.documentCount(), 0); // asking never prints
}

void TestPrinterHealth::escPosKinds_data()
{
    // Each row holds the four reply bytes in order and the kinds expected from them.
    QTest::addColumn<QByteArray>("answers"); // DLE EOT 1 to 4, as the printer sends them
    QTest::addColumn<int>("kinds");
    const auto k = [](Problems p) { return int(p.toInt()); };
    QTest::newRow("ready") << QByteArray("\x12\x12\x12\x12", 4) << 0;
    // A near-end report still prints, so it yields no kind.
    QTest::newRow("near end prints on") << QByteArray("\x12\x12\x12\x1E", 4) << 0;
    // A printer out of paper or with its cover open names itself offline too: that is no kind of
    // its own then.
    QTest::newRow("paper end") << QByteArray("\x1A\x32\x12\x72", 4) << k(Problem::PaperEnd);
    QTest::newRow("cover open") << QByteArray("\x1A\x16\x12\x12", 4) << k(Problem::CoverOpen);
    QTest::newRow("cover open and paper end")
        << QByteArray("\x1A\x36\x12\x72", 4) << k(Problem::CoverOpen | Problem::PaperEnd);
    QTest::newRow("offline alone") << QByteArray("\x1A\x12\x12\x12", 4) << k(Problem::Offline);
    QTest::newRow("cutter") << QByteArray("\x1A\x12\x1A\x12", 4) << k(Problem::Error);
    QTest::newRow("unrecoverable") << QByteArray("\x1A\x12\x32\x12", 4) << k(Problem::Error);
    // Fewer than four bytes, or four bytes that are not a status reply, both give NoAnswer.
    QTest::newRow("three bytes: no answer")
        << QByteArray("\x12\x12\x12", 3) << k(Problem::NoAnswer);
    QTest::newRow("not a status: no answer") << QByteArray("HTTP", 4) << k(Problem::NoAnswer);
}

void TestPrinterHealth::escPosKinds()
{
    QFETCH(QByteArray, answers);
    const EscPos::Status status = EscPos::parseStatus(answers);
    QTEST(int(Printers::problemsOf(status).toInt()), "kinds");
    // down() must hold exactly when problemsOf finds some kind, so "near end" is up with no kinds.
    QCOMPARE(status.down(), Printers::problemsOf(status) != Problems());
}

// Only kinds count as a change. The reason may keep changing its words while the set of kinds
// stays the same, and that is not signalled.
void TestPrinterHealth::silentPrinterIsDownOnce()
{
    // A printer behind a switch that is off keeps not answering while its reason keeps changing
    // words: "no answer … within 798 ms", "… within 800 ms", "connection refused". Asked many
    // times (as over half a minute of the default interval), it changed state once.
    TestSupport::EscPosPrinter printer;
    printer.setSilent(true);
    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget=%1\n").arg(printer.target())));
    QSignalSpy changes(&health, &PrinterHealth::stateChanged);
    QSet<QString> reasons;
    // Collects every distinct reason seen on each rowsChanged, to show below that the wording did
    // vary.
    connect(&health, &PrinterHealth::rowsChanged, this,
            [&] { reasons.insert(health.health(QStringLiteral("Grill")).reason); });
    health.setRefreshMs(20);
    health.watch(QStringLiteral("Grill"));
    // Waits for at least five unanswered polls at the 20 ms interval while the printer is silent.
    QTRY_VERIFY_WITH_TIMEOUT(printer.statusQueries() >= 5, 20000);
    // With nothing listening, the reason becomes "connection refused"; it is still NoAnswer, so it
    // is no new change.
    QVERIFY(printer.setListening(false));
    QTRY_COMPARE(health.health(QStringLiteral("Grill")).reason,
                 QStringLiteral("connection refused"));
    QTest::qWait(200); // more questions, each refused
    // Listening again, still silent: five more polls bring the "no answer" wording back.
    QVERIFY(printer.setListening(true));
    const int asked = printer.statusQueries();
    QTRY_VERIFY_WITH_TIMEOUT(printer.statusQueries() >= asked + 5, 20000);
    deliverQueued();
    // At least two wordings were seen, yet only one stateChanged, Unknown to Down, was emitted.
    QVERIFY2(reasons.size() >= 2,
             qPrintable(QStringList(reasons.values()).join(QLatin1String(" | "))));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(1).value<State>(), State::Down);
    QCOMPARE(health.health(QStringLiteral("Grill")).problems, Problem::NoAnswer);

    // Another kind is a change, and so is one more kind; the same kinds again are not.
    printer.setSilent(false);
    // The kind changes from NoAnswer to PaperEnd, which is the second signal, with reason "paper
    // end".
    printer.setPaperEnd(true);
    QTRY_COMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(2).toString(), QStringLiteral("paper end"));
    // Adding CoverOpen to PaperEnd is one more kind, and so a third signal.
    printer.setCoverOpen(true);
    QTRY_COMPARE(changes.size(), 3);
    QCOMPARE(health.health(QStringLiteral("Grill")).problems,
             Problem::PaperEnd | Problem::CoverOpen);
    // Five more polls with the same two kinds must leave the count at 3.
    const int before = printer.statusQueries();
    QTRY_VERIFY(printer.statusQueries() >= before + 5);
    deliverQueued();
    QCOMPARE(changes.size(), 3);
    printer.setPaperEnd(false);
    printer.setCoverOpen(false);
    // Clearing both faults brings the printer Up, the fourth and last signal.
    QTRY_COMPARE(changes.size(), 4);
    QCOMPARE(changes.at(3).at(1).value<State>(), State::Up);
}

QTEST_MAIN(TestPrinterHealth)
#include "tst_printer_health.moc"
