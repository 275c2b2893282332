#include "app/uZentaroList.h"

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
#include "queue/QueueStatements.h"
#include "report/JobData.h"
#include "report/PrintOutput.h"
#include "report/PrinterHealth.h"
#include "report/PrinterMap.h"
#include "report/TemplateCache.h"
#include "report/engine/Report.h"
#include "report/engine/render/Printing.h"
#include "report/uOrvelReportDesigner.h"
#include "ui/DBEditBtn.h"
#include "ui/MyDBGrid.h"
#include "ui/PrintersView.h"
#include "ui/StatusStrip.h"
#include "ui/UnattendedPresenter.h"
#include "util/Error.h"
#include "util/MessageDialog.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {

// A grid column: field, title, width (0: default), alignment, shown, read-only.
struct ColumnSpec
{
    const char* field;
    const char* title;
    int width;
    Qt::Alignment align;
    bool visible = true;
    bool readOnly = false;
};

constexpr Qt::Alignment kCentre = Qt::AlignCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

const QList<ColumnSpec> kReportColumns = {
    { "pr_pr_id", "#", 40, kCentre, true, true },
    { "pr_pr_date", "Date", 80, kCentre },
    { "pr_pr_time", "Time", 80, kCentre },
    { "pr_pr_source_type", "Source", 140, kCentre },
    { "pr_pr_comment", "Description", 320, kLeft },
    { "pr_pr_user_name", "User", 100, kLeft },
    { "pr_pr_printer", "Printer", 120, kLeft },
    { "pr_pr_computer", "Computer", 0, kCentre, false },
    { "pr_pr_db_name", "Database", 0, kLeft, false, true },
};

QList<ColumnSpec> orderColumns(bool executed)
{
    QList<ColumnSpec> columns = {
        { "res_pr_lst_hall_name", "Hall", executed ? 120 : 140, kCentre },
        { "res_pr_lst_table_name", "Table", 80, kCentre },
        { "res_pr_lst_captain_name", "Captain", executed ? 120 : 160, kCentre },
        { "res_pr_lst_number", "Invoice No.", executed ? 70 : 80, kCentre },
        { "res_pr_lst_sequence", "Sequence", executed ? 70 : 80, kCentre },
        { "res_pr_lst_ord_number", "Order No.", executed ? 70 : 80, kCentre },
        { "res_pr_lst_printer_path", "Printer", executed ? 200 : 240, kLeft },
    };
    if (executed) {
        columns.append({ "res_pr_lst_date", "Date", 80, kLeft });
        columns.append({ "res_pr_lst_time", "Time", 80, kCentre });
    }
    return columns;
}

// SELECT lines: "SELECT ", one column a line ("  name," and the last without a comma), then the
// rest.
QStringList selectLines(const QStringList& columns, const QStringList& rest)
{
    QStringList lines { QStringLiteral("SELECT ") };
    for (int i = 0; i < columns.size(); ++i)
        lines << QStringLiteral("  ") + columns.at(i)
                + (i + 1 < columns.size() ? QStringLiteral(",") : QString());
    return lines + rest;
}

const QStringList kReportListColumns
    = { "pr_pr_id",      "pr_pr_report_id", "pr_pr_source_type", "pr_pr_lang_id",
        "pr_pr_user_id", "pr_pr_user_name", "pr_pr_printer",     "pr_pr_computer",
        "pr_pr_db_name", "pr_pr_comment",   "pr_pr_date",        "pr_pr_time" };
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

void reopen(TMyQuery* query)
{
    query->Close();
    query->Open();
}

// A caption bar of the suite: the panel with a flat bevel, 25 px high.
TMyPanel* captionBar(const QString& caption, QWidget* parent)
{
    auto* bar = new TMyPanel(parent);
    bar->SetCaption(caption);
    bar->SetBevelKind(bkFlat);
    bar->SetBevelOuter(bvNone);
    bar->setFixedHeight(25);
    return bar;
}

// Adds a grid's columns: titles, widths, alignment, hidden and read-only columns.
void addColumns(TMyDBGrid* grid, const QList<ColumnSpec>& specs)
{
    for (const ColumnSpec& spec : specs) {
        TColumn* column = grid->AddColumn(QLatin1String(spec.field), QLatin1String(spec.title),
                                          spec.width > 0 ? spec.width : -1);
        column->SetAlignment(spec.align);
        column->SetVisible(spec.visible);
        column->SetReadOnly(spec.readOnly);
    }
}

QPushButton* button(const QString& caption, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setFixedSize(80, 32);
    return b;
}

} // namespace

bool UnattendedConfigured(const QString& folder)
{
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("monitor"), QStringLiteral("unattended"));
    const QString text = value.value.trimmed().toLower();
    return value.found
        && (text == QLatin1String("1") || text == QLatin1String("true")
            || text == QLatin1String("yes"));
}

int PollIntervalConfigured(const QString& folder)
{
    constexpr int kDefault = 5000;
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("monitor"), QStringLiteral("poll_interval"));
    if (!value.found || value.value.trimmed().isEmpty())
        return kDefault;
    bool ok = false;
    const int ms = value.value.trimmed().toInt(&ok);
    if (!ok) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("config.ini, [monitor] poll_interval=%1 is not a number of "
                                       "milliseconds: the poll runs every %2 ms")
                            .arg(value.value)
                            .arg(kDefault));
        return kDefault;
    }
    const int bounded = std::clamp(ms, 250, 60000);
    if (bounded != ms)
        WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                        QStringLiteral("config.ini, [monitor] poll_interval=%1 is outside 250 to "
                                       "60000 ms: the poll runs every %2 ms")
                            .arg(ms)
                            .arg(bounded));
    return bounded;
}

TForm_Zentaro::TForm_Zentaro(QWidget* parent)
    : TForm_Zentaro(Mode::Window, parent)
{
}

TForm_Zentaro::TForm_Zentaro(Mode mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
{
    setObjectName(QStringLiteral("Form_Zentaro"));
    setWindowTitle(QStringLiteral("Zentaro / 1.21"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(931, 589);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Read once: no dialog may open from the first moment on, start-up included.
    m_unattended = mode == Mode::Service || UnattendedConfigured(GetFolderUserPath());
    if (m_unattended) {
        m_unattendedPresenter = std::make_unique<UnattendedPresenter>();
        m_previousPresenter = MessageDialog::setPresenter(m_unattendedPresenter.get());
    }
    createQueries();
    buildLayout();
    setUpPrinters();
    JvThreadTimer1 = new PollTimer(this);
    JvThreadTimer1->setInterval(PollIntervalConfigured(GetFolderUserPath()));
    JvThreadTimer1->onTimer = [this] { JvThreadTimer1Timer(); };
    // The tick itself counted the error on the status strip.
    JvThreadTimer1->onError = [this](const QString& message) {
        MessageDialog::Request request;
        request.kind = MessageDialog::Kind::Error;
        request.text = message;
        request.owner = this;
        MessageDialog::show(request);
    };
    m_archiveRetention
        = std::make_unique<ArchiveRetention>(ArchiveRetention::configuredDays(GetFolderUserPath()));
    ServiceNotify::startWatchdogTimer(this, JvThreadTimer1->interval(),
                                      [this] { return JvThreadTimer1->inTick(); });
    FormCreate();
    startStatusPage();
    if (mode == Mode::Service)
        FormShow(); // never shown: the poll starts now
}

TForm_Zentaro::~TForm_Zentaro()
{
    JvThreadTimer1->setEnabled(false);
    releaseReport();
    if (m_unattendedPresenter && MessageDialog::presenter() == m_unattendedPresenter.get())
        MessageDialog::setPresenter(m_previousPresenter);
}

void TForm_Zentaro::setUpPrinters()
{
    const Printers::PrinterMap map
        = Printers::PrinterMap::load(GetFolderUserPath() + QStringLiteral("printers.ini"));
    PrintOutput::setPrinterMap(map);
    for (const QString& problem : map.problems())
        WriteLogSyncErr(QStringLiteral("Print Error Desc"), problem);

    printerHealth = new Printers::PrinterHealth(this);
    printerHealth->setMap(map);
    printersView = new PrintersView(pageControl);
    pageControl->addTab(printersView, QStringLiteral("Printers"));
    connect(printerHealth, &Printers::PrinterHealth::rowsChanged, printersView,
            [this] { printersView->setRows(printerHealth->rows()); });
    // Each change is logged once; "up again" only after a "down" was logged.
    auto down = std::make_shared<QSet<QString>>();
    connect(printerHealth, &Printers::PrinterHealth::stateChanged, this,
            [this, down](const QString& name, Printers::State state, const QString& reason) {
                QString target;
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
    for (const Printers::PrinterEntry& entry : map.entries())
        printerHealth->watch(entry.names.value(0, entry.section));
}

void TForm_Zentaro::watchPrinter(const QString& name)
{
    printerHealth->watch(name);
}

void TForm_Zentaro::createQueries()
{
    auto query = [this](const char* name, const QStringList& sql) {
        auto* q = new TMyQuery(this);
        q->setObjectName(QLatin1String(name));
        q->SQL = sql;
        return q;
    };
    qry_print_proccess_list_ = query(
        "qry_print_proccess_list_",
        selectLines(kReportListColumns + QStringList { QStringLiteral("pr_pr_printed") },
                    { "FROM ", "  tbl_print_proccess_list ", "WHERE", "  pr_pr_printed=0" }));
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
    qry_res_android_print_list_ = query("qry_res_android_print_list_",
                                        selectLines(kOrderListColumns,
                                                    { "FROM ", "  tbl_print_proccess_res_list",
                                                      "WHERE", "  res_pr_lst_printed=0" }));
    QStringList doneColumns = kOrderListColumns;
    doneColumns.removeAll(QStringLiteral("res_pr_lst_printed"));
    qry_res_android_print_list_done_
        = query("qry_res_android_print_list_done_",
                selectLines(doneColumns,
                            { "FROM ", "  tbl_print_proccess_res_list_done",
                              "ORDER BY res_pr_lst_id DESC", "LIMIT 50" }));
    qry_res_android_print_items = query(
        "qry_res_android_print_items",
        selectLines(
            { "res_pr_det_id", "res_pr_det_list_id", "res_pr_det_item_id", "res_pr_det_unit_id",
              "res_pr_det_qty_rec", "res_pr_det_item_name", "res_pr_det_item_unit",
              "res_pr_det_item_latin", "res_pr_det_printer_id", "res_pr_det_printer_path",
              "res_pr_det_pr_group_id" },
            { "FROM ", "  tbl_print_proccess_res_items",
              "  INNER JOIN tbl_print_proccess_res_list ON (res_pr_det_list_id=res_pr_lst_id)",
              "  WHERE", "  res_pr_lst_printed=0" }));

    // The report-job lists declare typed fields: identifiers and numbers as 64-bit integers.
    for (TMyQuery* q : { qry_print_proccess_list_, qry_print_proccess_list_done_ }) {
        for (const char* name : { "pr_pr_id", "pr_pr_report_id", "pr_pr_source_type",
                                  "pr_pr_lang_id", "pr_pr_user_id" })
            q->DeclareField(QLatin1String(name), TFieldType::ftLargeint);
        for (const char* name : { "pr_pr_user_name", "pr_pr_printer", "pr_pr_computer",
                                  "pr_pr_db_name", "pr_pr_comment" })
            q->DeclareField(QLatin1String(name), TFieldType::ftString);
        q->DeclareField(QStringLiteral("pr_pr_date"), TFieldType::ftDate);
        q->DeclareField(QStringLiteral("pr_pr_time"), TFieldType::ftTime);
    }
    connect(qry_print_proccess_list_, &TDataSet::AfterOpen, this,
            &TForm_Zentaro::qry_print_proccess_list_AfterOpen);
    connect(qry_print_proccess_list_done_, &TDataSet::AfterOpen, this,
            &TForm_Zentaro::qry_print_proccess_list_done_AfterOpen);

    OrderTickets = std::make_unique<TOrderTickets>(this);
    VirtualTable1 = new TVirtualTable(this);
    VirtualTable1->setObjectName(QStringLiteral("VirtualTable1"));
    DataSource1 = VirtualTable1;
}

void TForm_Zentaro::configureReportGrid(TMyDBGrid* grid, TMyQuery* query)
{
    grid->SetOptions(dgEditing | dgTitles | dgColumnResize | dgColLines | dgTabs);
    grid->SetTitleButtons(true);
    grid->SetColor(Qt::white);
    grid->SetFixedColor(QColor(233, 233, 233));
    grid->SetAlternateRowColor(QColor(247, 247, 247));
    grid->SetRowsHeight(22);
    grid->SetTitleRowHeight(20);
    grid->SetAutoSizeRows(false);
    grid->SetAutoAppend(false);
    grid->SetCanDelete(false);
    grid->SetUseF3Search(true);
    addColumns(grid, kReportColumns);
    grid->SetDataSet(query);
}

void TForm_Zentaro::configureOrderGrid(TMyDBGrid* grid, TMyQuery* query, bool executed)
{
    grid->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines
                     | dgAlwaysShowSelection);
    grid->SetReadOnly(true);
    grid->SetTabStop(false);
    grid->SetTitleButtons(true);
    grid->SetColor(Qt::white);
    grid->SetFixedColor(QColor(233, 233, 233));
    grid->SetRowsHeight(22);
    grid->SetTitleRowHeight(22);
    grid->SetUseF3Search(true);
    addColumns(grid, orderColumns(executed));
    grid->SetDataSet(query);
}

void TForm_Zentaro::buildLayout()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    lbl_standby = new QLabel(this);
    lbl_standby->setObjectName(QStringLiteral("lbl_standby"));
    lbl_standby->setAlignment(Qt::AlignCenter);
    lbl_standby->setStyleSheet(QStringLiteral(
        "QLabel { background: #fff3c4; color: #6b4e00; font-weight: bold; padding: 4px; }"));
    lbl_standby->setVisible(false);
    outer->addWidget(lbl_standby);
    pageControl = new QTabWidget(this);
    outer->addWidget(pageControl, 1);
    statusStrip = new StatusStrip(this);
    outer->addWidget(statusStrip);

    auto makeTab = [this](const char* name, TMyDBGrid*& pending, TMyDBGrid*& executed,
                          QHBoxLayout*& buttons) {
        auto* tab = new QWidget(pageControl);
        tab->setObjectName(QLatin1String(name));
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(0);
        layout->addWidget(captionBar(QStringLiteral("Current Printing Tasks"), tab));
        pending = new TMyDBGrid(tab);
        pending->SetAlign(TAlign::alClient);
        layout->addWidget(pending, 1);
        layout->addWidget(captionBar(QStringLiteral("Executed Printing Tasks"), tab));
        executed = new TMyDBGrid(tab);
        executed->SetAlign(TAlign::alBottom);
        executed->setFixedHeight(246);
        layout->addWidget(executed);
        auto* bar = new TMyPanel(tab);
        bar->SetBevelOuter(bvNone);
        bar->SetBorderWidth(4);
        bar->SetParentColor(true);
        bar->setFixedHeight(40);
        buttons = new QHBoxLayout(bar);
        buttons->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(bar);
        return tab;
    };

    QHBoxLayout* generalButtons = nullptr;
    tab_report_print = makeTab("tab_report_print", dbg_print_order_list_,
                               dbg_print_order_list_done_, generalButtons);
    dbg_print_order_list_->setObjectName(QStringLiteral("dbg_print_order_list_"));
    dbg_print_order_list_done_->setObjectName(QStringLiteral("dbg_print_order_list_done_"));
    btn_refresh = button(QStringLiteral("Refresh"), "btn_refresh", tab_report_print);
    btn_delete_all = button(QStringLiteral("Delete All"), "btn_delete_all", tab_report_print);
    btnEnablePrinting
        = button(QStringLiteral("Start Printing"), "btnEnablePrinting", tab_report_print);
    btn_Close = button(QStringLiteral("Exit"), "btn_Close", tab_report_print);
    btnEnablePrinting->setVisible(false);
    generalButtons->addWidget(btn_refresh);
    generalButtons->addWidget(btn_delete_all);
    generalButtons->addWidget(btnEnablePrinting);
    lbl_set_aside = new QLabel(tab_report_print);
    lbl_set_aside->setObjectName(QStringLiteral("lbl_set_aside"));
    lbl_set_aside->setStyleSheet(QStringLiteral("color: #b00000"));
    lbl_set_aside->setVisible(false);
    generalButtons->addWidget(lbl_set_aside);
    generalButtons->addStretch();
    generalButtons->addWidget(btn_Close);

    QHBoxLayout* orderButtons = nullptr;
    tab_orders = makeTab("tab_orders", dbg_res_android_print_list_,
                         dbg_res_android_print_list_done_, orderButtons);
    dbg_res_android_print_list_->setObjectName(QStringLiteral("dbg_res_android_print_list_"));
    dbg_res_android_print_list_done_->setObjectName(
        QStringLiteral("dbg_res_android_print_list_done_"));
    btnRefreshOrders = button(QStringLiteral("Refresh"), "btnRefreshOrders", tab_orders);
    btn_delete_all_orders
        = button(QStringLiteral("Delete All"), "btn_delete_all_orders", tab_orders);
    PngBitBtn2 = button(QStringLiteral("Exit"), "PngBitBtn2", tab_orders);
    orderButtons->addWidget(btnRefreshOrders);
    orderButtons->addWidget(btn_delete_all_orders);
    orderButtons->addStretch();
    orderButtons->addWidget(PngBitBtn2);

    pageControl->addTab(tab_report_print, QStringLiteral("General"));
    pageControl->addTab(tab_orders, QStringLiteral("Orders"));
    pageControl->setCurrentWidget(tab_report_print);

    configureReportGrid(dbg_print_order_list_, qry_print_proccess_list_);
    configureReportGrid(dbg_print_order_list_done_, qry_print_proccess_list_done_);
    configureOrderGrid(dbg_res_android_print_list_, qry_res_android_print_list_, false);
    configureOrderGrid(dbg_res_android_print_list_done_, qry_res_android_print_list_done_, true);

    pm_re_print = new QMenu(this);
    pm_re_print->setObjectName(QStringLiteral("pm_re_print"));
    mnuRePRint = pm_re_print->addAction(QStringLiteral("Re-Print"));
    mnuRePRint->setObjectName(QStringLiteral("mnuRePRint"));
    dbg_print_order_list_done_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbg_print_order_list_done_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // The menu acts on the row under the pointer.
                const QModelIndex index = dbg_print_order_list_done_->indexAt(at);
                if (index.isValid() && qry_print_proccess_list_done_->Active())
                    qry_print_proccess_list_done_->SetRecNo(index.row() + 1);
                pm_re_print->popup(dbg_print_order_list_done_->viewport()->mapToGlobal(at));
            });

    // Commands: an error of a command reaches the error report; nothing is logged.
    auto command = [this](void (TForm_Zentaro::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const Exception& e) {
                ShowException(e.message());
            }
        };
    };
    connect(btn_refresh, &QPushButton::clicked, this, command(&TForm_Zentaro::btn_refreshClick));
    connect(btnRefreshOrders, &QPushButton::clicked, this,
            command(&TForm_Zentaro::btnRefreshOrdersClick));
    connect(btnEnablePrinting, &QPushButton::clicked, this,
            command(&TForm_Zentaro::btnEnablePrintingClick));
    connect(btn_Close, &QPushButton::clicked, this, command(&TForm_Zentaro::btn_CloseClick));
    connect(PngBitBtn2, &QPushButton::clicked, this, command(&TForm_Zentaro::btn_CloseClick));
    connect(btn_delete_all, &QPushButton::clicked, this,
            command(&TForm_Zentaro::btn_delete_allClick));
    connect(btn_delete_all_orders, &QPushButton::clicked, this,
            command(&TForm_Zentaro::btn_delete_all_ordersClick));
    connect(mnuRePRint, &QAction::triggered, this, command(&TForm_Zentaro::mnuRePRintClick));
    connect(pm_re_print, &QMenu::aboutToShow, this, command(&TForm_Zentaro::pm_re_printPopup));
}

QString TForm_Zentaro::OrderTemplatePath() const
{
    return lv_ParentFolder + QStringLiteral("Reports") + PathDelim()
        + QStringLiteral("res_order.fr3");
}

void TForm_Zentaro::FormCreate()
{
    try {
        lv_ParentFolder = GetFolderUserPath();
        frxrprt_order_ = std::make_unique<TicketReport>(OrderTemplatePath(), *OrderTickets);
        frxrprt_order_->onFailure = [this](const QString& message) { noteError(message); };
        openJournal();
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        FLocalConfigConnection.reset(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        FActiveServer = std::make_unique<TActiveServer>(FLocalConfigConnection.get());
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        FLocalDataConnection.reset(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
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
        FLocalConfigConnection->Connect();
        // Standing by behind another instance, the window says so from the start.
        FActiveServer->Acquire();
        showActiveState();
        // What the last run left unfinished is settled by the instance that prints.
        if (FActiveServer->IsActive())
            settleJournal();
        reopen(qry_print_proccess_list_);
        reopen(qry_print_proccess_list_done_);
        if (QFileInfo::exists(OrderTemplatePath())) {
            reopen(qry_res_android_print_list_);
            reopen(qry_res_android_print_list_done_);
            frxrprt_order_->report(); // a template that cannot be loaded is logged here
            lv_printer_path.clear();
            try {
                if (!ReportEngine::Printing::installedPrinters().isEmpty())
                    lv_printer_path = ReportEngine::Printing::defaultPrinter();
            } catch (...) {
                // Without a printer list the default stays unknown.
            }
        }
    } catch (const Exception& e) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc OnCreate"), e.message());
        // Reported once the window is up; the window opens regardless.
        const QString message = e.message();
        QTimer::singleShot(0, this, [this, message] { ShowException(message); });
    }
    // Ready once the database was tried, reached or not: a server down at start is waited for
    // by the poll, not by the service manager.
    ServiceNotify::ready();
}

void TForm_Zentaro::openJournal()
{
    try {
        Journal = std::make_unique<PrintJournal>(lv_ParentFolder + PrintJournal::fileName());
    } catch (const Exception& e) {
        // Printing goes on, without the protection against crashes.
        WriteLogSyncErr(QStringLiteral("Print Error Desc OnCreate"), e.message());
        Journal = std::make_unique<PrintJournal>(QString());
    }
}

void TForm_Zentaro::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TForm_Zentaro::FormShow()
{
    JvThreadTimer1->setEnabled(true);
    if (!QFileInfo::exists(OrderTemplatePath()))
        pageControl->setTabVisible(pageControl->indexOf(tab_orders), false);
}

void TForm_Zentaro::noteError(const QString& text)
{
    statusStrip->addError(text, QDateTime::currentMSecsSinceEpoch());
    statusBoard.noteError(text);
}

bool TForm_Zentaro::checkActive()
{
    if (!FActiveServer)
        throw DatabaseError(QStringLiteral("The configuration connection is not set up"));
    const bool active = FActiveServer->Acquire();
    showActiveState();
    if (active)
        return true;
    reopen(qry_print_proccess_list_);
    reopen(qry_print_proccess_list_done_);
    if (QFileInfo::exists(OrderTemplatePath())) {
        reopen(qry_res_android_print_list_);
        reopen(qry_res_android_print_list_done_);
    }
    return false;
}

void TForm_Zentaro::showActiveState()
{
    const bool standby = !FActiveServer->IsActive();
    lbl_standby->setText(standby ? FActiveServer->StandbyText() : QString());
    lbl_standby->setVisible(standby);
}

void TForm_Zentaro::ShowException(const QString& message)
{
    noteError(message);
    MessageDialog::Request request;
    request.kind = MessageDialog::Kind::Error;
    request.text = message;
    request.owner = this;
    MessageDialog::show(request);
}

void TForm_Zentaro::btn_refreshClick()
{
    reopen(qry_print_proccess_list_);
    reopen(qry_print_proccess_list_done_);
}

void TForm_Zentaro::btnRefreshOrdersClick()
{
    reopen(qry_res_android_print_list_);
    reopen(qry_res_android_print_list_done_);
}

void TForm_Zentaro::btnEnablePrintingClick()
{
    if (JvThreadTimer1->isEnabled())
        return;
    JvThreadTimer1->setEnabled(true);
    btnEnablePrinting->setVisible(false);
}

void TForm_Zentaro::btn_CloseClick()
{
    close();
}

namespace {

bool askDeletion(QObject* owner)
{
    MessageDialog::Request question;
    question.kind = MessageDialog::Kind::Warning;
    question.text = QStringLiteral("Do you want to continue deletion process?");
    question.buttons = MessageDialog::Yes | MessageDialog::No;
    question.defaultButton = MessageDialog::No;
    question.owner = owner;
    return MessageDialog::show(question) == MessageDialog::Yes;
}

void tellCompleted(QObject* owner)
{
    MessageDialog::Request done;
    done.kind = MessageDialog::Kind::Information;
    done.text = QStringLiteral("Process completed successfully.");
    done.owner = owner;
    MessageDialog::show(done);
}

} // namespace

void TForm_Zentaro::btn_delete_allClick()
{
    if (!askDeletion(this))
        return;
    RunSQL(QueueStatements::reportReset(), false, FLocalConfigConnection.get(), true);
    Journal->forgetAll(PrintJournal::Kind::Job); // job ids start again from 1
    reopen(qry_print_proccess_list_);
    reopen(qry_print_proccess_list_done_);
    tellCompleted(this);
}

void TForm_Zentaro::btn_delete_all_ordersClick()
{
    if (!askDeletion(this))
        return;
    RunSQL(QueueStatements::orderReset(), false, FLocalConfigConnection.get(), true);
    Journal->forgetAll(PrintJournal::Kind::Ticket); // order ids start again from 1
    reopen(qry_res_android_print_list_);
    reopen(qry_res_android_print_list_done_);
    tellCompleted(this);
}

namespace {

std::optional<qint64> currentJob(TMyQuery* list)
{
    if (!list->Active() || list->IsEmpty())
        return std::nullopt;
    return list->FieldByName(QStringLiteral("pr_pr_id"))->AsLargeInt();
}

} // namespace

void TForm_Zentaro::pm_re_printPopup()
{
    m_rePrintId = currentJob(qry_print_proccess_list_done_);
    mnuRePRint->setEnabled(m_rePrintId.has_value());
}

void TForm_Zentaro::mnuRePRintClick()
{
    // The job noted when the menu opened; the current row only when the command came without it.
    std::optional<qint64> id = std::exchange(m_rePrintId, std::nullopt);
    if (!id)
        id = currentJob(qry_print_proccess_list_done_);
    if (!id)
        return;
    RunSQL(QueueStatements::reportRequeue(*id), false, FLocalConfigConnection.get(), true);
}

void TForm_Zentaro::qry_print_proccess_list_AfterOpen(TDataSet* DataSet)
{
    DataSet->FieldByName(QStringLiteral("pr_pr_id"))->OnGetText
        = &TForm_Zentaro::ProcSetOnGetTextAutoID;
    DataSet->FieldByName(QStringLiteral("pr_pr_source_type"))->OnGetText
        = &TForm_Zentaro::qry_print_proccess_list_done_pr_pr_source_typeGetText;
    Check_Field_format(DataSet);
}

void TForm_Zentaro::qry_print_proccess_list_done_AfterOpen(TDataSet* DataSet)
{
    qry_print_proccess_list_AfterOpen(DataSet);
}

void TForm_Zentaro::Check_Field_format(TDataSet* DataSet)
{
    for (int i = 0; i < DataSet->FieldCount(); ++i) {
        TField* field = DataSet->Fields(i);
        switch (field->DataType()) {
        case TFieldType::ftFloat:
            field->DisplayFormat = QStringLiteral("0.00");
            break;
        case TFieldType::ftDate:
            field->DisplayFormat = QStringLiteral("yyyy-MM-dd");
            break;
        case TFieldType::ftTime:
            field->DisplayFormat = QStringLiteral("HH:NN");
            break;
        case TFieldType::ftDateTime:
            field->DisplayFormat = QStringLiteral("yyyy-MM-dd (HH:NN)");
            break;
        default:
            break;
        }
    }
}

void TForm_Zentaro::ProcSetOnGetTextAutoID(TField& Sender, QString& Text, bool /*DisplayText*/)
{
    Text = QString::number(Sender.DataSet()->RecNo());
}

void TForm_Zentaro::qry_print_proccess_list_done_pr_pr_source_typeGetText(TField& Sender,
                                                                          QString& Text,
                                                                          bool /*DisplayText*/)
{
    const qint64 type = Sender.IsNull() ? -1 : Sender.AsLargeInt();
    Text = type == 0 ? QStringLiteral("Invoices")
        : type == 1  ? QStringLiteral("Customized Items")
                     : QString();
}

void TForm_Zentaro::PrintOrders()
{
    // The template is loaded when it first exists, again when it changes, and orders wait while it
    // cannot be loaded: an order is never archived without its tickets.
    ReportEngine::Report* report = frxrprt_order_ ? frxrprt_order_->report() : nullptr;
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
        context.stillPrinting = [this] { return !FActiveServer || FActiveServer->StillHeld(); };
        context.journal = Journal.get();
        context.health = printerHealth;
        context.onTicket = [this](const QString& printer, bool taken, const QString& reason) {
            if (m_statusFeed)
                m_statusFeed->ticketTried = true;
            if (taken)
                statusBoard.notePrinted(StatusBoard::Kind::Ticket, printer);
            else
                statusBoard.noteFailed(StatusBoard::Kind::Ticket, printer, reason);
        };
        OrderTickets->PrintOrders(context);
    } catch (const std::exception& e) {
        // Reported by the caller as well; on an unattended server the log is the only trace of
        // why a ticket is missing.
        const auto* error = dynamic_cast<const Exception*>(&e);
        WriteLogSyncErr(
            QStringLiteral("Print Error Desc"),
            OrderTickets->FailureText(error ? error->message() : QString::fromLocal8Bit(e.what())));
        throw;
    }
}

void TForm_Zentaro::releaseReport()
{
    delete FastReport;
    FastReport = nullptr;
}

bool TForm_Zentaro::prepare_as_report(qint64 template_id, ReportEngine::Report* rep, bool ClearRep,
                                      TMyConnection* PConnection, qint64 PUserReportID)
{
    m_templatePath.clear();
    if (ClearRep)
        releaseReport();
    if (template_id == 0 && ClearRep) {
        FastReport = new TOrvelReportPreview(QString(), this);
        ShowException(QStringLiteral("Report not found: 0"));
        return false;
    }
    const QVariant revision
        = MyQryGetValue({ QStringLiteral("SELECT r_update FROM tbl_reports_list WHERE r_id = ")
                          + QString::number(template_id) },
                        0, false, PConnection);
    bool ok = false;
    const qint64 r_update = revision.toLongLong(&ok);
    if (!ok)
        throw ConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(revision.toString()));
    const QString path = PConnection
        ? ReportCacheFileName(lv_ParentFolder, PUserReportID, PConnection->Database(), template_id,
                              r_update)
        : ReportCacheFileName(lv_ParentFolder, databaseinfo.UserReportID, databaseinfo.Database,
                              template_id, r_update);
    m_templatePath = path;
    if (!QFileInfo(path).isFile()) {
        ShowException(QStringLiteral("File not found:") + QStringLiteral("\n\r") + path);
        return false;
    }
    if (FastReport && !ClearRep) {
        FastReport->LoadTemplate(path, rep);
        return true;
    }
    FastReport = new TOrvelReportPreview(path, this);
    return true;
}

void TForm_Zentaro::FillParamters(qint64 P_pr_pr_pa_list_id)
{
    lv_Items_rep = JobData::ParameterItems(*qry_print_proccess_param, P_pr_pr_pa_list_id);
}

void TForm_Zentaro::FillGrid(qint64 /*P_pr_pr_report_id*/, qint64 P_pr_pr_pa_list_id,
                             const QString& /*P_pr_pr_db_name*/)
{
    JobData::FillDetailTable(*VirtualTable1, *qry_grid_desgin_det, *qry_print_proccess_grid,
                             P_pr_pr_pa_list_id);
}
