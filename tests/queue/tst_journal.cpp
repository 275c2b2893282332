// The print journal on its own: attempts counted until an outcome, entries kept across a reopen,
// pruning by age, and a writer killed with kill -9 at random moments.

#include "queue/PrintJournal.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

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

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("ZENTARO_JOURNAL_WRITER"))
        return writeUntilKilled(qEnvironmentVariable("ZENTARO_JOURNAL_WRITER"));
    QCoreApplication app(argc, argv);
    TestJournal test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
