#pragma once

#include "db/MyAccess.h"
#include "db/MysqlApi.h"
#include "db/Utils_DB.h"
#include "util/Error.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// What the benchmarks of the database layer share: the server's address (the same environment
// as the tests), medians and the process's resident memory.
namespace Bench {

struct Server
{
    QString host = qEnvironmentVariable("ZENTARO_TEST_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    int port = qEnvironmentVariableIntValue("ZENTARO_TEST_MYSQL_PORT")
        ? qEnvironmentVariableIntValue("ZENTARO_TEST_MYSQL_PORT")
        : 3309;
    QString user = qEnvironmentVariable("ZENTARO_TEST_MYSQL_USER", QStringLiteral("zentaro"));
    QString password
        = qEnvironmentVariable("ZENTARO_TEST_MYSQL_PASSWORD", QStringLiteral("zentaro-test"));
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Our connection, configured as the program configures its own.
inline std::unique_ptr<TMyConnection> ourConnection(const QString& database)
{
    const Server s;
    auto c = std::make_unique<TMyConnection>();
    SeTMyConnectionConfig(c.get(), s.host, s.user, s.password, s.port, true, true);
    c->SetDatabase(database);
    c->Connect();
    return c;
}

// A connection of the raw C API, as a hand-written client would open it.
inline MYSQL* rawConnection(const QString& database)
{
    const Server s;
    const MysqlApi& api = MysqlApi::client();
    MYSQL* m = api.init(nullptr);
    api.options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!api.real_connect(m, s.host.toUtf8().constData(), s.user.toUtf8().constData(),
                          s.password.toUtf8().constData(), database.toUtf8().constData(),
                          unsigned(s.port), nullptr,
                          CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS)) {
        std::fprintf(stderr, "raw connect failed: %s\n", api.error(m));
        std::exit(1);
    }
    return m;
}

// Runs a text with the raw API and drains every result.
inline void rawExecute(MYSQL* m, const QByteArray& text)
{
    const MysqlApi& api = MysqlApi::client();
    if (api.real_query(m, text.constData(), text.size()) != 0) {
        std::fprintf(stderr, "raw query failed: %s\n", api.error(m));
        std::exit(1);
    }
    for (;;) {
        if (MYSQL_RES* r = api.store_result(m))
            api.free_result(r);
        const int next = api.next_result(m);
        if (next < 0)
            break;
        if (next > 0) {
            std::fprintf(stderr, "raw batch failed: %s\n", api.error(m));
            std::exit(1);
        }
    }
}

// Resident memory in KiB from /proc/self/status ("VmRSS" or "VmHWM").
inline qint64 statusKiB(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Sets the peak to the current resident size, so a later VmHWM is the peak of what follows.
inline void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace Bench
