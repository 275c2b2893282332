// The object bridge: the properties and methods of report objects as scripts read, write and
// call them, and the objects put back as loaded when the runtime ends.

#include "model/FileConfinement.h"
#include "script/ScriptRuntimeImpl.h"

#include <QDir>
#include <QFileInfo>

namespace ReportEngine {

namespace {

// Packs a colour into one number with red in the low byte, green in the next byte and blue above
// them. For example, red 255, green 128 and blue 0 give 0x0080FF. An invalid colour gives
// 0x1FFFFFFF, which is the number the script constant CLNONE holds, so a script can compare an
// unset colour with clNone.
qint64 colorNumber(const QColor& color)
{
    if (!color.isValid())
        return 0x1FFFFFFF;
    return qint64(color.red()) | qint64(color.green()) << 8 | qint64(color.blue()) << 16;
}

// Only memos, bands, barcodes and cross-tabs carry a font. Every other kind gets null, and the
// property code turns that into a "has no property Font" error.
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

} // namespace

// Keys are the upper-cased path after the object's name. The empty key makes a bare object name,
// or its Picture, read as the object itself. Several spellings (Memo, Lines, Lines.Text) share the
// one Text property.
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

// Maps upper-cased method paths to the four methods callMethod handles. The Picture., Memo. and
// Lines. forms are aliases of the same methods.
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

// Walks the saved states newest first and writes each back. It restores the ReportObject part from
// the saved base, then the font and the kind-specific fields that remember copied.
ScriptRuntime::Impl::~Impl()
{
    // The template as loaded again, for the next preparation.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        ReportObject& o = *it->first;
        const SavedObject& s = it->second;
        // Assigning through a ReportObject reference copies only the base-class fields, so the
        // subclass fields are restored one by one below.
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

// Only the first call per object records anything, so the saved copy is the object as it was
// before the script's first change, and later changes never overwrite it. setProperty,
// loadPicture, Assign and the Lines methods all call this before they write.
void ScriptRuntime::Impl::remember(ReportObject& o)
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
    // saved keeps the order in which objects were first remembered, and the destructor walks it
    // backwards.
    saved.emplace_back(&o, std::move(s));
}

// Always throws, so a case that calls it never falls through into the next case.
void ScriptRuntime::Impl::noProperty(const ReportObject& o, const QString& what) const
{
    throw ReportError(QStringLiteral("'%1' has no property %2").arg(o.name, what));
}

// Reads the value from the object, or from the host, on each call. A kind that lacks the property
// throws through noProperty.
Value ScriptRuntime::Impl::property(ReportObject& o, Prop prop) const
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
        // Font height is kept in px at 96 dpi and reported in whole points: 16 px gives 16 × 72 /
        // 96 = 12.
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
        // The host gives the row count of the band's dataset, or -1 when it doesn't know it.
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

void ScriptRuntime::Impl::setProperty(ReportObject& o, Prop prop, const Value& v)
{
    // The object is snapshotted before anything else, even when the assignment then fails, so the
    // destructor can put it back.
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
        // Negative sizes become zero, so Width := -5 leaves a width of 0.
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
        // Style keeps only its four low bits (fsBold 1, fsItalic 2, fsUnderline 4, fsStrikeOut 8),
        // so 17 becomes 1. A size in points is clamped to 1..1000 and stored in px, so 12 becomes
        // 16.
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
        // The link keeps the text as the script wrote it, while loadPicture caches and looks up
        // the image under the trimmed, slash-normalized form.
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
    // Self, Name and RecordCount are read-only and reach the error below.
    case Prop::Self:
    case Prop::Name:
    case Prop::RecordCount:
        break;
    }
    throw ReportError(QStringLiteral("a property of '%1' that cannot be changed").arg(o.name));
}

// Pictures are the one thing a script may read from disk: a regular image file inside the
// template's folder (or a folder the host adds), read with Qt's image readers. A file that is
// absent or no image leaves the picture empty, as a missing logo should not stop a receipt; a
// name that reaches out of those folders leaves it empty too, and is reported once.
void ScriptRuntime::Impl::loadPicture(PictureObject& picture, QString path)
{
    // The picture is snapshotted before its image is replaced.
    remember(picture);
    path = path.trimmed();
    // After trimming and turning backslashes into slashes, " img\logo.png" and "img/logo.png"
    // share one cache entry.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    auto it = images.constFind(path);
    // Each normalized path is resolved and read at most once per runtime. A path that failed or
    // was refused is cached as an empty image, so later loads of it neither touch the disk nor
    // call refusePath again.
    if (it == images.cend()) {
        QImage image;
        const ConfinedFile file = confineFile(report.baseDir, report.pictureFolders, path);
        if (file.refused)
            report.refusePath(QStringLiteral("picture"), path);
        const QFileInfo info(file.path);
        // 64 << 20 is 67,108,864 bytes. A larger file is left unread and the picture stays empty.
        constexpr qint64 kMaxBytes = 64 << 20;
        if (!file.path.isEmpty() && info.isFile() && info.size() <= kMaxBytes)
            image.load(info.filePath());
        it = images.insert(path, image);
    }
    picture.image = *it;
}

Value ScriptRuntime::Impl::callMethod(ReportObject& o, Method method,
                                      const std::vector<Value>& args)
{
    const FormatSettings& s = settings();
    const Value none;
    // A call with no arguments reads the default Value none instead of indexing an empty vector.
    const Value& first = args.empty() ? none : args.front();
    switch (method) {
    case Method::LoadFromFile:
        if (o.kind != ReportObject::Kind::Picture)
            noProperty(o, QStringLiteral("Picture"));
        loadPicture(static_cast<PictureObject&>(o), first.toString(s));
        return {};
    case Method::Assign: {
        // A null source clears the image. A source that is an object but no picture, or a target
        // that is no picture, is an error.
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
            // The length check runs before anything is appended and counts the two-character
            // separator even for the first line. chargeWork then counts the line's characters as
            // work.
            checkTextLength(qint64(text.size()) + 2 + line.size());
            chargeWork(line.size());
            // Lines are joined by CRLF with none before the first, so adding "a" then "b" to an
            // empty memo gives "a\r\nb".
            text += (text.isEmpty() ? QString() : QStringLiteral("\r\n")) + line;
        }
        return {};
    }
    }
    return {};
}

// Each read asks the host anew, so CurY and FreeSpace follow the page as it fills.
Value ScriptRuntime::Impl::engineValue(EngineProp prop) const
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

} // namespace ReportEngine
