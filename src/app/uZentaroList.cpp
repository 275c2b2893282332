/*
 * Builds the print server's window on top of the PrintServer base, whose queries, timer and
 * journal it shows and drives. The constructor connects the AfterOpen handlers, builds the tabs
 * and grids, adds the Printers tab, fits the window to its screen and then runs startUp. Polling
 * starts only on the first show. The PrintServer callbacks (errors, active state, ticks, set-aside
 * keys, stopped printing) update the status strip and labels. Button and menu commands run through
 * one wrapper that shows an Exception instead of letting it escape the slot. The delete-all
 * commands clear the journal before resetting the queue tables.
 */
#include "app/uZentaroList.h"

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "orders/OrderTickets.h"
#include "printers/PrinterHealth.h"
#include "queue/QueueStatements.h"
#include "ui/DBEditBtn.h"
#include "ui/MyDBGrid.h"
#include "ui/PrintersView.h"
#include "ui/StatusStrip.h"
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
#include <QTabWidget>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

// The window's size when the screen has room for it, px.
constexpr QSize kDefaultSize(931, 589);

// A grid column: field, title, width (0: default), alignment, shown, read-only.
struct ColumnSpec
{
    const char* field;
    const char* title;
    // A width of 0 reaches AddColumn as -1.
    int width;
    Qt::Alignment align;
    bool visible = true;
    bool readOnly = false;
};

constexpr Qt::Alignment kCentre = Qt::AlignCenter;
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;

// Shared by both report grids; the pending grid adds kHeldJobColumn after these. The "#" column is
// read-only and shows the row's record number, not its pr_pr_id. Computer is hidden, and Database
// is both hidden and read-only.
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

// The pending lists' column of why a row waits for its printer ("Kitchen": paper end), over the
// row's printed flag; shown while something is held.
const ColumnSpec kHeldJobColumn = { "pr_pr_printed", "Held", 300, kLeft, false, true };
// Starts hidden; showHeld makes it visible only when the open finds at least one held entry.
const ColumnSpec kHeldOrderColumn = { "res_pr_lst_printed", "Held", 300, kLeft, false, true };

// The executed list trades width for its Date and Time columns: Hall 120 instead of 140, Printer
// 200 instead of 240. The pending list gets the Held column instead.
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
    } else {
        columns.append(kHeldOrderColumn);
    }
    return columns;
}

// Shows in field, of each row of a pending list just opened, why the row is held (from held, by
// the row's idField), and the grid's column of it while any row is.
void showHeld(TDataSet* dataSet, TMyDBGrid* grid, const char* field, const char* idField,
              std::function<QString(qint64)> held, bool anyHeld)
{
    // With no such field in the result, no text handler is installed, but the column's visibility
    // is still set below.
    if (TField* f = dataSet->FindField(QLatin1String(field))) {
        const QString id = QLatin1String(idField);
        // The cell text is looked up by the row's id when the grid asks for it. An id that held
        // does not know yields an empty cell.
        f->OnGetText = [held = std::move(held), id](TField& sender, QString& text, bool) {
            text = held(sender.DataSet()->FieldByName(id)->AsLargeInt());
        };
    }
    // Every column bound to the field, matched by name, follows anyHeld.
    for (int c = 0; c < grid->ColumnCount(); ++c) {
        if (grid->Columns(c)->FieldName() == QLatin1String(field))
            grid->Columns(c)->SetVisible(anyHeld);
    }
}

// Close then Open re-runs the query, so the grid shows the current rows.
void reopen(TMyQuery* query)
{
    query->Close();
    query->Open();
}

// A caption bar of the suite: the panel with a flat bevel, 25 px high.
TMyPanel* captionBar(const QString& caption, QWidget* parent)
{
    // Owned by parent through the Qt object tree.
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
    // All command buttons share one fixed 80×32 size.
    b->setFixedSize(80, 32);
    return b;
}

} // namespace

// The PrintServer base is constructed with this window and config-driven attendance. Its queries
// exist before buildLayout binds them to grids.
TForm_Zentaro::TForm_Zentaro(QWidget* parent)
    : QWidget(parent)
    , PrintServer(this, Attendance::FromConfig)
{
    setObjectName(QStringLiteral("Form_Zentaro"));
    setWindowTitle(QStringLiteral("Zentaro / 1.21"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(kDefaultSize);
    // Connected before any query opens; startUp runs last, in FormCreate.
    connect(qry_print_proccess_list_, &TDataSet::AfterOpen, this,
            &TForm_Zentaro::qry_print_proccess_list_AfterOpen);
    connect(qry_print_proccess_list_done_, &TDataSet::AfterOpen, this,
            &TForm_Zentaro::qry_print_proccess_list_done_AfterOpen);
    // The pending Orders list marks held tickets from OrderTickets, keyed by res_pr_lst_id.
    connect(qry_res_android_print_list_, &TDataSet::AfterOpen, this, [this](TDataSet* dataSet) {
        const QHash<qint64, QString>& held = OrderTickets->heldOrders();
        showHeld(
            dataSet, dbg_res_android_print_list_, kHeldOrderColumn.field, "res_pr_lst_id",
            [&held](qint64 id) { return held.value(id); }, !held.isEmpty());
    });
    buildLayout();
    showPrinters();
    fitToScreen();
    // Runs last, so that startUp finds every widget it reports to already built.
    FormCreate();
}

void TForm_Zentaro::fitToScreen()
{
    // A window not yet on a screen falls back to the primary one. With no screen at all, nothing
    // is changed.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame the window system draws around the window: known once it is shown; before that
    // a title bar's worth is kept free.
    QMargins frame(geometry().left() - frameGeometry().left(),
                   geometry().top() - frameGeometry().top(),
                   frameGeometry().right() - geometry().right(),
                   frameGeometry().bottom() - geometry().bottom());
    // Before the first show, the frame reads as empty, so 4, 32, 4, 4 px are reserved.
    if (!isVisible() && frame.isNull())
        frame = QMargins(4, 32, 4, 4);
    // Example: an available area of 800×600 with the reserved frame gives room 792×564, so 931×589
    // is cut to 792×564. On a 1366×728 area, the room is 1358×692 and the default size stays.
    const QSize room = area.size().shrunkBy(frame);
    // The lists and the strip give way (they scroll or clip) rather than push the window past
    // the screen's edge.
    setMinimumSize(minimumSizeHint().boundedTo(room));
    resize(size().boundedTo(room));
    // The outer rectangle is the window plus its frame, centred on the available area.
    QRect outer = QRect(QPoint(0, 0), size()).marginsAdded(frame);
    outer.moveCenter(area.center());
    // Clamped so the left edge is at least area.left and the right edge at most area.right. The +1
    // is there because QRect::right is left + width - 1.
    outer.moveLeft(qMax(area.left(), qMin(outer.left(), area.right() - outer.width() + 1)));
    outer.moveTop(qMax(area.top(), qMin(outer.top(), area.bottom() - outer.height() + 1)));
    // For a top-level widget, move() places the frame's top-left corner, which is why the frame
    // was added above.
    move(outer.topLeft());
}

TForm_Zentaro::~TForm_Zentaro() = default;

// Called after buildLayout, so Printers becomes the third tab. Its rows are filled only when
// printerHealth emits rowsChanged.
void TForm_Zentaro::showPrinters()
{
    printersView = new PrintersView(pageControl);
    pageControl->addTab(printersView, QStringLiteral("Printers"));
    connect(printerHealth, &Printers::PrinterHealth::rowsChanged, printersView,
            [this] { printersView->setRows(printerHealth->rows()); });
}

// pending adds the Held column. Report grids allow editing but neither appending nor deleting
// rows.
void TForm_Zentaro::configureReportGrid(TMyDBGrid* grid, TMyQuery* query, bool pending)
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
    addColumns(grid,
               pending ? kReportColumns + QList<ColumnSpec> { kHeldJobColumn } : kReportColumns);
    grid->SetDataSet(query);
}

// Order grids are wholly read-only and are skipped by Tab.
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
    // From top to bottom: the standby banner, the tabs (which take all spare height), and the
    // status strip.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    lbl_standby = new QLabel(this);
    lbl_standby->setObjectName(QStringLiteral("lbl_standby"));
    lbl_standby->setAlignment(Qt::AlignCenter);
    lbl_standby->setStyleSheet(QStringLiteral(
        "QLabel { background: #fff3c4; color: #6b4e00; font-weight: bold; padding: 4px; }"));
    lbl_standby->setWordWrap(true);
    // Ignored width lets a long standby text wrap instead of widening the window.
    lbl_standby->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl_standby->setVisible(false);
    outer->addWidget(lbl_standby);
    pageControl = new QTabWidget(this);
    outer->addWidget(pageControl, 1);
    statusStrip = new StatusStrip(this);
    outer->addWidget(statusStrip);

    // Each tab holds the pending grid, which takes the spare height, then the executed grid at a
    // fixed 246 px, then a 40 px button bar. The grid pointers and the bar's layout come back
    // through the references for the caller to fill.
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
    // Stays hidden until printingStopped shows it.
    btnEnablePrinting->setVisible(false);
    generalButtons->addWidget(btn_refresh);
    generalButtons->addWidget(btn_delete_all);
    generalButtons->addWidget(btnEnablePrinting);
    lbl_set_aside = new QLabel(tab_report_print);
    lbl_set_aside->setObjectName(QStringLiteral("lbl_set_aside"));
    lbl_set_aside->setStyleSheet(QStringLiteral("color: #b00000"));
    // A long list of keys is clipped here and whole in the tooltip.
    lbl_set_aside->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl_set_aside->setVisible(false);
    generalButtons->addWidget(lbl_set_aside);
    // The stretch pushes Exit to the right end of the bar.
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

    // General is added before Orders, and Printers follows later in showPrinters.
    pageControl->addTab(tab_report_print, QStringLiteral("General"));
    pageControl->addTab(tab_orders, QStringLiteral("Orders"));
    pageControl->setCurrentWidget(tab_report_print);

    // Pending report grid (true): gets the Held column.
    configureReportGrid(dbg_print_order_list_, qry_print_proccess_list_, true);
    configureReportGrid(dbg_print_order_list_done_, qry_print_proccess_list_done_, false);
    // Pending order grid (false): gets Held rather than Date and Time.
    configureOrderGrid(dbg_res_android_print_list_, qry_res_android_print_list_, false);
    configureOrderGrid(dbg_res_android_print_list_done_, qry_res_android_print_list_done_, true);

    pm_re_print = new QMenu(this);
    pm_re_print->setObjectName(QStringLiteral("pm_re_print"));
    mnuRePRint = pm_re_print->addAction(QStringLiteral("Re-Print"));
    mnuRePRint->setObjectName(QStringLiteral("mnuRePRint"));
    // Only the executed report list has the Re-Print menu.
    dbg_print_order_list_done_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbg_print_order_list_done_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                // The menu acts on the row under the pointer.
                const QModelIndex index = dbg_print_order_list_done_->indexAt(at);
                // Record numbers are one more than the view's rows: row 0 becomes RecNo 1. A click
                // below the last row leaves the current row as it was. Moving the row before popup
                // matters because popup emits aboutToShow, and pm_re_printPopup reads the current
                // row there.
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
    // aboutToShow goes through the same wrapper, so a failing read of the current row is reported
    // instead of escaping the slot.
    connect(pm_re_print, &QMenu::aboutToShow, this, command(&TForm_Zentaro::pm_re_printPopup));
}

void TForm_Zentaro::FormCreate()
{
    // The PrintServer start-up sequence.
    startUp();
}

void TForm_Zentaro::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show is acted on; later shows (after a restore, say) change nothing.
    if (!m_shown) {
        m_shown = true;
        // The frame is known now: the window is placed again with it.
        fitToScreen();
        FormShow();
    }
}

void TForm_Zentaro::FormShow()
{
    // Polling starts only once the window is shown, not in the constructor.
    startPolling();
    // Without the order template file, the Orders tab is hidden. The tab and its grids still
    // exist.
    if (!QFileInfo::exists(OrderTemplatePath()))
        pageControl->setTabVisible(pageControl->indexOf(tab_orders), false);
}

void TForm_Zentaro::errorNoted(const QString& text)
{
    // Stamped with the current time in milliseconds since the epoch.
    statusStrip->addError(text, QDateTime::currentMSecsSinceEpoch());
}

void TForm_Zentaro::activeStateNoted()
{
    // The banner shows FActiveServer's standby text while it is not active, and is hidden with an
    // empty text otherwise.
    const bool standby = !FActiveServer->IsActive();
    lbl_standby->setText(standby ? FActiveServer->StandbyText() : QString());
    lbl_standby->setVisible(standby);
}

// The status strip only sets texts that changed, so an idle tick costs a clock reading and a few
// comparisons.
void TForm_Zentaro::tickNoted(int jobs, int tickets, bool failed, bool databaseUp)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    statusStrip->addPrinted(jobs, tickets, now);
    statusStrip->setDatabaseState(databaseUp, now);
    // A failed tick still records what it printed and the database state, but is not counted as
    // completed.
    if (!failed)
        statusStrip->tickCompleted(now);
}

void TForm_Zentaro::setAsideNoted(const QStringList& keys)
{
    // Each call replaces the text with the whole list of keys it is given.
    lbl_set_aside->setText(QStringLiteral("Set aside, not printed: ")
                           + keys.join(QStringLiteral(", ")));
    lbl_set_aside->setToolTip(lbl_set_aside->text());
    lbl_set_aside->setVisible(true);
}

void TForm_Zentaro::printingStopped()
{
    // The only place that shows Start Printing again.
    btnEnablePrinting->setVisible(true);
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
    // Already running: the click does nothing.
    if (JvThreadTimer1->isEnabled())
        return;
    // Re-enables JvThreadTimer1, then hides the button until printing stops again.
    JvThreadTimer1->setEnabled(true);
    btnEnablePrinting->setVisible(false);
}

void TForm_Zentaro::btn_CloseClick()
{
    close();
}

namespace {

// Defaults to No; returns true only for Yes.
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
    // The journal first: job ids start again from 1, and an entry of an old id left behind (the
    // program stopped in between) would pass a new job off as printed. The other way round, the
    // worst is a job printed twice.
    Journal->forgetAll(PrintJournal::Kind::Job);
    // The report queue reset runs on FLocalConfigConnection. Both lists are then reopened, so the
    // window shows the emptied queue.
    RunSQL(QueueStatements::reportReset(), false, FLocalConfigConnection.get(), true);
    reopen(qry_print_proccess_list_);
    reopen(qry_print_proccess_list_done_);
    tellCompleted(this);
}

void TForm_Zentaro::btn_delete_all_ordersClick()
{
    if (!askDeletion(this))
        return;
    // The journal first, as for the jobs: order and item ids start again from 1.
    Journal->forgetAll(PrintJournal::Kind::Ticket);
    // Additions are forgotten as well as tickets, both before the order tables are reset.
    Journal->forgetAll(PrintJournal::Kind::Addition);
    RunSQL(QueueStatements::orderReset(), false, FLocalConfigConnection.get(), true);
    reopen(qry_res_android_print_list_);
    reopen(qry_res_android_print_list_done_);
    tellCompleted(this);
}

namespace {

// Empty when the list is closed or has no rows; otherwise the pr_pr_id of the current row.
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
    // With no job to note, Re-Print is greyed out.
    mnuRePRint->setEnabled(m_rePrintId.has_value());
}

void TForm_Zentaro::mnuRePRintClick()
{
    // The job noted when the menu opened; the current row only when the command came without it.
    std::optional<qint64> id = std::exchange(m_rePrintId, std::nullopt);
    // std::exchange has already cleared the note, so a later Re-Print that does not come through
    // the menu falls back to the current row.
    if (!id)
        id = currentJob(qry_print_proccess_list_done_);
    if (!id)
        return;
    // Requeues the job by its id on the local configuration connection. The lists are not reopened
    // here.
    RunSQL(QueueStatements::reportRequeue(*id), false, FLocalConfigConnection.get(), true);
}

// Handles both report lists. The text handlers are set again on every open, and the Held column is
// handled only for the pending list.
void TForm_Zentaro::qry_print_proccess_list_AfterOpen(TDataSet* DataSet)
{
    // The "#" column shows the row's record number in place of pr_pr_id.
    DataSet->FieldByName(QStringLiteral("pr_pr_id"))->OnGetText
        = &TForm_Zentaro::ProcSetOnGetTextAutoID;
    DataSet->FieldByName(QStringLiteral("pr_pr_source_type"))->OnGetText
        = &TForm_Zentaro::qry_print_proccess_list_done_pr_pr_source_typeGetText;
    Check_Field_format(DataSet);
    if (DataSet == qry_print_proccess_list_) {
        const QHash<qint64, QString>& held = heldJobs();
        showHeld(
            DataSet, dbg_print_order_list_, kHeldJobColumn.field, "pr_pr_id",
            [&held](qint64 id) { return held.value(id); }, !held.isEmpty());
    }
}

void TForm_Zentaro::qry_print_proccess_list_done_AfterOpen(TDataSet* DataSet)
{
    // The executed list gets the same handlers; the DataSet comparison inside skips the Held
    // column for it.
    qry_print_proccess_list_AfterOpen(DataSet);
}

void TForm_Zentaro::Check_Field_format(TDataSet* DataSet)
{
    // Only float, date, time and date-time fields get a display format; every other field is left
    // as it is.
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
    // Numbers the rows by the data set's record number, so the column counts rows however the ids
    // run.
    Text = QString::number(Sender.DataSet()->RecNo());
}

void TForm_Zentaro::qry_print_proccess_list_done_pr_pr_source_typeGetText(TField& Sender,
                                                                          QString& Text,
                                                                          bool /*DisplayText*/)
{
    // A null value is mapped to -1 so that it falls through to the empty text. 0 shows "Invoices",
    // 1 shows "Customized Items", and any other value shows nothing.
    const qint64 type = Sender.IsNull() ? -1 : Sender.AsLargeInt();
    Text = type == 0 ? QStringLiteral("Invoices")
        : type == 1  ? QStringLiteral("Customized Items")
                     : QString();
}
