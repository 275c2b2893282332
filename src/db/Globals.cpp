/*
 * Works out the program folder from the command line or the executable's location, then fills the
 * process-wide globals from what that folder contains. InitGlobalsFromArguments runs
 * ProgramFolderFromArguments, which falls back to DefaultProgramFolder. On success it hands the
 * folder to InitGlobals, which sets the storage flags from the presence of subfolders and creates
 * the two shared connections. Those connections are owned by file-local pointers and exposed as
 * raw pointers. Every failure path writes a message through the caller's error pointer and returns
 * an empty text, and the entry point prints that message.
 */
#include "db/Globals.h"

#include "db/MyAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

QString gv_app_path;
bool GV_EMBEDDED_DATA = false;
bool GV_SQLLITE_DATA = false;
bool gv_SQLITE_SKIP = false;

bool gv_sync_qel_backup = false;
bool gv_sync_qel_log = false;
bool gv_sync_qel_sync = false;
bool gv_sync_qel_print = false;
bool gv_sync_bill_qelengine = false;
bool gv_sync_qelengine = false;

TMyConnection* gv_connection_main = nullptr;
TMyConnection* gv_connection_config = nullptr;

namespace {
// Owners of the two shared connections. The exported raw pointers refer to these objects, so
// replacing an owner destroys the object the old pointer named.
std::unique_ptr<TMyConnection> g_main;
std::unique_ptr<TMyConnection> g_config;

// Switches to native separators and appends one delimiter only when it is missing, so "/opt/app"
// becomes "/opt/app/" and "/opt/app/" is returned unchanged.
QString withDelimiter(const QString& folder)
{
    QString path = QDir::toNativeSeparators(folder);
    if (!path.endsWith(PathDelim()))
        path += PathDelim();
    return path;
}
} // namespace

QChar PathDelim()
{
    return QDir::separator();
}

void InitGlobals(const QString& programFolder)
{
    gv_app_path = withDelimiter(QFileInfo(programFolder).absoluteFilePath());
    GV_EMBEDDED_DATA = QFileInfo(gv_app_path + QStringLiteral("share")).isDir();
    GV_SQLLITE_DATA = QFileInfo(gv_app_path + QStringLiteral("sqlite_data")).isDir();
    gv_SQLITE_SKIP = GV_SQLLITE_DATA;
    gv_sync_qel_backup = gv_sync_qel_log = gv_sync_qel_sync = false;
    gv_sync_qel_print = gv_sync_bill_qelengine = gv_sync_qelengine = false;
    // New owners destroy the connections from an earlier call. Pointers copied from
    // gv_connection_main or gv_connection_config before then no longer refer to a live object; the
    // exported pointers are refreshed right below.
    g_main = std::make_unique<TMyConnection>();
    g_config = std::make_unique<TMyConnection>();
    gv_connection_main = g_main.get();
    gv_connection_config = g_config.get();
}

QString GetFolderUserPath()
{
    return withDelimiter(gv_app_path);
}

// section(0, -2) drops the last path part, the file name, so a link resolving to "/usr/bin/app"
// yields "/usr/bin/". Once the application object exists, its own directory call is used instead.
QString ExecutableFolder()
{
    // Before the application object exists (a program reading its command line), the system's
    // own link to the running executable.
    if (!QCoreApplication::instance())
        return withDelimiter(QFileInfo(QStringLiteral("/proc/self/exe"))
                                 .canonicalFilePath()
                                 .section(QLatin1Char('/'), 0, -2));
    return withDelimiter(QCoreApplication::applicationDirPath());
}

bool IsSystemFolder(const QString& folder)
{
    // The path is made absolute and cleaned first, so ".." parts and relative paths are judged by
    // where they lead. "/usr" matches exactly and anything under "/usr/" by prefix, while "/usrx"
    // and "/bin/sub" do not match.
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    static const QStringList exact
        = { QStringLiteral("/bin"), QStringLiteral("/sbin"), QStringLiteral("/usr") };
    return exact.contains(path) || path.startsWith(QLatin1String("/usr/"));
}

QString PackageFolder()
{
    return QStringLiteral("/var/lib/zentaro/");
}

QString DefaultProgramFolder(QString* error)
{
    const QString executable = ExecutableFolder();
    if (!IsSystemFolder(executable))
        return executable;
    // Installed: the executable's folder belongs to the package manager and is never written.
    const QFileInfo package(PackageFolder());
    // The package folder is used only when it already exists and is writable; it is never created
    // here. The failure path writes *error, so the pointer must not be null.
    if (package.isDir() && package.isWritable())
        return PackageFolder();
    *error = QStringLiteral("installed in %1, where nothing is written, and %2 %3; give the "
                            "program folder with --folder DIR")
                 .arg(QDir::cleanPath(executable), QDir::cleanPath(PackageFolder()),
                      package.isDir() ? QStringLiteral("cannot be written by this user")
                                      : QStringLiteral("does not exist"));
    return QString();
}

QString ProgramFolderFromArguments(const QStringList& arguments, QString* error)
{
    static const QString option = QStringLiteral("--folder");
    QString folder;
    bool given = false;
    // Index 0 is the program itself and is skipped. Each later match overwrites folder, so the
    // last option wins, and other arguments pass untouched.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == option) {
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
                *error = QStringLiteral("--folder needs a folder");
                return QString();
            }
            // The value is consumed, so it is never read as an option itself: "--folder --folder"
            // names a folder called "--folder".
            folder = arguments[++i];
            given = true;
        } else if (argument.startsWith(option + QLatin1Char('='))) {
            folder = argument.mid(option.size() + 1);
            if (folder.isEmpty()) {
                *error = QStringLiteral("--folder needs a folder");
                return QString();
            }
            given = true;
        }
    }
    if (!given)
        return DefaultProgramFolder(error);
    // Only an explicitly given folder is checked for existence here; the default relies on the
    // checks in DefaultProgramFolder.
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("the program folder %1 does not exist").arg(folder);
        return QString();
    }
    // A relative value is resolved against the working directory, so "data" run from /home/u gives
    // "/home/u/data/".
    return withDelimiter(QFileInfo(folder).absoluteFilePath());
}

bool InitGlobalsFromArguments(const QStringList& arguments)
{
    QString error;
    const QString folder = ProgramFolderFromArguments(arguments, &error);
    if (folder.isEmpty()) {
        // The message is prefixed with the program's file name, or a fixed name when the list is
        // empty. InitGlobals runs only after a folder was found, so a failure leaves earlier
        // globals as they were.
        const QString program = arguments.isEmpty() ? QStringLiteral("zentaro")
                                                    : QFileInfo(arguments.first()).fileName();
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(program), qUtf8Printable(error));
        return false;
    }
    InitGlobals(folder);
    return true;
}
