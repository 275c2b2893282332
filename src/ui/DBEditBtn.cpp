/*
 * Panel widget drawn as up to four nested edges: a flat 1 px frame, an outer bevel, a border gap
 * of m_borderWidth pixels, and an inner bevel. An optional caption is aligned in the rectangle
 * left inside them. edgeWidth adds up the same layers that paintEvent peels off. updateMargins
 * sets that sum as the contents margins so children sit inside the drawn edge, and each setter
 * that changes a layer calls it.
 */
#include "ui/DBEditBtn.h"

#include <QPainter>

namespace {

// Draws a 1 px bevel on the rectangle's edge and returns the rectangle inside it.
QRect drawBevel(QPainter& painter, const QRect& rect, TBevelCut cut, const QPalette& palette)
{
    // bvNone takes no room; bvSpace takes 1 px but draws nothing.
    if (cut == bvNone)
        return rect;
    if (cut != bvSpace) {
        const QColor light = palette.color(QPalette::Light);
        const QColor dark = palette.color(QPalette::Dark);
        // A raised cut lights the top and left edges and darkens the bottom and right; any other
        // drawn cut swaps them.
        const QColor topLeft = cut == bvRaised ? light : dark;
        const QColor bottomRight = cut == bvRaised ? dark : light;
        painter.setPen(topLeft);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
    }
    return rect.adjusted(1, 1, -1, -1);
}

} // namespace

TMyPanel::TMyPanel(QWidget* parent)
    : QFrame(parent)
{
    setAutoFillBackground(true);
    updateMargins();
}

void TMyPanel::SetCaption(const QString& caption)
{
    m_caption = caption;
    update();
}

void TMyPanel::SetAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TMyPanel::SetBevelOuter(TBevelCut cut)
{
    m_bevelOuter = cut;
    updateMargins();
}

void TMyPanel::SetBevelInner(TBevelCut cut)
{
    m_bevelInner = cut;
    updateMargins();
}

void TMyPanel::SetBevelKind(TBevelKind kind)
{
    m_bevelKind = kind;
    updateMargins();
}

void TMyPanel::SetBorderWidth(int width)
{
    // Negative widths become 0.
    m_borderWidth = std::max(0, width);
    updateMargins();
}

QColor TMyPanel::Color() const { return palette().color(QPalette::Window); }

void TMyPanel::SetColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    // Setting a color turns background filling back on, undoing SetParentColor(true).
    setAutoFillBackground(true);
}

void TMyPanel::SetParentColor(bool parentColor)
{
    // Without filling, the parent's background shows through.
    setAutoFillBackground(!parentColor);
    update();
}

int TMyPanel::edgeWidth() const
{
    // For example, a flat kind, a raised outer bevel, border 2 and a lowered inner bevel give 1 +
    // 1 + 2 + 1 = 5 px on each side. This sum must match the layers paintEvent draws.
    return (m_bevelKind == bkFlat ? 1 : 0) + (m_bevelOuter != bvNone ? 1 : 0) + m_borderWidth
        + (m_bevelInner != bvNone ? 1 : 0);
}

void TMyPanel::updateMargins()
{
    const int edge = edgeWidth();
    setContentsMargins(edge, edge, edge, edge);
    update();
}

void TMyPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    if (m_bevelKind == bkFlat) {
        painter.setPen(palette().color(QPalette::Mid));
        // The rectangle is shrunk by 1 at the right and bottom so the 1 px pen stays inside the
        // widget.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    r = drawBevel(painter, r, m_bevelOuter, palette());
    r.adjust(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    r = drawBevel(painter, r, m_bevelInner, palette());
    if (!m_caption.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        // The caption is aligned within the area left after all edges, so a wider edge moves it
        // inward.
        painter.drawText(r, int(m_alignment), m_caption);
    }
}
