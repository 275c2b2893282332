/*
 * Shared helpers of the test programs. They cover a message-box presenter that answers from a
 * script, readers for the source tree's schema and template files and for UTF-16 log files, and a
 * temporary program folder that InitGlobals points the process at. They also give access to the
 * MariaDB test server, whose address comes from environment variables. ScriptedPresenter and
 * ScratchDatabase tie their effect to their lifetime: they install or create in the constructor
 * and undo in the destructor, so each belongs inside one test's scope. Missing source files abort
 * the process through qFatal.
 */
#include "TestSupport.h"

#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QtGlobal>

namespace TestSupport {

const char kJobTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <Datasets><item DataSet="Form_OrvelReport.frxdbdtst1" DataSetName="frxdbdtst1"/></Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="T" Height="24" Top="0" Width="718">
      <TfrxMemoView Name="Invoice" Left="0" Top="0" Width="718" Height="24" Font.Name="DejaVu Sans" Text="Invoice [&#60;5D6C1B2A-7F0E-4C11-9E21-3A8B0C4D5E61&#62;]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Height="22" Top="40" Width="718" DataSet="Form_OrvelReport.frxdbdtst1" DataSetName="frxdbdtst1">
      <TfrxMemoView Name="Row" Left="0" Top="0" Width="718" Height="22" Font.Name="DejaVu Sans" Text="Row [frxdbdtst1.&#34;item&#34;] x [frxdbdtst1.&#34;qty&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

// Installs itself and keeps the presenter it replaced, so nested presenters unwind in reverse
// order as they are destroyed.
ScriptedPresenter::ScriptedPresenter()
    : m_previous(MessageDialog::setPresenter(this))
{ }

ScriptedPresenter::~ScriptedPresenter()
{
    MessageDialog::setPresenter(m_previous);
}

// Every request is recorded before it is answered. Scripted answers are consumed front first:
// answers {No, Yes} give No to the first dialog, Yes to the second, and the default button to each
// one after that.
MessageDialog::Button ScriptedPresenter::present(const MessageDialog::Request& request)
{
    requests.append(request);
    if (answers.empty())
        return request.defaultButton;
    const MessageDialog::Button answer = answers.front();
    answers.pop_front();
    return answer;
}

QString sharedDir()
{
    return qEnvironmentVariable("ZENTARO_SHARED_DIR");
}

bool mysqlAvailable()
{
    return !qEnvironmentVariableIsEmpty("ZENTARO_TEST_MYSQL_PORT");
}

MysqlServer mysqlServer()
{
    MysqlServer server;
    server.host = qEnvironmentVariable("ZENTARO_TEST_MYSQL_HOST", QStringLiteral("127.0.0.1"));
    // An unset or non-numeric port gives 0.
    server.port = qEnvironmentVariableIntValue("ZENTARO_TEST_MYSQL_PORT");
    server.user = qEnvironmentVariable("ZENTARO_TEST_MYSQL_USER", QStringLiteral("root"));
    server.password = qEnvironmentVariable("ZENTARO_TEST_MYSQL_PASSWORD");
    return server;
}

QString readLog(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = f.readAll();
    // The bytes are read as UTF-16 code units in host byte order, two bytes per character, so an
    // odd trailing byte is dropped.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

QString sourceDir()
{
    return QStringLiteral(ZENTARO_SOURCE_DIR);
}

QString schemaText(const QString& fileName)
{
    QFile file(sourceDir() + QStringLiteral("/schema/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read schema %s", qPrintable(fileName));
    return QString::fromUtf8(file.readAll());
}

// m_dir already exists when this body runs. The keys file is copied in, then the mode's folder is
// made, and only then does InitGlobals point the process at the folder, so the globals see the
// finished layout.
ProgramFolder::ProgramFolder(Mode mode)
{
    QFile::copy(sourceDir() + QStringLiteral("/suite-keys.ini"),
                m_dir.filePath(QStringLiteral("suite-keys.ini")));
    if (mode == Embedded)
        QDir(m_dir.path()).mkdir(QStringLiteral("share"));
    if (mode == Sqlite)
        QDir(m_dir.path()).mkdir(QStringLiteral("sqlite_data"));
    InitGlobals(m_dir.path());
}

// Answers from the process globals set by InitGlobals in the constructor, not from m_dir.
QString ProgramFolder::path() const
{
    return GetFolderUserPath();
}

void ProgramFolder::writeFile(const QString& relativePath, const QByteArray& bytes) const
{
    QFile file(m_dir.filePath(relativePath));
    // Intermediate folders are created first, so a path like Reports/res_order.fr3 works in a
    // fresh folder. A failed open or a short write aborts the process.
    QDir().mkpath(QFileInfo(file.fileName()).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

void ProgramFolder::writeTicketTemplate() const
{
    writeFile(QStringLiteral("Reports/res_order.fr3"), ticketTemplate());
}

QByteArray ticketTemplate()
{
    QFile file(sourceDir() + QStringLiteral("/templates/res_order.fr3"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

void ProgramFolder::writeConfig(const QStringList& lines) const
{
    QStringList all = lines;
    // Only a line that is exactly "[status]", in any letter case, counts as the section.
    if (!lines.contains(QStringLiteral("[status]"), Qt::CaseInsensitive))
        all << QStringLiteral("[status]") << QStringLiteral("listen=off");
    // Example: lines {"server_port=3307"} are written as
    // "[server]\r\nserver_port=3307\r\n[status]\r\nlisten=off\r\n" in UTF-8.
    writeFile(QStringLiteral("config.ini"),
              (QStringLiteral("[server]\r\n") + all.join(QStringLiteral("\r\n"))
               + QStringLiteral("\r\n"))
                  .toUtf8());
}

void ProgramFolder::writeConfigForTestServer() const
{
    const MysqlServer server = mysqlServer();
    // The password is written encrypted with the keys from LoadEncryptKeys, never in plain text.
    writeConfig({ QStringLiteral("server_name=") + server.host,
                  QStringLiteral("server_port=") + QString::number(server.port),
                  QStringLiteral("server_user=") + server.user,
                  QStringLiteral("server_pass=") + Encrypt(server.password, LoadEncryptKeys()) });
}

std::unique_ptr<TMyConnection> testServerConnection(const QString& database)
{
    const MysqlServer server = mysqlServer();
    auto connection = std::make_unique<TMyConnection>();
    // ScratchDatabase calls this with the default empty database name, since its database does not
    // exist yet when created and is being dropped when destroyed.
    SeTMyConnectionConfig(connection.get(), server.host, server.user, server.password, server.port,
                          true, true);
    connection->SetDatabase(database);
    return connection;
}

// The name is zt_ followed by the random 32-bit value as 8 lowercase hex digits, zero-padded; for
// example 0x00ab12cd gives zt_00ab12cd. It is backquoted in the SQL.
ScratchDatabase::ScratchDatabase()
    : m_name(QStringLiteral("zt_%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                         QLatin1Char('0')))
{
    testServerConnection()->ExecuteText(
        QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(m_name));
}

ScratchDatabase::~ScratchDatabase()
{
    // Every exception is swallowed so a failed drop cannot escape a destructor, which may be
    // running during stack unwinding.
    try {
        testServerConnection()->ExecuteText(
            QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
    } catch (...) { }
}

// done is checked before the first wait, so a condition already true returns at once without
// running step. Otherwise each round waits 100 ms while processing events and then runs step. The
// deadline is tested only before each wait, so timeoutMs 15000 allows about 150 rounds.
bool repeatUntil(const std::function<void()>& step, const std::function<bool()>& done,
                 int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
        step();
    }
    return true;
}

} // namespace TestSupport
