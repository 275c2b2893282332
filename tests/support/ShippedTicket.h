#pragma once

#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

namespace TestSupport {

// The shipped kitchen ticket (templates/res_order.fr3) filled with a header and lines in Arabic
// and Latin, prepared; long names (that wrap) when asked.
class ShippedTicket
{
public:
    explicit ShippedTicket(int lines = 6, bool longNames = false);

    const ReportEngine::PreparedReport& prepared() const { return m_report.preparedReport(); }
    const ReportEngine::PreparedPage& page() const { return prepared().pages.front(); }

private:
    ReportEngine::MemoryTable m_header, m_lines;
    ReportEngine::TableDataSet m_headerSet, m_lineSet;
    ReportEngine::Report m_report;
};

} // namespace TestSupport
