#pragma once

#include "layout/BandStructure.h"
#include "model/DataSet.h"
#include "model/PreparedReport.h"
#include "script/Expression.h"
#include "script/Script.h"

#include <QHash>
#include <QVariant>

#include <functional>
#include <memory>

namespace ReportEngine {

// What a preparation runs with: the template, the datasets and variables, the host's events.
struct PrepareEnvironment
{
    ReportTemplate* report = nullptr;
    QList<DataSet*> dataSets;
    QList<Variable> variables;
    std::function<void(const QString& name, QVariant& value)> getValue;
    std::function<void(ReportObject& object)> beforePrint;
    FormatSettings settings;
    bool doublePass = false;
    std::shared_ptr<const ScriptProgram> script; // null: the template's script does not run
    ScriptRuntime::Limits scriptLimits;
    int maxPages = 100000; // pages one preparation may make before it fails
};

// Lays a template's bands out on pages: runs the datasets, evaluates memos, stretches and
// shifts objects, breaks pages and columns, and collects the positioned objects.
class Preparer : public EvalContext
{
public:
    explicit Preparer(PrepareEnvironment environment);
    ~Preparer() override;

    // Throws ReportError (and whatever a host event throws).
    PreparedReport run();

    // For host events while a preparation runs: evaluates an expression in the current state.
    Value evaluateExpression(const QString& expression);

    Value fieldValue(const QString& dataSet, const QString& field) override;
    Value nameValue(const QString& name, bool bracketed) override;
    Value aggregateValue(const Node& node) override;
    Value callFunction(const QString& name, const std::vector<Value>& args, bool& found) override;
    const FormatSettings& formatSettings() const override { return m_env.settings; }

    struct Impl;

private:
    PrepareEnvironment m_env;
    std::unique_ptr<Impl> d;
};

} // namespace ReportEngine
