#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <functional>

// An SQLite file system for tests that knows what a power cut would leave of each file: made the
// default for the process while it lives, it passes everything to the file system underneath and,
// for the files in one folder, keeps their content as of their last sync and the writes made
// since. A file never synced is lost whole (its directory entry was never made durable either).
class PowerCutVfs
{
public:
    // What survives of the writes made since a file's last sync.
    enum class Unsynced {
        Lost, // none: the disk kept only what was synced
        Kept, // all: the system wrote its cache back in time (a killed process)
        SomeWrites, // each write by chance, in any order, as the cache happened to go back
        Torn, // the writes in order up to one, and that one cut at a 512-byte sector
    };

    PowerCutVfs();
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    // Files whose path starts with folder are followed; earlier ones are forgotten.
    void watch(const QString& folder);
    // Called at each write, truncation and sync of a followed file, before a sync takes effect.
    std::function<void()> onCall;

    // The followed files as a power cut now would leave them: file name (no folder) → content.
    QHash<QString, QByteArray> cut(Unsynced how, QRandomGenerator& random) const;

    struct File;

private:
    friend struct PowerCutFileAccess;
    File* follow(const char* path);
    void forget(const char* path);
    void called();

    QString m_folder;
    QHash<QString, File*> m_files;
};
