#pragma once

#include "model/Value.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The template model: what a report template declares, in the template's own units (left, top,
// width and height in px at 96 dpi, paper sizes and margins in mm).
namespace ReportEngine {

class Band;
class ReportPage;

constexpr double kPxPerMm = 96.0 / 25.4;
// Dot-matrix pages lay their objects out on a grid of character cells of this size (px).
constexpr double kDotMatrixColumn = 9.6;
constexpr double kDotMatrixRow = 17;

// A template colour: 0x00BBGGRR, negative numbers are system colours, 0x1FFFFFFF is no colour
// (an invalid QColor).
QColor colorFromNumber(qint64 value);

enum class HAlign { Left, Center, Right, Block };
enum class VAlign { Top, Center, Bottom };
enum class StretchMode { None, ActualHeight, MaxHeight };
enum class ShiftMode { Always, Never, WhenOverlapped };
enum class BandAlign { None, Left, Right, Center, Width, Bottom, Client };
enum class FormatKind { Text, Numeric, DateTime, Boolean };

// Font of a text object; height in px at 96 dpi, style bits 1 bold, 2 italic, 4 underline,
// 8 strike-out.
struct FontSpec
{
    QString name = QStringLiteral("Arial");
    double height = 13;
    int style = 0;
    QColor color = Qt::black;
    int charset = 1;
    bool operator==(const FontSpec&) const = default;
};

struct FrameLine
{
    QColor color = Qt::black;
    Qt::PenStyle style = Qt::SolidLine;
    double width = 1; // px
    bool operator==(const FrameLine&) const = default;
};

// Which sides of an object are framed (bits 1 left, 2 right, 4 top, 8 bottom) and how.
struct FrameSpec
{
    enum Side { Left = 1, Right = 2, Top = 4, Bottom = 8 };
    int sides = 0;
    FrameLine left, top, right, bottom;
    bool operator==(const FrameSpec&) const = default;
};

struct DisplayFormat
{
    FormatKind kind = FormatKind::Text;
    QString formatStr;
    QString decimalSeparator; // empty: the engine's setting
    bool operator==(const DisplayFormat&) const = default;
};

struct Highlight
{
    QString condition;
    QColor fontColor;
    QColor fillColor;
    int fontStyle = -1; // -1: unchanged
    bool operator==(const Highlight&) const = default;
};

// Script procedures bound to events: event name as written (OnBeforePrint, …) → procedure name.
using EventMap = QHash<QString, QString>;

class ReportObject
{
public:
    enum class Kind {
        Memo,
        Line,
        Shape,
        Picture,
        Barcode,
        Gradient,
        Subreport,
        CrossTab,
        Band,
    };

    explicit ReportObject(Kind kind)
        : kind(kind)
    {
    }
    virtual ~ReportObject() = default;
    ReportObject(const ReportObject&) = default;
    ReportObject& operator=(const ReportObject&) = default;

    Kind kind;
    QString className; // as written in the template, e.g. TfrxMemoView
    QString name;
    double left = 0, top = 0, width = 0, height = 0; // px at 96 dpi, relative to the band
    bool visible = true;
    bool printable = true;
    QString tagStr;
    qint64 tag = 0;
    QString description;
    BandAlign align = BandAlign::None;
    ShiftMode shiftMode = ShiftMode::Always;
    StretchMode stretchMode = StretchMode::None;
    QString dataSetName; // user name of the dataset, or the DataSet component name
    QString dataField;
    QColor fill; // invalid: no fill
    FrameSpec frame;
    EventMap events;
    Band* parentBand = nullptr;
};

class MemoObject : public ReportObject
{
public:
    MemoObject()
        : ReportObject(Kind::Memo)
    {
    }
    QString text;
    FontSpec font;
    HAlign hAlign = HAlign::Left;
    VAlign vAlign = VAlign::Top;
    bool wordWrap = true;
    double gapX = 2, gapY = 1;
    DisplayFormat displayFormat;
    QList<DisplayFormat> formats; // one per expression, when written
    int rotation = 0;
    bool autoWidth = false;
    double lineSpacing = 2;
    double charSpacing = 0;
    bool hideZeros = false;
    Highlight highlight;
    bool rtl = false;
    bool allowExpressions = true;
    QString delimiters = QStringLiteral("[,]");
    bool allowHtml = false;
    bool suppressRepeated = false;
    bool underlines = false;
    bool systemMemo = false; // TfrxSysMemoView: the text is one expression template
    // Dot-matrix memos: the width of one character (px); their lines are kDotMatrixRow apart.
    double characterPitch = 0;
};

class LineObject : public ReportObject
{
public:
    LineObject()
        : ReportObject(Kind::Line)
    {
    }
    bool diagonal = false;
};

class ShapeObject : public ReportObject
{
public:
    enum class Shape { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond, Diagonal1, Diagonal2 };
    ShapeObject()
        : ReportObject(Kind::Shape)
    {
    }
    Shape shape = Shape::Rectangle;
    double curve = 0;
};

class PictureObject : public ReportObject
{
public:
    PictureObject()
        : ReportObject(Kind::Picture)
    {
    }
    QImage image;
    QString fileLink;
    bool stretched = true;
    bool keepAspect = true;
    bool center = false;
    bool autoSize = false;
};

class BarcodeObject : public ReportObject
{
public:
    BarcodeObject()
        : ReportObject(Kind::Barcode)
    {
    }
    QString barType; // bcCodeEAN13, bcCode128C, bcCodeQR, …
    QString expression;
    QString text;
    int rotation = 0;
    double zoom = 1;
    double wideBarRatio = 2;
    bool showText = true;
    bool calcCheckSum = false;
    QColor colorBar = Qt::black;
    FontSpec font;
    int qrErrorLevel = 0; // 0 L, 1 M, 2 Q, 3 H
    int quietZone = 0;
};

class GradientObject : public ReportObject
{
public:
    enum class Style { Horizontal, Vertical, Elliptic, Rectangle, VertCenter, HorizCenter };
    GradientObject()
        : ReportObject(Kind::Gradient)
    {
    }
    QColor beginColor = Qt::white;
    QColor endColor = Qt::black;
    Style style = Style::Vertical;
};

class SubreportObject : public ReportObject
{
public:
    SubreportObject()
        : ReportObject(Kind::Subreport)
    {
    }
    QString pageName;
    ReportPage* page = nullptr;
    bool printOnParent = false;
};

// A cross-tab: a grid of cells keyed by row and column values. The host adds its cells (before-print
// event or directly); a data-bound cross-tab takes them from its dataset's rows. Row, column and
// cell fields may have several levels; each part of the grid is drawn like the memo that styles
// it.
class CrossTabObject : public ReportObject
{
public:
    CrossTabObject()
        : ReportObject(Kind::CrossTab)
    {
    }
    enum class Function { None, Sum, Min, Max, Average, Count };
    enum class Sort { Ascending, Descending, None };
    struct Cell
    {
        QStringList rows, columns;
        QList<Value> values; // one per cell level
    };
    // The memos that style each part of the grid, as the template gives them (possibly fewer).
    struct Styles
    {
        // Per cell level, then per row-total and column-total level (see cellStyle()).
        std::vector<std::shared_ptr<MemoObject>> cell;
        std::vector<std::shared_ptr<MemoObject>> cellHeader;
        std::vector<std::shared_ptr<MemoObject>> column, columnTotal; // per column level
        std::vector<std::shared_ptr<MemoObject>> row, rowTotal; // per row level
        // 0 over the row headers, 1 over the column headers, 2 unused, 3… the row fields' captions.
        std::vector<std::shared_ptr<MemoObject>> corner;
        // What parts without a memo of their own look like (made when the grid is laid out).
        std::shared_ptr<MemoObject> defaultCell, defaultHeader;
    };
    // One laid-out piece of the grid, relative to the cross-tab's top left.
    struct Piece
    {
        QRectF rect;
        const MemoObject* style = nullptr;
        QString text;
    };

    QList<Cell> cells;
    QString title, corner;
    double minWidth = 0, maxWidth = 200;
    bool showTitle = true, showCorner = true, showColumnHeader = true, showRowHeader = true;
    bool showColumnTotal = true, showRowTotal = true;
    bool autoSize = true;
    bool plainCells = false; // several cell levels side by side rather than stacked
    bool dataBound = false; // TfrxDBCrossView
    int rowLevels = 1, columnLevels = 1, cellLevels = 1;
    QStringList rowFields, columnFields, cellFields;
    QList<Function> cellFunctions; // per cell level; missing ones sum
    QList<Sort> rowSort, columnSort; // per level; missing ones ascending
    FontSpec font;
    Styles styles;
    std::vector<Piece> pieces; // filled when the grid is laid out for printing
    double headerHeight = 0; // laid out: where the data rows start
    double headerWidth = 0; // laid out: where the data columns start
    std::vector<double> rowEdges, columnEdges; // laid out: where whole rows and columns end

    void addValue(const QStringList& rows, const QStringList& columns, const QString& value)
    {
        cells.append({rows, columns, {Value(value)}});
    }
    void addValues(const QStringList& rows, const QStringList& columns, const QList<Value>& values)
    {
        cells.append({rows, columns, values});
    }
    // The style memo of a role, or nullptr when the template gives none.
    static const MemoObject* styleAt(const std::vector<std::shared_ptr<MemoObject>>& list, size_t i)
    {
        return i < list.size() ? list[i].get() : nullptr;
    }
};

class Band : public ReportObject
{
public:
    enum class BandKind {
        ReportTitle,
        ReportSummary,
        PageHeader,
        PageFooter,
        ColumnHeader,
        ColumnFooter,
        Header,
        Footer,
        MasterData,
        DetailData,
        SubdetailData,
        Data4,
        Data5,
        Data6,
        GroupHeader,
        GroupFooter,
        Child,
        Overlay,
    };

    explicit Band(BandKind bandKind)
        : ReportObject(Kind::Band)
        , bandKind(bandKind)
    {
    }
    // 1 for master data, 2 detail, 3 sub-detail, …; 0 for bands that are not data bands.
    int dataLevel() const;
    bool isData() const { return dataLevel() > 0; }

    BandKind bandKind;
    FontSpec font; // what its objects with a parent font take
    std::vector<std::unique_ptr<ReportObject>> objects;
    int rowCount = 0;
    QString filter;
    QString condition;
    bool stretched = false;
    bool startNewPage = false;
    bool keepTogether = false;
    bool keepFooter = false;
    bool printOnFirstPage = true;
    bool printOnLastPage = true;
    bool reprintOnNewPage = false;
    bool printChildIfInvisible = false;
    bool printIfDetailEmpty = false;
    bool allowSplit = false;
    bool printOnTop = false;
    int columns = 0;
    double columnWidth = 0, columnGap = 0; // px
    QString childName;
    Band* child = nullptr;
};

class ReportPage
{
public:
    QString name;
    double paperWidth = 210, paperHeight = 297; // mm, as written (portrait values)
    int paperSize = 9;
    bool landscape = false;
    double leftMargin = 10, rightMargin = 10, topMargin = 10, bottomMargin = 10; // mm
    int columns = 0;
    double columnWidth = 0; // mm
    QList<double> columnPositions; // mm
    bool endlessHeight = false;
    bool endlessWidth = false;
    bool titleBeforeHeader = true;
    bool visible = true;
    bool printOnPreviousPage = false;
    bool resetPageNumbers = false;
    bool mirrorMargins = false;
    bool dotMatrix = false; // a character grid (TfrxDMPPage)
    QImage backPicture; // stretched over the whole sheet, behind everything
    bool subreportPage = false; // shown only through a subreport object
    FrameSpec frame;
    FontSpec font; // what its bands and objects with a parent font take
    EventMap events;
    std::vector<std::unique_ptr<Band>> bands;

    // Takes another page's paper, orientation, margins and columns (not its bands).
    void assignSettings(const ReportPage& other)
    {
        paperWidth = other.paperWidth;
        paperHeight = other.paperHeight;
        paperSize = other.paperSize;
        landscape = other.landscape;
        leftMargin = other.leftMargin;
        rightMargin = other.rightMargin;
        topMargin = other.topMargin;
        bottomMargin = other.bottomMargin;
        columns = other.columns;
        columnWidth = other.columnWidth;
        columnPositions = other.columnPositions;
        endlessHeight = other.endlessHeight;
        endlessWidth = other.endlessWidth;
        mirrorMargins = other.mirrorMargins;
        frame = other.frame;
    }

    // Size of a sheet in mm with the orientation applied.
    double sheetWidth() const { return landscape ? std::max(paperWidth, paperHeight) : paperWidth; }
    double sheetHeight() const
    {
        return landscape ? std::min(paperWidth, paperHeight) : paperHeight;
    }
};

// One dataset a template names: the component (possibly "Owner.Name") and the user name
// expressions use.
struct DataSetRef
{
    QString dataSet;
    QString dataSetName;
};

// A report variable; its value is an expression. Categories (names starting with a blank) are
// kept out of the list.
struct Variable
{
    QString name;
    QString value;
};

class ReportTemplate
{
public:
    std::vector<std::unique_ptr<ReportPage>> pages;
    QList<DataSetRef> datasets;
    QList<Variable> variables;
    QString scriptText;
    EventMap events; // the report's own: OnStartReport, OnStopReport
    QString baseDir; // the folder it was loaded from: where scripts' relative picture paths start
    // Further folders its pictures may be read from (see confineFile).
    QStringList pictureFolders;
    // Told, once per name, of a file the template or its script named outside those folders.
    std::function<void(const QString& message)> pathRefused;
    QString printerName = QStringLiteral("Default");
    int copies = 1;
    bool doublePass = false;
    QString version;
    QString parentReport;

    // Every named object: pages' bands and their objects.
    ReportObject* findObject(const QString& name) const;
    ReportPage* findPage(const QString& name) const;
    Band* findBand(const QString& name) const;
    // Rebuilds the name index, links children, subreports and parents. The loader calls it; a
    // host that adds or removes pages, bands or objects calls it again.
    void link();
    // Reports a name that reaches out of the template's folders to pathRefused, once per name.
    void refusePath(const QString& what, const QString& name);

private:
    QHash<QString, ReportObject*> m_byName;
    QSet<QString> m_refusedPaths;
};

} // namespace ReportEngine
