#include "db/Globals.h"

#include "db/MyAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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
std::unique_ptr<TMyConnection> g_main;
std::unique_ptr<TMyConnection> g_config;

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
    g_main = std::make_unique<TMyConnection>();
    g_config = std::make_unique<TMyConnection>();
    gv_connection_main = g_main.get();
    gv_connection_config = g_config.get();
}

QString GetFolderUserPath()
{
    return withDelimiter(gv_app_path);
}

QString ExecutableFolder()
{
    return withDelimiter(QCoreApplication::applicationDirPath());
}
