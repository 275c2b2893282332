// The status page over real HTTP on 127.0.0.1: its three routes follow the board, the metrics
// parse as Prometheus text, only GET is served, and the listen setting. End to end, the window's
// page counts what a tick printed through a CUPS queue and keeps answering while the tick waits
// on a frozen MariaDB server of the test's own.

#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/StatusBoard.h"
#include "app/StatusServer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace TestSupport;

namespace {

const char kDataDb[] = "zt_status_data";

struct Reply
{
    int status = 0;
    QByteArray type;
    QByteArray body;
};

Reply fetch(quint16 port, const QString& path, const QByteArray& verb = "GET")
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    QNetworkReply* reply = verb == "GET"
        ? manager.get(request)
        : manager.sendCustomRequest(request, verb, QByteArray("x=1"));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a guard, not a measure
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    r.body = reply->readAll();
    delete reply;
    return r;
}

QJsonObject fetchJson(quint16 port)
{
    const Reply r = fetch(port, QStringLiteral("/status.json"));
    return QJsonDocument::fromJson(r.body).object();
}

// The samples of a Prometheus text page by "name{labels}"; every line must be a comment, a
// sample "name{labels} value", and every sample's family must have its HELP and TYPE lines.
QHash<QString, double> parseMetrics(const QByteArray& text, QString* problem)
{
    // name, {labels} (values with \" \\ \n escapes), value
    static const QRegularExpression sample(QStringLiteral(
        "^([a-zA-Z_:][a-zA-Z0-9_:]*)"
        "(\\{(?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\\\n]|\\\\.)*\",?)*\\})? (\\S+)$"));
    static const QRegularExpression type(
        QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$"));
    QHash<QString, double> samples;
    QSet<QString> typed, helped;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("# HELP "))) {
            helped.insert(line.section(QLatin1Char(' '), 2, 2));
            continue;
        }
        if (const auto m = type.match(line); m.hasMatch()) {
            typed.insert(m.captured(1));
            continue;
        }
        const auto m = sample.match(line);
        bool number = false;
        const double value
            = m.captured(3) == QLatin1String("+Inf") ? qInf() : m.captured(3).toDouble(&number);
        if (!m.hasMatch() || (!number && !qIsInf(value))) {
            *problem = QStringLiteral("not a sample: ") + line;
            return {};
        }
        QString family = m.captured(1);
        for (const char* suffix : { "_bucket", "_sum", "_count" })
            if (!typed.contains(family) && family.endsWith(QLatin1String(suffix)))
                family.chop(int(qstrlen(suffix)));
        if (!typed.contains(family) || !helped.contains(family)) {
            *problem = QStringLiteral("no HELP or TYPE before: ") + line;
            return {};
        }
        samples.insert(m.captured(1) + m.captured(2), value);
    }
    return samples;
}

QHash<QString, double> fetchMetrics(quint16 port)
{
    const Reply r = fetch(port, QStringLiteral("/metrics"));
    QString problem;
    const QHash<QString, double> samples = parseMetrics(r.body, &problem);
    if (!problem.isEmpty())
        qWarning("%s", qPrintable(problem));
    return samples;
}

} // namespace

class TestStatusPage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pagesFollowTheBoard();
    void onlyGetIsServed();
    void listenSetting_data();
    void listenSetting();
    void windowPageOffOrPortTaken();
    void printedAndHeldAreCounted();
    void answersWhileTheDatabaseIsFrozen();

private:
    void exec(const QString& sql, const QString& database = QStringLiteral("db_config"))
    {
        m_server->connection(database)->ExecuteText(sql);
    }
    // A program folder on the private server with a fresh queue database; the page on a free
    // port.
    std::unique_ptr<ProgramFolder> programFolder();
    void queueJob(qint64 id, const QString& date);
    void queueOrder(qint64 id);

    std::unique_ptr<PrivateMariadb> m_server;
    std::unique_ptr<PrintQueue> m_queue;
};

void TestStatusPage::pagesFollowTheBoard()
{
    StatusBoard board(QStringLiteral("9.9"));
    StatusServer server(board);
    QString why;
    QVERIFY2(server.start(QHostAddress::LocalHost, 0, &why), qPrintable(why));
    const quint16 port = server.port();
    QVERIFY(port != 0);

    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("unknown"));
    QCOMPARE(status.value("queues").toObject().value("jobs").toObject().value("waiting").toInt(),
             0);
    QHash<QString, double> metrics = fetchMetrics(port);
    QCOMPARE(metrics.value(QStringLiteral("zentaro_database_up"), -1), 1.0);
    QCOMPARE(metrics.value(QStringLiteral("zentaro_tick_duration_seconds_count"), -1), 0.0);

    const QString grill = QStringLiteral("Grill \"1\" \\ back");
    board.setRole(StatusBoard::Role::Standby, QStringLiteral("pos-srv (41)<b>"));
    board.setDatabase(false);
    board.setQueues({ 3, 125 }, { 1, 7 });
    board.setPrinters(
        { { grill, QStringLiteral("escpos://10.0.0.9:9100"), QStringLiteral("down"),
            QStringLiteral("paper end") },
          { QStringLiteral("Bar"), QStringLiteral("cups:Bar"), QStringLiteral("up"), QString() },
          { QStringLiteral("Pass"), QStringLiteral("pdf:///tmp/pass"), QStringLiteral("unknown"),
            QString() } });
    board.notePrinted(StatusBoard::Kind::Job, QStringLiteral("Bar"));
    board.notePrinted(StatusBoard::Kind::Job, QStringLiteral("Bar"));
    board.notePrinted(StatusBoard::Kind::Ticket, grill);
    board.noteFailed(StatusBoard::Kind::Ticket, grill, QStringLiteral("paper end"));
    board.noteTick(0.003);
    board.noteTick(2, false);
    for (int i = 0; i < 12; ++i)
        board.noteError(QStringLiteral("error %1 <script>alert(1)</script>").arg(i));

    const Reply page = fetch(port, QStringLiteral("/"));
    QCOMPARE(page.status, 200);
    QVERIFY(page.type.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);
    for (const char* part :
         { "name=\"viewport\"", "http-equiv=\"refresh\" content=\"10\"",
           "Standby: printing is done by pos-srv (41)&lt;b&gt;", "Database not connected since",
           "<td>3</td><td>2 min 5 s</td>", "Grill &quot;1&quot; \\ back", "down: paper end",
           "2 report jobs, 1 kitchen tickets", "error 11 &lt;script&gt;", "version 9.9" })
        QVERIFY2(html.contains(QLatin1String(part)), part);
    QVERIFY(!html.contains(QLatin1String("<script>")));
    QVERIFY(!html.contains(QLatin1String("error 1 "))); // the last 10 only
    QVERIFY(!html.contains(QLatin1String("src=")) && !html.contains(QLatin1String("href=")));

    status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("standby"));
    QCOMPARE(status.value("lock_holder").toString(), QStringLiteral("pos-srv (41)<b>"));
    const QJsonObject database = status.value("database").toObject();
    QCOMPARE(database.value("connected").toBool(true), false);
    QVERIFY(!database.value("down_since").toString().isEmpty());
    const QJsonObject jobs = status.value("queues").toObject().value("jobs").toObject();
    QCOMPARE(jobs.value("waiting").toInt(), 3);
    QCOMPARE(jobs.value("oldest_age_seconds").toInt(), 125);
    const QJsonArray printers = status.value("printers").toArray();
    QCOMPARE(printers.size(), 3);
    QCOMPARE(printers.at(0).toObject().value("name").toString(), grill);
    QCOMPARE(printers.at(0).toObject().value("reason").toString(), QStringLiteral("paper end"));
    const QJsonObject today = status.value("printed_today").toObject();
    QCOMPARE(today.value("jobs").toInt(), 2);
    QCOMPARE(today.value("tickets").toInt(), 1);
    const QJsonArray errors = status.value("errors").toArray();
    QCOMPARE(errors.size(), StatusBoard::kErrorsKept);
    QVERIFY(errors.at(0).toObject().value("text").toString().startsWith("error 11 "));
    QCOMPARE(status.value("version").toString(), QStringLiteral("9.9"));

    const Reply text = fetch(port, QStringLiteral("/metrics"));
    QVERIFY(text.type.startsWith("text/plain; version=0.0.4"));
    QString problem;
    metrics = parseMetrics(text.body, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + text.body));
    const QString grillLabel = QStringLiteral("{printer=\"Grill \\\"1\\\" \\\\ back\"}");
    const QHash<QString, double> expected = {
        { "zentaro_jobs_printed_total{printer=\"Bar\"}", 2 },
        { "zentaro_jobs_failed_total{printer=\"Bar\"}", 0 },
        { "zentaro_tickets_printed_total" + grillLabel, 1 },
        { "zentaro_tickets_failed_total" + grillLabel, 1 },
        { "zentaro_tick_duration_seconds_bucket{le=\"0.001\"}", 0 },
        { "zentaro_tick_duration_seconds_bucket{le=\"0.005\"}", 1 },
        { "zentaro_tick_duration_seconds_bucket{le=\"1\"}", 1 },
        { "zentaro_tick_duration_seconds_bucket{le=\"5\"}", 2 },
        { "zentaro_tick_duration_seconds_bucket{le=\"+Inf\"}", 2 },
        { "zentaro_tick_duration_seconds_sum", 2.003 },
        { "zentaro_tick_duration_seconds_count", 2 },
        { "zentaro_queue_depth{queue=\"jobs\"}", 3 },
        { "zentaro_queue_depth{queue=\"orders\"}", 1 },
        { "zentaro_queue_oldest_age_seconds{queue=\"jobs\"}", 125 },
        { "zentaro_printer_up" + grillLabel, 0 },
        { "zentaro_printer_up{printer=\"Bar\"}", 1 },
        { "zentaro_database_up", 0 },
    };
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(metrics.contains(it.key()) && qAbs(metrics.value(it.key()) - it.value()) < 1e-9,
                 qPrintable(it.key() + QLatin1Char('\n') + text.body));
    QVERIFY(!metrics.contains(QStringLiteral("zentaro_printer_up{printer=\"Pass\"}")));
}

void TestStatusPage::onlyGetIsServed()
{
    StatusBoard board;
    StatusServer server(board);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    for (const QString& path :
         { QStringLiteral("/"), QStringLiteral("/status.json"), QStringLiteral("/metrics") }) {
        QCOMPARE(fetch(server.port(), path, "POST").status, 405);
        QCOMPARE(fetch(server.port(), path, "DELETE").status, 405);
        QCOMPARE(fetch(server.port(), path).status, 200);
    }
    QCOMPARE(fetch(server.port(), QStringLiteral("/statusXjson")).status, 404);
    QCOMPARE(fetch(server.port(), QStringLiteral("/metrics/x")).status, 404);

    // A port that is taken: refused with the reason, and nothing else listens.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    StatusServer second(board);
    QString why;
    QVERIFY(!second.start(QHostAddress::LocalHost, taken.serverPort(), &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(second.port(), quint16(0));
}

void TestStatusPage::listenSetting_data()
{
    QTest::addColumn<QString>("config"); // the lines of "config.ini" after [status]
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("logged");

    QTest::newRow("missing") << QString() << true << "127.0.0.1" << 8631 << false;
    QTest::newRow("empty") << "listen=" << true << "127.0.0.1" << 8631 << false;
    QTest::newRow("off") << "listen=Off" << false << "127.0.0.1" << 8631 << false;
    QTest::newRow("all interfaces") << "listen=0.0.0.0:9000" << true << "0.0.0.0" << 9000 << false;
    QTest::newRow("v6") << "listen=[::1]:8632" << true << "::1" << 8632 << false;
    QTest::newRow("port alone") << "listen= 8633 " << true << "127.0.0.1" << 8633 << false;
    QTest::newRow("localhost") << "listen=localhost:8634" << true << "127.0.0.1" << 8634 << false;
    QTest::newRow("a name") << "listen=example.com:80" << true << "127.0.0.1" << 8631 << true;
    QTest::newRow("port too high")
        << "listen=10.1.1.1:70000" << true << "127.0.0.1" << 8631 << true;
    QTest::newRow("no port") << "listen=10.1.1.1:" << true << "127.0.0.1" << 8631 << true;
}

void TestStatusPage::listenSetting()
{
    QFETCH(QString, config);
    QFETCH(bool, enabled);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, logged);
    ProgramFolder folder;
    gv_sync_qel_print = true;
    folder.writeFile(QStringLiteral("config.ini"),
                     (QStringLiteral("[server]\r\nserver_port=1\r\n[status]\r\n") + config
                      + QStringLiteral("\r\n"))
                         .toUtf8());
    const StatusListen listen = StatusListenConfigured(folder.path());
    QCOMPARE(listen.enabled, enabled);
    QCOMPARE(listen.address, QHostAddress(address));
    QCOMPARE(int(listen.port), port);
    QCOMPARE(readLog(folder.path() + QStringLiteral("qelPrintLoader.err"))
                 .contains(QLatin1String("[status] listen")),
             logged);
}

// Without a database at all: "off" serves nothing, a taken port is logged once and the window
// goes on, a free one answers that the database is not connected.
void TestStatusPage::windowPageOffOrPortTaken()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QStringList unreachable
        = { QStringLiteral("server_name=127.0.0.1"), QStringLiteral("server_port=1") };
    for (const QString& listen :
         { QStringLiteral("off"), QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()),
           QStringLiteral("127.0.0.1:0") }) {
        ProgramFolder folder;
        gv_sync_qel_print = true;
        folder.writeConfig(
            unreachable
            + QStringList { QStringLiteral("[status]"), QStringLiteral("listen=") + listen });
        ScriptedPresenter boxes;
        auto w = std::make_unique<TForm_Zentaro>();
        QTRY_COMPARE(boxes.requests.size(), 1); // the start-up's error report
        const QString log = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
        QCOMPARE(log.count(QLatin1String("The status page cannot listen")),
                 listen.endsWith(QString::number(taken.serverPort())) ? 1 : 0);
        if (!listen.endsWith(QLatin1String(":0"))) {
            QVERIFY(!w->statusServer);
            continue;
        }
        QVERIFY(w->statusServer);
        const QJsonObject status = fetchJson(w->statusServer->port());
        QCOMPARE(status.value("database").toObject().value("connected").toBool(true), false);
        QVERIFY(!status.value("errors").toArray().isEmpty()); // the start-up's error report
    }
}

std::unique_ptr<ProgramFolder> TestStatusPage::programFolder()
{
    if (!m_server) {
        m_server = std::make_unique<PrivateMariadb>();
        QString why;
        if (!m_server->install(&why)) {
            if (!qEnvironmentVariableIsEmpty("ZENTARO_CI"))
                qFatal("%s", qPrintable(why));
            return nullptr;
        }
        m_queue = std::make_unique<PrintQueue>();
        if (!m_queue->create(
                QStringLiteral("ZentaroStatus%1").arg(QCoreApplication::applicationPid()), &why))
            qFatal("%s", qPrintable(why));
    }
    auto folder = std::make_unique<ProgramFolder>();
    gv_sync_qel_print = true;
    folder->writeConfig(
        m_server->configLines()
        + QStringList { QStringLiteral("connect_timeout=2"), QStringLiteral("read_timeout=2"),
                        QStringLiteral("write_timeout=2"), QStringLiteral("[status]"),
                        QStringLiteral("listen=127.0.0.1:0") });
    folder->writeTicketTemplate();
    const QString cache = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), 42, 7);
    folder->writeFile(cache.mid(folder->path().size()), kJobTemplate);
    exec(QStringLiteral("DROP DATABASE IF EXISTS db_config; CREATE DATABASE db_config;"
                        "DROP DATABASE IF EXISTS %1; CREATE DATABASE %1")
             .arg(QLatin1String(kDataDb)),
         QString());
    exec(schemaText(QStringLiteral("mariadb.sql")));
    exec(schemaText(QStringLiteral("reports_list.mariadb.sql")), QLatin1String(kDataDb));
    exec(QStringLiteral("INSERT INTO tbl_reports_list(r_id, r_update) VALUES (42, 7)"),
         QLatin1String(kDataDb));
    m_queue->setAccepting(true);
    m_queue->documents.clear();
    return folder;
}

void TestStatusPage::queueJob(qint64 id, const QString& date)
{
    exec(QStringLiteral(
             "INSERT INTO tbl_print_proccess_list(pr_pr_id, pr_pr_report_id, pr_pr_lang_id,"
             " pr_pr_printer, pr_pr_db_name, pr_pr_date, pr_pr_time)"
             " VALUES (%1, 42, 2, '%2', '%3', '%4', '09:07:00');"
             "INSERT INTO tbl_print_proccess_param(pr_pr_pa_list_id, pr_pr_pa_param_guid,"
             " pr_pr_pa_param_value) VALUES (%1, '5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61', 'INV-%1');"
             "INSERT INTO tbl_print_proccess_grid(pr_pr_gr_list_id, pr_pr_gr_rec_id,"
             " pr_pr_gr_field_name, pr_pr_gr_field_value)"
             " VALUES (%1, 1, 'item', 'kabsa'), (%1, 1, 'qty', '2')")
             .arg(id)
             .arg(m_queue->name(), QLatin1String(kDataDb), date));
}

void TestStatusPage::queueOrder(qint64 id)
{
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                        " res_pr_lst_table_name, res_pr_lst_number, res_pr_lst_ord_number)"
                        " VALUES (%1, 'T12', '70%1', %1);"
                        "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                        " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_printer_id,"
                        " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 3, '%2')")
             .arg(id)
             .arg(m_queue->name()));
}

void TestStatusPage::printedAndHeldAreCounted()
{
    ZENTARO_REQUIRE_CUPS();
    const auto folder = programFolder();
    if (!folder)
        QSKIP("mariadbd is not installed");
    ScriptedPresenter boxes;
    queueJob(1, QStringLiteral("2024-03-05"));
    queueOrder(1);
    auto w = std::make_unique<TForm_Zentaro>();
    QVERIFY(w->statusServer);
    const quint16 port = w->statusServer->port();
    QCOMPARE(fetchMetrics(port).value(QStringLiteral("zentaro_queue_depth{queue=\"jobs\"}")), 1.0);

    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(2));
    const QString printer = QStringLiteral("{printer=\"%1\"}").arg(m_queue->name());
    QHash<QString, double> metrics = fetchMetrics(port);
    QCOMPARE(metrics.value("zentaro_jobs_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_tickets_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_jobs_failed_total" + printer), 0.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"jobs\"}", -1), 0.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"orders\"}", -1), 0.0);
    QCOMPARE(metrics.value("zentaro_tick_duration_seconds_count"), 1.0);
    QCOMPARE(metrics.value("zentaro_database_up"), 1.0);
    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("active"));
    QCOMPARE(status.value("printed_today").toObject().value("jobs").toInt(), 1);
    QCOMPARE(status.value("printed_today").toObject().value("tickets").toInt(), 1);

    // The printer refuses: the job and the ticket are held, counted as failed, and wait, the job
    // with the age its date gives.
    QVERIFY(m_queue->setAccepting(false));
    queueJob(2, QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    queueOrder(2);
    w->JvThreadTimer1Timer();
    metrics = fetchMetrics(port);
    QCOMPARE(metrics.value("zentaro_jobs_failed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_jobs_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_tickets_failed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"jobs\"}"), 1.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"orders\"}"), 1.0);
    QVERIFY(metrics.value("zentaro_queue_oldest_age_seconds{queue=\"jobs\"}") > 12 * 3600);
    QVERIFY(m_queue->setAccepting(true));
}

// The page runs on its own thread: while a tick waits on a frozen server, it answers.
void TestStatusPage::answersWhileTheDatabaseIsFrozen()
{
    ZENTARO_REQUIRE_CUPS();
    const auto folder = programFolder();
    if (!folder)
        QSKIP("mariadbd is not installed");
    ScriptedPresenter boxes;
    auto w = std::make_unique<TForm_Zentaro>();
    QVERIFY(w->statusServer);
    const quint16 port = w->statusServer->port();
    w->JvThreadTimer1Timer();
    QCOMPARE(fetchJson(port).value("database").toObject().value("connected").toBool(), true);

    std::atomic<bool> ticking { false };
    std::atomic<bool> answeredWhileTicking { false };
    std::thread reader([&] {
        while (!ticking)
            std::this_thread::yield();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return;
        socket.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("\"version\"") && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        answeredWhileTicking = answer.startsWith("HTTP/1.1 200") && ticking;
    });
    m_server->freeze();
    ticking = true;
    bool raised = false;
    try {
        w->JvThreadTimer1Timer();
    } catch (const Exception&) {
        raised = true;
    }
    ticking = false;
    reader.join();
    m_server->thaw();
    QVERIFY(raised);
    QVERIFY(answeredWhileTicking);

    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("database").toObject().value("connected").toBool(true), false);
    QCOMPARE(fetchMetrics(port).value(QStringLiteral("zentaro_database_up"), -1), 0.0);
    QVERIFY(!status.value("errors").toArray().isEmpty());

    // Stopped, the page still answers; back, the next tick says so.
    m_server->stop();
    try {
        w->JvThreadTimer1Timer();
    } catch (const Exception&) { }
    QCOMPARE(fetch(port, QStringLiteral("/")).status, 200);
    QVERIFY(m_server->start());
    w->JvThreadTimer1Timer();
    status = fetchJson(port);
    QCOMPARE(status.value("database").toObject().value("connected").toBool(), true);
    QCOMPARE(status.value("role").toString(), QStringLiteral("active"));
}

QTEST_MAIN(TestStatusPage)
#include "tst_status_page.moc"
