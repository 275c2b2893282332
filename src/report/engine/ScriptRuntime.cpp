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

enum class EngineProp { FreeSpace, CurY, FinalPass, PageHeight, PageWidth };

enum class Method { LoadFromFile, Assign, LinesAdd, LinesClear };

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

qint64 colorNumber(const QColor& color)
{
    if (!color.isValid())
        return 0x1FFFFFFF;
    return qint64(color.red()) | qint64(color.green()) << 8 | qint64(color.blue()) << 16;
}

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
    case ScriptType::Variant:
        break;
    }
    return {};
}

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
    case ScriptType::Variant:
        break;
    }
    return v;
}

bool sameValue(const Value& a, const Value& b, const FormatSettings& settings)
{
    if (a.isNumeric() && b.isNumeric())
        return a.toDouble() == b.toDouble();
    return a.toString(settings) == b.toString(settings);
}

int compareValue(const Value& a, const Value& b, const FormatSettings& settings)
{
    if (a.isNumeric() && b.isNumeric())
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    return a.toString(settings).compare(b.toString(settings));
}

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

} // namespace

struct ScriptRuntime::Impl
{
    // What a name written in the script stands for; found when it first runs.
    struct Reference
    {
        enum class Kind { Local, Global, Constant, Object, Engine, Variables, Routine, Outer };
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

    Impl(ScriptRuntime& q, std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
         EvalContext& outer, ScriptHost& host, Limits limits)
        : q(q)
        , program(std::move(program))
        , report(report)
        , outer(outer)
        , host(host)
        , limits(limits)
    { }

    ~Impl()
    {
        // The template as loaded again, for the next preparation.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            ReportObject& o = *it->first;
            const SavedObject& s = it->second;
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

    [[noreturn]] void fail(const QString& reason, int position) const
    {
        int line = 0, column = 0;
        program->location(position, line, column);
        throw ScriptError(reason, line, column);
    }

    const FormatSettings& settings() const { return outer.formatSettings(); }

    // ---- objects ----------------------------------------------------------------------

    void remember(ReportObject& o)
    {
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
            o.width = std::max(0.0, v.toDouble(&ok, &s));
            return;
        case Prop::Height:
            o.height = std::max(0.0, v.toDouble(&ok, &s));
            return;
        case Prop::Color:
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
        remember(picture);
        path = path.trimmed();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        auto it = images.constFind(path);
        if (it == images.cend()) {
            QImage image;
            const bool remote
                = path.contains(QLatin1String("://")) || path.startsWith(QLatin1String("//"));
            if (!path.isEmpty() && !remote) {
                const QFileInfo info(QDir(report.baseDir).filePath(path));
                constexpr qint64 kMaxBytes = 64 << 20;
                if (info.isFile() && info.size() <= kMaxBytes)
                    image.load(info.filePath());
            }
            it = images.insert(path, image);
        }
        picture.image = *it;
    }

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

    Reference resolve(const Node& node) const
    {
        Reference r;
        r.name = node.name;
        const qsizetype dot = node.name.indexOf(QLatin1Char('.'));
        const QString first = node.name.left(dot < 0 ? node.name.size() : dot).toUpper();
        const QString rest = dot < 0 ? QString() : node.name.mid(dot + 1).toUpper();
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
        } else {
            throw ReportError(QStringLiteral("unknown identifier '%1'").arg(node.name));
        }
        // A variable, possibly holding an object: Sender.Text.
        r.member = !rest.isEmpty();
        if (r.member)
            r.prop = propertyNamed(rest, node.name);
        return r;
    }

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

    Value& slot(const Reference& r)
    {
        return r.kind == Reference::Kind::Local ? frame->slotValues[size_t(r.slot)]
                                                : globals[size_t(r.slot)];
    }

    ScriptType slotType(const Reference& r) const
    {
        return r.kind == Reference::Kind::Local ? frame->routine->slotTypes[size_t(r.slot)]
                                                : program->globals[size_t(r.slot)].type;
    }

    ReportObject& objectIn(const Value& v, const Node& node) const
    {
        if (ReportObject* o = v.object())
            return *o;
        fail(QStringLiteral("'%1' is not an object").arg(node.name.section(QLatin1Char('.'), 0, 0)),
             node.position);
    }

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
            fail(QStringLiteral("'%1' needs a variable's name in brackets").arg(node.name),
                 node.position);
        case Reference::Kind::Routine:
            return invoke(*r.routine, {}, node.position);
        case Reference::Kind::Outer:
            return outer.nameValue(node.name, false);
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
            if (base.type == Node::Type::Name && !base.bracketed
                && reference(base).kind == Reference::Kind::Variables)
                return outer.nameValue(index.toString(settings()), false);
            const Value v = evaluate(base, q);
            if (!v.isString())
                fail(QStringLiteral("only texts and Report.Variables can be indexed"),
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
            case Reference::Kind::Engine:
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
            fail(QStringLiteral("calls nested more than %1 deep").arg(limits.depth), position);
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
        struct Restore
        {
            Impl& d;
            Frame* callerFrame;
            ~Restore()
            {
                d.frame = callerFrame;
                --d.depth;
            }
        } restore {*this, callerFrame};
        for (size_t i = 0; i < routine.locals.size(); ++i) {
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
        if (call.type == Node::Type::Call) {
            if (const Routine* routine = program->routinesByName.value(call.name)) {
                std::vector<Value> args;
                args.reserve(call.args.size());
                for (const NodePtr& a : call.args)
                    args.push_back(evaluate(*a, q));
                std::vector<Value> after;
                invoke(*routine, args, call.position, &after);
                for (size_t i = 0; i < routine->parameters.size() && i < call.args.size(); ++i) {
                    if (routine->parameters[i].byReference)
                        assign(*call.args[i], after[i]);
                }
                return;
            }
        }
        evaluate(call, q);
    }

    // Engine.ShowBand(B), Picture1.LoadFromFile(F), Sender.Picture.Assign(P), …
    Value callDotted(const QString& upper, const std::vector<Value>& args, bool& found)
    {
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
            if (rest == QLatin1String("NEWPAGE") || rest == QLatin1String("NEWCOLUMN")) {
                host.breakPage();
                return {};
            }
        }
        if (first == QLatin1String("REPORT") && rest == QLatin1String("FINDOBJECT"))
            return Value::object(
                report.findObject(args.empty() ? QString() : args[0].toString(settings())));
        const auto method = methods().constFind(rest);
        if (method != methods().cend()) {
            ReportObject* object = report.findObject(first);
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
                 position);
    }

    // Texts count against the step limit too, a step for every kCharactersPerStep characters
    // read or written, so that a loop over a long text ends as soon as one that counts.
    void chargeWork(qsizetype characters)
    {
        constexpr qsizetype kCharactersPerStep = 16;
        steps += characters / kCharactersPerStep;
        if (steps > limits.steps)
            throw ReportError(
                QStringLiteral("the script did not finish within %1 steps (a loop that never ends?)")
                    .arg(limits.steps));
    }

    Flow executeBody(const std::vector<StatementPtr>& body)
    {
        for (const StatementPtr& s : body) {
            const Flow flow = execute(*s);
            if (flow != Flow::Normal)
                return flow;
        }
        return Flow::Normal;
    }

    Flow execute(const Statement& s)
    {
        step(s.position);
        try {
            return executeUnchecked(s);
        } catch (const ScriptError&) {
            throw;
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
            if (evaluate(*s.value, q).toBool())
                return executeBody(s.body);
            return s.otherwise ? execute(*s.otherwise) : Flow::Normal;
        case Kind::While:
            while (evaluate(*s.value, q).toBool()) {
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
                if (evaluate(*s.value, q).toBool())
                    break;
            }
            return Flow::Normal;
        case Kind::For: {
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
            const Value selector = evaluate(*s.value, q);
            const FormatSettings& settings = this->settings();
            for (const CaseBranch& branch : s.branches) {
                for (const auto& [first, last] : branch.labels) {
                    const Value low = evaluate(*first, q);
                    const bool hit = last ? compareValue(selector, low, settings) >= 0
                            && compareValue(selector, evaluate(*last, q), settings) <= 0
                                          : sameValue(selector, low, settings);
                    if (hit)
                        return branch.statement ? execute(*branch.statement) : Flow::Normal;
                }
            }
            return s.otherwise ? execute(*s.otherwise) : Flow::Normal;
        }
        case Kind::Exit:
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
        }
        return Flow::Normal;
    }

    // ---- events -----------------------------------------------------------------------

    const Routine* handler(const void* owner, const EventMap& events, ScriptEvent event)
    {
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

ScriptRuntime::ScriptRuntime(std::shared_ptr<const ScriptProgram> program, ReportTemplate& report,
                             EvalContext& outer, ScriptHost& host, Limits limits)
    : d(std::make_unique<Impl>(*this, std::move(program), report, outer, host, limits))
{
    for (const ScriptVariable& v : d->program->globals)
        d->globals.push_back(initialValue(v.type));
}

ScriptRuntime::~ScriptRuntime() = default;

void ScriptRuntime::runMain()
{
    const ScriptProgram& program = *d->program;
    for (size_t i = 0; i < program.globals.size(); ++i) {
        const ScriptVariable& v = program.globals[i];
        if (!v.initial)
            continue;
        try {
            d->globals[i] = converted(evaluate(*v.initial, *this), v.type, d->settings());
        } catch (const ScriptError&) {
            throw;
        } catch (const ReportError& e) {
            d->fail(e.message(), v.position);
        }
    }
    if (program.main)
        d->execute(*program.main);
}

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
