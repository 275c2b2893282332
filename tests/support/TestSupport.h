#pragma once

#include "util/MessageDialog.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>

class TMyConnection;

namespace TestSupport {

// Answers message boxes by script and remembers every request, so tests can check what the
// operator would have seen.
class ScriptedPresenter : public MessageDialog::Presenter
{
public:
    ScriptedPresenter();
    ~ScriptedPresenter() override;
    MessageDialog::Button present(const MessageDialog::Request& request) override;

    // Answers given in order; when none is left the request's default button is taken.
    std::deque<MessageDialog::Button> answers;
    QList<MessageDialog::Request> requests;

private:
    MessageDialog::Presenter* m_previous;
};

// The folder of the shared fixtures (real templates written by others).
QString sharedDir();

// Address of the MariaDB server the test command started.
struct MysqlServer
{
    QString host;
    int port = 0;
    QString user;
    QString password;
};

// The test server from the environment; nullopt when it is not set. Tests that need it call
// QSKIP outside CI and QFAIL under CI (ZENTARO_CI set), through requireMysql().
bool mysqlAvailable();
MysqlServer mysqlServer();

// A program folder of the test's own: the shared keys file, optionally a "config.ini" and the
// mode folders; InitGlobals() points the process at it. Removed with the object.
class ProgramFolder
{
public:
    enum Mode { Network, Embedded, Sqlite };
    explicit ProgramFolder(Mode mode = Network);
    QString path() const; // with a trailing delimiter
    // Writes "config.ini" with section "server" and the given lines ("key=value"). The status
    // page is off ("[status] listen=off") unless the lines have a section "status": tests run
    // side by side and must not meet on its fixed port.
    void writeConfig(const QStringList& lines) const;
    // A "config.ini" that reaches the test server as the test user.
    void writeConfigForTestServer() const;
    void writeFile(const QString& relativePath, const QByteArray& bytes) const;
    // The shipped kitchen ticket template where the program looks for it (Reports/res_order.fr3).
    void writeTicketTemplate() const;

private:
    QTemporaryDir m_dir;
};

// A connection to the test server configured the program's way, on the given database.
std::unique_ptr<TMyConnection> testServerConnection(const QString& database = QString());

// A fresh database on the test server, dropped again with the object.
class ScratchDatabase
{
public:
    ScratchDatabase();
    ~ScratchDatabase();
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

// The text of a log file (UTF-16LE); empty when there is none.
QString readLog(const QString& file);

// Runs step (a tick, a run of the tickets) every 100 ms until done holds, at most timeoutMs; true
// when it held. For what waits on the printers' states, which are refreshed every few seconds.
bool repeatUntil(const std::function<void()>& step, const std::function<bool()>& done,
                 int timeoutMs = 15000);

// A report job's template for the cache: "Invoice " and the parameter of GUID
// 5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61, then a line "Row ITEM x QTY" per detail row of the job.
extern const char kJobTemplate[];

// The project's source folder (schema/, suite-keys.ini).
QString sourceDir();
// The shipped kitchen ticket template (templates/res_order.fr3).
QByteArray ticketTemplate();
// Reads a schema file of the project.
QString schemaText(const QString& fileName);

} // namespace TestSupport

// Inside a test function: fail under CI, skip elsewhere, when the test server is missing.
#define ZENTARO_REQUIRE_MYSQL()                                                                    \
    do {                                                                                           \
        if (!TestSupport::mysqlAvailable()) {                                                      \
            if (!qEnvironmentVariableIsEmpty("ZENTARO_CI"))                                        \
                QFAIL("the MariaDB test server is not running (ZENTARO_TEST_MYSQL_PORT unset)");   \
            QSKIP("the MariaDB test server is not running; run scripts/test.sh");                  \
        }                                                                                          \
    } while (false)
