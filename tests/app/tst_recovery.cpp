// The window recovers by itself from database faults made for real on a MariaDB server of the
// test's own: an idle timeout, a restart between two ticks, a program started before the server,
// a frozen server, and the strict SQL modes. Each case queues report jobs and kitchen orders
// before and after the fault and follows them to the printer (a CUPS raw queue with a TCP
// listener), the archive and the logs.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/PollTimer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "ui/MessageBoxPresenter.h"
#include "util/Error.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestSupport;

namespace {

const char kDataDb[] = "zt_recovery_data";

enum class Fault {
    IdleTimeout, // the sessions expire between two ticks (wait_timeout)
    Restart, // the server restarts between two ticks
    DownAtStart, // the program starts before the server
    Frozen, // the server takes connections but answers nothing for one tick
    StrictModes, // no fault: the strict SQL modes alone
    DiskFull, // the program folder's disk is full (its print journal cannot be written)
};

// The contexts of the "Print Error Desc" entries of an error log, in order.
QStringList errorContexts(const QString& log)
{
    QStringList contexts;
    static const QRegularExpression entry(QStringLiteral(" : (Print Error Desc[^=]*) = "));
    for (auto it = entry.globalMatch(log); it.hasNext();)
        contexts << it.next().captured(1).trimmed();
    return contexts;
}

// The error boxes on the screen.
QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void faults_data();
    void faults();
    void attendedNobodyPressesOk_data();
    void attendedNobodyPressesOk();

private:
    void exec(const QString& sql, const QString& database = QStringLiteral("db_config"))
    {
        // A session of its own each time: the test's statements must not depend on the faults.
        m_server->connection(database)->ExecuteText(sql);
    }
    int count(const QString& table) const { return m_server->count(table); }
    void queueJobAndOrder(qint64 id);
    void prepare(const ProgramFolder& folder);

    std::unique_ptr<PrivateMariadb> m_server;
    std::unique_ptr<PrintQueue> m_queue;
};

void TestRecovery::initTestCase()
{
    ZENTARO_REQUIRE_CUPS();
    m_server = std::make_unique<PrivateMariadb>();
    QString why;
    ZENTARO_INSTALL_MARIADB(*m_server);
    m_queue = std::make_unique<PrintQueue>();
    QVERIFY2(m_queue->create(
                 QStringLiteral("ZentaroRecovery%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
}

// The program folder's templates, fresh queue and data databases, no document printed yet.
void TestRecovery::prepare(const ProgramFolder& folder)
{
    folder.writeTicketTemplate();
    const QString cache = ReportCacheFileName(folder.path(), 2, QLatin1String(kDataDb), 42, 7);
    folder.writeFile(cache.mid(folder.path().size()), kJobTemplate);
    gv_sync_qel_print = true;
    exec(QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config;"
                        "DROP DATABASE IF EXISTS %1; CREATE DATABASE %1")
             .arg(QLatin1String(kDataDb)),
         QString());
    exec(schemaText(QStringLiteral("mariadb.sql")));
    exec(schemaText(QStringLiteral("reports_list.mariadb.sql")), QLatin1String(kDataDb));
    exec(QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7)"),
         QLatin1String(kDataDb));
    m_queue->documents.clear();
}

void TestRecovery::queueJobAndOrder(qint64 id)
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
             " pr_pr_printer, pr_pr_db_name, pr_pr_date, pr_pr_time)"
             " VALUES (%1, 42, 2, '%2', '%3', '2024-03-05', '09:07:00');"
             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
             " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-%1');"
             "INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id,"
             " pr_pr_gr_field_name, pr_pr_gr_field_value)"
             " VALUES (%1, 1, 'item', 'kabsa%1'), (%1, 1, 'qty', '2'), (%1, 2, 'item', 'tea%1'),"
             " (%1, 2, 'qty', '3');"
             "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
             " res_pr_lst_number, res_pr_lst_ord_number) VALUES (%1, 'T12', '70%1', %1);"
             "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, res_pr_det_qty_rec,"
             " res_pr_det_item_name, res_pr_det_item_latin, res_pr_det_printer_id,"
             " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 'latin dish%1', 3, '%2')")
             .arg(id)
             .arg(m_queue->name(), QLatin1String(kDataDb)));
}

void TestRecovery::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("failedTicks"); // ticks that raise while the fault lasts
    QTest::addColumn<int>("reports"); // error reports shown by the window itself
    QTest::addColumn<QStringList>("logged"); // "Print Error Desc" entries of the error log
    QTest::addColumn<bool>("repeated"); // a statement was tried again on a new session

    QTest::newRow("wait_timeout=1 and a pause between jobs")
        << Fault::IdleTimeout << 0 << 0 << QStringList() << true;
    QTest::newRow("server restarted between two ticks")
        << Fault::Restart << 0 << 0 << QStringList() << true;
    // The first tick meets the kitchen orders first: its connection failure is raised to the
    // tick's caller, and logged as the database's outage ("Print Database Down", then "Print
    // Database Up"), not as an error of the order printing.
    QTest::newRow("started with the server down, server started later")
        << Fault::DownAtStart << 1 << 1 << QStringList({ "Print Error Desc OnCreate" }) << false;
    QTest::newRow("server frozen for a tick (read timeout)")
        << Fault::Frozen << 1 << 0 << QStringList() << true;
    QTest::newRow("ONLY_FULL_GROUP_BY and STRICT_ALL_TABLES")
        << Fault::StrictModes << 0 << 0 << QStringList() << false;
}

void TestRecovery::faults()
{
    QFETCH(Fault, fault);
    QFETCH(int, failedTicks);
    QFETCH(int, reports);
    QFETCH(QStringList, logged);
    QFETCH(bool, repeated);

    QVERIFY(m_server->start());
    ProgramFolder folder;
    folder.writeConfig(m_server->configLines()
                       + QStringList { QStringLiteral("connect_timeout=2"),
                                       QStringLiteral("read_timeout=5"),
                                       QStringLiteral("write_timeout=5") });
    prepare(folder);
    ScriptedPresenter boxes;

    queueJobAndOrder(1);
    if (fault == Fault::DownAtStart)
        m_server->stop();
    auto w = std::make_unique<TForm_Zentaro>();
    QCoreApplication::processEvents(); // start-up reports once the window is up
    int raised = 0;
    auto tick = [&] {
        QElapsedTimer took;
        took.start();
        try {
            w->JvThreadTimer1Timer();
        } catch (const Exception& e) {
            ++raised;
            qInfo("tick raised after %lld ms: %s", took.elapsed(), qPrintable(e.message()));
        }
    };
    if (fault != Fault::DownAtStart) {
        tick();
        QCOMPARE(raised, 0);
        QVERIFY(m_queue->waitForDocuments(2, 30000));
    }

    switch (fault) {
    case Fault::IdleTimeout:
        for (TMyConnection* c : { w->FLocalConfigConnection.get(), w->FLocalDataConnection.get() })
            c->ExecuteText(QStringLiteral("SET SESSION wait_timeout=1"));
        QTest::qWait(2500);
        break;
    case Fault::Restart:
        QVERIFY(m_server->restart());
        break;
    case Fault::DownAtStart:
        tick();
        QVERIFY(m_server->start());
        break;
    case Fault::Frozen:
        m_server->freeze();
        tick();
        m_server->thaw();
        break;
    case Fault::DiskFull:
        break; // attended only
    case Fault::StrictModes: {
        TMyQuery q;
        q.Connection = w->FLocalConfigConnection.get();
        q.SQL << QStringLiteral("SELECT @@SESSION.sql_mode");
        q.Open();
        QCOMPARE(q.Fields(0)->AsString(), QStringLiteral("ONLY_FULL_GROUP_BY,STRICT_ALL_TABLES"));
        break;
    }
    }
    QCOMPARE(raised, failedTicks);

    // Later jobs and orders print at the first tick after the fault.
    queueJobAndOrder(2);
    tick();
    QCOMPARE(raised, failedTicks);
    QVERIFY(m_queue->waitForDocuments(4, 30000));
    QString printed;
    for (const QByteArray& document : m_queue->documents)
        printed += PrintQueue::pdfText(document);
    for (int id : { 1, 2 }) {
        QVERIFY2(printed.contains(QStringLiteral("Invoice INV-%1").arg(id)), qPrintable(printed));
        QVERIFY(printed.contains(QStringLiteral("Row kabsa%1 x 2").arg(id)));
        QVERIFY(printed.contains(QStringLiteral("Row tea%1 x 3").arg(id)));
        QVERIFY(printed.contains(QStringLiteral("latin dish%1").arg(id)));
    }
    QTest::qWait(300);
    QCOMPARE(m_queue->documents.size(), 4); // nothing twice

    // Archived whole: every job with its parameter and cells, every order with its line.
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_param_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_grid_done")), 8);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_list_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_res_items_done")), 2);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list"))
                 + count(QStringLiteral("tbl_print_proccess_grid"))
                 + count(QStringLiteral("tbl_print_proccess_param"))
                 + count(QStringLiteral("tbl_print_proccess_res_list"))
                 + count(QStringLiteral("tbl_print_proccess_res_items")),
             0);

    const QString errors = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
    QVERIFY2(errorContexts(errors) == logged, qPrintable(errors));
    // An outage the ticks met is logged once when it began and once when it ended.
    const int outages = failedTicks > 0 ? 1 : 0;
    QCOMPARE(errors.count(QLatin1String("Print Database Down = ")), outages);
    QCOMPARE(errors.count(QLatin1String("Print Database Up = ")), outages);
    QCOMPARE(boxes.requests.size(), reports);
    QCOMPARE(w->FLocalConfigConnection->RepeatCount() > 0, repeated);
    QCOMPARE(w->qry_print_proccess_list_done_->RecordCount(), 2);
}

void TestRecovery::attendedNobodyPressesOk_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("server stopped and started again") << Fault::Restart;
    QTest::newRow("started with the server down, server started later") << Fault::DownAtStart;
    QTest::newRow("server frozen (SIGSTOP) for several polls") << Fault::Frozen;
    QTest::newRow("the program folder's disk full") << Fault::DiskFull;
}

// The window in its default, attended mode, with real message boxes and nobody at the screen: an
// error of the poll opens one box, the poll goes on under it, everything queued prints once the
// database is back, and the box says so and closes itself. The outage is logged once each way.
void TestRecovery::attendedNobodyPressesOk()
{
    QFETCH(Fault, fault);
    QVERIFY(m_server->start());
    // A full disk made for real: the program folder on a small file system of its own.
    QTemporaryDir disk;
    auto unmount = qScopeGuard([&disk] {
        QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), disk.path() });
    });
    const QByteArray tmp = qgetenv("TMPDIR");
    if (fault == Fault::DiskFull) {
        if (QProcess::execute(QStringLiteral("mount"),
                              { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=16m"), QStringLiteral("tmpfs"), disk.path() })
            != 0) {
            if (qEnvironmentVariableIsSet("ZENTARO_CI"))
                QFAIL("cannot mount a small file system for the full disk (needs root)");
            QSKIP("cannot mount a small file system for the full disk (needs root)");
        }
        qputenv("TMPDIR", disk.path().toUtf8());
    }
    ProgramFolder folder;
    if (fault == Fault::DiskFull)
        tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp);
    QFile filler(disk.filePath(QStringLiteral("filler")));
    folder.writeConfig(
        m_server->configLines()
        + QStringList { QStringLiteral("connect_timeout=2"), QStringLiteral("read_timeout=2"),
                        QStringLiteral("write_timeout=2"), QStringLiteral("[monitor]"),
                        QStringLiteral("poll_interval=250") });
    prepare(folder);
    MessageBoxPresenter presenter;
    MessageDialog::Presenter* previous = MessageDialog::setPresenter(&presenter);
    auto restore = qScopeGuard([previous] { MessageDialog::setPresenter(previous); });

    queueJobAndOrder(1);
    if (fault == Fault::DownAtStart)
        m_server->stop();
    auto w = std::make_unique<TForm_Zentaro>();
    w->show(); // starts the poll
    if (fault != Fault::DownAtStart)
        QVERIFY(m_queue->waitForDocuments(2, 30000));

    // The fault, long enough for several polls to fail under the box.
    if (fault == Fault::Restart)
        m_server->stop();
    else if (fault == Fault::Frozen)
        m_server->freeze();
    if (fault == Fault::DiskFull) {
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        filler.close();
        queueJobAndOrder(2); // what meets the full disk
    }
    QTRY_COMPARE_WITH_TIMEOUT(openBoxes().size(), 1, 20000);
    const int ticks = w->JvThreadTimer1->ticks();
    QTRY_VERIFY_WITH_TIMEOUT(w->JvThreadTimer1->ticks() >= ticks + 2, 20000);
    QCOMPARE(openBoxes().size(), 1); // one box, however many polls failed
    if (fault == Fault::Frozen)
        m_server->thaw();
    else if (fault == Fault::DiskFull)
        QVERIFY(filler.remove());
    else
        QVERIFY(m_server->start());

    // Nobody pressed OK: what waited and what comes now prints under the box.
    if (fault != Fault::DiskFull)
        queueJobAndOrder(2);
    QVERIFY(m_queue->waitForDocuments(4, 30000));
    QTest::qWait(300);
    QCOMPARE(m_queue->documents.size(), 4); // nothing twice
    QTRY_VERIFY_WITH_TIMEOUT(openBoxes().isEmpty()
                                 || openBoxes().front()->text().contains(QLatin1String("again")),
                             5000);
    // It says the error healed, then closes itself.
    QTRY_VERIFY_WITH_TIMEOUT(openBoxes().isEmpty(), PrintServer::kHealedBoxCloseMs + 5000);
    QCOMPARE(count(QStringLiteral("tbl_print_proccess_list"))
                 + count(QStringLiteral("tbl_print_proccess_res_list")),
             0);

    const QString errors = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
    if (fault == Fault::DiskFull)
        return; // the log could not be written while the disk was full
    QCOMPARE(errors.count(QLatin1String("Print Database Down = The database server 127.0.0.1:")),
             1);
    QCOMPARE(errors.count(QLatin1String("Print Database Up = The database server 127.0.0.1:")), 1);
    QVERIFY2(errors.contains(QLatin1String("the poll tries again every 0.25 s")),
             qPrintable(errors));
    QCOMPARE(errorContexts(errors).count(QLatin1String("Print Error Desc")), 0);
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
