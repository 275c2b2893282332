#pragma once

// What the interpreter (ScriptRuntime.cpp, ScriptNames.cpp) and the object bridge
// (ObjectBridge.cpp) share: the runtime's state and steps, the properties and methods of report
// objects that scripts reach. Private to script/.

#include "model/ReportModel.h"
#include "script/Functions.h"
#include "script/Script.h"
#include "script/ScriptProgram.h"

#include <QHash>
#include <QImage>
#include <QSet>

#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ReportEngine {

// Object properties scripts read and write.
enum class Prop {
    Self,
    Text,
    Visible,
    Left,
    Top,
    Width,
    Height,
    Color,
    FontColor,
    FontStyle,
    FontSize,
    FontName,
    FileLink,
    Name,
    Tag,
    TagStr,
    Printable,
    RecordCount,
    DataField,
    StartNewPage,
    Expression,
};

const QHash<QString, Prop>& properties();

enum class EngineProp { FreeSpace, CurY, FinalPass, PageHeight, PageWidth };

enum class Method { LoadFromFile, Assign, LinesAdd, LinesClear };

const QHash<QString, Method>& methods();

Value initialValue(ScriptType type);

Value converted(const Value& v, ScriptType type, const FormatSettings& settings);

constexpr const char* kEventNames[] = {"OnBeforePrint",  "OnAfterPrint",  "OnAfterCalcHeight",
                                       "OnMasterDetail", "OnStartReport", "OnStopReport"};
constexpr size_t kEventCount = std::size(kEventNames);

// An object's state as loaded, kept when a script first changes it.
struct SavedObject
{
    explicit SavedObject(const ReportObject& o)
        : base(o)
    { }
    ReportObject base;
    QString text;
    QString expression;
    QString fileLink;
    FontSpec font;
    QImage image;
};

struct ScriptRuntime::Impl
{
    // What a name written in the script stands for; found when it first runs.
    struct Reference
    {
        enum class Kind {
            Local,
            Global,
            Constant,
            Object,
            Engine,
            Variables,
            Routine,
            Outer,
            With,
            Exception
        };
        Kind kind = Kind::Outer;
        int slot = -1;
        Prop prop = Prop::Self;
        bool member = false; // Local, Global: a property of the object the variable holds
        ReportObject* object = nullptr;
        EngineProp engine = EngineProp::FreeSpace;
        const Routine* routine = nullptr;
        Value constant;
        QString name;
    };

    struct Frame
    {
        const Routine* routine = nullptr;
        std::vector<Value> slotValues;
    };

    enum class Flow { Normal, Break, Continue, Exit };

    // An object a with statement names, and the path of members below it (Memo1.Font: FONT).
    struct WithScope
    {
        ReportObject* object = nullptr;
        QString prefix;
    };

    ScriptRuntime& q;
    std::shared_ptr<const ScriptProgram> program;
    ReportTemplate& report;
    EvalContext& outer;
    ScriptHost& host;
    Limits limits;

    std::vector<Value> globals;
    Frame* frame = nullptr;
    qint64 steps = 0;
    int depth = 0;
    std::unordered_map<const Node*, Reference> references; // stays put while it grows
    QHash<const Node*, Prop> memberPaths;
    QHash<const void*, std::array<const Routine*, kEventCount>> handlers;
    std::vector<std::pair<ReportObject*, SavedObject>> saved;
    QSet<const ReportObject*> remembered;
    QHash<QString, QImage> images;
    std::vector<WithScope> withs; // of the running routine, innermost last
    std::vector<ScriptError> handling; // errors being handled by except blocks, innermost last

    Impl(ScriptRuntime& q, std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
         EvalContext& outer, ScriptHost& host, Limits limits)
        : q(q)
        , program(std::move(program))
        , report(report)
        , outer(outer)
        , host(host)
        , limits(limits)
    { }

    // ObjectBridge.cpp: report objects as scripts see them; put back as loaded at the end.
    ~Impl();
    void remember(ReportObject& o);
    [[noreturn]] void noProperty(const ReportObject& o, const QString& what) const;
    Value property(ReportObject& o, Prop prop) const;
    void setProperty(ReportObject& o, Prop prop, const Value& v);
    void loadPicture(PictureObject& picture, QString path);
    Value callMethod(ReportObject& o, Method method, const std::vector<Value>& args);
    Value engineValue(EngineProp prop) const;

    // ScriptNames.cpp: what a name stands for, reading and assigning it.
    static Prop propertyNamed(const QString& path, const QString& written);
    Reference resolve(const Node& node) const;
    static QString withPath(const WithScope& scope, const QString& upperName);
    static bool isPropertyGroup(const QString& path);
    ReportObject* objectNamed(const QString& upper) const;
    WithScope withScope(const Node& node);
    const Reference& reference(const Node& node);
    Value& slot(const Reference& r);
    ScriptType slotType(const Reference& r) const;
    ReportObject& objectIn(const Value& v, const Node& node) const;
    Value read(const Node& node);
    const Node& memberBase(const Node& node, QString* path) const;
    Prop memberProp(const Node& node);
    Value readReference(const Node& node);
    size_t itemIndex(const ArrayData& array, const Value& index, const Node& node) const;
    Value& variable(const Node& node);
    Value newArray(const ScriptTypeSpec& spec);
    void resize(ArrayData& array, qint64 count);
    Value initial(const ScriptVariable& v);
    void assign(const Node& target, const Value& value);

    // ScriptRuntime.cpp: calls, statements, events.
    [[noreturn]] void fail(const QString& reason, int position, bool limit = false) const
    {
        int line = 0, column = 0;
        program->location(position, line, column);
        throw ScriptError(reason, line, column, limit);
    }
    const FormatSettings& settings() const { return outer.formatSettings(); }
    Value invoke(const Routine& routine, const std::vector<Value>& args, int position,
                 std::vector<Value>* out = nullptr);
    void callStatement(const Node& call);
    bool stringProcedure(const Node& call);
    Value callDotted(const QString& upper, const std::vector<Value>& args, bool& found);
    void step(int position);
    void chargeWork(qsizetype characters);
    Flow executeBody(const std::vector<StatementPtr>& body);
    Flow execute(const Statement& s);
    Flow executeUnchecked(const Statement& s);
    Flow tryExcept(const Statement& s);
    Flow tryFinally(const Statement& s);
    [[noreturn]] void raise(const Statement& s);
    const Routine* handler(const void* owner, const EventMap& events, ScriptEvent event);
    void run(const Routine* routine, ReportObject* sender);
};

} // namespace ReportEngine
