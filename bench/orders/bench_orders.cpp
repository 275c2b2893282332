// Kitchen tickets against MariaDB over loopback, printed to a PDF sink (each ticket prepared and
// rendered to PDF; the print system left out): 200 orders of 8 lines over 3 printers per run.
// Prints the time per ticket and per order (medians of several runs) and the database round trips
// per order.

#include "../common/BenchSetup.h"
#include "app/uZentaroList.h"
#include "printers/PrintOutput.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Builds one SQL text for ids first to first+count-1 and sends it in a single ExecuteText call.
// Each id gets one list row and one multi-row insert of its 8 items. For example, first 201 and
// count 200 queue ids 201 to 400.
void queueOrders(TMyConnection& c, int first, int count)
{
    QString sql;
    // main advances next by orders after each call, so every run queues ids that no earlier run
    // used.
    for (int id = first; id < first + count; ++id) {
        // The table name comes from id % 30, so orders 7 and 37 both get table T7.
        sql += QStringLiteral(
                   "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_hall_name, "
                   "res_pr_lst_table_name,"
                   " res_pr_lst_captain_name, res_pr_lst_cust_name, res_pr_lst_number, "
                   "res_pr_lst_sequence,"
                   " res_pr_lst_sequence_fm, res_pr_lst_ord_number, res_pr_lst_inv_notice) VALUES"
                   " (%1, '\u0627\u0644\u0635\u0627\u0644\u0629', 'T%2', 'Sami', "
                   "'\u0623\u062D\u0645\u062F', '%1', %1, 'A-%1', %1, 'no onions');")
                   .arg(id)
                   .arg(id % 30);
        QStringList items;
        for (int line = 0; line < 8; ++line) {
            const int printer = line % 3 + 1;
            items << QStringLiteral("(%1, %2, '\u0643\u0628\u0633\u0629 %3', 'plate', 'Kabsa %3', "
                                    "%4, 'Printer%4', 0)")
                         .arg(id)
                         .arg(1 + line % 3)
                         .arg(line)
                         .arg(printer);
        }
        sql += QStringLiteral("INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, "
                              "res_pr_det_qty_rec, res_pr_det_item_name,"
                              " res_pr_det_item_unit, res_pr_det_item_latin, "
                              "res_pr_det_printer_id, res_pr_det_printer_path,"
                              " res_pr_det_pr_group_id) VALUES ")
            + items.join(QLatin1Char(',')) + QLatin1Char(';');
    }
    // The whole batch runs in one call, so queueing adds one execution per run, and that happens
    // before the timer starts.
    c.ExecuteText(sql);
}

} // namespace

int main(int argc, char* argv[])
{
    // The platform must be set before QApplication is constructed, because it is chosen during
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        BenchSetup::ProgramFolder folder;
        folder.write(QStringLiteral("Reports/res_order.fr3"),
                     folder.sourceFile(QStringLiteral("templates/res_order.fr3")));
        gv_sync_qel_print = true;
        // The connection with an empty database name drops and recreates db_config, so each start
        // loads the schema into an empty database.
        folder.connection(QString())->ExecuteText(
            QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config"));
        auto config = folder.connection(QStringLiteral("db_config"));
        config->ExecuteText(
            QString::fromUtf8(folder.sourceFile(QStringLiteral("schema/mariadb.sql"))));
        qint64 tickets = 0;
        // The sink counts every rendered ticket through the captured tickets counter. It reports
        // success only when the PDF is not empty. Each run reads the counter's growth as its
        // number of printed tickets.
        PrintOutput::setSink([&](const QString&, const QByteArray& pdf) {
            ++tickets;
            return !pdf.isEmpty();
        });
        // The window is created only after the schema and the sink are in place.
        TForm_Zentaro window;
        const int orders = 200, runs = 5;
        std::vector<double> perOrder, perTicket, tripsPerOrder, dbPerOrder, cpuPerTicket;
        int next = 1;
        for (int run = 0; run < runs; ++run) {
            queueOrders(*config, next, orders);
            next += orders;
            // Counters, round-trip time and CPU time are captured before PrintOrders, and only
            // their differences after it are recorded.
            const qint64 ticketsBefore = tickets;
            const qint64 tripsBefore = window.FLocalConfigConnection->RoundTrips();
            const qint64 dbBefore = window.FLocalConfigConnection->RoundTripNanoseconds();
            const double cpuBefore = BenchSetup::cpuMs();
            QElapsedTimer t;
            t.start();
            window.PrintOrders();
            const double ms = t.nsecsElapsed() / 1e6;
            const qint64 printed = tickets - ticketsBefore;
            // max(printed, 1) keeps a run that printed nothing from dividing by zero; such a run
            // records its whole CPU time as one ticket.
            cpuPerTicket.push_back((BenchSetup::cpuMs() - cpuBefore)
                                   / double(std::max<qint64>(printed, 1)));
            // Nanoseconds divided by 1e6 give milliseconds, which are then spread over the run's
            // orders.
            dbPerOrder.push_back((window.FLocalConfigConnection->RoundTripNanoseconds() - dbBefore)
                                 / 1e6 / orders);
            perOrder.push_back(ms / orders);
            perTicket.push_back(ms / double(std::max<qint64>(printed, 1)));
            // The run's two queries and the executed list are shared by its orders.
            tripsPerOrder.push_back(
                double(window.FLocalConfigConnection->RoundTrips() - tripsBefore - 3) / orders);
        }
        const double ticket = BenchSetup::median(perTicket);
        std::printf("%d runs of %d orders x 8 lines over 3 printers (PDF sink, MariaDB over "
                    "loopback), %lld tickets\n",
                    runs, orders, qlonglong(tickets));
        // 1000 / ticket turns milliseconds per ticket into tickets per second: 2.5 ms gives 400.
        std::printf("  per ticket: median %.2f ms (%.0f tickets/s); per order (3 tickets and its "
                    "batches): median %.2f ms\n",
                    ticket, 1000 / ticket, BenchSetup::median(perOrder));
        std::printf("  database round trips per order: %.1f (plus 3 per run: the two queue queries "
                    "and the executed list),"
                    " %.2f ms of the order's time\n",
                    BenchSetup::median(tripsPerOrder), BenchSetup::median(dbPerOrder));
        std::printf("  CPU time of the process per ticket: median %.2f ms\n",
                    BenchSetup::median(cpuPerTicket));
    } catch (const Exception& e) {
        // Any Exception from setup or printing ends the bench with exit code 1 and its message on
        // stderr.
        std::fprintf(stderr, "bench_orders: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
