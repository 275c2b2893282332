// Log files: byte-exact entries, the role flags, writers that never fail their caller, and the
// rotation by size.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/Utils_All.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

using TestSupport::ProgramFolder;

namespace {

// Yields an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes each pair of bytes as one UTF-16 unit in host byte order; an odd last byte is dropped.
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
    void anEntryIsOneLine_data();
    void anEntryIsOneLine();
    void errorEntriesGoToBothFilesOfTheRole_data();
    void errorEntriesGoToBothFilesOfTheRole();
    void executionEntriesGoToSyncLog();
    void writersNeverRaise();
    void rotationBySize_data();
    void rotationBySize();
    void concurrentWritersLoseNothing();
};

void TestLogs::entryFormatIsByteExact()
{
    ProgramFolder folder;
    const QString file = folder.path() + QStringLiteral("x.log");
    const QString text = QStringLiteral("\u0637\u0644\u0628 \U0001F35D\r\nline two");
    WriteLog(file, text);
    WriteLog(file, QStringLiteral("second"));
    const QByteArray bytes = readAll(file);
    // Entries are UTF-16 with no byte-order mark, so the file starts with the CR LF of the first
    // entry, each unit written low byte first.
    QCOMPARE(bytes.size() % 2, 0);
    QVERIFY(!bytes.startsWith("\xFF\xFE")); // no byte-order mark
    QCOMPARE(bytes.left(4), QByteArray("\r\0\n\0", 4));
    const QString content = fromUtf16le(bytes);
    // Each entry is CR LF, a "yyyy-MM-dd HH:mm:ss" stamp, " : " and the text; the second entry
    // must follow the first directly.
    static const QRegularExpression entry(
        QStringLiteral("^\\r\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) : "
                       "(.*)\\r\\n(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) : second$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto m = entry.match(content);
    QVERIFY2(m.hasMatch(), qPrintable(content));
    // The break inside the text does not end the entry.
    QCOMPARE(m.captured(2), QStringLiteral("\u0637\u0644\u0628 \U0001F35D / line two"));
    const QDateTime stamp
        = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The stamp is local time and must be within a minute of now.
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
}

// Each run of CR and LF characters in the text becomes a single " / "; breaks at the end are
// dropped, and a break at the start leaves a leading " / ".
void TestLogs::anEntryIsOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::newRow("LF CR of a missing template")
        << "File not found:\n\r/srv/zentaro/reportlist1/db/[00000000000000000042]_3.rcs"
        << "File not found: / /srv/zentaro/reportlist1/db/[00000000000000000042]_3.rcs";
    QTest::newRow("CR LF") << "one\r\ntwo"
                           << "one / two";
    QTest::newRow("LF") << "one\ntwo\nthree"
                        << "one / two / three";
    QTest::newRow("lone CR") << "one\rtwo"
                             << "one / two";
    QTest::newRow("blank lines are one seam") << "one\n\n\r\ntwo"
                                              << "one / two";
    QTest::newRow("breaks at the end") << "one\r\n\n"
                                       << "one";
    QTest::newRow("a break first") << "\nOne"
                                   << " / One";
    QTest::newRow("one line stays") << "a / b"
                                    << "a / b";
}

void TestLogs::anEntryIsOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, entry);
    ProgramFolder folder;
    // With the print flag set, error entries go to qelPrintLoader.err and qelPrintLoader.log.
    gv_sync_qel_print = true;
    WriteLogSyncErr(QStringLiteral("Print Error Desc"), text);
    WriteLogSyncErr(QStringLiteral("Print\nSubject"), QStringLiteral("next"));
    for (const char* name : { "qelPrintLoader.err", "qelPrintLoader.log" }) {
        const QString content = fromUtf16le(readAll(folder.path() + QLatin1String(name)));
        // Each entry starts with CR LF, and there is no other break in the file.
        const QStringList lines = content.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3);
        for (const QString& line : lines)
            QVERIFY(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
        // mid(22) skips the 19-character stamp and " : "; an error entry is "subject = text", and
        // the subject's breaks are folded like the text's.
        QCOMPARE(lines.at(1).mid(22), QStringLiteral("Print Error Desc = ") + entry);
        QCOMPARE(lines.at(2).mid(22), QStringLiteral("Print / Subject = next"));
    }
}

// Role indexes the flags array in the test (0 backup, 1 log, 2 sync, 3 print, 4 bill engine); -1
// sets none, and then no file is written.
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
    // An empty text still writes an entry, which ends in "= ".
    WriteLogSyncErr(QStringLiteral("Print PrepareReport"), QString());
    const QStringList files = QDir(folder.path())
                                  .entryList({ QStringLiteral("*.err"), QStringLiteral("*.log") },
                                             QDir::Files, QDir::Name);
    if (role < 0) {
        QVERIFY(files.isEmpty());
        return;
    }
    // Both files of the chosen role are written; sorting by name puts .err before .log.
    QCOMPARE(files, QStringList({ base + QStringLiteral(".err"), base + QStringLiteral(".log") }));
    for (const QString& f : files)
        QVERIFY(fromUtf16le(readAll(folder.path() + f))
                    .endsWith(QStringLiteral(" : Print PrepareReport = ")));
}

void TestLogs::executionEntriesGoToSyncLog()
{
    ProgramFolder folder;
    gv_sync_qel_print = true;
    // An execution entry goes only to qelSyncLoader.log, even with only the print flag set, and
    // never to an .err file; the subject's trailing space gives two spaces before "=".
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
    // Root can write despite the permission bits, so the unchanged-file check is made only for
    // other users.
    if (geteuid() != 0)
        QCOMPARE(readAll(readOnly), before);
}

// The rows show that rotation happens when the old size plus the new entry exceeds max_size_mb
// MiB: 1 MiB minus 54 bytes plus the 54-byte entry is exactly 1 MiB and stays, 2 bytes more
// rotates.
void TestLogs::rotationBySize_data()
{
    // The entry written is "new": CR LF, the 19-character stamp, " : ", "new", two bytes a unit.
    constexpr qint64 kEntry = (2 + 19 + 3 + 3) * 2;
    constexpr qint64 kMb = 1024 * 1024;
    QTest::addColumn<QStringList>("config");
    QTest::addColumn<qint64>("size"); // of the file before the entry
    QTest::addColumn<int>("older"); // FILE.1 … FILE.older there before
    QTest::addColumn<bool>("rotated");
    QTest::addColumn<int>("keptAfter"); // FILE.1 … FILE.keptAfter there after, none beyond
    const QStringList oneMb { "[logs]", "max_size_mb=1" };
    QTest::newRow("below the limit") << oneMb << kMb - kEntry - 2 << 0 << false << 0;
    QTest::newRow("up to the limit") << oneMb << kMb - kEntry << 0 << false << 0;
    QTest::newRow("past the limit") << oneMb << kMb - kEntry + 2 << 0 << true << 1;
    // On rotation the current file becomes FILE.1 and each FILE.i moves to FILE.i+1; keep caps the
    // numbered files, so with keep=2 the old FILE.2 is dropped.
    QTest::newRow("older files shift") << oneMb << kMb << 2 << true << 3;
    QTest::newRow("the oldest is dropped")
        << oneMb + QStringList("keep=2") << kMb << 2 << true << 2;
    QTest::newRow("keep=1") << oneMb + QStringList("keep=1") << kMb << 1 << true << 1;
    // keep=0 turns rotation off, leaving the 2 MiB file growing and FILE.1 untouched;
    // max_size_mb=0 does the same.
    QTest::newRow("keep=0 off") << oneMb + QStringList("keep=0") << 2 * kMb << 1 << false << 1;
    QTest::newRow("max_size_mb=0 off")
        << QStringList { "[logs]", "max_size_mb=0" } << 2 * kMb << 0 << false << 0;
    QTest::newRow("10 MB by default") << QStringList() << 10 * kMb << 0 << true << 1;
    // A limit that is not a number falls back to the 10 MiB default, under which this size plus
    // the entry just fits.
    QTest::newRow("not a number: the default")
        << QStringList { "[logs]", "max_size_mb=ten" } << 10 * kMb - kEntry << 0 << false << 0;
}

void TestLogs::rotationBySize()
{
    QFETCH(QStringList, config);
    QFETCH(qint64, size);
    QFETCH(int, older);
    QFETCH(bool, rotated);
    QFETCH(int, keptAfter);
    ProgramFolder folder;
    folder.writeConfig(config);
    const QString file = folder.path() + QStringLiteral("qelPrintLoader.log");
    // The current file is filled with 'a' bytes and each older FILE.i holds "old i", so every
    // file's content shows where it came from.
    const QByteArray before(size, 'a');
    folder.writeFile(QStringLiteral("qelPrintLoader.log"), before);
    const auto numbered = [&file](int i) { return file + QLatin1Char('.') + QString::number(i); };
    const auto oldText = [](int i) { return QByteArray("old ") + QByteArray::number(i); };
    for (int i = 1; i <= older; ++i)
        folder.writeFile(QStringLiteral("qelPrintLoader.log.%1").arg(i), oldText(i));

    WriteLog(file, QStringLiteral("new"));

    const QByteArray now = readAll(file);
    QVERIFY(fromUtf16le(now).endsWith(QStringLiteral(" : new")));
    if (rotated) {
        // After rotation the current file holds only the new entry, FILE.1 holds the old contents,
        // and FILE.i holds what FILE.i-1 held.
        QCOMPARE(now.size(), (2 + 19 + 3 + 3) * 2); // the entry starts a new file
        QCOMPARE(readAll(numbered(1)), before);
        for (int i = 2; i <= keptAfter; ++i)
            QCOMPARE(readAll(numbered(i)), oldText(i - 1));
    } else {
        // Without rotation the entry is appended after the old bytes and the numbered files keep
        // their contents.
        QCOMPARE(now.left(before.size()), before);
        QCOMPARE(now.size(), before.size() + (2 + 19 + 3 + 3) * 2);
        for (int i = 1; i <= keptAfter; ++i)
            QCOMPARE(readAll(numbered(i)), oldText(i));
    }
    // No numbered file exists past keptAfter, so dropped files are really gone.
    QVERIFY(!QFileInfo::exists(numbered(keptAfter + 1)));
}

void TestLogs::concurrentWritersLoseNothing()
{
    // Two writers with files of their own (as two processes have) rotate the same log several
    // times: every entry is in exactly one of the files, none is cut.
    ProgramFolder folder;
    // With 40000 entries of 62 bytes and a 1 MiB limit the log rotates at least twice, and keep=20
    // holds every rotated file, so no entry is dropped by the cap.
    folder.writeConfig({ "[logs]", "max_size_mb=1", "keep=20" });
    const QString file = folder.path() + QStringLiteral("shared.log");
    constexpr int kEach = 20000; // 62 bytes an entry: some 2.4 MB in all
    const auto writer = [&file](QChar who) {
        return QThread::create([&file, who] {
            for (int i = 0; i < kEach; ++i)
                WriteLog(file, QStringLiteral("%1 %2").arg(who).arg(i, 5, 10, QLatin1Char('0')));
        });
    };
    std::unique_ptr<QThread> a(writer(QLatin1Char('A')));
    std::unique_ptr<QThread> b(writer(QLatin1Char('B')));
    a->start();
    b->start();
    QVERIFY(a->wait(120000));
    QVERIFY(b->wait(120000));
    QString all;
    int files = 0;
    for (const QString& name : QDir(folder.path()).entryList({ QStringLiteral("shared.log*") })) {
        const QByteArray bytes = readAll(folder.path() + name);
        // No file may exceed the limit, even with both writers rotating.
        QVERIFY2(bytes.size() <= 1024 * 1024, qPrintable(name));
        all += fromUtf16le(bytes);
        ++files;
    }
    QVERIFY(files >= 2);
    // The stamp is matched loosely; the capture reads the writer letter and its five-digit number.
    static const QRegularExpression entry(QStringLiteral("\r\n[0-9: -]{19} : ([AB]) (\\d{5})"));
    QSet<QString> seen;
    int count = 0;
    for (auto it = entry.globalMatch(all); it.hasNext(); ++count)
        seen.insert(it.next().captured(0).mid(24));
    QCOMPARE(count, 2 * kEach);
    QCOMPARE(seen.size(), 2 * kEach);
    // Each entry is 31 units (CR LF, stamp, " : ", 7 characters of text); the total length
    // matching count times 31 proves there is no cut entry or stray text.
    QCOMPARE(all.size(), count * (2 + 19 + 3 + 7));
}

QTEST_GUILESS_MAIN(TestLogs)
#include "tst_logs.moc"
