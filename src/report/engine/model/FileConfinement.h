#pragma once

#include <QString>
#include <QStringList>

namespace ReportEngine {

// A file a template names (a picture's file link, a script's LoadFromFile, a parent template),
// looked up where templates may read: the template's folder and the folders the host adds.
struct ConfinedFile
{
    // The file's canonical path when it exists inside one of those folders; empty otherwise.
    QString path;
    // The name reaches out of them: absolute (outside every added folder), "..", a remote or
    // drive path, or a symbolic link that leads elsewhere. A name that is simply not there is
    // not refused.
    bool refused = false;
};

// Relative names are tried in the template's folder first, then in each added folder; an
// absolute name is taken only inside an added folder. Backslashes count as slashes.
ConfinedFile confineFile(const QString& templateFolder, const QStringList& addedFolders,
                         QString name);

} // namespace ReportEngine
