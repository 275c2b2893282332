/*
 * Decides whether a file name a template asks for may be opened: only files inside the template's
 * folder or one of the added folders are returned, as canonical paths. Names are normalized and
 * screened for remote, drive and '..' forms, then resolved against canonical folders, so symbolic
 * links are judged by where they lead. The result holds a path when a file is found inside, and is
 * marked refused when the name or a file it reaches lies outside; neither is set when nothing was
 * found.
 */
#include "model/FileConfinement.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ReportEngine {

namespace {

    // The canonical form of folder, with a trailing slash; empty for a folder that does not exist.
    QString canonicalFolder(const QString& folder)
    {
        if (folder.isEmpty())
            return {};
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
            return {};
        // The trailing slash keeps the prefix test from matching a sibling: '/data/rep/' is no
        // prefix of '/data/report/x'.
        return canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/');
    }

    bool inside(const QString& path, const QString& folder)
    {
        // The folder itself is not inside, and an empty folder, which a missing one becomes,
        // contains nothing.
        return !folder.isEmpty() && path.startsWith(folder) && path.size() > folder.size();
    }

} // namespace

ConfinedFile confineFile(const QString& templateFolder, const QStringList& addedFolders,
                         QString name)
{
    ConfinedFile result;
    name = name.trimmed();
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty name gives a result with no path that is not refused.
    if (name.isEmpty())
        return result;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    const bool remote = name.contains(QLatin1String("://")) || name.startsWith(QLatin1String("//"));
    // Names with a scheme, a leading '//', a drive letter or any '..' part are refused before any
    // file is touched.
    if (remote || drive.match(name).hasMatch()
        || name.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        result.refused = true;
        return result;
    }
    QStringList added;
    for (const QString& folder : addedFolders)
        if (const QString canonical = canonicalFolder(folder); !canonical.isEmpty())
            added << canonical;

    // An absolute name is only accepted inside an added folder, never the template folder.
    if (QDir::isAbsolutePath(name)) {
        const QString path = QFileInfo(name).canonicalFilePath();
        for (const QString& folder : std::as_const(added))
            if (inside(path, folder)) {
                result.path = path;
                return result;
            }
        // Absolute names are refused even when the file is missing: what was asked is the point.
        result.refused = true;
        return result;
    }

    // Relative names are tried under the template folder first, then under the added folders in
    // order; the first folder that holds the file wins.
    QStringList folders { canonicalFolder(templateFolder) };
    folders += added;
    for (const QString& folder : std::as_const(folders)) {
        if (folder.isEmpty())
            continue;
        const QFileInfo info(folder + name);
        // A link that points nowhere still reaches out when it points out.
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString path = info.canonicalFilePath();
        if (inside(path, folder)) {
            result.path = path;
            return result;
        }
        // The file resolves outside this folder, or is a broken link whose target lies outside it,
        // so the result is marked refused and the remaining folders are still tried.
        if (!path.isEmpty() || !inside(QDir::cleanPath(info.symLinkTarget()), folder))
            result.refused = true;
    }
    return result;
}

} // namespace ReportEngine
