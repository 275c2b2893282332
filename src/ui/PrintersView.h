#pragma once

#include "printers/PrinterHealth.h"

#include <QList>
#include <QWidget>

class QTableWidget;

// The window's Printers tab: one line per printer that tickets and jobs go to, with the suite's
// name, its target, its state (and why it is down), the last ticket's time and the last error.
class PrintersView : public QWidget
{
    Q_OBJECT
public:
    explicit PrintersView(QWidget* parent = nullptr);

    // Shows these rows in place of the former ones.
    void setRows(const QList<Printers::PrinterRow>& rows);
    QTableWidget* table() const { return m_table; }

    enum Column { NameColumn, TargetColumn, StateColumn, LastTicketColumn, LastErrorColumn };

private:
    QTableWidget* m_table;
};
