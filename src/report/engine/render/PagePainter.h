#pragma once

#include "model/PreparedReport.h"

#include <QByteArray>
#include <QImage>
#include <QString>

class QPainter;

namespace ReportEngine {

// Paints a prepared page. The painter's units must be px at 96 dpi from the sheet's top left
// corner; the printer, PDF and PNG outputs all paint through this one routine.
void paintPage(const PreparedPage& page, QPainter& painter);

// The prepared pages as one PDF document (each page with its own size). Throws ReportError.
QByteArray renderPdf(const PreparedReport& report, const QString& title);

// The same document written by QPdfWriter: what renderPdf falls back to for pages with
// gradients, transparency or fonts that PdfDocument cannot embed.
QByteArray renderPdfWithQt(const PreparedReport& report, const QString& title);

// One page as an image at the given resolution, on white.
QImage renderPageImage(const PreparedPage& page, double dpi = 96);

} // namespace ReportEngine
