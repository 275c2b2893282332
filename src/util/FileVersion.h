#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>

// What tells a new version of a file without reading it: its size and modification time (size -1
// when it is not there). A file read again when this changes.
struct FileVersion
{
    qint64 size = -1;
    QDateTime modified;

    static FileVersion of(const QString& path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        return { info.size(), info.lastModified() };
    }
    bool operator==(const FileVersion&) const = default;
};
