// libFuzzer target: the template loader, the expression parser on every memo text it loads, and
// a preparation of what it loaded and the painting of its first page (FUZZ_PREPARE set) must
// neither crash nor hang on any input.
#include "report/engine/Expression.h"
#include "report/engine/PagePainter.h"
#include "report/engine/Report.h"
#include "report/engine/TemplateLoader.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

using namespace ReportEngine;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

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
        return 0;
    }
    if (qEnvironmentVariableIsSet("FUZZ_PREPARE")) {
        Report report;
        report.engineOptions.silentMode = true;
        if (report.loadFromData(bytes) && report.prepareReport()
            && !report.preparedReport().pages.empty()) {
            try {
                renderPageImage(report.preparedReport().pages.front(), 24);
            } catch (const ReportError&) {
            }
        }
    }
    return 0;
}
