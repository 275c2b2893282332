#pragma once

#include "ui/uOrvelDBGrid.h"

// The suite's data grid: Enter walks the editable cells, Ctrl+V and Ctrl+C paste and copy the
// selected cell, Ctrl+D copies the cell above, Ctrl+Shift+F opens the record-search dialog.
class TMyDBGrid : public TOrvelDBGrid
{
    Q_OBJECT
public:
    using TOrvelDBGrid::TOrvelDBGrid;

    // Visible, not read-only, over a field.
    bool ColumnEditable(int column) const;
    // Enter: the next editable cell of the row, then the first one of the next row.
    void check_dbgrid_enter();
    void CellEditorEnter() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool pasteFromClipboard();
    bool copyToClipboard();
    bool copyFromRowAbove();
    bool openFindDialog();
    bool editingOrHasRows() const;
};
