// RunSQL of the report-job archive batch (56 lines) on MariaDB over loopback, against the same
// text sent with the raw C API, interleaved in one run. Prints the medians and their ratio.

#include "BenchCommon.h"
#include "db/Globals.h"
#include "db/Utils_SQL.h"
#include "queue/QueueStatements.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    InitGlobals(QCoreApplication::applicationDirPath());
    // The round count comes from the first argument through atoi, and defaults to 300.
    const int rounds = argc > 1 ? atoi(argv[1]) : 300;
    const QString db = QStringLiteral("zentaro_bench_runsql");
    try {
        {
            auto admin = Bench::ourConnection(QString());
            admin->ExecuteText(
                QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1").arg(db));
        }
        auto ours = Bench::ourConnection(db);
        QFile schema(QStringLiteral(ZENTARO_SOURCE_DIR "/schema/mariadb.sql"));
        schema.open(QIODevice::ReadOnly);
        ours->ExecuteText(QString::fromUtf8(schema.readAll()));
        // Ten printed jobs with 5 parameters and 20 cells each, as a busy tick leaves them.
        QString fill;
        // Ten jobs, each with one list row, 5 parameter rows and 20 grid rows, make 10 + 50 + 200
        // = 260 INSERTs. They are sent as one text.
        for (int job = 1; job <= 10; ++job) {
            fill += QStringLiteral("INSERT INTO tbl_print_proccess_list VALUES (%1, 7, 0, 1, 3, "
                                   "'cashier', 'Kitchen1', 'POS-2', 'company1', 'Invoice %1', "
                                   "'2026-12-12', '12:30:00', 1);")
                        .arg(job);
            for (int p = 1; p <= 5; ++p)
                fill += QStringLiteral("INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, "
                                       "pr_pr_pa_param_guid, pr_pr_pa_param_value, "
                                       "pr_pr_pa_printed) VALUES (%1, '{GUID-%2}', 'value %2', 1);")
                            .arg(job)
                            .arg(p);
            for (int c = 1; c <= 20; ++c)
                fill
                    += QStringLiteral(
                           "INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id, "
                           "pr_pr_gr_field_name, pr_pr_gr_field_value, pr_pr_gr_printed) VALUES "
                           "(%1, %2, 'item_name', '\u0635\u0646\u0641 %2', 1);")
                           .arg(job)
                           .arg(c);
        }
        ours->ExecuteText(fill);

        const QStringList batch = QueueStatements::reportArchive();
        // The raw side gets the same lines joined with CRLF plus a trailing CRLF, sent as one
        // multi-statement text.
        const QByteArray rawText
            = (batch.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
        MYSQL* raw = Bench::rawConnection(db);
        // The three done tables are truncated before every run, outside the timed part, so each
        // run starts with them empty.
        const QString clear = QStringLiteral(
            "TRUNCATE tbl_print_proccess_grid_done; TRUNCATE tbl_print_proccess_param_done; "
            "TRUNCATE tbl_print_proccess_list_done");

        std::vector<double> oursUs, rawUs;
        QElapsedTimer timer;
        for (int i = 0; i < rounds; ++i) {
            for (int side = 0; side < 2; ++side) {
                // Even rounds run RunSQL first and odd rounds the raw API first.
                const bool oursFirst = i % 2 == 0;
                const bool runOurs = (side == 0) == oursFirst;
                ours->ExecuteText(clear);
                timer.start();
                if (runOurs)
                    RunSQL(batch, false, ours.get(), true);
                else
                    Bench::rawExecute(raw, rawText);
                (runOurs ? oursUs : rawUs).push_back(timer.nsecsElapsed() / 1000.0);
            }
        }
        // Bench::median averages the two middle samples when the count is even.
        const double o = Bench::median(oursUs), r = Bench::median(rawUs);
        std::printf("archive batch (%lld lines), %d rounds each, interleaved\n",
                    qlonglong(batch.size()), rounds);
        std::printf(
            "  RunSQL      median %8.1f us\n  raw C API   median %8.1f us\n  ratio       %.3f\n", o,
            r, o / r);
        MysqlApi::client().close(raw);
        ours->ExecuteText(QStringLiteral("DROP DATABASE %1").arg(db));
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_runsql: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
