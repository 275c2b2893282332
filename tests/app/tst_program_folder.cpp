// "--folder DIR": the program keeps its settings, logs and data in DIR instead of its own folder,
// as the installed program does (/usr/bin/zentaro --folder /var/lib/zentaro). The option's
// reading, then the real program pointed at a folder of the test's own.

#include "TestSupport.h"
#include "app/ActiveServer.h"
#include "db/Globals.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestSupport;

class TestProgramFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void option_data();
    void option();
    void programUsesTheFolder();
    void programRefusesAMissingFolder();
};

void TestProgramFolder::option_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program's own path
    QTest::addColumn<QString>("expected"); // "EXE", "DIR", or empty for a refusal

    QTest::newRow("none") << QStringList() << QStringLiteral("EXE");
    QTest::newRow("other options only")
        << QStringList { QStringLiteral("--service"), QStringLiteral("-x") }
        << QStringLiteral("EXE");
    QTest::newRow("separate value")
        << QStringList { QStringLiteral("--service"), QStringLiteral("--folder"),
                         QStringLiteral("DIR") }
        << QStringLiteral("DIR");
    QTest::newRow("joined value") << QStringList { QStringLiteral("--folder=DIR") }
                                  << QStringLiteral("DIR");
    QTest::newRow("last one wins")
        << QStringList { QStringLiteral("--folder=/nonexistent-zentaro"),
                         QStringLiteral("--folder"), QStringLiteral("DIR") }
        << QStringLiteral("DIR");
    QTest::newRow("no value") << QStringList { QStringLiteral("--folder") } << QString();
    QTest::newRow("empty value") << QStringList { QStringLiteral("--folder=") } << QString();
    QTest::newRow("empty separate value")
        << QStringList { QStringLiteral("--folder"), QString() } << QString();
    QTest::newRow("missing folder")
        << QStringList { QStringLiteral("--folder"), QStringLiteral("/nonexistent-zentaro") }
        << QString();
}

void TestProgramFolder::option()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // A relative name is taken from the working folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QDir().mkdir(QStringLiteral("DIR"));
    arguments.prepend(QStringLiteral("/usr/bin/zentaro"));

    QString error;
    const QString folder = ProgramFolderFromArguments(arguments, &error);
    QDir::setCurrent(previous);
    if (expected.isEmpty()) {
        QVERIFY(folder.isEmpty());
        QVERIFY(!error.isEmpty());
    } else if (expected == QLatin1String("EXE")) {
        QCOMPARE(folder, ExecutableFolder());
    } else {
        QCOMPARE(folder, QDir(dir.path()).filePath(QStringLiteral("DIR")) + QLatin1Char('/'));
    }
}

// The program started with --folder finds its settings, its lock and its logs there: with the
// folder held by another copy (this test) and "unattended" in the folder's config.ini, it refuses
// to start, says so in the folder's log, and exits with 2 without a box.
void TestProgramFolder::programUsesTheFolder()
{
    ProgramFolder folder;
    folder.writeFile(QStringLiteral("config.ini"), "[monitor]\r\nunattended=1\r\n");
    TProgramFolderLock holder(folder.path());
    QVERIFY(holder.TryLock());

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // Not the folder itself: the option, not the working folder, must lead there.
    program.setWorkingDirectory(QDir::tempPath());
    program.start(QStringLiteral(ZENTARO_BINARY), { QStringLiteral("--folder"), folder.path() });
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    const QString log = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
    QVERIFY2(log.contains(QLatin1String("Print Server Already Running")), qPrintable(log));
    QVERIFY2(log.contains(QString::number(QCoreApplication::applicationPid())), qPrintable(log));
}

void TestProgramFolder::programRefusesAMissingFolder()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("not-there"));
    QProcess program;
    program.start(QStringLiteral(ZENTARO_BINARY), { QStringLiteral("--folder"), missing });
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardError().contains(missing.toUtf8()));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_MAIN(TestProgramFolder)
#include "tst_program_folder.moc"
