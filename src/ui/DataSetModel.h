#pragma once

#include <QAbstractTableModel>
#include <QPointer>

class TDataSet;

// A table model over a dataset: one row per visible record, one column per field. Cells show the
// fields' display texts (display formats and text rules included) and edit through the dataset.
// The model follows the dataset: opening, closing, filtering and posting reset it.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DataSetModel(TDataSet* dataSet, QObject* parent = nullptr);

    TDataSet* dataSet() const { return m_dataSet; }
    // The column of a field, -1 when the dataset has no such field (names ignore case).
    int columnOf(const QString& fieldName) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Cells cannot be edited at all (read-only grids).
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }

private:
    void reset();

    QPointer<TDataSet> m_dataSet;
    bool m_readOnly = false;
    bool m_editing = false;
};
