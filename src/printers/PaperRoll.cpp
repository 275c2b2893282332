/*
 * Turns what was sent to a printer into a stored image and keeps the recent ones for each printer
 * section. paperOf builds a QImage from raw 1-bit pages stacked top to bottom, or from a prepared
 * page rendered at a low resolution. pngOf encodes that image, and the bytes go into a Document.
 * add files the Document under its lower-cased section with a rising serial, then evicts by the
 * per-section count and then by total bytes. documents and png read under the same mutex, which
 * every member takes.
 */
#include "printers/PaperRoll.h"

#include "report/engine/render/PagePainter.h"

#include <QBuffer>
#include <QMutexLocker>

#include <algorithm>
#include <cstring>

namespace Printers {

namespace {
    constexpr double kPageDpi = 48;
}

QImage PaperRoll::paperOf(const QList<ReportEngine::MonoImage>& pages)
{
    // The paper is as wide as the widest page and as tall as all pages together; pages 384x100 and
    // 576x50 give 576x150.
    int width = 0;
    int height = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        width = std::max(width, page.width);
        height += page.height;
    }
    // An empty list or pages of zero size give a null QImage, which callers take to mean no image.
    if (width == 0 || height == 0)
        return {};
    QImage paper(width, height, QImage::Format_Mono);
    paper.setColor(0, qRgb(255, 255, 255));
    paper.setColor(1, qRgb(0, 0, 0));
    // Index 0 is white, so fill(0) leaves white whatever a narrower page does not cover.
    paper.fill(0);
    int top = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        for (int y = 0; y < page.height; ++y)
            memcpy(paper.scanLine(top + y), page.bits.constData() + qsizetype(y) * page.bytesPerRow,
                   size_t(page.bytesPerRow));
        top += page.height;
    }
    return paper;
}

QImage PaperRoll::paperOf(const ReportEngine::PreparedPage& firstPage)
{
    // Rendered at kPageDpi and converted to 8-bit grey, so the stored image has a single channel.
    return ReportEngine::renderPageImage(firstPage, kPageDpi)
        .convertToFormat(QImage::Format_Grayscale8);
}

QByteArray PaperRoll::pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

qint64 PaperRoll::Document::bytes() const
{
    // The texts' storage and a little for the entry itself.
    return png.size() + (text.size() + title.size() + note.size() + section.size()) * 2 + 128;
}

PaperRoll::PaperRoll(int perPrinter, qint64 maxBytes)
    : m_perPrinter(perPrinter)
    , m_maxBytes(maxBytes)
{ }

void PaperRoll::add(Document document)
{
    // Measured before the move below, which empties document.
    const qint64 size = document.bytes();
    if (size > m_maxBytes)
        return; // a document larger than the whole roll is never kept
    QMutexLocker lock(&m_mutex);
    // Serials rise across all sections, so the eviction loop can compare the fronts of different
    // rolls.
    document.serial = ++m_serial;
    // operator[] creates an empty roll for a new section; lower-casing makes "Kitchen" and
    // "kitchen" share one.
    QList<Document>& roll = m_bySection[document.section.toLower()];
    roll.append(std::move(document));
    m_bytes += size;
    ++m_count;
    // Each add appends one document, so removing one restores the limit: with perPrinter 20 the
    // 21st drops the first.
    if (roll.size() > m_perPrinter) {
        m_bytes -= roll.constFirst().bytes();
        --m_count;
        roll.removeFirst();
    }
    // Over the whole budget: the oldest document of any printer goes first.
    while (m_bytes > m_maxBytes) {
        auto oldest = m_bySection.end();
        // Each roll is in append order, so its front is its oldest; the lowest front serial is the
        // oldest overall.
        for (auto it = m_bySection.begin(); it != m_bySection.end(); ++it) {
            if (!it->isEmpty()
                && (oldest == m_bySection.end()
                    || it->constFirst().serial < oldest->constFirst().serial))
                oldest = it;
        }
        m_bytes -= oldest->constFirst().bytes();
        --m_count;
        oldest->removeFirst();
    }
}

QList<PaperRoll::Document> PaperRoll::documents(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    const QList<Document> roll = m_bySection.value(section.toLower());
    // Only the copy is made under the lock; the reversal happens after it is released.
    lock.unlock();
    // Reverse iterators turn the oldest-first roll into newest first.
    return QList<Document>(roll.crbegin(), roll.crend());
}

QByteArray PaperRoll::png(const QString& section, quint64 serial) const
{
    QMutexLocker lock(&m_mutex);
    for (const Document& d : m_bySection.value(section.toLower())) {
        if (d.serial == serial)
            return d.png;
    }
    // Also empty for a text document, whose png was never set.
    return {};
}

qint64 PaperRoll::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

int PaperRoll::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_count;
}

} // namespace Printers
