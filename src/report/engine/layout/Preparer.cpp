/*
 * Runs a preparation of a template and answers the expression evaluator's questions during it. run
 * analyses the template, starts the script if one is given, and lays out the pages in one or two
 * passes; the first of two passes only counts the pages for TotalPages. The name, field, aggregate
 * and function lookups read the state that Impl keeps as the layout moves on.
 */
#include "layout/Preparer.h"

#include "layout/PreparerImpl.h"

#include <QDateTime>

namespace ReportEngine {

Preparer::Preparer(PrepareEnvironment environment)
    : m_env(std::move(environment))
    , d(std::make_unique<Impl>(*this, m_env))
{
    Q_ASSERT(m_env.report);
}

Preparer::~Preparer() = default;

PreparedReport Preparer::run()
{
    d->analyse();
    if (m_env.script) {
        d->script = std::make_unique<ScriptRuntime>(m_env.script, *m_env.report, *this, *d,
                                                    m_env.scriptLimits);
        d->script->runMain();
        d->script->fire(ScriptEvent::StartReport);
    }
    // Two passes are needed when asked for or when usesTotalPages is set; with one pass,
    // totalPages is set only after it ends.
    const bool twoPasses = m_env.doublePass || d->usesTotalPages;
    if (twoPasses) {
        d->pass = 1;
        d->runPass();
        d->totalPages = int(d->result.pages.size());
    }
    d->pass = 2;
    d->runPass();
    if (!twoPasses)
        d->totalPages = int(d->result.pages.size());
    if (d->script) {
        d->script->fire(ScriptEvent::StopReport);
        // Resetting the runtime ends the script before the result is handed back.
        d->script.reset(); // puts the template's objects back as loaded
    }
    return std::move(d->result);
}

Value Preparer::evaluateExpression(const QString& expression)
{
    return evaluate(*d->parsed(expression), *this);
}

// A dataset at its end yields an empty value. Without a matching dataset, the host is asked for
// the name in the form dataSet."field".
Value Preparer::fieldValue(const QString& dataSet, const QString& field)
{
    if (DataSet* ds = d->findDataSet(dataSet))
        return ds->eof() ? Value() : Value::fromVariant(ds->value(field));
    if (m_env.getValue) {
        QVariant v;
        m_env.getValue(dataSet + QStringLiteral(".\"") + field + QLatin1Char('"'), v);
        return Value::fromVariant(v);
    }
    return {};
}

// Names are matched case-insensitively in order: built-ins, values set by scripts, the template's
// variables evaluated as expressions, then the host. DATE keeps the whole days of the Delphi date
// and TIME only its fraction.
Value Preparer::nameValue(const QString& name, bool bracketed)
{
    Q_UNUSED(bracketed);
    const QString upper = name.toUpper();
    if (upper == QLatin1String("PAGE") || upper == QLatin1String("PAGE#"))
        return Value(qint64(d->pageNumber));
    if (upper == QLatin1String("TOTALPAGES") || upper == QLatin1String("TOTALPAGES#"))
        return Value(qint64(d->totalPages));
    if (upper == QLatin1String("LINE"))
        return Value(qint64(d->lines.value(d->currentDataBand)));
    if (upper == QLatin1String("LINE#"))
        return Value(qint64(d->linesThrough.value(d->currentDataBand)));
    if (upper == QLatin1String("DATE"))
        return Value::date(std::trunc(toDelphiDate(QDateTime::currentDateTime())));
    if (upper == QLatin1String("TIME")) {
        const double now = toDelphiDate(QDateTime::currentDateTime());
        return Value::date(now - std::trunc(now));
    }
    if (upper == QLatin1String("NOW"))
        return Value::date(toDelphiDate(QDateTime::currentDateTime()));
    if (upper == QLatin1String("COPYNAME#"))
        return Value(QString());
    if (!d->variableValues.isEmpty()) {
        const auto it = d->variableValues.constFind(upper);
        if (it != d->variableValues.cend())
            return *it;
    }
    for (const Variable& variable : m_env.variables) {
        if (variable.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A variable with a blank value answers empty, without being evaluated.
        if (variable.value.trimmed().isEmpty())
            return {};
        // A variable evaluated through more than kMaxNesting levels throws; the depth is restored
        // on the error path too, so later lookups start from zero.
        if (d->variableDepth > kMaxNesting)
            throw ReportError(QStringLiteral("the variable %1 refers to itself").arg(name));
        ++d->variableDepth;
        try {
            const Value v = evaluate(*d->parsed(variable.value), *this);
            --d->variableDepth;
            return v;
        } catch (...) {
            --d->variableDepth;
            throw;
        }
    }
    if (m_env.getValue) {
        QVariant v;
        m_env.getValue(name, v);
        if (v.isValid())
            return Value::fromVariant(v);
    }
    return {};
}

Value Preparer::aggregateValue(const Node& node)
{
    // An aggregate with no accumulator yields 0; AVG with no rows yields 0.0 instead of dividing
    // by zero.
    auto it = d->accumulators.find(&node);
    if (it == d->accumulators.end())
        return Value(qint64(0));
    const Accumulator& a = *it;
    switch (a.function) {
    case Accumulator::Function::Count:
        return Value(a.count);
    case Accumulator::Function::Sum:
        return Value(a.sum.value());
    case Accumulator::Function::Avg:
        return a.count ? Value(a.sum.value() / double(a.count)) : Value(0.0);
    case Accumulator::Function::Min:
    case Accumulator::Function::Max:
        break;
    }
    return a.extreme;
}

// Without a script, found is false, so the caller can resolve the name elsewhere.
Value Preparer::callFunction(const QString& name, const std::vector<Value>& args, bool& found)
{
    if (d->script)
        return d->script->callRoutine(name, args, found);
    found = false;
    return {};
}

} // namespace ReportEngine
