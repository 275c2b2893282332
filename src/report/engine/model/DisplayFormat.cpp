/*
 * Formats values for display the way Delphi does, with a Format-style specifier expander, an
 * edit-mask filler, and applyDisplayFormat, which picks between them, FormatFloat, formatDateTime
 * or a boolean name pair by the memo's format kind. formatDelphi walks the pattern once, copying
 * plain text and expanding each specifier against a shared argument cursor that an explicit index
 * can reset. Each specifier works on its own copy of the settings, so a ',' precision changes the
 * decimal separator for that specifier alone.
 */
#include "model/DisplayFormat.h"

#include "model/EngineError.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace ReportEngine {

namespace {

// Digits of |value| rounded to decimals places, grouped by thousands when asked.
QString fixed(double value, int decimals, bool thousands, const FormatSettings& settings)
{
    decimals = std::clamp(decimals, 0, 18);
    // Digits come from the absolute value so the sign can be decided afterwards: it is added only
    // when a nonzero digit survives rounding, e.g. -0.004 with 2 decimals gives '0.00', not
    // '-0.00'.
    QString digits = QString::number(std::abs(value), 'f', decimals);
    const bool negative = value < 0 && digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    QString intPart = digits;
    QString fracPart;
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        intPart = digits.left(dot);
        fracPart = digits.mid(dot + 1);
    }
    // Grouping applies only to integer parts longer than three digits, and only when a thousand
    // separator is set.
    if (thousands && intPart.size() > 3 && !settings.thousandSeparator.isNull())
        intPart = GroupThousands(intPart, settings.thousandSeparator);
    QString out = negative ? QStringLiteral("-") + intPart : intPart;
    if (!fracPart.isEmpty()) {
        out.append(settings.decimalSeparator);
        out.append(fracPart);
    }
    return out;
}

} // namespace

QString formatDelphi(const QString& pattern, const Value& value, const FormatSettings& settings)
{
    return formatDelphi(pattern, std::vector<Value> {value}, settings);
}

QString formatDelphi(const QString& pattern, const std::vector<Value>& args,
                     const FormatSettings& base)
{
    // Empty value read for type letters outside kTypes, which take no argument.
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
        // '%%' writes one '%'.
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
            // An index counts only when its digits are followed by ':'; otherwise they are read
            // again below as the width. It is capped at 10000, and an index past the arguments
            // fails in take.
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
        // '*' takes the next argument clamped into [0, limit]; written digits are capped at limit,
        // which is 200 for a width and 18 for a precision.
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
        // A specifier cut off by the end of the pattern is written as it stands, e.g. a trailing
        // '%-5'.
        if (j >= n) {
            out.append(pattern.mid(i));
            break;
        }
        const QChar type = pattern[j].toLower();
        static const QString kTypes = QStringLiteral("duefgnmpsx");
        const Value& value = kTypes.contains(type) ? take() : kNone;
        QString piece;
        bool ok = true;
        // Converted once for every type; ok matters only to d, u and x, which print 0 for a value
        // that is not a number.
        const double d = value.toDouble(&ok, &settings);
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            const qint64 v = ok ? qint64(std::llround(d)) : 0;
            piece = QString::number(std::abs(v));
            // Zeros are padded before the sign is added: %.4d of -42 gives '-0042'.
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
            // The currency string goes after any minus sign: -12.5 with currencyDecimals 2 and '$'
            // gives '-$12.50'.
            piece = fixed(d, precision < 0 ? settings.currencyDecimals : precision, true, settings);
            if (!settings.currencyString.isEmpty())
                piece = piece.startsWith(QLatin1Char('-'))
                    ? QStringLiteral("-") + settings.currencyString + piece.mid(1)
                    : settings.currencyString + piece;
            break;
        }
        case 'g':
            piece = FloatToStrGeneral(d, precision, settings);
            break;
        case 'e': {
            // Precision counts significant digits, so the mantissa gets one decimal fewer: %.3e of
            // 1234.5 gives '1.23E+03'; without a precision 14 decimals are written.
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
            // Any other type letter writes the specifier back as text.
            piece = pattern.mid(i, j - i + 1);
            break;
        }
        // Width only pads with spaces and never cuts: %-5d of 42 gives '42   ', while a longer
        // piece stays whole.
        if (piece.size() < width) {
            const QString pad(width - piece.size(), QLatin1Char(' '));
            piece = leftAlign ? piece + pad : pad + piece;
        }
        out.append(piece);
        // Resumes after the type letter; the loop's increment steps past it.
        i = j;
    }
    return out;
}

// Fills the mask's placeholder characters from value in order, with blank once value runs out;
// value characters left over are dropped.
QString formatMaskText(const QString& editMask, const QString& value)
{
    // "mask;keepLiterals;blank"
    QString mask = editMask;
    bool keepLiterals = true;
    QChar blank = QLatin1Char('_');
    {
        const QStringList parts = editMask.split(QLatin1Char(';'));
        // With three or more parts the last two are the flags, so the mask itself may contain ';',
        // and an empty blank part means a space. With two parts blank stays '_'. A keepLiterals
        // part of '0' turns it off.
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
            // '><' switches case conversion off again.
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
        // '\' makes the next mask character a literal.
        case '\\':
            if (i + 1 < mask.size()) {
                ++i;
                out.append(mask[i]);
                if (keepLiterals && v < value.size())
                    ++v;
            }
            continue;
        default:
            // With keepLiterals the value is taken to hold the literals in place, so one value
            // character is skipped for each; e.g. '(000)000;0;_' on '555123' and '(000)000;1;_' on
            // '(555)123' both give '(555)123'.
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
    // A null value shows as nothing, whatever the format.
    if (value.isNull())
        return {};
    FormatSettings settings = base;
    // Only the first character of the format's separator is used; Text output and the fallbacks
    // keep the base settings.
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
                // A numeric text is handed over as the number it parsed to, so %d and %f receive a
                // number.
                return formatDelphi(format.formatStr, value.isString() ? Value(d) : value,
                                    settings);
            } catch (const ReportError&) {
                return value.toString(base); // "%d of %d": more than the one value a memo has
            }
        }
        // Any other pattern is a FormatFloat picture.
        return FormatFloat(format.formatStr, d, settings);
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
        // The first name is for false and the second for true; names past the second are ignored,
        // and fewer than two show the value as is.
        const QStringList names = format.formatStr.split(QLatin1Char(','));
        if (names.size() < 2)
            return value.toString(base);
        return value.toBool() ? names[1] : names[0];
    }
    }
    return value.toString(base);
}

} // namespace ReportEngine
