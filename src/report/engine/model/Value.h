#pragma once

#include "util/DelphiFormat.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace ReportEngine {

class ReportObject;
struct ArrayData;

// Number, date and currency conventions used to read and show values.
using ::FormatSettings;

// A value of the expression language: null, Boolean, integer, float, text or date-time (Delphi's
// day count since 1899-12-30 with the time as fraction), a template object a script names, or a
// script's array.
class Value
{
public:
    enum class Type { Null, Bool, Int, Float, String, Date, Object, Array };

    Value() = default;
    Value(bool b)
        : m_type(Type::Bool)
        , m_int(b)
    {
    }
    Value(int i)
        : m_type(Type::Int)
        , m_int(i)
    {
    }
    Value(qint64 i)
        : m_type(Type::Int)
        , m_int(i)
    {
    }
    Value(double d)
        : m_type(Type::Float)
        , m_float(d)
    {
    }
    Value(QString s)
        : m_type(Type::String)
        , m_string(std::move(s))
    {
    }
    Value(const char*) = delete;
    static Value date(double days)
    {
        Value v(days);
        v.m_type = Type::Date;
        return v;
    }
    static Value object(ReportObject* object)
    {
        Value v;
        v.m_type = Type::Object;
        v.m_object = object;
        return v;
    }
    static Value array(std::shared_ptr<ArrayData> data)
    {
        Value v;
        v.m_type = Type::Array;
        v.m_array = std::move(data);
        return v;
    }
    static Value fromVariant(const QVariant& variant);
    QVariant toVariant() const;

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isString() const { return m_type == Type::String; }
    bool isNumeric() const
    {
        return m_type == Type::Int || m_type == Type::Float || m_type == Type::Date
            || m_type == Type::Bool;
    }

    // The number this value stands for; a text is read as a number (point or the settings'
    // decimal separator). ok is false for text that is no number.
    double toDouble(bool* ok = nullptr, const FormatSettings* settings = nullptr) const;
    qint64 toInt(bool* ok = nullptr) const;
    bool toBool() const;
    // The value as Delphi shows a variant: floats with up to 15 significant digits, dates with
    // the short date (and long time) format, Booleans as True/False.
    QString toString(const FormatSettings& settings = {}) const;
    const QString& stringRef() const { return m_string; }
    ReportObject* object() const { return m_type == Type::Object ? m_object : nullptr; }
    ArrayData* arrayData() const { return m_type == Type::Array ? m_array.get() : nullptr; }

private:
    Type m_type = Type::Null;
    qint64 m_int = 0;
    double m_float = 0;
    QString m_string;
    ReportObject* m_object = nullptr;
    std::shared_ptr<ArrayData> m_array;
};

// The items of a script's array and the index of the first (0 for `array of`, a for
// `array[a..b] of`); shared by the variables that hold it, as Delphi's dynamic arrays are.
struct ArrayData
{
    qint64 low = 0;
    Value item; // a new item: its type is the items' type
    std::vector<Value> items;
};

// The rules by which compareValues orders two values; each place that orders values keeps its own.
enum class ValueOrder {
    // Expression operators (=, <, …): numbers, dates and Booleans by their number, a text against
    // one of them too when it reads as a number; two texts, or a text against null, as texts.
    Operators,
    // MIN and MAX: any two values that read as numbers (texts, blank texts and null included) by
    // their number, others as texts.
    Aggregates,
    // A script's case labels: values that hold numbers by their number, everything else as texts.
    CaseLabels,
    // Cross-tab headers: two texts that read as numbers (with a point) by their number, others in
    // the locale's order.
    Headers,
};

// Negative, zero or positive as a is before, equal to or after b. Texts compare by their UTF-16
// code units, except under ValueOrder::Headers.
int compareValues(const Value& a, const Value& b, const FormatSettings& settings, ValueOrder order);

// Delphi date-time <-> Qt.
double toDelphiDate(const QDateTime& dateTime);
QDateTime fromDelphiDate(double days);
// FormatDateTime of a Delphi date-time.
QString formatDateTime(const QString& format, double days, const FormatSettings& settings);

// Reads a number written with a point or the given decimal separator; false when it is none.
bool parseNumber(QStringView text, double& out, QChar decimalSeparator = QLatin1Char('.'));

// Integer arithmetic as Delphi does it without overflow checks: results wrap around.
inline qint64 wrappingAdd(qint64 a, qint64 b) { return qint64(quint64(a) + quint64(b)); }
inline qint64 wrappingSub(qint64 a, qint64 b) { return qint64(quint64(a) - quint64(b)); }
inline qint64 wrappingMul(qint64 a, qint64 b) { return qint64(quint64(a) * quint64(b)); }

// A whole number held in a double as an integer; 0 when it does not fit (or is no number), as
// Value::toInt answers.
qint64 wholeNumber(double whole);

} // namespace ReportEngine
