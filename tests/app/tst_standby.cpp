// Two print servers on one queue: the real program started twice, in two program folders with the
// same "config.ini", on a MariaDB server of the test's own and a CUPS raw queue whose printer is a
// TCP listener here. Exactly one of them prints; the other stands by and takes over after the
// first is killed (kill -9) or loses its session. A second copy in the same folder is turned away.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/ActiveServer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "report/TemplateCache.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

const char kDataDb[] = "zt_standby_data";

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A program folder as the installation lays it out (the program, its keys, "config.ini", the
// ticket template) plus the template cache of the test's job, with the real program in it.
class Installation
{
public:
    explicit Installation(const QStringList& configLines)
    {
        const QString program = m_dir.filePath(QStringLiteral("zentaro"));
        // The program finds its folder from its own path: a link would lead back to the build.
        if (::link(ZENTARO_BINARY, qPrintable(program)) != 0)
            QFile::copy(QStringLiteral(ZENTARO_BINARY), program);
        put(QStringLiteral("suite-keys.ini"),
            readFile(sourceDir() + QStringLiteral("/suite-keys.ini")));
        // Two programs on one machine: the status page of neither takes the fixed port.
        put(QStringLiteral("config.ini"),
            (QStringLiteral("[server]\r\n") + configLines.join(QStringLiteral("\r\n"))
             + QStringLiteral("\r\n[status]\r\nlisten=off\r\n"))
                .toUtf8());
        put(QStringLiteral("Reports/res_order.fr3"),
            ticketTemplate());
        const QString folder = path();
        const QString cache = ReportCacheFileName(folder, 2, QLatin1String(kDataDb), 42, 7);
        put(cache.mid(folder.size()), kJobTemplate);
    }

    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    void put(const QString& relative, const QByteArray& bytes) const
    {
        writeFile(m_dir.filePath(relative), bytes);
    }
    QString errorLog() const { return readLog(path() + QStringLiteral("qelPrintLoader.err")); }

private:
    QTemporaryDir m_dir;
};

// The real program running from an installation, offscreen.
class Instance
{
public:
    enum class Mode { Window, Service };
    explicit Instance(const Installation& installation, const QString& name,
                      Mode mode = Mode::Window)
        : m_name(name)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (mode == Mode::Service) {
            // As under a service manager: no display of any kind.
            for (const char* variable : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
                environment.remove(QLatin1String(variable));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(installation.path());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(installation.path() + name + QStringLiteral(".out"));
        // The program goes with the test, also when the test crashes.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(installation.path() + QStringLiteral("zentaro"),
                        mode == Mode::Service ? QStringList { QStringLiteral("--service") }
                                              : QStringList());
        m_output = installation.path() + name + QStringLiteral(".out");
    }
    ~Instance()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    void signal(int number) const { ::kill(pid_t(m_process.processId()), number); }
    QProcess& process() { return m_process; }
    QString output() const { return QString::fromLocal8Bit(readFile(m_output)); }

private:
    QString m_name;
    QString m_output;
    QProcess m_process;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestStandby : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void twoCopiesPrintEachRequestOnce();
    void secondCopyInTheSameFolderRefused();
    void standbyWindowTakesOverAfterLostSessions();
    void standbyRidesOutAServerRestart();
    void ownEarlierSessionIsEnded();
    void sqliteLockFile();
    void serviceRunsWithoutADisplayOrDialogs();

private:
    std::unique_ptr<TMyConnection> config() const
    {
        return m_server->connection(QStringLiteral("db_config"));
    }
    void exec(const QString& sql) const { config()->ExecuteText(sql); }
    QStringList holderRow() const;
    qint64 holderPid() const
    {
        const QStringList row = holderRow();
        return row.isEmpty() ? 0 : row.at(0).toLongLong();
    }
    void queueJobAndOrder(qint64 id) const;
    // The program folder of a window in this process, laid out as an installation's.
    std::unique_ptr<ProgramFolder> windowFolder() const;
    // How often each request's text arrived at the printer.
    int printedTimes(const QString& text) const;
    void expectEachOnce(const QList<qint64>& ids) const;

    std::unique_ptr<PrivateMariadb> m_server;
    std::unique_ptr<PrintQueue> m_queue;
    std::unique_ptr<ProgramFolder> m_keys;
};

void TestStandby::initTestCase()
{
    ZENTARO_REQUIRE_CUPS();
    m_server = std::make_unique<PrivateMariadb>();
    QString why;
    ZENTARO_INSTALL_MARIADB(*m_server);
    m_queue = std::make_unique<PrintQueue>();
    QVERIFY2(m_queue->create(
                 QStringLiteral("ZentaroStandby%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
}

void TestStandby::init()
{
    // The shared keys of the suite, which scramble the password of "config.ini".
    m_keys = std::make_unique<ProgramFolder>();
    m_server->connection()->ExecuteText(
        QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config;"
                       "DROP DATABASE IF EXISTS %1; CREATE DATABASE %1")
            .arg(QLatin1String(kDataDb)));
    exec(schemaText(QStringLiteral("mariadb.sql")));
    auto data = m_server->connection(QLatin1String(kDataDb));
    data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
    data->ExecuteText(
        QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7)"));
    m_queue->documents.clear();
}

QStringList TestStandby::holderRow() const
{
    // The row of the instance whose session holds the lock right now.
    TMyQuery q;
    auto c = config();
    q.Connection = c.get();
    q.SQL << QStringLiteral(
        "SELECT pr_sv_pid, pr_sv_connection_id, pr_sv_host FROM tbl_print_server")
          << QStringLiteral("WHERE pr_sv_connection_id"
                            " = IS_USED_LOCK(CONCAT('zentaro.print.', DATABASE()))");
    try {
        q.Open();
    } catch (const std::exception&) {
        return {}; // no table yet
    }
    if (q.IsEmpty())
        return {};
    return { q.Fields(0)->AsString(), q.Fields(1)->AsString(), q.Fields(2)->AsString() };
}

void TestStandby::queueJobAndOrder(qint64 id) const
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
             " pr_pr_printer, pr_pr_db_name, pr_pr_date, pr_pr_time)"
             " VALUES (%1, 42, 2, '%2', '%3', '2024-03-05', '09:07:00');"
             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
             " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-%1');"
             "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
             " res_pr_lst_number, res_pr_lst_ord_number) VALUES (%1, 'T12', '70%1', %1);"
             "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec,"
             " res_pr_det_item_name, res_pr_det_item_latin, res_pr_det_printer_id,"
             " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 'latin dish%1', 3, '%2')")
             .arg(id)
             .arg(m_queue->name(), QLatin1String(kDataDb)));
}

int TestStandby::printedTimes(const QString& text) const
{
    const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(text)));
    int times = 0;
    for (const QByteArray& document : m_queue->documents)
        for (auto it = word.globalMatch(PrintQueue::pdfText(document)); it.hasNext(); it.next())
            ++times;
    return times;
}

void TestStandby::expectEachOnce(const QList<qint64>& ids) const
{
    QCOMPARE(m_queue->documents.size(), 2 * ids.size());
    for (qint64 id : ids) {
        QCOMPARE(printedTimes(QStringLiteral("Invoice INV-%1").arg(id)), 1);
        QCOMPARE(printedTimes(QStringLiteral("latin dish%1").arg(id)), 1);
    }
}

void TestStandby::twoCopiesPrintEachRequestOnce()
{
    Installation first(m_server->configLines());
    Installation second(m_server->configLines());
    for (qint64 id = 1; id <= 5; ++id)
        queueJobAndOrder(id);

    // Started together, as autostart and a double-click do: their ticks overlap.
    auto a = std::make_unique<Instance>(first, QStringLiteral("a"));
    auto b = std::make_unique<Instance>(second, QStringLiteral("b"));
    QVERIFY2(waitFor([&] { return holderPid() != 0; }, 15000),
             qPrintable(a->output() + b->output() + first.errorLog() + second.errorLog()));
    const qint64 active = holderPid();
    QVERIFY(active == a->pid() || active == b->pid());
    QCOMPARE(holderRow().at(2), QSysInfo::machineHostName());
    QVERIFY2(m_queue->waitForDocuments(10, 30000), qPrintable(a->output() + b->output()));
    // Two more poll intervals: nothing arrives twice.
    QTest::qWait(11000);
    expectEachOnce({ 1, 2, 3, 4, 5 });

    // kill -9 of the printing one: the other prints the next request within a poll interval
    // (5 s; the slack covers the print's own way through CUPS).
    std::unique_ptr<Instance>& killed = active == a->pid() ? a : b;
    std::unique_ptr<Instance>& survivor = active == a->pid() ? b : a;
    killed->signal(SIGKILL);
    QVERIFY(killed->process().waitForFinished(10000));
    queueJobAndOrder(6);
    QElapsedTimer took;
    took.start();
    QVERIFY2(m_queue->waitForDocuments(12, 20000), qPrintable(survivor->output()));
    qInfo("the standby printed %lld ms after the active instance was killed", took.elapsed());
    QCOMPARE(holderPid(), survivor->pid());
    QTest::qWait(6000);
    expectEachOnce({ 1, 2, 3, 4, 5, 6 });
    QVERIFY(survivor->running());
    for (const QString& log : { first.errorLog(), second.errorLog() })
        QVERIFY2(!log.contains(QStringLiteral("Error")) && !log.contains(QStringLiteral("Lock")),
                 qPrintable(log));
}

void TestStandby::secondCopyInTheSameFolderRefused()
{
    Installation folder(m_server->configLines());
    auto running = std::make_unique<Instance>(folder, QStringLiteral("first"));
    QVERIFY(waitFor([&] { return holderPid() == running->pid(); }, 15000));

    Instance second(folder, QStringLiteral("second"));
    const QString refusal
        = QStringLiteral("Print Server Already Running = Zentaro is already running from "
                         "this folder: %1 (%2). Only one copy may run per program folder.")
              .arg(QSysInfo::machineHostName())
              .arg(running->pid());
    QVERIFY2(waitFor([&] { return folder.errorLog().contains(refusal); }, 15000),
             qPrintable(folder.errorLog()));
    // Its message waits for the operator; a stop signal closes it as the operator would.
    QVERIFY(second.running());
    second.signal(SIGTERM);
    QVERIFY(second.process().waitForFinished(10000));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 2);
    QVERIFY(running->running());
    QCOMPARE(holderPid(), running->pid());

    // A lock left by a copy that died does not keep the folder.
    running->signal(SIGKILL);
    QVERIFY(running->process().waitForFinished(10000));
    Instance third(folder, QStringLiteral("third"));
    QVERIFY2(waitFor([&] { return holderPid() == third.pid(); }, 15000),
             qPrintable(third.output() + folder.errorLog()));
    queueJobAndOrder(1);
    QVERIFY(m_queue->waitForDocuments(2, 20000));
    // Stopped by its service manager, it leaves cleanly and gives the print lock up at once.
    third.signal(SIGTERM);
    QVERIFY(third.process().waitForFinished(10000));
    QCOMPARE(third.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.process().exitCode(), 0);
    QCOMPARE(holderPid(), 0);
}

void TestStandby::standbyWindowTakesOverAfterLostSessions()
{
    Installation other(m_server->configLines());
    auto a = std::make_unique<Instance>(other, QStringLiteral("a"));
    QVERIFY(waitFor([&] { return holderPid() == a->pid(); }, 15000));

    // This window, started second, stands by and says who prints.
    const auto folder = windowFolder();
    ScriptedPresenter boxes;
    auto w = std::make_unique<TForm_Zentaro>();
    const QString standbyA = QStringLiteral("Standby \u2014 printing is done by %1 (%2)")
                                 .arg(QSysInfo::machineHostName())
                                 .arg(a->pid());
    QVERIFY(!w->lbl_standby->isHidden());
    QCOMPARE(w->lbl_standby->text(), standbyA);

    // Its ticks print nothing but keep its lists fresh.
    queueJobAndOrder(1);
    QVERIFY(m_queue->waitForDocuments(2, 20000));
    QVERIFY(waitFor(
        [&] {
            w->JvThreadTimer1Timer();
            return w->qry_print_proccess_list_done_->RecordCount() == 1
                && w->qry_res_android_print_list_done_->RecordCount() == 1;
        },
        15000));
    QCOMPARE(w->lbl_standby->text(), standbyA);
    expectEachOnce({ 1 });

    // The active one killed: the next tick takes over and prints.
    a->signal(SIGKILL);
    QVERIFY(a->process().waitForFinished(10000));
    queueJobAndOrder(2);
    w->JvThreadTimer1Timer();
    QVERIFY(w->lbl_standby->isHidden());
    QCOMPARE(holderPid(), QCoreApplication::applicationPid());
    QVERIFY(m_queue->waitForDocuments(4, 20000));
    // A holder cut off from the network must not keep the lock for the server's eight hours.
    {
        TMyQuery q;
        q.Connection = w->FLocalConfigConnection.get();
        q.SQL << QStringLiteral("SELECT @@SESSION.wait_timeout");
        q.Open();
        QCOMPARE(q.Fields(0)->AsInteger(), TActiveServer::kSessionIdleSeconds);
    }

    // Its session killed on the server: the lock went with it and the next tick takes it again
    // on a new session before printing.
    const int connects = w->FLocalConfigConnection->ConnectCount();
    exec(QStringLiteral("KILL CONNECTION %1").arg(holderRow().at(1)));
    QTRY_COMPARE(holderPid(), 0);
    queueJobAndOrder(3);
    w->JvThreadTimer1Timer();
    QVERIFY(w->FLocalConfigConnection->ConnectCount() > connects);
    QCOMPARE(holderPid(), QCoreApplication::applicationPid());
    QVERIFY(m_queue->waitForDocuments(6, 20000));

    // Killed again, and another instance takes the lock before this one's next tick: this one
    // now stands by behind it and prints nothing.
    exec(QStringLiteral("KILL CONNECTION %1").arg(holderRow().at(1)));
    auto b = std::make_unique<Instance>(other, QStringLiteral("b"));
    QVERIFY(waitFor([&] { return holderPid() == b->pid(); }, 15000));
    queueJobAndOrder(4);
    w->JvThreadTimer1Timer();
    QCOMPARE(w->lbl_standby->text(),
             QStringLiteral("Standby \u2014 printing is done by %1 (%2)")
                 .arg(QSysInfo::machineHostName())
                 .arg(b->pid()));
    QVERIFY(m_queue->waitForDocuments(8, 20000));
    QTest::qWait(6000);
    expectEachOnce({ 1, 2, 3, 4 });
    QVERIFY(boxes.requests.isEmpty());
    const QString log = readLog(folder->path() + QStringLiteral("qelPrintLoader.err"));
    QVERIFY2(!log.contains(QStringLiteral("Error")) && !log.contains(QStringLiteral("Lock")),
             qPrintable(log));
}

std::unique_ptr<ProgramFolder> TestStandby::windowFolder() const
{
    auto folder = std::make_unique<ProgramFolder>();
    folder->writeConfig(m_server->configLines());
    folder->writeFile(QStringLiteral("Reports/res_order.fr3"),
                      ticketTemplate());
    const QString cache = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), 42, 7);
    folder->writeFile(cache.mid(folder->path().size()), kJobTemplate);
    gv_sync_qel_print = true;
    return folder;
}

// The server restarts under both: the standby's failing tick is logged (as the database's
// outage), not shown (a box would
// keep it from ever taking over), and afterwards exactly one of them prints, also when the
// printing one now waits behind its own error report.
void TestStandby::standbyRidesOutAServerRestart()
{
    Installation other(m_server->configLines());
    auto a = std::make_unique<Instance>(other, QStringLiteral("a"));
    QVERIFY(waitFor([&] { return holderPid() == a->pid(); }, 15000));
    const auto folder = windowFolder();
    ScriptedPresenter boxes;
    auto w = std::make_unique<TForm_Zentaro>();
    QVERIFY(!w->lbl_standby->isHidden());

    m_server->stop();
    w->JvThreadTimer1Timer();
    QVERIFY(readLog(folder->path() + QStringLiteral("qelPrintLoader.err"))
                .contains(QStringLiteral("Print Database Down")));
    QVERIFY(m_server->start());
    queueJobAndOrder(1);
    // This window's poll, as the program runs it: a tick every 5000 ms.
    QDeadlineTimer deadline(30000);
    while (m_queue->documents.size() < 2 && !deadline.hasExpired()) {
        w->JvThreadTimer1Timer();
        m_queue->waitForDocuments(2, 5000);
    }
    QVERIFY(m_queue->waitForDocuments(2, 1000));
    const qint64 holder = holderPid();
    QVERIFY(holder == a->pid() || holder == QCoreApplication::applicationPid());
    QCOMPARE(w->lbl_standby->isHidden(), holder == QCoreApplication::applicationPid());
    w->JvThreadTimer1Timer();
    QTest::qWait(6000);
    expectEachOnce({ 1 });
    QVERIFY(boxes.requests.isEmpty());
}

// A session of this very process that still holds the lock (dropped by the program while the
// server did not answer, not yet ended by the server) is ended rather than stood behind.
void TestStandby::ownEarlierSessionIsEnded()
{
    auto earlier = config();
    auto later = config();
    TActiveServer first(earlier.get());
    QVERIFY(first.Acquire());
    TActiveServer second(later.get());
    QVERIFY(second.Acquire());
    QCOMPARE(holderPid(), QCoreApplication::applicationPid());
    TMyQuery q;
    q.Connection = later.get();
    q.SQL << QStringLiteral("SELECT CONNECTION_ID()");
    q.Open();
    QCOMPARE(holderRow().at(1), q.Fields(0)->AsString());
}

void TestStandby::sqliteLockFile()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    auto connection = [] {
        auto c = std::make_unique<TMyConnection>();
        SeTMyConnectionConfig(c.get(), QString(), QString(), QString(), 0, false, false);
        c->SetDatabase(QStringLiteral("db_config"));
        return c;
    };
    auto configA = connection();
    auto configB = connection();
    auto a = std::make_unique<TActiveServer>(configA.get());
    TActiveServer b(configB.get());
    QVERIFY(a->Acquire());
    QVERIFY(!b.Acquire());
    QCOMPARE(b.StandbyText(),
             QStringLiteral("Standby \u2014 printing is done by %1 (%2)")
                 .arg(QSysInfo::machineHostName())
                 .arg(QCoreApplication::applicationPid()));
    QVERIFY(a->Acquire());
    QVERIFY(a->StillHeld());
    QVERIFY(QFile::exists(folder.path() + QStringLiteral("sqlite_data/db_config.db.zentaro.lock")));
    a.reset();
    QVERIFY(b.Acquire());
    QVERIFY(b.StillHeld());
}

void TestStandby::serviceRunsWithoutADisplayOrDialogs()
{
    // config.ini does not ask for unattended running: the service mode is unattended anyway.
    Installation installation(m_server->configLines());
    queueJobAndOrder(1);
    // A job whose template revision is not in the cache: attended, a box would stop the poll.
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id,"
                        " pr_pr_lang_id, pr_pr_printer, pr_pr_db_name) VALUES (2, 43, 2, '%1', "
                        "'%2')")
             .arg(m_queue->name(), QLatin1String(kDataDb)));
    queueJobAndOrder(3);
    Instance service(installation, QStringLiteral("service"), Instance::Mode::Service);
    QVERIFY(waitFor([&] { return m_queue->documents.size() >= 4; }, 30000));
    QTest::qWait(500);
    expectEachOnce({ 1, 3 });
    QVERIFY2(installation.errorLog().contains(QLatin1String("Report job 2 is set aside")),
             qPrintable(installation.errorLog()));
    // Errors reach the service's journal too; the per-ticket trace does not.
    QVERIFY2(service.output().contains(QLatin1String("Print Error Desc = Report job 2 is set aside")),
             qPrintable(service.output()));
    QVERIFY(!service.output().contains(QLatin1String("Print do Print")));
    service.signal(SIGTERM);
    QVERIFY(service.process().waitForFinished(10000));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);
}

QTEST_MAIN(TestStandby)
#include "tst_standby.moc"
