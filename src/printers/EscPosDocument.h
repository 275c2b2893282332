#pragma once

#include "printers/PrinterMap.h"
#include "report/engine/render/MonoRaster.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>

namespace ReportEngine {
struct PreparedReport;
}

// What an ESC/POS printer receives for one prepared report, and what its paper will show: in
// raster mode each page as a 1-bit image at the printer's resolution, in text mode lines of
// characters in the printer's code page.
namespace EscPos {

struct Document
{
    QByteArray bytes; // everything the printer is sent, every copy
    QList<ReportEngine::MonoImage> pages; // raster mode: the images as sent (one copy)
    QStringList lines; // text mode: the lines as they print (one copy), in reading order
    QList<bool> redLines; // text mode: the lines printed in the second colour
    int columns = 42; // text mode: the printer's characters per line
    double scale = 1; // raster mode: the document's scale (below 1 when wider than the line)
    // What the paper does not show as the template drew it (a picture left out, a character the
    // code page lacks), one text each, for the log.
    QStringList notes;

    // The paper as the printer prints one copy: the images stacked, or the lines of text in a
    // monospace font, a cell of 12 x 24 px a character, red lines in red.
    QImage preview() const;
};

Document makeDocument(const ReportEngine::PreparedReport& report,
                      const Printers::PrinterEntry& printer, int copies = 1);

} // namespace EscPos
