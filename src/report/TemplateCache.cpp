/*
 * Builds and checks the file names of cached report templates. The database name is refused before
 * it becomes a folder name, and the report number is zero-padded to the cache's form.
 */
#include "report/TemplateCache.h"

#include "db/Globals.h"
#include "util/Error.h"

QString ReportNumberText(qint64 templateId)
{
    // Negating in unsigned arithmetic keeps the smallest qint64 from overflowing:
    // -9223372036854775808 gives the magnitude 9223372036854775808.
    const quint64 magnitude
        = templateId < 0 ? quint64(0) - quint64(templateId) : quint64(templateId);
    // For example, 42 becomes 00000000000000000042 and -42 becomes -00000000000000000042.
    const QString digits = QString::number(magnitude).rightJustified(20, QLatin1Char('0'));
    return templateId < 0 ? QLatin1Char('-') + digits : digits;
}

void CheckCacheDatabaseName(const QString& database)
{
    if (database.contains(QLatin1Char('/')) || database.contains(QLatin1Char('\\'))
        || database.contains(QLatin1Char(':')) || database == QLatin1String(".")
        || database == QLatin1String("..") || database.contains(QChar(0)))
        throw Exception(
            QStringLiteral("Invalid database name \"%1\": it cannot name a template folder")
                .arg(database));
}

QString ReportCacheFileName(const QString& programFolder, qint64 reportSet, const QString& database,
                            qint64 templateId, qint64 revision)
{
    CheckCacheDatabaseName(database);
    QString path = programFolder;
    // With '/' as the delimiter, folder "/app", set 3, database "shop", template 42 and revision 7
    // give "/app/reportlist3/shop/[00000000000000000042]_7.rcs"; revision 0 drops the "_7".
    if (!path.endsWith(PathDelim()))
        path += PathDelim();
    path += QStringLiteral("reportlist") + QString::number(reportSet) + PathDelim() + database
        + PathDelim() + QLatin1Char('[') + ReportNumberText(templateId) + QLatin1Char(']');
    if (revision != 0)
        path += QLatin1Char('_') + QString::number(revision);
    return path + QStringLiteral(".rcs");
}
