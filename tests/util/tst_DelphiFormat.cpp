/*
 * Data-driven checks of FormatFloat and FormatDateTime. formats_data builds one row per case, each
 * holding a mask, a value, a settings name and the expected text, and formats runs every row. The
 * value column carries either a double or a QDateTime, and formats picks the formatter by the
 * variant's type, so both share one table. Settings are rebuilt for each row from its name by
 * settingsNamed; an empty name gives default-constructed FormatSettings.
 */
#include "util/DelphiFormat.h"

#include <QTest>

#include <limits>

// FormatFloat and FormatDateTime, as the report engine and the data layer both call them.
class TestDelphiFormat : public QObject
{
    Q_OBJECT

private slots:
    void formats_data();
    void formats();
};

namespace {

// Fixed instants shared by the date rows. kAfternoon's 45 ms feeds the zzz and z tokens, and its
// hour 14 shows the 12-hour forms turning it into 2 pm.
const QDateTime kAfternoon(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
const QDateTime kMorning(QDate(2024, 3, 5), QTime(9, 7, 3));
// A zero time lets the c row show that c leaves the time out at midnight.
const QDateTime kMidnight(QDate(2024, 3, 5), QTime(0, 0));
// The rows expect c to print only the time for this date, so the date part is dropped.
const QDateTime kTimeOnly(QDate(1899, 12, 30), QTime(18, 30));

// The settings a row names: the defaults (the engine's), the data layer's, a comma decimal
// locale, or dots between the parts of a date and dashes between those of a time.
FormatSettings settingsNamed(const QString& name)
{
    // The name system returns FormatSettings::system() whole, which the data layer's short date
    // row expects to give 2024/03/05.
    if (name == QLatin1String("system"))
        return FormatSettings::system();
    // An empty or unknown name falls through both branches and returns the defaults unchanged.
    FormatSettings s;
    if (name == QLatin1String("comma")) {
        // The roles are swapped, so 1234.5 under #,##0.00 becomes 1.234,50 in the locale
        // separators row.
        s.decimalSeparator = QLatin1Char(',');
        s.thousandSeparator = QLatin1Char('.');
    } else if (name == QLatin1String("dots")) {
        // The / and : in masks stand for these separators, so d/m/yy h:n:s on kMorning gives
        // 5.3.24 9-7-3.
        s.dateSeparator = QLatin1Char('.');
        s.timeSeparator = QLatin1Char('-');
    }
    return s;
}

} // namespace

void TestDelphiFormat::formats_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QVariant>("value"); // a double for FormatFloat, a QDateTime for FormatDateTime
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("expected");
    // The two helpers differ only in the value type they wrap. An empty settings string, the
    // default, selects the default FormatSettings.
    auto number = [&](const char* name, const char* mask, double value, const char* expected,
                      const QString& settings = QString()) {
        QTest::newRow(name) << QString::fromUtf8(mask) << QVariant(value) << settings
                            << QString::fromUtf8(expected);
    };
    auto date = [&](const char* name, const char* mask, const QDateTime& value,
                    const char* expected, const QString& settings = QString()) {
        QTest::newRow(name) << QString::fromUtf8(mask) << QVariant(value) << settings
                            << QString::fromUtf8(expected);
    };

    number("two decimals", "0.00", 1234.5, "1234.50");
    // 1.125 is exactly representable as a double, so this is a true tie: it rounds away from zero
    // to 1.13, not to the even 1.12.
    number("half away from zero", "0.00", 1.125, "1.13");
    number("negative half away from zero", "0.00", -1.125, "-1.13");
    number("negative", "0.00", -0.5, "-0.50");
    // -0.001 rounds to zero, and the minus sign is dropped rather than printed as -0.00.
    number("negative rounding to zero", "0.00", -0.001, "0.00");
    number("negative zero", "0.00", -0.0, "0.00");
    number("thousands", "#,##0.00", 1234567.891, "1,234,567.89");
    number("thousands negative", "#,##0.00", -9876543.216, "-9,876,543.22");
    // A comma anywhere in the integer part turns on grouping for the whole number. The ## after 00
    // allows up to two more decimals, shown only when they are not zero.
    number("comma anywhere groups", ",0.00##", 1234.5678, "1,234.5678");
    number("optional decimals kept to the zeros", ",0.00##", 1234.5, "1,234.50");
    number("optional decimals", "0.##", 2.5, "2.5");
    number("no integer digit", "#.00", 0.25, ".25");
    // With only # placeholders, zero prints nothing at all.
    number("hash drops zero", "#.##", 0.0, "");
    number("leading zeros", "#000", 7.0, "007");
    // Leading # beyond the number's digits add nothing, while the seven 0s pad 1234 to 0001234.
    number("leading zeros after hashes", "###0000000", 1234.0, "0001234");
    // Sections split by ; apply to positive, negative and zero values in that order.
    number("three sections positive", "#,##0.00;-#,##0.00;zero", 1234.5, "1,234.50");
    number("three sections negative", "#,##0.00;-#,##0.00;zero", -1234.5, "-1,234.50");
    number("three sections zero", "#,##0.00;-#,##0.00;zero", 0.0, "zero");
    // The negative section receives the absolute value, so -3.0 under (0.0) gives (3.0) with no
    // minus sign.
    number("negative section", "0.0;(0.0);zero", -3.0, "(3.0)");
    number("quoted zero section", "0.00;-0.00;'zero'", 0.0, "zero");
    number("quoted suffix", "0.00 'SAR'", 3.0, "3.00 SAR");
    number("quoted prefix", "'R$ '#,##0.00", 10.0, "R$ 10.00");
    // Digits inside double quotes are literal text, not placeholders.
    number("double-quoted digits stay text", "\"No. 0\" 0", 7.0, "No. 0 7");
    // 12345 is 1.2345 x 10^4, so two decimals and a two-digit exponent give 1.23E+04.
    number("exponent", "0.00E+00", 12345.0, "1.23E+04");
    number("negative exponent", "0.00E-00", 0.00012345, "1.23E-04");
    number("huge", "#,##0", 1e18, "1,000,000,000,000,000,000");
    // 1e20 lies beyond the 64-bit integer range, yet all of its digits must print.
    number("huge with decimals", "0.00", 1e20, "100000000000000000000.00");
    number("locale separators", "#,##0.00", 1234.5, "1.234,50", QStringLiteral("comma"));
    // An empty mask falls back to a general format, which switches to exponent notation for 1e20.
    number("no mask", "", 0.1, "0.1");
    number("no mask, huge", "", 1e20, "1E+20");
    number("not a number", "0.00", std::numeric_limits<double>::quiet_NaN(), "nan");

    date("date", "dd/mm/yyyy", kAfternoon, "05/03/2024");
    date("short forms", "d-m-yy", kAfternoon, "5-3-24");
    date("dotted date and time", "dd.mm.yyyy hh:nn:ss", kAfternoon, "05.03.2024 14:07:09");
    // Tokens match in any case, so MM is the month and NN the minutes; the dashes and parentheses
    // pass through.
    date("tokens ignore case", "yyyy-MM-dd (HH:NN)", kAfternoon, "2024-03-05 (14:07)");
    date("log stamp", "yyyy-mm-dd HH:nn:ss", kMorning, "2024-03-05 09:07:03");
    // mm right after an hour token means minutes, not the month.
    date("mm after hh is minutes", "hh:mm", kAfternoon, "14:07");
    date("month names", "dd mmmm yyyy", kAfternoon, "05 March 2024");
    date("short names", "ddd, mmm", kAfternoon, "Tue, Mar");
    date("day name", "dddd", kAfternoon, "Tuesday");
    // ddddd and dddddd expand to the short and long date forms of the settings.
    date("short date", "ddddd", kAfternoon, "05/03/2024");
    date("long date", "dddddd", kAfternoon, "05 March 2024");
    date("data layer's short date", "ddddd", kAfternoon, "2024/03/05", QStringLiteral("system"));
    date("short and long time", "t 'and' tt", kAfternoon, "14:07 and 14:07:09");
    // zzz pads the milliseconds to three digits; z does not pad.
    date("milliseconds", "ss.zzz z", kAfternoon, "09.045 45");
    date("c", "c", kAfternoon, "05/03/2024 14:07:09");
    date("c at midnight", "c", kMidnight, "05/03/2024");
    date("c of a time alone", "c", kTimeOnly, "18:30:00");
    date("empty format is c", "", kAfternoon, "05/03/2024 14:07:09");
    // am/pm and a/p make the hour 12-hour and keep the case written in the mask. ampm prints PM in
    // capitals, and hh still pads the hour.
    date("am/pm", "h:nn am/pm", kAfternoon, "2:07 pm");
    date("a/p", "hh:nn a/p", kMorning, "09:07 a");
    date("ampm", "hh:nn ampm", kAfternoon, "02:07 PM");
    date("quoted literal", "'Day' d", kAfternoon, "Day 5");
    date("double-quoted literal", "\"at\" hh", kAfternoon, "at 14");
    // yyyy pads the year 987 to four digits.
    date("four-digit year before 1000", "yyyy", QDateTime(QDate(987, 6, 1), QTime(0, 0)), "0987");
    date("separators", "d/m/yy h:n:s", kMorning, "5.3.24 9-7-3", QStringLiteral("dots"));
    date("am/pm with separators", "h:nn am/pm", kMorning, "9-07 am", QStringLiteral("dots"));
}

void TestDelphiFormat::formats()
{
    QFETCH(QString, mask);
    QFETCH(QVariant, value);
    QFETCH(QString, settings);
    QFETCH(QString, expected);
    const FormatSettings s = settingsNamed(settings);
    // Only a QDateTime variant goes to FormatDateTime. Every double, NaN included, goes to
    // FormatFloat.
    const QString text = value.typeId() == QMetaType::QDateTime
        ? FormatDateTime(mask, value.toDateTime(), s)
        : FormatFloat(mask, value.toDouble(), s);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestDelphiFormat)
#include "tst_DelphiFormat.moc"
