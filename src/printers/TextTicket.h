#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ReportEngine {
struct PreparedReport;
}

namespace EscPos {

// A prepared report as lines of characters for a printer with its own font: each memo's text on a
// grid of columns by its place and alignment, objects side by side on one line, rules as dashes.
struct TextTicket
{
    QStringList lines; // visual order (see visualLine), at most columns characters each
    QList<bool> red; // the line's text is mostly painted red
    QStringList notes; // what is left out ("the picture Logo is left out: …"), each once
};

// x is mapped to columns across the objects' horizontal extent, so the template's content spans
// the line; y to lines in reading order: objects whose heights overlap share lines. A memo's text
// wraps by words within its columns; a frame's top and bottom and a horizontal line object print
// as dashes across theirs; pictures, barcodes and other drawings are left out with a note.
TextTicket layoutTextTicket(const ReportEngine::PreparedReport& report, int columns);

} // namespace EscPos
