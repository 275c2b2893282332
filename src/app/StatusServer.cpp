#include "app/StatusServer.h"

#include "db/IniFile.h"
#include "db/Utils_All.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

namespace {

const char kPrintError[] = "Print Error Desc";

QString roleName(StatusBoard::Role role)
{
    switch (role) {
    case StatusBoard::Role::Active:
        return QStringLiteral("active");
    case StatusBoard::Role::Standby:
        return QStringLiteral("standby");
    case StatusBoard::Role::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString isoUtc(const QDateTime& at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODate) : QString();
}

// A time of today as hh:mm:ss, of another day with its date.
QString clockText(const QDateTime& at, const QDate& today)
{
    if (!at.isValid())
        return QStringLiteral("never");
    return at.toString(at.date() == today ? QStringLiteral("HH:mm:ss")
                                          : QStringLiteral("yyyy-MM-dd HH:mm"));
}

// "45 s", "3 min 5 s", "2 h 4 min", "3 d 2 h".
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// A label value of the text format: backslash, double quote and line feed escaped.
QString labelValue(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

QString number(double value)
{
    return QString::number(value, 'g', 15);
}

// One metric family: its HELP and TYPE lines, then its samples.
class MetricsText
{
public:
    void family(const char* name, const char* type, const char* help)
    {
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                      .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    void sample(const QString& name, const QString& labels, const QString& value)
    {
        m_text += name;
        if (!labels.isEmpty())
            m_text += QLatin1Char('{') + labels + QLatin1Char('}');
        m_text += QLatin1Char(' ') + value + QLatin1Char('\n');
    }
    QByteArray bytes() const { return m_text.toUtf8(); }

private:
    QString m_text;
};

QString label(const char* name, const QString& value)
{
    return QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), labelValue(value));
}

} // namespace

StatusListen StatusListenConfigured(const QString& folder)
{
    StatusListen listen;
    const IniValue value = ReadIniValue(folder + QStringLiteral("config.ini"),
                                        QStringLiteral("status"), QStringLiteral("listen"));
    const QString text = value.value.trimmed();
    if (!value.found || text.isEmpty())
        return listen;
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        listen.enabled = false;
        return listen;
    }
    // host:port, [v6]:port, or the port alone
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:\[([0-9A-Fa-f:.]+)\]:|([^\[\]:\s]+):)?(\d{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text);
    bool valid = match.hasMatch();
    QHostAddress address(QHostAddress::LocalHost);
    uint port = 0;
    if (valid) {
        port = match.captured(3).toUInt();
        const QString host = match.captured(1) + match.captured(2);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            address = QHostAddress(QHostAddress::LocalHost);
        else if (!host.isEmpty())
            valid = address.setAddress(host);
        valid = valid && port <= 65535;
    }
    if (!valid) {
        WriteLogSyncErr(QLatin1String(kPrintError),
                        QStringLiteral("config.ini, [status] listen=%1 is neither \"off\" nor "
                                       "host:port: the status page listens on 127.0.0.1:%2")
                            .arg(value.value)
                            .arg(listen.port));
        return listen;
    }
    listen.address = address;
    listen.port = quint16(port);
    return listen;
}

StatusServer::StatusServer(const StatusBoard& board)
    : m_board(board)
{ }

StatusServer::~StatusServer()
{
    stop();
}

bool StatusServer::start(const QHostAddress& address, quint16 port, QString* why)
{
    stop();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("status page"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();

    QString error;
    // Made, bound and later ended on its own thread: its sockets live there.
    QMetaObject::invokeMethod(
        m_context,
        [this, address, port, &error] {
            auto server = std::make_unique<QHttpServer>();
            auto* tcp = new QTcpServer(server.get());
            if (!tcp->listen(address, port)) {
                error = tcp->errorString();
                return;
            }
            const auto page = [this](QByteArray (*render)(const StatusBoard::Snapshot&),
                                     const QByteArray& type) {
                return [this, render, type](const QHttpServerRequest& request) {
                    if (request.method() != QHttpServerRequest::Method::Get) {
                        QHttpServerResponse refused(
                            QByteArrayLiteral("text/plain; charset=utf-8"),
                            QByteArrayLiteral("GET only\n"),
                            QHttpServerResponse::StatusCode::MethodNotAllowed);
                        refused.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
                        return refused;
                    }
                    QHttpServerResponse response(type, render(m_board.snapshot()));
                    response.setHeader(QByteArrayLiteral("Cache-Control"),
                                       QByteArrayLiteral("no-store"));
                    return response;
                };
            };
            // Route paths are patterns: the dot is escaped.
            server->route(QStringLiteral("/"),
                          page(&StatusServer::html, QByteArrayLiteral("text/html; charset=utf-8")));
            server->route(QStringLiteral("/status\\.json"),
                          page(&StatusServer::json, QByteArrayLiteral("application/json")));
            server->route(QStringLiteral("/metrics"),
                          page(&StatusServer::metrics,
                               QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8")));
            server->bind(tcp);
            m_port = tcp->serverPort();
            m_server = server.release();
        },
        Qt::BlockingQueuedConnection);
    if (!m_server) {
        stop();
        if (why)
            *why = error;
        return false;
    }
    return true;
}

void StatusServer::stop()
{
    if (!m_thread)
        return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_context;
    m_context = nullptr;
    m_thread.reset();
    m_port = 0;
}

QByteArray StatusServer::html(const StatusBoard::Snapshot& s)
{
    QString h;
    h += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"refresh\" content=\"10\">\n<title>Zentaro print server</title>\n"
        "<style>body{font-family:sans-serif;margin:1em;max-width:40em}"
        "table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.25em .4em;"
        "border-bottom:1px solid #ddd}.ok{color:#1a6b1a}.bad{color:#b01010}"
        ".muted{color:#666}</style>\n</head><body>\n<h1>Zentaro print server</h1>\n");

    switch (s.role) {
    case StatusBoard::Role::Active:
        h += QStringLiteral("<p id=\"role\" class=\"ok\">Active: this server prints</p>\n");
        break;
    case StatusBoard::Role::Standby:
        h += QStringLiteral("<p id=\"role\" class=\"bad\">Standby: printing is done by %1</p>\n")
                 .arg(esc(s.holder.isEmpty() ? QStringLiteral("another server") : s.holder));
        break;
    case StatusBoard::Role::Unknown:
        h += QStringLiteral("<p id=\"role\" class=\"bad\">Not printing yet: the print lock is "
                            "not known</p>\n");
        break;
    }
    if (s.databaseUp)
        h += QStringLiteral("<p id=\"database\" class=\"ok\">Database connected</p>\n");
    else
        h += QStringLiteral("<p id=\"database\" class=\"bad\">Database not connected since "
                            "%1</p>\n")
                 .arg(esc(clockText(s.databaseDownSince, s.today)));

    h += QStringLiteral("<h2>Waiting</h2>\n<table><tr><th></th><th>Waiting</th><th>Oldest</th>"
                        "</tr>\n");
    const auto queueRow = [&](const char* id, const char* title, const StatusBoard::Queue& q) {
        h += QStringLiteral("<tr id=\"%1\"><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                 .arg(QLatin1String(id), QLatin1String(title))
                 .arg(q.waiting)
                 .arg(q.waiting > 0 ? durationText(q.oldestAgeSeconds) : QStringLiteral("-"));
    };
    queueRow("jobs", "Report jobs", s.jobs);
    queueRow("orders", "Kitchen orders", s.orders);
    h += QStringLiteral("</table>\n<h2>Printers</h2>\n");
    if (s.printers.isEmpty()) {
        h += QStringLiteral("<p class=\"muted\">No printer known yet</p>\n");
    } else {
        h += QStringLiteral("<table><tr><th>Printer</th><th>State</th><th>Target</th></tr>\n");
        for (const StatusBoard::Printer& p : s.printers) {
            const QString state = p.reason.isEmpty() || p.state == QLatin1String("up")
                ? p.state
                : p.state + QStringLiteral(": ") + p.reason;
            h += QStringLiteral("<tr><td>%1</td><td class=\"%2\">%3</td><td>%4</td></tr>\n")
                     .arg(esc(p.name),
                          p.state == QLatin1String("up")         ? QStringLiteral("ok")
                              : p.state == QLatin1String("down") ? QStringLiteral("bad")
                                                                 : QStringLiteral("muted"),
                          esc(state), esc(p.target));
        }
        h += QStringLiteral("</table>\n");
    }
    h += QStringLiteral("<h2>Printed today</h2>\n<p id=\"today\">%1 report jobs, %2 kitchen "
                        "tickets</p>\n")
             .arg(s.jobsToday)
             .arg(s.ticketsToday);
    h += QStringLiteral("<h2>Last errors</h2>\n");
    if (s.errors.isEmpty()) {
        h += QStringLiteral("<p class=\"muted\">None</p>\n");
    } else {
        h += QStringLiteral("<ul>\n");
        for (auto it = s.errors.crbegin(); it != s.errors.crend(); ++it)
            h += QStringLiteral("<li>%1 %2</li>\n")
                     .arg(esc(clockText(it->at, s.today)), esc(it->text));
        h += QStringLiteral("</ul>\n");
    }
    h += QStringLiteral("<p class=\"muted\">Last poll %1 &middot; up %2 &middot; version "
                        "%3</p>\n</body></html>\n")
             .arg(esc(clockText(s.lastTick, s.today)), durationText(s.uptimeSeconds),
                  esc(s.version));
    return h.toUtf8();
}

QByteArray StatusServer::json(const StatusBoard::Snapshot& s)
{
    const auto queue = [](const StatusBoard::Queue& q) {
        return QJsonObject { { QStringLiteral("waiting"), q.waiting },
                             { QStringLiteral("oldest_age_seconds"), q.oldestAgeSeconds } };
    };
    QJsonArray printers;
    for (const StatusBoard::Printer& p : s.printers)
        printers.append(QJsonObject { { QStringLiteral("name"), p.name },
                                      { QStringLiteral("target"), p.target },
                                      { QStringLiteral("state"), p.state },
                                      { QStringLiteral("reason"), p.reason } });
    QJsonArray errors;
    for (auto it = s.errors.crbegin(); it != s.errors.crend(); ++it)
        errors.append(QJsonObject { { QStringLiteral("time"), isoUtc(it->at) },
                                    { QStringLiteral("text"), it->text } });
    QJsonObject counts;
    for (auto it = s.byPrinter.cbegin(); it != s.byPrinter.cend(); ++it)
        counts.insert(it.key(),
                      QJsonObject { { QStringLiteral("jobs_printed"), it->jobsPrinted },
                                    { QStringLiteral("jobs_failed"), it->jobsFailed },
                                    { QStringLiteral("tickets_printed"), it->ticketsPrinted },
                                    { QStringLiteral("tickets_failed"), it->ticketsFailed },
                                    { QStringLiteral("last_failure"), it->lastFailure } });
    const QJsonObject root {
        { QStringLiteral("role"), roleName(s.role) },
        { QStringLiteral("lock_holder"), s.holder },
        { QStringLiteral("database"),
          QJsonObject {
              { QStringLiteral("connected"), s.databaseUp },
              { QStringLiteral("down_since"),
                s.databaseUp ? QJsonValue() : QJsonValue(isoUtc(s.databaseDownSince)) } } },
        { QStringLiteral("queues"),
          QJsonObject { { QStringLiteral("jobs"), queue(s.jobs) },
                        { QStringLiteral("orders"), queue(s.orders) } } },
        { QStringLiteral("printers"), printers },
        { QStringLiteral("printed_today"),
          QJsonObject { { QStringLiteral("date"), s.today.toString(Qt::ISODate) },
                        { QStringLiteral("jobs"), s.jobsToday },
                        { QStringLiteral("tickets"), s.ticketsToday } } },
        { QStringLiteral("by_printer"), counts },
        { QStringLiteral("errors"), errors },
        { QStringLiteral("last_tick"),
          s.lastTick.isValid() ? QJsonValue(isoUtc(s.lastTick)) : QJsonValue() },
        { QStringLiteral("uptime_seconds"), s.uptimeSeconds },
        { QStringLiteral("version"), s.version },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray StatusServer::metrics(const StatusBoard::Snapshot& s)
{
    MetricsText m;
    struct Counter
    {
        const char* name;
        const char* help;
        qint64 StatusBoard::Counts::*field;
    };
    static const Counter counters[] = {
        { "zentaro_tickets_printed_total", "Kitchen tickets the printer took, by printer",
          &StatusBoard::Counts::ticketsPrinted },
        { "zentaro_tickets_failed_total",
          "Kitchen ticket tries the printer did not take (held or failed), by printer",
          &StatusBoard::Counts::ticketsFailed },
        { "zentaro_jobs_printed_total", "Report jobs the printer took, by printer",
          &StatusBoard::Counts::jobsPrinted },
        { "zentaro_jobs_failed_total",
          "Report job tries the printer did not take (held or failed), by printer",
          &StatusBoard::Counts::jobsFailed },
    };
    for (const Counter& c : counters) {
        m.family(c.name, "counter", c.help);
        for (auto it = s.byPrinter.cbegin(); it != s.byPrinter.cend(); ++it)
            m.sample(QLatin1String(c.name), label("printer", it.key()),
                     QString::number((*it).*c.field));
    }

    m.family("zentaro_tick_duration_seconds", "histogram", "Duration of the poll's ticks");
    qint64 cumulative = 0;
    for (size_t i = 0; i < StatusBoard::kTickBuckets.size(); ++i) {
        cumulative += s.tickBuckets[i];
        m.sample(QStringLiteral("zentaro_tick_duration_seconds_bucket"),
                 label("le", number(StatusBoard::kTickBuckets[i])), QString::number(cumulative));
    }
    m.sample(QStringLiteral("zentaro_tick_duration_seconds_bucket"),
             label("le", QStringLiteral("+Inf")), QString::number(s.tickCount));
    m.sample(QStringLiteral("zentaro_tick_duration_seconds_sum"), {}, number(s.tickSeconds));
    m.sample(QStringLiteral("zentaro_tick_duration_seconds_count"), {},
             QString::number(s.tickCount));

    m.family("zentaro_queue_depth", "gauge", "Requests waiting in the queue");
    m.sample(QStringLiteral("zentaro_queue_depth"), label("queue", QStringLiteral("jobs")),
             QString::number(s.jobs.waiting));
    m.sample(QStringLiteral("zentaro_queue_depth"), label("queue", QStringLiteral("orders")),
             QString::number(s.orders.waiting));
    m.family("zentaro_queue_oldest_age_seconds", "gauge",
             "Age of the oldest waiting request, 0 when none waits");
    m.sample(QStringLiteral("zentaro_queue_oldest_age_seconds"),
             label("queue", QStringLiteral("jobs")), QString::number(s.jobs.oldestAgeSeconds));
    m.sample(QStringLiteral("zentaro_queue_oldest_age_seconds"),
             label("queue", QStringLiteral("orders")), QString::number(s.orders.oldestAgeSeconds));

    m.family("zentaro_printer_up", "gauge",
             "1 when the printer takes documents, 0 when it is down; printers not asked yet are "
             "left out");
    for (const StatusBoard::Printer& p : s.printers) {
        if (p.state == QLatin1String("up") || p.state == QLatin1String("down"))
            m.sample(QStringLiteral("zentaro_printer_up"), label("printer", p.name),
                     p.state == QLatin1String("up") ? QStringLiteral("1") : QStringLiteral("0"));
    }
    m.family("zentaro_database_up", "gauge", "1 when the database answered the last poll");
    m.sample(QStringLiteral("zentaro_database_up"), {},
             s.databaseUp ? QStringLiteral("1") : QStringLiteral("0"));
    return m.bytes();
}
