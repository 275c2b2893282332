// The poll of the main window against MariaDB over loopback, printing to a PDF sink (every
// report is prepared and rendered to PDF; the print system is left out):
// - a tick over 500 waiting jobs of one template: time per job and the share of it spent in
//   database round trips (medians of several ticks);
// - an idle tick (empty queues): CPU time per tick, and the idle program's resident memory; the
//   same idle tick of the print server without its window (as `zentaro --service` runs it);
// - the status strip's share of a tick: its updates for ticks 5 s apart, on a shown strip,
//   painted once a minute (when its text changes);
// - resident memory after 100 and after 2,000 printed jobs.

#include "../common/BenchSetup.h"
#include "app/PrintServer.h"
#include "app/uZentaroList.h"
#include "printers/PrintOutput.h"
#include "report/TemplateCache.h"
#include "ui/StatusStrip.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void queueJobs(TMyConnection& c, int first, int count)
{
    QString sql;
    for (int id = first; id < first + count; ++id) {
        sql += QStringLiteral(
                   "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id, "
                   "pr_pr_user_name,"
                   " pr_pr_printer, pr_pr_db_name, pr_pr_comment, pr_pr_date, pr_pr_time) VALUES"
                   " (%1, 1, 1, 'Sara', 'Sink', 'zentaro_bench_data', 'Invoice %1', '2026-12-12', "
                   "'12:00:00');")
                   .arg(id);
        sql += QStringLiteral("INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, "
                              "pr_pr_pa_param_guid, pr_pr_pa_param_value) VALUES"
                              " (%1,'5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61','INV-%1'),(%1,'8E2F4A6B-"
                              "1C3D-4E5F-A607-B8C9D0E1F203','\u0645\u062D\u0645\u062F'),"
                              " (%1,'C4D5E6F7-0819-4A2B-8C3D-4E5F60718293','Sara'),(%1,'2B3C4D5E-"
                              "6F70-4812-93A4-B5C6D7E8F901','99.00');")
                   .arg(id);
        QStringList cells;
        for (int r = 1; r <= 4; ++r)
            cells << QStringLiteral("(%1,%2,'item_name','\u0643\u0628\u0633\u0629 / item "
                                    "%2'),(%1,%2,'qty','%2'),(%1,%2,'price','12.50')")
                         .arg(id)
                         .arg(r);
        sql += QStringLiteral("INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, "
                              "pr_pr_gr_rec_id, pr_pr_gr_field_name, pr_pr_gr_field_value) VALUES ")
            + cells.join(QLatin1Char(',')) + QLatin1Char(';');
        if (id % 100 == 99) {
            c.ExecuteText(sql);
            sql.clear();
        }
    }
    if (!sql.isEmpty())
        c.ExecuteText(sql);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        BenchSetup::ProgramFolder folder;
        gv_sync_qel_print = true;
        {
            auto admin = folder.connection(QString());
            admin->ExecuteText(QStringLiteral(
                "DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config;"
                "DROP DATABASE IF EXISTS zentaro_bench_data; CREATE DATABASE zentaro_bench_data"));
        }
        auto config = folder.connection(QStringLiteral("db_config"));
        config->ExecuteText(
            QString::fromUtf8(folder.sourceFile(QStringLiteral("schema/mariadb.sql"))));
        auto data = folder.connection(QStringLiteral("zentaro_bench_data"));
        data->ExecuteText(QString::fromUtf8(
            folder.sourceFile(QStringLiteral("schema/reports_list.mariadb.sql"))));
        data->ExecuteText(
            QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (1, 1)"));
        const QString cache
            = ReportCacheFileName(folder.path(), 1, QStringLiteral("zentaro_bench_data"), 1, 1);
        folder.write(cache.mid(folder.path().size()),
                     folder.sourceFile(QStringLiteral("templates/demo_invoice.fr3")));

        qint64 pages = 0, bytes = 0;
        PrintOutput::setSink([&](const QString&, const QByteArray& pdf) {
            ++pages;
            bytes += pdf.size();
            return !pdf.isEmpty();
        });
        // Idle ticks of the print server alone, as `zentaro --service` runs it (no window).
        std::vector<double> idleAlone;
        {
            QObject owner;
            PrintServer server(&owner, PrintServer::Attendance::Unattended);
            server.startUp();
            for (int round = 0; round < 7; ++round) {
                const double before = BenchSetup::cpuMs();
                for (int i = 0; i < 50; ++i)
                    server.JvThreadTimer1Timer();
                idleAlone.push_back((BenchSetup::cpuMs() - before) / 50);
            }
        }

        auto form = std::make_unique<TForm_Zentaro>();
        TForm_Zentaro& window = *form;

        // Idle ticks.
        std::vector<double> idle;
        for (int round = 0; round < 7; ++round) {
            const double before = BenchSetup::cpuMs();
            for (int i = 0; i < 50; ++i)
                window.JvThreadTimer1Timer();
            idle.push_back((BenchSetup::cpuMs() - before) / 50);
        }
        const qint64 idleRss = BenchSetup::rssKiB();

        // What the strip adds to a tick that printed nothing: the database state, the printed
        // counts and the time of the tick, every 5 s of clock time.
        StatusStrip strip;
        strip.show();
        std::vector<double> stripNs;
        qint64 at = QDateTime::currentMSecsSinceEpoch();
        for (int round = 0; round < 7; ++round) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 10000; ++i) {
                // The window paints what changed before the next tick.
                if (i % 12 == 0)
                    QCoreApplication::processEvents();
                at += 5000;
                strip.addPrinted(0, 0, at);
                strip.setDatabaseState(true, at);
                strip.tickCompleted(at);
            }
            stripNs.push_back(double(t.nsecsElapsed()) / 10000);
        }

        // The first 100 jobs, then five ticks over 500 jobs each (2,600 in all).
        int next = 1;
        queueJobs(*config, next, 100);
        next += 100;
        window.JvThreadTimer1Timer();
        const qint64 rss100 = BenchSetup::rssKiB();
        std::vector<double> perJob, dbShare;
        for (int round = 0; round < 5; ++round) {
            queueJobs(*config, next, 500);
            next += 500;
            const qint64 dbBefore = window.FLocalConfigConnection->RoundTripNanoseconds()
                + window.FLocalDataConnection->RoundTripNanoseconds();
            QElapsedTimer t;
            t.start();
            window.JvThreadTimer1Timer();
            const double ns = double(t.nsecsElapsed());
            const qint64 dbAfter = window.FLocalConfigConnection->RoundTripNanoseconds()
                + window.FLocalDataConnection->RoundTripNanoseconds();
            perJob.push_back(ns / 500 / 1e6);
            dbShare.push_back(double(dbAfter - dbBefore) / ns);
        }
        const qint64 rss2600 = BenchSetup::rssKiB();
        const double ms = BenchSetup::median(perJob);
        std::printf("tick over 500 jobs (PDF sink, MariaDB over loopback), 5 ticks:\n");
        std::printf("  per job: median %.2f ms (%.0f jobs/s); database round trips %.0f%% of it\n",
                    ms, 1000 / ms, 100 * BenchSetup::median(dbShare));
        std::printf("  %lld PDFs rendered, %.1f KiB each on average\n", qlonglong(pages),
                    bytes / 1024.0 / std::max<qint64>(pages, 1));
        std::printf("idle tick: median %.3f ms CPU; idle resident memory %lld KiB (%.1f MiB)\n",
                    BenchSetup::median(idle), qlonglong(idleRss), idleRss / 1024.0);
        std::printf("idle tick of the print server alone (as --service): median %.3f ms CPU\n",
                    BenchSetup::median(idleAlone));
        std::printf("status strip per tick: median %.2f us\n", BenchSetup::median(stripNs) / 1000);
        std::printf(
            "resident memory: after 100 printed jobs %lld KiB, after 2,600 %lld KiB (%+lld KiB)\n",
            qlonglong(rss100), qlonglong(rss2600), qlonglong(rss2600 - rss100));
        config->ExecuteText(QStringLiteral("DROP DATABASE zentaro_bench_data"));
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_poll: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
