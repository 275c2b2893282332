// The status page in a real browser: the real program runs as a service from a program folder of
// the test's own, on a MariaDB server of its own, with a stand-in ESC/POS kitchen printer. The
// printer prints a ticket, runs out of paper with the next one waiting, then the database stops;
// headless Chromium (tests/web/status_page.mjs, puppeteer-core) then reads the page at a phone's
// 390 px: the headline says the database, the problems the paper, nothing overflows, and the
// printer's paper roll shows the ticket it got. Screenshots are kept in the build folder.

#include "EscPosPrinter.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/MyAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Creates the parent folders first, so nested paths such as Reports/res_order.fr3 can be written.
// A file that cannot be opened, or a short write, ends the whole run with qFatal rather than
// leaving the program a half-written setting.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened reads as an empty array, so a missing program log gives an empty
// failure message instead of an error.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends one HTTP/1.1 request over a plain socket and parses the body as JSON. It gives an empty
// object when the connection is not made within 3 s, no bytes come for 5 s, or the body is not
// JSON. The caller then reads an empty headline and tries again.
QJsonObject statusJson(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Whole when the headers and Content-Length bytes after them came.
    QByteArray answer;
    qsizetype end = -1;
    qint64 length = 0;
    // Reads until the blank line after the headers is found and the body is complete. For example,
    // headers ending at index 100 with Content-Length: 20 need at least 124 bytes. Without a
    // Content-Length header, length stays 0 and the loop stops as soon as the headers are in.
    while (end < 0 || answer.size() < end + 4 + length) {
        if (!socket.waitForReadyRead(5000))
            return {};
        answer += socket.readAll();
        end = answer.indexOf("\r\n\r\n");
        const qsizetype at = answer.toLower().indexOf("content-length:");
        // The at < end check keeps a "content-length:" that appears inside the body from being
        // taken as the header.
        if (end >= 0 && at >= 0 && at < end)
            length = answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    }
    // The body starts four bytes after the blank line, past the "\r\n\r\n" itself.
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

// Checks the condition before the deadline, so it is always evaluated at least once, even with a
// zero timeout. It returns false only when the deadline has passed with the condition still false.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // qWait keeps the event loop turning between tries, so QProcess and socket work go on
        // while the test waits.
        QTest::qWait(200);
    }
    return true;
}

// Binding port 0 lets the system pick a free loopback port. The probe closes when it goes out of
// scope on return, so the program can then bind the same number.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestStatusBrowser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void phoneSeesPaperOutAndDatabaseDown();
};

// The order matters. One ticket prints first, then paper runs out with a second ticket held, then
// the database stops. Only then is the browser started, so the page it reads shows both problems
// at once, with the database in the headline.
void TestStatusBrowser::phoneSeesPaperOutAndDatabaseDown()
{
    const QString web = QStringLiteral(ZENTARO_WEB_DIR);
    // With ZENTARO_CI set, a missing tool or server fails the test; elsewhere the test is skipped.
    const bool ci = !qEnvironmentVariableIsEmpty("ZENTARO_CI");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(web + QStringLiteral("/node_modules/puppeteer-core"))) {
        const char* why = "node, /usr/bin/chromium or tests/web/node_modules (npm ci) is missing: "
                          "scripts/install-deps.sh installs them";
        if (ci)
            QFAIL(why);
        QSKIP(why);
    }
    const ProgramFolder keys; // the test's own process reads the keys that encode the password
    PrivateMariadb server;
    QString why;
    if (!server.install(&why)) {
        if (ci)
            QFAIL(qPrintable(why));
        QSKIP("mariadbd is not installed");
    }
    // Each run starts from an empty db_config holding the schema of mariadb.sql.
    server.connection()->ExecuteText(
        QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config"));
    server.connection(QStringLiteral("db_config"))
        ->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    // Queues one kitchen ticket under the given id. The long table and item names give the phone
    // layout text that must wrap. The printer path 'Kitchen Grill' is one of the names listed
    // under [Kitchen] in printers.ini, so the ticket goes to that section's target.
    const auto order = [&](int id) {
        server.connection(QStringLiteral("db_config"))
            ->ExecuteText(
                QStringLiteral(
                    "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
                    " res_pr_lst_number, res_pr_lst_ord_number, res_pr_lst_date, res_pr_lst_time)"
                    " VALUES (%1, 'Terrace table 12 by the long window', '70%1', %1, CURDATE(),"
                    " CURTIME());"
                    "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                    " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_printer_id,"
                    " res_pr_det_printer_path) VALUES (%1, 2, 'Grilled halloumi with a very long "
                    "note for the kitchen', 3, 'Kitchen Grill')")
                    .arg(id));
    };

    EscPosPrinter kitchen;
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // The program finds its folder from its own path: a link would lead back to the build.
    if (::link(ZENTARO_BINARY, qPrintable(folder + QStringLiteral("zentaro"))) != 0)
        QVERIFY(QFile::copy(QStringLiteral(ZENTARO_BINARY), folder + QStringLiteral("zentaro")));
    // The same port is written into config.ini and used by every request below.
    const quint16 port = freePort();
    // The key file is copied from the source tree next to the program, where the program looks for
    // it.
    writeFile(folder + QStringLiteral("suite-keys.ini"),
              readFile(sourceDir() + QStringLiteral("/suite-keys.ini")));
    // Lines end in CRLF. The 2 s database timeouts and the 500 ms monitor interval let the outage
    // and the paper end show on the page within the 30 s waits below.
    writeFile(
        folder + QStringLiteral("config.ini"),
        (QStringLiteral("[server]\r\n") + server.configLines().join(QStringLiteral("\r\n"))
         + QStringLiteral("\r\nconnect_timeout=2\r\nread_timeout=2\r\nwrite_timeout=2\r\n"
                          "[monitor]\r\npoll_interval=500\r\n[status]\r\nlisten=127.0.0.1:%1\r\n")
               .arg(port))
            .toUtf8());
    // A long section name and a long suite name: they must wrap on a phone.
    writeFile(folder + QStringLiteral("printers.ini"),
              QStringLiteral("[Kitchen]\nnames=Kitchen Grill, \\\\POS-SRV-MAIN-FLOOR\\EPSON "
                             "TM-T20III Receipt Grill Station\ntarget=%1\n")
                  .arg(kitchen.target())
                  .toUtf8());
    writeFile(folder + QStringLiteral("Reports/res_order.fr3"), ticketTemplate());

    // The first order is queued before the program starts, so its first poll has a ticket to
    // print.
    order(1);
    QProcess program;
    // The service is started without the display settings of the test's own environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(QLatin1String(variable));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder);
    // Standard output and standard error go together into zentaro.out, which becomes the failure
    // message when the first ticket does not arrive.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setStandardOutputFile(folder + QStringLiteral("zentaro.out"));
    // The child gets SIGKILL when the test process dies, so an aborted run leaves no service
    // holding the port or the database files.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(folder + QStringLiteral("zentaro"), { QStringLiteral("--service") });
    QVERIFY(program.waitForStarted());
    QVERIFY2(kitchen.waitForDocuments(1, 30000), readFile(folder + QStringLiteral("zentaro.out")));

    // With paper end set, the second order cannot print. The headline must then name the paper and
    // count exactly one ticket waiting.
    kitchen.setPaperEnd(true);
    order(2);
    QString headline;
    QVERIFY2(waitFor(
                 [&] {
                     headline = statusJson(port).value("headline").toString();
                     return headline.contains(QLatin1String("out of paper"))
                         && headline.contains(QLatin1String("1 ticket waiting"));
                 },
                 30000),
             qPrintable(headline));
    // Stopping the server turns the headline to the database, even though paper is still out.
    server.stop();
    QVERIFY2(waitFor(
                 [&] {
                     headline = statusJson(port).value("headline").toString();
                     return headline.startsWith(QLatin1String("Database not reachable"));
                 },
                 30000),
             qPrintable(headline));

    const QString output = QStringLiteral(ZENTARO_WEB_OUTPUT);
    QDir().mkpath(output);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.setWorkingDirectory(web);
    // The script gets the page's address, the folder for its screenshots, the section to open, the
    // text the headline must start with, and the text the paper problem must start with.
    browser.start(node,
                  { web + QStringLiteral("/status_page.mjs"),
                    QStringLiteral("http://127.0.0.1:%1").arg(port), output,
                    QStringLiteral("Kitchen"), QStringLiteral("Database not reachable since"),
                    QStringLiteral("Kitchen printer: out of paper since") });
    QVERIFY(browser.waitForStarted());
    QVERIFY(browser.waitForFinished(120000));
    const QByteArray said = browser.readAll();
    // The script's output is always logged, so a failing run shows what the browser reported.
    qInfo("%s", said.constData());
    QCOMPARE(browser.exitCode(), 0);
    QVERIFY(QFileInfo::exists(output + QStringLiteral("/status-390px.png")));
    QVERIFY(QFileInfo::exists(output + QStringLiteral("/paper-roll-390px.png")));

    // terminate sends SIGTERM; the service gets 15 s to end on its own.
    program.terminate();
    QVERIFY(program.waitForFinished(15000));
}

QTEST_MAIN(TestStatusBrowser)
#include "tst_status_browser.moc"
