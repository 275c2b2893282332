/*
 * Turns system fonts into TrueType data a PDF can embed as a subset. loadFace reads a face once,
 * per process, through cachedFace. For TrueType outlines it copies the tables. Otherwise it marks
 * the face as converted, sized in font units, and builds head and hhea from its metrics. It then
 * gives each glyph its text from the cmap and, failing that, from GSUB substitutions, so that text
 * copied from the PDF reads back. subsetFont writes a minimal sfnt of six tables in which glyph n
 * is the n-th requested glyph. It adds the parts of composite glyphs and strips all hinting
 * instructions.
 */
#include "render/TrueType.h"

#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace ReportEngine {

// Big-endian, as all sfnt data is. Any read that does not fit in data gives 0, so a truncated
// table reads as zeros instead of past its end.
quint16 u16(QByteArrayView data, qsizetype at)
{
    if (at < 0 || at + 2 > data.size())
        return 0;
    return quint16((uchar(data[at]) << 8) | uchar(data[at + 1]));
}

// The same two bytes read as a two's-complement value: 0xFFFF gives -1.
qint16 s16(QByteArrayView data, qsizetype at)
{
    return qint16(u16(data, at));
}

// Built from two u16 reads, so when only the first half fits, the result is that half shifted up.
quint32 u32(QByteArrayView data, qsizetype at)
{
    return (quint32(u16(data, at)) << 16) | u16(data, at + 2);
}

namespace {

// Overwrites two bytes in place. The caller must ensure that at + 1 lies within data.
void put16(QByteArray& data, qsizetype at, quint16 value)
{
    data[at] = char(value >> 8);
    data[at + 1] = char(value & 0xff);
}

void append16(QByteArray& data, quint16 value)
{
    data.append(char(value >> 8));
    data.append(char(value & 0xff));
}

void append32(QByteArray& data, quint32 value)
{
    append16(data, quint16(value >> 16));
    append16(data, quint16(value & 0xffff));
}

// Sums big-endian 32-bit words, padding the last with zero bytes, with unsigned wraparound as the
// format's table checksum requires.
quint32 tableChecksum(QByteArrayView data)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < data.size(); i += 4) {
        quint32 word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < data.size() ? uchar(data[i + k]) : 0);
        sum += word;
    }
    return sum;
}

} // namespace

// The outline of a glyph as a TrueType simple glyph: lines kept, each cubic curve split into
// quadratic ones until they stray less than half a font unit from it.
ConvertedGlyph convertGlyph(const QRawFont& outlines, quint32 glyph)
{
    struct Point
    {
        int x, y;
        bool onCurve;
    };
    // Points are already rounded to font units and y-flipped. Each contour opens with its move-to
    // point.
    std::vector<std::vector<Point>> contours;
    // loadFace sets converted faces to a pixel size equal to unitsPerEm, so path coordinates come
    // out in font units.
    const QPainterPath path = outlines.pathForGlyph(glyph);
    auto add = [&](const QPointF& p, bool onCurve) {
        // Font units grow upwards.
        contours.back().push_back({qRound(p.x()), qRound(-p.y()), onCurve});
    };
    // The end point of the last element, which is where the next curve starts.
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            contours.emplace_back();
            add(e, true);
        } else if (contours.empty()) {
            continue;
        } else if (e.isLineTo()) {
            add(e, true);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPointF p0 = current, c1 = e, c2 = path.elementAt(i + 1),
                          p3 = path.elementAt(i + 2);
            // The cubic's third-difference vector. Its length, times √3/36, bounds the error of a
            // single quadratic standing in for the cubic.
            const QPointF d = p3 - 3 * c2 + 3 * c1 - p0;
            const double error = std::sqrt(3.0) / 36 * std::hypot(d.x(), d.y());
            // The error falls with the cube of the number of pieces. Example: |d| = 100 gives an
            // error of about 4.81, and 4.81 / 0.5 = 9.62, whose cube root is about 2.13, so 3
            // pieces. The count is capped at 16.
            const int pieces = std::clamp(int(std::ceil(std::cbrt(error / 0.5))), 1, 16);
            for (int k = 0; k < pieces; ++k) {
                const double t0 = double(k) / pieces, t1 = double(k + 1) / pieces;
                auto at = [&](double t) {
                    const double u = 1 - t;
                    return u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2
                        + t * t * t * p3;
                };
                auto slope = [&](double t) {
                    const double u = 1 - t;
                    return 3 * u * u * (c1 - p0) + 6 * u * t * (c2 - c1) + 3 * t * t * (p3 - c2);
                };
                // The piece as a cubic (q0, q1, q2, q3), then its best single quadratic.
                const QPointF q0 = at(t0), q3 = at(t1);
                // Each piece's cubic control points come from the tangent at its ends, scaled by a
                // third of its parameter span.
                const double h = (t1 - t0) / 3;
                const QPointF q1 = q0 + h * slope(t0), q2 = q3 - h * slope(t1);
                // The quadratic control point is the average of the two points where the cubic's
                // end tangents would meet, which is exact when the cubic is a degree-raised
                // quadratic.
                add((3 * (q1 + q2) - (q0 + q3)) / 4, false);
                add(q3, true);
            }
            // Skips the curve's second control point and end point, which were consumed above.
            i += 2;
            current = p3;
            continue;
        }
        // Move-to and line-to points become the start of the next curve.
        current = e;
    }
    ConvertedGlyph out;
    const quint32 index = glyph;
    // The advance comes in pixels, which for a converted face equal font units.
    out.advance = qRound(outlines.advancesForGlyphIndexes(QList<quint32> {index}).value(0).x());
    std::vector<std::vector<Point>> kept;
    for (auto& c : contours) {
        // TrueType closes contours implicitly, so a last point repeating the first is removed.
        // Contours left with fewer than two points draw nothing and are dropped.
        if (c.size() > 1 && c.back().onCurve && c.back().x == c.front().x
            && c.back().y == c.front().y)
            c.pop_back();
        if (c.size() >= 2)
            kept.push_back(std::move(c));
    }
    // A glyph with no outline, such as a space, keeps empty data and only its advance.
    if (kept.empty())
        return out;
    int xMin = INT_MAX, yMin = INT_MAX, xMax = INT_MIN, yMax = INT_MIN;
    QByteArray endPoints, flags, xs, ys;
    int count = 0;
    int lastX = 0, lastY = 0;
    for (const auto& c : kept) {
        for (const Point& p : c) {
            xMin = std::min(xMin, p.x);
            xMax = std::max(xMax, p.x);
            yMin = std::min(yMin, p.y);
            yMax = std::max(yMax, p.y);
            // Flag bit 0x01 marks on-curve points. A zero delta uses only the "same" bit (0x10 for
            // x, 0x20 for y) and writes no byte.
            char flag = p.onCurve ? 0x01 : 0x00;
            const int dx = p.x - lastX, dy = p.y - lastY;
            if (dx == 0) {
                flag |= 0x10;
            } else if (std::abs(dx) < 256) {
                // Short deltas store their magnitude in one byte. The same bit then means
                // positive, so 0x12 is +dx and 0x02 is -dx.
                flag |= dx > 0 ? 0x12 : 0x02;
                xs.append(char(std::abs(dx)));
            } else {
                // Deltas of 256 or more, such as -300, are written as signed 16-bit values.
                append16(xs, quint16(qint16(dx)));
            }
            if (dy == 0) {
                flag |= 0x20;
            } else if (std::abs(dy) < 256) {
                flag |= dy > 0 ? 0x24 : 0x04;
                ys.append(char(std::abs(dy)));
            } else {
                append16(ys, quint16(qint16(dy)));
            }
            flags.append(flag);
            lastX = p.x;
            lastY = p.y;
        }
        count += int(c.size());
        // Each entry is the index of the contour's last point: contours of 4 and 3 points give 3
        // and 6.
        append16(endPoints, quint16(count - 1));
    }
    // The glyph header: contour count, then the bounding box as signed values.
    append16(out.data, quint16(kept.size()));
    append16(out.data, quint16(qint16(xMin)));
    append16(out.data, quint16(qint16(yMin)));
    append16(out.data, quint16(qint16(xMax)));
    append16(out.data, quint16(qint16(yMax)));
    out.data.append(endPoints);
    // An instruction length of 0, so the glyph carries no hinting.
    append16(out.data, 0);
    out.data.append(flags).append(xs).append(ys);
    out.xMin = xMin;
    out.points = count;
    out.contours = int(kept.size());
    return out;
}

namespace {

// Where a composite glyph names the glyphs it is built from, and where its parts end.
struct Composite
{
    std::vector<qsizetype> flagsAt;
    qsizetype end = 0;
};

// Returns nothing for simple glyphs, whose contour count is not negative, and for data shorter
// than the 10-byte header.
Composite composite(QByteArrayView data)
{
    Composite c;
    if (data.size() < 10 || s16(data, 0) >= 0)
        return c;
    // Components follow the glyph header, each one starting with flags, then a glyph index at +2.
    qsizetype at = 10;
    while (at + 4 <= data.size()) {
        const quint16 flags = u16(data, at);
        c.flagsAt.push_back(at);
        // Arguments take 4 bytes when flag 0x0001 (words) is set, else 2. Then comes an optional
        // scale of 2 bytes (0x0008), an x and y scale of 4 (0x0040) or a 2x2 matrix of 8 (0x0080).
        at += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008)
            at += 2;
        else if (flags & 0x0040)
            at += 4;
        else if (flags & 0x0080)
            at += 8;
        // 0x0020 means more components follow. Without it the list ends here.
        if (!(flags & 0x0020))
            break;
    }
    // end stops before any instructions that follow the last component, so copying up to end drops
    // them.
    c.end = std::min(at, data.size());
    return c;
}

// A glyph without its hinting instructions, its parts renumbered: the outlines alone, as
// QPdfWriter embeds them.
QByteArray plainGlyph(QByteArrayView data, const QHash<quint16, quint16>& newIndex)
{
    // Shorter data cannot hold a header and an instruction length, and yields an empty glyph.
    if (data.size() < 12)
        return {};
    const qint16 contours = s16(data, 0);
    if (contours >= 0) {
        // In a simple glyph the instruction length follows the header and one end-point entry per
        // contour.
        const qsizetype lengthAt = 10 + 2 * qsizetype(contours);
        const qsizetype rest = lengthAt + 2 + u16(data, lengthAt);
        // When the stated instructions run past the data, the glyph is kept unchanged rather than
        // cut.
        if (rest > data.size())
            return data.toByteArray();
        QByteArray out = data.first(lengthAt + 2).toByteArray();
        // The header and end points are kept, the length is set to 0, and everything after the
        // instructions is appended.
        put16(out, lengthAt, 0);
        out.append(data.sliced(rest));
        return out;
    }
    const Composite c = composite(data);
    QByteArray out = data.first(c.end).toByteArray();
    for (const qsizetype at : c.flagsAt) {
        // Clears the "we have instructions" flag to match the dropped instructions.
        put16(out, at, u16(out, at) & ~0x0100);
        // Parts are renumbered to their positions in the subset. A part that is missing from
        // newIndex becomes 0.
        put16(out, at + 2, newIndex.value(u16(out, at + 2)));
    }
    return out;
}

// The character of each glyph, from the whole Basic Multilingual Plane once per face: the
// lowest that the font's cmap maps to it, a private-use one only when no other is (Liberation
// maps its "fi" from U+F001 and U+FB01).
void mapCharacters(const QRawFont& raw, FontFace& face)
{
    // Code points below 0x20, and surrogates, stay as null characters, so they never map a glyph.
    std::vector<QChar> chars(0x10000);
    for (int uc = 0x20; uc < 0x10000; ++uc)
        chars[uc] = QChar::isSurrogate(uc) ? QChar() : QChar(uc);
    std::vector<quint32> glyphs(chars.size());
    int count = int(glyphs.size());
    if (!raw.glyphIndexesForChars(chars.data(), int(chars.size()), glyphs.data(), &count))
        return;
    // Two passes: the first maps ordinary code points, and the second gives private-use ones only
    // to glyphs still without a character. Ascending order plus the empty-slot check keeps the
    // lowest code point.
    for (const bool privateUse : { false, true }) {
        for (int uc = 0x20; uc < count; ++uc) {
            const quint32 g = glyphs[uc];
            // Glyph 0 is the missing glyph and never gets a character. Indexes at or beyond the
            // face's glyph count are ignored.
            if (g > 0 && g < face.unicode.size() && !face.unicode[g] && !QChar::isSurrogate(uc)
                && (uc >= 0xE000 && uc <= 0xF8FF) == privateUse)
                face.unicode[g] = char16_t(uc);
        }
    }
}

// The glyphs an OpenType coverage table lists, in coverage order.
std::vector<quint16> coverageGlyphs(QByteArrayView data, qsizetype at)
{
    std::vector<quint16> glyphs;
    const int format = u16(data, at);
    const int count = u16(data, at + 2);
    // Format 1 lists glyph ids. Format 2 lists 6-byte ranges (first, last, start index), which are
    // expanded here, with the total capped at 0x10000 ids.
    if (format == 1) {
        for (int i = 0; i < count && at + 6 + 2 * i <= data.size(); ++i)
            glyphs.push_back(u16(data, at + 4 + 2 * i));
    } else if (format == 2) {
        for (int i = 0; i < count && at + 10 + 6 * i <= data.size(); ++i) {
            const int first = u16(data, at + 4 + 6 * i), last = u16(data, at + 6 + 6 * i);
            for (int g = first; g <= last && glyphs.size() < 0x10000; ++g)
                glyphs.push_back(quint16(g));
        }
    }
    return glyphs;
}

// Substitutions of a 'GSUB' table, read backwards: which glyph a glyph replaces (single,
// multiple and alternate substitutions) and which glyphs a ligature joins.
struct Substitutions
{
    // The pair reads as (output glyph, input glyph), so the output can take the input's text.
    std::vector<std::pair<quint16, quint16>> replaced; // (glyph, glyph it replaces)
    // A ligature's first element is the ligature glyph, and the others are its components in
    // order.
    std::vector<std::vector<quint16>> ligatures; // ligature glyph, then its parts

    void read(QByteArrayView gsub)
    {
        // The lookup list offset is at byte 8 of the GSUB header. 0 means there are no lookups.
        const qsizetype list = u16(gsub, 8);
        const int lookups = list > 0 ? u16(gsub, list) : 0;
        for (int i = 0; i < lookups; ++i) {
            // Lookup offsets are relative to the lookup list, and subtable offsets to their
            // lookup.
            const qsizetype lookup = list + u16(gsub, list + 2 + 2 * i);
            const int type = u16(gsub, lookup);
            const int subtables = u16(gsub, lookup + 4);
            for (int k = 0; k < subtables; ++k) {
                qsizetype at = lookup + u16(gsub, lookup + 6 + 2 * k);
                int subtableType = type;
                // An extension subtable holds the real type at +2 and a 32-bit offset at +4,
                // relative to the extension itself.
                if (type == 7) { // an extension: the real subtable lies further off
                    subtableType = u16(gsub, at + 2);
                    at += u32(gsub, at + 4);
                }
                if (at < gsub.size())
                    readSubtable(gsub, at, subtableType);
            }
        }
    }

    void readSubtable(QByteArrayView gsub, qsizetype at, int type)
    {
        // Every subtable keeps its coverage offset at +2, and its entries follow coverage order.
        const std::vector<quint16> covered = coverageGlyphs(gsub, at + u16(gsub, at + 2));
        const int format = u16(gsub, at);
        // The entry count is limited to the coverage size, so covered[i] stays in range.
        const auto count = std::min<qsizetype>(u16(gsub, at + 4), qsizetype(covered.size()));
        if (type == 1 && format == 1) {
            // Format 1 adds a signed delta to each covered glyph. Example: delta 3 maps glyph 10
            // to 13, and the sum wraps within 16 bits.
            const qint16 delta = s16(gsub, at + 4);
            for (const quint16 g : covered)
                replaced.emplace_back(quint16(g + delta), g);
        } else if (type == 1 && format == 2) {
            for (qsizetype i = 0; i < count; ++i)
                replaced.emplace_back(u16(gsub, at + 6 + 2 * i), covered[size_t(i)]);
        } else if ((type == 2 || type == 3) && format == 1) {
            // A sequence's first glyph, or every alternate, stands for the glyph replaced.
            for (qsizetype i = 0; i < count; ++i) {
                const qsizetype set = at + u16(gsub, at + 6 + 2 * i);
                // For a multiple substitution only the first glyph of the sequence is taken; for
                // alternates, every glyph in the set.
                const int glyphs = type == 2 ? std::min(1, int(u16(gsub, set))) : u16(gsub, set);
                for (int n = 0; n < glyphs && set + 4 + 2 * n <= gsub.size(); ++n)
                    replaced.emplace_back(u16(gsub, set + 2 + 2 * n), covered[size_t(i)]);
            }
        } else if (type == 4 && format == 1) {
            for (qsizetype i = 0; i < count; ++i) {
                const qsizetype set = at + u16(gsub, at + 6 + 2 * i);
                const int n = u16(gsub, set);
                for (int k = 0; k < n && set + 4 + 2 * k <= gsub.size(); ++k) {
                    const qsizetype ligature = set + u16(gsub, set + 2 + 2 * k);
                    // The component count includes the covered first glyph, so only parts - 1
                    // further ids follow. Single-component entries are skipped.
                    const int parts = u16(gsub, ligature + 2);
                    if (parts < 2 || ligature + 4 + 2 * (parts - 1) > gsub.size())
                        continue;
                    // The covered glyph is the ligature's first component.
                    std::vector<quint16> glyphs { u16(gsub, ligature), covered[size_t(i)] };
                    for (int p = 1; p < parts; ++p)
                        glyphs.push_back(u16(gsub, ligature + 2 + 2 * p));
                    ligatures.push_back(std::move(glyphs));
                }
            }
        }
    }
};

// The presentation form Unicode has for a sequence of characters (a ligature, an Arabic
// lam-alef), as the fonts that map those forms in their cmap give it.
char16_t presentationForm(const QString& characters)
{
    // Built once: the NFKC form of each presentation character in these ranges that expands to
    // several characters, keyed back to the first such character. For example, "fi" maps to
    // U+FB01.
    static const QHash<QString, char16_t> forms = [] {
        QHash<QString, char16_t> table;
        const std::pair<char16_t, char16_t> ranges[]
            = { { 0xFB00, 0xFB4F }, { 0xFB50, 0xFDFF }, { 0xFE70, 0xFEFC } };
        for (const auto& [first, last] : ranges) {
            for (char16_t c = first; c <= last; ++c) {
                // Single-character results, such as width variants, are not sequences and are left
                // out.
                const QString plain = QString(QChar(c)).normalized(QString::NormalizationForm_KC);
                if (plain.size() > 1 && !table.contains(plain))
                    table.insert(plain, c);
            }
        }
        return table;
    }();
    return forms.value(characters, 0);
}

// Glyphs a face reaches only through its substitutions (the joining forms of Arabic letters in
// faces whose cmap leaves them out, ligatures, alternates) take the text of the glyphs they
// stand for, so that a PDF's text reads back.
void mapSubstitutes(QByteArrayView gsub, FontFace& face)
{
    // Data shorter than the header holds no lookup list.
    if (gsub.size() < 10)
        return;
    Substitutions substitutions;
    substitutions.read(gsub);
    // A glyph's text is its single character, if it has one, else any multi-character text already
    // given to it.
    auto text = [&face](quint16 g) {
        return g >= face.unicode.size() ? QString()
            : face.unicode[g]           ? QString(QChar(face.unicode[g]))
                                        : face.texts.value(g);
    };
    // Single characters go into the per-glyph slot, and longer texts into the texts hash.
    auto give = [&face](quint16 g, const QString& t) {
        if (t.size() == 1)
            face.unicode[g] = t.front().unicode();
        else
            face.texts.insert(g, t);
    };
    // Substitutes of substitutes: a few rounds.
    for (int round = 0; round < 4; ++round) {
        // A round that gives no new text ends the loop early. Four rounds reach substitutes that
        // are up to four steps away from a mapped glyph.
        bool changed = false;
        for (const auto& [glyph, from] : substitutions.replaced) {
            if (glyph > 0 && glyph < face.unicode.size() && text(glyph).isEmpty()) {
                if (const QString t = text(from); !t.isEmpty()) {
                    give(glyph, t);
                    changed = true;
                }
            }
        }
        // A ligature gets text only when every component has text.
        for (const std::vector<quint16>& ligature : substitutions.ligatures) {
            const quint16 glyph = ligature.front();
            if (glyph == 0 || glyph >= face.unicode.size() || !text(glyph).isEmpty())
                continue;
            QString joined;
            for (size_t p = 1; p < ligature.size(); ++p) {
                const QString t = text(ligature[p]);
                if (t.isEmpty()) {
                    joined.clear();
                    break;
                }
                joined += t;
            }
            if (joined.isEmpty())
                continue;
            // Example: a ligature of glyphs for "f" and "i" gets the single character U+FB01. An
            // "ffx" with no presentation form keeps the three-letter string.
            const char16_t form = presentationForm(joined);
            give(glyph, form ? QString(QChar(form)) : joined);
            changed = true;
        }
        if (!changed)
            break;
    }
}

// 'head' and 'hhea' as TrueType keeps them, from the metrics of a face that has none.
void makeMetricTables(FontFace& face)
{
    // QRawFont reports the descent as a positive distance, so it is negated where the tables want
    // a coordinate below the baseline.
    const int ascent = qRound(face.outlines.ascent());
    const int descent = qRound(face.outlines.descent());
    // Zero-filled to the sizes TrueType defines. The fields set below carry the version, the
    // unitsPerEm, and a bounding box spanning the em from descent to ascent.
    face.head = QByteArray(54, '\0');
    put16(face.head, 0, 1);
    put16(face.head, 4, 1);
    put16(face.head, 12, 0x5F0F);
    put16(face.head, 14, 0x3CF5);
    put16(face.head, 16, 0x000B);
    put16(face.head, 18, quint16(face.unitsPerEm));
    // Signed values are cast through qint16, so a negative value is stored in two's complement.
    put16(face.head, 38, quint16(qint16(-descent)));
    put16(face.head, 40, quint16(face.unitsPerEm));
    put16(face.head, 42, quint16(ascent));
    put16(face.head, 46, 8);
    put16(face.head, 48, 2);
    face.hhea = QByteArray(36, '\0');
    put16(face.hhea, 0, 1);
    put16(face.hhea, 4, quint16(ascent));
    put16(face.hhea, 6, quint16(qint16(-descent)));
    put16(face.hhea, 10, quint16(face.unitsPerEm));
    // numberOfHMetrics at 34 is left at 0 here, and subsetFont sets it.
    put16(face.hhea, 18, 1);
}

// The family a font's 'name' table gives (name 1, Windows Unicode or Macintosh Roman). Not
// QRawFont::familyName(): for some fallback faces Qt knows no family and that reads past an
// empty list.
QString familyName(const QRawFont& raw)
{
    // Record layout: a count at 2 and a string-storage offset at 4, then 12-byte records. Each
    // record holds a platform, an encoding and a language, then the name id at +6, a length at +8
    // and an offset at +10.
    const QByteArray name = raw.fontTable("name");
    if (name.size() < 6)
        return {};
    const int count = u16(name, 2);
    const int strings = u16(name, 4);
    // The loop stops at a record that would run past the table, and skips records whose string
    // does not fit.
    for (int i = 0; i < count && 6 + (i + 1) * 12 <= name.size(); ++i) {
        const int at = 6 + i * 12;
        const int platform = u16(name, at);
        const int length = u16(name, at + 8);
        const int offset = strings + u16(name, at + 10);
        if (u16(name, at + 6) != 1 || offset + length > name.size())
            continue;
        const QByteArray bytes = name.mid(offset, length);
        // Unicode and Windows strings are UTF-16BE, read two bytes at a time. Macintosh strings
        // are read as Latin-1.
        if (platform == 3 || platform == 0) {
            QString family;
            for (int k = 0; k + 1 < bytes.size(); k += 2)
                family.append(QChar(u16(bytes, k)));
            return family;
        }
        if (platform == 1)
            return QString::fromLatin1(bytes);
    }
    return {};
}

// The face is returned even when its tables are incomplete. The early returns leave usable, the
// weight, the names and the character map unset.
std::shared_ptr<const FontFace> loadFace(const QRawFont& raw)
{
    auto face = std::make_shared<FontFace>();
    face->glyf = raw.fontTable("glyf");
    const QByteArray os2 = raw.fontTable("OS/2");
    // A face without 'glyf' (CFF or Type 1 outlines) is converted glyph by glyph with
    // convertGlyph.
    face->converted = face->glyf.isEmpty();
    if (face->converted) {
        // The size is kept at 16 or more, so a font that reports 0 units per em still has a scale.
        face->unitsPerEm = std::max(16, qRound(raw.unitsPerEm()));
        face->outlines = raw;
        // At this pixel size, paths and advances come out in font units.
        face->outlines.setPixelSize(face->unitsPerEm);
        makeMetricTables(*face);
        // QRawFont gives no glyph count here, so the maximum 16-bit count is used. Each glyph has
        // its own metrics, so a single shared metric entry is enough.
        face->glyphCount = 0xFFFF;
        face->hMetricCount = 1;
    } else {
        face->loca = raw.fontTable("loca");
        face->head = raw.fontTable("head");
        face->hhea = raw.fontTable("hhea");
        face->maxp = raw.fontTable("maxp");
        face->hmtx = raw.fontTable("hmtx");
        // Sizes of the fields read below: head up to indexToLocFormat at 50, hhea up to
        // numberOfHMetrics at 34, and maxp up to numGlyphs at 4.
        if (face->head.size() < 54 || face->hhea.size() < 36 || face->maxp.size() < 6)
            return face;
        face->longLoca = s16(face->head, 50) == 1;
        face->glyphCount = u16(face->maxp, 4);
        face->hMetricCount = u16(face->hhea, 34);
        face->unitsPerEm = std::max(16, int(u16(face->head, 18)));
        // loca must hold glyphCount + 1 offsets, of 4 or 2 bytes each: 100 glyphs in short format
        // need 202 bytes.
        if (face->glyphCount == 0 || face->hMetricCount == 0
            || face->loca.size() < (face->glyphCount + 1) * (face->longLoca ? 4 : 2)
            || face->hmtx.size() < face->hMetricCount * 4)
            return face;
    }
    // Restricted-licence and bitmap-only fonts may not be embedded.
    const quint16 fsType = os2.size() >= 10 ? u16(os2, 8) : 0;
    // Example: fsType 0x0002 (restricted licence) or any value with 0x0200 (bitmap only) is
    // unusable. 0x0004 or 0x0008 is usable, and so is 0 or a missing OS/2 table.
    face->usable = (fsType & 0x000E) != 0x0002 && !(fsType & 0x0200);
    const QString style = raw.styleName();
    static const QRegularExpression kBold(QStringLiteral("Bold|Black|Heavy|Demi|Semi"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kItalic(QStringLiteral("Italic|Oblique"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The OS/2 weight class and italic bit are preferred. Without them the style name decides:
    // "Semibold" gives 700 and anything else 400.
    face->weight = os2.size() >= 6 ? u16(os2, 4) : kBold.match(style).hasMatch() ? 700 : 400;
    face->italic = os2.size() >= 64 ? (u16(os2, 62) & 1) != 0 : kItalic.match(style).hasMatch();
    // Keeps ASCII letters, digits and hyphens: family "Sans Serif" and style "Bold Italic" give
    // "SansSerif-BoldItalic".
    for (const QChar c : familyName(raw) + QLatin1Char('-') + style) {
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-')))
            face->postscriptName.append(char(c.unicode()));
    }
    // The character map needs one zeroed slot per glyph before it is filled.
    face->unicode.assign(face->glyphCount, 0);
    mapCharacters(raw, *face);
    mapSubstitutes(raw.fontTable("GSUB"), *face);
    return face;
}

} // namespace

// Faces seen by any document of this process, by family, style and 'head' table; a handful of
// fonts in practice, dropped all at once past a bound.
std::shared_ptr<const FontFace> cachedFace(const QRawFont& raw)
{
    // The lock guards this cache, which any thread may fill.
    static std::mutex mutex;
    static QHash<QByteArray, std::shared_ptr<const FontFace>> faces;
    // At this size the whole cache is emptied before the next insertion. Faces already handed out
    // stay alive through their shared pointers.
    constexpr qsizetype kMaxFaces = 32;
    // Family, style and the 'head' table tell faces apart. An empty 'head' leaves the key ending
    // in '\n', which triggers the branch below.
    QByteArray key = familyName(raw).toUtf8() + '\n' + raw.styleName().toUtf8() + '\n'
        + raw.fontTable("head");
    // Faces without tables (Type 1) are told apart by their glyphs' advances, in thousandths of
    // an em: a face used at several sizes is one face, with one subset in a document.
    if (key.endsWith('\n') && raw.pixelSize() > 0) {
        for (const QPointF& advance : raw.advancesForGlyphIndexes(
                 raw.glyphIndexesForString(QStringLiteral("AaBbMmWwIi0.")))) {
            // Advances are made independent of pixel size: 6.5 px at 12 px gives 542, the same as
            // 13 px at 24 px.
            key += '\n' + QByteArray::number(qRound(advance.x() * 1000 / raw.pixelSize()));
        }
    }
    // The key is built without the lock. Loading happens under it, so each key is loaded once.
    const std::lock_guard lock(mutex);
    auto it = faces.constFind(key);
    if (it != faces.constEnd())
        return *it;
    if (faces.size() >= kMaxFaces)
        faces.clear();
    auto face = loadFace(raw);
    faces.insert(key, face);
    return face;
}

// The subset as a TrueType file whose glyph n is the document's CID n, composites' parts added
// at the end; no hinting, as the glyphs are drawn at any scale.
QByteArray subsetFont(const FontFace& face, std::vector<quint16> glyphs)
{
    // Each requested glyph's new index is its position, which is the document's CID.
    QHash<quint16, quint16> newIndex;
    for (size_t i = 0; i < glyphs.size(); ++i)
        newIndex.insert(glyphs[i], quint16(i));
    // The bound is re-read as parts are appended, so parts of parts are added too. The loop stops
    // before the count reaches 0xFFFF.
    for (size_t i = 0; i < glyphs.size() && glyphs.size() < 0xFFFF; ++i) {
        const QByteArray data = face.glyph(glyphs[i]);
        for (const qsizetype at : composite(data).flagsAt) {
            const quint16 part = u16(data, at + 2);
            if (!newIndex.contains(part)) {
                newIndex.insert(part, quint16(glyphs.size()));
                glyphs.push_back(part);
            }
        }
    }
    // This includes the appended parts. hmtx, maxp and hhea are all sized by this count.
    const int count = int(glyphs.size());
    QByteArray glyf, loca, hmtx;
    for (const quint16 g : glyphs) {
        // loca is written in long format (4-byte offsets), matching indexToLocFormat 1 set below.
        append32(loca, quint32(glyf.size()));
        append16(hmtx, quint16(face.advance(g)));
        append16(hmtx, quint16(face.leftBearing(g)));
        glyf.append(plainGlyph(face.glyph(g), newIndex));
        // Each glyph starts on a 4-byte boundary, and the long loca offsets point there.
        while (glyf.size() % 4)
            glyf.append('\0');
    }
    append32(loca, quint32(glyf.size()));
    // Copies of the face's tables, patched for the subset.
    QByteArray head = face.head, hhea = face.hhea, maxp = face.maxp;
    // The checksum adjustment must be zero while the file's checksum is summed, and is filled in
    // at the end.
    put16(head, 8, 0);
    put16(head, 10, 0);
    put16(head, 50, 1);
    // Every glyph gets a full advance and bearing pair, so the count of long metrics equals the
    // glyph count.
    put16(hhea, 34, quint16(count));
    // Kept TrueType faces keep their own 'maxp', with the original maxima, and only the glyph
    // count changes.
    if (face.converted) {
        // TrueType needs 'maxp' version 1.0, with the outline maxima.
        int points = 0, contours = 0;
        for (const quint16 g : glyphs) {
            const ConvertedGlyph c = face.convertedGlyph(g);
            points = std::max(points, c.points);
            contours = std::max(contours, c.contours);
        }
        maxp = QByteArray(32, '\0');
        put16(maxp, 0, 1);
        put16(maxp, 6, quint16(points));
        put16(maxp, 8, quint16(contours));
        put16(maxp, 14, 2);
    }
    // numGlyphs, at byte 4 in every 'maxp' version.
    put16(maxp, 4, quint16(count));

    struct Table
    {
        const char* tag;
        const QByteArray* data;
    };
    // Sorted by tag, as the table directory must be.
    const std::array<Table, 6> tables {{{"glyf", &glyf},
                                        {"head", &head},
                                        {"hhea", &hhea},
                                        {"hmtx", &hmtx},
                                        {"loca", &loca},
                                        {"maxp", &maxp}}};
    const auto n = quint16(tables.size());
    // The largest power of two no greater than the table count, and its log2. With 6 tables that
    // is 4 and 2, so searchRange is 64, entrySelector 2 and rangeShift 96 - 64 = 32.
    quint16 power = 1, log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    out.reserve(12 + 16 * n + glyf.size() + loca.size() + hmtx.size() + 4096);
    // The sfnt version for TrueType outlines.
    append32(out, 0x00010000);
    append16(out, n);
    append16(out, power * 16);
    append16(out, log2);
    append16(out, n * 16 - power * 16);
    // Table data starts after the 12-byte header and the 16-byte directory records.
    quint32 offset = 12 + 16 * n;
    qsizetype headAt = 0;
    for (const Table& t : tables) {
        out.append(t.tag, 4);
        append32(out, tableChecksum(*t.data));
        append32(out, offset);
        append32(out, quint32(t.data->size()));
        // Lengths are stored unpadded, but each offset advances by the padded length.
        offset += (t.data->size() + 3) & ~3;
    }
    for (const Table& t : tables) {
        // The position of 'head' is noted, so its checksum adjustment can be patched after the
        // whole file is summed.
        if (t.data == &head)
            headAt = out.size();
        out.append(*t.data);
        while (out.size() % 4)
            out.append('\0');
    }
    // The checksum adjustment is set so that the whole file sums to the constant the TrueType
    // format prescribes. The 'head' table's own directory checksum was taken with the field at
    // zero, as the format requires.
    const quint32 adjustment = 0xB1B0AFBA - tableChecksum(out);
    put16(out, headAt + 8, quint16(adjustment >> 16));
    put16(out, headAt + 10, quint16(adjustment & 0xffff));
    return out;
}

} // namespace ReportEngine
