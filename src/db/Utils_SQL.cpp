/*
 * Sends SQL to one of two global connections. RunSQL and ReturnSQLValue choose the connection,
 * double backslashes and let GetSQLFormat rewrite the lines for the provider. They then execute or
 * open the query. With GV_SQLLITE_DATA set on SQLite, execute_qry connects, commits any open
 * transaction and starts one for the batch. It commits that transaction after success and rolls it
 * back on failure before rethrowing. The getters return the global connections.
 */
#include "db/Utils_SQL.h"

#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/utils_database.h"
#include "util/Error.h"

namespace {

TMyConnection* chooseConnection(bool Config, TMyConnection* connect)
{
    // An explicit connection wins over Config; a null result raises here instead of reaching the
    // callers.
    TMyConnection* connection = connect ? connect
        : Config                        ? gv_connection_config
                                        : gv_connection_main;
    if (!connection)
        throw DatabaseError(QStringLiteral("No database connection is available"));
    return connection;
}

QStringList doubleBackslashes(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& line : lines)
        out << ReplaceStr(line, QStringLiteral("\\"), QStringLiteral("\\\\"));
    return out;
}

bool isBlank(const QStringList& lines)
{
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty())
            return false;
    return true;
}

bool onSqlite(TMyConnection* connection)
{
    return GV_SQLLITE_DATA && connection->ProviderName == QLatin1String("SQLite");
}

} // namespace

TMyConnection* get_gv_connection_main()
{
    return gv_connection_main;
}
TMyConnection* GetConnection()
{
    return gv_connection_main;
}
TMyConnection* get_gv_connection_config()
{
    return gv_connection_config;
}
TMyConnection* GetConnection_Config()
{
    return gv_connection_config;
}

void check_transaction(TMyConnection* Connect)
{
    TMyConnection* connection = Connect ? Connect : gv_connection_main;
    // With no connection at all, nothing happens and nothing is raised.
    if (connection && connection->InTransaction())
        connection->Commit();
}

void make_transaction(TMyConnection* Connect)
{
    TMyConnection* connection = Connect ? Connect : gv_connection_main;
    if (connection && !connection->InTransaction())
        connection->StartTransaction();
}

void execute_qry(TMyQuery* qry, bool with_repalce_slash)
{
    // gv_SQLITE_SKIP turns doubling off even when the caller asks for it.
    if (with_repalce_slash && !gv_SQLITE_SKIP)
        qry->SQL = doubleBackslashes(qry->SQL);
    // An empty line list returns before the connection is checked, so it never raises.
    if (qry->SQL.isEmpty())
        return;
    if (!qry->Connection)
        throw DatabaseError(QStringLiteral("No database connection is set"));
    TMyConnection* connection = qry->Connection;
    const bool sqlite = onSqlite(connection);
    if (sqlite) {
        connection->Connect();
        // Commits whatever is open first, so earlier work is not rolled back with this batch, then
        // opens the batch's own transaction.
        check_transaction(connection);
        make_transaction(connection);
    }
    try {
        GetSQLFormat(qry->SQL, connection);
        // The rewrite can blank a batch: on SQLite a lone "BEGIN;" becomes empty, and nothing is
        // executed.
        if (!isBlank(qry->SQL))
            qry->Execute();
    } catch (...) {
        // Nothing of a failed batch may be committed later by an unrelated call.
        if (sqlite && connection->InTransaction())
            connection->Rollback();
        throw;
    }
    if (sqlite)
        check_transaction(connection);
}

void RunSQL(const QStringList& SQL, bool Config, TMyConnection* connect, bool with_repalce_slash)
{
    TMyQuery query;
    query.Connection = chooseConnection(Config, connect);
    query.SQL = SQL;
    // The connection is chosen before this check, so a blank batch still raises when no connection
    // exists.
    if (isBlank(query.SQL))
        return;
    execute_qry(&query, with_repalce_slash);
}

QVariant ReturnSQLValue(const QStringList& SQL, const QVariant& Default_Value, bool Config,
                        const QString& FileName, TMyConnection* connect)
{
    TMyQuery query;
    // A non-empty FileName forces the main connection whatever Config says.
    query.Connection = connect ? connect
        : !FileName.isEmpty()  ? gv_connection_main
                               : chooseConnection(Config, nullptr);
    if (!query.Connection)
        throw DatabaseError(QStringLiteral("No database connection is available"));
    // Doubling here always applies, without regard to gv_SQLITE_SKIP.
    query.SQL = doubleBackslashes(SQL);
    GetSQLFormat(query.SQL, query.Connection);
    query.Open();
    query.First();
    const bool empty = query.IsEmpty();
    auto valueOf = [&](TField* field) -> QVariant {
        if (empty || field->IsNull())
            return Default_Value;
        switch (field->DataType()) {
        case TFieldType::ftString:
        case TFieldType::ftMemo:
        case TFieldType::ftBlob:
            return field->AsString();
        default: {
            const QVariant v = field->Value();
            return v.isValid() ? v : Default_Value;
        }
        }
    };
    // Zero columns give the default, one column gives its bare value, and more give a list: a row
    // (1, NULL) gives [1, Default_Value].
    if (query.FieldCount() <= 1)
        return query.FieldCount() == 0 ? Default_Value : valueOf(query.Fields(0));
    QVariantList values;
    for (int i = 0; i < query.FieldCount(); ++i)
        values << valueOf(query.Fields(i));
    return values;
}

QVariant MyQryGetValue(const QStringList& SQL, const QVariant& Default_Value, bool Config,
                       TMyConnection* connect)
{
    return ReturnSQLValue(SQL, Default_Value, Config, QString(), connect);
}
