/*
 * Turns a prepared report into what an ESC/POS printer is sent, plus an image of what its paper
 * will show. In text mode, makeDocument lays the report out as lines, encodes each line in the
 * printer's code page with encodeLine, trims any line that grew too long with fitColumns, and
 * passes the bytes to encodeText. In raster mode, it renders each page to a 1-bit image at the
 * printer's width and passes the images to encode. Document::preview draws either the lines or the
 * stacked images.
 */
#include "printers/EscPosDocument.h"

#include "printers/CodePage.h"
#include "printers/EscPos.h"
#include "printers/RasterPlacement.h"
#include "printers/TextTicket.h"
#include "report/engine/model/PreparedReport.h"

#include <QFont>
#include <QPainter>

#include <algorithm>

namespace EscPos {

namespace {

    constexpr int kCellWidth = 12; // px a character in the preview of a text printer's paper
    constexpr int kCellHeight = 24;

    QImage previewText(const QStringList& lines, const QList<bool>& red, int columns)
    {
        // The paper is at least the printer's column count wide and grows to the longest line;
        // with 42 columns and no lines, it is 504 x 24 px.
        int width = columns;
        for (const QString& line : lines)
            width = std::max(width, int(line.size()));
        QImage paper(std::max(width, 1) * kCellWidth, std::max(int(lines.size()), 1) * kCellHeight,
                     QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter painter(&paper);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setStyleHint(QFont::Monospace);
        // 24 * 3 / 4 gives an 18 px font, which leaves room above and below within each cell.
        font.setPixelSize(kCellHeight * 3 / 4);
        painter.setFont(font);
        // One character a cell, as the printer prints them: the lines are in visual order already,
        // so each character is drawn alone and no bidi reordering happens again.
        for (qsizetype y = 0; y < lines.size(); ++y) {
            painter.setPen(y < red.size() && red[y] ? QColor(200, 0, 0) : QColor(Qt::black));
            const QString& line = lines[y];
            for (qsizetype x = 0; x < line.size(); ++x) {
                if (line[x].isSpace())
                    continue;
                painter.drawText(
                    QRect(int(x) * kCellWidth, int(y) * kCellHeight, kCellWidth, kCellHeight),
                    Qt::AlignCenter, QString(line[x]));
            }
        }
        return paper;
    }

    // Takes blanks out of a line wider than the printer (a ligature the code page writes as two
    // letters): from the end, then from the widest run of blanks, so the text stays on one line.
    void fitColumns(EncodedLine& line, int columns)
    {
        // The same index is removed from printed and from bytes, which keeps the two in step.
        while (line.printed.size() > columns) {
            qsizetype cut = -1;
            if (line.printed.endsWith(QLatin1Char(' '))) {
                cut = line.printed.size() - 1;
            } else {
                qsizetype best = 0;
                for (qsizetype i = 0; i < line.printed.size();) {
                    qsizetype j = i;
                    while (j < line.printed.size() && line.printed[j] == QLatin1Char(' '))
                        ++j;
                    // Strict > keeps the first of equally long runs; for example, "AB  C D" at 6
                    // columns loses one blank at index 2 and becomes "AB C D".
                    if (j - i > best) {
                        best = j - i;
                        cut = i;
                    }
                    i = j == i ? i + 1 : j;
                }
            }
            // A line with no blanks loses its last character instead.
            if (cut < 0)
                cut = line.printed.size() - 1;
            line.printed.remove(cut, 1);
            line.bytes.remove(cut, 1);
        }
    }

} // namespace

QImage Document::preview() const
{
    // Text mode is chosen whenever there are lines, and also when there are no pages, so an empty
    // document still gives a blank strip of paper.
    if (!lines.isEmpty() || pages.isEmpty())
        return previewText(lines, redLines, columns);
    int width = 0;
    int height = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        width = std::max(width, page.width);
        height += page.height;
    }
    QImage paper(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    int top = 0;
    for (const ReportEngine::MonoImage& page : pages) {
        painter.drawImage(0, top, page.toImage());
        top += page.height;
    }
    return paper;
}

Document makeDocument(const ReportEngine::PreparedReport& report,
                      const Printers::PrinterEntry& printer, int copies)
{
    Document document;
    QByteArray one;
    if (printer.mode == Printers::PrintMode::Text) {
        document.columns = printer.columns;
        const TextTicket ticket = layoutTextTicket(report, printer.columns);
        document.notes = ticket.notes;
        QList<QByteArray> bytes;
        QList<char32_t> missing;
        for (qsizetype i = 0; i < ticket.lines.size(); ++i) {
            EncodedLine line = encodeLine(ticket.lines[i], printer.codePage);
            fitColumns(line, printer.columns);
            // missing collects characters across all lines, so each lacking character gets only
            // one note, however many lines use it.
            for (char32_t c : line.missing) {
                if (missing.contains(c))
                    continue;
                missing.append(c);
                document.notes << QStringLiteral("code page %1 has no \"%2\" (U+%3): printed as ?")
                                      .arg(printer.codePage)
                                      .arg(QString::fromUcs4(&c, 1),
                                           QString::number(uint(c), 16)
                                               .toUpper()
                                               .rightJustified(4, QLatin1Char('0')));
            }
            bytes << line.bytes;
            document.lines << line.printed;
            // A line is red only when the printer has a red ribbon and the ticket marked that
            // line.
            document.redLines << (printer.red && ticket.red[i]);
        }
        one = encodeText(bytes, document.redLines, printer);
    } else {
        const ReportEngine::MonoPlacement placement = placeDocument(report, printer.width, printer.dpi);
        document.scale = placement.scale;
        if (placement.scale < 1)
            document.notes.append(
                QStringLiteral("drawn at %1 % of its size: wider than the printer's %2 mm line")
                    .arg(qRound(placement.scale * 100))
                    .arg(printer.width * 25.4 / printer.dpi, 0, 'f', 1));
        for (const ReportEngine::PreparedPage& page : report.pages)
            document.pages.append(
                ReportEngine::renderPageMono(page, printer.width, printer.dpi, placement));
        one = encode(document.pages, printer);
    }
    // copies is clamped to 1..999, so 0 still gives one copy and 5000 gives 999. Each copy carries
    // its own reset and ending, so every copy is cut separately.
    for (int i = 0; i < std::clamp(copies, 1, 999); ++i)
        document.bytes += one;
    return document;
}

} // namespace EscPos
