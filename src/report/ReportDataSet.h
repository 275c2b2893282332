#pragma once

#include "report/engine/model/DataSet.h"

#include <QPointer>

class TDataSet;

// A report dataset over a dataset of the program (a memory table or a query): the template reads
// its visible rows through it. With a field alias list only the listed fields are offered, under
// their alias; without one every field under its own name.
class ReportDataSet : public ReportEngine::DataSet
{
public:
    ReportDataSet(const QString& name, TDataSet* source);

    // (alias, field name) pairs.
    QList<QPair<QString, QString>> fieldAliases;

    void first() override;
    void next() override;
    void prior() override;
    bool eof() const override;
    QVariant value(const QString& field) const override;
    QStringList fieldNames() const override;

private:
    QPointer<TDataSet> m_source;
};
