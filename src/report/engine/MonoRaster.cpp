/*
 * Renders a prepared page in colour, then thresholds it into a packed one-bit raster, most
 * significant bit first. toImage turns that raster back into a black-and-white QImage.
 */
#include "MonoRaster.h"

#include "PagePainter.h"

namespace ReportEngine {

QImage MonoImage::toImage() const
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    // QImage pads each mono scan line to 32 bits, so the rows are copied one by one rather than as
    // one block.
    for (int y = 0; y < height; ++y)
        memcpy(image.scanLine(y), bits.constData() + y * bytesPerRow, size_t(bytesPerRow));
    return image;
}

// A first, plain version: every pixel by threshold.
MonoImage renderPageMono(const PreparedPage& page, int dotWidth, double dpi)
{
    const QImage rgb = renderPageImage(page, dpi);
    MonoImage mono;
    mono.width = dotWidth;
    mono.height = rgb.height();
    mono.bytesPerRow = (dotWidth + 7) / 8;
    mono.bits = QByteArray(mono.bytesPerRow * mono.height, '\0');
    // A wider rendering is cropped evenly: 520 px into 512 dots starts at x 4.
    const int offset = rgb.width() > dotWidth ? (rgb.width() - dotWidth) / 2 : 0;
    for (int y = 0; y < mono.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < dotWidth && x + offset < rgb.width(); ++x) {
            if (qGray(line[x + offset]) < 128)
                mono.bits[y * mono.bytesPerRow + x / 8] |= char(0x80 >> (x % 8));
        }
    }
    return mono;
}

} // namespace ReportEngine
