#include "app/ActiveServer.h"
#include "app/StopSignals.h"
#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "db/Utils_All.h"
#include "ui/MessageBoxPresenter.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The program folder: the executable's own, or the one "--folder DIR" names.
    if (!InitGlobalsFromArguments(app.arguments()))
        return 2;
    // The process is the print loader: its error entries go to qelPrintLoader.err and .log.
    gv_sync_qel_print = true;
    MessageBoxPresenter presenter;
    MessageDialog::setPresenter(&presenter);
    QuitOnStopSignals();

    // One copy per program folder: its logs, template cache and embedded data are not shared.
    TProgramFolderLock folderLock(gv_app_path);
    if (!folderLock.TryLock()) {
        WriteLogSyncErr(QStringLiteral("Print Server Already Running"), folderLock.RefusalText());
        // Unattended (started by a service manager, say), nobody would close the box.
        if (!UnattendedConfigured(gv_app_path))
            MessageDialog::showMessage(folderLock.RefusalText(), MessageDialog::Kind::Error);
        MessageDialog::setPresenter(nullptr);
        return 2;
    }

    int result = 0;
    {
        TForm_Zentaro window;
        window.show();
        result = app.exec();
    }
    MessageDialog::setPresenter(nullptr);
    return result;
}
