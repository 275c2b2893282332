// From a kitchen order's commit to the last byte of its ticket at the printer: the real program
// polls a MariaDB server of the benchmark's own and prints each order's ticket to a stand-in
// ESC/POS printer here (printers.ini maps the suite's Windows name to it). Orders are committed
// one at a time at random moments; the n-th ticket to arrive is the n-th order's.
//
//   bench_latency [tickets] [interval_ms...]      (defaults 200, then 250 and 5000)

#include "EscPosPrinter.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/MyAccess.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

// Prints the reason to stderr and ends the benchmark with exit status 1; every setup, start or
// timing failure goes through here.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_latency: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// Keeps this process's event loop running for ms milliseconds, in slices of at most 5 ms, so
// nothing here stalls while the benchmark waits.
void pump(int ms)
{
    const QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double percentile(std::vector<qint64> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return double(v[i]);
}

void run(PrivateMariadb& server, int tickets, int interval)
{
    EscPosPrinter printer;
    ProgramFolder folder;
    const QString program = folder.path() + QStringLiteral("zentaro");
    if (!QFile::copy(QStringLiteral(ZENTARO_PROGRAM), program))
        fail(QStringLiteral("cannot copy %1").arg(QStringLiteral(ZENTARO_PROGRAM)));
    folder.writeFile(QStringLiteral("config.ini"),
                     (QStringLiteral("[server]\r\n")
                      + server.configLines().join(QStringLiteral("\r\n"))
                      + QStringLiteral("\r\n[monitor]\r\nunattended=1\r\npoll_interval=%1\r\n")
                            .arg(interval))
                         .toUtf8());
    folder.writeFile(QStringLiteral("printers.ini"),
                     QStringLiteral("[Grill]\r\nnames=\\\\POS-SRV\\Grill Printer\r\ntarget=%1\r\n")
                         .arg(printer.target())
                         .toUtf8());
    folder.writeTicketTemplate();

    // Recreated on each run so order ids 1..tickets never collide with the orders of an earlier
    // interval on the shared server.
    server.connection()->ExecuteText(
        QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config"));
    auto config = server.connection(QStringLiteral("db_config"));
    config->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));

    QProcess zentaro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    zentaro.setProcessEnvironment(env);
    zentaro.setStandardOutputFile(QProcess::nullDevice());
    zentaro.setStandardErrorFile(QProcess::nullDevice());
    zentaro.start(program, {});
    if (!zentaro.waitForStarted(10000))
        fail(QStringLiteral("the program did not start"));
    pump(std::max(1500, interval + 500)); // its first tick is one interval after the start

    QRandomGenerator random(7);
    std::vector<qint64> committed;
    // Orders at random moments, on average two per poll at 250 ms and two per second beyond.
    const int meanGap = std::min(interval / 2, 500);
    for (int i = 1; i <= tickets; ++i) {
        // bounded(2 * meanGap + 1) draws 0..2*meanGap inclusive, so its mean is meanGap: 125 ms at
        // 250 ms, and 500 ms at 5000 ms.
        pump(int(random.bounded(2 * meanGap + 1)));
        // One order with one item for printer id 3. The path literal reaches MariaDB as four and
        // then two backslashes, and its default escaping stores it as \\POS-SRV\Grill Printer, the
        // name printers.ini lists.
        config->ExecuteText(
            QStringLiteral(
                "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
                " res_pr_lst_number, res_pr_lst_ord_number) VALUES (%1, 'T%1', '%1', %1);"
                "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec,"
                " res_pr_det_item_name, res_pr_det_item_latin, res_pr_det_printer_id,"
                " res_pr_det_pr_group_id, res_pr_det_printer_path) VALUES (%1, 1, "
                "'\u0643\u0628\u0633\u0629', 'kabsa', 3, 1, '\\\\\\\\POS-SRV\\\\Grill Printer')")
                .arg(i));
        // Read once the insert has returned, so each latency counts from the commit.
        committed.push_back(QDateTime::currentMSecsSinceEpoch());
    }
    // Allows two extra poll intervals beyond a fixed minute, because the last order can wait
    // almost a whole interval before a tick sees it.
    if (!printer.waitForDocuments(tickets, 60000 + 2 * interval))
        fail(QStringLiteral("%1 of %2 tickets arrived").arg(printer.documentCount()).arg(tickets));
    // The program is asked to end and is killed if it is still running after 10 s, so the next
    // interval starts without it.
    zentaro.terminate();
    if (!zentaro.waitForFinished(10000))
        zentaro.kill();

    const QList<EscPosDocument> documents = printer.documents();
    std::vector<qint64> latency;
    // Pairs the i-th arrived ticket with the i-th commit, which relies on tickets arriving in
    // commit order.
    for (int i = 0; i < tickets; ++i)
        latency.push_back(documents.at(i).closedAtMs - committed.at(size_t(i)));
    std::printf("poll every %5d ms: %d tickets, commit to last byte p50 %.0f ms, p99 %.0f ms "
                "(min %.0f, max %.0f)\n",
                interval, tickets, percentile(latency, 0.5), percentile(latency, 0.99),
                percentile(latency, 0), percentile(latency, 1));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A non-numeric argument turns into 0 through toInt.
    const int tickets = args.size() > 1 ? args.at(1).toInt() : 200;
    QList<int> intervals;
    for (int i = 2; i < args.size(); ++i)
        intervals.append(args.at(i).toInt());
    if (intervals.isEmpty())
        intervals = { 250, 5000 };
    try {
        QString why;
        // One database server serves every interval in turn, and each run sets up its own program
        // folder and printer.
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        for (int interval : intervals)
            run(server, tickets, interval);
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
