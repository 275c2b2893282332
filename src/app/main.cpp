#include "app/ActiveServer.h"
#include "app/PrintServer.h"
#include "app/ServiceNotify.h"
#include "app/StopSignals.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/Utils_All.h"
#include "ui/MessageBoxPresenter.h"
#include "util/CommandLine.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

// Qt's own options, which the application object takes from the command line after the parse
// (-platform offscreen, -style fusion, ...): accepted and left out of the help.
void addQtOptions(QCommandLineParser& parser)
{
    const char* const withValue[]
        = { "platform",     "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
            "qwindowtitle", "qwindowicon",        "style",         "stylesheet", "session",
            "display" };
    const char* const flags[] = { "reverse", "widgetcount" };
    for (const char* name : withValue) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("VALUE"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : flags) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Zentaro, the print server of the restaurant suite: prints the kitchen tickets and report "
        "jobs that the suite's stations queue in its database.\n\n"
        "Exit status: 0 when closed or stopped; 2 when the command line cannot be used, when "
        "there is no program folder to write in, or when another copy already prints from the "
        "same program folder."));
    // Qt's -platform and -style are single-dash words, so every option is read as a word.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption serviceOption(
        QStringLiteral("service"),
        QStringLiteral("Print without a window, for a service manager, on a machine that may "
                       "have no display; unattended, whatever config.ini says."));
    const QCommandLineOption folderOption(
        QStringLiteral("folder"),
        QStringLiteral("The program folder: config.ini, printers.ini, templates, logs and the "
                       "print journal. Default: the program's own folder; for a program "
                       "installed under /usr, /var/lib/zentaro (the package's folder)."),
        QStringLiteral("DIR"));
    parser.addOptions({ serviceOption, folderOption });
    addQtOptions(parser);
    if (const int exitCode = CommandLine::parse(parser, argc, argv); exitCode >= 0)
        return exitCode;
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "zentaro: unexpected argument %s\n\n%s",
                     qUtf8Printable(parser.positionalArguments().first()),
                     qUtf8Printable(CommandLine::helpText(parser, argc, argv, nullptr)));
        return CommandLine::kUsageError;
    }

    // The program folder: the one "--folder DIR" names, the executable's own, or for an
    // installed program the package's. Known before anything is written, and before a window
    // needs a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString folderError;
    const QString folder = ProgramFolderFromArguments(arguments, &folderError);
    if (folder.isEmpty()) {
        std::fprintf(stderr, "zentaro: %s\n", qUtf8Printable(folderError));
        return CommandLine::kUsageError;
    }

    // --service: the print server without a window, for a service manager on a machine that may
    // have no display at all; unattended, whatever config.ini says.
    const bool service = parser.isSet(serviceOption);
    if (service && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A service paints tickets and reports but has no widget at all: the lighter application.
    std::unique_ptr<QGuiApplication> app = service ? std::make_unique<QGuiApplication>(argc, argv)
                                                   : std::make_unique<QApplication>(argc, argv);
    InitGlobals(folder);
    // The process is the print loader: its error entries go to qelPrintLoader.err and .log.
    gv_sync_qel_print = true;
    // A service's errors also reach its journal.
    SetErrorEcho(service);
    // A service's messages go to the logs (the print server's unattended presenter).
    MessageBoxPresenter presenter;
    if (!service)
        MessageDialog::setPresenter(&presenter);
    QuitOnStopSignals();

    // One copy per program folder: its logs, template cache and embedded data are not shared.
    TProgramFolderLock folderLock(gv_app_path);
    if (!folderLock.TryLock()) {
        WriteLogSyncErr(QStringLiteral("Print Server Already Running"), folderLock.RefusalText());
        if (service)
            std::fprintf(stderr, "%s\n", qUtf8Printable(folderLock.RefusalText()));
        // Unattended (started by a service manager, say), nobody would close the box.
        else if (!UnattendedConfigured(gv_app_path))
            MessageDialog::showMessage(folderLock.RefusalText(), MessageDialog::Kind::Error);
        MessageDialog::setPresenter(nullptr);
        return 2;
    }

    int result = 0;
    if (service) {
        QObject owner;
        PrintServer server(&owner, PrintServer::Attendance::Unattended);
        server.startUp();
        server.startPolling();
        result = app->exec();
        ServiceNotify::stopping();
    } else {
        TForm_Zentaro window;
        window.show();
        result = app->exec();
        ServiceNotify::stopping();
    }
    MessageDialog::setPresenter(nullptr);
    return result;
}
