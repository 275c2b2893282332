#pragma once

#include "model/PreparedReport.h"

#include <QByteArray>
#include <QImage>

namespace ReportEngine {

// A 1-bit raster as thermal printers take it: rows of bytesPerRow bytes, 1 = black, the most
// significant bit leftmost.
struct MonoImage
{
    int width = 0; // dots
    int height = 0; // rows
    int bytesPerRow = 0;
    QByteArray bits;

    bool black(int x, int y) const
    {
        return (uchar(bits[y * bytesPerRow + x / 8]) >> (7 - x % 8)) & 1;
    }
    // For tests and previews: black on white.
    QImage toImage() const;
};

// Paints a page at dpi into a raster dotWidth dots wide: the page's middle when it is wider (a
// printer's printable width lies in the middle of its paper), left-aligned when it is narrower.
// Nothing is scaled; text and lines are cut sharp by a threshold, pictures are dithered.
MonoImage renderPageMono(const PreparedPage& page, int dotWidth, double dpi = 203);

} // namespace ReportEngine
