// libFuzzer target: the expression language of templates. The input is an expression's text,
// parsed and evaluated over a context that answers every field and name; after a line "\x01" the
// rest is a display format, applied to the result as each kind of format, and an edit mask. No
// input may crash, hang, leak or trip a sanitizer: broken expressions and failed evaluations raise
// the engine's own errors.
#include "report/engine/model/DisplayFormat.h"
#include "report/engine/model/ReportModel.h"
#include "report/engine/script/Expression.h"

#include <cstddef>
#include <cstdint>

using namespace ReportEngine;

namespace {

// Fields and names answer by the length of their name: a number, a text, a date or null, so
// that every operator meets every kind of value.
class AnyValueContext : public EvalContext
{
public:
    Value fieldValue(const QString& dataSet, const QString& field) override
    {
        return valueFor(dataSet.size() + field.size());
    }
    Value nameValue(const QString& name, bool bracketed) override
    {
        return valueFor(name.size() + (bracketed ? 1 : 0));
    }
    Value aggregateValue(const Node& node) override { return valueFor(int(node.args.size())); }
    const FormatSettings& formatSettings() const override { return m_settings; }

private:
    static Value valueFor(qsizetype n)
    {
        switch (n % 5) {
        case 0:
            return Value(qint64(n) * 7 - 20);
        case 1:
            return Value(double(n) / 3.0);
        case 2:
            return Value(QStringLiteral(" 12,5 text"));
        case 3:
            return Value::date(45351.999); // 29 February 2024, 23:58
        default:
            return Value();
        }
    }
    FormatSettings m_settings;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = input.indexOf(QLatin1Char('\x01'));
    const QStringView text = split < 0 ? QStringView(input) : QStringView(input).left(split);
    AnyValueContext context;
    Value result;
    try {
        const NodePtr node = parseExpression(text);
        result = evaluate(*node, context);
    } catch (const Exception&) {
        return 0;
    }
    if (split < 0)
        return 0;
    const QString format = input.mid(split + 1);
    for (const FormatKind kind :
         { FormatKind::Text, FormatKind::Numeric, FormatKind::DateTime, FormatKind::Boolean }) {
        try {
            applyDisplayFormat({ kind, format, {} }, result, context.formatSettings());
        } catch (const Exception&) { }
    }
    try {
        formatMaskText(format, result.toString());
    } catch (const Exception&) { }
    return 0;
}
