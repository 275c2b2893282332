/*
 * Writes the PDF objects and the final file for PdfEngine: the number and hex formatting shared
 * with the painting code, page content streams, the page tree, font subsets with their descriptors
 * and ToUnicode maps, and image XObjects. allocate() numbers objects in the order they are needed,
 * and their bodies are held in m_objects. Objects 1 to 4 are reserved for the catalog, page tree,
 * information and shared resources, which finishDocument fills last because they list the pages,
 * fonts and images. finishDocument then joins every object with its byte offset in the
 * cross-reference table.
 */
#include "render/PdfEngine.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ReportEngine {

// A PDF number: up to three decimals, then a space. PDF has no infinities or NaN, and a template
// may place an object at any distance: what lies further off than a billion units is drawn at
// that distance, which the fixed-point form below still holds.
void appendNumber(QByteArray& out, double value)
{
    constexpr double kFarthest = 1e9;
    value = std::isnan(value) ? 0 : std::clamp(value, -kFarthest, kFarthest);
    // The value is held in thousandths, then trailing fraction zeros are dropped. For example, 1.5
    // becomes 1500 and is written "1.5 ", and -0.0004 rounds to 0 and is written "0 ".
    qint64 scaled = qRound64(value * 1000);
    // The sign is written apart so the integer and fraction parts come from a positive value:
    // -1.25 writes "-", then 1 and 250.
    if (scaled < 0) {
        out.append('-');
        scaled = -scaled;
    }
    // The clamp keeps the integer part to at most ten digits, and with at most four fraction
    // characters and a space it fits the buffer.
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, scaled / 1000).ptr;
    if (const int frac = int(scaled % 1000)) {
        *end++ = '.';
        *end++ = char('0' + frac / 100);
        if (frac % 100) {
            *end++ = char('0' + frac / 10 % 10);
            if (frac % 10)
                *end++ = char('0' + frac % 10);
        }
    }
    *end++ = ' ';
    out.append(buffer, end - buffer);
}

void appendHex4(QByteArray& out, quint16 value)
{
    // Uppercase digits, most significant first: 0x00E9 is written "00E9".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[4] = {kDigits[value >> 12], kDigits[(value >> 8) & 15],
                          kDigits[(value >> 4) & 15], kDigits[value & 15]};
    out.append(text, 4);
}

QByteArray deflated(const QByteArray& data)
{
    // qCompress puts the length in front of the zlib stream. The fastest level: a ticket grows
    // by about 7 % and takes a quarter less time to write than at zlib's default.
    return qCompress(data, 1).mid(4);
}

QByteArray textString(const QString& text)
{
    QByteArray out("<FEFF");
    // Each UTF-16 unit becomes four hex digits, so a character outside the BMP is written as its
    // surrogate pair.
    for (const QChar c : text)
        appendHex4(out, c.unicode());
    out.append('>');
    return out;
}

void PdfEngine::startPage()
{
    m_content.clear();
    // This base matrix maps px with y running down to points with y running up: scale by 0.75,
    // flip y and shift by the page height. For example, on a page 1123 px tall, px (0,0) lands at
    // (0, 842.25) pt, the top edge.
    Stream(m_content) << kPtPerPx << 0.0 << 0.0 << -kPtPerPx << 0.0
                      << m_pageSize.height() * kPtPerPx << "cm\n";
    // The base cm stays outside every q group, so the first draw opens a group after it.
    m_stateDirty = true;
    m_stateOpen = false;
}

void PdfEngine::finishPage()
{
    // Closing the open group keeps q and Q balanced within each content stream.
    if (m_stateOpen)
        m_content.append("Q\n");
    m_stateOpen = false;
    m_stateDirty = true;
    const int contents = allocate();
    setObject(contents, streamObject(QByteArray(), m_content, true));
    const int page = allocate();
    QByteArray body;
    // Every page points to page tree 2 and shared resources 4, so fonts and images used on any
    // page are available on all of them.
    Stream(body) << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << m_pageSize.width() * kPtPerPx
                 << m_pageSize.height() * kPtPerPx << "] /Resources 4 0 R /Contents " << contents
                 << "0 R >>";
    setObject(page, body);
    m_pages.push_back(page);
}

void PdfEngine::finishDocument()
{
    QByteArray resources("<< /ProcSet [/PDF /Text /ImageB /ImageC]");
    // Fonts are written only here, once every page has added its glyphs; their file, descriptor
    // and map objects are numbered after all pages.
    if (!m_fonts.empty()) {
        resources.append(" /Font <<");
        for (size_t i = 0; i < m_fonts.size(); ++i) {
            writeFont(m_fonts[i]);
            resources.append(" /F" + QByteArray::number(qulonglong(i)) + ' '
                             + QByteArray::number(m_fonts[i].object) + " 0 R");
        }
        resources.append(" >>");
    }
    if (!m_images.isEmpty()) {
        resources.append(" /XObject <<");
        // Image resources are named /Im<object number>, the name drawImage writes.
        for (const int object : std::as_const(m_images))
            resources.append(" /Im" + QByteArray::number(object) + ' ' + QByteArray::number(object)
                             + " 0 R");
        resources.append(" >>");
    }
    resources.append(" >>");
    setObject(4, resources);
    QByteArray kids;
    for (const int page : m_pages)
        kids.append(QByteArray::number(page) + " 0 R ");
    setObject(2,
              "<< /Type /Pages /Kids [" + kids + "] /Count "
                  + QByteArray::number(qulonglong(m_pages.size())) + " >>");
    setObject(1, "<< /Type /Catalog /Pages 2 0 R >>");
    setObject(
        3,
        "<< /Title " + textString(m_title) + " /Creator " + textString(m_creator) + " /Producer "
            + textString(QStringLiteral("Zentaro")) + " /CreationDate (D:"
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1()
            + "Z) >>");

    // An estimate that reserves the output once: each body plus room for its obj and endobj lines.
    qsizetype total = 64;
    for (const QByteArray& o : m_objects)
        total += o.size() + 40;
    QByteArray& out = m_document;
    out.clear();
    out.reserve(total);
    out.append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<qsizetype> offsets;
    offsets.reserve(m_objects.size());
    // Object i + 1 starts at offsets[i], the byte offset the xref entry needs.
    for (size_t i = 0; i < m_objects.size(); ++i) {
        offsets.push_back(out.size());
        out.append(QByteArray::number(qulonglong(i + 1)))
            .append(" 0 obj\n")
            .append(m_objects[i])
            .append("\nendobj\n");
    }
    const qsizetype xref = out.size();
    // Entry 0 heads the free list. Each entry is 20 bytes: a ten-digit offset, the generation, the
    // type, a space and a newline.
    out.append("xref\n0 " + QByteArray::number(qulonglong(m_objects.size() + 1))
               + "\n0000000000 65535 f \n");
    for (const qsizetype offset : offsets)
        out.append(QByteArray::number(offset).rightJustified(10, '0')).append(" 00000 n \n");
    out.append("trailer\n<< /Size " + QByteArray::number(qulonglong(m_objects.size() + 1))
               + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + QByteArray::number(xref)
               + "\n%%EOF\n");
    // The object bodies are released once they have been copied into m_document.
    m_objects.clear();
}

void PdfEngine::writeFont(DocumentFont& font)
{
    const FontFace& face = *font.face;
    // Widths and metrics go from font units to thousandths of the text size, as PDF glyph space
    // uses.
    const double scale = 1000.0 / face.unitsPerEm;
    // The same glyphs give the same subset name.
    auto hash = quint32(qHashRange(font.glyphOf.begin(), font.glyphOf.end(), size_t(font.object)));
    QByteArray name;
    // The hash is written as six base-26 letters A–Z, forming the subset tag in front of the name.
    for (int i = 0; i < 6; ++i, hash /= 26)
        name.append(char('A' + hash % 26));
    name += '+' + (face.postscriptName.isEmpty() ? QByteArray("Font") : face.postscriptName);

    const int file = allocate();
    const QByteArray subset = subsetFont(face, font.glyphOf);
    // /Length1 gives the uncompressed size of the TrueType data, while /Length counts the deflated
    // bytes.
    setObject(file, streamObject(" /Length1 " + QByteArray::number(subset.size()), subset, true));

    const int descriptor = allocate();
    QByteArray d;
    // The box comes from head's xMin, yMin, xMax and yMax at bytes 36 to 42, and ascent and
    // descent come from hhea at bytes 4 and 6; cap height reuses the ascent.
    Stream(d) << "<< /Type /FontDescriptor /FontName /" << name << " /Flags 4 /FontBBox ["
              << s16(face.head, 36) * scale << s16(face.head, 38) * scale
              << s16(face.head, 40) * scale << s16(face.head, 42) * scale
              << "] /ItalicAngle 0 /Ascent " << s16(face.hhea, 4) * scale << "/Descent "
              << s16(face.hhea, 6) * scale << "/CapHeight " << s16(face.hhea, 4) * scale
              << "/StemV 80 /FontFile2 " << file << "0 R >>";
    setObject(descriptor, d);

    const int cidFont = allocate();
    QByteArray c;
    Stream s(c);
    s << "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" << name
      << " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
         "/FontDescriptor "
      << descriptor << "0 R /CIDToGIDMap /Identity /W [0 [";
    // /W [0 [...]] lists widths for CIDs 0, 1, 2… in glyphOf order, so CID n gets the rounded
    // advance of glyphOf[n].
    for (const quint16 g : font.glyphOf)
        s << double(qRound(face.advance(g) * scale));
    s << "]] >>";
    setObject(cidFont, c);

    QByteArray cmap("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    std::vector<std::pair<quint16, QStringView>> mapped;
    // CID 0 is skipped. Each other CID maps to the glyph's single code unit from face.unicode, or
    // else to the longer text in face.texts; a glyph with neither gets no entry.
    for (size_t cid = 1; cid < font.glyphOf.size(); ++cid) {
        const quint16 g = font.glyphOf[cid];
        if (g < face.unicode.size() && face.unicode[g]) {
            mapped.emplace_back(quint16(cid), QStringView(&face.unicode[g], 1));
        } else if (auto it = face.texts.constFind(g); it != face.texts.constEnd()) {
            mapped.emplace_back(quint16(cid), QStringView(*it));
        }
    }
    // Each bfchar block holds at most 100 entries, so 250 mappings become blocks of 100, 100 and
    // 50.
    for (size_t i = 0; i < mapped.size(); i += 100) {
        const size_t n = std::min<size_t>(100, mapped.size() - i);
        cmap.append(QByteArray::number(qulonglong(n)) + " beginbfchar\n");
        for (size_t k = i; k < i + n; ++k) {
            cmap.append('<');
            appendHex4(cmap, mapped[k].first);
            cmap.append("> <");
            for (const QChar c : mapped[k].second)
                appendHex4(cmap, c.unicode());
            cmap.append(">\n");
        }
        cmap.append("endbfchar\n");
    }
    cmap.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    const int toUnicode = allocate();
    setObject(toUnicode, streamObject(QByteArray(), cmap, true));

    // With Identity-H, each two-byte code in a TJ string is read as a CID, the form drawRun
    // writes.
    setObject(font.object,
              "<< /Type /Font /Subtype /Type0 /BaseFont /" + name
                  + " /Encoding /Identity-H /DescendantFonts [" + QByteArray::number(cidFont)
                  + " 0 R] /ToUnicode " + QByteArray::number(toUnicode) + " 0 R >>");
}

int PdfEngine::imageObject(const QImage& source)
{
    // Images are shared by cacheKey, so one QImage drawn many times is stored once.
    auto it = m_images.constFind(source.cacheKey());
    if (it != m_images.constEnd())
        return *it;
    const bool alpha = source.hasAlphaChannel();
    // Alpha images are converted to ARGB32 so each pixel is one QRgb, and the others to packed
    // three-byte RGB.
    const QImage image
        = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    const int w = image.width(), h = image.height();
    QByteArray rgb, mask;
    rgb.reserve(qsizetype(w) * h * 3);
    if (alpha) {
        mask.reserve(qsizetype(w) * h);
        for (int y = 0; y < h; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                rgb.append(char(qRed(line[x])))
                    .append(char(qGreen(line[x])))
                    .append(char(qBlue(line[x])));
                mask.append(char(qAlpha(line[x])));
            }
        }
    } else {
        // Scan lines may be padded past w * 3 bytes, so only each row's pixel bytes are copied.
        for (int y = 0; y < h; ++y)
            rgb.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(w) * 3);
    }
    const QByteArray size
        = " /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h);
    QByteArray dictionary
        = " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    if (alpha) {
        // Alpha goes to a separate greyscale image linked through /SMask, since DeviceRGB carries
        // no alpha.
        const int smask = allocate();
        setObject(smask,
                  streamObject(" /Type /XObject /Subtype /Image" + size
                                   + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                               mask, true));
        dictionary += " /SMask " + QByteArray::number(smask) + " 0 R";
    }
    const int object = allocate();
    setObject(object, streamObject(dictionary, rgb, true));
    // The key is the source's, not the converted copy's, so the same input image finds this object
    // again.
    m_images.insert(source.cacheKey(), object);
    return object;
}

} // namespace ReportEngine
