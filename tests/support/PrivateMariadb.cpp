/*
 * Runs a MariaDB server owned by the test. install creates a data folder with mariadb-install-db,
 * picks a port, starts mariadbd and adds the test user through root on the Unix socket. start,
 * stop, freeze and thaw all act on one QProcess, whose output is appended to server.log in the
 * temporary folder. A server counts as ready only when its TCP port sends its greeting.
 * connection, count and configLines reach that port as the test user, the way the program does.
 */
#include "PrivateMariadb.h"

#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace TestSupport {

namespace {

    const QString kUser = QStringLiteral("zentaro");
    const QString kPassword = QStringLiteral("zentaro-private");

    // Searches PATH first, then /usr/sbin and /usr/bin; an empty string means the tool was not
    // found.
    QString tool(const char* name)
    {
        const QString found = QStandardPaths::findExecutable(QLatin1String(name));
        if (!found.isEmpty())
            return found;
        return QStandardPaths::findExecutable(
            QLatin1String(name), { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin") });
    }

    // The probe closes on return and frees the port for mariadbd to bind; a failed listen yields
    // 0.
    int freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // The installer and the server are told to run as the current user; when USER is unset, root
    // is used.
    QString userName()
    {
        const QByteArray user = qgetenv("USER");
        return user.isEmpty() ? QStringLiteral("root") : QString::fromLocal8Bit(user);
    }

} // namespace

PrivateMariadb::PrivateMariadb(QStringList extraArgs)
    : m_extraArgs(std::move(extraArgs))
    , m_dir(QStringLiteral("/tmp/zentaro-private-XXXXXX"))
{
    // Merged channels put the server's errors into the same server.log that waitForGreeting names
    // when the server ends.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The server goes with the test, also when the test crashes.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Appending keeps the output of earlier runs across restarts.
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")),
                                    QIODevice::Append);
}

PrivateMariadb::~PrivateMariadb()
{
    stop();
}

bool PrivateMariadb::install(QString* why)
{
    const QString installer = tool("mariadb-install-db");
    if (installer.isEmpty() || tool("mariadbd").isEmpty()) {
        if (why)
            *why = QStringLiteral("mariadbd or mariadb-install-db is not installed");
        return false;
    }
    QProcess setup;
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(installer,
                { QStringLiteral("--no-defaults"), QStringLiteral("--user=") + userName(),
                  QStringLiteral("--datadir=") + m_dir.filePath(QStringLiteral("data")),
                  QStringLiteral("--auth-root-authentication-method=normal"),
                  QStringLiteral("--skip-test-db") });
    // A timeout and a nonzero exit both fail, with the installer's output as the reason.
    if (!setup.waitForFinished(120000) || setup.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("mariadb-install-db failed: ")
                + QString::fromLocal8Bit(setup.readAll());
        return false;
    }
    // The port is chosen once here, so later restarts bind the same port.
    m_port = freePort();
    if (!start(why))
        return false;
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(tool("mariadb"),
                 { QStringLiteral("--no-defaults"),
                   QStringLiteral("--socket=") + m_dir.filePath(QStringLiteral("mysqld.sock")),
                   QStringLiteral("-uroot"), QStringLiteral("-e"),
                   QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2';"
                                  " GRANT ALL PRIVILEGES ON *.* TO '%1'@'127.0.0.1';")
                       .arg(kUser, kPassword) });
    if (!client.waitForFinished(30000) || client.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("cannot create the test user: ")
                + QString::fromLocal8Bit(client.readAll());
        return false;
    }
    return true;
}

bool PrivateMariadb::start(QString* why)
{
    // On a server that is already running, start does nothing and reports success.
    if (running())
        return true;
    QStringList args { QStringLiteral("--no-defaults"),
                       QStringLiteral("--user=") + userName(),
                       QStringLiteral("--datadir=") + m_dir.filePath(QStringLiteral("data")),
                       QStringLiteral("--socket=") + m_dir.filePath(QStringLiteral("mysqld.sock")),
                       QStringLiteral("--port=%1").arg(m_port),
                       QStringLiteral("--bind-address=127.0.0.1"),
                       QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("mysqld.pid")),
                       QStringLiteral("--skip-name-resolve"),
                       QStringLiteral("--character-set-server=utf8mb4"),
                       QStringLiteral("--collation-server=utf8mb4_general_ci"),
                       QStringLiteral("--skip-log-bin"),
                       QStringLiteral("--innodb-buffer-pool-size=16M"),
                       QStringLiteral("--sql-mode=ONLY_FULL_GROUP_BY,STRICT_ALL_TABLES") };
    // The caller's extra arguments are appended after the fixed options.
    m_process.start(tool("mariadbd"), args + m_extraArgs);
    if (!m_process.waitForStarted(10000)) {
        if (why)
            *why = QStringLiteral("mariadbd did not start: ") + m_process.errorString();
        return false;
    }
    return waitForGreeting(60000, why);
}

bool PrivateMariadb::waitForGreeting(int timeoutMs, QString* why)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A server that has exited ends the wait at once instead of being probed until the
        // deadline.
        if (!running()) {
            if (why)
                *why = QStringLiteral("mariadbd ended; see %1")
                           .arg(m_dir.filePath(QStringLiteral("server.log")));
            return false;
        }
        // The server greets every new connection first: its port answers.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        // One attempt can take up to 3 s, so the loop can run past timeoutMs by that much.
        if (probe.waitForConnected(1000) && probe.waitForReadyRead(2000)
            && probe.bytesAvailable() > 0)
            return true;
        QThread::msleep(10);
    }
    if (why)
        *why = QStringLiteral("mariadbd did not answer within %1 ms").arg(timeoutMs);
    return false;
}

void PrivateMariadb::stop()
{
    if (!running())
        return;
    // A stopped process cannot act on SIGTERM, so it is resumed first.
    thaw();
    m_process.terminate();
    // A minute is allowed for an orderly shutdown; after that SIGKILL ends it.
    if (!m_process.waitForFinished(60000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool PrivateMariadb::restart(QString* why)
{
    stop();
    return start(why);
}

void PrivateMariadb::freeze()
{
    if (!running())
        return;
    const qint64 pid = m_process.processId();
    ::kill(pid_t(pid), SIGSTOP);
    // The signal reaches each thread on its own; wait until every one of them has stopped, so
    // that no statement sent from now on is answered.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        bool stopped = true;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        // Each directory under task is one thread of the process.
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // the thread ended
            // "pid (name) S ...": the state follows the name's closing parenthesis.
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            // For "1234 (mariadbd) T ...", close points at ')', close + 1 is the space and close +
            // 2 is 'T'; a line that is too short counts as stopped.
            const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'T';
            // 'T' is stopped by a signal and 't' is stopped under tracing; any other state keeps
            // the loop waiting.
            if (state != 'T' && state != 't')
                stopped = false;
        }
        // When 5 s pass first, freeze returns even if some threads are still running.
        if (stopped)
            return;
        QThread::msleep(1);
    }
}

void PrivateMariadb::thaw()
{
    // Resumes every thread that freeze stopped; a process that is not running gets no signal.
    if (running())
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

std::unique_ptr<TMyConnection> PrivateMariadb::connection(const QString& database) const
{
    auto connection = std::make_unique<TMyConnection>();
    SeTMyConnectionConfig(connection.get(), QStringLiteral("127.0.0.1"), kUser, kPassword, m_port,
                          true, true);
    // The default empty name is passed on as it is.
    connection->SetDatabase(database);
    return connection;
}

int PrivateMariadb::count(const QString& table, const QString& database) const
{
    const auto session = connection(database);
    TMyQuery q;
    q.Connection = session.get();
    // The table name goes into the SQL as written, so it may carry a database prefix.
    q.SQL << QStringLiteral("SELECT COUNT(*) FROM ") + table;
    q.Open();
    // The query returns a single row, and its first field is the count.
    return q.Fields(0)->AsInteger();
}

QStringList PrivateMariadb::configLines() const
{
    // The password is written encrypted with the keys from LoadEncryptKeys, not in plain text.
    return { QStringLiteral("server_name=127.0.0.1"), QStringLiteral("server_port=%1").arg(m_port),
             QStringLiteral("server_user=") + kUser,
             QStringLiteral("server_pass=") + Encrypt(kPassword, LoadEncryptKeys()) };
}

} // namespace TestSupport
