#include "model/Value.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace ReportEngine {

namespace {
const QDate kDelphiEpoch(1899, 12, 30);
}

double toDelphiDate(const QDateTime& dateTime)
{
    const double days = double(kDelphiEpoch.daysTo(dateTime.date()));
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the time is subtracted: one day earlier at 06:00 gives -1 - 0.25 = -1.25.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime fromDelphiDate(double days)
{
    // Counts that are not finite or lie beyond three million days in either direction become day
    // 0, which keeps addDays and the conversion to qint64 within range.
    if (!std::isfinite(days) || std::abs(days) > 3e6)
        days = 0;
    const double whole = std::trunc(days);
    // Taking the absolute value reads -1.25 as day -1 at a quarter day, which is 06:00.
    const double fraction = std::abs(days - whole);
    const QDate date = kDelphiEpoch.addDays(qint64(whole));
    const QTime time = QTime::fromMSecsSinceStartOfDay(
        std::clamp(int(std::llround(fraction * 86400000.0)), 0, 86399999));
    return QDateTime(date, time);
}

QString formatDateTime(const QString& format, double days, const FormatSettings& settings)
{
    return FormatDateTime(format, fromDelphiDate(days), settings);
}

int compareValues(const Value& a, const Value& b, const FormatSettings& settings, ValueOrder order)
{
    double x = 0, y = 0;
    bool numbers = false;
    switch (order) {
    case ValueOrder::Operators:
        // Two nulls are equal. A null against a number reads as 0.
        if (a.isNull() && b.isNull())
            return 0;
        if (!a.isString() || !b.isString()) {
            bool okA = true, okB = true;
            x = a.toDouble(&okA, &settings);
            y = b.toDouble(&okB, &settings);
            // "10" against 9 compares as numbers (1). A text against null compares as text, so
            // that null reads as the empty string.
            numbers = okA && okB && !(a.isNull() && b.isString()) && !(b.isNull() && a.isString());
        }
        break;
    case ValueOrder::Aggregates: {
        bool okA = true, okB = true;
        x = a.toDouble(&okA, &settings);
        y = b.toDouble(&okB, &settings);
        // Null and blank texts read as 0 here, so they take part as numbers.
        numbers = okA && okB;
        break;
    }
    case ValueOrder::CaseLabels:
        numbers = a.isNumeric() && b.isNumeric();
        if (numbers) {
            x = a.toDouble();
            y = b.toDouble();
        }
        break;
    case ValueOrder::Headers:
        // Only two texts that parse with a point compare as numbers, so "9" comes before "10".
        // Otherwise "10" would come first as text.
        numbers = a.isString() && b.isString() && parseNumber(a.stringRef(), x)
            && parseNumber(b.stringRef(), y);
        break;
    }
    if (numbers)
        return x < y ? -1 : (x > y ? 1 : 0);
    const QString s = a.toString(settings);
    const QString t = b.toString(settings);
    // Outside Headers the texts compare by their UTF-16 code units, so case matters.
    return order == ValueOrder::Headers ? QString::localeAwareCompare(s, t) : s.compare(t);
}

bool parseNumber(QStringView text, double& out, QChar decimalSeparator)
{
    QString t = text.trimmed().toString();
    if (t.isEmpty())
        return false;
    if (decimalSeparator != QLatin1Char('.') && t.contains(decimalSeparator))
        t.replace(decimalSeparator, QLatin1Char('.'));
    bool ok = false;
    const double d = t.toDouble(&ok);
    // Infinity and NaN are refused, and out keeps its previous value whenever false is returned.
    if (!ok || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

Value Value::fromVariant(const QVariant& variant)
{
    if (!variant.isValid() || variant.isNull())
        return {};
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return Value(variant.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return Value(variant.toDouble());
    case QMetaType::QDate:
        // A QDate becomes midnight of that day, and a QTime becomes a fraction of day 0.
        return date(toDelphiDate(QDateTime(variant.toDate(), QTime(0, 0))));
    case QMetaType::QDateTime:
        return date(toDelphiDate(variant.toDateTime()));
    case QMetaType::QTime:
        return date(variant.toTime().msecsSinceStartOfDay() / 86400000.0);
    default:
        return Value(variant.toString());
    }
}

QVariant Value::toVariant() const
{
    switch (m_type) {
    case Type::Null:
        return {};
    case Type::Bool:
        return m_int != 0;
    case Type::Int:
        return m_int;
    case Type::Float:
        return m_float;
    case Type::String:
        return m_string;
    case Type::Date:
        return fromDelphiDate(m_float);
    case Type::Object:
    case Type::Array:
        // Objects and arrays have no variant form and give an invalid QVariant.
        return {};
    }
    return {};
}

double Value::toDouble(bool* ok, const FormatSettings* settings) const
{
    // ok starts out true and is cleared only for non-blank text that is no number.
    if (ok)
        *ok = true;
    switch (m_type) {
    case Type::Null:
        return 0;
    case Type::Object: // objects compare by identity
        return double(quintptr(m_object));
    case Type::Array:
        return double(quintptr(m_array.get()));
    case Type::Bool:
    case Type::Int:
        return double(m_int);
    case Type::Float:
    case Type::Date:
        return m_float;
    case Type::String: {
        double d = 0;
        if (parseNumber(m_string, d, settings ? settings->decimalSeparator : QLatin1Char('.')))
            return d;
        // Blank or whitespace-only text reads as 0 with ok still true. Any other text that is no
        // number also gives 0, but with ok false.
        if (m_string.trimmed().isEmpty())
            return 0;
        if (ok)
            *ok = false;
        return 0;
    }
    }
    return 0;
}

qint64 Value::toInt(bool* ok) const
{
    if (m_type == Type::Int || m_type == Type::Bool) {
        if (ok)
            *ok = true;
        return m_int;
    }
    // std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Text that is no
    // number gives 0 with ok false.
    return wholeNumber(std::round(toDouble(ok)));
}

qint64 wholeNumber(double whole)
{
    // The bound stays just below the largest qint64, so the cast cannot overflow. NaN fails the
    // comparison and gives 0.
    return std::abs(whole) < 9.2e18 ? qint64(whole) : 0;
}

bool Value::toBool() const
{
    switch (m_type) {
    case Type::Null:
        return false;
    case Type::Object:
        return m_object != nullptr;
    case Type::Array:
        return m_array && !m_array->items.empty();
    case Type::Bool:
    case Type::Int:
        return m_int != 0;
    case Type::Float:
    case Type::Date:
        return m_float != 0;
    case Type::String:
        // Only "true" in any case, or exactly "1", counts as true, so "yes" and " 1" are false.
        return m_string.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || m_string == QLatin1String("1");
    }
    return false;
}

QString Value::toString(const FormatSettings& settings) const
{
    switch (m_type) {
    case Type::Null:
    case Type::Object:
    case Type::Array:
        return {};
    case Type::Bool:
        return m_int ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Int:
        return QString::number(m_int);
    case Type::Float:
        return FloatToStrGeneral(m_float, 15, settings);
    case Type::String:
        return m_string;
    case Type::Date: {
        const double whole = std::trunc(m_float);
        const bool hasTime = m_float != whole;
        // 0.5 shows only the long time, a whole count such as 45000 shows only the short date, and
        // 45000.5 shows both, separated by a blank.
        if (whole == 0 && hasTime)
            return formatDateTime(settings.longTimeFormat, m_float, settings);
        if (!hasTime)
            return formatDateTime(settings.shortDateFormat, m_float, settings);
        return formatDateTime(settings.shortDateFormat + QLatin1Char(' ') + settings.longTimeFormat,
                              m_float, settings);
    }
    }
    return {};
}

} // namespace ReportEngine
