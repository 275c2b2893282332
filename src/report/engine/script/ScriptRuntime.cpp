/*
 * Interprets a compiled template script. The constructor and runMain set up globals and run the
 * main block, and fire runs the handlers bound to report objects, pages and the report. execute
 * counts a step for each statement and turns engine errors into ScriptErrors that carry a
 * position. executeUnchecked dispatches on the statement kind and returns a Flow that loops,
 * routines and try blocks pass upward. invoke builds a Frame for each call and restores the
 * caller's frame, with scopes and depth on any exit. Expression calls arrive through callFunction,
 * while statement calls arrive through callStatement.
 */
#include "model/DisplayFormat.h"
#include "model/ReportModel.h"
#include "script/Functions.h"
#include "script/Script.h"
#include "script/ScriptProgram.h"
#include "script/ScriptRuntimeImpl.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <array>
#include <cmath>
#include <unordered_map>

namespace ReportEngine {

namespace {

// Calls a template has no business making: named so that the error says so.
bool isForbidden(const QString& upper)
{
    // Built once and matched against a name the caller has already put in upper case.
    static const QStringList kNames = {
        QStringLiteral("CREATEOLEOBJECT"), QStringLiteral("GETACTIVEOLEOBJECT"),
        QStringLiteral("SHELLEXECUTE"),    QStringLiteral("WINEXEC"),
        QStringLiteral("CREATEPROCESS"),   QStringLiteral("DELETEFILE"),
        QStringLiteral("RENAMEFILE"),      QStringLiteral("FILECREATE"),
        QStringLiteral("ASSIGNFILE"),      QStringLiteral("REWRITE"),
        QStringLiteral("LOADLIBRARY"),     QStringLiteral("CREATEDIR"),
        QStringLiteral("REMOVEDIR"),       QStringLiteral("SAVETOFILE"),
    };
    // The suffix test catches SaveToFile on any object, such as "PICTURE1.SAVETOFILE".
    return kNames.contains(upper) || upper.endsWith(QLatin1String(".SAVETOFILE"));
}

// Used for single case labels. Two numerics compare by value, so 1 matches 1.0. If either side is
// not numeric, both are compared as text formatted with the settings.
bool sameValue(const Value& a, const Value& b, const FormatSettings& settings)
{
    if (a.isNumeric() && b.isNumeric())
        return a.toDouble() == b.toDouble();
    return a.toString(settings) == b.toString(settings);
}

} // namespace

// The zero value of a declared type. Each Array gets a new, empty ArrayData, and Variant yields a
// default Value.
Value initialValue(ScriptType type)
{
    switch (type) {
    case ScriptType::Integer:
        return Value(qint64(0));
    case ScriptType::Float:
        return Value(0.0);
    case ScriptType::String:
        return Value(QString());
    case ScriptType::Boolean:
        return Value(false);
    case ScriptType::Date:
        return Value::date(0);
    case ScriptType::Array:
        return Value::array(std::make_shared<ArrayData>());
    case ScriptType::Variant:
        break;
    }
    return {};
}

// Returns v unchanged when it already has the target type, so no formatting round trip happens.
// Array and Variant also pass v through as it is.
Value converted(const Value& v, ScriptType type, const FormatSettings& settings)
{
    switch (type) {
    case ScriptType::Integer:
        return v.type() == Value::Type::Int ? v : Value(v.toInt());
    case ScriptType::Float: {
        bool ok = true;
        return v.type() == Value::Type::Float ? v : Value(v.toDouble(&ok, &settings));
    }
    case ScriptType::String:
        return v.isString() ? v : Value(v.toString(settings));
    case ScriptType::Boolean:
        return v.type() == Value::Type::Bool ? v : Value(v.toBool());
    case ScriptType::Date:
        return v.type() == Value::Type::Date ? v : Value::date(v.toDouble());
    case ScriptType::Array:
    case ScriptType::Variant:
        break;
    }
    return v;
}

Value ScriptRuntime::Impl::invoke(const Routine& routine, const std::vector<Value>& args,
                                  int position, std::vector<Value>* out)
{
    // Checked before anything is pushed. Passing true marks the error as a limit, which try blocks
    // let through.
    if (depth >= limits.depth)
        fail(QStringLiteral("calls nested more than %1 deep").arg(limits.depth), position,
             true);
    Frame f;
    f.routine = &routine;
    f.slotValues.resize(routine.slotTypes.size());
    const FormatSettings& s = settings();
    // Slots hold the parameters first, then the locals, then any further slots. A parameter with
    // no argument, and every other slot, gets its type's initial value. Arguments beyond the
    // parameters are ignored.
    for (size_t i = 0; i < routine.slotTypes.size(); ++i) {
        f.slotValues[i] = i < routine.parameters.size() && i < args.size()
            ? converted(args[i], routine.slotTypes[i], s)
            : initialValue(routine.slotTypes[i]);
    }
    // The caller's frame is kept so that Restore can put it back. Restore's destructor also swaps
    // the with scopes back and lowers depth, even when an exception leaves the routine.
    Frame* const callerFrame = frame;
    frame = &f;
    ++depth;
    // A routine sees no with of its caller.
    std::vector<WithScope> callerWiths;
    // After the swap, withs is empty for the callee and holds nothing of the caller's.
    callerWiths.swap(withs);
    struct Restore
    {
        Impl& d;
        Frame* callerFrame;
        std::vector<WithScope>& callerWiths;
        ~Restore()
        {
            d.frame = callerFrame;
            d.withs.swap(callerWiths);
            --d.depth;
        }
    } restore {*this, callerFrame, callerWiths};
    // Locals are set only after frame points at f, so an initializer is evaluated in the callee's
    // scope. Local i lives in slot parameters.size() + i.
    for (size_t i = 0; i < routine.locals.size(); ++i) {
        // Array locals are rebuilt by initial(), which takes the whole declaration rather than
        // only the type.
        if (routine.locals[i].type == ScriptType::Array)
            f.slotValues[routine.parameters.size() + i] = initial(routine.locals[i]);
        if (routine.locals[i].initial)
            f.slotValues[routine.parameters.size() + i]
                = converted(evaluate(*routine.locals[i].initial, q), routine.locals[i].type, s);
    }
    // The Flow is dropped here. An Exit only ends the routine's body.
    execute(*routine.body);
    // Gives the caller every slot after the body has run. callStatement reads var parameters back
    // from it by index.
    if (out)
        *out = f.slotValues;
    // A negative resultSlot means a procedure, which yields an empty Value.
    return routine.resultSlot >= 0 ? f.slotValues[size_t(routine.resultSlot)] : Value();
}

// A procedure call written as a statement: var parameters and Inc/Dec write back.
void ScriptRuntime::Impl::callStatement(const Node& call)
{
    // A bare name without brackets is tried as a dotted call first, such as Engine.NewPage.
    // Otherwise it must resolve to a script routine, which is called with no arguments.
    if (call.type == Node::Type::Name && !call.bracketed) {
        const QString upper = call.name.toUpper();
        if (call.name.contains(QLatin1Char('.'))) {
            bool found = false;
            callDotted(upper, {}, found);
            if (found)
                return;
        }
        const Reference& r = reference(call);
        if (r.kind != Reference::Kind::Routine)
            fail(QStringLiteral("'%1' is not a procedure").arg(call.name), call.position);
        invoke(*r.routine, {}, call.position);
        return;
    }
    // Call names are compared in upper case.
    if (call.type == Node::Type::Call
        && (call.name == QLatin1String("INC") || call.name == QLatin1String("DEC"))) {
        if (call.args.empty() || call.args.size() > 2)
            fail(QStringLiteral("%1 takes a variable and an optional step").arg(call.name),
                 call.position);
        const Node& target = *call.args[0];
        // Without a step, Inc and Dec move by 1.
        const Value step = call.args.size() > 1 ? evaluate(*call.args[1], q) : Value(1);
        const Value now = readReference(target);
        // Integer arithmetic is used unless either side is Float. For example, Inc(X, 0.5) with X
        // = 1 computes 1.5 in doubles.
        const bool integers
            = now.type() != Value::Type::Float && step.type() != Value::Type::Float;
        const bool up = call.name == QLatin1String("INC");
        if (integers)
            assign(target, Value(up ? wrappingAdd(now.toInt(), step.toInt())
                                    : wrappingSub(now.toInt(), step.toInt())));
        else
            assign(target, Value(up ? now.toDouble() + step.toDouble()
                                    : now.toDouble() - step.toDouble()));
        return;
    }
    // stringProcedure returns false for any other name, or when the script declares its own
    // routine of that name.
    if (call.type == Node::Type::Call && stringProcedure(call))
        return;
    if (call.type == Node::Type::Call) {
        // Arguments are evaluated left to right, all before the call.
        if (const Routine* routine = program->routinesByName.value(call.name)) {
            std::vector<Value> args;
            args.reserve(call.args.size());
            for (const NodePtr& a : call.args)
                args.push_back(evaluate(*a, q));
            std::vector<Value> after;
            invoke(*routine, args, call.position, &after);
            // Writes var parameters back from the callee's final slots. For procedure P(var A),
            // the call P(X) leaves X holding A's last value.
            for (size_t i = 0; i < routine->parameters.size() && i < call.args.size(); ++i) {
                if (routine->parameters[i].byReference)
                    assign(*call.args[i], after[i]);
            }
            return;
        }
    }
    // Anything else, such as a built-in function, is evaluated for its effects and its result is
    // dropped.
    evaluate(call, q);
}

// Delete(S, Index, Count), Insert(Source, S, Index), SetLength(S or A, N): procedures that
// change a variable. Indexes are 1-based; out of range they change nothing (Delete) or
// clamp (Insert), as Delphi's do.
bool ScriptRuntime::Impl::stringProcedure(const Node& call)
{
    const QString& name = call.name;
    const bool isDelete = name == QLatin1String("DELETE");
    const bool isInsert = name == QLatin1String("INSERT");
    const bool isSetLength = name == QLatin1String("SETLENGTH");
    if (!isDelete && !isInsert && !isSetLength)
        return false;
    // Returning false hands the call back to callStatement, which invokes the script's routine.
    if (program->routinesByName.contains(name))
        return false; // the script's own
    // SetLength takes two arguments, while Delete and Insert take three.
    const size_t expected = isSetLength ? 2 : 3;
    if (call.args.size() != expected)
        fail(QStringLiteral("%1 takes %2 arguments").arg(name).arg(expected), call.position);
    const FormatSettings& s = settings();
    // Insert's target is its second argument, and the others' is their first. variable() returns a
    // reference, so assigning to target changes the script's variable.
    Value& target = variable(*call.args[isInsert ? 1 : 0]);
    if (isSetLength) {
        const qint64 count = evaluate(*call.args[1], q).toInt();
        // An array target is resized. Any other value is handled as text.
        if (ArrayData* array = target.arrayData()) {
            resize(*array, count);
            return true;
        }
        QString text = target.toString(s);
        // The length is checked and the work charged before the text is built. A negative count is
        // charged as 0 and yields empty text. For example, SetLength(S, 5) with S = 'ab' gives
        // 'ab' followed by three blanks.
        checkTextLength(count);
        chargeWork(qsizetype(std::max<qint64>(count, 0)));
        // New characters are blanks: Delphi leaves them undefined.
        text = count <= text.size() ? text.left(qsizetype(std::max<qint64>(count, 0)))
                                    : text.leftJustified(qsizetype(count), QLatin1Char(' '));
        target = Value(text);
        return true;
    }
    if (isDelete) {
        QString text = target.toString(s);
        const qint64 index = evaluate(*call.args[1], q).toInt();
        const qint64 count = evaluate(*call.args[2], q).toInt();
        // For example, Delete(S, 2, 3) with S = 'abcdef' gives 'aef'. An index of 0, an index past
        // the end, or a count of 0 or less leaves S as it was.
        if (index >= 1 && index <= text.size() && count > 0)
            text.remove(qsizetype(index - 1), qsizetype(std::min<qint64>(count, text.size())));
        target = Value(text);
        return true;
    }
    const QString source = evaluate(*call.args[0], q).toString(s);
    QString text = target.toString(s);
    const qint64 index
        = std::clamp<qint64>(evaluate(*call.args[2], q).toInt(), 1, qint64(text.size()) + 1);
    checkTextLength(qint64(text.size()) + source.size());
    chargeWork(text.size() + source.size());
    text.insert(qsizetype(index - 1), source);
    target = Value(text);
    return true;
}

// Engine.ShowBand(B), Picture1.LoadFromFile(F), Sender.Picture.Assign(P), …
Value ScriptRuntime::Impl::callDotted(const QString& upper, const std::vector<Value>& args,
                                      bool& found)
{
    // found stays true unless nothing below matches, in which case it is cleared at the end.
    found = true;
    // Splits at the first dot only. "SENDER.PICTURE.ASSIGN" becomes "SENDER" and "PICTURE.ASSIGN",
    // and the rest is looked up as one key.
    const qsizetype dot = upper.indexOf(QLatin1Char('.'));
    const QString first = upper.left(dot);
    const QString rest = upper.mid(dot + 1);
    if (first == QLatin1String("ENGINE")) {
        if (rest == QLatin1String("SHOWBAND")) {
            ReportObject* band = args.empty() ? nullptr : args.front().object();
            if (!band || band->kind != ReportObject::Kind::Band)
                throw ReportError(QStringLiteral("Engine.ShowBand needs a band"));
            host.showBandNow(static_cast<Band&>(*band));
            return {};
        }
        if (rest == QLatin1String("NEWPAGE") || rest == QLatin1String("NEWCOLUMN")) {
            // NewPage and NewColumn both lead to the same page break.
            host.breakPage();
            return {};
        }
    }
    if (first == QLatin1String("REPORT") && rest == QLatin1String("FINDOBJECT"))
        return Value::object(
            report.findObject(args.empty() ? QString() : args[0].toString(settings())));
    const auto method = methods().constFind(rest);
    if (method != methods().cend()) {
        // A name is found among the report's objects first. A local slot of the same name
        // overrides that, or failing a local, a global does.
        ReportObject* object = report.findObject(first);
        const Routine* routine = frame ? frame->routine : nullptr;
        if (routine && routine->slotIndex.contains(first))
            object = frame->slotValues[size_t(routine->slotIndex.value(first))].object();
        else if (program->globalSlots.contains(first))
            object = globals[size_t(program->globalSlots.value(first))].object();
        // With no object, control falls through to found = false.
        if (object)
            return callMethod(*object, *method, args);
    }
    found = false;
    return {};
}

void ScriptRuntime::Impl::step(int position)
{
    // The counter rises before it is compared, so the call that exceeds limits.steps is the one
    // that fails.
    if (++steps > limits.steps)
        fail(QStringLiteral(
                 "the script did not finish within %1 steps (a loop that never ends?)")
                 .arg(limits.steps),
             position, true);
}

// Texts count against the step limit too, a step for every kCharactersPerStep characters
// read or written, so that a loop over a long text ends as soon as one that counts.
void ScriptRuntime::Impl::chargeWork(qsizetype characters)
{
    constexpr qsizetype kCharactersPerStep = 16;
    // Integer division: 40 characters add 2 steps, and fewer than 16 add none. The LimitError has
    // no position, so execute or runMain attaches one.
    steps += characters / kCharactersPerStep;
    if (steps > limits.steps)
        throw LimitError(
            QStringLiteral("the script did not finish within %1 steps (a loop that never ends?)")
                .arg(limits.steps));
}

ScriptRuntime::Impl::Flow ScriptRuntime::Impl::executeBody(const std::vector<StatementPtr>& body)
{
    // Stops at the first Flow that is not Normal and returns it. Loops act only on Break and Exit,
    // so a Continue simply ends the body.
    for (const StatementPtr& s : body) {
        const Flow flow = execute(*s);
        if (flow != Flow::Normal)
            return flow;
    }
    return Flow::Normal;
}

ScriptRuntime::Impl::Flow ScriptRuntime::Impl::execute(const Statement& s)
{
    // The step is counted before the statement runs, so even a statement that fails uses up a
    // step.
    step(s.position);
    try {
        return executeUnchecked(s);
    } catch (const ScriptError&) {
        // An error that already has a position is rethrown untouched, keeping the innermost
        // statement's position.
        throw;
    } catch (const LimitError& e) {
        // A limit becomes a positioned ScriptError that except blocks do not catch. An ordinary
        // ReportError becomes a catchable ScriptError.
        fail(e.message(), s.position, true);
    } catch (const ReportError& e) {
        fail(e.message(), s.position);
    }
}

ScriptRuntime::Impl::Flow ScriptRuntime::Impl::executeUnchecked(const Statement& s)
{
    using Kind = Statement::Kind;
    switch (s.kind) {
    case Kind::Block:
        return executeBody(s.body);
    case Kind::Assign:
        assign(*s.target, evaluate(*s.value, q));
        return Flow::Normal;
    case Kind::Call:
        callStatement(*s.target);
        return Flow::Normal;
    case Kind::If:
        if (evaluate(*s.value, q).toBool())
            return executeBody(s.body);
        // The else part is a single statement, which may itself be an If.
        return s.otherwise ? execute(*s.otherwise) : Flow::Normal;
    case Kind::While:
        while (evaluate(*s.value, q).toBool()) {
            // An extra step for each pass means even an empty loop body reaches the limit.
            step(s.position);
            const Flow flow = executeBody(s.body);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Exit)
                return flow;
        }
        return Flow::Normal;
    case Kind::Repeat:
        for (;;) {
            step(s.position);
            const Flow flow = executeBody(s.body);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Exit)
                return flow;
            // The condition is tested after the body, so the body runs at least once, and a true
            // result ends the loop.
            if (evaluate(*s.value, q).toBool())
                break;
        }
        return Flow::Normal;
    case Kind::For: {
        // Both bounds are evaluated once, before the first pass.
        const qint64 from = evaluate(*s.value, q).toInt();
        const qint64 to = evaluate(*s.limit, q).toInt();
        // For example, 'for i := 3 to 1' returns at once without assigning the loop variable.
        if (s.downTo ? from < to : from > to)
            return Flow::Normal;
        // Stops on the limit itself rather than past it, which Int64's ends do not have.
        for (qint64 i = from;; i += s.downTo ? -1 : 1) {
            step(s.position);
            // The variable is assigned from i on each pass, so changes the body makes to it do not
            // alter the count. 'for i := 1 to 3' assigns 1, 2 and 3.
            assign(*s.target, Value(i));
            const Flow flow = executeBody(s.body);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Exit)
                return flow;
            if (i == to)
                break;
        }
        return Flow::Normal;
    }
    case Kind::Case: {
        // The selector is evaluated once, but labels are evaluated in order on every visit, and
        // the first hit wins.
        const Value selector = evaluate(*s.value, q);
        const FormatSettings& settings = this->settings();
        for (const CaseBranch& branch : s.branches) {
            for (const auto& [first, last] : branch.labels) {
                const Value low = evaluate(*first, q);
                constexpr ValueOrder kLabels = ValueOrder::CaseLabels;
                // A range label is inclusive at both ends under the CaseLabels order, so 'B'
                // matches 'A'..'C'.
                const bool hit = last ? compareValues(selector, low, settings, kLabels) >= 0
                        && compareValues(selector, evaluate(*last, q), settings, kLabels) <= 0
                                      : sameValue(selector, low, settings);
                if (hit)
                    return branch.statement ? execute(*branch.statement) : Flow::Normal;
            }
        }
        return s.otherwise ? execute(*s.otherwise) : Flow::Normal;
    }
    case Kind::Exit:
        if (s.value) {
            // Exit with a value needs a function's frame, because it stores the value into the
            // result slot.
            if (!frame || !frame->routine || frame->routine->resultSlot < 0)
                fail(QStringLiteral("Exit with a value outside a function"), s.position);
            frame->slotValues[size_t(frame->routine->resultSlot)] = evaluate(*s.value, q);
        }
        return Flow::Exit;
    case Kind::Break:
        return Flow::Break;
    case Kind::Continue:
        return Flow::Continue;
    case Kind::Try:
        return s.finallyBlock ? tryFinally(s) : tryExcept(s);
    case Kind::Raise:
        // raise always throws, so control never reaches the With case.
        raise(s);
    case Kind::With: {
        struct Pop
        {
            std::vector<WithScope>& withs;
            size_t size;
            ~Pop() { withs.resize(size); }
        } pop {withs, withs.size()};
        for (const NodePtr& object : s.objects)
            withs.push_back(withScope(*object));
        return executeBody(s.body);
    }
    }
    return Flow::Normal;
}

// try … except: the script's errors and the engine's (a failed conversion, a division by
// zero) are caught; a limit is not, so that a runaway template still stops.
ScriptRuntime::Impl::Flow ScriptRuntime::Impl::tryExcept(const Statement& s)
{
    try {
        return executeBody(s.body);
    } catch (const ScriptError& e) {
        // A limit is rethrown. Any other error stays on handling while the except block runs, for
        // a bare raise and ExceptionMessage to use.
        if (e.isLimit())
            throw;
        handling.push_back(e);
    }
    // Registered only after a caught error, since a normal return leaves from inside the try; each
    // push is thus matched by one pop.
    struct Pop
    {
        std::vector<ScriptError>& handling;
        ~Pop() { handling.pop_back(); }
    } pop {handling};
    return execute(*s.otherwise);
}

// try … finally: the finally block runs however the block is left, but for a limit.
ScriptRuntime::Impl::Flow ScriptRuntime::Impl::tryFinally(const Statement& s)
{
    Flow flow = Flow::Normal;
    try {
        flow = executeBody(s.body);
    } catch (const ScriptError& e) {
        if (e.isLimit())
            throw;
        // On an error, the finally block runs and then the same error is rethrown. A limit skips
        // the finally block.
        execute(*s.finallyBlock);
        throw;
    }
    const Flow after = execute(*s.finallyBlock);
    // A Flow that is not Normal from the finally block, such as an Exit, overrides the body's
    // Flow.
    return after != Flow::Normal ? after : flow;
}

// raise Exception.Create('text'), raise 'text', or raise alone in an except block.
void ScriptRuntime::Impl::raise(const Statement& s)
{
    if (!s.value) {
        if (handling.empty())
            fail(QStringLiteral("raise without an exception outside an except block"),
                 s.position);
        // A bare raise throws a copy of the innermost error being handled.
        throw ScriptError(handling.back());
    }
    const Node& e = *s.value;
    QString message;
    if (e.type == Node::Type::Call && e.name.endsWith(QLatin1String(".CREATE"))) {
        message = e.args.empty() ? QString() : evaluate(*e.args[0], q).toString(settings());
    } else if (e.type == Node::Type::Call && e.name.endsWith(QLatin1String(".CREATEFMT"))
               && e.args.size() == 2) {
        std::vector<Value> args;
        // CreateFmt's second argument is either an array literal, whose items are spread, or a
        // single value.
        if (e.args[1]->type == Node::Type::Array) {
            for (const NodePtr& item : e.args[1]->args)
                args.push_back(evaluate(*item, q));
        } else {
            args.push_back(evaluate(*e.args[1], q));
        }
        message = formatDelphi(evaluate(*e.args[0], q).toString(settings()), args, settings());
    } else {
        message = evaluate(e, q).toString(settings());
    }
    // Throws an ordinary ScriptError at the raise statement, so an enclosing except block can
    // catch it.
    fail(message, s.position);
}

const Routine* ScriptRuntime::Impl::handler(const void* owner, const EventMap& events,
                                            ScriptEvent event)
{
    // Bindings are resolved once for each owner pointer, and later calls use the cached array.
    auto it = handlers.constFind(owner);
    if (it == handlers.cend()) {
        std::array<const Routine*, kEventCount> bound {};
        for (size_t i = 0; i < kEventCount; ++i) {
            const QString name = events.value(QLatin1String(kEventNames[i])).trimmed();
            // A handler the script does not declare is skipped, as the designer does.
            if (!name.isEmpty())
                bound[i] = program->routinesByName.value(name.toUpper());
        }
        it = handlers.insert(owner, bound);
    }
    // Indexed by the event's numeric value, in the order of kEventNames.
    return (*it)[size_t(event)];
}

void ScriptRuntime::Impl::run(const Routine* routine, ReportObject* sender)
{
    if (!routine)
        return;
    std::vector<Value> args;
    // The sender is passed as the first argument only when the routine declares parameters. Page
    // and report events pass null.
    if (!routine->parameters.empty())
        args.push_back(Value::object(sender));
    invoke(*routine, args, routine->position);
}

ScriptRuntime::ScriptRuntime(std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
                             EvalContext& outer, ScriptHost& host, Limits limits)
    : d(std::make_unique<Impl>(*this, std::move(program), report, outer, host, limits))
{
    // Every global slot exists with its type's zero value before runMain, so slot indexes are
    // valid from the start.
    for (const ScriptVariable& v : d->program->globals)
        d->globals.push_back(initialValue(v.type));
}

ScriptRuntime::~ScriptRuntime() = default;

void ScriptRuntime::runMain()
{
    const ScriptProgram& program = *d->program;
    for (size_t i = 0; i < program.globals.size(); ++i) {
        const ScriptVariable& v = program.globals[i];
        // Skips globals that have no initializer and are not arrays, since the constructor's zero
        // values already stand.
        if (!v.initial && v.type != ScriptType::Array)
            continue;
        try {
            if (v.type == ScriptType::Array)
                d->globals[i] = d->initial(v);
            if (v.initial)
                d->globals[i] = converted(evaluate(*v.initial, *this), v.type, d->settings());
        } catch (const ScriptError&) {
            throw;
        } catch (const LimitError& e) {
            // Errors in initializers are positioned at the variable's declaration, with limits
            // kept as limits.
            d->fail(e.message(), v.position, true);
        } catch (const ReportError& e) {
            d->fail(e.message(), v.position);
        }
    }
    // The main block runs only after every global has been initialised.
    if (program.main)
        d->execute(*program.main);
}

void ScriptRuntime::fire(ScriptEvent event, ReportObject& sender)
{
    // An empty event map returns early, before anything is cached for the sender.
    if (!sender.events.isEmpty())
        d->run(d->handler(&sender, sender.events, event), &sender);
}

void ScriptRuntime::fire(ScriptEvent event, const ReportPage& page)
{
    if (!page.events.isEmpty())
        d->run(d->handler(&page, page.events, event), nullptr);
}

void ScriptRuntime::fire(ScriptEvent event)
{
    if (!d->report.events.isEmpty())
        d->run(d->handler(&d->report, d->report.events, event), nullptr);
}

Value ScriptRuntime::callRoutine(const QString& upperName, const std::vector<Value>& args,
                                 bool& found)
{
    const Routine* routine = d->program->routinesByName.value(upperName);
    // found tells the caller whether the script declares the routine, whatever it returns.
    found = routine != nullptr;
    return routine ? d->invoke(*routine, args, routine->position) : Value();
}

Value ScriptRuntime::fieldValue(const QString& dataSet, const QString& field)
{
    return d->outer.fieldValue(dataSet, field);
}

Value ScriptRuntime::nameValue(const QString& name, bool bracketed)
{
    return d->outer.nameValue(name, bracketed);
}

Value ScriptRuntime::aggregateValue(const Node& node)
{
    return d->outer.aggregateValue(node);
}

Value ScriptRuntime::referenceValue(const Node& node)
{
    Value value = d->readReference(node);
    // Reading a reference charges its string length against the step limit.
    d->chargeWork(value.stringRef().size());
    return value;
}

void ScriptRuntime::chargeWork(qsizetype characters)
{
    d->chargeWork(characters);
}

Value ScriptRuntime::callFunction(const QString& name, const std::vector<Value>& args, bool& found)
{
    // The order of lookup is script routine, type cast, Get, Set, ShowMessage, exception info,
    // with scopes, forbidden names, then dotted calls. found is cleared only at the end.
    found = true;
    if (const Routine* routine = d->program->routinesByName.value(name))
        return d->invoke(*routine, args, routine->position);
    if (name.startsWith(QLatin1String("TFRX")) && args.size() == 1)
        return args.front(); // a type cast: TfrxMemoView(Sender)
    if (name == QLatin1String("GET"))
        return d->outer.nameValue(args.empty() ? QString() : args[0].toString(d->settings()),
                                  false);
    if (name == QLatin1String("SET")) {
        if (args.size() != 2)
            throw ReportError(QStringLiteral("Set takes a variable's name and its value"));
        d->host.setVariable(args[0].toString(d->settings()), args[1]);
        return {};
    }
    if (name == QLatin1String("SHOWMESSAGE"))
        return {}; // nobody would see it on a print server
    if (name == QLatin1String("EXCEPTIONMESSAGE"))
        return Value(d->handling.empty() ? QString() : d->handling.back().reason());
    if (name == QLatin1String("EXCEPTIONCLASSNAME"))
        return Value(d->handling.empty() ? QString() : QStringLiteral("Exception"));
    // Scopes are searched innermost first. withPath joins the scope's member path with the name
    // before the method lookup.
    for (auto it = d->withs.rbegin(); it != d->withs.rend(); ++it) {
        const auto method = methods().constFind(Impl::withPath(*it, name));
        if (method != methods().cend())
            return d->callMethod(*it->object, *method, args);
    }
    // Checked after script routines, so a script routine with a forbidden name is still called.
    if (isForbidden(name))
        throw ReportError(QStringLiteral("%1 is not allowed in a template script").arg(name));
    if (name.contains(QLatin1Char('.')))
        return d->callDotted(name, args, found);
    found = false;
    return {};
}

const FormatSettings& ScriptRuntime::formatSettings() const
{
    return d->settings();
}

} // namespace ReportEngine
