#pragma once

#include <QString>

// Append-only log files in the program folder: UTF-16LE text without a byte-order mark, each
// entry "CR LF yyyy-mm-dd HH:nn:ss : text", rotated by size (LogLimits). The writers never raise:
// an entry that cannot be written is lost.

// Appends the text to the file in one write (creating the file if needed).
void StrToFile(const QString& fileName, const QString& text);

// How large a log file may grow: config.ini, section "logs", "max_size_mb" (default 10) and "keep"
// (default 5); either 0 turns rotation off. The writers read it once per program folder.
struct LogLimits
{
    qint64 maxBytes = 10 * 1024 * 1024;
    int keep = 5;
    bool on() const { return maxBytes > 0 && keep > 0; }
    static LogLimits read(const QString& folder);
};
// Appends the text as UTF-16LE in one write. When it would take a non-empty file past the limit,
// the file is rotated first: FILE.keep is dropped, FILE.1 … become FILE.2 …, FILE becomes FILE.1,
// and the text starts a new FILE. Writers in several processes lock the file meanwhile.
void AppendToLog(const QString& fileName, const QString& text, const LogLimits& limits);
// The text as one line: each run of line breaks (CR, LF) becomes " / ".
QString OneLine(const QString& text);
// One entry: the time stamp and the text, its line breaks made " / ", so that an entry is a line.
void WriteLog(const QString& FileName, const QString& LogLine);
// An error entry "LogSubject = LogLine" into the error file and the log file of the program's role.
void WriteLogSyncErr(const QString& LogSubject, const QString& LogLine);
// Error entries with a text also go to standard error, one UTF-8 line each (a service's journal);
// the entries without one (the per-ticket trace) do not.
void SetErrorEcho(bool on);
// An execution entry "LogSubject = LogLine" into "qelSyncLoader.log" (or the engine's own log).
void WriteLogSyncExec(const QString& LogSubject, const QString& LogLine);
