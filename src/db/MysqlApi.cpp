/*
 * Loads the MariaDB network client library or the embedded server library at run time and fills a
 * MysqlApi table with its entry points. The table for each library is built only once per process.
 * client() initialises the client library the first time it is called. embedded() takes a lock on
 * the data folder, moves the current directory into that folder and starts the server there. Later
 * calls to embedded() get the same table, but only when they name the same folder. openHandle and
 * closeHandle record the embedded library's open handles in a shared set. At exit,
 * shutdownEmbedded closes the handles still open and stops the server, and closeHandle then leaves
 * those handles alone.
 */
#include "db/MysqlApi.h"

#include "util/Error.h"

#include <QDir>
#include <QLibrary>
#include <QLockFile>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace {

#ifdef Q_OS_WIN
// Names are tried in array order, and the first that loads is used.
const char* const kClientLibraries[] = { "libmariadb.dll" };
const char* const kEmbeddedLibraries[] = { "libmysqld.dll", "libmariadbd.dll" };
#else
const char* const kClientLibraries[] = { "libmariadb.so.3", "libmariadb.so" };
const char* const kEmbeddedLibraries[] = { "libmariadbd.so.19", "libmariadbd.so" };
#endif

// A missing entry point raises a DatabaseError that names both the library file and the symbol.
template<typename F> void resolve(QLibrary& library, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot)
        throw DatabaseError(QStringLiteral("The MariaDB library %1 lacks %2")
                                .arg(library.fileName(), QLatin1String(name)));
}

template<size_t N>
std::unique_ptr<MysqlApi> load(QLibrary& library, const char* const (&names)[N], const char* what)
{
    // Collects the error text of each name that failed, so the final message lists why every
    // candidate was refused.
    QString errors;
    for (const char* name : names) {
        library.setFileName(QLatin1String(name));
        // Private binding: the two libraries export the same names.
        library.setLoadHints(QLibrary::LoadHints());
        if (library.load())
            break;
        errors += library.errorString() + QLatin1Char(' ');
    }
    if (!library.isLoaded())
        throw DatabaseError(QStringLiteral("Cannot load the MariaDB %1 library: %2")
                                .arg(QLatin1String(what), errors.trimmed()));
    // Any one missing symbol aborts the whole table, so a table that is returned has every pointer
    // set.
    auto api = std::make_unique<MysqlApi>();
    resolve(library, api->server_init, "mysql_server_init");
    resolve(library, api->init, "mysql_init");
    resolve(library, api->options, "mysql_options");
    resolve(library, api->real_connect, "mysql_real_connect");
    resolve(library, api->close, "mysql_close");
    resolve(library, api->real_query, "mysql_real_query");
    resolve(library, api->store_result, "mysql_store_result");
    resolve(library, api->use_result, "mysql_use_result");
    resolve(library, api->next_result, "mysql_next_result");
    resolve(library, api->free_result, "mysql_free_result");
    resolve(library, api->num_fields, "mysql_num_fields");
    resolve(library, api->num_rows, "mysql_num_rows");
    resolve(library, api->fetch_fields, "mysql_fetch_fields");
    resolve(library, api->fetch_row, "mysql_fetch_row");
    resolve(library, api->fetch_lengths, "mysql_fetch_lengths");
    resolve(library, api->field_count, "mysql_field_count");
    resolve(library, api->err_no, "mysql_errno");
    resolve(library, api->error, "mysql_error");
    resolve(library, api->affected_rows, "mysql_affected_rows");
    resolve(library, api->get_server_info, "mysql_get_server_info");
    resolve(library, api->server_end, "mysql_server_end");
    return api;
}

// A function-local pair of library and table. The table stays null until loading and
// initialisation both succeed, so a failed attempt is made again on the next call.
struct Loaded
{
    QLibrary library;
    std::unique_ptr<MysqlApi> api;
};

// Handles open on the embedded server, and whether it has been shut down.
std::set<MYSQL*> g_embeddedHandles;
// Set only after the embedded server has started. Comparing a table's address with it is how
// openHandle and closeHandle tell the two libraries apart.
const MysqlApi* g_embeddedApi = nullptr;
bool g_embeddedEnded = false;

// At exit, before the library's own static objects go: its background threads must be stopped
// first, or they run on into freed memory (and InnoDB would have to recover at the next start).
void shutdownEmbedded()
{
    // Does nothing if the embedded server never started or has already been shut down. This keeps
    // a second run from closing handles twice.
    if (!g_embeddedApi || g_embeddedEnded)
        return;
    for (MYSQL* handle : g_embeddedHandles)
        g_embeddedApi->close(handle);
    g_embeddedHandles.clear();
    g_embeddedApi->server_end();
    g_embeddedEnded = true;
}

} // namespace

MYSQL* MysqlApi::openHandle() const
{
    MYSQL* handle = init(nullptr);
    // Only handles from the embedded library are recorded. Client handles are not tracked.
    if (handle && this == g_embeddedApi)
        g_embeddedHandles.insert(handle);
    return handle;
}

void MysqlApi::closeHandle(MYSQL* handle) const
{
    // An embedded handle is skipped if shutdown already closed it, or if it is not in the set
    // because it was closed before. This prevents a double close.
    if (this == g_embeddedApi) {
        if (g_embeddedEnded || !g_embeddedHandles.erase(handle))
            return;
    }
    close(handle);
}

const MysqlApi& MysqlApi::client()
{
    static Loaded loaded;
    if (!loaded.api) {
        auto api = load(loaded.library, kClientLibraries, "client");
        // Passing zero arguments initialises the library as a plain client.
        if (api->server_init(0, nullptr, nullptr) != 0)
            throw DatabaseError(QStringLiteral("Cannot initialise the MariaDB client library"));
        loaded.api = std::move(api);
    }
    return *loaded.api;
}

const MysqlApi& MysqlApi::embedded(const QString& baseDir, const QStringList& serverArgs)
{
    static Loaded loaded;
    static QString runningDataDir;
    static std::unique_ptr<QLockFile> lock;

    // The base path is made absolute and normalised before the comparison below. For example,
    // "x/./y" and "x/y" resolve to the same data folder "<current dir>/x/y/data".
    const QString base = QDir::cleanPath(QDir(baseDir).absolutePath());
    const QString dataDir = base + QStringLiteral("/data");
    if (loaded.api) {
        // The server arguments of a later call are ignored. Only its data folder is checked
        // against the running one.
        if (dataDir != runningDataDir)
            throw DatabaseError(
                QStringLiteral(
                    "The embedded database server already runs on %1 and cannot also open %2")
                    .arg(QDir::toNativeSeparators(runningDataDir),
                         QDir::toNativeSeparators(dataDir)));
        return *loaded.api;
    }

    if (!QDir().mkpath(dataDir))
        throw DatabaseError(QStringLiteral("Cannot create the embedded database folder %1")
                                .arg(QDir::toNativeSeparators(dataDir)));
    // The server itself would wait half a minute for a folder another process holds: fail at once.
    auto fileLock = std::make_unique<QLockFile>(dataDir + QStringLiteral("/zentaro.lock"));
    fileLock->setStaleLockTime(0);
    // A wait of 0 makes tryLock return at once instead of blocking on another holder.
    if (!fileLock->tryLock(0)) {
        qint64 pid = 0;
        QString host, app;
        // Reads the holder's process id and application name so the error message can show them.
        fileLock->getLockInfo(&pid, &host, &app);
        throw DatabaseError(
            QStringLiteral(
                "The embedded database in %1 is in use by another program (%2, process %3)")
                .arg(QDir::toNativeSeparators(dataDir), app)
                .arg(pid));
    }

    // The library is loaded only after the folder lock is held.
    auto api = load(loaded.library, kEmbeddedLibraries, "embedded server");
    // The embedded server keeps the data folder's path as its files' prefix, and InnoDB's crash
    // recovery prefixes it a second time to the absolute names in its redo log: work from inside
    // the data folder with relative names, as the standalone server does.
    if (!QDir::setCurrent(dataDir))
        throw DatabaseError(QStringLiteral("Cannot enter the embedded database folder %1")
                                .arg(QDir::toNativeSeparators(dataDir)));
    // The first element fills the program-name slot of argv. The caller's arguments are appended
    // after the fixed ones.
    QStringList args { QStringLiteral("zentaro"),
                       QStringLiteral("--no-defaults"),
                       QStringLiteral("--datadir=."),
                       QStringLiteral("--basedir=") + base,
                       QStringLiteral("--tmpdir=") + QDir::tempPath(),
                       QStringLiteral("--character-set-server=utf8mb4"),
                       QStringLiteral("--collation-server=utf8mb4_general_ci"),
                       QStringLiteral("--innodb-buffer-pool-size=8M"),
                       QStringLiteral("--innodb-file-per-table=0"),
                       QStringLiteral("--key-buffer-size=1M"),
                       QStringLiteral("--skip-grant-tables") };
    args += serverArgs;
    std::vector<QByteArray> storage;
    storage.reserve(size_t(args.size()));
    std::vector<char*> argv;
    for (const QString& arg : args) {
        storage.push_back(arg.toLocal8Bit());
        argv.push_back(storage.back().data());
    }
    // argv ends with a null pointer, which argc (args.size()) does not count.
    argv.push_back(nullptr);
    static const char* groups[] = { "zentaro_embedded", nullptr };
    // If startup fails, nothing below runs. loaded.api stays null, and the local fileLock is
    // destroyed, which releases the folder lock.
    if (api->server_init(int(args.size()), argv.data(), const_cast<char**>(groups)) != 0)
        throw DatabaseError(QStringLiteral("The embedded database server could not start in %1")
                                .arg(QDir::toNativeSeparators(dataDir)));
    // The arguments must outlive the server, which keeps pointers into them.
    static std::vector<QByteArray> keptArgs;
    keptArgs = std::move(storage);
    // The folder lock is kept for the rest of the process.
    lock = std::move(fileLock);
    runningDataDir = dataDir;
    loaded.api = std::move(api);
    g_embeddedApi = loaded.api.get();
    // This path runs at most once per process, because every later call returns early above. The
    // exit handler is therefore registered only once.
    std::atexit(shutdownEmbedded);
    return *loaded.api;
}
