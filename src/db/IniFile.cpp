/*
 * Reads one value from an INI file by decoding the whole file to text and scanning it line by
 * line. A section header switches matching on or off. Inside the wanted section, the first line
 * whose key matches returns its value, with any surrounding quotes removed. A missing file,
 * section or key gives found false; only a file that exists but cannot be opened sets error.
 */
#include "db/IniFile.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// A leading byte-order mark picks the decoder and is dropped. Without one, a stateless UTF-8 pass
// is tried, and any invalid sequence makes the whole file fall back to Latin-1.
QString decode(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    // No mark: UTF-8 when it is valid, otherwise the bytes as they are (8-bit).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

IniValue ReadIniValue(const QString& fileName, const QString& section, const QString& key)
{
    IniValue result;
    QFile file(fileName);
    // A missing file is not an error: found and error both stay false.
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = true;
        return result;
    }
    const QString text = decode(file.readAll());
    bool inSection = false;
    // Lines are split on line feeds only; trimming also removes a trailing carriage return, so
    // CRLF files read the same.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // The name is the text between '[' and the first ']', trimmed, or the rest of the line
            // when no ']' follows.
            const QStringView name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            // Any header after the matching section ends the search, so a later section of the
            // same name is never read.
            if (inSection)
                return result; // the first matching section is the one read
            inSection = name.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = line.mid(eq + 1).trimmed();
        // Quotes are removed only when both ends carry the same quote: "\"a b\"" gives a b, while
        // "'x\"" stays as it is.
        if (value.size() >= 2
            && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        result.found = true;
        result.value = value.toString();
        return result;
    }
    return result;
}
