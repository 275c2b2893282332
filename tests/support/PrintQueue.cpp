/*
 * Drives a CUPS queue through its command-line tools and collects what the queue sends to a local
 * TCP listener. create checks the scheduler, starts listening on a port the system chose and
 * registers the queue with that port as its socket device. Each connection's bytes are gathered
 * until it closes and are then appended to documents. The destructor cancels the queue's jobs and
 * then deletes the queue.
 */
#include "PrintQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>

namespace TestSupport {

namespace {

    // Runs a tool for up to 15 s; stdout and stderr are joined into out, and true needs a normal
    // exit with code 0.
    bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(15000))
            return false;
        if (out)
            *out = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

} // namespace

PrintQueue::PrintQueue()
{
    connect(&m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
            // Shared by both lambdas, so bytes read in pieces survive until the connection closes.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket,
                    [socket, buffer] { buffer->append(socket->readAll()); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                // Bytes that came with the close are read first; a connection that sent nothing
                // adds no document.
                buffer->append(socket->readAll());
                if (!buffer->isEmpty())
                    documents.append(*buffer);
                socket->deleteLater();
            });
        }
    });
}

PrintQueue::~PrintQueue()
{
    // Only a queue that create made is torn down: its jobs are cancelled before it is removed.
    if (!m_name.isEmpty()) {
        run(QStringLiteral("cancel"), { QStringLiteral("-a"), m_name });
        run(QStringLiteral("lpadmin"), { QStringLiteral("-x"), m_name });
    }
}

bool PrintQueue::cupsRunning()
{
    QByteArray out;
    run(QStringLiteral("lpstat"), { QStringLiteral("-r") }, &out);
    // The exit status is ignored; only the text counts, so an lpstat that cannot run reads as not
    // running.
    return out.contains("scheduler is running");
}

bool PrintQueue::create(const QString& name, QString* why)
{
    if (!cupsRunning()) {
        if (why)
            *why = QStringLiteral("cupsd is not running");
        return false;
    }
    // A second create reuses the listener and its port.
    if (!m_listener.isListening() && !m_listener.listen(QHostAddress::LocalHost)) {
        if (why)
            *why = m_listener.errorString();
        return false;
    }
    QByteArray out;
    if (!run(QStringLiteral("lpadmin"),
             { QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
               QStringLiteral("socket://127.0.0.1:%1").arg(m_listener.serverPort()) },
             &out)) {
        if (why)
            *why = QString::fromLocal8Bit(out);
        return false;
    }
    m_name = name;
    return true;
}

bool PrintQueue::setAccepting(bool accepting)
{
    return run(accepting ? QStringLiteral("cupsaccept") : QStringLiteral("cupsreject"), { m_name });
}

bool PrintQueue::waitForDocuments(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Documents only arrive through this thread's event loop, so it is run in slices of up to 50
    // ms.
    while (documents.size() < n && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return documents.size() >= n;
}

QString PrintQueue::pdfText(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open())
        return QString();
    file.write(pdf);
    // Flushed so that pdftotext, opening the file by name, reads the whole PDF.
    file.flush();
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            { QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-layout"),
              file.fileName(), QStringLiteral("-") });
    p.waitForFinished(30000);
    // NFKC folds compatibility characters, such as Arabic presentation forms, into their base
    // letters; if pdftotext did not finish in time, whatever it had written so far is returned.
    return QString::fromUtf8(p.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
}

} // namespace TestSupport
