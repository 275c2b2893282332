#include "app/uZentaroList.h"
#include "db/Globals.h"
#include "ui/MessageBoxPresenter.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    InitGlobals(ExecutableFolder());
    // The process is the print loader: its error entries go to qelPrintLoader.err and .log.
    gv_sync_qel_print = true;
    MessageBoxPresenter presenter;
    MessageDialog::setPresenter(&presenter);

    TForm_Zentaro window;
    window.show();
    const int result = app.exec();
    MessageDialog::setPresenter(nullptr);
    return result;
}
