#pragma once

#include "queue/PrintJournal.h"
#include "report/ReportDataSet.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace Printers {
class PrinterHealth;
}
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
        // What each ticket has reached; without one, a journal in memory of its own.
        PrintJournal* journal = nullptr;
        // The printers' known states: a ticket for a printer known to be down goes to its backup
        // or waits, without an attempt. Without one, only a refusal tells.
        Printers::PrinterHealth* health = nullptr;
        // Told of each ticket tried: its printer took it, or why not (held, refused, or a
        // template that fails for it).
        std::function<void(const QString& printer, bool taken, const QString& reason)> onTicket;
        // How long an order waits for its items, and items for their order row, before they are
        // archived without a ticket.
        qint64 emptyOrderWaitMs = 60000;
        // How long a run may print before it leaves the orders it has not come to for the next
        // run (ms; 0: no limit). Orders new since the last run come first, so that a backlog
        // drains in slices while new tickets keep printing.
        qint64 budgetMs = 0;
    };

    // The memory tables are made as children of owner.
    explicit TOrderTickets(QObject* owner);
    ~TOrderTickets();
    TOrderTickets(const TOrderTickets&) = delete;
    TOrderTickets& operator=(const TOrderTickets&) = delete;

    // Makes the ticket report read the header and line datasets, silently.
    void bindReport(ReportEngine::Report& report);

    // Prints and archives every pending order: those new since the last run first, then the
    // others, each in the queue's order, until the run's budget is spent. A ticket the print
    // system took is never submitted again; a ticket whose printer is known to be down (and no
    // backup can take it) is held without being prepared; a ticket its printer refuses keeps its
    // order pending, and is tried again at the next run, while the order's other tickets and the
    // other orders go on. An order is archived once all its tickets were taken, with the items read
    // for them; an order without items waits for them (emptyOrderWaitMs). Items whose order was
    // archived already print as an addition under its header; items whose order is nowhere are
    // archived unprinted after the same wait. Raises on any other failure. Without a report nothing
    // happens: orders are never archived without their tickets.
    void PrintOrders(const Context& context);
    // An error of a run as the log tells it: the order and the ticket's printer it happened on,
    // when there were, and the reason.
    QString FailureText(const QString& reason) const;
    // Tickets the print system took so far.
    int PrintedTickets() const { return m_printedTickets; }

    // Printers that refused their last ticket (as the tickets name them).
    const QSet<QString>& refusingPrinters() const { return m_refusing; }
    // Orders of the last run with a ticket its printer did not take: order id → why, with the
    // printer ("Kitchen": paper end). They stay pending; the window shows why.
    const QHash<qint64, QString>& heldOrders() const { return m_held; }

    TVirtualTable* vtbl_res_list_;
    TVirtualTable* vtbl_inv_det_order_;
    TVirtualTable* vtbl_print_master_;
    ReportDataSet frxdb_Temp_Table;
    ReportDataSet frxdb_vtbl_inv_det_order_;

private:
    void fillHeader(TMyQuery& order);
    // The order's lines (only items not marked printed when waitingOnly); their queue ids.
    QList<qint64> fillLines(TMyQuery& items, qint64 orderId, bool waitingOnly);
    // Whether every ticket of the order waits for a printer known to be down; if so, each is
    // noted as held, and nothing of the order is prepared.
    struct ItemColumns;
    bool holdWholeOrder(const Context& context, TMyQuery& items, const ItemColumns& columns,
                        qint64 orderId, const QString& orderText);
    void noteHeld(const Context& context, qint64 orderId, const QString& printer,
                  const QString& reason, const QString& orderText, bool addition);
    void fillTargets(const QString& defaultPrinter);
    bool printTickets(const Context& context, qint64 orderId, const QString& orderText,
                      bool addition);
    bool printTicket(const Context& context, qint64 orderId, qint64 printerId, qint64 groupId,
                     const QString& printer, const QString& orderText, bool addition);
    // orphans: order id → its waiting items, for orders that are not pending.
    bool printAdditions(const Context& context, TMyQuery& items,
                        const QMap<qint64, QList<qint64>>& orphans);
    void markTickets(const Context& context);
    QList<qint64> itemsOf(const QString& filter);
    static void setOrderVariables(ReportEngine::Report& report, TMyQuery& order, bool addition);
    void closeFinishedEntries(const Context& context, const QSet<qint64>& pendingOrders,
                              const QSet<qint64>& waitingItems);
    void noteRefusal(const QString& printer, const QString& reason, const QString& orderText);
    void noteAcceptance(const QString& printer);

    QElapsedTimer m_clock;
    QHash<qint64, qint64> m_emptySince; // order → when it was first seen without items (m_clock)
    QHash<qint64, qint64> m_orphanSince; // order → when its items were first seen without it
    // The items each ticket this process printed was printed with (by journal key), and those of
    // the order or addition being printed whose tickets are done: only they are marked printed.
    QHash<QString, QList<qint64>> m_ticketItems;
    QList<qint64> m_handled;
    QList<PrintJournal::Key> m_keys; // the journal keys of the tickets printTickets went through
    QSet<QString> m_refusing; // printers out of service, logged once when it began
    QSet<QString> m_refusedThisRun; // tried once in this run already: not again until the next
    QHash<qint64, QString> m_held; // orders of the last run whose ticket waits for its printer
    // The rows of the items' query of the run by order (1-based record numbers, in the query's
    // order): an order's lines are found without going through every item.
    QHash<qint64, QList<int>> m_itemRows;
    QSet<qint64> m_lastPending; // the orders pending at the last run's start
    // Orders with a ticket the journal has started or accepted, as the run began: not held
    // without a look at each ticket.
    QSet<qint64> m_journalHeld;
    QHash<QString, QString> m_heldThisRun; // printers (lower case) found held in this run → why
    bool m_ranBefore = false;
    std::unique_ptr<PrintJournal> m_ownJournal;

    QString m_order; // the order being printed ("Order No:… (table …)"), for FailureText
    QString m_printer; // the printer of the ticket being printed
    int m_printedTickets = 0;
};
