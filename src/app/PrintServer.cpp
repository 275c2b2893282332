/*
 * Sets up and runs the print server behind the poll: the constructor decides whether dialogs may
 * appear, builds the queries, loads printers.ini into the printer map and printer health, and
 * creates the poll timer without starting it. startUp then sets the program folder, opens the
 * journal, connects to the database, takes the active role if it can and opens the lists;
 * startPolling must follow for ticks to start. PrintOrders prints order tickets through
 * TOrderTickets with a context built from these queries and connections, and reportJob serves
 * report jobs. Tick errors go to reportTickError, which keeps one non-blocking box, and
 * errorBoxTickEnded closes it once ticks succeed again.
 */
#include "app/PrintServer.h"

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "app/ServiceNotify.h"
#include "app/StatusFeed.h"
#include "app/StatusServer.h"
#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_DB.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"
#include "orders/OrderTickets.h"
#include "orders/TicketReport.h"
#include "printers/PrintOutput.h"
#include "printers/PrinterHealth.h"
#include "printers/PrinterMap.h"
#include "report/JobData.h"
#include "report/ReportJob.h"
#include "report/TemplateCache.h"
#include "report/engine/Report.h"
#include "report/engine/render/Printing.h"
#include "report/uOrvelReportDesigner.h"
#include "ui/UnattendedPresenter.h"
#include "util/Error.h"
#include "util/MessageDialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// SELECT lines: "SELECT ", one column a line ("  name," and the last without a comma), then the
// rest.
QStringList selectLines(const QStringList& columns, const QStringList& rest)
{
    // For columns {a, b} and rest {"FROM t"} this gives "SELECT ", "  a,", "  b", "FROM t"; with
    // no columns only "SELECT " precedes the rest.
    QStringList lines { QStringLiteral("SELECT ") };
    for (int i = 0; i < columns.size(); ++i)
        lines << QStringLiteral("  ") + columns.at(i)
                + (i + 1 < columns.size() ? QStringLiteral(",") : QString());
    return lines + rest;
}

// Shared by the pending and the done report-job queries; the pending one adds pr_pr_printed at the
// end.
const QStringList kReportListColumns
    = { "pr_pr_id",      "pr_pr_report_id", "pr_pr_source_type", "pr_pr_lang_id",
        "pr_pr_user_id", "pr_pr_user_name", "pr_pr_printer",     "pr_pr_computer",
        "pr_pr_db_name", "pr_pr_comment",   "pr_pr_date",        "pr_pr_time" };
// Shared by the pending and the done order queries; the done query drops res_pr_lst_printed from a
// copy of this list.
const QStringList kOrderListColumns
    = { "res_pr_lst_id",          "res_pr_lst_user_id",      "res_pr_lst_user_name",
        "res_pr_lst_pc_name",     "res_pr_lst_db_name",      "res_pr_lst_date",
        "res_pr_lst_time",        "res_pr_lst_printed",      "res_pr_lst_hall_name",
        "res_pr_lst_inv_id",      "res_pr_lst_table_id",     "res_pr_lst_table_name",
        "res_pr_lst_table_group", "res_pr_lst_captain_name", "res_pr_lst_inv_notice",
        "res_pr_lst_cust_name",   "res_pr_lst_number",       "res_pr_lst_sequence",
        "res_pr_lst_sequence_fm", "res_pr_lst_ord_number",   "res_pr_lst_reference",
        "res_pr_lst_printer_path" };
const QStringList kGridColumns = { "pr_pr_gr_id", "pr_pr_gr_list_id", "pr_pr_gr_rec_id",
                                   "pr_pr_gr_field_name", "pr_pr_gr_field_value" };

// Closing before opening makes the query run its SQL again, so the rows reflect the table as it is
// now.
void reopen(TMyQuery* query)
{
    query->Close();
    query->Open();
}

} // namespace

// True only when [monitor] unattended is present and, trimmed and lower-cased, reads 1, true or
// yes: " Yes " counts, "on", "2" or a missing key do not.
bool UnattendedConfigured(const QString& folder)
{
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("monitor"), QStringLiteral("unattended"));
    const QString text = value.value.trimmed().toLower();
    return value.found
        && (text == QLatin1String("1") || text == QLatin1String("true")
            || text == QLatin1String("yes"));
}

namespace {

// A whole number of config.ini's section "monitor": the default when missing or not a number, a
// value outside lo to hi brought inside; each correction logged.
int monitorNumber(const QString& folder, const QString& key, int fallback, int lo, int hi,
                  const QString& unit, const QString& what)
{
    // Both the key and the file are read on every call; nothing is cached.
    const IniValue value
        = ReadIniValue(folder + QStringLiteral("config.ini"), QStringLiteral("monitor"), key);
    // A missing or blank value is not logged; only a value that is present and wrong is.
    if (!value.found || value.value.trimmed().isEmpty())
        return fallback;
    bool ok = false;
    // A value such as "5s" or "2.5" fails toInt, which logs it and returns the fallback unchanged.
    const int n = value.value.trimmed().toInt(&ok);
    if (!ok) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("config.ini, [monitor] %1=%2 is not a number of %3: %4 %5 "
                                       "%6")
                            .arg(key, value.value, unit, what)
                            .arg(fallback)
                            .arg(unit));
        return fallback;
    }
    // For poll_interval=100 with lo 250 the result is 250, and the log names 100, the range 250 to
    // 60000 and the 250 used.
    const int bounded = std::clamp(n, lo, hi);
    if (bounded != n)
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("config.ini, [monitor] %1=%2 is outside %3 to %4 %5: %6 %7 "
                                       "%5")
                            .arg(key)
                            .arg(n)
                            .arg(lo)
                            .arg(hi)
                            .arg(unit, what)
                            .arg(bounded));
    return bounded;
}

} // namespace

// Default 5000 ms, kept between 250 and 60000 ms.
int PollIntervalConfigured(const QString& folder)
{
    return monitorNumber(folder, QStringLiteral("poll_interval"), 5000, 250, 60000,
                         QStringLiteral("ms"), QStringLiteral("the poll runs every"));
}

// Default 60 s, kept between 0 and 3600 s.
int EmptyOrderWaitConfigured(const QString& folder)
{
    return monitorNumber(folder, QStringLiteral("empty_order_wait"), 60, 0, 3600,
                         QStringLiteral("s"), QStringLiteral("orders wait for their items"));
}

// The presenter is swapped before any other set-up, so even a dialog raised while building queries
// or printers goes to the unattended presenter; the previous one is kept for the destructor.
PrintServer::PrintServer(QObject* owner, Attendance attendance)
    : m_owner(owner)
{
    // Read once: no dialog may open from the first moment on, start-up included.
    m_unattended
        = attendance == Attendance::Unattended || UnattendedConfigured(GetFolderUserPath());
    if (m_unattended) {
        m_unattendedPresenter = std::make_unique<UnattendedPresenter>();
        m_previousPresenter = MessageDialog::setPresenter(m_unattendedPresenter.get());
    }
    // setUpPrinters must run before any tick or report job, since both hand on printerHealth.
    createQueries();
    setUpPrinters();
    // The timer is parented to m_owner and stays disabled here; ticks start only with
    // startPolling.
    JvThreadTimer1 = new PollTimer(m_owner);
    JvThreadTimer1->setInterval(PollIntervalConfigured(GetFolderUserPath()));
    m_emptyOrderWaitS = EmptyOrderWaitConfigured(GetFolderUserPath());
    // An exception raised by the tick is caught by PollTimer, which then passes its message to
    // onError after scheduling the next tick.
    JvThreadTimer1->onTimer = [this] { JvThreadTimer1Timer(); };
    // The tick itself counted and logged the error.
    JvThreadTimer1->onError = [this](const QString& message) { reportTickError(message); };
    // How long archived entries are kept comes from the configured number of days in the user
    // folder.
    m_archiveRetention
        = std::make_unique<ArchiveRetention>(ArchiveRetention::configuredDays(GetFolderUserPath()));
    // The watchdog timer gets the poll interval and a probe that reports whether a tick is running
    // at that moment.
    m_watchdogWatched = ServiceNotify::watchdogIntervalMs() > 0;
    ServiceNotify::startWatchdogTimer(m_owner, JvThreadTimer1->interval(),
                                      [this] { return JvThreadTimer1->inTick(); });
}

PrintServer::~PrintServer()
{
    // Stopping the poll first keeps a tick from running while the members it uses are torn down.
    JvThreadTimer1->setEnabled(false);
    // A window made before this one ended keeps its own roll.
    if (PrintOutput::paperRoll() == &paperRoll)
        PrintOutput::setPaperRoll(nullptr);
    // The report job is released before the previous presenter is restored.
    m_reportJob.reset();
    // The previous presenter comes back only while ours is still installed, so one set later by
    // other code is left in place.
    if (m_unattendedPresenter && MessageDialog::presenter() == m_unattendedPresenter.get())
        MessageDialog::setPresenter(m_previousPresenter);
}

// The version is compared before anything is read, so an unchanged printers.ini costs one file
// check per call.
void PrintServer::reloadPrintersIfChanged()
{
    const QString path = GetFolderUserPath() + QStringLiteral("printers.ini");
    const FileVersion version = FileVersion::of(path);
    if (version == m_printersVersion)
        return;
    // Stored before loading: a file with problems is logged once and not tried again until it
    // changes again.
    m_printersVersion = version;
    const Printers::PrinterMap map = Printers::PrinterMap::load(path);
    if (!map.problems().isEmpty()) {
        // Half an edit, or a mistake: the printers keep working as they were until it is fixed.
        WriteLogSyncErr(QStringLiteral("Print Printers"),
                        QStringLiteral("printers.ini changed but cannot be used, so the printers "
                                       "stay as they were: ")
                            + map.problems().join(QStringLiteral(" / ")));
        return;
    }
    // Only a map without problems replaces the one in use.
    applyPrinterMap(map);
    WriteLogSyncErr(QStringLiteral("Print Printers"),
                    QStringLiteral("printers.ini was read again: %1 printers; the next tickets "
                                   "and jobs follow it")
                        .arg(map.entries().size()));
}

// Recording the version here makes the first reloadPrintersIfChanged skip the file just loaded.
void PrintServer::setUpPrinters()
{
    const QString path = GetFolderUserPath() + QStringLiteral("printers.ini");
    m_printersVersion = FileVersion::of(path);
    const Printers::PrinterMap map = Printers::PrinterMap::load(path);
    // The destructor clears this registration only while it still points at this object's roll.
    PrintOutput::setPaperRoll(&paperRoll);
    // Once per printer and note: the same picture is left out of every ticket of a template.
    auto noted = std::make_shared<QSet<QString>>();
    PrintOutput::setNoteHandler([noted](const QString& section, const QString& note) {
        const QString text = QStringLiteral("Printer [%1]: %2").arg(section, note);
        if (noted->size() < 1000 && !noted->contains(text)) {
            noted->insert(text);
            WriteLogSyncErr(QStringLiteral("Print Printer Note"), text);
        }
    });
    for (const QString& problem : map.problems())
        WriteLogSyncErr(QStringLiteral("Print Error Desc"), problem);

    // Owned by m_owner through the QObject parent, not deleted here.
    printerHealth = new Printers::PrinterHealth(m_owner);
    // Each change is logged once; "up again" only after a "down" was logged.
    auto down = std::make_shared<QSet<QString>>();
    QObject::connect(
        printerHealth, &Printers::PrinterHealth::stateChanged, m_owner,
        [this, down](const QString& name, Printers::State state, const QString& reason) {
            QString target;
            // The last row with that name supplies the target; with no match the target stays
            // empty in the message.
            for (const Printers::PrinterRow& row : printerHealth->rows()) {
                if (row.name == name)
                    target = row.target;
            }
            const QString printer = QStringLiteral("The printer \"%1\" (%2)").arg(name, target);
            if (state == Printers::State::Down) {
                down->insert(name);
                WriteLogSyncErr(QStringLiteral("Print Printer State"),
                                printer + QStringLiteral(" is down: ") + reason);
            } else if (state == Printers::State::Up && down->remove(name)) {
                WriteLogSyncErr(QStringLiteral("Print Printer State"),
                                printer + QStringLiteral(" is up again"));
            }
        });
    // Applied after the connection, so state changes caused by the first watch are already logged.
    applyPrinterMap(map);
}

// The map printing and the printers' health follow from now on; every section is watched.
void PrintServer::applyPrinterMap(const Printers::PrinterMap& map)
{
    // Printing and health get the same map, so a ticket's printer and its health state come from
    // one file version.
    PrintOutput::setPrinterMap(map);
    printerHealth->setMap(map);
    // Each entry is watched under its first name, or under its section when it has no names.
    for (const Printers::PrinterEntry& entry : map.entries())
        printerHealth->watch(entry.names.value(0, entry.section));
}

void PrintServer::watchPrinter(const QString& name)
{
    printerHealth->watch(name);
}

// Each query is parented to m_owner and named, and holds SQL only; the connection is bound in
// startUp.
void PrintServer::createQueries()
{
    auto query = [this](const char* name, const QStringList& sql) {
        auto* q = new TMyQuery(m_owner);
        q->setObjectName(QLatin1String(name));
        q->SQL = sql;
        return q;
    };
    // Report jobs still to print: those with pr_pr_printed=0.
    qry_print_proccess_list_ = query(
        "qry_print_proccess_list_",
        selectLines(kReportListColumns + QStringList { QStringLiteral("pr_pr_printed") },
                    { "FROM ", "  tbl_print_proccess_list ", "WHERE", "  pr_pr_printed=0" }));
    // The 50 most recent finished report jobs, newest first by id.
    qry_print_proccess_list_done_ = query("qry_print_proccess_list_done_",
                                          selectLines(kReportListColumns,
                                                      { "FROM ", "  tbl_print_proccess_list_done",
                                                        "ORDER BY pr_pr_id DESC", "LIMIT 50" }));
    qry_print_proccess_param = query("qry_print_proccess_param",
                                     selectLines({ "pr_pr_pa_id", "pr_pr_pa_list_id",
                                                   "pr_pr_pa_param_guid", "pr_pr_pa_param_value" },
                                                 { "FROM ", "  tbl_print_proccess_param" }));
    qry_print_proccess_grid
        = query("qry_print_proccess_grid",
                selectLines(kGridColumns, { "FROM ", "  tbl_print_proccess_grid " }));
    // Each column name of a job once; valid also under ONLY_FULL_GROUP_BY.
    qry_grid_desgin_det = query(
        "qry_grid_desgin_det",
        { "SELECT DISTINCT", "  pr_pr_gr_field_name", "FROM ", "  tbl_print_proccess_grid" });
    // Orders still to print: those with res_pr_lst_printed=0.
    qry_res_android_print_list_ = query("qry_res_android_print_list_",
                                        selectLines(kOrderListColumns,
                                                    { "FROM ", "  tbl_print_proccess_res_list",
                                                      "WHERE", "  res_pr_lst_printed=0" }));
    // The done table has no printed column, so it is removed from a copy of the shared list.
    QStringList doneColumns = kOrderListColumns;
    doneColumns.removeAll(QStringLiteral("res_pr_lst_printed"));
    qry_res_android_print_list_done_
        = query("qry_res_android_print_list_done_",
                selectLines(doneColumns,
                            { "FROM ", "  tbl_print_proccess_res_list_done",
                              "ORDER BY res_pr_lst_id DESC", "LIMIT 50" }));
    qry_res_android_print_items = query(
        "qry_res_android_print_items",
        selectLines({ "res_pr_det_id", "res_pr_det_list_id", "res_pr_det_item_id",
                      "res_pr_det_unit_id", "res_pr_det_qty_rec", "res_pr_det_item_name",
                      "res_pr_det_item_unit", "res_pr_det_item_latin", "res_pr_det_printer_id",
                      "res_pr_det_printer_path", "res_pr_det_pr_group_id", "res_pr_det_printed" },
                    { "FROM ", "  tbl_print_proccess_res_items" }));

    // The report-job lists declare typed fields: identifiers and numbers as 64-bit integers.
    for (TMyQuery* q : { qry_print_proccess_list_, qry_print_proccess_list_done_ }) {
        // Identifiers and numbers of both report-job lists are declared as 64-bit integers, text
        // columns as strings, and date and time as typed fields.
        for (const char* name : { "pr_pr_id", "pr_pr_report_id", "pr_pr_source_type",
                                  "pr_pr_lang_id", "pr_pr_user_id" })
            q->DeclareField(QLatin1String(name), TFieldType::ftLargeint);
        for (const char* name : { "pr_pr_user_name", "pr_pr_printer", "pr_pr_computer",
                                  "pr_pr_db_name", "pr_pr_comment" })
            q->DeclareField(QLatin1String(name), TFieldType::ftString);
        q->DeclareField(QStringLiteral("pr_pr_date"), TFieldType::ftDate);
        q->DeclareField(QStringLiteral("pr_pr_time"), TFieldType::ftTime);
    }

    // VirtualTable1 also serves as DataSource1; both are parented to m_owner.
    OrderTickets = std::make_unique<TOrderTickets>(m_owner);
    VirtualTable1 = new TVirtualTable(m_owner);
    VirtualTable1->setObjectName(QStringLiteral("VirtualTable1"));
    DataSource1 = VirtualTable1;
}

// Depends on lv_ParentFolder, which is empty until startUp, so earlier calls yield a path relative
// to the working folder.
QString PrintServer::OrderTemplatePath() const
{
    return lv_ParentFolder + QStringLiteral("Reports") + PathDelim()
        + QStringLiteral("res_order.fr3");
}

// Everything up to the lists sits in one try: a failure at any step skips the remaining steps but
// still starts the status page and signals ready.
void PrintServer::startUp()
{
    try {
        lv_ParentFolder = GetFolderUserPath();
        // Template failures reach noteError, so they show on the status board.
        frxrprt_order_ = std::make_unique<TicketReport>(OrderTemplatePath(), *OrderTickets);
        frxrprt_order_->onFailure = [this](const QString& message) { noteError(message); };
        // Opened before the database, so the journal exists even when the connection fails.
        openJournal();
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        FLocalConfigConnection.reset(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        // The active-instance check runs over the configuration connection.
        FActiveServer = std::make_unique<TActiveServer>(FLocalConfigConnection.get());
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        FLocalDataConnection.reset(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        // The configuration connection is pointed at db_config; both connections take the server
        // name read from the program folder.
        FLocalConfigConnection->SetDatabase(QStringLiteral("db_config"));
        FLocalConfigConnection->Server = _get_server_name(lv_ParentFolder);
        FLocalDataConnection->Server = _get_server_name(lv_ParentFolder);
        // Bound before connecting: with the server down at start the first tick after it is up
        // connects and prints.
        for (TMyQuery* q :
             { qry_print_proccess_list_done_, qry_print_proccess_list_, qry_print_proccess_param,
               qry_print_proccess_grid, qry_grid_desgin_det, qry_res_android_print_list_,
               qry_res_android_print_items, qry_res_android_print_list_done_ })
            q->Connection = FLocalConfigConnection.get();
        // If Connect throws, the queries are already bound, so a later tick can connect with them.
        FLocalConfigConnection->Connect();
        // Standing by behind another instance, the window says so from the start.
        FActiveServer->Acquire();
        // Called straight after Acquire, so the window's first state already shows whether this
        // instance prints or stands by.
        activeStateNoted();
        // What the last run left unfinished is settled by the instance that prints.
        if (FActiveServer->IsActive())
            settleJournal();
        // Opened whether active or not, so a standing-by instance still shows the lists.
        reopenLists();
        // Without the order template the default printer is not looked up and lv_printer_path
        // keeps its value.
        if (QFileInfo::exists(OrderTemplatePath())) {
            frxrprt_order_->report(); // a template that cannot be loaded is logged here
            lv_printer_path.clear();
            // A failure listing printers leaves lv_printer_path empty, which was cleared just
            // before.
            try {
                if (!ReportEngine::Printing::installedPrinters().isEmpty())
                    lv_printer_path = ReportEngine::Printing::defaultPrinter();
            } catch (...) {
                // Without a printer list the default stays unknown.
            }
        }
    } catch (const Exception& e) {
        // Logged at once; the box is deferred with a zero timeout so it opens from the event loop
        // once the window exists.
        WriteLogSyncErr(QStringLiteral("Print Error Desc OnCreate"), e.message());
        // Reported once the window is up, in the box the poll goes on under; the window opens
        // regardless.
        const QString message = e.message();
        QTimer::singleShot(0, m_owner, [this, message] {
            noteError(message);
            reportTickError(message);
        });
    }
    // Outside the try, so the status page starts even after a failed start-up.
    startStatusPage();
    // Ready once the database was tried, reached or not: a server down at start is waited for
    // by the poll, not by the service manager.
    ServiceNotify::ready();
}

// The first tick comes one full interval after this call.
void PrintServer::startPolling()
{
    JvThreadTimer1->setEnabled(true);
}

// Done lists are opened only when showsLists is true; order lists only while the order template
// exists.
void PrintServer::reopenLists()
{
    reopen(qry_print_proccess_list_);
    if (showsLists())
        reopen(qry_print_proccess_list_done_);
    if (QFileInfo::exists(OrderTemplatePath())) {
        reopen(qry_res_android_print_list_);
        if (showsLists())
            reopen(qry_res_android_print_list_done_);
    }
}

// Throws when startUp failed before FActiveServer was made. Returns true when Acquire succeeds;
// otherwise the lists are opened again so a standing-by instance shows current rows, and false is
// returned.
bool PrintServer::checkActive()
{
    if (!FActiveServer)
        throw DatabaseError(QStringLiteral("The configuration connection is not set up"));
    const bool active = FActiveServer->Acquire();
    activeStateNoted();
    if (active)
        return true;
    reopenLists();
    return false;
}

// Records the error on the status board before passing it to errorNoted.
void PrintServer::noteError(const QString& text)
{
    statusBoard.noteError(text);
    errorNoted(text);
}

// Uses MessageDialog::show, unlike the tick report, which opens a box through MessageDialog::open
// and keeps polling.
void PrintServer::ShowException(const QString& message)
{
    noteError(message);
    MessageDialog::Request request;
    request.kind = MessageDialog::Kind::Error;
    request.text = message;
    request.owner = m_owner;
    MessageDialog::show(request);
}

// The error report of a tick: a box that the poll goes on under. While one is open, further errors
// only change its last line (they are logged and counted by the tick); once the poll runs without
// an error again the box says so and closes itself.
void PrintServer::reportTickError(const QString& message)
{
    // One report for a database outage, however many polls it lasts.
    if (m_outageSince.isValid()) {
        // During an outage only its first error opens a box; later ones just raise the count while
        // one is open, and keep its text.
        if (m_outageReported) {
            if (m_errorBox && m_errorBox->isOpen())
                ++m_errorsUnderBox;
            return;
        }
        m_outageReported = true;
    }
    // The text is rebuilt from the box's first message each time: the first further error reads "1
    // more error(s) since". Clearing healed keeps a scheduled close from firing.
    if (m_errorBox && m_errorBox->isOpen()) {
        ++m_errorsUnderBox;
        m_errorBoxHealed = false;
        m_errorBox->setText(m_errorBoxText
                            + QStringLiteral("\n\n%1 more error(s) since; printing goes on, see "
                                             "qelPrintLoader.err")
                                  .arg(m_errorsUnderBox));
        return;
    }
    // An outage box shows the outage text, not the message of the error that opened it.
    m_errorBoxText = m_outageSince.isValid() ? m_outageText : message;
    m_errorsUnderBox = 0;
    m_errorBoxHealed = false;
    // Chooses the closing wording: if the configuration connection was down when the box opened, a
    // healed box says the database answers again.
    m_errorBoxDatabase = FLocalConfigConnection && !FLocalConfigConnection->Connected();
    MessageDialog::Request request;
    request.kind = MessageDialog::Kind::Error;
    request.text = m_errorBoxText;
    request.owner = m_owner;
    // Non-blocking: the call returns while the box stays open, and the tick goes on.
    m_errorBox = MessageDialog::open(request);
}

// Only the first tick without failure after the box opened acts; later successful ticks return
// while it is already marked healed.
void PrintServer::errorBoxTickEnded(bool failed)
{
    if (failed || !m_errorBox || !m_errorBox->isOpen() || m_errorBoxHealed)
        return;
    m_errorBoxHealed = true;
    m_errorBox->setText(m_errorBoxText + QStringLiteral("\n\n")
                        + (m_errorBoxDatabase ? QStringLiteral("The database answers again: ")
                                              : QStringLiteral("The poll runs without errors "
                                                               "again: "))
                        + QStringLiteral("printing goes on. This message closes in %1 s.")
                              .arg(kHealedBoxCloseMs / 1000));
    // A weak pointer, so a box closed and released meanwhile is not kept alive by the timer.
    std::weak_ptr<MessageDialog::Notice> box = m_errorBox;
    // After the delay the box closes only if it is still the current box and still healed; an
    // error in between clears healed and the box stays open.
    QTimer::singleShot(kHealedBoxCloseMs, m_owner, [this, box] {
        const auto open = box.lock();
        if (open && open == m_errorBox && m_errorBoxHealed)
            open->close();
    });
}

// These hooks do nothing here, and with showsLists false reopenLists and PrintOrders skip the done
// lists and held orders.
void PrintServer::errorNoted(const QString& /*text*/) { }
void PrintServer::activeStateNoted() { }
void PrintServer::tickNoted(int /*jobs*/, int /*tickets*/, bool /*failed*/, bool /*databaseUp*/) { }
void PrintServer::setAsideNoted(const QStringList& /*keys*/) { }
void PrintServer::printingStopped() { }
bool PrintServer::showsLists() const
{
    return false;
}

// The journal lives in the program folder, so lv_ParentFolder must be set first, as startUp does.
void PrintServer::openJournal()
{
    try {
        Journal = std::make_unique<PrintJournal>(lv_ParentFolder + PrintJournal::fileName());
    } catch (const Exception& e) {
        // Printing goes on, without the protection against crashes.
        WriteLogSyncErr(QStringLiteral("Print Error Desc OnCreate"), e.message());
        // An empty path gives a journal without a file.
        Journal = std::make_unique<PrintJournal>(QString());
    }
}

void PrintServer::PrintOrders()
{
    // The template is loaded when it first exists, again when it changes, and orders wait while it
    // cannot be loaded: an order is never archived without its tickets.
    ReportEngine::Report* report = frxrprt_order_ ? frxrprt_order_->report() : nullptr;
    // No report means no template yet or one that cannot load, so pending orders stay untouched
    // until a later tick.
    if (!report)
        return;
    try {
        TOrderTickets::Context context;
        context.connection = FLocalConfigConnection.get();
        context.pendingOrders = qry_res_android_print_list_;
        context.pendingItems = qry_res_android_print_items;
        context.doneOrders = qry_res_android_print_list_done_;
        context.report = report;
        context.defaultPrinter = lv_printer_path;
        // With no FActiveServer printing is treated as allowed; otherwise it goes on only while
        // this instance still holds the active role.
        context.stillPrinting = [this] { return !FActiveServer || FActiveServer->StillHeld(); };
        context.journal = Journal.get();
        context.health = printerHealth;
        // Seconds become milliseconds in 64 bits: the default 60 s gives 60000 ms.
        context.emptyOrderWaitMs = qint64(m_emptyOrderWaitS) * 1000;
        // A backlog prints a poll interval's worth at a time: the orders placed meanwhile go
        // first at the next tick, which comes at once, and report jobs get their turn between.
        context.budgetMs = JvThreadTimer1->interval();
        // Each ticket updates the status feed when present and records success or failure per
        // printer on the status board.
        context.onTicket = [this](const QString& printer, bool taken, const QString& reason) {
            if (m_statusFeed) {
                m_statusFeed->ticketTried = true;
                if (taken)
                    m_statusFeed->printed.start();
            }
            if (taken)
                statusBoard.notePrinted(StatusBoard::Kind::Ticket, printer);
            else
                statusBoard.noteFailed(StatusBoard::Kind::Ticket, printer, reason);
        };
        OrderTickets->PrintOrders(context);
        // The run closes the pending orders; a window shows those held for a printer, and why.
        if (showsLists() && !OrderTickets->heldOrders().isEmpty())
            qry_res_android_print_list_->Open();
    } catch (const std::exception& e) {
        // Reported by the caller as well; on an unattended server the log is the only trace of
        // why a ticket is missing.
        const auto* error = dynamic_cast<const Exception*>(&e);
        // The error is logged here and rethrown, so the tick still fails and reaches the error
        // report.
        logTickError(
            OrderTickets->FailureText(error ? error->message() : QString::fromLocal8Bit(e.what())));
        throw;
    }
}

// Built on first use from the queries and health made in the constructor; later calls reuse it.
ReportJob& PrintServer::reportJob()
{
    if (!m_reportJob) {
        ReportJob::Sources sources;
        sources.parameters = qry_print_proccess_param;
        sources.gridNames = qry_grid_desgin_det;
        sources.gridCells = qry_print_proccess_grid;
        sources.detailTable = VirtualTable1;
        sources.printerHealth = printerHealth;
        sources.owner = m_owner;
        m_reportJob = std::make_unique<ReportJob>(sources);
    }
    // The connections and the folder are set at start-up, after construction.
    ReportJob::Sources& sources = m_reportJob->sources();
    // Refreshed on every call, so a job built before startUp gets the folder and connections once
    // they exist.
    sources.programFolder = lv_ParentFolder;
    sources.config = FLocalConfigConnection.get();
    sources.data = FLocalDataConnection.get();
    return *m_reportJob;
}

TOrvelReportPreview* PrintServer::FastReport() const
{
    // Null until a report job has been built.
    return m_reportJob ? m_reportJob->driver() : nullptr;
}

bool PrintServer::prepare_as_report(qint64 template_id, ReportEngine::Report* rep, bool ClearRep,
                                    TMyConnection* PConnection, qint64 PUserReportID)
{
    // m_templatePath takes the outcome's path whether the load succeeded or not.
    const ReportJobOutcome loaded
        = reportJob().load(template_id, rep, ClearRep, PConnection, PUserReportID);
    m_templatePath = loaded.templatePath;
    // Only a missing template is reported, through a blocking box, and returns false; every other
    // outcome returns true.
    if (loaded.kind == ReportJobOutcome::Kind::TemplateMissing) {
        ShowException(loaded.reason);
        return false;
    }
    return true;
}

// Stores the parameter items of one pending job's list id in lv_Items_rep.
void PrintServer::FillParamters(qint64 P_pr_pr_pa_list_id)
{
    lv_Items_rep = reportJob().parameterItems(P_pr_pr_pa_list_id);
}

void PrintServer::FillGrid(qint64 /*P_pr_pr_report_id*/, qint64 P_pr_pr_pa_list_id,
                           const QString& /*P_pr_pr_db_name*/)
{
    // Only the list id is used: the report job fills the detail table from that list's grid rows.
    reportJob().fillDetailTable(P_pr_pr_pa_list_id);
}
