#include "db/Utils_All.h"

#include "db/Globals.h"
#include "db/utils_database.h"
#include "util/DelphiFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

struct RoleFiles
{
    const bool* flag;
    const char* errorFile;
    const char* logFile;
};

const RoleFiles kRoles[] = {
    { &gv_sync_qel_backup, "qelBackupLoader.err", "qelBackupLoader.log" },
    { &gv_sync_qel_log, "qelLogLoader.err", "qelLogLoader.log" },
    { &gv_sync_qel_sync, "qelSyncLoader.err", "qelSyncLoader.log" },
    { &gv_sync_qel_print, "qelPrintLoader.err", "qelPrintLoader.log" },
    { &gv_sync_bill_qelengine, "qelSyncBill.err", "qelSyncBill.log" },
};

} // namespace

void StrToFile(const QString& fileName, const QString& text)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar ch : text) {
        const char16_t unit = ch.unicode();
        bytes.append(char(unit & 0xFF));
        bytes.append(char(unit >> 8));
    }
    file.write(bytes);
}

void WriteLog(const QString& FileName, const QString& LogLine)
{
    try {
        const QString stamp
            = FormatDateTime(QStringLiteral("yyyy-mm-dd HH:nn:ss"), QDateTime::currentDateTime());
        StrToFile(FileName, QStringLiteral("\r\n") + stamp + QStringLiteral(" : ") + LogLine);
    } catch (...) {
        // A log entry never disturbs its caller.
    }
}

void WriteLogSyncErr(const QString& LogSubject, const QString& LogLine)
{
    const QString entry = LogSubject + QStringLiteral(" = ") + LogLine;
    for (const RoleFiles& role : kRoles)
        if (*role.flag) {
            WriteLog(GetFolderUserPath() + QLatin1String(role.errorFile), entry);
            break;
        }
    for (const RoleFiles& role : kRoles)
        if (*role.flag) {
            WriteLog(GetFolderUserPath() + QLatin1String(role.logFile), entry);
            break;
        }
}

void WriteLogSyncExec(const QString& LogSubject, const QString& LogLine)
{
    const QString entry = LogSubject + QStringLiteral(" = ") + LogLine;
    if (gv_sync_qelengine) {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        WriteLog(ExecutableFolder()
                     + ReplaceStr(exe, QStringLiteral("Service.exe"), QStringLiteral("Loader"))
                     + QStringLiteral(".log"),
                 entry);
        return;
    }
    WriteLog(GetFolderUserPath() + QStringLiteral("qelSyncLoader.log"), entry);
}
