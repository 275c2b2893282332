#include "TestSupport.h"

#include <QtGlobal>

namespace TestSupport {

ScriptedPresenter::ScriptedPresenter()
    : m_previous(MessageDialog::setPresenter(this))
{
}

ScriptedPresenter::~ScriptedPresenter() { MessageDialog::setPresenter(m_previous); }

MessageDialog::Button ScriptedPresenter::present(const MessageDialog::Request& request)
{
    requests.append(request);
    if (answers.empty())
        return request.defaultButton;
    const MessageDialog::Button answer = answers.front();
    answers.pop_front();
    return answer;
}

QString sharedDir() { return qEnvironmentVariable("ZENTARO_SHARED_DIR"); }

bool mysqlAvailable() { return !qEnvironmentVariableIsEmpty("ZENTARO_TEST_MYSQL_PORT"); }

MysqlServer mysqlServer()
{
    MysqlServer server;
    server.host = qEnvironmentVariable("ZENTARO_TEST_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    server.port = qEnvironmentVariableIntValue("ZENTARO_TEST_MYSQL_PORT");
    server.user = qEnvironmentVariable("ZENTARO_TEST_MYSQL_USER", QStringLiteral("root"));
    server.password = qEnvironmentVariable("ZENTARO_TEST_MYSQL_PASSWORD");
    return server;
}

} // namespace TestSupport
