#pragma once

#include <QString>

// The cached template of a report job: folder + "reportlist" + set number + delimiter + database
// + delimiter + "[" + report number in at least 20 digits + "]" + "_" + revision (when not 0) +
// ".rcs". The database name comes from the queue: one that would leave the cache folder
// (delimiters, "." or "..") is refused with an Exception.
QString ReportCacheFileName(const QString& programFolder, qint64 reportSet, const QString& database,
                            qint64 templateId, qint64 revision);

// Raises when a database name would leave the cache folder.
void CheckCacheDatabaseName(const QString& database);

// A report number as the cache writes it: at least 20 digits, a "-" in front when negative.
QString ReportNumberText(qint64 templateId);
