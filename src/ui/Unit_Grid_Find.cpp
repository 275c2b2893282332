/*
 * A small dialog that moves a grid's dataset to the next row whose bound field contains the typed
 * text. run keeps one instance in the global guarded pointer and binds grid, field name and help
 * text only when it creates it. Enter in the edit, caught by the dialog's event filter, calls
 * FindNext. Because the dialog deletes itself on close, the pointer then empties and the next run
 * builds and binds a new one.
 */
#include "ui/Unit_Grid_Find.h"

#include "db/DataSet.h"
#include "ui/EditInsideHelp.h"
#include "ui/MyDBGrid.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

QPointer<TForm_DBGrid_Find> Form_DBGrid_Find;

TForm_DBGrid_Find::TForm_DBGrid_Find(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form_DBGrid_Find"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search Record"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(228, 32);
    edt_id = new TEditInsideHelp(this);
    edt_id->setObjectName(QStringLiteral("edt_id"));
    edt_id->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edt_id);
    // The dialog filters the edit's key presses so Enter reaches FindNext instead of the edit.
    edt_id->installEventFilter(this);
}

bool TForm_DBGrid_Find::FindNext()
{
    TDataSet* dataSet = Fdbgrid ? Fdbgrid->DataSet() : nullptr;
    // The field is looked up by name on each search; no grid, an inactive dataset or an unknown
    // name returns false without moving.
    const TField* field = dataSet && dataSet->Active() ? dataSet->FindField(FField) : nullptr;
    if (!field)
        return false;
    const QString needle = edt_id->text();
    // An empty text is found nowhere, so the walk ends on the first row.
    const auto matches = [&] {
        return !needle.isEmpty() && field->Text().contains(needle, Qt::CaseInsensitive);
    };
    Fdbgrid->BeginUpdate();
    try {
        // The current row itself is never tested. Rows A, B, C with B current and only A matching:
        // C fails, Eof is reached, First lands on A. The result is true whether or not any row
        // matched.
        dataSet->Next();
        while (!dataSet->Eof() && !matches())
            dataSet->Next();
        if (dataSet->Eof())
            dataSet->First();
    } catch (const Exception&) {
        Fdbgrid->EndUpdate();
        throw;
    }
    Fdbgrid->EndUpdate();
    return true;
}

bool TForm_DBGrid_Find::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edt_id && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && Fdbgrid && !FField.isEmpty()) {
            try {
                FindNext();
            } catch (const Exception& e) {
                MessageDialog::showMessage(e.message(), MessageDialog::Kind::Error, this);
            }
            // Enter is consumed even when the search ended in an error.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

namespace Unit_Grid_Find {

void run(QWidget* captionSource, TMyDBGrid* grid)
{
    if (!Form_DBGrid_Find) {
        Form_DBGrid_Find = new TForm_DBGrid_Find(grid ? grid->window() : nullptr);
        if (grid) {
            Form_DBGrid_Find->Fdbgrid = grid;
            const TField* field = grid->SelectedField();
            Form_DBGrid_Find->FField = field ? field->FieldName() : QString();
            const TColumn* column = grid->SelectedColumn();
            QString help = column ? column->TitleCaption() : QString();
            if (captionSource) {
                // A widget without a "text" property gives an invalid variant and falls back to
                // its window title; an empty "text" still wins.
                const QVariant text = captionSource->property("text");
                help = text.isValid() ? text.toString() : captionSource->windowTitle();
            }
            Form_DBGrid_Find->edt_id->SetHelpText(help);
        }
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), Form_DBGrid_Find->size());
            frame.moveCenter(screen->availableGeometry().center());
            Form_DBGrid_Find->move(frame.topLeft());
        }
    }
    // An existing dialog keeps its first binding; it is only shown and brought to the front.
    Form_DBGrid_Find->show();
    Form_DBGrid_Find->raise();
    Form_DBGrid_Find->activateWindow();
}

} // namespace Unit_Grid_Find
