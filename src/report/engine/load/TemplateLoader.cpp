/*
 * Builds a ReportTemplate from a parsed template by walking its element tree from the root.
 * dispatchChildren looks up each child's name in elementHandlers and calls the matching handler
 * with a Scope holding the current page, band and memo; handlers create model objects, apply
 * attributes through the setter tables and recurse into their children. An inherited template
 * first loads its parent, up to eight ancestors deep, and then applies its own elements by name
 * onto the parent's model. Unreadable values become warnings, while a root that is not a report or
 * a missing parent throws TemplateError with a line and column.
 */
#include "load/TemplateLoader.h"

#include "load/CodePage.h"
#include "load/SetterTables.h"
#include "load/XmlReader.h"
#include "model/EngineError.h"
#include "model/FileConfinement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <type_traits>

namespace ReportEngine {

namespace {

// Rounds to the nearest multiple of step and never goes below least: value 23 with step 10 gives
// 20, and value 3 with least 10 gives 10.
double snap(double value, double step, double least)
{
    return std::max(least, std::round(value / step) * step);
}

// An object on a dot-matrix page sits on whole character cells.
void snapToCharacterGrid(ReportObject& object)
{
    object.left = snap(object.left, kDotMatrixColumn, 0);
    object.top = snap(object.top, kDotMatrixRow, 0);
    // A positive width or height keeps at least one cell and never snaps to zero; a zero or
    // negative size ends at zero.
    object.width = snap(object.width, kDotMatrixColumn, object.width > 0 ? kDotMatrixColumn : 0);
    object.height = snap(object.height, kDotMatrixRow, object.height > 0 ? kDotMatrixRow : 0);
}

// Where an element sits while the tree is walked.
struct Scope
{
    // Copied by value into each handler; the pointers refer to objects the report owns, so they
    // stay valid while the tree is walked.
    ReportPage* page = nullptr;
    Band* band = nullptr;
    MemoObject* memo = nullptr;
};

using ElementHandler = void (*)(Context&, const XmlElement&, const Scope&);

void dispatchChildren(Context& context, const XmlElement& element, const Scope& scope);

// Acts the same as a name that is not in the table: the element and all its children are skipped.
void ignoreElement(Context&, const XmlElement&, const Scope&) { }

// An item without DataSetName takes DataSet as its name, so DataSet="Orders" alone yields {Orders,
// Orders}; an item with neither attribute is dropped. These texts always use the fallback code
// page.
void readDatasetItems(Context& context, const XmlElement& element, const Scope&)
{
    // An inherited template lists all its datasets again.
    if (context.inheriting && !context.datasetsReplaced) {
        context.report.datasets.clear();
        context.datasetsReplaced = true;
    }
    for (const auto& item : element.children) {
        if (item->name != "item")
            continue;
        DataSetRef ref;
        if (const XmlAttribute* a = item->attribute("DataSet"))
            ref.dataSet = decodeLenient(a->value, context.options.fallbackCodePage);
        if (const XmlAttribute* a = item->attribute("DataSetName"))
            ref.dataSetName = decodeLenient(a->value, context.options.fallbackCodePage);
        if (ref.dataSetName.isEmpty())
            ref.dataSetName = ref.dataSet;
        if (!ref.dataSetName.isEmpty())
            context.report.datasets.append(ref);
    }
}

// Empty names and names starting with a space are skipped. A name that already exists, for example
// one from the parent template, has its value replaced in place, so the list keeps its order.
void readVariables(Context& context, const XmlElement& element, const Scope&)
{
    for (const auto& item : element.children) {
        if (item->name != "item")
            continue;
        const XmlAttribute* name = item->attribute("Name");
        if (!name || name->value.startsWith(' ') || name->value.isEmpty())
            continue;
        Variable variable;
        variable.name = decodeLenient(name->value, context.options.fallbackCodePage);
        if (const XmlAttribute* value = item->attribute("Value"))
            variable.value = decodeLenient(value->value, context.options.fallbackCodePage);
        auto same = std::find_if(context.report.variables.begin(), context.report.variables.end(),
                                 [&](const Variable& v) { return v.name == variable.name; });
        if (same != context.report.variables.end())
            *same = variable;
        else
            context.report.variables.append(variable);
    }
}

// Older designers keep the dataset and variable lists in the report's binary property stream.
void readReportPropData(Context& context, QByteArrayView hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toByteArray());
    const QString text = decodeLenient(bytes, context.options.fallbackCodePage);
    static const QRegularExpression kDataSet(
        QStringLiteral(R"re(DataSet="([^"]*)" DataSetName="([^"]*)")re"));
    for (auto it = kDataSet.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        context.report.datasets.append({m.captured(1), m.captured(2)});
    }
    static const QRegularExpression kVariable(
        QStringLiteral(R"re( Name="([^"]*)"(?: Value="([^"]*)")?)re"));
    for (auto it = kVariable.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!m.captured(1).startsWith(QLatin1Char(' ')) && !m.captured(1).isEmpty())
            context.report.variables.append({m.captured(1), m.captured(2)});
    }
}

// Runs for the root whether it is TfrxReport or inherited, so an inherited root's attributes
// change the parent's report; attributes it does not recognise are ignored.
void readReport(Context& context, const XmlElement& element, const Scope& scope)
{
    ReportTemplate& r = context.report;
    const int cp = context.options.fallbackCodePage;
    for (const XmlAttribute& x : element.attributes) {
        const Attr a {x, context, cp};
        if (x.name == "PrintOptions.Printer")
            r.printerName = a.text();
        else if (x.name == "PrintOptions.Copies")
            a.assign(r.copies);
        else if (x.name == "EngineOptions.DoublePass")
            a.assign(r.doublePass);
        else if (x.name == "ScriptText.Text")
            r.scriptText = a.text();
        else if (x.name == "OnStartReport" || x.name == "OnStopReport")
            r.events.insert(QString::fromUtf8(x.name), a.text());
        else if (x.name == "Version")
            r.version = a.text();
        else if (x.name == "ParentReport")
            r.parentReport = a.text();
        else if (x.name == "PropData")
            readReportPropData(context, x.value);
    }
    // The clamp runs after the loop, so it also applies to the value the report already had:
    // Copies=0 becomes 1 and 5000 becomes 999.
    r.copies = std::clamp(r.copies, 1, 999);
    dispatchChildren(context, element, scope);
}

// A paper size outside (1, 5000] falls back to 210 × 297, so a width of 0 or 6000 becomes 210.
void readPage(Context& context, const XmlElement& element, const Scope&)
{
    auto page = std::make_unique<ReportPage>();
    applyAttributes(context, element, *page, pageSetters(), context.options.fallbackCodePage);
    if (page->paperWidth <= 1 || page->paperWidth > 5000)
        page->paperWidth = 210;
    if (page->paperHeight <= 1 || page->paperHeight > 5000)
        page->paperHeight = 297;
    // Set after the attributes are applied, so only the element name decides whether a page is
    // dot-matrix.
    page->dotMatrix = element.name == "TfrxDMPPage";
    // A fresh Scope, so a band or memo from an outer scope is never carried into the page.
    Scope scope;
    scope.page = page.get();
    // The page is stored in the report before its children are read; scope.page still points to
    // it, because moving the unique_ptr does not move the page.
    context.report.pages.push_back(std::move(page));
    dispatchChildren(context, element, scope);
}

template<Band::BandKind K>
void readBand(Context& context, const XmlElement& element, const Scope& outer)
{
    // A band is only valid inside a page; it is skipped along with all its children.
    if (!outer.page) {
        context.warn(element.offset, QStringLiteral("a band outside a page is ignored"));
        return;
    }
    auto band = std::make_unique<Band>(K);
    band->className = QString::fromUtf8(element.name);
    // The font is copied before the attributes are applied, so the band's own Font attributes
    // override the page's font.
    band->font = outer.page->font; // a parent font unless it has its own
    applyAttributes(context, element, *band, bandSetters(), context.options.fallbackCodePage);
    // Only top and height are snapped to rows on a dot-matrix page; left and width are left as
    // they are.
    if (outer.page->dotMatrix) {
        band->top = snap(band->top, kDotMatrixRow, 0);
        band->height = snap(band->height, kDotMatrixRow, 0);
    }
    Scope scope = outer;
    scope.band = band.get();
    outer.page->bands.push_back(std::move(band));
    dispatchChildren(context, element, scope);
}

template<class T>
T* addObject(Context& context, const XmlElement& element, const Scope& scope,
             const SetterTable<T>& setters)
{
    Band* band = scope.band;
    // Consecutive page-level objects share the last band when it is an unnamed overlay; if any
    // other band comes between them, a new unnamed overlay is appended.
    if (!band && scope.page) {
        // Objects put on the page itself print on every page where they stand: they go on an
        // overlay of the whole page.
        if (scope.page->bands.empty() || !scope.page->bands.back()->name.isEmpty()
            || scope.page->bands.back()->bandKind != Band::BandKind::Overlay) {
            auto overlay = std::make_unique<Band>(Band::BandKind::Overlay);
            overlay->className = QStringLiteral("TfrxOverlay");
            overlay->font = scope.page->font;
            scope.page->bands.push_back(std::move(overlay));
        }
        band = scope.page->bands.back().get();
    }
    // There is no band to hold the object, for example when an object sits directly under the
    // report.
    if (!band) {
        context.warn(element.offset, QStringLiteral("an object outside a band is ignored"));
        return nullptr;
    }
    auto object = std::make_unique<T>();
    object->className = QString::fromUtf8(element.name);
    // Only object types that have a font inherit the band's font.
    if constexpr (requires { object->font; })
        object->font = band->font; // a parent font unless it has its own
    // Each object's texts are decoded with the code page of its own Font.Charset, else the
    // fallback page.
    applyAttributes(context, element, *object, setters,
                    elementCodePage(element, context.options.fallbackCodePage));
    // The band owns the object; the raw pointer returned stays valid because moving the unique_ptr
    // does not move the object.
    T* raw = object.get();
    band->objects.push_back(std::move(object));
    return raw;
}

// A dot-matrix memo prints in the printer's fixed-pitch font: 10 characters an inch unless its
// style asks for 12, 15 or 17 (condensed), twice as wide when wide; bold, italic and underline.
void makeDotMatrixMemo(MemoObject& memo, const XmlElement& element)
{
    int style = 0;
    if (const XmlAttribute* a = element.attribute("FontStyle"))
        style = a->value.trimmed().toInt();
    enum { Bold = 1, Italic = 2, Underline = 4, Condensed = 32, Wide = 64, Pitch12 = 128, Pitch15 = 256 };
    // The Courier New default applies only when the element names no font of its own.
    if (!element.attribute("Font.Name")) {
        memo.font.name = QStringLiteral("Courier New");
        memo.font.height = 15;
    }
    // Only the bold, italic and underline bits are kept in the font style; the pitch and width
    // bits are used below.
    memo.font.style = (style & Bold ? 1 : 0) | (style & Italic ? 2 : 0) | (style & Underline ? 4 : 0);
    // Condensed takes precedence over 15 and 12 characters an inch. Plain text gives 96/10 = 9.6,
    // and condensed wide text gives 96/17 × 2 ≈ 11.29.
    double perInch = 10;
    if (style & Condensed)
        perInch = 17;
    else if (style & Pitch15)
        perInch = 15;
    else if (style & Pitch12)
        perInch = 12;
    memo.characterPitch = 96 / perInch * (style & Wide ? 2 : 1);
    memo.gapX = memo.gapY = 0;
    // Runs after the attributes are applied, so the memo's position and size as read are snapped
    // to character cells.
    snapToCharacterGrid(memo);
}

void readMemo(Context& context, const XmlElement& element, const Scope& scope)
{
    MemoObject* memo = addObject(context, element, scope, memoSetters());
    if (!memo)
        return;
    memo->systemMemo = element.name == "TfrxSysMemoView";
    if (element.name == "TfrxDMPMemoView")
        makeDotMatrixMemo(*memo, element);
    // Children see this memo in the scope, so a Formats child attaches its formats to it.
    Scope inner = scope;
    inner.memo = memo;
    dispatchChildren(context, element, inner);
}

void readFormats(Context& context, const XmlElement& element, const Scope& scope)
{
    // Formats outside a memo have nowhere to go and are dropped.
    if (!scope.memo)
        return;
    // Every child counts as a format whatever its element name. An unrecognised Kind gives Text,
    // matched on the raw bytes without trimming, and a missing Kind keeps DisplayFormat's default.
    for (const auto& item : element.children) {
        DisplayFormat format;
        for (const XmlAttribute& x : item->attributes) {
            const Attr a {x, context, context.options.fallbackCodePage};
            if (x.name == "FormatStr")
                format.formatStr = a.text();
            else if (x.name == "DecimalSeparator")
                format.decimalSeparator = a.text();
            else if (x.name == "Kind")
                format.kind = x.value == "fkNumeric" ? FormatKind::Numeric
                    : x.value == "fkDateTime"        ? FormatKind::DateTime
                    : x.value == "fkBoolean"         ? FormatKind::Boolean
                                                     : FormatKind::Text;
        }
        scope.memo->formats.append(format);
    }
}

// Used for object classes that need nothing beyond their setter table.
template<class T, const SetterTable<T>& (*Setters)()>
void readObject(Context& context, const XmlElement& element, const Scope& scope)
{
    addObject(context, element, scope, Setters());
}

// A dot-matrix line is snapped to character cells after its attributes are applied.
void readDotMatrixLine(Context& context, const XmlElement& element, const Scope& scope)
{
    if (LineObject* line = addObject(context, element, scope, lineSetters()))
        snapToCharacterGrid(*line);
}

void readCrossTab(Context& context, const XmlElement& element, const Scope& scope)
{
    if (CrossTabObject* cross = addObject(context, element, scope, crossTabSetters()))
        cross->dataBound = element.name == "TfrxDBCrossView";
}

void readPicture(Context& context, const XmlElement& element, const Scope& scope)
{
    PictureObject* picture = addObject(context, element, scope, pictureSetters());
    // Returns early when there is no file link or when an image is already set.
    if (!picture || picture->fileLink.isEmpty() || !picture->image.isNull())
        return;
    // A file link is read only from the template's folder (or a folder the host adds): templates
    // are data and must not reach other files.
    if (context.options.baseDir.isEmpty())
        return;
    const ConfinedFile file
        = confineFile(context.options.baseDir, context.options.pictureFolders, picture->fileLink);
    // An empty path means the file was either refused or not found; a refusal is also reported
    // through refusePath, and both cases warn.
    if (file.path.isEmpty()) {
        if (file.refused)
            context.report.refusePath(QStringLiteral("picture file link"), picture->fileLink);
        context.warn(element.offset,
                     QStringLiteral("picture file link %1 ignored: %2")
                         .arg(file.refused ? QStringLiteral("outside the template's folder")
                                           : QStringLiteral("not found"),
                              picture->fileLink));
        return;
    }
    const QString path = file.path;
    // If the image fails to load, the picture is left without an image and no warning is given.
    picture->image.load(path);
}

// <inherited Name="X" …>: changes the parent's object X and adds to it what it holds.
void readInherited(Context& context, const XmlElement& element, const Scope& outer)
{
    const XmlAttribute* nameAttribute = element.attribute("Name");
    if (!nameAttribute)
        return;
    const QString name = decodeLenient(nameAttribute->value, context.options.fallbackCodePage);
    const int fallback = context.options.fallbackCodePage;
    Scope scope = outer;
    // Pages are matched by name before objects. For a page, the scope is reset to just that page,
    // so the child's objects go onto it.
    if (ReportPage* page = context.report.findPage(name)) {
        applyAttributes(context, element, *page, pageSetters(), fallback);
        scope = Scope {};
        scope.page = page;
    } else if (ReportObject* object = context.report.findObject(name)) {
        using K = ReportObject::Kind;
        switch (object->kind) {
        case K::Band:
            applyAttributes(context, element, static_cast<Band&>(*object), bandSetters(), fallback);
            scope.band = static_cast<Band*>(object);
            break;
        case K::Memo: {
            auto& memo = static_cast<MemoObject&>(*object);
            // A memo keeps the code page of its existing charset unless this element names its own
            // Font.Charset.
            const int codePage = element.attribute("Font.Charset")
                ? elementCodePage(element, fallback)
                : codePageForCharset(memo.font.charset, fallback);
            applyAttributes(context, element, memo, memoSetters(), codePage);
            scope.memo = &memo;
            break;
        }
        // For these object kinds, children are dispatched with the outer scope unchanged.
        case K::Line:
            applyAttributes(context, element, static_cast<LineObject&>(*object), lineSetters(), fallback);
            break;
        case K::Shape:
            applyAttributes(context, element, static_cast<ShapeObject&>(*object), shapeSetters(), fallback);
            break;
        case K::Picture:
            applyAttributes(context, element, static_cast<PictureObject&>(*object), pictureSetters(), fallback);
            break;
        case K::Barcode:
            applyAttributes(context, element, static_cast<BarcodeObject&>(*object), barcodeSetters(), fallback);
            break;
        case K::Gradient:
            applyAttributes(context, element, static_cast<GradientObject&>(*object), gradientSetters(), fallback);
            break;
        case K::Subreport:
            applyAttributes(context, element, static_cast<SubreportObject&>(*object), subreportSetters(), fallback);
            break;
        case K::CrossTab:
            applyAttributes(context, element, static_cast<CrossTabObject&>(*object), crossTabSetters(), fallback);
            break;
        }
    } else {
        return; // data and dialog pages are not part of the model
    }
    dispatchChildren(context, element, scope);
}

const QHash<QByteArray, ElementHandler>& elementHandlers()
{
    using K = Band::BandKind;
    // Built once, on the first call, and shared by every load after that.
    static const QHash<QByteArray, ElementHandler> table = {
        {"TfrxReport", readReport},
        {"inherited", readInherited},
        {"Datasets", readDatasetItems},
        {"Variables", readVariables},
        {"TfrxReportPage", readPage},
        {"TfrxDMPPage", readPage},
        {"TfrxDataPage", ignoreElement},
        {"TfrxDialogPage", ignoreElement},
        {"TfrxReportTitle", readBand<K::ReportTitle>},
        {"TfrxReportSummary", readBand<K::ReportSummary>},
        {"TfrxPageHeader", readBand<K::PageHeader>},
        {"TfrxPageFooter", readBand<K::PageFooter>},
        {"TfrxColumnHeader", readBand<K::ColumnHeader>},
        {"TfrxColumnFooter", readBand<K::ColumnFooter>},
        {"TfrxHeader", readBand<K::Header>},
        {"TfrxFooter", readBand<K::Footer>},
        {"TfrxMasterData", readBand<K::MasterData>},
        {"TfrxDetailData", readBand<K::DetailData>},
        {"TfrxSubdetailData", readBand<K::SubdetailData>},
        {"TfrxDataBand4", readBand<K::Data4>},
        {"TfrxDataBand5", readBand<K::Data5>},
        {"TfrxDataBand6", readBand<K::Data6>},
        {"TfrxGroupHeader", readBand<K::GroupHeader>},
        {"TfrxGroupFooter", readBand<K::GroupFooter>},
        {"TfrxChild", readBand<K::Child>},
        {"TfrxOverlay", readBand<K::Overlay>},
        {"TfrxMemoView", readMemo},
        {"TfrxSysMemoView", readMemo},
        {"TfrxDMPMemoView", readMemo},
        {"Formats", readFormats},
        {"TfrxLineView", readObject<LineObject, lineSetters>},
        {"TfrxDMPLineView", readDotMatrixLine},
        {"TfrxShapeView", readObject<ShapeObject, shapeSetters>},
        {"TfrxPictureView", readPicture},
        {"TfrxBarCodeView", readObject<BarcodeObject, barcodeSetters>},
        {"TfrxBarcode2DView", readObject<BarcodeObject, barcodeSetters>},
        {"TfrxGradientView", readObject<GradientObject, gradientSetters>},
        {"TfrxSubreport", readObject<SubreportObject, subreportSetters>},
        {"TfrxDBCrossView", readCrossTab},
        {"TfrxCrossView", readObject<CrossTabObject, crossTabSetters>},
    };
    return table;
}

void dispatchChildren(Context& context, const XmlElement& element, const Scope& scope)
{
    for (const auto& child : element.children) {
        // A child whose name is not in the table is skipped along with everything beneath it.
        if (const ElementHandler handler = elementHandlers().value(child->name))
            handler(context, *child, scope);
    }
}

} // namespace

// Takes the earliest offset at which any known image signature appears and loads from there. When
// no signature is found, or loading fails, the result is a null QImage.
QImage decodePictureData(QByteArrayView hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toByteArray());
    // The stream names the graphic class, then holds the image file's bytes: find them by their
    // signature.
    static const QByteArrayView kSignatures[] = {"\x89PNG", "\xFF\xD8\xFF", "BM", "GIF8"};
    qsizetype best = -1;
    for (const QByteArrayView signature : kSignatures) {
        const qsizetype at = bytes.indexOf(signature);
        if (at >= 0 && (best < 0 || at < best))
            best = at;
    }
    QImage image;
    if (best >= 0)
        image.loadFromData(QByteArrayView(bytes).sliced(best));
    return image;
}

TemplateLoader::TemplateLoader(LoadOptions options)
    : m_options(std::move(options))
{
}

TemplateLoader::~TemplateLoader() = default;

// Warnings are cleared only on this public call, so warnings from parent templates collect in the
// same list.
std::unique_ptr<ReportTemplate> TemplateLoader::load(const QByteArray& data)
{
    m_warnings.clear();
    return load(data, 0);
}

// Depth 0 is the top template: parents load at depths 1 to 8, and an eighth ancestor that itself
// inherits throws.
std::unique_ptr<ReportTemplate> TemplateLoader::loadParent(const QString& parentReport, int depth)
{
    constexpr int kMaxInheritance = 8;
    if (depth >= kMaxInheritance)
        throw TemplateError(QStringLiteral("templates inherit too deeply (%1)").arg(parentReport));
    if (parentReport.trimmed().isEmpty())
        throw TemplateError(QStringLiteral("the inherited template names no parent template"));
    QByteArray bytes;
    QString lookedFor;
    // A host-supplied loader takes precedence over looking in the folder.
    if (m_options.parentLoader) {
        bytes = m_options.parentLoader(parentReport);
        lookedFor = QStringLiteral("the host has no such template");
    } else if (!m_options.baseDir.isEmpty()) {
        // Only the file name counts: the parent lies beside its child, and a link beside it
        // that leads out of the folder is not followed.
        QString fileName = parentReport;
        fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        fileName = fileName.section(QLatin1Char('/'), -1);
        const QString path = QDir(m_options.baseDir).filePath(fileName);
        const ConfinedFile confined = confineFile(m_options.baseDir, {}, fileName);
        if (confined.refused)
            throw TemplateError(QStringLiteral("parent template \"%1\" lies outside the "
                                               "template's folder")
                                    .arg(parentReport));
        QFile file(confined.path);
        // An empty confined path, or a file that cannot be opened, leaves bytes null, and the
        // check below reports the parent as missing.
        if (!confined.path.isEmpty() && file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // The message tells a file that exists but cannot be read apart from one that is missing.
        lookedFor = QFileInfo::exists(path)
            ? QStringLiteral("%1 cannot be read: %2")
                  .arg(QDir::toNativeSeparators(path), file.errorString())
            : QStringLiteral("looked for %1").arg(QDir::toNativeSeparators(path));
    } else {
        lookedFor = QStringLiteral("the template was read without a folder to look in");
    }
    // Without its parent a child is a few loose objects: printing it would waste paper.
    if (bytes.isNull())
        throw TemplateError(
            QStringLiteral("parent template \"%1\" not found (%2)").arg(parentReport, lookedFor));
    // Each level adds its parent's name to the message, so an error in a grandparent shows the
    // whole chain of templates.
    try {
        return load(bytes, depth + 1);
    } catch (const TemplateError& e) {
        throw TemplateError(QStringLiteral("parent template %1: %2").arg(parentReport, e.message()));
    }
}

std::unique_ptr<ReportTemplate> TemplateLoader::load(const QByteArray& data, int depth)
{
    const XmlDocument document = XmlDocument::parse(data);
    const XmlElement& root = document.root();
    if (root.name != "TfrxReport" && root.name != "inherited") {
        int line = 0, column = 0;
        document.position(root.offset, line, column);
        throw TemplateError(QStringLiteral("the root element <%1> is not a report")
                                .arg(QString::fromUtf8(root.name)),
                            line, column);
    }
    std::unique_ptr<ReportTemplate> report;
    bool inheriting = false;
    if (root.name == "inherited") {
        const XmlAttribute* parent = root.attribute("ParentReport");
        // A missing ParentReport gives an empty name, which loadParent rejects.
        const QString parentName = parent ? decodeLenient(parent->value, m_options.fallbackCodePage) : QString();
        try {
            report = loadParent(parentName, depth);
        } catch (const TemplateError& e) {
            // Where the child names its parent.
            int line = 0, column = 0;
            // Rethrown at the ParentReport attribute, or at the root when that attribute is
            // absent.
            document.position(parent ? parent->offset : root.offset, line, column);
            throw TemplateError(e.reason(), line, column);
        }
        inheriting = true;
    }
    if (!report)
        report = std::make_unique<ReportTemplate>();
    // Set after the parent is loaded, so these values overwrite whatever the parent's load set.
    report->baseDir = m_options.baseDir;
    report->pictureFolders = m_options.pictureFolders;
    report->pathRefused = m_options.pathRefused;
    Context context(document, m_options, m_warnings, *report);
    context.inheriting = inheriting;
    readReport(context, root, Scope {});
    // Runs only after the whole tree, including any inherited changes, has been read.
    report->link();
    return report;
}

} // namespace ReportEngine
