#include "EscPosPrinter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace TestSupport {

namespace {

    // What one connection sent so far.
    struct Connection
    {
        QByteArray pending; // bytes not yet a whole command
        EscPosDocument document;
        QList<QByteArray> bandBits;
        QList<int> bandBytesPerRow;
        QList<int> bandRows;
    };

    QImage stackBands(const Connection& c)
    {
        int bytesPerRow = 0;
        int rows = 0;
        for (int i = 0; i < c.bandBits.size(); ++i) {
            bytesPerRow = std::max(bytesPerRow, c.bandBytesPerRow[i]);
            rows += c.bandRows[i];
        }
        QImage image(bytesPerRow * 8, rows, QImage::Format_Mono);
        image.setColorCount(2);
        image.setColor(0, qRgb(255, 255, 255));
        image.setColor(1, qRgb(0, 0, 0));
        image.fill(0);
        int y = 0;
        for (int i = 0; i < c.bandBits.size(); ++i) {
            const int bpr = c.bandBytesPerRow[i];
            for (int r = 0; r < c.bandRows[i]; ++r, ++y)
                memcpy(image.scanLine(y), c.bandBits[i].constData() + r * bpr, size_t(bpr));
        }
        return image;
    }

} // namespace

// Lives on the stand-in's thread: the listener, its sockets, and the parser.
class EscPosPrinter::Worker : public QObject
{
public:
    explicit Worker(EscPosPrinter* owner)
        : m_owner(owner)
    { }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                accept(socket);
        });
        if (!m_server->listen(QHostAddress::LocalHost))
            return 0;
        return m_server->serverPort();
    }

    bool listenAgain(quint16 port)
    {
        return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, port);
    }

    void shutdown()
    {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            it.key()->disconnect(this);
            it.key()->abort();
            it.key()->deleteLater();
        }
        m_connections.clear();
        if (m_server)
            m_server->close();
    }

private:
    void accept(QTcpSocket* socket)
    {
        m_connections.insert(socket, Connection {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            read(socket);
            Connection c = m_connections.take(socket);
            socket->deleteLater();
            if (c.document.bands > 0) {
                c.document.image = stackBands(c);
                m_owner->recordClosed(&c.document);
            } else {
                m_owner->recordClosed(nullptr);
            }
        });
    }

    void read(QTcpSocket* socket)
    {
        auto it = m_connections.find(socket);
        if (it == m_connections.end())
            return;
        const QByteArray bytes = socket->readAll();
        it->pending.append(bytes);
        it->document.raw.append(bytes);
        parse(socket, *it);
    }

    // Consumes every whole command at the front of pending; a command cut short waits for the
    // rest of its bytes.
    void parse(QTcpSocket* socket, Connection& c)
    {
        EscPosDocument& d = c.document;
        while (!c.pending.isEmpty()) {
            const QByteArray& p = c.pending;
            const auto at = [&p](int i) { return uchar(p[i]); };
            const int size = int(p.size());
            int used = 0; // 0: the command is not complete yet
            if (at(0) == 0x10) { // DLE EOT n
                if (size < 3)
                    break;
                used = 1;
                if (at(1) == 0x04) {
                    used = 3;
                    const int n = at(2);
                    ++d.statusQueries;
                    d.commands.append(QStringLiteral("status %1").arg(n));
                    const int answer = m_owner->answerStatus(n);
                    if (answer >= 0) {
                        socket->write(QByteArray(1, char(answer)));
                        socket->flush();
                    }
                } else {
                    ++d.unknownBytes;
                }
            } else if (at(0) == 0x1B) {
                if (size < 2)
                    break;
                const uchar op = at(1);
                if (op == '@') {
                    used = 2;
                    ++d.inits;
                    if (d.bands == 0)
                        d.startsWithInit = true;
                    d.commands.append(QStringLiteral("init"));
                } else if (op == 'd') {
                    if (size < 3)
                        break;
                    used = 3;
                    d.feedLines += at(2);
                    d.commands.append(QStringLiteral("feed %1").arg(at(2)));
                } else if (op == 'p') {
                    if (size < 5)
                        break;
                    used = 5;
                    const int m = at(2);
                    d.drawerPulses.append({ m == 1 || m == 49 ? 1 : 0, at(3) * 2, at(4) * 2 });
                    d.commands.append(QStringLiteral("drawer %1").arg(d.drawerPulses.last().pin));
                } else {
                    used = 1;
                    ++d.unknownBytes;
                }
            } else if (at(0) == 0x1D) {
                if (size < 2)
                    break;
                const uchar op = at(1);
                if (op == 'v') { // GS v 0 m xL xH yL yH d…
                    if (size < 8)
                        break;
                    const int bytesPerRow = at(4) | (at(5) << 8);
                    const int rows = at(6) | (at(7) << 8);
                    if (size < 8 + bytesPerRow * rows)
                        break;
                    used = 8 + bytesPerRow * rows;
                    c.bandBits.append(p.mid(8, bytesPerRow * rows));
                    c.bandBytesPerRow.append(bytesPerRow);
                    c.bandRows.append(rows);
                    ++d.bands;
                    d.maxBandRows = std::max(d.maxBandRows, rows);
                    d.commands.append(
                        QStringLiteral("raster %1x%2").arg(bytesPerRow * 8).arg(rows));
                } else if (op == 'V') { // GS V m, or GS V m n for 65 and 66
                    if (size < 3)
                        break;
                    const int m = at(2);
                    const bool withFeed = m == 65 || m == 66;
                    if (withFeed && size < 4)
                        break;
                    used = withFeed ? 4 : 3;
                    const bool partial = m == 1 || m == 49 || m == 66;
                    d.cut = partial ? EscPosDocument::Cut::Partial : EscPosDocument::Cut::Full;
                    ++d.cuts;
                    d.commands.append(partial ? QStringLiteral("cut partial")
                                              : QStringLiteral("cut full"));
                } else {
                    used = 1;
                    ++d.unknownBytes;
                }
            } else if (at(0) == 0x0A) {
                used = 1;
                ++d.feedLines;
                d.commands.append(QStringLiteral("feed 1"));
            } else {
                used = 1;
                ++d.unknownBytes;
            }
            c.pending.remove(0, used);
        }
    }

    EscPosPrinter* m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
};

EscPosPrinter::EscPosPrinter()
    : m_thread(std::make_unique<QThread>())
{
    m_worker = new Worker(this);
    m_worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

EscPosPrinter::~EscPosPrinter()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool EscPosPrinter::setListening(bool on)
{
    bool ok = true;
    QMetaObject::invokeMethod(
        m_worker,
        [this, on, &ok] { ok = on ? m_worker->listenAgain(m_port) : (m_worker->shutdown(), true); },
        Qt::BlockingQueuedConnection);
    return ok;
}

void EscPosPrinter::clear()
{
    QMutexLocker lock(&m_mutex);
    m_documents.clear();
    m_statusQueries = 0;
    m_closed = 0;
}

QString EscPosPrinter::target() const
{
    return QStringLiteral("escpos://127.0.0.1:%1").arg(m_port);
}

void EscPosPrinter::setPaperEnd(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_paperEnd = on;
}

void EscPosPrinter::setPaperNearEnd(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_paperNearEnd = on;
}

void EscPosPrinter::setCoverOpen(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_coverOpen = on;
}

void EscPosPrinter::setOffline(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_offline = on;
}

void EscPosPrinter::setCutterError(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_cutterError = on;
}

void EscPosPrinter::setSilent(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_silent = on;
}

void EscPosPrinter::setStatusByte(int n, int value)
{
    QMutexLocker lock(&m_mutex);
    if (n >= 1 && n <= 4)
        m_override[n] = value;
}

quint8 EscPosPrinter::statusByte(int n) const
{
    QMutexLocker lock(&m_mutex);
    if (n >= 1 && n <= 4 && m_override[n] >= 0)
        return quint8(m_override[n]);
    quint8 b = 0x12;
    const bool offline = m_offline || m_paperEnd || m_coverOpen || m_cutterError;
    switch (n) {
    case 1:
        if (offline)
            b |= 0x08;
        break;
    case 2:
        if (m_coverOpen)
            b |= 0x04;
        if (m_paperEnd)
            b |= 0x20;
        if (m_cutterError)
            b |= 0x40; // an error occurred
        break;
    case 3:
        if (m_cutterError)
            b |= 0x08;
        break;
    case 4:
        if (m_paperNearEnd)
            b |= 0x0C;
        if (m_paperEnd)
            b |= 0x60;
        break;
    default:
        break;
    }
    return b;
}

int EscPosPrinter::answerStatus(int n)
{
    {
        QMutexLocker lock(&m_mutex);
        ++m_statusQueries;
        if (m_silent)
            return -1;
    }
    m_changed.wakeAll();
    return statusByte(n);
}

void EscPosPrinter::recordClosed(const EscPosDocument* document)
{
    {
        QMutexLocker lock(&m_mutex);
        ++m_closed;
        if (document) {
            m_documents.append(*document);
            m_documents.last().closedAtMs = QDateTime::currentMSecsSinceEpoch();
        }
    }
    m_changed.wakeAll();
}

QList<EscPosDocument> EscPosPrinter::documents() const
{
    QMutexLocker lock(&m_mutex);
    return m_documents;
}

int EscPosPrinter::documentCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_documents.size());
}

int EscPosPrinter::statusQueries() const
{
    QMutexLocker lock(&m_mutex);
    return m_statusQueries;
}

int EscPosPrinter::closedConnections() const
{
    QMutexLocker lock(&m_mutex);
    return m_closed;
}

template<typename Pred> bool EscPosPrinter::waitFor(Pred pred, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (pred())
                return true;
            if (deadline.hasExpired())
                return false;
            m_changed.wait(&m_mutex, QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 5)));
            if (pred())
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool EscPosPrinter::waitForDocuments(int n, int timeoutMs) const
{
    return waitFor([this, n] { return m_documents.size() >= n; }, timeoutMs);
}

bool EscPosPrinter::waitForClosedConnections(int n, int timeoutMs) const
{
    return waitFor([this, n] { return m_closed >= n; }, timeoutMs);
}

} // namespace TestSupport
