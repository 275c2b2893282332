#pragma once

// What the parts of a preparation share (MemoText, Aggregates, ScriptHost, PageFlow, BandLayout,
// DataRuns, Preparer): the preparation's state and its steps. Private to layout/.

#include "layout/Preparer.h"
#include "model/DisplayFormat.h"

#include <QHash>
#include <QImage>
#include <QRectF>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ReportEngine {

constexpr int kMaxNesting = 16;
constexpr size_t kMaxObjects = 20000000;

// A memo text split into literal text and bracketed expressions.
struct Segment
{
    QString literal;
    NodePtr expression;
    QString nested; // an expression that holds brackets itself: expanded when evaluated
    DisplayFormat format;
    bool hasFormat = false;
    bool isExpression = false;
};

struct CompiledText
{
    QString source;
    std::vector<Segment> segments;
};

// A sum of many prices that prints exactly: values with up to four decimals (Delphi's currency)
// add up as whole ten-thousandths; any other value turns it into a compensated double sum.
class ExactSum
{
public:
    void add(double v)
    {
        // Neumaier's compensation: the fallback drifts no more than one rounding.
        const double t = m_sum + v;
        m_compensation += std::abs(m_sum) >= std::abs(v) ? (m_sum - t) + v : (v - t) + m_sum;
        m_sum = t;
        if (!m_exact)
            return;
        constexpr double kLimit = 9007199254740992.0; // 2^53: integers a double holds exactly
        const double scaled = v * kScale;
        if (!(std::abs(scaled) < kLimit)) {
            m_exact = false;
            return;
        }
        const qint64 units = std::llround(scaled);
        if (double(units) / kScale != v || std::abs(double(m_units + units)) >= kLimit) {
            m_exact = false;
            return;
        }
        m_units += units;
    }
    double value() const { return m_exact ? double(m_units) / kScale : m_sum + m_compensation; }

private:
    static constexpr double kScale = 10000;
    qint64 m_units = 0;
    bool m_exact = true;
    double m_sum = 0;
    double m_compensation = 0;
};

// Running values of one aggregate: one for each place an aggregate is written.
struct Accumulator
{
    enum class Function { Count, Sum, Avg, Min, Max };
    const Node* node = nullptr;
    const Band* dataBand = nullptr;
    const Band* container = nullptr;
    Function function = Function::Max;
    ExactSum sum; // SUM and AVG
    qint64 count = 0;
    // MIN and MAX: the value kept and, when it reads as a number, that number.
    Value extreme;
    double extremeNumber = 0;
    bool extremeIsNumber = false;
    void reset()
    {
        sum = ExactSum();
        count = 0;
        extreme = Value();
        extremeNumber = 0;
        extremeIsNumber = false;
    }
};

// One object laid out in a band, before it is put on the page.
struct Placed
{
    ReportObject* object = nullptr;
    QRectF rect; // relative to the band
    double neededBottom = 0; // max-height memos: where their text ends
    QString text;
    QImage image;
    std::shared_ptr<const TextBlock> lines; // memos: the lines their height was measured with
};

struct Preparer::Impl : ScriptHost
{
    Preparer& q;
    PrepareEnvironment& env;
    ReportTemplate& report;

    QHash<const ReportPage*, std::shared_ptr<BandStructure>> structures;
    QHash<const Band*, const Band*> parentOfChild;
    QHash<const MemoObject*, CompiledText> compiled;
    QHash<QString, NodePtr> expressions;
    QHash<std::pair<const MemoObject*, QString>, NodePtr> ownExpressions;
    QHash<const Node*, Accumulator> accumulators;
    QHash<const Band*, QList<Accumulator*>> byDataBand;
    QHash<const Band*, QList<Accumulator*>> byContainer;
    QHash<const ReportObject*, std::vector<std::shared_ptr<const ReportObject>>> snapshots;
    QHash<const MemoObject*, QString> lastTexts;
    QHash<const Band*, int> lines;
    QHash<const Band*, int> linesThrough;
    std::unique_ptr<ScriptRuntime> script;
    QHash<QString, Value> variableValues; // set by scripts, by upper-case name
    bool usesTotalPages = false;

    // Pass state.
    int pass = 0;
    int totalPages = 0;
    PreparedReport result;
    PreparedPage* page = nullptr;
    const ReportPage* pageTemplate = nullptr;
    const BandStructure* structure = nullptr;
    int pageNumber = 0;
    double y = 0;
    double contentBottom = 0;
    double columnTop = 0;
    double xOffset = 0;
    int column = 0;
    const Band* currentDataBand = nullptr;
    std::vector<Band*> reprintHeaders;
    int nesting = 0;
    int variableDepth = 0;
    size_t objectCount = 0;
    // Measured lines handed on to the painter this pass: a bounded number, the lines of a long
    // list's memos would outweigh its pages (about 1.5 kB each).
    static constexpr int kMaxKeptLines = 2048;
    int keptLines = 0;

    // Band columns: the top of the current row of a multi-column data band.
    const Band* columnBand = nullptr;
    double columnRowTop = 0;
    double columnRowBottom = 0;

    Impl(Preparer& q, PrepareEnvironment& env)
        : q(q)
        , env(env)
        , report(*env.report)
    {
    }

    // The sheet's background picture goes beneath everything, the page frame around the area
    // within the margins.
    QHash<const ReportPage*, std::shared_ptr<const ReportObject>> backgrounds, pageFrames;

    // A block of bands kept together: where it started. When it overflows the page the first
    // time, what it printed so far moves to the new page.
    struct KeepMark
    {
        bool active = false;
        size_t pageIndex = 0;
        size_t objectIndex = 0;
        double y = 0;
        bool atTop = false;
    };
    KeepMark keep;

    // Memos whose highlight applies to this placement: their look for it.
    QHash<const ReportObject*, std::shared_ptr<const ReportObject>> highlightedFor;

    // MemoText.cpp: memo texts, compiled once and evaluated.
    NodePtr parsed(const QString& text);
    NodePtr memoExpression(const MemoObject& memo, const QString& text);
    const CompiledText& compile(const MemoObject& memo);
    DataSet* findDataSet(const QString& reference) const;
    QString formatValue(const Value& v, const Segment& s, const MemoObject& memo);
    QString expandNested(const QString& inner, const MemoObject& memo, int depth);
    std::vector<Segment> compileScratch(const MemoObject& scratch);
    QString memoText(MemoObject& memo);
    bool evaluateCondition(const QString& text);

    // Aggregates.cpp
    void analyse();
    void registerAggregate(const Node& node, const Band* container, const BandStructure& s);
    void accumulate(const Band* band, bool visible);
    int compareForMinMax(const Value& a, const Value& b) const;
    void resetAggregates(const Band* container);

    // ScriptHost.cpp: events, and what the template's script asks.
    void fireBeforePrint(ReportObject& object);
    void fireScript(ScriptEvent event, ReportObject& object);
    void showBandNow(Band& band) override;
    void breakPage() override;
    double freeSpace() const override { return page ? std::max(0.0, contentBottom - y) : 0; }
    double currentY() const override;
    void setCurrentY(double value) override;
    double pageWidth() const override;
    double pageHeight() const override;
    bool finalPass() const override { return pass == 2; }
    int recordCount(const Band& band) const override;
    bool knowsName(const QString& name) const override;
    void setVariable(const QString& name, const Value& value) override;

    // PageFlow.cpp: pages, columns, keeping together, bands split across pages.
    double pxMm(double mm) const { return mm * kPxPerMm; }
    double bandHeightOf(const Band* band) const;
    void startPage(bool firstOfTemplate);
    void endPage(bool last);
    void decoratePage(const ReportPage& p);
    double columnX(int index) const;
    bool startKeep();
    void newPage();
    void ensureSpace(double h);
    double pageLeft() const;
    void showFixedBand(Band* band, double top);
    void showBand(Band* band, bool breakable = true, bool dataRow = false, int depth = 0);
    bool placeSplittingCrossTab(Band& band, std::vector<Placed>& placed, double left, double h);
    bool placeSplitBand(Band& band, std::vector<Placed>& placed, double left, double h);
    static QString linesBetween(const QString& text,
                                const std::vector<std::pair<double, qsizetype>>& lines, double from,
                                double to);
    void placeCrossTabRows(const CrossTabObject& cross, double x, double& top);

    // BandLayout.cpp: a band's objects laid out and put on the page.
    double layoutBand(Band& band, std::vector<Placed>& placed,
                      std::vector<SubreportObject*>& subreports);
    void layoutMemo(MemoObject& memo, const Band& band, Placed& p);
    std::shared_ptr<const ReportObject> pictureLook(PictureObject& picture, const QImage& image);
    std::shared_ptr<const ReportObject> snapshot(const ReportObject& object);
    void placeObjects(std::vector<Placed>& placed, double left, double top);
    void placeBandBackground(const Band& band, double left, double top, double height);
    double layoutBandCollectingHighlights(Band& band, std::vector<Placed>& placed,
                                          std::vector<SubreportObject*>& subreports);

    // DataRuns.cpp: data bands over their datasets, subreports, a pass.
    void runSubreport(const SubreportObject& subreport, double bandTop, double bandLeft);
    void runData(const DataNode& node);
    void closeGroup(const DataNode& node, size_t g, std::vector<bool>& groupReprint);
    void runPass();
};

} // namespace ReportEngine
