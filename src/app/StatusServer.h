#pragma once

#include "app/StatusBoard.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <memory>

class QHttpServer;
class QThread;

// Where the status page listens: "config.ini" of the program folder, section "status", key
// "listen": "off", or "host:port" ("[v6 address]:port"; the port alone means 127.0.0.1). When the
// key is missing or empty: 127.0.0.1:8631. A value that cannot be read is logged and the default
// is used, so a typing error never opens the page to the network.
struct StatusListen
{
    bool enabled = true;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 8631; // 0: a free port the system chooses
};
StatusListen StatusListenConfigured(const QString& folder);

// The read-only status page over HTTP, served on a thread of its own from a StatusBoard, so a
// tick that waits on a dead database never holds it up. GET only (anything else: 405):
// "/" a small HTML page for a phone, refreshed every 10 s; "/status.json" the same as JSON;
// "/metrics" the counters in Prometheus' text format 0.0.4.
class StatusServer
{
public:
    explicit StatusServer(const StatusBoard& board);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens on address and port; false with the reason when it cannot (the port is taken).
    bool start(const QHostAddress& address, quint16 port, QString* why = nullptr);
    void stop();
    // The port it listens on; 0 when it does not.
    quint16 port() const { return m_port; }

    static QByteArray html(const StatusBoard::Snapshot& status);
    static QByteArray json(const StatusBoard::Snapshot& status);
    static QByteArray metrics(const StatusBoard::Snapshot& status);

private:
    const StatusBoard& m_board;
    std::unique_ptr<QThread> m_thread;
    QObject* m_context = nullptr; // lives on m_thread; the HTTP server is made and ended there
    QHttpServer* m_server = nullptr;
    quint16 m_port = 0;
};
