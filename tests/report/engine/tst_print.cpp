/*
 * Runs report printing end to end against a raw CUPS queue whose device is a TCP listener on the
 * loopback interface owned by this test. initTestCase checks that the scheduler is up, starts the
 * listener and creates the queue with lpadmin. Each test then prepares and prints a report and,
 * where output is expected, calls nextDocument to wait for the bytes that one connection
 * delivered. The tests share one queue and its state, so their order matters: one relies on an
 * earlier test having selected the queue, and two others toggle acceptance and the stopped state
 * of the queue. cleanupTestCase deletes the queue only if setup got as far as creating it.
 */
#include "EngineTestSupport.h"
#include "report/engine/Report.h"
#include "report/engine/render/Printing.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace ReportEngine;

// Prints through a real CUPS raw queue whose device is a TCP listener of this test, and reads the
// PDF that arrives there.
class TestPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void printsOnAQueueNamedInAnotherCase();
    void anUnknownNameKeepsTheSelectedPrinter();
    void aRefusedJobAnswersFalse();
    void aStoppedQueueGetsNothing();
    void printsArabicInItalic();

private:
    QByteArray nextDocument();
    bool lpadmin(const QStringList& args);

    QTcpServer m_listener;
    // Documents in arrival order; nothing removes entries, so nextDocument can find the new one by
    // the count taken before waiting.
    QList<QByteArray> m_documents;
    QString m_queue;
    // Set only after the queue exists, so cleanupTestCase never tries to delete a queue that setup
    // did not create.
    bool m_ready = false;
};

// Counts as success only when lpadmin exits with code 0 within 10 seconds; a timeout or a failure
// to start gives false.
bool TestPrint::lpadmin(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("lpadmin"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

void TestPrint::initTestCase()
{
    // lpstat -r reports whether the CUPS scheduler runs; without it no queue can be created.
    QProcess status;
    status.start(QStringLiteral("lpstat"), {QStringLiteral("-r")});
    const bool running = status.waitForFinished(5000)
        && status.readAllStandardOutput().contains("scheduler is running");
    if (!running) {
        // When the CI environment variable holds anything, a missing scheduler fails the run;
        // elsewhere the whole test case is skipped with a hint on starting it.
        if (!qEnvironmentVariableIsEmpty("ZENTARO_CI"))
            QFAIL("cupsd is not running");
        QSKIP("cupsd is not running (mkdir -p /run/cups; setsid cupsd -f &)");
    }
    // Listens on a free port chosen by the system; that port goes into the device URI of the queue
    // below.
    QVERIFY(m_listener.listen(QHostAddress::LocalHost));
    connect(&m_listener, &QTcpServer::newConnection, this, [this] {
        // Drains every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
            // Each connection gets its own heap buffer, shared by its two handlers and freed in
            // the disconnect handler.
            auto* buffer = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] { buffer->append(socket->readAll()); });
            // Data still unread at disconnect is appended first, so the last chunk is not lost
            // before the buffer is stored as one document.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                m_documents.append(*buffer);
                delete buffer;
                socket->deleteLater();
            });
        }
    });
    // The process id keeps concurrent runs apart; the mixed case of the name lets the first test
    // select it by its lower-case form.
    m_queue = QStringLiteral("ZentaroEngineTest%1").arg(QCoreApplication::applicationPid());
    QVERIFY(lpadmin({QStringLiteral("-p"), m_queue, QStringLiteral("-E"), QStringLiteral("-v"),
                     QStringLiteral("socket://127.0.0.1:%1").arg(m_listener.serverPort())}));
    m_ready = true;
}

void TestPrint::cleanupTestCase()
{
    if (m_ready)
        lpadmin({QStringLiteral("-x"), m_queue});
}

QByteArray TestPrint::nextDocument()
{
    // Waits for the listener; an empty result when nothing arrived in time.
    const int before = int(m_documents.size());
    // Polls every 20 ms for up to 20 seconds; qWait runs the event loop, which is what lets the
    // listener's handlers append documents meanwhile.
    QDeadlineTimer deadline(20000);
    while (m_documents.size() <= before && !deadline.hasExpired())
        QTest::qWait(20);
    return m_documents.value(before);
}

// Prints a fixture over two in-memory tables and checks that the queue is found by a differently
// cased name, that CUPS took a job, and that the PDF holds the data, including a header text built
// from two fields.
void TestPrint::printsOnAQueueNamedInAnotherCase()
{
    QVERIFY(Printing::installedPrinters().contains(m_queue));
    EngineTest::Table lines(QStringLiteral("frxdb_vtbl_inv_det_order_"), {"item_count", "item_name"},
                            {{2, QStringLiteral("Falafel plate")}, {1, QStringLiteral("شاي")}});
    EngineTest::Table header(QStringLiteral("frxdb_Temp_Table"), {"in_list_table_name", "in_list_waiter"},
                             {{QStringLiteral("T7"), QStringLiteral("Rana")}});
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("roll.fr3"))));
    report.addDataSet(&lines.dataSet);
    report.addDataSet(&header.dataSet);
    QVERIFY(report.prepareReport());
    // The lower-cased name must still resolve to the real queue name, as the next check on
    // lastPrintResult shows.
    report.printOptions.printer = m_queue.toLower();
    QVERIFY2(report.print(), qPrintable(report.lastError()));
    QCOMPARE(report.lastPrintResult().printer, m_queue);
    QVERIFY(report.lastPrintResult().jobId > 0);

    const QByteArray pdf = nextDocument();
    QVERIFY(pdf.startsWith("%PDF"));
    const QString text = EngineTest::pdfToText(pdf);
    QVERIFY2(text.contains(QStringLiteral("Falafel plate")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Rana / Hall 2")));
    // The expected Arabic is normalized to NFKC before searching, so the match does not depend on
    // which Unicode form the extracted text uses.
    QVERIFY(text.contains(QString(QStringLiteral("شاي")).normalized(QString::NormalizationForm_KC)));
}

void TestPrint::anUnknownNameKeepsTheSelectedPrinter()
{
    // The previous test selected the queue by name; "Default" and unknown names keep it.
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("stretch.fr3"))));
    QVERIFY(report.prepareReport());
    // Both names fall back to the queue the previous test selected; each print must deliver a
    // document of its own.
    for (const QString& name : {QStringLiteral("Default"), QStringLiteral("No such printer")}) {
        report.printOptions.printer = name;
        QVERIFY2(report.print(), qPrintable(report.lastError()));
        QCOMPARE(report.lastPrintResult().printer, m_queue);
        QVERIFY(EngineTest::pdfToText(nextDocument()).contains(QStringLiteral("row 2")));
    }
}

void TestPrint::aRefusedJobAnswersFalse()
{
    // cupsreject makes the queue refuse new jobs while it stays enabled.
    QProcess reject;
    reject.start(QStringLiteral("cupsreject"), {m_queue});
    QVERIFY(reject.waitForFinished(10000) && reject.exitCode() == 0);
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("stretch.fr3"))));
    QVERIFY(report.prepareReport());
    report.printOptions.printer = m_queue;
    QVERIFY(!report.print());
    QVERIFY(!report.lastPrintResult().accepted);
    QVERIFY2(!report.lastError().isEmpty(), "no reason given");
    // Restores acceptance for the tests that follow.
    QProcess accept;
    accept.start(QStringLiteral("cupsaccept"), {m_queue});
    accept.waitForFinished(10000);
}

void TestPrint::aStoppedQueueGetsNothing()
{
    // A stopped queue would take the job and keep it unprinted: it is not submitted at all.
    QProcess disable;
    disable.start(QStringLiteral("cupsdisable"), { m_queue });
    QVERIFY(disable.waitForFinished(10000) && disable.exitCode() == 0);
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("stretch.fr3"))));
    QVERIFY(report.prepareReport());
    report.printOptions.printer = m_queue;
    // The result is kept and the queue enabled again before any check, so a failing check cannot
    // leave the queue stopped for later tests.
    const bool printed = report.print();
    QProcess enable;
    enable.start(QStringLiteral("cupsenable"), { m_queue });
    enable.waitForFinished(10000);
    QVERIFY(!printed);
    QVERIFY2(report.lastError().contains(QLatin1String("is stopped")),
             qPrintable(report.lastError()));
    // Job id 0 shows that no job was submitted.
    QCOMPARE(report.lastPrintResult().jobId, 0);
}

void TestPrint::printsArabicInItalic()
{
    // The printer takes the faces the layout chose: Arabic upright where the italic face has
    // none, not empty boxes.
    const QString arabic = QStringLiteral("مذكرة عربية مائلة");
    // An inline template whose memo uses Font.Style 3, the value tst_script reads back after
    // setting [fsBold, fsItalic].
    const QByteArray fr3
        = QStringLiteral("<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"80\" "
                         "PaperHeight=\"40\"><TfrxReportTitle Name=\"T\" Height=\"60\">"
                         "<TfrxMemoView Name=\"M\" Width=\"280\" Height=\"30\" "
                         "Font.Name=\"Tahoma\" Font.Style=\"3\" Text=\"Note: %1\"/>"
                         "</TfrxReportTitle></TfrxReportPage></TfrxReport>")
              .arg(arabic)
              .toUtf8();
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromData(fr3));
    QVERIFY(report.prepareReport());
    report.printOptions.printer = m_queue;
    QVERIFY2(report.print(), qPrintable(report.lastError()));
    const QString text = EngineTest::pdfToText(nextDocument());
    QVERIFY2(text.contains(QStringLiteral("Note:")), qPrintable(text));
    // Each word is looked up on its own, so the check holds whatever the extracted text puts
    // between words.
    for (const QString& word : arabic.normalized(QString::NormalizationForm_KC).split(' '))
        QVERIFY2(text.contains(word), qPrintable(text));
}

QTEST_MAIN(TestPrint)
#include "tst_print.moc"
