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

#include <QDateTime>
#include <QMap>

#include <algorithm>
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
    { "item_det_id", TFieldType::ftLargeint, 0 }, // the item's row in the queue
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

// A date and time as the engine's expressions read one: days since 30 December 1899, the time
// as the fraction of its day; 0 for none.
QString dateTimeExpression(const QDateTime& at)
{
    if (!at.isValid())
        return QStringLiteral("0");
    const double days = double(QDate(1899, 12, 30).daysTo(at.date()))
        + at.time().msecsSinceStartOfDay() / 86400000.0;
    return QString::number(days, 'f', 8);
}

qint64 integer(const TField* f)
{
    return f->IsNull() ? 0 : f->AsLargeInt();
}

// When an order was first seen in a state (now when it is new).
qint64 firstSeen(QHash<qint64, qint64>& seen, qint64 orderId, qint64 now)
{
    auto it = seen.find(orderId);
    if (it == seen.end())
        it = seen.insert(orderId, now);
    return *it;
}

} // namespace

// The items' columns a run reads for every row, found once a run: a field found by its name is
// a search.
struct TOrderTickets::ItemColumns
{
    explicit ItemColumns(const TDataSet& items)
        : order(items.FieldByName(QStringLiteral("res_pr_det_list_id")))
        , id(items.FieldByName(QStringLiteral("res_pr_det_id")))
        , printer(items.FieldByName(QStringLiteral("res_pr_det_printer_id")))
        , group(items.FieldByName(QStringLiteral("res_pr_det_pr_group_id")))
        , path(items.FieldByName(QStringLiteral("res_pr_det_printer_path")))
        , printed(items.FieldByName(QStringLiteral("res_pr_det_printed")))
    { }
    const TField* order;
    const TField* id;
    const TField* printer;
    const TField* group;
    const TField* path;
    const TField* printed;
};

TOrderTickets::TOrderTickets(QObject* owner)
    : vtbl_res_list_(makeTable(owner, "vtbl_res_list_", kHeaderFields))
    , vtbl_inv_det_order_(makeTable(owner, "vtbl_inv_det_order_", kLineFields))
    , vtbl_print_master_(makeTable(owner, "vtbl_print_master_", kTargetFields))
    , frxdb_Temp_Table(QStringLiteral("frxdb_Temp_Table"), vtbl_res_list_)
    , frxdb_vtbl_inv_det_order_(QStringLiteral("frxdb_vtbl_inv_det_order_"), vtbl_inv_det_order_)
{
    m_clock.start();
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

QList<qint64> TOrderTickets::fillLines(TMyQuery& items, qint64 orderId, bool waitingOnly)
{
    vtbl_inv_det_order_->SetFiltered(false);
    vtbl_inv_det_order_->SetFilter(QString());
    renew(vtbl_inv_det_order_);
    QList<qint64> ids;
    for (int recNo : m_itemRows.value(orderId)) {
        const TDataSet::RecordScope at(items, recNo);
        if (waitingOnly && integer(items, "res_pr_det_printed") != 0)
            continue;
        ids.append(integer(items, "res_pr_det_id"));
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
        set("item_det_id", ids.last());
        vtbl_inv_det_order_->Post();
    }
    return ids;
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

bool TOrderTickets::printTickets(const Context& context, qint64 orderId, const QString& orderText,
                                 bool addition)
{
    bool complete = true;
    m_handled.clear();
    m_keys.clear();
    for (vtbl_print_master_->First(); !vtbl_print_master_->Eof(); vtbl_print_master_->Next()) {
        const qint64 printerId
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_id"))->AsLargeInt();
        const qint64 groupId
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_group_id"))->AsLargeInt();
        const QString name
            = vtbl_print_master_->FieldByName(QStringLiteral("printer_name"))->AsString();
        const QString printer = name.isEmpty() ? QStringLiteral("Default") : name;
        if (!printTicket(context, orderId, printerId, groupId, printer, orderText, addition))
            complete = false;
    }
    return complete;
}

// One ticket: true when it needs nothing more (taken now or before, set aside, or its template
// fails for it), false when it waits for its printer.
bool TOrderTickets::printTicket(const Context& context, qint64 orderId, qint64 printerId,
                                qint64 groupId, const QString& printer, const QString& orderText,
                                bool addition)
{
    const QString lines
        = QStringLiteral("item_printer=%1 AND item_printer_group=%2").arg(printerId).arg(groupId);
    const QList<qint64> items = itemsOf(lines);
    const PrintJournal::Key key = addition
        ? PrintJournal::Key::addition(items.value(0), printerId, groupId)
        : PrintJournal::Key::ticket(orderId, printerId, groupId);
    m_keys.append(key);
    if (!context.journal && !m_ownJournal)
        m_ownJournal = std::make_unique<PrintJournal>(QString());
    PrintJournal& journal = context.journal ? *context.journal : *m_ownJournal;
    switch (journal.entry(key).state) {
    case PrintJournal::State::Accepted:
    case PrintJournal::State::SetAside:
        // Taken before: its items are those it was printed with. An item that came since waits,
        // and prints as an addition once the order is archived.
        m_handled += m_ticketItems.value(key.text(), items);
        return true;
    case PrintJournal::State::Started:
        // An attempt of an earlier run whose outcome is not known yet: until the print system has
        // been asked about it, printing it again could print it twice.
        return false;
    default:
        break;
    }
    QString heldReason;
    if (PrintRoute::heldWithoutAttempt(printer, context.health,
                                       m_refusedThisRun.contains(printer.toLower()), &heldReason)) {
        // Its printer is known to be down: nothing is prepared, and the journal is not touched.
        noteHeld(context, orderId, printer, heldReason, orderText, addition);
        return false;
    }
    ReportEngine::Report& report = *context.report;
    vtbl_inv_det_order_->SetFiltered(false);
    vtbl_inv_det_order_->SetFilter(lines);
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
            report.setVariable(QStringLiteral("PrintedAt"),
                               dateTimeExpression(QDateTime::currentDateTime()));
            return report.prepareReport(true);
        },
        m_refusedThisRun.contains(printer.toLower()));
    // A held ticket is told by noteHeld.
    if (context.onTicket && (outcome.taken || !outcome.prepared))
        context.onTicket(printer, outcome.prepared,
                         outcome.prepared ? outcome.reason : report.lastError());
    if (!outcome.prepared) {
        // The template fails for this ticket (and would again): say so, and let the order go on.
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("%1, printer \"%2\": the ticket could not be prepared: %3")
                            .arg(orderText, printer, report.lastError()));
        m_handled += items;
        return true;
    }
    if (!outcome.taken) {
        noteHeld(context, orderId, printer, outcome.reason, orderText, addition);
        return false;
    }
    // The trace of a ticket that went out; a redirected one logs the redirect instead of the
    // refusal of its own printer.
    WriteLogSyncErr(QStringLiteral("Print PrepareReport"), QString());
    WriteLogSyncErr(QStringLiteral("Print do Print"), QString());
    if (!outcome.reason.isEmpty())
        m_refusedThisRun.insert(printer.toLower());
    attempt.accepted(outcome.jobId);
    m_ticketItems.insert(key.text(), items);
    m_handled += items;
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

// A ticket that waits for its printer: the order stays pending for it. The outage is logged once
// (noteRefusal), not at each try.
void TOrderTickets::noteHeld(const Context& context, qint64 orderId, const QString& printer,
                             const QString& reason, const QString& orderText, bool addition)
{
    if (context.onTicket)
        context.onTicket(printer, false, reason);
    if (!reason.isEmpty() && !m_refusedThisRun.contains(printer.toLower()))
        noteRefusal(printer, reason, orderText);
    if (addition)
        return;
    QString& why = m_held[orderId];
    if (!why.isEmpty())
        why += QStringLiteral("; ");
    why += QStringLiteral("\"%1\": %2")
               .arg(printer, reason.isEmpty() ? QStringLiteral("does not take it") : reason);
}

bool TOrderTickets::holdWholeOrder(const Context& context, TMyQuery& items,
                                   const ItemColumns& columns, qint64 orderId,
                                   const QString& orderText)
{
    const auto rows = m_itemRows.constFind(orderId);
    if (rows == m_itemRows.constEnd() || rows->isEmpty() || m_journalHeld.contains(orderId))
        return false; // it waits for its items, or the journal knows of a ticket of it
    // Its tickets as fillTargets makes them: one per printer and group, the first item's path.
    struct Target
    {
        qint64 printerId;
        qint64 groupId;
        QString printer;
        QString reason;
    };
    QList<Target> targets;
    for (int recNo : *rows) {
        const TDataSet::RecordScope at(items, recNo);
        const qint64 printerId = integer(columns.printer);
        const qint64 groupId = integer(columns.group);
        if (std::any_of(targets.cbegin(), targets.cend(), [&](const Target& t) {
                return t.printerId == printerId && t.groupId == groupId;
            }))
            continue;
        const QString name = printerId != 0
            ? (columns.path->IsNull() ? QString() : columns.path->AsString())
            : context.defaultPrinter;
        targets.append(
            { printerId, groupId, name.isEmpty() ? QStringLiteral("Default") : name, QString() });
    }
    for (Target& t : targets) {
        // Printers found held once in this run stay so for the rest of it.
        const QString lower = t.printer.toLower();
        const auto known = m_heldThisRun.constFind(lower);
        if (known != m_heldThisRun.constEnd()) {
            t.reason = *known;
            continue;
        }
        if (!PrintRoute::heldWithoutAttempt(t.printer, context.health,
                                            m_refusedThisRun.contains(lower), &t.reason))
            return false;
        m_heldThisRun.insert(lower, t.reason);
    }
    for (const Target& t : std::as_const(targets))
        noteHeld(context, orderId, t.printer, t.reason, orderText, false);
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
void TOrderTickets::closeFinishedEntries(const Context& context, const QSet<qint64>& pendingOrders,
                                         const QSet<qint64>& waitingItems)
{
    m_journalHeld.clear();
    if (!context.journal)
        return;
    for (const PrintJournal::Entry& e : context.journal->pending()) {
        if (e.key.kind == PrintJournal::Kind::Ticket && e.state != PrintJournal::State::Followed)
            m_journalHeld.insert(e.key.id);
        if (e.state != PrintJournal::State::Accepted)
            continue;
        if ((e.key.kind == PrintJournal::Kind::Ticket && !pendingOrders.contains(e.key.id))
            || (e.key.kind == PrintJournal::Kind::Addition && !waitingItems.contains(e.key.id)))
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
    QElapsedTimer spent;
    spent.start();
    m_heldThisRun.clear();
    // Orders the budget leaves for the next run keep the reason they were held for.
    const QHash<qint64, QString> heldBefore = std::exchange(m_held, {});
    TMyQuery& orders = *context.pendingOrders;
    orders.Close();
    orders.Open();
    // Rows are read in place (RecordScope), not by moving to them: the window's grids follow the
    // current row of their dataset.
    const TField* orderIdField = orders.FieldByName(QStringLiteral("res_pr_lst_id"));
    QSet<qint64> pendingIds;
    // Record numbers of the orders new since the last run, then of the others: a new order is
    // not kept waiting behind a backlog. The first run knows no order as new.
    QList<int> turn, waited;
    for (int recNo = 1; recNo <= orders.RecordCount(); ++recNo) {
        const TDataSet::RecordScope at(orders, recNo);
        const qint64 orderId = integer(orderIdField);
        pendingIds.insert(orderId);
        (m_ranBefore && !m_lastPending.contains(orderId) ? turn : waited).append(recNo);
    }
    turn += waited;
    m_lastPending = pendingIds;
    m_ranBefore = true;
    // The items are read every run, also without pending orders: items of an order archived
    // already (an addition) wait for nobody else.
    TMyQuery& items = *context.pendingItems;
    items.Close();
    items.Open();
    items.SetFiltered(false);
    const ItemColumns columns(items);
    // Items not marked printed: of the pending orders, or of no pending order (by order id).
    QSet<qint64> waitingItems;
    QMap<qint64, QList<qint64>> orphans;
    m_itemRows.clear();
    for (int recNo = 1; recNo <= items.RecordCount(); ++recNo) {
        const TDataSet::RecordScope at(items, recNo);
        const qint64 orderId = integer(columns.order);
        m_itemRows[orderId].append(recNo);
        if (integer(columns.printed) != 0)
            continue;
        const qint64 item = integer(columns.id);
        waitingItems.insert(item);
        if (!pendingIds.contains(orderId))
            orphans[orderId].append(item);
    }
    closeFinishedEntries(context, pendingIds, waitingItems);
    const qint64 now = m_clock.elapsed();
    bool archived = false;
    for (auto it = m_emptySince.begin(); it != m_emptySince.end();)
        it = pendingIds.contains(it.key()) ? std::next(it) : m_emptySince.erase(it);

    bool tried = false;
    for (int recNo : std::as_const(turn)) {
        if (context.stillPrinting && !context.stillPrinting())
            break;
        const TDataSet::RecordScope at(orders, recNo);
        const qint64 orderId = integer(orderIdField);
        const QString table = text(orders, "res_pr_lst_table_name");
        const QString orderNumber = text(orders, "res_pr_lst_ord_number");
        m_order = QStringLiteral("Order No:%1 (table %2)").arg(orderNumber, table);
        // Held orders are told at every run, also once the budget is spent: they cost no print.
        if (holdWholeOrder(context, items, columns, orderId, m_order)) {
            m_emptySince.remove(orderId);
            m_order.clear();
            continue;
        }
        // One order at least goes at each run, however small the budget.
        if (tried && context.budgetMs > 0 && spent.elapsed() >= context.budgetMs) {
            // The next run comes to it (after the orders new by then).
            const auto held = heldBefore.constFind(orderId);
            if (held != heldBefore.constEnd())
                m_held.insert(orderId, *held);
            m_order.clear();
            continue;
        }
        tried = true;
        fillHeader(orders);
        const QList<qint64> itemIds = fillLines(items, orderId, false);
        if (itemIds.isEmpty()) {
            // A handset writes the order row first and its items a moment later: an order without
            // items waits for them, and is archived as it is only when none came.
            const qint64 since = firstSeen(m_emptySince, orderId, now);
            if (now - since < context.emptyOrderWaitMs) {
                m_order.clear();
                continue;
            }
            WriteLogSyncErr(QStringLiteral("Print Order Without Items"),
                            QStringLiteral("%1 had no items for %2 s: archived without a ticket")
                                .arg(m_order)
                                .arg((now - since) / 1000));
        }
        m_emptySince.remove(orderId);
        setOrderVariables(*context.report, orders, false);
        fillTargets(context.defaultPrinter);
        const bool complete = printTickets(context, orderId, m_order, false);
        m_printer.clear();
        if (!complete)
            continue; // a ticket waits for its printer: the order stays pending for it
        // Only the items its tickets were printed with are marked: one that came after the read
        // prints as an addition.
        RunSQL(QueueStatements::orderPrintedMark(orderId, m_handled), false, context.connection,
               true);
        RunSQL(QueueStatements::orderArchiveAndPurge(), false, context.connection, true);
        archived = true;
        WriteLogSyncExec(QStringLiteral("Print Order "),
                         QStringLiteral("Table:") + table + QStringLiteral("/Order No:")
                             + orderNumber);
        markTickets(context);
        m_order.clear();
    }
    if (!context.stillPrinting || context.stillPrinting())
        archived = printAdditions(context, items, orphans) || archived;
    if (archived || !orders.IsEmpty()) {
        context.doneOrders->Close();
        context.doneOrders->Open();
    }
    orders.Close();
}

// Items whose order row is no longer waiting: an addition to an order archived already (a handset
// that sent them late, or adds to an order) prints as a ticket of its own under that order's
// header; items whose order is nowhere are archived unprinted once they waited long enough for it.
bool TOrderTickets::printAdditions(const Context& context, TMyQuery& items,
                                   const QMap<qint64, QList<qint64>>& orphans)
{
    const qint64 now = m_clock.elapsed();
    for (auto it = m_orphanSince.begin(); it != m_orphanSince.end();)
        it = orphans.contains(it.key()) ? std::next(it) : m_orphanSince.erase(it);
    if (orphans.isEmpty())
        return false;

    TMyQuery headers;
    headers.Connection = context.connection;
    headers.SQL = QueueStatements::archivedOrders(orphans.keys()).split(QLatin1Char('\n'));
    headers.Open();
    bool archived = false;
    for (auto it = orphans.cbegin(); it != orphans.cend(); ++it) {
        if (context.stillPrinting && !context.stillPrinting())
            break;
        const qint64 orderId = it.key();
        const qint64 since = firstSeen(m_orphanSince, orderId, now);
        const bool found = headers.Locate(QStringLiteral("res_pr_lst_id"), { orderId });
        if (!found) {
            // No order row: it may still come (a writer that sends the items first).
            if (now - since < context.emptyOrderWaitMs)
                continue;
            QStringList ids;
            for (qint64 id : it.value())
                ids.append(QString::number(id));
            WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                            QStringLiteral("Items %1 name the order %2, which is neither waiting "
                                           "nor archived after %3 s: archived unprinted")
                                .arg(ids.join(QStringLiteral(", ")))
                                .arg(orderId)
                                .arg((now - since) / 1000));
        } else {
            const QString table = text(headers, "res_pr_lst_table_name");
            const QString orderNumber = text(headers, "res_pr_lst_ord_number");
            m_order = QStringLiteral("Order No:%1 (table %2), addition").arg(orderNumber, table);
            fillHeader(headers);
            fillLines(items, orderId, true);
            setOrderVariables(*context.report, headers, true);
            fillTargets(context.defaultPrinter);
            const bool complete = printTickets(context, orderId, m_order, true);
            m_printer.clear();
            m_order.clear();
            if (!complete)
                continue;
            WriteLogSyncExec(QStringLiteral("Print Order "),
                             QStringLiteral("Table:") + table + QStringLiteral("/Order No:")
                                 + orderNumber + QStringLiteral(" (addition)"));
        }
        const QList<qint64>& done = found ? m_handled : it.value();
        if (!done.isEmpty())
            RunSQL(QueueStatements::orderItemsPrintedMark(done), false, context.connection, true);
        RunSQL(QueueStatements::orderArchiveAndPurge(), false, context.connection, true);
        markTickets(context);
        m_orphanSince.remove(orderId);
        archived = true;
    }
    return archived;
}

// The journal's entries of the tickets just archived: done.
void TOrderTickets::markTickets(const Context& context)
{
    for (const PrintJournal::Key& key : std::as_const(m_keys)) {
        m_ticketItems.remove(key.text());
        if (context.journal)
            context.journal->marked(key);
    }
}

// The queue ids of the lines the filter selects, lowest first: an addition's ticket is known by
// its first.
QList<qint64> TOrderTickets::itemsOf(const QString& filter)
{
    vtbl_inv_det_order_->SetFiltered(false);
    vtbl_inv_det_order_->SetFilter(filter);
    vtbl_inv_det_order_->SetFiltered(true);
    QList<qint64> ids;
    TField* id = vtbl_inv_det_order_->FieldByName(QStringLiteral("item_det_id"));
    for (vtbl_inv_det_order_->First(); !vtbl_inv_det_order_->Eof(); vtbl_inv_det_order_->Next())
        ids.append(id->AsLargeInt());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// When the order was placed (its row's date and time; 0 when it has none) and whether the ticket
// is an addition to it, for the template.
void TOrderTickets::setOrderVariables(ReportEngine::Report& report, TMyQuery& order, bool addition)
{
    const TField* date = order.FieldByName(QStringLiteral("res_pr_lst_date"));
    const TField* time = order.FieldByName(QStringLiteral("res_pr_lst_time"));
    QDateTime orderedAt;
    if (!date->IsNull() && date->AsDate().isValid())
        orderedAt = QDateTime(date->AsDate(), time->IsNull() ? QTime(0, 0) : time->AsTime());
    report.setVariable(QStringLiteral("OrderedAt"), dateTimeExpression(orderedAt));
    report.setVariable(QStringLiteral("IsAddition"),
                       addition ? QStringLiteral("True") : QStringLiteral("False"));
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
