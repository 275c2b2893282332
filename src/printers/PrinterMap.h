#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The restaurant's printers ("printers.ini" in the program folder): which names the suite writes
// for each printer, and where its documents go. Names found in no section go to the print system
// under their own name, as before.
namespace Printers {

enum class TargetKind {
    Cups, // "cups:QueueName"
    EscPosNetwork, // "escpos://host:9100"
    EscPosDevice, // "escpos:///dev/usb/lp0"
    PdfFolder, // "pdf:///var/spool/zentaro/kitchen"
};

enum class Cut { Full, Partial, None };

// How an ESC/POS printer is fed: pages as 1-bit images (thermal printers), or lines of characters
// in the printer's own font (impact printers, which print images too slowly for tickets).
enum class PrintMode { Raster, Text };

struct PrinterEntry
{
    QString section; // the section's name, as written
    QStringList names; // the suite's names for this printer, trimmed; the section name when none
    QString target; // as written
    TargetKind kind = TargetKind::Cups;
    QString queue; // Cups: the CUPS queue
    QString host; // EscPosNetwork
    quint16 port = 9100;
    QString path; // EscPosDevice: the device file; PdfFolder: the folder
    int dpi = 203; // ESC/POS: the print head's dots per inch, 203 or 180
    int width
        = 576; // ESC/POS: printable dots per line; by dpi when not set (576 at 203, 512 at 180)
    Cut cut = Cut::Partial;
    int drawer = -1; // ESC/POS: the drawer pulsed after each document (0 or 1), -1 for none
    int beep = 0; // ESC/POS: the buzzer sounded this many times after each document, 0 for none
    PrintMode mode = PrintMode::Raster;
    int columns = 42; // text mode: characters per line
    int codePage
        = 864; // text mode: the code page the text is written in (437, 850, 858, 864, 1252, 1256)
    int codePageSelect
        = -1; // text mode: n of ESC t n selecting it; -1 for the common models' number
    bool red
        = false; // text mode: a two-colour ribbon; text painted red prints in the second colour
    QString backup; // another section's name, or empty

    bool isEscPos() const
    {
        return kind == TargetKind::EscPosNetwork || kind == TargetKind::EscPosDevice;
    }
};

// The code pages text mode can write: 437, 850, 858, 864 (Arabic), 1252, 1256.
const QList<int>& knownCodePages();
QString codePageList(); // "437, 850, …"

class PrinterMap
{
public:
    // The file read literally (a backslash is part of a name, never an escape); a missing file is
    // an empty map. Sections that cannot be used are left out and said in problems().
    static PrinterMap load(const QString& path);
    static PrinterMap parse(const QString& text);

    // The section whose names hold name (ignoring case and surrounding blanks); nullptr when none.
    const PrinterEntry* find(const QString& name) const;
    // The section of that name (ignoring case); nullptr when none.
    const PrinterEntry* section(const QString& name) const;
    const QList<PrinterEntry>& entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // What was left out and why, one text each ("printers.ini, section [X]: …").
    const QStringList& problems() const { return m_problems; }

private:
    QList<PrinterEntry> m_entries;
    QStringList m_problems;
};

} // namespace Printers
