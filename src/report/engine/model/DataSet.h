#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace ReportEngine {

// The field a dataset with a field alias list ((alias, field name) pairs) reads for name: the
// field of the first alias that equals name ignoring case, or name itself when the list is
// empty; none when the list offers no field under that name.
std::optional<QString> aliasedField(const QList<QPair<QString, QString>>& aliases,
                                    const QString& name);

// What the engine reads rows through. A template names a dataset by its user name, or by its
// component name, possibly with the owner's name in front ("Owner.Name").
class DataSet
{
public:
    virtual ~DataSet() = default;

    QString componentName; // e.g. frxdbdtst_123
    QString ownerName; // e.g. Form_Zentaro; "Owner.componentName" addresses the dataset too
    QString userName; // the name expressions use: <userName."FIELD">

    virtual void first() = 0;
    virtual void next() = 0;
    virtual void prior() = 0;
    virtual bool eof() const = 0;
    virtual QVariant value(const QString& field) const = 0;
    // Field names the dataset offers (may be empty when unknown).
    virtual QStringList fieldNames() const = 0;
    // How many rows it holds; -1 when it cannot tell.
    virtual int recordCount() const { return -1; }

    // Whether a template reference (user name, component name, Owner.component) means this one;
    // letter case is ignored.
    bool matches(const QString& reference) const;
};

// A dataset that keeps no rows: the host answers its end test, movements and values through
// callbacks (the suite's user dataset).
class UserDataSet : public DataSet
{
public:
    std::function<bool()> onCheckEof;
    std::function<void()> onFirst;
    std::function<void()> onNext;
    std::function<void()> onPrior;
    // Asked for a field's value; value comes in empty and may be set.
    std::function<void(const QString& field, QVariant& value)> onGetValue;
    QStringList fields; // optional list of field names

    void first() override;
    void next() override;
    void prior() override;
    bool eof() const override;
    QVariant value(const QString& field) const override;
    QStringList fieldNames() const override { return fields; }
};

// Rows of named columns, filled by the host.
class MemoryTable
{
public:
    explicit MemoryTable(QStringList columns = {})
        : m_columns(std::move(columns))
    {
    }
    const QStringList& columns() const { return m_columns; }
    int columnIndex(const QString& name) const;
    void setColumns(QStringList columns) { m_columns = std::move(columns); }
    void appendRow(QList<QVariant> row) { m_rows.push_back(std::move(row)); }
    void clear() { m_rows.clear(); }
    int rowCount() const { return int(m_rows.size()); }
    QVariant value(int row, int column) const;

private:
    QStringList m_columns;
    std::vector<QList<QVariant>> m_rows;
};

// A dataset over a memory table. With a field alias list only the listed fields are offered,
// under their alias; without one every column under its own name.
class TableDataSet : public DataSet
{
public:
    explicit TableDataSet(const MemoryTable* table = nullptr)
        : m_table(table)
    {
    }
    void setTable(const MemoryTable* table)
    {
        m_table = table;
        m_row = 0;
    }
    // (alias, column name) pairs.
    QList<QPair<QString, QString>> fieldAliases;

    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    void prior() override { m_row = std::max(m_row - 1, 0); }
    bool eof() const override { return !m_table || m_row >= m_table->rowCount(); }
    QVariant value(const QString& field) const override;
    QStringList fieldNames() const override;
    int recordCount() const override { return m_table ? m_table->rowCount() : 0; }
    int currentRow() const { return m_row; }

private:
    const MemoryTable* m_table;
    int m_row = 0;
};

} // namespace ReportEngine
