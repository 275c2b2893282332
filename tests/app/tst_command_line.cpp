// The command line of the program and its tools as a person at a terminal meets it, with no
// display and no database: --help, --version, an unknown option, and a program installed under
// /usr that is given no --folder. The last runs the real binaries from /usr/local/bin (the build's
// folder mounted there in a mount namespace of their own, with a /var/lib of the test's) and needs
// the right to make such a namespace.

#include "TestSupport.h"
#include "app/ActiveServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestSupport;

namespace {

const QString kInstalledFolder = QStringLiteral("/usr/local/bin");

QString binary(const QString& program)
{
    if (program == QLatin1String("zentaro-sql"))
        return QStringLiteral(ZENTARO_SQL_BINARY);
    if (program == QLatin1String("zentaro-render"))
        return QStringLiteral(ZENTARO_RENDER_BINARY);
    return QStringLiteral(ZENTARO_BINARY);
}

// The build's program folder: where the binaries are, and where nothing may be written.
QString binaryFolder()
{
    return QFileInfo(QStringLiteral(ZENTARO_BINARY)).absolutePath();
}

QStringList folderEntries()
{
    return QDir(binaryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

struct Run
{
    int exitCode = -1;
    QString out, err;
};

// Runs program with no display at all. installed: from kInstalledFolder, with varLib mounted on
// /var/lib.
Run run(const QString& program, const QStringList& arguments, bool installed = false,
        const QString& varLib = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    if (installed) {
        process.start(QStringLiteral("unshare"),
                      QStringList { QStringLiteral("-m"), QStringLiteral("--propagation"),
                                    QStringLiteral("private"), QStringLiteral("sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("mount --bind \"$1\" %1 && mount --bind \"$2\" "
                                                   "/var/lib && shift 2 && exec \"$@\"")
                                        .arg(kInstalledFolder),
                                    QStringLiteral("sh"), binaryFolder(), varLib,
                                    kInstalledFolder + QLatin1Char('/') + program }
                          + arguments);
    } else {
        process.start(binary(program), arguments);
    }
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

bool canMountNamespaces()
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
                { QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount --bind /tmp %1").arg(kInstalledFolder) });
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
        && probe.exitCode() == 0;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void options_data();
    void options();
    void installedUsesThePackageFolder();
};

void TestCommandLine::options_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("installed"); // from /usr/local/bin, with no /var/lib/zentaro
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // what standard output holds
    QTest::addColumn<QString>("err"); // what standard error holds (empty: nothing)

    const QString version = QStringLiteral(ZENTARO_VERSION);
    for (const QString& program : { QStringLiteral("zentaro"), QStringLiteral("zentaro-sql"),
                                    QStringLiteral("zentaro-render") }) {
        const QString usage = program == QLatin1String("zentaro-render")
            ? QStringLiteral("usage: zentaro-render TEMPLATE")
            : QStringLiteral("Usage: ");
        const QString option = program == QLatin1String("zentaro-render")
            ? QStringLiteral("--printer-png")
            : QStringLiteral("--folder <DIR>");
        const QByteArray name = program.toUtf8();
        QTest::newRow(name + " --help")
            << program << QStringList { QStringLiteral("--help") } << false << 0
            << usage + QLatin1Char('|') + option << QString();
        QTest::newRow(name + " -h")
            << program << QStringList { QStringLiteral("-h") } << false << 0 << usage << QString();
        QTest::newRow(name + " --version")
            << program << QStringList { QStringLiteral("--version") } << false << 0
            << program + QLatin1Char(' ') + version + QLatin1Char('\n') << QString();
        // Before, the program ignored it and started printing.
        QTest::newRow(name + " unknown option")
            << program << QStringList { QStringLiteral("--verison") } << false << 2 << QString()
            << QStringLiteral("Unknown option 'verison'|") + usage;
        QTest::newRow(name + " option without its value")
            << program << QStringList { QStringLiteral("--folder") } << false << 2 << QString()
            << QStringLiteral("Missing value after '--folder'|") + usage;
        QTest::newRow(name + " installed --help")
            << program << QStringList { QStringLiteral("--help") } << true << 0 << usage
            << QString();
    }
    QTest::newRow("zentaro unexpected argument")
        << QStringLiteral("zentaro") << QStringList { QStringLiteral("now") } << false << 2
        << QString() << QStringLiteral("unexpected argument now|Usage: ");
    QTest::newRow("zentaro-render no template")
        << QStringLiteral("zentaro-render")
        << QStringList { QStringLiteral("--pdf"), QStringLiteral("x.pdf") } << false << 2
        << QString() << QStringLiteral("no template given|usage: zentaro-render");
    // Qt's own options still reach the application object.
    QTest::newRow("zentaro -platform")
        << QStringLiteral("zentaro")
        << QStringList { QStringLiteral("-platform"), QStringLiteral("offscreen"),
                         QStringLiteral("--version") }
        << false << 0 << version << QString();
    // Installed, with no --folder and no /var/lib/zentaro: the folder to give, and nothing
    // written.
    const QString noFolder = QStringLiteral(
        "installed in /usr/local/bin|/var/lib/zentaro does not exist|--folder DIR");
    QTest::newRow("zentaro installed without --folder")
        << QStringLiteral("zentaro") << QStringList { QStringLiteral("--service") } << true << 2
        << QString() << noFolder;
    QTest::newRow("zentaro window installed without --folder")
        << QStringLiteral("zentaro") << QStringList() << true << 2 << QString() << noFolder;
    QTest::newRow("zentaro-sql installed without --folder")
        << QStringLiteral("zentaro-sql")
        << QStringList { QStringLiteral("-e"), QStringLiteral("select 1") } << true << 2
        << QString() << noFolder;
    QTest::newRow("zentaro-render installed without --folder")
        << QStringLiteral("zentaro-render")
        << QStringList { QStringLiteral("ticket.fr3"), QStringLiteral("--escpos"),
                         QStringLiteral("x.bin"), QStringLiteral("--target"),
                         QStringLiteral("kitchen") }
        << true << 1 << QString() << noFolder;
}

void TestCommandLine::options()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, installed);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    if (installed && !canMountNamespaces())
        QSKIP("cannot mount the build's folder on /usr/local/bin (unshare -m needs root or "
              "CAP_SYS_ADMIN)");
    QTemporaryDir varLib;
    const QStringList before = folderEntries();

    const Run result = run(program, arguments, installed, varLib.path());
    const QString shown = QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
                              .arg(result.exitCode)
                              .arg(result.out, result.err);
    QVERIFY2(result.exitCode == exitCode, qPrintable(shown));
    for (const QString& part : out.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        QVERIFY2(result.out.contains(part), qPrintable(part + QLatin1Char('\n') + shown));
    if (out.isEmpty())
        QVERIFY2(result.out.isEmpty(), qPrintable(shown));
    for (const QString& part : err.split(QLatin1Char('|'), Qt::SkipEmptyParts))
        QVERIFY2(result.err.contains(part), qPrintable(part + QLatin1Char('\n') + shown));
    if (err.isEmpty())
        QVERIFY2(result.err.isEmpty(), qPrintable(shown));
    // No log, journal or lock in the executable's folder, nor a package folder made.
    QCOMPARE(folderEntries(), before);
    QVERIFY(QDir(varLib.path()).isEmpty());
}

// Installed, with no --folder, the program works in /var/lib/zentaro: here that folder is held by
// this test with "unattended" in its config.ini, so the program refuses there, logs why in the
// folder's own log and exits.
void TestCommandLine::installedUsesThePackageFolder()
{
    if (!canMountNamespaces())
        QSKIP("cannot mount the build's folder on /usr/local/bin (unshare -m needs root or "
              "CAP_SYS_ADMIN)");
    QTemporaryDir varLib;
    const QString package = varLib.filePath(QStringLiteral("zentaro"));
    QVERIFY(QDir().mkdir(package));
    QFile config(package + QStringLiteral("/config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[monitor]\r\nunattended=1\r\n");
    config.close();
    TProgramFolderLock holder(package + QLatin1Char('/'));
    QVERIFY(holder.TryLock());
    const QStringList before = folderEntries();

    const Run result
        = run(QStringLiteral("zentaro"), { QStringLiteral("--service") }, true, varLib.path());
    QVERIFY2(result.exitCode == 2, qPrintable(result.err));
    const QString log = readLog(package + QStringLiteral("/qelPrintLoader.err"));
    QVERIFY2(log.contains(QLatin1String("Print Server Already Running")), qPrintable(log));
    QCOMPARE(folderEntries(), before);
}

QTEST_MAIN(TestCommandLine)
#include "tst_command_line.moc"
