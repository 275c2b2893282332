// A backlog of kitchen orders and the orders placed meanwhile: the real program polls a MariaDB
// server of the benchmark's own and prints to stand-in ESC/POS printers here.
// - N orders held for a printer that is down (paper end: it answers its status, takes nothing),
//   N = 0, 500, 5,000: the time of a tick (the program's own, from its status page's /metrics)
//   and the latency of new orders for a live printer (commit to the last byte of its ticket), as
//   medians over several new orders placed at random moments;
// - 5,000 orders waiting for a live printer when the program starts: the latency of the first
//   order placed once the program prints them, the first tick's time and the ticks' while the
//   backlog drains.
// A new order's ticket should arrive within two poll intervals, backlog or not.
//
//   bench_backlog [interval_ms] [new_orders] [held...] [start=N]
//   (defaults 1000 and 8, then held 0, 500 and 5000 and start=5000)

#include "EscPosPrinter.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/MyAccess.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace TestSupport;

namespace {

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_backlog: %s\n", qUtf8Printable(why));
    std::exit(1);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        fail(QStringLiteral("no free port"));
    return probe.serverPort();
}

// The tick histogram's sum (s) and count from the program's /metrics; count -1 when the page does
// not answer.
struct TickTotals
{
    double seconds = 0;
    qint64 count = -1;
};

TickTotals tickTotals(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(1000))
        return {};
    socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    // Read up to the end of the body (Content-Length): the page may keep the connection open.
    QByteArray answer;
    qsizetype length = -1, bodyAt = -1;
    while (length < 0 || answer.size() < bodyAt + length) {
        if (!socket.waitForReadyRead(2000))
            break;
        answer += socket.readAll();
        if (bodyAt < 0 && (bodyAt = answer.indexOf("\r\n\r\n")) >= 0) {
            bodyAt += 4;
            const qsizetype at = answer.toLower().indexOf("content-length:");
            length = at >= 0 && at < bodyAt
                ? answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong()
                : -1;
            if (length < 0)
                bodyAt = -1;
        }
    }
    TickTotals totals;
    for (const QByteArray& line : answer.split('\n')) {
        if (line.startsWith("zentaro_tick_duration_seconds_sum "))
            totals.seconds = line.mid(34).trimmed().toDouble();
        else if (line.startsWith("zentaro_tick_duration_seconds_count "))
            totals.count = line.mid(36).trimmed().toLongLong();
    }
    return totals;
}

// CPU time of the program's main thread (where the poll runs) so far, in ms, as the scheduler
// counts it.
double mainThreadCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return double(stat.readAll().split(' ').value(0).toLongLong()) / 1e6;
}

// The program and what it prints to: "Grill" and "Pass" are up, "Bar" has run out of paper.
class Kitchen
{
public:
    Kitchen(PrivateMariadb& server, int interval)
        : m_server(server)
        , m_interval(interval)
        , m_statusPort(freePort())
    {
        m_bar.setPaperEnd(true);
        // BENCH_PROGRAM: another build of the program, to compare.
        const QString built = qEnvironmentVariableIsSet("BENCH_PROGRAM")
            ? qEnvironmentVariable("BENCH_PROGRAM")
            : QStringLiteral(ZENTARO_PROGRAM);
        const QString program = m_folder.path() + QStringLiteral("zentaro");
        if (!QFile::copy(built, program))
            fail(QStringLiteral("cannot copy %1").arg(built));
        m_folder.writeFile(QStringLiteral("config.ini"),
                           (QStringLiteral("[server]\r\n")
                            + server.configLines().join(QStringLiteral("\r\n"))
                            + QStringLiteral("\r\n[monitor]\r\nunattended=1\r\npoll_interval=%1"
                                             "\r\n[status]\r\nlisten=127.0.0.1:%2\r\n")
                                  .arg(interval)
                                  .arg(m_statusPort))
                               .toUtf8());
        QString printers;
        for (const auto& [name, printer] :
             { std::pair { "Grill", &m_grill }, std::pair { "Pass", &m_pass },
               std::pair { "Bar", &m_bar } })
            printers += QStringLiteral("[%1]\r\nnames=\\\\POS-SRV\\%1 Printer\r\ntarget=%2\r\n")
                            .arg(QLatin1String(name), printer->target());
        m_folder.writeFile(QStringLiteral("printers.ini"), printers.toUtf8());
        m_folder.writeTicketTemplate();

        server.connection()->ExecuteText(
            QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config"));
        m_config = server.connection(QStringLiteral("db_config"));
        m_config->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    }

    ~Kitchen()
    {
        m_zentaro.terminate();
        if (!m_zentaro.waitForFinished(30000))
            m_zentaro.kill();
        m_zentaro.waitForFinished(5000);
    }

    // Orders first..first+count-1, two items each, for one printer, in batches.
    void addOrders(qint64 first, int count, const char* printer, int printerId)
    {
        const QString path
            = QStringLiteral("\\\\\\\\POS-SRV\\\\%1 Printer").arg(QLatin1String(printer));
        for (qint64 from = first; from < first + count; from += 500) {
            QStringList orders, items;
            for (qint64 id = from; id < std::min(first + count, from + 500); ++id) {
                orders << QStringLiteral("(%1, 'T%2', '%1', %1)").arg(id).arg(id % 40);
                for (int line = 0; line < 2; ++line)
                    items << QStringLiteral("(%1, %2, '\u0643\u0628\u0633\u0629', 'kabsa %2', "
                                            "%3, 1, '%4')")
                                 .arg(id)
                                 .arg(line + 1)
                                 .arg(printerId)
                                 .arg(path);
            }
            m_config->ExecuteText(
                QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                               " res_pr_lst_table_name, res_pr_lst_number, res_pr_lst_ord_number)"
                               " VALUES %1;"
                               "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                               " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_item_latin,"
                               " res_pr_det_printer_id, res_pr_det_pr_group_id,"
                               " res_pr_det_printer_path) VALUES %2")
                    .arg(orders.join(QLatin1Char(',')), items.join(QLatin1Char(','))));
        }
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_zentaro.setProcessEnvironment(env);
        m_zentaro.setStandardOutputFile(QProcess::nullDevice());
        m_zentaro.setStandardErrorFile(QProcess::nullDevice());
        m_zentaro.start(m_folder.path() + QStringLiteral("zentaro"), {});
        if (!m_zentaro.waitForStarted(10000))
            fail(QStringLiteral("the program did not start"));
        m_started = QDateTime::currentMSecsSinceEpoch();
    }

    // Processes events for ms, reading the tick totals every 100 ms: each tick that ended alone
    // between two readings adds its time (ms).
    void watch(int ms)
    {
        const QDeadlineTimer until(ms);
        do {
            if (!m_read.isValid() || m_read.hasExpired(100)) {
                m_read.start();
                readTicks();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        } while (!until.hasExpired());
    }

    // Waits until the program has ended `ticks` ticks.
    void waitForTicks(int ticks, int timeoutMs)
    {
        const QDeadlineTimer until(timeoutMs);
        while (m_last.count < ticks) {
            if (until.hasExpired())
                fail(QStringLiteral("the program ended %1 ticks in %2 ms")
                         .arg(m_last.count)
                         .arg(timeoutMs));
            watch(50);
        }
    }

    double cpuMs() const { return mainThreadCpuMs(m_zentaro.processId()); }
    qint64 ticks() const { return m_last.count; }
    double tickSeconds() const { return m_last.seconds; }
    qint64 started() const { return m_started; }
    int pendingOrders() const
    {
        return m_server.count(QStringLiteral("tbl_print_proccess_res_list"));
    }

    EscPosPrinter m_grill, m_pass, m_bar;
    std::vector<double> tickMs;
    // The first reading after the first tick: the ticks it saw (1 unless they came quickly) and
    // their time.
    int firstTicks = 0;
    double firstTickMs = 0;

private:
    void readTicks()
    {
        const TickTotals now = tickTotals(m_statusPort);
        if (now.count < 0)
            return;
        if (m_last.count >= 0 && now.count == m_last.count + 1)
            tickMs.push_back((now.seconds - m_last.seconds) * 1000);
        if (firstTicks == 0 && now.count >= 1) {
            firstTicks = int(now.count);
            firstTickMs = now.seconds * 1000;
        }
        m_last = now;
    }

    PrivateMariadb& m_server;
    int m_interval;
    quint16 m_statusPort;
    ProgramFolder m_folder;
    std::unique_ptr<TMyConnection> m_config;
    QProcess m_zentaro;
    qint64 m_started = 0;
    TickTotals m_last;
    QElapsedTimer m_read;
};

struct Row
{
    int held = 0;
    double tickMs = 0;
    double tickMeanMs = 0;
    double cpuPerTickMs = 0;
    double latencyMs = 0;
    double latencyMaxMs = 0;
};

Row heldBacklog(PrivateMariadb& server, int interval, int held, int newOrders)
{
    Kitchen kitchen(server, interval);
    kitchen.addOrders(1, held, "Bar", 4);
    kitchen.start();
    // The first ticks meet the backlog, and the printers' first answers come.
    kitchen.waitForTicks(3, 120000 + held * 50);
    kitchen.watch(2 * interval);
    kitchen.tickMs.clear();

    const double cpuBefore = kitchen.cpuMs();
    const qint64 ticksBefore = kitchen.ticks();
    const double secondsBefore = kitchen.tickSeconds();
    QRandomGenerator random(11);
    std::vector<double> latency;
    for (int i = 0; i < newOrders; ++i) {
        kitchen.watch(int(random.bounded(interval)));
        kitchen.addOrders(100000 + i, 1, "Grill", 3);
        const qint64 committed = QDateTime::currentMSecsSinceEpoch();
        const QDeadlineTimer until(60000 + 10 * interval);
        while (kitchen.m_grill.documentCount() < i + 1 && !until.hasExpired())
            kitchen.watch(10);
        if (kitchen.m_grill.documentCount() < i + 1)
            fail(QStringLiteral("the new order %1 did not print (held %2)").arg(i + 1).arg(held));
        latency.push_back(double(kitchen.m_grill.documents().at(i).closedAtMs - committed));
    }
    kitchen.watch(interval);
    Row row;
    row.held = held;
    row.tickMs = median(kitchen.tickMs);
    const qint64 ticks = kitchen.ticks() - ticksBefore;
    row.tickMeanMs = ticks > 0 ? (kitchen.tickSeconds() - secondsBefore) * 1000 / double(ticks) : 0;
    row.cpuPerTickMs = ticks > 0 ? (kitchen.cpuMs() - cpuBefore) / double(ticks) : 0;
    row.latencyMs = median(latency);
    row.latencyMaxMs = *std::max_element(latency.begin(), latency.end());
    if (kitchen.m_bar.documentCount() != 0)
        fail(QStringLiteral("the printer out of paper got %1 documents")
                 .arg(kitchen.m_bar.documentCount()));
    if (kitchen.pendingOrders() != held)
        fail(QStringLiteral("%1 orders wait, %2 were held").arg(kitchen.pendingOrders()).arg(held));
    return row;
}

void waitingAtStart(PrivateMariadb& server, int interval, int waiting)
{
    Kitchen kitchen(server, interval);
    kitchen.addOrders(1, waiting, "Grill", 3);
    kitchen.start();
    // The first order placed once the program prints the backlog (its first ticket arrived), for
    // another live printer: the tickets of the backlog and the new one are told apart by where
    // they arrive. (An order placed before the first tick is part of the backlog that tick reads.)
    const QDeadlineTimer first(120000);
    while (kitchen.m_grill.documentCount() < 1 && !first.hasExpired())
        kitchen.watch(10);
    kitchen.addOrders(100000, 1, "Pass", 5);
    const qint64 committed = QDateTime::currentMSecsSinceEpoch();
    const QDeadlineTimer until(600000);
    while (kitchen.m_pass.documentCount() < 1 && !until.hasExpired())
        kitchen.watch(10);
    if (kitchen.m_pass.documentCount() < 1)
        fail(QStringLiteral("the new order did not print within 10 min"));
    const qint64 printed = kitchen.m_pass.documents().at(0).closedAtMs;
    const int backlogBefore = kitchen.m_grill.documentCount();
    // The whole backlog, to the last ticket.
    QElapsedTimer drain;
    drain.start();
    while (kitchen.m_grill.documentCount() < waiting && drain.elapsed() < 900000)
        kitchen.watch(100);
    const qint64 drained = QDateTime::currentMSecsSinceEpoch();
    kitchen.waitForTicks(int(kitchen.ticks()) + 2, 60000);
    std::printf("%d orders waiting at the start (live printer), poll every %d ms:\n", waiting,
                interval);
    std::printf("  first new order (placed %.1f s after the start, once the first backlog ticket "
                "arrived): commit to ticket %lld ms, "
                "%d backlog tickets printed before it\n",
                double(committed - kitchen.started()) / 1000, qlonglong(printed - committed),
                backlogBefore);
    std::printf("  first tick%s %.0f ms; median tick while the backlog drained %.0f ms; all %d "
                "backlog tickets printed %.1f s after the start (%d arrived)\n",
                kitchen.firstTicks > 1 ? qUtf8Printable(
                    QStringLiteral(" (with the %1 after it)").arg(kitchen.firstTicks - 1))
                                       : "",
                kitchen.firstTickMs, median(kitchen.tickMs), waiting,
                double(drained - kitchen.started()) / 1000, kitchen.m_grill.documentCount());
    if (kitchen.pendingOrders() != 0)
        fail(QStringLiteral("%1 orders still wait").arg(kitchen.pendingOrders()));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int interval = args.size() > 1 ? args.at(1).toInt() : 1000;
    const int newOrders = args.size() > 2 ? args.at(2).toInt() : 8;
    QList<int> backlogs;
    int waiting = 0;
    for (int i = 3; i < args.size(); ++i) {
        if (args.at(i).startsWith(QLatin1String("start=")))
            waiting = args.at(i).mid(6).toInt();
        else
            backlogs.append(args.at(i).toInt());
    }
    if (args.size() <= 3) {
        backlogs = { 0, 500, 5000 };
        waiting = 5000;
    }
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        std::vector<Row> rows;
        for (int held : backlogs)
            rows.push_back(heldBacklog(server, interval, held, newOrders));
        if (!rows.empty()) {
            std::printf("orders held for a printer out of paper, poll every %d ms, %d new orders "
                        "for a live printer each:\n",
                        interval, newOrders);
            std::printf("  %6s  %14s  %12s  %23s  %26s\n", "held", "tick median ms", "tick mean ms",
                        "main thread CPU/tick ms", "new ticket median (max) ms");
            for (const Row& r : rows)
                std::printf("  %6d  %14.1f  %12.1f  %23.1f  %19.0f (%5.0f)\n", r.held, r.tickMs,
                            r.tickMeanMs, r.cpuPerTickMs, r.latencyMs, r.latencyMaxMs);
            std::fflush(stdout);
        }
        if (waiting > 0)
            waitingAtStart(server, interval, waiting);
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
