#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QLocale;

// Number, date and currency conventions used when values are turned into text (Delphi's format
// settings). A default-constructed one holds the report engine's conventions; the data layer's
// own come from system().
struct FormatSettings
{
    QChar decimalSeparator = QLatin1Char('.');
    QChar thousandSeparator = QLatin1Char(',');
    QChar dateSeparator = QLatin1Char('/');
    QChar timeSeparator = QLatin1Char(':');
    QString shortDateFormat = QStringLiteral("dd/mm/yyyy");
    QString longDateFormat = QStringLiteral("dd mmmm yyyy");
    QString shortTimeFormat = QStringLiteral("hh:nn");
    QString longTimeFormat = QStringLiteral("hh:nn:ss");
    QString currencyString;
    int currencyDecimals = 2;
    // January … December and Sunday … Saturday, as Delphi's LongMonthNames and LongDayNames
    // hold them; empty: English.
    QStringList shortMonthNames;
    QStringList longMonthNames;
    QStringList shortDayNames;
    QStringList longDayNames;

    // The data layer's settings: the machine's decimal and thousand separators, short dates
    // written yyyy/mm/dd.
    static const FormatSettings& system();
};

// The format settings of a locale: its month and day names, its decimal, thousand and date
// separators and its short date order. The C locale keeps FormatSettings' defaults.
FormatSettings formatSettingsFor(const QLocale& locale);

// Delphi's FormatDateTime: d dd ddd dddd ddddd dddddd m mm mmm mmmm (m and mm after an hour are
// minutes) yy yyyy h hh n nn s ss z zzz t tt c am/pm a/p ampm, "/" the date separator, ":" the
// time separator, text in quotes literal. Tokens ignore case; an empty format is "c".
QString FormatDateTime(const QString& format, const QDateTime& value,
                       const FormatSettings& settings = FormatSettings::system());

// Delphi's FormatFloat: 0 # . , E+ E- 'literal' and up to three sections
// (positive;negative;zero). Digits are rounded half away from zero; an empty mask writes the
// value with up to 15 significant digits.
QString FormatFloat(const QString& format, double value,
                    const FormatSettings& settings = FormatSettings::system());

// Integer digits with the separator between groups of three, from the right.
QString GroupThousands(const QString& digits, QChar separator);

// Delphi's general float format: up to precision significant digits (15 when precision is not 1
// to 15), an exponent in capitals where one is needed ("1.5E+20").
QString FloatToStrGeneral(double value, int precision,
                          const FormatSettings& settings = FormatSettings::system());

// The shortest text that reads back as the same value, at most 15 significant digits, the way the
// suite writes a floating-point value without a format.
QString FloatToStr(double value, const FormatSettings& settings = FormatSettings::system());
