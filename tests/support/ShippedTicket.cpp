/*
 * Builds a prepared kitchen ticket for tests. Two memory tables are filled: a one-row header and a
 * generated run of lines. Each table is wrapped in a data set under a user name. The shipped
 * template is then loaded, and the report is prepared once in the constructor, so prepared() and
 * page() only read a finished result. If the template cannot be found, loaded or prepared, the
 * whole test process aborts through qFatal rather than failing one test.
 */
#include "ShippedTicket.h"

#include "TestSupport.h"

#include <QFile>

namespace TestSupport {

ShippedTicket::ShippedTicket(int lines, bool longNames)
    : m_header({ "fld_res_name", "fld_res_table", "fld_res_captain_name", "fld_res_cust_name",
                 "in_list_number", "in_list_seq_str", "in_list_reference",
                 "fld_Resturant_Bill_notice" })
    , m_lines({ "item_count", "item_name", "item_unit", "item_latin" })
{
    // The eight header values follow the column order given to m_header above, mixing Arabic and
    // Latin text in one row.
    m_header.appendRow({ QStringLiteral("الصالة الرئيسية"), QStringLiteral("12"),
                         QStringLiteral("Sami"), QStringLiteral("أحمد"), 1042,
                         QStringLiteral("A-7"), QStringLiteral("R-1042"),
                         QStringLiteral("بدون بصل / no onions") });
    const QString arabic = longNames ? QStringLiteral("شاورما دجاج مع بطاطا مقلية وثومية إضافية")
                                     : QStringLiteral("شاورما دجاج مع بطاطا");
    const QString latin = longNames ? QStringLiteral("Chicken shawarma with fries and extra garlic")
                                    : QStringLiteral("Chicken shawarma");
    // Line i gets count i % 3 + 1 (1, 2, 3, 1, ...). Odd lines carry the shawarma names and even
    // lines falafel, so the default 6 lines give three of each.
    for (int i = 0; i < lines; ++i)
        m_lines.appendRow({ i % 3 + 1, i % 2 ? arabic : QStringLiteral("فلافل"),
                            QStringLiteral("plate"), i % 2 ? latin : QStringLiteral("Falafel") });
    m_headerSet.setTable(&m_header);
    m_lineSet.setTable(&m_lines);
    m_headerSet.userName = QStringLiteral("frxdb_Temp_Table");
    m_lineSet.userName = QStringLiteral("frxdb_vtbl_inv_det_order_");
    QFile file(sourceDir() + QStringLiteral("/templates/res_order.fr3"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("templates/res_order.fr3 is missing");
    m_report.engineOptions.silentMode = true;
    if (!m_report.loadFromData(file.readAll()))
        qFatal("%s", qPrintable(m_report.lastError()));
    // The data sets are added only after loading succeeded and before prepareReport, which reads
    // the rows through them.
    m_report.addDataSet(&m_headerSet);
    m_report.addDataSet(&m_lineSet);
    if (!m_report.prepareReport())
        qFatal("%s", qPrintable(m_report.lastError()));
}

} // namespace TestSupport
