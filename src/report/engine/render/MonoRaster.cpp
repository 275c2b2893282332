#include "render/MonoRaster.h"

#include "model/EngineError.h"
#include "render/PagePainter.h"

#include <QPainter>

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <vector>

namespace ReportEngine {

QImage MonoImage::toImage() const
{
    QImage image(width, height, QImage::Format_Mono);
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < height; ++y)
        memcpy(image.scanLine(y), bits.constData() + y * bytesPerRow, size_t(bytesPerRow));
    return image;
}

namespace {

    // qGray's weights: a pixel is black when its grey is below the middle.
    inline bool dark(QRgb p)
    {
        return ((p >> 16 & 0xFF) * 11 + (p >> 8 & 0xFF) * 16 + (p & 0xFF) * 5) < 128 * 32;
    }

    inline int grey(QRgb p)
    {
        return ((p >> 16 & 0xFF) * 11 + (p >> 8 & 0xFF) * 16 + (p & 0xFF) * 5) / 32;
    }

    // Bit i of a byte to bit 7 - i.
    struct BitReverse
    {
        uchar table[256];
        constexpr BitReverse()
            : table {}
        {
            for (int i = 0; i < 256; ++i) {
                int r = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (i >> bit & 1)
                        r |= 0x80 >> bit;
                table[i] = uchar(r);
            }
        }
    };
    constexpr BitReverse kBitReverse;

    // Eight pixels into one byte, the leftmost in the most significant bit.
    inline uchar thresholdByte(const QRgb* p)
    {
#ifdef __SSE2__
        // The top bit of every channel byte, four bits per pixel (blue, green, red, alpha). Where
        // a pixel's red, green and blue agree (all of a grey paint, white included) that bit is
        // the answer: all three below 128 make a grey below 128, all three above do not. Only
        // coloured edges need the weighted sum.
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        const quint32 m = quint32(_mm_movemask_epi8(lo)) | quint32(_mm_movemask_epi8(hi)) << 16;
        if ((((m ^ (m >> 1)) | (m ^ (m >> 2))) & 0x11111111u) == 0) {
            // The green bits inverted, pixel i at bit 4 i, gathered into bit i.
            quint32 x = ~m >> 1 & 0x11111111u;
            x = (x | x >> 3) & 0x03030303u;
            return kBitReverse.table[quint64(x) * 0x1041040u >> 24 & 0xFF];
        }
#endif
        uchar byte = 0;
        for (int i = 0; i < 8; ++i)
            byte = uchar(byte << 1 | (dark(p[i]) ? 1 : 0));
        return byte;
    }

    // One row of RGB32 pixels into bits by threshold.
    void thresholdRow(const QRgb* line, int width, uchar* out)
    {
        const int whole = width / 8;
        for (int b = 0; b < whole; ++b)
            out[b] = thresholdByte(line + b * 8);
        if (width % 8) {
            uchar byte = 0;
            for (int x = whole * 8; x < width; ++x)
                if (dark(line[x]))
                    byte |= uchar(0x80 >> (x % 8));
            out[whole] = byte;
        }
    }

    // Floyd–Steinberg inside one rectangle of the raster, the error kept within it, so a picture
    // shows its greys while the text around it stays sharp.
    void dither(const QImage& rgb, const QRect& area, MonoImage* mono)
    {
        const int w = area.width();
        std::vector<int> current(size_t(w) + 2, 0), next(size_t(w) + 2, 0);
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            auto* out
                = reinterpret_cast<uchar*>(mono->bits.data()) + qsizetype(y) * mono->bytesPerRow;
            std::fill(next.begin(), next.end(), 0);
            for (int i = 0; i < w; ++i) {
                const int x = area.left() + i;
                const int value = grey(line[x]) + current[size_t(i) + 1] / 16;
                const bool black = value < 128;
                const int error = value - (black ? 0 : 255);
                if (black)
                    out[x / 8] |= uchar(0x80 >> (x % 8));
                else
                    out[x / 8] &= uchar(~(0x80 >> (x % 8)));
                current[size_t(i) + 2] += error * 7;
                next[size_t(i)] += error * 3;
                next[size_t(i) + 1] += error * 5;
                next[size_t(i) + 2] += error;
            }
            std::swap(current, next);
        }
    }

} // namespace

MonoImage renderPageMono(const PreparedPage& page, int dotWidth, double dpi,
                         const MonoPlacement& placement)
{
    const double scale = dpi / 96.0 * placement.scale;
    const int height = std::max(1, qRound(page.height * scale));
    if (dotWidth <= 0 || dotWidth > 20000 || height > 60000 || !(placement.scale > 0))
        throw ReportError(QStringLiteral("The page is too large for an image"));

    // Only the printer's columns are painted: the same paint as renderPageImage, moved and (for a
    // document wider than the line) drawn smaller through the painter, so text is laid out at the
    // size it prints rather than shrunk as pixels.
    QImage rgb(dotWidth, height, QImage::Format_RGB32);
    rgb.fill(Qt::white);
    {
        QPainter painter(&rgb);
        painter.translate(-placement.shift, 0);
        painter.scale(scale, scale);
        paintPage(page, painter);
    }

    MonoImage mono;
    mono.width = dotWidth;
    mono.height = height;
    mono.bytesPerRow = (dotWidth + 7) / 8;
    mono.bits = QByteArray(qsizetype(mono.bytesPerRow) * height, Qt::Uninitialized);
    auto* bits = reinterpret_cast<uchar*>(mono.bits.data());
    for (int y = 0; y < height; ++y)
        thresholdRow(reinterpret_cast<const QRgb*>(rgb.constScanLine(y)), dotWidth,
                     bits + qsizetype(y) * mono.bytesPerRow);

    const QRect raster(0, 0, dotWidth, height);
    for (const PreparedObject& o : page.objects) {
        if (o.kind() != ReportObject::Kind::Picture && o.kind() != ReportObject::Kind::Gradient)
            continue;
        const QRectF r = o.rect;
        const QRect area
            = QRect(QPoint(qFloor(r.left() * scale - placement.shift), qFloor(r.top() * scale)),
                    QPoint(qCeil(r.right() * scale - placement.shift) - 1,
                           qCeil(r.bottom() * scale) - 1))
                  .intersected(raster);
        if (!area.isEmpty())
            dither(rgb, area, &mono);
    }
    return mono;
}

} // namespace ReportEngine
