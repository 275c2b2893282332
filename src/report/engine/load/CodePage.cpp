/*
 * Maps Windows font charset numbers to code pages and decodes byte text that mixes UTF-8 with
 * single-byte 8-bit characters. decodeLenient walks the bytes once. ASCII passes straight through,
 * each valid UTF-8 sequence is taken whole, and any other high byte goes through the table of the
 * chosen code page.
 */
#include "load/CodePage.h"

namespace ReportEngine {

int codePageForCharset(int charset, int fallbackCodePage)
{
    // Example: charset 204 gives 1251, while 0 and any number not listed give fallbackCodePage.
    switch (charset) {
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return fallbackCodePage;
    }
}

namespace {

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not one.
int utf8SequenceLength(const unsigned char* p, qsizetype left, char32_t& code)
{
    const unsigned char c = p[0];
    int length = 0;
    char32_t minimum = 0;
    // C0, C1 and F5..FF never start a sequence, so such bytes fall back to the code page.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. E0 80 80 builds 0, below 0x800,
    // so its three bytes are decoded one by one. C3 A9 builds 0xE9 and counts as length 2.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString decodeLenient(QByteArrayView bytes, int codePage)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = p[i] < 0x80;
    // Latin-1 and ASCII agree below 0x80, so pure ASCII can take this fast path.
    if (ascii)
        return QString::fromLatin1(bytes.data(), n);

    const char16_t* table = codePageTable(codePage);
    QString out;
    // Each byte yields at most one UTF-16 unit, and a 4-byte sequence yields two, so n units
    // suffice.
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            out.append(QChar(p[i]));
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = utf8SequenceLength(p + i, n - i, code);
        if (length > 0) {
            const char32_t c[1] = {code};
            out.append(QString::fromUcs4(c, 1));
            i += length;
        } else {
            // The table holds bytes 0x80..0xFF starting at index 0; with no table the byte is
            // taken as Latin-1.
            out.append(table ? QChar(table[p[i] - 0x80]) : QChar(p[i]));
            ++i;
        }
    }
    return out;
}

} // namespace ReportEngine
