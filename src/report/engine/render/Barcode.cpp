/*
 * Draws one barcode into a rectangle of a QPainter with libzint. A template bar-type name is
 * mapped to a zint symbology, and the text is encoded into zint's vector output, with a second try
 * as plain Code 128 when GS1-128 encoding fails. The vector's rectangles, circles and strings are
 * then replayed through the painter, rotated and scaled to fill the rectangle. A false return
 * tells the caller that nothing was drawn.
 */
#include "render/Barcode.h"

#include "layout/TextLayout.h"

#include <QHash>
#include <QPainter>

#include <zint.h>

#include <memory>

namespace ReportEngine {

namespace {

// Lets a unique_ptr free a zint symbol with ZBarcode_Delete on every early return, and frees the
// old symbol when the pointer is reset for the retry.
struct SymbolDeleter
{
    void operator()(zint_symbol* symbol) const { ZBarcode_Delete(symbol); }
};
using SymbolPtr = std::unique_ptr<zint_symbol, SymbolDeleter>;

} // namespace

// Looks a template bar-type name up in a static table that is built once. Several names share a
// zint symbology: both EAN names map to BARCODE_EANX, so the data alone sets which EAN is drawn,
// and all four EAN128 variants map to GS1-128.
int zintSymbology(const QString& barType)
{
    static const QHash<QString, int> kTypes = {
        {QStringLiteral("bcCodeEAN13"), BARCODE_EANX},
        {QStringLiteral("bcCodeEAN8"), BARCODE_EANX},
        {QStringLiteral("bcCode128"), BARCODE_CODE128},
        {QStringLiteral("bcCode128A"), BARCODE_CODE128},
        {QStringLiteral("bcCode128B"), BARCODE_CODE128B},
        {QStringLiteral("bcCode128C"), BARCODE_CODE128},
        {QStringLiteral("bcCodeEAN128"), BARCODE_GS1_128},
        {QStringLiteral("bcCodeEAN128A"), BARCODE_GS1_128},
        {QStringLiteral("bcCodeEAN128B"), BARCODE_GS1_128},
        {QStringLiteral("bcCodeEAN128C"), BARCODE_GS1_128},
        {QStringLiteral("bcCode_2_5_interleaved"), BARCODE_C25INTER},
        {QStringLiteral("bcCode_2_5_industrial"), BARCODE_C25IND},
        {QStringLiteral("bcCode_2_5_matrix"), BARCODE_C25STANDARD},
        {QStringLiteral("bcCode39"), BARCODE_CODE39},
        {QStringLiteral("bcCode39Extended"), BARCODE_EXCODE39},
        {QStringLiteral("bcCode93"), BARCODE_CODE93},
        {QStringLiteral("bcCodeCodabar"), BARCODE_CODABAR},
        {QStringLiteral("bcCodeUPC_A"), BARCODE_UPCA},
        {QStringLiteral("bcCodeUPC_E0"), BARCODE_UPCE},
        {QStringLiteral("bcCodeMSI"), BARCODE_MSI_PLESSEY},
        {QStringLiteral("bcCodePostNet"), BARCODE_POSTNET},
        {QStringLiteral("bcCodeQR"), BARCODE_QRCODE},
        {QStringLiteral("bcCodeDataMatrix"), BARCODE_DATAMATRIX},
        {QStringLiteral("bcCodePDF417"), BARCODE_PDF417},
        {QStringLiteral("bcCodeAztec"), BARCODE_AZTEC},
    };
    // An unknown or empty name yields 0, which paintBarcode treats as "no barcode".
    return kTypes.value(barType, 0);
}

bool paintBarcode(QPainter& painter, const QRectF& rect, const BarcodeObject& look,
                  const QString& data)
{
    const int symbology = zintSymbology(look.barType);
    // Nothing is drawn for an unknown type, for blank or whitespace-only data, or for a rectangle
    // less than one pixel on either side.
    if (symbology == 0 || data.trimmed().isEmpty() || rect.width() < 1 || rect.height() < 1)
        return false;
    SymbolPtr symbol(ZBarcode_Create());
    if (!symbol)
        return false;
    symbol->symbology = symbology;
    symbol->show_hrt = look.showText ? 1 : 0;
    symbol->input_mode = UNICODE_MODE;
    QByteArray bytes = data.toUtf8();
    // A GS1-128 text starting with "(" is read with parenthesised application identifiers, and one
    // starting with "[" keeps zint's bracket syntax. Any other text is encoded as Code 128. The
    // local symbology still says GS1-128, so the retry and checks below follow the requested type.
    if (symbology == BARCODE_GS1_128) {
        if (bytes.startsWith('('))
            symbol->input_mode |= GS1PARENS_MODE;
        else if (!bytes.startsWith('['))
            symbol->symbology = BARCODE_CODE128;
    }
    if (symbology == BARCODE_QRCODE) {
        symbol->eci = 26;
        // The template's error level is shifted up by one, so a level of 0 is passed to zint as 1.
        symbol->option_1 = look.qrErrorLevel + 1;
    }
    int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(),
                                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                                               int(bytes.size()), 0);
    // Only results at or above ZINT_ERROR count as failure, so warnings still draw. The retry uses
    // a fresh symbol with default input mode.
    if (rc >= ZINT_ERROR && symbology == BARCODE_GS1_128) {
        // Data without application identifiers: plain Code 128.
        symbol.reset(ZBarcode_Create());
        symbol->symbology = BARCODE_CODE128;
        symbol->show_hrt = look.showText ? 1 : 0;
        rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(),
                                               reinterpret_cast<const unsigned char*>(bytes.constData()),
                                               int(bytes.size()), 0);
    }
    // The vector must exist and have a positive size, because its width and height are divided by
    // below.
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0
        || symbol->vector->height <= 0)
        return false;

    const zint_vector* v = symbol->vector;
    painter.save();
    painter.translate(rect.topLeft());
    // For 90 and 270 the symbol's width runs along the rectangle's height. For example, a 100×40
    // rectangle at 90° gets w=40 and h=100. The translate-then-rotate maps local (0..40, 0..100)
    // back onto the rectangle.
    const bool rotated = look.rotation == 90 || look.rotation == 270;
    const double w = rotated ? rect.height() : rect.width();
    const double h = rotated ? rect.width() : rect.height();
    if (look.rotation == 90) {
        painter.translate(0, rect.height());
        painter.rotate(-90);
    } else if (look.rotation == 270) {
        painter.translate(rect.width(), 0);
        painter.rotate(90);
    } else if (look.rotation == 180) {
        painter.translate(rect.width(), rect.height());
        painter.rotate(180);
    }
    const bool square = symbology == BARCODE_QRCODE || symbology == BARCODE_DATAMATRIX
        || symbology == BARCODE_AZTEC;
    double sx = w / v->width;
    double sy = h / v->height;
    // 2D symbols keep square modules by using the smaller scale on both axes, anchored at the top
    // left. For example, a 50×50 symbol in a 300×100 rectangle gets sx=6 and sy=2, so both become
    // 2 and it is drawn 100×100.
    if (square) {
        sx = sy = std::min(sx, sy);
    }
    painter.scale(sx, sy);
    painter.setPen(Qt::NoPen);
    // An invalid bar colour falls back to black.
    painter.setBrush(look.colorBar.isValid() ? look.colorBar : QColor(Qt::black));
    for (const zint_vector_rect* r = v->rectangles; r; r = r->next)
        painter.drawRect(QRectF(r->x, r->y, r->width, r->height));
    // Each hexagon is drawn as a circle of its diameter.
    for (const zint_vector_hexagon* hx = v->hexagons; hx; hx = hx->next)
        painter.drawEllipse(QPointF(hx->x, hx->y), hx->diameter / 2, hx->diameter / 2);
    for (const zint_vector_circle* c = v->circles; c; c = c->next) {
        painter.setBrush(c->colour ? QColor(Qt::white) : look.colorBar);
        painter.drawEllipse(QPointF(c->x, c->y), c->diameter / 2, c->diameter / 2);
    }
    painter.setPen(look.font.color);
    // zint gives each string's centre x, so the text is shifted left by half its measured width.
    // The font size comes from zint, and at least one pixel is used.
    for (const zint_vector_string* s = v->strings; s; s = s->next) {
        QFont font = makeFont(look.font);
        font.setPixelSize(std::max(1, int(s->fsize)));
        painter.setFont(font);
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(s->text));
        const double tw = painter.fontMetrics().horizontalAdvance(text);
        painter.drawText(QPointF(s->x - tw / 2, s->y), text);
    }
    painter.restore();
    return true;
}

} // namespace ReportEngine
