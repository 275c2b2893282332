#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QSizeF>
#include <QString>

#include <memory>

class QGlyphRun;
class QPainter;
class QPointF;

namespace ReportEngine {

class PdfEngine;

// A PDF document painted through QPainter, in px at 96 dpi from each page's top left corner.
// It writes vector paths with solid pens and brushes, path clips, images and text as embedded
// TrueType subsets with a ToUnicode map, and keeps what it learnt of each font face for the next
// document. What it cannot write as QPdfWriter would (gradients and patterns, transparency,
// fonts without TrueType outlines or that forbid embedding) marks it unsupported(), and the
// caller writes the document with QPdfWriter instead.
class PdfDocument : public QPaintDevice
{
public:
    // The first page's size in px at 96 dpi.
    PdfDocument(const QSizeF& firstPage, const QString& title, const QString& creator);
    ~PdfDocument() override;
    // Ends the current page and starts one of the given size (px); painting goes on there.
    void newPage(const QSizeF& size);
    // The document once the painter has ended.
    QByteArray data() const;
    bool unsupported() const;

    QPaintEngine* paintEngine() const override;

    // Paints a glyph run at a position with the painter's pen, keeping the glyphs QTextLayout
    // chose. On other painters it is QPainter::drawGlyphRun.
    static void drawGlyphRun(QPainter& painter, const QPointF& position, const QGlyphRun& run);
    // True when the painter paints on a PdfDocument.
    static bool paintsOn(const QPainter& painter);

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    std::unique_ptr<PdfEngine> m_engine;
};

} // namespace ReportEngine
