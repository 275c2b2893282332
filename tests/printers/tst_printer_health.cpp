// The known state of each printer: real CUPS queues stopped and refusing, PDF folders missing and
// made, and a print system that accepts a connection and never answers.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "printers/PrinterHealth.h"
#include "report/engine/render/Printing.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Printers::PrinterHealth;
using Printers::PrinterMap;
using Printers::State;

namespace {

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString uniqueQueue(const char* stem)
{
    return QStringLiteral("ZentaroHealth%1%2")
        .arg(QLatin1String(stem))
        .arg(QCoreApplication::applicationPid());
}

// Runs the signals the worker queued on this thread.
void deliverQueued()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace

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
    void escPosStatus();
};

void TestPrinterHealth::queueReasons_data()
{
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<bool>("down");
    QTest::addColumn<QString>("reason");

    QTest::newRow("idle") << false << true << QStringList() << false << QString();
    QTest::newRow("disabled: paused is not said twice")
        << true << true << QStringList { "paused" } << true << "stopped";
    QTest::newRow("rejecting") << false << false << QStringList() << true << "not accepting jobs";
    QTest::newRow("paper out") << false << true << QStringList { "media-empty-error" } << true
                               << "media-empty-error";
    QTest::newRow("offline report")
        << false << true << QStringList { "offline-report" } << true << "offline-report";
    QTest::newRow("cover open, plain keyword")
        << false << true << QStringList { "cover-open" } << true << "cover-open";
    QTest::newRow("any error") << false << true << QStringList { "other-error" } << true
                               << "other-error";
    QTest::newRow("warnings keep it up and show")
        << false << true << QStringList { "media-low-warning", "toner-low-warning" } << false
        << "media-low-warning, toner-low-warning";
    QTest::newRow("down says only what stops it")
        << false << true << QStringList { "media-low-warning", "media-jam" } << true << "media-jam";
    QTest::newRow("a paused warning is not a pause")
        << false << true << QStringList { "paused-warning" } << false << "paused-warning";
}

void TestPrinterHealth::queueReasons()
{
    QFETCH(bool, stopped);
    QFETCH(bool, accepting);
    QFETCH(QStringList, reasons);
    using ReportEngine::Printing::QueueState;
    QueueState q;
    q.answer = QueueState::Answer::Answered;
    q.activity = stopped ? QueueState::Activity::Stopped : QueueState::Activity::Idle;
    q.accepting = accepting;
    q.reasons = reasons;
    QTEST(q.down(), "down");
    QTEST(q.reason(), "reason");
}

void TestPrinterHealth::cupsQueueStoppedAndRefusing()
{
    ZENTARO_REQUIRE_CUPS();
    TestSupport::PrintQueue queue;
    QString why;
    QVERIFY2(queue.create(uniqueQueue("Grill"), &why), qPrintable(why));

    // The queue as the print system itself reports it, before any health is kept.
    using ReportEngine::Printing::QueueState;
    QCOMPARE(ReportEngine::Printing::queueState(queue.name()).answer, QueueState::Answer::Answered);
    QCOMPARE(ReportEngine::Printing::queueState(queue.name() + QStringLiteral("Gone")).answer,
             QueueState::Answer::NoSuchQueue);

    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\nnames = Grill, Hot Line\ntarget = "
                                                   "cups:%1\n[Gone]\ntarget = cups:%1Gone\n")
                                        .arg(queue.name())));
    QSignalSpy changes(&health, &PrinterHealth::stateChanged);
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Unknown);
    health.watch(QStringLiteral("Grill"));
    health.watch(QStringLiteral("hot line")); // another name of the same printer: one row
    health.watch(QStringLiteral("Gone"));
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    QCOMPARE(health.health(QStringLiteral("Gone")).state, State::Down);
    QCOMPARE(health.health(QStringLiteral("Gone")).reason, QStringLiteral("no such queue"));
    QCOMPARE(health.rows().size(), 2);
    QCOMPARE(health.rows().at(0).target, QStringLiteral("cups:") + queue.name());

    struct Step
    {
        const char* command;
        State state;
        QString reason;
    };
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
        const Printers::Health now = health.health(QStringLiteral("HOT LINE "));
        QCOMPARE(now.state, step.state);
        QCOMPARE(now.reason, step.reason);
    }
    // Unknown → Up and Down for both printers, then one signal per step; asking again without a
    // change says nothing.
    health.refreshNow();
    health.refreshNow();
    deliverQueued();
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
    health.notePrint(QStringLiteral("Grill"), true);
    QVERIFY(health.rows().at(0).lastError.isEmpty());
    QVERIFY(health.rows().at(0).lastPrint.isValid());
}

void TestPrinterHealth::unmappedNameGoesToItsQueue()
{
    ZENTARO_REQUIRE_CUPS();
    TestSupport::PrintQueue queue;
    QString why;
    QVERIFY2(queue.create(uniqueQueue("Bar"), &why), qPrintable(why));
    PrinterHealth health;
    health.watch(queue.name().toLower());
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
    QTRY_VERIFY(!rowsChanged.isEmpty());
    QCOMPARE(health.rows().at(0).health.state, State::Up);
}

void TestPrinterHealth::frozenPrintSystem()
{
    // A print system that takes the connection and never answers; the worker's own thread reads
    // CUPS_SERVER when it first talks to it.
    QTcpServer frozen;
    QVERIFY(frozen.listen(QHostAddress::LocalHost));
    const QByteArray before = qgetenv("CUPS_SERVER");
    qputenv("CUPS_SERVER",
            QByteArrayLiteral("127.0.0.1:") + QByteArray::number(frozen.serverPort()));
    {
        PrinterHealth health;
        health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget = cups:Grill\n")));
        health.watch(QStringLiteral("Grill"));
        health.watch(QStringLiteral("Bar")); // not in the map: the print system resolves it
        const bool connected = frozen.waitForNewConnection(10000);
        qunsetenv("CUPS_SERVER");
        if (!before.isEmpty())
            qputenv("CUPS_SERVER", before);
        QVERIFY(connected);
        QTcpSocket* held = frozen.nextPendingConnection();
        QVERIFY(held);
        QVERIFY(held->bytesAvailable() > 0 || held->waitForReadyRead(10000));
        // The check waits on a connection that this test still holds unanswered; the caller
        // gets what was known meanwhile.
        QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Unknown);
        QCOMPARE(health.rows().at(0).health.state, State::Unknown);
        QCOMPARE(held->state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(health.health(QStringLiteral("Grill")).state, State::Down, 15000);
        QCOMPARE(health.health(QStringLiteral("Grill")).reason,
                 QStringLiteral("the print system does not answer"));
        QTRY_COMPARE_WITH_TIMEOUT(health.health(QStringLiteral("Bar")).reason,
                                  QStringLiteral("the print system does not answer"), 15000);
        // Destroyed while the next question may be waiting again: it ends within its timeout.
    }
}

void TestPrinterHealth::escPosStatus()
{
    TestSupport::EscPosPrinter printer;
    PrinterHealth health;
    health.setMap(PrinterMap::parse(QStringLiteral("[Grill]\ntarget=%1\n").arg(printer.target())));
    health.watch(QStringLiteral("grill"));
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    printer.setPaperEnd(true);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Down);
    QVERIFY2(health.health(QStringLiteral("Grill")).reason.contains(QLatin1String("paper end")),
             qPrintable(health.health(QStringLiteral("Grill")).reason));
    // Switched off behind a switch: the connection opens and nothing answers.
    printer.setPaperEnd(false);
    printer.setSilent(true);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Down);
    QVERIFY2(health.health(QStringLiteral("Grill")).reason.contains(QLatin1String("no answer")),
             qPrintable(health.health(QStringLiteral("Grill")).reason));
    printer.setSilent(false);
    health.refreshNow();
    QCOMPARE(health.health(QStringLiteral("Grill")).state, State::Up);
    QCOMPARE(printer.documentCount(), 0); // asking never prints
}

QTEST_MAIN(TestPrinterHealth)
#include "tst_printer_health.moc"
