// The print journal on its own: attempts counted until an outcome, entries kept across a reopen,
// pruning by age, a writer killed with kill -9 at random moments, and power cuts that lose what
// the disk had not synced.

#include "PowerCutVfs.h"
#include "queue/PrintJournal.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sqlite3.h>

using Key = PrintJournal::Key;
using State = PrintJournal::State;

class TestJournal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keysAndTitles();
    void attemptsCountUntilAnOutcome();
    void keptAcrossReopenAndPruned();
    void anErrorBeforeTheOutcomeForgetsTheAttempt();
    void survivesKill9();
    void survivesPowerCut_data();
    void survivesPowerCut();
};

void TestJournal::keysAndTitles()
{
    QCOMPARE(Key::job(501).title(), QStringLiteral("Zentaro job 501"));
    QCOMPARE(Key::ticket(77, 3, 2).title(), QStringLiteral("Zentaro order 77 printer 3 group 2"));
    // A job and a ticket of the same number are different entries.
    PrintJournal journal({});
    journal.begin(Key::job(77));
    QCOMPARE(journal.entry(Key::ticket(77, 0, 0)).state, State::None);
}

void TestJournal::attemptsCountUntilAnOutcome()
{
    PrintJournal journal({});
    const Key key = Key::ticket(77, 3, 2);
    QCOMPARE(journal.begin(key), 1);
    QCOMPARE(journal.begin(key), 2); // the first never came back
    journal.lost(key);
    QCOMPARE(journal.begin(key), 3); // lost attempts still count
    journal.accepted(key, 12);
    PrintJournal::Entry e = journal.entry(key);
    QCOMPARE(e.state, State::Accepted);
    QCOMPARE(e.cupsJob, 12);
    journal.marked(key); // followed until the print system's job is over
    QCOMPARE(journal.entry(key).state, State::Followed);
    QCOMPARE(journal.pending().size(), 1);
    journal.done(key);
    QCOMPARE(journal.entry(key).state, State::Done);
    QCOMPARE(journal.pending().size(), 0);
    QCOMPARE(journal.begin(key), 1); // printed again later (Re-Print): counted afresh
    journal.accepted(key, 0); // a sink has no job to follow
    journal.marked(key);
    QCOMPARE(journal.entry(key).state, State::Done);
    journal.forget(key);
    QCOMPARE(journal.entry(key).state, State::None);
    QCOMPARE(journal.begin(key), 1);
    journal.setAside(key);
    QCOMPARE(journal.begin(key), 1);

    journal.forgetAll(PrintJournal::Kind::Ticket);
    QCOMPARE(journal.entry(key).state, State::None);
}

void TestJournal::keptAcrossReopenAndPruned()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(PrintJournal::fileName());
    {
        PrintJournal journal(path);
        journal.begin(Key::job(1));
        journal.begin(Key::job(2));
        journal.accepted(Key::job(2), 40);
        journal.begin(Key::job(3));
        journal.done(Key::job(3));
        journal.begin(Key::ticket(9, 1, 0));
        journal.setAside(Key::ticket(9, 1, 0));
    }
    PrintJournal journal(path);
    const QList<PrintJournal::Entry> open = journal.pending();
    QCOMPARE(open.size(), 2);
    QCOMPARE(open.at(0).key, Key::job(1));
    QCOMPARE(open.at(0).state, State::Started);
    QCOMPARE(open.at(1).key, Key::job(2));
    QCOMPARE(open.at(1).cupsJob, 40);
    QCOMPARE(journal.entry(Key::ticket(9, 1, 0)).state, State::SetAside);
    QCOMPARE(journal.prune(), 0); // all younger than a week
    QTest::qWait(5);
    QCOMPARE(journal.prune(1), 4);
    QCOMPARE(journal.pending().size(), 0);
}

void TestJournal::anErrorBeforeTheOutcomeForgetsTheAttempt()
{
    PrintJournal journal({});
    journal.begin(Key::job(5)); // an attempt of a run that crashed
    try {
        PrintAttempt attempt(journal, Key::job(5));
        QCOMPARE(attempt.attempts(), 2);
        throw Exception(QStringLiteral("no such database"));
    } catch (const Exception&) { }
    // The error is an outcome: nothing is left to look up, and the count starts again.
    QCOMPARE(journal.entry(Key::job(5)).state, State::None);
    {
        PrintAttempt attempt(journal, Key::job(5));
        attempt.accepted(31);
    }
    QCOMPARE(journal.entry(Key::job(5)).state, State::Accepted);
}

// The child of survivesKill9: begin, accepted and done for job 1, 2, 3 …, printing each number
// once its done is written, until it is killed.
static int writeUntilKilled(const QString& path)
{
    PrintJournal journal(path);
    for (qint64 id = 1;; ++id) {
        journal.begin(Key::job(id));
        journal.accepted(Key::job(id), int(id));
        journal.done(Key::job(id));
        std::printf("%lld\n", static_cast<long long>(id));
        std::fflush(stdout);
    }
}

void TestJournal::survivesKill9()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(PrintJournal::fileName());
    qint64 reported = 0;
    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZENTARO_JOURNAL_WRITER"), path);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(10000));
        QTest::qWait(int(QRandomGenerator::global()->bounded(1, 40)));
        writer.kill(); // SIGKILL
        QVERIFY(writer.waitForFinished());
        const QList<QByteArray> lines = writer.readAllStandardOutput().trimmed().split('\n');
        QVERIFY(!lines.isEmpty());
        reported = lines.last().toLongLong();
        QVERIFY(reported > 0);

        PrintJournal journal(path);
        // Everything it reported is there, done; the one after it is at most part way.
        for (qint64 id : { qint64(1), reported / 2 + 1, reported })
            QCOMPARE(journal.entry(Key::job(id)).state, State::Done);
        const State next = journal.entry(Key::job(reported + 1)).state;
        QVERIFY(next == State::None || next == State::Started || next == State::Accepted
                || next == State::Done);
        QCOMPARE(journal.entry(Key::job(reported + 2)).state, State::None);
        QVERIFY(journal.pending().size() <= 1);
        journal.forgetAll(PrintJournal::Kind::Job);
    }
}

namespace {

// What the writer of survivesPowerCut had done when the power went, by key text. Ids start again
// after a Delete All; while it is forgetting, the entries of the generation before may be found
// too.
struct Progress
{
    QSet<QString> taken; // a printer took it
    QSet<QString> takenBefore; // taken in the generation being forgotten
    QSet<QString> recorded; // accepted() had returned
};

struct Cut
{
    qint64 call = 0; // the file system call it came at; 0 between calls
    QHash<QString, QByteArray> files;
    Progress progress;
};

bool claimsPrinted(State state)
{
    return state == State::Accepted || state == State::Followed || state == State::Done;
}

QString integrity(const QString& path)
{
    sqlite3* db = nullptr;
    QString answer = QStringLiteral("cannot open");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK
            && sqlite3_step(s) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return answer;
}

// Opens what the cut left in folder and compares it with the writer's progress: empty when
// nothing is wrong.
QString checkCut(const QString& folder, const Cut& cut, const QList<Key>& keys)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (auto it = cut.files.cbegin(); it != cut.files.cend(); ++it) {
        QFile file(folder + QLatin1Char('/') + it.key());
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return QStringLiteral("cannot write the copy");
    }
    const QString path = folder + QLatin1Char('/') + PrintJournal::fileName();
    try {
        PrintJournal journal(path);
        const QString check = integrity(path);
        if (check != QLatin1String("ok"))
            return QStringLiteral("integrity check: ") + check;
        const Progress& p = cut.progress;
        for (const Key& key : keys) {
            const QString k = key.text();
            const bool claims = claimsPrinted(journal.entry(key).state);
            if (claims && !p.taken.contains(k) && !p.takenBefore.contains(k))
                return k + QStringLiteral(" is said to be printed, and no printer took it");
            if (!claims && p.recorded.contains(k))
                return k + QStringLiteral(" was recorded as taken, and the journal lost it");
        }
    } catch (const Exception& e) {
        return QStringLiteral("does not open: ") + e.message();
    }
    return {};
}

} // namespace

void TestJournal::survivesPowerCut_data()
{
    QTest::addColumn<int>("unsynced");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("only what was synced") << int(PowerCutVfs::Unsynced::Lost) << 1u;
    QTest::newRow("everything written") << int(PowerCutVfs::Unsynced::Kept) << 2u;
    QTest::newRow("some unsynced writes") << int(PowerCutVfs::Unsynced::SomeWrites) << 3u;
    QTest::newRow("some unsynced writes, other moments")
        << int(PowerCutVfs::Unsynced::SomeWrites) << 4u;
    QTest::newRow("a torn write") << int(PowerCutVfs::Unsynced::Torn) << 5u;
}

// A writer takes tickets through the journal as the poll does (some to printers without a job
// list, some refused, an order marked once all its tickets were taken, some followed to their
// end), empties it as Delete All does, and starts the ids again. At random file system calls, and
// right after the Delete All, the power goes: the journal's files as the disk would keep them are
// opened again. They must open whole, never say a ticket was printed that no printer took, and
// keep every acceptance the writer had recorded.
void TestJournal::survivesPowerCut()
{
    QFETCH(int, unsynced);
    QFETCH(quint32, seed);
    const auto how = PowerCutVfs::Unsynced(unsynced);
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath();
    const QString writerFolder = folder + QStringLiteral("/writer");
    QVERIFY(QDir().mkpath(writerFolder));

    constexpr int kOrders = 120;
    QList<Key> keys;
    for (int order = 1; order <= kOrders; ++order)
        for (int t = 0; t < (order % 3 == 0 ? 2 : 1); ++t)
            keys.append(Key::ticket(order, t + 1, order % 2));

    PowerCutVfs vfs;
    vfs.watch(writerFolder);
    Progress progress;
    QList<Cut> cuts;
    qint64 calls = 0;
    qint64 nextCut = random.bounded(1, 100);
    vfs.onCall = [&] {
        if (++calls < nextCut)
            return;
        cuts.append({ calls, vfs.cut(how, random), progress });
        nextCut = calls + random.bounded(1, 100);
    };
    int checked = 0;
    auto checkCuts = [&] {
        for (const Cut& cut : std::as_const(cuts)) {
            const QString problem = checkCut(folder + QStringLiteral("/cut"), cut, keys);
            QVERIFY2(problem.isEmpty(),
                     qPrintable(QStringLiteral("cut %1 (call %2): %3")
                                    .arg(checked)
                                    .arg(cut.call)
                                    .arg(problem)));
            ++checked;
        }
        cuts.clear();
    };

    {
        PrintJournal journal(writerFolder + QLatin1Char('/') + PrintJournal::fileName());
        for (int generation = 0; generation < 2; ++generation) {
            for (int order = 1; order <= kOrders; ++order) {
                bool all = true;
                QList<Key> tickets;
                for (int t = 0; t < (order % 3 == 0 ? 2 : 1); ++t) {
                    const Key key = Key::ticket(order, t + 1, order % 2);
                    QCOMPARE(journal.entry(key).state, State::None);
                    PrintAttempt attempt(journal, key);
                    const bool direct = order % 4 == 1;
                    if (direct)
                        journal.direct(key);
                    if (t == 1 && order % 5 == 0) {
                        all = false; // refused: the attempt is forgotten, the order waits
                        continue;
                    }
                    progress.taken.insert(key.text());
                    attempt.accepted(direct ? 0 : order);
                    progress.recorded.insert(key.text());
                    tickets.append(key);
                }
                if (all) {
                    for (const Key& key : std::as_const(tickets))
                        journal.marked(key);
                    if (order % 2) // the print system's job is over
                        for (const Key& key : std::as_const(tickets))
                            journal.done(key);
                }
                checkCuts();
                if (QTest::currentTestFailed())
                    return;
            }
            // Delete All: the queue is emptied and its ids start again.
            progress.takenBefore = progress.taken;
            progress.taken.clear();
            progress.recorded.clear();
            journal.forgetAll(PrintJournal::Kind::Ticket);
            progress.takenBefore.clear();
            cuts.append({ 0, vfs.cut(how, random), progress });
            checkCuts();
            if (QTest::currentTestFailed())
                return;
        }
    }
    vfs.onCall = {};
    QVERIFY2(checked >= 100, qPrintable(QString::number(checked)));
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("ZENTARO_JOURNAL_WRITER"))
        return writeUntilKilled(qEnvironmentVariable("ZENTARO_JOURNAL_WRITER"));
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
