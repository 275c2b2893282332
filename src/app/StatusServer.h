#pragma once

#include "app/StatusBoard.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <memory>

class QHttpServer;
class QThread;
namespace Printers {
class PaperRoll;
}

// Where the status page listens: "config.ini" of the program folder, section "status", key
// "listen": "off", or "host:port" ("[v6 address]:port"; the port alone means 127.0.0.1). When the
// key is missing or empty: 127.0.0.1:8631. A value that cannot be read is logged and the default
// is used, so a typing error never opens the page to the network.
// Beyond this machine (an address that is not loopback) the page asks for "token": without one set
// it listens on 127.0.0.1 at the same port instead, and the log says why. "metrics_open=1" leaves
// /metrics open to scrapers that have no token.
struct StatusListen
{
    bool enabled = true;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8631; // 0: a free port the system chooses
    QByteArray token; // empty: no token asked for
    bool metricsOpen = false;
};
StatusListen StatusListenConfigured(const QString& folder);

// Whether a page listening on address is reachable from other machines and so asks for a token:
// anything but a loopback address (0.0.0.0 and :: included).
bool StatusListenNeedsToken(const QHostAddress& address);

// The read-only status page over HTTP, served on a thread of its own from a StatusBoard, so a
// tick that waits on a dead database never holds it up. GET and HEAD only (anything else: 405):
// "/" a small HTML page for a phone, refreshed every 10 s, the most serious problem on top;
// "/printers/<section>" the last documents a printer was sent, as its paper shows them, and
// "/paper/<section>/<n>" their images (PNG); "/status.json" the page as JSON; "/metrics" the
// counters in Prometheus' text format 0.0.4; "/healthz" 200 while the server prints or stands by,
// 503 with the reason when it cannot print.
class StatusServer
{
public:
    // roll: the printers' last documents; null leaves the printers' pages empty.
    explicit StatusServer(const StatusBoard& board, const Printers::PaperRoll* roll = nullptr);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Asks every request but /healthz (and /metrics when metricsOpen) for the token, as
    // "Authorization: Bearer <token>" or "?token=<token>"; without it: 401. An empty token asks
    // for nothing. Takes effect at the next start().
    void requireToken(const QByteArray& token, bool metricsOpen = false);
    // Whether a request carries the token: its Authorization header (authorization, the header's
    // value) or its query's token (queryToken, decoded). Compared in constant time.
    static bool tokenAccepted(const QByteArray& token, const QByteArray& authorization,
                              const QByteArray& queryToken);

    // One request as the page reads it: the method, the path and the query as sent
    // (percent-encoded), and the Authorization header.
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QByteArray query;
        QByteArray authorization;
    };
    // What the page answers: the status code, the content type and the body. A HEAD request's
    // answer holds the body GET would get, whose length it sends in place of the body.
    struct Answer
    {
        int status = 200;
        QByteArray type;
        QByteArray body;
    };
    // The page's answer to a request, all of it but the connection: the paths, the token
    // (requireToken), GET and HEAD only. The board and the roll are read only for a path that
    // shows them.
    static Answer answer(const Request& request, const StatusBoard& board,
                         const Printers::PaperRoll* roll, const QByteArray& token,
                         bool metricsOpen);

    // Listens on address and port; false with the reason when it cannot (the port is taken).
    bool start(const QHostAddress& address, quint16 port, QString* why = nullptr);
    void stop();
    // The port it listens on; 0 when it does not.
    quint16 port() const { return m_port; }

    // The headline: the most serious current problem in plain words, or "Printing normally";
    // level is "ok", "warn" or "bad".
    struct Line
    {
        QString level;
        QString text;
    };
    // The current problems, the most serious first; empty while everything prints.
    static QList<Line> problems(const StatusBoard::Snapshot& status, const QDateTime& now);
    // Why the server cannot print (the database gone for more than a minute, the poll stalled,
    // printing stopped); empty while it prints or stands by.
    static QString unhealthy(const StatusBoard::Snapshot& status, const QDateTime& now);

    static QByteArray html(const StatusBoard::Snapshot& status);
    static QByteArray printerPage(const StatusBoard::Snapshot& status, const QString& section,
                                  const Printers::PaperRoll* roll);
    static QByteArray json(const StatusBoard::Snapshot& status);
    static QByteArray metrics(const StatusBoard::Snapshot& status);

private:
    const StatusBoard& m_board;
    const Printers::PaperRoll* m_roll;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread; the HTTP server is made and ended there
    QHttpServer* m_server = nullptr;
    quint16 m_port = 0;
    QByteArray m_token;
    bool m_metricsOpen = false;
};
