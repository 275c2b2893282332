#pragma once

#include "model/EngineError.h"
#include "script/Expression.h"

#include <QHash>
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

// Template scripts: a Pascal-like language with procedures and functions, variables, if, case,
// for, while and repeat, whose expressions are the report's expressions. Scripts change the
// template's objects before they print and drive the engine (ShowBand, NewPage); they reach
// nothing outside the report but picture files.
namespace ReportEngine {

class Band;
class ReportObject;
class ReportPage;
class ReportTemplate;
struct Routine;
struct ScriptProgram;
struct Statement;

// A script that cannot be parsed or that fails while it runs: where (1-based line and column of
// the script's text) and why. A limit's error is no script's to catch.
class ScriptError : public ReportError, public PositionedError
{
public:
    ScriptError(const QString& reason, int line, int column, bool limit = false)
        : ReportError(QStringLiteral("script %1: %2").arg(where(line, column), reason))
        , PositionedError(reason, line, column)
        , m_limit(limit)
    { }
    bool isLimit() const noexcept { return m_limit; }

private:
    bool m_limit;
};

// Parses a script's text once; throws ScriptError. Procedures and names are only resolved when
// they run, so an unknown name in a handler that never runs is no error.
std::shared_ptr<const ScriptProgram> parseScript(const QString& text);

// What a script asks of the preparation that runs it (its Engine object and report variables).
// Lengths in px at 96 dpi.
class ScriptHost
{
public:
    virtual ~ScriptHost() = default;
    virtual void showBandNow(Band& band) = 0;
    virtual void breakPage() = 0;
    virtual double freeSpace() const = 0;
    virtual double currentY() const = 0; // below the page's top margin
    virtual void setCurrentY(double y) = 0;
    virtual double pageWidth() const = 0; // inside the margins
    virtual double pageHeight() const = 0;
    virtual bool finalPass() const = 0;
    // Rows of the band's dataset; -1 when unknown.
    virtual int recordCount(const Band& band) const = 0;
    // Report variables and system names (Page, Line#, …) the host resolves.
    virtual bool knowsName(const QString& name) const = 0;
    virtual void setVariable(const QString& name, const Value& value) = 0;
};

enum class ScriptEvent {
    BeforePrint,
    AfterPrint,
    AfterCalcHeight,
    MasterDetail,
    StartReport,
    StopReport
};

// One preparation's run of a script: its variables, the handlers bound to the template's
// events, and the template objects it changed, which it puts back as loaded when it ends.
class ScriptRuntime : public EvalContext
{
public:
    struct Limits
    {
        qint64 steps = 50'000'000; // statements and loop rounds of one preparation
        int depth = 200; // nested calls and handlers
    };

    ScriptRuntime(std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
                  EvalContext& outer, ScriptHost& host, Limits limits);
    ~ScriptRuntime() override;
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    // Runs the main block (once, before the first page).
    void runMain();
    // Runs the procedure an object, a page or the report names for an event, if any.
    void fire(ScriptEvent event, ReportObject& sender);
    void fire(ScriptEvent event, const ReportPage& page);
    void fire(ScriptEvent event);
    // A function of the script called from a memo's expression; found false when none.
    Value callRoutine(const QString& upperName, const std::vector<Value>& args, bool& found);

    Value fieldValue(const QString& dataSet, const QString& field) override;
    Value nameValue(const QString& name, bool bracketed) override;
    Value aggregateValue(const Node& node) override;
    Value referenceValue(const Node& node) override;
    Value callFunction(const QString& name, const std::vector<Value>& args, bool& found) override;
    const FormatSettings& formatSettings() const override;
    void chargeWork(qsizetype characters) override;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace ReportEngine
