/*
 * Gives the benchmarks a median of samples, the process's CPU time from getrusage, its resident
 * memory from /proc/self/status, and a ProgramFolder that stands in for the program's own folder.
 * ProgramFolder builds a temporary directory, copies the suite's key file into it, points the
 * globals at it with InitGlobals, and writes a config.ini that names the test MariaDB server with
 * its password encrypted. Connections made through connection() then follow that configuration.
 * Server settings come from the same environment variables as the tests, with local defaults.
 */
#pragma once

#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

// A program folder of the benchmark's own, pointed at the MariaDB server of scripts/bench.sh
// (the same environment variables as the tests).
namespace BenchSetup {

inline double median(std::vector<double> v)
{
    // Sorting a by-value copy leaves the caller's vector as it was. For example {3,1,2} sorts to
    // 1,2,3 and the odd size returns v[1] = 2. {4,1,3,2} averages the two middle values to (2+3)/2
    // = 2.5. An empty vector gives 0.
    std::sort(v.begin(), v.end());
    return v.empty()   ? 0
        : v.size() % 2 ? v[v.size() / 2]
                       : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU time of the process (user + system), in ms.
inline double cpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    // Seconds become milliseconds by multiplying by 1e3, and microseconds by dividing by 1e3. For
    // example, 1 s user time plus 500000 µs system time gives 1000 + 500 = 1500 ms.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

inline qint64 rssKiB()
{
    // A line reads like "VmRSS:   12345 kB". mid(6) drops the six-character key, trimming removes
    // the padding, and the first space-separated token gives 12345. The function returns -1 when
    // the file cannot be opened or has no VmRSS line.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

class ProgramFolder
{
public:
    ProgramFolder()
    {
        // The key file is copied before InitGlobals and before LoadEncryptKeys is called for the
        // password.
        QFile::copy(QStringLiteral(ZENTARO_SOURCE_DIR "/suite-keys.ini"),
                    m_dir.filePath(QStringLiteral("suite-keys.ini")));
        InitGlobals(m_dir.path());
        const QString host
            = qEnvironmentVariable("ZENTARO_TEST_MYSQL_HOST", QStringLiteral("127.0.0.1"));
        const QString port
            = qEnvironmentVariable("ZENTARO_TEST_MYSQL_PORT", QStringLiteral("3309"));
        const QString user
            = qEnvironmentVariable("ZENTARO_TEST_MYSQL_USER", QStringLiteral("zentaro"));
        const QString password
            = qEnvironmentVariable("ZENTARO_TEST_MYSQL_PASSWORD", QStringLiteral("zentaro-test"));
        // Each setting sits on its own CRLF-ended line under [server]. The port is kept as the
        // text taken from the environment.
        write(QStringLiteral("config.ini"),
              QStringLiteral("[server]\r\nserver_name=%1\r\nserver_port=%2\r\nserver_user=%"
                             "3\r\nserver_pass=%4\r\n")
                  .arg(host, port, user, Encrypt(password, LoadEncryptKeys()))
                  .toUtf8());
    }
    // This returns what the globals report as the user folder, not m_dir's path read directly.
    QString path() const { return GetFolderUserPath(); }
    void write(const QString& relative, const QByteArray& bytes) const
    {
        const QString file = m_dir.filePath(relative);
        // The parent directories are created first, so a relative path with subfolders can be
        // written. Truncate replaces any earlier contents.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    // A connection to the server as the program makes them, on a database.
    std::unique_ptr<TMyConnection> connection(const QString& database) const
    {
        // The global configuration is reset to empty host, user and password and port 0 before the
        // connection is built from it. The server name is then taken from _get_server_name().
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        std::unique_ptr<TMyConnection> c(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        c->SetDatabase(database);
        c->Server = _get_server_name();
        return c;
    }
    QByteArray sourceFile(const QString& relative) const
    {
        // The path is relative to the source directory compiled in through the macro, not to the
        // temporary folder.
        QFile f(QStringLiteral(ZENTARO_SOURCE_DIR "/") + relative);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    // The directory lives as long as the object. QTemporaryDir removes it, with what write() put
    // there, when the object is destroyed.
    QTemporaryDir m_dir;
};

} // namespace BenchSetup
