#pragma once

#include "db/DataSet.h"

// A field declared on a memory table: name, type and, for text, its width in characters.
struct TFieldDef
{
    QString Name;
    TFieldType DataType = TFieldType::ftString;
    int Size = 0;
};

// An in-memory table with declared fields, filled by the program and read by reports. Text longer
// than a field's declared width is cut to it.
class TVirtualTable : public TDataSet
{
    Q_OBJECT
public:
    explicit TVirtualTable(QObject* parent = nullptr);

    // Declares a field; only while the table is closed.
    void AddField(const QString& name, TFieldType type, int size = 0);
    const QList<TFieldDef>& FieldDefs() const { return m_defs; }
    void ClearFields();

    // Removes every record; the table stays open with its fields.
    void Clear();
    void EmptyTable() { Clear(); }

protected:
    void InternalOpen() override;

private:
    QList<TFieldDef> m_defs;
};
