/*
 * Built-in functions of the expression language. callBuiltin evaluates a call node's arguments,
 * offers the call to the context's callFunction first, then looks the upper-case name up in a
 * static table of function pointers, and throws ReportError when neither knows it. IIF is handled
 * before any of that so that only the chosen branch is evaluated. Helpers convert arguments either
 * leniently (number, dateArg, which turn bad text into a number rather than failing) or strictly
 * (toInteger, toFloat, strictDate, which throw ReportError). The ...Def variants catch that error
 * to return their default.
 */
#include "script/Functions.h"

#include "model/DisplayFormat.h"

#include <QDateTime>
#include <QHash>

#include <cmath>

namespace ReportEngine {

namespace {

using Args = std::vector<Value>;
using Function = Value (*)(const Args&, EvalContext&);

// Reads argument i, or a null Value when the call has fewer arguments, so each function can read
// optional arguments without checking the count first.
const Value& arg(const Args& args, size_t i)
{
    // Static so that the returned reference stays valid after the call returns.
    static const Value kNull;
    return i < args.size() ? args[i] : kNull;
}

QString text(const Args& args, size_t i, EvalContext& c)
{
    // A missing argument is converted as the null Value, through the context's format settings.
    return arg(args, i).toString(c.formatSettings());
}

// A numeric argument. Text that is no number counts as 0, as an empty field does: a report
// prints with odd data rather than failing the whole job.
double number(const Args& args, size_t i, EvalContext& c)
{
    bool ok = true;
    const double d = arg(args, i).toDouble(&ok, &c.formatSettings());
    return ok ? d : 0;
}

// Delphi's StrToInt: blanks before, a sign, decimal digits or $/0x and hex digits, nothing after;
// false for anything else and for a number beyond Int64.
bool parseInteger(const QString& text, qint64& out)
{
    qsizetype i = 0;
    // Skips every character up to and including U+0020, so tabs and other control characters
    // before the number are allowed.
    while (i < text.size() && text[i] <= QLatin1Char(' '))
        ++i;
    bool negative = false;
    // A '+' is consumed but leaves negative false.
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    int base = 10;
    // Both "$1F" and "0x1F" select base 16. A lone "0" fails the two-character test and stays
    // decimal.
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0')
               && text[i + 1].toLower() == QLatin1Char('x')) {
        base = 16;
        i += 2;
    }
    const QString digits = text.mid(i);
    // Nothing left after the sign and prefix, as in "-" or "$", is no number.
    if (digits.isEmpty())
        return false;
    // Every remaining character must be a digit of the base, so trailing blanks fail: "12 " is
    // false.
    for (const QChar c : digits) {
        const bool decimal = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const QChar l = c.toLower();
        if (!decimal && !(base == 16 && l >= QLatin1Char('a') && l <= QLatin1Char('f')))
            return false;
    }
    bool ok = false;
    if (base == 16) {
        // Hex is a bit pattern: $FFFFFFFFFFFFFFFF is -1.
        const quint64 u = digits.toULongLong(&ok, 16);
        out = negative ? wrappingSub(0, qint64(u)) : qint64(u);
        return ok;
    }
    // The sign is put back before toLongLong so that its own range check decides.
    // "-9223372036854775808" parses, while the bare digits alone would overflow Int64.
    out = (negative ? QStringLiteral("-") + digits : digits).toLongLong(&ok);
    return ok;
}

// Int and Bool pass directly, and a whole double such as 3.0 goes through wholeNumber. A
// fractional 3.5 falls through to its text, which parseInteger rejects, so it throws.
qint64 toInteger(const Value& v, EvalContext& c)
{
    if (v.type() == Value::Type::Int || v.type() == Value::Type::Bool)
        return v.toInt();
    if (v.isNumeric() && v.toDouble() == std::trunc(v.toDouble()))
        return wholeNumber(v.toDouble());
    const QString s = v.toString(c.formatSettings());
    qint64 out = 0;
    if (!parseInteger(s, out))
        throw ReportError(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return out;
}

// Numeric values pass unchanged. Other values are read as text with the context's decimal
// separator and throw when that fails.
double toFloat(const Value& v, EvalContext& c)
{
    if (v.isNumeric())
        return v.toDouble();
    const QString s = v.toString(c.formatSettings());
    double d = 0;
    if (!parseNumber(s, d, c.formatSettings().decimalSeparator))
        throw ReportError(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    return d;
}

// A date as Delphi's StrToDateTime reads it: day, month and year in the order of the short date
// format, apart by the date separator (a missing year is this year's; two digits are 1950-2049),
// then an optional time h:n[:s]; or ISO 8601.
bool parseDate(const QString& input, const FormatSettings& settings, double& out)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    // ISO 8601 is tried before the locale-ordered form.
    const QDateTime iso = QDateTime::fromString(text, Qt::ISODate);
    if (iso.isValid()) {
        out = toDelphiDate(iso);
        return true;
    }
    // Only the first space divides the date from the time. Anything after it is the time part.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const QString datePart = blank < 0 ? text : text.left(blank);
    const QString timePart = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
    QString order; // "dmy", "mdy", "ymd"
    // The order is the first occurrence of each of d, m and y in the lowercased short date format:
    // "dd.mm.yyyy" gives "dmy" and "m/d/yy" gives "mdy".
    for (const QChar ch : settings.shortDateFormat.toLower()) {
        if ((ch == QLatin1Char('d') || ch == QLatin1Char('m') || ch == QLatin1Char('y'))
            && !order.contains(ch))
            order += ch;
    }
    // A format lacking any of the three letters falls back to day, month, year.
    if (order.size() != 3)
        order = QStringLiteral("dmy");
    QStringList parts = datePart.split(settings.dateSeparator);
    // The year goes in front when y comes first and at the end otherwise. With "ymd", "3/4"
    // becomes year, 3, 4: month 3, day 4.
    if (parts.size() == 2) // no year: this year's
        parts.insert(order.indexOf(QLatin1Char('y')) == 0 ? 0 : 2,
                     QString::number(QDate::currentDate().year()));
    if (parts.size() != 3)
        return false;
    int day = 0, month = 0, year = 0;
    for (int k = 0; k < 3; ++k) {
        bool ok = false;
        const int v = parts[k].toInt(&ok);
        // toInt accepts a sign, so signed parts are rejected explicitly.
        if (!ok || parts[k].startsWith(QLatin1Char('-')) || parts[k].startsWith(QLatin1Char('+')))
            return false;
        if (order[k] == QLatin1Char('d'))
            day = v;
        else if (order[k] == QLatin1Char('m'))
            month = v;
        else
            year = parts[k].size() <= 2 ? (v < 50 ? 2000 + v : 1900 + v) : v;
    }
    const QDate date(year, month, day);
    // QDate rejects out-of-range values such as month 13 or day 31 of month 4.
    if (!date.isValid())
        return false;
    QTime time(0, 0);
    if (!timePart.isEmpty()) {
        const QStringList t = timePart.split(settings.timeSeparator);
        // The time needs hours and minutes, with optional seconds that default to 0. QTime then
        // rejects values such as hour 24 or minute 60.
        if (t.size() < 2 || t.size() > 3)
            return false;
        int hms[3] = {0, 0, 0};
        for (qsizetype k = 0; k < t.size(); ++k) {
            bool ok = false;
            hms[k] = t[k].trimmed().toInt(&ok);
            if (!ok)
                return false;
        }
        time = QTime(hms[0], hms[1], hms[2]);
        if (!time.isValid())
            return false;
    }
    out = toDelphiDate(QDateTime(date, time));
    return true;
}

// A date argument; a text that is no date counts as a number, as a memo's odd field does.
double dateArg(const Args& args, size_t i, EvalContext& c)
{
    const Value& v = arg(args, i);
    double d = 0;
    // Only strings are tried as dates. Numbers, and texts that fail to parse, go through number,
    // so a bad text becomes 0.
    if (v.isString() && parseDate(v.stringRef(), c.formatSettings(), d))
        return d;
    return number(args, i, c);
}

// StrToDate and its kin: a text that is no date raises as Delphi's does.
double strictDate(const Value& v, EvalContext& c)
{
    // Numeric values are taken as date numbers unchanged.
    if (v.isNumeric())
        return v.toDouble();
    const QString s = v.toString(c.formatSettings());
    double d = 0;
    if (!parseDate(s, c.formatSettings(), d))
        throw ReportError(QStringLiteral("'%1' is not a valid date").arg(s));
    return d;
}

// Delphi's Round: halves to the even neighbour (the FPU's default rounding).
double roundHalfEven(double v)
{
    // nearbyint uses the current rounding mode, which by default is round-half-even: 2.5 gives 2
    // and 3.5 gives 4.
    return std::nearbyint(v);
}

// What Delphi's Trim takes away: blanks and control characters, no other spaces.
bool isBlankOrControl(QChar c)
{
    // Covers U+0000 to U+0020. A non-breaking space (U+00A0) is kept.
    return c <= QLatin1Char(' ');
}

// Delphi's Min and Max: integers stay integers.
Value extreme(const Args& a, EvalContext& c, bool greatest)
{
    const Value& x = arg(a, 0);
    const Value& y = arg(a, 1);
    // Only when both are Int does the result stay Int. A mix of Int and Float compares as doubles
    // and returns a double.
    if (x.type() == Value::Type::Int && y.type() == Value::Type::Int)
        return Value(greatest ? std::max(x.toInt(), y.toInt()) : std::min(x.toInt(), y.toInt()));
    const double dx = number(a, 0, c), dy = number(a, 1, c);
    return Value(greatest ? std::max(dx, dy) : std::min(dx, dy));
}

const QHash<QString, Function>& functions()
{
    // Built once on first use. The keys are upper-case because call nodes carry upper-case names.
    static const QHash<QString, Function> table = {
        {QStringLiteral("FORMATFLOAT"),
         [](const Args& a, EvalContext& c) {
             return Value(FormatFloat(text(a, 0, c), number(a, 1, c), c.formatSettings()));
         }},
        {QStringLiteral("FORMAT"),
         [](const Args& a, EvalContext& c) {
             // Format(F, [x, y]) arrives with the list's values after the pattern.
             const Args values(a.begin() + std::min<qsizetype>(a.size(), 1), a.end());
             return Value(formatDelphi(text(a, 0, c), values, c.formatSettings()));
         }},
        {QStringLiteral("FORMATDATETIME"),
         [](const Args& a, EvalContext& c) {
             // The pattern comes first and the date second; the date may be a date text or a
             // number.
             return Value(formatDateTime(text(a, 0, c), dateArg(a, 1, c), c.formatSettings()));
         }},
        {QStringLiteral("FORMATMASKTEXT"),
         [](const Args& a, EvalContext& c) {
             return Value(formatMaskText(text(a, 0, c), text(a, 1, c)));
         }},
        {QStringLiteral("DATETOSTR"),
         [](const Args& a, EvalContext& c) {
             return Value(formatDateTime(c.formatSettings().shortDateFormat, dateArg(a, 0, c),
                                         c.formatSettings()));
         }},
        {QStringLiteral("TIMETOSTR"),
         [](const Args& a, EvalContext& c) {
             return Value(formatDateTime(c.formatSettings().longTimeFormat, dateArg(a, 0, c),
                                         c.formatSettings()));
         }},
        {QStringLiteral("DATETIMETOSTR"),
         [](const Args& a, EvalContext& c) {
             // The text form is whatever Value's date toString produces under the format settings.
             return Value(Value::date(dateArg(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("STRTODATE"),
         [](const Args& a, EvalContext& c) {
             // The time of day is cut off, so StrToDate of a text with a time still yields
             // midnight.
             return Value::date(std::trunc(strictDate(arg(a, 0), c)));
         }},
        {QStringLiteral("STRTODATETIME"),
         [](const Args& a, EvalContext& c) { return Value::date(strictDate(arg(a, 0), c)); }},
        {QStringLiteral("STRTOFLOAT"),
         [](const Args& a, EvalContext& c) { return Value(toFloat(arg(a, 0), c)); }},
        {QStringLiteral("STRTOFLOATDEF"),
         [](const Args& a, EvalContext& c) {
             try {
                 // Any conversion failure, not just bad text, falls back to the second argument.
                 return Value(toFloat(arg(a, 0), c));
             } catch (const ReportError&) {
                 return Value(number(a, 1, c));
             }
         }},
        {QStringLiteral("STRTOINT"),
         [](const Args& a, EvalContext& c) { return Value(toInteger(arg(a, 0), c)); }},
        {QStringLiteral("STRTOINTDEF"),
         [](const Args& a, EvalContext& c) {
             try {
                 return Value(toInteger(arg(a, 0), c));
             } catch (const ReportError&) {
                 // The default is taken as an integer as it is, without the strict parsing.
                 return Value(arg(a, 1).toInt());
             }
         }},
        {QStringLiteral("INTTOHEX"),
         [](const Args& a, EvalContext& c) {
             // A negative number as its bit pattern: 32 bits while it fits, as Integer's.
             const qint64 v = toInteger(arg(a, 0), c);
             // Negatives from INT32_MIN to -1 print as 32 bits: -1 gives FFFFFFFF. A negative
             // below INT32_MIN prints all 64 bits, 16 digits.
             const bool fits = v < 0 && v >= qint64(INT32_MIN);
             const quint64 bits = fits ? quint64(quint32(qint32(v))) : quint64(v);
             QString digits = QString::number(bits, 16).toUpper();
             // The width only pads with leading zeros, capped at 32; a longer number is never cut.
             const qint64 width = std::clamp<qint64>(arg(a, 1).toInt(), 0, 32);
             if (digits.size() < width)
                 digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
             return Value(digits);
         }},
        {QStringLiteral("INTTOSTR"),
         [](const Args& a, EvalContext& c) {
             // An integer as it is: through a double, the digits past the 16th would be lost.
             if (arg(a, 0).type() == Value::Type::Int)
                 return Value(QString::number(arg(a, 0).toInt()));
             // Non-integer input is rounded with std::round, which rounds halves away from zero,
             // so 2.5 gives "3", unlike ROUND's 2.
             return Value(QString::number(wholeNumber(std::round(number(a, 0, c)))));
         }},
        {QStringLiteral("FLOATTOSTR"),
         [](const Args& a, EvalContext& c) {
             // Converts to a double first, so text is read leniently and bad text prints as 0.
             return Value(Value(number(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("CURRTOSTR"),
         [](const Args& a, EvalContext& c) {
             // Same conversion as FLOATTOSTR, with no currency-specific formatting.
             return Value(Value(number(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("VARTOSTR"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c)); }},
        {QStringLiteral("TRIM"),
         [](const Args& a, EvalContext& c) {
             const QString s = text(a, 0, c);
             qsizetype from = 0, to = s.size();
             // Trims both ends with the same test that TRIMLEFT and TRIMRIGHT use on one end each.
             while (from < to && isBlankOrControl(s[from]))
                 ++from;
             while (to > from && isBlankOrControl(s[to - 1]))
                 --to;
             return Value(s.mid(from, to - from));
         }},
        {QStringLiteral("TRIMLEFT"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             qsizetype i = 0;
             while (i < s.size() && isBlankOrControl(s[i]))
                 ++i;
             return Value(s.mid(i));
         }},
        {QStringLiteral("TRIMRIGHT"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             while (!s.isEmpty() && isBlankOrControl(s.back()))
                 s.chop(1);
             return Value(s);
         }},
        {QStringLiteral("LENGTH"),
         [](const Args& a, EvalContext& c) {
             // An array gives its item count. Any other value gives the length of its text.
             if (const ArrayData* array = arg(a, 0).arrayData())
                 return Value(qint64(array->items.size()));
             return Value(qint64(text(a, 0, c).size()));
         }},
        {QStringLiteral("LOW"),
         [](const Args& a, EvalContext&) {
             const ArrayData* array = arg(a, 0).arrayData();
             // Any non-array yields 1, while HIGH of a text is its length, so Low..High walks a
             // text's 1-based indices.
             return Value(array ? array->low : qint64(1)); // a text's first index
         }},
        {QStringLiteral("HIGH"),
         [](const Args& a, EvalContext& c) {
             if (const ArrayData* array = arg(a, 0).arrayData())
                 return Value(array->low + qint64(array->items.size()) - 1);
             return Value(qint64(text(a, 0, c).size()));
         }},
        {QStringLiteral("UPPERCASE"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c).toUpper()); }},
        {QStringLiteral("LOWERCASE"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c).toLower()); }},
        {QStringLiteral("ANSIUPPERCASE"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c).toUpper()); }},
        {QStringLiteral("ANSILOWERCASE"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c).toLower()); }},
        {QStringLiteral("COPY"),
         [](const Args& a, EvalContext& c) {
             const QString s = text(a, 0, c);
             // Indices are 1-based and a start below 1 becomes 1. Copy('abcdef', 2, 3) is mid(1,
             // 3), "bcd". A start past the end, or a count of 0 or less, gives empty text.
             const qint64 from = std::max<qint64>(arg(a, 1).toInt(), 1);
             const qint64 count = a.size() > 2 ? arg(a, 2).toInt() : s.size();
             if (count <= 0 || from > s.size())
                 return Value(QString());
             return Value(s.mid(from - 1, count));
         }},
        {QStringLiteral("POS"),
         [](const Args& a, EvalContext& c) {
             const QString sub = text(a, 0, c);
             // indexOf returns -1 when the substring is absent, so the result is 0. Pos('c',
             // 'abc') is 3.
             return Value(sub.isEmpty() ? qint64(0) : qint64(text(a, 1, c).indexOf(sub) + 1));
         }},
        {QStringLiteral("STRINGREPLACE"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             const QString from = text(a, 1, c);
             // An empty search text returns the input unchanged.
             if (from.isEmpty())
                 return Value(s);
             // Flags [rfReplaceAll, rfIgnoreCase] are bits 1 and 2; without them every match.
             const qint64 flags = a.size() > 3 ? arg(a, 3).toInt() : 1;
             const auto sensitivity = flags & 2 ? Qt::CaseInsensitive : Qt::CaseSensitive;
             const QString to = text(a, 2, c);
             if (flags & 1) {
                 // The limit is checked before replacing, and only when the result grows: by the
                 // match count times the growth per match.
                 if (to.size() > from.size())
                     checkTextLength(s.size()
                                     + qint64(s.count(from, sensitivity)) * (to.size() - from.size()));
                 return Value(s.replace(from, to, sensitivity));
             }
             // Without replace-all, only the first match is replaced, and the length is checked
             // only when there is one.
             const qsizetype at = s.indexOf(from, 0, sensitivity);
             if (at >= 0)
                 checkTextLength(qint64(s.size()) - from.size() + to.size());
             return Value(at < 0 ? s : s.replace(at, from.size(), to));
         }},
        {QStringLiteral("QUOTEDSTR"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             // Doubles each quote inside and wraps the text in quotes: it's becomes 'it''s'.
             return Value(QLatin1Char('\'') + s.replace(QLatin1Char('\''), QStringLiteral("''"))
                          + QLatin1Char('\''));
         }},
        {QStringLiteral("CHR"),
         [](const Args& a, EvalContext&) {
             // The code is masked to 16 bits, so 65601 becomes 65 ('A'). Characters beyond the BMP
             // cannot be built.
             return Value(QString(QChar(char16_t(arg(a, 0).toInt() & 0xFFFF))));
         }},
        {QStringLiteral("ORD"),
         [](const Args& a, EvalContext& c) {
             const QString s = text(a, 0, c);
             // Gives the first UTF-16 code unit, and 0 for empty text.
             return Value(qint64(s.isEmpty() ? 0 : s[0].unicode()));
         }},
        {QStringLiteral("ROUND"),
         [](const Args& a, EvalContext& c) {
             // TRUNC below truncates toward zero to a whole number, while INT keeps the truncated
             // value as a double.
             return Value(wholeNumber(roundHalfEven(number(a, 0, c))));
         }},
        {QStringLiteral("TRUNC"),
         [](const Args& a, EvalContext& c) { return Value(wholeNumber(std::trunc(number(a, 0, c)))); }},
        {QStringLiteral("INT"),
         [](const Args& a, EvalContext& c) { return Value(std::trunc(number(a, 0, c))); }},
        {QStringLiteral("FRAC"),
         [](const Args& a, EvalContext& c) {
             const double d = number(a, 0, c);
             // The fraction keeps the sign: -2.5 gives -0.5.
             return Value(d - std::trunc(d));
         }},
        {QStringLiteral("ABS"),
         [](const Args& a, EvalContext& c) {
             const Value& v = arg(a, 0);
             // Integers stay integers. The most negative Int64 goes through wrappingSub rather
             // than plain negation.
             if (v.type() == Value::Type::Int)
                 return Value(v.toInt() < 0 ? wrappingSub(0, v.toInt()) : v.toInt());
             return Value(std::abs(number(a, 0, c)));
         }},
        {QStringLiteral("SQRT"),
         [](const Args& a, EvalContext& c) { return Value(std::sqrt(number(a, 0, c))); }},
        {QStringLiteral("POWER"),
         [](const Args& a, EvalContext& c) {
             return Value(std::pow(number(a, 0, c), number(a, 1, c)));
         }},
        {QStringLiteral("MIN"), [](const Args& a, EvalContext& c) { return extreme(a, c, false); }},
        {QStringLiteral("MAX"), [](const Args& a, EvalContext& c) { return extreme(a, c, true); }},
        {QStringLiteral("DATE"),
         [](const Args&, EvalContext&) {
             // DATE keeps only the day part of the current date number, TIME only the fraction,
             // and NOW both.
             return Value::date(std::trunc(toDelphiDate(QDateTime::currentDateTime())));
         }},
        {QStringLiteral("TIME"),
         [](const Args&, EvalContext&) {
             const double now = toDelphiDate(QDateTime::currentDateTime());
             return Value::date(now - std::trunc(now));
         }},
        {QStringLiteral("NOW"),
         [](const Args&, EvalContext&) {
             return Value::date(toDelphiDate(QDateTime::currentDateTime()));
         }},
        {QStringLiteral("YEAROF"),
         [](const Args& a, EvalContext& c) {
             return Value(qint64(fromDelphiDate(dateArg(a, 0, c)).date().year()));
         }},
        {QStringLiteral("MONTHOF"),
         [](const Args& a, EvalContext& c) {
             return Value(qint64(fromDelphiDate(dateArg(a, 0, c)).date().month()));
         }},
        {QStringLiteral("DAYOF"),
         [](const Args& a, EvalContext& c) {
             return Value(qint64(fromDelphiDate(dateArg(a, 0, c)).date().day()));
         }},
        {QStringLiteral("DAYOFWEEK"),
         [](const Args& a, EvalContext& c) {
             // Qt numbers Monday 1 to Sunday 7. The % 7 + 1 maps this to Sunday 1, Monday 2,
             // through Saturday 7.
             return Value(qint64(fromDelphiDate(dateArg(a, 0, c)).date().dayOfWeek() % 7 + 1));
         }},
        {QStringLiteral("INCMONTH"),
         [](const Args& a, EvalContext& c) {
             const QDateTime dt = fromDelphiDate(dateArg(a, 0, c));
             // The default step is one month. QDate::addMonths clamps to the month's last day, and
             // the time of day is kept.
             const int months = a.size() > 1 ? int(arg(a, 1).toInt()) : 1;
             return Value::date(toDelphiDate(QDateTime(dt.date().addMonths(months), dt.time())));
         }},
        {QStringLiteral("INCDAY"),
         [](const Args& a, EvalContext& c) {
             // Days are added to the date number as they are, so fractions move the time of day.
             const double days = a.size() > 1 ? number(a, 1, c) : 1;
             return Value::date(dateArg(a, 0, c) + days);
         }},
        {QStringLiteral("DAYSBETWEEN"),
         [](const Args& a, EvalContext& c) {
             // Whole days apart either way round; half a millisecond short of a day still
             // counts as the day, as Delphi's DaysBetween allows for a time's last digit.
             const double span = std::abs(dateArg(a, 0, c) - dateArg(a, 1, c));
             // The tolerance is half a millisecond expressed in days, 1/172800000.
             return Value(wholeNumber(std::trunc(span + 1.0 / (86400000.0 * 2))));
         }},
        {QStringLiteral("ENCODEDATE"),
         [](const Args& a, EvalContext&) {
             // Arguments are year, month and day. An invalid combination throws rather than
             // rolling over.
             const QDate d(int(arg(a, 0).toInt()), int(arg(a, 1).toInt()), int(arg(a, 2).toInt()));
             if (!d.isValid())
                 throw ReportError(QStringLiteral("Invalid argument to date encode"));
             return Value::date(toDelphiDate(QDateTime(d, QTime(0, 0))));
         }},
        {QStringLiteral("VALIDINT"),
         [](const Args& a, EvalContext& c) {
             qint64 v = 0;
             // Uses the same parser as StrToInt but reports the outcome instead of throwing.
             return Value(parseInteger(text(a, 0, c), v));
         }},
        {QStringLiteral("VALIDFLOAT"),
         [](const Args& a, EvalContext& c) {
             // Uses the same check as STRTOFLOAT's text path, with the context's decimal
             // separator.
             double d = 0;
             return Value(parseNumber(text(a, 0, c), d, c.formatSettings().decimalSeparator));
         }},
        {QStringLiteral("VALIDDATE"),
         [](const Args& a, EvalContext& c) {
             double d = 0;
             return Value(parseDate(text(a, 0, c), c.formatSettings(), d));
         }},
        {QStringLiteral("NAMECASE"),
         [](const Args& a, EvalContext& c) {
             // Lowercases everything, then capitalizes each letter that follows a non-letter:
             // "o'neil smith" becomes "O'Neil Smith".
             QString s = text(a, 0, c).toLower();
             bool start = true;
             for (QChar& ch : s) {
                 if (start && ch.isLetter())
                     ch = ch.toUpper();
                 start = !ch.isLetter();
             }
             return Value(s);
         }},
    };
    return table;
}

} // namespace

Value callBuiltin(const Node& node, EvalContext& context)
{
    // IIF is lazy. The condition is evaluated first, then only the chosen branch, so the other
    // branch's errors never surface. Arguments beyond the third are ignored.
    if (node.name == QLatin1String("IIF")) {
        if (node.args.size() < 3)
            throw ReportError(QStringLiteral("IIF needs three arguments"));
        const Value condition = evaluate(*node.args[0], context);
        return evaluate(*node.args[condition.toBool() ? 1 : 2], context);
    }
    Args args;
    args.reserve(node.args.size());
    // All arguments are evaluated in order before the function is looked up, so an unknown name
    // fails only after its arguments have been evaluated.
    for (const NodePtr& a : node.args) {
        // Format's open array of arguments: each value on its own.
        if (a->type == Node::Type::Array && node.name == QLatin1String("FORMAT")) {
            for (const NodePtr& item : a->args)
                args.push_back(evaluate(*item, context));
            continue;
        }
        args.push_back(evaluate(*a, context));
    }
    bool found = false;
    // The host is asked first, so a host function of the same name replaces the built-in one.
    const Value fromHost = context.callFunction(node.name, args, found);
    if (found)
        return fromHost;
    if (const Function f = functions().value(node.name))
        return f(args, context);
    // Reached when neither the host nor the table knows the name.
    throw ReportError(QStringLiteral("Unknown function %1").arg(node.name));
}

} // namespace ReportEngine
