#include "printers/RasterPlacement.h"

#include "report/engine/model/PreparedReport.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

using namespace ReportEngine;

namespace EscPos {

namespace {

    using Columns = std::pair<double, double>;

    // The rectangle with its left and right frame lines, which the painter centres on the edges.
    Columns framed(const QRectF& r, const FrameSpec& frame)
    {
        const QRectF n = r.normalized();
        Columns c { n.left(), n.right() };
        if (frame.sides & FrameSpec::Left)
            c.first -= std::max(frame.left.width, 0.1) / 2;
        if (frame.sides & FrameSpec::Right)
            c.second += std::max(frame.right.width, 0.1) / 2;
        return c;
    }

    // A straight line with flat ends, pen width w: its ends reach w/2 sideways as far as the line
    // is steep (a vertical rule w/2 each side, a horizontal one not at all).
    Columns stroke(const QLineF& line, double width)
    {
        const double length = line.length();
        const double reach
            = length > 0 ? std::max(width, 0.1) / 2 * std::abs(line.dy()) / length : width / 2;
        return { std::min(line.x1(), line.x2()) - reach, std::max(line.x1(), line.x2()) + reach };
    }

    void widen(std::optional<Columns>& extent, const Columns& c)
    {
        if (!extent)
            extent = c;
        else
            extent
                = Columns { std::min(extent->first, c.first), std::max(extent->second, c.second) };
    }

    bool memoInks(const MemoObject& memo, const QString& text)
    {
        return !text.isEmpty() || memo.underlines || memo.fill.isValid() || memo.frame.sides;
    }

} // namespace

std::optional<Columns> inkColumns(const PreparedObject& o)
{
    const ReportObject& look = *o.look;
    switch (o.kind()) {
    case ReportObject::Kind::Memo:
        if (!memoInks(static_cast<const MemoObject&>(look), o.text))
            return std::nullopt;
        return framed(o.rect, look.frame);
    case ReportObject::Kind::Line:
        return stroke(QLineF(o.rect.topLeft(), o.rect.bottomRight()), look.frame.top.width);
    case ReportObject::Kind::Shape: {
        // Its outline is drawn with the top frame line's pen, framed or not.
        const QRectF n = o.rect.normalized();
        const double half = std::max(look.frame.top.width, 0.1) / 2;
        return Columns { n.left() - half, n.right() + half };
    }
    case ReportObject::Kind::Picture:
    case ReportObject::Kind::Barcode:
    case ReportObject::Kind::Gradient:
        return framed(o.rect, look.frame);
    case ReportObject::Kind::CrossTab: {
        // Its grid is painted piece by piece, each piece a memo.
        std::optional<Columns> extent;
        for (const CrossTabObject::Piece& piece : static_cast<const CrossTabObject&>(look).pieces) {
            if (piece.style && memoInks(*piece.style, piece.text))
                widen(extent, framed(piece.rect.translated(o.rect.topLeft()), piece.style->frame));
        }
        return extent;
    }
    default:
        if (!look.fill.isValid() && !look.frame.sides)
            return std::nullopt;
        return framed(o.rect, look.frame);
    }
}

std::optional<Columns> inkExtent(const PreparedReport& report)
{
    std::optional<Columns> extent;
    for (const PreparedPage& page : report.pages)
        for (const PreparedObject& o : page.objects)
            if (const auto c = inkColumns(o))
                widen(extent, *c);
    return extent;
}

MonoPlacement placeDocument(const PreparedReport& report, int dots, int dpi)
{
    const double dotsPerPx = dpi / 96.0;
    double pageWidth = 0;
    for (const PreparedPage& page : report.pages)
        pageWidth = std::max(pageWidth, page.width);
    const std::optional<Columns> extent = inkExtent(report);

    MonoPlacement placement;
    if (extent && (extent->second - extent->first) * dotsPerPx > dots + 1e-6) {
        placement.scale = dots / ((extent->second - extent->first) * dotsPerPx);
        placement.shift = extent->first * dotsPerPx * placement.scale;
        return placement;
    }
    // The page centred under the head, by whole dots so every dot comes out as on paper.
    placement.shift = std::round((pageWidth * dotsPerPx - dots) / 2);
    if (!extent)
        return placement;
    const double left = extent->first * dotsPerPx;
    const double right = extent->second * dotsPerPx;
    if (left - placement.shift < 0)
        placement.shift = std::floor(left);
    else if (right - placement.shift > dots)
        placement.shift = std::ceil(right - dots);
    // Ink within a dot of the line's width has no place by whole dots.
    if (left - placement.shift < 0 || right - placement.shift > dots)
        placement.shift = left;
    return placement;
}

} // namespace EscPos
