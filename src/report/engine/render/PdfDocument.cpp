/*
 * Turns QPainter calls into PDF content-stream operators, appending them to the current page's
 * m_content. updateState only records the transform, pen, brush and clip list. Each draw call then
 * runs applyPen or applyBrush, which call ensureState to close the previous q…Q group and open a
 * new one holding the clips and the cm matrix. Colour and line style are written only when they
 * differ from what was cached since that group opened. Text goes through drawRun, which maps each
 * QRawFont to a DocumentFont and writes glyph CIDs with TJ position numbers. Anything the output
 * cannot match, such as alpha, gradients, perspective or synthesised fonts, sets m_unsupported
 * rather than failing.
 */
#include "render/PdfDocument.h"

#include "render/PdfEngine.h"

#include <QDateTime>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace ReportEngine {

namespace {

// The rectangle a path outlines when it is one with upright sides, as each memo's clip is: a
// PDF states it in a fifth of the bytes.
std::optional<QRectF> rectangleOf(const QPainterPath& path)
{
    // A closed upright rectangle from addRect is a moveTo, three lineTos and a lineTo back to the
    // start; any other count or element kind is written as a full path.
    if (path.elementCount() != 5 || !path.elementAt(0).isMoveTo())
        return std::nullopt;
    QPointF p[5];
    for (int i = 0; i < 5; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (i > 0 && !e.isLineTo())
            return std::nullopt;
        p[i] = e;
    }
    // across traces horizontal, vertical, horizontal, vertical edges, and down traces the same
    // shape starting with a vertical edge. For example, (0,0)(10,0)(10,5)(0,5)(0,0) passes as
    // across and gives QRectF(0,0,10,5). Exact comparison rejects a rectangle rotated by any
    // amount.
    const bool across = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y()
        && p[3].x() == p[0].x();
    const bool down = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x()
        && p[3].y() == p[0].y();
    if (p[4] != p[0] || !(across || down))
        return std::nullopt;
    // normalized() keeps width and height positive whichever corner the path starts from, as the
    // re operator takes x, y, width, height.
    return QRectF(p[0], p[2]).normalized();
}

} // namespace

void PdfEngine::updateState(const QPaintEngineState& state)
{
    const DirtyFlags flags = state.state();
    // Only transform and clip changes force a new graphics-state group; pen and brush are written
    // lazily by applyPen and applyBrush.
    if (flags & DirtyTransform) {
        m_matrix = state.transform();
        m_stateDirty = true;
    }
    if (flags & DirtyPen)
        m_pen = state.pen();
    if (flags & DirtyBrush)
        m_brush = state.brush();
    if (flags & DirtyClipEnabled) {
        m_clipEnabled = state.isClipEnabled();
        m_stateDirty = true;
    }
    // Clips are kept in device px, mapped through the transform in force when they were set,
    // because ensureState writes them before the cm of the current matrix. NoClip empties the
    // list, ReplaceClip leaves one path and any other operation appends, and successive W
    // operators intersect.
    auto clipTo = [this](const QPainterPath& path, Qt::ClipOperation operation) {
        if (operation == Qt::NoClip)
            m_clips.clear();
        else if (operation == Qt::ReplaceClip)
            m_clips = {path};
        else
            m_clips.append(path);
        m_stateDirty = true;
    };
    if (flags & DirtyClipPath)
        clipTo(state.transform().map(state.clipPath()), state.clipOperation());
    // A region becomes one path of its rectangles; with more than one rectangle rectangleOf
    // rejects it and it is written as a general path.
    if (flags & DirtyClipRegion) {
        QPainterPath path;
        for (const QRect& r : state.clipRegion())
            path.addRect(r);
        clipTo(state.transform().map(path), state.clipOperation());
    }
    // Partial opacity and other composition modes only flag the document; drawing goes on as if
    // opaque and SourceOver.
    if ((flags & DirtyOpacity) && state.opacity() < 1.0)
        m_unsupported = true;
    if ((flags & DirtyCompositionMode)
        && state.compositionMode() != QPainter::CompositionMode_SourceOver)
        m_unsupported = true;
}

void PdfEngine::ensureState()
{
    if (!m_stateDirty)
        return;
    // Q pops the previous group's clip and matrix, since a PDF clip can only narrow inside a group
    // and never widen again.
    if (m_stateOpen)
        m_content.append("Q\n");
    m_content.append("q\n");
    // Clips are written before cm because they are in the page's px space set up by startPage, not
    // in the painter's current coordinates.
    if (m_clipEnabled) {
        for (const QPainterPath& clip : std::as_const(m_clips)) {
            if (const auto r = rectangleOf(clip)) {
                Stream(m_content) << r->x() << r->y() << r->width() << r->height() << "re W n\n";
                continue;
            }
            appendPath(clip);
            m_content.append(clip.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n");
        }
    }
    if (!m_matrix.isIdentity())
        Stream(m_content) << m_matrix.m11() << m_matrix.m12() << m_matrix.m21() << m_matrix.m22()
                          << m_matrix.dx() << m_matrix.dy() << "cm\n";
    // Types above TxShear are projective; cm only carries the affine part written above, so the
    // document is flagged.
    if (m_matrix.type() > QTransform::TxShear)
        m_unsupported = true;
    m_stateOpen = true;
    m_stateDirty = false;
    // Q restores the colours and line style in force before the group, so the caches are cleared
    // to make setColor and applyPen write them again.
    m_strokeColor.clear();
    m_fillColor.clear();
    m_lineStyle.clear();
}

void PdfEngine::setColor(const QColor& color, QByteArray& current, const char* op)
{
    // The alpha is dropped from the written colour after flagging. For example, opaque red with op
    // "rg\n" is written as "1 0 0 rg\n", and again only if current holds different text.
    if (color.alpha() != 255)
        m_unsupported = true;
    QByteArray text;
    const QColor rgb = color.toRgb();
    Stream(text) << rgb.redF() << rgb.greenF() << rgb.blueF() << op;
    if (text != current) {
        m_content.append(text);
        current = text;
    }
}

bool PdfEngine::applyPen()
{
    // Returning false for NoPen lets callers skip stroking and choose a fill-only operator.
    if (m_pen.style() == Qt::NoPen)
        return false;
    if (m_pen.brush().style() != Qt::SolidPattern)
        m_unsupported = true;
    ensureState();
    setColor(m_pen.color(), m_strokeColor, "RG\n");
    const double width = m_pen.widthF();
    // A cosmetic pen keeps a fixed device width that the page's scaled coordinates cannot express;
    // width 0 passes, as PDF draws 0 w as the thinnest line.
    if (m_pen.isCosmetic() && width > 0)
        m_unsupported = true;
    QByteArray style;
    Stream s(style);
    // Qt cap and join styles map to PDF codes 0, 1 and 2. The whole style line is built first so
    // it can be compared with m_lineStyle.
    s << width << "w "
      << int(m_pen.capStyle() == Qt::RoundCap        ? 1
                 : m_pen.capStyle() == Qt::SquareCap ? 2
                                                     : 0)
      << "J "
      << int(m_pen.joinStyle() == Qt::RoundJoin       ? 1
                 : m_pen.joinStyle() == Qt::BevelJoin ? 2
                                                      : 0)
      << "j " << m_pen.miterLimit() << "M [";
    if (m_pen.style() != Qt::SolidLine) {
        // Qt dash lengths are in pen widths, and a zero-width pen counts as width 1. For example,
        // DashLine {4,2} at width 2 writes [8 4] 0 d.
        const double unit = std::max(width, 1.0);
        for (const double dash : m_pen.dashPattern())
            s << dash * unit;
        s << "] " << m_pen.dashOffset() * unit << "d\n";
    } else {
        s << "] 0 d\n";
    }
    if (style != m_lineStyle) {
        m_content.append(style);
        m_lineStyle = style;
    }
    return true;
}

bool PdfEngine::applyBrush()
{
    // NoBrush returns false so the caller strokes only.
    if (m_brush.style() == Qt::NoBrush)
        return false;
    if (m_brush.style() != Qt::SolidPattern)
        m_unsupported = true;
    ensureState();
    setColor(m_brush.color(), m_fillColor, "rg\n");
    return true;
}

void PdfEngine::appendPath(const QPainterPath& path)
{
    // Each curveTo element is followed by two data elements, the second control point and the end
    // point, consumed together as one c operator. No h is written, so a closed figure relies on
    // its final lineTo.
    Stream s(m_content);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            s << e.x << e.y << "m\n";
        } else if (e.isLineTo()) {
            s << e.x << e.y << "l\n";
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPainterPath::Element& c2 = path.elementAt(i + 1);
            const QPainterPath::Element& end = path.elementAt(i + 2);
            s << e.x << e.y << c2.x << c2.y << end.x << end.y << "c\n";
            i += 2;
        }
    }
}

void PdfEngine::drawPath(const QPainterPath& path)
{
    const bool stroke = applyPen();
    const bool fill = applyBrush();
    if (!stroke && !fill)
        return;
    appendPath(path);
    const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
    // S strokes only, f or f* fills only, and B or B* does both; the starred forms use the
    // even-odd rule.
    m_content.append(!fill        ? "S\n"
                         : stroke ? (evenOdd ? "B*\n" : "B\n")
                                  : (evenOdd ? "f*\n" : "f\n"));
}

void PdfEngine::drawRects(const QRectF* rects, int count)
{
    const bool stroke = applyPen();
    const bool fill = applyBrush();
    if (!stroke && !fill)
        return;
    Stream s(m_content);
    for (int i = 0; i < count; ++i)
        s << rects[i].x() << rects[i].y() << rects[i].width() << rects[i].height() << "re\n";
    // re subpaths are painted with the nonzero rule; one operator paints all of them.
    m_content.append(!fill ? "S\n" : stroke ? "B\n" : "f\n");
}

void PdfEngine::drawLines(const QLineF* lines, int count)
{
    // Each line is its own m…l subpath, and a single S strokes them all.
    if (!applyPen())
        return;
    Stream s(m_content);
    for (int i = 0; i < count; ++i)
        s << lines[i].x1() << lines[i].y1() << "m " << lines[i].x2() << lines[i].y2() << "l\n";
    m_content.append("S\n");
}

void PdfEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode)
{
    // Fewer than two points make no segment.
    if (count < 2)
        return;
    const bool stroke = applyPen();
    // A polyline is never filled, so the brush is not applied.
    const bool fill = mode != PolylineMode && applyBrush();
    if (!stroke && !fill)
        return;
    Stream s(m_content);
    s << points[0].x() << points[0].y() << "m\n";
    for (int i = 1; i < count; ++i)
        s << points[i].x() << points[i].y() << "l\n";
    if (mode == PolylineMode) {
        m_content.append("S\n");
        return;
    }
    const bool evenOdd = mode == OddEvenMode;
    // h S closes before stroking, and b or b* closes, fills and strokes in one operator.
    m_content.append(!fill        ? "h S\n"
                         : stroke ? (evenOdd ? "b*\n" : "b\n")
                                  : (evenOdd ? "f*\n" : "f\n"));
}

void PdfEngine::drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source)
{
    drawImage(r, pixmap.toImage(), source, Qt::AutoColor);
}

void PdfEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                          Qt::ImageConversionFlags)
{
    if (image.isNull() || r.isEmpty())
        return;
    // The image is passed unchanged when the source covers it, so imageObject can find it again by
    // cacheKey; a cropped copy gets its own key and object.
    const QImage part
        = source.toAlignedRect() == image.rect() ? image : image.copy(source.toAlignedRect());
    const int object = imageObject(part);
    ensureState();
    // An image fills the unit square with its first row at y = 1, and the page space here runs y
    // downward. Scaling by -height and moving to r.bottom() therefore puts row 0 at r.top(). For
    // example, r = (10,20,100,50) writes 100 0 0 -50 10 70 cm.
    Stream(m_content) << "q " << r.width() << 0.0 << 0.0 << -r.height() << r.x() << r.bottom()
                      << "cm /Im" << object << "Do Q\n";
}

void PdfEngine::drawTextItem(const QPointF& p, const QTextItem& item)
{
    // A pending run means this call came from PdfDocument::drawGlyphRun, so the run's own glyphs
    // and positions are used, and it is cleared so that it is drawn once.
    if (m_pendingRun) {
        drawRun(*m_pendingRun, m_pendingPosition);
        m_pendingRun = nullptr;
        return;
    }
    // Text painted without a layout of ours (QPainter::drawText): shaped again from its string.
    QTextLayout layout(item.text(), item.font());
    QTextOption option;
    option.setTextDirection(item.renderFlags() & QTextItem::RightToLeft ? Qt::RightToLeft
                                                                        : Qt::LeftToRight);
    layout.setTextOption(option);
    // One unbounded line holds the whole string. Glyph positions are relative to the line's top,
    // so subtracting the ascent moves QPainter's baseline point there.
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;
    for (const QGlyphRun& run : layout.glyphRuns())
        drawRun(run, QPointF(p.x(), p.y() - line.ascent()));
}

DocumentFont* PdfEngine::fontFor(const QRawFont& raw)
{
    // The index into m_fonts is cached per raw font, or -1 when the face cannot be used, so each
    // raw font is checked once. Sizes of one face share a DocumentFont.
    auto it = m_fontOfRaw.constFind(raw);
    if (it != m_fontOfRaw.constEnd())
        return *it < 0 ? nullptr : &m_fonts[size_t(*it)];
    std::shared_ptr<const FontFace> face = cachedFace(raw);
    // A bold or italic that the face does not have is synthesised: QPdfWriter draws those.
    const bool synthesised = (raw.weight() >= QFont::DemiBold && face->weight < 600)
        || (raw.style() != QFont::StyleNormal && !face->italic);
    if (!face->usable || synthesised) {
        m_fontOfRaw.insert(raw, -1);
        return nullptr;
    }
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i].face == face) {
            m_fontOfRaw.insert(raw, int(i));
            return &m_fonts[i];
        }
    }
    // The font object number is reserved now; writeFont fills it in finishDocument, once every
    // glyph used is known.
    m_fonts.push_back(DocumentFont {face, allocate(), {}, {0}});
    m_fontOfRaw.insert(raw, int(m_fonts.size() - 1));
    return &m_fonts.back();
}

void PdfEngine::drawRun(const QGlyphRun& run, const QPointF& position)
{
    const QList<quint32> glyphs = run.glyphIndexes();
    if (glyphs.isEmpty())
        return;
    const QRawFont raw = run.rawFont();
    DocumentFont* font = fontFor(raw);
    if (!font) {
        m_unsupported = true;
        return;
    }
    const QList<QPointF> positions = run.positions();
    // The font size is given in px, because the page space of the content stream is px.
    const double size = raw.pixelSize();
    // The index into m_fonts names the resource /F<index>, the same name finishDocument lists.
    const int index = int(font - m_fonts.data());
    ensureState();
    // Text is filled with the pen colour, as QPainter draws text with its pen.
    setColor(m_pen.color(), m_fillColor, "rg\n");
    Stream s(m_content);
    s << "BT /F" << index << size << "Tf\n";
    // One TJ per baseline; the numbers move each glyph from where the last one's advance left
    // the pen (thousandths of the font size, to the left).
    const FontFace& face = *font->face;
    double penX = 0, penY = 0;
    bool open = false;
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        const double x = position.x() + positions[i].x();
        const double y = position.y() + positions[i].y();
        const auto g = quint16(glyphs[i]);
        if (!open || std::abs(y - penY) > 0.001) {
            if (open)
                m_content.append("] TJ\n");
            // 1 0 0 -1 flips y back up so glyphs stand upright in the y-down page space, and the
            // matrix starts at the glyph's absolute position.
            s << 1.0 << 0.0 << 0.0 << -1.0 << x << y << "Tm [";
            open = true;
        } else if (const double shift = (penX - x) * 1000 / size; std::abs(shift) >= 0.5) {
            s << shift;
        }
        m_content.append('<');
        appendHex4(m_content, font->cid(g));
        m_content.append("> ");
        // The advance is rounded to thousandths of an em like the /W widths writeFont writes, so
        // penX matches where the viewer leaves the pen.
        penX = x + qRound(face.advance(g) * 1000.0 / face.unitsPerEm) * size / 1000;
        penY = y;
    }
    m_content.append("] TJ ET\n");
}

PdfDocument::PdfDocument(const QSizeF& firstPage, const QString& title, const QString& creator)
    : m_engine(std::make_unique<PdfEngine>(firstPage, title, creator))
{ }

PdfDocument::~PdfDocument() = default;

void PdfDocument::newPage(const QSizeF& size)
{
    m_engine->newPage(size);
}

QByteArray PdfDocument::data() const
{
    // Empty until the painter ends, since end() runs finishDocument, which fills m_document.
    return m_engine->m_document;
}

bool PdfDocument::unsupported() const
{
    return m_engine->m_unsupported;
}

QPaintEngine* PdfDocument::paintEngine() const
{
    return m_engine.get();
}

int PdfDocument::metric(PaintDeviceMetric metric) const
{
    // Sizes are px at 96 dpi, and millimetres follow from that. For example, a page 794 px wide
    // reports 794 * 25.4 / 96 ≈ 210 mm.
    const QSizeF size = m_engine->m_pageSize;
    switch (metric) {
    case PdmWidth:
        return qRound(size.width());
    case PdmHeight:
        return qRound(size.height());
    case PdmWidthMM:
        return qRound(size.width() * 25.4 / 96);
    case PdmHeightMM:
        return qRound(size.height() * 25.4 / 96);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}

bool PdfDocument::paintsOn(const QPainter& painter)
{
    // The engine type identifies a PdfDocument even where only the painter is at hand.
    return painter.paintEngine() && painter.paintEngine()->type() == kEngineType;
}

void PdfDocument::drawGlyphRun(QPainter& painter, const QPointF& position, const QGlyphRun& run)
{
    if (!paintsOn(painter)) {
        painter.drawGlyphRun(position, run);
        return;
    }
    auto* engine = static_cast<PdfEngine*>(painter.paintEngine());
    // QPainter::drawGlyphRun reaches the engine as drawTextItem, which picks up the pending run.
    // The pointer is cleared right after, so it never outlives run and later drawText calls are
    // reshaped.
    engine->setPendingRun(&run, position);
    painter.drawGlyphRun(position, run);
    engine->setPendingRun(nullptr, QPointF());
}

} // namespace ReportEngine
