#include "render/PdfDocument.h"

#include <QDateTime>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace ReportEngine {

namespace {

constexpr auto kEngineType = QPaintEngine::Type(QPaintEngine::User + 42);
constexpr double kPtPerPx = 72.0 / 96.0;

quint16 u16(QByteArrayView data, qsizetype at)
{
    if (at < 0 || at + 2 > data.size())
        return 0;
    return quint16((uchar(data[at]) << 8) | uchar(data[at + 1]));
}

qint16 s16(QByteArrayView data, qsizetype at)
{
    return qint16(u16(data, at));
}

quint32 u32(QByteArrayView data, qsizetype at)
{
    return (quint32(u16(data, at)) << 16) | u16(data, at + 2);
}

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

// A PDF number: up to three decimals, then a space. PDF has no infinities or NaN, and a template
// may place an object at any distance: what lies further off than a billion units is drawn at
// that distance, which the fixed-point form below still holds.
void appendNumber(QByteArray& out, double value)
{
    constexpr double kFarthest = 1e9;
    value = std::isnan(value) ? 0 : std::clamp(value, -kFarthest, kFarthest);
    qint64 scaled = qRound64(value * 1000);
    if (scaled < 0) {
        out.append('-');
        scaled = -scaled;
    }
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
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[4] = {kDigits[value >> 12], kDigits[(value >> 8) & 15],
                          kDigits[(value >> 4) & 15], kDigits[value & 15]};
    out.append(text, 4);
}

// Content and object text written with <<.
struct Stream
{
    explicit Stream(QByteArray& out)
        : out(out)
    {
    }
    QByteArray& out;
    Stream& operator<<(double value)
    {
        appendNumber(out, value);
        return *this;
    }
    Stream& operator<<(int value)
    {
        out.append(QByteArray::number(value)).append(' ');
        return *this;
    }
    Stream& operator<<(const char* text)
    {
        out.append(text);
        return *this;
    }
    Stream& operator<<(const QByteArray& text)
    {
        out.append(text);
        return *this;
    }
};

QByteArray deflated(const QByteArray& data)
{
    // qCompress puts the length in front of the zlib stream. The fastest level: a ticket grows
    // by about 7 % and takes a quarter less time to write than at zlib's default.
    return qCompress(data, 1).mid(4);
}

QByteArray textString(const QString& text)
{
    QByteArray out("<FEFF");
    for (const QChar c : text)
        appendHex4(out, c.unicode());
    out.append('>');
    return out;
}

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

// The outline of a glyph as a TrueType simple glyph: lines kept, each cubic curve split into
// quadratic ones until they stray less than half a font unit from it.
ConvertedGlyph convertGlyph(const QRawFont& outlines, quint32 glyph)
{
    struct Point
    {
        int x, y;
        bool onCurve;
    };
    std::vector<std::vector<Point>> contours;
    const QPainterPath path = outlines.pathForGlyph(glyph);
    auto add = [&](const QPointF& p, bool onCurve) {
        // Font units grow upwards.
        contours.back().push_back({qRound(p.x()), qRound(-p.y()), onCurve});
    };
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
            const QPointF d = p3 - 3 * c2 + 3 * c1 - p0;
            const double error = std::sqrt(3.0) / 36 * std::hypot(d.x(), d.y());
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
                const double h = (t1 - t0) / 3;
                const QPointF q1 = q0 + h * slope(t0), q2 = q3 - h * slope(t1);
                add((3 * (q1 + q2) - (q0 + q3)) / 4, false);
                add(q3, true);
            }
            i += 2;
            current = p3;
            continue;
        }
        current = e;
    }
    ConvertedGlyph out;
    const quint32 index = glyph;
    out.advance = qRound(outlines.advancesForGlyphIndexes(QList<quint32> {index}).value(0).x());
    std::vector<std::vector<Point>> kept;
    for (auto& c : contours) {
        if (c.size() > 1 && c.back().onCurve && c.back().x == c.front().x
            && c.back().y == c.front().y)
            c.pop_back();
        if (c.size() >= 2)
            kept.push_back(std::move(c));
    }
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
            char flag = p.onCurve ? 0x01 : 0x00;
            const int dx = p.x - lastX, dy = p.y - lastY;
            if (dx == 0) {
                flag |= 0x10;
            } else if (std::abs(dx) < 256) {
                flag |= dx > 0 ? 0x12 : 0x02;
                xs.append(char(std::abs(dx)));
            } else {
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
        append16(endPoints, quint16(count - 1));
    }
    append16(out.data, quint16(kept.size()));
    append16(out.data, quint16(qint16(xMin)));
    append16(out.data, quint16(qint16(yMin)));
    append16(out.data, quint16(qint16(xMax)));
    append16(out.data, quint16(qint16(yMax)));
    out.data.append(endPoints);
    append16(out.data, 0);
    out.data.append(flags).append(xs).append(ys);
    out.xMin = xMin;
    out.points = count;
    out.contours = int(kept.size());
    return out;
}

// Where a composite glyph names the glyphs it is built from, and where its parts end.
struct Composite
{
    std::vector<qsizetype> flagsAt;
    qsizetype end = 0;
};

Composite composite(QByteArrayView data)
{
    Composite c;
    if (data.size() < 10 || s16(data, 0) >= 0)
        return c;
    qsizetype at = 10;
    while (at + 4 <= data.size()) {
        const quint16 flags = u16(data, at);
        c.flagsAt.push_back(at);
        at += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008)
            at += 2;
        else if (flags & 0x0040)
            at += 4;
        else if (flags & 0x0080)
            at += 8;
        if (!(flags & 0x0020))
            break;
    }
    c.end = std::min(at, data.size());
    return c;
}

// A glyph without its hinting instructions, its parts renumbered: the outlines alone, as
// QPdfWriter embeds them.
QByteArray plainGlyph(QByteArrayView data, const QHash<quint16, quint16>& newIndex)
{
    if (data.size() < 12)
        return {};
    const qint16 contours = s16(data, 0);
    if (contours >= 0) {
        const qsizetype lengthAt = 10 + 2 * qsizetype(contours);
        const qsizetype rest = lengthAt + 2 + u16(data, lengthAt);
        if (rest > data.size())
            return data.toByteArray();
        QByteArray out = data.first(lengthAt + 2).toByteArray();
        put16(out, lengthAt, 0);
        out.append(data.sliced(rest));
        return out;
    }
    const Composite c = composite(data);
    QByteArray out = data.first(c.end).toByteArray();
    for (const qsizetype at : c.flagsAt) {
        put16(out, at, u16(out, at) & ~0x0100);
        put16(out, at + 2, newIndex.value(u16(out, at + 2)));
    }
    return out;
}

// The character of each glyph, from the whole Basic Multilingual Plane once per face: the
// lowest that the font's cmap maps to it, a private-use one only when no other is (Liberation
// maps its "fi" from U+F001 and U+FB01).
void mapCharacters(const QRawFont& raw, FontFace& face)
{
    std::vector<QChar> chars(0x10000);
    for (int uc = 0x20; uc < 0x10000; ++uc)
        chars[uc] = QChar::isSurrogate(uc) ? QChar() : QChar(uc);
    std::vector<quint32> glyphs(chars.size());
    int count = int(glyphs.size());
    if (!raw.glyphIndexesForChars(chars.data(), int(chars.size()), glyphs.data(), &count))
        return;
    for (const bool privateUse : { false, true }) {
        for (int uc = 0x20; uc < count; ++uc) {
            const quint32 g = glyphs[uc];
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
    std::vector<std::pair<quint16, quint16>> replaced; // (glyph, glyph it replaces)
    std::vector<std::vector<quint16>> ligatures; // ligature glyph, then its parts

    void read(QByteArrayView gsub)
    {
        const qsizetype list = u16(gsub, 8);
        const int lookups = list > 0 ? u16(gsub, list) : 0;
        for (int i = 0; i < lookups; ++i) {
            const qsizetype lookup = list + u16(gsub, list + 2 + 2 * i);
            const int type = u16(gsub, lookup);
            const int subtables = u16(gsub, lookup + 4);
            for (int k = 0; k < subtables; ++k) {
                qsizetype at = lookup + u16(gsub, lookup + 6 + 2 * k);
                int subtableType = type;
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
        const std::vector<quint16> covered = coverageGlyphs(gsub, at + u16(gsub, at + 2));
        const int format = u16(gsub, at);
        const auto count = std::min<qsizetype>(u16(gsub, at + 4), qsizetype(covered.size()));
        if (type == 1 && format == 1) {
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
                    const int parts = u16(gsub, ligature + 2);
                    if (parts < 2 || ligature + 4 + 2 * (parts - 1) > gsub.size())
                        continue;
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
    static const QHash<QString, char16_t> forms = [] {
        QHash<QString, char16_t> table;
        const std::pair<char16_t, char16_t> ranges[]
            = { { 0xFB00, 0xFB4F }, { 0xFB50, 0xFDFF }, { 0xFE70, 0xFEFC } };
        for (const auto& [first, last] : ranges) {
            for (char16_t c = first; c <= last; ++c) {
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
    if (gsub.size() < 10)
        return;
    Substitutions substitutions;
    substitutions.read(gsub);
    auto text = [&face](quint16 g) {
        return g >= face.unicode.size() ? QString()
            : face.unicode[g]           ? QString(QChar(face.unicode[g]))
                                        : face.texts.value(g);
    };
    auto give = [&face](quint16 g, const QString& t) {
        if (t.size() == 1)
            face.unicode[g] = t.front().unicode();
        else
            face.texts.insert(g, t);
    };
    // Substitutes of substitutes: a few rounds.
    for (int round = 0; round < 4; ++round) {
        bool changed = false;
        for (const auto& [glyph, from] : substitutions.replaced) {
            if (glyph > 0 && glyph < face.unicode.size() && text(glyph).isEmpty()) {
                if (const QString t = text(from); !t.isEmpty()) {
                    give(glyph, t);
                    changed = true;
                }
            }
        }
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
    const int ascent = qRound(face.outlines.ascent());
    const int descent = qRound(face.outlines.descent());
    face.head = QByteArray(54, '\0');
    put16(face.head, 0, 1);
    put16(face.head, 4, 1);
    put16(face.head, 12, 0x5F0F);
    put16(face.head, 14, 0x3CF5);
    put16(face.head, 16, 0x000B);
    put16(face.head, 18, quint16(face.unitsPerEm));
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
    put16(face.hhea, 18, 1);
}

// The family a font's 'name' table gives (name 1, Windows Unicode or Macintosh Roman). Not
// QRawFont::familyName(): for some fallback faces Qt knows no family and that reads past an
// empty list.
QString familyName(const QRawFont& raw)
{
    const QByteArray name = raw.fontTable("name");
    if (name.size() < 6)
        return {};
    const int count = u16(name, 2);
    const int strings = u16(name, 4);
    for (int i = 0; i < count && 6 + (i + 1) * 12 <= name.size(); ++i) {
        const int at = 6 + i * 12;
        const int platform = u16(name, at);
        const int length = u16(name, at + 8);
        const int offset = strings + u16(name, at + 10);
        if (u16(name, at + 6) != 1 || offset + length > name.size())
            continue;
        const QByteArray bytes = name.mid(offset, length);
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

std::shared_ptr<const FontFace> loadFace(const QRawFont& raw)
{
    auto face = std::make_shared<FontFace>();
    face->glyf = raw.fontTable("glyf");
    const QByteArray os2 = raw.fontTable("OS/2");
    face->converted = face->glyf.isEmpty();
    if (face->converted) {
        face->unitsPerEm = std::max(16, qRound(raw.unitsPerEm()));
        face->outlines = raw;
        face->outlines.setPixelSize(face->unitsPerEm);
        makeMetricTables(*face);
        face->glyphCount = 0xFFFF;
        face->hMetricCount = 1;
    } else {
        face->loca = raw.fontTable("loca");
        face->head = raw.fontTable("head");
        face->hhea = raw.fontTable("hhea");
        face->maxp = raw.fontTable("maxp");
        face->hmtx = raw.fontTable("hmtx");
        if (face->head.size() < 54 || face->hhea.size() < 36 || face->maxp.size() < 6)
            return face;
        face->longLoca = s16(face->head, 50) == 1;
        face->glyphCount = u16(face->maxp, 4);
        face->hMetricCount = u16(face->hhea, 34);
        face->unitsPerEm = std::max(16, int(u16(face->head, 18)));
        if (face->glyphCount == 0 || face->hMetricCount == 0
            || face->loca.size() < (face->glyphCount + 1) * (face->longLoca ? 4 : 2)
            || face->hmtx.size() < face->hMetricCount * 4)
            return face;
    }
    // Restricted-licence and bitmap-only fonts may not be embedded.
    const quint16 fsType = os2.size() >= 10 ? u16(os2, 8) : 0;
    face->usable = (fsType & 0x000E) != 0x0002 && !(fsType & 0x0200);
    const QString style = raw.styleName();
    static const QRegularExpression kBold(QStringLiteral("Bold|Black|Heavy|Demi|Semi"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kItalic(QStringLiteral("Italic|Oblique"),
                                            QRegularExpression::CaseInsensitiveOption);
    face->weight = os2.size() >= 6 ? u16(os2, 4) : kBold.match(style).hasMatch() ? 700 : 400;
    face->italic = os2.size() >= 64 ? (u16(os2, 62) & 1) != 0 : kItalic.match(style).hasMatch();
    for (const QChar c : familyName(raw) + QLatin1Char('-') + style) {
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-')))
            face->postscriptName.append(char(c.unicode()));
    }
    face->unicode.assign(face->glyphCount, 0);
    mapCharacters(raw, *face);
    mapSubstitutes(raw.fontTable("GSUB"), *face);
    return face;
}

// Faces seen by any document of this process, by family, style and 'head' table; a handful of
// fonts in practice, dropped all at once past a bound.
std::shared_ptr<const FontFace> cachedFace(const QRawFont& raw)
{
    static std::mutex mutex;
    static QHash<QByteArray, std::shared_ptr<const FontFace>> faces;
    constexpr qsizetype kMaxFaces = 32;
    QByteArray key = familyName(raw).toUtf8() + '\n' + raw.styleName().toUtf8() + '\n'
        + raw.fontTable("head");
    // Faces without tables (Type 1) are told apart by their glyphs' advances, in thousandths of
    // an em: a face used at several sizes is one face, with one subset in a document.
    if (key.endsWith('\n') && raw.pixelSize() > 0) {
        for (const QPointF& advance : raw.advancesForGlyphIndexes(
                 raw.glyphIndexesForString(QStringLiteral("AaBbMmWwIi0.")))) {
            key += '\n' + QByteArray::number(qRound(advance.x() * 1000 / raw.pixelSize()));
        }
    }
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

// The subset as a TrueType file whose glyph n is the document's CID n, composites' parts added
// at the end; no hinting, as the glyphs are drawn at any scale.
QByteArray subsetFont(const FontFace& face, std::vector<quint16> glyphs)
{
    QHash<quint16, quint16> newIndex;
    for (size_t i = 0; i < glyphs.size(); ++i)
        newIndex.insert(glyphs[i], quint16(i));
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
    const int count = int(glyphs.size());
    QByteArray glyf, loca, hmtx;
    for (const quint16 g : glyphs) {
        append32(loca, quint32(glyf.size()));
        append16(hmtx, quint16(face.advance(g)));
        append16(hmtx, quint16(face.leftBearing(g)));
        glyf.append(plainGlyph(face.glyph(g), newIndex));
        while (glyf.size() % 4)
            glyf.append('\0');
    }
    append32(loca, quint32(glyf.size()));
    QByteArray head = face.head, hhea = face.hhea, maxp = face.maxp;
    put16(head, 8, 0);
    put16(head, 10, 0);
    put16(head, 50, 1);
    put16(hhea, 34, quint16(count));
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
    quint16 power = 1, log2 = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    out.reserve(12 + 16 * n + glyf.size() + loca.size() + hmtx.size() + 4096);
    append32(out, 0x00010000);
    append16(out, n);
    append16(out, power * 16);
    append16(out, log2);
    append16(out, n * 16 - power * 16);
    quint32 offset = 12 + 16 * n;
    qsizetype headAt = 0;
    for (const Table& t : tables) {
        out.append(t.tag, 4);
        append32(out, tableChecksum(*t.data));
        append32(out, offset);
        append32(out, quint32(t.data->size()));
        offset += (t.data->size() + 3) & ~3;
    }
    for (const Table& t : tables) {
        if (t.data == &head)
            headAt = out.size();
        out.append(*t.data);
        while (out.size() % 4)
            out.append('\0');
    }
    const quint32 adjustment = 0xB1B0AFBA - tableChecksum(out);
    put16(out, headAt + 8, quint16(adjustment >> 16));
    put16(out, headAt + 10, quint16(adjustment & 0xffff));
    return out;
}

// The rectangle a path outlines when it is one with upright sides, as each memo's clip is: a
// PDF states it in a fifth of the bytes.
std::optional<QRectF> rectangleOf(const QPainterPath& path)
{
    if (path.elementCount() != 5 || !path.elementAt(0).isMoveTo())
        return std::nullopt;
    QPointF p[5];
    for (int i = 0; i < 5; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (i > 0 && !e.isLineTo())
            return std::nullopt;
        p[i] = e;
    }
    const bool across = p[0].y() == p[1].y() && p[1].x() == p[2].x() && p[2].y() == p[3].y()
        && p[3].x() == p[0].x();
    const bool down = p[0].x() == p[1].x() && p[1].y() == p[2].y() && p[2].x() == p[3].x()
        && p[3].y() == p[0].y();
    if (p[4] != p[0] || !(across || down))
        return std::nullopt;
    return QRectF(p[0], p[2]).normalized();
}

} // namespace

// The paint engine behind PdfDocument: objects are kept in memory and joined with their cross
// reference table when painting ends.
class PdfEngine : public QPaintEngine
{
public:
    PdfEngine(const QSizeF& firstPage, const QString& title, const QString& creator)
        : QPaintEngine(AllFeatures)
        , m_pageSize(firstPage)
        , m_title(title)
        , m_creator(creator)
    {
        m_objects.resize(4); // catalog, page tree, information, shared resources
        m_content.reserve(64 * 1024);
    }

    bool begin(QPaintDevice*) override
    {
        startPage();
        return true;
    }
    bool end() override
    {
        finishPage();
        finishDocument();
        return true;
    }
    Type type() const override { return kEngineType; }

    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;

    void newPage(const QSizeF& size)
    {
        finishPage();
        m_pageSize = size;
        startPage();
    }
    void setPendingRun(const QGlyphRun* run, const QPointF& position)
    {
        m_pendingRun = run;
        m_pendingPosition = position;
    }

    QSizeF m_pageSize;
    QByteArray m_document;
    bool m_unsupported = false;

private:
    int allocate()
    {
        m_objects.emplace_back();
        return int(m_objects.size());
    }
    void setObject(int id, QByteArray body) { m_objects[size_t(id - 1)] = std::move(body); }
    QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data, bool compress)
    {
        const QByteArray bytes = compress ? deflated(data) : data;
        QByteArray out;
        out.reserve(bytes.size() + dictionary.size() + 64);
        out.append("<<")
            .append(dictionary)
            .append(" /Length ")
            .append(QByteArray::number(bytes.size()));
        if (compress)
            out.append(" /Filter /FlateDecode");
        out.append(" >>\nstream\n").append(bytes).append("\nendstream");
        return out;
    }

    void startPage();
    void finishPage();
    void finishDocument();
    void writeFont(DocumentFont& font);
    int imageObject(const QImage& image);

    void ensureState();
    bool applyPen();
    bool applyBrush();
    void setColor(const QColor& color, QByteArray& current, const char* op);
    void appendPath(const QPainterPath& path);
    void drawRun(const QGlyphRun& run, const QPointF& position);
    DocumentFont* fontFor(const QRawFont& raw);

    QString m_title, m_creator;
    std::vector<QByteArray> m_objects;
    std::vector<int> m_pages;
    QByteArray m_content;

    QTransform m_matrix;
    QList<QPainterPath> m_clips; // device px, each one narrowing the last
    bool m_clipEnabled = true;
    QPen m_pen;
    QBrush m_brush;
    bool m_stateDirty = true;
    bool m_stateOpen = false;
    QByteArray m_strokeColor, m_fillColor, m_lineStyle;

    const QGlyphRun* m_pendingRun = nullptr;
    QPointF m_pendingPosition;

    std::vector<DocumentFont> m_fonts;
    QHash<QRawFont, int> m_fontOfRaw;
    QHash<qint64, int> m_images;
};

void PdfEngine::startPage()
{
    m_content.clear();
    Stream(m_content) << kPtPerPx << 0.0 << 0.0 << -kPtPerPx << 0.0
                      << m_pageSize.height() * kPtPerPx << "cm\n";
    m_stateDirty = true;
    m_stateOpen = false;
}

void PdfEngine::finishPage()
{
    if (m_stateOpen)
        m_content.append("Q\n");
    m_stateOpen = false;
    m_stateDirty = true;
    const int contents = allocate();
    setObject(contents, streamObject(QByteArray(), m_content, true));
    const int page = allocate();
    QByteArray body;
    Stream(body) << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << m_pageSize.width() * kPtPerPx
                 << m_pageSize.height() * kPtPerPx << "] /Resources 4 0 R /Contents " << contents
                 << "0 R >>";
    setObject(page, body);
    m_pages.push_back(page);
}

void PdfEngine::finishDocument()
{
    QByteArray resources("<< /ProcSet [/PDF /Text /ImageB /ImageC]");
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

    qsizetype total = 64;
    for (const QByteArray& o : m_objects)
        total += o.size() + 40;
    QByteArray& out = m_document;
    out.clear();
    out.reserve(total);
    out.append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::vector<qsizetype> offsets;
    offsets.reserve(m_objects.size());
    for (size_t i = 0; i < m_objects.size(); ++i) {
        offsets.push_back(out.size());
        out.append(QByteArray::number(qulonglong(i + 1)))
            .append(" 0 obj\n")
            .append(m_objects[i])
            .append("\nendobj\n");
    }
    const qsizetype xref = out.size();
    out.append("xref\n0 " + QByteArray::number(qulonglong(m_objects.size() + 1))
               + "\n0000000000 65535 f \n");
    for (const qsizetype offset : offsets)
        out.append(QByteArray::number(offset).rightJustified(10, '0')).append(" 00000 n \n");
    out.append("trailer\n<< /Size " + QByteArray::number(qulonglong(m_objects.size() + 1))
               + " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + QByteArray::number(xref)
               + "\n%%EOF\n");
    m_objects.clear();
}

void PdfEngine::writeFont(DocumentFont& font)
{
    const FontFace& face = *font.face;
    const double scale = 1000.0 / face.unitsPerEm;
    // The same glyphs give the same subset name.
    auto hash = quint32(qHashRange(font.glyphOf.begin(), font.glyphOf.end(), size_t(font.object)));
    QByteArray name;
    for (int i = 0; i < 6; ++i, hash /= 26)
        name.append(char('A' + hash % 26));
    name += '+' + (face.postscriptName.isEmpty() ? QByteArray("Font") : face.postscriptName);

    const int file = allocate();
    const QByteArray subset = subsetFont(face, font.glyphOf);
    setObject(file, streamObject(" /Length1 " + QByteArray::number(subset.size()), subset, true));

    const int descriptor = allocate();
    QByteArray d;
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
    for (const quint16 g : font.glyphOf)
        s << double(qRound(face.advance(g) * scale));
    s << "]] >>";
    setObject(cidFont, c);

    QByteArray cmap("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    std::vector<std::pair<quint16, QStringView>> mapped;
    for (size_t cid = 1; cid < font.glyphOf.size(); ++cid) {
        const quint16 g = font.glyphOf[cid];
        if (g < face.unicode.size() && face.unicode[g]) {
            mapped.emplace_back(quint16(cid), QStringView(&face.unicode[g], 1));
        } else if (auto it = face.texts.constFind(g); it != face.texts.constEnd()) {
            mapped.emplace_back(quint16(cid), QStringView(*it));
        }
    }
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

    setObject(font.object,
              "<< /Type /Font /Subtype /Type0 /BaseFont /" + name
                  + " /Encoding /Identity-H /DescendantFonts [" + QByteArray::number(cidFont)
                  + " 0 R] /ToUnicode " + QByteArray::number(toUnicode) + " 0 R >>");
}

int PdfEngine::imageObject(const QImage& source)
{
    auto it = m_images.constFind(source.cacheKey());
    if (it != m_images.constEnd())
        return *it;
    const bool alpha = source.hasAlphaChannel();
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
        for (int y = 0; y < h; ++y)
            rgb.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(w) * 3);
    }
    const QByteArray size
        = " /Width " + QByteArray::number(w) + " /Height " + QByteArray::number(h);
    QByteArray dictionary
        = " /Type /XObject /Subtype /Image" + size + " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    if (alpha) {
        const int smask = allocate();
        setObject(smask,
                  streamObject(" /Type /XObject /Subtype /Image" + size
                                   + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                               mask, true));
        dictionary += " /SMask " + QByteArray::number(smask) + " 0 R";
    }
    const int object = allocate();
    setObject(object, streamObject(dictionary, rgb, true));
    m_images.insert(source.cacheKey(), object);
    return object;
}

void PdfEngine::updateState(const QPaintEngineState& state)
{
    const DirtyFlags flags = state.state();
    if (flags & DirtyTransform) {
        m_matrix = state.transform();
        m_stateDirty = true;
    }
    if (flags & DirtyPen)
        m_pen = state.pen();
    if (flags & DirtyBrush)
        m_brush = state.brush();
    if (flags & DirtyClipEnabled) {
        m_clipEnabled = state.isClipEnabled();
        m_stateDirty = true;
    }
    auto clipTo = [this](const QPainterPath& path, Qt::ClipOperation operation) {
        if (operation == Qt::NoClip)
            m_clips.clear();
        else if (operation == Qt::ReplaceClip)
            m_clips = {path};
        else
            m_clips.append(path);
        m_stateDirty = true;
    };
    if (flags & DirtyClipPath)
        clipTo(state.transform().map(state.clipPath()), state.clipOperation());
    if (flags & DirtyClipRegion) {
        QPainterPath path;
        for (const QRect& r : state.clipRegion())
            path.addRect(r);
        clipTo(state.transform().map(path), state.clipOperation());
    }
    if ((flags & DirtyOpacity) && state.opacity() < 1.0)
        m_unsupported = true;
    if ((flags & DirtyCompositionMode)
        && state.compositionMode() != QPainter::CompositionMode_SourceOver)
        m_unsupported = true;
}

void PdfEngine::ensureState()
{
    if (!m_stateDirty)
        return;
    if (m_stateOpen)
        m_content.append("Q\n");
    m_content.append("q\n");
    if (m_clipEnabled) {
        for (const QPainterPath& clip : std::as_const(m_clips)) {
            if (const auto r = rectangleOf(clip)) {
                Stream(m_content) << r->x() << r->y() << r->width() << r->height() << "re W n\n";
                continue;
            }
            appendPath(clip);
            m_content.append(clip.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n");
        }
    }
    if (!m_matrix.isIdentity())
        Stream(m_content) << m_matrix.m11() << m_matrix.m12() << m_matrix.m21() << m_matrix.m22()
                          << m_matrix.dx() << m_matrix.dy() << "cm\n";
    if (m_matrix.type() > QTransform::TxShear)
        m_unsupported = true;
    m_stateOpen = true;
    m_stateDirty = false;
    m_strokeColor.clear();
    m_fillColor.clear();
    m_lineStyle.clear();
}

void PdfEngine::setColor(const QColor& color, QByteArray& current, const char* op)
{
    if (color.alpha() != 255)
        m_unsupported = true;
    QByteArray text;
    const QColor rgb = color.toRgb();
    Stream(text) << rgb.redF() << rgb.greenF() << rgb.blueF() << op;
    if (text != current) {
        m_content.append(text);
        current = text;
    }
}

bool PdfEngine::applyPen()
{
    if (m_pen.style() == Qt::NoPen)
        return false;
    if (m_pen.brush().style() != Qt::SolidPattern)
        m_unsupported = true;
    ensureState();
    setColor(m_pen.color(), m_strokeColor, "RG\n");
    const double width = m_pen.widthF();
    if (m_pen.isCosmetic() && width > 0)
        m_unsupported = true;
    QByteArray style;
    Stream s(style);
    s << width << "w "
      << int(m_pen.capStyle() == Qt::RoundCap        ? 1
                 : m_pen.capStyle() == Qt::SquareCap ? 2
                                                     : 0)
      << "J "
      << int(m_pen.joinStyle() == Qt::RoundJoin       ? 1
                 : m_pen.joinStyle() == Qt::BevelJoin ? 2
                                                      : 0)
      << "j " << m_pen.miterLimit() << "M [";
    if (m_pen.style() != Qt::SolidLine) {
        const double unit = std::max(width, 1.0);
        for (const double dash : m_pen.dashPattern())
            s << dash * unit;
        s << "] " << m_pen.dashOffset() * unit << "d\n";
    } else {
        s << "] 0 d\n";
    }
    if (style != m_lineStyle) {
        m_content.append(style);
        m_lineStyle = style;
    }
    return true;
}

bool PdfEngine::applyBrush()
{
    if (m_brush.style() == Qt::NoBrush)
        return false;
    if (m_brush.style() != Qt::SolidPattern)
        m_unsupported = true;
    ensureState();
    setColor(m_brush.color(), m_fillColor, "rg\n");
    return true;
}

void PdfEngine::appendPath(const QPainterPath& path)
{
    Stream s(m_content);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        if (e.isMoveTo()) {
            s << e.x << e.y << "m\n";
        } else if (e.isLineTo()) {
            s << e.x << e.y << "l\n";
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const QPainterPath::Element& c2 = path.elementAt(i + 1);
            const QPainterPath::Element& end = path.elementAt(i + 2);
            s << e.x << e.y << c2.x << c2.y << end.x << end.y << "c\n";
            i += 2;
        }
    }
}

void PdfEngine::drawPath(const QPainterPath& path)
{
    const bool stroke = applyPen();
    const bool fill = applyBrush();
    if (!stroke && !fill)
        return;
    appendPath(path);
    const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
    m_content.append(!fill        ? "S\n"
                         : stroke ? (evenOdd ? "B*\n" : "B\n")
                                  : (evenOdd ? "f*\n" : "f\n"));
}

void PdfEngine::drawRects(const QRectF* rects, int count)
{
    const bool stroke = applyPen();
    const bool fill = applyBrush();
    if (!stroke && !fill)
        return;
    Stream s(m_content);
    for (int i = 0; i < count; ++i)
        s << rects[i].x() << rects[i].y() << rects[i].width() << rects[i].height() << "re\n";
    m_content.append(!fill ? "S\n" : stroke ? "B\n" : "f\n");
}

void PdfEngine::drawLines(const QLineF* lines, int count)
{
    if (!applyPen())
        return;
    Stream s(m_content);
    for (int i = 0; i < count; ++i)
        s << lines[i].x1() << lines[i].y1() << "m " << lines[i].x2() << lines[i].y2() << "l\n";
    m_content.append("S\n");
}

void PdfEngine::drawPolygon(const QPointF* points, int count, PolygonDrawMode mode)
{
    if (count < 2)
        return;
    const bool stroke = applyPen();
    const bool fill = mode != PolylineMode && applyBrush();
    if (!stroke && !fill)
        return;
    Stream s(m_content);
    s << points[0].x() << points[0].y() << "m\n";
    for (int i = 1; i < count; ++i)
        s << points[i].x() << points[i].y() << "l\n";
    if (mode == PolylineMode) {
        m_content.append("S\n");
        return;
    }
    const bool evenOdd = mode == OddEvenMode;
    m_content.append(!fill        ? "h S\n"
                         : stroke ? (evenOdd ? "b*\n" : "b\n")
                                  : (evenOdd ? "f*\n" : "f\n"));
}

void PdfEngine::drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source)
{
    drawImage(r, pixmap.toImage(), source, Qt::AutoColor);
}

void PdfEngine::drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                          Qt::ImageConversionFlags)
{
    if (image.isNull() || r.isEmpty())
        return;
    const QImage part
        = source.toAlignedRect() == image.rect() ? image : image.copy(source.toAlignedRect());
    const int object = imageObject(part);
    ensureState();
    Stream(m_content) << "q " << r.width() << 0.0 << 0.0 << -r.height() << r.x() << r.bottom()
                      << "cm /Im" << object << "Do Q\n";
}

void PdfEngine::drawTextItem(const QPointF& p, const QTextItem& item)
{
    if (m_pendingRun) {
        drawRun(*m_pendingRun, m_pendingPosition);
        m_pendingRun = nullptr;
        return;
    }
    // Text painted without a layout of ours (QPainter::drawText): shaped again from its string.
    QTextLayout layout(item.text(), item.font());
    QTextOption option;
    option.setTextDirection(item.renderFlags() & QTextItem::RightToLeft ? Qt::RightToLeft
                                                                        : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;
    for (const QGlyphRun& run : layout.glyphRuns())
        drawRun(run, QPointF(p.x(), p.y() - line.ascent()));
}

DocumentFont* PdfEngine::fontFor(const QRawFont& raw)
{
    auto it = m_fontOfRaw.constFind(raw);
    if (it != m_fontOfRaw.constEnd())
        return *it < 0 ? nullptr : &m_fonts[size_t(*it)];
    std::shared_ptr<const FontFace> face = cachedFace(raw);
    // A bold or italic that the face does not have is synthesised: QPdfWriter draws those.
    const bool synthesised = (raw.weight() >= QFont::DemiBold && face->weight < 600)
        || (raw.style() != QFont::StyleNormal && !face->italic);
    if (!face->usable || synthesised) {
        m_fontOfRaw.insert(raw, -1);
        return nullptr;
    }
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i].face == face) {
            m_fontOfRaw.insert(raw, int(i));
            return &m_fonts[i];
        }
    }
    m_fonts.push_back(DocumentFont {face, allocate(), {}, {0}});
    m_fontOfRaw.insert(raw, int(m_fonts.size() - 1));
    return &m_fonts.back();
}

void PdfEngine::drawRun(const QGlyphRun& run, const QPointF& position)
{
    const QList<quint32> glyphs = run.glyphIndexes();
    if (glyphs.isEmpty())
        return;
    const QRawFont raw = run.rawFont();
    DocumentFont* font = fontFor(raw);
    if (!font) {
        m_unsupported = true;
        return;
    }
    const QList<QPointF> positions = run.positions();
    const double size = raw.pixelSize();
    const int index = int(font - m_fonts.data());
    ensureState();
    setColor(m_pen.color(), m_fillColor, "rg\n");
    Stream s(m_content);
    s << "BT /F" << index << size << "Tf\n";
    // One TJ per baseline; the numbers move each glyph from where the last one's advance left
    // the pen (thousandths of the font size, to the left).
    const FontFace& face = *font->face;
    double penX = 0, penY = 0;
    bool open = false;
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        const double x = position.x() + positions[i].x();
        const double y = position.y() + positions[i].y();
        const auto g = quint16(glyphs[i]);
        if (!open || std::abs(y - penY) > 0.001) {
            if (open)
                m_content.append("] TJ\n");
            s << 1.0 << 0.0 << 0.0 << -1.0 << x << y << "Tm [";
            open = true;
        } else if (const double shift = (penX - x) * 1000 / size; std::abs(shift) >= 0.5) {
            s << shift;
        }
        m_content.append('<');
        appendHex4(m_content, font->cid(g));
        m_content.append("> ");
        penX = x + qRound(face.advance(g) * 1000.0 / face.unitsPerEm) * size / 1000;
        penY = y;
    }
    m_content.append("] TJ ET\n");
}

PdfDocument::PdfDocument(const QSizeF& firstPage, const QString& title, const QString& creator)
    : m_engine(std::make_unique<PdfEngine>(firstPage, title, creator))
{ }

PdfDocument::~PdfDocument() = default;

void PdfDocument::newPage(const QSizeF& size)
{
    m_engine->newPage(size);
}

QByteArray PdfDocument::data() const
{
    return m_engine->m_document;
}

bool PdfDocument::unsupported() const
{
    return m_engine->m_unsupported;
}

QPaintEngine* PdfDocument::paintEngine() const
{
    return m_engine.get();
}

int PdfDocument::metric(PaintDeviceMetric metric) const
{
    const QSizeF size = m_engine->m_pageSize;
    switch (metric) {
    case PdmWidth:
        return qRound(size.width());
    case PdmHeight:
        return qRound(size.height());
    case PdmWidthMM:
        return qRound(size.width() * 25.4 / 96);
    case PdmHeightMM:
        return qRound(size.height() * 25.4 / 96);
    case PdmNumColors:
        return INT_MAX;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
    default:
        return QPaintDevice::metric(metric);
    }
}

bool PdfDocument::paintsOn(const QPainter& painter)
{
    return painter.paintEngine() && painter.paintEngine()->type() == kEngineType;
}

void PdfDocument::drawGlyphRun(QPainter& painter, const QPointF& position, const QGlyphRun& run)
{
    if (!paintsOn(painter)) {
        painter.drawGlyphRun(position, run);
        return;
    }
    auto* engine = static_cast<PdfEngine*>(painter.paintEngine());
    engine->setPendingRun(&run, position);
    painter.drawGlyphRun(position, run);
    engine->setPendingRun(nullptr, QPointF());
}

} // namespace ReportEngine
