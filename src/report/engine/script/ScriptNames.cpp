// Names in scripts: what each stands for (variables, constants, objects and their properties,
// the engine), found once; reading and assigning them.

#include "script/ScriptRuntimeImpl.h"

#include "model/DisplayFormat.h"

#include <cmath>

namespace ReportEngine {

namespace {

// Colours as Delphi numbers (0x00BBGGRR), font styles as bits, and the like.
const QHash<QString, Value>& builtinConstants()
{
    // Keys are upper-case because resolve looks names up upper-cased. A constant the script
    // declares with the same name is checked first and hides the one here.
    static const QHash<QString, Value> table = {
        {QStringLiteral("CLBLACK"), Value(0x000000)},
        {QStringLiteral("CLMAROON"), Value(0x000080)},
        {QStringLiteral("CLGREEN"), Value(0x008000)},
        {QStringLiteral("CLOLIVE"), Value(0x008080)},
        {QStringLiteral("CLNAVY"), Value(0x800000)},
        {QStringLiteral("CLPURPLE"), Value(0x800080)},
        {QStringLiteral("CLTEAL"), Value(0x808000)},
        {QStringLiteral("CLGRAY"), Value(0x808080)},
        {QStringLiteral("CLSILVER"), Value(0xC0C0C0)},
        {QStringLiteral("CLRED"), Value(0x0000FF)},
        {QStringLiteral("CLLIME"), Value(0x00FF00)},
        {QStringLiteral("CLYELLOW"), Value(0x00FFFF)},
        {QStringLiteral("CLBLUE"), Value(0xFF0000)},
        {QStringLiteral("CLFUCHSIA"), Value(0xFF00FF)},
        {QStringLiteral("CLAQUA"), Value(0xFFFF00)},
        {QStringLiteral("CLWHITE"), Value(0xFFFFFF)},
        {QStringLiteral("CLLTGRAY"), Value(0xC0C0C0)},
        {QStringLiteral("CLDKGRAY"), Value(0x808080)},
        {QStringLiteral("CLMONEYGREEN"), Value(0xC0DCC0)},
        {QStringLiteral("CLSKYBLUE"), Value(0xF0CAA6)},
        {QStringLiteral("CLCREAM"), Value(0xF0FBFF)},
        {QStringLiteral("CLMEDGRAY"), Value(0xA4A0A4)},
        {QStringLiteral("CLNONE"), Value(0x1FFFFFFF)},
        {QStringLiteral("CLWINDOW"), Value(qint64(0xFF000005))},
        {QStringLiteral("CLWINDOWTEXT"), Value(qint64(0xFF000008))},
        {QStringLiteral("CLBTNFACE"), Value(qint64(0xFF00000F))},
        {QStringLiteral("FSBOLD"), Value(1)},
        {QStringLiteral("FSITALIC"), Value(2)},
        {QStringLiteral("FSUNDERLINE"), Value(4)},
        {QStringLiteral("FSSTRIKEOUT"), Value(8)},
        {QStringLiteral("RFREPLACEALL"), Value(1)},
        {QStringLiteral("RFIGNORECASE"), Value(2)},
        {QStringLiteral("CRLF"), Value(QStringLiteral("\r\n"))},
    };
    return table;
}

// An item stored in an array takes the type of the array's items.
Value convertedLike(const Value& v, const Value& like, const FormatSettings& settings)
{
    // Only these scalar item types convert the stored value. Any other item type takes the value
    // unchanged.
    switch (like.type()) {
    case Value::Type::Int:
        return converted(v, ScriptType::Integer, settings);
    case Value::Type::Float:
        return converted(v, ScriptType::Float, settings);
    case Value::Type::String:
        return converted(v, ScriptType::String, settings);
    case Value::Type::Bool:
        return converted(v, ScriptType::Boolean, settings);
    case Value::Type::Date:
        return converted(v, ScriptType::Date, settings);
    default:
        return v;
    }
}

} // namespace

// path is the upper-cased lookup key, while written is the spelling shown in the error.
Prop ScriptRuntime::Impl::propertyNamed(const QString& path, const QString& written)
{
    const auto it = properties().constFind(path);
    if (it == properties().cend())
        throw ReportError(QStringLiteral("unknown property '%1'").arg(written));
    return *it;
}

// Tries the meanings in a fixed order and takes the first that fits. The order is: members of an
// enclosing with (innermost first), the current routine's locals, globals, template objects,
// Engine and Report.Variables. After those, undotted names are tried as script constants, built-in
// constants, routines, host names and ExceptionMessage. So a local named Memo1 hides the object
// Memo1.
ScriptRuntime::Impl::Reference ScriptRuntime::Impl::resolve(const Node& node) const
{
    Reference r;
    r.name = node.name;
    const qsizetype dot = node.name.indexOf(QLatin1Char('.'));
    // The name splits at its first dot, so "Memo1.Font.Color" gives first "MEMO1" and rest
    // "FONT.COLOR".
    const QString first = node.name.left(dot < 0 ? node.name.size() : dot).toUpper();
    const QString rest = dot < 0 ? QString() : node.name.mid(dot + 1).toUpper();
    // Inside with, an object's members hide every other name, as in Delphi.
    for (int k = int(withs.size()) - 1; k >= 0; --k) {
        // Inside with Memo1.Font do, the scope's prefix is "FONT", so Color is looked up as
        // "FONT.COLOR". With an empty prefix the whole upper-cased name is the key.
        const QString path = withPath(withs[size_t(k)], node.name.toUpper());
        const auto it = properties().constFind(path);
        if (it != properties().cend()) {
            r.kind = Reference::Kind::With;
            r.slot = k;
            r.prop = *it;
            return r;
        }
    }
    const Routine* routine = frame ? frame->routine : nullptr;
    if (routine && routine->slotIndex.contains(first)) {
        r.kind = Reference::Kind::Local;
        r.slot = routine->slotIndex.value(first);
    } else if (program->globalSlots.contains(first)) {
        r.kind = Reference::Kind::Global;
        r.slot = program->globalSlots.value(first);
    } else if (ReportObject* object = report.findObject(first)) {
        r.kind = Reference::Kind::Object;
        r.object = object;
        r.prop = propertyNamed(rest, node.name);
        return r;
    } else if (first == QLatin1String("ENGINE")) {
        static const QHash<QString, EngineProp> kEngine = {
            {QStringLiteral("FREESPACE"), EngineProp::FreeSpace},
            {QStringLiteral("CURY"), EngineProp::CurY},
            {QStringLiteral("FINALPASS"), EngineProp::FinalPass},
            {QStringLiteral("PAGEHEIGHT"), EngineProp::PageHeight},
            {QStringLiteral("PAGEWIDTH"), EngineProp::PageWidth},
        };
        if (!kEngine.contains(rest))
            throw ReportError(QStringLiteral("unknown identifier '%1'").arg(node.name));
        r.kind = Reference::Kind::Engine;
        r.engine = kEngine.value(rest);
        return r;
    } else if (first == QLatin1String("REPORT")
               && (rest == QLatin1String("VARIABLES")
                   || rest == QLatin1String("VARIABLES.VARIABLES"))) {
        r.kind = Reference::Kind::Variables;
        return r;
    } else if (!rest.isEmpty()) {
        throw ReportError(QStringLiteral("unknown identifier '%1'").arg(node.name.left(dot)));
    } else if (program->constants.contains(first)) {
        r.kind = Reference::Kind::Constant;
        // The constant's expression is evaluated when the name is first resolved. Because
        // reference caches the result, later reads reuse that value.
        r.constant = evaluate(*program->constants.value(first), q);
        return r;
    } else if (builtinConstants().contains(first)) {
        r.kind = Reference::Kind::Constant;
        r.constant = builtinConstants().value(first);
        return r;
    } else if (const Routine* called = program->routinesByName.value(first)) {
        r.kind = Reference::Kind::Routine;
        r.routine = called;
        return r;
    } else if (host.knowsName(node.name)) {
        r.kind = Reference::Kind::Outer;
        return r;
    } else if (first == QLatin1String("EXCEPTIONMESSAGE")) {
        r.kind = Reference::Kind::Exception;
        return r;
    } else {
        throw ReportError(QStringLiteral("unknown identifier '%1'").arg(node.name));
    }
    // A variable, possibly holding an object: Sender.Text.
    r.member = !rest.isEmpty();
    if (r.member)
        r.prop = propertyNamed(rest, node.name);
    return r;
}

QString ScriptRuntime::Impl::withPath(const WithScope& scope, const QString& upperName)
{
    // With an empty prefix, for example with Memo1 do, the name is the path itself.
    return scope.prefix.isEmpty() ? upperName : scope.prefix + QLatin1Char('.') + upperName;
}

// FONT, FILL: a path that properties continue (Font.Color) but that is none itself.
bool ScriptRuntime::Impl::isPropertyGroup(const QString& path)
{
    // "FONT" is a group because "FONT.COLOR" begins with it, and "FILL" is one because of
    // "FILL.BACKCOLOR". "TEXT" is a property and so no group, and the empty path is none either.
    // Each call scans the whole table.
    if (path.isEmpty() || properties().contains(path))
        return false;
    const QString start = path + QLatin1Char('.');
    for (auto it = properties().cbegin(); it != properties().cend(); ++it) {
        if (it.key().startsWith(start))
            return true;
    }
    return false;
}

// The object a variable or the template names, for with.
ReportObject* ScriptRuntime::Impl::objectNamed(const QString& upper) const
{
    // Looks in the order resolve uses for a name's head: locals, globals, then the template. A
    // variable holding no object gives null.
    const Routine* routine = frame ? frame->routine : nullptr;
    if (routine && routine->slotIndex.contains(upper))
        return frame->slotValues[size_t(routine->slotIndex.value(upper))].object();
    if (program->globalSlots.contains(upper))
        return globals[size_t(program->globalSlots.value(upper))].object();
    return report.findObject(upper);
}

ScriptRuntime::Impl::WithScope ScriptRuntime::Impl::withScope(const Node& node)
{
    // Three forms are tried in turn. The first is a property group of an enclosing with's object,
    // as in with Font do inside with Memo1 do. The second is an object name followed by a group,
    // as in with Memo1.Font do. Otherwise any expression that evaluates to an object gives a scope
    // with no prefix.
    if (node.type == Node::Type::Name && !node.bracketed) {
        const QString upper = node.name.toUpper();
        // with Font do …, inside with Memo1 do: a group of the enclosing object.
        for (int k = int(withs.size()) - 1; k >= 0; --k) {
            const QString path = withPath(withs[size_t(k)], upper);
            if (isPropertyGroup(path))
                return {withs[size_t(k)].object, path};
        }
        // with Memo1.Font do …
        const qsizetype dot = upper.indexOf(QLatin1Char('.'));
        // dot > 0 skips a name that starts with a dot, and the group is checked before the object
        // is looked up.
        if (dot > 0 && isPropertyGroup(upper.mid(dot + 1))) {
            if (ReportObject* o = objectNamed(upper.left(dot)))
                return {o, upper.mid(dot + 1)};
        }
    }
    const Value v = evaluate(node, q);
    if (!v.object())
        fail(QStringLiteral("with needs an object"), node.position);
    return {v.object(), {}};
}

const ScriptRuntime::Impl::Reference& ScriptRuntime::Impl::reference(const Node& node)
{
    // Resolution is cached per node for the runtime's life, so each name node is resolved once
    // however often it runs.
    auto it = references.find(&node);
    if (it == references.end()) {
        try {
            it = references.emplace(&node, resolve(node)).first;
        } catch (const ScriptError&) {
            throw;
        } catch (const ReportError& e) {
            fail(e.message(), node.position);
        }
    }
    return it->second;
}

Value& ScriptRuntime::Impl::slot(const Reference& r)
{
    // Only Local and Global references come here. Local indexes the current frame's values;
    // anything else indexes the globals.
    return r.kind == Reference::Kind::Local ? frame->slotValues[size_t(r.slot)]
                                            : globals[size_t(r.slot)];
}

ScriptType ScriptRuntime::Impl::slotType(const Reference& r) const
{
    return r.kind == Reference::Kind::Local ? frame->routine->slotTypes[size_t(r.slot)]
                                            : program->globals[size_t(r.slot)].type;
}

ReportObject& ScriptRuntime::Impl::objectIn(const Value& v, const Node& node) const
{
    if (ReportObject* o = v.object())
        return *o;
    // The message names the part before the first dot, so for Sender.Text it names 'Sender'.
    fail(QStringLiteral("'%1' is not an object").arg(node.name.section(QLatin1Char('.'), 0, 0)),
         node.position);
}

Value ScriptRuntime::Impl::read(const Node& node)
{
    // A bracketed name goes to the outer context unresolved, bypassing every script name.
    if (node.bracketed)
        return outer.nameValue(node.name, true);
    const Reference& r = reference(node);
    switch (r.kind) {
    case Reference::Kind::Local:
    case Reference::Kind::Global:
        if (r.member)
            return property(objectIn(slot(r), node), r.prop);
        return slot(r);
    case Reference::Kind::Constant:
        return r.constant;
    case Reference::Kind::Object:
        return property(*r.object, r.prop);
    case Reference::Kind::Engine:
        return engineValue(r.engine);
    case Reference::Kind::Variables:
        fail(QStringLiteral("'%1' needs a variable's name in brackets").arg(node.name),
             node.position);
    case Reference::Kind::Routine:
        // A routine named without parentheses is called with no arguments.
        return invoke(*r.routine, {}, node.position);
    case Reference::Kind::Outer:
        return outer.nameValue(node.name, false);
    case Reference::Kind::With:
        return property(*withs[size_t(r.slot)].object, r.prop);
    case Reference::Kind::Exception:
        // Gives the message of the innermost exception being handled, or empty text outside any
        // handler.
        return Value(handling.empty() ? QString() : handling.back().reason());
    }
    return {};
}

// F(x).Font.Color: the path of members above a base that is no member.
const Node& ScriptRuntime::Impl::memberBase(const Node& node, QString* path) const
{
    // For F(x).Font.Color, walking the Member chain yields the path "FONT.COLOR" and the base node
    // F(x), which the caller evaluates to get the object.
    const Node* base = &node;
    QStringList names;
    while (base->type == Node::Type::Member) {
        names.prepend(base->name.toUpper());
        base = base->args[0].get();
    }
    if (path)
        *path = names.join(QLatin1Char('.'));
    return *base;
}

Prop ScriptRuntime::Impl::memberProp(const Node& node)
{
    // Cached per node like reference, so the path is built and looked up once.
    auto it = memberPaths.constFind(&node);
    if (it == memberPaths.cend()) {
        QString path;
        memberBase(node, &path);
        try {
            it = memberPaths.insert(&node, propertyNamed(path, path));
        } catch (const ReportError& e) {
            fail(e.message(), node.position);
        }
    }
    return *it;
}

Value ScriptRuntime::Impl::readReference(const Node& node)
{
    switch (node.type) {
    case Node::Type::Name:
        return read(node);
    case Node::Type::Member: {
        const Prop prop = memberProp(node);
        return property(objectIn(evaluate(memberBase(node, nullptr), q), node), prop);
    }
    case Node::Type::Method: {
        // args[0] is the object and the rest are the method's arguments. The base and each
        // argument are evaluated in order before the method is looked up and called.
        const Value base = evaluate(*node.args[0], q);
        const auto it = methods().constFind(node.name);
        if (it == methods().cend())
            fail(QStringLiteral("unknown method '%1'").arg(node.name), node.position);
        std::vector<Value> args;
        for (size_t i = 1; i < node.args.size(); ++i)
            args.push_back(evaluate(*node.args[i], q));
        return callMethod(objectIn(base, node), *it, args);
    }
    case Node::Type::Index: {
        const Node& base = *node.args[0];
        const Value index = evaluate(*node.args[1], q);
        // Report.Variables['Total'] reads the report variable named by the index through the outer
        // context.
        if (base.type == Node::Type::Name && !base.bracketed
            && reference(base).kind == Reference::Kind::Variables)
            return outer.nameValue(index.toString(settings()), false);
        const Value v = evaluate(base, q);
        if (node.args.size() > 2)
            fail(QStringLiteral("arrays of more than one dimension are not supported"),
                 node.position);
        if (const ArrayData* array = v.arrayData())
            return array->items[itemIndex(*array, index, node)];
        if (!v.isString())
            fail(QStringLiteral("only texts, arrays and Report.Variables can be indexed"),
                 node.position);
        // Text indices are 1-based: 'abc'[2] is 'b', while 0 and 4 are out of range.
        const qint64 i = index.toInt();
        if (i < 1 || i > v.stringRef().size())
            fail(QStringLiteral("index %1 is out of range").arg(i), node.position);
        return Value(QString(v.stringRef()[qsizetype(i - 1)]));
    }
    default:
        return evaluate(node, q);
    }
}

size_t ScriptRuntime::Impl::itemIndex(const ArrayData& array, const Value& index,
                                      const Node& node) const
{
    // The index is offset by the array's low bound. For array[5..7], index 6 gives item 1, while 4
    // (offset -1) and 8 (offset 3) are out of range.
    const qint64 i = wrappingSub(index.toInt(), array.low);
    if (i < 0 || quint64(i) >= array.items.size())
        fail(QStringLiteral("index %1 is out of range").arg(index.toInt()), node.position);
    return size_t(i);
}

// A variable the script may change in place: S of Delete(S, …), A of A[1] := …
Value& ScriptRuntime::Impl::variable(const Node& node)
{
    // Only a plain, unbracketed local or global variable qualifies. A property, object or constant
    // fails.
    if (node.type == Node::Type::Name && !node.bracketed) {
        const Reference& r = reference(node);
        if ((r.kind == Reference::Kind::Local || r.kind == Reference::Kind::Global)
            && !r.member)
            return slot(r);
    }
    fail(QStringLiteral("a variable expected"), node.position);
}

// array[a..b] of T with its b - a + 1 items, or an empty array of T.
Value ScriptRuntime::Impl::newArray(const ScriptTypeSpec& spec)
{
    auto data = std::make_shared<ArrayData>();
    data->item = initialValue(spec.element);
    // Without bounds the array starts empty. With bounds the count is high - low + 1, so
    // array[1..3] has 3 items and array[5..4] has none.
    if (spec.low) {
        data->low = evaluate(*spec.low, q).toInt();
        resize(*data, wrappingAdd(wrappingSub(evaluate(*spec.high, q).toInt(), data->low), 1));
    }
    return Value::array(std::move(data));
}

void ScriptRuntime::Impl::resize(ArrayData& array, qint64 count)
{
    // 1 << 16 is 65,536 items, and a larger count throws a LimitError. A negative count, from
    // bounds with high below low - 1, gives an empty array.
    constexpr qint64 kMaxItems = 1 << 16;
    if (count > kMaxItems)
        throw LimitError(
            QStringLiteral("an array would have more than %1 items").arg(kMaxItems));
    // The items are charged as work before allocation, and each new item starts as a copy of the
    // array's initial item.
    chargeWork(qsizetype(std::max<qint64>(count, 0)));
    array.items.resize(size_t(std::max<qint64>(count, 0)), array.item);
}

Value ScriptRuntime::Impl::initial(const ScriptVariable& v)
{
    return v.type == ScriptType::Array ? newArray(v.spec) : initialValue(v.type);
}

void ScriptRuntime::Impl::assign(const Node& target, const Value& value)
{
    switch (target.type) {
    case Node::Type::Name: {
        const Reference& r = reference(target);
        switch (r.kind) {
        case Reference::Kind::Local:
        case Reference::Kind::Global:
            // A plain variable takes the value converted to its declared type. A member such as
            // Sender.Text sets that property on the object the variable holds.
            if (r.member)
                setProperty(objectIn(slot(r), target), r.prop, value);
            else
                slot(r) = converted(value, slotType(r), settings());
            return;
        case Reference::Kind::Object:
            setProperty(*r.object, r.prop, value);
            return;
        case Reference::Kind::With:
            setProperty(*withs[size_t(r.slot)].object, r.prop, value);
            return;
        case Reference::Kind::Engine:
            // CurY is the only engine value a script may set; the others fall through to the error
            // below.
            if (r.engine == EngineProp::CurY) {
                host.setCurrentY(value.toDouble());
                return;
            }
            break;
        default:
            break;
        }
        fail(QStringLiteral("cannot assign to '%1'").arg(target.name), target.position);
    }
    case Node::Type::Member:
        setProperty(objectIn(evaluate(memberBase(target, nullptr), q), target),
                    memberProp(target), value);
        return;
    case Node::Type::Index: {
        const Node& base = *target.args[0];
        if (base.type == Node::Type::Name && !base.bracketed
            && reference(base).kind == Reference::Kind::Variables) {
            host.setVariable(evaluate(*target.args[1], q).toString(settings()), value);
            return;
        }
        if (target.args.size() > 2)
            break;
        // The base must be a plain variable, so the array or text is changed in its own slot.
        Value& held = variable(base);
        const Value index = evaluate(*target.args[1], q);
        if (ArrayData* array = held.arrayData()) {
            // The stored item is converted to the type of the array's initial item.
            array->items[itemIndex(*array, index, target)]
                = convertedLike(value, array->item, settings());
            return;
        }
        if (held.isString()) { // S[i] := 'x'
            // The text is copied, one character is replaced, and the copy is written back. For
            // example, S = 'abc' with S[2] := 'xyz' becomes 'axc', and an empty value puts a null
            // character there.
            QString text = held.stringRef();
            const qint64 i = index.toInt();
            if (i < 1 || i > text.size())
                fail(QStringLiteral("index %1 is out of range").arg(i), target.position);
            const QString with = value.toString(settings());
            text[qsizetype(i - 1)] = with.isEmpty() ? QChar() : with[0];
            held = Value(text);
            return;
        }
        break;
    }
    default:
        break;
    }
    fail(QStringLiteral("cannot assign to this"), target.position);
}

} // namespace ReportEngine
