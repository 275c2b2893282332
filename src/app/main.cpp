#include "db/Globals.h"
#include "db/MyAccess.h"
#include "db/Utils_All.h"
#include "db/Utils_DB.h"
#include "util/Error.h"
#include "util/MessageDialog.h"

#include <QApplication>
#include <QLabel>

#include <cstdio>
#include <memory>

// Start-up until the main window exists: connect to the configuration database the way the
// window will, and show the result.
int main(int argc, char* argv[])
{
    gv_sync_qel_print = true;
    QApplication app(argc, argv);
    InitGlobals(ExecutableFolder());
    gv_sync_qel_print = true;

    QString status;
    std::unique_ptr<TMyConnection> config;
    try {
        SeTMyConnectionConfig(gv_connection_config, QString(), QString(), QString(), 0, false, false);
        config.reset(GetNewConnection(gv_connection_config, QStringLiteral("utf8"), true, false, false));
        config->SetDatabase(QStringLiteral("db_config"));
        config->Server = _get_server_name(GetFolderUserPath());
        config->Connect();
        const bool embedded = config->SpecificOptions.Values(QStringLiteral("Embedded")) == QLatin1String("True");
        status = QStringLiteral("Connected to db_config (%1, %2 %3)")
                     .arg(config->ProviderName,
                         embedded ? QStringLiteral("embedded server") : config->Server + QLatin1Char(':') + QString::number(config->Port),
                         config->ServerVersion());
    } catch (const Exception& e) {
        WriteLogSyncErr(QStringLiteral("Print Error Desc OnCreate"), e.message());
        status = e.message();
        MessageDialog::showMessage(e.message(), MessageDialog::Kind::Error);
    }
    std::printf("Zentaro: %s\n", qUtf8Printable(status));
    std::fflush(stdout);

    QLabel window(status);
    window.setWindowTitle(QStringLiteral("Zentaro / 1.21"));
    window.setMargin(24);
    window.show();
    return app.exec();
}
