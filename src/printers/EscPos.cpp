/*
 * Builds the byte streams that ESC/POS printers receive and delivers them over a TCP socket or a
 * device file. encode and encodeText each produce one complete document: a reset, the raster bands
 * or text lines, then the shared ending from appendEnd. print and queryStatus both take the
 * per-printer lock from conversationWith, open a Channel picked by channelFor, and ask the status
 * through askStatus. print sends the document only when parseStatus shows the printer is up. Each
 * Channel hides whether it is a socket or a file descriptor behind blocking calls bounded by
 * timeouts.
 */
#include "printers/EscPos.h"

#include "printers/CodePage.h"
#include "report/engine/render/MonoRaster.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace EscPos {

namespace {

    constexpr int kMaxBandRows = 255; // small printer buffers take no more at once
    constexpr int kFeedLines = 4; // brings the last line past the cutter
    constexpr int kBeepLength = 3; // t of ESC B n t: 150 ms a sound on the models that count 50 ms
    // The size is given separately so that the literal's terminating nul is never sent.
    const char kStatusRequest[] = "\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04";
    constexpr int kStatusRequestSize = 12;

    // One conversation with a printer at a time in this process: the printer-health thread's
    // status question must not meet a document on its way, since many printers take one
    // connection at a time and would refuse or delay the other.
    std::unique_lock<std::mutex> conversationWith(const Printers::PrinterEntry& printer)
    {
        // guard protects only the map below; each printer's own mutex is what callers wait on.
        static std::mutex guard;
        // std::map never moves its nodes, so a mutex address taken here stays valid after later
        // insertions, and entries are never erased.
        static std::map<QString, std::mutex> printers;
        std::mutex* own = nullptr;
        {
            // The map lock is released before the printer's mutex is taken, so waiting on one busy
            // printer does not block lookups for other printers.
            const std::lock_guard lock(guard);
            // The key is the device path, or the lowercased host plus port, so "Printer" and
            // "printer" on port 9100 share one mutex under the key "printer:9100".
            own = &printers[printer.kind == Printers::TargetKind::EscPosDevice
                                ? printer.path
                                : printer.host.toLower() + QLatin1Char(':')
                                    + QString::number(printer.port)];
        }
        return std::unique_lock(*own);
    }

    QString targetName(const Printers::PrinterEntry& printer)
    {
        if (!printer.target.isEmpty())
            return printer.target;
        if (printer.kind == Printers::TargetKind::EscPosDevice)
            return QStringLiteral("escpos://") + printer.path;
        return QStringLiteral("escpos://%1:%2").arg(printer.host).arg(printer.port);
    }

    // One open connection to a printer, either kind, used blocking with timeouts (no event loop
    // needed, so the printer-health thread can use it).
    class Channel
    {
    public:
        virtual ~Channel() = default;
        // False with the reason in error.
        virtual bool open(int timeoutMs, QString* error) = 0;
        // Writes all of data; gives up when no byte could be written for timeoutMs.
        virtual bool write(const QByteArray& data, int timeoutMs, QString* error) = 0;
        // Reads until n bytes came or the deadline passed; returns what came.
        virtual QByteArray read(int n, QDeadlineTimer deadline) = 0;
        // Lets the last bytes go out and closes; false when they could not.
        virtual bool close(int timeoutMs, QString* error) = 0;
    };

    class NetworkChannel : public Channel
    {
    public:
        explicit NetworkChannel(const Printers::PrinterEntry& printer)
            : m_host(printer.host)
            , m_port(printer.port)
        { }

        // The connect wait is bounded by timeoutMs; on failure the socket is aborted so the
        // channel holds no half-open connection.
        bool open(int timeoutMs, QString* error) override
        {
            m_socket.connectToHost(m_host, m_port);
            if (m_socket.waitForConnected(timeoutMs))
                return true;
            switch (m_socket.error()) {
            case QAbstractSocket::ConnectionRefusedError:
                *error = QStringLiteral("connection refused");
                break;
            case QAbstractSocket::HostNotFoundError:
                *error = QStringLiteral("host not found");
                break;
            case QAbstractSocket::SocketTimeoutError:
                *error = QStringLiteral("no connection within %1 ms").arg(timeoutMs);
                break;
            default:
                *error = QStringLiteral("cannot connect (%1)").arg(m_socket.errorString());
                break;
            }
            m_socket.abort();
            return false;
        }

        bool write(const QByteArray& data, int timeoutMs, QString* error) override
        {
            // QTcpSocket::write only buffers the data; the loop below is what actually pushes the
            // bytes out without an event loop.
            if (m_socket.write(data) != data.size()) {
                *error = QStringLiteral("write failed (%1)").arg(m_socket.errorString());
                return false;
            }
            // Each waitForBytesWritten gets the full timeoutMs, so a slow but steady printer can
            // take longer than timeoutMs in total.
            while (m_socket.bytesToWrite() > 0) {
                if (!m_socket.waitForBytesWritten(timeoutMs)) {
                    *error = m_socket.error() == QAbstractSocket::SocketTimeoutError
                        ? QStringLiteral("the printer took no data for %1 ms").arg(timeoutMs)
                        : QStringLiteral("connection lost while sending (%1)")
                              .arg(m_socket.errorString());
                    return false;
                }
            }
            return true;
        }

        QByteArray read(int n, QDeadlineTimer deadline) override
        {
            QByteArray got;
            // It waits only when nothing is buffered, and every wait draws on the same deadline,
            // so a partial answer returns short instead of blocking.
            while (got.size() < n) {
                if (m_socket.bytesAvailable() == 0) {
                    const qint64 left = deadline.remainingTime();
                    if (left <= 0 || !m_socket.waitForReadyRead(int(left)))
                        break;
                }
                got += m_socket.read(n - got.size());
            }
            return got;
        }

        bool close(int timeoutMs, QString* error) override
        {
            // If the socket is already unconnected after disconnectFromHost, there is nothing to
            // wait for.
            m_socket.disconnectFromHost();
            if (m_socket.state() != QAbstractSocket::UnconnectedState
                && !m_socket.waitForDisconnected(timeoutMs)) {
                *error = QStringLiteral("the connection did not close within %1 ms").arg(timeoutMs);
                m_socket.abort();
                return false;
            }
            return true;
        }

    private:
        QString m_host;
        quint16 m_port;
        QTcpSocket m_socket;
    };

    class DeviceChannel : public Channel
    {
    public:
        explicit DeviceChannel(const Printers::PrinterEntry& printer)
            : m_path(printer.path)
        { }
        ~DeviceChannel() override
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }

        // The timeout is unused: open on a device file does not block here, and O_NONBLOCK leaves
        // all waiting to poll in write and read.
        bool open(int, QString* error) override
        {
            m_fd = ::open(QFile::encodeName(m_path).constData(),
                          O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (m_fd < 0) {
                *error = QStringLiteral("cannot open the device (%1)")
                             .arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            return true;
        }

        bool write(const QByteArray& data, int timeoutMs, QString* error) override
        {
            qsizetype done = 0;
            // A short write only advances done, so the loop resumes where the device stopped
            // accepting data.
            while (done < data.size()) {
                pollfd p { m_fd, POLLOUT, 0 };
                // The whole timeoutMs applies to each wait for writability, not to the whole
                // transfer.
                const int ready = ::poll(&p, 1, timeoutMs);
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready == 0) {
                    *error = QStringLiteral("the printer took no data for %1 ms").arg(timeoutMs);
                    return false;
                }
                // A poll error other than EINTR leads to n = -1, so the errno from poll is what
                // gets reported as the write failure.
                const ssize_t n = ready > 0
                    ? ::write(m_fd, data.constData() + done, size_t(data.size() - done))
                    : -1;
                if (n < 0) {
                    if (errno == EAGAIN || errno == EINTR)
                        continue;
                    *error = QStringLiteral("write failed (%1)")
                                 .arg(QString::fromLocal8Bit(strerror(errno)));
                    return false;
                }
                done += n;
            }
            return true;
        }

        QByteArray read(int n, QDeadlineTimer deadline) override
        {
            QByteArray got;
            char buffer[16];
            while (got.size() < n) {
                const qint64 left = deadline.remainingTime();
                if (left <= 0)
                    break;
                pollfd p { m_fd, POLLIN, 0 };
                const int ready = ::poll(&p, 1, int(left));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    break;
                const ssize_t r
                    = ::read(m_fd, buffer, std::min(sizeof buffer, size_t(n - got.size())));
                if (r < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (r <= 0)
                    break;
                got.append(buffer, r);
            }
            return got;
        }

        bool close(int timeoutMs, QString* error) override
        {
            // The printer class driver returns from close only when its buffer is out; a serial
            // line or pseudo terminal would drop what is still queued, so wait for it to drain
            // (bounded: tcdrain could wait forever on a printer that holds the line).
            if (::isatty(m_fd)) {
                const QDeadlineTimer deadline(timeoutMs);
                int queued = 0;
                // Polls the output queue every 2 ms until it is empty. If the ioctl fails, the
                // loop simply ends and close goes ahead.
                while (::ioctl(m_fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
                    if (deadline.hasExpired()) {
                        *error
                            = QStringLiteral("the printer took no data for %1 ms").arg(timeoutMs);
                        ::close(m_fd);
                        m_fd = -1;
                        return false;
                    }
                    ::usleep(2000);
                }
            }
            const int r = ::close(m_fd);
            m_fd = -1;
            // EINTR from close is treated as success, since the descriptor is released either way.
            if (r < 0 && errno != EINTR) {
                *error = QStringLiteral("closing the device failed (%1)")
                             .arg(QString::fromLocal8Bit(strerror(errno)));
                return false;
            }
            return true;
        }

    private:
        QString m_path;
        int m_fd = -1;
    };

    // Any kind other than EscPosDevice is treated as a network printer.
    std::unique_ptr<Channel> channelFor(const Printers::PrinterEntry& printer)
    {
        if (printer.kind == Printers::TargetKind::EscPosDevice)
            return std::make_unique<DeviceChannel>(printer);
        return std::make_unique<NetworkChannel>(printer);
    }

    Status askStatus(Channel& channel, int timeoutMs)
    {
        // One deadline covers both the write and the read, so the read gets only the time the
        // write left over.
        const QDeadlineTimer deadline(timeoutMs);
        Status status;
        QString error;
        if (!channel.write(QByteArray(kStatusRequest, kStatusRequestSize), timeoutMs, &error)) {
            status.failure = error;
            return status;
        }
        // Exactly four bytes are asked for, one answer per request; fewer than four makes
        // parseStatus report no answer.
        status = parseStatus(channel.read(4, deadline));
        // parseStatus may already have set a failure for bytes that are not a status; only silence
        // gets the timeout text.
        if (!status.answered && status.failure.isEmpty())
            status.failure
                = QStringLiteral("no answer to the status request within %1 ms").arg(timeoutMs);
        return status;
    }

    void appendBands(QByteArray* out, const ReportEngine::MonoImage& page, int bytesPerRow)
    {
        // For example, a 600-row page goes out as three bands of 255, 255 and 90 rows, each with
        // its own 8-byte header.
        for (int top = 0; top < page.height; top += kMaxBandRows) {
            const int rows = std::min(kMaxBandRows, page.height - top);
            // Width in bytes and the row count are little-endian 16-bit values; for example, 72
            // bytes per row gives 0x48 then 0x00.
            const char header[] = { 0x1D,
                                    'v',
                                    '0',
                                    0,
                                    char(bytesPerRow & 0xFF),
                                    char(bytesPerRow >> 8),
                                    char(rows & 0xFF),
                                    char(rows >> 8) };
            out->append(header, sizeof header);
            // When no columns are cut off, the band's rows are contiguous in page.bits and are
            // copied in one append. Otherwise each row is truncated to bytesPerRow on its own.
            if (bytesPerRow == page.bytesPerRow) {
                out->append(page.bits.constData() + qsizetype(top) * page.bytesPerRow,
                            qsizetype(rows) * bytesPerRow);
            } else {
                for (int y = top; y < top + rows; ++y)
                    out->append(page.bits.constData() + qsizetype(y) * page.bytesPerRow,
                                bytesPerRow);
            }
        }
    }

    // What follows every document: the feed, the cut, the buzzer (ESC B n t, the kitchen printers'
    // command) and the drawer pulse.
    void appendEnd(QByteArray* out, const Printers::PrinterEntry& printer)
    {
        // Feeds kFeedLines lines before the cut.
        out->append("\x1B\x64");
        out->append(char(kFeedLines));
        switch (printer.cut) {
        case Printers::Cut::Full:
            out->append("\x1D\x56\x41\x00", 4);
            break;
        case Printers::Cut::Partial:
            out->append("\x1D\x56\x42\x00", 4);
            break;
        case Printers::Cut::None:
            break;
        }
        if (printer.beep > 0) {
            // The beep count is capped at 9, so a configured 12 sounds 9 times.
            const char beep[] = { 0x1B, 'B', char(std::min(printer.beep, 9)), char(kBeepLength) };
            out->append(beep, sizeof beep);
        }
        // Only drawer 0 or 1 produces a pulse; any other value sends none.
        if (printer.drawer == 0 || printer.drawer == 1) {
            const char pulse[] = { 0x1B, 'p', char(printer.drawer), 25, char(250) };
            out->append(pulse, sizeof pulse);
        }
    }

} // namespace

QByteArray encode(const QList<ReportEngine::MonoImage>& pages,
                  const Printers::PrinterEntry& printer)
{
    QByteArray out;
    // The reserve is only a capacity hint: reset, feed, cut and pulse bytes plus each page's bits
    // and an 8-byte header per band. For a height that is a multiple of 255, it counts one band
    // too many.
    qsizetype size = 2 + 3 + 4 + 5;
    for (const auto& page : pages)
        size += page.bits.size() + 8 * (page.height / kMaxBandRows + 1);
    out.reserve(size);

    out.append("\x1B\x40", 2);
    // The printer width is rounded up to whole bytes: 576 dots give 72, and 380 dots give 48.
    const int printerBytes = (printer.width + 7) / 8;
    for (const auto& page : pages) {
        // Empty pages add nothing, not even a band header.
        if (page.height <= 0 || page.bytesPerRow <= 0)
            continue;
        // A page wider than the printer loses its right edge here rather than wrapping there.
        appendBands(&out, page, std::min(page.bytesPerRow, printerBytes));
    }
    appendEnd(&out, printer);
    return out;
}

QByteArray encodeText(const QList<QByteArray>& lines, const QList<bool>& red,
                      const Printers::PrinterEntry& printer)
{
    QByteArray out;
    qsizetype size = 2 + 3 + 4 + 5 + 4;
    for (const QByteArray& line : lines)
        size += line.size() + 1 + 6;
    out.reserve(size);
    out.append("\x1B\x40", 2);
    // An explicit select value takes precedence over the table lookup; a value outside 0..255,
    // such as the -1 for an unknown page, sends no ESC t, and the printer keeps its current table.
    const int select = printer.codePageSelect >= 0 ? printer.codePageSelect
                                                   : commonCodePageSelect(printer.codePage);
    if (select >= 0 && select <= 255) {
        const char table[] = { 0x1B, 't', char(select) };
        out.append(table, sizeof table);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A line is red only when the printer has red enabled and the red list reaches that index;
        // a shorter list leaves the remaining lines black.
        const bool inRed = printer.red && i < red.size() && red[i];
        if (inRed)
            out.append("\x1B\x72\x01", 3);
        out.append(lines[i]);
        out.append('\n');
        // The colour is switched back after the LF, so the whole printed line is red and the next
        // one starts black.
        if (inRed)
            out.append("\x1B\x72\x00", 3);
    }
    appendEnd(&out, printer);
    return out;
}

bool Status::down() const
{
    // No answer counts as down, so a printer that cannot be reached never receives the document.
    return !answered || offline || coverOpen || paperEnd || cutterError || unrecoverableError;
}

QString Status::reason() const
{
    // The failure text is used when there is one; otherwise the generic "no answer".
    if (!answered)
        return failure.isEmpty() ? QStringLiteral("no answer") : failure;
    QStringList causes;
    if (coverOpen)
        causes << QStringLiteral("cover open");
    if (paperEnd)
        causes << QStringLiteral("paper end");
    if (cutterError)
        causes << QStringLiteral("cutter error");
    if (unrecoverableError)
        causes << QStringLiteral("unrecoverable error");
    // A printer names itself offline for each cause above; alone it says no more than that.
    if (causes.isEmpty() && offline)
        causes << QStringLiteral("offline");
    return causes.join(QStringLiteral(", "));
}

Status parseStatus(const QByteArray& answers)
{
    Status status;
    // A short answer leaves answered false and failure empty; askStatus then supplies the timeout
    // text.
    if (answers.size() < 4)
        return status;
    // Every status byte has bits 1 and 4 set and bits 0 and 7 clear; anything else is not a
    // printer's status (another device on the port, or a reply out of step).
    for (int i = 0; i < 4; ++i) {
        if ((uchar(answers[i]) & 0x93) != 0x12) {
            status.failure = QStringLiteral("the answer to the status request is not an ESC/POS "
                                            "status (%1)")
                                 .arg(QString::fromLatin1(answers.left(4).toHex(' ')));
            return status;
        }
    }
    // n is the 1-based answer number, matching the request order 1 to 4.
    const auto bit = [&answers](int n, int mask) { return (uchar(answers[n - 1]) & mask) != 0; };
    status.answered = true;
    status.offline = bit(1, 0x08);
    status.coverOpen = bit(2, 0x04);
    // Paper end is taken from answer 2 or from either bit of the 0x60 mask in answer 4.
    status.paperEnd = bit(2, 0x20) || bit(4, 0x60);
    status.cutterError = bit(3, 0x08);
    status.unrecoverableError = bit(3, 0x20);
    status.paperNearEnd = bit(4, 0x0C);
    return status;
}

Status queryStatus(const Printers::PrinterEntry& printer, int timeoutMs)
{
    // The printer's lock is held until return, so a document printed at the same time waits for
    // this whole exchange.
    const auto conversation = conversationWith(printer);
    // This one deadline bounds open, the status exchange and close together.
    const QDeadlineTimer deadline(timeoutMs);
    auto channel = channelFor(printer);
    QString error;
    if (!channel->open(timeoutMs, &error)) {
        Status status;
        status.failure = error;
        return status;
    }
    // The remaining time is floored at 1 ms, so a deadline spent by open still gets a positive
    // timeout rather than zero or a negative value.
    const Status status = askStatus(*channel, int(std::max<qint64>(1, deadline.remainingTime())));
    // The result of close is ignored: the status is already known, and only that is returned.
    channel->close(std::max<qint64>(1, deadline.remainingTime()), &error);
    return status;
}

bool print(const Printers::PrinterEntry& printer, const QByteArray& document, QString* error,
           const Timeouts& timeouts)
{
    // error may be null; the function still returns false, and the reason is simply dropped.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = targetName(printer) + QStringLiteral(": ") + why;
        return false;
    };
    const auto conversation = conversationWith(printer);
    auto channel = channelFor(printer);
    QString why;
    if (!channel->open(timeouts.connectMs, &why))
        return fail(why);
    // The status is asked on the same connection the document will use, so no other conversation
    // can come between the check and the send.
    const Status status = askStatus(*channel, timeouts.statusMs);
    if (status.down()) {
        QString ignored;
        // The document is not sent; a failed close is ignored because the status reason is what
        // gets reported.
        channel->close(timeouts.statusMs, &ignored);
        return fail(status.reason());
    }
    // A close that cannot drain the device in time also fails the print, even if every byte was
    // written.
    if (!channel->write(document, timeouts.writeMs, &why)
        || !channel->close(timeouts.writeMs, &why))
        return fail(why);
    return true;
}

} // namespace EscPos
