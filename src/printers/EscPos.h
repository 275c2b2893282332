#pragma once

#include "printers/PrinterMap.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ReportEngine {
struct MonoImage;
}

// ESC/POS thermal printers: documents as raster images, the printer's status, and delivery over
// TCP (port 9100) or a device file.
namespace EscPos {

// The document a printer receives: ESC @, each page's raster as GS v 0 bands of at most 255 rows,
// a feed, the cut, the buzzer and the drawer pulse when configured.
QByteArray encode(const QList<ReportEngine::MonoImage>& pages,
                  const Printers::PrinterEntry& printer);

// The document an impact printer receives in text mode: ESC @, ESC t n selecting its code page,
// each line (already in that code page) ending with LF, a red line between ESC r 1 and ESC r 0
// when the printer has a red ribbon, then the same feed, cut, buzzer and drawer pulse as a raster.
QByteArray encodeText(const QList<QByteArray>& lines, const QList<bool>& red,
                      const Printers::PrinterEntry& printer);

// The printer's answers to DLE EOT 1, 2, 3 and 4.
struct Status
{
    bool answered = false; // all four came back in time
    bool offline = false;
    bool coverOpen = false;
    bool paperEnd = false;
    bool paperNearEnd = false;
    bool cutterError = false;
    bool unrecoverableError = false;
    QString failure; // why there is no answer ("connection refused", "no answer … within 800 ms")

    // Offline, cover open, paper end, an error, or no answer.
    bool down() const;
    // What is wrong, in words ("paper end", "cover open, paper end", the failure, …); empty when
    // up.
    QString reason() const;
};

// Reads the four status bytes (in the order 1, 2, 3, 4); fewer than four is no answer.
Status parseStatus(const QByteArray& answers);

// Asks the printer its status on a connection of its own, waiting at most timeoutMs in all.
Status queryStatus(const Printers::PrinterEntry& printer, int timeoutMs = 800);

struct Timeouts
{
    int connectMs = 3000;
    int statusMs = 800;
    int writeMs = 10000;
};

// Sends one document on one connection: the status is asked first, and a printer that is down
// gets nothing. True when every byte was written; otherwise the reason is in error.
bool print(const Printers::PrinterEntry& printer, const QByteArray& document, QString* error,
           const Timeouts& timeouts = {});

} // namespace EscPos
