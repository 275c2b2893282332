/*
 * Writes the program's log files. Entries are time-stamped, flattened to one line, encoded as
 * UTF-16LE and appended under an exclusive file lock, with size-based rotation whose limits come
 * from config.ini and are cached per program folder. WriteLogSyncErr and WriteLogSyncExec choose
 * the file from the global role flags. WriteLog swallows every exception, so logging cannot fail
 * its caller. The echo of errors to standard error is one process-wide atomic switch.
 */
#include "db/Utils_All.h"

#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/utils_database.h"
#include "util/DelphiFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ties a role flag to that role's error file and log file. The writers use the first entry in
// table order whose flag is set.
struct RoleFiles
{
    const bool* flag;
    const char* errorFile;
    const char* logFile;
};

const RoleFiles kRoles[] = {
    { &gv_sync_qel_backup, "qelBackupLoader.err", "qelBackupLoader.log" },
    { &gv_sync_qel_log, "qelLogLoader.err", "qelLogLoader.log" },
    { &gv_sync_qel_sync, "qelSyncLoader.err", "qelSyncLoader.log" },
    { &gv_sync_qel_print, "qelPrintLoader.err", "qelPrintLoader.log" },
    { &gv_sync_bill_qelengine, "qelSyncBill.err", "qelSyncBill.log" },
};

// Writes each UTF-16 code unit low byte first, with no byte-order mark. A surrogate pair passes
// through as its two units.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    return bytes;
}

// Reads a key of section "logs". A missing key, text that is not a number, or a negative number
// gives the fallback: "abc" gives the fallback, " 20 " gives 20.
qint64 iniNumber(const QString& folder, const char* key, qint64 fallback)
{
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("logs"), QLatin1String(key));
    bool ok = false;
    const qint64 number = value.value.trimmed().toLongLong(&ok);
    return value.found && ok && number >= 0 ? number : fallback;
}

// The limits of the program folder's "config.ini", read once per program folder (a process has
// one; tests point theirs at several).
LogLimits cachedLimits()
{
    // The statics are shared by all threads, and the mutex guards folder and limits together.
    // config.ini is read again only when the program folder differs from the last call. The caller
    // gets a copy.
    static QMutex mutex;
    static QString folder;
    static std::optional<LogLimits> limits;
    const QString current = GetFolderUserPath();
    QMutexLocker lock(&mutex);
    if (!limits || current != folder) {
        folder = current;
        limits = LogLimits::read(folder);
    }
    return *limits;
}

// FILE.keep is dropped, FILE.i becomes FILE.i+1, FILE becomes FILE.1.
void rotate(const QByteArray& path, int keep)
{
    // With keep 3: FILE.3 is unlinked, FILE.2 becomes FILE.3, FILE.1 becomes FILE.2, and FILE
    // becomes FILE.1. Failures, such as missing numbered files, are ignored.
    const auto numbered = [&path](int i) { return path + '.' + QByteArray::number(i); };
    ::unlink(numbered(keep).constData());
    for (int i = keep - 1; i >= 1; --i)
        ::rename(numbered(i).constData(), numbered(i + 1).constData());
    ::rename(path.constData(), numbered(1).constData());
}

// Closes the descriptor on every return and continue of an attempt.
struct FdCloser
{
    int fd;
    ~FdCloser() { ::close(fd); } // also releases the lock
};

} // namespace

LogLimits LogLimits::read(const QString& folder)
{
    LogLimits limits;
    // max_size_mb is capped at 2^20 before it is multiplied, so maxBytes is at most 2^40 and stays
    // far inside qint64. A value of 0 stays 0 and turns rotation off. keep is capped at 1000.
    limits.maxBytes = std::min<qint64>(iniNumber(folder, "max_size_mb", 10), 1 << 20) * 1024 * 1024;
    limits.keep = int(std::min<qint64>(iniNumber(folder, "keep", 5), 1000));
    return limits;
}

// No lock and no rotation here. If the file cannot be opened, the text is dropped silently.
void StrToFile(const QString& fileName, const QString& text)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(utf16le(text));
}

void AppendToLog(const QString& fileName, const QString& text, const LogLimits& limits)
{
    const QByteArray bytes = utf16le(text);
    const QByteArray path = QFile::encodeName(fileName);
    // Every writer (the program, zentaro-sql, threads) holds an exclusive lock on the file while
    // it looks at its size, rotates and appends. A writer that opened the file just before another
    // one renamed it finds, once it holds the lock, that the name leads elsewhere, and opens anew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        const FdCloser closer { fd };
        ::flock(fd, LOCK_EX); // without locks (some network file systems) the renames may race
        // On the third attempt the identity and size checks are skipped, so the entry is written
        // into whatever file was opened, past the limit if need be.
        const bool lastTry = attempt == 2;
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fd, &opened) != 0)
            return;
        // If the inode or device behind the name differs from the opened file, another writer
        // rotated the file after this one opened it, so the loop opens the name again.
        if (!lastTry
            && (::stat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino
                || named.st_dev != opened.st_dev))
            continue;
        // The st_size > 0 test lets an entry larger than the limit go into an empty file instead
        // of rotating forever. Example: limit 10 MiB, file 100 bytes short of it, entry 200 bytes:
        // the file rotates and the next attempt opens a new empty file.
        if (!lastTry && limits.on() && opened.st_size > 0
            && opened.st_size + bytes.size() > limits.maxBytes) {
            rotate(path, limits.keep);
            continue; // the entry starts the new file
        }
        qint64 done = 0;
        // Partial writes continue from where they stopped. An error ends the entry where it is.
        while (done < bytes.size()) {
            const ssize_t wrote
                = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (wrote <= 0)
                return;
            done += wrote;
        }
        return;
    }
}

// Example: "a\r\n\r\nb\n" becomes "a / b". The trailing break adds nothing.
QString OneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch != QLatin1Char('\r') && ch != QLatin1Char('\n')) {
            line.append(ch);
            continue;
        }
        // A run of breaks ("\r\n", "\n\r", blank lines) is one seam; breaks at the end none.
        while (i + 1 < text.size()
               && (text.at(i + 1) == QLatin1Char('\r') || text.at(i + 1) == QLatin1Char('\n')))
            ++i;
        if (i + 1 < text.size())
            line.append(QLatin1String(" / "));
    }
    return line;
}

void WriteLog(const QString& FileName, const QString& LogLine)
{
    try {
        // FormatDateTime takes its own pattern letters, in which nn is minutes. Each entry begins
        // with CR LF, so it starts a new line in the file.
        const QString stamp
            = FormatDateTime(QStringLiteral("yyyy-mm-dd HH:nn:ss"), QDateTime::currentDateTime());
        AppendToLog(FileName,
                    QStringLiteral("\r\n") + stamp + QStringLiteral(" : ") + OneLine(LogLine),
                    cachedLimits());
    } catch (...) {
        // A log entry never disturbs its caller.
    }
}

namespace {
// Atomic, so any thread may switch it or read it.
std::atomic<bool> g_errorEcho { false };
}

void SetErrorEcho(bool on)
{
    g_errorEcho = on;
}

void WriteLogSyncErr(const QString& LogSubject, const QString& LogLine)
{
    const QString entry = OneLine(LogSubject + QStringLiteral(" = ") + LogLine);
    // An empty LogLine still goes to the files, just not to standard error.
    if (g_errorEcho && !LogLine.isEmpty()) {
        const QByteArray line = (entry + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
    // Only the first role whose flag is set gets the entry. With no flag set, no file is written.
    for (const RoleFiles& role : kRoles)
        if (*role.flag) {
            WriteLog(GetFolderUserPath() + QLatin1String(role.errorFile), entry);
            break;
        }
    for (const RoleFiles& role : kRoles)
        if (*role.flag) {
            WriteLog(GetFolderUserPath() + QLatin1String(role.logFile), entry);
            break;
        }
}

// The entry is not flattened here; WriteLog does that.
void WriteLogSyncExec(const QString& LogSubject, const QString& LogLine)
{
    const QString entry = LogSubject + QStringLiteral(" = ") + LogLine;
    if (gv_sync_qelengine) {
        // In engine mode the log sits in the executable's folder, named after the executable's
        // file name with "Service.exe" replaced by "Loader", plus ".log".
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        WriteLog(ExecutableFolder()
                     + ReplaceStr(exe, QStringLiteral("Service.exe"), QStringLiteral("Loader"))
                     + QStringLiteral(".log"),
                 entry);
        return;
    }
    WriteLog(GetFolderUserPath() + QStringLiteral("qelSyncLoader.log"), entry);
}
