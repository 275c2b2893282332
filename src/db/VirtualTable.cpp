/*
 * Memory table whose columns come from declarations collected while it is closed; opening turns
 * each declaration into a column of the row store, in declaration order.
 */
#include "db/VirtualTable.h"

#include "util/Error.h"

TVirtualTable::TVirtualTable(QObject* parent)
    : TDataSet(parent)
{ }

void TVirtualTable::AddField(const QString& name, TFieldType type, int size)
{
    if (Active())
        throw DatabaseError(QStringLiteral("Cannot add field '%1' to an open table").arg(name));
    for (const TFieldDef& def : m_defs)
        if (def.Name.compare(name, Qt::CaseInsensitive) == 0)
            throw DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    m_defs.append({ name, type, size });
}

void TVirtualTable::ClearFields()
{
    Close();
    m_defs.clear();
}

void TVirtualTable::InternalOpen()
{
    for (const TFieldDef& def : m_defs)
        m_rows.columns.append({ def.Name, def.DataType, def.Size, QString() });
}

void TVirtualTable::Clear()
{
    if (!Active()) {
        Open();
        return;
    }
    ClearRows();
}
