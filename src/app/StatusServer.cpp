/*
 * Serves the print server's status over HTTP on a thread of its own: a page for people, a JSON
 * document, a metrics text, a health probe, one page per printer and the paper images.
 * StatusListenConfigured turns the [status] section of config.ini into an address, a port and a
 * token. start() then builds the HTTP server on its thread, and every request goes to answer(),
 * which routes by path, checks the token and builds the body from one StatusBoard snapshot.
 * problems() and unhealthy() judge that snapshot, while html(), json() and metrics() render it.
 * The page and the JSON both take their headline from problems(), so they always agree.
 * requireToken must run before start(), because start() copies the token into the request handler.
 */
#include "app/StatusServer.h"

#include "db/IniFile.h"
#include "db/Utils_All.h"
#include "printers/PaperRoll.h"

#include <QCryptographicHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The log category under which every configuration complaint in this file is written.
const char kPrintError[] = "Print Error Desc";

// Gives the role as the JSON "role" field spells it. Unknown, and any value the switch does not
// list, falls through to "unknown".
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

// Gives an ISO 8601 time in UTC. An invalid time gives an empty string, not null, so a caller that
// wants null must test validity itself, as json() does for last_tick and down_since.
QString isoUtc(const QDateTime& at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODate) : QString();
}

// A time of today as hh:mm:ss, of another day with its date.
QString clockText(const QDateTime& at, const QDate& today)
{
    // An invalid time reads "never". A time of today keeps its seconds, for example "14:05:09". A
    // time of another day shows its date and drops the seconds.
    if (!at.isValid())
        return QStringLiteral("never");
    return at.toString(at.date() == today ? QStringLiteral("HH:mm:ss")
                                          : QStringLiteral("yyyy-MM-dd HH:mm"));
}

// "45 s", "3 min 5 s", "2 h 4 min", "3 d 2 h".
QString durationText(qint64 seconds)
{
    // Each unit shows its remainder in the next smaller unit, cut off rather than rounded. For
    // example, 185 gives "3 min 5 s", 7440 gives "2 h 4 min" and 266400 gives "3 d 2 h".
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

// Every snapshot text goes through this before it enters the HTML, including printer names,
// reasons, errors and the version.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// A label value of the text format: backslash, double quote and line feed escaped.
QString labelValue(const QString& text)
{
    // Reserved at the input's size, since escapes can only make the text longer. For example, the
    // name Bar "2" becomes Bar \"2\", and a line break becomes the two characters \n.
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

// Uses fifteen significant digits. A bucket bound such as 0.001 stays short, and a Unix time with
// milliseconds, about ten digits before the point, prints without an exponent.
QString number(double value)
{
    return QString::number(value, 'g', 15);
}

// One metric family: its HELP and TYPE lines, then its samples.
class MetricsText
{
public:
    // Writes the two header lines that a family needs before its samples, with the name filling
    // both. For example, family("x", "counter", "h") writes "# HELP x h" and then "# TYPE x
    // counter".
    void family(const char* name, const char* type, const char* help)
    {
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                      .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    // Writes one sample line in the form name{labels} value. The labels arrive already joined and
    // escaped by label(), and an empty labels string drops the braces.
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

// Builds one name="value" label with the value escaped, for example le="0.5" or printer="Bar".
QString label(const char* name, const QString& value)
{
    return QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), labelValue(value));
}

} // namespace

// Reads token, metrics_open and listen from the [status] section of config.ini. A listen value
// that is missing or empty keeps the StatusListen defaults, and "off" turns the page off. A value
// that does not parse is logged and keeps the defaults. A non-loopback address without a token is
// logged and moved to the local host.
StatusListen StatusListenConfigured(const QString& folder)
{
    StatusListen listen;
    // The folder is joined to the file name with no separator, so the folder must already end with
    // one.
    const QString file = folder + QStringLiteral("config.ini");
    listen.token = ReadIniValue(file, QStringLiteral("status"), QStringLiteral("token"))
                       .value.trimmed()
                       .toUtf8();
    const QString open
        = ReadIniValue(file, QStringLiteral("status"), QStringLiteral("metrics_open"))
              .value.trimmed();
    // Only "1", "true" or "yes", in any case, open the metrics to callers without the token. Any
    // other value, including an absent key, keeps the metrics behind the token.
    listen.metricsOpen = open == QLatin1String("1")
        || open.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || open.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    const IniValue value = ReadIniValue(file, QStringLiteral("status"), QStringLiteral("listen"));
    const QString text = value.value.trimmed();
    if (!value.found || text.isEmpty())
        return listen;
    // "Off" in any case turns the page off. The caller then starts no server at all.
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
        // At most one host group matched, so joining both gives the host or an empty string.
        // setAddress parses only literal addresses, so any host name other than localhost makes
        // the value invalid.
        const QString host = match.captured(1) + match.captured(2);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            address = QHostAddress(QHostAddress::LocalHost);
        else if (!host.isEmpty())
            valid = address.setAddress(host);
        valid = valid && port <= 65535;
    }
    // When the value is invalid, nothing parsed here is kept: address and port stay as
    // StatusListen set them. The log line names that port.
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
    // Here the port stays the configured one and only the address falls back to the local host.
    // The page still starts, but only for this machine.
    if (StatusListenNeedsToken(listen.address) && listen.token.isEmpty()) {
        WriteLogSyncErr(QLatin1String(kPrintError),
                        QStringLiteral("config.ini, [status] listen=%1 reaches beyond this machine "
                                       "but no [status] token= is set: the status page listens "
                                       "on 127.0.0.1:%2 only")
                            .arg(value.value.trimmed())
                            .arg(listen.port));
        listen.address = QHostAddress(QHostAddress::LocalHost);
    }
    return listen;
}

// Any address that is not loopback reaches other machines and so needs a token. This includes the
// any-address 0.0.0.0.
bool StatusListenNeedsToken(const QHostAddress& address)
{
    return !address.isLoopback();
}

namespace {

// Two secrets compared in a time that tells nothing of where they differ nor of their lengths:
// their digests are compared byte for byte, every byte.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // Hashing first gives both inputs the same 32-byte length. The loop below therefore runs the
    // same number of times whatever the secrets' lengths, and an empty input is handled like any
    // other.
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // ORing every XOR, instead of returning at the first difference, keeps the running time
    // independent of where the digests differ.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace

// An empty token admits everyone. Otherwise the Authorization header, in the form "Bearer
// <token>", or the token query parameter must match. The scheme word is matched in any case, and
// the whitespace around the token is trimmed.
bool StatusServer::tokenAccepted(const QByteArray& token, const QByteArray& authorization,
                                 const QByteArray& queryToken)
{
    if (token.isEmpty())
        return true;
    const QByteArray header = authorization.trimmed();
    // The trimmed header must be longer than "bearer " itself. A header of just "Bearer" therefore
    // does not count as a bearer header.
    const bool bearer = header.size() > 7 && header.left(7).toLower() == "bearer ";
    // Both forms are compared every time.
    const bool byHeader = sameSecret(token, bearer ? header.mid(7).trimmed() : QByteArray());
    const bool byQuery = sameSecret(token, queryToken);
    // A header that is not a bearer one never admits on its own, and neither does an empty query
    // token, even though both digests were compared. For example, "bearer abc" with the token abc
    // passes on the header alone, with no query at all.
    return (bearer && byHeader) || (!queryToken.isEmpty() && byQuery);
}

// Must be called before start(). The request handler copies these values when the server is built,
// so a later call changes nothing for a server already running.
void StatusServer::requireToken(const QByteArray& token, bool metricsOpen)
{
    m_token = token;
    m_metricsOpen = metricsOpen;
}

// The roll may be null. answer() then gives 404 for every paper path, and printer pages list no
// documents.
StatusServer::StatusServer(const StatusBoard& board, const Printers::PaperRoll* roll)
    : m_board(board)
    , m_roll(roll)
{ }

// Stopping here joins the page's thread before the members that its handler reads are destroyed.
StatusServer::~StatusServer()
{
    stop();
}

namespace {

// keepingToken compares an answer's type with kHtmlType byte for byte. An HTML answer built with
// any other type string would keep its links without the token.
const QByteArray kTextType = QByteArrayLiteral("text/plain; charset=utf-8");
const QByteArray kHtmlType = QByteArrayLiteral("text/html; charset=utf-8");

StatusServer::Answer notFound()
{
    return { 404, kTextType, QByteArrayLiteral("Not found\n") };
}

// The one 401 answer for every route that needs the token. send() adds the WWW-Authenticate header
// to any 401.
const StatusServer::Answer kUnauthorized { 401, kTextType, QByteArrayLiteral("Token required\n") };

// A page opened with "?token=" keeps the token in its links and images, so a phone that has
// no way to send a header can follow them; the refresh reloads the address as it is.
StatusServer::Answer keepingToken(const QString& token, StatusServer::Answer answer)
{
    // Only HTML answers to a request that carried ?token= are rewritten. A page reached with a
    // header keeps its links as they are, because queryToken is then empty.
    if (token.isEmpty() || answer.type != kHtmlType)
        return answer;
    // Matches an href or src value that starts with "/" and stops before any "?" or "#". Only
    // links with no query and no fragment match, and the replacement closes the quote after the
    // added query. For example, href="/printers/Bar" becomes href="/printers/Bar?token=abc".
    static const QRegularExpression link(QStringLiteral(R"re(((?:href|src)="/[^"?#]*)")re"));
    // The token is percent-encoded for the URL, then HTML-escaped because it lands inside an
    // attribute. answer() decodes it fully again when the link is followed.
    const QString query = QStringLiteral("?token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(token)).toHtmlEscaped();
    answer.body = QString::fromUtf8(answer.body)
                      .replace(link, QStringLiteral("\\1") + query + QLatin1Char('"'))
                      .toUtf8();
    return answer;
}

// A path's segments, each decoded; the path's leading "/" gives no segment.
QStringList segments(const QByteArray& path)
{
    // Each segment is decoded after the split, so an encoded slash stays inside its segment. For
    // example, "/" gives [""], which is the page route, and "/paper/Bar/12" gives ["paper", "Bar",
    // "12"]. "/metrics/" gives ["metrics", ""], which no route accepts.
    QStringList parts;
    const QList<QByteArray> raw = path.split('/');
    for (qsizetype i = 1; i < raw.size(); ++i)
        parts << QUrl::fromPercentEncoding(raw[i]);
    return parts;
}

// A decimal serial of a paper's path; false for anything else (a sign, blanks, too many digits).
bool serialOf(const QString& text, quint64* serial)
{
    // Nineteen digits always fit in a quint64, so toULongLong cannot overflow here. A twentieth
    // digit is refused even where its value would fit.
    if (text.isEmpty() || text.size() > 19)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    *serial = text.toULongLong();
    return true;
}

} // namespace

// Builds the whole answer from the request and the given board, roll, token and flag, reading no
// member of the server. The path is matched first: an unknown path gets 404 whatever the method. A
// known path with a method other than GET or HEAD gets 405 before the token is looked at.
StatusServer::Answer StatusServer::answer(const Request& request, const StatusBoard& board,
                                          const Printers::PaperRoll* roll, const QByteArray& token,
                                          bool metricsOpen)
{
    enum class Path { Page, Json, Metrics, Health, Printer, Paper };
    const QStringList parts = segments(request.path);
    Path path;
    quint64 serial = 0;
    // A path without its leading slash is refused. The route tests below assume that the first
    // segment follows a slash.
    if (!request.path.startsWith('/'))
        return notFound();
    if (parts.size() == 1 && parts[0].isEmpty())
        path = Path::Page;
    else if (parts.size() == 1 && parts[0] == QLatin1String("status.json"))
        path = Path::Json;
    else if (parts.size() == 1 && parts[0] == QLatin1String("metrics"))
        path = Path::Metrics;
    else if (parts.size() == 1 && parts[0] == QLatin1String("healthz"))
        path = Path::Health;
    else if (parts.size() == 2 && parts[0] == QLatin1String("printers") && !parts[1].isEmpty())
        path = Path::Printer;
    else if (parts.size() == 3 && parts[0] == QLatin1String("paper") && !parts[1].isEmpty()
             && serialOf(parts[2], &serial))
        path = Path::Paper;
    else
        return notFound();
    if (request.method != "GET" && request.method != "HEAD")
        return { 405, kTextType, QByteArrayLiteral("GET or HEAD only\n") };

    // The token is fully decoded, so one holding reserved characters can be sent percent-encoded,
    // as keepingToken writes it into links.
    const QString queryToken = QUrlQuery(QString::fromUtf8(request.query))
                                   .queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // Every route except the health probe, and the metrics when they are open, returns 401 when
    // this is false.
    const bool admitted
        = token.isEmpty() || tokenAccepted(token, request.authorization, queryToken.toUtf8());
    switch (path) {
    case Path::Page:
        if (!admitted)
            return kUnauthorized;
        return keepingToken(queryToken, { 200, kHtmlType, html(board.snapshot()) });
    case Path::Json:
        if (!admitted)
            return kUnauthorized;
        return { 200, QByteArrayLiteral("application/json"), json(board.snapshot()) };
    case Path::Metrics:
        // With metrics_open set, the metrics go out without the token. A token that is sent and
        // wrong is then ignored, not refused.
        if (!admitted && !metricsOpen)
            return kUnauthorized;
        return { 200, QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                 metrics(board.snapshot()) };
    case Path::Health: {
        // Open to load balancers; without the token it gives no reason, which may name a
        // template or a host.
        const StatusBoard::Snapshot s = board.snapshot();
        // The check uses the current time, not a time stored in the snapshot. A stalled poll
        // therefore shows here even though nothing has updated the board since.
        const QString reason = unhealthy(s, QDateTime::currentDateTime());
        if (!reason.isEmpty())
            return { 503, kTextType,
                     admitted ? (reason + QLatin1Char('\n')).toUtf8()
                              : QByteArrayLiteral("not printing\n") };
        // Standing by counts as healthy (200). Only a stop, a long database outage or a stalled
        // poll makes the probe fail.
        return { 200, kTextType,
                 s.role == StatusBoard::Role::Standby ? QByteArrayLiteral("ok: standing by\n")
                                                      : QByteArrayLiteral("ok: printing\n") };
    }
    case Path::Printer: {
        if (!admitted)
            return kUnauthorized;
        const QByteArray body = printerPage(board.snapshot(), parts[1], roll);
        // printerPage returns an empty body for a section with neither printers nor documents, and
        // that becomes a 404.
        return body.isEmpty() ? notFound() : keepingToken(queryToken, { 200, kHtmlType, body });
    }
    case Path::Paper: {
        if (!admitted)
            return kUnauthorized;
        // A missing roll, or a section and serial the roll no longer holds, both give an empty
        // body and so a 404.
        const QByteArray png = roll ? roll->png(parts[1], serial) : QByteArray();
        return png.isEmpty() ? notFound() : Answer { 200, QByteArrayLiteral("image/png"), png };
    }
    }
    return notFound();
}

namespace {

// Any method outside this list becomes "OTHER". answer() refuses that with 405 on every known
// path.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QByteArrayLiteral("GET");
    case QHttpServerRequest::Method::Head:
        return QByteArrayLiteral("HEAD");
    case QHttpServerRequest::Method::Post:
        return QByteArrayLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QByteArrayLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QByteArrayLiteral("DELETE");
    default:
        return QByteArrayLiteral("OTHER");
    }
}

// Sends an answer. A HEAD request gets the headers GET would, its length included, and no body:
// uptime monitors probe with it.
void send(const QHttpServerRequest& request, QHttpServerResponder& responder,
          const StatusServer::Answer& answer)
{
    // The Answer carries its status as a plain number. Only the codes answer() produces (200, 401,
    // 404, 405 and 503) reach this point.
    const auto status = QHttpServerResponder::StatusCode(answer.status);
    const auto write = [&](QHttpServerResponder::HeaderList headers) {
        // GET and every method other than HEAD get the body.
        if (request.method() != QHttpServerRequest::Method::Head) {
            responder.write(answer.body, headers, status);
            return;
        }
        responder.writeStatusLine(status);
        responder.writeHeaders(headers);
        // Content-Length gives the size GET would send, even though the body written next is
        // empty.
        responder.writeHeader(QByteArrayLiteral("Content-Length"),
                              QByteArray::number(answer.body.size()));
        responder.writeBody(QByteArray());
    };
    const QByteArray type = QByteArrayLiteral("Content-Type");
    const QByteArray cache = QByteArrayLiteral("Cache-Control");
    const QByteArray noStore = QByteArrayLiteral("no-store");
    // Every answer carries no-store, so the page's refresh and any monitor always fetch current
    // state. A 401 adds the challenge header and a 405 adds the allowed methods.
    if (answer.status == 401)
        write({ { type, answer.type },
                { cache, noStore },
                { QByteArrayLiteral("WWW-Authenticate"),
                  QByteArrayLiteral("Bearer realm=\"Zentaro status\"") } });
    else if (answer.status == 405)
        write({ { type, answer.type },
                { cache, noStore },
                { QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD") } });
    else
        write({ { type, answer.type }, { cache, noStore } });
}

} // namespace

// Stops any running server, then makes a thread and a context object that lives on it, and builds
// the server there. The call blocks until the build is done. On a bind failure it returns false
// with the socket's error in why, and leaves no thread running.
bool StatusServer::start(const QHostAddress& address, quint16 port, QString* why)
{
    stop();
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("status page"));
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    // The thread must run before the blocking invoke below. A blocking queued call to an object
    // whose thread has no event loop would never return.
    m_thread->start();

    // Captured by reference by the lambda below. The blocking call returns only after the lambda
    // has written it.
    QString error;
    // Made, bound and later ended on its own thread: its sockets live there.
    QMetaObject::invokeMethod(
        m_context,
        [this, address, port, &error] {
            auto server = std::make_unique<QHttpServer>();
            // The TCP server is a child of the HTTP server. On a failed listen, the unique_ptr
            // deletes both on this thread.
            auto* tcp = new QTcpServer(server.get());
            if (!tcp->listen(address, port)) {
                error = tcp->errorString();
                return;
            }
            // No routes: every request goes to answer(), which knows the paths.
            server->setMissingHandler(
                [this, token = m_token, open = m_metricsOpen](const QHttpServerRequest& request,
                                                              QHttpServerResponder&& responder) {
                    // Path and query stay percent-encoded at this point. answer() decodes each
                    // path segment and the token itself.
                    const Request parts { methodName(request.method()),
                                          request.url().path(QUrl::FullyEncoded).toUtf8(),
                                          request.url().query(QUrl::FullyEncoded).toUtf8(),
                                          request.value(QByteArrayLiteral("Authorization")) };
                    send(request, responder, answer(parts, m_board, m_roll, token, open));
                });
            server->bind(tcp);
            // Records the port actually bound. It differs from port when port was 0 and the system
            // chose one.
            m_port = tcp->serverPort();
            // The server is released only after a successful bind. A non-null m_server is the
            // success signal tested after the blocking call.
            m_server = server.release();
        },
        Qt::BlockingQueuedConnection);
    // After a failed bind the thread and context still exist, so stop() is needed to end them
    // before returning.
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
    // Nothing was started, or stop() already ran. This also makes the destructor's call harmless
    // after a failed start.
    if (!m_thread)
        return;
    // The server is deleted on its own thread, where its sockets live. This must happen before
    // quit(), while that thread's event loop still runs the queued call.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    // The context is deleted only after wait(), once its thread no longer runs.
    delete m_context;
    m_context = nullptr;
    m_thread.reset();
    // A port of 0 marks that nothing is listening.
    m_port = 0;
}

namespace {

// The page's style: one column that wraps every text, so nothing is wider than a phone; targets
// only on screens wide enough for them.
const char kStyle[]
    = "body{font-family:sans-serif;margin:.6em;max-width:44em;overflow-wrap:anywhere}"
      "h1{font-size:1.3em}h2{font-size:1.1em;margin:1em 0 .3em}"
      "#headline{font-size:1.2em;font-weight:bold;padding:.5em;border-radius:.3em}"
      ".ok{color:#1a6b1a}.warn{color:#8a5a00}.bad{color:#b01010}"
      "#headline.ok{background:#e3f4e3}#headline.warn{background:#fff2d6}"
      "#headline.bad{background:#fbe3e3;color:#900}"
      ".muted{color:#666}ul{padding-left:1.2em}li{margin:.2em 0}"
      ".printer{border-bottom:1px solid #ddd;padding:.35em 0}"
      ".target{display:none}@media (min-width:600px){.target{display:inline}}"
      "img{max-width:100%;height:auto;border:1px solid #ccc;background:#fff}"
      "pre{white-space:pre-wrap;font-size:.85em;background:#fafafa;border:1px solid #ccc;"
      "padding:.3em;max-width:100%;overflow-x:auto}"
      ".doc{margin:.8em 0}";

// Both page kinds begin here. With refresh set, a meta tag reloads the address every 10 seconds,
// keeping any ?token= in it. The title is escaped, and the style goes in inline.
QString pageStart(const QString& title, bool refresh)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1\">\n%1<title>%2</title>\n<style>%3</style>\n"
                          "</head><body>\n")
        .arg(refresh ? QStringLiteral("<meta http-equiv=\"refresh\" content=\"10\">\n") : QString(),
             esc(title), QLatin1String(kStyle));
}

// "Kitchen printer", but "Bar printer 2" as it is.
QString printerTitle(const StatusBoard::Printer& p)
{
    // The section name is preferred over the printer's name. "printer" is tested in any case:
    // "Kitchen" becomes "Kitchen printer", while "Bar printer 2" stays as it is.
    const QString name = p.section.isEmpty() ? p.name : p.section;
    return name.contains(QLatin1String("printer"), Qt::CaseInsensitive)
        ? name
        : name + QStringLiteral(" printer");
}

// A printer's reason as a manager says it: "paper end" is "out of paper".
QString reasonWords(const QString& reason)
{
    // Each comma-separated part is trimmed and matched by prefix, in any case, against the table.
    // The first entry that matches wins. Parts that match nothing are kept as written.
    static const std::pair<const char*, const char*> words[] = {
        { "paper end", "out of paper" },    { "media-empty", "out of paper" },
        { "media-needed", "out of paper" }, { "media-jam", "paper jam" },
        { "cover-open", "cover open" },     { "door-open", "cover open" },
        { "offline-report", "offline" },
    };
    QStringList said;
    for (const QString& part : reason.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString text = part.trimmed();
        for (const auto& [from, to] : words) {
            if (text.startsWith(QLatin1String(from), Qt::CaseInsensitive)) {
                text = QLatin1String(to);
                break;
            }
        }
        // Repeated texts are dropped, keeping the first one's place. For example, "paper end,
        // media-empty" gives "out of paper" once, and "media-jam-warning, cover-open" gives "paper
        // jam, cover open". An empty reason gives "down".
        if (!said.contains(text))
            said << text;
    }
    return said.isEmpty() ? QStringLiteral("down") : said.join(QStringLiteral(", "));
}

QString countText(int n, const char* one, const char* many)
{
    // Only exactly 1 takes the singular: 1 ticket, 0 tickets, 3 tickets.
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// "3 tickets waiting", "3 tickets and 1 report job waiting", empty when none.
QString heldText(const StatusBoard::Printer& p)
{
    // Gives, for example, "3 tickets waiting", or "3 tickets and 1 report job waiting" when both
    // kinds are held. It is empty when neither count is above zero.
    QStringList parts;
    if (p.heldTickets > 0)
        parts << countText(p.heldTickets, "ticket", "tickets");
    if (p.heldJobs > 0)
        parts << countText(p.heldJobs, "report job", "report jobs");
    return parts.isEmpty() ? QString()
                           : parts.join(QStringLiteral(" and ")) + QStringLiteral(" waiting");
}

// Minutes are enough for a time of today.
QString shortClock(const QDateTime& at, const QDate& today)
{
    // An invalid time reads "start", so a down printer with no downSince reads "out of paper since
    // start".
    if (!at.isValid())
        return QStringLiteral("start");
    return at.toString(at.date() == today ? QStringLiteral("HH:mm")
                                          : QStringLiteral("yyyy-MM-dd HH:mm"));
}

const char* levelOf(const StatusBoard::Printer& p)
{
    // The returned names are classes in kStyle, which colour the state green, red or grey.
    return p.state == QLatin1String("up")  ? "ok"
        : p.state == QLatin1String("down") ? "bad"
                                           : "muted";
}

QString stateWords(const StatusBoard::Printer& p, const QDate& today)
{
    // Any state other than "up" or "down" reads "not asked yet". A down printer gives, for
    // example, "out of paper since 14:05".
    if (p.state == QLatin1String("up"))
        return QStringLiteral("printing");
    if (p.state == QLatin1String("down"))
        return QStringLiteral("%1 since %2")
            .arg(reasonWords(p.reason), shortClock(p.downSince, today));
    return QStringLiteral("not asked yet");
}

QString sectionUrl(const QString& section)
{
    // The section is percent-encoded so that one with spaces or slashes stays a single segment.
    // segments() decodes it back. For example, "Bar 2" becomes "/printers/Bar%202".
    return QStringLiteral("/printers/") + QString::fromLatin1(QUrl::toPercentEncoding(section));
}

// The printers grouped by their printers.ini section; a name without a section is its own group.
QList<QList<StatusBoard::Printer>> bySection(const QList<StatusBoard::Printer>& printers)
{
    // Groups keep the order in which their first printer appears. Keys are lower-cased, so
    // "Kitchen" and "kitchen" share a group. The "name:" and "section:" prefixes keep a printer
    // without a section apart from a section of the same text.
    QList<QList<StatusBoard::Printer>> groups;
    QHash<QString, qsizetype> index;
    for (const StatusBoard::Printer& p : printers) {
        const QString key = p.section.isEmpty() ? QStringLiteral("name:") + p.name.toLower()
                                                : QStringLiteral("section:") + p.section.toLower();
        const auto it = index.constFind(key);
        if (it != index.constEnd()) {
            groups[*it].append(p);
            continue;
        }
        index.insert(key, groups.size());
        groups.append({ p });
    }
    return groups;
}

} // namespace

// The order of the checks sets their priority: the first line becomes the headline of both the
// page and the JSON. The checks run from a stop, to the database or a stalled poll, the role, the
// printers, the set-aside jobs and the queues.
QList<StatusServer::Line> StatusServer::problems(const StatusBoard::Snapshot& s,
                                                 const QDateTime& now)
{
    QList<Line> lines;
    const auto bad = [&](const QString& text) { lines.append({ QStringLiteral("bad"), text }); };
    const auto warn = [&](const QString& text) { lines.append({ QStringLiteral("warn"), text }); };
    if (!s.stopped.isEmpty())
        bad(QStringLiteral("Printing stopped until someone starts it again: ") + s.stopped);
    // While the database is down, the stall check is skipped, because the database line already
    // says that nothing prints.
    if (!s.databaseUp)
        bad(QStringLiteral("Database not reachable since %1 — nothing prints")
                .arg(shortClock(s.databaseDownSince, s.today)));
    else if (s.pollIntervalMs > 0) {
        // Before the first tick ends, the time since the program's start is measured. A poll that
        // never ran is caught too.
        const QDateTime last = s.lastTickEnded.isValid() ? s.lastTickEnded : s.started;
        // Allows three intervals plus ten seconds. For example, a 5000 ms poll is reported after
        // 25 seconds without a tick.
        if (last.msecsTo(now) > 3 * qint64(s.pollIntervalMs) + 10000)
            bad(QStringLiteral("The print server has not looked for new work since %1 — "
                               "nothing prints")
                    .arg(clockText(last, s.today)));
    }
    // Unknown is warned of only while the database answers. Without the database, the role line of
    // the page already explains why this server cannot tell.
    if (s.role == StatusBoard::Role::Standby)
        warn(QStringLiteral("Standing by: printing is done by %1")
                 .arg(s.holder.isEmpty() ? QStringLiteral("another server") : s.holder));
    else if (s.role == StatusBoard::Role::Unknown && s.databaseUp)
        warn(QStringLiteral("Not printing yet: starting, and not yet sure that no other print "
                            "server is printing"));
    // Held counts are summed over every printer of a section. The state shown is that of the first
    // down printer in the group.
    for (const QList<StatusBoard::Printer>& group : bySection(s.printers)) {
        int tickets = 0, jobs = 0;
        const StatusBoard::Printer* down = nullptr;
        for (const StatusBoard::Printer& p : group) {
            tickets += p.heldTickets;
            jobs += p.heldJobs;
            if (p.state == QLatin1String("down") && !down)
                down = &p;
        }
        // A copy, so the summed counts can be written without touching the snapshot.
        StatusBoard::Printer held = down ? *down : group.constFirst();
        held.heldTickets = tickets;
        held.heldJobs = jobs;
        const QString waiting = heldText(held);
        // A down printer is bad even with nothing held. A printer that is up or not yet asked, but
        // still has held documents, is bad too, in the branch below.
        if (down)
            bad(QStringLiteral("%1: %2%3")
                    .arg(printerTitle(held), stateWords(held, s.today),
                         waiting.isEmpty() ? QString() : QStringLiteral(" — ") + waiting));
        else if (!waiting.isEmpty())
            bad(QStringLiteral("%1 does not take documents — %2").arg(printerTitle(held), waiting));
    }
    // Set-aside jobs are only a warning: their template is missing, and they are tried again
    // later.
    if (s.setAside > 0)
        warn(QStringLiteral("%1 set aside: the report's template is missing; tried again every "
                            "few minutes")
                 .arg(countText(s.setAside, "report job", "report jobs")));
    // Queues warn only past 60 seconds. For example, 3 orders with the oldest at 45 s add nothing,
    // while at 61 s they add "3 kitchen orders waiting, the oldest for 1 min 1 s".
    if (s.orders.waiting > 0 && s.orders.oldestAgeSeconds > 60)
        warn(QStringLiteral("%1 waiting, the oldest for %2")
                 .arg(countText(s.orders.waiting, "kitchen order", "kitchen orders"),
                      durationText(s.orders.oldestAgeSeconds)));
    if (s.jobs.waiting > 0 && s.jobs.oldestAgeSeconds > 60)
        warn(QStringLiteral("%1 waiting, the oldest for %2")
                 .arg(countText(s.jobs.waiting, "report job", "report jobs"),
                      durationText(s.jobs.oldestAgeSeconds)));
    return lines;
}

// Returns an empty string while healthy. Both the health probe and the JSON "unhealthy" field use
// it. It is stricter than problems(): the database counts only after 60 seconds down, and neither
// the role nor a down printer makes the server unhealthy.
QString StatusServer::unhealthy(const StatusBoard::Snapshot& s, const QDateTime& now)
{
    if (!s.stopped.isEmpty())
        return QStringLiteral("Printing stopped: ") + s.stopped;
    // With no valid time for the outage's start, the database alone never makes the server
    // unhealthy.
    if (!s.databaseUp && s.databaseDownSince.isValid() && s.databaseDownSince.secsTo(now) > 60)
        return QStringLiteral("Database not reachable since %1").arg(isoUtc(s.databaseDownSince));
    const QDateTime last = s.lastTickEnded.isValid() ? s.lastTickEnded : s.started;
    // Uses the same threshold as problems(), but is checked here even while the database is down.
    // A poll interval of 0 means unknown, and turns the check off.
    if (s.pollIntervalMs > 0 && last.msecsTo(now) > 3 * qint64(s.pollIntervalMs) + 10000)
        return QStringLiteral("The poll is stalled: no round finished since %1 (every %2 ms)")
            .arg(isoUtc(last))
            .arg(s.pollIntervalMs);
    return {};
}

// Renders the main page from a single snapshot: the headline and the problems, the role, the
// database, the queues, the printers grouped by section, today's counts, the last errors and a
// footer.
QByteArray StatusServer::html(const StatusBoard::Snapshot& s)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString h = pageStart(QStringLiteral("Zentaro print server"), true);
    h += QStringLiteral("<h1>Zentaro print server</h1>\n");
    const QList<Line> current = problems(s, now);
    // With no problems, the headline is a green "Printing normally". Otherwise it is the first
    // problem, with that problem's level as its class.
    const Line top = current.isEmpty()
        ? Line { QStringLiteral("ok"), QStringLiteral("Printing normally") }
        : current.constFirst();
    h += QStringLiteral("<p id=\"headline\" class=\"%1\">%2</p>\n").arg(top.level, esc(top.text));
    // A single problem is already the headline, so the list appears only when there are at least
    // two. Its first item then repeats the headline.
    if (current.size() > 1) {
        h += QStringLiteral("<h2>Problems now</h2>\n<ul id=\"problems\">\n");
        for (const Line& line : current)
            h += QStringLiteral("<li class=\"%1\">%2</li>\n").arg(line.level, esc(line.text));
        h += QStringLiteral("</ul>\n");
    }

    switch (s.role) {
    case StatusBoard::Role::Active:
        h += QStringLiteral("<p id=\"role\" class=\"ok\">This server prints: %1 (pid %2)</p>\n")
                 .arg(esc(s.host))
                 .arg(s.pid);
        break;
    case StatusBoard::Role::Standby:
        h += QStringLiteral("<p id=\"role\" class=\"warn\">Standing by: printing is done by %1; "
                            "this is %2 (pid %3)</p>\n")
                 .arg(esc(s.holder.isEmpty() ? QStringLiteral("another server") : s.holder),
                      esc(s.host))
                 .arg(s.pid);
        break;
    case StatusBoard::Role::Unknown:
        h += QStringLiteral("<p id=\"role\" class=\"warn\">%1 (this server: %2, pid %3)</p>\n")
                 .arg(s.databaseUp ? QStringLiteral("Not printing yet: making sure that no other "
                                                    "print server prints for this restaurant")
                                   : QStringLiteral("Not printing: without the database this "
                                                    "server cannot tell whether it may print"),
                      esc(s.host))
                 .arg(s.pid);
        break;
    }
    if (s.databaseUp)
        h += QStringLiteral("<p id=\"database\" class=\"ok\">Database connected</p>\n");
    else
        h += QStringLiteral("<p id=\"database\" class=\"bad\">Database not reachable since "
                            "%1</p>\n")
                 .arg(esc(clockText(s.databaseDownSince, s.today)));

    h += QStringLiteral("<h2>Waiting</h2>\n<ul>\n");
    const auto queueLine = [&](const char* id, const char* title, const StatusBoard::Queue& q) {
        h += QStringLiteral("<li id=\"%1\">%2: %3%4</li>\n")
                 .arg(QLatin1String(id), QLatin1String(title))
                 .arg(q.waiting)
                 .arg(q.waiting > 0
                          ? QStringLiteral(", the oldest for ") + durationText(q.oldestAgeSeconds)
                          : QString());
    };
    // The queue counts come from the database. While the database is down they are replaced by a
    // note, rather than showing the last counts as if they were current.
    if (s.databaseUp) {
        queueLine("orders", "Kitchen orders", s.orders);
        queueLine("jobs", "Report jobs", s.jobs);
    } else {
        h += QStringLiteral("<li class=\"muted\">Not known while the database does not "
                            "answer</li>\n");
    }
    h += QStringLiteral("</ul>\n<h2>Printers</h2>\n");
    if (s.printers.isEmpty())
        h += QStringLiteral("<p class=\"muted\">No printer known yet</p>\n");
    for (const QList<StatusBoard::Printer>& group : bySection(s.printers)) {
        const StatusBoard::Printer& first = group.constFirst();
        const QString title = first.section.isEmpty() ? first.name : first.section;
        h += QStringLiteral("<div class=\"printer\"><a href=\"%1\"><b>%2</b></a> ")
                 .arg(esc(sectionUrl(title)), esc(title));
        // Starts at the first printer of the group. The loop moves it to the last down printer it
        // meets, so any down printer outranks printers that are up.
        const StatusBoard::Printer* worst = &first;
        QStringList names;
        for (const StatusBoard::Printer& p : group) {
            if (p.state == QLatin1String("down"))
                worst = &p;
            // Takes the suite's names of the section, or the printer's own name when it has none.
            // Duplicates are dropped in any case, so the list shows each name once.
            for (const QString& name : p.names.isEmpty() ? QStringList { p.name } : p.names)
                if (!names.contains(name, Qt::CaseInsensitive))
                    names << name;
        }
        h += QStringLiteral("<span class=\"%1\">%2</span>")
                 .arg(QLatin1String(levelOf(*worst)), esc(stateWords(*worst, s.today)));
        // Only the first printer's target is shown. The .target class hides it on screens narrower
        // than 600 pixels.
        if (!first.target.isEmpty())
            h += QStringLiteral(" <span class=\"target muted\">%1</span>").arg(esc(first.target));
        h += QStringLiteral("<br><span class=\"muted\">%1</span>")
                 .arg(esc(names.join(QStringLiteral(", "))));
        // Failures are looked up by the exact printer name that keys byPrinter. A name that
        // differs only in case finds nothing.
        for (const StatusBoard::Printer& p : group) {
            const auto counts = s.byPrinter.constFind(p.name);
            if (counts != s.byPrinter.constEnd() && !counts->lastFailure.isEmpty())
                h += QStringLiteral("<br><span class=\"bad\">Last failure: %1</span>")
                         .arg(esc(counts->lastFailure));
        }
        h += QStringLiteral("</div>\n");
    }
    h += QStringLiteral("<h2>Printed today</h2>\n<p id=\"today\">");
    // A negative count means the archive has not been counted yet, not zero prints.
    if (s.jobsToday < 0)
        h += QStringLiteral("Not counted yet");
    else
        h += QStringLiteral("%1, %2").arg(
            countText(s.ordersToday, "kitchen order", "kitchen orders"),
            countText(s.jobsToday, "report job", "report jobs"));
    h += QStringLiteral("</p>\n<h2>Last errors</h2>\n");
    if (s.errors.isEmpty()) {
        h += QStringLiteral("<p class=\"muted\">None</p>\n");
    } else {
        h += QStringLiteral("<ul id=\"errors\">\n");
        // The board keeps the newest error last, so reverse iteration lists the newest first.
        for (auto it = s.errors.crbegin(); it != s.errors.crend(); ++it) {
            h += QStringLiteral("<li>%1").arg(esc(clockText(it->last, s.today)));
            if (it->count > 1)
                h += QStringLiteral(" (%1 times since %2)")
                         .arg(it->count)
                         .arg(esc(clockText(it->first, s.today)));
            h += QStringLiteral(": %1</li>\n").arg(esc(it->text));
        }
        h += QStringLiteral("</ul>\n");
    }
    h += QStringLiteral("<p class=\"muted\">Last poll %1 &middot; up %2 &middot; version "
                        "%3</p>\n</body></html>\n")
             .arg(esc(clockText(s.lastTick, s.today)), durationText(s.uptimeSeconds),
                  esc(s.version));
    return h.toUtf8();
}

// Builds the page of one section or printer name, matched in any case. It returns an empty array
// when neither a printer nor a document matches, and answer() turns that into a 404.
QByteArray StatusServer::printerPage(const StatusBoard::Snapshot& s, const QString& section,
                                     const Printers::PaperRoll* roll)
{
    QList<StatusBoard::Printer> printers;
    for (const StatusBoard::Printer& p : s.printers) {
        const QString title = p.section.isEmpty() ? p.name : p.section;
        if (title.compare(section, Qt::CaseInsensitive) == 0)
            printers.append(p);
    }
    // Documents are fetched with the text as requested, while printers were matched in any case. A
    // section's documents therefore appear only if the roll matches the same text.
    const QList<Printers::PaperRoll::Document> documents
        = roll ? roll->documents(section) : QList<Printers::PaperRoll::Document>();
    if (printers.isEmpty() && documents.isEmpty())
        return {};
    // The heading prefers the section as the board spells it, and falls back to the requested text
    // when only documents matched.
    const QString title = printers.isEmpty()
        ? section
        : (printers.constFirst().section.isEmpty() ? printers.constFirst().name
                                                   : printers.constFirst().section);
    QString h = pageStart(title + QStringLiteral(" — Zentaro"), true);
    h += QStringLiteral("<p><a href=\"/\">&larr; All printers</a></p>\n<h1>%1</h1>\n")
             .arg(esc(title));
    for (const StatusBoard::Printer& p : printers)
        h += QStringLiteral("<p>%1: <span class=\"%2\">%3</span></p>\n")
                 .arg(esc(p.name), QLatin1String(levelOf(p)), esc(stateWords(p, s.today)));
    h += QStringLiteral("<h2>Last documents</h2>\n");
    if (documents.isEmpty())
        h += QStringLiteral("<p class=\"muted\">None since the program started</p>\n");
    for (const Printers::PaperRoll::Document& d : documents) {
        QString outcome;
        switch (d.outcome) {
        case Printers::PaperRoll::Outcome::Taken:
            outcome = QStringLiteral("<span class=\"ok\">taken</span>");
            break;
        case Printers::PaperRoll::Outcome::Redirected:
            outcome = QStringLiteral("<span class=\"warn\">taken for [%1], which was down</span>")
                          .arg(esc(d.note));
            break;
        case Printers::PaperRoll::Outcome::Refused:
            outcome
                = QStringLiteral("<span class=\"bad\">not taken, held: %1</span>").arg(esc(d.note));
            break;
        }
        h += QStringLiteral("<div class=\"doc\"><p><b>%1</b> %2 &middot; %3</p>\n")
                 .arg(esc(clockText(d.at, s.today)), esc(d.title), outcome);
        // The image address has the form /paper/<section>/<serial>, the same form answer() routes
        // to the roll. It has no query, so keepingToken adds the token to it.
        if (!d.png.isEmpty())
            h += QStringLiteral("<img src=\"/paper/%1/%2\" width=\"%3\" height=\"%4\" "
                                "alt=\"%5\">\n")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(d.section)))
                     .arg(d.serial)
                     .arg(d.size.width())
                     .arg(d.size.height())
                     .arg(esc(d.title));
        else
            h += QStringLiteral("<pre>%1</pre>\n").arg(esc(d.text));
        h += QStringLiteral("</div>\n");
    }
    h += QStringLiteral("</body></html>\n");
    return h.toUtf8();
}

// Writes the same snapshot as indented JSON. Absent values become null: a printer's down_since,
// the last tick, and today's counts before the first count.
QByteArray StatusServer::json(const StatusBoard::Snapshot& s)
{
    const auto queue = [](const StatusBoard::Queue& q) {
        return QJsonObject { { QStringLiteral("waiting"), q.waiting },
                             { QStringLiteral("oldest_age_seconds"), q.oldestAgeSeconds } };
    };
    QJsonArray printers;
    for (const StatusBoard::Printer& p : s.printers)
        printers.append(QJsonObject {
            { QStringLiteral("name"), p.name },
            { QStringLiteral("section"), p.section },
            { QStringLiteral("target"), p.target },
            { QStringLiteral("state"), p.state },
            { QStringLiteral("reason"), p.reason },
            { QStringLiteral("down_since"),
              p.downSince.isValid() ? QJsonValue(isoUtc(p.downSince)) : QJsonValue() },
            { QStringLiteral("held_tickets"), p.heldTickets },
            { QStringLiteral("held_jobs"), p.heldJobs } });
    QJsonArray errors;
    for (auto it = s.errors.crbegin(); it != s.errors.crend(); ++it)
        errors.append(QJsonObject { { QStringLiteral("time"), isoUtc(it->last) },
                                    { QStringLiteral("first"), isoUtc(it->first) },
                                    { QStringLiteral("count"), it->count },
                                    { QStringLiteral("text"), it->text } });
    const QDateTime now = QDateTime::currentDateTime();
    const QList<Line> current = problems(s, now);
    QJsonArray problemList;
    for (const Line& line : current)
        problemList.append(QJsonObject { { QStringLiteral("level"), line.level },
                                         { QStringLiteral("text"), line.text } });
    // A negative count from the board, meaning not yet counted, becomes null rather than -1.
    const auto countOrNull = [](int n) { return n < 0 ? QJsonValue() : QJsonValue(n); };
    QJsonObject counts;
    for (auto it = s.byPrinter.cbegin(); it != s.byPrinter.cend(); ++it)
        counts.insert(it.key(),
                      QJsonObject { { QStringLiteral("jobs_printed"), it->jobsPrinted },
                                    { QStringLiteral("jobs_failed"), it->jobsFailed },
                                    { QStringLiteral("tickets_printed"), it->ticketsPrinted },
                                    { QStringLiteral("tickets_failed"), it->ticketsFailed },
                                    { QStringLiteral("last_failure"), it->lastFailure } });
    // The headline and the problems come from the same problems() call as the page, so the JSON
    // always shows what the page would.
    const QJsonObject root {
        { QStringLiteral("headline"),
          current.isEmpty() ? QStringLiteral("Printing normally") : current.constFirst().text },
        { QStringLiteral("problems"), problemList },
        { QStringLiteral("unhealthy"), unhealthy(s, now) },
        { QStringLiteral("role"), roleName(s.role) },
        { QStringLiteral("host"), s.host },
        { QStringLiteral("pid"), s.pid },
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
                        { QStringLiteral("jobs"), countOrNull(s.jobsToday) },
                        { QStringLiteral("orders"), countOrNull(s.ordersToday) } } },
        { QStringLiteral("by_printer"), counts },
        { QStringLiteral("errors"), errors },
        { QStringLiteral("last_tick"),
          s.lastTick.isValid() ? QJsonValue(isoUtc(s.lastTick)) : QJsonValue() },
        { QStringLiteral("uptime_seconds"), s.uptimeSeconds },
        { QStringLiteral("version"), s.version },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Writes the counters per printer, the tick histogram and the gauges in the text exposition
// format, with the HELP and TYPE lines of each family before its samples. A counter family has one
// sample per entry in byPrinter, and none while that map is empty.
QByteArray StatusServer::metrics(const StatusBoard::Snapshot& s)
{
    MetricsText m;
    struct Counter
    {
        const char* name;
        const char* help;
        // A pointer to member lets one loop write all four counter families from the same Counts
        // entries.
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
    // The board counts each bucket separately, but the format wants every bound to include all
    // faster ticks. For example, per-bucket counts of 4, 1, 0 and 2 give le 0.001 4, le 0.005 5,
    // le 0.01 5 and le 0.05 7.
    qint64 cumulative = 0;
    for (size_t i = 0; i < StatusBoard::kTickBuckets.size(); ++i) {
        cumulative += s.tickBuckets[i];
        m.sample(QStringLiteral("zentaro_tick_duration_seconds_bucket"),
                 label("le", number(StatusBoard::kTickBuckets[i])), QString::number(cumulative));
    }
    // The +Inf bucket is the total number of ticks. It includes ticks longer than 10 seconds,
    // which no finite bucket holds.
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
    // Only printers that are up or down get a sample. A printer not yet asked has no series,
    // rather than a 0 that would read as down.
    for (const StatusBoard::Printer& p : s.printers) {
        if (p.state == QLatin1String("up") || p.state == QLatin1String("down"))
            m.sample(QStringLiteral("zentaro_printer_up"), label("printer", p.name),
                     p.state == QLatin1String("up") ? QStringLiteral("1") : QStringLiteral("0"));
    }
    m.family("zentaro_database_up", "gauge", "1 when the database answered the last poll");
    m.sample(QStringLiteral("zentaro_database_up"), {},
             s.databaseUp ? QStringLiteral("1") : QStringLiteral("0"));
    m.family("zentaro_active", "gauge", "1 while this server holds the print lock and prints");
    m.sample(QStringLiteral("zentaro_active"), {},
             s.role == StatusBoard::Role::Active ? QStringLiteral("1") : QStringLiteral("0"));
    m.family("zentaro_standby", "gauge",
             "1 while this server stands by because another one holds the print lock");
    m.sample(QStringLiteral("zentaro_standby"), {},
             s.role == StatusBoard::Role::Standby ? QStringLiteral("1") : QStringLiteral("0"));
    m.family("zentaro_last_tick_timestamp_seconds", "gauge",
             "Unix time when the poll's last round ended (with an error or not); the program's "
             "start before the first");
    // Before the first tick ends, the program's start time stands in, so a stall can be measured
    // from the start.
    m.sample(QStringLiteral("zentaro_last_tick_timestamp_seconds"), {},
             number((s.lastTickEnded.isValid() ? s.lastTickEnded : s.started).toMSecsSinceEpoch()
                    / 1000.0));
    m.family("zentaro_poll_interval_seconds", "gauge", "The poll's configured interval");
    // Zero while the interval is unknown, and fractional for intervals that are not whole seconds:
    // 2500 ms gives 2.5.
    m.sample(QStringLiteral("zentaro_poll_interval_seconds"), {},
             number(s.pollIntervalMs / 1000.0));
    return m.bytes();
}
