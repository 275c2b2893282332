/*
 * Exposes a TDataSet as a flat Qt table model: row r stands for record r + 1 and column c for the
 * field with index c. Each cell read positions the dataset on its record through a RecordScope,
 * and each write goes through SetRecNo, Edit, SetValue and Post. The dataset's DataChanged signal
 * resets the model, except while setData is posting: m_editing holds that reset back, and setData
 * then chooses between a reset and a row-wide dataChanged itself.
 */
#include "ui/DataSetModel.h"

#include "db/DataSet.h"
#include "util/Error.h"
#include "util/MessageDialog.h"

DataSetModel::DataSetModel(TDataSet* dataSet, QObject* parent)
    : QAbstractTableModel(parent)
    , m_dataSet(dataSet)
{
    connect(dataSet, &TDataSet::DataChanged, this, &DataSetModel::reset);
}

void DataSetModel::reset()
{
    if (m_editing)
        return; // setData reports its own change
    beginResetModel();
    endResetModel();
}

int DataSetModel::columnOf(const QString& fieldName) const
{
    const TField* field = m_dataSet ? m_dataSet->FindField(fieldName) : nullptr;
    return field ? field->Index() : -1;
}

int DataSetModel::rowCount(const QModelIndex& parent) const
{
    // Rows are not gated on Active; only columnCount returns 0 for a closed dataset, which leaves
    // the view without cells.
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->RecordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_dataSet || !m_dataSet->Active() ? 0 : m_dataSet->FieldCount();
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_dataSet || index.column() >= m_dataSet->FieldCount())
        return QVariant();
    TField* field = m_dataSet->Fields(index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(field->Alignment);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    // RecordScope is given the 1-based record number, so row 0 is record 1; when valid() is false,
    // the cell is empty.
    const TDataSet::RecordScope record(*m_dataSet, index.row() + 1);
    if (!record.valid())
        return QVariant();
    try {
        // DisplayRole shows the formatted DisplayText, while EditRole hands an editor the plain
        // Text.
        return role == Qt::DisplayRole ? field->DisplayText() : field->Text();
    } catch (const Exception&) {
        return QVariant(); // a value its type cannot read shows as an empty cell
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        // Row headers count from 1, matching the dataset's record numbers.
        return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
    }
    if (!m_dataSet || section >= m_dataSet->FieldCount())
        return QVariant();
    const TField* field = m_dataSet->Fields(section);
    // A field with an empty DisplayLabel falls back to its field name.
    if (role == Qt::DisplayRole)
        return field->DisplayLabel.isEmpty() ? field->FieldName() : field->DisplayLabel;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return QVariant();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // A cell is editable only when the model is not read-only and its field is not ReadOnly.
    if (index.isValid() && m_dataSet && !m_readOnly && !m_dataSet->Fields(index.column())->ReadOnly)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !m_dataSet
        || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Comparing the record count before and after the post tells whether the new value moved the
    // record out of the filter.
    const int rowsBefore = m_dataSet->RecordCount();
    bool ok = true;
    m_editing = true;
    try {
        m_dataSet->SetRecNo(index.row() + 1);
        m_dataSet->Edit();
        m_dataSet->Fields(index.column())->SetValue(value);
        m_dataSet->Post();
    } catch (const Exception& e) {
        // Cancel drops the pending edit; the error is shown here and setData returns false.
        m_dataSet->Cancel();
        MessageDialog::showMessage(e.message(), MessageDialog::Kind::Error);
        ok = false;
    }
    m_editing = false;
    // The view is refreshed even after a failure: a full reset when the count changed, otherwise
    // the edited row from column 0 to the last column.
    if (m_dataSet->RecordCount() != rowsBefore)
        reset(); // the edited record left the filter
    else
        Q_EMIT dataChanged(this->index(index.row(), 0),
                           this->index(index.row(), columnCount() - 1));
    return ok;
}
