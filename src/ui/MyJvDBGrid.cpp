/*
 * Implements a QTableView data grid driven by a TDataSet. SetDataSet builds a DataSetModel over
 * the dataset and a GridColumnsModel over that, and the view shows the second. TColumn objects
 * owned by the grid select fields by name and carry a title, width, alignment, visibility and a
 * read-only flag. The dataset's current record and the view's current index are kept in step both
 * ways: syncFromDataSet moves the view after an open, a scroll or a reset, and currentChanged
 * moves the dataset after user navigation. m_syncing stops each direction from triggering the
 * other, and BeginUpdate/EndUpdate hold the sync back while a batch of dataset moves runs.
 */
#include "ui/MyJvDBGrid.h"

#include "db/DataSet.h"
#include "ui/DataSetModel.h"
#include "ui/GridColumnsModel.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// This width is used when a column's Width is negative, and it is also the header's default
// section size.
constexpr int kDefaultColumnWidth = 64; // px
constexpr int kIndicatorWidth = 12; // px
const QColor kLineColor(192, 192, 192);

// Paints the lines between cells that the grid's options ask for.
class GridCellDelegate : public QStyledItemDelegate
{
public:
    explicit GridCellDelegate(TMyJvDBGrid* grid)
        : QStyledItemDelegate(grid)
        , m_grid(grid)
    {
    }

    // Lines are drawn over each cell's right and bottom edges after the normal painting, because
    // the view's own grid is switched off.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const TDBGridOptions options = m_grid->Options();
        painter->save();
        painter->setPen(kLineColor);
        const QRect r = option.rect;
        if (options & dgColLines)
            painter->drawLine(r.topRight(), r.bottomRight());
        if (options & dgRowLines)
            painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }

protected:
    // Enter commits the editor's value at once (not through a queued call) and lets the grid
    // move on.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // commitData and closeEditor are emitted before CellEditorEnter, so the value is
                // already in the model when the grid moves on.
                Q_EMIT commitData(editor);
                Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
                m_grid->CellEditorEnter();
                // Returning true keeps the Enter key from reaching the view as well.
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TMyJvDBGrid* m_grid;
};

// The row indicator: a narrow fixed column with an arrow at the current row.
class IndicatorHeader : public QHeaderView
{
public:
    explicit IndicatorHeader(QWidget* parent)
        : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(false);
        setFixedWidth(kIndicatorWidth);
    }

protected:
    // Every section gets a button-coloured background with right and bottom lines; only the
    // section of the view's current row also gets the arrow.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->fillRect(rect, palette().button());
        painter->setPen(kLineColor);
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->drawLine(rect.topRight(), rect.bottomRight());
        // setVerticalHeader makes the grid this header's parent, so parentWidget is the view.
        const auto* view = static_cast<const QAbstractItemView*>(parentWidget());
        if (view->currentIndex().row() != logicalIndex)
            return;
        const QPoint c = rect.center();
        // The arrow is a right-pointing triangle 4 px wide and 8 px tall around the section
        // centre: a centre of (6, 10) gives the points (4, 6), (8, 10) and (4, 14).
        const QPolygon arrow({ QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()),
                               QPoint(c.x() - 2, c.y() + 4) });
        painter->setBrush(palette().buttonText());
        painter->setPen(Qt::NoPen);
        painter->drawPolygon(arrow);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TColumn

TColumn::TColumn(TMyJvDBGrid* grid)
    : m_grid(grid)
{
}

// A linear search by pointer; a column that is not in the grid's list gives -1.
int TColumn::Index() const
{
    for (int i = 0; i < m_grid->ColumnCount(); ++i)
        if (m_grid->Columns(i) == this)
            return i;
    return -1;
}

// A new field name clears the grid's cached column fields and resets the model.
void TColumn::SetFieldName(const QString& name)
{
    m_fieldName = name;
    m_grid->columnsChanged();
}

// The lookup goes through the grid's cache, so a closed dataset or an unknown field name gives
// nullptr.
TField* TColumn::Field() const
{
    const int index = Index();
    return index < 0 ? nullptr : m_grid->ColumnField(index);
}

// The caption is chosen in this order: the column's own title, then the field's DisplayLabel, then
// the field name.
QString TColumn::TitleCaption() const
{
    if (!m_title.isEmpty())
        return m_title;
    const TField* field = Field();
    if (field && !field->DisplayLabel.isEmpty())
        return field->DisplayLabel;
    return m_fieldName;
}

void TColumn::SetTitleCaption(const QString& caption)
{
    m_title = caption;
    m_grid->columnsChanged();
}

void TColumn::SetWidth(int width)
{
    m_width = width;
    m_grid->applyColumns();
}

Qt::Alignment TColumn::Alignment() const
{
    // Zero means unset, so the field's alignment is used; a column without a field is left-aligned
    // and vertically centred.
    if (m_alignment)
        return m_alignment;
    const TField* field = Field();
    return field ? field->Alignment : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TColumn::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    // A horizontal-only value gets vertical centring added: AlignRight becomes AlignRight |
    // AlignVCenter.
    if (!(m_alignment & Qt::AlignVertical_Mask))
        m_alignment |= Qt::AlignVCenter;
    m_grid->viewport()->update();
}

void TColumn::SetVisible(bool visible)
{
    m_visible = visible;
    m_grid->applyColumns();
}

// Nothing is refreshed here; flags and ColumnReadOnly read the new value on their next call.
void TColumn::SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

// ---------------------------------------------------------------------------------------------
// TMyJvDBGrid

TMyJvDBGrid::TMyJvDBGrid(QWidget* parent)
    : QTableView(parent)
{
    // The delegate draws the cell lines chosen by Options and handles Enter in editors; the view's
    // own grid is switched off below.
    setItemDelegate(new GridCellDelegate(this));
    setVerticalHeader(new IndicatorHeader(this));
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
    // These setters run once here to push the member defaults into the headers and palette;
    // applyOptions runs again inside SetColor.
    applyOptions();
    SetRowsHeight(m_rowsHeight);
    SetTitleRowHeight(m_titleRowHeight);
    SetColor(m_color);
    applyHeaderColors();
}

TMyJvDBGrid::~TMyJvDBGrid() = default;

void TMyJvDBGrid::SetDataSet(TDataSet* dataSet)
{
    if (m_dataSet == dataSet)
        return;
    // DataSetChanging is called before anything is torn down.
    DataSetChanging();
    // This removes every connection from the old dataset whose receiver is this grid, including
    // the AfterOpen, AfterClose and AfterScroll ones.
    if (m_dataSet)
        m_dataSet->disconnect(this);
    // The view lets go of its model before the models are deleted, and m_model is deleted before
    // the m_source it refers to.
    setModel(nullptr);
    delete m_model;
    delete m_source;
    m_model = nullptr;
    m_source = nullptr;
    m_dataSet = dataSet;
    // The cached column fields belonged to the old dataset.
    m_columnFieldsValid = false;
    if (!dataSet)
        return;
    m_source = new DataSetModel(dataSet, this);
    m_model = new GridColumnsModel(m_source, this);
    connect(dataSet, &TDataSet::AfterOpen, this, &TMyJvDBGrid::dataSetOpened);
    connect(dataSet, &TDataSet::AfterClose, this, &TMyJvDBGrid::dataSetClosed);
    connect(dataSet, &TDataSet::AfterScroll, this, &TMyJvDBGrid::dataSetScrolled);
    setModel(m_model);
    // After the view's and the selection model's own handling, which clear the current cell.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TMyJvDBGrid::dataChangedReset);
    // A dataset that is already open gets the same set-up as one that opens later.
    if (dataSet->Active())
        dataSetOpened();
}

bool TMyJvDBGrid::CanModify() const
{
    return m_dataSet && m_dataSet->Active();
}

TColumn* TMyJvDBGrid::AddColumn(const QString& fieldName, const QString& title, int width)
{
    // The first explicit column replaces the columns that were created from the field list.
    if (m_defaultColumns) {
        m_columns.clear();
        m_defaultColumns = false;
    }
    m_columns.push_back(CreateColumn());
    TColumn* column = m_columns.back().get();
    // The members are set directly so that columnsChanged runs only once, after all three are in
    // place.
    column->m_fieldName = fieldName;
    column->m_title = title;
    column->m_width = width;
    columnsChanged();
    return column;
}

void TMyJvDBGrid::ClearColumns()
{
    m_columns.clear();
    m_defaultColumns = false;
    columnsChanged();
}

std::unique_ptr<TColumn> TMyJvDBGrid::CreateColumn() { return std::make_unique<TColumn>(this); }

void TMyJvDBGrid::createDefaultColumns()
{
    m_columns.clear();
    // This creates one column per field name, with no title. m_defaultColumns marks these columns
    // for replacement on the next open or on AddColumn.
    for (const QString& name : m_dataSet->FieldNames()) {
        m_columns.push_back(CreateColumn());
        m_columns.back()->m_fieldName = name;
    }
    m_defaultColumns = true;
}

TField* TMyJvDBGrid::ColumnField(int column) const
{
    if (!m_dataSet || !m_dataSet->Active() || column < 0 || column >= ColumnCount())
        return nullptr;
    // The column-to-field list is rebuilt lazily, with one entry per column, after a column
    // change, a new dataset or a close has cleared the flag. Empty or unknown field names map to
    // nullptr.
    if (!m_columnFieldsValid) {
        m_columnFields.clear();
        for (const auto& c : m_columns)
            m_columnFields.push_back(c->FieldName().isEmpty() ? nullptr : m_dataSet->FindField(c->FieldName()));
        m_columnFieldsValid = true;
    }
    // The column was range-checked against ColumnCount above, and the list holds one entry per
    // column.
    return m_columnFields[size_t(column)];
}

bool TMyJvDBGrid::ColumnReadOnly(int column) const
{
    // A grid-wide read-only setting, an out-of-range column or a read-only column all count as
    // read-only; beyond that, only a ReadOnly field makes the column read-only.
    if (m_readOnly || column < 0 || column >= ColumnCount() || Columns(column)->ReadOnly())
        return true;
    const TField* field = ColumnField(column);
    return field && field->ReadOnly;
}

void TMyJvDBGrid::columnsChanged()
{
    m_columnFieldsValid = false;
    if (m_model)
        m_model->columnsChanged();
    // applyColumns reapplies visibility and widths after the reset that m_model->columnsChanged
    // performs.
    applyColumns();
}

void TMyJvDBGrid::applyColumns()
{
    if (!m_model)
        return;
    for (int i = 0; i < ColumnCount(); ++i) {
        const TColumn* column = Columns(i);
        setColumnHidden(i, !column->Visible());
        // A negative width means unset and falls back to 64 px.
        horizontalHeader()->resizeSection(i, column->Width() >= 0 ? column->Width() : kDefaultColumnWidth);
    }
}

int TMyJvDBGrid::firstVisibleColumn() const
{
    for (int i = 0; i < ColumnCount(); ++i)
        if (Columns(i)->Visible())
            return i;
    // With no visible column, column 0 is returned.
    return 0;
}

void TMyJvDBGrid::SetSelectedIndex(int column)
{
    // An out-of-range request changes nothing.
    if (column < 0 || column >= ColumnCount())
        return;
    m_selectedIndex = column;
    if (!m_model)
        return;
    // The row comes from the dataset's 1-based RecNo minus 1; without an active dataset, only
    // m_selectedIndex changes.
    const int row = m_dataSet && m_dataSet->Active() ? m_dataSet->RecNo() - 1 : -1;
    // m_syncing stays true for the rest of this call, so currentChanged records the column but
    // does not move the dataset.
    QScopedValueRollback guard(m_syncing, true);
    if (row >= 0)
        selectionModel()->setCurrentIndex(m_model->index(row, column), QItemSelectionModel::ClearAndSelect);
}

TColumn* TMyJvDBGrid::SelectedColumn() const
{
    return m_selectedIndex >= 0 && m_selectedIndex < ColumnCount() ? Columns(m_selectedIndex) : nullptr;
}

TField* TMyJvDBGrid::SelectedField() const { return ColumnField(m_selectedIndex); }

void TMyJvDBGrid::SetOptions(TDBGridOptions options)
{
    m_options = options;
    applyOptions();
}

void TMyJvDBGrid::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    applyOptions();
}

void TMyJvDBGrid::applyOptions()
{
    horizontalHeader()->setVisible(m_options & dgTitles);
    verticalHeader()->setVisible(m_options & dgIndicator);
    horizontalHeader()->setSectionResizeMode((m_options & dgColumnResize) ? QHeaderView::Interactive
                                                                          : QHeaderView::Fixed);
    // Edit triggers need dgEditing and a grid that is not read-only; otherwise no editor opens.
    const bool editing = (m_options & dgEditing) && !m_readOnly;
    setEditTriggers(editing ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                  | QAbstractItemView::AnyKeyPressed
                            : QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(m_options & dgTabs);
    QPalette p = palette();
    const QColor highlight = p.color(QPalette::Active, QPalette::Highlight);
    const QColor highlightText = p.color(QPalette::Active, QPalette::HighlightedText);
    const bool always = m_options & dgAlwaysShowSelection;
    // Without focus the selected cell keeps a pale mark, so that a search from the search bar
    // still shows where it went.
    QColor pale = highlight;
    pale.setAlphaF(0.25f);
    // With dgAlwaysShowSelection an unfocused grid keeps the full highlight; otherwise it uses the
    // highlight at 25 % alpha with the normal text colour.
    p.setColor(QPalette::Inactive, QPalette::Highlight, always ? highlight : pale);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               always ? highlightText : p.color(QPalette::Active, QPalette::Text));
    setPalette(p);
    viewport()->update();
}

void TMyJvDBGrid::SetAlternateRowColor(const QColor& color)
{
    m_alternateRowColor = color;
    QPalette p = palette();
    // An invalid colour turns alternating rows off and leaves AlternateBase unchanged.
    if (color.isValid())
        p.setColor(QPalette::AlternateBase, color);
    setPalette(p);
    setAlternatingRowColors(color.isValid());
}

void TMyJvDBGrid::SetRowsHeight(int height)
{
    m_rowsHeight = height;
    verticalHeader()->setMinimumSectionSize(std::min(height, 8));
    verticalHeader()->setDefaultSectionSize(height);
    // The resize mode is reapplied after the new default height is set.
    SetAutoSizeRows(m_autoSizeRows);
}

void TMyJvDBGrid::SetAutoSizeRows(bool autoSize)
{
    m_autoSizeRows = autoSize;
    // ResizeToContents sizes rows to their contents, while Fixed keeps every row at the default
    // height.
    verticalHeader()->setSectionResizeMode(autoSize ? QHeaderView::ResizeToContents : QHeaderView::Fixed);
}

void TMyJvDBGrid::SetTitleRowHeight(int height)
{
    m_titleRowHeight = height;
    horizontalHeader()->setFixedHeight(height);
}

void TMyJvDBGrid::SetTitleButtons(bool on)
{
    m_titleButtons = on;
    horizontalHeader()->setSectionsClickable(on);
    horizontalHeader()->setAttribute(Qt::WA_Hover, on);
    horizontalHeader()->viewport()->setAttribute(Qt::WA_Hover, on);
    horizontalHeader()->setMouseTracking(on);
}

void TMyJvDBGrid::SetColor(const QColor& color)
{
    m_color = color;
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
    applyOptions();
}

void TMyJvDBGrid::SetFixedColor(const QColor& color)
{
    m_fixedColor = color;
    applyHeaderColors();
}

void TMyJvDBGrid::applyHeaderColors()
{
    for (QHeaderView* header : { horizontalHeader(), verticalHeader() }) {
        QPalette p = header->palette();
        p.setColor(QPalette::Button, m_fixedColor);
        p.setColor(QPalette::Window, m_fixedColor);
        header->setPalette(p);
    }
    // The style sheet colours the title sections with the fixed colour and draws their right and
    // bottom lines; hover uses a colour 8 % lighter.
    horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; border: none;"
                       " border-right: 1px solid #c0c0c0; border-bottom: 1px solid #c0c0c0; }"
                       " QHeaderView::section:hover { background-color: %2; }")
            .arg(m_fixedColor.name(), m_fixedColor.lighter(108).name()));
}

void TMyJvDBGrid::SetTabStop(bool tabStop)
{
    m_tabStop = tabStop;
    // Without a tab stop the grid can still take focus by a mouse click.
    setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TMyJvDBGrid::BeginUpdate()
{
    // Calls nest through the counter, and only the outermost BeginUpdate turns viewport updates
    // off.
    if (m_updateLock++ == 0)
        viewport()->setUpdatesEnabled(false);
}

void TMyJvDBGrid::EndUpdate()
{
    // EndUpdate calls made at zero are ignored; only the one that brings the count back to zero
    // syncs and repaints.
    if (m_updateLock == 0 || --m_updateLock > 0)
        return;
    viewport()->setUpdatesEnabled(true);
    // Syncing here catches up with the scrolls that dataSetScrolled skipped while updates were
    // locked.
    syncFromDataSet();
    viewport()->update();
}

void TMyJvDBGrid::RefreshRows()
{
    if (m_model)
        m_model->refreshRows();
}

void TMyJvDBGrid::dataSetOpened()
{
    // Columns are rebuilt from the fields when none were defined or when the current ones are
    // defaults, so a reopened dataset with other fields gets fresh columns.
    if (m_defaultColumns || m_columns.empty())
        createDefaultColumns();
    columnsChanged();
    syncFromDataSet();
}

// Only the field cache is cleared; the columns stay for the next open.
void TMyJvDBGrid::dataSetClosed() { m_columnFieldsValid = false; }

void TMyJvDBGrid::dataSetScrolled()
{
    if (!m_updateLock)
        syncFromDataSet();
}

void TMyJvDBGrid::dataChangedReset()
{
    // After a reset, applyColumns restores the hidden state and widths in the header, and
    // syncFromDataSet restores the current cell.
    applyColumns();
    syncFromDataSet();
}

void TMyJvDBGrid::syncFromDataSet()
{
    if (!m_model || m_updateLock)
        return;
    const int row = m_dataSet && m_dataSet->Active() ? m_dataSet->RecNo() - 1 : -1;
    QScopedValueRollback guard(m_syncing, true);
    // With no current record or no columns, the current cell is cleared.
    if (row < 0 || m_model->columnCount() == 0) {
        selectionModel()->clearCurrentIndex();
        return;
    }
    int column = m_selectedIndex;
    // A selected column that is hidden or out of range moves to the first visible one: with column
    // 0 hidden, column 1 shown and column 2 selected but hidden, the selection becomes column 1.
    if (column < 0 || column >= ColumnCount() || !Columns(column)->Visible())
        column = firstVisibleColumn();
    m_selectedIndex = column;
    const QModelIndex index = m_model->index(row, column);
    // The current index is set only when it differs, which avoids an extra currentChanged.
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    verticalHeader()->viewport()->update();
}

void TMyJvDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    verticalHeader()->viewport()->update();
    if (!current.isValid())
        return;
    m_selectedIndex = current.column();
    // Changes made by a sync, and rows that are already the current record, stop here after the
    // column has been recorded.
    if (m_syncing || !m_dataSet || !m_dataSet->Active() || current.row() == m_dataSet->RecNo() - 1)
        return;
    QScopedValueRollback guard(m_syncing, true);
    // A pending edit is posted before the record changes; the move goes ahead whatever PostPending
    // returns.
    PostPending();
    m_dataSet->SetRecNo(current.row() + 1);
}

bool TMyJvDBGrid::PostPending()
{
    // Browse state has nothing to post, so this counts as success.
    if (!m_dataSet || !m_dataSet->Active() || m_dataSet->State() == TDataSetState::dsBrowse)
        return true;
    return Guarded([this] { m_dataSet->Post(); });
}

void TMyJvDBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // A click on another row posts first, before the base handling changes the current index.
    if (index.isValid() && m_dataSet && index.row() != m_dataSet->RecNo() - 1)
        PostPending();
    QTableView::mousePressEvent(event);
}

void TMyJvDBGrid::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The keypad modifier is dropped so that keypad Delete and keypad arrows match the plain keys.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool active = m_dataSet && m_dataSet->Active();
    if (active && key == Qt::Key_Delete && mods == Qt::ControlModifier) {
        event->accept();
        // Ctrl+Delete is consumed even when deleting is not allowed or the user answers No.
        if (m_canDelete && !m_readOnly && CanModify() && !m_dataSet->IsEmpty()
            && MessageDialog::ask(QStringLiteral("Delete record?"), MessageDialog::Yes | MessageDialog::No,
                                  MessageDialog::No, window()) == MessageDialog::Yes)
            Guarded([this] { m_dataSet->Delete(); });
        return;
    }
    // Escape cancels an insert or edit only while no cell editor is open; an open editor receives
    // Escape itself.
    if (active && key == Qt::Key_Escape && state() != EditingState
        && m_dataSet->State() != TDataSetState::dsBrowse) {
        event->accept();
        m_dataSet->Cancel();
        RefreshRows();
        syncFromDataSet();
        return;
    }
    const bool rowMove = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
        || key == Qt::Key_PageDown || ((key == Qt::Key_Home || key == Qt::Key_End) && (mods & Qt::ControlModifier));
    if (active && rowMove && state() != EditingState) {
        // A plain Down on the last record in browse state appends a record instead of moving, when
        // auto-append and editing are both allowed.
        if (key == Qt::Key_Down && mods == Qt::NoModifier && m_autoAppend && !m_readOnly
            && (m_options & dgEditing) && CanModify() && m_dataSet->RecNo() == m_dataSet->RecordCount()
            && m_dataSet->State() == TDataSetState::dsBrowse) {
            event->accept();
            if (Guarded([this] { m_dataSet->Append(); })) {
                RefreshRows();
                syncFromDataSet();
            }
            return;
        }
        // Any other row move posts the pending record before the view moves the current index.
        PostPending();
    }
    QTableView::keyPressEvent(event);
}

void TMyJvDBGrid::ShowSelectColumnsDialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(SelectColumnsDialogStrings.Caption);
    auto* layout = new QVBoxLayout(&dialog);
    std::vector<QCheckBox*> boxes;
    for (int i = 0; i < ColumnCount(); ++i) {
        auto* box = new QCheckBox(Columns(i)->TitleCaption(), &dialog);
        box->setChecked(Columns(i)->Visible());
        layout->addWidget(box);
        boxes.push_back(box);
    }
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(SelectColumnsDialogStrings.OK, QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    // OK accepts only if at least one box is checked; otherwise a warning is shown and the dialog
    // stays open.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        for (QCheckBox* box : boxes)
            if (box->isChecked()) {
                dialog.accept();
                return;
            }
        MessageDialog::showMessage(SelectColumnsDialogStrings.NoSelectionWarning,
                                   MessageDialog::Kind::Warning, &dialog);
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The boxes were built in column order, so box i belongs to column i. m_visible is set
    // directly so that applyColumns runs only once.
    for (int i = 0; i < ColumnCount(); ++i)
        Columns(i)->m_visible = boxes[size_t(i)]->isChecked();
    applyColumns();
}
