/*
 * Reproduces Delphi-style number and date formatting on top of Qt. A FormatSettings value, either
 * the fixed system() instance or one built from a QLocale by formatSettingsFor, supplies the
 * separators, date patterns and month and day names, and the formatting functions only read it.
 * FormatDateTime walks its pattern token by token and calls itself for tokens that stand for whole
 * patterns held in the settings. FormatFloat splits a mask into sections, counts the chosen
 * section's placeholders, formats the digits with QString::number and then puts the mask's literal
 * text back around them.
 */
#include "util/DelphiFormat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

// Built once, on the first call, so later changes to the system locale do not reach it. Only a
// separator's first character is kept, with '.' and ',' when the locale gives none, and the short
// date pattern is fixed rather than taken from the locale.
const FormatSettings& FormatSettings::system()
{
    static const FormatSettings settings = [] {
        FormatSettings s;
        const QLocale locale = QLocale::system();
        s.decimalSeparator
            = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0);
        s.thousandSeparator
            = locale.groupSeparator().isEmpty() ? QLatin1Char(',') : locale.groupSeparator().at(0);
        s.shortDateFormat = QStringLiteral("yyyy/mm/dd");
        return s;
    }();
    return settings;
}

namespace {

// Delphi's day 0.
const QDate kDayCountStart(1899, 12, 30);

// Zero-padded decimal; every formatted date goes through here, so it avoids QString::arg.
QString pad(int value, int width)
{
    QString digits = QString::number(value);
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return digits;
}

// False for "000" and for an empty string; FormatFloat uses it to drop the minus sign from results
// that print as zero.
bool hasNonZeroDigit(const QString& digits)
{
    return std::any_of(digits.cbegin(), digits.cend(),
                       [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); });
}

// A Qt date format ("dd.MM.yy") as Delphi writes it ("dd/mm/yyyy") with its separator apart.
// Years get four digits, as Windows' short dates have them.
QString delphiDateFormat(const QString& qtFormat, QChar& separator)
{
    QString out;
    separator = QChar();
    for (qsizetype i = 0; i < qtFormat.size(); ++i) {
        const QChar c = qtFormat[i];
        // A quoted run becomes a double-quoted literal that FormatDateTime copies as it stands;
        // with no closing quote it runs to the end of the format.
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
            // M and d pass one letter at a time, so "MMM" becomes "mmm".
            out += c.toLower();
        } else if (c.category() == QChar::Other_Format || c.isSpace()) {
            // Direction marks around the parts: the memo's own direction places them.
            if (c.isSpace())
                out += c;
        } else {
            // The first other character becomes the date separator and is written as '/', which
            // FormatDateTime prints as settings.dateSeparator; a later, different character stays
            // literal. "dd.MM.yy" traces to "dd/mm/yyyy" with separator '.'.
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
    // An index inside the locale's list picks its name; otherwise the English name is used, cut to
    // three letters for the short form (index 3 of the days gives "Wed").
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
        // Only one-character separators fit a QChar; longer ones leave the default.
        if (locale.decimalPoint().size() == 1)
            s.decimalSeparator = locale.decimalPoint().at(0);
        if (locale.groupSeparator().size() == 1)
            s.thousandSeparator = locale.groupSeparator().at(0);
    }
    QChar separator;
    const QString shortDate = delphiDateFormat(locale.dateFormat(QLocale::ShortFormat), separator);
    // A short date format without any separator character leaves the default date separator and
    // pattern.
    if (!separator.isNull()) {
        s.dateSeparator = separator;
        s.shortDateFormat = shortDate;
    }
    for (int m = 1; m <= 12; ++m) {
        s.longMonthNames.append(locale.monthName(m, QLocale::LongFormat));
        s.shortMonthNames.append(locale.monthName(m, QLocale::ShortFormat));
    }
    for (int d = 0; d < 7; ++d) {
        // d = 0 maps to Qt's 7, Sunday, so both lists run Sunday to Saturday as nameAt expects.
        const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday
        s.longDayNames.append(locale.dayName(qtDay, QLocale::LongFormat));
        s.shortDayNames.append(locale.dayName(qtDay, QLocale::ShortFormat));
    }
    return s;
}

QString FormatDateTime(const QString& format, const QDateTime& value,
                       const FormatSettings& settings)
{
    const QDate date = value.date();
    const QTime time = value.time();
    const int weekDay = date.dayOfWeek() % 7; // from Sunday, as Delphi's name lists
    QString out;
    const QString f = format.isEmpty() ? QStringLiteral("c") : format;
    const qsizetype n = f.size();
    // Set by an h token and cleared only by d and m tokens, so in "hh:mm" the m run is read as
    // minutes; a run of three or more m stays a month name.
    bool lastWasHour = false;
    // Length of the run of c starting at i, compared in lower case, so "DD" counts like "dd".
    auto count = [&](qsizetype i, QChar c) {
        qsizetype k = i;
        while (k < n && f[k].toLower() == c)
            ++k;
        return int(k - i);
    };
    auto two = [](int v) { return pad(v, 2); };
    auto isAt = [&](qsizetype i, QLatin1String token) {
        return QStringView(f).mid(i, token.size()).compare(token, Qt::CaseInsensitive) == 0;
    };
    // Any of the three markers anywhere in the format switches every h token to the 12-hour clock.
    const bool hasAmPm = f.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
        || f.contains(QLatin1String("a/p"), Qt::CaseInsensitive)
        || f.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    for (qsizetype i = 0; i < n;) {
        const QChar c = f[i];
        const QChar lc = c.toLower();
        // Quoted text is copied without its quotes; an unclosed quote takes the rest of the
        // format.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            const qsizetype end = f.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? n : end;
            out.append(f.mid(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        if (lc == QLatin1Char('d')) {
            const int k = count(i, lc);
            // One d is the day, two the padded day, three and four the short and long weekday
            // name, five the short date pattern and six or more the long date pattern, each
            // pattern formatted by a nested call.
            if (k == 1)
                out.append(QString::number(date.day()));
            else if (k == 2)
                out.append(two(date.day()));
            else if (k == 3)
                out.append(nameAt(settings.shortDayNames, weekDay, kEnglishDays, true));
            else if (k == 4)
                out.append(nameAt(settings.longDayNames, weekDay, kEnglishDays, false));
            else if (k == 5)
                out.append(FormatDateTime(settings.shortDateFormat, value, settings));
            else
                out.append(FormatDateTime(settings.longDateFormat, value, settings));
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
            // Up to two y give the last two digits (2024 gives "24"); three or more give the full
            // year.
            out.append(k <= 2 ? two(date.year() % 100) : pad(date.year(), 4));
            i += k;
        } else if (lc == QLatin1Char('h')) {
            const int k = count(i, lc);
            int h = time.hour();
            if (hasAmPm) {
                // In 12-hour mode both 0 and 12 print as 12, and 13 prints as 1.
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
            // Three or more z pad milliseconds to three digits; fewer print 5 ms as "5".
            out.append(k >= 3 ? pad(time.msec(), 3) : QString::number(time.msec()));
            i += k;
        } else if (lc == QLatin1Char('t')) {
            const int k = count(i, lc);
            out.append(FormatDateTime(k == 1 ? settings.shortTimeFormat : settings.longTimeFormat,
                                      value, settings));
            i += k;
        } else if (lc == QLatin1Char('c')) {
            // The short date and the long time; a time alone on the day the day count starts
            // from, a date alone at midnight.
            const bool hasTime = time.msecsSinceStartOfDay() != 0;
            if (date == kDayCountStart && hasTime)
                out.append(FormatDateTime(settings.longTimeFormat, value, settings));
            else if (!hasTime)
                out.append(FormatDateTime(settings.shortDateFormat, value, settings));
            else
                out.append(FormatDateTime(settings.shortDateFormat + QLatin1Char(' ')
                                              + settings.longTimeFormat,
                                          value, settings));
            ++i;
        } else if (lc == QLatin1Char('a') && isAt(i, QLatin1String("am/pm"))) {
            // "am/pm" is tested before "ampm" and "a/p"; the output case is fixed by which marker
            // matched, not by the case it was written in.
            out.append(time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
            i += 5;
        } else if (lc == QLatin1Char('a') && isAt(i, QLatin1String("ampm"))) {
            out.append(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
            i += 4;
        } else if (lc == QLatin1Char('a') && isAt(i, QLatin1String("a/p"))) {
            out.append(time.hour() < 12 ? QLatin1Char('a') : QLatin1Char('p'));
            i += 3;
        } else if (c == QLatin1Char('/')) {
            // '/' and ':' print the settings' separators; any other unrecognised character is
            // copied.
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

QString FormatFloat(const QString& mask, double value, const FormatSettings& settings)
{
    // NaN and infinity ignore the mask and print as QString::number gives them.
    if (!std::isfinite(value))
        return QString::number(value);
    // Sections: positive;negative;zero, outside quotes.
    QStringList sections;
    {
        QString current;
        QChar quote;
        for (const QChar c : mask) {
            // A ';' inside quotes stays in its section, and the quote characters stay in the
            // section text for the later scans.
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
    // An empty mask gives the general form with 15 significant digits.
    if (mask.isEmpty())
        return FloatToStrGeneral(value, 15, settings);

    QString section = sections[0];
    bool negativeSection = false;
    // The negative section is used only when present and not empty, and then formats the absolute
    // value, so the section writes any sign itself: "0;(0)" prints -5 as "(5)".
    if (value < 0 && sections.size() > 1 && !sections[1].isEmpty()) {
        section = sections[1];
        negativeSection = true;
    }
    // A non-empty zero section wins for a value equal to zero, negative zero included.
    if (sections.size() > 2 && value == 0 && !sections[2].isEmpty())
        section = sections[2];

    // Read the section's digit placeholders.
    int intZeros = 0, decZeros = 0, decHashes = 0;
    bool thousands = false, inDecimals = false, hasPlaceholder = false;
    int exponent = 0; // 0 none, 1 E+, 2 E-
    int expDigits = 0;
    QChar quote;
    // A '0' before the point counts into intZeros, '0' and '#' after it into decZeros and
    // decHashes, and 0 or # after E+ or E- into expDigits; a '#' before the point counts nowhere,
    // and a ',' anywhere turns on grouping.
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
    // '#' decimals are formatted too, up to 18 decimals in all, and trimmed below when they end in
    // zeros.
    const int maxDecimals = std::min(decZeros + decHashes, 18);
    QString digits;
    QString expText;
    if (exponent) {
        int e = 0;
        if (v != 0) {
            // Scales v so its integer part has max(intZeros, 1) digits: 12345 with "0.00E+00"
            // gives e = 4 and v = 1.2345, printed as "1.23E+04".
            e = int(std::floor(std::log10(std::abs(v)))) - std::max(intZeros, 1) + 1;
            v /= std::pow(10.0, e);
        }
        expText = QString::number(std::abs(e));
        if (expText.size() < expDigits)
            expText = QString(expDigits - expText.size(), QLatin1Char('0')) + expText;
        // A negative exponent always gets '-', a positive one '+' only for E+; the null QChar
        // placed for E- is removed on the next line.
        expText.prepend(e < 0 ? QLatin1Char('-') : (exponent == 1 ? QLatin1Char('+') : QChar()));
        expText.remove(QChar());
    }
    QString number = QString::number(std::abs(v), 'f', maxDecimals);
    QString intPart = number, decPart;
    if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0) {
        intPart = number.left(dot);
        decPart = number.mid(dot + 1);
    }
    // Trailing zeros are trimmed only down to the count of '0' decimals: 1.5 prints as "1.5" with
    // "0.0#" and as "1.50" with "0.00".
    while (decPart.size() > decZeros && decPart.endsWith(QLatin1Char('0')))
        decPart.chop(1);
    // With no '0' before the point, a zero integer part vanishes: 0.5 with "#.##" prints ".5".
    if (intPart == QLatin1String("0") && intZeros == 0)
        intPart.clear();
    while (intPart.size() < intZeros)
        intPart.prepend(QLatin1Char('0'));
    if (thousands && intPart.size() > 3)
        intPart = GroupThousands(intPart, settings.thousandSeparator);
    digits = intPart;
    if (!decPart.isEmpty())
        digits += settings.decimalSeparator + decPart;
    // The minus sign appears only when a nonzero digit is shown, so -0.001 with "0.00" prints
    // "0.00".
    const bool isNegative
        = !negativeSection && value < 0 && (hasNonZeroDigit(intPart) || hasNonZeroDigit(decPart));

    // Rebuild: literal text before the first placeholder, the number, literal text after.
    QString prefix, suffix;
    bool seenPlaceholder = false;
    quote = QChar();
    // Literal text before the first placeholder, point or comma becomes the prefix and the rest
    // the suffix, quoted text without its quotes: "#,##0.00 'kg'" prints 1234.5 as "1,234.50 kg"
    // with ',' and '.' as separators.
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
            // Skips the exponent's sign and placeholders; a lowercase e in the mask still prints
            // as 'E'.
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

// Puts the separator before each digit that starts a group of three counted from the right,
// "1234567" becoming "1,234,567"; every character counts as a digit.
QString GroupThousands(const QString& digits, QChar separator)
{
    QString grouped;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped.append(separator);
        grouped.append(digits[i]);
    }
    return grouped;
}

QString FloatToStrGeneral(double value, int precision, const FormatSettings& settings)
{
    // Precision outside 1 to 15 falls back to 15.
    if (precision <= 0 || precision > 15)
        precision = 15;
    QString s = QString::number(value, 'g', precision);
    if (s.contains(QLatin1Char('e')))
        s = s.toUpper();
    if (settings.decimalSeparator != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), settings.decimalSeparator);
    return s;
}

QString FloatToStr(double value, const FormatSettings& settings)
{
    // NaN and infinities print as the words NAN, INF and -INF.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QString text = QString::number(value, 'g', 15);
    // The 'g' form turns to an exponent below 1e-4; within 1e-5 to 1e15 the value is rewritten in
    // fixed form with 15 significant digits and trailing zeros trimmed. 0.00001234 has
    // floor(log10) = -5, gets 19 decimals and prints "0.00001234".
    if (text.contains(QLatin1Char('e'))) {
        const double magnitude = std::abs(value);
        if (magnitude >= 1e-5 && magnitude < 1e15)
            text = QString::number(value, 'f', 15 - 1 - int(std::floor(std::log10(magnitude))));
        else
            text = text.toUpper();
        if (text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('E'))) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(QLatin1Char('.')))
                text.chop(1);
        }
    }
    // The settings' decimal separator replaces '.' in every form, exponent forms included.
    text.replace(QLatin1Char('.'), settings.decimalSeparator);
    return text;
}
