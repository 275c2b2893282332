/*
 * Emulates an ESC/POS receipt printer on a localhost TCP port for tests. A Worker on its own
 * thread owns the listener and sockets, parses each connection's bytes into an EscPosDocument
 * (command log, decoded text lines, raster bands, cuts, beeps, drawer pulses) and, when the peer
 * disconnects, hands it to the owning EscPosPrinter. The owner keeps documents, counters, fault
 * flags and status overrides under one mutex. The worker reaches it through answerStatus and
 * recordClosed, which wake the condition that waitFor polls from the test thread. The constructor
 * blocks until the port is known; the destructor blocks until every socket is closed before
 * stopping the thread.
 */
#include "EscPosPrinter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <utility>

namespace TestSupport {

namespace {

    // What one connection sent so far.
    struct Connection
    {
        QByteArray pending; // bytes not yet a whole command
        EscPosDocument document;
        // The three band lists run in parallel: entry i holds one GS v raster's bits, its bytes
        // per row and its row count.
        QList<QByteArray> bandBits;
        QList<int> bandBytesPerRow;
        QList<int> bandRows;
        QByteArray line; // text since the last LF
        bool lineRed = false; // ESC r 1 was on when the line's first character came
        // The current ESC r state; lineRed keeps its value at the first character of the line
        // being built.
        bool red = false;
        bool text = false; // ESC t or a character came: LF ends a line of text
    };

    // Code page 864 from 0x80 to 0xFF; 0xFFFD where the page has no character.
    constexpr char16_t kCodePage864[128] = {
        0x00B0, 0x00B7, 0x2219, 0x221A, 0x2592, 0x2500, 0x2502, 0x253C, 0x2524, 0x252C, 0x251C,
        0x2534, 0x2510, 0x250C, 0x2514, 0x2518, 0x03B2, 0x221E, 0x03C6, 0x00B1, 0x00BD, 0x00BC,
        0x2248, 0x00AB, 0x00BB, 0xFEF7, 0xFEF8, 0xFFFD, 0xFFFD, 0xFEFB, 0xFEFC, 0xFFFD, 0x00A0,
        0x00AD, 0xFE82, 0x00A3, 0x00A4, 0xFE84, 0xFFFD, 0xFFFD, 0xFE8E, 0xFE8F, 0xFE95, 0xFE99,
        0x060C, 0xFE9D, 0xFEA1, 0xFEA5, 0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666,
        0x0667, 0x0668, 0x0669, 0xFED1, 0x061B, 0xFEB1, 0xFEB5, 0xFEB9, 0x061F, 0x00A2, 0xFE80,
        0xFE81, 0xFE83, 0xFE85, 0xFECA, 0xFE8B, 0xFE8D, 0xFE91, 0xFE93, 0xFE97, 0xFE9B, 0xFE9F,
        0xFEA3, 0xFEA7, 0xFEA9, 0xFEAB, 0xFEAD, 0xFEAF, 0xFEB3, 0xFEB7, 0xFEBB, 0xFEBF, 0xFEC1,
        0xFEC5, 0xFECB, 0xFECF, 0x00A6, 0x00AC, 0x00F7, 0x00D7, 0xFEC9, 0x0640, 0xFED3, 0xFED7,
        0xFEDB, 0xFEDF, 0xFEE3, 0xFEE7, 0xFEEB, 0xFEED, 0xFEEF, 0xFEF3, 0xFEBD, 0xFECC, 0xFECE,
        0xFECD, 0xFEE1, 0xFE7D, 0x0651, 0xFEE5, 0xFEE9, 0xFEEC, 0xFEF0, 0xFEF2, 0xFED0, 0xFED5,
        0xFEF5, 0xFEF6, 0xFEDD, 0xFED9, 0xFEF1, 0x25A0, 0xFFFD,
    };

    bool isArabic(QChar c)
    {
        // Arabic block letters and presentation forms, leaving out the Arabic-Indic digits so they
        // are treated like numbers and not letters.
        const char16_t u = c.unicode();
        return (u >= 0x0600 && u <= 0x06FF && !(u >= 0x0660 && u <= 0x0669))
            || (u >= 0xFB50 && u <= 0xFEFC);
    }

    bool isDigit(QChar c)
    {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c.unicode() >= 0x0660 && c.unicode() <= 0x0669);
    }

    // The bytes as Unicode in the code page ESC t n chose: 864 (Epson's 37, others' 22) by its
    // table, anything else as Latin-1.
    QString decodeLine(const QByteArray& bytes, int codeTable)
    {
        if (codeTable == 37 || codeTable == 22)
            return decodeCodePage864(bytes);
        return QString::fromLatin1(bytes);
    }

    QImage stackBands(const Connection& c)
    {
        // The image is as wide as the widest band and as tall as all bands together; two 48-byte
        // by 24-row bands give 384 by 48 pixels.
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
        // Index 0 is white, so a band narrower than the widest leaves the rest of its rows blank.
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

QString decodeCodePage864(const QByteArray& bytes)
{
    QString out;
    // One output character per byte: bytes below 0x80 keep their code, the rest go through the
    // table.
    out.reserve(bytes.size());
    for (char b : bytes) {
        const uchar u = uchar(b);
        out.append(u < 0x80 ? QChar(u) : QChar(kCodePage864[u - 0x80]));
    }
    return out;
}

// Reverses each Arabic run into logical order, then turns each number inside it back so digits
// keep their order; visual "ب 12 ا" becomes "ا 12 ب". Text after the run's last Arabic letter
// stays where it is. NFKC at the end folds presentation forms into base letters so tests can
// compare plain text.
QString logicalFromVisual(const QString& visual)
{
    QString line = visual;
    for (qsizetype i = 0; i < line.size();) {
        if (!isArabic(line[i])) {
            ++i;
            continue;
        }
        // A run: Arabic letters and what lies between them (blanks, punctuation, numbers), up to
        // the last Arabic letter before a Latin letter or the end.
        qsizetype end = i + 1;
        for (qsizetype j = i + 1; j < line.size(); ++j) {
            if (isArabic(line[j]))
                end = j + 1;
            else if (line[j].isLetter())
                break;
        }
        std::reverse(line.begin() + i, line.begin() + end);
        for (qsizetype k = i; k < end;) {
            if (!isDigit(line[k])) {
                ++k;
                continue;
            }
            qsizetype e = k;
            while (e < end && (isDigit(line[e]) || line[e] == QLatin1Char('.')))
                ++e;
            std::reverse(line.begin() + k, line.begin() + e);
            k = e;
        }
        i = end;
    }
    return line.normalized(QString::NormalizationForm_KC);
}

// Lives on the stand-in's thread: the listener, its sockets, and the parser.
class EscPosPrinter::Worker : public QObject
{
public:
    explicit Worker(EscPosPrinter* owner)
        : m_owner(owner)
    { }

    // Returns 0 when the listen fails, which callers see as the port.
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
        // Reuses the first port so target() stays valid after listening is switched off and on.
        return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, port);
    }

    void shutdown()
    {
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
            // Cutting the signals first keeps the disconnected handler from running, so aborted
            // connections are neither counted as closed nor recorded as documents.
            it.key()->disconnect(this);
            it.key()->abort();
            it.key()->deleteLater();
        }
        m_connections.clear();
        // The server is closed but kept, so listenAgain can reopen it.
        if (m_server)
            m_server->close();
    }

private:
    void accept(QTcpSocket* socket)
    {
        m_connections.insert(socket, Connection {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Reads bytes that came with the close before the connection's state is taken out of
            // the map.
            read(socket);
            Connection c = m_connections.take(socket);
            socket->deleteLater();
            if (!c.line.isEmpty())
                endLine(c);
            // Only raster bands or text lines make a document; a connection that sent only status
            // queries, init or a cut is still counted as closed, with nullptr.
            if (c.document.bands > 0 || !c.document.rawLines.isEmpty()) {
                if (c.document.bands > 0)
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
        // raw keeps every byte received, including bytes the parser could not read.
        it->document.raw.append(bytes);
        parse(socket, *it);
    }

    void endLine(Connection& c)
    {
        EscPosDocument& d = c.document;
        // The command log points at the line by its index in rawLines; lines and redLines share
        // that index.
        d.commands.append(QStringLiteral("line %1").arg(d.rawLines.size()));
        d.rawLines.append(c.line);
        d.lines.append(logicalFromVisual(decodeLine(c.line, d.codeTable)));
        d.redLines.append(c.lineRed);
        c.line.clear();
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
            // Three bytes are needed even when the second is not EOT; in that case only the DLE is
            // consumed and counted as unknown.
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
                    // A negative answer means the printer is set silent, so no byte is written
                    // back.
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
                    // Records only an init that arrives before any raster band.
                    if (d.bands == 0)
                        d.startsWithInit = true;
                    d.commands.append(QStringLiteral("init"));
                } else if (op == 'd') {
                    if (size < 3)
                        break;
                    used = 3;
                    d.feedLines += at(2);
                    d.commands.append(QStringLiteral("feed %1").arg(at(2)));
                } else if (op == 't' || op == 'r') {
                    if (size < 3)
                        break;
                    used = 3;
                    if (op == 't') {
                        d.codeTable = at(2);
                        c.text = true;
                        d.commands.append(QStringLiteral("codetable %1").arg(at(2)));
                    } else {
                        c.red = (at(2) & 1) != 0;
                        d.commands.append(QStringLiteral("red %1").arg(int(c.red)));
                    }
                } else if (op == 'B') {
                    if (size < 4)
                        break;
                    used = 4;
                    d.beeps.append({ at(2), at(3) });
                    d.commands.append(QStringLiteral("beep %1 %2").arg(at(2)).arg(at(3)));
                } else if (op == 'p') {
                    if (size < 5)
                        break;
                    used = 5;
                    const int m = at(2);
                    // Pin 1 for m of 1 or 49 (the character '1'), otherwise pin 0; the two timing
                    // bytes are stored doubled.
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
                    // Little-endian sizes; xL=48, xH=0, yL=24, yH=0 gives 48 bytes per row and 24
                    // rows, so the command needs 8 + 1152 = 1160 bytes and is logged "raster
                    // 384x24".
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
                    // Only modes 65 and 66 carry the extra n byte; modes 1, 49 and 66 are partial
                    // cuts, every other mode is full.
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
                // Once text mode is on, each LF ends a line, even an empty one; before that it is
                // logged as a plain feed.
                if (c.text)
                    endLine(c);
                else
                    d.commands.append(QStringLiteral("feed 1"));
            } else if (at(0) >= 0x20 && at(0) != 0x7F) {
                used = 1;
                // A line takes its colour from the red state at its first character, not at its
                // LF.
                if (c.line.isEmpty())
                    c.lineRed = c.red;
                c.line.append(char(at(0)));
                c.text = true;
            } else {
                used = 1;
                ++d.unknownBytes;
            }
            // Runs after every branch that did not break, so a command cut short stays whole at
            // the front of pending until more bytes come.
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
    // The worker gets no parent so it can move threads; the thread's finished signal deletes it
    // there.
    m_worker = new Worker(this);
    m_worker->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // Blocking means m_port is set before the constructor returns, or is 0 if the listen failed.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

EscPosPrinter::~EscPosPrinter()
{
    // Sockets live on the worker's thread, so they are closed there and the call waits for it
    // before the thread stops.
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
    // Resets only what was recorded; fault flags and status overrides stay as set.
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
    // A negative value drops the override again; n outside 1 to 4 is ignored.
    if (n >= 1 && n <= 4)
        m_override[n] = value;
}

quint8 EscPosPrinter::statusByte(int n) const
{
    QMutexLocker lock(&m_mutex);
    // An override wins over every fault flag.
    if (n >= 1 && n <= 4 && m_override[n] >= 0)
        return quint8(m_override[n]);
    quint8 b = 0x12;
    // Byte 1's offline bit follows any of these faults; with paper end alone the bytes read 0x1A,
    // 0x32, 0x12 and 0x72 for n 1 to 4.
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
        // Counted even when silent, but only an answered query wakes waiters.
        ++m_statusQueries;
        if (m_silent)
            return -1;
    }
    // The lock is released before statusByte, which takes the same mutex itself.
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
            // Each stored copy is stamped with the time it was recorded.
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

QList<EscPosDocument> EscPosPrinter::takeDocuments()
{
    QMutexLocker lock(&m_mutex);
    // Leaves the list empty, so the next waitForDocuments counts only documents closed after this
    // call.
    return std::exchange(m_documents, {});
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
            // Waits in slices of at most 5 ms and runs the calling thread's events between them,
            // so work that needs the caller's event loop keeps moving while it waits.
            m_changed.wait(&m_mutex, QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 5)));
            if (pred())
                return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

bool EscPosPrinter::waitForDocuments(int n, int timeoutMs) const
{
    // The predicate runs under m_mutex inside waitFor, so it may read the shared fields directly.
    return waitFor([this, n] { return m_documents.size() >= n; }, timeoutMs);
}

bool EscPosPrinter::waitForClosedConnections(int n, int timeoutMs) const
{
    return waitFor([this, n] { return m_closed >= n; }, timeoutMs);
}

} // namespace TestSupport
