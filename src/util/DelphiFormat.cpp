#include "util/DelphiFormat.h"

#include <QLocale>

#include <cmath>

const FormatSettings& FormatSettings::system()
{
    static const FormatSettings settings = [] {
        FormatSettings s;
        const QLocale locale = QLocale::system();
        s.decimalSeparator
            = locale.decimalPoint().isEmpty() ? QLatin1Char('.') : locale.decimalPoint().at(0);
        s.thousandSeparator
            = locale.groupSeparator().isEmpty() ? QLatin1Char(',') : locale.groupSeparator().at(0);
        return s;
    }();
    return settings;
}

namespace {

int countRun(const QString& f, int i, QChar c)
{
    int n = 0;
    while (i + n < f.size() && f.at(i + n).toLower() == c)
        ++n;
    return n;
}

// Zero-padded decimal; every formatted date goes through here, so it avoids QString::arg.
QString pad(int value, int width)
{
    QString digits = QString::number(value);
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return digits;
}

} // namespace

QString FormatDateTime(const QString& format, const QDateTime& value,
                       const FormatSettings& settings)
{
    const QDate date = value.date();
    const QTime time = value.time();
    const QLocale c = QLocale::c();
    QString out;
    bool afterHour = false;
    bool twelveHour = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive)
        || format.contains(QLatin1String("a/p"), Qt::CaseInsensitive)
        || format.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    int i = 0;
    while (i < format.size()) {
        const QChar ch = format.at(i);
        const QChar lc = ch.toLower();
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            const int end = format.indexOf(ch, i + 1);
            const int stop = end < 0 ? format.size() : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        if (lc == QLatin1Char('y')) {
            const int n = countRun(format, i, lc);
            out += n <= 2 ? pad(date.year() % 100, 2) : pad(date.year(), 4);
            i += n;
        } else if (lc == QLatin1Char('m')) {
            const int n = countRun(format, i, lc);
            if (afterHour && n <= 2) {
                out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
                afterHour = false;
            } else if (n == 1)
                out += QString::number(date.month());
            else if (n == 2)
                out += pad(date.month(), 2);
            else if (n == 3)
                out += c.monthName(date.month(), QLocale::ShortFormat);
            else
                out += c.monthName(date.month(), QLocale::LongFormat);
            i += n;
        } else if (lc == QLatin1Char('d')) {
            const int n = countRun(format, i, lc);
            if (n == 1)
                out += QString::number(date.day());
            else if (n == 2)
                out += pad(date.day(), 2);
            else if (n == 3)
                out += c.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (n == 4)
                out += c.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else
                out += FormatDateTime(settings.shortDateFormat, value, settings);
            i += n;
        } else if (lc == QLatin1Char('h')) {
            const int n = countRun(format, i, lc);
            int hour = time.hour();
            if (twelveHour) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += n == 1 ? QString::number(hour) : pad(hour, 2);
            afterHour = true;
            i += n;
            continue;
        } else if (lc == QLatin1Char('n')) {
            const int n = countRun(format, i, lc);
            out += n == 1 ? QString::number(time.minute()) : pad(time.minute(), 2);
            i += n;
        } else if (lc == QLatin1Char('s')) {
            const int n = countRun(format, i, lc);
            out += n == 1 ? QString::number(time.second()) : pad(time.second(), 2);
            i += n;
        } else if (lc == QLatin1Char('z')) {
            const int n = countRun(format, i, lc);
            out += n < 3 ? QString::number(time.msec()) : pad(time.msec(), 3);
            i += n;
        } else if (lc == QLatin1Char('a')
                   && format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            i += 5;
        } else if (lc == QLatin1Char('a')
                   && format.mid(i, 4).compare(QLatin1String("ampm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            i += 4;
        } else if (lc == QLatin1Char('a')
                   && format.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("a") : QStringLiteral("p");
            i += 3;
        } else if (ch == QLatin1Char('/')) {
            out += settings.dateSeparator;
            ++i;
        } else if (ch == QLatin1Char(':')) {
            out += settings.timeSeparator;
            ++i;
        } else if (lc == QLatin1Char('t')) {
            out += FormatDateTime(settings.longTimeFormat, value, settings);
            ++i;
        } else {
            out += ch;
            ++i;
        }
        // An hour token reaches only the next minute token; anything but separators ends it.
        if (!(ch == QLatin1Char(':') || ch == QLatin1Char(' ')))
            afterHour = false;
    }
    return out;
}

namespace {

struct FloatPicture
{
    QString prefix, suffix; // literal text around the number
    int minInt = 0; // '0's before the decimal point
    int minFrac = 0; // '0's after it
    int maxFrac = 0; // '0's and '#'s after it
    bool thousands = false;
    bool exponent = false;
    bool expSign = false; // E+ always shows the sign
    int expDigits = 0;
    bool hasDigits = false;
};

FloatPicture parsePicture(const QString& section)
{
    FloatPicture p;
    bool inNumber = false, afterPoint = false, done = false;
    for (int i = 0; i < section.size(); ++i) {
        const QChar ch = section.at(i);
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            const int end = section.indexOf(ch, i + 1);
            const int stop = end < 0 ? section.size() : end;
            (p.hasDigits ? p.suffix : p.prefix) += section.mid(i + 1, stop - i - 1);
            i = stop;
            continue;
        }
        if (!done && (ch == QLatin1Char('0') || ch == QLatin1Char('#'))) {
            inNumber = p.hasDigits = true;
            if (afterPoint) {
                ++p.maxFrac;
                if (ch == QLatin1Char('0'))
                    p.minFrac = p.maxFrac;
            } else if (ch == QLatin1Char('0'))
                ++p.minInt;
        } else if (!done && ch == QLatin1Char('.')) {
            afterPoint = inNumber = true;
        } else if (!done && ch == QLatin1Char(',')) {
            p.thousands = true;
        } else if (!done && inNumber && (ch == QLatin1Char('E') || ch == QLatin1Char('e'))
                   && i + 1 < section.size()
                   && (section.at(i + 1) == QLatin1Char('+')
                       || section.at(i + 1) == QLatin1Char('-'))) {
            p.exponent = true;
            p.expSign = section.at(i + 1) == QLatin1Char('+');
            i += 2;
            while (i < section.size() && section.at(i) == QLatin1Char('0')) {
                ++p.expDigits;
                ++i;
            }
            --i;
            done = true;
        } else {
            if (inNumber)
                done = true;
            (p.hasDigits ? p.suffix : p.prefix) += ch;
        }
    }
    return p;
}

QString groupThousands(const QString& digits, QChar separator)
{
    QString out;
    const int n = digits.size();
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits.at(i);
    }
    return out;
}

QString applyPicture(const FloatPicture& p, double value, const FormatSettings& s)
{
    if (!p.hasDigits)
        return p.prefix + p.suffix;
    QString body;
    if (p.exponent) {
        int exp = value == 0 ? 0 : int(std::floor(std::log10(value)));
        double mantissa = value / std::pow(10.0, exp);
        QString m = QString::number(mantissa, 'f', p.maxFrac);
        if (m.startsWith(QLatin1String("10"))) { // rounding carried into a new digit
            ++exp;
            m = QString::number(mantissa / 10, 'f', p.maxFrac);
        }
        QString intPart = m.section(QLatin1Char('.'), 0, 0);
        QString frac = m.section(QLatin1Char('.'), 1);
        while (frac.size() > p.minFrac && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
        body = intPart + (frac.isEmpty() ? QString() : s.decimalSeparator + frac);
        QString e = QString::number(std::abs(exp)).rightJustified(p.expDigits, QLatin1Char('0'));
        body += QLatin1Char('E')
            + (exp < 0 ? QStringLiteral("-") : (p.expSign ? QStringLiteral("+") : QString())) + e;
    } else {
        const QString fixed = QString::number(value, 'f', p.maxFrac);
        QString intPart = fixed.section(QLatin1Char('.'), 0, 0);
        QString frac = fixed.section(QLatin1Char('.'), 1);
        while (frac.size() > p.minFrac && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
        if (intPart == QLatin1String("0") && p.minInt == 0)
            intPart.clear();
        while (intPart.size() < p.minInt)
            intPart.prepend(QLatin1Char('0'));
        if (p.thousands)
            intPart = groupThousands(intPart, s.thousandSeparator);
        body = intPart + (frac.isEmpty() ? QString() : s.decimalSeparator + frac);
    }
    return p.prefix + body + p.suffix;
}

} // namespace

QString FormatFloat(const QString& format, double value, const FormatSettings& settings)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (format.isEmpty())
        return FloatToStr(value, settings);
    // Split into sections on ';' outside quotes.
    QStringList sections;
    QString current;
    QChar quote;
    for (QChar ch : format) {
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
        } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
        } else if (ch == QLatin1Char(';')) {
            sections << current;
            current.clear();
            continue;
        }
        current += ch;
    }
    sections << current;

    const FloatPicture positive = parsePicture(sections.at(0));
    const int decimals = positive.exponent ? 15 : positive.maxFrac;
    const double rounded = std::abs(value) < 1e15 && !positive.exponent
        ? std::round(std::abs(value) * std::pow(10.0, decimals)) / std::pow(10.0, decimals)
        : std::abs(value);
    if (rounded == 0 && sections.size() >= 3 && !sections.at(2).isEmpty())
        return applyPicture(parsePicture(sections.at(2)), 0, settings);
    if (value < 0 && rounded != 0) {
        if (sections.size() >= 2 && !sections.at(1).isEmpty())
            return applyPicture(parsePicture(sections.at(1)), -value, settings);
        return QLatin1Char('-') + applyPicture(positive, -value, settings);
    }
    return applyPicture(positive, std::abs(value), settings);
}

QString FloatToStr(double value, const FormatSettings& settings)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    QString text = QString::number(value, 'g', 15);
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
    text.replace(QLatin1Char('.'), settings.decimalSeparator);
    return text;
}
