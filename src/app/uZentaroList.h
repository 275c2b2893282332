#pragma once

#include "app/StatusBoard.h"
#include "queue/ArchiveRetention.h"
#include "queue/PrintJournal.h"
#include "report/engine/render/Printing.h"
#include "report/uRepTypes.h"
#include "util/MessageDialog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class PollTimer;
class StatusServer;
struct StatusFeed;
class StatusStrip;
class TicketReport;
class UnattendedPresenter;
class TActiveServer;
class TMyDBGrid;
class TMyPanel;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class TDataSet;
class TField;
class TMyConnection;
class TMyQuery;
class TOrderTickets;
class TOrvelReportPreview;
class TVirtualTable;
class PrintersView;
namespace ReportEngine {
class Report;
}
namespace Printers {
class PrinterHealth;
}

// "config.ini" of the program folder, section "monitor", key "unattended": on for 1 (or true,
// yes). Unattended, no dialog ever opens: messages go to the logs and questions take their
// default answer.
bool UnattendedConfigured(const QString& folder);
// "config.ini" of the program folder, section "monitor", key "poll_interval": milliseconds between
// ticks, 250 to 60000 (a value outside is brought inside, and logged); 5000 when missing.
int PollIntervalConfigured(const QString& folder);

// The print server's one window: the pending and executed report jobs ("General") and kitchen
// orders ("Orders"), the poll, and the operator's commands. It owns both connections, the
// queries, the memory tables, the ticket report and the current job's report.
class TForm_Zentaro : public QWidget
{
    Q_OBJECT
public:
    // Runs the start-up sequence; a failure is logged and reported, and the window still opens.
    explicit TForm_Zentaro(QWidget* parent = nullptr);
    // How the program runs: Window, or Service — no window is ever shown, the poll starts at
    // once, and it is unattended whatever config.ini says.
    enum class Mode { Window, Service };
    explicit TForm_Zentaro(Mode mode, QWidget* parent = nullptr);
    Mode RunMode() const { return m_mode; }
    ~TForm_Zentaro() override;

    // Fields
    TArrRepDynamicItem lv_Items_rep;
    QString lv_printer_path;
    QString lv_ParentFolder;
    std::unique_ptr<TMyConnection> FLocalConfigConnection;
    std::unique_ptr<TMyConnection> FLocalDataConnection;
    // Whether this instance prints or stands by behind another one on the same queues.
    std::unique_ptr<TActiveServer> FActiveServer;
    TOrvelReportPreview* FastReport = nullptr;

    // Queries and memory tables
    TMyQuery* qry_print_proccess_list_;
    TMyQuery* qry_print_proccess_list_done_;
    TMyQuery* qry_print_proccess_param;
    TMyQuery* qry_print_proccess_grid;
    TMyQuery* qry_grid_desgin_det;
    TMyQuery* qry_res_android_print_list_;
    TMyQuery* qry_res_android_print_list_done_;
    TMyQuery* qry_res_android_print_items;
    TVirtualTable* VirtualTable1;
    TDataSet* DataSource1; // the data source handed to every job's report: VirtualTable1
    PollTimer* JvThreadTimer1;
    // The kitchen ticket's report, loaded again whenever its template file changes.
    std::unique_ptr<TicketReport> frxrprt_order_;
    // The kitchen tickets: vtbl_res_list_, vtbl_inv_det_order_, vtbl_print_master_ and the datasets
    // frxdb_Temp_Table and frxdb_vtbl_inv_det_order_ live there.
    std::unique_ptr<TOrderTickets> OrderTickets;
    // What was handed to the print system ("print_journal.db" in the program folder): nothing
    // prints twice or never after a crash.
    std::unique_ptr<PrintJournal> Journal;

    // Controls
    QLabel* lbl_standby; // shown while another instance prints
    QTabWidget* pageControl;
    QWidget* tab_report_print;
    QWidget* tab_orders;
    TMyDBGrid* dbg_print_order_list_;
    TMyDBGrid* dbg_print_order_list_done_;
    TMyDBGrid* dbg_res_android_print_list_;
    TMyDBGrid* dbg_res_android_print_list_done_;
    QPushButton* btn_refresh;
    QPushButton* btn_delete_all;
    QPushButton* btnEnablePrinting;
    QLabel* lbl_set_aside; // the jobs and tickets given up on after attempts that never finished
    QPushButton* btn_Close;
    QPushButton* btnRefreshOrders;
    QPushButton* btn_delete_all_orders;
    QPushButton* PngBitBtn2;
    QMenu* pm_re_print;
    QAction* mnuRePRint;
    StatusStrip* statusStrip;

    // Unattended mode ("config.ini", section "monitor", key "unattended", read when the window is
    // made): no dialog opens, messages go to the logs and the status strip, and a job whose
    // template is not in the cache waits aside instead of stopping the poll.
    bool Unattended() const { return m_unattended; }
    // How long a job set aside waits before its template is looked for again (ms).
    int setAsideRetryMs = 5 * 60 * 1000;
    // The jobs set aside now, by pr_pr_id.
    QList<qint64> SetAsideJobs() const { return m_setAside.keys(); }

    // Operations
    void FormCreate();
    void FormShow();
    void btn_refreshClick();
    void btnRefreshOrdersClick();
    void btnEnablePrintingClick();
    void btn_CloseClick();
    void btn_delete_allClick();
    void btn_delete_all_ordersClick();
    // Notes the job of the executed list's current row as the menu opens: Re-Print requeues that
    // job even when a tick re-opens the list while the menu is open.
    void pm_re_printPopup();
    void mnuRePRintClick();
    void JvThreadTimer1Timer();
    // Settles what the journal holds open: an accepted job is marked printed; an attempt cut off
    // before its outcome is looked up in the print system, and printed again only if it never got
    // there, or set aside after PrintJournal::kMaxAttempts. Runs at start and at every tick.
    void settleJournal();
    void qry_print_proccess_list_AfterOpen(TDataSet* DataSet);
    void qry_print_proccess_list_done_AfterOpen(TDataSet* DataSet);
    static void Check_Field_format(TDataSet* DataSet);
    static void ProcSetOnGetTextAutoID(TField& Sender, QString& Text, bool DisplayText);
    static void qry_print_proccess_list_done_pr_pr_source_typeGetText(TField& Sender, QString& Text,
                                                                      bool DisplayText);

    bool prepare_as_report(qint64 template_id, ReportEngine::Report* rep, bool ClearRep,
                           TMyConnection* PConnection, qint64 PUserReportID);
    void FillParamters(qint64 P_pr_pr_pa_list_id);
    void FillGrid(qint64 P_pr_pr_report_id, qint64 P_pr_pr_pa_list_id,
                  const QString& P_pr_pr_db_name);
    // Prints the waiting kitchen orders, one ticket per target printer, and archives them.
    void PrintOrders();

    // The application's error report: the message in a box owned by the window (in unattended
    // mode, in the logs), counted on the status strip.
    void ShowException(const QString& message);
    // The ticket template's path: program folder + "Reports" + delimiter + "res_order.fr3".
    QString OrderTemplatePath() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void createQueries();
    void configureReportGrid(TMyDBGrid* grid, TMyQuery* query);
    void configureOrderGrid(TMyDBGrid* grid, TMyQuery* query, bool executed);
    void runTick();
    void tickEnded(int ticketsBefore, const std::exception* error);
    // Verifies or takes the print lock and shows the result; a standby instance refreshes its
    // lists instead of printing. True when this instance prints.
    bool checkActive();
    void showActiveState();
    bool printReportJobs();
    bool printOneJob();
    void noteJobHeld(qint64 id, const QString& printer, const QString& reason);
    void noteJobPrinted(qint64 id, const QString& printer);
    bool isSetAside(qint64 id) const;
    void setAside(qint64 id);
    void setAsideFailed(const PrintJournal::Entry& entry);
    void followOutcome(const PrintJournal::Entry& entry,
                       const QHash<int, ReportEngine::Printing::JobStatus>& jobs);
    void openJournal();
    void releaseReport();
    // Counts an error on the status strip (already logged or shown where it happened).
    void noteError(const QString& text);

    bool m_shown = false;
    QString m_templatePath; // the cache file of the current job's report
    std::optional<qint64> m_rePrintId; // pr_pr_id of the row the popup menu was opened on
    bool m_unattended = false;
    Mode m_mode = Mode::Window;
    std::unique_ptr<UnattendedPresenter> m_unattendedPresenter;
    MessageDialog::Presenter* m_previousPresenter = nullptr;
    QHash<qint64, QDeadlineTimer> m_setAside; // jobs whose template was missing, until when
    int m_tickJobs = 0; // jobs printed in the running tick
    bool m_tickFailedQuietly = false; // a standby's tick failed: logged and shown, not raised
    QStringList m_failedSetAside; // journal keys given up after repeated attempts
    QSet<QString> m_heldPrinters; // printers holding report jobs (lower case), logged once
    std::unique_ptr<ArchiveRetention> m_archiveRetention; // "[archive] keep_days", read at start

    // The printers ("printers.ini" of the program folder, read when the window is made): their
    // state, kept by printerHealth, in the Printers tab and in the log at each change.
public:
    Printers::PrinterHealth* printerHealth = nullptr; // a child of the window
    PrintersView* printersView = nullptr;
    // A printer that tickets or jobs name: its state is kept and shown from now on.
    void watchPrinter(const QString& name);

private:
    void setUpPrinters();

    // The status page ("config.ini", section "status", key "listen"): what it shows, filled at
    // the end of each tick, and its server on a thread of its own (null when off or when its
    // address was taken).
public:
    StatusBoard statusBoard;
    std::unique_ptr<StatusServer> statusServer;

private:
    void startStatusPage();
    void updateStatusBoard(bool failed);
    std::unique_ptr<StatusFeed> m_statusFeed;
    QElapsedTimer m_tickClock;
};
