#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TMyConnection;

namespace TestSupport {

// A MariaDB server of the test's own on 127.0.0.1 and a free port, with its data in a temporary
// folder: it can be stopped, restarted, frozen and started late, which the shared test server must
// never be. It runs with the same strict SQL modes as the test server and has the test user.
class PrivateMariadb
{
public:
    // extraArgs are added to the server's command line (e.g. "--wait-timeout=1").
    explicit PrivateMariadb(QStringList extraArgs = {});
    ~PrivateMariadb();
    PrivateMariadb(const PrivateMariadb&) = delete;
    PrivateMariadb& operator=(const PrivateMariadb&) = delete;

    // Creates the data folder and the test user and leaves the server running; false with the
    // reason when mariadbd is missing or fails.
    bool install(QString* why);
    // Starts the server and waits until its port answers (the server's greeting arrives); false
    // with the reason.
    bool start(QString* why = nullptr);
    // Stops it the way a service manager does (SIGTERM) and waits until it has gone.
    void stop();
    // Stops it and starts it again.
    bool restart(QString* why = nullptr);
    // Stops and resumes the process (SIGSTOP / SIGCONT): a server that accepts connections but
    // answers nothing.
    void freeze();
    void thaw();
    bool running() const { return m_process.state() == QProcess::Running; }

    int port() const { return m_port; }
    // A connection to it configured the program's way, as the test user.
    std::unique_ptr<TMyConnection> connection(const QString& database = QString()) const;
    // The rows of a table, read on a session of its own.
    int count(const QString& table, const QString& database = QStringLiteral("db_config")) const;
    // Lines of a "config.ini" that reach it as the test user.
    QStringList configLines() const;

private:
    bool waitForGreeting(int timeoutMs, QString* why);

    QStringList m_extraArgs;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

} // namespace TestSupport

// Inside a test function: installs and starts the server; fails under CI (ZENTARO_CI set) and
// skips elsewhere when it cannot.
#define ZENTARO_INSTALL_MARIADB(server)                                                            \
    do {                                                                                           \
        QString whyNot;                                                                            \
        if (!(server).install(&whyNot)) {                                                          \
            if (!qEnvironmentVariableIsEmpty("ZENTARO_CI"))                                        \
                QFAIL(qPrintable(whyNot));                                                         \
            QSKIP(qPrintable(whyNot));                                                             \
        }                                                                                          \
    } while (false)
