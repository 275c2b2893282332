/*
 * Maps the grid's column list onto the DataSetModel's field columns. Rows pass straight through,
 * and each view column resolves to a source column through the grid's ColumnField. Resets and
 * changes from the source are forwarded so the view follows the dataset. columnsChanged and
 * refreshRows let the grid force a reset when its own columns or the set of rows change.
 */
#include "ui/GridColumnsModel.h"

#include "db/DataSet.h"
#include "ui/DataSetModel.h"
#include "ui/MyJvDBGrid.h"

GridColumnsModel::GridColumnsModel(DataSetModel* source, TMyJvDBGrid* grid)
    : QAbstractTableModel(grid)
    , m_source(source)
    , m_grid(grid)
{
    // The begin and end of a source reset are forwarded one for one, so this model's reset calls
    // stay paired with the source's.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(source, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // Source columns are field indexes that need not match grid columns, so whole rows
                // are reported across every grid column; with no grid columns there is no index to
                // report.
                if (columnCount() > 0)
                    Q_EMIT dataChanged(index(topLeft.row(), 0),
                                       index(bottomRight.row(), columnCount() - 1));
            });
}

void GridColumnsModel::columnsChanged()
{
    beginResetModel();
    endResetModel();
}

void GridColumnsModel::refreshRows()
{
    beginResetModel();
    endResetModel();
}

QModelIndex GridColumnsModel::sourceIndex(const QModelIndex& index) const
{
    // An invalid index, or a column whose field was not found, yields an invalid source index.
    // data, flags and setData all treat that as an empty cell that cannot be edited.
    const TField* field = index.isValid() ? m_grid->ColumnField(index.column()) : nullptr;
    return field ? m_source->index(index.row(), field->Index()) : QModelIndex();
}

int GridColumnsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_source->rowCount();
}

int GridColumnsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_grid->ColumnCount();
}

QVariant GridColumnsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= m_grid->ColumnCount())
        return QVariant();
    // Alignment comes from the grid column, whose own setting takes precedence over the field's.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_grid->Columns(index.column())->Alignment());
    const QModelIndex source = sourceIndex(index);
    return source.isValid() ? m_source->data(source, role) : QVariant();
}

QVariant GridColumnsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return QVariant(); // the indicator paints the current row itself
    if (section < 0 || section >= m_grid->ColumnCount())
        return QVariant();
    if (role == Qt::DisplayRole)
        return m_grid->Columns(section)->TitleCaption();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return QVariant();
}

Qt::ItemFlags GridColumnsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Editing needs a bound field, a column that is not read-only and an active dataset. The
    // source model's own flags are checked again inside its setData.
    if (index.isValid() && sourceIndex(index).isValid() && !m_grid->ColumnReadOnly(index.column())
        && m_grid->CanModify())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool GridColumnsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!(flags(index) & Qt::ItemIsEditable))
        return false;
    return m_source->setData(sourceIndex(index), value, role);
}
