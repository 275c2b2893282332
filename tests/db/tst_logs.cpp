// Log files: byte-exact entries, the role flags, and writers that never fail their caller.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/Utils_All.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using TestSupport::ProgramFolder;

namespace {

QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString fromUtf16le(const QByteArray& bytes)
{
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

} // namespace

class TestLogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void entryFormatIsByteExact();
    void errorEntriesGoToBothFilesOfTheRole_data();
    void errorEntriesGoToBothFilesOfTheRole();
    void executionEntriesGoToSyncLog();
    void writersNeverRaise();
};

void TestLogs::entryFormatIsByteExact()
{
    ProgramFolder folder;
    const QString file = folder.path() + QStringLiteral("x.log");
    const QString text = QStringLiteral("\u0637\u0644\u0628 \U0001F35D\r\nline two");
    WriteLog(file, text);
    WriteLog(file, QStringLiteral("second"));
    const QByteArray bytes = readAll(file);
    QCOMPARE(bytes.size() % 2, 0);
    QVERIFY(!bytes.startsWith("\xFF\xFE")); // no byte-order mark
    QCOMPARE(bytes.left(4), QByteArray("\r\0\n\0", 4));
    const QString content = fromUtf16le(bytes);
    static const QRegularExpression entry(
        QStringLiteral("^\\r\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) : "
                       "(.*)\\r\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) : second$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto m = entry.match(content);
    QVERIFY2(m.hasMatch(), qPrintable(content));
    QCOMPARE(m.captured(2), text);
    const QDateTime stamp
        = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
}

void TestLogs::errorEntriesGoToBothFilesOfTheRole_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("base");
    QTest::newRow("none") << -1 << QString();
    QTest::newRow("print loader") << 3 << "qelPrintLoader";
    QTest::newRow("sync wins over print") << 2 << "qelSyncLoader";
    QTest::newRow("bill engine") << 4 << "qelSyncBill";
}

void TestLogs::errorEntriesGoToBothFilesOfTheRole()
{
    QFETCH(int, role);
    QFETCH(QString, base);
    ProgramFolder folder;
    bool* flags[] = { &gv_sync_qel_backup, &gv_sync_qel_log, &gv_sync_qel_sync, &gv_sync_qel_print,
                      &gv_sync_bill_qelengine };
    if (role >= 0)
        *flags[role] = true;
    if (role == 2)
        gv_sync_qel_print = true; // a later row of the table loses
    WriteLogSyncErr(QStringLiteral("Print PrepareReport"), QString());
    const QStringList files = QDir(folder.path())
                                  .entryList({ QStringLiteral("*.err"), QStringLiteral("*.log") },
                                             QDir::Files, QDir::Name);
    if (role < 0) {
        QVERIFY(files.isEmpty());
        return;
    }
    QCOMPARE(files, QStringList({ base + QStringLiteral(".err"), base + QStringLiteral(".log") }));
    for (const QString& f : files)
        QVERIFY(fromUtf16le(readAll(folder.path() + f))
                    .endsWith(QStringLiteral(" : Print PrepareReport = ")));
}

void TestLogs::executionEntriesGoToSyncLog()
{
    ProgramFolder folder;
    gv_sync_qel_print = true;
    WriteLogSyncExec(QStringLiteral("Print Order "), QStringLiteral("Table:T1/Order No:7"));
    const QStringList files
        = QDir(folder.path())
              .entryList({ QStringLiteral("*.log"), QStringLiteral("*.err") }, QDir::Files);
    QCOMPARE(files, QStringList({ QStringLiteral("qelSyncLoader.log") }));
    QVERIFY(fromUtf16le(readAll(folder.path() + files.first()))
                .endsWith(QStringLiteral(" : Print Order  = Table:T1/Order No:7")));
}

void TestLogs::writersNeverRaise()
{
    ProgramFolder folder;
    gv_sync_qel_print = true;
    // The log files cannot be opened: folders stand where they should be.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("qelPrintLoader.err")));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("qelPrintLoader.log")));
    WriteLogSyncErr(QStringLiteral("Print Error Desc"), QStringLiteral("lost"));
    WriteLog(QStringLiteral("/nonexistent-folder/x.log"), QStringLiteral("lost"));
    // The read-only case, for users other than root.
    const QString readOnly = folder.path() + QStringLiteral("ro.log");
    WriteLog(readOnly, QStringLiteral("one"));
    const QByteArray before = readAll(readOnly);
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
    WriteLog(readOnly, QStringLiteral("two"));
    if (geteuid() != 0)
        QCOMPARE(readAll(readOnly), before);
}

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
