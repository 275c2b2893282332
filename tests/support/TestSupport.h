#pragma once

#include "util/MessageDialog.h"

#include <QList>
#include <QString>

#include <deque>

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
