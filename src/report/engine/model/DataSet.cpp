/*
 * Implements dataset lookup by name, field alias resolution and two concrete datasets: one that
 * forwards every call to host callbacks, and one that walks the rows of a MemoryTable by index.
 * TableDataSet resolves a field through aliasedField, then a case-insensitive column index, then
 * the table's row and column bounds, so a failure at any step yields an empty QVariant.
 */
#include "model/DataSet.h"

namespace ReportEngine {

std::optional<QString> aliasedField(const QList<QPair<QString, QString>>& aliases,
                                    const QString& name)
{
    if (aliases.isEmpty())
        return name;
    // An alias whose field is empty ends the search with none, even when a later pair repeats that
    // alias.
    for (const auto& [alias, field] : aliases) {
        if (alias.compare(name, Qt::CaseInsensitive) == 0) {
            if (field.isEmpty())
                break;
            return field;
        }
    }
    return std::nullopt;
}

// The reference is trimmed before comparing; e.g. with ownerName 'Form1' and componentName 'ds1',
// ' form1.DS1 ' matches. The qualified form needs both names set.
bool DataSet::matches(const QString& reference) const
{
    const QString r = reference.trimmed();
    if (r.isEmpty())
        return false;
    if (!userName.isEmpty() && r.compare(userName, Qt::CaseInsensitive) == 0)
        return true;
    if (!componentName.isEmpty() && r.compare(componentName, Qt::CaseInsensitive) == 0)
        return true;
    if (!ownerName.isEmpty() && !componentName.isEmpty()
        && r.compare(ownerName + QLatin1Char('.') + componentName, Qt::CaseInsensitive) == 0)
        return true;
    return false;
}

void UserDataSet::first()
{
    if (onFirst)
        onFirst();
}

void UserDataSet::next()
{
    if (onNext)
        onNext();
}

void UserDataSet::prior()
{
    if (onPrior)
        onPrior();
}

// Without onCheckEof the dataset reports its end at once, so a loop over it yields no rows;
// missing movement callbacks do nothing.
bool UserDataSet::eof() const { return onCheckEof ? onCheckEof() : true; }

QVariant UserDataSet::value(const QString& field) const
{
    QVariant v;
    if (onGetValue)
        onGetValue(field, v);
    return v;
}

int MemoryTable::columnIndex(const QString& name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QVariant MemoryTable::value(int row, int column) const
{
    // A column of -1 from columnIndex lands here as an empty value, and so does a row shorter than
    // the column index.
    if (row < 0 || row >= rowCount() || column < 0)
        return {};
    const QList<QVariant>& r = m_rows[size_t(row)];
    return column < r.size() ? r[column] : QVariant();
}

QVariant TableDataSet::value(const QString& field) const
{
    if (!m_table)
        return {};
    const std::optional<QString> column = aliasedField(fieldAliases, field);
    if (!column)
        return {};
    return m_table->value(m_row, m_table->columnIndex(*column));
}

QStringList TableDataSet::fieldNames() const
{
    // With aliases, all aliases are listed in list order, whether or not their columns exist.
    if (!fieldAliases.isEmpty()) {
        QStringList names;
        for (const auto& alias : fieldAliases)
            names.append(alias.first);
        return names;
    }
    return m_table ? m_table->columns() : QStringList();
}

} // namespace ReportEngine
