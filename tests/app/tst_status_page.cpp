// The status page over real HTTP on 127.0.0.1: its three routes follow the board, the metrics
// parse as Prometheus text, only GET is served, and the listen setting. End to end, the window's
// page counts what a tick printed through a CUPS queue and keeps answering while the tick waits
// on a frozen MariaDB server of the test's own.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/StatusBoard.h"
#include "app/StatusServer.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/MyAccess.h"
#include "printers/PaperRoll.h"
#include "printers/PrinterHealth.h"
#include "report/TemplateCache.h"
#include "util/Error.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QImage>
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

// The report data database. Its name goes into the cached template's file name and into every
// queued job, so jobs find the template cached for report 42, update 7.
const char kDataDb[] = "zt_status_data";

// The status stays 0 when no HTTP answer came, because the status attribute of an unanswered reply
// converts to 0.
struct Reply
{
    int status = 0;
    QByteArray type;
    QByteArray body;
};

// Requests go through QNetworkAccessManager with no proxy, so a system proxy cannot intercept
// loopback traffic. Verbs other than GET are sent as custom requests with the small body "x=1".
Reply fetch(quint16 port, const QString& path, const QByteArray& verb = "GET",
            const QByteArray& authorization = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = verb == "GET"
        ? manager.get(request)
        : manager.sendCustomRequest(request, verb, QByteArray("x=1"));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit); // a guard, not a measure
    // A reply that has already finished does not wait on the loop.
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    // HttpStatusCodeAttribute is empty when the 20 s guard ended the wait, giving status 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    r.body = reply->readAll();
    delete reply;
    return r;
}

// One request over a plain socket, the answer as sent: its status line, headers (names in lower
// case) and every byte after them.
struct RawReply
{
    QByteArray statusLine;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

// Returns an empty status line when the connection fails or no byte comes for 5 s, which the
// callers' checks then report.
RawReply rawRequest(quint16 port, const QByteArray& verb, const QByteArray& path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawReply r;
    if (!socket.waitForConnected(10000))
        return r;
    socket.write(verb + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Whole when the headers and Content-Length bytes after them came (none after HEAD's); a
    // little more is waited for, so that a body sent after HEAD's headers would be seen.
    QByteArray answer;
    qsizetype end = -1;
    qint64 length = 0;
    // After HEAD, the Content-Length header is not awaited as body, because it describes GET's
    // body.
    while (end < 0 || answer.size() < end + 4 + (verb == "HEAD" ? 0 : length)) {
        if (!socket.waitForReadyRead(5000))
            return r;
        answer += socket.readAll();
        end = answer.indexOf("\r\n\r\n");
        const qsizetype at = answer.toLower().indexOf("content-length:");
        if (end >= 0 && at >= 0 && at < end)
            length = answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    }
    // After HEAD, 300 ms more are given, so that a body sent wrongly after the headers lands in
    // r.body. A zero wait for other verbs only collects what has already arrived.
    if (socket.waitForReadyRead(verb == "HEAD" ? 300 : 0))
        answer += socket.readAll();
    // The header block is split on LF; trimming drops each line's CR.
    const QList<QByteArray> lines = answer.left(end).split('\n');
    r.statusLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        r.headers.insert(lines[i].left(colon).trimmed().toLower(),
                         lines[i].mid(colon + 1).trimmed());
    }
    // Every byte after the blank line is kept, including any extra bytes read after the declared
    // length.
    r.body = answer.mid(end + 4);
    return r;
}

// Encodes the image as PNG in memory, so a paper roll document holds real image bytes that a GET
// can be compared against byte for byte.
QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

StatusBoard::Printer printer(const QString& name, const QString& target, const QString& state,
                             const QString& reason = {}, const QString& section = {})
{
    StatusBoard::Printer p;
    p.name = name;
    p.target = target;
    p.state = state;
    p.reason = reason;
    p.section = section;
    return p;
}

// The document's png is only bytes of 'x' of the given count, not an image. It serves where only
// size and serial matter, as in the roll's limits. Zero bytes give an empty document.
Printers::PaperRoll::Document paper(const QString& section, const QString& title, qsizetype bytes)
{
    Printers::PaperRoll::Document d;
    d.at = QDateTime::currentDateTime();
    d.section = section;
    d.title = title;
    d.png = QByteArray(bytes, 'x');
    return d;
}

// An empty object stands for any failure, because a missing or non-JSON body parses to nothing.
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
    // Only counter, gauge and histogram are accepted. A TYPE line of another kind fails both
    // patterns below and is reported as not a sample.
    static const QRegularExpression type(
        QStringLiteral("^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$"));
    QHash<QString, double> samples;
    QSet<QString> typed, helped;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("# HELP "))) {
            // The family name is the third space-separated field of "# HELP name text".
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
        // The first bad line ends the parse with an empty hash, so every expected sample then
        // fails to be found.
        if (!m.hasMatch() || (!number && !qIsInf(value))) {
            *problem = QStringLiteral("not a sample: ") + line;
            return {};
        }
        // A histogram's series carries its family's TYPE. For example,
        // "tick_duration_seconds_count" is untyped under its own name and is chopped to
        // "tick_duration_seconds". A name that is itself typed is left whole.
        QString family = m.captured(1);
        for (const char* suffix : { "_bucket", "_sum", "_count" })
            if (!typed.contains(family) && family.endsWith(QLatin1String(suffix)))
                family.chop(int(qstrlen(suffix)));
        // HELP and TYPE must come earlier in the text than the sample, because the sets grow line
        // by line.
        if (!typed.contains(family) || !helped.contains(family)) {
            *problem = QStringLiteral("no HELP or TYPE before: ") + line;
            return {};
        }
        // The key is the name and labels exactly as written, for example a name followed by
        // {le="5"}. A repeated key keeps the later value.
        samples.insert(m.captured(1) + m.captured(2), value);
    }
    return samples;
}

// A problem is only warned about. The empty hash it leaves makes each value() give its default, so
// a check with a default of -1 fails visibly.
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
    void requestPaths_data();
    void requestPaths();
    void listenSetting_data();
    void listenSetting();
    void windowPageOffOrPortTaken();
    void beyondLoopbackNeedsAToken_data();
    void beyondLoopbackNeedsAToken();
    void tokenForms_data();
    void tokenForms();
    void tokenGuardsThePages_data();
    void tokenGuardsThePages();
    void printedAndHeldAreCounted();
    void answersWhileTheDatabaseIsFrozen();
    void headIsAnsweredLikeGet();
    void healthz_data();
    void healthz();
    void headlineIsTheWorstProblem_data();
    void headlineIsTheWorstProblem();
    void repeatedErrorsAreMerged();
    void paperRollIsBounded();
    void outOfPaperOnTheHeadlineAndTheRoll();
    void monitoringNamesExportedMetrics();

private:
    // An empty database name connects without one, as the DROP and CREATE DATABASE statements in
    // programFolder need.
    void exec(const QString& sql, const QString& database = QStringLiteral("db_config"))
    {
        m_server->connection(database)->ExecuteText(sql);
    }
    // A program folder on the private server with a fresh queue database; the page on a free
    // port.
    std::unique_ptr<ProgramFolder> programFolder();
    void queueJob(qint64 id, const QString& date);
    void queueOrder(qint64 id, const QString& printer = QString());

    // Created by the first programFolder() call and kept for every later test of the class, so one
    // server serves them all.
    std::unique_ptr<PrivateMariadb> m_server;
    // Created once with the server; programFolder() sets it back to accepting with no documents
    // before each test.
    std::unique_ptr<PrintQueue> m_queue;
};

void TestStatusPage::pagesFollowTheBoard()
{
    // "9.9" is the version that must show on the page and in status.json.
    StatusBoard board(QStringLiteral("9.9"));
    StatusServer server(board);
    QString why;
    // Port 0 lets the system pick a free port, which port() then reports.
    QVERIFY2(server.start(QHostAddress::LocalHost, 0, &why), qPrintable(why));
    const quint16 port = server.port();
    QVERIFY(port != 0);

    // A board that has been told nothing has role "unknown", an empty job queue, the database up,
    // and no ticks counted.
    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("unknown"));
    QCOMPARE(status.value("queues").toObject().value("jobs").toObject().value("waiting").toInt(),
             0);
    QHash<QString, double> metrics = fetchMetrics(port);
    QCOMPARE(metrics.value(QStringLiteral("zentaro_database_up"), -1), 1.0);
    QCOMPARE(metrics.value(QStringLiteral("zentaro_tick_duration_seconds_count"), -1), 0.0);

    // A quote and a backslash in the printer name exercise HTML escaping on the page and label
    // escaping in the metrics.
    const QString grill = QStringLiteral("Grill \"1\" \\ back");
    // "<b>" in the lock holder must show as text, escaped, not as markup.
    board.setRole(StatusBoard::Role::Standby, QStringLiteral("pos-srv (41)<b>"));
    board.setDatabase(false);
    // By the checks below, the first pair is the jobs queue (3 waiting, the oldest 125 s) and the
    // second the orders queue (1 waiting).
    board.setQueues({ 3, 125 }, { 1, 7 });
    board.setPrinters(
        { printer(grill, QStringLiteral("escpos://10.0.0.9:9100"), QStringLiteral("down"),
                  QStringLiteral("paper end")),
          printer(QStringLiteral("Bar"), QStringLiteral("cups:Bar"), QStringLiteral("up")),
          printer(QStringLiteral("Pass"), QStringLiteral("pdf:///tmp/pass"),
                  QStringLiteral("unknown")) });
    // Expected counts: Bar has 2 jobs printed and 0 failed; the grill has 1 ticket printed and 1
    // failed.
    board.notePrinted(StatusBoard::Kind::Job, QStringLiteral("Bar"));
    board.notePrinted(StatusBoard::Kind::Job, QStringLiteral("Bar"));
    board.notePrinted(StatusBoard::Kind::Ticket, grill);
    board.noteFailed(StatusBoard::Kind::Ticket, grill, QStringLiteral("paper end"));
    // Two ticks go into the histogram. 0.003 s falls in the le="0.005" bucket and 2 s in le="5",
    // giving a sum of 2.003 and a count of 2.
    board.noteTick(0.003);
    board.noteTick(2, false);
    // Twelve errors are noted, numbered 0 to 11, but only kErrorsKept are kept, newest first, so
    // "error 11" leads and "error 0" and "error 1" are gone.
    for (int i = 0; i < 12; ++i)
        board.noteError(QStringLiteral("error %1 <script>alert(1)</script>").arg(i));

    const Reply page = fetch(port, QStringLiteral("/"));
    QCOMPARE(page.status, 200);
    QVERIFY(page.type.startsWith("text/html"));
    const QString html = QString::fromUtf8(page.body);
    // The page must carry a phone viewport, a 10 s refresh, the escaped holder and name, the
    // unknown queues while the database is down, and the uncounted day.
    for (const char* part :
         { "name=\"viewport\"", "http-equiv=\"refresh\" content=\"10\"",
           "<p id=\"headline\" class=\"bad\">Database not reachable since",
           "Standing by: printing is done by pos-srv (41)&lt;b&gt;",
           "Not known while the database does not answer", "Grill &quot;1&quot; \\ back",
           "out of paper since", "Not counted yet", "error 11 &lt;script&gt;", "version 9.9" })
        QVERIFY2(html.contains(QLatin1String(part)), part);
    QVERIFY(!html.contains(QLatin1String("<script>")));
    // The trailing space keeps "error 10" and "error 11" from matching "error 1 ".
    QVERIFY(!html.contains(QLatin1String("error 1 "))); // the last 10 only
    // The page must link to no outside resource.
    QVERIFY(!html.contains(QLatin1String("http:")) && !html.contains(QLatin1String("https:")));
    // With the database up, the jobs line shows, for example, 125 s as "2 min 5 s"; while it is
    // down, the queues are shown as not known.
    board.setDatabase(true);
    QVERIFY(
        fetch(port, QStringLiteral("/")).body.contains("Report jobs: 3, the oldest for 2 min 5 s"));
    board.setDatabase(false);

    status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("standby"));
    QCOMPARE(status.value("lock_holder").toString(), QStringLiteral("pos-srv (41)<b>"));
    const QJsonObject database = status.value("database").toObject();
    // A default of true makes a missing "connected" key fail the check, instead of passing as
    // false.
    QCOMPARE(database.value("connected").toBool(true), false);
    QVERIFY(!database.value("down_since").toString().isEmpty());
    const QJsonObject jobs = status.value("queues").toObject().value("jobs").toObject();
    QCOMPARE(jobs.value("waiting").toInt(), 3);
    QCOMPARE(jobs.value("oldest_age_seconds").toInt(), 125);
    const QJsonArray printers = status.value("printers").toArray();
    QCOMPARE(printers.size(), 3);
    QCOMPARE(printers.at(0).toObject().value("name").toString(), grill);
    QCOMPARE(printers.at(0).toObject().value("reason").toString(), QStringLiteral("paper end"));
    // Null, not 0: a count not yet taken is told apart from a day with nothing printed.
    QVERIFY(status.value("printed_today").toObject().value("jobs").isNull()); // not counted yet
    const QJsonArray errors = status.value("errors").toArray();
    QCOMPARE(errors.size(), StatusBoard::kErrorsKept);
    QVERIFY(errors.at(0).toObject().value("text").toString().startsWith("error 11 "));
    QCOMPARE(status.value("version").toString(), QStringLiteral("9.9"));

    const Reply text = fetch(port, QStringLiteral("/metrics"));
    // The Prometheus text exposition format, version 0.0.4.
    QVERIFY(text.type.startsWith("text/plain; version=0.0.4"));
    QString problem;
    metrics = parseMetrics(text.body, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + text.body));
    // The grill's label value as Prometheus escapes it: a quote becomes \" and a backslash becomes
    // \\.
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
    // Values are compared within 1e-9, because the histogram sum of 2.003 is a floating value.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(metrics.contains(it.key()) && qAbs(metrics.value(it.key()) - it.value()) < 1e-9,
                 qPrintable(it.key() + QLatin1Char('\n') + text.body));
    // The printer in state "unknown" gets no printer_up sample at all, rather than a 0.
    QVERIFY(!metrics.contains(QStringLiteral("zentaro_printer_up{printer=\"Pass\"}")));
}

void TestStatusPage::onlyGetIsServed()
{
    StatusBoard board;
    StatusServer server(board);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    for (const QString& path :
         { QStringLiteral("/"), QStringLiteral("/status.json"), QStringLiteral("/metrics") }) {
        // POST, PUT and DELETE get 405 on each of the three routes, while GET on the same route
        // gets 200.
        QCOMPARE(fetch(server.port(), path, "POST").status, 405);
        QCOMPARE(fetch(server.port(), path, "PUT").status, 405);
        QCOMPARE(fetch(server.port(), path, "DELETE").status, 405);
        QCOMPARE(fetch(server.port(), path).status, 200);
    }
    // Paths are matched exactly: the '.' in "/status.json" matches no other character.
    QCOMPARE(fetch(server.port(), QStringLiteral("/statusXjson")).status, 404);
    // A served path with more after it is not served.
    QCOMPARE(fetch(server.port(), QStringLiteral("/metrics/x")).status, 404);

    // A port that is taken: refused with the reason, and nothing else listens.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    StatusServer second(board);
    QString why;
    // The second server cannot bind the port already taken; it fails with a reason and reports
    // port 0.
    QVERIFY(!second.start(QHostAddress::LocalHost, taken.serverPort(), &why));
    QVERIFY(!why.isEmpty());
    QCOMPARE(second.port(), quint16(0));
}

// The paths as the page reads them, without a connection: each segment decoded once, a paper's
// serial only in digits, nothing found outside the six paths; then the method, then the token.
void TestStatusPage::requestPaths_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contains");
    // Under a token: a path the page serves is refused whether the printer or paper it names
    // exists or not, so a refused request learns nothing.
    QTest::addColumn<int>("statusWithoutToken");

    const QByteArray get = "GET";
    // Each row: method, path, query, the status without a token, text the body must hold, and the
    // status when a token is required but not given.
    QTest::newRow("page") << get << QByteArray("/") << QByteArray() << 200 << QByteArray("Grill A")
                          << 401;
    QTest::newRow("section decoded once")
        << get << QByteArray("/printers/Grill%20A") << QByteArray() << 200
        << QByteArray("<h1>Grill A</h1>") << 401;
    // "%2520" decodes once to "%20", which names no section, so the answer is 404.
    QTest::newRow("encoded twice is another name")
        << get << QByteArray("/printers/Grill%2520A") << QByteArray() << 404 << QByteArray() << 401;
    // The one document added is looked up by serial 1. The static answer still carries the body
    // for HEAD, holding the paper's three bytes "xxx".
    QTest::newRow("paper") << QByteArray("HEAD") << QByteArray("/paper/Grill%20A/1") << QByteArray()
                           << 200 << QByteArray("xxx") << 401;
    QTest::newRow("paper not kept")
        << get << QByteArray("/paper/Grill%20A/2") << QByteArray() << 404 << QByteArray() << 401;
    // Signs, trailing letters, an empty serial and a number beyond 64 bits are not serials. They
    // get 404 even under a token, because the path is judged before the token.
    for (const char* serial : { "-1", "+1", "1x", "", "99999999999999999999" })
        QTest::addRow("paper serial '%s'", serial)
            << get << QByteArray("/paper/Grill%20A/") + serial << QByteArray() << 404
            << QByteArray() << 404;
    // An empty path, a path without a leading slash, doubled or trailing slashes, an empty printer
    // name, and a paper path without a serial are all not found.
    for (const char* path : { "", "status.json", "//", "/status.json/", "/printers/",
                              "/printers//x", "/metrics/x", "/paper/Grill%20A" })
        QTest::addRow("path '%s'", path)
            << get << QByteArray(path) << QByteArray() << 404 << QByteArray() << 404;
    // Methods are matched by case, so "get" is another verb. It gets 405 even under a token,
    // because the method is judged before the token.
    QTest::newRow("a known path, another verb") << QByteArray("get") << QByteArray("/healthz")
                                                << QByteArray() << 405 << QByteArray() << 405;
    QTest::newRow("an unknown path, another verb") << QByteArray("POST") << QByteArray("/nowhere")
                                                   << QByteArray() << 404 << QByteArray() << 404;
    // /healthz answers without a token.
    QTest::newRow("health is open")
        << get << QByteArray("/healthz") << QByteArray() << 200 << QByteArray("ok") << 200;
    // "t%26k" decodes to the token "t&k". Links on the page keep the query as it came, still
    // encoded.
    QTest::newRow("token in the query, kept in the links")
        << get << QByteArray("/") << QByteArray("token=t%26k") << 200
        << QByteArray("href=\"/printers/Grill%20A?token=t%26k\"") << 200;
}

void TestStatusPage::requestPaths()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QByteArray, contains);
    QFETCH(int, statusWithoutToken);
    StatusBoard board;
    StatusBoard::Printer grill;
    grill.name = QStringLiteral("Grill");
    grill.section = QStringLiteral("Grill A");
    grill.state = QStringLiteral("up");
    board.setPrinters({ grill });
    board.noteTick(0.01);
    Printers::PaperRoll roll;
    roll.add(paper(QStringLiteral("Grill A"), QStringLiteral("order 1"), 3));
    // The request carries no Authorization header. Each row is answered three ways: with no token
    // set, with a token and nothing given, and with the token given as a Bearer header.
    const StatusServer::Request request { method, path, query, {} };
    const StatusServer::Answer open = StatusServer::answer(request, board, &roll, {}, false);
    QCOMPARE(open.status, status);
    QVERIFY2(open.body.contains(contains), open.body.constData());
    // The same request under the token "t&k": only the last row, which carries the token in its
    // query, gets through.
    QCOMPARE(StatusServer::answer(request, board, &roll, "t&k", false).status, statusWithoutToken);
    StatusServer::Request withToken = request;
    withToken.authorization = "Bearer t&k";
    // With the token in the header, every row gets the status it gets with no token set.
    QCOMPARE(StatusServer::answer(withToken, board, &roll, "t&k", false).status, status);
}

void TestStatusPage::listenSetting_data()
{
    QTest::addColumn<QString>("config"); // the lines of "config.ini" after [status]
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("metricsOpen");

    const QString none;
    QTest::newRow("missing") << QString() << true << "127.0.0.1" << 8631 << false << none << false;
    QTest::newRow("empty") << "listen=" << true << "127.0.0.1" << 8631 << false << none << false;
    // "Off" disables the page; the address and port keep their defaults.
    QTest::newRow("off") << "listen=Off" << false << "127.0.0.1" << 8631 << false << none << false;
    QTest::newRow("v6") << "listen=[::1]:8632" << true << "::1" << 8632 << false << none << false;
    // A lone port is trimmed of spaces and taken with the loopback address.
    QTest::newRow("port alone") << "listen= 8633 " << true << "127.0.0.1" << 8633 << false << none
                                << false;
    QTest::newRow("localhost") << "listen=localhost:8634" << true << "127.0.0.1" << 8634 << false
                               << none << false;
    // A host name other than localhost, a port above 65535, and a missing port are each logged
    // once, and the default is used.
    QTest::newRow("a name") << "listen=example.com:80" << true << "127.0.0.1" << 8631 << true
                            << none << false;
    QTest::newRow("port too high")
        << "listen=10.1.1.1:70000" << true << "127.0.0.1" << 8631 << true << none << false;
    QTest::newRow("no port") << "listen=10.1.1.1:" << true << "127.0.0.1" << 8631 << true << none
                             << false;
    // Beyond this machine only with a token; without one, loopback at the same port.
    QTest::newRow("all interfaces, no token")
        << "listen=0.0.0.0:9000" << true << "127.0.0.1" << 9000 << true << none << false;
    // A token of only a space counts as none, so the request for all v6 interfaces falls back to
    // loopback at port 9001.
    QTest::newRow("all v6 interfaces, empty token")
        << "listen=[::]:9001\r\ntoken= " << true << "127.0.0.1" << 9001 << true << none << false;
    // metrics_open=1 is kept even when the address falls back to loopback.
    QTest::newRow("a network address, no token")
        << "listen=192.168.1.5:8631\r\nmetrics_open=1" << true << "127.0.0.1" << 8631 << true
        << none << true;
    QTest::newRow("all interfaces with a token")
        << "listen=0.0.0.0:9000\r\ntoken= s3cr3t-Tok \r\nmetrics_open=yes" << true << "0.0.0.0"
        << 9000 << false << "s3cr3t-Tok" << true;
    QTest::newRow("loopback with a token")
        << "token=abc\r\nmetrics_open=0" << true << "127.0.0.1" << 8631 << false << "abc" << false;
}

void TestStatusPage::listenSetting()
{
    QFETCH(QString, config);
    QFETCH(bool, enabled);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, logged);
    QFETCH(QString, token);
    QFETCH(bool, metricsOpen);
    ProgramFolder folder;
    gv_sync_qel_print = true;
    // server_port=1 comes before [status]; the rows' lines follow, with the section closed by a
    // CRLF.
    folder.writeFile(QStringLiteral("config.ini"),
                     (QStringLiteral("[server]\r\nserver_port=1\r\n[status]\r\n") + config
                      + QStringLiteral("\r\n"))
                         .toUtf8());
    const StatusListen listen = StatusListenConfigured(folder.path());
    QCOMPARE(listen.enabled, enabled);
    QCOMPARE(listen.address, QHostAddress(address));
    QCOMPARE(int(listen.port), port);
    QCOMPARE(QString::fromUtf8(listen.token), token);
    QCOMPARE(listen.metricsOpen, metricsOpen);
    const QString log = readLog(folder.path() + QStringLiteral("qelPrintLoader.err"));
    // Each bad setting is logged exactly once, never twice.
    QCOMPARE(log.contains(QLatin1String("[status] listen")), logged);
    QCOMPARE(log.count(QLatin1String("[status] listen")), logged ? 1 : 0);
    // The token must never be written to the log.
    if (!token.isEmpty())
        QVERIFY(!log.contains(token));
}

void TestStatusPage::beyondLoopbackNeedsAToken_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("needsToken");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << false;
    QTest::newRow("127.0.0.2") << "127.0.0.2" << false;
    QTest::newRow("::1") << "::1" << false;
    QTest::newRow("0.0.0.0") << "0.0.0.0" << true;
    QTest::newRow("::") << "::" << true;
    QTest::newRow("192.168.1.5") << "192.168.1.5" << true;
    QTest::newRow("10.0.0.1") << "10.0.0.1" << true;
    QTest::newRow("fe80::1") << "fe80::1" << true;
}

void TestStatusPage::beyondLoopbackNeedsAToken()
{
    QFETCH(QString, address);
    QFETCH(bool, needsToken);
    QCOMPARE(StatusListenNeedsToken(QHostAddress(address)), needsToken);
}

void TestStatusPage::tokenForms_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("accepted");
    const QByteArray t = "s3cr3t";
    QTest::newRow("bearer") << t << QByteArray("Bearer s3cr3t") << QByteArray() << true;
    // The scheme is matched in any case, and spaces around and between the parts are ignored.
    QTest::newRow("bearer, any case, spaces")
        << t << QByteArray("  bEARER   s3cr3t ") << QByteArray() << true;
    QTest::newRow("query") << t << QByteArray() << t << true;
    // A right header is enough, even beside a wrong query.
    QTest::newRow("wrong query, right header")
        << t << QByteArray("Bearer s3cr3t") << QByteArray("x") << true;
    QTest::newRow("nothing") << t << QByteArray() << QByteArray() << false;
    QTest::newRow("wrong bearer") << t << QByteArray("Bearer s3cr3T") << QByteArray() << false;
    // A token must match in full: a prefix is refused in the header and in the query, and so is a
    // longer value.
    QTest::newRow("a prefix") << t << QByteArray("Bearer s3cr3") << QByteArray("s3cr") << false;
    // The query value is not trimmed, so "s3cr3t " with a trailing space is refused.
    QTest::newRow("longer") << t << QByteArray("Bearer s3cr3tt") << QByteArray("s3cr3t ") << false;
    // A bare token without the Bearer scheme, and the Basic scheme, are both refused, as is an
    // empty Bearer.
    QTest::newRow("no scheme") << t << QByteArray("s3cr3t") << QByteArray() << false;
    QTest::newRow("basic") << t << QByteArray("Basic s3cr3t") << QByteArray() << false;
    QTest::newRow("bearer, empty") << t << QByteArray("Bearer ") << QByteArray() << false;
    // With no token set, every request is accepted.
    QTest::newRow("no token set") << QByteArray() << QByteArray() << QByteArray() << true;
}

void TestStatusPage::tokenForms()
{
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, authorization);
    QFETCH(QByteArray, query);
    QFETCH(bool, accepted);
    QCOMPARE(StatusServer::tokenAccepted(token, authorization, query), accepted);
}

// A page with a token on 127.0.0.1, as it would answer beyond this machine: every path but
// /healthz (and /metrics when left open) needs the token, in a header or the query.
void TestStatusPage::tokenGuardsThePages_data()
{
    QTest::addColumn<bool>("metricsOpen");
    QTest::newRow("metrics guarded") << false;
    QTest::newRow("metrics open") << true;
}

void TestStatusPage::tokenGuardsThePages()
{
    QFETCH(bool, metricsOpen);
    // The space, slash, plus, ampersand and quote must survive percent-encoding in the query and
    // plain use in the header.
    const QByteArray token = "t0k en/+&\"";
    const QString query = QStringLiteral("token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(token)));
    StatusBoard board;
    board.setPrinters({ printer(QStringLiteral("Kitchen"), QStringLiteral("escpos://10.0.0.9:9100"),
                                QStringLiteral("up"), {}, QStringLiteral("Kitchen")) });
    // The error names a file, so a refused body can be checked for not leaking "secret".
    board.noteError(QStringLiteral("Printing stopped: template /srv/secret.fr3 missing"));
    Printers::PaperRoll roll;
    roll.add(paper(QStringLiteral("Kitchen"), QStringLiteral("order 1"), 10));
    // The paper path is built from the serial the roll gave, not from a fixed 1.
    const quint64 serial = roll.documents(QStringLiteral("Kitchen")).constFirst().serial;
    StatusServer server(board, &roll);
    server.requireToken(token, metricsOpen);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    const quint16 port = server.port();

    const QString paperPath = QStringLiteral("/paper/Kitchen/%1").arg(serial);
    for (const QString& path :
         { QStringLiteral("/"), QStringLiteral("/status.json"), QStringLiteral("/metrics"),
           QStringLiteral("/printers/Kitchen"), paperPath }) {
        // Only /metrics may be open, and only when metricsOpen was passed to requireToken.
        const bool open = metricsOpen && path == QLatin1String("/metrics");
        const int closed = open ? 200 : 401;
        const Reply none = fetch(port, path);
        QCOMPARE(none.status, closed);
        // A refused answer must name neither the printer nor the error text.
        if (!open)
            QVERIFY2(!none.body.contains("Kitchen") && !none.body.contains("secret"),
                     none.body.constData());
        QCOMPARE(fetch(port, path, "GET", "Bearer wrong").status, closed);
        QCOMPARE(fetch(port, path + QStringLiteral("?token=wrong")).status, closed);
        QCOMPARE(fetch(port, path, "GET", "Bearer " + token).status, 200);
        QCOMPARE(fetch(port, path + QLatin1Char('?') + query).status, 200);
    }
    // A plain socket is used to see the raw headers of a refused HEAD: the 401 status line, the
    // challenge, and no body.
    const RawReply refused = rawRequest(port, "HEAD", "/status.json");
    QVERIFY2(refused.statusLine.contains(" 401"), refused.statusLine.constData());
    QCOMPARE(refused.headers.value("www-authenticate"),
             QByteArray("Bearer realm=\"Zentaro status\""));
    QVERIFY(refused.body.isEmpty());

    // Opened by the query, the page keeps the token in its links and images.
    const QString page = QString::fromUtf8(fetch(port, QStringLiteral("/?") + query).body);
    QVERIFY2(page.contains(QStringLiteral("href=\"/printers/Kitchen?") + query + '"'),
             qPrintable(page));
    const QString printerPage
        = QString::fromUtf8(fetch(port, QStringLiteral("/printers/Kitchen?") + query).body);
    QVERIFY(printerPage.contains(QStringLiteral("href=\"/?") + query + '"'));
    QVERIFY(printerPage.contains(QStringLiteral("src=\"") + paperPath + '?' + query + '"'));
    // Opened with the header, the links stay as they are.
    QVERIFY(!QString::fromUtf8(fetch(port, QStringLiteral("/"), "GET", "Bearer " + token).body)
                 .contains(QLatin1String("token=")));

    // /healthz stays open and, without the token, gives no reason.
    QCOMPARE(fetch(port, QStringLiteral("/healthz")).status, 200);
    // Stopped printing makes /healthz answer 503. Without the token the body says only "not
    // printing"; with it, the reason is given, file name included.
    board.setStopped(QStringLiteral("template /srv/secret.fr3 missing"));
    const Reply unhealthy = fetch(port, QStringLiteral("/healthz"));
    QCOMPARE(unhealthy.status, 503);
    QCOMPARE(unhealthy.body, QByteArray("not printing\n"));
    const Reply told = fetch(port, QStringLiteral("/healthz"), "GET", "Bearer " + token);
    QCOMPARE(told.status, 503);
    QVERIFY(told.body.contains("secret.fr3"));
}

// Without a database at all: "off" serves nothing, a taken port is logged once and the window
// goes on, a free one answers that the database is not connected.
void TestStatusPage::windowPageOffOrPortTaken()
{
    // Holds a loopback port open, so the second listen value finds it taken.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    // Port 1 on loopback has no database, so the window starts without one and reports an error.
    const QStringList unreachable
        = { QStringLiteral("server_name=127.0.0.1"), QStringLiteral("server_port=1") };
    // Three runs: "off", the taken port, and port 0 for a free one.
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
        // Only the taken port logs "cannot listen", and once; "off" logs nothing.
        QCOMPARE(log.count(QLatin1String("The status page cannot listen")),
                 listen.endsWith(QString::number(taken.serverPort())) ? 1 : 0);
        // "off" and the taken port both leave the window without a status server.
        if (!listen.endsWith(QLatin1String(":0"))) {
            QVERIFY(!w->statusServer);
            continue;
        }
        QVERIFY(w->statusServer);
        const QJsonObject status = fetchJson(w->statusServer->port());
        QCOMPARE(status.value("database").toObject().value("connected").toBool(true), false);
        // The start-up error about the database shows on the page's error list.
        QVERIFY(!status.value("errors").toArray().isEmpty()); // the start-up's error report
    }
}

// On the first call it installs the server and creates a print queue named with the process id, so
// parallel runs do not share a queue. A missing mariadbd gives nullptr, which callers skip on,
// except under ZENTARO_CI where it is fatal. Every call recreates both databases and the report
// row, turns the queue back to accepting, and clears its documents, so counts start at zero.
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
    // Language 2, report 42 and update 7 match queueJob's columns and the tbl_reports_list row
    // below, so a queued job finds kJobTemplate in the cache.
    const QString cache = ReportCacheFileName(folder->path(), 2, QLatin1String(kDataDb), 42, 7);
    // The file name is cut to its part below the program folder, the form writeFile takes.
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

// One report job for report 42 in language 2, with one parameter and one grid row, sent to the
// print queue. The date sets how old the job counts as waiting; the time is always 09:07:00.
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

// An empty printer sends the order's item to the print queue; otherwise the name given is used,
// such as a suite name from printers.ini.
void TestStatusPage::queueOrder(qint64 id, const QString& printer)
{
    exec(QStringLiteral("INSERT INTO tbl_print_proccess_res_list(res_pr_lst_id,"
                        " res_pr_lst_table_name, res_pr_lst_number, res_pr_lst_ord_number,"
                        " res_pr_lst_date, res_pr_lst_time)"
                        " VALUES (%1, 'T12', '70%1', %1, CURDATE(), CURTIME());"
                        "INSERT INTO tbl_print_proccess_res_items(res_pr_det_list_id,"
                        " res_pr_det_qty_rec, res_pr_det_item_name, res_pr_det_printer_id,"
                        " res_pr_det_printer_path) VALUES (%1, 1, 'dish', 3, '%2')")
             .arg(id)
             .arg(printer.isEmpty() ? m_queue->name() : printer));
}

void TestStatusPage::printedAndHeldAreCounted()
{
    ZENTARO_REQUIRE_CUPS();
    const auto folder = programFolder();
    if (!folder)
        QSKIP("mariadbd is not installed");
    ScriptedPresenter boxes;
    // One job and one order are queued before the window starts, so its first tick prints both.
    queueJob(1, QStringLiteral("2024-03-05"));
    queueOrder(1);
    auto w = std::make_unique<TForm_Zentaro>();
    QVERIFY(w->statusServer);
    const quint16 port = w->statusServer->port();
    // The queue depth is read before any tick, from the start-up's own look at the database.
    QCOMPARE(fetchMetrics(port).value(QStringLiteral("zentaro_queue_depth{queue=\"jobs\"}")), 1.0);

    w->JvThreadTimer1Timer();
    QVERIFY(m_queue->waitForDocuments(2));
    const QString printer = QStringLiteral("{printer=\"%1\"}").arg(m_queue->name());
    QHash<QString, double> metrics = fetchMetrics(port);
    QCOMPARE(metrics.value("zentaro_jobs_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_tickets_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_jobs_failed_total" + printer), 0.0);
    // A default of -1 makes a missing sample fail, instead of reading as the expected 0.
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"jobs\"}", -1), 0.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"orders\"}", -1), 0.0);
    QCOMPARE(metrics.value("zentaro_tick_duration_seconds_count"), 1.0);
    QCOMPARE(metrics.value("zentaro_database_up"), 1.0);
    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("role").toString(), QStringLiteral("active"));
    // A queue of the print system without a section has its own paper roll: each document's
    // first page as a small image.
    const QString roll = QString::fromUtf8(
        fetch(port, QStringLiteral("/printers/") + QUrl::toPercentEncoding(m_queue->name())).body);
    // The roll page's image sources, one per document, in the page's order.
    static const QRegularExpression image(QStringLiteral("<img src=\"([^\"]+)\""));
    QStringList images;
    for (auto it = image.globalMatch(roll); it.hasNext();)
        images << it.next().captured(1);
    QCOMPARE(images.size(), 2); // the job and the ticket
    for (const QString& url : images) {
        const QImage page = QImage::fromData(fetch(port, url).body, "PNG");
        // Each image must be a rendered page larger than 100 by 100 pixels, not a placeholder.
        QVERIFY2(page.width() > 100 && page.height() > 100, qPrintable(url));
    }

    // The printer refuses: the job and the ticket are held, counted as failed, and wait, the job
    // with the age its date gives.
    QVERIFY(m_queue->setAccepting(false));
    // A job dated yesterday at 09:07:00 is at least 14 h 53 min old, even at midnight, which is
    // more than 12 h.
    queueJob(2, QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    queueOrder(2);
    w->JvThreadTimer1Timer();
    metrics = fetchMetrics(port);
    // The held job counts as failed, while the printed count stays at the one from before.
    QCOMPARE(metrics.value("zentaro_jobs_failed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_jobs_printed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_tickets_failed_total" + printer), 1.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"jobs\"}"), 1.0);
    QCOMPARE(metrics.value("zentaro_queue_depth{queue=\"orders\"}"), 1.0);
    QVERIFY(metrics.value("zentaro_queue_oldest_age_seconds{queue=\"jobs\"}") > 12 * 3600);
    // The queue is shared by later tests, so it is turned back to accepting.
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
    // The first tick connects, so the page reports the database up before it freezes.
    w->JvThreadTimer1Timer();
    QCOMPARE(fetchJson(port).value("database").toObject().value("connected").toBool(), true);

    // Shared between the test thread and the reader thread, so both are atomic.
    std::atomic<bool> ticking { false };
    std::atomic<bool> answeredWhileTicking { false };
    // The reader waits until the tick has begun, then asks over a socket of its own thread. The
    // test thread is inside the tick at that time, so only the page's own thread can answer.
    std::thread reader([&] {
        while (!ticking)
            std::this_thread::yield();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(10000))
            return;
        socket.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        // The body is read until its "version" key arrives, or until 10 s pass with nothing more.
        while (!answer.contains("\"version\"") && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        // It counts only when a 200 came while ticking was still true, meaning the tick had not
        // yet ended.
        answeredWhileTicking = answer.startsWith("HTTP/1.1 200") && ticking;
    });
    // The tick on the frozen server is expected to end by throwing Exception.
    m_server->freeze();
    ticking = true;
    bool raised = false;
    try {
        w->JvThreadTimer1Timer();
    } catch (const Exception&) {
        raised = true;
    }
    // ticking is cleared before the join, so an answer that comes after the tick no longer counts.
    ticking = false;
    reader.join();
    // The server is thawed only after the reader has finished.
    m_server->thaw();
    QVERIFY(raised);
    QVERIFY(answeredWhileTicking);

    // After the failed tick, the board records the database as down and the tick's error.
    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("database").toObject().value("connected").toBool(true), false);
    QCOMPARE(fetchMetrics(port).value(QStringLiteral("zentaro_database_up"), -1), 0.0);
    QVERIFY(!status.value("errors").toArray().isEmpty());

    // Stopped, the page still answers; back, the next tick says so.
    m_server->stop();
    // A tick against the stopped server may throw; the only check here is that the page still
    // answers.
    try {
        w->JvThreadTimer1Timer();
    } catch (const Exception&) { }
    QCOMPARE(fetch(port, QStringLiteral("/")).status, 200);
    QVERIFY(m_server->start());
    // After the restart, one tick reconnects and the window takes the role of active again.
    w->JvThreadTimer1Timer();
    status = fetchJson(port);
    QCOMPARE(status.value("database").toObject().value("connected").toBool(), true);
    QCOMPARE(status.value("role").toString(), QStringLiteral("active"));
}

// HEAD gets what GET would, with the body's length and without the body; other verbs 405.
void TestStatusPage::headIsAnsweredLikeGet()
{
    StatusBoard board;
    Printers::PaperRoll roll;
    // A 576-pixel-wide 1-bit image, filled with 1, serves as a ticket.
    QImage ticket(576, 300, QImage::Format_Mono);
    ticket.fill(1);
    Printers::PaperRoll::Document d
        = paper(QStringLiteral("Kitchen"), QStringLiteral("order 7"), 0);
    d.png = pngOf(ticket);
    d.size = ticket.size();
    roll.add(d);
    StatusServer server(board, &roll);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    // Paths that are not found are included, because HEAD must also match GET's 404.
    for (const char* path : { "/", "/status.json", "/metrics", "/healthz", "/printers/Kitchen",
                              "/paper/Kitchen/1", "/paper/Kitchen/2", "/printers/Nowhere" }) {
        const RawReply get = rawRequest(server.port(), "GET", path);
        const RawReply head = rawRequest(server.port(), "HEAD", path);
        QVERIFY2(!get.statusLine.isEmpty(), path);
        QCOMPARE(head.statusLine, get.statusLine);
        QCOMPARE(head.headers.value("content-type"), get.headers.value("content-type"));
        QVERIFY2(head.body.isEmpty(), path);
        // Every answer, a 404 included, has a body, so its length is above 0.
        QVERIFY2(head.headers.value("content-length").toLongLong() > 0, path);
        // The pages with a clock in them may differ by a character or two between the requests.
        QVERIFY2(qAbs(head.headers.value("content-length").toLongLong() - get.body.size()) < 8,
                 path);
    }
    // GET of the paper gives back exactly the PNG bytes that were added.
    QCOMPARE(rawRequest(server.port(), "GET", "/paper/Kitchen/1").body, d.png);
    QVERIFY(rawRequest(server.port(), "GET", "/paper/Kitchen/2").statusLine.contains(" 404"));
    // PUT on a served path still gets 405.
    QVERIFY(rawRequest(server.port(), "PUT", "/healthz").statusLine.contains(" 405"));
}

void TestStatusPage::healthz_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("databaseDownS"); // -1: up
    QTest::addColumn<int>("sinceTickS"); // the last round ended this long ago (interval 5 s)
    QTest::addColumn<QString>("stopped");
    QTest::addColumn<QString>("unhealthy"); // the reason's start; empty: healthy

    const int active = int(StatusBoard::Role::Active);
    const int standby = int(StatusBoard::Role::Standby);
    QTest::newRow("printing") << active << -1 << 2 << QString() << QString();
    QTest::newRow("standing by") << standby << -1 << 2 << QString() << QString();
    // 40 s without the database is still healthy, while 120 s is not, for either role.
    QTest::newRow("database down 40 s") << active << 40 << 2 << QString() << QString();
    QTest::newRow("database down 2 min")
        << active << 120 << 2 << QString() << QStringLiteral("Database not reachable since");
    QTest::newRow("standby, database down 2 min")
        << standby << 120 << 2 << QString() << QStringLiteral("Database not reachable since");
    // With a 5 s interval, a round that ended 20 s ago is still healthy, while 30 s is reported as
    // stalled.
    QTest::newRow("a slow round") << active << -1 << 20 << QString() << QString();
    QTest::newRow("poll stalled") << active << -1 << 30 << QString()
                                  << QStringLiteral("The poll is stalled");
    QTest::newRow("stopped") << active << -1 << 2 << QStringLiteral("template 42 is missing")
                             << QStringLiteral("Printing stopped: template 42 is missing");
}

void TestStatusPage::healthz()
{
    QFETCH(int, role);
    QFETCH(int, databaseDownS);
    QFETCH(int, sinceTickS);
    QFETCH(QString, stopped);
    QFETCH(QString, unhealthy);
    // One clock reading serves both the snapshot's times and the check, so the ages are exact.
    const QDateTime now = QDateTime::currentDateTime();
    StatusBoard::Snapshot s;
    s.role = StatusBoard::Role(role);
    s.databaseUp = databaseDownS < 0;
    if (databaseDownS >= 0)
        s.databaseDownSince = now.addSecs(-databaseDownS);
    s.pollIntervalMs = 5000;
    // The start is an hour back, well before any of the ages in the rows.
    s.started = now.addSecs(-3600);
    s.lastTickEnded = now.addSecs(-sinceTickS);
    s.stopped = stopped;
    const QString reason = StatusServer::unhealthy(s, now);
    QVERIFY2(unhealthy.isEmpty() ? reason.isEmpty() : reason.startsWith(unhealthy),
             qPrintable(reason));

    // Over HTTP: a status a load balancer reads, and the reason for a person.
    StatusBoard board;
    board.setPollInterval(5000);
    board.setRole(StatusBoard::Role(role), QStringLiteral("pos-2 (77)"));
    board.setStopped(stopped);
    StatusServer server(board);
    QVERIFY(server.start(QHostAddress::LocalHost, 0));
    const Reply r = fetch(server.port(), QStringLiteral("/healthz"));
    QCOMPARE(r.status, stopped.isEmpty() ? 200 : 503);
    QVERIFY2(stopped.isEmpty() ? r.body.startsWith("ok: ") : r.body.contains(stopped.toUtf8()),
             r.body);
}

void TestStatusPage::headlineIsTheWorstProblem_data()
{
    QTest::addColumn<QString>("state"); // what goes wrong, by words
    QTest::addColumn<QString>("headline");

    QTest::newRow("all well") << QString() << QStringLiteral("Printing normally");
    // Three paper-end failures on "Grill 1" mean three tickets waiting. The headline names the
    // section, Kitchen, not the suite name.
    QTest::newRow("out of paper")
        << QStringLiteral("paper")
        << QStringLiteral("Kitchen printer: out of paper since HH:MM \u2014 3 tickets waiting");
    // Bar stays "up" yet has failed with "not accepting jobs", so the headline tells it refuses
    // rather than that it is down.
    QTest::newRow("refusing without being down")
        << QStringLiteral("refusing")
        << QStringLiteral("Bar printer does not take documents \u2014 1 report job waiting");
    // With both the database and paper failing, the database goes first.
    QTest::newRow("database over paper") << QStringLiteral("paper database")
                                         << QStringLiteral("Database not reachable since HH:MM "
                                                           "\u2014 nothing prints");
    QTest::newRow("standby") << QStringLiteral("standby")
                             << QStringLiteral("Standing by: printing is done by pos-2 (77)");
    QTest::newRow("set aside")
        << QStringLiteral("aside")
        << QStringLiteral("2 report jobs set aside: the report's template is missing; tried "
                          "again every few minutes");
}

void TestStatusPage::headlineIsTheWorstProblem()
{
    QFETCH(QString, state);
    QFETCH(QString, headline);
    StatusBoard board;
    board.setRole(state.contains(QLatin1String("standby")) ? StatusBoard::Role::Standby
                                                           : StatusBoard::Role::Active,
                  QStringLiteral("pos-2 (77)"));
    const bool paperOut = state.contains(QLatin1String("paper"));
    if (paperOut) {
        // Each of the three failures is a ticket held for the printer.
        for (int i = 0; i < 3; ++i)
            board.noteFailed(StatusBoard::Kind::Ticket, QStringLiteral("Grill 1"),
                             QStringLiteral("paper end"));
    }
    if (state.contains(QLatin1String("refusing")))
        board.noteFailed(StatusBoard::Kind::Job, QStringLiteral("Bar"),
                         QStringLiteral("not accepting jobs"));
    if (state.contains(QLatin1String("database")))
        board.setDatabase(false);
    if (state.contains(QLatin1String("aside")))
        board.setSetAside(2);
    board.noteTick(0.01);
    // Two suite names for the kitchen's section: counted together under the section.
    board.setPrinters(
        { printer(QStringLiteral("Grill 1"), QStringLiteral("escpos://10.0.0.9:9100"),
                  paperOut ? QStringLiteral("down") : QStringLiteral("up"),
                  paperOut ? QStringLiteral("paper end") : QString(), QStringLiteral("Kitchen")),
          printer(QStringLiteral("Grill 2"), QStringLiteral("escpos://10.0.0.9:9100"),
                  QStringLiteral("up"), QString(), QStringLiteral("Kitchen")),
          printer(QStringLiteral("Bar"), QStringLiteral("cups:Bar"), QStringLiteral("up"),
                  QString(), QStringLiteral("Bar")) });
    // The problems come worst first; with none, the headline is "Printing normally".
    const StatusBoard::Snapshot s = board.snapshot();
    const QList<StatusServer::Line> problems
        = StatusServer::problems(s, QDateTime::currentDateTime());
    const QString top
        = problems.isEmpty() ? QStringLiteral("Printing normally") : problems.constFirst().text;
    // "HH:MM" in the expected text stands for the current time, formatted as the page writes it.
    const QString clock = QTime::currentTime().toString(QStringLiteral("HH:mm"));
    QCOMPARE(top, QString(headline).replace(QLatin1String("HH:MM"), clock));
    // The JSON headline and the HTML headline paragraph must carry the same text.
    QCOMPARE(QJsonDocument::fromJson(StatusServer::json(s)).object().value("headline").toString(),
             top);
    const QString html = QString::fromUtf8(StatusServer::html(s));
    QVERIFY(html.contains(QStringLiteral(">%1</p>").arg(top.toHtmlEscaped())));
    // Printers by section, the suite's names beneath; the target only on wide screens.
    QVERIFY(html.contains(QLatin1String("<b>Kitchen</b>")));
    QVERIFY(html.contains(QLatin1String("Grill 1, Grill 2")));
    QVERIFY(html.contains(QLatin1String("<span class=\"target muted\">escpos://10.0.0.9:9100")));
}

void TestStatusPage::repeatedErrorsAreMerged()
{
    StatusBoard board;
    const QString outage = QStringLiteral("Can't connect to server on '127.0.0.1' (111)");
    // The outage is noted 10 times, with another error in between. The repeats are still merged
    // into one entry by their text, and that entry is the newest.
    board.noteError(outage);
    board.noteError(QStringLiteral("Report job 4 is set aside"));
    for (int i = 0; i < 9; ++i)
        board.noteError(outage);
    const StatusBoard::Snapshot s = board.snapshot();
    QCOMPARE(s.errors.size(), 2);
    const QJsonArray errors
        = QJsonDocument::fromJson(StatusServer::json(s)).object().value("errors").toArray();
    QCOMPARE(errors.size(), 2);
    const QJsonObject newest = errors.at(0).toObject();
    QCOMPARE(newest.value("text").toString(), outage);
    // The count covers all 10 notes, and the first sighting is not later than the last.
    QCOMPARE(newest.value("count").toInt(), 10);
    // Both times are strings compared as text, which holds for date-times written in a fixed
    // format.
    QVERIFY(newest.value("first").toString() <= newest.value("time").toString());
    QCOMPARE(errors.at(1).toObject().value("count").toInt(), 1);
    const QString html = QString::fromUtf8(StatusServer::html(s));
    // The page shows the outage once, with its count and the time it began.
    QCOMPARE(html.count(outage.toHtmlEscaped()), 1);
    QVERIFY(html.contains(QLatin1String("(10 times since ")));

    // Printing again clears a printer's last failure.
    board.noteFailed(StatusBoard::Kind::Ticket, QStringLiteral("Bar"), QStringLiteral("jam"));
    QCOMPARE(board.snapshot().byPrinter.value(QStringLiteral("Bar")).lastFailure,
             QStringLiteral("jam"));
    // A print on the same printer clears the failure noted before it.
    board.notePrinted(StatusBoard::Kind::Ticket, QStringLiteral("Bar"));
    QVERIFY(board.snapshot().byPrinter.value(QStringLiteral("Bar")).lastFailure.isEmpty());
}

// At most 20 documents a printer and 8 MB in all: the oldest go first, whichever printer they
// belong to.
void TestStatusPage::paperRollIsBounded()
{
    Printers::PaperRoll roll;
    // Twenty-five documents of 100,000 bytes are 2.5 MB, so only the per-printer limit applies: k5
    // to k24 stay.
    for (int i = 0; i < 25; ++i)
        roll.add(paper(QStringLiteral("Kitchen"), QStringLiteral("k%1").arg(i), 100000));
    // The section is looked up in capitals, so lookups ignore case.
    QList<Printers::PaperRoll::Document> kitchen = roll.documents(QStringLiteral("KITCHEN"));
    QCOMPARE(kitchen.size(), Printers::PaperRoll::kPerPrinter);
    QCOMPARE(kitchen.constFirst().title, QStringLiteral("k24")); // the newest first
    QCOMPARE(kitchen.constLast().title, QStringLiteral("k5"));
    // Serials grow with each add, so the newest has the highest.
    QVERIFY(kitchen.constFirst().serial > kitchen.constLast().serial);

    // Seven Bar documents of 1 MiB (7,340,032 bytes) beside twenty kitchen ones (2,000,000 bytes)
    // exceed the 8 MB this test expects as the limit. Some kitchen documents, the oldest of all,
    // must go.
    for (int i = 0; i < 7; ++i)
        roll.add(paper(QStringLiteral("Bar"), QStringLiteral("b%1").arg(i), 1 << 20));
    QVERIFY(roll.bytes() <= Printers::PaperRoll::kMaxBytes);
    QCOMPARE(roll.documents(QStringLiteral("Bar")).size(), 7);
    kitchen = roll.documents(QStringLiteral("Kitchen"));
    QVERIFY(kitchen.size() > 0 && kitchen.size() < 20);
    // The kitchen's oldest went, its newest stayed, in order.
    for (int i = 0; i < kitchen.size(); ++i)
        QCOMPARE(kitchen.at(i).title, QStringLiteral("k%1").arg(24 - i));
    qint64 bytes = 0;
    for (const QString& section : { QStringLiteral("Kitchen"), QStringLiteral("Bar") })
        for (const auto& d : roll.documents(section))
            bytes += d.bytes();
    // The roll's running total must equal the sum over the documents it still holds.
    QCOMPARE(roll.bytes(), bytes);
    QCOMPARE(roll.count(), kitchen.size() + 7);

    // A document larger than the whole roll is not kept, and drops nothing.
    roll.add(paper(QStringLiteral("Bar"), QStringLiteral("huge"), 9 << 20));
    QCOMPARE(roll.documents(QStringLiteral("Bar")).size(), 7);
    QCOMPARE(roll.bytes(), bytes);
}

// A kitchen printer of its own section (a stand-in ESC/POS printer): its ticket on the paper
// roll as the 1-bit image it was sent; out of paper, the headline says so with the tickets it
// holds; the counts of today come back from the archive after a restart.
void TestStatusPage::outOfPaperOnTheHeadlineAndTheRoll()
{
    const auto folder = programFolder();
    if (!folder)
        QSKIP("mariadbd is not installed");
    EscPosPrinter kitchen;
    // One section with two suite names: orders to "Kitchen Grill" and to "KG" both reach the same
    // target.
    folder->writeFile(QStringLiteral("printers.ini"),
                      QStringLiteral("[Kitchen]\nnames=Kitchen Grill, KG\ntarget=%1\n")
                          .arg(kitchen.target())
                          .toUtf8());
    ScriptedPresenter boxes;
    queueOrder(1, QStringLiteral("Kitchen Grill"));
    auto w = std::make_unique<TForm_Zentaro>();
    // Printer health is refreshed every 250 ms, so the paper end is seen within a few ticks.
    w->printerHealth->setRefreshMs(250);
    QVERIFY(w->statusServer);
    quint16 port = w->statusServer->port();
    w->JvThreadTimer1Timer();
    QVERIFY(kitchen.waitForDocuments(1));

    QJsonObject status = fetchJson(port);
    QCOMPARE(status.value("headline").toString(), QStringLiteral("Printing normally"));
    const QString page = QString::fromUtf8(fetch(port, QStringLiteral("/printers/Kitchen")).body);
    // The printer page lists the order's title and marks it as taken.
    QVERIFY2(page.contains(QLatin1String("order 1 ")) && page.contains(QLatin1String(">taken<")),
             qPrintable(page));
    // The roll's image for the kitchen, addressed by a numeric serial.
    const QRegularExpressionMatch image
        = QRegularExpression(QStringLiteral("<img src=\"(/paper/Kitchen/\\d+)\"")).match(page);
    QVERIFY2(image.hasMatch(), qPrintable(page));
    const Reply png = fetch(port, image.captured(1));
    QCOMPARE(png.type, QByteArray("image/png"));
    const QImage paperImage = QImage::fromData(png.body, "PNG");
    // The roll keeps the image as the printer received it, so both have the same width.
    QCOMPARE(paperImage.width(), kitchen.documents().front().image.width());
    QVERIFY(paperImage.height() > 50);

    kitchen.setPaperEnd(true);
    // The second order goes to the other suite name of the same section.
    queueOrder(2, QStringLiteral("KG"));
    const QString expected = QStringLiteral("Kitchen printer: out of paper since ");
    QString headline;
    // Each try runs a tick and then reads the headline, until it names the paper end and one
    // ticket waiting.
    const bool said
        = repeatUntil([&] { w->JvThreadTimer1Timer(); },
                      [&] {
                          headline = fetchJson(port).value("headline").toString();
                          return headline.startsWith(expected)
                              && headline.endsWith(QStringLiteral("\u2014 1 ticket waiting"));
                      });
    QVERIFY2(said, qPrintable(headline));
    QCOMPARE(fetch(port, QStringLiteral("/healthz")).status, 200); // the server itself prints
    const QString html = QString::fromUtf8(fetch(port, QStringLiteral("/")).body);
    QVERIFY(html.contains(QLatin1String("<p id=\"headline\" class=\"bad\">") + expected));
    // The printer has received only the first ticket.
    QCOMPARE(kitchen.documentCount(), 1);

    // Started again: today's order (archived meanwhile) is counted from the archive.
    w.reset();
    // Paper is back before the restart, so the new window starts with a printer that works.
    kitchen.setPaperEnd(false);
    w = std::make_unique<TForm_Zentaro>();
    // The new window listens on a new free port.
    port = w->statusServer->port();
    w->JvThreadTimer1Timer();
    status = fetchJson(port);
    // The first order, printed before the restart, is counted for today; a default of -1 makes a
    // missing count fail.
    QCOMPARE(status.value("printed_today").toObject().value("orders").toInt(-1), 1);
}

// The alert rules and the dashboard the package installs name only metrics the program exports
// (a histogram's by its _bucket, _sum and _count series).
void TestStatusPage::monitoringNamesExportedMetrics()
{
    StatusBoard board;
    board.notePrinted(StatusBoard::Kind::Ticket, QStringLiteral("Bar"));
    QSet<QString> exported;
    // Every TYPE line of the exported text, found with the multiline pattern.
    static const QRegularExpression type(QStringLiteral("^# TYPE (\\S+) (\\S+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = type.globalMatch(QString::fromUtf8(StatusServer::metrics(board.snapshot())));
         it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        exported << m.captured(1);
        // A histogram is named in queries by its _bucket, _sum and _count series, so these names
        // count as exported too.
        if (m.captured(2) == QLatin1String("histogram"))
            exported << m.captured(1) + QStringLiteral("_bucket")
                     << m.captured(1) + QStringLiteral("_sum")
                     << m.captured(1) + QStringLiteral("_count");
    }
    // Checks that at least this gauge's TYPE line was found.
    QVERIFY(exported.contains(QStringLiteral("zentaro_last_tick_timestamp_seconds")));

    const QString folder = QStringLiteral(ZENTARO_SOURCE_DIR "/packaging/monitoring/");
    QFile rulesFile(folder + QStringLiteral("zentaro-alerts.yml"));
    QVERIFY(rulesFile.open(QIODevice::ReadOnly));
    QStringList rules;
    // Comment lines of the rules file are dropped, so a metric named only in a comment does not
    // count.
    for (const QString& line : QString::fromUtf8(rulesFile.readAll()).split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QLatin1Char('#')))
            rules << line;
    QFile dashboardFile(folder + QStringLiteral("zentaro-dashboard.json"));
    QVERIFY(dashboardFile.open(QIODevice::ReadOnly));
    const QJsonObject dashboard = QJsonDocument::fromJson(dashboardFile.readAll()).object();
    QStringList queries;
    // The query of every target of every panel.
    for (const QJsonValue& panel : dashboard.value("panels").toArray())
        for (const QJsonValue& target : panel.toObject().value("targets").toArray())
            queries << target.toObject().value("expr").toString();
    // A lower bound, so a dashboard read with the wrong structure cannot pass with nothing to
    // check.
    QVERIFY(queries.size() >= 8);
    // Template variable definitions also name metrics, so they are checked as well.
    for (const QJsonValue& variable :
         dashboard.value("templating").toObject().value("list").toArray())
        queries << variable.toObject().value("definition").toString();

    // The word boundary keeps a name from matching inside a longer word.
    static const QRegularExpression name(QStringLiteral("\\bzentaro_[a-z0-9_]+"));
    const auto named = [&](const QString& text) {
        QSet<QString> names;
        for (auto it = name.globalMatch(text); it.hasNext();)
            names << it.next().captured(0);
        return names;
    };
    const QSet<QString> inRules = named(rules.join(QLatin1Char('\n')));
    const QSet<QString> inDashboard = named(queries.join(QLatin1Char('\n')));
    // Minimum counts, so that empty or misread files cannot pass by naming nothing.
    QVERIFY(inRules.size() >= 6 && inDashboard.size() >= 10);
    // Every metric named in the alert rules or the dashboard must be one the program exports.
    for (const QString& metric : inRules + inDashboard)
        QVERIFY2(exported.contains(metric), qPrintable(metric));
}

QTEST_MAIN(TestStatusPage)
#include "tst_status_page.moc"
