/*
 * Paints prepared report pages through any QPainter whose units are px at 96 dpi, and builds the
 * outputs on top of that one routine. paintPage walks a page's objects in list order and sends
 * each to a painter for its kind. Memos are laid out anew only when their prepared lines no longer
 * fit what is painted. renderPdf paints through PdfDocument and repaints the whole report with
 * QPdfWriter when the report is empty or PdfDocument reports something unsupported.
 * renderPageImage rasterises one page onto white at a chosen dpi.
 */
#include "render/PagePainter.h"

#include "layout/TextLayout.h"
#include "model/EngineError.h"
#include "render/Barcode.h"
#include "render/PdfDocument.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QRadialGradient>

#include <algorithm>
#include <optional>

namespace ReportEngine {

namespace {

QPen linePen(const FrameLine& line)
{
    // An invalid colour draws black, and a width below 0.1 px is raised to 0.1 so hairlines stay
    // visible. The flat cap keeps line ends at the frame's corners.
    QPen pen(line.color.isValid() ? line.color : QColor(Qt::black));
    pen.setWidthF(std::max(line.width, 0.1));
    pen.setStyle(line.style);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

void paintFrame(QPainter& painter, const QRectF& r, const FrameSpec& frame)
{
    // sides is a bit mask, and with no bits set nothing is drawn.
    if (!frame.sides)
        return;
    struct Side
    {
        int bit;
        const FrameLine* line;
        QLineF geometry;
    };
    const Side sides[] = {
        {FrameSpec::Left, &frame.left, QLineF(r.topLeft(), r.bottomLeft())},
        {FrameSpec::Right, &frame.right, QLineF(r.topRight(), r.bottomRight())},
        {FrameSpec::Top, &frame.top, QLineF(r.topLeft(), r.topRight())},
        {FrameSpec::Bottom, &frame.bottom, QLineF(r.bottomLeft(), r.bottomRight())},
    };
    // Each set side gets its own pen, drawn centred on the rectangle's edge, in the order left,
    // right, top, bottom.
    for (const Side& side : sides) {
        if (frame.sides & side.bit) {
            painter.setPen(linePen(*side.line));
            painter.drawLine(side.geometry);
        }
    }
}

// Paints a memo's lines with their top left at origin (px at 96 dpi).
void drawTextBlock(QPainter& painter, const TextBlock& block, const QPointF& origin)
{
    // Painters other than the PDF document draw the QTextLayout directly.
    if (!PdfDocument::paintsOn(painter)) {
        block.layout().draw(&painter, origin);
        return;
    }
    // A PDF takes the glyphs the layout chose, run by run, each range in its own colour.
    const QTextLayout& layout = block.layout();
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    const auto coloured = [](const QTextLayout::FormatRange& range) {
        return range.format.hasProperty(QTextFormat::ForegroundBrush);
    };
    // With no coloured range, the layout's glyph runs are fetched once and cached on the block's
    // lines, so later paints of the same block reuse them.
    if (std::none_of(formats.begin(), formats.end(), coloured)) {
        if (!block.lines().glyphRuns)
            block.lines().glyphRuns = layout.glyphRuns();
        for (const QGlyphRun& run : *block.lines().glyphRuns)
            PdfDocument::drawGlyphRun(painter, origin, run);
        return;
    }
    // The text is cut at every range boundary. For example, with length 10, a range 2..5 and a
    // range 4..8, the bounds become 0,2,4,5,8,10 and each slice is drawn with one colour.
    QList<int> bounds {0, int(layout.text().size())};
    for (const QTextLayout::FormatRange& range : formats)
        bounds << range.start << range.start + range.length;
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    const QPen pen = painter.pen();
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        QColor color = pen.color();
        // A slice takes the colour of the last coloured range that covers its start, or the
        // painter's current pen colour when none does.
        for (const QTextLayout::FormatRange& range : formats) {
            if (coloured(range) && range.start <= bounds[i]
                && bounds[i] < range.start + range.length)
                color = range.format.foreground().color();
        }
        painter.setPen(color);
        for (const QGlyphRun& run : layout.glyphRuns(bounds[i], bounds[i + 1] - bounds[i]))
            PdfDocument::drawGlyphRun(painter, origin, run);
    }
    // The pen is restored so the caller's colour is not left at the last slice's.
    painter.setPen(pen);
}

void paintMemo(QPainter& painter, const PreparedObject& o)
{
    const auto& memo = static_cast<const MemoObject&>(*o.look);
    const QRectF r = o.rect;
    if (memo.fill.isValid())
        painter.fillRect(r, memo.fill);
    // The clip is the rectangle grown by one pixel on each side, intersected with any clip already
    // set, so text cannot spill over neighbours.
    if (!o.text.isEmpty() || memo.underlines) {
        painter.save();
        painter.setClipRect(r.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
        QRectF box = r;
        const bool vertical = memo.rotation == 90 || memo.rotation == 270;
        if (memo.rotation != 0) {
            painter.translate(r.center());
            painter.rotate(-memo.rotation);
            // Rotation turns about the rectangle's centre, and the box is centred on the origin.
            // At 90 or 270 degrees the sides swap: a 200×50 rectangle gives a box 50 wide and 200
            // tall.
            box = vertical ? QRectF(-r.height() / 2, -r.width() / 2, r.height(), r.width())
                           : QRectF(-r.width() / 2, -r.height() / 2, r.width(), r.height());
        }
        const QRectF inner = box.adjusted(memo.gapX, memo.gapY, -memo.gapX, -memo.gapY);
        // The lines the preparation measured, unless what is painted is no longer what they
        // were laid out for (a band split across pages, a width set after measuring, a look
        // changed by a highlight).
        std::optional<TextBlock> laidOutHere;
        if (!o.lines || !o.lines->laysOut(o.text, memo, inner.width(), memo.wordWrap))
            laidOutHere.emplace(o.text, memo, inner.width(), memo.wordWrap);
        const TextBlock& block = laidOutHere ? *laidOutHere : *o.lines;
        double top = inner.top();
        // For example, an inner height of 100 with a block of 40 gives top = inner.top + 30. A
        // block taller than the inner box starts above it under Bottom and Center, and the clip
        // cuts it.
        if (memo.vAlign == VAlign::Center)
            top = inner.top() + (inner.height() - block.height()) / 2;
        else if (memo.vAlign == VAlign::Bottom)
            top = inner.bottom() - block.height();
        painter.setPen(memo.font.color);
        drawTextBlock(painter, block, QPointF(inner.left(), top));
        if (memo.underlines && block.lineStep() > 1) {
            // Ruled lines under every text line, down the whole memo.
            painter.setPen(linePen(memo.frame.bottom));
            // Rules start half a line spacing above the first line step and repeat each step to
            // the box bottom across the full box width. For example, inner.top 2, step 16 and
            // spacing 4 give y = 16, 32, 48 and so on.
            for (double y = inner.top() + block.lineStep() - memo.lineSpacing / 2; y < box.bottom();
                 y += block.lineStep())
                painter.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
        }
        painter.restore();
    }
    // The frame is painted after restore, so it is neither rotated nor clipped.
    paintFrame(painter, r, memo.frame);
}

void paintShape(QPainter& painter, const PreparedObject& o)
{
    const auto& shape = static_cast<const ShapeObject&>(*o.look);
    const QRectF r = o.rect;
    // The top frame line is the outline for every shape, and an invalid fill leaves the shape
    // hollow.
    painter.setPen(linePen(shape.frame.top));
    painter.setBrush(shape.fill.isValid() ? QBrush(shape.fill) : Qt::NoBrush);
    using S = ShapeObject::Shape;
    switch (shape.shape) {
    case S::Rectangle:
        painter.drawRect(r);
        break;
    case S::RoundRectangle: {
        // A positive curve is doubled into the corner radius. Otherwise a quarter of the shorter
        // side is used: 80×40 gives 10.
        const double c = shape.curve > 0 ? shape.curve * 2 : std::min(r.width(), r.height()) / 4;
        painter.drawRoundedRect(r, c, c);
        break;
    }
    case S::Ellipse:
        painter.drawEllipse(r);
        break;
    case S::Triangle: {
        const QPointF points[] = {QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()};
        painter.drawPolygon(points, 3);
        break;
    }
    case S::Diamond: {
        const QPointF points[] = {QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                  QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())};
        painter.drawPolygon(points, 4);
        break;
    }
    case S::Diagonal1:
        painter.drawLine(r.bottomLeft(), r.topRight());
        break;
    case S::Diagonal2:
        painter.drawLine(r.topLeft(), r.bottomRight());
        break;
    }
    // The brush is cleared so later drawing on this painter is not filled with this shape's fill.
    painter.setBrush(Qt::NoBrush);
}

void paintPicture(QPainter& painter, const PreparedObject& o)
{
    const auto& picture = static_cast<const PictureObject&>(*o.look);
    const QRectF r = o.rect;
    if (picture.fill.isValid())
        painter.fillRect(r, picture.fill);
    if (!picture.image.isNull()) {
        QRectF target = r;
        const QSizeF size = picture.image.size();
        // Unstretched, the image keeps its natural size with each side capped at the rectangle's.
        // Stretched without keeping aspect, it fills the whole rectangle.
        if (!picture.stretched) {
            target.setSize(size.boundedTo(r.size()));
        } else if (picture.keepAspect) {
            target.setSize(size.scaled(r.size(), Qt::KeepAspectRatio));
        }
        // The image sits at the top left unless centring is asked for or an aspect-kept stretch
        // leaves margins.
        if (picture.center || (picture.stretched && picture.keepAspect))
            target.moveCenter(r.center());
        painter.drawImage(target, picture.image);
    }
    paintFrame(painter, r, picture.frame);
}

void paintGradient(QPainter& painter, const PreparedObject& o)
{
    const auto& g = static_cast<const GradientObject&>(*o.look);
    const QRectF r = o.rect;
    using S = GradientObject::Style;
    QBrush brush;
    if (g.style == S::Elliptic || g.style == S::Rectangle) {
        // Elliptic and Rectangle both use a radial gradient from the end colour at the centre to
        // the begin colour at half the longer side.
        QRadialGradient radial(r.center(), std::max(r.width(), r.height()) / 2);
        radial.setColorAt(0, g.endColor);
        radial.setColorAt(1, g.beginColor);
        brush = QBrush(radial);
    } else {
        const bool horizontal = g.style == S::Horizontal || g.style == S::HorizCenter;
        // Horizontal styles run left to right and all other linear styles top to bottom. The
        // centre styles go begin, end, begin.
        QLinearGradient linear(r.topLeft(), horizontal ? r.topRight() : r.bottomLeft());
        linear.setColorAt(0, g.beginColor);
        if (g.style == S::VertCenter || g.style == S::HorizCenter) {
            linear.setColorAt(0.5, g.endColor);
            linear.setColorAt(1, g.beginColor);
        } else {
            linear.setColorAt(1, g.endColor);
        }
        brush = QBrush(linear);
    }
    painter.fillRect(r, brush);
    paintFrame(painter, r, g.frame);
}

// A cross-tab's grid was laid out while the page was prepared: each piece is a memo.
void paintCrossTab(QPainter& painter, const PreparedObject& o)
{
    const auto& cross = static_cast<const CrossTabObject&>(*o.look);
    for (const CrossTabObject::Piece& piece : cross.pieces) {
        PreparedObject cell;
        // The aliasing shared_ptr points at the piece's style while sharing ownership of the whole
        // cross-tab. With no prepared lines, paintMemo lays each cell out while painting.
        cell.look = std::shared_ptr<const ReportObject>(o.look, piece.style);
        // Piece rectangles are relative to the cross-tab's top left.
        cell.rect = piece.rect.translated(o.rect.topLeft());
        cell.text = piece.text;
        paintMemo(painter, cell);
    }
}

} // namespace

void paintPage(const PreparedPage& page, QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Objects are painted in list order, so later ones cover earlier ones.
    for (const PreparedObject& o : page.objects) {
        switch (o.kind()) {
        case ReportObject::Kind::Memo:
            paintMemo(painter, o);
            break;
        case ReportObject::Kind::Line: {
            const auto& line = static_cast<const LineObject&>(*o.look);
            painter.setPen(linePen(line.frame.top));
            painter.drawLine(o.rect.topLeft(), o.rect.bottomRight());
            break;
        }
        case ReportObject::Kind::Shape:
            paintShape(painter, o);
            break;
        case ReportObject::Kind::Picture:
            paintPicture(painter, o);
            break;
        case ReportObject::Kind::Barcode: {
            const auto& barcode = static_cast<const BarcodeObject&>(*o.look);
            if (barcode.fill.isValid())
                painter.fillRect(o.rect, barcode.fill);
            // When no barcode could be drawn, the text is centred in the rectangle in the
            // barcode's font. The frame goes on top either way.
            if (!paintBarcode(painter, o.rect, barcode, o.text) && !o.text.isEmpty()) {
                painter.setPen(barcode.font.color);
                painter.setFont(makeFont(barcode.font));
                painter.drawText(o.rect, Qt::AlignCenter, o.text);
            }
            paintFrame(painter, o.rect, barcode.frame);
            break;
        }
        case ReportObject::Kind::Gradient:
            paintGradient(painter, o);
            break;
        case ReportObject::Kind::CrossTab:
            paintCrossTab(painter, o);
            break;
        default:
            // Other kinds get only their fill and frame.
            if (o.look->fill.isValid())
                painter.fillRect(o.rect, o.look->fill);
            paintFrame(painter, o.rect, o.look->frame);
            break;
        }
    }
}

QByteArray renderPdfWithQt(const PreparedReport& report, const QString& title)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Zentaro"));
        // At 1200 dpi each 96-dpi px becomes 12.5 device units through the painter scale below.
        // Page sizes go to millimetres through kPxPerMm, and ExactMatch keeps the custom size
        // instead of snapping to a standard one.
        constexpr int kResolution = 1200;
        writer.setResolution(kResolution);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        auto pageSize = [](const PreparedPage& page) {
            return QPageSize(QSizeF(page.width / kPxPerMm, page.height / kPxPerMm),
                             QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
        };
        // An empty report still opens and ends a painter, so the writer emits a document.
        if (report.pages.empty()) {
            QPainter painter(&writer);
            painter.end();
        } else {
            writer.setPageSize(pageSize(report.pages.front()));
            QPainter painter;
            if (!painter.begin(&writer))
                throw ReportError(QStringLiteral("Cannot start the PDF document"));
            for (size_t i = 0; i < report.pages.size(); ++i) {
                const PreparedPage& page = report.pages[i];
                if (i > 0) {
                    // The size is set before newPage so the new page takes this page's size. The
                    // first page's size is set before the painter begins.
                    writer.setPageSize(pageSize(page));
                    writer.newPage();
                }
                painter.save();
                painter.scale(kResolution / 96.0, kResolution / 96.0);
                paintPage(page, painter);
                painter.restore();
            }
            painter.end();
        }
    }
    // The inner scope has ended the painter and the writer, so the buffer holds the finished
    // document.
    return bytes;
}

QByteArray renderPdf(const PreparedReport& report, const QString& title)
{
    // An empty report goes straight to QPdfWriter.
    if (report.pages.empty())
        return renderPdfWithQt(report, title);
    auto pageSize = [](const PreparedPage& page) { return QSizeF(page.width, page.height); };
    // PdfDocument takes page sizes in px, so unlike the QPdfWriter path no scale is applied.
    PdfDocument pdf(pageSize(report.pages.front()), title, QStringLiteral("Zentaro"));
    QPainter painter;
    if (!painter.begin(&pdf))
        throw ReportError(QStringLiteral("Cannot start the PDF document"));
    for (size_t i = 0; i < report.pages.size(); ++i) {
        if (i > 0)
            pdf.newPage(pageSize(report.pages[i]));
        painter.save();
        paintPage(report.pages[i], painter);
        painter.restore();
    }
    painter.end();
    // The whole report is painted first. If PdfDocument hit anything it could not write, every
    // page is painted a second time through QPdfWriter.
    return pdf.unsupported() ? renderPdfWithQt(report, title) : pdf.data();
}

QImage renderPageImage(const PreparedPage& page, double dpi)
{
    const double scale = dpi / 96.0;
    // For example, 300 dpi gives a scale of 3.125, so a 794×1123 px page becomes 2481×3509 pixels,
    // each side at least 1.
    const QSize size(std::max(1, qRound(page.width * scale)), std::max(1, qRound(page.height * scale)));
    // Images over 20000 wide, 60000 tall or 200 million pixels are refused before any memory is
    // allocated.
    if (size.width() > 20000 || size.height() > 60000
        || qint64(size.width()) * size.height() > 200'000'000)
        throw ReportError(QStringLiteral("The page is too large for an image"));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The dpi is stored as dots per metre, so 300 dpi becomes 11811.
    image.setDotsPerMeterX(qRound(dpi / 0.0254));
    image.setDotsPerMeterY(qRound(dpi / 0.0254));
    QPainter painter(&image);
    painter.scale(scale, scale);
    paintPage(page, painter);
    painter.end();
    return image;
}

} // namespace ReportEngine
