#pragma once

#include "report/engine/model/DataSet.h"
#include "report/engine/Report.h"

#include <QFile>
#include <QtGlobal>

// The 80 mm kitchen ticket of the engine's benchmarks (ticket.fr3): a hall in Arabic, a table, a
// waiter and 30 lines of Arabic and Latin item names, in DejaVu Sans.
class Ticket
{
public:
    Ticket()
    {
        m_header.appendRow({QStringLiteral("الصالة الرئيسية"), QStringLiteral("12"),
                            QStringLiteral("Sami")});
        for (int i = 0; i < 30; ++i)
            m_lines.appendRow({i % 3 + 1,
                               i % 2 ? QStringLiteral("شاورما دجاج مع بطاطا")
                                     : QStringLiteral("فلافل"),
                               i % 2 ? QStringLiteral("Chicken shawarma")
                                     : QStringLiteral("Falafel")});
        m_headerSet.userName = QStringLiteral("frxdb_Temp_Table");
        m_lineSet.userName = QStringLiteral("frxdb_vtbl_inv_det_order_");
        QFile file(QStringLiteral(BENCH_DIR "/ticket.fr3"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read ticket.fr3");
        report.engineOptions.silentMode = true;
        if (!report.loadFromData(file.readAll()))
            qFatal("%s", qPrintable(report.lastError()));
        report.addDataSet(&m_headerSet);
        report.addDataSet(&m_lineSet);
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

private:
    // Before the report, which reads them until it is gone.
    ReportEngine::MemoryTable m_header {{"in_list_hall", "in_list_table_name", "in_list_waiter"}};
    ReportEngine::MemoryTable m_lines {{"item_count", "item_name", "item_latin"}};
    ReportEngine::TableDataSet m_headerSet {&m_header}, m_lineSet {&m_lines};

public:
    ReportEngine::Report report;
};
