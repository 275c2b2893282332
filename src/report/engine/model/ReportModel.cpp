/*
 * Turns template colour numbers into QColors, tells a band's data level, and keeps the template's
 * case-insensitive name index. link fills that index and resolves band children and subreport
 * pages, so findObject and findBand find nothing until link has run. refusePath passes refused
 * file names to the host's callback, with a cap on how many it reports.
 */
#include "model/ReportModel.h"

namespace ReportEngine {

// Red is the low byte, so 0x0000FF gives pure red and 0xFF0000 gives pure blue.
QColor colorFromNumber(qint64 value)
{
    if (value == 0x1FFFFFFF)
        return {};
    if (value < 0 || value > 0xFFFFFF) {
        // System colours: 0xFF0000nn, nn the Windows colour index.
        static const QRgb kSystem[] = {
            0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
            0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,
            0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
            0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
        };
        // Only the low 32 bits count. 0xFF000005 has 0xFF as its top byte whether it arrives as a
        // negative 32-bit number or as a positive 64-bit one, so it takes entry 5. Numbers with
        // any other top byte, or an index past the table, fall back to black.
        const auto index = quint32(value) & 0xFF;
        if ((quint32(value) & 0xFF000000u) == 0xFF000000u && index < std::size(kSystem))
            return QColor::fromRgb(kSystem[index]);
        return Qt::black;
    }
    const auto v = quint32(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

int Band::dataLevel() const
{
    // Only the six data kinds get a level; groups, headers, footers, children and overlays give 0,
    // so isData is false for them.
    switch (bandKind) {
    case BandKind::MasterData:
        return 1;
    case BandKind::DetailData:
        return 2;
    case BandKind::SubdetailData:
        return 3;
    case BandKind::Data4:
        return 4;
    case BandKind::Data5:
        return 5;
    case BandKind::Data6:
        return 6;
    default:
        return 0;
    }
}

ReportObject* ReportTemplate::findObject(const QString& name) const
{
    // Keys are stored lower-cased, so the lookup ignores case. The index stays empty until link
    // has run.
    return m_byName.value(name.toLower());
}

ReportPage* ReportTemplate::findPage(const QString& name) const
{
    // This scans the pages directly rather than the index, so it works before link and returns the
    // first page whose name matches.
    for (const auto& page : pages) {
        if (page->name.compare(name, Qt::CaseInsensitive) == 0)
            return page.get();
    }
    return nullptr;
}

Band* ReportTemplate::findBand(const QString& name) const
{
    ReportObject* object = findObject(name);
    // A name that belongs to a non-band object gives nullptr here, not that object.
    return object && object->kind == ReportObject::Kind::Band ? static_cast<Band*>(object) : nullptr;
}

void ReportTemplate::link()
{
    m_byName.clear();
    // Band names go in before their objects. A later insert with the same lower-cased name
    // replaces an earlier one, so the last object in page and band order wins.
    for (const auto& page : pages) {
        for (const auto& band : page->bands) {
            if (!band->name.isEmpty())
                m_byName.insert(band->name.toLower(), band.get());
            for (const auto& object : band->objects) {
                object->parentBand = band.get();
                if (!object->name.isEmpty())
                    m_byName.insert(object->name.toLower(), object.get());
            }
        }
    }
    // This second pass runs only after the index is complete, so a child or subreport may name a
    // band or page that comes later in the template.
    for (const auto& page : pages) {
        for (const auto& band : page->bands) {
            band->child = band->childName.isEmpty() ? nullptr : findBand(band->childName);
            // A band that names itself as its child gets no child.
            if (band->child == band.get())
                band->child = nullptr;
            for (const auto& object : band->objects) {
                if (object->kind != ReportObject::Kind::Subreport)
                    continue;
                auto* subreport = static_cast<SubreportObject*>(object.get());
                subreport->page = findPage(subreport->pageName);
                // The target page must exist and must differ from the page that holds the
                // subreport. Otherwise the link is cleared, and only the pages that are kept are
                // marked as subreport pages.
                if (subreport->page && subreport->page != page.get())
                    subreport->page->subreportPage = true;
                else
                    subreport->page = nullptr;
            }
        }
    }
}

void ReportTemplate::refusePath(const QString& what, const QString& name)
{
    // A script may ask for the same file at every record: one line is enough, and a template
    // that names thousands of files still logs only a few.
    constexpr int kMaxReported = 100;
    // Without a callback the name is not recorded either, so it is still reported once a callback
    // is set. Names are matched exactly, with case. Once 100 distinct names have been reported,
    // any further ones are dropped.
    if (!pathRefused || m_refusedPaths.size() >= kMaxReported || m_refusedPaths.contains(name))
        return;
    m_refusedPaths.insert(name);
    pathRefused(QStringLiteral("%1 outside the template's folder refused: %2").arg(what, name));
}

} // namespace ReportEngine
