// The real program idle, as a window (offscreen) and as `zentaro --service`, side by side in one
// run against a MariaDB server of the benchmark's own: the time from start to READY=1 on a notify
// socket of its own, the CPU time per idle tick (every thread of the process, polling every
// 250 ms with empty queues and the status page on), and the resident memory after the idle
// period. Each round starts both, one after the other; medians with their range.
//
//   bench_service [rounds] [idle_seconds]      (defaults 3 and 20)

#include "NotifySocket.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/MyAccess.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>


using namespace TestSupport;

namespace {

constexpr int kPollMs = 250;

// Prints the reason to stderr and exits with status 1. The catch in main also ends here, so any
// failure stops the benchmark before it prints any figures.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_service: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// Runs the event loop for ms milliseconds in slices of at most 5 ms, so this process keeps
// handling its pending events while the benchmark waits.
void pump(int ms)
{
    const QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// CPU time of each thread of a process so far, in ns (the scheduler's own account), by thread.
QMap<QString, qint64> threadCpuNs(qint64 pid)
{
    // Keys are "name/tid", so threads that share a name stay apart. The value is the first field
    // of schedstat, which is the time spent on the CPU in ns. A thread whose files cannot be
    // opened, for example because it ended after the listing, is left out.
    QMap<QString, qint64> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Each directory under /proc/<pid>/task is one thread, named by its thread id.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task) + QStringLiteral("/schedstat"));
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (stat.open(QIODevice::ReadOnly) && comm.open(QIODevice::ReadOnly))
            threads[QString::fromUtf8(comm.readAll().trimmed()) + QLatin1Char('/') + task]
                = stat.readAll().split(' ').value(0).toLongLong();
    }
    return threads;
}

// Returns 0 when the status file cannot be opened or has no VmRSS line.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The figures of one run: milliseconds from start to READY=1, CPU milliseconds per idle tick
// summed over the threads, and the resident MiB at the end of the idle period.
struct Sample
{
    double readyMs = 0;
    double idleTickMs = 0;
    double rssMiB = 0;
};

Sample measure(const QString& program, bool service, int idleSeconds)
{
    NotifySocket socket;
    QProcess zentaro;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // NOTIFY_SOCKET points the child at this socket's path, so its READY=1 arrives here.
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());
    zentaro.setProcessEnvironment(env);
    zentaro.setStandardOutputFile(QProcess::nullDevice());
    zentaro.setStandardErrorFile(QProcess::nullDevice());
    // The clock starts before start(), so readyMs includes launching the process.
    QElapsedTimer clock;
    clock.start();
    zentaro.start(program, service ? QStringList { QStringLiteral("--service") } : QStringList());
    if (!zentaro.waitForStarted(10000))
        fail(QStringLiteral("the program did not start"));
    if (!socket.waitFor("READY=1", 30000))
        fail(QStringLiteral("no READY=1 from the program"));
    Sample sample;
    sample.readyMs = double(clock.nsecsElapsed()) / 1e6;
    // Two seconds pass before the idle window, so work done just after READY=1 stays out of the
    // CPU figure.
    pump(2000); // the first ticks, the printers' first answers
    const qint64 pid = zentaro.processId();
    const QMap<QString, qint64> before = threadCpuNs(pid);
    QElapsedTimer idle;
    idle.start();
    pump(idleSeconds * 1000);
    // Ticks come from the measured time, not the requested seconds, because pump() can overrun by
    // one slice. For example, 20 s at 250 ms gives 80 ticks.
    const double ticks = double(idle.elapsed()) / kPollMs;
    const QMap<QString, qint64> after = threadCpuNs(pid);
    qint64 total = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        // before.value() yields 0 for a thread that began during the window, so all of its time
        // counts. A thread present before but gone after is not counted.
        const qint64 spent = it.value() - before.value(it.key());
        total += spent;
        // Setting BENCH_SERVICE_THREADS prints each thread's share per tick.
        if (qEnvironmentVariableIsSet("BENCH_SERVICE_THREADS"))
            std::printf("    %s thread %s: %.3f ms per tick\n", service ? "service" : "window",
                        qUtf8Printable(it.key()), double(spent) / 1e6 / ticks);
    }
    sample.idleTickMs = double(total) / 1e6 / ticks;
    sample.rssMiB = double(residentKiB(pid)) / 1024;
    // On Unix QProcess::terminate() sends SIGTERM. The program must exit within 10 s or the whole
    // benchmark fails, so no instance outlives its round.
    zentaro.terminate();
    if (!zentaro.waitForFinished(10000))
        fail(QStringLiteral("the program did not stop on SIGTERM"));
    return sample;
}

struct Figures
{
    // These are parallel vectors with one entry per round.
    std::vector<double> ready, tick, rss;
    void add(const Sample& s)
    {
        ready.push_back(s.readyMs);
        tick.push_back(s.idleTickMs);
        rss.push_back(s.rssMiB);
    }
};

// Takes the vector by value, so sorting leaves the caller's figures in round order. For an even
// count the upper middle is taken: {4,1,3,2} sorts to {1,2,3,4} and gives "3 (1–4)".
QString spread(std::vector<double> v, int decimals)
{
    std::sort(v.begin(), v.end());
    return QStringLiteral("%1 (%2–%3)")
        .arg(v[v.size() / 2], 0, 'f', decimals)
        .arg(v.front(), 0, 'f', decimals)
        .arg(v.back(), 0, 'f', decimals);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // A missing argument falls back to the default. A non-numeric argument gives 0 from toInt()
    // and is raised to 1.
    const int rounds = std::max(1, args.size() > 1 ? args.at(1).toInt() : 3);
    const int idleSeconds = std::max(1, args.size() > 2 ? args.at(2).toInt() : 20);
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        // db_config is recreated so each run starts from an empty schema.
        server.connection()->ExecuteText(
            QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config"));
        server.connection(QStringLiteral("db_config"))
            ->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));

        // One program folder each, so that both may run their status page and print lock.
        ProgramFolder windowFolder, serviceFolder;
        // Copies the program into the folder unless it is already there, then writes config.ini
        // with CRLF line ends: the server's own lines, then the monitor and status sections.
        const auto prepare = [&](ProgramFolder& folder, int port) {
            const QString program = folder.path() + QStringLiteral("zentaro");
            if (!QFile::exists(program) && !QFile::copy(QStringLiteral(ZENTARO_PROGRAM), program))
                fail(QStringLiteral("cannot copy %1").arg(QStringLiteral(ZENTARO_PROGRAM)));
            folder.writeFile(QStringLiteral("config.ini"),
                             (QStringLiteral("[server]\r\n")
                              + server.configLines().join(QStringLiteral("\r\n"))
                              + QStringLiteral("\r\n[monitor]\r\nunattended=1\r\npoll_interval=%1"
                                               "\r\n[status]\r\nlisten=127.0.0.1:%2\r\n")
                                    .arg(kPollMs)
                                    .arg(port))
                                 .toUtf8());
            folder.writeTicketTemplate();
            return program;
        };
        // Each folder gets its own status port so both configurations can listen.
        const QString windowProgram = prepare(windowFolder, 18641);
        const QString serviceProgram = prepare(serviceFolder, 18642);

        Figures window, service;
        // Within a round the window runs first, then the service. measure() waits for each to
        // exit, so the two never run at the same time.
        for (int round = 0; round < rounds; ++round) {
            window.add(measure(windowProgram, false, idleSeconds));
            service.add(measure(serviceProgram, true, idleSeconds));
        }
        std::printf("idle, polling every %d ms, %d rounds of %d s, median (min–max):\n", kPollMs,
                    rounds, idleSeconds);
        for (const auto& [name, f] : { std::pair { "window   ", &window },
                                       std::pair { "--service", &service } })
            std::printf("  %s start to READY=1 %s ms, CPU per idle tick %s ms, resident %s MiB\n",
                        name, qUtf8Printable(spread(f->ready, 0)),
                        qUtf8Printable(spread(f->tick, 3)), qUtf8Printable(spread(f->rss, 1)));
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
