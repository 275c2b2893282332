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

// Where a page lies on a printer's line: page x (px at 96 dpi) lands on dot
// x * dpi / 96 * scale - shift, and y on row y * dpi / 96 * scale.
struct MonoPlacement
{
    double shift = 0; // dots
    double scale = 1; // 1 as designed; below 1 drawn smaller (text stays sharp)

    double dot(double x, double dpi) const { return x * dpi / 96.0 * scale - shift; }
};

// Paints a page at dpi into a raster dotWidth dots wide, placed as told; what falls outside the
// line is lost. Text and lines are cut sharp by a threshold, pictures are dithered where they lie.
MonoImage renderPageMono(const PreparedPage& page, int dotWidth, double dpi,
                         const MonoPlacement& placement);

} // namespace ReportEngine
