// The time from a database server restart (its port answering again) to the next printed job
// arriving at a printer: a MariaDB server of the benchmark's own is stopped and started while a
// job waits, and a CUPS raw queue hands the printed PDF to a TCP listener here.
// - tick at once: the tick runs as soon as the port answers; the figure is what recovery itself
//   costs (new sessions, the job printed through CUPS);
// - with the poll: the window's own 5000 ms poll runs meanwhile, so the next tick comes at some
//   point of its interval.
// Medians of several restarts.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

const char kTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="80" PaperHeight="60">
    <TfrxReportTitle Name="T" Height="24" Top="0" Width="280">
      <TfrxMemoView Name="M" Left="0" Top="0" Width="280" Height="24" Font.Name="DejaVu Sans" Text="Restart bench"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()   ? 0
        : v.size() % 2 ? v[v.size() / 2]
                       : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void queueJob(PrivateMariadb& server, const QString& printer, int id)
{
    server.connection(QStringLiteral("db_config"))
        ->ExecuteText(QStringLiteral("INSERT INTO tbl_print_proccess_list(pr_pr_id,"
                                     " pr_pr_report_id, pr_pr_lang_id, pr_pr_printer,"
                                     " pr_pr_db_name) VALUES (%1, 1, 1, '%2', 'zt_bench_data')")
                          .arg(id)
                          .arg(printer));
}

void fail(const QString& why)
{
    std::fprintf(stderr, "bench_recovery: %s\n", qUtf8Printable(why));
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        PrintQueue queue;
        if (!queue.create(QStringLiteral("ZentaroBenchRestart%1").arg(app.applicationPid()), &why))
            fail(why);
        ProgramFolder folder;
        folder.writeConfig(server.configLines());
        const QString cache
            = ReportCacheFileName(folder.path(), 1, QStringLiteral("zt_bench_data"), 1, 1);
        folder.writeFile(cache.mid(folder.path().size()), kTemplate);
        server.connection()->ExecuteText(
            QStringLiteral("CREATE DATABASE db_config; CREATE DATABASE zt_bench_data"));
        server.connection(QStringLiteral("db_config"))
            ->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
        auto data = server.connection(QStringLiteral("zt_bench_data"));
        data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
        data->ExecuteText(
            QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (1, 1)"));
        gv_sync_qel_print = true;
        ScriptedPresenter boxes; // a tick while the server is down reports; nobody must answer
        TForm_Zentaro window;
        int id = 1;
        queueJob(server, queue.name(), id++);
        window.JvThreadTimer1Timer(); // both sessions open, as in a running program
        if (!queue.waitForDocuments(1, 60000))
            fail(QStringLiteral("the first job did not print"));

        const int runs = 7;
        std::vector<double> atOnce, tickMs, withPoll;
        for (int run = 0; run < runs; ++run) {
            const qsizetype before = queue.documents.size();
            queueJob(server, queue.name(), id++);
            if (!server.restart(&why))
                fail(why);
            QElapsedTimer sinceAnswer;
            sinceAnswer.start();
            QElapsedTimer tick;
            tick.start();
            window.JvThreadTimer1Timer();
            tickMs.push_back(double(tick.nsecsElapsed()) / 1e6);
            if (!queue.waitForDocuments(int(before) + 1, 60000))
                fail(QStringLiteral("no job printed after a restart"));
            atOnce.push_back(double(sinceAnswer.nsecsElapsed()) / 1e6);
        }

        window.show(); // the window's poll: 5000 ms
        window.JvThreadTimer1->setEnabled(false);
        for (int run = 0; run < runs; ++run) {
            const qsizetype before = queue.documents.size();
            window.JvThreadTimer1->setEnabled(false);
            queueJob(server, queue.name(), id++);
            server.stop();
            window.JvThreadTimer1->setEnabled(true);
            // Down for a while: the server comes back at a different point of the poll's
            // interval each time.
            QElapsedTimer down;
            down.start();
            while (down.elapsed() < 700 * (run + 1))
                app.processEvents(QEventLoop::AllEvents, 20);
            if (!server.start(&why))
                fail(why);
            QElapsedTimer sinceAnswer;
            sinceAnswer.start();
            if (!queue.waitForDocuments(int(before) + 1, 60000))
                fail(QStringLiteral("the poll printed nothing after a restart"));
            withPoll.push_back(double(sinceAnswer.nsecsElapsed()) / 1e6);
        }
        window.JvThreadTimer1->setEnabled(false);

        std::printf("server restart (port answering again) to the next job at the printer, "
                    "%d restarts each:\n",
                    runs);
        std::printf("  tick at once: median %.0f ms (the tick itself %.0f ms), max %.0f ms\n",
                    median(atOnce), median(tickMs),
                    *std::max_element(atOnce.begin(), atOnce.end()));
        std::printf("  with the 5000 ms poll running: median %.0f ms, max %.0f ms\n",
                    median(withPoll), *std::max_element(withPoll.begin(), withPoll.end()));
        std::printf("  connects of the queue connection %d, statements repeated on a new session "
                    "%d, error reports %lld\n",
                    window.FLocalConfigConnection->ConnectCount(),
                    window.FLocalConfigConnection->RepeatCount(), qlonglong(boxes.requests.size()));
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
