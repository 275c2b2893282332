/*
 * Builds one static lookup table per model type, mapping report attribute names to functions that
 * write the parsed value into an object, band or page. Frame, font and event setters are shared
 * templates added to several tables. Each table is filled once by a lambda in a function-local
 * static and reused on every later call. A cross-tab's PropData stream is hex-decoded and parsed
 * as its own XML document. Its memo elements are filled through memoSetters with a code page
 * chosen by elementCodePage.
 */
#include "load/SetterTables.h"

#include "model/EngineError.h"

#include <QRegularExpression>

namespace ReportEngine {

namespace {

// Frame lines: the general attributes set every side, the per-side ones override.
template<class F>
void forEachLine(FrameSpec& frame, F&& f)
{
    f(frame.left);
    f(frame.top);
    f(frame.right);
    f(frame.bottom);
}

// Registers whole-frame setters and per-side setters on any type that has a frame member.
template<class T>
void addFrameSetters(SetterTable<T>& t)
{
    // A number keeps its low four bits, so "21" gives 21 & 15 = 5. A name set such as
    // "[ftLeft,ftTop]" gives Left|Top by substring search, and text naming no side clears every
    // side.
    t.insert("Frame.Typ", [](T& o, const Attr& a) {
        // Written as a number, or by newer designers as a set of names.
        const QByteArray v = a.raw().toByteArray();
        bool ok = false;
        const int n = v.toInt(&ok);
        if (ok) {
            o.frame.sides = n & 15;
            return;
        }
        int sides = 0;
        sides |= v.contains("ftLeft") ? FrameSpec::Left : 0;
        sides |= v.contains("ftRight") ? FrameSpec::Right : 0;
        sides |= v.contains("ftTop") ? FrameSpec::Top : 0;
        sides |= v.contains("ftBottom") ? FrameSpec::Bottom : 0;
        o.frame.sides = sides;
    });
    t.insert("Frame.Width", [](T& o, const Attr& a) {
        // Only a value that parses as a number is used. It is clamped to 0..100 (250 becomes 100)
        // and copied to all four lines.
        double w = 1;
        if (a.number(w))
            forEachLine(o.frame, [w](FrameLine& l) { l.width = std::clamp(w, 0.0, 100.0); });
    });
    t.insert("Frame.Color", [](T& o, const Attr& a) {
        const QColor c = a.color();
        forEachLine(o.frame, [c](FrameLine& l) { l.color = c; });
    });
    t.insert("Frame.Style", [](T& o, const Attr& a) {
        const Qt::PenStyle s = a.penStyle();
        forEachLine(o.frame, [s](FrameLine& l) { l.style = s; });
    });
    // One setter per side and property.
    t.insert("Frame.LeftLine.Color", [](T& o, const Attr& a) { o.frame.left.color = a.color(); });
    t.insert("Frame.TopLine.Color", [](T& o, const Attr& a) { o.frame.top.color = a.color(); });
    t.insert("Frame.RightLine.Color", [](T& o, const Attr& a) { o.frame.right.color = a.color(); });
    t.insert("Frame.BottomLine.Color",
             [](T& o, const Attr& a) { o.frame.bottom.color = a.color(); });
    t.insert("Frame.LeftLine.Style", [](T& o, const Attr& a) { o.frame.left.style = a.penStyle(); });
    t.insert("Frame.TopLine.Style", [](T& o, const Attr& a) { o.frame.top.style = a.penStyle(); });
    t.insert("Frame.RightLine.Style",
             [](T& o, const Attr& a) { o.frame.right.style = a.penStyle(); });
    t.insert("Frame.BottomLine.Style",
             [](T& o, const Attr& a) { o.frame.bottom.style = a.penStyle(); });
    // Unlike Frame.Width, the per-side widths are assigned without clamping.
    t.insert("Frame.LeftLine.Width", [](T& o, const Attr& a) { a.assign(o.frame.left.width); });
    t.insert("Frame.TopLine.Width", [](T& o, const Attr& a) { a.assign(o.frame.top.width); });
    t.insert("Frame.RightLine.Width", [](T& o, const Attr& a) { a.assign(o.frame.right.width); });
    t.insert("Frame.BottomLine.Width",
             [](T& o, const Attr& a) { a.assign(o.frame.bottom.width); });
}

template<class T>
void addFontSetters(SetterTable<T>& t)
{
    t.insert("Font.Name", [](T& o, const Attr& a) { o.font.name = a.text(); });
    // Zero is ignored and the sign is dropped, so -13 becomes 13, then clamped to 1..2000.
    t.insert("Font.Height", [](T& o, const Attr& a) {
        double h = 0;
        if (a.number(h) && h != 0)
            o.font.height = std::clamp(std::abs(h), 1.0, 2000.0);
    });
    // Points become pixels at 96 per 72: 12 pt gives 16. This writes the same height field as
    // Font.Height, so whichever is applied last wins.
    t.insert("Font.Size", [](T& o, const Attr& a) {
        double pt = 0;
        if (a.number(pt) && pt != 0)
            o.font.height = std::clamp(std::abs(pt) * 96.0 / 72.0, 1.0, 2000.0);
    });
    // Bits are 1 bold, 2 italic, 4 underline and 8 strike-out. "[fsBold,fsUnderline]" gives 5, and
    // a number keeps its low four bits.
    t.insert("Font.Style", [](T& o, const Attr& a) {
        const QByteArray v = a.raw().toByteArray();
        bool ok = false;
        const int n = v.toInt(&ok);
        if (ok) {
            o.font.style = n & 15;
            return;
        }
        int style = 0;
        style |= v.contains("fsBold") ? 1 : 0;
        style |= v.contains("fsItalic") ? 2 : 0;
        style |= v.contains("fsUnderline") ? 4 : 0;
        style |= v.contains("fsStrikeOut") ? 8 : 0;
        o.font.style = style;
    });
    t.insert("Font.Color", [](T& o, const Attr& a) {
        const QColor c = a.color();
        // An invalid colour is replaced by black, so text always has a usable colour.
        o.font.color = c.isValid() ? c : QColor(Qt::black);
    });
    // Stored as read. elementCodePage reads this attribute straight from the element to pick the
    // page for its texts.
    t.insert("Font.Charset", [](T& o, const Attr& a) { a.assign(o.font.charset); });
}

// The script procedures an object, band or page names for its events.
template<class T>
void addEventSetters(SetterTable<T>& t)
{
    // Each event is stored under the same name as its attribute, with the procedure name as the
    // value.
    t.insert("OnBeforePrint", [](T& o, const Attr& a) {
        o.events.insert(QStringLiteral("OnBeforePrint"), a.text());
    });
    t.insert("OnAfterPrint", [](T& o, const Attr& a) {
        o.events.insert(QStringLiteral("OnAfterPrint"), a.text());
    });
    t.insert("OnAfterCalcHeight", [](T& o, const Attr& a) {
        o.events.insert(QStringLiteral("OnAfterCalcHeight"), a.text());
    });
    t.insert("OnMasterDetail", [](T& o, const Attr& a) {
        o.events.insert(QStringLiteral("OnMasterDetail"), a.text());
    });
}

void readCrossTabPropData(CrossTabObject& cross, const Attr& a);

// Splits on CRLF, LF or CR, with CRLF tried first so it counts as one break. Trailing blank or
// whitespace-only lines are dropped, while inner ones are kept. "a\r\nb\r\n\r\n" gives ["a","b"],
// and empty text gives an empty list.
QStringList textLines(const QString& text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

// A cross-tab keeps the memos that style its parts, its cell functions and its sort orders in its
// binary property stream: a small XML document after a "Memos" name.
void readCrossTabPropData(CrossTabObject& cross, const Attr& a)
{
    // The attribute is hex text. The closing tag is searched only from the opening one onward, and
    // a stream lacking either tag leaves the cross-tab unchanged.
    const QByteArray bytes = QByteArray::fromHex(a.raw().toByteArray());
    const qsizetype start = bytes.indexOf("<cross");
    const qsizetype end = bytes.indexOf("</cross>", start);
    if (start < 0 || end < 0)
        return;
    // Adding 8, the length of "</cross>", keeps the closing tag in the slice.
    QByteArray xml = bytes.mid(start, end + 8 - start);
    // The item lists are written as <item 1/>, which is no XML: read them apart.
    const qsizetype functions = xml.indexOf("<cellfunctions>");
    const QByteArray lists = functions >= 0 ? xml.mid(functions) : QByteArray();
    if (functions >= 0)
        xml = xml.left(functions) + "</cross>";
    try {
        // Parsing may throw ReportError. The inner context collects its warnings in a local list
        // that is discarded, so only the single warning below reaches the caller.
        const XmlDocument document = XmlDocument::parse(xml);
        QList<LoadWarning> ignored;
        Context inner(document, a.context.options, ignored, a.context.report);
        // Element names of the stream mapped to the style list each one fills; children with other
        // names are skipped.
        const QHash<QByteArray, std::vector<std::shared_ptr<MemoObject>>*> parts = {
            {"cellmemos", &cross.styles.cell},
            {"cellheadermemos", &cross.styles.cellHeader},
            {"columnmemos", &cross.styles.column},
            {"columntotalmemos", &cross.styles.columnTotal},
            {"cornermemos", &cross.styles.corner},
            {"rowmemos", &cross.styles.row},
            {"rowtotalmemos", &cross.styles.rowTotal},
        };
        for (const auto& part : document.root().children) {
            auto* list = parts.value(part->name);
            if (!list)
                continue;
            // Only lists named in the stream are cleared, so a reread replaces those styles
            // instead of appending to them.
            list->clear();
            for (const auto& element : part->children) {
                // Each memo starts from the cross-tab's font as it stands when PropData is
                // applied. Expressions are turned off before the attributes, so an
                // AllowExpressions attribute can still turn them on.
                auto memo = std::make_shared<MemoObject>();
                memo->className = QString::fromUtf8(element->name);
                memo->font = cross.font;
                memo->allowExpressions = false;
                applyAttributes(inner, *element, *memo, memoSetters(),
                                elementCodePage(*element, a.context.options.fallbackCodePage));
                list->push_back(std::move(memo));
            }
        }
    } catch (const ReportError&) {
        // Reports under the attribute's XML offset. The item lists below are still read, since
        // their pass lies outside the try.
        a.context.warn(a.xml.offset, QStringLiteral("%1: the cross-tab's memos cannot be read").arg(cross.name));
    }
    // The backreference makes each list end at its own closing tag, and the lazy match stops at
    // the first one. Both patterns are compiled once.
    static const QRegularExpression kList(QStringLiteral("<(cellfunctions|columnsort|rowsort)>(.*?)</\\1>"));
    static const QRegularExpression kItem(QStringLiteral("<item\\s+(\\d+)\\s*/>"));
    // Example: "<cellfunctions><item 1/><item 3/></cellfunctions>" yields items [1, 3].
    for (auto it = kList.globalMatch(QString::fromLatin1(lists)); it.hasNext();) {
        const auto m = it.next();
        QList<int> items;
        for (auto item = kItem.globalMatch(m.captured(2)); item.hasNext();)
            items.append(item.next().captured(1).toInt());
        if (m.captured(1) == QLatin1String("cellfunctions")) {
            cross.cellFunctions.clear();
            for (int i : items)
                cross.cellFunctions.append(CrossTabObject::Function(std::clamp(i, 0, 5)));
        } else {
            // Any list that is not cellfunctions is rowsort or columnsort, and each replaces its
            // previous contents.
            QList<CrossTabObject::Sort>& sorts = m.captured(1) == QLatin1String("rowsort") ? cross.rowSort : cross.columnSort;
            sorts.clear();
            for (int i : items)
                sorts.append(CrossTabObject::Sort(std::clamp(i, 0, 2)));
        }
    }
}

} // namespace

const SetterTable<ReportObject>& objectSetters()
{
    // The lambda runs once, on first call, and every caller then shares the same const table.
    static const SetterTable<ReportObject> table = [] {
        SetterTable<ReportObject> t;
        t.insert("Name", [](ReportObject& o, const Attr& a) { o.name = a.text(); });
        t.insert("Left", [](ReportObject& o, const Attr& a) { a.assign(o.left); });
        t.insert("Top", [](ReportObject& o, const Attr& a) { a.assign(o.top); });
        t.insert("Width", [](ReportObject& o, const Attr& a) { a.assign(o.width); });
        t.insert("Height", [](ReportObject& o, const Attr& a) { a.assign(o.height); });
        t.insert("Visible", [](ReportObject& o, const Attr& a) { a.assign(o.visible); });
        t.insert("Printable", [](ReportObject& o, const Attr& a) { a.assign(o.printable); });
        t.insert("TagStr", [](ReportObject& o, const Attr& a) { o.tagStr = a.text(); });
        t.insert("Tag", [](ReportObject& o, const Attr& a) { a.assign(o.tag); });
        t.insert("Description", [](ReportObject& o, const Attr& a) { o.description = a.text(); });
        // DataSet fills the name only when it is still empty, while DataSetName always overwrites
        // it, so DataSetName wins whatever the order.
        t.insert("DataSet", [](ReportObject& o, const Attr& a) {
            if (o.dataSetName.isEmpty())
                o.dataSetName = a.text();
        });
        t.insert("DataSetName", [](ReportObject& o, const Attr& a) { o.dataSetName = a.text(); });
        t.insert("DataField", [](ReportObject& o, const Attr& a) { o.dataField = a.text(); });
        // Fill.BackColor and Color both write fill, so the one applied last decides.
        t.insert("Fill.BackColor", [](ReportObject& o, const Attr& a) { o.fill = a.color(); });
        t.insert("Color", [](ReportObject& o, const Attr& a) { o.fill = a.color(); });
        t.insert("Align", [](ReportObject& o, const Attr& a) {
            a.assignEnum(o.align, QHash<QByteArray, BandAlign> {
                                      {"baNone", BandAlign::None}, {"baLeft", BandAlign::Left},
                                      {"baRight", BandAlign::Right}, {"baCenter", BandAlign::Center},
                                      {"baWidth", BandAlign::Width}, {"baBottom", BandAlign::Bottom},
                                      {"baClient", BandAlign::Client}});
        });
        t.insert("ShiftMode", [](ReportObject& o, const Attr& a) {
            a.assignEnum(o.shiftMode, QHash<QByteArray, ShiftMode> {
                                          {"smAlways", ShiftMode::Always},
                                          {"smDontShift", ShiftMode::Never},
                                          {"smWhenOverlapped", ShiftMode::WhenOverlapped}});
        });
        t.insert("StretchMode", [](ReportObject& o, const Attr& a) {
            a.assignEnum(o.stretchMode, QHash<QByteArray, StretchMode> {
                                            {"smDontStretch", StretchMode::None},
                                            {"smActualHeight", StretchMode::ActualHeight},
                                            {"smMaxHeight", StretchMode::MaxHeight}});
        });
        // Objects get frame and event setters but no font setters; those are added only to the
        // memo, band, page, barcode and cross-tab tables here.
        addFrameSetters(t);
        addEventSetters(t);
        return t;
    }();
    return table;
}

const SetterTable<MemoObject>& memoSetters()
{
    static const SetterTable<MemoObject> table = [] {
        SetterTable<MemoObject> t;
        // Four attribute names all write text, so the one applied last decides.
        t.insert("Text", [](MemoObject& m, const Attr& a) { m.text = a.text(); });
        t.insert("Memo.UTF8", [](MemoObject& m, const Attr& a) { m.text = a.text(); });
        t.insert("Memo.UTF8W", [](MemoObject& m, const Attr& a) { m.text = a.text(); });
        t.insert("Lines.Text", [](MemoObject& m, const Attr& a) { m.text = a.text(); });
        addFontSetters(t);
        t.insert("HAlign", [](MemoObject& m, const Attr& a) {
            a.assignEnum(m.hAlign, QHash<QByteArray, HAlign> {{"haLeft", HAlign::Left},
                                                               {"haCenter", HAlign::Center},
                                                               {"haRight", HAlign::Right},
                                                               {"haBlock", HAlign::Block}});
        });
        t.insert("VAlign", [](MemoObject& m, const Attr& a) {
            a.assignEnum(m.vAlign, QHash<QByteArray, VAlign> {{"vaTop", VAlign::Top},
                                                               {"vaCenter", VAlign::Center},
                                                               {"vaBottom", VAlign::Bottom}});
        });
        t.insert("WordWrap", [](MemoObject& m, const Attr& a) { a.assign(m.wordWrap); });
        t.insert("GapX", [](MemoObject& m, const Attr& a) { a.assign(m.gapX); });
        t.insert("GapY", [](MemoObject& m, const Attr& a) { a.assign(m.gapY); });
        t.insert("DisplayFormat.Kind", [](MemoObject& m, const Attr& a) {
            a.assignEnum(m.displayFormat.kind,
                         QHash<QByteArray, FormatKind> {{"fkText", FormatKind::Text},
                                                        {"fkNumeric", FormatKind::Numeric},
                                                        {"fkDateTime", FormatKind::DateTime},
                                                        {"fkBoolean", FormatKind::Boolean}});
        });
        t.insert("DisplayFormat.FormatStr",
                 [](MemoObject& m, const Attr& a) { m.displayFormat.formatStr = a.text(); });
        t.insert("DisplayFormat.DecimalSeparator",
                 [](MemoObject& m, const Attr& a) { m.displayFormat.decimalSeparator = a.text(); });
        t.insert("Rotation", [](MemoObject& m, const Attr& a) { a.assign(m.rotation); });
        t.insert("AutoWidth", [](MemoObject& m, const Attr& a) { a.assign(m.autoWidth); });
        t.insert("LineSpacing", [](MemoObject& m, const Attr& a) { a.assign(m.lineSpacing); });
        t.insert("CharSpacing", [](MemoObject& m, const Attr& a) { a.assign(m.charSpacing); });
        t.insert("HideZeros", [](MemoObject& m, const Attr& a) { a.assign(m.hideZeros); });
        t.insert("RTLReading", [](MemoObject& m, const Attr& a) { a.assign(m.rtl); });
        t.insert("AllowExpressions",
                 [](MemoObject& m, const Attr& a) { a.assign(m.allowExpressions); });
        t.insert("ExpressionDelimiters",
                 [](MemoObject& m, const Attr& a) { m.delimiters = a.text(); });
        t.insert("AllowHTMLTags", [](MemoObject& m, const Attr& a) { a.assign(m.allowHtml); });
        t.insert("SuppressRepeated",
                 [](MemoObject& m, const Attr& a) { a.assign(m.suppressRepeated); });
        t.insert("Underlines", [](MemoObject& m, const Attr& a) { a.assign(m.underlines); });
        t.insert("Highlight.Condition",
                 [](MemoObject& m, const Attr& a) { m.highlight.condition = a.text(); });
        t.insert("Highlight.Font.Color",
                 [](MemoObject& m, const Attr& a) { m.highlight.fontColor = a.color(); });
        // Highlight.Color and Highlight.Fill.BackColor share fillColor.
        t.insert("Highlight.Color",
                 [](MemoObject& m, const Attr& a) { m.highlight.fillColor = a.color(); });
        t.insert("Highlight.Fill.BackColor",
                 [](MemoObject& m, const Attr& a) { m.highlight.fillColor = a.color(); });
        t.insert("Highlight.Font.Style",
                 [](MemoObject& m, const Attr& a) { a.assign(m.highlight.fontStyle); });
        return t;
    }();
    return table;
}

const SetterTable<Band>& bandSetters()
{
    static const SetterTable<Band> table = [] {
        SetterTable<Band> t;
        // The clamp runs after assign, so -5 becomes 0 and 200000 becomes 100000. It also runs on
        // the prior value when assign leaves it unchanged.
        t.insert("RowCount", [](Band& b, const Attr& a) {
            a.assign(b.rowCount);
            b.rowCount = std::clamp(b.rowCount, 0, 100000);
        });
        t.insert("Filter", [](Band& b, const Attr& a) { b.filter = a.text(); });
        t.insert("Condition", [](Band& b, const Attr& a) { b.condition = a.text(); });
        t.insert("Stretched", [](Band& b, const Attr& a) { a.assign(b.stretched); });
        t.insert("StartNewPage", [](Band& b, const Attr& a) { a.assign(b.startNewPage); });
        t.insert("KeepTogether", [](Band& b, const Attr& a) { a.assign(b.keepTogether); });
        t.insert("KeepFooter", [](Band& b, const Attr& a) { a.assign(b.keepFooter); });
        t.insert("PrintOnFirstPage", [](Band& b, const Attr& a) { a.assign(b.printOnFirstPage); });
        t.insert("PrintOnLastPage", [](Band& b, const Attr& a) { a.assign(b.printOnLastPage); });
        t.insert("ReprintOnNewPage", [](Band& b, const Attr& a) { a.assign(b.reprintOnNewPage); });
        t.insert("PrintChildIfInvisible",
                 [](Band& b, const Attr& a) { a.assign(b.printChildIfInvisible); });
        t.insert("PrintIfDetailEmpty",
                 [](Band& b, const Attr& a) { a.assign(b.printIfDetailEmpty); });
        t.insert("AllowSplit", [](Band& b, const Attr& a) { a.assign(b.allowSplit); });
        t.insert("PrintOnTop", [](Band& b, const Attr& a) { a.assign(b.printOnTop); });
        // Limits column counts to 0..100, the same rule as the page's Columns.
        t.insert("Columns", [](Band& b, const Attr& a) {
            a.assign(b.columns);
            b.columns = std::clamp(b.columns, 0, 100);
        });
        t.insert("ColumnWidth", [](Band& b, const Attr& a) { a.assign(b.columnWidth); });
        t.insert("ColumnGap", [](Band& b, const Attr& a) { a.assign(b.columnGap); });
        // Only the child band's name is kept here.
        t.insert("Child", [](Band& b, const Attr& a) { b.childName = a.text(); });
        addFontSetters(t);
        return t;
    }();
    return table;
}

const SetterTable<ReportPage>& pageSetters()
{
    static const SetterTable<ReportPage> table = [] {
        SetterTable<ReportPage> t;
        t.insert("Name", [](ReportPage& p, const Attr& a) { p.name = a.text(); });
        t.insert("PaperWidth", [](ReportPage& p, const Attr& a) { a.assign(p.paperWidth); });
        t.insert("PaperHeight", [](ReportPage& p, const Attr& a) { a.assign(p.paperHeight); });
        t.insert("PaperSize", [](ReportPage& p, const Attr& a) { a.assign(p.paperSize); });
        // Landscape only for the exact raw text "poLandscape"; any other value, numeric ones
        // included, gives portrait.
        t.insert("Orientation",
                 [](ReportPage& p, const Attr& a) { p.landscape = a.raw() == "poLandscape"; });
        t.insert("LeftMargin", [](ReportPage& p, const Attr& a) { a.assign(p.leftMargin); });
        t.insert("RightMargin", [](ReportPage& p, const Attr& a) { a.assign(p.rightMargin); });
        t.insert("TopMargin", [](ReportPage& p, const Attr& a) { a.assign(p.topMargin); });
        t.insert("BottomMargin", [](ReportPage& p, const Attr& a) { a.assign(p.bottomMargin); });
        t.insert("Columns", [](ReportPage& p, const Attr& a) {
            a.assign(p.columns);
            p.columns = std::clamp(p.columns, 0, 100);
        });
        t.insert("ColumnWidth", [](ReportPage& p, const Attr& a) { a.assign(p.columnWidth); });
        // One position per line, with a comma accepted as the decimal mark: "10,5\n20" gives
        // [10.5, 20]. trimmed() also removes a '\r' left from CRLF, and lines that do not parse
        // are dropped.
        t.insert("ColumnPositions.Text", [](ReportPage& p, const Attr& a) {
            p.columnPositions.clear();
            for (const QString& line : a.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                bool ok = false;
                const double v = line.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                if (ok)
                    p.columnPositions.append(v);
            }
        });
        t.insert("EndlessHeight", [](ReportPage& p, const Attr& a) { a.assign(p.endlessHeight); });
        t.insert("EndlessWidth", [](ReportPage& p, const Attr& a) { a.assign(p.endlessWidth); });
        t.insert("TitleBeforeHeader",
                 [](ReportPage& p, const Attr& a) { a.assign(p.titleBeforeHeader); });
        t.insert("Visible", [](ReportPage& p, const Attr& a) { a.assign(p.visible); });
        t.insert("PrintOnPreviousPage",
                 [](ReportPage& p, const Attr& a) { a.assign(p.printOnPreviousPage); });
        t.insert("ResetPageNumbers",
                 [](ReportPage& p, const Attr& a) { a.assign(p.resetPageNumbers); });
        t.insert("MirrorMargins", [](ReportPage& p, const Attr& a) { a.assign(p.mirrorMargins); });
        // The raw attribute bytes go to decodePictureData and the result becomes the page
        // background.
        t.insert("BackPicture.PropData",
                 [](ReportPage& p, const Attr& a) { p.backPicture = decodePictureData(a.raw()); });
        // Pages take frame, font and event setters together.
        addFrameSetters(t);
        addFontSetters(t);
        addEventSetters(t);
        return t;
    }();
    return table;
}

const SetterTable<LineObject>& lineSetters()
{
    static const SetterTable<LineObject> table = [] {
        SetterTable<LineObject> t;
        t.insert("Diagonal", [](LineObject& l, const Attr& a) { a.assign(l.diagonal); });
        return t;
    }();
    return table;
}

const SetterTable<ShapeObject>& shapeSetters()
{
    static const SetterTable<ShapeObject> table = [] {
        SetterTable<ShapeObject> t;
        t.insert("Shape", [](ShapeObject& s, const Attr& a) {
            using S = ShapeObject::Shape;
            a.assignEnum(s.shape, QHash<QByteArray, S> {{"skRectangle", S::Rectangle},
                                                        {"skRoundRectangle", S::RoundRectangle},
                                                        {"skEllipse", S::Ellipse},
                                                        {"skTriangle", S::Triangle},
                                                        {"skDiamond", S::Diamond},
                                                        {"skDiagonal1", S::Diagonal1},
                                                        {"skDiagonal2", S::Diagonal2}});
        });
        t.insert("Curve", [](ShapeObject& s, const Attr& a) { a.assign(s.curve); });
        return t;
    }();
    return table;
}

const SetterTable<PictureObject>& pictureSetters()
{
    static const SetterTable<PictureObject> table = [] {
        SetterTable<PictureObject> t;
        t.insert("Picture.PropData",
                 [](PictureObject& p, const Attr& a) { p.image = decodePictureData(a.raw()); });
        t.insert("FileLink", [](PictureObject& p, const Attr& a) { p.fileLink = a.text(); });
        t.insert("Stretched", [](PictureObject& p, const Attr& a) { a.assign(p.stretched); });
        t.insert("KeepAspectRatio", [](PictureObject& p, const Attr& a) { a.assign(p.keepAspect); });
        t.insert("Center", [](PictureObject& p, const Attr& a) { a.assign(p.center); });
        t.insert("AutoSize", [](PictureObject& p, const Attr& a) { a.assign(p.autoSize); });
        return t;
    }();
    return table;
}

const SetterTable<BarcodeObject>& barcodeSetters()
{
    static const SetterTable<BarcodeObject> table = [] {
        SetterTable<BarcodeObject> t;
        t.insert("BarType", [](BarcodeObject& b, const Attr& a) { b.barType = a.text(); });
        t.insert("Expression", [](BarcodeObject& b, const Attr& a) { b.expression = a.text(); });
        t.insert("Text", [](BarcodeObject& b, const Attr& a) { b.text = a.text(); });
        t.insert("Rotation", [](BarcodeObject& b, const Attr& a) { a.assign(b.rotation); });
        t.insert("Zoom", [](BarcodeObject& b, const Attr& a) { a.assign(b.zoom); });
        t.insert("WideBarRatio", [](BarcodeObject& b, const Attr& a) { a.assign(b.wideBarRatio); });
        t.insert("ShowText", [](BarcodeObject& b, const Attr& a) { a.assign(b.showText); });
        t.insert("CalcCheckSum", [](BarcodeObject& b, const Attr& a) { a.assign(b.calcCheckSum); });
        t.insert("ColorBar", [](BarcodeObject& b, const Attr& a) { b.colorBar = a.color(); });
        // Only the final letter counts: a value ending in M gives 1, Q gives 2, H gives 3, and any
        // other gives 0.
        t.insert("BarProperties.ErrorLevels", [](BarcodeObject& b, const Attr& a) {
            const QByteArrayView v = a.raw();
            b.qrErrorLevel = v.endsWith("M") ? 1 : v.endsWith("Q") ? 2 : v.endsWith("H") ? 3 : 0;
        });
        t.insert("BarProperties.QuietZone",
                 [](BarcodeObject& b, const Attr& a) { a.assign(b.quietZone); });
        // Barcodes get font setters, presumably for their human-readable text.
        addFontSetters(t);
        return t;
    }();
    return table;
}

const SetterTable<GradientObject>& gradientSetters()
{
    static const SetterTable<GradientObject> table = [] {
        SetterTable<GradientObject> t;
        t.insert("BeginColor", [](GradientObject& g, const Attr& a) { g.beginColor = a.color(); });
        t.insert("EndColor", [](GradientObject& g, const Attr& a) { g.endColor = a.color(); });
        t.insert("Style", [](GradientObject& g, const Attr& a) {
            using S = GradientObject::Style;
            a.assignEnum(g.style, QHash<QByteArray, S> {{"gsHorizontal", S::Horizontal},
                                                        {"gsVertical", S::Vertical},
                                                        {"gsElliptic", S::Elliptic},
                                                        {"gsRectangle", S::Rectangle},
                                                        {"gsVertCenter", S::VertCenter},
                                                        {"gsHorizCenter", S::HorizCenter}});
        });
        return t;
    }();
    return table;
}

const SetterTable<SubreportObject>& subreportSetters()
{
    static const SetterTable<SubreportObject> table = [] {
        SetterTable<SubreportObject> t;
        t.insert("Page", [](SubreportObject& s, const Attr& a) { s.pageName = a.text(); });
        t.insert("PrintOnParent",
                 [](SubreportObject& s, const Attr& a) { a.assign(s.printOnParent); });
        return t;
    }();
    return table;
}

const SetterTable<CrossTabObject>& crossTabSetters()
{
    static const SetterTable<CrossTabObject> table = [] {
        SetterTable<CrossTabObject> t;
        t.insert("MinWidth", [](CrossTabObject& c, const Attr& a) { a.assign(c.minWidth); });
        t.insert("MaxWidth", [](CrossTabObject& c, const Attr& a) { a.assign(c.maxWidth); });
        t.insert("ShowTitle", [](CrossTabObject& c, const Attr& a) { a.assign(c.showTitle); });
        t.insert("ShowCorner", [](CrossTabObject& c, const Attr& a) { a.assign(c.showCorner); });
        t.insert("ShowColumnTotal",
                 [](CrossTabObject& c, const Attr& a) { a.assign(c.showColumnTotal); });
        t.insert("ShowRowTotal", [](CrossTabObject& c, const Attr& a) { a.assign(c.showRowTotal); });
        t.insert("ShowColumnHeader",
                 [](CrossTabObject& c, const Attr& a) { a.assign(c.showColumnHeader); });
        t.insert("ShowRowHeader", [](CrossTabObject& c, const Attr& a) { a.assign(c.showRowHeader); });
        t.insert("AutoSize", [](CrossTabObject& c, const Attr& a) { a.assign(c.autoSize); });
        t.insert("PlainCells", [](CrossTabObject& c, const Attr& a) { a.assign(c.plainCells); });
        t.insert("RowLevels", [](CrossTabObject& c, const Attr& a) { a.assign(c.rowLevels); });
        t.insert("ColumnLevels", [](CrossTabObject& c, const Attr& a) { a.assign(c.columnLevels); });
        t.insert("CellLevels", [](CrossTabObject& c, const Attr& a) { a.assign(c.cellLevels); });
        // Field lists go through textLines, so trailing blank lines add no empty field.
        t.insert("RowFields.Text", [](CrossTabObject& c, const Attr& a) { c.rowFields = textLines(a.text()); });
        t.insert("ColumnFields.Text",
                 [](CrossTabObject& c, const Attr& a) { c.columnFields = textLines(a.text()); });
        t.insert("CellFields.Text", [](CrossTabObject& c, const Attr& a) { c.cellFields = textLines(a.text()); });
        // Needs the Attr's context and XML offset to parse memos and to warn, which is why it is a
        // named function rather than a lambda.
        t.insert("PropData", readCrossTabPropData);
        addFontSetters(t);
        return t;
    }();
    return table;
}

// The code page of an element's 8-bit texts: its own Font.Charset, else the fallback page.
int elementCodePage(const XmlElement& element, int fallback)
{
    const XmlAttribute* charset = element.attribute("Font.Charset");
    if (!charset)
        return fallback;
    bool ok = false;
    const int n = charset->value.trimmed().toInt(&ok);
    return ok ? codePageForCharset(n, fallback) : fallback;
}

} // namespace ReportEngine
