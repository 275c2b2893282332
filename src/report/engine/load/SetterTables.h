/*
 * Gives the loader's element readers a shared context and one way to apply XML attributes to model
 * objects. Context holds references to the parsed document, the options, the warning list and the
 * report being filled, and turns a byte offset into a warning with a line and column. Attr wraps
 * one attribute with its owner's code page and reads its bytes as text, a number, a Boolean, a
 * colour, a pen style or an enum value; most of these warn and leave the target unchanged when the
 * value cannot be read. applyAttributes tries a class's own setter table first and then, for
 * ReportObject types, the table all objects share.
 */
#pragma once

// The loader's attribute setter tables, one for each class of element, and what they share with
// the loader: its context and the attribute being applied. Private to load/.

#include "load/CodePage.h"
#include "load/TemplateLoader.h"
#include "load/XmlReader.h"

#include <QHash>

#include <cmath>
#include <type_traits>

namespace ReportEngine {

// One Context is shared by every handler during a single load; it holds only references, so the
// document, options, warning list and report must outlive it.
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

    // Nothing is thrown here: the document maps the offset to a line and column so the warning
    // points at the markup, and loading goes on.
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
    // Set once the parent's datasets have been cleared, so a second Datasets element in the same
    // child appends to the list instead of clearing it again.
    bool datasetsReplaced = false;
};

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

    // Trims the value, then turns every comma into a point, so "12,5" and "12.5" both read as
    // 12.5; infinity and NaN count as failures, and on any failure out is left untouched.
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
    // The clamp comes before the cast, so 1e12 becomes 1000000000 instead of overflowing int; the
    // fraction is truncated, so 3.9 gives 3.
    void assign(int& target) const
    {
        double d = 0;
        if (number(d))
            target = int(std::clamp(d, -1e9, 1e9));
    }
    // The bounds of ±9e18 lie inside qint64's range (about ±9.22e18), so the cast cannot overflow.
    void assign(qint64& target) const
    {
        double d = 0;
        if (number(d))
            target = qint64(std::clamp(d, -9e18, 9e18));
    }
    // Accepts true, false, 1 or 0 in any letter case after trimming; any other value keeps the
    // previous target and warns.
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
    // Reads three forms: a '$' followed by hexadecimal digits, a name starting with "cl", or a
    // decimal number; "$FF" and "255" both reach colorFromNumber as 255. An unreadable number
    // warns and gives black.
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
    // Every name starting with "cl" is accepted because ok is always set: an unknown name gives
    // black with no warning, and clNone gives a default-constructed, invalid QColor.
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
    // A missing or unknown style name gives a solid line with no warning; fsDouble, fsAltDot and
    // fsSquare are drawn with the plain solid or dotted Qt styles.
    Qt::PenStyle penStyle() const
    {
        static const QHash<QByteArray, Qt::PenStyle> kStyles = {
            {"fsSolid", Qt::SolidLine}, {"fsDash", Qt::DashLine}, {"fsDot", Qt::DotLine},
            {"fsDashDot", Qt::DashDotLine}, {"fsDashDotDot", Qt::DashDotDotLine},
            {"fsDouble", Qt::SolidLine}, {"fsAltDot", Qt::DotLine}, {"fsSquare", Qt::DotLine},
        };
        return kStyles.value(xml.value.trimmed(), Qt::SolidLine);
    }
    // The lookup is an exact, case-sensitive match on the trimmed bytes; a miss warns and keeps
    // the current value.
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

// A plain function pointer; QHash::value returns null for a name that is not in a table, and
// applyAttributes relies on this to detect a miss.
template<class T>
using Setter = void (*)(T&, const Attr&);
template<class T>
using SetterTable = QHash<QByteArray, Setter<T>>;

const SetterTable<ReportObject>& objectSetters();
const SetterTable<MemoObject>& memoSetters();
const SetterTable<Band>& bandSetters();
const SetterTable<ReportPage>& pageSetters();
const SetterTable<LineObject>& lineSetters();
const SetterTable<ShapeObject>& shapeSetters();
const SetterTable<PictureObject>& pictureSetters();
const SetterTable<BarcodeObject>& barcodeSetters();
const SetterTable<GradientObject>& gradientSetters();
const SetterTable<SubreportObject>& subreportSetters();
const SetterTable<CrossTabObject>& crossTabSetters();

// The code page of an element's 8-bit texts: its own Font.Charset, else the fallback page.
int elementCodePage(const XmlElement& element, int fallback);

// Applies an element's attributes through a class's own table, then, for objects, the table all
// objects share.
template<class T>
void applyAttributes(Context& context, const XmlElement& element, T& target,
                     const SetterTable<T>& own, int codePage)
{
    for (const XmlAttribute& x : element.attributes) {
        const Attr attr {x, context, codePage};
        // The class's own table wins: when a name is in both tables, only the class-specific
        // setter runs.
        if (const Setter<T> setter = own.value(x.name)) {
            setter(target, attr);
            continue;
        }
        // Only ReportObject-derived targets fall back to the shared table; pages use their own
        // table alone, and a name found in neither table is skipped silently.
        if constexpr (std::is_base_of_v<ReportObject, T>) {
            if (const Setter<ReportObject> setter = objectSetters().value(x.name))
                setter(target, attr);
        }
    }
}

} // namespace ReportEngine
