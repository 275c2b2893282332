#pragma once

#include "app/PrintServer.h"

#include <QWidget>

#include <optional>

class StatusStrip;
class TMyDBGrid;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class TDataSet;
class TField;
class PrintersView;

// The print server's one window: the pending and executed report jobs ("General") and kitchen
// orders ("Orders"), the printers, and the operator's commands, over the print server it shows.
class TForm_Zentaro : public QWidget, public PrintServer
{
    Q_OBJECT
public:
    // Runs the start-up sequence; a failure is logged and reported, and the window still opens.
    explicit TForm_Zentaro(QWidget* parent = nullptr);
    ~TForm_Zentaro() override;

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
    PrintersView* printersView = nullptr; // the Printers tab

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
    void qry_print_proccess_list_AfterOpen(TDataSet* DataSet);
    void qry_print_proccess_list_done_AfterOpen(TDataSet* DataSet);
    static void Check_Field_format(TDataSet* DataSet);
    static void ProcSetOnGetTextAutoID(TField& Sender, QString& Text, bool DisplayText);
    static void qry_print_proccess_list_done_pr_pr_source_typeGetText(TField& Sender, QString& Text,
                                                                      bool DisplayText);

protected:
    void showEvent(QShowEvent* event) override;

    void errorNoted(const QString& text) override;
    void activeStateNoted() override;
    void tickNoted(int jobs, int tickets, bool failed, bool databaseUp) override;
    void setAsideNoted(const QStringList& keys) override;
    void printingStopped() override;
    bool showsLists() const override { return true; }

private:
    void buildLayout();
    // Sizes the window to its default size, or less, and places it, frame included, inside the
    // free area of its screen.
    void fitToScreen();
    void showPrinters();
    void configureReportGrid(TMyDBGrid* grid, TMyQuery* query, bool pending);
    void configureOrderGrid(TMyDBGrid* grid, TMyQuery* query, bool executed);

    bool m_shown = false;
    std::optional<qint64> m_rePrintId; // pr_pr_id of the row the popup menu was opened on
};
