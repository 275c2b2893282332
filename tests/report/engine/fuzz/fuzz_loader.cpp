// libFuzzer target: the template loader, and the expression parser on every memo text it
// loads, must neither crash nor hang on any input.
#include "report/engine/Expression.h"
#include "report/engine/TemplateLoader.h"

#include <cstddef>
#include <cstdint>

using namespace ReportEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        TemplateLoader loader;
        const auto report = loader.load(bytes);
        for (const auto& page : report->pages) {
            for (const auto& band : page->bands) {
                for (const auto& object : band->objects) {
                    if (object->kind != ReportObject::Kind::Memo)
                        continue;
                    try {
                        parseExpression(static_cast<const MemoObject&>(*object).text);
                    } catch (const ExpressionError&) {
                    }
                }
            }
        }
    } catch (const TemplateError&) {
    }
    return 0;
}
