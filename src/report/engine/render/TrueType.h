#pragma once

// TrueType faces for embedding in PDF: the tables a face holds, the character each glyph shows,
// glyphs converted from faces without TrueType outlines, and the subset a document embeds.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace ReportEngine {

// Big-endian numbers of font tables.
quint16 u16(QByteArrayView data, qsizetype at);
qint16 s16(QByteArrayView data, qsizetype at);
quint32 u32(QByteArrayView data, qsizetype at);

// A glyph of a face without TrueType outlines as TrueType data, its left edge and advance
// (font units).
struct ConvertedGlyph
{
    QByteArray data;
    int xMin = 0;
    int advance = 0;
    int points = 0;
    int contours = 0;
};

ConvertedGlyph convertGlyph(const QRawFont& outlines, quint32 glyph);

// What a face holds for embedding: its tables and the character each glyph shows (the lowest
// code point the font's cmap maps to it, as Qt's own PDF writer chooses). A face without
// TrueType outlines (CFF, Type 1) gets tables made up from its metrics and TrueType glyphs
// converted from its outlines, each once per process.
struct FontFace
{
    QByteArray glyf, loca, head, hhea, maxp, hmtx;
    bool longLoca = false;
    bool converted = false;
    int glyphCount = 0;
    int hMetricCount = 0;
    int unitsPerEm = 1000;
    int weight = 400;
    bool italic = false;
    bool usable = false;
    QByteArray postscriptName;
    std::vector<char16_t> unicode;
    QHash<quint16, QString> texts; // glyphs that stand for more than one character
    QRawFont outlines; // at one pixel per font unit
    mutable std::mutex glyphsMutex;
    mutable QHash<quint32, ConvertedGlyph> convertedGlyphs;

    QByteArray glyph(int g) const
    {
        if (g < 0 || g >= glyphCount)
            return {};
        if (converted)
            return convertedGlyph(g).data;
        const quint32 start = longLoca ? u32(loca, g * 4) : u16(loca, g * 2) * 2u;
        const quint32 end = longLoca ? u32(loca, g * 4 + 4) : u16(loca, g * 2 + 2) * 2u;
        if (end <= start || end > quint32(glyf.size()))
            return {};
        return QByteArray::fromRawData(glyf.constData() + start, end - start);
    }
    ConvertedGlyph convertedGlyph(int g) const
    {
        const std::lock_guard lock(glyphsMutex);
        auto it = convertedGlyphs.constFind(quint32(g));
        if (it == convertedGlyphs.constEnd())
            it = convertedGlyphs.insert(quint32(g), convertGlyph(outlines, quint32(g)));
        return *it;
    }
    int advance(int g) const
    {
        if (converted)
            return convertedGlyph(g).advance;
        return u16(hmtx, std::min(g, hMetricCount - 1) * 4);
    }
    int leftBearing(int g) const
    {
        if (converted)
            return convertedGlyph(g).xMin;
        return g < hMetricCount ? s16(hmtx, g * 4 + 2)
                                : s16(hmtx, hMetricCount * 4 + (g - hMetricCount) * 2);
    }
};

// The face of a raw font, read once per process; "usable" tells whether it may be embedded.
std::shared_ptr<const FontFace> cachedFace(const QRawFont& raw);

// A face as one document uses it: glyphs numbered in order of first use (0 is .notdef).
struct DocumentFont
{
    std::shared_ptr<const FontFace> face;
    int object = 0;
    QHash<quint16, quint16> cidOf;
    std::vector<quint16> glyphOf {0};

    quint16 cid(quint16 glyph)
    {
        auto it = cidOf.constFind(glyph);
        if (it != cidOf.constEnd())
            return *it;
        const auto cid = quint16(glyphOf.size());
        glyphOf.push_back(glyph);
        cidOf.insert(glyph, cid);
        return cid;
    }
};

// The subset as a TrueType file whose glyph n is the document's CID n.
QByteArray subsetFont(const FontFace& face, std::vector<quint16> glyphs);

} // namespace ReportEngine
