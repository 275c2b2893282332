// The font programs in the 80 mm ticket's PDF: our TrueType subsetter (PdfDocument) against
// HarfBuzz's, for the same faces and the same glyphs, in time per ticket and in bytes (as made
// and deflated as the PDF stores them). Runs interleaved; medians with the lowest and highest.
// The ticket prints the date and time, so its glyph count may differ by one or two between runs.
#include "report/engine/layout/TextLayout.h"
#include "report/engine/render/TrueType.h"

#include "Ticket.h"

#include <hb-subset.h>

#include <QDirIterator>
#include <QPainterPath>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>

using namespace ReportEngine;

namespace {

struct Spread
{
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// What goes into the PDF: the zlib stream at the level PdfDocument uses.
qsizetype deflatedSize(const QByteArray& data)
{
    return qCompress(data, 1).size() - 4;
}

// The file under /usr/share/fonts that Qt read a face from: the one with the same 'head' table.
QString fontFile(const QRawFont& raw)
{
    const QByteArray head = raw.fontTable("head");
    QDirIterator it(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRawFont candidate(path, 12);
        if (candidate.isValid() && candidate.fontTable("head") == head)
            return path;
    }
    return {};
}

// A face of the ticket as our PDF embeds it: its glyphs in order of first use (.notdef first),
// which our subset numbers 0, 1, 2, … (the CIDs of the page content).
struct UsedFace
{
    QRawFont raw;
    DocumentFont font;
    hb_face_t* hb = nullptr;
    hb_face_t* hbPreprocessed = nullptr;
    std::vector<hb_tag_t> otherTables; // all but the six of our subset
    double loadMs = 0, hbLoadMs = 0; // reading the face, once per process
};

// The glyphs the ticket's memos show, face by face, from the same layout the page painter
// draws (TextBlock) and the same face cache the PDF writer keeps.
std::vector<UsedFace> usedFaces(const PreparedReport& report)
{
    std::vector<UsedFace> faces;
    for (const PreparedPage& page : report.pages) {
        for (const PreparedObject& o : page.objects) {
            if (o.kind() != ReportObject::Kind::Memo || o.text.isEmpty())
                continue;
            const auto& memo = static_cast<const MemoObject&>(*o.look);
            const bool vertical = memo.rotation == 90 || memo.rotation == 270;
            const double width = (vertical ? o.rect.height() : o.rect.width()) - 2 * memo.gapX;
            const TextBlock block(o.text, memo, width, memo.wordWrap);
            for (const QGlyphRun& run : block.layout().glyphRuns()) {
                QElapsedTimer t;
                t.start();
                const std::shared_ptr<const FontFace> face = cachedFace(run.rawFont());
                const double ms = t.nsecsElapsed() / 1e6;
                auto it = std::find_if(faces.begin(), faces.end(),
                                       [&](const UsedFace& f) { return f.font.face == face; });
                if (it == faces.end()) {
                    if (!face->usable || face->converted)
                        qFatal("%s: not a TrueType face our PDF embeds",
                               qPrintable(run.rawFont().familyName()));
                    UsedFace& added = faces.emplace_back();
                    added.raw = run.rawFont();
                    added.font.face = face;
                    added.loadMs = ms; // the face's first use: the cache read it
                    it = faces.end() - 1;
                }
                for (const quint32 g : run.glyphIndexes())
                    it->font.cid(quint16(g));
            }
        }
    }
    static const std::array<hb_tag_t, 6> kOurTables {
        HB_TAG('g', 'l', 'y', 'f'), HB_TAG('h', 'e', 'a', 'd'), HB_TAG('h', 'h', 'e', 'a'),
        HB_TAG('h', 'm', 't', 'x'), HB_TAG('l', 'o', 'c', 'a'), HB_TAG('m', 'a', 'x', 'p')};
    for (UsedFace& f : faces) {
        const QString file = fontFile(f.raw);
        if (file.isEmpty())
            qFatal("no font file for %s", qPrintable(f.raw.familyName()));
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(QFile::encodeName(file).constData());
        if (!blob)
            qFatal("cannot read %s", qPrintable(file));
        f.hb = hb_face_create(blob, 0);
        hb_blob_destroy(blob);
        // Prepared once per process, as our face cache reads a face once.
        QElapsedTimer t;
        t.start();
        f.hbPreprocessed = hb_subset_preprocess(f.hb);
        f.hbLoadMs = t.nsecsElapsed() / 1e6;
        std::array<hb_tag_t, 64> tags {};
        unsigned count = tags.size();
        hb_face_get_table_tags(f.hb, 0, &count, tags.data());
        for (unsigned i = 0; i < count; ++i) {
            if (std::find(kOurTables.begin(), kOurTables.end(), tags[i]) == kOurTables.end())
                f.otherTables.push_back(tags[i]);
        }
        std::printf("  %s %s: %zu glyphs (%s); once per process: our face %.2f ms, "
                    "hb_subset_preprocess %.2f ms\n",
                    qPrintable(f.raw.familyName()), qPrintable(f.raw.styleName()),
                    f.font.glyphOf.size(), qPrintable(file), f.loadMs, f.hbLoadMs);
    }
    return faces;
}

// How HarfBuzz is asked.
struct Variant
{
    const char* name;
    unsigned flags;
    bool ourTables; // drop all but glyf, head, hhea, hmtx, loca, maxp, as our subset has
    bool preprocessed;
    bool plan; // through a plan, for the CID to glyph map the renumbered glyphs need
};

// Every one keeps the outline of .notdef, as ours does (HarfBuzz empties it by default).
constexpr unsigned kNoHinting = HB_SUBSET_FLAGS_NO_HINTING | HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
const std::array<Variant, 4> kVariants {{
    {"HarfBuzz, glyph ids kept, no hinting, our six tables",
     kNoHinting | HB_SUBSET_FLAGS_RETAIN_GIDS, true, false, false},
    {"HarfBuzz, renumbered + CIDToGIDMap, no hinting, our six tables", kNoHinting, true, false,
     true},
    {"HarfBuzz, the same on a preprocessed face", kNoHinting, true, true, true},
    {"HarfBuzz, hinting and its default tables kept, renumbered", HB_SUBSET_FLAGS_NOTDEF_OUTLINE,
     false, false, false},
}};

struct HbSubset
{
    QByteArray font;
    QByteArray cidToGid; // 2 bytes a CID: the glyph of the subset it shows
    std::vector<unsigned> glyphOfCid; // for the outline check
};

HbSubset hbSubset(const UsedFace& f, const Variant& v, bool withMap)
{
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    for (const quint16 g : f.font.glyphOf)
        hb_set_add(glyphs, g);
    hb_subset_input_set_flags(input, v.flags);
    if (v.ourTables) {
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const hb_tag_t tag : f.otherTables)
            hb_set_add(drop, tag);
    }
    hb_face_t* source = v.preprocessed ? f.hbPreprocessed : f.hb;
    HbSubset out;
    hb_face_t* subset = nullptr;
    if (v.plan || withMap) {
        hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(source, input);
        if (plan) {
            const hb_map_t* map = hb_subset_plan_old_to_new_glyph_mapping(plan);
            out.cidToGid.reserve(qsizetype(f.font.glyphOf.size() * 2));
            for (const quint16 g : f.font.glyphOf) {
                const unsigned gid = hb_map_get(map, g);
                out.cidToGid.append(char(gid >> 8)).append(char(gid & 0xff));
                if (withMap)
                    out.glyphOfCid.push_back(gid);
            }
            subset = hb_subset_plan_execute_or_fail(plan);
            hb_subset_plan_destroy(plan);
        }
    } else {
        subset = hb_subset_or_fail(source, input);
    }
    hb_subset_input_destroy(input);
    if (!subset)
        qFatal("hb-subset failed: %s", v.name);
    hb_blob_t* blob = hb_face_reference_blob(subset);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    out.font = QByteArray(data, qsizetype(length));
    hb_blob_destroy(blob);
    hb_face_destroy(subset);
    if (!v.plan)
        out.cidToGid.clear();
    return out;
}

// Whether glyph n of our subset has the outline of the glyph HarfBuzz's subset gives CID n.
bool sameOutlines(const QByteArray& ours, const QByteArray& theirs,
                  const std::vector<unsigned>& glyphOfCid, int unitsPerEm)
{
    const QRawFont a(ours, unitsPerEm, QFont::PreferNoHinting);
    const QRawFont b(theirs, unitsPerEm, QFont::PreferNoHinting);
    if (!a.isValid() || !b.isValid())
        return false;
    for (size_t cid = 0; cid < glyphOfCid.size(); ++cid) {
        if (a.pathForGlyph(quint32(cid)) != b.pathForGlyph(glyphOfCid[cid]))
            return false;
    }
    return true;
}

quint16 glyphCount(const QByteArray& font)
{
    hb_blob_t* blob = hb_blob_create(font.constData(), unsigned(font.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    const auto count = quint16(hb_face_get_glyph_count(face));
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return count;
}

void ticketFonts(int rounds)
{
    Ticket ticket;
    if (!ticket.report.prepareReport())
        qFatal("%s", qPrintable(ticket.report.lastError()));
    std::printf("ticket 80 mm, 30 lines: the faces of its PDF\n");
    const std::vector<UsedFace> faces = usedFaces(ticket.report.preparedReport());

    // Once outside the timing: sizes, glyph counts, and the outlines CID by CID.
    std::vector<QByteArray> oursOut;
    size_t ourBytes = 0, ourDeflated = 0, ourGlyphs = 0;
    for (const UsedFace& f : faces) {
        oursOut.push_back(subsetFont(*f.font.face, f.font.glyphOf));
        ourBytes += size_t(oursOut.back().size());
        ourDeflated += size_t(deflatedSize(oursOut.back()));
        ourGlyphs += glyphCount(oursOut.back());
    }
    struct Result
    {
        size_t bytes = 0, deflated = 0, mapDeflated = 0, glyphs = 0;
        bool same = true;
        std::vector<double> ms;
    };
    std::array<Result, kVariants.size()> results;
    for (size_t v = 0; v < kVariants.size(); ++v) {
        for (size_t i = 0; i < faces.size(); ++i) {
            const HbSubset s = hbSubset(faces[i], kVariants[v], true);
            results[v].bytes += size_t(s.font.size());
            results[v].deflated += size_t(deflatedSize(s.font));
            results[v].mapDeflated += kVariants[v].plan ? size_t(deflatedSize(s.cidToGid)) : 0;
            results[v].glyphs += glyphCount(s.font);
            results[v].same = results[v].same
                && sameOutlines(oursOut[i], s.font, s.glyphOfCid, faces[i].font.face->unitsPerEm);
        }
    }

    std::vector<double> ours;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (const UsedFace& f : faces)
            subsetFont(*f.font.face, f.font.glyphOf);
        ours.push_back(t.nsecsElapsed() / 1e6);
        for (size_t v = 0; v < kVariants.size(); ++v) {
            t.restart();
            for (const UsedFace& f : faces)
                hbSubset(f, kVariants[v], false);
            results[v].ms.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    const Spread o = spread(ours);
    std::printf("ticket 80 mm fonts, %d rounds: ours %.3f ms median (%.3f–%.3f) per ticket, "
                "%zu glyphs, %zu bytes, %zu deflated\n",
                rounds, o.median, o.min, o.max, ourGlyphs, ourBytes, ourDeflated);
    for (size_t v = 0; v < kVariants.size(); ++v) {
        const Result& r = results[v];
        const Spread s = spread(r.ms);
        std::printf("ticket 80 mm fonts, %d rounds: %s %.3f ms median (%.3f–%.3f), %.1f× ours, "
                    "%zu glyphs, %zu bytes, %zu deflated",
                    rounds, kVariants[v].name, s.median, s.min, s.max, s.median / o.median,
                    r.glyphs, r.bytes, r.deflated);
        if (kVariants[v].plan)
            std::printf(" + map %zu deflated", r.mapDeflated);
        std::printf("; outlines as ours: %s\n", r.same ? "yes" : "NO");
    }
    for (const UsedFace& f : faces) {
        hb_face_destroy(f.hbPreprocessed);
        hb_face_destroy(f.hb);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ticketFonts(200);
    return 0;
}
