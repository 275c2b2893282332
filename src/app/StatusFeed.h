#pragma once

#include "app/StatusBoard.h"
#include "db/MyAccess.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QString>

class TDataSet;

// The waiting count of a queue list the tick opened, and the age of its oldest request: from the
// request's date and time columns, or, for a row without a date, from when the list first showed
// it. Reads the rows without moving the list's current row (its grid keeps its place).
class QueueAge
{
public:
    QueueAge(const QString& idField, const QString& dateField, const QString& timeField);

    StatusBoard::Queue measure(const TDataSet& list, const QDateTime& now);

private:
    QString m_id, m_date, m_time;
    QHash<qint64, QDateTime> m_firstSeen; // rows without a date, by id
};

// What the window keeps between ticks for the status page.
struct StatusFeed
{
    explicit StatusFeed(TMyConnection* connection);

    // The waiting orders' ids and times, read when the tickets' run closed its list.
    TMyQuery waitingOrders;
    // Today's archived jobs and orders: read every kArchiveCountMs, or every kBusyCountMs while
    // documents print (an order is archived a tick after its tickets), never at every tick.
    TMyQuery archivedToday;
    QElapsedTimer archiveCounted; // invalid before the first count
    QElapsedTimer printed; // since the last ticket or job printed; invalid before the first
    static constexpr qint64 kArchiveCountMs = 60000;
    static constexpr qint64 kBusyCountMs = 10000;
    bool countArchiveNow() const;
    bool ticketTried = false; // in the running tick
    int ordersWaiting = 0; // at the end of the last tick
    QueueAge jobs { QStringLiteral("pr_pr_id"), QStringLiteral("pr_pr_date"),
                    QStringLiteral("pr_pr_time") };
    QueueAge orders { QStringLiteral("res_pr_lst_id"), QStringLiteral("res_pr_lst_date"),
                      QStringLiteral("res_pr_lst_time") };
};
