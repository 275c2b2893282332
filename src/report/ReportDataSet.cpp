/*
 * Adapts a program dataset to the report engine's dataset interface: navigation passes through to
 * the source, and reads go through the alias list. Every member first checks the source, held as a
 * QPointer, and its Active state. A null, destroyed or closed source therefore reads as an empty
 * dataset that is already at eof.
 */
#include "report/ReportDataSet.h"

#include "db/DataSet.h"

ReportDataSet::ReportDataSet(const QString& name, TDataSet* source)
    : m_source(source)
{
    componentName = name;
    userName = name;
}

void ReportDataSet::first()
{
    if (m_source && m_source->Active())
        m_source->First();
}

void ReportDataSet::next()
{
    if (m_source && m_source->Active())
        m_source->Next();
}

void ReportDataSet::prior()
{
    if (m_source && m_source->Active())
        m_source->Prior();
}

bool ReportDataSet::eof() const
{
    return !m_source || !m_source->Active() || m_source->Eof();
}

QVariant ReportDataSet::value(const QString& field) const
{
    if (!m_source || !m_source->Active())
        return QVariant();
    // A field that the alias list does not resolve reads as an empty QVariant rather than failing.
    const std::optional<QString> name = ReportEngine::aliasedField(fieldAliases, field);
    if (!name)
        return QVariant();
    const TField* f = m_source->FindField(*name);
    return f ? f->Value() : QVariant();
}

QStringList ReportDataSet::fieldNames() const
{
    QStringList names;
    if (!fieldAliases.isEmpty()) {
        for (const auto& alias : fieldAliases)
            names << alias.first;
        return names;
    }
    return m_source ? m_source->FieldNames() : names;
}
