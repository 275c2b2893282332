#include "app/ActiveServer.h"
#include "app/ServiceNotify.h"
#include "app/PrintServer.h"
#include "app/StopSignals.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/Utils_All.h"
#include "ui/MessageBoxPresenter.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool hasOption(int argc, char* argv[], const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // --service: the print server without a window, for a service manager on a machine that may
    // have no display at all; unattended, whatever config.ini says.
    const bool service = hasOption(argc, argv, "--service");
    if (service && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A service paints tickets and reports but has no widget at all: the lighter application.
    std::unique_ptr<QGuiApplication> app = service
        ? std::make_unique<QGuiApplication>(argc, argv)
        : std::make_unique<QApplication>(argc, argv);
    // The program folder: the executable's own, or the one "--folder DIR" names.
    if (!InitGlobalsFromArguments(app->arguments()))
        return 2;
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
