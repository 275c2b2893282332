#pragma once

#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The data a render runs with: tables for the datasets, variables and dynamic values, read from
// the tool's JSON file or made up from the fields a template names.
class RenderData
{
public:
    // Reads {"datasets": {name: [records]}, "variables": {name: expression},
    // "values": {name or GUID: text}}; false with a message when the file is not such JSON.
    bool readJson(const QByteArray& json, QString& error);
    // A few rows per dataset the template uses, each value its field's name and the row number.
    void makeSample(const ReportEngine::ReportTemplate& report, int rows = 3);
    // Registers the datasets, variables and the value handler with the report.
    void attach(ReportEngine::Report& report);

private:
    struct Table
    {
        QString name;
        ReportEngine::MemoryTable table;
        std::unique_ptr<ReportEngine::TableDataSet> dataSet;
    };
    std::vector<std::unique_ptr<Table>> m_tables;
    QHash<QString, QString> m_variables;
    QHash<QString, QString> m_values;
};

extern const char* const kRenderUsage;
