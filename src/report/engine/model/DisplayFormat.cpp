#include "model/DisplayFormat.h"

#include "model/EngineError.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace ReportEngine {

namespace {

// Digits of |value| rounded to decimals places, grouped by thousands when asked.
QString fixed(double value, int decimals, bool thousands, const FormatSettings& settings)
{
    decimals = std::clamp(decimals, 0, 18);
    QString digits = QString::number(std::abs(value), 'f', decimals);
    const bool negative = value < 0 && digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    QString intPart = digits;
    QString fracPart;
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        intPart = digits.left(dot);
        fracPart = digits.mid(dot + 1);
    }
    if (thousands && intPart.size() > 3 && !settings.thousandSeparator.isNull()) {
        QString grouped;
        const qsizetype n = intPart.size();
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0)
                grouped.append(settings.thousandSeparator);
            grouped.append(intPart[i]);
        }
        intPart = grouped;
    }
    QString out = negative ? QStringLiteral("-") + intPart : intPart;
    if (!fracPart.isEmpty()) {
        out.append(settings.decimalSeparator);
        out.append(fracPart);
    }
    return out;
}

QString generalFloat(double value, int precision, const FormatSettings& settings)
{
    if (precision <= 0 || precision > 15)
        precision = 15;
    QString s = QString::number(value, 'g', precision);
    if (s.contains(QLatin1Char('e')))
        s = s.toUpper();
    if (settings.decimalSeparator != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), settings.decimalSeparator);
    return s;
}

// A Qt date format ("dd.MM.yy") as Delphi writes it ("dd/mm/yyyy") with its separator apart.
// Years get four digits, as Windows' short dates have them.
QString delphiDateFormat(const QString& qtFormat, QChar& separator)
{
    QString out;
    separator = QChar();
    for (qsizetype i = 0; i < qtFormat.size(); ++i) {
        const QChar c = qtFormat[i];
        if (c == QLatin1Char('\'')) {
            const qsizetype end = qtFormat.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? qtFormat.size() : end;
            out += QLatin1Char('"') + qtFormat.mid(i + 1, stop - i - 1) + QLatin1Char('"');
            i = stop;
        } else if (c == QLatin1Char('y')) {
            while (i + 1 < qtFormat.size() && qtFormat[i + 1] == QLatin1Char('y'))
                ++i;
            out += QStringLiteral("yyyy");
        } else if (c == QLatin1Char('M') || c == QLatin1Char('d')) {
            out += c.toLower();
        } else if (c.category() == QChar::Other_Format || c.isSpace()) {
            // Direction marks around the parts: the memo's own direction places them.
            if (c.isSpace())
                out += c;
        } else {
            if (separator.isNull())
                separator = c;
            out += c == separator ? QLatin1Char('/') : c;
        }
    }
    return out;
}

const char* const kEnglishMonths[] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
const char* const kEnglishDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Delphi's name lists: 12 months from January, 7 days from Sunday.
QString nameAt(const QStringList& names, int index, const char* const* english, bool shortName)
{
    if (index >= 0 && index < names.size())
        return names[index];
    return QString::fromLatin1(english[index]).left(shortName ? 3 : -1);
}

} // namespace

FormatSettings formatSettingsFor(const QLocale& locale)
{
    FormatSettings s;
    if (locale.language() == QLocale::C)
        return s;
    // Digits print as 0-9 whatever the locale, so a locale with digits of its own (Arabic's) keeps
    // the point and comma that go with them, as Windows does.
    if (locale.zeroDigit() == QLatin1String("0")) {
        if (locale.decimalPoint().size() == 1)
            s.decimalSeparator = locale.decimalPoint().at(0);
        if (locale.groupSeparator().size() == 1)
            s.thousandSeparator = locale.groupSeparator().at(0);
    }
    QChar separator;
    const QString shortDate = delphiDateFormat(locale.dateFormat(QLocale::ShortFormat), separator);
    if (!separator.isNull()) {
        s.dateSeparator = separator;
        s.shortDateFormat = shortDate;
    }
    for (int m = 1; m <= 12; ++m) {
        s.longMonthNames.append(locale.monthName(m, QLocale::LongFormat));
        s.shortMonthNames.append(locale.monthName(m, QLocale::ShortFormat));
    }
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday
        s.longDayNames.append(locale.dayName(qtDay, QLocale::LongFormat));
        s.shortDayNames.append(locale.dayName(qtDay, QLocale::ShortFormat));
    }
    return s;
}

QString formatDelphi(const QString& pattern, const Value& value, const FormatSettings& settings)
{
    return formatDelphi(pattern, std::vector<Value> {value}, settings);
}

QString formatDelphi(const QString& pattern, const std::vector<Value>& args,
                     const FormatSettings& base)
{
    static const Value kNone;
    size_t next = 0; // the argument the next specifier takes
    auto take = [&]() -> const Value& {
        if (next >= args.size())
            throw ReportError(
                QStringLiteral("Format '%1' invalid or incompatible with argument").arg(pattern));
        return args[next++];
    };
    QString out;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c != QLatin1Char('%')) {
            out.append(c);
            continue;
        }
        if (i + 1 < n && pattern[i + 1] == QLatin1Char('%')) {
            out.append(c);
            ++i;
            continue;
        }
        FormatSettings settings = base;
        qsizetype j = i + 1;
        // "%1:s": the argument by its index; the next specifier goes on from there.
        {
            qsizetype k = j;
            int index = 0;
            while (k < n && pattern[k].isDigit())
                index = std::min(index * 10 + pattern[k++].digitValue(), 10000);
            if (k > j && k < n && pattern[k] == QLatin1Char(':')) {
                next = size_t(index);
                j = k + 1;
            }
        }
        bool leftAlign = false;
        if (j < n && pattern[j] == QLatin1Char('-')) {
            leftAlign = true;
            ++j;
        }
        auto count = [&](int limit) {
            if (j < n && pattern[j] == QLatin1Char('*')) {
                ++j;
                return int(std::clamp<qint64>(take().toInt(), 0, limit));
            }
            int v = 0;
            while (j < n && pattern[j].isDigit())
                v = std::min(v * 10 + pattern[j++].digitValue(), limit);
            return v;
        };
        const int width = count(200);
        int precision = -1;
        if (j < n && (pattern[j] == QLatin1Char('.') || pattern[j] == QLatin1Char(','))) {
            if (pattern[j] == QLatin1Char(','))
                settings.decimalSeparator = QLatin1Char(',');
            ++j;
            precision = count(18);
        }
        if (j >= n) {
            out.append(pattern.mid(i));
            break;
        }
        const QChar type = pattern[j].toLower();
        static const QString kTypes = QStringLiteral("duefgnmpsx");
        const Value& value = kTypes.contains(type) ? take() : kNone;
        QString piece;
        bool ok = true;
        const double d = value.toDouble(&ok, &settings);
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            const qint64 v = ok ? qint64(std::llround(d)) : 0;
            piece = QString::number(std::abs(v));
            if (precision > 0 && piece.size() < precision)
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            if (v < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case 'f':
            piece = fixed(d, precision < 0 ? 2 : precision, false, settings);
            break;
        case 'n':
            piece = fixed(d, precision < 0 ? 2 : precision, true, settings);
            break;
        case 'm': {
            piece = fixed(d, precision < 0 ? settings.currencyDecimals : precision, true, settings);
            if (!settings.currencyString.isEmpty())
                piece = piece.startsWith(QLatin1Char('-'))
                    ? QStringLiteral("-") + settings.currencyString + piece.mid(1)
                    : settings.currencyString + piece;
            break;
        }
        case 'g':
            piece = generalFloat(d, precision, settings);
            break;
        case 'e': {
            piece = QString::number(d, 'E', precision < 0 ? 14 : std::max(precision - 1, 0));
            if (settings.decimalSeparator != QLatin1Char('.'))
                piece.replace(QLatin1Char('.'), settings.decimalSeparator);
            break;
        }
        case 'x':
            piece = QString::number(ok ? qint64(std::llround(d)) : 0, 16).toUpper();
            if (precision > 0 && piece.size() < precision)
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            break;
        case 's':
            piece = value.toString(settings);
            if (precision >= 0)
                piece.truncate(precision);
            break;
        default:
            piece = pattern.mid(i, j - i + 1);
            break;
        }
        if (piece.size() < width) {
            const QString pad(width - piece.size(), QLatin1Char(' '));
            piece = leftAlign ? piece + pad : pad + piece;
        }
        out.append(piece);
        i = j;
    }
    return out;
}

QString formatFloat(const QString& mask, double value, const FormatSettings& settings)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Sections: positive;negative;zero, outside quotes.
    QStringList sections;
    {
        QString current;
        QChar quote;
        for (const QChar c : mask) {
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (c == QLatin1Char(';')) {
                sections.append(current);
                current.clear();
                continue;
            }
            current.append(c);
        }
        sections.append(current);
    }
    if (mask.isEmpty())
        return generalFloat(value, 15, settings);

    QString section = sections[0];
    bool negativeSection = false;
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
        section = sections[1];
        negativeSection = true;
    }
    if (sections.size() > 2 && value == 0 && !sections[2].isEmpty())
        section = sections[2];

    // Read the section's digit placeholders.
    int intZeros = 0, decZeros = 0, decHashes = 0;
    bool thousands = false, inDecimals = false, hasPlaceholder = false;
    int exponent = 0; // 0 none, 1 E+, 2 E-
    int expDigits = 0;
    QChar quote;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (exponent) {
                ++expDigits;
                continue;
            }
            hasPlaceholder = true;
            if (inDecimals)
                (c == QLatin1Char('0') ? decZeros : decHashes) += 1;
            else if (c == QLatin1Char('0'))
                ++intZeros;
        } else if (c == QLatin1Char('.')) {
            inDecimals = true;
        } else if (c == QLatin1Char(',')) {
            thousands = true;
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && i + 1 < section.size()
                   && (section[i + 1] == QLatin1Char('+') || section[i + 1] == QLatin1Char('-'))) {
            exponent = section[i + 1] == QLatin1Char('+') ? 1 : 2;
            ++i;
        }
    }

    double v = negativeSection ? std::abs(value) : value;
    const int maxDecimals = std::min(decZeros + decHashes, 18);
    QString digits;
    QString expText;
    if (exponent) {
        int e = 0;
        if (v != 0) {
            e = int(std::floor(std::log10(std::abs(v)))) - std::max(intZeros, 1) + 1;
            v /= std::pow(10.0, e);
        }
        expText = QString::number(std::abs(e));
        if (expText.size() < expDigits)
            expText = QString(expDigits - expText.size(), QLatin1Char('0')) + expText;
        expText.prepend(e < 0 ? QLatin1Char('-') : (exponent == 1 ? QLatin1Char('+') : QChar()));
        expText.remove(QChar());
    }
    QString number = QString::number(std::abs(v), 'f', maxDecimals);
    QString intPart = number, decPart;
    if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0) {
        intPart = number.left(dot);
        decPart = number.mid(dot + 1);
    }
    while (decPart.size() > decZeros && decPart.endsWith(QLatin1Char('0')))
        decPart.chop(1);
    if (intPart == QLatin1String("0") && intZeros == 0)
        intPart.clear();
    while (intPart.size() < intZeros)
        intPart.prepend(QLatin1Char('0'));
    if (thousands && intPart.size() > 3) {
        QString grouped;
        const qsizetype n = intPart.size();
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0)
                grouped.append(settings.thousandSeparator);
            grouped.append(intPart[i]);
        }
        intPart = grouped;
    }
    digits = intPart;
    if (!decPart.isEmpty())
        digits += settings.decimalSeparator + decPart;
    const bool isNegative = !negativeSection && value < 0
        && (QString(intPart + decPart).contains(QRegularExpression(QStringLiteral("[1-9]"))));

    // Rebuild: literal text before the first placeholder, the number, literal text after.
    QString prefix, suffix;
    bool seenPlaceholder = false;
    quote = QChar();
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                (seenPlaceholder ? suffix : prefix).append(c);
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('.')
                   || c == QLatin1Char(',')) {
            seenPlaceholder = true;
        } else if ((c == QLatin1Char('E') || c == QLatin1Char('e')) && exponent
                   && i + 1 < section.size()
                   && (section[i + 1] == QLatin1Char('+') || section[i + 1] == QLatin1Char('-'))) {
            ++i;
            while (i + 1 < section.size()
                   && (section[i + 1] == QLatin1Char('0') || section[i + 1] == QLatin1Char('#')))
                ++i;
            suffix.append(QLatin1Char('E') + expText);
        } else {
            (seenPlaceholder ? suffix : prefix).append(c);
        }
    }
    if (!hasPlaceholder)
        return prefix + suffix;
    return (isNegative ? QStringLiteral("-") : QString()) + prefix + digits + suffix;
}

QString formatDateTime(const QString& format, double dateTime, const FormatSettings& settings)
{
    const QDateTime dt = fromDelphiDate(dateTime);
    const QDate date = dt.date();
    const QTime time = dt.time();
    const int weekDay = date.dayOfWeek() % 7; // from Sunday, as Delphi's name lists
    QString out;
    const QString f = format.isEmpty() ? QStringLiteral("c") : format;
    const qsizetype n = f.size();
    bool lastWasHour = false;
    auto count = [&](qsizetype i, QChar c) {
        qsizetype k = i;
        while (k < n && f[k].toLower() == c)
            ++k;
        return int(k - i);
    };
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const bool hasAmPm = f.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
        || f.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    for (qsizetype i = 0; i < n;) {
        const QChar c = f[i];
        const QChar lc = c.toLower();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = f.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out.append(f.mid(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        if (lc == QLatin1Char('d')) {
            const int k = count(i, lc);
            if (k == 1)
                out.append(QString::number(date.day()));
            else if (k == 2)
                out.append(two(date.day()));
            else if (k == 3)
                out.append(nameAt(settings.shortDayNames, weekDay, kEnglishDays, true));
            else if (k == 4)
                out.append(nameAt(settings.longDayNames, weekDay, kEnglishDays, false));
            else if (k == 5)
                out.append(formatDateTime(settings.shortDateFormat, dateTime, settings));
            else
                out.append(formatDateTime(settings.longDateFormat, dateTime, settings));
            i += k;
            lastWasHour = false;
        } else if (lc == QLatin1Char('m')) {
            const int k = count(i, lc);
            if (lastWasHour && k <= 2) {
                out.append(k == 1 ? QString::number(time.minute()) : two(time.minute()));
            } else if (k == 1) {
                out.append(QString::number(date.month()));
            } else if (k == 2) {
                out.append(two(date.month()));
            } else if (k == 3) {
                out.append(
                    nameAt(settings.shortMonthNames, date.month() - 1, kEnglishMonths, true));
            } else {
                out.append(
                    nameAt(settings.longMonthNames, date.month() - 1, kEnglishMonths, false));
            }
            i += k;
            lastWasHour = false;
        } else if (lc == QLatin1Char('y')) {
            const int k = count(i, lc);
            out.append(k <= 2 ? two(date.year() % 100) : QString::number(date.year()));
            i += k;
        } else if (lc == QLatin1Char('h')) {
            const int k = count(i, lc);
            int h = time.hour();
            if (hasAmPm) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out.append(k == 1 ? QString::number(h) : two(h));
            i += k;
            lastWasHour = true;
            continue;
        } else if (lc == QLatin1Char('n')) {
            const int k = count(i, lc);
            out.append(k == 1 ? QString::number(time.minute()) : two(time.minute()));
            i += k;
        } else if (lc == QLatin1Char('s')) {
            const int k = count(i, lc);
            out.append(k == 1 ? QString::number(time.second()) : two(time.second()));
            i += k;
        } else if (lc == QLatin1Char('z')) {
            const int k = count(i, lc);
            out.append(k >= 3 ? QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'))
                              : QString::number(time.msec()));
            i += k;
        } else if (lc == QLatin1Char('t')) {
            const int k = count(i, lc);
            out.append(formatDateTime(k == 1 ? settings.shortTimeFormat : settings.longTimeFormat,
                                      dateTime, settings));
            i += k;
        } else if (lc == QLatin1Char('c')) {
            out.append(Value::date(dateTime).toString(settings));
            ++i;
        } else if (f.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out.append(time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
            i += 5;
        } else if (f.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            out.append(time.hour() < 12 ? QLatin1Char('a') : QLatin1Char('p'));
            i += 3;
        } else if (c == QLatin1Char('/')) {
            out.append(settings.dateSeparator);
            ++i;
        } else if (c == QLatin1Char(':')) {
            out.append(settings.timeSeparator);
            ++i;
        } else {
            out.append(c);
            ++i;
        }
    }
    return out;
}

QString formatMaskText(const QString& editMask, const QString& value)
{
    // "mask;keepLiterals;blank"
    QString mask = editMask;
    bool keepLiterals = true;
    QChar blank = QLatin1Char('_');
    {
        const QStringList parts = editMask.split(QLatin1Char(';'));
        if (parts.size() >= 3) {
            mask = parts.mid(0, parts.size() - 2).join(QLatin1Char(';'));
            keepLiterals = parts[parts.size() - 2].trimmed() != QLatin1String("0");
            const QString b = parts.last();
            blank = b.isEmpty() ? QLatin1Char(' ') : b[0];
        } else if (parts.size() == 2) {
            mask = parts[0];
            keepLiterals = parts[1].trimmed() != QLatin1String("0");
        }
    }
    QString out;
    qsizetype v = 0;
    int caseMode = 0; // 1 upper, -1 lower
    for (qsizetype i = 0; i < mask.size(); ++i) {
        const QChar m = mask[i];
        switch (m.unicode()) {
        case '!':
            continue;
        case '>':
            if (i + 1 < mask.size() && mask[i + 1] == QLatin1Char('<')) {
                caseMode = 0;
                ++i;
            } else {
                caseMode = 1;
            }
            continue;
        case '<':
            caseMode = -1;
            continue;
        case '0':
        case '9':
        case '#':
        case 'L':
        case 'l':
        case 'A':
        case 'a':
        case 'C':
        case 'c': {
            QChar c = v < value.size() ? value[v++] : blank;
            if (caseMode > 0)
                c = c.toUpper();
            else if (caseMode < 0)
                c = c.toLower();
            out.append(c);
            continue;
        }
        case '\\':
            if (i + 1 < mask.size()) {
                ++i;
                out.append(mask[i]);
                if (keepLiterals && v < value.size())
                    ++v;
            }
            continue;
        default:
            out.append(m);
            if (keepLiterals && v < value.size())
                ++v;
            continue;
        }
    }
    return out;
}

QString applyDisplayFormat(const DisplayFormat& format, const Value& value,
                           const FormatSettings& base)
{
    if (value.isNull())
        return {};
    FormatSettings settings = base;
    if (!format.decimalSeparator.isEmpty())
        settings.decimalSeparator = format.decimalSeparator[0];
    switch (format.kind) {
    case FormatKind::Text:
        return value.toString(base);
    case FormatKind::Numeric: {
        bool ok = true;
        const double d = value.toDouble(&ok, &base);
        if (!ok)
            return value.toString(base);
        if (format.formatStr.isEmpty())
            return Value(d).toString(settings);
        if (format.formatStr.contains(QLatin1Char('%'))) {
            try {
                return formatDelphi(format.formatStr, value.isString() ? Value(d) : value,
                                    settings);
            } catch (const ReportError&) {
                return value.toString(base); // "%d of %d": more than the one value a memo has
            }
        }
        return formatFloat(format.formatStr, d, settings);
    }
    case FormatKind::DateTime: {
        if (value.isString()) {
            const QDateTime parsed = QDateTime::fromString(value.stringRef(), Qt::ISODate);
            if (!parsed.isValid())
                return value.toString(base);
            return formatDateTime(format.formatStr, toDelphiDate(parsed), settings);
        }
        return formatDateTime(format.formatStr, value.toDouble(), settings);
    }
    case FormatKind::Boolean: {
        const QStringList names = format.formatStr.split(QLatin1Char(','));
        if (names.size() < 2)
            return value.toString(base);
        return value.toBool() ? names[1] : names[0];
    }
    }
    return value.toString(base);
}

} // namespace ReportEngine
