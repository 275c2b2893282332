/*
 * Makes SQLite's default file system for the process a shim that passes every call to the previous
 * default and watches the files under one folder. Each successful write or truncation of a watched
 * file is recorded as an unsynced change. A successful sync replays those changes onto the file's
 * synced copy. cut() then rebuilds each file from that copy plus some of the pending changes. The
 * C callbacks reach the single live instance through the g_ globals, and the constructor asserts
 * that no other instance exists.
 */
#include "PowerCutVfs.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <sqlite3.h>

// Built only from what the shim saw after the file was first followed, so synced starts empty, not
// from the content already on disk.
struct PowerCutVfs::File
{
    // A write (data at offset) or a truncation (data empty, size).
    struct Change
    {
        // A change with size -1 is a write of data at offset; a change with size 0 or more is a
        // truncation to that size, with offset and data unused.
        qint64 offset = 0;
        QByteArray data;
        qint64 size = -1;
    };
    QString name;
    QByteArray synced;
    // Lets cut tell a file that was synced while empty apart from one that was never synced.
    bool everSynced = false;
    QList<Change> unsynced;
};

namespace {

using File = PowerCutVfs::File;

PowerCutVfs* g_vfs = nullptr;
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim;
// One table per sqlite3_io_methods version (1 to 3), so a shim file offers exactly the methods its
// real file's version has.
sqlite3_io_methods g_methods[3];

// The file SQLite holds: ours, followed by the real one.
struct ShimFile
{
    // Must stay first, since SQLite's sqlite3_file pointer is cast to ShimFile.
    sqlite3_file base;
    // Points into the same allocation just past this struct; g_shim.szOsFile reserves room for
    // both.
    sqlite3_file* real;
    // Null for files outside the watched folder and for nameless temporary files; those are passed
    // through without recording.
    File* followed;
};

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f)->real;
}

// A truncation resizes, zero-filling any growth. A write first zero-extends the content to offset
// + n, then copies. For example, 10 bytes of content and a 4-byte write at offset 20 give 24
// bytes, with bytes 10 to 19 zero. A length of 0 or more copies only that prefix of the data,
// which Torn uses.
void apply(QByteArray& content, const File::Change& change, qsizetype length = -1)
{
    if (change.size >= 0) {
        const qsizetype old = content.size();
        content.resize(qsizetype(change.size));
        if (content.size() > old)
            std::memset(content.data() + old, 0, size_t(content.size() - old));
        return;
    }
    const qsizetype n = length < 0 ? change.data.size() : length;
    const qsizetype end = qsizetype(change.offset) + n;
    if (content.size() < end) {
        const qsizetype old = content.size();
        content.resize(end);
        std::memset(content.data() + old, 0, size_t(end - old));
    }
    std::memcpy(content.data() + change.offset, change.data.constData(), size_t(n));
}

} // namespace

// The file methods, reached from the C callbacks.
struct PowerCutFileAccess
{
    // Runs only after the real write or truncation succeeded, so a failed call leaves no change
    // behind.
    static void changed(sqlite3_file* f, File::Change change)
    {
        if (File* file = reinterpret_cast<ShimFile*>(f)->followed) {
            file->unsynced.append(std::move(change));
            g_vfs->called();
        }
    }
    static void syncing(sqlite3_file* f)
    {
        if (reinterpret_cast<ShimFile*>(f)->followed)
            g_vfs->called();
    }
    // Replays the changes in the order they were made, so a later write over the same bytes wins,
    // as on disk.
    static void synced(sqlite3_file* f)
    {
        File* file = reinterpret_cast<ShimFile*>(f)->followed;
        if (!file)
            return;
        for (const File::Change& change : std::as_const(file->unsynced))
            apply(file->synced, change);
        file->unsynced.clear();
        file->everSynced = true;
    }
    static File* follow(const char* path) { return g_vfs->follow(path); }
    static void forget(const char* path) { g_vfs->forget(path); }
};

namespace {

int shimClose(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}

int shimRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}

int shimWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset)
{
    const int rc = real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
    if (rc == SQLITE_OK)
        PowerCutFileAccess::changed(
            f, { offset, QByteArray(static_cast<const char*>(buffer), amount), -1 });
    return rc;
}

int shimTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    const int rc = real(f)->pMethods->xTruncate(real(f), size);
    if (rc == SQLITE_OK)
        PowerCutFileAccess::changed(f, { 0, {}, size });
    return rc;
}

int shimSync(sqlite3_file* f, int flags)
{
    PowerCutFileAccess::syncing(f); // a cut now loses what this sync would have kept
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    if (rc == SQLITE_OK)
        PowerCutFileAccess::synced(f);
    return rc;
}

int shimFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}

int shimLock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}

int shimUnlock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}

int shimCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}

int shimFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}

int shimSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}

int shimDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

int shimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}

int shimShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}

void shimShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}

int shimShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}

int shimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}

int shimUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

int shimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags)
{
    ShimFile* shim = reinterpret_cast<ShimFile*>(f);
    // SQLite allocated szOsFile bytes for f, so the real file lives directly after the ShimFile
    // header.
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->followed = nullptr;
    const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (shim->real->pMethods)
            shim->real->pMethods->xClose(shim->real);
        // With pMethods null, SQLite will not call xClose on a file that failed to open; the real
        // file was already closed just above if it had methods.
        f->pMethods = nullptr;
        return rc;
    }
    // For example, a version-1 real file gets table 0, which has no shm or fetch methods, so
    // SQLite never calls a real method that is missing.
    const int version = std::clamp(shim->real->pMethods->iVersion, 1, 3);
    f->pMethods = &g_methods[version - 1];
    // SQLite passes a null name for temporary files, and these are never followed.
    if (name)
        shim->followed = PowerCutFileAccess::follow(name);
    return rc;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    // The record is dropped first, so a deleted file is absent from cut, and a new file at the
    // same path starts from an empty record.
    PowerCutFileAccess::forget(name);
    return g_real->xDelete(g_real, name, syncDir);
}

int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_real->xAccess(g_real, name, flags, out);
}

int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_real->xFullPathname(g_real, name, n, out);
}

void* shimDlOpen(sqlite3_vfs*, const char* name)
{
    return g_real->xDlOpen(g_real, name);
}

void shimDlError(sqlite3_vfs*, int n, char* out)
{
    g_real->xDlError(g_real, n, out);
}

void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return g_real->xDlSym(g_real, handle, symbol);
}

void shimDlClose(sqlite3_vfs*, void* handle)
{
    g_real->xDlClose(g_real, handle);
}

int shimRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_real->xRandomness(g_real, n, out);
}

int shimSleep(sqlite3_vfs*, int microseconds)
{
    return g_real->xSleep(g_real, microseconds);
}

int shimCurrentTime(sqlite3_vfs*, double* out)
{
    return g_real->xCurrentTime(g_real, out);
}

int shimGetLastError(sqlite3_vfs*, int n, char* out)
{
    // Returns 0 when the real file system has no xGetLastError.
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, out) : 0;
}

int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_real->xCurrentTimeInt64(g_real, out);
}

} // namespace

PowerCutVfs::PowerCutVfs()
{
    Q_ASSERT(!g_vfs);
    g_vfs = this;
    // Captures the current default before the shim replaces it as the default on the last line.
    g_real = sqlite3_vfs_find(nullptr);
    for (int i = 0; i < 3; ++i) {
        sqlite3_io_methods& m = g_methods[i];
        m = {};
        m.iVersion = i + 1;
        m.xClose = shimClose;
        m.xRead = shimRead;
        m.xWrite = shimWrite;
        m.xTruncate = shimTruncate;
        m.xSync = shimSync;
        m.xFileSize = shimFileSize;
        m.xLock = shimLock;
        m.xUnlock = shimUnlock;
        m.xCheckReservedLock = shimCheckReservedLock;
        m.xFileControl = shimFileControl;
        m.xSectorSize = shimSectorSize;
        m.xDeviceCharacteristics = shimDeviceCharacteristics;
        // Versions 2 and up carry the shared-memory methods; only version 3 adds memory-mapped
        // fetch.
        if (i >= 1) {
            m.xShmMap = shimShmMap;
            m.xShmLock = shimShmLock;
            m.xShmBarrier = shimShmBarrier;
            m.xShmUnmap = shimShmUnmap;
        }
        if (i >= 2) {
            m.xFetch = shimFetch;
            m.xUnfetch = shimUnfetch;
        }
    }
    g_shim = {};
    // Version 2 covers xCurrentTimeInt64 and xGetLastError; the version-3 system-call hooks stay
    // null.
    g_shim.iVersion = 2;
    g_shim.szOsFile = int(sizeof(ShimFile)) + g_real->szOsFile;
    g_shim.mxPathname = g_real->mxPathname;
    g_shim.zName = "powercut";
    g_shim.xOpen = shimOpen;
    g_shim.xDelete = shimDelete;
    g_shim.xAccess = shimAccess;
    g_shim.xFullPathname = shimFullPathname;
    g_shim.xDlOpen = shimDlOpen;
    g_shim.xDlError = shimDlError;
    g_shim.xDlSym = shimDlSym;
    g_shim.xDlClose = shimDlClose;
    g_shim.xRandomness = shimRandomness;
    g_shim.xSleep = shimSleep;
    g_shim.xCurrentTime = shimCurrentTime;
    g_shim.xGetLastError = shimGetLastError;
    g_shim.xCurrentTimeInt64 = shimCurrentTimeInt64;
    sqlite3_vfs_register(&g_shim, 1);
}

PowerCutVfs::~PowerCutVfs()
{
    sqlite3_vfs_unregister(&g_shim);
    // Makes the wrapped file system the default again.
    sqlite3_vfs_register(g_real, 1);
    qDeleteAll(m_files);
    g_vfs = nullptr;
}

void PowerCutVfs::watch(const QString& folder)
{
    // Files already followed are forgotten; their old content plays no part in later cuts.
    qDeleteAll(m_files);
    m_files.clear();
    m_folder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

PowerCutVfs::File* PowerCutVfs::follow(const char* path)
{
    const QString name = QString::fromUtf8(path);
    if (m_folder.isEmpty() || !name.startsWith(m_folder))
        return nullptr;
    // The reference inserts a null entry on first lookup, so reopening the same path returns the
    // same record and keeps its history.
    File*& file = m_files[name];
    if (!file) {
        file = new File;
        // Keyed by full path, but cut reports only the bare file name.
        file->name = QFileInfo(name).fileName();
    }
    return file;
}

void PowerCutVfs::forget(const char* path)
{
    delete m_files.take(QString::fromUtf8(path));
}

void PowerCutVfs::called()
{
    if (onCall)
        onCall();
}

QHash<QString, QByteArray> PowerCutVfs::cut(Unsynced how, QRandomGenerator& random) const
{
    QHash<QString, QByteArray> files;
    for (const File* file : m_files) {
        QByteArray content = file->synced;
        const QList<File::Change>& changes = file->unsynced;
        switch (how) {
        case Unsynced::Lost:
            break;
        case Unsynced::Kept:
            for (const File::Change& change : changes)
                apply(content, change);
            break;
        case Unsynced::SomeWrites:
            for (const File::Change& change : changes)
                if (random.bounded(2))
                    apply(content, change);
            break;
        case Unsynced::Torn: {
            // The number of changes kept whole is drawn from 0 to size inclusive, so sometimes
            // every change survives and sometimes none does.
            const qsizetype whole = random.bounded(int(changes.size()) + 1);
            for (qsizetype i = 0; i < whole; ++i)
                apply(content, changes.at(i));
            // Only a write can be torn; a truncation found at the cut point is simply dropped.
            if (whole < changes.size() && changes.at(whole).size < 0) {
                const File::Change& torn = changes.at(whole);
                const int sectors = int((torn.data.size() + 511) / 512);
                // For example, a 4096-byte write has 8 sectors, so 0 to 3584 bytes of it are kept,
                // never all of it. A 1-byte write keeps 0 bytes.
                const qsizetype kept = qsizetype(random.bounded(std::max(sectors, 1))) * 512;
                apply(content, torn, std::min(torn.data.size(), kept));
            }
            break;
        }
        }
        // A never-synced file that ends up empty is left out as lost whole, while a never-synced
        // file whose content survived is still reported.
        if (file->everSynced || !content.isEmpty())
            files.insert(file->name, content);
    }
    return files;
}
