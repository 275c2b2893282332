#pragma once

#include <QByteArrayView>
#include <QString>

namespace ReportEngine {

// The characters of bytes 0x80..0xFF of a single-byte Windows code page (874, 1250..1258), or
// nullptr for a page we do not know.
const char16_t* codePageTable(int codePage);

// The Windows code page of a font's charset number (178 Arabic → 1256, …); 0 and 1 (the system's
// ANSI page) and unknown numbers give fallbackCodePage.
int codePageForCharset(int charset, int fallbackCodePage);

// Decodes text that should be UTF-8 but may hold raw 8-bit bytes: valid UTF-8 sequences are
// decoded as such, every other byte through the single-byte code page.
QString decodeLenient(QByteArrayView bytes, int codePage);

} // namespace ReportEngine
