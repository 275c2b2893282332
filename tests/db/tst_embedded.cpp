// The embedded server: rooted in the program folder, data kept across program runs, a data
// folder held by another program refused at once. One embedded server per process, so the runs
// of other programs are zentaro-sql processes.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using TestSupport::ProgramFolder;

namespace {

// Outcome of one zentaro-sql run; exitCode stays -1, with empty output, when the run does not end
// within a minute.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the zentaro-sql tool from the test binary's folder with "--folder folder" before args,
// waits up to 60 seconds and decodes both output streams as UTF-8.
Run sqlTool(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zentaro-sql"),
            QStringList { QStringLiteral("--folder"), folder } + args);
    Run run;
    if (!p.waitForFinished(60000))
        return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

} // namespace

class TestEmbedded : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void connectsInProgramFolder();
    void dataSurvivesRestart();
    void heldDataFolderFailsFast();
};

void TestEmbedded::connectsInProgramFolder()
{
    ProgramFolder folder(ProgramFolder::Embedded);
    // The connection settings are configured empty, so the connection made from them uses the
    // embedded server of the program folder.
    SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false, false);
    std::unique_ptr<TMyConnection> c(
        GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
    c->Server = QStringLiteral("127.0.0.1"); // as the window sets it after configuration
    c->ExecuteText(QStringLiteral("CREATE DATABASE IF NOT EXISTS db_config"));
    // The Server value set before the statement is cleared once the embedded connection runs.
    QCOMPARE(c->Server, QString());
    QVERIFY2(c->ServerVersion().contains(QLatin1String("embedded")),
             qPrintable(c->ServerVersion()));
    // The created database appears as a folder under data/ of the program folder.
    QVERIFY(QFileInfo(folder.path() + QStringLiteral("data/db_config")).isDir());
    c->SetDatabase(QStringLiteral("db_config"));
    c->ExecuteText(TestSupport::schemaText(QStringLiteral("mariadb.sql")));
    c->ExecuteText(QStringLiteral("INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_comment) "
                                  "VALUES (1, '\u0641\u0627\u062A\u0648\u0631\u0629 \U0001F9FE')"));
    TMyQuery q;
    q.Connection = c.get();
    q.SQL << QStringLiteral("SELECT pr_pr_id, pr_pr_comment FROM tbl_print_proccess_list");
    q.Open();
    // The id column reads back as ftLargeint, and the text, which includes a character outside the
    // BMP, comes back unchanged.
    QCOMPARE(q.Fields(0)->DataType(), TFieldType::ftLargeint);
    QCOMPARE(q.Fields(1)->AsString(),
             QStringLiteral("\u0641\u0627\u062A\u0648\u0631\u0629 \U0001F9FE"));

    // The process has one embedded server: another data folder is refused, not mixed in.
    ProgramFolder other(ProgramFolder::Embedded);
    TMyConnection second;
    SeTMyConnectionConfig(&second, QString(), QString(), QString(), 0, false, false);
    try {
        // A second program folder in the same process must throw DatabaseError saying the server
        // already runs.
        second.Connect();
        QFAIL("a second embedded data folder was opened");
    } catch (const DatabaseError& e) {
        QVERIFY2(e.message().contains(QLatin1String("already runs")), qPrintable(e.message()));
    }
}

// Two separate tool processes run on one folder: the second sees the table and row the first
// created, so the data outlasts the process.
void TestEmbedded::dataSurvivesRestart()
{
    ProgramFolder folder(ProgramFolder::Embedded);
    const Run create = sqlTool(
        folder.path(),
        { QStringLiteral("-e"),
          QStringLiteral("CREATE DATABASE db_config; CREATE TABLE db_config.k(v VARCHAR(20)); "
                         "INSERT INTO db_config.k VALUES ('\u0634\u0627\u064A');") });
    QVERIFY2(create.exitCode == 0, qPrintable(create.err));
    const Run read = sqlTool(folder.path(),
                             { QStringLiteral("-d"), QStringLiteral("db_config"),
                               QStringLiteral("-e"), QStringLiteral("SELECT v FROM k") });
    QVERIFY2(read.exitCode == 0, qPrintable(read.err));
    // The tool prints a header line with the column name, then one line per row, each ending in
    // LF.
    QCOMPARE(read.out, QStringLiteral("v\n\u0634\u0627\u064A\n"));
}

// A holder process keeps the folder busy for 20 seconds while a second run must fail quickly with
// exit code 1.
void TestEmbedded::heldDataFolderFailsFast()
{
    ProgramFolder folder(ProgramFolder::Embedded);
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zentaro-sql"),
                 { QStringLiteral("--folder"), folder.path(), QStringLiteral("-e"),
                   QStringLiteral("SELECT SLEEP(20)") });
    QVERIFY(holder.waitForStarted());
    // Wait until the holder has its server up (its lock file is there).
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.path() + QStringLiteral("data/zentaro.lock")),
                             15000);
    QElapsedTimer timer;
    timer.start();
    const Run second = sqlTool(folder.path(), { QStringLiteral("-e"), QStringLiteral("SELECT 1") });
    const qint64 waited = timer.elapsed();
    // The holder is killed before the checks, so it is gone whichever way they end.
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(second.exitCode, 1);
    QVERIFY2(second.err.contains(QLatin1String("in use by another program")),
             qPrintable(second.err));
    // The server itself would block for half a minute before giving up.
    QVERIFY2(waited < 15000, qPrintable(QString::number(waited)));
}

QTEST_GUILESS_MAIN(TestEmbedded)
#include "tst_embedded.moc"
