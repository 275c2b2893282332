#pragma once

#include "queue/PrintJournal.h"
#include "report/engine/Printing.h"
#include "report/uRepTypes.h"

#include <QWidget>

#include <memory>

class PollTimer;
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
namespace ReportEngine {
class Report;
}

// The print server's one window: the pending and executed report jobs ("General") and kitchen
// orders ("Orders"), the poll, and the operator's commands. It owns both connections, the
// queries, the memory tables, the ticket report and the current job's report.
class TForm_Zentaro : public QWidget
{
    Q_OBJECT
public:
    // Runs the start-up sequence; a failure is logged and reported, and the window still opens.
    explicit TForm_Zentaro(QWidget* parent = nullptr);
    ~TForm_Zentaro() override;

    // Fields
    TArrRepDynamicItem lv_Items_rep;
    QString lv_printer_path;
    QString lv_ParentFolder;
    std::unique_ptr<TMyConnection> FLocalConfigConnection;
    std::unique_ptr<TMyConnection> FLocalDataConnection;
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
    std::unique_ptr<ReportEngine::Report> frxrprt_order_;
    // The kitchen tickets: vtbl_res_list_, vtbl_inv_det_order_, vtbl_print_master_ and the datasets
    // frxdb_Temp_Table and frxdb_vtbl_inv_det_order_ live there.
    std::unique_ptr<TOrderTickets> OrderTickets;
    // What was handed to the print system ("print_journal.db" in the program folder): nothing
    // prints twice or never after a crash.
    std::unique_ptr<PrintJournal> Journal;

    // Controls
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

    // Operations
    void FormCreate();
    void FormShow();
    void btn_refreshClick();
    void btnRefreshOrdersClick();
    void btnEnablePrintingClick();
    void btn_CloseClick();
    void btn_delete_allClick();
    void btn_delete_all_ordersClick();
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

    // The application's error report: the message in a box owned by the window.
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
    bool printReportJobs();
    bool printOneJob();
    void setAside(const PrintJournal::Entry& entry);
    void followOutcome(const PrintJournal::Entry& entry,
                       const QHash<int, ReportEngine::Printing::JobStatus>& jobs);
    void openJournal();
    void releaseReport();
    void loadOrderTemplate();

    bool m_shown = false;
    QString m_templatePath; // the cache file of the current job's report
    QStringList m_setAside;
};
