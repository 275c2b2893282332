/*
 * Reads one queued report job for printing: its parameters, its grid cells as rows of a virtual
 * table, and whether it was archived before. ParameterItems and FillDetailTable refilter the
 * caller's queries on the job id through reopen and leave them at their end; IsReprint asks the
 * config connection.
 */
#include "report/JobData.h"

#include "db/MyAccess.h"
#include "db/Utils_SQL.h"
#include "db/VirtualTable.h"

#include <algorithm>
#include <map>
#include <vector>

namespace JobData {

namespace {

    // Closed before the filter changes, then reopened under it and moved to the first row; each
    // caller loops from there to Eof.
    void reopen(TMyQuery& query, const QString& condition)
    {
        query.Close();
        query.FilterSQL = condition;
        query.Open();
        query.First();
    }

} // namespace

TArrRepDynamicItem ParameterItems(TMyQuery& paramQuery, qint64 jobId)
{
    // One item per parameter row, in the order the query returns them, carrying its guid and
    // value.
    reopen(paramQuery, QStringLiteral("pr_pr_pa_list_id=") + QString::number(jobId));
    TArrRepDynamicItem items;
    TField* guid = paramQuery.FieldByName(QStringLiteral("pr_pr_pa_param_guid"));
    TField* value = paramQuery.FieldByName(QStringLiteral("pr_pr_pa_param_value"));
    for (; !paramQuery.Eof(); paramQuery.Next())
        items << RepDynamicItem(guid->AsString(), 1, false, QStringLiteral("FieldName"),
                                QStringLiteral("Caption"), value->AsString());
    return items;
}

void FillDetailTable(TVirtualTable& table, TMyQuery& namesQuery, TMyQuery& cellsQuery, qint64 jobId)
{
    const QString condition = QStringLiteral("pr_pr_gr_list_id=") + QString::number(jobId);
    // The columns are rebuilt for each job from the field names its cells use.
    table.ClearFields();
    reopen(namesQuery, condition);
    TField* name = namesQuery.FieldByName(QStringLiteral("pr_pr_gr_field_name"));
    for (; !namesQuery.Eof(); namesQuery.Next()) {
        // Names that differ only in letter case are one column: fields are looked up without case.
        const QString fieldName = name->AsString();
        const bool known = std::any_of(
            table.FieldDefs().cbegin(), table.FieldDefs().cend(), [&](const TFieldDef& def) {
                return def.Name.compare(fieldName, Qt::CaseInsensitive) == 0;
            });
        if (!known)
            table.AddField(fieldName, TFieldType::ftString, 1000);
    }
    table.Open();

    // One pass over the cells, grouped by record number in the server's order.
    reopen(cellsQuery, condition);
    TField* record = cellsQuery.FieldByName(QStringLiteral("pr_pr_gr_rec_id"));
    TField* field = cellsQuery.FieldByName(QStringLiteral("pr_pr_gr_field_name"));
    TField* value = cellsQuery.FieldByName(QStringLiteral("pr_pr_gr_field_value"));
    std::map<qint64, std::vector<std::pair<QString, QString>>> records;
    for (; !cellsQuery.Eof(); cellsQuery.Next()) {
        // A NULL record number reads as 0 and, like any number below 1, its cell is dropped.
        const qint64 n = record->IsNull() ? 0 : record->AsLargeInt();
        if (n >= 1)
            records[n].emplace_back(field->AsString(), value->AsString());
    }
    // Rows are appended from record 1 upward and stop at the first missing number: records 1, 2
    // and 4 give two rows. Within a record the cells are set in query order, so a repeated name
    // keeps its last value.
    for (qint64 n = 1; n <= 100000000; ++n) {
        const auto it = records.find(n);
        if (it == records.end())
            break;
        table.Append();
        for (const auto& [fieldName, text] : it->second)
            table.FieldByName(fieldName)->SetAsString(text);
        table.Post();
    }
}

bool IsReprint(TMyConnection* configConnection, qint64 jobId)
{
    // An invalid value gives 0 from toLongLong, so the job counts as not a reprint.
    const QVariant archived = MyQryGetValue(
        { QStringLiteral("SELECT COUNT(*) FROM tbl_print_proccess_list_done WHERE pr_pr_id=")
          + QString::number(jobId) },
        0, false, configConnection);
    return archived.toLongLong() > 0;
}

} // namespace JobData
