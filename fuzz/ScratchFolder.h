#pragma once

#include <QDir>
#include <QTemporaryDir>

// A folder for the files a target writes for every input: in memory (/dev/shm) where there is
// one, since replacing a file's contents on a disk's file system may wait for the disk, and a
// target writes millions of times.
inline QTemporaryDir& scratchFolder()
{
    static QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                    ? QStringLiteral("/dev/shm/zentaro-fuzz-XXXXXX")
                                    : QDir::tempPath() + QStringLiteral("/zentaro-fuzz-XXXXXX"));
    return folder;
}
