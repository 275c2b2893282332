// The service manager's notifications: READY, WATCHDOG, STOPPING and STATUS on a notify socket of
// the test's own, the watchdog interval from the environment, and the real program under a
// watchdog: pings while it ticks, none while a tick hangs, pings again once the tick goes on.

#include "NotifySocket.h"
#include "TestSupport.h"
#include "app/ServiceNotify.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Sets an environment variable for the scope of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TCP port on 127.0.0.1 where nothing listens: the database is refused at once.
int closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("no free port");
    return server.serverPort();
}

} // namespace

class TestServiceNotify : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void messagesReachTheSocket_data();
    void messagesReachTheSocket();
    void watchdogInterval_data();
    void watchdogInterval();
    void timerPingsOnlyWhenNeededAndNotBusy();
    void programPingsUntilATickHangs_data();
    void programPingsUntilATickHangs();
};

void TestServiceNotify::initTestCase()
{
    if (!ServiceNotify::available())
        QSKIP("built without libsystemd: the notifications do nothing");
}

void TestServiceNotify::messagesReachTheSocket_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("ready") << 0 << QByteArray("READY=1");
    QTest::newRow("watchdog") << 1 << QByteArray("WATCHDOG=1");
    QTest::newRow("stopping") << 2 << QByteArray("STOPPING=1");
    QTest::newRow("status, one line")
        << 3 << QByteArray("STATUS=Standby \xe2\x80\x94 printing a b");
}

void TestServiceNotify::messagesReachTheSocket()
{
    QFETCH(int, call);
    QFETCH(QByteArray, message);
    NotifySocket socket;
    ScopedEnv env("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
    const std::function<void()> calls[]
        = { ServiceNotify::ready, ServiceNotify::watchdog, ServiceNotify::stopping,
            [] { ServiceNotify::status(QStringLiteral("Standby \u2014 printing a\nb")); } };
    calls[call]();
    QCOMPARE(socket.receive(5000), message);
    // Sent again: the variable stays for every later message.
    calls[call]();
    QCOMPARE(socket.receive(5000), message);
}

void TestServiceNotify::watchdogInterval_data()
{
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<int>("ms");
    const QByteArray own = QByteArray::number(qint64(::getpid()));
    QTest::newRow("not asked") << QByteArray() << QByteArray() << 0;
    QTest::newRow("30 s") << QByteArray("30000000") << QByteArray() << 30000;
    QTest::newRow("for this process") << QByteArray("2000000") << own << 2000;
    QTest::newRow("for another process") << QByteArray("2000000") << QByteArray("1") << 0;
    QTest::newRow("zero") << QByteArray("0") << QByteArray() << 0;
    QTest::newRow("not a number") << QByteArray("5s") << QByteArray() << 0;
    QTest::newRow("below a ms") << QByteArray("10") << QByteArray() << 1;
}

void TestServiceNotify::watchdogInterval()
{
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(int, ms);
    ScopedEnv a("WATCHDOG_USEC", usec);
    ScopedEnv b("WATCHDOG_PID", pid);
    QCOMPARE(ServiceNotify::watchdogIntervalMs(), ms);
}

void TestServiceNotify::timerPingsOnlyWhenNeededAndNotBusy()
{
    NotifySocket socket;
    ScopedEnv env("NOTIFY_SOCKET", QFile::encodeName(socket.path()));
    ScopedEnv usec("WATCHDOG_USEC", "200000");
    ScopedEnv pid("WATCHDOG_PID", QByteArray());
    QObject parent;
    // Ticks every 100 ms ping often enough by themselves.
    QCOMPARE(ServiceNotify::startWatchdogTimer(&parent, 100, [] { return false; }), nullptr);
    {
        ScopedEnv none("WATCHDOG_USEC", QByteArray());
        QCOMPARE(ServiceNotify::startWatchdogTimer(&parent, 60000, [] { return false; }), nullptr);
    }
    bool busy = true;
    QTimer* timer = ServiceNotify::startWatchdogTimer(&parent, 5000, [&busy] { return busy; });
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 100);
    QTest::qWait(500);
    QCOMPARE(socket.receive(0), QByteArray()); // a tick is on: no ping
    busy = false;
    bool pinged = false;
    QTRY_VERIFY_WITH_TIMEOUT(pinged = pinged || socket.receive(0) == "WATCHDOG=1", 5000);
}

void TestServiceNotify::programPingsUntilATickHangs_data()
{
    QTest::addColumn<int>("pollMs");
    QTest::addColumn<QByteArray>("watchdogUsec");
    // Pings come from the ends of ticks.
    QTest::newRow("ticks ping") << 250 << QByteArray("10000000");
    // The poll is slower than half the watchdog: the light timer pings between ticks (the first
    // tick is 10 s away, so the first pings can only come from it).
    QTest::newRow("timer pings between slow ticks") << 10000 << QByteArray("1000000");
}

void TestServiceNotify::programPingsUntilATickHangs()
{
    QFETCH(int, pollMs);
    QFETCH(QByteArray, watchdogUsec);
    NotifySocket socket;
    QTemporaryDir folder;
    const QString path = folder.path() + QLatin1Char('/');
    const QString program = path + QStringLiteral("zentaro");
    // The program finds its folder from its own path: a link would lead back to the build.
    if (::link(ZENTARO_BINARY, qPrintable(program)) != 0)
        QVERIFY(QFile::copy(QStringLiteral(ZENTARO_BINARY), program));
    QVERIFY(QFile::copy(sourceDir() + QStringLiteral("/suite-keys.ini"),
                        path + QStringLiteral("suite-keys.ini")));
    // The watchdog follows the ticks, not their outcome: a database that refuses will do.
    QFile config(path + QStringLiteral("config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[server]\r\nserver_name=127.0.0.1\r\nserver_port=%1\r\n"
                                "[monitor]\r\nunattended=1\r\npoll_interval=%2\r\n")
                     .arg(closedPort())
                     .arg(pollMs)
                     .toUtf8());
    config.close();
    const QString hangFile = socket.folder() + QStringLiteral("hang");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), socket.path());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QString::fromLatin1(watchdogUsec));
    environment.remove(QStringLiteral("WATCHDOG_PID"));
    environment.insert(QStringLiteral("ZENTARO_TEST_HANG_TICK"), hangFile);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(path);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(path + QStringLiteral("zentaro.out"));
    // The program goes with the test, also when the test crashes.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(program, {});
    QVERIFY(process.waitForStarted(10000));
    const auto output
        = [&] { return QString::fromLocal8Bit(readFile(path + QStringLiteral("zentaro.out"))); };

    QVERIFY2(socket.waitFor("READY=1", 30000), qPrintable(output()));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(socket.waitFor("WATCHDOG=1", 5000), qPrintable(output()));

    // A tick that hangs: the pings stop, though the poll would have ticked many times meanwhile.
    QFile hang(hangFile);
    QVERIFY(hang.open(QIODevice::WriteOnly));
    hang.close();
    QVERIFY(socket.waitForQuiet(1500, 20000));
    QCOMPARE(socket.receive(2000), QByteArray());
    QCOMPARE(process.state(), QProcess::Running);

    // The tick goes on: the pings come back.
    QVERIFY(QFile::remove(hangFile));
    QVERIFY(socket.waitFor("WATCHDOG=1", 10000));
    QVERIFY(socket.waitFor("WATCHDOG=1", 10000));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(socket.waitFor("STOPPING=1", 10000));
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServiceNotify)
#include "tst_service_notify.moc"
