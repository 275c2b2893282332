#pragma once

#include <QString>

#include <mysql.h>

// The MariaDB client calls we use, taken from one of two libraries loaded at run time side by
// side: the network client and the embedded server. Each is loaded privately, so the embedded
// library never captures the network client's calls (nor Qt's, should anything else use it).
struct MysqlApi
{
    decltype(&::mysql_server_init) server_init;
    decltype(&::mysql_init) init;
    decltype(&::mysql_options) options;
    decltype(&::mysql_real_connect) real_connect;
    decltype(&::mysql_close) close;
    decltype(&::mysql_real_query) real_query;
    decltype(&::mysql_store_result) store_result;
    decltype(&::mysql_use_result) use_result;
    decltype(&::mysql_next_result) next_result;
    decltype(&::mysql_free_result) free_result;
    decltype(&::mysql_num_fields) num_fields;
    decltype(&::mysql_num_rows) num_rows;
    decltype(&::mysql_fetch_fields) fetch_fields;
    decltype(&::mysql_fetch_row) fetch_row;
    decltype(&::mysql_fetch_lengths) fetch_lengths;
    decltype(&::mysql_field_count) field_count;
    decltype(&::mysql_errno) err_no;
    decltype(&::mysql_error) error;
    decltype(&::mysql_affected_rows) affected_rows;
    decltype(&::mysql_get_server_info) get_server_info;
    decltype(&::mysql_server_end) server_end;

    // Opens and closes connection handles. The embedded server is shut down at process exit,
    // after the handles still open are closed; a handle closed after that is left alone.
    MYSQL* openHandle() const;
    void closeHandle(MYSQL* handle) const;

    // The network client library; raises a DatabaseError when it cannot be loaded.
    static const MysqlApi& client();
    // The embedded server library, started once per process with the given server arguments
    // (later calls must pass the same data folder). Raises a DatabaseError on failure.
    static const MysqlApi& embedded(const QString& baseDir, const QStringList& serverArgs);
};
