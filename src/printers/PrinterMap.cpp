/*
 * Reads printers.ini text into printer entries. load picks the file's encoding and hands the text
 * to parse, which works in two passes: it first gathers each bracketed section with its
 * lower-cased keys, then turns each section into an entry by reading its names, its target and its
 * options. A section with any problem is left out and described, with its heading's line, in the
 * map's problems list. A last pass clears any backup that names no kept section or names its own
 * section. find and section then look entries up ignoring case, and the first match wins.
 */
#include "printers/PrinterMap.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

namespace Printers {

namespace {

    // One bracketed heading and the key lines under it; line is the heading's 1-based line, quoted
    // in problem texts.
    struct Section
    {
        QString name;
        int line = 0;
        QList<std::pair<QString, QString>> keys; // lower-case key, value as written (trimmed)
    };

    // The first value written for key, so a key written twice keeps its first value; empty when
    // absent, which is why callers ask hasKey to tell an absent key from an empty one.
    QString valueOf(const Section& s, const QString& key)
    {
        for (const auto& [k, v] : s.keys) {
            if (k == key)
                return v;
        }
        return {};
    }

    bool hasKey(const Section& s, const QString& key)
    {
        for (const auto& kv : s.keys) {
            if (kv.first == key)
                return true;
        }
        return false;
    }

    // Fills the target of an entry from its text; the reason it cannot be used otherwise.
    QString readTarget(PrinterEntry& e)
    {
        const QString t = e.target;
        if (t.isEmpty())
            return QStringLiteral("no target");
        if (t.startsWith(QLatin1String("cups:"), Qt::CaseInsensitive)) {
            e.kind = TargetKind::Cups;
            // mid(5) drops "cups:", so "cups: Kitchen" gives the queue "Kitchen".
            e.queue = t.mid(5).trimmed();
            return e.queue.isEmpty() ? QStringLiteral("no CUPS queue in target \"%1\"").arg(t)
                                     : QString();
        }
        if (t.startsWith(QLatin1String("escpos:///"), Qt::CaseInsensitive)) {
            e.kind = TargetKind::EscPosDevice;
            e.path = t.mid(9);
            return e.path.size() > 1 ? QString()
                                     : QStringLiteral("no device in target \"%1\"").arg(t);
        }
        if (t.startsWith(QLatin1String("escpos://"), Qt::CaseInsensitive)) {
            e.kind = TargetKind::EscPosNetwork;
            const QUrl url(QStringLiteral("tcp://") + t.mid(9), QUrl::StrictMode);
            if (!url.isValid() || url.host().isEmpty()
                || (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.port() == 0)
                return QStringLiteral("target \"%1\" is not escpos://host:port").arg(t);
            e.host = url.host();
            e.port = quint16(url.port(9100));
            return {};
        }
        if (t.startsWith(QLatin1String("pdf:///"), Qt::CaseInsensitive)) {
            e.kind = TargetKind::PdfFolder;
            e.path = t.mid(6);
            return e.path.size() > 1 ? QString()
                                     : QStringLiteral("no folder in target \"%1\"").arg(t);
        }
        return QStringLiteral("unknown target \"%1\" (cups:Queue, escpos://host:port, "
                              "escpos:///device or pdf:///folder)")
            .arg(t);
    }

    // A whole number from lo to hi; false when the text is not one.
    bool readNumber(const QString& text, int lo, int hi, int* out)
    {
        bool ok = false;
        const int n = text.toInt(&ok);
        // On failure *out is not written, so the entry keeps its default.
        if (!ok || n < lo || n > hi)
            return false;
        *out = n;
        return true;
    }

    // yes/no, 1/0, true/false, on/off
    bool readSwitch(const QString& text, bool* out)
    {
        // Matched ignoring case; any other word leaves *out as it was and returns false.
        const QString t = text.toLower();
        for (const char* yes : { "yes", "1", "true", "on" }) {
            if (t == QLatin1String(yes)) {
                *out = true;
                return true;
            }
        }
        for (const char* no : { "no", "0", "false", "off" }) {
            if (t == QLatin1String(no)) {
                *out = false;
                return true;
            }
        }
        return false;
    }

    // Options are checked in this fixed order and only the first bad one is reported; those before
    // it are already written into e, but parse then leaves the entry out. Keys not named here are
    // ignored.
    QString readOptions(PrinterEntry& e, const Section& s)
    {
        if (hasKey(s, QStringLiteral("dpi"))) {
            const QString d = valueOf(s, QStringLiteral("dpi"));
            // Only these exact texts pass; values arrive trimmed, so "dpi = 180" is accepted.
            if (d != QLatin1String("203") && d != QLatin1String("180"))
                return QStringLiteral("dpi \"%1\" is not 203 or 180").arg(d);
            e.dpi = d.toInt();
        }
        // 72 mm, what 80 mm paper can print, at the head's resolution.
        e.width = e.dpi == 180 ? 512 : 576;
        // Read after dpi, so a written width replaces the dpi default: dpi=180 alone gives 512
        // dots, dpi=180 with width=500 gives 500.
        if (hasKey(s, QStringLiteral("width"))) {
            bool ok = false;
            const int w = valueOf(s, QStringLiteral("width")).toInt(&ok);
            if (!ok || w < 8 || w > 4096)
                return QStringLiteral("width \"%1\" is not a number of dots")
                    .arg(valueOf(s, QStringLiteral("width")));
            e.width = w;
        }
        if (hasKey(s, QStringLiteral("cut"))) {
            // Lower-cased before matching, so "Full" is accepted and the problem text quotes the
            // lower-cased word.
            const QString c = valueOf(s, QStringLiteral("cut")).toLower();
            if (c == QLatin1String("full"))
                e.cut = Cut::Full;
            else if (c == QLatin1String("partial"))
                e.cut = Cut::Partial;
            else if (c == QLatin1String("none"))
                e.cut = Cut::None;
            else
                return QStringLiteral("cut \"%1\" is not full, partial or none").arg(c);
        }
        if (hasKey(s, QStringLiteral("drawer"))) {
            const QString d = valueOf(s, QStringLiteral("drawer")).toLower();
            // An empty value counts as none: "drawer=" gives -1.
            if (d == QLatin1String("0") || d == QLatin1String("1"))
                e.drawer = d.toInt();
            else if (d == QLatin1String("none") || d.isEmpty())
                e.drawer = -1;
            else
                return QStringLiteral("drawer \"%1\" is not 0, 1 or none").arg(d);
        }
        if (hasKey(s, QStringLiteral("beep"))
            && !readNumber(valueOf(s, QStringLiteral("beep")), 0, 9, &e.beep))
            return QStringLiteral("beep \"%1\" is not a number of times from 0 to 9")
                .arg(valueOf(s, QStringLiteral("beep")));
        if (hasKey(s, QStringLiteral("mode"))) {
            const QString m = valueOf(s, QStringLiteral("mode")).toLower();
            if (m == QLatin1String("raster"))
                e.mode = PrintMode::Raster;
            else if (m == QLatin1String("text"))
                e.mode = PrintMode::Text;
            else
                return QStringLiteral("mode \"%1\" is not raster or text").arg(m);
        }
        if (hasKey(s, QStringLiteral("columns"))
            && !readNumber(valueOf(s, QStringLiteral("columns")), 16, 80, &e.columns))
            return QStringLiteral("columns \"%1\" is not a number of characters from 16 to 80")
                .arg(valueOf(s, QStringLiteral("columns")));
        if (hasKey(s, QStringLiteral("codepage"))) {
            const QString c = valueOf(s, QStringLiteral("codepage"));
            // readNumber stores the number before the list check, so "codepage=865" leaves 865 in
            // e; the entry is then left out.
            if (!readNumber(c, 0, 99999, &e.codePage) || !knownCodePages().contains(e.codePage))
                return QStringLiteral("codepage \"%1\" is not one of %2").arg(c, codePageList());
        }
        if (hasKey(s, QStringLiteral("codepage_select"))
            && !readNumber(valueOf(s, QStringLiteral("codepage_select")), 0, 255,
                           &e.codePageSelect))
            return QStringLiteral("codepage_select \"%1\" is not a number from 0 to 255")
                .arg(valueOf(s, QStringLiteral("codepage_select")));
        if (hasKey(s, QStringLiteral("red"))
            && !readSwitch(valueOf(s, QStringLiteral("red")), &e.red))
            return QStringLiteral("red \"%1\" is not yes or no")
                .arg(valueOf(s, QStringLiteral("red")));
        return {};
    }

} // namespace

const QList<int>& knownCodePages()
{
    // This order is the order codePageList writes.
    static const QList<int> pages { 437, 850, 858, 864, 1252, 1256 };
    return pages;
}

QString codePageList()
{
    QStringList names;
    for (int page : knownCodePages())
        names.append(QString::number(page));
    return names.join(QStringLiteral(", "));
}

PrinterMap PrinterMap::load(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty map with no problems.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Windows editors may save it as UTF-16 ("Unicode"), with its byte order mark.
    const QByteArray bytes = file.readAll();
    const auto encoding = QStringConverter::encodingForData(bytes);
    // A file whose data names an encoding other than UTF-8, such as UTF-16 with its mark, is
    // decoded with it; anything else is read as UTF-8, and a mark left at its start is stripped by
    // parse.
    if (encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decode(*encoding);
        return parse(decode(bytes));
    }
    return parse(QString::fromUtf8(bytes));
}

PrinterMap PrinterMap::parse(const QString& text)
{
    QList<Section> sections;
    // Split on '\n' only; trimming removes a '\r' at either end, so CRLF files read the same.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        // Comments are whole lines only; a ';' after a value stays part of the value.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.append({ line.mid(1, line.size() - 2).trimmed(), i + 1, {} });
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without '=' or starting with it is skipped, as is any key before the first
        // heading. Only the first '=' splits, so a value may hold '='.
        if (eq <= 0 || sections.isEmpty())
            continue;
        sections.last().keys.append(
            { line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed() });
    }

    PrinterMap map;
    for (const Section& s : sections) {
        PrinterEntry e;
        e.section = s.name;
        // "names = Kitchen, ,Bar" gives Kitchen and Bar; blank items are skipped, and with none
        // the section name stands in.
        for (const QString& n : valueOf(s, QStringLiteral("names")).split(QLatin1Char(','))) {
            if (!n.trimmed().isEmpty())
                e.names.append(n.trimmed());
        }
        if (e.names.isEmpty())
            e.names.append(s.name);
        e.target = valueOf(s, QStringLiteral("target"));
        e.backup = valueOf(s, QStringLiteral("backup"));
        // Checks stop at the first problem: target, then options, then a duplicate.
        QString problem = readTarget(e);
        if (problem.isEmpty())
            problem = readOptions(e, s);
        // Compared with entries already kept, ignoring case, so the first usable section of a name
        // wins; a section whose earlier copy was left out for a problem is no duplicate.
        if (problem.isEmpty() && map.section(s.name))
            problem = QStringLiteral("the section appears twice");
        if (!problem.isEmpty()) {
            map.m_problems.append(
                QStringLiteral("printers.ini, section [%1] (line %2): %3; the section is not used")
                    .arg(s.name)
                    .arg(s.line)
                    .arg(problem));
            continue;
        }
        map.m_entries.append(e);
    }
    // Backups are checked only after every section is read, so a backup may name a later section;
    // one naming a section left out, or its own, is cleared and the entry stays in use.
    for (PrinterEntry& e : map.m_entries) {
        if (!e.backup.isEmpty()
            && (!map.section(e.backup) || e.backup.compare(e.section, Qt::CaseInsensitive) == 0)) {
            map.m_problems.append(
                QStringLiteral("printers.ini, section [%1]: its backup [%2] is not a usable "
                               "section; it has no backup")
                    .arg(e.section, e.backup));
            e.backup.clear();
        }
    }
    return map;
}

const PrinterEntry* PrinterMap::find(const QString& name) const
{
    // Entries' names are trimmed when read, so only the wanted name needs trimming. The pointer
    // refers into m_entries and is valid while this map lives unchanged.
    const QString wanted = name.trimmed();
    for (const PrinterEntry& e : m_entries) {
        for (const QString& n : e.names) {
            if (n.compare(wanted, Qt::CaseInsensitive) == 0)
                return &e;
        }
    }
    return nullptr;
}

const PrinterEntry* PrinterMap::section(const QString& name) const
{
    for (const PrinterEntry& e : m_entries) {
        if (e.section.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return &e;
    }
    return nullptr;
}

} // namespace Printers
