#pragma once

#include <QColor>
#include <QPointer>
#include <QTableView>

#include <memory>
#include <vector>

class DataSetModel;
class GridColumnsModel;
class TDataSet;
class TField;
class TMyJvDBGrid;

// How a control docks in its parent; the search bar is placed by it.
enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Display and behaviour switches of the data grid.
enum TDBGridOption {
    dgEditing = 0x1, // cells can be edited in place
    dgTitles = 0x2, // the title row is shown
    dgIndicator = 0x4, // the row indicator column is shown
    dgColumnResize = 0x8, // titles can be dragged to resize columns
    dgColLines = 0x10, // lines between columns
    dgRowLines = 0x20, // lines between rows
    dgTabs = 0x40, // Tab moves between cells
    dgAlwaysShowSelection = 0x80, // the selection stays visible without focus
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

// Texts of the column chooser.
struct TSelectColumnsDialogStrings
{
    QString Caption = QStringLiteral("Select columns");
    QString OK = QStringLiteral("&OK");
    QString NoSelectionWarning = QStringLiteral("At least one column must be visible!");
};

// One column of the grid: the field it shows and how. Changes show at once.
class TColumn
{
public:
    explicit TColumn(TMyJvDBGrid* grid);
    virtual ~TColumn() = default;

    TMyJvDBGrid* Grid() const { return m_grid; }
    int Index() const;

    const QString& FieldName() const { return m_fieldName; }
    void SetFieldName(const QString& name);
    // The field of the grid's open dataset, null when there is none.
    TField* Field() const;
    // The title shown: the caption, else the field's label or name.
    QString TitleCaption() const;
    void SetTitleCaption(const QString& caption);
    int Width() const { return m_width; } // px; -1: the grid's default
    void SetWidth(int width);
    // Cell alignment; empty: the field's own.
    Qt::Alignment Alignment() const;
    void SetAlignment(Qt::Alignment alignment);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);

private:
    friend class TMyJvDBGrid;
    TMyJvDBGrid* m_grid;
    QString m_fieldName;
    QString m_title;
    int m_width = -1;
    Qt::Alignment m_alignment;
    bool m_visible = true;
    bool m_readOnly = false;
};

// The data grid the suite's grid is built on: a table view over a dataset whose current row is
// the dataset's current record, both ways. Holds the settings the window gives its grids.
class TMyJvDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TMyJvDBGrid(QWidget* parent = nullptr);
    ~TMyJvDBGrid() override;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet);
    // The dataset is open and may be changed.
    bool CanModify() const;

    // Columns: without any added, the grid shows one per field of the dataset.
    int ColumnCount() const { return int(m_columns.size()); }
    TColumn* Columns(int index) const { return m_columns.at(size_t(index)).get(); }
    TColumn* AddColumn(const QString& fieldName, const QString& title = QString(), int width = -1);
    void ClearColumns();
    // The field of a column, from a cache that follows opening and closing the dataset.
    TField* ColumnField(int column) const;
    // Marked read-only, in a read-only grid, or over a read-only field.
    bool ColumnReadOnly(int column) const;

    // The selected column (the current cell's column) and its field.
    int SelectedIndex() const { return m_selectedIndex; }
    void SetSelectedIndex(int column);
    TColumn* SelectedColumn() const;
    TField* SelectedField() const;

    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    QColor AlternateRowColor() const { return m_alternateRowColor; } // invalid: none
    void SetAlternateRowColor(const QColor& color);
    int RowsHeight() const { return m_rowsHeight; }
    void SetRowsHeight(int height);
    int TitleRowHeight() const { return m_titleRowHeight; }
    void SetTitleRowHeight(int height);
    // True: rows grow to their contents; false: rows keep RowsHeight.
    bool AutoSizeRows() const { return m_autoSizeRows; }
    void SetAutoSizeRows(bool autoSize);
    // Ctrl+Del deletes the current row after confirmation.
    bool CanDelete() const { return m_canDelete; }
    void SetCanDelete(bool canDelete) { m_canDelete = canDelete; }
    // Moving down past the last row (and Enter on it in the suite's grid) appends a row.
    bool AutoAppend() const { return m_autoAppend; }
    void SetAutoAppend(bool autoAppend) { m_autoAppend = autoAppend; }
    // Clickable, hot-tracked titles.
    bool TitleButtons() const { return m_titleButtons; }
    void SetTitleButtons(bool on);
    QColor Color() const { return m_color; }
    void SetColor(const QColor& color);
    QColor FixedColor() const { return m_fixedColor; } // background of title and indicator cells
    void SetFixedColor(const QColor& color);
    bool TabStop() const { return m_tabStop; }
    void SetTabStop(bool tabStop);
    TAlign Align() const { return m_align; }
    void SetAlign(TAlign align) { m_align = align; }
    TSelectColumnsDialogStrings SelectColumnsDialogStrings;
    // The column chooser: a check box per column; at least one must stay visible.
    void ShowSelectColumnsDialog();

    // Screen updates are suspended while the dataset is walked; the view follows it once at the end.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return m_updateLock > 0; }
    // Shows rows added or removed without a change notice of the dataset (Append).
    void RefreshRows();
    // Enter in a cell editor, after its value was committed and the editor closed.
    virtual void CellEditorEnter() { }

protected:
    // The column class of the grid.
    virtual std::unique_ptr<TColumn> CreateColumn();
    // Called before the grid leaves its dataset for another one (or none).
    virtual void DataSetChanging() { }
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    // Posts a pending edit before the cursor leaves the row; false when posting failed.
    bool PostPending();
    // Runs a dataset command, showing its error to the operator instead of raising.
    template<typename F>
    bool Guarded(F&& command);

private:
    friend class TColumn;
    void columnsChanged();
    void applyColumns();
    void applyOptions();
    void applyHeaderColors();
    void dataSetOpened();
    void dataSetClosed();
    void dataSetScrolled();
    void dataChangedReset();
    void syncFromDataSet();
    int firstVisibleColumn() const;
    void createDefaultColumns();

    QPointer<TDataSet> m_dataSet;
    DataSetModel* m_source = nullptr;
    GridColumnsModel* m_model = nullptr;
    std::vector<std::unique_ptr<TColumn>> m_columns;
    bool m_defaultColumns = false;
    mutable std::vector<TField*> m_columnFields;
    mutable bool m_columnFieldsValid = false;
    int m_selectedIndex = 0;
    int m_updateLock = 0;
    bool m_syncing = false;
    TDBGridOptions m_options = TDBGridOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize
                                              | dgColLines | dgRowLines | dgTabs);
    bool m_readOnly = false;
    QColor m_alternateRowColor;
    int m_rowsHeight = 18;
    int m_titleRowHeight = 18;
    bool m_autoSizeRows = false;
    bool m_canDelete = true;
    bool m_autoAppend = true;
    bool m_titleButtons = false;
    QColor m_color = Qt::white;
    QColor m_fixedColor = QColor(240, 240, 240);
    bool m_tabStop = true;
    TAlign m_align = TAlign::alNone;
};

#include "util/Error.h"
#include "util/MessageDialog.h"

template<typename F>
bool TMyJvDBGrid::Guarded(F&& command)
{
    try {
        command();
        return true;
    } catch (const Exception& e) {
        MessageDialog::showMessage(e.message(), MessageDialog::Kind::Error, window());
        return false;
    }
}
