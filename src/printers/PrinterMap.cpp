#include "printers/PrinterMap.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

namespace Printers {

namespace {

    struct Section
    {
        QString name;
        int line = 0;
        QList<std::pair<QString, QString>> keys; // lower-case key, value as written (trimmed)
    };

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

    QString readOptions(PrinterEntry& e, const Section& s)
    {
        if (hasKey(s, QStringLiteral("width"))) {
            bool ok = false;
            const int w = valueOf(s, QStringLiteral("width")).toInt(&ok);
            if (!ok || w < 8 || w > 4096)
                return QStringLiteral("width \"%1\" is not a number of dots")
                    .arg(valueOf(s, QStringLiteral("width")));
            e.width = w;
        }
        if (hasKey(s, QStringLiteral("cut"))) {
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
            if (d == QLatin1String("0") || d == QLatin1String("1"))
                e.drawer = d.toInt();
            else if (d == QLatin1String("none") || d.isEmpty())
                e.drawer = -1;
            else
                return QStringLiteral("drawer \"%1\" is not 0, 1 or none").arg(d);
        }
        return {};
    }

} // namespace

PrinterMap PrinterMap::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Windows editors may save it as UTF-16 ("Unicode"), with its byte order mark.
    const QByteArray bytes = file.readAll();
    const auto encoding = QStringConverter::encodingForData(bytes);
    if (encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decode(*encoding);
        return parse(decode(bytes));
    }
    return parse(QString::fromUtf8(bytes));
}

PrinterMap PrinterMap::parse(const QString& text)
{
    QList<Section> sections;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i].trimmed();
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.append({ line.mid(1, line.size() - 2).trimmed(), i + 1, {} });
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || sections.isEmpty())
            continue;
        sections.last().keys.append(
            { line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed() });
    }

    PrinterMap map;
    for (const Section& s : sections) {
        PrinterEntry e;
        e.section = s.name;
        for (const QString& n : valueOf(s, QStringLiteral("names")).split(QLatin1Char(','))) {
            if (!n.trimmed().isEmpty())
                e.names.append(n.trimmed());
        }
        if (e.names.isEmpty())
            e.names.append(s.name);
        e.target = valueOf(s, QStringLiteral("target"));
        e.backup = valueOf(s, QStringLiteral("backup"));
        QString problem = readTarget(e);
        if (problem.isEmpty())
            problem = readOptions(e, s);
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
