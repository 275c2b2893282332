// The status page of the window: started with it, and filled at the end of each tick.

#include "app/StatusFeed.h"

#include "app/ActiveServer.h"
#include "app/PollTimer.h"
#include "app/PrintServer.h"
#include "app/StatusServer.h"
#include "db/DataSet.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "printers/PrintOutput.h"
#include "printers/PrinterHealth.h"
#include "util/Error.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

QueueAge::QueueAge(const QString& idField, const QString& dateField, const QString& timeField)
    : m_id(idField)
    , m_date(dateField)
    , m_time(timeField)
{ }

StatusBoard::Queue QueueAge::measure(const TDataSet& list, const QDateTime& now)
{
    StatusBoard::Queue queue;
    if (!list.Active()) {
        m_firstSeen.clear();
        return queue;
    }
    const TField* id = list.FindField(m_id);
    const TField* date = list.FindField(m_date);
    const TField* time = list.FindField(m_time);
    QHash<qint64, QDateTime> seen;
    QDateTime oldest;
    queue.waiting = list.RecordCount();
    for (int recNo = 1; recNo <= queue.waiting; ++recNo) {
        const TDataSet::RecordScope record(list, recNo);
        QDateTime at;
        if (date && !date->IsNull())
            at = QDateTime(date->AsDate(), time && !time->IsNull() ? time->AsTime() : QTime(0, 0));
        if (!at.isValid() && id) {
            const qint64 key = id->AsLargeInt();
            at = m_firstSeen.value(key, now);
            seen.insert(key, at);
        }
        if (at.isValid() && (!oldest.isValid() || at < oldest))
            oldest = at;
    }
    m_firstSeen = seen; // rows gone from the list are forgotten
    if (oldest.isValid())
        queue.oldestAgeSeconds = std::max<qint64>(0, oldest.secsTo(now));
    return queue;
}

StatusFeed::StatusFeed(TMyConnection* connection)
{
    waitingOrders.Connection = connection;
    waitingOrders.SQL = QStringList { QStringLiteral("SELECT res_pr_lst_id, res_pr_lst_date, "
                                                     "res_pr_lst_time"),
                                      QStringLiteral("FROM tbl_print_proccess_res_list"),
                                      QStringLiteral("WHERE res_pr_lst_printed=0") };
    // The request's date: the archive keeps no time of printing. Both tables are kept short by
    // the archive's retention.
    archivedToday.Connection = connection;
    archivedToday.SQL
        = QStringList { QStringLiteral("SELECT CURDATE() AS today,"),
                        QStringLiteral("(SELECT COUNT(*) FROM tbl_print_proccess_list_done"),
                        QStringLiteral(" WHERE pr_pr_date=CURDATE()) AS jobs,"),
                        QStringLiteral("(SELECT COUNT(*) FROM tbl_print_proccess_res_list_done"),
                        QStringLiteral(" WHERE res_pr_lst_date=CURDATE()) AS orders") };
}

bool StatusFeed::countArchiveNow() const
{
    if (!archiveCounted.isValid() || archiveCounted.hasExpired(kArchiveCountMs))
        return true;
    return printed.isValid() && !printed.hasExpired(kArchiveCountMs)
        && archiveCounted.hasExpired(kBusyCountMs);
}

void PrintServer::startStatusPage()
{
    statusBoard.setPollInterval(JvThreadTimer1->interval());
    updateStatusBoard(!FLocalConfigConnection || !FLocalConfigConnection->Connected());
    const StatusListen listen = StatusListenConfigured(GetFolderUserPath());
    if (!listen.enabled)
        return;
    statusServer = std::make_unique<StatusServer>(statusBoard, &paperRoll);
    statusServer->requireToken(listen.token, listen.metricsOpen);
    QString why;
    if (statusServer->start(listen.address, listen.port, &why))
        return;
    // Printing goes on without the page.
    WriteLogSyncErr(QStringLiteral("Print Error Desc"),
                    QStringLiteral("The status page cannot listen on %1 port %2: %3. The program "
                                   "goes on without it")
                        .arg(listen.address.toString())
                        .arg(listen.port)
                        .arg(why));
    statusServer.reset();
}

void PrintServer::updateStatusBoard(bool failed)
{
    if (!m_statusFeed)
        m_statusFeed = std::make_unique<StatusFeed>(FLocalConfigConnection.get());
    if (!FActiveServer)
        statusBoard.setRole(StatusBoard::Role::Unknown);
    else if (FActiveServer->IsActive())
        statusBoard.setRole(StatusBoard::Role::Active);
    else if (FActiveServer->StandingBy())
        statusBoard.setRole(StatusBoard::Role::Standby, FActiveServer->Holder());
    else
        statusBoard.setRole(StatusBoard::Role::Unknown);
    // A lost or refused connection leaves it closed; any other error leaves it open.
    statusBoard.setDatabase(!failed
                            || (FLocalConfigConnection && FLocalConfigConnection->Connected()));

    const QDateTime now = QDateTime::currentDateTime();
    // The tickets' run closes its list when it ends: the waiting orders are read once more (ids
    // and times) after a tick that tried tickets or began with orders waiting; an idle poll sends
    // nothing more. Not after a failed tick, which may have met a dead server.
    const TDataSet* orders = qry_res_android_print_list_;
    const bool ordersMoved
        = std::exchange(m_statusFeed->ticketTried, false) || m_statusFeed->ordersWaiting > 0;
    if (!orders->Active() && ordersMoved && !failed && QFileInfo::exists(OrderTemplatePath())) {
        try {
            m_statusFeed->waitingOrders.Close();
            m_statusFeed->waitingOrders.Open();
            orders = &m_statusFeed->waitingOrders;
        } catch (const Exception&) {
            // Shown as none waiting; the next tick meets the error itself.
        }
    }
    if (!failed && FActiveServer && FActiveServer->IsActive() && m_statusFeed->countArchiveNow()) {
        m_statusFeed->archiveCounted.start();
        TMyQuery& counted = m_statusFeed->archivedToday;
        try {
            counted.Close();
            counted.Open();
            statusBoard.setArchivedToday(
                counted.FieldByName(QStringLiteral("today"))->AsDate(),
                counted.FieldByName(QStringLiteral("jobs"))->AsInteger(),
                counted.FieldByName(QStringLiteral("orders"))->AsInteger());
            counted.Close();
        } catch (const Exception&) {
            // Counted again at the next minute; the next tick meets the error itself.
        }
    }
    statusBoard.setSetAside(setAsideCount());
    const StatusBoard::Queue waitingOrders = m_statusFeed->orders.measure(*orders, now);
    m_statusFeed->ordersWaiting = waitingOrders.waiting;
    statusBoard.setQueues(m_statusFeed->jobs.measure(*qry_print_proccess_list_, now),
                          waitingOrders);

    QList<StatusBoard::Printer> printers;
    for (const Printers::PrinterRow& row : printerHealth->rows()) {
        StatusBoard::Printer printer;
        printer.name = row.name;
        if (const Printers::PrinterEntry* entry = PrintOutput::printerMap().find(row.name)) {
            printer.section = entry->section;
            printer.names = entry->names;
        }
        printer.target = row.target;
        printer.state = row.health.state == Printers::State::Up ? QStringLiteral("up")
            : row.health.state == Printers::State::Down         ? QStringLiteral("down")
                                                                : QStringLiteral("unknown");
        printer.reason = row.health.reason;
        printers.append(printer);
    }
    statusBoard.setPrinters(printers);
}
