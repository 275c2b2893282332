#pragma once

#include <QStringList>
#include <QVariant>

class TMyConnection;
class TMyQuery;

// Runs a batch of SQL lines as one text on one connection: the given one, else the configuration
// connection when Config is true, else the main one. Backslashes are doubled unless the process
// runs on SQLite. Raises the database's error; a blank batch sends nothing.
void RunSQL(const QStringList& SQL, bool Config = false, TMyConnection* connect = nullptr,
            bool with_repalce_slash = true);

// The first row of a query: one value, or a list of values when the query has two or more
// columns; Default_Value where a value is null or there is no row.
QVariant MyQryGetValue(const QStringList& SQL, const QVariant& Default_Value, bool Config = false,
                       TMyConnection* connect = nullptr);
QVariant ReturnSQLValue(const QStringList& SQL, const QVariant& Default_Value, bool Config,
                        const QString& FileName, TMyConnection* connect);

// Runs the query's statement with the provider's rewrite; on SQLite inside a transaction of its
// own, which is rolled back when the statement fails.
void execute_qry(TMyQuery* qry, bool with_repalce_slash);

// Commits an open transaction / starts one when none is open (default: the main connection).
void check_transaction(TMyConnection* Connect = nullptr);
void make_transaction(TMyConnection* Connect = nullptr);

TMyConnection* get_gv_connection_main();
TMyConnection* GetConnection();
TMyConnection* get_gv_connection_config();
TMyConnection* GetConnection_Config();
