#pragma once

#include <QString>

class TMyConnection;

// Process-wide state of the suite, set once at program start by InitGlobals() and read everywhere.

// Folder of the running executable, with a trailing path delimiter.
extern QString gv_app_path;
// A directory "share" in the program folder: MySQL connections use the embedded server.
extern bool GV_EMBEDDED_DATA;
// A directory "sqlite_data" in the program folder: connections use SQLite.
extern bool GV_SQLLITE_DATA;
// Same value as GV_SQLLITE_DATA; the SQL helpers read it to skip backslash doubling.
extern bool gv_SQLITE_SKIP;

// Role flags of the log writers; all false at start. The print server sets gv_sync_qel_print.
extern bool gv_sync_qel_backup;
extern bool gv_sync_qel_log;
extern bool gv_sync_qel_sync;
extern bool gv_sync_qel_print;
extern bool gv_sync_bill_qelengine;
extern bool gv_sync_qelengine;

// The two shared connections: the main data database and the configuration database. They carry
// no settings until SeTMyConnectionConfig is applied to them.
extern TMyConnection* gv_connection_main;
extern TMyConnection* gv_connection_config;

// The platform's path delimiter, as the suite writes it into paths it builds.
QChar PathDelim();

// Records the program folder, reads the folder switches and creates the shared connections.
// The program passes its executable's folder; tests pass a temporary folder. Calling it again
// re-reads the switches for a new folder (the connections are replaced).
void InitGlobals(const QString& programFolder);

// The program folder with a trailing path delimiter: home of "config.ini" and the log files.
QString GetFolderUserPath();

// The folder of the running executable with a trailing path delimiter.
QString ExecutableFolder();

// Whether a folder is one the package manager owns: /bin, /sbin, /usr and everything under /usr
// (/usr/bin, /usr/sbin, /usr/local/bin, ...). A program installed there never writes there.
bool IsSystemFolder(const QString& folder);

// The package's program folder, /var/lib/zentaro/, with a trailing path delimiter.
QString PackageFolder();

// The program folder when no --folder is given: ExecutableFolder(), or for an executable in a
// system folder PackageFolder() when it exists and this user can write it. Otherwise an empty
// text, with *error saying which folder to give.
QString DefaultProgramFolder(QString* error);

// The program folder named by "--folder DIR" (or "--folder=DIR") among a program's arguments
// (the first being the program itself; the last such option wins), else DefaultProgramFolder().
// Other arguments are left to the program. An installed program lives in /usr/bin and keeps its
// settings and data elsewhere, so it is told where. Returns an empty text and sets *error when
// the option has no value or the folder does not exist, or when there is no option and no
// default folder.
QString ProgramFolderFromArguments(const QStringList& arguments, QString* error);

// InitGlobals() on ProgramFolderFromArguments(); false, with the reason on standard error, when
// the option cannot be used (the program should then exit).
bool InitGlobalsFromArguments(const QStringList& arguments);
