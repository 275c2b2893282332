#pragma once

#include <QAbstractTableModel>

class DataSetModel;
class TMyJvDBGrid;

// The grid's columns over the dataset's table model: one column per grid column, in the grid's
// order, with its title, alignment and read-only rule. A column without a field shows empty cells.
class GridColumnsModel : public QAbstractTableModel
{
public:
    GridColumnsModel(DataSetModel* source, TMyJvDBGrid* grid);

    // The grid's columns changed: titles, order or fields.
    void columnsChanged();
    // Rows were added or removed behind the source's back.
    void refreshRows();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    QModelIndex sourceIndex(const QModelIndex& index) const;

    DataSetModel* m_source;
    TMyJvDBGrid* m_grid;
};
