// libFuzzer target: the template loader. Each input is a template's bytes: loaded (an inherited
// template gets the input itself as its parent, so inheritance runs to its depth limit), every
// memo text it holds parsed as an expression, then prepared over a few rows for every dataset it
// names with a small script budget, its first page painted and all pages written to PDF. No input
// may crash, hang, leak or trip a sanitizer.
#include "ScratchFolder.h"
#include "report/engine/Report.h"
#include "report/engine/render/PagePainter.h"
#include "report/engine/script/Expression.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using namespace ReportEngine;

namespace {

// A script may loop; this keeps one input well under libFuzzer's timeout.
constexpr qint64 kFuzzSteps = 200'000;
// A script that shows bands without end makes pages until this many: no template here needs more.
constexpr int kFuzzPages = 50;

// Three rows answering every field: numbers, texts and empty values in turn, so that data bands,
// aggregates and data-bound cross-tabs have something to work on whatever fields they name.
class AnyFieldDataSet : public DataSet
{
public:
    void first() override { m_row = 0; }
    void next() override { ++m_row; }
    void prior() override { m_row = std::max(m_row - 1, 0); }
    bool eof() const override { return m_row >= kRows; }
    QVariant value(const QString& field) const override
    {
        switch ((qHash(field) + size_t(m_row)) % 3) {
        case 0:
            return m_row * 2.5 - 1;
        case 1:
            return QStringLiteral("%1 %2").arg(field).arg(m_row % 2);
        default:
            return QVariant();
        }
    }
    QStringList fieldNames() const override { return {}; }
    int recordCount() const override { return kRows; }

private:
    static constexpr int kRows = 3;
    int m_row = 0;
};

// One dataset for every name the template gives one.
std::vector<std::unique_ptr<DataSet>> dataSetsFor(const ReportTemplate& report)
{
    QStringList names;
    for (const DataSetRef& ref : report.datasets)
        names << ref.dataSetName << ref.dataSet;
    for (const auto& page : report.pages) {
        for (const auto& band : page->bands) {
            names << band->dataSetName;
            for (const auto& object : band->objects)
                names << object->dataSetName;
        }
    }
    names.removeAll(QString());
    names.removeDuplicates();
    std::vector<std::unique_ptr<DataSet>> sets;
    for (const QString& name : std::as_const(names)) {
        auto set = std::make_unique<AnyFieldDataSet>();
        set->userName = name;
        set->componentName = name.section(QLatin1Char('.'), -1);
        set->ownerName
            = name.contains(QLatin1Char('.')) ? name.section(QLatin1Char('.'), 0, -2) : QString();
        sets.push_back(std::move(set));
    }
    return sets;
}

// An empty folder the template's file links and picture paths are confined to.
QString* baseDir = nullptr;

void confine(LoadOptions& options, const QByteArray& bytes)
{
    options.baseDir = *baseDir;
    options.pathRefused = [](const QString&) {};
    options.parentLoader = [bytes](const QString&) { return bytes; };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    static QString path = scratchFolder().path();
    baseDir = &path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Report report;
    report.engineOptions.silentMode = true;
    report.engineOptions.scriptLimits.steps = kFuzzSteps;
    report.engineOptions.maxPages = kFuzzPages;
    confine(report.loadOptions, bytes);
    if (!report.loadFromData(bytes, *baseDir))
        return 0;
    for (const auto& page : report.reportTemplate().pages) {
        for (const auto& band : page->bands) {
            for (const auto& object : band->objects) {
                if (object->kind != ReportObject::Kind::Memo)
                    continue;
                try {
                    parseExpression(static_cast<const MemoObject&>(*object).text);
                } catch (const ExpressionError&) { }
            }
        }
    }
    const auto sets = dataSetsFor(report.reportTemplate());
    for (const auto& set : sets)
        report.addDataSet(set.get());
    if (report.prepareReport() && !report.preparedReport().pages.empty()) {
        try {
            renderPageImage(report.preparedReport().pages.front(), 24);
            report.pdfData();
        } catch (const Exception&) { }
    }
    return 0;
}
