#pragma once

#include <QString>

// Append-only log files in the program folder: UTF-16LE text without a byte-order mark, each
// entry "CR LF yyyy-mm-dd HH:nn:ss : text". The writers never raise: an entry that cannot be
// written is lost.

// Appends the text to the file in one write (creating the file if needed).
void StrToFile(const QString& fileName, const QString& text);
void WriteLog(const QString& FileName, const QString& LogLine);
// An error entry "LogSubject = LogLine" into the error file and the log file of the program's role.
void WriteLogSyncErr(const QString& LogSubject, const QString& LogLine);
// An execution entry "LogSubject = LogLine" into "qelSyncLoader.log" (or the engine's own log).
void WriteLogSyncExec(const QString& LogSubject, const QString& LogLine);
