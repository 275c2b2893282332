/*
 * Evaluates the report language's built-in functions by name. callBuiltin handles IIF itself and
 * evaluates every other call's arguments. It then gives the host's callFunction the first chance,
 * and falls back to a static table of functions. Helpers read arguments leniently: a missing
 * argument is a null Value, and a number that does not parse becomes 0. Dates are Delphi date
 * numbers, with days in the whole part and the time of day in the fraction, converted to and from
 * QDateTime where needed.
 */
#include "Functions.h"

#include "DisplayFormat.h"

#include <QDateTime>
#include <QHash>

#include <cmath>

namespace ReportEngine {

namespace {

using Args = std::vector<Value>;
using Function = Value (*)(const Args&, EvalContext&);

const Value& arg(const Args& args, size_t i)
{
    // A static null is returned for any index past the end, so functions read optional arguments
    // without checking the count.
    static const Value kNull;
    return i < args.size() ? args[i] : kNull;
}

QString text(const Args& args, size_t i, EvalContext& c)
{
    // Values become text through the context's format settings, so separators and date forms
    // follow those settings.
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

double dateArg(const Args& args, size_t i, EvalContext& c)
{
    // Strings are tried first as ISO date-time, then as dd/MM/yyyy at midnight; anything else,
    // including a string neither form reads, falls back to number, which may give 0.
    const Value& v = arg(args, i);
    if (v.isString()) {
        const QString s = v.stringRef().trimmed();
        QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
        if (!dt.isValid()) {
            const QDate d = QDate::fromString(s, QStringLiteral("dd/MM/yyyy"));
            if (d.isValid())
                dt = QDateTime(d, QTime(0, 0));
        }
        if (dt.isValid())
            return toDelphiDate(dt);
    }
    return number(args, i, c);
}

double roundHalfEven(double v)
{
    // Delphi's Round rounds halves to the even neighbour.
    const double r = std::nearbyint(v);
    return r;
}

const QHash<QString, Function>& functions()
{
    // Built once on first use; callBuiltin matches names against these keys exactly as they are
    // stored.
    static const QHash<QString, Function> table = {
        {QStringLiteral("FORMATFLOAT"),
         [](const Args& a, EvalContext& c) {
             return Value(formatFloat(text(a, 0, c), number(a, 1, c), c.formatSettings()));
         }},
        {QStringLiteral("FORMAT"),
         [](const Args& a, EvalContext& c) {
             return Value(formatDelphi(text(a, 0, c), arg(a, 1), c.formatSettings()));
         }},
        {QStringLiteral("FORMATDATETIME"),
         [](const Args& a, EvalContext& c) {
             return Value(formatDateTime(text(a, 0, c), dateArg(a, 1, c), c.formatSettings()));
         }},
        {QStringLiteral("FORMATMASKTEXT"),
         [](const Args& a, EvalContext& c) {
             return Value(formatMaskText(text(a, 0, c), text(a, 1, c)));
         }},
        {QStringLiteral("DATETOSTR"),
         [](const Args& a, EvalContext& c) {
             // DATETOSTR uses the settings' short date format, and TIMETOSTR uses their long time
             // format.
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
             return Value(Value::date(dateArg(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("STRTODATE"),
         [](const Args& a, EvalContext& c) { return Value::date(std::trunc(dateArg(a, 0, c))); }},
        {QStringLiteral("STRTODATETIME"),
         [](const Args& a, EvalContext& c) { return Value::date(dateArg(a, 0, c)); }},
        {QStringLiteral("STRTOFLOAT"),
         [](const Args& a, EvalContext& c) { return Value(number(a, 0, c)); }},
        {QStringLiteral("STRTOINT"),
         [](const Args& a, EvalContext& c) { return Value(wholeNumber(std::round(number(a, 0, c)))); }},
        {QStringLiteral("STRTOINTDEF"),
         [](const Args& a, EvalContext& c) {
             // Unlike STRTOINT, an unparsable first argument returns the second argument unchanged
             // instead of 0; with no second argument the result is a null Value.
             bool ok = true;
             const double d = arg(a, 0).toDouble(&ok, &c.formatSettings());
             return ok ? Value(wholeNumber(std::round(d))) : arg(a, 1);
         }},
        {QStringLiteral("INTTOSTR"),
         [](const Args& a, EvalContext& c) {
             // An integer as it is: through a double, the digits past the 16th would be lost.
             if (arg(a, 0).type() == Value::Type::Int)
                 return Value(QString::number(arg(a, 0).toInt()));
             return Value(QString::number(wholeNumber(std::round(number(a, 0, c)))));
         }},
        {QStringLiteral("FLOATTOSTR"),
         [](const Args& a, EvalContext& c) {
             return Value(Value(number(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("CURRTOSTR"),
         [](const Args& a, EvalContext& c) {
             return Value(Value(number(a, 0, c)).toString(c.formatSettings()));
         }},
        {QStringLiteral("VARTOSTR"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c)); }},
        {QStringLiteral("TRIM"),
         [](const Args& a, EvalContext& c) { return Value(text(a, 0, c).trimmed()); }},
        {QStringLiteral("TRIMLEFT"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             qsizetype i = 0;
             while (i < s.size() && s[i].isSpace())
                 ++i;
             return Value(s.mid(i));
         }},
        {QStringLiteral("TRIMRIGHT"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             while (!s.isEmpty() && s.back().isSpace())
                 s.chop(1);
             return Value(s);
         }},
        {QStringLiteral("LENGTH"),
         [](const Args& a, EvalContext& c) { return Value(qint64(text(a, 0, c).size())); }},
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
             // COPY counts from 1: a start below 1 counts as 1, and with no count it takes the
             // rest. COPY('report', 2, 3) gives 'epo', and COPY('report', 9) gives ''.
             const qint64 from = std::max<qint64>(arg(a, 1).toInt(), 1);
             const qint64 count = a.size() > 2 ? arg(a, 2).toInt() : s.size();
             if (count <= 0 || from > s.size())
                 return Value(QString());
             return Value(s.mid(from - 1, count));
         }},
        {QStringLiteral("POS"),
         [](const Args& a, EvalContext& c) {
             // indexOf gives -1 when the text is absent, so POS returns 0 then, and 1 for a match
             // at the start or for an empty search text.
             return Value(qint64(text(a, 1, c).indexOf(text(a, 0, c)) + 1));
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
                 // The grown length is passed to checkTextLength before the replace: 'aaa' with
                 // 'a' replaced by 'bb' is checked at 3 + 3 × 1 = 6.
                 if (to.size() > from.size())
                     checkTextLength(s.size()
                                     + qint64(s.count(from, sensitivity)) * (to.size() - from.size()));
                 return Value(s.replace(from, to, sensitivity));
             }
             const qsizetype at = s.indexOf(from, 0, sensitivity);
             if (at >= 0)
                 checkTextLength(qint64(s.size()) - from.size() + to.size());
             return Value(at < 0 ? s : s.replace(at, from.size(), to));
         }},
        {QStringLiteral("QUOTEDSTR"),
         [](const Args& a, EvalContext& c) {
             QString s = text(a, 0, c);
             // Each single quote is doubled and the text is wrapped in quotes, so it's gives
             // 'it''s'.
             return Value(QLatin1Char('\'') + s.replace(QLatin1Char('\''), QStringLiteral("''"))
                          + QLatin1Char('\''));
         }},
        {QStringLiteral("CHR"),
         [](const Args& a, EvalContext&) {
             // Only the low 16 bits of the code are kept, so 65601 gives 'A' (65601 − 65536 = 65).
             return Value(QString(QChar(char16_t(arg(a, 0).toInt() & 0xFFFF))));
         }},
        {QStringLiteral("ORD"),
         [](const Args& a, EvalContext& c) {
             const QString s = text(a, 0, c);
             // Empty text gives 0; otherwise the result is the code of the first UTF-16 unit.
             return Value(qint64(s.isEmpty() ? 0 : s[0].unicode()));
         }},
        {QStringLiteral("ROUND"),
         [](const Args& a, EvalContext& c) {
             return Value(wholeNumber(roundHalfEven(number(a, 0, c))));
         }},
        {QStringLiteral("TRUNC"),
         [](const Args& a, EvalContext& c) { return Value(wholeNumber(std::trunc(number(a, 0, c)))); }},
        {QStringLiteral("INT"),
         [](const Args& a, EvalContext& c) { return Value(std::trunc(number(a, 0, c))); }},
        {QStringLiteral("FRAC"),
         [](const Args& a, EvalContext& c) {
             // The fraction keeps the sign: -2.75 gives -0.75.
             const double d = number(a, 0, c);
             return Value(d - std::trunc(d));
         }},
        {QStringLiteral("ABS"),
         [](const Args& a, EvalContext& c) {
             const Value& v = arg(a, 0);
             // Integer arguments are negated with wrappingSub and keep their integer type; all
             // other arguments go through number and come back as a double.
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
        {QStringLiteral("MIN"),
         [](const Args& a, EvalContext& c) { return Value(std::min(number(a, 0, c), number(a, 1, c))); }},
        {QStringLiteral("MAX"),
         [](const Args& a, EvalContext& c) { return Value(std::max(number(a, 0, c), number(a, 1, c))); }},
        {QStringLiteral("DATE"),
         [](const Args&, EvalContext&) {
             // The whole part of the current date number is today at midnight; TIME below keeps
             // only the fraction.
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
             // Qt numbers Monday 1 to Sunday 7; % 7 + 1 turns this into Sunday 1 to Saturday 7, so
             // Sunday 7 gives 1 and Monday 1 gives 2.
             return Value(qint64(fromDelphiDate(dateArg(a, 0, c)).date().dayOfWeek() % 7 + 1));
         }},
        {QStringLiteral("INCMONTH"),
         [](const Args& a, EvalContext& c) {
             const QDateTime dt = fromDelphiDate(dateArg(a, 0, c));
             // Without a second argument the date moves one month forward; addMonths clamps to the
             // last day when the target month is shorter.
             const int months = a.size() > 1 ? int(arg(a, 1).toInt()) : 1;
             return Value::date(toDelphiDate(QDateTime(dt.date().addMonths(months), dt.time())));
         }},
        {QStringLiteral("ENCODEDATE"),
         [](const Args& a, EvalContext&) {
             const QDate d(int(arg(a, 0).toInt()), int(arg(a, 1).toInt()), int(arg(a, 2).toInt()));
             // An impossible combination of year, month and day raises ReportError instead of
             // returning a value.
             if (!d.isValid())
                 throw ReportError(QStringLiteral("Invalid argument to date encode"));
             return Value::date(toDelphiDate(QDateTime(d, QTime(0, 0))));
         }},
        {QStringLiteral("VALIDINT"),
         [](const Args& a, EvalContext& c) {
             bool ok = false;
             // Only whole numbers count, with surrounding spaces allowed, so '12.5' is not valid.
             text(a, 0, c).trimmed().toLongLong(&ok);
             return Value(ok);
         }},
        {QStringLiteral("VALIDFLOAT"),
         [](const Args& a, EvalContext& c) {
             double d = 0;
             return Value(parseNumber(text(a, 0, c), d, c.formatSettings().decimalSeparator));
         }},
        {QStringLiteral("VALIDDATE"),
         [](const Args& a, EvalContext& c) {
             // Only ISO text counts, not the dd/MM/yyyy form that dateArg also reads.
             return Value(QDateTime::fromString(text(a, 0, c).trimmed(), Qt::ISODate).isValid());
         }},
        {QStringLiteral("NAMECASE"),
         [](const Args& a, EvalContext& c) {
             // Everything is lower-cased, then each letter after a non-letter is capitalised:
             // o'neil-SMITH gives O'Neil-Smith.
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
    // IIF is handled before any arguments are evaluated, so only the chosen branch runs; the
    // condition is read with toBool.
    if (node.name == QLatin1String("IIF")) {
        if (node.args.size() < 3)
            throw ReportError(QStringLiteral("IIF needs three arguments"));
        const Value condition = evaluate(*node.args[0], context);
        return evaluate(*node.args[condition.toBool() ? 1 : 2], context);
    }
    Args args;
    args.reserve(node.args.size());
    // All arguments are evaluated in order before any lookup, even when the function turns out to
    // be unknown.
    for (const NodePtr& a : node.args)
        args.push_back(evaluate(*a, context));
    bool found = false;
    // The host's functions are tried first, so a host function replaces a built-in of the same
    // name.
    const Value fromHost = context.callFunction(node.name, args, found);
    if (found)
        return fromHost;
    // QHash::value gives a null pointer for a missing name, which falls through to the
    // unknown-function error.
    if (const Function f = functions().value(node.name))
        return f(args, context);
    throw ReportError(QStringLiteral("Unknown function %1").arg(node.name));
}

} // namespace ReportEngine
