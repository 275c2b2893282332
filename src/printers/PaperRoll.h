#pragma once

#include "report/engine/render/MonoRaster.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSize>
#include <QString>

namespace Printers {

// The last documents each printer was sent, as its paper shows them, for the status page: the
// 1-bit image of an ESC/POS ticket, the first page of a PDF as a small image, or the lines of a
// text-mode ticket. Held in memory and bounded: at most perPrinter documents a printer and
// maxBytes in all, the oldest dropped first. The print thread adds, the page's thread reads; each
// call holds the lock for a few copies only (images are shared, never copied).
class PaperRoll
{
public:
    enum class Outcome { Taken, Refused, Redirected };

    struct Document
    {
        quint64 serial = 0; // given by the roll, rising; the image's address on the page
        QDateTime at;
        QString section; // the printers.ini section it went to, or the print system's name
        QString title; // "order 77 printer 3 group 2", "job 501"
        Outcome outcome = Outcome::Taken;
        QString note; // why it was refused, or the section it was redirected from
        QByteArray png; // the paper as an image, empty for text
        QSize size; // of the image, px
        QString text; // text mode: the lines as printed

        qint64 bytes() const;
    };

    // The paper of a raster document: its pages stacked, 1 bit a dot as they were sent (no
    // painting and no colour conversion on the print path).
    static QImage paperOf(const QList<ReportEngine::MonoImage>& pages);
    // A PDF's first page: small enough to see what was printed, cheap to draw.
    static QImage paperOf(const ReportEngine::PreparedPage& firstPage);
    static QByteArray pngOf(const QImage& image);

    static constexpr int kPerPrinter = 20;
    static constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

    explicit PaperRoll(int perPrinter = kPerPrinter, qint64 maxBytes = kMaxBytes);

    void add(Document document);
    // A printer's documents, the newest first; the section is compared ignoring case.
    QList<Document> documents(const QString& section) const;
    // One document's image; empty when it was dropped meanwhile.
    QByteArray png(const QString& section, quint64 serial) const;
    qint64 bytes() const;
    int count() const;

private:
    const int m_perPrinter;
    const qint64 m_maxBytes;
    mutable QMutex m_mutex;
    QMap<QString, QList<Document>> m_bySection; // lower-case section, the oldest first
    qint64 m_bytes = 0;
    int m_count = 0;
    quint64 m_serial = 0;
};

} // namespace Printers
