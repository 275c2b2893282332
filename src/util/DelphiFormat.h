#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>

// Locale settings used when numbers, dates and times are turned into text.
struct FormatSettings
{
    QChar decimalSeparator = QLatin1Char('.');
    QChar thousandSeparator = QLatin1Char(',');
    QChar dateSeparator = QLatin1Char('/');
    QChar timeSeparator = QLatin1Char(':');
    QString shortDateFormat = QStringLiteral("yyyy/mm/dd");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");

    // The separators of the process's locale.
    static const FormatSettings& system();
};

// Formats a date and time with the suite's picture tokens (yyyy, yy, mm/m (month, or minutes after
// an hour), mmm, mmmm, dd, d, ddd, dddd, hh, h, nn, n, ss, s, zzz, z, am/pm, a/p, ampm; "/" is the
// date separator, ":" the time separator, text in quotes is literal). Tokens ignore case.
QString FormatDateTime(const QString& format, const QDateTime& value,
                       const FormatSettings& settings = FormatSettings::system());

// Formats a number with a float picture ("0.00", "#,##0.0#", "0.00E+00", sections separated by ';'
// for positive, negative and zero values, quoted literals).
QString FormatFloat(const QString& format, double value,
                    const FormatSettings& settings = FormatSettings::system());

// The shortest text that reads back as the same value, at most 15 significant digits, the way the
// suite writes a floating-point value without a format.
QString FloatToStr(double value, const FormatSettings& settings = FormatSettings::system());
