#pragma once

#include "app/StatusBoard.h"
#include "printers/PaperRoll.h"
#include "queue/ArchiveRetention.h"
#include "queue/PrintJournal.h"
#include "report/engine/render/Printing.h"
#include "report/uRepTypes.h"
#include "util/FileVersion.h"
#include "util/MessageDialog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class PollTimer;
class ReportJob;
struct ReportJobOutcome;
class StatusServer;
struct StatusFeed;
class TicketReport;
class UnattendedPresenter;
class TActiveServer;
class QObject;
class TDataSet;
class TMyConnection;
class TMyQuery;
class TOrderTickets;
class TOrvelReportPreview;
class TVirtualTable;
namespace ReportEngine {
class Report;
}
namespace Printers {
class PrinterHealth;
class PrinterMap;
} // namespace Printers

// "config.ini" of the program folder, section "monitor", key "unattended": on for 1 (or true,
// yes). Unattended, no dialog ever opens: messages go to the logs and questions take their
// default answer.
bool UnattendedConfigured(const QString& folder);
// "config.ini" of the program folder, section "monitor", key "poll_interval": milliseconds between
// ticks, 250 to 60000 (a value outside is brought inside, and logged); 5000 when missing.
int PollIntervalConfigured(const QString& folder);
// "config.ini", section "monitor", key "empty_order_wait": seconds an order waits for its items
// (and items for their order row) before it is archived without a ticket, 0 to 3600; 60 when
// missing.
int EmptyOrderWaitConfigured(const QString& folder);

// The print server without a face: both connections, the queue queries, the poll, the kitchen
// tickets, the report jobs, the print journal, the printers' state and the status page. The
// window shows it (TForm_Zentaro derives from it and answers the notes below); `zentaro --service`
// runs it alone, with no widget at all.
//
// Its Qt objects (queries, tables, the poll's clock, the printers' state) are children of the
// owner given at construction, which must outlive it.
class PrintServer
{
public:
    // Unattended is forced on (a service) or read from config.ini.
    enum class Attendance { FromConfig, Unattended };
    PrintServer(QObject* owner, Attendance attendance);
    virtual ~PrintServer();
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    // Connects, takes or verifies the print lock, settles the journal, opens the lists and the
    // ticket template, and starts the status page. A failure is logged and reported; the server
    // stays up and its poll tries again.
    void startUp();
    // Starts the poll.
    void startPolling();

    TArrRepDynamicItem lv_Items_rep;
    QString lv_printer_path;
    QString lv_ParentFolder;
    std::unique_ptr<TMyConnection> FLocalConfigConnection;
    std::unique_ptr<TMyConnection> FLocalDataConnection;
    // Whether this instance prints or stands by behind another one on the same queues.
    std::unique_ptr<TActiveServer> FActiveServer;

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

    // Unattended mode: no dialog opens, messages go to the logs (and the status strip of a
    // window), and a job whose template is not in the cache waits aside instead of stopping the
    // poll.
    bool Unattended() const { return m_unattended; }
    // How long a job set aside waits before its template is looked for again (ms).
    int setAsideRetryMs = 5 * 60 * 1000;
    // The jobs set aside now, by pr_pr_id.
    QList<qint64> SetAsideJobs() const { return m_setAside.keys(); }

    // The poll's tick: kitchen orders, then every waiting report job, then the archive.
    void JvThreadTimer1Timer();
    // Settles what the journal holds open: an accepted job is marked printed; an attempt cut off
    // before its outcome is looked up in the print system, and printed again only if it never got
    // there, or set aside after PrintJournal::kMaxAttempts. Runs at start and at every tick.
    void settleJournal();
    // A report job's steps, as ReportJob takes them (a missing template is also reported here).
    bool prepare_as_report(qint64 template_id, ReportEngine::Report* rep, bool ClearRep,
                           TMyConnection* PConnection, qint64 PUserReportID);
    void FillParamters(qint64 P_pr_pr_pa_list_id);
    void FillGrid(qint64 P_pr_pr_report_id, qint64 P_pr_pr_pa_list_id,
                  const QString& P_pr_pr_db_name);
    // The driver of the last report job (null before the first).
    TOrvelReportPreview* FastReport() const;
    // Prints the waiting kitchen orders, one ticket per target printer, and archives them.
    void PrintOrders();

    // The application's error report: the message in a box (unattended, in the logs), counted.
    void ShowException(const QString& message);
    // How long a box whose error healed stays open to say so.
    static constexpr int kHealedBoxCloseMs = 5000;
    // The ticket template's path: program folder + "Reports" + delimiter + "res_order.fr3".
    QString OrderTemplatePath() const;

    // The printers ("printers.ini" of the program folder, read at construction): their state,
    // asked on a thread of its own, logged at each change.
    Printers::PrinterHealth* printerHealth = nullptr; // a child of the owner
    // A printer that tickets or jobs name: its state is kept and shown from now on.
    void watchPrinter(const QString& name);

    // The status page ("config.ini", section "status", key "listen"): what it shows, filled at
    // the end of each tick, and its server on a thread of its own (null when off or when its
    // address was taken).
    StatusBoard statusBoard;
    std::unique_ptr<StatusServer> statusServer;
    // The last documents each printer was sent, as their paper shows them (the status page's
    // /printers/<section>).
    Printers::PaperRoll paperRoll;

    // Report jobs of the last tick that their printer did not take, and no backup: job id → why,
    // with the printer ("Office": not accepting jobs). They stay pending.
    const QHash<qint64, QString>& heldJobs() const { return m_heldJobs; }

protected:
    // What a face shows of the server; nothing by default.
    // An error, already logged or shown where it happened.
    virtual void errorNoted(const QString& text);
    // The print lock was taken, verified or lost.
    virtual void activeStateNoted();
    // A tick ended: the jobs and tickets it printed; failed, and whether the database is reached.
    virtual void tickNoted(int jobs, int tickets, bool failed, bool databaseUp);
    // The journal's entries given up after attempts that never finished (their keys).
    virtual void setAsideNoted(const QStringList& keys);
    // The poll stopped at a job whose template is missing (attended only): someone restarts it.
    virtual void printingStopped();
    // Whether the lists of waiting and printed requests are shown: then they are read again
    // after each tick that changed them.
    virtual bool showsLists() const;

    void noteError(const QString& text);
    // The standby's refresh: the lists are read again.
    void reopenLists();
    QObject* owner() const { return m_owner; }

private:
    void createQueries();
    void setUpPrinters();
    void reportTickError(const QString& message);
    void logTickError(const QString& text);
    void noteDatabaseState(bool up, bool failed, const QString& reason);
    // After each tick: an open error box whose error healed says so and closes itself.
    void errorBoxTickEnded(bool failed);
    // printers.ini read again when it changed since the last tick (at the start of a tick).
    void reloadPrintersIfChanged();
    void applyPrinterMap(const Printers::PrinterMap& map);
    void openJournal();
    void runTick();
    void tickEnded(int ticketsBefore, const std::exception* error);
    // Verifies or takes the print lock; a standby instance refreshes its lists instead of
    // printing. True when this instance prints.
    bool checkActive();
    bool printReportJobs();
    bool printOneJob();
    ReportJob& reportJob();
    void noteJobHeld(qint64 id, const QString& printer, const QString& reason);
    void noteJobPrinted(qint64 id, const QString& printer, const ReportJobOutcome& outcome);
    bool isSetAside(qint64 id) const;
    int setAsideCount() const { return int(m_setAside.size()); }
    void setAside(qint64 id);
    void setAsideFailed(const PrintJournal::Entry& entry);
    void followOutcome(const PrintJournal::Entry& entry,
                       const QHash<int, ReportEngine::Printing::JobStatus>& jobs);
    void startStatusPage();
    void updateStatusBoard(bool failed);

    QObject* m_owner;
    std::unique_ptr<ReportJob> m_reportJob;
    QString m_templatePath; // the cache file of the current job's report
    bool m_unattended = false;
    int m_emptyOrderWaitS = 60;
    FileVersion m_printersVersion; // printers.ini as last read: read again when it changes
    // The error report of the poll: one box at a time, which the poll goes on under.
    std::shared_ptr<MessageDialog::Notice> m_errorBox;
    QString m_errorBoxText;
    int m_errorsUnderBox = 0;
    bool m_errorBoxHealed = false;
    bool m_errorBoxDatabase = false; // the database was out of reach when it opened
    QDateTime m_outageSince; // the database's outage began (invalid while it answers)
    QString m_outageText;
    bool m_outageReported = false;
    bool m_watchdogWatched = false; // the service manager asked for watchdog pings
    std::unique_ptr<UnattendedPresenter> m_unattendedPresenter;
    MessageDialog::Presenter* m_previousPresenter = nullptr;
    QHash<qint64, QDeadlineTimer> m_setAside; // jobs whose template was missing, until when
    int m_tickJobs = 0; // jobs printed in the running tick
    bool m_tickFailedQuietly = false; // a standby's tick failed: logged and shown, not raised
    QStringList m_failedSetAside; // journal keys given up after repeated attempts
    QSet<QString> m_heldPrinters; // printers holding report jobs (lower case), logged once
    QHash<qint64, QString> m_heldJobs; // see heldJobs()
    std::unique_ptr<ArchiveRetention> m_archiveRetention; // "[archive] keep_days", read at start
    std::unique_ptr<StatusFeed> m_statusFeed;
    QElapsedTimer m_tickClock;
};
