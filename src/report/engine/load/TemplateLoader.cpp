#include "load/TemplateLoader.h"

#include "load/CodePage.h"
#include "load/XmlReader.h"
#include "model/EngineError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <type_traits>

namespace ReportEngine {

class TemplateLoader::Context
{
public:
    Context(const XmlDocument& document, const LoadOptions& options, QList<LoadWarning>& warnings,
            ReportTemplate& report)
        : document(document)
        , options(options)
        , warnings(warnings)
        , report(report)
    {
    }

    void warn(qsizetype offset, const QString& message)
    {
        LoadWarning warning;
        document.position(offset, warning.line, warning.column);
        warning.message = message;
        warnings.append(warning);
    }

    const XmlDocument& document;
    const LoadOptions& options;
    QList<LoadWarning>& warnings;
    ReportTemplate& report;
    bool inheriting = false; // applying an inherited template over its parent
    bool datasetsReplaced = false;
};

namespace {

using Context = TemplateLoader::Context;

// One attribute being applied: its text decoded with the owner's code page, numbers read with a
// decimal comma or point. A value that cannot be read leaves a warning and the default.
struct Attr
{
    const XmlAttribute& xml;
    Context& context;
    int codePage;

    QString text() const { return decodeLenient(xml.value, codePage); }
    QByteArrayView raw() const { return xml.value; }

    bool number(double& out) const
    {
        QByteArray v = xml.value.trimmed();
        v.replace(',', '.');
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            context.warn(xml.offset, QStringLiteral("%1: not a number: %2")
                                         .arg(QString::fromUtf8(xml.name), text()));
            return false;
        }
        out = d;
        return true;
    }
    void assign(double& target) const
    {
        double d = 0;
        if (number(d))
            target = d;
    }
    void assign(int& target) const
    {
        double d = 0;
        if (number(d))
            target = int(std::clamp(d, -1e9, 1e9));
    }
    void assign(qint64& target) const
    {
        double d = 0;
        if (number(d))
            target = qint64(std::clamp(d, -9e18, 9e18));
    }
    void assign(bool& target) const
    {
        const QByteArray v = xml.value.trimmed().toLower();
        if (v == "true" || v == "1")
            target = true;
        else if (v == "false" || v == "0")
            target = false;
        else
            context.warn(xml.offset, QStringLiteral("%1: not a Boolean: %2")
                                         .arg(QString::fromUtf8(xml.name), text()));
    }
    QColor color() const
    {
        qint64 v = 0;
        QByteArray t = xml.value.trimmed();
        bool ok = false;
        if (t.startsWith('$'))
            v = t.mid(1).toLongLong(&ok, 16);
        else if (t.startsWith("cl"))
            return namedColor(t, ok);
        else
            v = t.toLongLong(&ok);
        if (!ok) {
            context.warn(xml.offset, QStringLiteral("%1: not a colour: %2")
                                         .arg(QString::fromUtf8(xml.name), text()));
            return Qt::black;
        }
        return colorFromNumber(v);
    }
    static QColor namedColor(const QByteArray& name, bool& ok)
    {
        static const QHash<QByteArray, QRgb> kNames = {
            {"clBlack", 0x000000}, {"clMaroon", 0x800000}, {"clGreen", 0x008000},
            {"clOlive", 0x808000}, {"clNavy", 0x000080}, {"clPurple", 0x800080},
            {"clTeal", 0x008080}, {"clGray", 0x808080}, {"clSilver", 0xC0C0C0},
            {"clRed", 0xFF0000}, {"clLime", 0x00FF00}, {"clYellow", 0xFFFF00},
            {"clBlue", 0x0000FF}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},
            {"clWhite", 0xFFFFFF}, {"clWindow", 0xFFFFFF}, {"clWindowText", 0x000000},
            {"clBtnFace", 0xF0F0F0},
        };
        ok = true;
        if (name == "clNone")
            return {};
        return QColor::fromRgb(kNames.value(name, 0x000000));
    }
    Qt::PenStyle penStyle() const
    {
        static const QHash<QByteArray, Qt::PenStyle> kStyles = {
            {"fsSolid", Qt::SolidLine}, {"fsDash", Qt::DashLine}, {"fsDot", Qt::DotLine},
            {"fsDashDot", Qt::DashDotLine}, {"fsDashDotDot", Qt::DashDotDotLine},
            {"fsDouble", Qt::SolidLine}, {"fsAltDot", Qt::DotLine}, {"fsSquare", Qt::DotLine},
        };
        return kStyles.value(xml.value.trimmed(), Qt::SolidLine);
    }
    template<class E>
    void assignEnum(E& target, const QHash<QByteArray, E>& names) const
    {
        const auto it = names.constFind(xml.value.trimmed());
        if (it != names.cend())
            target = *it;
        else
            context.warn(xml.offset, QStringLiteral("%1: unknown value %2")
                                         .arg(QString::fromUtf8(xml.name), text()));
    }
};

template<class T>
using Setter = void (*)(T&, const Attr&);
template<class T>
using SetterTable = QHash<QByteArray, Setter<T>>;

// Frame lines: the general attributes set every side, the per-side ones override.
template<class F>
void forEachLine(FrameSpec& frame, F&& f)
{
    f(frame.left);
    f(frame.top);
    f(frame.right);
    f(frame.bottom);
}

template<class T>
void addFrameSetters(SetterTable<T>& t)
{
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
    t.insert("Font.Height", [](T& o, const Attr& a) {
        double h = 0;
        if (a.number(h) && h != 0)
            o.font.height = std::clamp(std::abs(h), 1.0, 2000.0);
    });
    t.insert("Font.Size", [](T& o, const Attr& a) {
        double pt = 0;
        if (a.number(pt) && pt != 0)
            o.font.height = std::clamp(std::abs(pt) * 96.0 / 72.0, 1.0, 2000.0);
    });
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
        o.font.color = c.isValid() ? c : QColor(Qt::black);
    });
    t.insert("Font.Charset", [](T& o, const Attr& a) { a.assign(o.font.charset); });
}

// The script procedures an object, band or page names for its events.
template<class T>
void addEventSetters(SetterTable<T>& t)
{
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

const SetterTable<ReportObject>& objectSetters()
{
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
        t.insert("DataSet", [](ReportObject& o, const Attr& a) {
            if (o.dataSetName.isEmpty())
                o.dataSetName = a.text();
        });
        t.insert("DataSetName", [](ReportObject& o, const Attr& a) { o.dataSetName = a.text(); });
        t.insert("DataField", [](ReportObject& o, const Attr& a) { o.dataField = a.text(); });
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
        t.insert("Columns", [](Band& b, const Attr& a) {
            a.assign(b.columns);
            b.columns = std::clamp(b.columns, 0, 100);
        });
        t.insert("ColumnWidth", [](Band& b, const Attr& a) { a.assign(b.columnWidth); });
        t.insert("ColumnGap", [](Band& b, const Attr& a) { a.assign(b.columnGap); });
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
        t.insert("BackPicture.PropData",
                 [](ReportPage& p, const Attr& a) { p.backPicture = decodePictureData(a.raw()); });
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
        t.insert("BarProperties.ErrorLevels", [](BarcodeObject& b, const Attr& a) {
            const QByteArrayView v = a.raw();
            b.qrErrorLevel = v.endsWith("M") ? 1 : v.endsWith("Q") ? 2 : v.endsWith("H") ? 3 : 0;
        });
        t.insert("BarProperties.QuietZone",
                 [](BarcodeObject& b, const Attr& a) { a.assign(b.quietZone); });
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

void readCrossTabPropData(CrossTabObject& cross, const Attr& a);

QStringList textLines(const QString& text)
{
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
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
        t.insert("RowFields.Text", [](CrossTabObject& c, const Attr& a) { c.rowFields = textLines(a.text()); });
        t.insert("ColumnFields.Text",
                 [](CrossTabObject& c, const Attr& a) { c.columnFields = textLines(a.text()); });
        t.insert("CellFields.Text", [](CrossTabObject& c, const Attr& a) { c.cellFields = textLines(a.text()); });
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

template<class T>
void applyAttributes(Context& context, const XmlElement& element, T& target,
                     const SetterTable<T>& own, int codePage)
{
    for (const XmlAttribute& x : element.attributes) {
        const Attr attr {x, context, codePage};
        if (const Setter<T> setter = own.value(x.name)) {
            setter(target, attr);
            continue;
        }
        if constexpr (std::is_base_of_v<ReportObject, T>) {
            if (const Setter<ReportObject> setter = objectSetters().value(x.name))
                setter(target, attr);
        }
    }
}

// A cross-tab keeps the memos that style its parts, its cell functions and its sort orders in its
// binary property stream: a small XML document after a "Memos" name.
void readCrossTabPropData(CrossTabObject& cross, const Attr& a)
{
    const QByteArray bytes = QByteArray::fromHex(a.raw().toByteArray());
    const qsizetype start = bytes.indexOf("<cross");
    const qsizetype end = bytes.indexOf("</cross>", start);
    if (start < 0 || end < 0)
        return;
    QByteArray xml = bytes.mid(start, end + 8 - start);
    // The item lists are written as <item 1/>, which is no XML: read them apart.
    const qsizetype functions = xml.indexOf("<cellfunctions>");
    const QByteArray lists = functions >= 0 ? xml.mid(functions) : QByteArray();
    if (functions >= 0)
        xml = xml.left(functions) + "</cross>";
    try {
        const XmlDocument document = XmlDocument::parse(xml);
        QList<LoadWarning> ignored;
        Context inner(document, a.context.options, ignored, a.context.report);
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
            list->clear();
            for (const auto& element : part->children) {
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
        a.context.warn(a.xml.offset, QStringLiteral("%1: the cross-tab's memos cannot be read").arg(cross.name));
    }
    static const QRegularExpression kList(QStringLiteral("<(cellfunctions|columnsort|rowsort)>(.*?)</\\1>"));
    static const QRegularExpression kItem(QStringLiteral("<item\\s+(\\d+)\\s*/>"));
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
            QList<CrossTabObject::Sort>& sorts = m.captured(1) == QLatin1String("rowsort") ? cross.rowSort : cross.columnSort;
            sorts.clear();
            for (int i : items)
                sorts.append(CrossTabObject::Sort(std::clamp(i, 0, 2)));
        }
    }
}

double snap(double value, double step, double least)
{
    return std::max(least, std::round(value / step) * step);
}

// An object on a dot-matrix page sits on whole character cells.
void snapToCharacterGrid(ReportObject& object)
{
    object.left = snap(object.left, kDotMatrixColumn, 0);
    object.top = snap(object.top, kDotMatrixRow, 0);
    object.width = snap(object.width, kDotMatrixColumn, object.width > 0 ? kDotMatrixColumn : 0);
    object.height = snap(object.height, kDotMatrixRow, object.height > 0 ? kDotMatrixRow : 0);
}

// Where an element sits while the tree is walked.
struct Scope
{
    ReportPage* page = nullptr;
    Band* band = nullptr;
    MemoObject* memo = nullptr;
};

using ElementHandler = void (*)(Context&, const XmlElement&, const Scope&);

void dispatchChildren(Context& context, const XmlElement& element, const Scope& scope);

void ignoreElement(Context&, const XmlElement&, const Scope&) { }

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
    r.copies = std::clamp(r.copies, 1, 999);
    dispatchChildren(context, element, scope);
}

void readPage(Context& context, const XmlElement& element, const Scope&)
{
    auto page = std::make_unique<ReportPage>();
    applyAttributes(context, element, *page, pageSetters(), context.options.fallbackCodePage);
    if (page->paperWidth <= 1 || page->paperWidth > 5000)
        page->paperWidth = 210;
    if (page->paperHeight <= 1 || page->paperHeight > 5000)
        page->paperHeight = 297;
    page->dotMatrix = element.name == "TfrxDMPPage";
    Scope scope;
    scope.page = page.get();
    context.report.pages.push_back(std::move(page));
    dispatchChildren(context, element, scope);
}

template<Band::BandKind K>
void readBand(Context& context, const XmlElement& element, const Scope& outer)
{
    if (!outer.page) {
        context.warn(element.offset, QStringLiteral("a band outside a page is ignored"));
        return;
    }
    auto band = std::make_unique<Band>(K);
    band->className = QString::fromUtf8(element.name);
    band->font = outer.page->font; // a parent font unless it has its own
    applyAttributes(context, element, *band, bandSetters(), context.options.fallbackCodePage);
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
    if (!band) {
        context.warn(element.offset, QStringLiteral("an object outside a band is ignored"));
        return nullptr;
    }
    auto object = std::make_unique<T>();
    object->className = QString::fromUtf8(element.name);
    if constexpr (requires { object->font; })
        object->font = band->font; // a parent font unless it has its own
    applyAttributes(context, element, *object, setters,
                    elementCodePage(element, context.options.fallbackCodePage));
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
    if (!element.attribute("Font.Name")) {
        memo.font.name = QStringLiteral("Courier New");
        memo.font.height = 15;
    }
    memo.font.style = (style & Bold ? 1 : 0) | (style & Italic ? 2 : 0) | (style & Underline ? 4 : 0);
    double perInch = 10;
    if (style & Condensed)
        perInch = 17;
    else if (style & Pitch15)
        perInch = 15;
    else if (style & Pitch12)
        perInch = 12;
    memo.characterPitch = 96 / perInch * (style & Wide ? 2 : 1);
    memo.gapX = memo.gapY = 0;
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
    Scope inner = scope;
    inner.memo = memo;
    dispatchChildren(context, element, inner);
}

void readFormats(Context& context, const XmlElement& element, const Scope& scope)
{
    if (!scope.memo)
        return;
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

template<class T, const SetterTable<T>& (*Setters)()>
void readObject(Context& context, const XmlElement& element, const Scope& scope)
{
    addObject(context, element, scope, Setters());
}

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
    if (!picture || picture->fileLink.isEmpty() || !picture->image.isNull())
        return;
    // A file link is read only from the template's folder or below it: templates are data and
    // must not reach other files.
    if (context.options.baseDir.isEmpty())
        return;
    QString link = picture->fileLink;
    link.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString base = QDir(context.options.baseDir).canonicalPath();
    const QString path = QFileInfo(QDir(base).filePath(QDir::cleanPath(link))).canonicalFilePath();
    if (path.isEmpty() || QDir::isAbsolutePath(link) || !path.startsWith(base + QLatin1Char('/'))) {
        context.warn(element.offset,
                     QStringLiteral("picture file link outside the template's folder ignored: %1")
                         .arg(picture->fileLink));
        return;
    }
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
            const int codePage = element.attribute("Font.Charset")
                ? elementCodePage(element, fallback)
                : codePageForCharset(memo.font.charset, fallback);
            applyAttributes(context, element, memo, memoSetters(), codePage);
            scope.memo = &memo;
            break;
        }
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
        if (const ElementHandler handler = elementHandlers().value(child->name))
            handler(context, *child, scope);
    }
}

} // namespace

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

std::unique_ptr<ReportTemplate> TemplateLoader::load(const QByteArray& data)
{
    m_warnings.clear();
    return load(data, 0);
}

std::unique_ptr<ReportTemplate> TemplateLoader::loadParent(const QString& parentReport, int depth)
{
    constexpr int kMaxInheritance = 8;
    if (depth >= kMaxInheritance)
        throw TemplateError(QStringLiteral("templates inherit too deeply (%1)").arg(parentReport));
    if (parentReport.trimmed().isEmpty())
        throw TemplateError(QStringLiteral("the inherited template names no parent template"));
    QByteArray bytes;
    QString lookedFor;
    if (m_options.parentLoader) {
        bytes = m_options.parentLoader(parentReport);
        lookedFor = QStringLiteral("the host has no such template");
    } else if (!m_options.baseDir.isEmpty()) {
        // Only the file name counts: the parent lies beside its child.
        QString fileName = parentReport;
        fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
        fileName = fileName.section(QLatin1Char('/'), -1);
        const QString path = QDir(m_options.baseDir).filePath(fileName);
        QFile file(path);
        if (!fileName.isEmpty() && file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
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
        const QString parentName = parent ? decodeLenient(parent->value, m_options.fallbackCodePage) : QString();
        try {
            report = loadParent(parentName, depth);
        } catch (const TemplateError& e) {
            // Where the child names its parent.
            int line = 0, column = 0;
            document.position(parent ? parent->offset : root.offset, line, column);
            throw TemplateError(e.reason(), line, column);
        }
        inheriting = true;
    }
    if (!report)
        report = std::make_unique<ReportTemplate>();
    Context context(document, m_options, m_warnings, *report);
    context.inheriting = inheriting;
    readReport(context, root, Scope {});
    report->baseDir = m_options.baseDir;
    report->link();
    return report;
}

} // namespace ReportEngine
