/*
 * Adds keyboard behaviour to TOrvelDBGrid. Enter, from the grid or from a cell editor through
 * CellEditorEnter, moves across the editable columns and then down the records, and appends a
 * record at the end when allowed. Ctrl shortcuts paste, copy, copy from the row above and open the
 * search. Dataset calls that can fail run inside Guarded, whose boolean result decides whether the
 * follow-up steps run. Each shortcut helper returns whether it used the key, and keys it did not
 * use go to the base grid.
 */
#include "ui/MyDBGrid.h"

#include "db/DataSet.h"
#include "ui/Unit_Grid_Find.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>

bool TMyDBGrid::ColumnEditable(int column) const
{
    return column >= 0 && column < ColumnCount() && Columns(column)->Visible() && ColumnField(column)
        && !ColumnReadOnly(column);
}

void TMyDBGrid::check_dbgrid_enter()
{
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active() || ColumnCount() == 0)
        return;
    int first = -1;
    int last = -1;
    for (int i = 0; i < ColumnCount(); ++i) {
        if (ColumnEditable(i)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    const TOrvelColumn* selected = Columns(std::clamp(SelectedIndex(), 0, ColumnCount() - 1));
    const QString lastName = last >= 0 ? Columns(last)->FieldName() : QString();
    // Enter stays within the row unless the selected column is already the last editable one or
    // its TagFloat is 999; in either of those cases it goes on to the next record.
    if (selected->FieldName().compare(lastName, Qt::CaseInsensitive) != 0 && selected->TagFloat != 999) {
        int next = -1;
        // The search starts right after the selected column: with editable columns 1 and 3 and
        // column 1 selected, next becomes 3.
        for (int i = SelectedIndex() + 1; i < ColumnCount() && next < 0; ++i)
            if (ColumnField(i) && ColumnEditable(i))
                next = i;
        if (next < 0) {
            // The last column; a hidden one cannot hold the selection, so the last shown one.
            for (int i = ColumnCount() - 1; i >= 0 && next < 0; --i)
                if (Columns(i)->Visible())
                    next = i;
        }
        SetSelectedIndex(next);
        setFocus();
        return;
    }
    // At the end of the row, the selection goes back to the first editable column before the move
    // down.
    if (first >= 0)
        SetSelectedIndex(first);
    const int count = dataSet->RecordCount();
    // When this is not the last record, Enter moves to the next one; on the last record, or with a
    // single record, the append branch below is tried instead.
    if (dataSet->RecNo() != count && count > 1 && !dataSet->Eof()) {
        Guarded([dataSet] { dataSet->Next(); });
        return;
    }
    // RefreshRows resets the column model so that the appended record's row appears, and the first
    // editable column is selected again.
    if (AutoAppend() && CanModify() && !ReadOnly() && Guarded([dataSet] { dataSet->Append(); })) {
        RefreshRows();
        SetSelectedIndex(first >= 0 ? first : SelectedIndex());
    }
}

void TMyDBGrid::CellEditorEnter() { check_dbgrid_enter(); }

bool TMyDBGrid::editingOrHasRows() const
{
    const TDataSet* dataSet = DataSet();
    // A dataset in insert or edit state counts even when it has no records, so the row being
    // filled in can still be pasted into or copied from.
    return dataSet && dataSet->Active()
        && (dataSet->State() != TDataSetState::dsBrowse || dataSet->RecordCount() > 0);
}

bool TMyDBGrid::pasteFromClipboard()
{
    TField* field = SelectedField();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!CanModify() || !editingOrHasRows() || !field || !mime || !mime->hasText()
        || ColumnReadOnly(SelectedIndex()))
        return false;
    const QString text = QGuiApplication::clipboard()->text();
    TDataSet* dataSet = DataSet();
    // The pasted text is set without a Post, which leaves the record open for editing.
    Guarded([&] {
        dataSet->Edit();
        field->SetAsString(text);
    });
    viewport()->update();
    return true;
}

bool TMyDBGrid::copyToClipboard()
{
    if (!editingOrHasRows())
        return false;
    if (const TField* field = SelectedField())
        QGuiApplication::clipboard()->setText(field->Text());
    return true;
}

bool TMyDBGrid::copyFromRowAbove()
{
    TDataSet* dataSet = DataSet();
    TField* field = SelectedField();
    // There has to be a row above: record 1 and an empty dataset are both refused.
    if (!CanModify() || dataSet->IsEmpty() || dataSet->RecNo() <= 1 || !field || ColumnReadOnly(SelectedIndex()))
        return false;
    try {
        dataSet->Post();
    } catch (const Exception&) {
        // the copy goes on over the unposted row
    }
    BeginUpdate();
    // The value is read on the previous record and written back on the original one, between
    // BeginUpdate and EndUpdate.
    Guarded([&] {
        dataSet->Prior();
        const QVariant value = field->Value();
        dataSet->Next();
        dataSet->Edit();
        field->SetValue(value);
    });
    EndUpdate();
    return true;
}

bool TMyDBGrid::openFindDialog()
{
    if (!DataSet() || !DataSet()->Active() || DataSet()->IsEmpty())
        return false;
    Unit_Grid_Find::run(nullptr, this);
    return true;
}

void TMyDBGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    bool consumed = false;
    // Enter is always consumed, even when check_dbgrid_enter changes nothing.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        check_dbgrid_enter();
        consumed = true;
    } else if (ctrl && key == Qt::Key_V) {
        consumed = pasteFromClipboard();
    } else if (ctrl && key == Qt::Key_C) {
        consumed = copyToClipboard();
    } else if (ctrl && key == Qt::Key_D) {
        consumed = copyFromRowAbove();
    } else if (ctrl && (event->modifiers() & Qt::ShiftModifier) && key == Qt::Key_F) {
        consumed = openFindDialog();
    }
    if (consumed) {
        event->accept();
        return;
    }
    TOrvelDBGrid::keyPressEvent(event);
}
