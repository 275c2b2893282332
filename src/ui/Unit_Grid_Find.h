#pragma once

#include <QDialog>
#include <QPointer>

class TEditInsideHelp;
class TMyDBGrid;

// The record-search dialog: Enter searches the bound grid's bound field for the edit's text,
// from the row after the current one; past the end it stops on the first row.
class TForm_DBGrid_Find : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_DBGrid_Find(QWidget* parent = nullptr);

    TEditInsideHelp* edt_id;
    QPointer<TMyDBGrid> Fdbgrid; // the grid served
    QString FField; // the field searched, by name: it outlives a re-opened dataset

    // One search step; false when no grid or field is bound.
    bool FindNext();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The one dialog of the process; empty while none exists.
extern QPointer<TForm_DBGrid_Find> Form_DBGrid_Find;

namespace Unit_Grid_Find {

// Opens the dialog (made and bound to the grid and its selected field when none exists), not
// modal. captionSource, when given, supplies the help text instead of the column title.
void run(QWidget* captionSource, TMyDBGrid* grid);

} // namespace Unit_Grid_Find
