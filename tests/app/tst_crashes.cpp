// The print server killed with kill -9 at random moments while it prints kitchen orders (two
// tickets each, over two printers) and report jobs, and started again each time: in the end every
// ticket and every report has come out of its printer exactly once, and every request is archived
// once. The server is this test's own executable run as a child; MariaDB is a server of the test's
// own and the printers are CUPS raw queues with listeners here.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

using namespace TestSupport;

namespace {

const char kDataDb[] = "zt_crash_data";
const int kOrders = 100;
const int kJobs = 100;
// Titles in CUPS carry the ids ("Zentaro order 90001 …"), and CUPS is shared with the tests that
// run beside this one: ids of their own keep a job of another test from passing for one of ours.
const int kFirstId = 90001;

// The child: the window of the program folder named by the environment, ticking without pause
// until it is killed.
int runPrintServer(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitGlobals(qEnvironmentVariable("ZENTARO_CRASH_FOLDER"));
    gv_sync_qel_print = true;
    ScriptedPresenter boxes; // no one is there to close a box
    TForm_Zentaro window;
    for (;;) {
        try {
            window.JvThreadTimer1Timer();
        } catch (const Exception& e) {
            std::fprintf(stderr, "tick: %s\n", qPrintable(e.message()));
        }
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

} // namespace

class TestCrashes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void killedAtRandomPrintsEverythingOnce();
};

void TestCrashes::killedAtRandomPrintsEverythingOnce()
{
    ZENTARO_REQUIRE_CUPS();
    PrivateMariadb server;
    QString why;
    ZENTARO_INSTALL_MARIADB(server);
    PrintQueue grill, bar;
    const qint64 pid = QCoreApplication::applicationPid();
    QVERIFY2(grill.create(QStringLiteral("ZentaroCrashGrill%1").arg(pid), &why), qPrintable(why));
    QVERIFY2(bar.create(QStringLiteral("ZentaroCrashBar%1").arg(pid), &why), qPrintable(why));

    ProgramFolder folder;
    folder.writeConfig(server.configLines());
    folder.writeTicketTemplate();
    const QString cache = ReportCacheFileName(folder.path(), 2, QLatin1String(kDataDb), 42, 7);
    folder.writeFile(cache.mid(folder.path().size()), kJobTemplate);
    server.connection()->ExecuteText(QStringLiteral("CREATE DATABASE db_config; CREATE DATABASE %1")
                                         .arg(QLatin1String(kDataDb)));
    auto data = server.connection(QLatin1String(kDataDb));
    data->ExecuteText(schemaText(QStringLiteral("reports_list.mariadb.sql")));
    data->ExecuteText(
        QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7)"));
    auto config = server.connection(QStringLiteral("db_config"));
    config->ExecuteText(schemaText(QStringLiteral("mariadb.sql")));
    QString sql;
    for (int id = kFirstId; id < kFirstId + kOrders; ++id)
        sql += QStringLiteral(
                   "INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id, res_pr_lst_table_name,"
                   " res_pr_lst_number, res_pr_lst_ord_number) VALUES (%1, 'T1', '%1', %1);"
                   "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id, "
                   "res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_printer_id,"
                   " res_pr_det_printer_path, res_pr_det_pr_group_id) VALUES"
                   " (%1, 1, 'g-%1-x', 1, '%2', 0), (%1, 1, 'b-%1-x', 2, '%3', 0);")
                   .arg(id)
                   .arg(grill.name(), bar.name());
    for (int id = kFirstId; id < kFirstId + kJobs; ++id)
        sql += QStringLiteral(
                   "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
                   " pr_pr_printer, pr_pr_db_name) VALUES (%1, 42, 2, '%2', '%3');"
                   "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
                   " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61',"
                   " 'J-%1-x');")
                   .arg(id)
                   .arg(grill.name(), QLatin1String(kDataDb));
    config->ExecuteText(sql);

    auto remaining = [&] {
        return server.count(QStringLiteral("tbl_print_proccess_res_list"))
            + server.count(QStringLiteral("tbl_print_proccess_list"));
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZENTARO_CRASH_FOLDER"), folder.path());
    int kills = 0;
    QElapsedTimer clock;
    clock.start();
    auto start = [&](QProcess& child) {
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        return child.waitForStarted();
    };
    // Killed at a random moment while it prints, a few times.
    while (remaining() > 0 && kills < 40) {
        QProcess child;
        QVERIFY(start(child));
        QTest::qWait(int(QRandomGenerator::global()->bounded(300, 1200)));
        child.kill();
        child.waitForFinished();
        ++kills;
    }
    // Then left to finish, however long a start takes on this machine (a sanitized build starts
    // slowly), and running while the print system delivers: a job the print system gives up on
    // is queued again by the program that follows it.
    const int expected = 2 * kOrders + kJobs;
    QProcess last;
    QVERIFY(start(last));
    while (remaining() > 0 && clock.elapsed() < 200000)
        QTest::qWait(250);
    QCOMPARE(remaining(), 0);
    // What is missing or twice is named below, from what did arrive.
    const bool arrived = grill.waitForDocuments(kOrders + kJobs, 60000)
        && bar.waitForDocuments(kOrders, 60000);
    last.kill();
    last.waitForFinished();
    const QString log = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
    qInfo("%d kills; %lld prints found in the print system after a kill", kills,
          qint64(log.count(QLatin1String("Print Journal = "))));
    QTest::qWait(1500);
    QMap<QString, int> printed;
    for (const PrintQueue* q : { &grill, &bar })
        for (const QByteArray& pdf : q->documents) {
            static const QRegularExpression token(QStringLiteral("\\b[gbJ]-\\d+-x\\b"));
            const QString text = PrintQueue::pdfText(pdf);
            QSet<QString> seen;
            for (auto it = token.globalMatch(text); it.hasNext();)
                seen.insert(it.next().captured());
            for (const QString& t : seen)
                ++printed[t];
        }
    QStringList wrong;
    for (int id = kFirstId; id < kFirstId + kOrders; ++id)
        for (const QString& t :
             { QStringLiteral("g-%1-x").arg(id), QStringLiteral("b-%1-x").arg(id) })
            if (printed.value(t) != 1)
                wrong << QStringLiteral("%1 x%2").arg(t).arg(printed.value(t));
    for (int id = kFirstId; id < kFirstId + kJobs; ++id)
        if (printed.value(QStringLiteral("J-%1-x").arg(id)) != 1)
            wrong << QStringLiteral("J-%1-x x%2")
                         .arg(id)
                         .arg(printed.value(QStringLiteral("J-%1-x").arg(id)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    QVERIFY(arrived);
    QCOMPARE(grill.documents.size() + bar.documents.size(), expected);
    QCOMPARE(server.count(QStringLiteral("tbl_print_proccess_res_list_done")), kOrders);
    QCOMPARE(server.count(QStringLiteral("tbl_print_proccess_res_items_done")), 2 * kOrders);
    QCOMPARE(server.count(QStringLiteral("tbl_print_proccess_list_done")), kJobs);
    QCOMPARE(server.count(QStringLiteral("tbl_print_proccess_param_done")), kJobs);
}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("ZENTARO_CRASH_FOLDER"))
        return runPrintServer(argc, argv);
    QApplication app(argc, argv);
    TestCrashes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashes.moc"
