// zentaro-sql: runs SQL files or statements through Zentaro's own database layer, with the same
// program-folder rules as the program ("config.ini", "share" for the embedded server,
// "sqlite_data" for SQLite), so that schemas can be loaded and queues inspected in every mode.

#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"
#include "db/utils_database.h"
#include "util/CommandLine.h"
#include "util/Error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

// Prints a header line of column names, then one line per row, with tab-separated cells. SQL NULL
// prints as the text NULL; every other cell is its bytes read as UTF-8.
void printRows(RowSet&& rows)
{
    // QTextStream flushes when destroyed, so all rows are on stdout when this returns.
    QTextStream out(stdout);
    QStringList header;
    for (const ColumnInfo& c : rows.columns)
        header << c.name;
    out << header.join(QLatin1Char('\t')) << '\n';
    for (int r = 0; r < rows.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < rows.columnCount(); ++c)
            cells << (rows.isNull(r, c) ? QStringLiteral("NULL")
                                        : QString::fromUtf8(rows.bytes(r, c)));
        out << cells.join(QLatin1Char('\t')) << '\n';
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zentaro-sql"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs SQL through Zentaro's database layer. Each FILE and each --execute "
                       "text is sent as one "
                       "batch; rows of statements that return them are printed tab-separated with "
                       "a header line."));
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("SQL files to run, in order ('-' reads standard input)."));
    const QCommandLineOption execute({ QStringLiteral("e"), QStringLiteral("execute") },
                                     QStringLiteral("SQL text to run."), QStringLiteral("SQL"));
    const QCommandLineOption database({ QStringLiteral("d"), QStringLiteral("database") },
                                      QStringLiteral("Database to use (none by default)."),
                                      QStringLiteral("NAME"));
    const QCommandLineOption folder(
        QStringLiteral("folder"),
        QStringLiteral(
            "Program folder whose config.ini and switches apply (default: the tool's own folder; "
            "for a tool installed under /usr, /var/lib/zentaro)."),
        QStringLiteral("DIR"));
    const QCommandLineOption rewrite(
        QStringLiteral("rewrite"),
        QStringLiteral("Rewrite the suite's MySQL dialect for the provider first."));
    const QCommandLineOption encode(
        QStringLiteral("encode-password"),
        QStringLiteral(
            "Read a password from standard input and print the text to put in server_pass."));
    parser.addOptions({ execute, database, folder, rewrite, encode });
    // A non-negative result means help, version or a usage error was already handled, and it is
    // the exit status.
    if (const int exitCode = CommandLine::parse(parser, argc, argv); exitCode >= 0)
        return exitCode;

    QString folderError;
    // A --folder given on the command line wins. Otherwise DefaultProgramFolder decides, and it
    // fills folderError when it returns empty.
    const QString programFolder
        = parser.isSet(folder) ? parser.value(folder) : DefaultProgramFolder(&folderError);
    if (programFolder.isEmpty()) {
        std::fprintf(stderr, "zentaro-sql: %s\n", qUtf8Printable(folderError));
        return CommandLine::kUsageError;
    }
    // Runs before anything below that reads the folder's paths, such as GetFolderUserPath.
    InitGlobals(programFolder);
    try {
        // --encode-password prints and exits at once, ignoring any FILE or --execute.
        if (parser.isSet(encode)) {
            const TEncryptKeys keys = LoadEncryptKeys();
            if (!keys.valid)
                throw Exception(QStringLiteral("suite-keys.ini is missing or incomplete in %1")
                                    .arg(GetFolderUserPath()));
            QTextStream in(stdin);
            // Only the first line of standard input is read, without its line ending.
            std::printf("%s\n", qPrintable(Encrypt(in.readLine(), keys)));
            return 0;
        }
        // --execute texts come first in the order given, then files in order. Each one becomes a
        // single batch.
        QStringList batches = parser.values(execute);
        for (const QString& file : parser.positionalArguments()) {
            QFile f;
            // "-" reads the process's standard input instead of a named file.
            const bool ok = file == QLatin1String("-")
                ? f.open(stdin, QIODevice::ReadOnly)
                : (f.setFileName(file), f.open(QIODevice::ReadOnly));
            if (!ok)
                throw Exception(QStringLiteral("Cannot read %1: %2").arg(file, f.errorString()));
            batches << QString::fromUtf8(f.readAll());
        }
        // An empty file still counts as a batch here; it is skipped later by the blank check.
        if (batches.isEmpty()) {
            std::fprintf(stderr, "zentaro-sql: nothing to run: give FILE or --execute SQL\n\n%s",
                         qUtf8Printable(CommandLine::helpText(parser, argc, argv, nullptr)));
            return CommandLine::kUsageError;
        }
        // The same configuration as the program's own connections.
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false,
                              false);
        // unique_ptr deletes the connection on both the normal and the exception path.
        std::unique_ptr<TMyConnection> connection(
            GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        connection->SetDatabase(parser.value(database));
        // For MySQL that is not embedded, the server name is replaced with the one
        // _get_server_name reads for the user folder.
        if (connection->ProviderName == QLatin1String("MySQL")
            && connection->SpecificOptions.Values(QStringLiteral("Embedded"))
                != QLatin1String("True"))
            connection->Server = _get_server_name(GetFolderUserPath());
        for (QString text : batches) {
            // --rewrite applies to each batch before the blank check.
            if (parser.isSet(rewrite))
                text = GetSQLFormat(text, connection->ProviderName);
            // Batches holding only whitespace are skipped. Result rows go to printRows.
            if (!text.trimmed().isEmpty())
                connection->ExecuteText(text, printRows);
        }
    } catch (const Exception& e) {
        // Any Exception ends the run with status 1 and skips the remaining batches; batches
        // already run keep their effects.
        std::fprintf(stderr, "zentaro-sql: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
