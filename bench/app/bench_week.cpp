// A week of service in a day: the real program (unattended, its window offscreen) prints kitchen
// orders and report jobs from a MariaDB server of the benchmark's own as fast as it takes them,
// while a fault comes every few minutes, in turn: the database server stopped for a while and
// started again, the grill printer out of paper for a while, the reports' CUPS queue stopped
// (cupsdisable) or refusing jobs (cupsreject) for a while. Every minute it samples the program's
// resident memory, its open descriptors, the print journal's files and the log files; at the end
// it checks that every ticket and job arrived exactly once and says of each series whether it
// levelled off over the last half of the run.
//
//   bench_week [orders] [jobs] [fault_minutes] [poll_ms]     (defaults 50000 10000 3 1000)
//
// Printers: "Grill", an impact printer (ESC/POS text mode) whose lines are read back, so each of
// its tickets is checked by key; "Bar", a thermal printer (ESC/POS raster), whose tickets are
// counted; the reports' CUPS raw queue hands each PDF to a listener here, read back with
// pdftotext. Each order has one ticket on each printer.
//
// Orders and jobs are fed in batches (100 orders and their share of jobs) whenever fewer than
// 100 orders wait, so the queue holds a few hundred requests at most: a busy service rather than
// a week's orders committed at once.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "db/MyAccess.h"
#include "queue/PrintJournal.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sqlite3.h>
#include <vector>

using namespace TestSupport;

namespace {

const char kDataDb[] = "zt_week_data";

const char kWeekTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="80" PaperHeight="40">
    <TfrxReportTitle Name="T" Height="24" Top="0" Width="280">
      <TfrxMemoView Name="Job" Left="0" Top="0" Width="280" Height="24" Font.Name="DejaVu Sans" Text="Week [&#60;5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61&#62;]"/>
    </TfrxReportTitle>
  </TfrxReportPage>
</TfrxReport>
)";

constexpr int kBatchOrders = 100;
// How long each fault lasts, in ms.
constexpr int kDatabaseDownMs = 20000;
constexpr int kPaperOutMs = 60000;
constexpr int kCupsFaultMs = 60000;
// Log rotation smaller than the default (10 MB, 5 kept), so that a run of a few hours reaches the
// bound and shows whether the logs stay within it.
constexpr int kLogMaxMb = 2;
constexpr int kLogKeep = 2;

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "bench_week: %s\n", qUtf8Printable(why));
    std::exit(1);
}

void pump(int ms)
{
    const QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

qint64 rssKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

int openDescriptors(qint64 pid)
{
    std::error_code error;
    int n = 0;
    for (std::filesystem::directory_iterator
             it(QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error),
         end;
         !error && it != end; it.increment(error))
        ++n;
    return error ? -1 : n;
}

// The total size of the files in folder whose names start with prefix.
qint64 filesSize(const QString& folder, const QString& prefix)
{
    qint64 total = 0;
    for (const QFileInfo& f :
         QDir(folder).entryInfoList({ prefix + QLatin1Char('*') }, QDir::Files))
        total += f.size();
    return total;
}

struct Sample
{
    double minutes = 0;
    int ordersDone = -1; // archived, -1 while the database is away
    int jobsDone = -1;
    qint64 rssKiB = 0;
    int fds = 0;
    qint64 journalBytes = 0;
    qint64 logBytes = 0;
    const char* fault = "";
};

// Whether a series levelled off: the last half of the run against its middle (the second
// quarter). It grows when the last half's maximum exceeds the middle's, or the line fitted through
// the last half rises, by more than the noise (relative to the middle's mean, with an absolute
// floor). Maxima rather than means, so that a log's saw-tooth under rotation reads as flat.
void verdict(const char* name, const char* unit, const std::vector<Sample>& samples,
             double (*value)(const Sample&), double relative, double floor)
{
    const size_t n = samples.size();
    if (n < 8) {
        std::printf("  %-14s too few samples (%zu) for a verdict\n", name, n);
        return;
    }
    double middle = 0, maxMiddle = 0;
    for (size_t i = n / 4; i < n / 2; ++i) {
        middle += value(samples[i]);
        maxMiddle = std::max(maxMiddle, value(samples[i]));
    }
    middle /= double(n / 2 - n / 4);
    double maxLast = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    const size_t m = n - n / 2;
    for (size_t i = n / 2; i < n; ++i) {
        const double x = samples[i].minutes, y = value(samples[i]);
        maxLast = std::max(maxLast, y);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = double(m) * sxx - sx * sx;
    const double slope = denominator > 0 ? (double(m) * sxy - sx * sy) / denominator : 0; // per min
    const double span = samples.back().minutes - samples[n / 2].minutes;
    const double noise = std::max(relative * middle, floor);
    const bool grows = maxLast - maxMiddle > noise || slope * span > noise;
    std::printf("  %-14s %s: middle mean %.1f %s, max %.1f; last half max %.1f (%+.1f); fitted "
                "rise over the last half %+.1f (%.2f %s/h); noise allowed %.1f\n",
                name, grows ? "grows" : "flat", middle, unit, maxMiddle, maxLast,
                maxLast - maxMiddle, slope * span, slope * 60, unit, noise);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int orders = args.size() > 1 ? args.at(1).toInt() : 50000;
    const int jobs = args.size() > 2 ? args.at(2).toInt() : 10000;
    const double faultMinutes = args.size() > 3 ? args.at(3).toDouble() : 3.0;
    const int pollMs = args.size() > 4 ? args.at(4).toInt() : 1000;
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        PrintQueue reports;
        if (!reports.create(QStringLiteral("ZentaroWeekReports%1").arg(app.applicationPid()), &why))
            fail(why);
        EscPosPrinter grill;
        EscPosPrinter bar;

        // The program folder: the program (it finds its settings beside itself), config.ini,
        // printers.ini, the ticket template and the job's cached template.
        ProgramFolder folder;
        const QString program = folder.path() + QStringLiteral("zentaro");
        if (!QFile::copy(QStringLiteral(ZENTARO_PROGRAM), program))
            fail(QStringLiteral("cannot copy %1").arg(QStringLiteral(ZENTARO_PROGRAM)));
        folder.writeFile(QStringLiteral("config.ini"),
                         (QStringLiteral("[server]\r\n")
                          + server.configLines().join(QStringLiteral("\r\n"))
                          + QStringLiteral("\r\n[monitor]\r\nunattended=1\r\npoll_interval=%1\r\n"
                                           "[status]\r\nlisten=127.0.0.1:0\r\n"
                                           "[logs]\r\nmax_size_mb=%2\r\nkeep=%3\r\n")
                                .arg(pollMs)
                                .arg(kLogMaxMb)
                                .arg(kLogKeep))
                             .toUtf8());
        folder.writeFile(QStringLiteral("printers.ini"),
                         QStringLiteral("[Grill]\r\ntarget=%1\r\nmode=text\r\ncolumns=42\r\n"
                                        "[Bar]\r\ntarget=%2\r\n")
                             .arg(grill.target(), bar.target())
                             .toUtf8());
        folder.writeTicketTemplate();
        const QString cache = ReportCacheFileName(folder.path(), 1, QLatin1String(kDataDb), 1, 1);
        folder.writeFile(cache.mid(folder.path().size()), kWeekTemplate);

        server.connection()->ExecuteText(
            QStringLiteral("CREATE DATABASE db_config; CREATE DATABASE %1")
                .arg(QLatin1String(kDataDb)));
        server.connection(QStringLiteral("db_config"))
            ->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
        auto data = server.connection(QLatin1String(kDataDb));
        data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
        data->ExecuteText(
            QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (1, 1)"));
        data.reset();

        // One session for feeding and counting; it reconnects by itself after a restart.
        auto config = server.connection(QStringLiteral("db_config"));
        auto count = [&](const QString& table) {
            TMyQuery q;
            q.Connection = config.get();
            q.SQL << QStringLiteral("SELECT COUNT(*) FROM ") + table;
            q.Open();
            return q.Fields(0)->AsInteger();
        };
        int fedOrders = 0, fedJobs = 0;
        // The next batch when few orders wait; false while the database is away.
        auto feed = [&]() -> bool {
            if (fedOrders >= orders && fedJobs >= jobs)
                return true;
            if (count(QStringLiteral("tbl_print_proccess_res_list")) >= kBatchOrders)
                return true;
            const int toOrders = std::min(orders, fedOrders + kBatchOrders);
            const int toJobs = orders > 0 ? std::min(jobs, int(qint64(jobs) * toOrders / orders))
                                          : std::min(jobs, fedJobs + kBatchOrders);
            QString batch = QStringLiteral("BEGIN;");
            for (int i = fedOrders + 1; i <= toOrders; ++i) {
                batch
                    += QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                                      " res_pr_lst_table_name, res_pr_lst_number,"
                                      " res_pr_lst_ord_number) VALUES (%1, 'T%1', '%1', %1);"
                                      "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                                      " res_pr_det_qty_rec, res_pr_det_item_name,"
                                      " res_pr_det_item_latin, res_pr_det_printer_id,"
                                      " res_pr_det_pr_group_id, res_pr_det_printer_path) VALUES"
                                      " (%1, 1, 'dish', 'o%1g', 3, 1, 'Grill'),"
                                      " (%1, 2, 'drink', 'o%1b', 4, 1, 'Bar');")
                           .arg(i);
            }
            for (int i = fedJobs + 1; i <= toJobs; ++i)
                batch += QStringLiteral(
                             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id,"
                             " pr_pr_lang_id, pr_pr_printer, pr_pr_db_name) VALUES (%1, 1, 1, "
                             "'%2', '%3');"
                             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id,"
                             " pr_pr_pa_param_guid, pr_pr_pa_param_value)"
                             " VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'job%1');")
                             .arg(i)
                             .arg(reports.name(), QLatin1String(kDataDb));
            config->ExecuteText(batch + QStringLiteral("COMMIT;"));
            fedOrders = toOrders;
            fedJobs = toJobs;
            return true;
        };

        QElapsedTimer clock;
        clock.start();
        // What reached the printers, read as it arrives so the benchmark holds little.
        QHash<QString, int> printed;
        // Each report job's copies: when it arrived (min), its size, whether the PDF was whole.
        QHash<QString, QStringList> copies;
        qint64 barTickets = 0;
        static const QRegularExpression ticketKey(QStringLiteral("\\b(o\\d+g)\\b"));
        static const QRegularExpression jobKey(QStringLiteral("\\b(job\\d+)\\b"));
        auto harvest = [&] {
            for (const EscPosDocument& d : grill.takeDocuments())
                for (const QString& line : d.lines)
                    for (auto it = ticketKey.globalMatch(line); it.hasNext();)
                        ++printed[it.next().captured(1)];
            barTickets += bar.takeDocuments().size();
            const QList<QByteArray> pdfs = std::exchange(reports.documents, {});
            for (const QByteArray& pdf : pdfs)
                for (auto it = jobKey.globalMatch(PrintQueue::pdfText(pdf)); it.hasNext();) {
                    const QString key = it.next().captured(1);
                    ++printed[key];
                    copies[key] << QStringLiteral("%1 min, %2 bytes%3")
                                       .arg(double(clock.elapsed()) / 60000, 0, 'f', 2)
                                       .arg(pdf.size())
                                       .arg(pdf.trimmed().endsWith("%%EOF")
                                                ? QString()
                                                : QStringLiteral(", cut short"));
                }
        };

        QProcess zentaro;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        zentaro.setProcessEnvironment(env);
        zentaro.setStandardOutputFile(QProcess::nullDevice());
        zentaro.setStandardErrorFile(folder.path() + QStringLiteral("zentaro.err"),
                                     QIODevice::Append);
        int starts = 0;
        QStringList exits;
        auto startProgram = [&] {
            zentaro.start(program, {});
            if (!zentaro.waitForStarted(10000))
                fail(QStringLiteral("the program did not start"));
            ++starts;
        };
        startProgram();

        // Faults in turn, one every faultMinutes.
        enum Fault { DatabaseRestart, PaperOut, CupsQueue, FaultKinds };
        const char* const faultNames[] = { "database", "paper out", "cups" };
        int faultsMade[FaultKinds] = {};
        int cupsRounds = 0;
        int nextFault = 0;
        bool faultActive = false;
        Fault fault = DatabaseRestart;
        QString cupsUndo;
        qint64 nextFaultAt = qint64(faultMinutes * 60000);
        qint64 faultEndsAt = 0;
        auto beginFault = [&] {
            fault = Fault(nextFault++ % FaultKinds);
            ++faultsMade[fault];
            faultActive = true;
            switch (fault) {
            case DatabaseRestart:
                server.stop();
                faultEndsAt = clock.elapsed() + kDatabaseDownMs;
                break;
            case PaperOut:
                grill.setPaperEnd(true);
                faultEndsAt = clock.elapsed() + kPaperOutMs;
                break;
            case CupsQueue: {
                // A stopped queue (jobs wait in it) and a queue that refuses jobs, in turn.
                const bool stop = cupsRounds++ % 2 == 0;
                run(stop ? QStringLiteral("cupsdisable") : QStringLiteral("cupsreject"),
                    { reports.name() });
                cupsUndo = stop ? QStringLiteral("cupsenable") : QStringLiteral("cupsaccept");
                faultEndsAt = clock.elapsed() + kCupsFaultMs;
                break;
            }
            default:
                break;
            }
            std::printf(
                "%7.1f min  fault: %s%s\n", double(clock.elapsed()) / 60000, faultNames[fault],
                fault == CupsQueue
                    ? qPrintable(QLatin1String(" (") + cupsUndo.mid(4) + QLatin1String(" to undo)"))
                    : "");
            std::fflush(stdout);
        };
        auto endFault = [&] {
            switch (fault) {
            case DatabaseRestart: {
                QString why;
                if (!server.start(&why))
                    fail(why);
                break;
            }
            case PaperOut:
                grill.setPaperEnd(false);
                break;
            case CupsQueue:
                run(cupsUndo, { reports.name() });
                break;
            default:
                break;
            }
            faultActive = false;
            std::printf("%7.1f min  fault over\n", double(clock.elapsed()) / 60000);
            std::fflush(stdout);
            nextFaultAt = clock.elapsed() + qint64(faultMinutes * 60000);
        };

        std::vector<Sample> samples;
        int lastOrdersDone = 0, lastJobsDone = 0;
        auto sample = [&] {
            Sample s;
            s.minutes = double(clock.elapsed()) / 60000;
            if (!faultActive || fault != DatabaseRestart) {
                try {
                    s.ordersDone = count(QStringLiteral("tbl_print_proccess_res_list_done"));
                    s.jobsDone = count(QStringLiteral("tbl_print_proccess_list_done"));
                    lastOrdersDone = s.ordersDone;
                    lastJobsDone = s.jobsDone;
                } catch (const Exception&) { }
            }
            const qint64 pid = zentaro.processId();
            s.rssKiB = rssKiB(pid);
            s.fds = openDescriptors(pid);
            s.journalBytes = filesSize(folder.path(), QStringLiteral("print_journal.db"));
            s.logBytes = filesSize(folder.path(), QStringLiteral("qel"));
            s.fault = faultActive ? faultNames[fault] : "";
            samples.push_back(s);
            std::printf("%7.1f min  orders %6d/%d  jobs %6d/%d  RSS %7.1f MiB  fds %4d  journal "
                        "%8.1f KiB  logs %8.1f KiB  %s\n",
                        s.minutes, s.ordersDone, fedOrders, s.jobsDone, fedJobs,
                        double(s.rssKiB) / 1024, s.fds, double(s.journalBytes) / 1024,
                        double(s.logBytes) / 1024, s.fault);
            std::fflush(stdout);
        };

        pump(2000);
        sample();
        qint64 nextSampleAt = 60000;
        qint64 lastProgressAt = 0;
        int progressMark = -1;
        bool stalled = false;
        for (;;) {
            pump(250);
            harvest();
            if (zentaro.state() != QProcess::Running) {
                exits << QStringLiteral("%1 min: exit %2 (%3)")
                             .arg(double(clock.elapsed()) / 60000, 0, 'f', 1)
                             .arg(zentaro.exitCode())
                             .arg(zentaro.exitStatus() == QProcess::CrashExit
                                      ? QStringLiteral("crashed")
                                      : QStringLiteral("ended"));
                std::printf("the program stopped: %s; started again\n",
                            qUtf8Printable(exits.last()));
                startProgram();
            }
            const qint64 now = clock.elapsed();
            bool drained = false;
            if (faultActive && now >= faultEndsAt)
                endFault();
            if (!faultActive || fault != DatabaseRestart) {
                try {
                    feed();
                    drained = fedOrders >= orders && fedJobs >= jobs
                        && count(QStringLiteral("tbl_print_proccess_res_list")) == 0
                        && count(QStringLiteral("tbl_print_proccess_list")) == 0;
                } catch (const Exception&) {
                    // the session was cut by the restart; the next round reconnects
                }
            }
            if (now >= nextSampleAt) {
                sample();
                nextSampleAt += 60000;
            }
            if (drained && !faultActive)
                break;
            if (!faultActive && now >= nextFaultAt)
                beginFault();
            // Nothing archived for 10 minutes beyond the faults: give up and report.
            if (lastOrdersDone + lastJobsDone != progressMark) {
                progressMark = lastOrdersDone + lastJobsDone;
                lastProgressAt = now;
            } else if (!faultActive && now - lastProgressAt > 600000) {
                stalled = true;
                std::printf("no progress for 10 minutes: stopping\n");
                break;
            }
        }
        // What CUPS still hands over: until nothing is queued and nothing arrived for 15 s (at
        // most two minutes).
        auto queued = [&] {
            QProcess lpstat;
            lpstat.start(QStringLiteral("lpstat"), { QStringLiteral("-o"), reports.name() });
            lpstat.waitForFinished(10000);
            return !lpstat.readAllStandardOutput().trimmed().isEmpty();
        };
        const QDeadlineTimer drainLimit(120000);
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 15000 && !drainLimit.hasExpired()) {
            pump(1000);
            const qsizetype before = printed.size();
            const qint64 barBefore = barTickets;
            harvest();
            if (printed.size() != before || barTickets != barBefore || queued())
                quiet.restart();
        }
        sample();
        const double minutes = double(clock.elapsed()) / 60000;
        const QByteArray stderrTail = [&] {
            QFile f(folder.path() + QStringLiteral("zentaro.err"));
            return f.open(QIODevice::ReadOnly) ? f.readAll().right(2000) : QByteArray();
        }();
        const qint64 stderrBytes = QFileInfo(folder.path() + QStringLiteral("zentaro.err")).size();
        zentaro.terminate();
        if (!zentaro.waitForFinished(10000))
            zentaro.kill();

        // The journal's entries once the program has gone, and the logs' last entries.
        {
            sqlite3* db = nullptr;
            const QByteArray file = (folder.path() + PrintJournal::fileName()).toUtf8();
            if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr)
                == SQLITE_OK) {
                auto value = [db](const char* sql) {
                    sqlite3_stmt* s = nullptr;
                    qint64 v = -1;
                    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK
                        && sqlite3_step(s) == SQLITE_ROW)
                        v = sqlite3_column_int64(s, 0);
                    sqlite3_finalize(s);
                    return v;
                };
                const qint64 entries = value("SELECT COUNT(*) FROM print_journal");
                const qint64 fileBytes = value("PRAGMA page_count") * value("PRAGMA page_size");
                std::printf("journal: %lld entries (%lld done, %lld followed, %lld open), %lld "
                            "pages of %lld bytes, %lld free\n",
                            entries, value("SELECT COUNT(*) FROM print_journal WHERE state = 2"),
                            value("SELECT COUNT(*) FROM print_journal WHERE state = 5"),
                            value("SELECT COUNT(*) FROM print_journal WHERE state IN (0, 1, 4)"),
                            value("PRAGMA page_count"), value("PRAGMA page_size"),
                            value("PRAGMA freelist_count"));
                // Entries are kept a week: a shorter run only adds to them.
                std::printf("journal: entries are pruned after a week, so in this run it only "
                            "grows: %.0f bytes an entry in its file, and its -wal and -shm %.0f "
                            "KiB at the last sample\n",
                            entries > 0 ? double(fileBytes) / double(entries) : 0.0,
                            double(samples.back().journalBytes - fileBytes) / 1024);
            }
            sqlite3_close(db);
            for (const QFileInfo& f :
                 QDir(folder.path())
                     .entryInfoList({ QStringLiteral("qel*") }, QDir::Files, QDir::Name))
                std::printf("log %s: %lld bytes\n", qUtf8Printable(f.fileName()), f.size());
            // What fills the logs: entries by context, over each log and its rotated files.
            for (const char* log :
                 { "qelPrintLoader.err", "qelPrintLoader.log", "qelSyncLoader.log" }) {
                QMap<QString, int> contexts;
                for (const QFileInfo& f :
                     QDir(folder.path())
                         .entryInfoList({ QLatin1String(log) + QLatin1Char('*') }, QDir::Files))
                    for (const QString& line : readLog(f.filePath()).split(QLatin1Char('\n'))) {
                        const qsizetype from = line.indexOf(QStringLiteral(" : "));
                        const qsizetype to = line.indexOf(QStringLiteral(" = "), from);
                        if (from > 0 && to > from)
                            ++contexts[line.mid(from + 3, to - from - 3).trimmed()];
                    }
                std::printf("entries of %s:", log);
                for (auto it = contexts.cbegin(); it != contexts.cend(); ++it)
                    std::printf(" %s %d;", qUtf8Printable(it.key()), it.value());
                std::printf("\n");
            }
        }
        // What the error logs say of a key that did not print exactly once.
        auto explain = [&](const QString& key) {
            const QRegularExpression mention(QRegularExpression::escape(key)
                                             + QStringLiteral("\\b"));
            for (const QFileInfo& f :
                 QDir(folder.path())
                     .entryInfoList({ QStringLiteral("qelPrintLoader.err*") }, QDir::Files))
                for (const QString& line : readLog(f.filePath()).split(QLatin1Char('\n')))
                    if (line.contains(mention))
                        std::printf("    %s\n", qUtf8Printable(line.trimmed().left(400)));
        };

        // Exactly once.
        int lost = 0, twice = 0, jobsLost = 0, jobsTwice = 0;
        for (int i = 1; i <= fedOrders; ++i) {
            const int n = printed.value(QStringLiteral("o%1g").arg(i));
            lost += n == 0;
            twice += n > 1;
            if (n != 1 && lost + twice <= 20) {
                std::printf("  grill ticket of order %d printed %d times\n", i, n);
                explain(QStringLiteral("order %1 printer 3").arg(i));
            }
        }
        for (int i = 1; i <= fedJobs; ++i) {
            const int n = printed.value(QStringLiteral("job%1").arg(i));
            jobsLost += n == 0;
            jobsTwice += n > 1;
            if (n != 1 && jobsLost + jobsTwice <= 20) {
                std::printf(
                    "  job %d printed %d times: %s\n", i, n,
                    qUtf8Printable(
                        copies.value(QStringLiteral("job%1").arg(i)).join(QStringLiteral("; "))));
                explain(QStringLiteral("job %1").arg(i));
            }
        }

        std::printf(
            "\nbench_week: %d orders (2 tickets each: grill text, bar raster) and %d report "
            "jobs, poll %d ms, a fault every %.1f min; %.1f min%s\n",
            fedOrders, fedJobs, pollMs, faultMinutes, minutes,
            stalled ? " (stopped: no progress)" : "");
        std::printf(
            "faults: %d database restarts (down %d s), %d paper-outs of the grill (%d s), %d "
            "CUPS queue faults (%d s; cupsdisable and cupsreject in turn)\n",
            faultsMade[DatabaseRestart], kDatabaseDownMs / 1000, faultsMade[PaperOut],
            kPaperOutMs / 1000, faultsMade[CupsQueue], kCupsFaultMs / 1000);
        std::printf("program starts: %d%s%s\n", starts, exits.isEmpty() ? "" : "; exits: ",
                    qUtf8Printable(exits.join(QStringLiteral("; "))));
        std::printf("exactly once: grill tickets %d lost, %d more than once; bar tickets %lld "
                    "arrived for %d orders; report jobs %d lost, %d more than once\n",
                    lost, twice, barTickets, fedOrders, jobsLost, jobsTwice);
        std::printf("archive: %d orders, %d jobs\n",
                    server.count(QStringLiteral("tbl_print_proccess_res_list_done")),
                    server.count(QStringLiteral("tbl_print_proccess_list_done")));
        std::printf("program's standard error: %lld bytes\n", stderrBytes);
        if (stderrBytes > 0)
            std::printf("  ...%s\n", stderrTail.constData());

        std::printf(
            "\n    min   orders     jobs    RSS MiB   fds  journal KiB    logs KiB  fault\n");
        for (const Sample& s : samples)
            std::printf("%7.1f %8d %8d %10.1f %5d %12.1f %11.1f  %s\n", s.minutes, s.ordersDone,
                        s.jobsDone, double(s.rssKiB) / 1024, s.fds, double(s.journalBytes) / 1024,
                        double(s.logBytes) / 1024, s.fault);
        std::printf("\nover the last half of the run:\n");
        verdict(
            "resident", "MiB", samples, [](const Sample& s) { return double(s.rssKiB) / 1024; },
            0.05, 2.0);
        verdict(
            "descriptors", "", samples, [](const Sample& s) { return double(s.fds); }, 0.0, 2.0);
        verdict(
            "journal", "KiB", samples,
            [](const Sample& s) { return double(s.journalBytes) / 1024; }, 0.05, 64.0);
        verdict(
            "logs", "KiB", samples, [](const Sample& s) { return double(s.logBytes) / 1024; }, 0.05,
            64.0);
        // Three logs (qelPrintLoader.err and .log, qelSyncLoader.log), each at most keep + 1 files.
        const double logBoundKiB = 3.0 * (kLogKeep + 1) * kLogMaxMb * 1024;
        double largestLogs = 0;
        for (const Sample& s : samples)
            largestLogs = std::max(largestLogs, double(s.logBytes) / 1024);
        std::printf("  logs' bound under rotation: 3 logs x %d files x %d MiB = %.0f KiB; the "
                    "largest total sampled %.0f KiB (%.0f%% of it)\n",
                    kLogKeep + 1, kLogMaxMb, logBoundKiB, largestLogs,
                    100.0 * largestLogs / logBoundKiB);
    } catch (const Exception& e) {
        fail(e.message());
    }
    return 0;
}
