#pragma once

#include "report/uRepTypes.h"

class TMyConnection;
class TMyQuery;
class TVirtualTable;

// Turning a report job's queue rows into what its report reads.
namespace JobData {

// The job's parameter rows as dynamic items (GUID, value; group 1), in the server's order.
// paramQuery is the window's parameter query; it is narrowed to the job and left open.
TArrRepDynamicItem ParameterItems(TMyQuery& paramQuery, qint64 jobId);

// Rebuilds table from the job's cells: one text column (size 1000) per field name the names query
// gives, one row per record number 1, 2, 3 … up to the first number without a cell; a later cell
// for the same field wins. Both queries are narrowed to the job and left open.
void FillDetailTable(TVirtualTable& table, TMyQuery& namesQuery, TMyQuery& cellsQuery,
                     qint64 jobId);

// Whether the job prints again: its row is in the archive already, so it came back through
// Re-Print (the archive keeps a job's row when it is re-queued). Asks the configuration
// connection.
bool IsReprint(TMyConnection* configConnection, qint64 jobId);

} // namespace JobData
