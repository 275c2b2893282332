#include "printers/EscPosDocument.h"

#include "printers/EscPos.h"
#include "printers/RasterPlacement.h"
#include "report/engine/model/PreparedReport.h"
#include "util/Error.h"

#include <QPainter>

#include <algorithm>

namespace EscPos {

QImage Document::preview() const
{
    int width = 0;
    int height = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        width = std::max(width, page.width);
        height += page.height;
    }
    QImage paper(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    int top = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        painter.drawImage(0, top, page.toImage());
        top += page.height;
    }
    return paper;
}

Document makeDocument(const ReportEngine::PreparedReport& report,
                      const Printers::PrinterEntry& printer, int copies)
{
    if (printer.mode == Printers::PrintMode::Text)
        throw Exception(QStringLiteral("Text mode is not supported yet"));
    Document document;
    const ReportEngine::MonoPlacement placement = placeDocument(report, printer.width, printer.dpi);
    document.scale = placement.scale;
    if (placement.scale < 1)
        document.notes.append(
            QStringLiteral("drawn at %1 % of its size: wider than the printer's %2 mm line")
                .arg(qRound(placement.scale * 100))
                .arg(printer.width * 25.4 / printer.dpi, 0, 'f', 1));
    for (const ReportEngine::PreparedPage& page : report.pages)
        document.pages.append(
            ReportEngine::renderPageMono(page, printer.width, printer.dpi, placement));
    const QByteArray one = encode(document.pages, printer);
    for (int i = 0; i < std::clamp(copies, 1, 999); ++i)
        document.bytes += one;
    return document;
}

} // namespace EscPos
