#pragma once

#include <QString>
#include <QVariant>

class TMyConnection;

// Readers of section "server" of "config.ini" in the program folder. The file is read afresh on
// every call; a missing file, section or key gives the default; they never raise.
QString _get_server_name();
QString _get_server_name(const QString& folder); // "config.ini" in another folder
QString _get_server_user();
qint64 _get_server_port();
QString _get_server_pass(); // decoded; empty when decoding fails
// A time limit in seconds from "config.ini" ("connect_timeout", "read_timeout",
// "write_timeout"); the default when missing, empty or not a positive whole number.
int _get_server_timeout(const QString& key, int defaultSeconds);

// Configures a connection (without connecting it): SQLite when the program folder has
// "sqlite_data" and JustMySQL is false, else MySQL — embedded when the folder has "share" and the
// connection is offline or on "db_config", over the network otherwise. Empty texts and a zero port
// take the values of "config.ini". A network connection gets the connect, read and write time
// limits of "config.ini" (5, 30 and 30 s by default). A port outside 32 bits raises a RangeError.
void SeTMyConnectionConfig(TMyConnection* Connect, const QString& v_server_name,
                           const QString& v_server_user, const QString& v_server_pass,
                           qint64 v_server_port, bool OnlineDB, bool JustMySQL);

// A new, unconnected connection that copies server, port, user, password, database and the
// network options of templateCon. The caller owns it.
TMyConnection* GetNewConnection(TMyConnection* templateCon, const QString& charset, bool Unicode,
                                bool Online, bool JustMySQL);

// Replaces the connection's type-mapping rules: the 32-bit and smaller integer types (not TINYINT)
// arrive as 64-bit integer fields.
void MapConnection(TMyConnection* PConnection);

// A value as text: null gives the empty text.
QString MyVarToStr2(const QVariant& value);
