// Exactly once through crashes: the real program prints kitchen orders (3 tickets each over 2
// printers) and report jobs from a MariaDB server of the benchmark's own to two CUPS raw queues
// whose devices are TCP listeners here, and is killed (SIGKILL) at random moments, most of them
// while it prints, then started again. At the end one run finishes the queue; every ticket and
// job that reached a listener is counted against the archive.
//
//   bench_soak [orders] [jobs] [kills] [seed]      (defaults 100 100 50, seed from the clock)
//
// The program polls every 5000 ms, so each run prints from about five seconds after its start;
// a kill comes between 4.8 and 6.5 seconds after the start.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cstdio>
#include <memory>

using namespace TestSupport;

namespace {

// This name of the data database also goes into the cached template's file name and into every
// job's pr_pr_db_name.
const char kDataDb[] = "zt_soak_data";

// The one-page report the job's cached template holds. Its memo names the parameter GUID that
// every job inserts, and the final count looks for each job's value, "jobN", in the printed text.
const char kSoakTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="80" PaperHeight="40">
    <TfrxReportTitle Name="T" Height="24" Top="0" Width="280">
      <TfrxMemoView Name="Job" Left="0" Top="0" Width="280" Height="24" Font.Name="DejaVu Sans" Text="Soak [&#60;5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61&#62;]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)";

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_soak: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// Processes events (the listeners) for a while.
void pump(int ms)
{
    // Slices of 20 ms. The listeners take in documents only while events are being processed.
    const QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int orders = args.size() > 1 ? args.at(1).toInt() : 100;
    const int jobs = args.size() > 2 ? args.at(2).toInt() : 100;
    const int kills = args.size() > 3 ? args.at(3).toInt() : 50;
    // The seed is printed in the summary, so a run can be repeated with the same kill moments.
    const quint32 seed
        = args.size() > 4 ? args.at(4).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        PrintQueue kitchen;
        PrintQueue bar;
        const qint64 pid = app.applicationPid();
        // The queue names carry this benchmark's pid.
        if (!kitchen.create(QStringLiteral("ZentaroSoakKitchen%1").arg(pid), &why)
            || !bar.create(QStringLiteral("ZentaroSoakBar%1").arg(pid), &why))
            fail(why);

        // The program folder: the program itself (its folder is where it finds its settings),
        // config.ini, the ticket template and the job's cached template.
        ProgramFolder folder;
        const QString program = folder.path() + QStringLiteral("zentaro");
        if (!QFile::copy(QStringLiteral(ZENTARO_PROGRAM), program))
            fail(QStringLiteral("cannot copy %1").arg(QStringLiteral(ZENTARO_PROGRAM)));
        folder.writeFile(QStringLiteral("config.ini"),
                         (QStringLiteral("[server]\r\n")
                          + server.configLines().join(QStringLiteral("\r\n"))
                          + QStringLiteral("\r\n[monitor]\r\nunattended=1\r\n"))
                             .toUtf8());
        folder.writeTicketTemplate();
        // The cache file name for report 1 in the data database. It is written relative to the
        // folder by cutting off the folder's path prefix.
        const QString cache = ReportCacheFileName(folder.path(), 1, QLatin1String(kDataDb), 1, 1);
        folder.writeFile(cache.mid(folder.path().size()), kSoakTemplate);

        server.connection()->ExecuteText(
            QStringLiteral("CREATE DATABASE db_config; CREATE DATABASE %1")
                .arg(QLatin1String(kDataDb)));
        auto config = server.connection(QStringLiteral("db_config"));
        config->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
        auto data = server.connection(QLatin1String(kDataDb));
        data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
        // Report 1 gets r_update 1.
        data->ExecuteText(
            QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (1, 1)"));

        // Orders and jobs, interleaved in id order. An order's tickets: printer 3 groups 1 and 2
        // (the kitchen) and printer 4 group 1 (the bar); each line's Latin name is the ticket's
        // key.
        QString batch;
        // Job i and order i go into the same iteration, so the two kinds interleave by id. Beyond
        // the smaller count, only the larger kind is inserted.
        for (int i = 1; i <= std::max(orders, jobs); ++i) {
            // Every job prints to the kitchen queue, with "jobN" as its parameter value.
            if (i <= jobs)
                batch += QStringLiteral(
                             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id,"
                             " pr_pr_lang_id, pr_pr_printer, pr_pr_db_name) VALUES (%1, 1, 1, "
                             "'%2', '%3');"
                             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id,"
                             " pr_pr_pa_param_guid, pr_pr_pa_param_value)"
                             " VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'job%1');")
                             .arg(i)
                             .arg(kitchen.name(), QLatin1String(kDataDb));
            if (i <= orders) {
                batch += QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                                        " res_pr_lst_table_name, res_pr_lst_number,"
                                        " res_pr_lst_ord_number) VALUES (%1, 'T%1', '%1', %1);")
                             .arg(i);
                // Three tickets per order, each keyed o<order>p<printer>g<group>. For example,
                // order 7 gives o7p3g1 and o7p3g2 on the kitchen queue and o7p4g1 on the bar
                // queue.
                const struct
                {
                    int printer;
                    int group;
                    const QString& queue;
                } targets[]
                    = { { 3, 1, kitchen.name() }, { 3, 2, kitchen.name() }, { 4, 1, bar.name() } };
                for (const auto& t : targets)
                    batch += QStringLiteral(
                                 "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                                 " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_latin,"
                                 " res_pr_det_printer_id, res_pr_det_pr_group_id,"
                                 " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 'o%1p%2g%3', "
                                 "%2, %3, '%4');")
                                 .arg(i)
                                 .arg(t.printer)
                                 .arg(t.group)
                                 .arg(t.queue);
            }
        }
        // Every order and job is queued in one batch before the program first starts.
        config->ExecuteText(batch);

        // The work still queued is the rows left in the job list and the order list. The kill loop
        // and the finishing run both stop when it reaches zero.
        auto pending = [&] {
            return server.count(QStringLiteral("tbl_print_proccess_list"))
                + server.count(QStringLiteral("tbl_print_proccess_res_list"));
        };
        QProcess zentaro;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        zentaro.setProcessEnvironment(env);
        zentaro.setStandardOutputFile(QProcess::nullDevice());
        // stderr is appended across every run, so the output of killed runs is kept.
        zentaro.setStandardErrorFile(folder.path() + QStringLiteral("zentaro.err"),
                                     QIODevice::Append);

        QElapsedTimer total;
        total.start();
        int killed = 0;
        int killedWhilePrinting = 0;
        // The loop also stops once nothing is pending, so killed can end up lower than kills.
        for (; killed < kills && pending() > 0; ++killed) {
            zentaro.start(program, {});
            if (!zentaro.waitForStarted(10000))
                fail(QStringLiteral("the program did not start"));
            const qsizetype before = kitchen.documents.size() + bar.documents.size();
            // Waits 4800 + [0, 1700) ms, which is 4.8 to just under 6.5 s after the start.
            pump(4800 + int(random.bounded(1700)));
            // Killed while printing: documents arrived during this run.
            const qsizetype now = kitchen.documents.size() + bar.documents.size();
            if (now > before)
                ++killedWhilePrinting;
            zentaro.kill();
            // Waits for the killed process to finish before the next start() reuses the same
            // QProcess.
            zentaro.waitForFinished(10000);
        }
        // The last run finishes the queue.
        zentaro.start(program, {});
        if (!zentaro.waitForStarted(10000))
            fail(QStringLiteral("the program did not start"));
        // Gives the last run up to ten minutes to empty the queue tables.
        const QDeadlineTimer finish(600000);
        while (pending() > 0 && !finish.hasExpired())
            pump(500);
        // What CUPS still hands over, and what the program prints again of jobs CUPS did not
        // finish: until nothing is queued anywhere and nothing arrived for three polls (at most
        // two minutes).
        auto queued = [&] {
            // lpstat -o lists the jobs still waiting on the two queues, and any output means some
            // are left.
            QProcess lpstat;
            lpstat.start(QStringLiteral("lpstat"),
                         { QStringLiteral("-o"), kitchen.name(), bar.name() });
            lpstat.waitForFinished(10000);
            return !lpstat.readAllStandardOutput().trimmed().isEmpty();
        };
        const QDeadlineTimer drained(120000);
        QElapsedTimer quiet;
        quiet.start();
        qsizetype arrived = kitchen.documents.size() + bar.documents.size();
        // Ends after 15 s in which no document arrived, nothing is pending and CUPS holds nothing,
        // or after two minutes in all. Any activity restarts the quiet timer.
        while (quiet.elapsed() < 15000 && !drained.hasExpired()) {
            pump(1000);
            const qsizetype now = kitchen.documents.size() + bar.documents.size();
            if (now != arrived || pending() > 0 || queued()) {
                arrived = now;
                quiet.restart();
            }
        }
        // Asks the program to stop and kills it if it has not exited within 10 s.
        zentaro.terminate();
        if (!zentaro.waitForFinished(10000))
            zentaro.kill();
        const double seconds = double(total.elapsed()) / 1000.0;

        // Count what reached the printers.
        QMap<QString, int> printed;
        // Matches whole keys, either oNpNgN or jobN, and counts each occurrence in the documents'
        // text.
        static const QRegularExpression key(QStringLiteral("\\b(o\\d+p\\d+g\\d+|job\\d+)\\b"));
        for (const QList<QByteArray>* documents : { &kitchen.documents, &bar.documents })
            for (const QByteArray& document : *documents)
                for (auto it = key.globalMatch(PrintQueue::pdfText(document)); it.hasNext();)
                    ++printed[it.next().captured(1)];
        int lost = 0, twice = 0, extra = 0;
        QSet<int> ordersTwice;
        // A key never printed counts as lost, and the program's logs are searched for its order
        // number. A key printed n > 1 times counts once in twice and adds n − 1 to extra: printed
        // 3 times gives twice +1 and extra +2.
        auto tally = [&](const QString& k, int order) {
            const int n = printed.value(k);
            if (n == 0) {
                ++lost;
                std::printf("  never printed: %s\n", qUtf8Printable(k));
                // What the program's logs say of its order.
                for (const char* log : { "qelPrintLoader.err", "qelSyncLoader.log" })
                    for (const QString& line :
                         readLog(folder.path() + QLatin1String(log)).split(QLatin1Char('\n')))
                        if (line.contains(QStringLiteral("order %1 ").arg(order))
                            || line.contains(QStringLiteral("Order No:%1 ").arg(order))
                            || line.contains(QStringLiteral("Order No:%1\r").arg(order)))
                            std::printf("    %s\n", qUtf8Printable(line.trimmed()));
            }
            if (n > 1) {
                ++twice;
                extra += n - 1;
                if (order > 0)
                    ordersTwice.insert(order);
            }
        };
        // Every expected ticket key is checked, including those of orders never printed.
        for (int i = 1; i <= orders; ++i)
            for (const char* t : { "p3g1", "p3g2", "p4g1" })
                tally(QStringLiteral("o%1%2").arg(i).arg(QLatin1String(t)), i);
        int jobsLost = 0, jobsTwice = 0;
        // Jobs are checked separately and report only lost and duplicated ones, without extra
        // copies.
        for (int i = 1; i <= jobs; ++i) {
            const int n = printed.value(QStringLiteral("job%1").arg(i));
            jobsLost += n == 0;
            if (n == 0)
                std::printf("  never printed: job%d\n", i);
            jobsTwice += n > 1;
        }

        std::printf("kill -9 soak (seed %u): %d orders x 3 tickets over 2 printers, %d report jobs,"
                    " %d kills (%d while documents arrived), %.0f s\n",
                    seed, orders, jobs, killed, killedWhilePrinting, seconds);
        // The percentage is the share of orders with any duplicate ticket, set to 0 when there are
        // no orders.
        std::printf("  tickets: %d lost, %d printed more than once (%d extra copies; %lld of %d "
                    "orders, %.1f%%)\n",
                    lost, twice, extra, qlonglong(ordersTwice.size()), orders,
                    orders ? 100.0 * ordersTwice.size() / orders : 0.0);
        std::printf("  report jobs: %d lost, %d printed more than once\n", jobsLost, jobsTwice);
        // The _done tables give what the program archived, and pending() shows what was left
        // queued after the drain.
        std::printf("  archive: %d jobs, %d job parameters, %d orders, %d order lines;"
                    " still queued: %d\n",
                    server.count(QStringLiteral("tbl_print_proccess_list_done")),
                    server.count(QStringLiteral("tbl_print_proccess_param_done")),
                    server.count(QStringLiteral("tbl_print_proccess_res_list_done")),
                    server.count(QStringLiteral("tbl_print_proccess_res_items_done")), pending());
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
