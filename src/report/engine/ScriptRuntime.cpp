/*
 * Runs a template's parsed script against the report model. Each name the script writes is
 * resolved once per syntax node, to a local, global, template object, engine value, constant,
 * routine, with-member or outer name, and the result is cached. Statements then run under limits
 * on steps, call depth, text length and array size. The first time a script changes an object, a
 * snapshot of that object is saved, and the destructor writes all snapshots back so the next
 * preparation starts from the template as loaded. ScriptRuntime is the evaluator's context: it
 * forwards calls, names and references into Impl. runMain sets up globals and runs the main block,
 * and fire() binds an owner's event handlers the first time one of them fires.
 */
#include "DisplayFormat.h"
#include "Functions.h"
#include "ReportModel.h"
#include "Script.h"
#include "ScriptProgram.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <array>
#include <cmath>
#include <unordered_map>

namespace ReportEngine {

namespace {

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

// Keyed by the upper-case member path that follows an object's name. The empty path and PICTURE
// both give the object itself, and several spellings (MEMO, LINES, LINES.TEXT) all reach the same
// text. Dotted keys such as FONT.COLOR are whole paths; isPropertyGroup finds FONT and FILL only
// as prefixes of these keys.
const QHash<QString, Prop>& properties()
{
    static const QHash<QString, Prop> table = {
        {QString(), Prop::Self},
        {QStringLiteral("PICTURE"), Prop::Self},
        {QStringLiteral("TEXT"), Prop::Text},
        {QStringLiteral("MEMO"), Prop::Text},
        {QStringLiteral("MEMO.TEXT"), Prop::Text},
        {QStringLiteral("LINES"), Prop::Text},
        {QStringLiteral("LINES.TEXT"), Prop::Text},
        {QStringLiteral("VISIBLE"), Prop::Visible},
        {QStringLiteral("LEFT"), Prop::Left},
        {QStringLiteral("TOP"), Prop::Top},
        {QStringLiteral("WIDTH"), Prop::Width},
        {QStringLiteral("HEIGHT"), Prop::Height},
        {QStringLiteral("COLOR"), Prop::Color},
        {QStringLiteral("FILL.BACKCOLOR"), Prop::Color},
        {QStringLiteral("FONT.COLOR"), Prop::FontColor},
        {QStringLiteral("FONT.STYLE"), Prop::FontStyle},
        {QStringLiteral("FONT.SIZE"), Prop::FontSize},
        {QStringLiteral("FONT.NAME"), Prop::FontName},
        {QStringLiteral("FILELINK"), Prop::FileLink},
        {QStringLiteral("NAME"), Prop::Name},
        {QStringLiteral("TAG"), Prop::Tag},
        {QStringLiteral("TAGSTR"), Prop::TagStr},
        {QStringLiteral("PRINTABLE"), Prop::Printable},
        {QStringLiteral("DATASET.RECORDCOUNT"), Prop::RecordCount},
        {QStringLiteral("DATAFIELD"), Prop::DataField},
        {QStringLiteral("STARTNEWPAGE"), Prop::StartNewPage},
        {QStringLiteral("EXPRESSION"), Prop::Expression},
    };
    return table;
}

// Values read from the host on every access; of these, only CurY can be assigned.
enum class EngineProp { FreeSpace, CurY, FinalPass, PageHeight, PageWidth };

enum class Method { LoadFromFile, Assign, LinesAdd, LinesClear };

// Both the bare and the PICTURE-, LINES- or MEMO-prefixed forms are listed, so that a method is
// found after a with scope's prefix is joined on, as well as in Picture1.Picture.LoadFromFile.
const QHash<QString, Method>& methods()
{
    static const QHash<QString, Method> table = {
        {QStringLiteral("LOADFROMFILE"), Method::LoadFromFile},
        {QStringLiteral("PICTURE.LOADFROMFILE"), Method::LoadFromFile},
        {QStringLiteral("ASSIGN"), Method::Assign},
        {QStringLiteral("PICTURE.ASSIGN"), Method::Assign},
        {QStringLiteral("LINES.ADD"), Method::LinesAdd},
        {QStringLiteral("MEMO.ADD"), Method::LinesAdd},
        {QStringLiteral("LINES.CLEAR"), Method::LinesClear},
        {QStringLiteral("MEMO.CLEAR"), Method::LinesClear},
    };
    return table;
}

// Colours as Delphi numbers (0x00BBGGRR), font styles as bits, and the like.
const QHash<QString, Value>& builtinConstants()
{
    // Values above the int range are built as qint64 so that Value receives them as 64-bit
    // integers. CLNONE has the same number that colorNumber gives for an invalid colour.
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

// Calls a template has no business making: named so that the error says so.
bool isForbidden(const QString& upper)
{
    // Compared against the upper-case name. Any path ending in .SAVETOFILE is caught as well.
    // callFunction checks this list only after the script's own routines and the methods of with
    // scopes.
    static const QStringList kNames = {
        QStringLiteral("CREATEOLEOBJECT"), QStringLiteral("GETACTIVEOLEOBJECT"),
        QStringLiteral("SHELLEXECUTE"),    QStringLiteral("WINEXEC"),
        QStringLiteral("CREATEPROCESS"),   QStringLiteral("DELETEFILE"),
        QStringLiteral("RENAMEFILE"),      QStringLiteral("FILECREATE"),
        QStringLiteral("ASSIGNFILE"),      QStringLiteral("REWRITE"),
        QStringLiteral("LOADLIBRARY"),     QStringLiteral("CREATEDIR"),
        QStringLiteral("REMOVEDIR"),       QStringLiteral("SAVETOFILE"),
    };
    return kNames.contains(upper) || upper.endsWith(QLatin1String(".SAVETOFILE"));
}

// Packs the colour into the 0x00BBGGRR layout of the constants above: pure red (255, 0, 0) gives
// 0x0000FF, which is CLRED.
qint64 colorNumber(const QColor& color)
{
    if (!color.isValid())
        return 0x1FFFFFFF;
    return qint64(color.red()) | qint64(color.green()) << 8 | qint64(color.blue()) << 16;
}

// Only memos, bands, barcodes and cross-tabs carry a font. For every other kind the null result is
// reported by property() and setProperty() as a missing Font property.
FontSpec* fontOf(ReportObject& o)
{
    switch (o.kind) {
    case ReportObject::Kind::Memo:
        return &static_cast<MemoObject&>(o).font;
    case ReportObject::Kind::Band:
        return &static_cast<Band&>(o).font;
    case ReportObject::Kind::Barcode:
        return &static_cast<BarcodeObject&>(o).font;
    case ReportObject::Kind::CrossTab:
        return &static_cast<CrossTabObject&>(o).font;
    default:
        return nullptr;
    }
}

// Variant starts as an empty Value and Date starts at day 0. Each array gets its own fresh
// ArrayData, so two variables never share items.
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

// A value that already has the wanted type passes through unchanged. Array and Variant targets
// accept any value as it comes. Text and float conversions use the report's format settings.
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

// An item stored in an array takes the type of the array's items.
Value convertedLike(const Value& v, const Value& like, const FormatSettings& settings)
{
    // Arrays whose prototype item is an array or an empty Variant store the value unconverted.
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

// Numbers are compared as doubles, so 1 and 1.0 match. Anything else is compared as formatted
// text, case-sensitively, so 'A' does not match 'a'. Only single case labels use this; ranges use
// compareValues.
bool sameValue(const Value& a, const Value& b, const FormatSettings& settings)
{
    if (a.isNumeric() && b.isNumeric())
        return a.toDouble() == b.toDouble();
    return a.toString(settings) == b.toString(settings);
}

// handler() indexes its bound routines with size_t(ScriptEvent), so this order has to match the
// ScriptEvent values.
constexpr const char* kEventNames[] = {"OnBeforePrint",  "OnAfterPrint",  "OnAfterCalcHeight",
                                       "OnMasterDetail", "OnStartReport", "OnStopReport"};
constexpr size_t kEventCount = std::size(kEventNames);

// An object's state as loaded, kept when a script first changes it.
struct SavedObject
{
    explicit SavedObject(const ReportObject& o)
        : base(o)
    { }
    // A sliced copy of the fields every object shares. The kind-specific fields a script can
    // change are kept separately below, because the destructor writes base back through a
    // ReportObject reference.
    ReportObject base;
    QString text;
    QString expression;
    QString fileLink;
    // Meaningful only for the kinds fontOf() answers for; for other kinds it stays default.
    FontSpec font;
    QImage image;
};

} // namespace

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
        // Outer is the fallback when nothing in the script or template claims the name.
        Kind kind = Kind::Outer;
        // Index into the frame's slots (Local), into globals (Global), or into withs (With).
        int slot = -1;
        Prop prop = Prop::Self;
        bool member = false; // Local, Global: a property of the object the variable holds
        ReportObject* object = nullptr;
        EngineProp engine = EngineProp::FreeSpace;
        // Set for Routine: a bare routine name is read by calling it with no arguments.
        const Routine* routine = nullptr;
        // Computed when the name is resolved, so a script constant's expression is evaluated only
        // once per node.
        Value constant;
        QString name;
    };

    struct Frame
    {
        // The routine whose slotIndex gives meaning to slotValues: parameters first, then locals,
        // then the result slot if there is one.
        const Routine* routine = nullptr;
        std::vector<Value> slotValues;
    };

    // Break is consumed by the innermost loop. Exit travels up to invoke, which ignores it. A loop
    // treats Continue like Normal, so it ends only the current pass of the body.
    enum class Flow { Normal, Break, Continue, Exit };

    // An object a with statement names, and the path of members below it (Memo1.Font: FONT).
    struct WithScope
    {
        ReportObject* object = nullptr;
        QString prefix;
    };

    // Passed to evaluate() as its context, so expressions inside the script come back into this
    // runtime for names, calls and members.
    ScriptRuntime& q;
    std::shared_ptr<const ScriptProgram> program;
    ReportTemplate& report;
    // Where bracketed names, dataset fields, aggregates and format settings come from.
    EvalContext& outer;
    ScriptHost& host;
    Limits limits;

    // Indexed by program->globalSlots; it lives as long as the runtime, across every event handler
    // that runs.
    std::vector<Value> globals;
    // Null at main level, so names resolve to globals or beyond there.
    Frame* frame = nullptr;
    // Counts statements, loop passes and charged characters against limits.steps, for the whole
    // life of the runtime.
    qint64 steps = 0;
    // Routine calls currently open, checked against limits.depth in invoke.
    int depth = 0;
    // A node is resolved in the context it first runs in. A node inside a routine body always runs
    // with that routine's frame, so its slot index stays valid for every later call.
    std::unordered_map<const Node*, Reference> references; // stays put while it grows
    // Member-chain nodes and the property their path names, resolved once each.
    QHash<const Node*, Prop> memberPaths;
    // Keyed by the address of the object, page or report whose events are bound; each entry holds
    // one routine (or null) per event.
    QHash<const void*, std::array<const Routine*, kEventCount>> handlers;
    // In order of first change; each object appears once, because remember() checks remembered
    // first.
    std::vector<std::pair<ReportObject*, SavedObject>> saved;
    // Makes sure the snapshot is the state before any change, not after the first.
    QSet<const ReportObject*> remembered;
    // Keyed by the normalised path. An empty image is cached too, so a missing file is looked up
    // only once per runtime.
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

    // Runs when the preparation's runtime goes away, so every property, text, font and picture a
    // script changed goes back to what remember() saw.
    ~Impl()
    {
        // The template as loaded again, for the next preparation.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            ReportObject& o = *it->first;
            const SavedObject& s = it->second;
            // Restores only the shared fields; the kind-specific fields are restored below.
            static_cast<ReportObject&>(o) = s.base;
            if (FontSpec* font = fontOf(o))
                *font = s.font;
            if (o.kind == ReportObject::Kind::Memo)
                static_cast<MemoObject&>(o).text = s.text;
            if (o.kind == ReportObject::Kind::Barcode) {
                static_cast<BarcodeObject&>(o).text = s.text;
                static_cast<BarcodeObject&>(o).expression = s.expression;
            }
            if (o.kind == ReportObject::Kind::Picture) {
                static_cast<PictureObject&>(o).image = s.image;
                static_cast<PictureObject&>(o).fileLink = s.fileLink;
            }
        }
    }

    // Turns a source offset into a line and column through the program. limit marks errors that
    // try blocks must not catch.
    [[noreturn]] void fail(const QString& reason, int position, bool limit = false) const
    {
        int line = 0, column = 0;
        program->location(position, line, column);
        throw ScriptError(reason, line, column, limit);
    }

    const FormatSettings& settings() const { return outer.formatSettings(); }

    // ---- objects ----------------------------------------------------------------------

    void remember(ReportObject& o)
    {
        // Only the first change takes a snapshot, so repeated assignments keep the state as
        // loaded.
        if (remembered.contains(&o))
            return;
        remembered.insert(&o);
        SavedObject s(o);
        if (const FontSpec* font = fontOf(o))
            s.font = *font;
        if (o.kind == ReportObject::Kind::Memo)
            s.text = static_cast<MemoObject&>(o).text;
        if (o.kind == ReportObject::Kind::Barcode) {
            s.text = static_cast<BarcodeObject&>(o).text;
            s.expression = static_cast<BarcodeObject&>(o).expression;
        }
        if (o.kind == ReportObject::Kind::Picture) {
            s.image = static_cast<PictureObject&>(o).image;
            s.fileLink = static_cast<PictureObject&>(o).fileLink;
        }
        saved.emplace_back(&o, std::move(s));
    }

    [[noreturn]] void noProperty(const ReportObject& o, const QString& what) const
    {
        throw ReportError(QStringLiteral("'%1' has no property %2").arg(o.name, what));
    }

    // Text is found only on memos and barcodes. The font size is kept in pixels at 96 per inch and
    // read in points, rounded: a height of 16 reads as 12, a height of 15 as lround(11.25) = 11.
    // An invalid fill reads as the CLNONE number.
    Value property(ReportObject& o, Prop prop) const
    {
        switch (prop) {
        case Prop::Self:
            return Value::object(&o);
        case Prop::Text:
            if (o.kind == ReportObject::Kind::Memo)
                return Value(static_cast<MemoObject&>(o).text);
            if (o.kind == ReportObject::Kind::Barcode)
                return Value(static_cast<BarcodeObject&>(o).text);
            // noProperty throws, so control never falls into the next case.
            noProperty(o, QStringLiteral("Text"));
        case Prop::Visible:
            return Value(o.visible);
        case Prop::Left:
            return Value(o.left);
        case Prop::Top:
            return Value(o.top);
        case Prop::Width:
            return Value(o.width);
        case Prop::Height:
            return Value(o.height);
        case Prop::Color:
            return Value(colorNumber(o.fill));
        case Prop::FontColor:
        case Prop::FontStyle:
        case Prop::FontSize:
        case Prop::FontName: {
            const FontSpec* font = fontOf(o);
            if (!font)
                noProperty(o, QStringLiteral("Font"));
            if (prop == Prop::FontColor)
                return Value(colorNumber(font->color));
            if (prop == Prop::FontStyle)
                return Value(font->style);
            if (prop == Prop::FontSize)
                return Value(qint64(std::lround(font->height * 72.0 / 96.0)));
            return Value(font->name);
        }
        case Prop::FileLink:
            if (o.kind != ReportObject::Kind::Picture)
                noProperty(o, QStringLiteral("FileLink"));
            return Value(static_cast<PictureObject&>(o).fileLink);
        case Prop::Name:
            return Value(o.name);
        case Prop::Tag:
            return Value(o.tag);
        case Prop::TagStr:
            return Value(o.tagStr);
        case Prop::Printable:
            return Value(o.printable);
        case Prop::RecordCount:
            if (o.kind != ReportObject::Kind::Band)
                noProperty(o, QStringLiteral("DataSet"));
            // The record count comes from the host for the band's dataset; it is asked again on
            // every read.
            return Value(host.recordCount(static_cast<Band&>(o)));
        case Prop::DataField:
            return Value(o.dataField);
        case Prop::StartNewPage:
            if (o.kind != ReportObject::Kind::Band)
                noProperty(o, QStringLiteral("StartNewPage"));
            return Value(static_cast<Band&>(o).startNewPage);
        case Prop::Expression:
            if (o.kind != ReportObject::Kind::Barcode)
                noProperty(o, QStringLiteral("Expression"));
            return Value(static_cast<BarcodeObject&>(o).expression);
        }
        return {};
    }

    // remember() runs before any change, so the snapshot holds the value from before this
    // assignment even when the property later turns out to be missing or read-only.
    void setProperty(ReportObject& o, Prop prop, const Value& v)
    {
        remember(o);
        const FormatSettings& s = settings();
        bool ok = true;
        switch (prop) {
        case Prop::Text:
            if (o.kind == ReportObject::Kind::Memo)
                static_cast<MemoObject&>(o).text = v.toString(s);
            else if (o.kind == ReportObject::Kind::Barcode)
                static_cast<BarcodeObject&>(o).text = v.toString(s);
            else
                noProperty(o, QStringLiteral("Text"));
            return;
        case Prop::Visible:
            o.visible = v.toBool();
            return;
        case Prop::Left:
            o.left = v.toDouble(&ok, &s);
            return;
        case Prop::Top:
            o.top = v.toDouble(&ok, &s);
            return;
        case Prop::Width:
            // A negative width or height becomes 0.
            o.width = std::max(0.0, v.toDouble(&ok, &s));
            return;
        case Prop::Height:
            o.height = std::max(0.0, v.toDouble(&ok, &s));
            return;
        case Prop::Color:
            // Takes the 0x00BBGGRR number, the reverse of colorNumber.
            o.fill = colorFromNumber(v.toInt());
            return;
        case Prop::FontColor:
        case Prop::FontStyle:
        case Prop::FontSize:
        case Prop::FontName: {
            FontSpec* font = fontOf(o);
            if (!font)
                noProperty(o, QStringLiteral("Font"));
            if (prop == Prop::FontColor)
                font->color = colorFromNumber(v.toInt());
            else if (prop == Prop::FontStyle)
                font->style = int(v.toInt() & 15);
            else if (prop == Prop::FontSize)
                font->height = std::clamp(v.toDouble(&ok, &s), 1.0, 1000.0) * 96.0 / 72.0;
            else
                font->name = v.toString(s);
            return;
        }
        case Prop::FileLink:
            if (o.kind != ReportObject::Kind::Picture)
                noProperty(o, QStringLiteral("FileLink"));
            static_cast<PictureObject&>(o).fileLink = v.toString(s);
            // Setting FileLink also loads the image at once, through the same cache as
            // LoadFromFile.
            loadPicture(static_cast<PictureObject&>(o), v.toString(s));
            return;
        case Prop::Tag:
            o.tag = v.toInt();
            return;
        case Prop::TagStr:
            o.tagStr = v.toString(s);
            return;
        case Prop::Printable:
            o.printable = v.toBool();
            return;
        case Prop::DataField:
            o.dataField = v.toString(s);
            return;
        case Prop::StartNewPage:
            if (o.kind != ReportObject::Kind::Band)
                noProperty(o, QStringLiteral("StartNewPage"));
            static_cast<Band&>(o).startNewPage = v.toBool();
            return;
        case Prop::Expression:
            if (o.kind != ReportObject::Kind::Barcode)
                noProperty(o, QStringLiteral("Expression"));
            static_cast<BarcodeObject&>(o).expression = v.toString(s);
            return;
        // Read-only properties leave the switch and reach the error below.
        case Prop::Self:
        case Prop::Name:
        case Prop::RecordCount:
            break;
        }
        throw ReportError(QStringLiteral("a property of '%1' that cannot be changed").arg(o.name));
    }

    // Pictures are the one thing a script may read from disk: a regular image file, read with
    // Qt's image readers. A file that is absent or no image leaves the picture empty, as a
    // missing logo should not stop a receipt.
    void loadPicture(PictureObject& picture, QString path)
    {
        // Backslashes become slashes, so a path such as "logos\a.png" written for Windows still
        // resolves.
        remember(picture);
        path = path.trimmed();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        auto it = images.constFind(path);
        if (it == images.cend()) {
            QImage image;
            const bool remote
                = path.contains(QLatin1String("://")) || path.startsWith(QLatin1String("//"));
            if (!path.isEmpty() && !remote) {
                // A relative path is taken from the template's baseDir; QDir::filePath keeps an
                // absolute path as it is.
                const QFileInfo info(QDir(report.baseDir).filePath(path));
                // 64 << 20 bytes is 64 MiB; a larger file leaves the picture empty rather than
                // failing.
                constexpr qint64 kMaxBytes = 64 << 20;
                if (info.isFile() && info.size() <= kMaxBytes)
                    image.load(info.filePath());
            }
            it = images.insert(path, image);
        }
        picture.image = *it;
    }

    // A method called without arguments sees an empty Value as its first argument. Assign with no
    // picture (nil) clears the image, and a non-picture argument is refused. Lines.Add joins with
    // CRLF except on an empty text: adding "a" then "b" gives "a\r\nb".
    Value callMethod(ReportObject& o, Method method, const std::vector<Value>& args)
    {
        const FormatSettings& s = settings();
        const Value none;
        const Value& first = args.empty() ? none : args.front();
        switch (method) {
        case Method::LoadFromFile:
            if (o.kind != ReportObject::Kind::Picture)
                noProperty(o, QStringLiteral("Picture"));
            loadPicture(static_cast<PictureObject&>(o), first.toString(s));
            return {};
        case Method::Assign: {
            ReportObject* from = first.object();
            if (o.kind != ReportObject::Kind::Picture
                || (from && from->kind != ReportObject::Kind::Picture))
                throw ReportError(QStringLiteral("'%1': Assign takes a picture").arg(o.name));
            remember(o);
            static_cast<PictureObject&>(o).image
                = from ? static_cast<PictureObject*>(from)->image : QImage();
            return {};
        }
        case Method::LinesAdd:
        case Method::LinesClear: {
            if (o.kind != ReportObject::Kind::Memo)
                noProperty(o, QStringLiteral("Lines"));
            remember(o);
            QString& text = static_cast<MemoObject&>(o).text;
            if (method == Method::LinesClear) {
                text.clear();
            } else {
                const QString line = first.toString(s);
                // The length the text would reach, counting the two separator characters, is
                // checked before anything is appended.
                checkTextLength(qint64(text.size()) + 2 + line.size());
                chargeWork(line.size());
                text += (text.isEmpty() ? QString() : QStringLiteral("\r\n")) + line;
            }
            return {};
        }
        }
        return {};
    }

    Value engineValue(EngineProp prop) const
    {
        switch (prop) {
        case EngineProp::FreeSpace:
            return Value(host.freeSpace());
        case EngineProp::CurY:
            return Value(host.currentY());
        case EngineProp::FinalPass:
            return Value(host.finalPass());
        case EngineProp::PageHeight:
            return Value(host.pageHeight());
        case EngineProp::PageWidth:
            return Value(host.pageWidth());
        }
        return {};
    }

    // ---- names ------------------------------------------------------------------------

    static Prop propertyNamed(const QString& path, const QString& written)
    {
        const auto it = properties().constFind(path);
        if (it == properties().cend())
            throw ReportError(QStringLiteral("unknown property '%1'").arg(written));
        return *it;
    }

    // Order decides what a name means: with members first (innermost first), then locals, globals,
    // template objects, ENGINE, REPORT.VARIABLES, script constants, built-in constants, routines,
    // names the host knows, and EXCEPTIONMESSAGE. Only the first segment is looked up; the rest is
    // a property path. Memo1.Font.Color gives Object MEMO1 with FONT.COLOR (FontColor), and
    // Sender.Text on a parameter gives Local with member Text. The result is cached per node, so
    // this order is applied once.
    Reference resolve(const Node& node) const
    {
        Reference r;
        r.name = node.name;
        const qsizetype dot = node.name.indexOf(QLatin1Char('.'));
        const QString first = node.name.left(dot < 0 ? node.name.size() : dot).toUpper();
        const QString rest = dot < 0 ? QString() : node.name.mid(dot + 1).toUpper();
        // Inside with, an object's members hide every other name, as in Delphi.
        for (int k = int(withs.size()) - 1; k >= 0; --k) {
            // Inside with Memo1 do, Font.Color gives FONT.COLOR; inside with Memo1.Font do, the
            // prefix FONT turns Color into FONT.COLOR.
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
            // Any dotted name whose first part matched nothing above fails here, and the message
            // names only that first part.
            throw ReportError(QStringLiteral("unknown identifier '%1'").arg(node.name.left(dot)));
        } else if (program->constants.contains(first)) {
            r.kind = Reference::Kind::Constant;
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

    // Joins the scope's group prefix and the upper-case name with a dot; a scope on a whole object
    // has no prefix.
    static QString withPath(const WithScope& scope, const QString& upperName)
    {
        return scope.prefix.isEmpty() ? upperName : scope.prefix + QLatin1Char('.') + upperName;
    }

    // FONT, FILL: a path that properties continue (Font.Color) but that is none itself.
    static bool isPropertyGroup(const QString& path)
    {
        // FONT answers true because FONT.COLOR and others continue it while FONT itself is no key;
        // TEXT answers false because it is a property itself. This is a linear scan of the table.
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
    ReportObject* objectNamed(const QString& upper) const
    {
        // Same precedence as resolve(): a local or global variable hides a template object of the
        // same name. A variable holding no object gives null.
        const Routine* routine = frame ? frame->routine : nullptr;
        if (routine && routine->slotIndex.contains(upper))
            return frame->slotValues[size_t(routine->slotIndex.value(upper))].object();
        if (program->globalSlots.contains(upper))
            return globals[size_t(program->globalSlots.value(upper))].object();
        return report.findObject(upper);
    }

    // Three forms: a group of an enclosing scope's object (with Font do), a group of a named
    // object (with Memo1.Font do), or any expression giving an object, which gets no prefix.
    // Bracketed names always take the expression form.
    WithScope withScope(const Node& node)
    {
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
            if (dot > 0 && isPropertyGroup(upper.mid(dot + 1))) {
                if (ReportObject* o = objectNamed(upper.left(dot)))
                    return {o, upper.mid(dot + 1)};
            }
        }
        // Any other expression has to produce an object; a number or a text fails here.
        const Value v = evaluate(node, q);
        if (!v.object())
            fail(QStringLiteral("with needs an object"), node.position);
        return {v.object(), {}};
    }

    // A ReportError from resolve() is rethrown as a ScriptError at the node's position. A name
    // that fails is not cached, so it fails again each time it runs.
    const Reference& reference(const Node& node)
    {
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

    // Returns the current frame's slot for Local and the global slot otherwise. The caller has to
    // have checked the kind first.
    Value& slot(const Reference& r)
    {
        return r.kind == Reference::Kind::Local ? frame->slotValues[size_t(r.slot)]
                                                : globals[size_t(r.slot)];
    }

    ScriptType slotType(const Reference& r) const
    {
        // The declared type, used to convert values stored in the slot.
        return r.kind == Reference::Kind::Local ? frame->routine->slotTypes[size_t(r.slot)]
                                                : program->globals[size_t(r.slot)].type;
    }

    // The message names the first segment, for example "'Sender' is not an object" when a
    // parameter holds no object.
    ReportObject& objectIn(const Value& v, const Node& node) const
    {
        if (ReportObject* o = v.object())
            return *o;
        fail(QStringLiteral("'%1' is not an object").arg(node.name.section(QLatin1Char('.'), 0, 0)),
             node.position);
    }

    // Bracketed names ([Field]) go straight to the outer context and are never cached.
    Value read(const Node& node)
    {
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
            // Report.Variables alone has no value; only its indexed form is read, in
            // readReference.
            fail(QStringLiteral("'%1' needs a variable's name in brackets").arg(node.name),
                 node.position);
        case Reference::Kind::Routine:
            return invoke(*r.routine, {}, node.position);
        case Reference::Kind::Outer:
            return outer.nameValue(node.name, false);
        case Reference::Kind::With:
            return property(*withs[size_t(r.slot)].object, r.prop);
        case Reference::Kind::Exception:
            // Outside an except block, ExceptionMessage reads as an empty text.
            return Value(handling.empty() ? QString() : handling.back().reason());
        }
        return {};
    }

    // F(x).Font.Color: the path of members above a base that is no member.
    const Node& memberBase(const Node& node, QString* path) const
    {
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

    // The path is resolved once per node; an unknown path fails at the node's position and is not
    // cached.
    Prop memberProp(const Node& node)
    {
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

    // Name, member, method and index nodes are read here; every other kind goes back to the
    // evaluator. An index on a text is 1-based and gives one character: 'abc'[2] is 'b'.
    Value readReference(const Node& node)
    {
        switch (node.type) {
        case Node::Type::Name:
            return read(node);
        case Node::Type::Member: {
            const Prop prop = memberProp(node);
            return property(objectIn(evaluate(memberBase(node, nullptr), q), node), prop);
        }
        case Node::Type::Method: {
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
            // Report.Variables['Total'] reads the variable named by the index through the outer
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
            const qint64 i = index.toInt();
            if (i < 1 || i > v.stringRef().size())
                fail(QStringLiteral("index %1 is out of range").arg(i), node.position);
            return Value(QString(v.stringRef()[qsizetype(i - 1)]));
        }
        default:
            return evaluate(node, q);
        }
    }

    // The offset is index minus the array's low bound: for array[5..7], index 6 gives item 1 and
    // index 8 gives 3, which is out of range. A subtraction that wraps always lands outside
    // 0..size, so it fails the same way.
    size_t itemIndex(const ArrayData& array, const Value& index, const Node& node) const
    {
        const qint64 i = wrappingSub(index.toInt(), array.low);
        if (i < 0 || quint64(i) >= array.items.size())
            fail(QStringLiteral("index %1 is out of range").arg(index.toInt()), node.position);
        return size_t(i);
    }

    // A variable the script may change in place: S of Delete(S, …), A of A[1] := …
    Value& variable(const Node& node)
    {
        if (node.type == Node::Type::Name && !node.bracketed) {
            const Reference& r = reference(node);
            if ((r.kind == Reference::Kind::Local || r.kind == Reference::Kind::Global)
                && !r.member)
                return slot(r);
        }
        fail(QStringLiteral("a variable expected"), node.position);
    }

    // array[a..b] of T with its b - a + 1 items, or an empty array of T.
    Value newArray(const ScriptTypeSpec& spec)
    {
        auto data = std::make_shared<ArrayData>();
        data->item = initialValue(spec.element);
        if (spec.low) {
            data->low = evaluate(*spec.low, q).toInt();
            resize(*data, wrappingAdd(wrappingSub(evaluate(*spec.high, q).toInt(), data->low), 1));
        }
        return Value::array(std::move(data));
    }

    // At most 1 << 16 = 65536 items, checked before any memory is taken. A negative count empties
    // the array. New items are copies of the array's prototype item.
    void resize(ArrayData& array, qint64 count)
    {
        constexpr qint64 kMaxItems = 1 << 16;
        if (count > kMaxItems)
            throw LimitError(
                QStringLiteral("an array would have more than %1 items").arg(kMaxItems));
        chargeWork(qsizetype(std::max<qint64>(count, 0)));
        array.items.resize(size_t(std::max<qint64>(count, 0)), array.item);
    }

    Value initial(const ScriptVariable& v)
    {
        return v.type == ScriptType::Array ? newArray(v.spec) : initialValue(v.type);
    }

    // A plain variable takes the value converted to its declared type: Integer := '12' stores 12.
    // Report.Variables['X'] := v goes to the host. An array item is converted to the type of the
    // array's items. S[i] := 'xy' stores only 'x', and an empty value stores a null character.
    void assign(const Node& target, const Value& value)
    {
        switch (target.type) {
        case Node::Type::Name: {
            const Reference& r = reference(target);
            switch (r.kind) {
            case Reference::Kind::Local:
            case Reference::Kind::Global:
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
                // CurY is the only engine value a script may set; the other engine values fall
                // through to the error.
                if (r.engine == EngineProp::CurY) {
                    host.setCurrentY(value.toDouble());
                    return;
                }
                break;
            default:
                break;
            }
            // Constants, routines, outer names, exception messages and Report.Variables cannot be
            // assigned.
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
            Value& held = variable(base);
            const Value index = evaluate(*target.args[1], q);
            if (ArrayData* array = held.arrayData()) {
                array->items[itemIndex(*array, index, target)]
                    = convertedLike(value, array->item, settings());
                return;
            }
            if (held.isString()) { // S[i] := 'x'
                // The text is copied, changed and stored back as a new Value in the variable's
                // slot.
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

    // ---- calls ------------------------------------------------------------------------

    Value invoke(const Routine& routine, const std::vector<Value>& args, int position,
                 std::vector<Value>* out = nullptr)
    {
        if (depth >= limits.depth)
            fail(QStringLiteral("calls nested more than %1 deep").arg(limits.depth), position,
                 true);
        Frame f;
        f.routine = &routine;
        f.slotValues.resize(routine.slotTypes.size());
        const FormatSettings& s = settings();
        for (size_t i = 0; i < routine.slotTypes.size(); ++i) {
            f.slotValues[i] = i < routine.parameters.size() && i < args.size()
                ? converted(args[i], routine.slotTypes[i], s)
                : initialValue(routine.slotTypes[i]);
        }
        Frame* const callerFrame = frame;
        frame = &f;
        ++depth;
        // A routine sees no with of its caller.
        std::vector<WithScope> callerWiths;
        callerWiths.swap(withs);
        // Runs on a normal return and on a thrown error alike, so the caller's frame, with scopes
        // and depth are always restored.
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
        // Locals are stored after the parameters. Array locals are built afresh on each call, so a
        // recursive call does not share items with its caller.
        for (size_t i = 0; i < routine.locals.size(); ++i) {
            if (routine.locals[i].type == ScriptType::Array)
                f.slotValues[routine.parameters.size() + i] = initial(routine.locals[i]);
            if (routine.locals[i].initial)
                f.slotValues[routine.parameters.size() + i]
                    = converted(evaluate(*routine.locals[i].initial, q), routine.locals[i].type, s);
        }
        execute(*routine.body);
        if (out)
            *out = f.slotValues;
        return routine.resultSlot >= 0 ? f.slotValues[size_t(routine.resultSlot)] : Value();
    }

    // A procedure call written as a statement: var parameters and Inc/Dec write back.
    void callStatement(const Node& call)
    {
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
        if (call.type == Node::Type::Call
            && (call.name == QLatin1String("INC") || call.name == QLatin1String("DEC"))) {
            if (call.args.empty() || call.args.size() > 2)
                fail(QStringLiteral("%1 takes a variable and an optional step").arg(call.name),
                     call.position);
            const Node& target = *call.args[0];
            const Value step = call.args.size() > 1 ? evaluate(*call.args[1], q) : Value(1);
            const Value now = readReference(target);
            // Integer arithmetic unless either side is a float: Inc(X) on 1.5 gives 2.5. Wrapping
            // arithmetic keeps Inc at the largest Int64 from overflowing.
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
        if (call.type == Node::Type::Call && stringProcedure(call))
            return;
        if (call.type == Node::Type::Call) {
            if (const Routine* routine = program->routinesByName.value(call.name)) {
                std::vector<Value> args;
                args.reserve(call.args.size());
                for (const NodePtr& a : call.args)
                    args.push_back(evaluate(*a, q));
                std::vector<Value> after;
                invoke(*routine, args, call.position, &after);
                // Each by-reference parameter's final value is assigned back to its argument, so
                // that argument has to be something assign() accepts.
                for (size_t i = 0; i < routine->parameters.size() && i < call.args.size(); ++i) {
                    if (routine->parameters[i].byReference)
                        assign(*call.args[i], after[i]);
                }
                return;
            }
        }
        evaluate(call, q);
    }

    // Delete(S, Index, Count), Insert(Source, S, Index), SetLength(S or A, N): procedures that
    // change a variable. Indexes are 1-based; out of range they change nothing (Delete) or
    // clamp (Insert), as Delphi's do.
    bool stringProcedure(const Node& call)
    {
        const QString& name = call.name;
        const bool isDelete = name == QLatin1String("DELETE");
        const bool isInsert = name == QLatin1String("INSERT");
        const bool isSetLength = name == QLatin1String("SETLENGTH");
        if (!isDelete && !isInsert && !isSetLength)
            return false;
        // A script routine with one of these names takes precedence over the built-in procedure.
        if (program->routinesByName.contains(name))
            return false; // the script's own
        const size_t expected = isSetLength ? 2 : 3;
        if (call.args.size() != expected)
            fail(QStringLiteral("%1 takes %2 arguments").arg(name).arg(expected), call.position);
        const FormatSettings& s = settings();
        // Insert changes its second argument; Delete and SetLength change their first.
        Value& target = variable(*call.args[isInsert ? 1 : 0]);
        if (isSetLength) {
            const qint64 count = evaluate(*call.args[1], q).toInt();
            if (ArrayData* array = target.arrayData()) {
                // On an array, SetLength resizes under the same item limit as a declaration.
                resize(*array, count);
                return true;
            }
            QString text = target.toString(s);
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
            // Delete('abcdef', 2, 3) gives 'aef'. An index outside 1..length, or a count of 0 or
            // less, leaves the text unchanged.
            if (index >= 1 && index <= text.size() && count > 0)
                text.remove(qsizetype(index - 1), qsizetype(std::min<qint64>(count, text.size())));
            target = Value(text);
            return true;
        }
        const QString source = evaluate(*call.args[0], q).toString(s);
        QString text = target.toString(s);
        // Insert('xy', 'abc', 10) clamps the index to 4 and gives 'abcxy'; an index of 0 clamps to
        // 1 and gives 'xyabc'.
        const qint64 index
            = std::clamp<qint64>(evaluate(*call.args[2], q).toInt(), 1, qint64(text.size()) + 1);
        checkTextLength(qint64(text.size()) + source.size());
        chargeWork(text.size() + source.size());
        text.insert(qsizetype(index - 1), source);
        target = Value(text);
        return true;
    }

    // Engine.ShowBand(B), Picture1.LoadFromFile(F), Sender.Picture.Assign(P), …
    Value callDotted(const QString& upper, const std::vector<Value>& args, bool& found)
    {
        // found goes false only when nothing matches, so the caller can go on to its other
        // lookups.
        found = true;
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
            // NewColumn is handled exactly like NewPage: both ask the host for a page break.
            if (rest == QLatin1String("NEWPAGE") || rest == QLatin1String("NEWCOLUMN")) {
                host.breakPage();
                return {};
            }
        }
        // Report.FindObject gives an object Value, which holds null when no object has that name.
        if (first == QLatin1String("REPORT") && rest == QLatin1String("FINDOBJECT"))
            return Value::object(
                report.findObject(args.empty() ? QString() : args[0].toString(settings())));
        const auto method = methods().constFind(rest);
        if (method != methods().cend()) {
            ReportObject* object = report.findObject(first);
            // A local or global variable of the same name replaces the template object, even when
            // the variable holds no object; a null object then counts as not found.
            const Routine* routine = frame ? frame->routine : nullptr;
            if (routine && routine->slotIndex.contains(first))
                object = frame->slotValues[size_t(routine->slotIndex.value(first))].object();
            else if (program->globalSlots.contains(first))
                object = globals[size_t(program->globalSlots.value(first))].object();
            if (object)
                return callMethod(*object, *method, args);
        }
        found = false;
        return {};
    }

    // ---- statements -------------------------------------------------------------------

    void step(int position)
    {
        if (++steps > limits.steps)
            fail(QStringLiteral(
                     "the script did not finish within %1 steps (a loop that never ends?)")
                     .arg(limits.steps),
                 position, true);
    }

    // Texts count against the step limit too, a step for every kCharactersPerStep characters
    // read or written, so that a loop over a long text ends as soon as one that counts.
    void chargeWork(qsizetype characters)
    {
        // 100 characters charge 100 / 16 = 6 steps. A call with fewer than 16 characters charges
        // nothing.
        constexpr qsizetype kCharactersPerStep = 16;
        steps += characters / kCharactersPerStep;
        if (steps > limits.steps)
            throw LimitError(
                QStringLiteral("the script did not finish within %1 steps (a loop that never ends?)")
                    .arg(limits.steps));
    }

    // Stops at the first statement that breaks the normal flow and hands that flow up.
    Flow executeBody(const std::vector<StatementPtr>& body)
    {
        for (const StatementPtr& s : body) {
            const Flow flow = execute(*s);
            if (flow != Flow::Normal)
                return flow;
        }
        return Flow::Normal;
    }

    // Engine errors become ScriptErrors at the position of the statement that raised them, and
    // LimitError keeps its limit flag. An error that is already a ScriptError keeps its original
    // position.
    Flow execute(const Statement& s)
    {
        step(s.position);
        try {
            return executeUnchecked(s);
        } catch (const ScriptError&) {
            throw;
        } catch (const LimitError& e) {
            fail(e.message(), s.position, true);
        } catch (const ReportError& e) {
            fail(e.message(), s.position);
        }
    }

    Flow executeUnchecked(const Statement& s)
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
            // The else branch is a single statement, which may be a block.
            if (evaluate(*s.value, q).toBool())
                return executeBody(s.body);
            return s.otherwise ? execute(*s.otherwise) : Flow::Normal;
        case Kind::While:
            while (evaluate(*s.value, q).toBool()) {
                // The extra step per pass means a loop with an empty body still uses up the limit.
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
                // The condition is tested after the body, so the body always runs at least once.
                if (evaluate(*s.value, q).toBool())
                    break;
            }
            return Flow::Normal;
        case Kind::For: {
            // Both bounds are evaluated once. The loop variable is set through assign(), so it
            // takes its declared type. for i := 3 to 1 runs nothing.
            const qint64 from = evaluate(*s.value, q).toInt();
            const qint64 to = evaluate(*s.limit, q).toInt();
            if (s.downTo ? from < to : from > to)
                return Flow::Normal;
            // Stops on the limit itself rather than past it, which Int64's ends do not have.
            for (qint64 i = from;; i += s.downTo ? -1 : 1) {
                step(s.position);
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
            // Labels are evaluated every time the statement runs, in written order, and the first
            // hit wins. Ranges use compareValues in case-label order; single labels use sameValue.
            const Value selector = evaluate(*s.value, q);
            const FormatSettings& settings = this->settings();
            for (const CaseBranch& branch : s.branches) {
                for (const auto& [first, last] : branch.labels) {
                    const Value low = evaluate(*first, q);
                    constexpr ValueOrder kLabels = ValueOrder::CaseLabels;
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
            // Exit(X) stores X in the function's result before leaving; a bare Exit keeps the
            // result as it is.
            if (s.value) {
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
            raise(s);
        case Kind::With: {
            // Removes exactly the scopes this statement pushed, even when the body throws.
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
    Flow tryExcept(const Statement& s)
    {
        try {
            // ScriptErrors include engine errors, because execute() has already converted them at
            // the inner statement.
            return executeBody(s.body);
        } catch (const ScriptError& e) {
            if (e.isLimit())
                throw;
            // The error stays on handling while the except block runs, for ExceptionMessage and
            // for a bare raise; Pop removes it however that block ends.
            handling.push_back(e);
        }
        struct Pop
        {
            std::vector<ScriptError>& handling;
            ~Pop() { handling.pop_back(); }
        } pop {handling};
        return execute(*s.otherwise);
    }

    // try … finally: the finally block runs however the block is left, but for a limit.
    Flow tryFinally(const Statement& s)
    {
        Flow flow = Flow::Normal;
        try {
            flow = executeBody(s.body);
        } catch (const ScriptError& e) {
            if (e.isLimit())
                throw;
            // After the finally block has run, the original error is rethrown.
            execute(*s.finallyBlock);
            throw;
        }
        const Flow after = execute(*s.finallyBlock);
        // A flow from the finally block, such as Exit, wins over the flow of the body.
        return after != Flow::Normal ? after : flow;
    }

    // raise Exception.Create('text'), raise 'text', or raise alone in an except block.
    [[noreturn]] void raise(const Statement& s)
    {
        // A bare raise rethrows the error being handled, with its own reason and position.
        if (!s.value) {
            if (handling.empty())
                fail(QStringLiteral("raise without an exception outside an except block"),
                     s.position);
            throw ScriptError(handling.back());
        }
        const Node& e = *s.value;
        QString message;
        // Exception.Create('x') and any other X.Create give the text of the first argument.
        // CreateFmt formats its first argument with an array or a single value. Any other
        // expression is evaluated and turned into text. Every form becomes a non-limit error at
        // the raise statement.
        if (e.type == Node::Type::Call && e.name.endsWith(QLatin1String(".CREATE"))) {
            message = e.args.empty() ? QString() : evaluate(*e.args[0], q).toString(settings());
        } else if (e.type == Node::Type::Call && e.name.endsWith(QLatin1String(".CREATEFMT"))
                   && e.args.size() == 2) {
            std::vector<Value> args;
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
        fail(message, s.position);
    }

    // ---- events -----------------------------------------------------------------------

    const Routine* handler(const void* owner, const EventMap& events, ScriptEvent event)
    {
        // Bound on the first event of each owner, by the routine names in its event map
        // (upper-cased). A name that matches no routine binds null, so that event does nothing.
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
        return (*it)[size_t(event)];
    }

    // The sender is passed only when the routine declares parameters; page and report events pass
    // a null object.
    void run(const Routine* routine, ReportObject* sender)
    {
        if (!routine)
            return;
        std::vector<Value> args;
        if (!routine->parameters.empty())
            args.push_back(Value::object(sender));
        invoke(*routine, args, routine->position);
    }
};

// Every global starts from its type's initial value; arrays stay empty until runMain builds them.
ScriptRuntime::ScriptRuntime(std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
                             EvalContext& outer, ScriptHost& host, Limits limits)
    : d(std::make_unique<Impl>(*this, std::move(program), report, outer, host, limits))
{
    for (const ScriptVariable& v : d->program->globals)
        d->globals.push_back(initialValue(v.type));
}

ScriptRuntime::~ScriptRuntime() = default;

// Globals are set in declaration order, so an initialiser can read the globals declared before it.
// Errors report the position of the variable's declaration. Globals with neither an array type nor
// an initialiser keep their constructor values.
void ScriptRuntime::runMain()
{
    const ScriptProgram& program = *d->program;
    for (size_t i = 0; i < program.globals.size(); ++i) {
        const ScriptVariable& v = program.globals[i];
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
            d->fail(e.message(), v.position, true);
        } catch (const ReportError& e) {
            d->fail(e.message(), v.position);
        }
    }
    if (program.main)
        d->execute(*program.main);
}

// An object without any events is skipped before lookup, so it gets no entry in the handler cache.
void ScriptRuntime::fire(ScriptEvent event, ReportObject& sender)
{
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

// Only script routines are called here; found tells whether the script declares one of that name.
Value ScriptRuntime::callRoutine(const QString& upperName, const std::vector<Value>& args,
                                 bool& found)
{
    const Routine* routine = d->program->routinesByName.value(upperName);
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

// Charges the characters of the value read, so reading a long text in a loop uses up steps.
Value ScriptRuntime::referenceValue(const Node& node)
{
    Value value = d->readReference(node);
    d->chargeWork(value.stringRef().size());
    return value;
}

void ScriptRuntime::chargeWork(qsizetype characters)
{
    d->chargeWork(characters);
}

// Lookup order: script routines, TFRX casts, Get/Set of report variables, ShowMessage, exception
// info, methods of the with scopes, forbidden names, then dotted calls. found false tells the
// caller that the name is none of these.
Value ScriptRuntime::callFunction(const QString& name, const std::vector<Value>& args, bool& found)
{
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
    // Inside with Picture1 do, LoadFromFile('a.png') matches LOADFROMFILE; inside with Memo1 do,
    // Lines.Add matches LINES.ADD. The innermost scope is tried first.
    for (auto it = d->withs.rbegin(); it != d->withs.rend(); ++it) {
        const auto method = methods().constFind(Impl::withPath(*it, name));
        if (method != methods().cend())
            return d->callMethod(*it->object, *method, args);
    }
    if (isForbidden(name))
        throw ReportError(QStringLiteral("%1 is not allowed in a template script").arg(name));
    if (name.contains(QLatin1Char('.')))
        return d->callDotted(name, args, found);
    found = false;
    return {};
}

// The outer context's settings, so script values are formatted like the rest of the report.
const FormatSettings& ScriptRuntime::formatSettings() const
{
    return d->settings();
}

} // namespace ReportEngine
