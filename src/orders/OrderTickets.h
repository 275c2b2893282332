#pragma once

#include "report/ReportDataSet.h"

#include <QObject>
#include <QString>

#include <functional>

class TMyConnection;
class TMyQuery;
class TVirtualTable;
namespace ReportEngine {
class Report;
}

// Kitchen tickets: every pending order becomes one ticket per (printer, printer group) pair of its
// items, each listing that pair's items, printed from the ticket template; then the order is
// archived and one line reaches the execution log.
class TOrderTickets
{
public:
    // What the tickets work with: the window's queue queries, its configuration connection, the
    // ticket report and the default printer found at start.
    struct Context
    {
        TMyConnection* connection = nullptr;
        TMyQuery* pendingOrders = nullptr; // qry_res_android_print_list_
        TMyQuery* pendingItems = nullptr; // qry_res_android_print_items
        TMyQuery* doneOrders = nullptr; // qry_res_android_print_list_done_
        ReportEngine::Report* report = nullptr; // frxrprt_order_
        QString defaultPrinter; // lv_printer_path
        // Asked before each order; false ends the run (this instance no longer holds the print
        // lock, another one prints now).
        std::function<bool()> stillPrinting;
    };

    // The memory tables are made as children of owner.
    explicit TOrderTickets(QObject* owner);
    ~TOrderTickets();
    TOrderTickets(const TOrderTickets&) = delete;
    TOrderTickets& operator=(const TOrderTickets&) = delete;

    // Makes the ticket report read the header and line datasets, silently.
    void bindReport(ReportEngine::Report& report);

    // Prints and archives every pending order. Raises on any failure; an order whose tickets were
    // not all taken by the print system stays pending and prints again at the next run. Without a
    // report nothing happens: orders are never archived without their tickets.
    void PrintOrders(const Context& context);
    // An error of a run as the log tells it: the order and the ticket's printer it happened on,
    // when there were, and the reason.
    QString FailureText(const QString& reason) const;
    // Tickets the print system took so far.
    int PrintedTickets() const { return m_printedTickets; }

    TVirtualTable* vtbl_res_list_;
    TVirtualTable* vtbl_inv_det_order_;
    TVirtualTable* vtbl_print_master_;
    ReportDataSet frxdb_Temp_Table;
    ReportDataSet frxdb_vtbl_inv_det_order_;

private:
    void fillHeader(TMyQuery& order);
    void fillLines(TMyQuery& items, qint64 orderId);
    void fillTargets(const QString& defaultPrinter);
    void printTickets(const Context& context, const QString& orderText);

    QString m_order; // the order being printed ("Order No:… (table …)"), for FailureText
    QString m_printer; // the printer of the ticket being printed
    int m_printedTickets = 0;
};
