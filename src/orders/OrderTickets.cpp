#include "orders/OrderTickets.h"

#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"
#include "printers/PrintOutput.h"
#include "printers/PrintRoute.h"
#include "queue/PrintJournal.h"
#include "queue/QueueStatements.h"
#include "report/engine/Report.h"
#include "util/Error.h"

#include <limits>

namespace {

struct FieldDecl
{
    const char* name;
    TFieldType type;
    int size;
};

const FieldDecl kHeaderFields[] = {
    { "in_det_const1", TFieldType::ftLargeint, 0 },
    { "in_det_in_out_type", TFieldType::ftLargeint, 0 },
    { "in_det_effect_price", TFieldType::ftBoolean, 0 },
    { "in_det_effect_cost", TFieldType::ftBoolean, 0 },
    { "in_det_effect_amount", TFieldType::ftBoolean, 0 },
    { "fld_res_name", TFieldType::ftString, 50 },
    { "fld_res_table", TFieldType::ftString, 20 },
    { "fld_res_captain_name", TFieldType::ftString, 30 },
    { "fld_Resturant_Bill_notice", TFieldType::ftString, 100 },
    { "fld_res_item_printer_group", TFieldType::ftString, 20 },
    { "fld_res_cust_name", TFieldType::ftString, 40 },
    { "fld_res_move_item_table", TFieldType::ftString, 20 },
    { "fld_payment_date", TFieldType::ftDate, 0 },
    { "fld_payment_value", TFieldType::ftFloat, 0 },
    { "in_list_type_id", TFieldType::ftLargeint, 0 },
    { "in_list_type_name", TFieldType::ftString, 30 },
    { "in_list_tafkit", TFieldType::ftString, 255 },
    { "in_list_customer_name", TFieldType::ftString, 30 },
    { "in_list_last_balance", TFieldType::ftFloat, 0 },
    { "in_list_current_balance", TFieldType::ftFloat, 0 },
    { "in_list_reference", TFieldType::ftString, 30 },
    { "in_list_number", TFieldType::ftLargeint, 0 },
    { "in_list_seq", TFieldType::ftLargeint, 0 },
    { "in_list_seq_str", TFieldType::ftString, 20 },
    { "in_list_total_befor_tax", TFieldType::ftFloat, 0 },
    { "in_list_ord_number", TFieldType::ftLargeint, 0 },
};

const FieldDecl kLineFields[] = {
    { "item_count", TFieldType::ftFloat, 0 },
    { "item_name", TFieldType::ftString, 100 },
    { "item_unit", TFieldType::ftString, 20 },
    { "item_latin", TFieldType::ftString, 100 },
    { "item_printer", TFieldType::ftLargeint, 0 },
    { "item_printer_group", TFieldType::ftLargeint, 0 },
    { "item_printer_path", TFieldType::ftString, 255 },
};

const FieldDecl kTargetFields[] = {
    { "printer_id", TFieldType::ftLargeint, 0 },
    { "printer_name", TFieldType::ftString, 255 },
    { "printer_group_id", TFieldType::ftLargeint, 0 },
    { "printer_group_name", TFieldType::ftString, 20 },
    { "printer_title", TFieldType::ftString, 30 },
};

template<size_t N>
TVirtualTable* makeTable(QObject* owner, const char* name, const FieldDecl (&fields)[N])
{
    auto* table = new TVirtualTable(owner);
    table->setObjectName(QLatin1String(name));
    for (const FieldDecl& f : fields)
        table->AddField(QLatin1String(f.name), f.type, f.size);
    return table;
}

// Empties a memory table: closed, rows gone, open again.
void renew(TVirtualTable* table)
{
    table->Close();
    table->Open();
}

// A NULL column reads as empty text, 0 or 0.0.
QString text(TMyQuery& q, const char* name)
{
    const TField* f = q.FieldByName(QLatin1String(name));
    return f->IsNull() ? QString() : f->AsString();
}

qint64 integer(TMyQuery& q, const char* name)
{
    const TField* f = q.FieldByName(QLatin1String(name));
    return f->IsNull() ? 0 : f->AsLargeInt();
}

// The invoice number arrives as text and must be a 32-bit signed whole number.
qint32 invoiceNumber(const QString& value)
{
    bool ok = false;
    const qint64 n = value.trimmed().toLongLong(&ok, 10);
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    return qint32(n);
}

} // namespace

TOrderTickets::TOrderTickets(QObject* owner)
    : vtbl_res_list_(makeTable(owner, "vtbl_res_list_", kHeaderFields))
    , vtbl_inv_det_order_(makeTable(owner, "vtbl_inv_det_order_", kLineFields))
    , vtbl_print_master_(makeTable(owner, "vtbl_print_master_", kTargetFields))
    , frxdb_Temp_Table(QStringLiteral("frxdb_Temp_Table"), vtbl_res_list_)
    , frxdb_vtbl_inv_det_order_(QStringLiteral("frxdb_vtbl_inv_det_order_"), vtbl_inv_det_order_)
{
    // The header offers its first 24 fields, the lines all but the printer path.
    for (int i = 0; i < 24; ++i)
        frxdb_Temp_Table.fieldAliases.append(
            { QLatin1String(kHeaderFields[i].name), QLatin1String(kHeaderFields[i].name) });
    for (int i = 0; i < 6; ++i)
        frxdb_vtbl_inv_det_order_.fieldAliases.append(
            { QLatin1String(kLineFields[i].name), QLatin1String(kLineFields[i].name) });
}

TOrderTickets::~TOrderTickets() = default;

void TOrderTickets::bindReport(ReportEngine::Report& report)
{
    report.setMainDataSet(&frxdb_Temp_Table);
    report.clearDataSets();
    report.addDataSet(&frxdb_Temp_Table);
    report.addDataSet(&frxdb_vtbl_inv_det_order_);
    report.engineOptions.silentMode = true;
    report.printOptions.showDialog = false;
    report.showProgress = false;
    report.printOptions.printer = QStringLiteral("Default");
}

void TOrderTickets::fillHeader(TMyQuery& order)
{
    renew(vtbl_res_list_);
    vtbl_res_list_->Append();
    auto set = [this](const char* field, const QVariant& value) {
        vtbl_res_list_->FieldByName(QLatin1String(field))->SetValue(value);
    };
    set("fld_res_name", text(order, "res_pr_lst_hall_name"));
    set("fld_res_table", text(order, "res_pr_lst_table_name"));
    set("fld_res_captain_name", text(order, "res_pr_lst_captain_name"));
    set("fld_Resturant_Bill_notice", text(order, "res_pr_lst_inv_notice"));
    set("fld_res_item_printer_group", QString());
    set("fld_res_cust_name", text(order, "res_pr_lst_cust_name"));
    set("in_list_reference", text(order, "res_pr_lst_reference"));
    set("in_list_number", invoiceNumber(text(order, "res_pr_lst_number")));
    set("in_list_seq", integer(order, "res_pr_lst_sequence"));
    set("in_list_seq_str", text(order, "res_pr_lst_sequence_fm"));
    set("in_list_ord_number", integer(order, "res_pr_lst_ord_number"));
    vtbl_res_list_->Post();
}

void TOrderTickets::fillLines(TMyQuery& items, qint64 orderId)
{
    vtbl_inv_det_order_->SetFiltered(false);
    vtbl_inv_det_order_->SetFilter(QString());
    renew(vtbl_inv_det_order_);
    items.SetFiltered(false);
    items.SetFilter(QStringLiteral("res_pr_det_list_id=") + QString::number(orderId));
    items.SetFiltered(true);
    for (items.First(); !items.Eof(); items.Next()) {
        vtbl_inv_det_order_->Append();
        auto set = [this](const char* field, const QVariant& value) {
            vtbl_inv_det_order_->FieldByName(QLatin1String(field))->SetValue(value);
        };
        const TField* qty = items.FieldByName(QStringLiteral("res_pr_det_qty_rec"));
        set("item_count", qty->IsNull() ? 0.0 : qty->AsFloat());
        set("item_name", text(items, "res_pr_det_item_name"));
        set("item_unit", text(items, "res_pr_det_item_unit"));
        set("item_latin", text(items, "res_pr_det_item_latin"));
        set("item_printer", integer(items, "res_pr_det_printer_id"));
        set("item_printer_group", integer(items, "res_pr_det_pr_group_id"));
        set("item_printer_path", text(items, "res_pr_det_printer_path"));
        vtbl_inv_det_order_->Post();
    }
}

void TOrderTickets::fillTargets(const QString& defaultPrinter)
{
    renew(vtbl_print_master_);
    TField* printer = vtbl_inv_det_order_->FieldByName(QStringLiteral("item_printer"));
    TField* group = vtbl_inv_det_order_->FieldByName(QStringLiteral("item_printer_group"));
    TField* path = vtbl_inv_det_order_->FieldByName(QStringLiteral("item_printer_path"));
    for (vtbl_inv_det_order_->First(); !vtbl_inv_det_order_->Eof(); vtbl_inv_det_order_->Next()) {
        const qint64 printerId = printer->AsLargeInt();
        const qint64 groupId = group->AsLargeInt();
        if (vtbl_print_master_->Locate(QStringLiteral("printer_id;printer_group_id"),
                                       { printerId, groupId }))
            continue;
        vtbl_print_master_->Append();
        vtbl_print_master_->FieldByName(QStringLiteral("printer_id"))->SetValue(printerId);
        vtbl_print_master_->FieldByName(QStringLiteral("printer_group_id"))->SetValue(groupId);
        vtbl_print_master_->FieldByName(QStringLiteral("printer_name"))
            ->SetValue(printerId != 0 ? path->AsString() : defaultPrinter);
        vtbl_print_master_->Post();
    }
}

bool TOrderTickets::printTickets(const Context& context, qint64 orderId, const QString& orderText)
{
    bool complete = true;
    for (vtbl_print_master_->First(); !vtbl_print_master_->Eof(); vtbl_print_master_->Next()) {
        const qint64 printerId
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_id"))->AsLargeInt();
        const qint64 groupId
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_group_id"))->AsLargeInt();
        const QString name
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_name"))->AsString();
        const QString printer = name.isEmpty() ? QStringLiteral("Default") : name;
        if (!printTicket(context, orderId, printerId, groupId, printer, orderText))
            complete = false;
    }
    return complete;
}

// One ticket: true when it needs nothing more (taken now or before, set aside, or its template
// fails for it), false when it waits for its printer.
bool TOrderTickets::printTicket(const Context& context, qint64 orderId, qint64 printerId,
                                qint64 groupId, const QString& printer, const QString& orderText)
{
    const PrintJournal::Key key = PrintJournal::Key::ticket(orderId, printerId, groupId);
    if (!context.journal && !m_ownJournal)
        m_ownJournal = std::make_unique<PrintJournal>(QString());
    PrintJournal& journal = context.journal ? *context.journal : *m_ownJournal;
    switch (journal.entry(key).state) {
    case PrintJournal::State::Accepted:
    case PrintJournal::State::SetAside:
        return true;
    case PrintJournal::State::Started:
        // An attempt of an earlier run whose outcome is not known yet: until the print system has
        // been asked about it, printing it again could print it twice.
        return false;
    default:
        break;
    }
    ReportEngine::Report& report = *context.report;
    vtbl_inv_det_order_->SetFiltered(false);
    vtbl_inv_det_order_->SetFilter(
        QStringLiteral("item_printer=%1 AND item_printer_group=%2").arg(printerId).arg(groupId));
    vtbl_inv_det_order_->SetFiltered(true);
    report.printOptions.title = key.title();
    m_printer = printer;

    PrintAttempt attempt(journal, key);
    if (PrintRoute::mayPrintDirect(printer))
        journal.direct(key);
    const PrintRoute::Outcome outcome = PrintRoute::print(
        report, printer, context.health,
        [&](const QString& redirectedFrom) {
            report.setVariable(QStringLiteral("RedirectedFrom"),
                               PrintRoute::redirectedFromExpression(redirectedFrom));
            if (!report.prepareReport(true))
                return false;
            WriteLogSyncErr(QStringLiteral("Print PrepareReport"), QString());
            return true;
        },
        m_refusedThisRun.contains(printer.toLower()));
    if (context.onTicket)
        context.onTicket(printer, outcome.prepared && outcome.taken,
                         outcome.prepared ? outcome.reason : report.lastError());
    if (!outcome.prepared) {
        // The template fails for this ticket (and would again): say so, and let the order go on.
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("%1, printer \"%2\": the ticket could not be prepared: %3")
                            .arg(orderText, printer, report.lastError()));
        return true;
    }
    WriteLogSyncErr(QStringLiteral("Print do Print"), QString());
    if (!outcome.reason.isEmpty() && !m_refusedThisRun.contains(printer.toLower()))
        noteRefusal(printer, outcome.reason, orderText);
    if (!outcome.taken)
        return false; // held: the order stays pending for this ticket
    attempt.accepted(outcome.jobId);
    ++m_printedTickets;
    if (outcome.redirectedFrom.isEmpty()) {
        noteAcceptance(printer);
    } else {
        WriteLogSyncErr(QStringLiteral("Print Redirected"),
                        QStringLiteral("%1: the ticket for \"%2\" printed on its backup [%3], "
                                       "since [%4] is down: %5")
                            .arg(orderText, printer, outcome.printedOn, outcome.redirectedFrom,
                                 outcome.reason));
    }
    return true;
}

void TOrderTickets::noteRefusal(const QString& printer, const QString& reason,
                                const QString& orderText)
{
    m_refusedThisRun.insert(printer.toLower());
    if (m_refusing.contains(printer.toLower()))
        return;
    m_refusing.insert(printer.toLower());
    // Once for the outage, naming the order whose ticket met it first: the log tells why tickets
    // are missing without an entry at every poll.
    WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                    QStringLiteral("%1, printer \"%2\": the printer does not accept tickets: %3. "
                                   "Its tickets wait and are tried again at every poll")
                        .arg(orderText, printer, reason));
}

void TOrderTickets::noteAcceptance(const QString& printer)
{
    if (!m_refusing.remove(printer.toLower()))
        return;
    WriteLogSyncErr(QStringLiteral("Print Printer Accepts"),
                    QStringLiteral("The printer \"%1\" accepts tickets again").arg(printer));
}

// Entries of orders that are no longer pending (archived before their entries were closed, or
// removed from the queue) have nothing left to hold back.
void TOrderTickets::closeFinishedEntries(const Context& context, const QSet<qint64>& pendingOrders)
{
    if (!context.journal)
        return;
    for (const PrintJournal::Entry& e : context.journal->pending()) {
        if (e.key.kind == PrintJournal::Kind::Ticket && e.state == PrintJournal::State::Accepted
            && !pendingOrders.contains(e.key.id))
            context.journal->marked(e.key);
    }
}

void TOrderTickets::PrintOrders(const Context& context)
{
    m_order.clear();
    m_printer.clear();
    m_refusedThisRun.clear();
    if (!context.report)
        return;
    TMyQuery& orders = *context.pendingOrders;
    orders.Close();
    orders.Open();
    QSet<qint64> pendingIds;
    for (orders.First(); !orders.Eof(); orders.Next())
        pendingIds.insert(integer(orders, "res_pr_lst_id"));
    closeFinishedEntries(context, pendingIds);
    if (orders.IsEmpty()) {
        orders.Close();
        return;
    }
    TMyQuery& items = *context.pendingItems;
    items.Close();
    items.Open();
    for (orders.First(); !orders.Eof(); orders.Next()) {
        if (context.stillPrinting && !context.stillPrinting())
            break;
        const qint64 orderId = integer(orders, "res_pr_lst_id");
        const QString table = text(orders, "res_pr_lst_table_name");
        const QString orderNumber = text(orders, "res_pr_lst_ord_number");
        m_order = QStringLiteral("Order No:%1 (table %2)").arg(orderNumber, table);
        fillHeader(orders);
        fillLines(items, orderId);
        fillTargets(context.defaultPrinter);
        const bool complete = printTickets(context, orderId, m_order);
        m_printer.clear();
        if (!complete)
            continue; // a ticket waits for its printer: the order stays pending for it
        RunSQL(QueueStatements::orderPrintedMark(orderId), false, context.connection, true);
        RunSQL(QueueStatements::orderArchiveAndPurge(), false, context.connection, true);
        WriteLogSyncExec(QStringLiteral("Print Order "),
                         QStringLiteral("Table:") + table + QStringLiteral("/Order No:")
                             + orderNumber);
        if (context.journal) {
            for (vtbl_print_master_->First(); !vtbl_print_master_->Eof();
                 vtbl_print_master_->Next())
                context.journal->marked(PrintJournal::Key::ticket(
                    orderId,
                    vtbl_print_master_->FieldByName(QStringLiteral("printer_id"))->AsLargeInt(),
                    vtbl_print_master_->FieldByName(QStringLiteral("printer_group_id"))
                        ->AsLargeInt()));
        }
        m_order.clear();
    }
    context.doneOrders->Close();
    context.doneOrders->Open();
    orders.Close();
}

QString TOrderTickets::FailureText(const QString& reason) const
{
    if (m_order.isEmpty() || reason.startsWith(m_order))
        return reason; // outside an order, or the reason names the order and printer itself
    QString where = m_order;
    if (!m_printer.isEmpty())
        where += QStringLiteral(", printer \"%1\"").arg(m_printer);
    return where + QStringLiteral(": ") + reason;
}
