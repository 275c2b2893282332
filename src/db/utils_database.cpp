#include "db/utils_database.h"

#include "db/MyAccess.h"

namespace {

enum class Fold { Upper, Lower };

struct RewriteStep
{
    Fold fold;
    const char* test; // searched for in the folded text
    const char* replaced; // replaced, spelled exactly
    const char* replacement;
};

const RewriteStep kSqliteSteps[] = {
    { Fold::Upper, "DXATE(", "DXATE(", "MYSQLDATE(" },
    { Fold::Upper, "TXIME(", "TXIME(", "MYSQLTIME(" },
    { Fold::Upper, "BEGIN;", "BEGIN;", "" },
    { Fold::Upper, "COMMIT;", "COMMIT;", "" },
    { Fold::Upper, "CHAR_LENGTH", "CHAR_LENGTH", "LENGTH" },
    { Fold::Upper, "SEPARATOR", "SEPARATOR", "," },
    { Fold::Upper, "CURDATE()", "CURDATE()", "DATE('NOW','LOCALTIME')" },
    { Fold::Upper, "CURTIME()", "CURTIME()", "TIME('NOW','LOCALTIME')" },
    { Fold::Upper, "SPACE(1)", "SPACE(1)", "' '" },
    { Fold::Lower, "_rowid", "_rowid", "rowid" },
    { Fold::Lower, "dual", "dual", "tbl_sqlite_def" },
    { Fold::Lower, "dual", "DUAL", "tbl_sqlite_def" },
    { Fold::Upper, "TRUNCATE", "TRUNCATE", "DELETE FROM" },
    // SQLite spells MySQL's INSERT IGNORE differently; without this the archive batches, which
    // copy list rows with it, fail there at every tick after copying the child rows.
    { Fold::Upper, "INSERT IGNORE", "INSERT IGNORE", "INSERT OR IGNORE" },
};

const RewriteStep kMysqlSteps[] = {
    { Fold::Upper, "DXATE(", "DXATE(", "DATE(" },
    { Fold::Upper, "TXIME(", "TXIME(", "TIME(" },
};

template<size_t N> QString apply(QString text, const RewriteStep (&steps)[N])
{
    for (const RewriteStep& step : steps) {
        const QString folded = step.fold == Fold::Upper ? text.toUpper() : text.toLower();
        if (folded.contains(QLatin1String(step.test)))
            text = ReplaceStr(text, QLatin1String(step.replaced), QLatin1String(step.replacement));
    }
    return text;
}

} // namespace

QString ReplaceStr(const QString& text, const QString& from, const QString& to)
{
    if (from.isEmpty())
        return text;
    QString result = text;
    return result.replace(from, to, Qt::CaseSensitive);
}

QString GetSQLFormat(const QString& text, const QString& providerName)
{
    if (providerName == QLatin1String("SQLite"))
        return apply(text, kSqliteSteps);
    return apply(text, kMysqlSteps);
}

void GetSQLFormat(QStringList& SQL, TMyConnection* PConnection)
{
    QString text = SQL.join(QStringLiteral("\r\n"));
    if (!SQL.isEmpty())
        text += QStringLiteral("\r\n");
    const QString rewritten
        = GetSQLFormat(text, PConnection ? PConnection->ProviderName : QString());
    if (rewritten == text)
        return;
    // Stored back as text: split into lines again, as a line list takes a text.
    SQL = rewritten.split(QStringLiteral("\r\n"));
    if (!SQL.isEmpty() && SQL.last().isEmpty())
        SQL.removeLast();
}
