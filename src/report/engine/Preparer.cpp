/*
 * Turns a report template into laid-out pages. Preparer::run first has Impl analyse the template:
 * it builds the band tree of each page, compiles the memo texts and ties each aggregate to the
 * data band that feeds it. It then runs one or two passes, and each pass walks the template pages
 * through runData and showBand. showBand lays out a band's objects, breaks pages or columns,
 * splits bands or cross-tabs that do not fit, and turns the objects into page objects that share
 * remembered looks. Impl also answers the script (ScriptHost), while Preparer answers the
 * evaluator's questions about names, fields, aggregates and functions from Impl's state. Two
 * passes run when TotalPages is used, so that the first pass can count the pages.
 */
#include "Preparer.h"

#include "CrossTab.h"
#include "DisplayFormat.h"
#include "TextLayout.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace ReportEngine {

namespace {

// Depth bound for nested brackets, child-band chains, subreports and variables that evaluate other
// variables; runData allows four times as much.
constexpr int kMaxNesting = 16;
// Reaching this many pages makes startPage throw a LimitError.
constexpr int kMaxPages = 100000;
// Bound on placed objects over a whole pass, counted in placeObjects.
constexpr size_t kMaxObjects = 20000000;

// A memo text split into literal text and bracketed expressions.
struct Segment
{
    // Text printed as it stands; used only when isExpression is false.
    QString literal;
    // Null for empty brackets, which print nothing, and for nested ones, which use nested instead.
    NodePtr expression;
    QString nested; // an expression that holds brackets itself: expanded when evaluated
    // Chosen in compile: an inline tag wins over memo.formats at this bracket's position, which
    // wins over the memo's displayFormat.
    DisplayFormat format;
    bool hasFormat = false;
    bool isExpression = false;
};

// A memo's cached split; source lets compile see that memo.text has changed and rebuild.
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
        // When the sum outweighs v, the part of v lost in t is (m_sum - t) + v; otherwise the lost
        // part of m_sum is recovered the other way round.
        m_compensation += std::abs(m_sum) >= std::abs(v) ? (m_sum - t) + v : (v - t) + m_sum;
        m_sum = t;
        // The compensated sum runs all along, so leaving the exact path loses nothing already
        // added.
        if (!m_exact)
            return;
        constexpr double kLimit = 9007199254740992.0; // 2^53: integers a double holds exactly
        // Scaled to ten-thousandths: 12.3456 becomes 123456. The negated comparison also catches
        // NaN, which fails every comparison.
        const double scaled = v * kScale;
        if (!(std::abs(scaled) < kLimit)) {
            m_exact = false;
            return;
        }
        const qint64 units = std::llround(scaled);
        // Round trip: 0.1 gives 1000 units and 1000 / 10000 == 0.1, so it stays exact; 1/3 gives
        // 3333 and 0.3333 differs, so the exact path ends. The second test keeps the running total
        // below 2^53.
        if (double(units) / kScale != v || std::abs(double(m_units + units)) >= kLimit) {
            m_exact = false;
            return;
        }
        m_units += units;
    }
    // Exact totals are divided once at the end, so 0.1 added ten times reads 1 rather than
    // 0.9999999999999999.
    double value() const { return m_exact ? double(m_units) / kScale : m_sum + m_compensation; }

private:
    static constexpr double kScale = 10000;
    // Running total in ten-thousandths; meaningful only while m_exact holds.
    qint64 m_units = 0;
    bool m_exact = true;
    double m_sum = 0;
    double m_compensation = 0;
};

// Running values of one aggregate: one for each place an aggregate is written.
struct Accumulator
{
    // The aggregate's node in a memo expression; its first argument is evaluated for each row.
    const Node* node = nullptr;
    // Rows of this band feed the accumulator; byDataBand is keyed by it.
    const Band* dataBand = nullptr;
    // The band the memo stands in, with child chains climbed; printing it resets the values
    // through resetAggregates.
    const Band* container = nullptr;
    ExactSum sum;
    qint64 count = 0;
    // Ordered by compareForMinMax; both stay null until a non-null value arrives.
    Value min, max;
    void reset()
    {
        sum = ExactSum();
        count = 0;
        min = max = Value();
    }
};

// One object laid out in a band, before it is put on the page.
struct Placed
{
    ReportObject* object = nullptr;
    QRectF rect; // relative to the band
    // Where the object ended in the design; layoutBand moves later objects down by how far
    // rect.bottom passed this.
    double designBottom = 0;
    double neededBottom = 0; // max-height memos: where their text ends
    // Text evaluated for this placement: the memo text or the barcode data.
    QString text;
    // A picture's image, replaced by the row's field image when there is one.
    QImage image;
};

// Copies the object as its concrete kind, so that a look kept for a placement stays apart from the
// template object, which later rows change.
std::shared_ptr<ReportObject> cloneObject(const ReportObject& o)
{
    switch (o.kind) {
    case ReportObject::Kind::Memo:
        return std::make_shared<MemoObject>(static_cast<const MemoObject&>(o));
    case ReportObject::Kind::Line:
        return std::make_shared<LineObject>(static_cast<const LineObject&>(o));
    case ReportObject::Kind::Shape:
        return std::make_shared<ShapeObject>(static_cast<const ShapeObject&>(o));
    case ReportObject::Kind::Picture:
        return std::make_shared<PictureObject>(static_cast<const PictureObject&>(o));
    case ReportObject::Kind::Barcode:
        return std::make_shared<BarcodeObject>(static_cast<const BarcodeObject&>(o));
    case ReportObject::Kind::Gradient:
        return std::make_shared<GradientObject>(static_cast<const GradientObject&>(o));
    case ReportObject::Kind::CrossTab:
        return std::make_shared<CrossTabObject>(static_cast<const CrossTabObject&>(o));
    case ReportObject::Kind::Subreport:
        return std::make_shared<SubreportObject>(static_cast<const SubreportObject&>(o));
    case ReportObject::Kind::Band:
        break;
    }
    // A band's own fill and frame: painted as an empty memo behind its objects.
    auto background = std::make_shared<MemoObject>();
    // Only the base ReportObject part is copied from the band; the memo's own fields keep their
    // default-constructed values.
    static_cast<ReportObject&>(*background) = o;
    background->kind = ReportObject::Kind::Memo;
    return background;
}

// Fill, frame and name: the fields compared for every kind.
bool sameBase(const ReportObject& a, const ReportObject& b)
{
    return a.fill == b.fill && a.frame == b.frame && a.name == b.name;
}

// Decides whether a stored look can stand for the object as it is now. Each kind compares the
// fields that change drawing; position and text are left out because each placement carries its
// own rect and text.
bool sameLook(const ReportObject& a, const ReportObject& b)
{
    // Band backgrounds are stored as memos by cloneObject, so a band matches a memo with the same
    // base.
    if (b.kind == ReportObject::Kind::Band) // a band's background
        return a.kind == ReportObject::Kind::Memo && sameBase(a, b);
    if (a.kind != b.kind || !sameBase(a, b))
        return false;
    switch (a.kind) {
    case ReportObject::Kind::Memo: {
        const auto& x = static_cast<const MemoObject&>(a);
        const auto& y = static_cast<const MemoObject&>(b);
        return x.font == y.font && x.hAlign == y.hAlign && x.vAlign == y.vAlign
            && x.wordWrap == y.wordWrap && x.gapX == y.gapX && x.gapY == y.gapY
            && x.rotation == y.rotation && x.lineSpacing == y.lineSpacing && x.rtl == y.rtl
            && x.underlines == y.underlines && x.charSpacing == y.charSpacing;
    }
    case ReportObject::Kind::Picture: {
        const auto& x = static_cast<const PictureObject&>(a);
        const auto& y = static_cast<const PictureObject&>(b);
        // Images compare by cache key, which means the same image data rather than equal pixels.
        return x.stretched == y.stretched && x.keepAspect == y.keepAspect && x.center == y.center
            && x.image.cacheKey() == y.image.cacheKey();
    }
    case ReportObject::Kind::Barcode: {
        const auto& x = static_cast<const BarcodeObject&>(a);
        const auto& y = static_cast<const BarcodeObject&>(b);
        return x.barType == y.barType && x.rotation == y.rotation && x.showText == y.showText
            && x.colorBar == y.colorBar && x.font == y.font && x.calcCheckSum == y.calcCheckSum
            && x.qrErrorLevel == y.qrErrorLevel;
    }
    case ReportObject::Kind::Shape: {
        const auto& x = static_cast<const ShapeObject&>(a);
        const auto& y = static_cast<const ShapeObject&>(b);
        return x.shape == y.shape && x.curve == y.curve;
    }
    case ReportObject::Kind::Line:
        return static_cast<const LineObject&>(a).diagonal == static_cast<const LineObject&>(b).diagonal;
    case ReportObject::Kind::Gradient: {
        const auto& x = static_cast<const GradientObject&>(a);
        const auto& y = static_cast<const GradientObject&>(b);
        return x.beginColor == y.beginColor && x.endColor == y.endColor && x.style == y.style;
    }
    // Cross-tabs and subreports never match, so each snapshot of them is a new copy.
    default:
        return false;
    }
}

// Finds a trailing inline format tag (#n…, #d…, #b…) outside quotes.
bool splitFormatTag(QString& expression, DisplayFormat& format)
{
    bool inQuote = false;
    int angle = 0;
    // The loop stops one character short of the end, since a tag needs a letter after '#'.
    for (qsizetype i = 0; i + 1 < expression.size(); ++i) {
        const QChar c = expression[i];
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
        } else if (!inQuote && c == QLatin1Char('<')) {
            ++angle;
        } else if (!inQuote && c == QLatin1Char('>') && angle > 0) {
            --angle;
        } else if (!inQuote && angle == 0 && c == QLatin1Char('#') && i > 0) {
            const QChar kind = expression[i + 1].toLower();
            if (kind != QLatin1Char('n') && kind != QLatin1Char('d') && kind != QLatin1Char('b'))
                continue;
            // Line#n… is no tag; a tag follows an expression's end.
            const QChar before = expression[i - 1];
            // Total#n0.00 is a tag with spec 0.00, but in Line#name the n is followed by a letter,
            // so the text stays a name. After #d a following letter never stops the tag.
            if (before.isLetterOrNumber() && i + 2 < expression.size()
                && expression[i + 2].isLetter() && kind != QLatin1Char('d'))
                continue;
            QString spec = expression.mid(i + 2);
            format.kind = kind == QLatin1Char('n') ? FormatKind::Numeric
                : kind == QLatin1Char('d')        ? FormatKind::DateTime
                                                  : FormatKind::Boolean;
            if (format.kind == FormatKind::Numeric && spec.startsWith(QLatin1Char('%'))) {
                // %2,2f: the comma chooses the decimal separator.
                static const QRegularExpression kComma(QStringLiteral("^%(\\d*),(\\d+)"));
                const auto m = kComma.match(spec);
                if (m.hasMatch()) {
                    format.decimalSeparator = QStringLiteral(",");
                    spec = QLatin1Char('%') + m.captured(1) + QLatin1Char('.') + m.captured(2)
                        + spec.mid(m.capturedLength());
                }
            }
            format.formatStr = spec;
            // With the tag cut off, the rest parses as an ordinary expression.
            expression.truncate(i);
            return true;
        }
    }
    return false;
}

} // namespace

// State of one preparation. It also answers the script as its ScriptHost, and Preparer reaches it
// through d for the evaluator's callbacks.
struct Preparer::Impl : ScriptHost
{
    Preparer& q;
    PrepareEnvironment& env;
    ReportTemplate& report;

    // Band tree of each template page, built in analyse and looked up when a page or a subreport
    // runs.
    QHash<const ReportPage*, std::shared_ptr<BandStructure>> structures;
    // Child band to the band it belongs to; registerAggregate climbs this chain to find the band a
    // child stands for.
    QHash<const Band*, const Band*> parentOfChild;
    QHash<const MemoObject*, CompiledText> compiled;
    // Parse cache keyed by expression text; expressions without aggregates are shared by every
    // memo.
    QHash<QString, NodePtr> expressions;
    // Memo-owned copies of expressions with aggregates. Accumulators are keyed by node address, so
    // one shared tree would merge their totals.
    QHash<std::pair<const MemoObject*, QString>, NodePtr> ownExpressions;
    // One accumulator per aggregate node; byDataBand and byContainer point at these same entries.
    QHash<const Node*, Accumulator> accumulators;
    QHash<const Band*, QList<Accumulator*>> byDataBand;
    QHash<const Band*, QList<Accumulator*>> byContainer;
    // Up to four shared looks per template object, kept by snapshot.
    QHash<const ReportObject*, std::vector<std::shared_ptr<const ReportObject>>> snapshots;
    // Last printed text of each memo, for suppressRepeated.
    QHash<const MemoObject*, QString> lastTexts;
    // LINE: the row number within the current data run or group, reset by runData at each run and
    // each group header.
    QHash<const Band*, int> lines;
    // LINE#: the row count over the whole pass, cleared only in runPass.
    QHash<const Band*, int> linesThrough;
    std::unique_ptr<ScriptRuntime> script;
    QHash<QString, Value> variableValues; // set by scripts, by upper-case name
    // Set by analyse when any memo names TotalPages; it forces two passes.
    bool usesTotalPages = false;

    // Pass state.
    int pass = 0;
    // Page count of the first pass, or of the only pass once it has ended.
    int totalPages = 0;
    PreparedReport result;
    PreparedPage* page = nullptr;
    const ReportPage* pageTemplate = nullptr;
    const BandStructure* structure = nullptr;
    int pageNumber = 0;
    // Pen position in pixels from the top of the sheet.
    double y = 0;
    // Lowest y a band may reach: above the page and column footers, or unbounded on endless pages.
    double contentBottom = 0;
    // Top of the content below the page's own headers. It is the largest double while those
    // headers print, which ensureSpace and placeSplitBand read as "no break".
    double columnTop = 0;
    // Left offset of the current page column or subreport.
    double xOffset = 0;
    int column = 0;
    const Band* currentDataBand = nullptr;
    // Headers printed again on each new page, in nesting order; runData and closeGroup push and
    // remove them.
    std::vector<Band*> reprintHeaders;
    // Depth of the data nests and subreports running now.
    int nesting = 0;
    // Depth of variables evaluated from within variables, used to stop self-reference.
    int variableDepth = 0;
    size_t objectCount = 0;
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

    // ---- compilation ------------------------------------------------------------------

    NodePtr parsed(const QString& text)
    {
        // Each distinct text is parsed once; a parse error throws before anything is cached.
        auto it = expressions.constFind(text);
        if (it != expressions.cend())
            return *it;
        NodePtr node = parseExpression(text);
        expressions.insert(text, node);
        return node;
    }

    // A memo's expression; one that holds aggregates is the memo's own, so that two memos with
    // the same text (a group footer's and the summary's total) keep their own running values.
    NodePtr memoExpression(const MemoObject& memo, const QString& text)
    {
        NodePtr shared = parsed(text);
        bool aggregates = false;
        // Any aggregate anywhere in the tree makes the memo take its own copy.
        forEachAggregate(shared, [&](const NodePtr&) { aggregates = true; });
        if (!aggregates)
            return shared;
        const std::pair<const MemoObject*, QString> key(&memo, text);
        auto it = ownExpressions.constFind(key);
        if (it != ownExpressions.cend())
            return *it;
        // A second parse of the same text gives fresh node addresses, and with them separate
        // accumulators.
        NodePtr own = parseExpression(text);
        ownExpressions.insert(key, own);
        return own;
    }

    // Splits a memo text at its delimiters into literals and expressions, cached by memo address.
    // The returned reference lives in compiled and stays valid only until that hash changes.
    const CompiledText& compile(const MemoObject& memo)
    {
        auto it = compiled.find(&memo);
        if (it != compiled.end() && it->source == memo.text)
            return *it;
        CompiledText c;
        c.source = memo.text;
        // Brackets by default. memo.delimiters of the form open,close, with both parts non-empty,
        // replaces them: <%,%> makes <%Sum%> an expression.
        QString open = QStringLiteral("["), close = QStringLiteral("]");
        const QStringList delimiters = memo.delimiters.split(QLatin1Char(','));
        if (delimiters.size() == 2 && !delimiters[0].isEmpty() && !delimiters[1].isEmpty()) {
            open = delimiters[0];
            close = delimiters[1];
        }
        const QString& t = memo.text;
        qsizetype i = 0;
        int expressionIndex = 0;
        QString literal;
        while (i < t.size()) {
            const qsizetype start = t.indexOf(open, i);
            // With expressions turned off, the whole text is one literal.
            if (start < 0 || !memo.allowExpressions) {
                literal += t.mid(i);
                break;
            }
            // Matching close delimiter: nesting counted, quoted text skipped.
            qsizetype k = start + open.size();
            int depth = 1;
            bool inQuote = false;
            bool nested = false;
            // In a [x + [y]] b the second bracket raises depth to 2 and marks the segment nested.
            // Its text x + [y] is then expanded at print time.
            while (k < t.size()) {
                if (t[k] == QLatin1Char('\'')) {
                    // An apostrophe toggles quoting, so in ['a]b'] the quoted bracket is skipped.
                    inQuote = !inQuote;
                } else if (!inQuote && t.mid(k, open.size()) == open) {
                    ++depth;
                    nested = true;
                    k += open.size();
                    continue;
                } else if (!inQuote && t.mid(k, close.size()) == close) {
                    if (--depth == 0)
                        break;
                }
                ++k;
            }
            // An unclosed bracket leaves the rest of the text, bracket included, as a literal.
            if (k >= t.size()) {
                literal += t.mid(i);
                break;
            }
            literal += t.mid(i, start - i);
            if (!literal.isEmpty()) {
                Segment s;
                s.literal = literal;
                c.segments.push_back(std::move(s));
                literal.clear();
            }
            QString inner = t.mid(start + open.size(), k - start - open.size());
            Segment s;
            s.isExpression = true;
            // expressionIndex counts every bracket, empty ones too, so memo.formats lines up with
            // the brackets by position.
            if (expressionIndex < memo.formats.size()
                && memo.formats[expressionIndex].kind != FormatKind::Text) {
                s.format = memo.formats[expressionIndex];
                s.hasFormat = true;
            } else if (memo.displayFormat.kind != FormatKind::Text) {
                s.format = memo.displayFormat;
                s.hasFormat = true;
            }
            DisplayFormat tag;
            if (splitFormatTag(inner, tag)) {
                s.format = tag;
                s.hasFormat = true;
            }
            if (nested) {
                s.nested = inner;
            } else if (!inner.trimmed().isEmpty()) {
                try {
                    s.expression = memoExpression(memo, inner);
                } catch (const ExpressionError& e) {
                    throw ReportError(QStringLiteral("%1: %2").arg(memo.name, e.message()));
                }
            }
            c.segments.push_back(std::move(s));
            ++expressionIndex;
            // Scanning resumes after the close delimiter.
            i = k + close.size();
        }
        if (!literal.isEmpty()) {
            Segment s;
            s.literal = literal;
            c.segments.push_back(std::move(s));
        }
        // Insert replaces a stale entry whose source differed.
        return *compiled.insert(&memo, std::move(c));
    }

    // Finds aggregates, TotalPages and parent bands once per preparation.
    void analyse()
    {
        // Structures and parent links for every page come first, because registerAggregate needs
        // both.
        for (const auto& p : report.pages) {
            structures.insert(p.get(), std::make_shared<BandStructure>(BandStructure::build(*p)));
            for (const auto& band : p->bands) {
                if (band->child)
                    parentOfChild.insert(band->child, band.get());
            }
        }
        for (const auto& p : report.pages) {
            const BandStructure& s = *structures.value(p.get());
            for (const auto& band : p->bands) {
                for (const auto& object : band->objects) {
                    if (object->kind != ReportObject::Kind::Memo)
                        continue;
                    const auto& memo = static_cast<const MemoObject&>(*object);
                    const CompiledText* c = nullptr;
                    try {
                        c = &compile(memo);
                    } catch (const ReportError&) {
                        continue; // reported when the memo is printed
                    }
                    for (const Segment& segment : c->segments) {
                        if (!segment.isExpression)
                            continue;
                        // Nested brackets are parsed only at print time, so only their raw text
                        // can be searched for TotalPages.
                        if (!segment.nested.isEmpty()) {
                            usesTotalPages = usesTotalPages
                                || segment.nested.contains(QLatin1String("TotalPages"),
                                                           Qt::CaseInsensitive);
                            continue;
                        }
                        if (!segment.expression)
                            continue;
                        // Both spellings of the name count.
                        usesTotalPages = usesTotalPages
                            || referencesName(*segment.expression, QStringLiteral("TOTALPAGES"))
                            || referencesName(*segment.expression, QStringLiteral("TOTALPAGES#"));
                        forEachAggregate(segment.expression, [&](const NodePtr& node) {
                            registerAggregate(*node, band.get(), s);
                        });
                    }
                }
            }
        }
    }

    // Ties an aggregate node to the data band whose rows feed it and to the band whose printing
    // resets it. A node already registered keeps its first bands.
    void registerAggregate(const Node& node, const Band* container, const BandStructure& s)
    {
        if (accumulators.contains(&node))
            return;
        const Band* owner = container;
        // Climbs from a child to its top parent, at most kMaxNesting steps, so a child of a group
        // footer totals like that footer.
        for (int guard = 0; guard < kMaxNesting && parentOfChild.contains(owner); ++guard)
            owner = parentOfChild.value(owner);
        const Band* dataBand = nullptr;
        // A band named in the aggregate itself wins.
        if (!node.band.isEmpty())
            dataBand = report.findBand(node.band);
        if (!dataBand) {
            // Otherwise the first data node whose band, header, footer, group headers or group
            // footers include the owner.
            for (const DataNode& n : s.nodes) {
                const bool owns = n.band == owner || n.footer == owner || n.header == owner
                    || std::find(n.groupFooters.begin(), n.groupFooters.end(), owner)
                        != n.groupFooters.end()
                    || std::find(n.groupHeaders.begin(), n.groupHeaders.end(), owner)
                        != n.groupHeaders.end();
                if (owns) {
                    dataBand = n.band;
                    break;
                }
            }
        }
        // A band that no node owns totals the rows of the first root.
        if (!dataBand && !s.roots.empty())
            dataBand = s.roots.front()->band;
        Accumulator a;
        a.node = &node;
        a.dataBand = dataBand;
        a.container = owner;
        // The hash holds the accumulator, and the two indexes hold pointers to it.
        Accumulator* stored = &*accumulators.insert(&node, a);
        byDataBand[dataBand].append(stored);
        byContainer[owner].append(stored);
    }

    // Called for each data row shown; feeds every accumulator tied to this band.
    void accumulate(const Band* band, bool visible)
    {
        const auto it = byDataBand.constFind(band);
        if (it == byDataBand.cend())
            return;
        for (Accumulator* a : *it) {
            // Hidden rows count only for nodes whose lowest flag bit is set.
            if (!visible && !(a->node->flags & 1))
                continue;
            ++a->count;
            // An aggregate without an argument only counts rows.
            if (a->node->args.empty())
                continue;
            const Value v = evaluate(*a->node->args[0], q);
            // A null value neither sums nor competes for min and max, but its row is already
            // counted.
            if (v.isNull())
                continue;
            bool ok = true;
            // A value that is not a number skips the sum yet still takes part in min and max.
            const double d = v.toDouble(&ok, &env.settings);
            if (ok)
                a->sum.add(d);
            if (a->min.isNull() || compareForMinMax(v, a->min) < 0)
                a->min = v;
            if (a->max.isNull() || compareForMinMax(v, a->max) > 0)
                a->max = v;
        }
    }

    int compareForMinMax(const Value& a, const Value& b) const
    {
        return compareValues(a, b, env.settings, ValueOrder::Aggregates);
    }

    // Runs after a band prints, clearing the accumulators whose memos stand in it, so a group
    // footer's total restarts for the next group.
    void resetAggregates(const Band* container)
    {
        const auto it = byContainer.constFind(container);
        // Data bands never reset, so a total shown on each row keeps running.
        if (it == byContainer.cend() || container->isData())
            return;
        for (Accumulator* a : *it) {
            // Nodes whose flag bit of value 2 is set keep running through resets.
            if (!(a->node->flags & 2))
                a->reset();
        }
    }

    // ---- values -----------------------------------------------------------------------

    DataSet* findDataSet(const QString& reference) const
    {
        // An empty reference finds nothing, even if some dataset would match it.
        if (reference.isEmpty())
            return nullptr;
        // A direct match first; the template's list is searched only after that.
        for (DataSet* ds : env.dataSets) {
            if (ds && ds->matches(reference))
                return ds;
        }
        // Through the template's list: a band may name the component, an expression the user
        // name, and the component may be written with its owner.
        for (const DataSetRef& ref : report.datasets) {
            const bool named = ref.dataSetName.compare(reference, Qt::CaseInsensitive) == 0
                || ref.dataSet.compare(reference, Qt::CaseInsensitive) == 0;
            if (!named)
                continue;
            for (DataSet* ds : env.dataSets) {
                if (ds && (ds->matches(ref.dataSet) || ds->matches(ref.dataSetName)))
                    return ds;
            }
        }
        return nullptr;
    }

    QString formatValue(const Value& v, const Segment& s, const MemoObject& memo)
    {
        // hideZeros blanks numeric zeros, but a date with value 0 still prints.
        if (memo.hideZeros && v.isNumeric() && v.type() != Value::Type::Date && v.toDouble() == 0)
            return {};
        if (s.hasFormat)
            return applyDisplayFormat(s.format, v, env.settings);
        return v.toString(env.settings);
    }

    QString expandNested(const QString& inner, const MemoObject& memo, int depth)
    {
        if (depth > kMaxNesting)
            throw ReportError(QStringLiteral("%1: expressions nested too deeply").arg(memo.name));
        // Expand the inner brackets first, then evaluate what they produced.
        MemoObject scratch;
        scratch.name = memo.name;
        scratch.text = inner;
        QString expanded;
        // Inner values are joined unformatted, and so is the final value.
        for (const Segment& s : compileScratch(scratch)) {
            if (!s.isExpression)
                expanded += s.literal;
            else if (!s.nested.isEmpty())
                expanded += expandNested(s.nested, memo, depth + 1);
            else if (s.expression)
                expanded += evaluate(*s.expression, q).toString(env.settings);
        }
        // A blank expansion prints nothing instead of being parsed.
        if (expanded.trimmed().isEmpty())
            return {};
        return evaluate(*parsed(expanded), q).toString(env.settings);
    }

    // Copies the segments out and drops the cache entry, because the scratch memo's address dies
    // with it and may be reused by another object.
    std::vector<Segment> compileScratch(const MemoObject& scratch)
    {
        const CompiledText& c = compile(scratch);
        std::vector<Segment> segments = c.segments;
        compiled.remove(&scratch);
        return segments;
    }

    QString memoText(MemoObject& memo)
    {
        // A memo without text but with a data field prints that field in the memo's display
        // format.
        if (memo.text.isEmpty() && !memo.dataField.isEmpty()) {
            const Value v = q.fieldValue(memo.dataSetName, memo.dataField);
            Segment s;
            s.hasFormat = memo.displayFormat.kind != FormatKind::Text;
            s.format = memo.displayFormat;
            return formatValue(v, s, memo);
        }
        const CompiledText& c = compile(memo);
        QString out;
        for (const Segment& s : c.segments) {
            if (!s.isExpression) {
                out += s.literal;
            } else if (!s.nested.isEmpty()) {
                out += expandNested(s.nested, memo, 0);
            } else if (s.expression) {
                try {
                    out += formatValue(evaluate(*s.expression, q), s, memo);
                } catch (const ExpressionError&) {
                    throw;
                } catch (const ScriptError&) {
                    throw;
                } catch (const LimitError&) {
                    throw;
                } catch (const ReportError& e) {
                    throw ReportError(QStringLiteral("%1: %2").arg(memo.name, e.message()));
                }
            }
        }
        return out;
    }

    bool evaluateCondition(const QString& text)
    {
        // An empty condition counts as true.
        if (text.trimmed().isEmpty())
            return true;
        return evaluate(*parsed(text), q).toBool();
    }

    // ---- pages ------------------------------------------------------------------------

    // The script's handler first, then the host's.
    void fireBeforePrint(ReportObject& object)
    {
        fireScript(ScriptEvent::BeforePrint, object);
        if (env.beforePrint)
            env.beforePrint(object);
    }

    void fireScript(ScriptEvent event, ReportObject& object)
    {
        if (script && !object.events.isEmpty())
            script->fire(event, object);
    }

    // ---- what scripts ask -------------------------------------------------------------

    void showBandNow(Band& band) override
    {
        // Acts only while a page is open, which means during a pass.
        if (page)
            showBand(&band);
    }
    void breakPage() override
    {
        if (page)
            newPage();
    }
    double freeSpace() const override { return page ? std::max(0.0, contentBottom - y) : 0; }
    double currentY() const override
    {
        // Script positions are relative to the top margin; setCurrentY clamps negative values to
        // the margin.
        return pageTemplate ? y - pxMm(pageTemplate->topMargin) : 0;
    }
    void setCurrentY(double value) override
    {
        if (pageTemplate)
            y = pxMm(pageTemplate->topMargin) + std::max(0.0, value);
    }
    double pageWidth() const override
    {
        return pageTemplate ? pxMm(pageTemplate->sheetWidth() - pageTemplate->leftMargin
                                   - pageTemplate->rightMargin)
                            : 0;
    }
    double pageHeight() const override
    {
        return pageTemplate ? pxMm(pageTemplate->sheetHeight() - pageTemplate->topMargin
                                   - pageTemplate->bottomMargin)
                            : 0;
    }
    // True in the last pass, the one whose pages are returned.
    bool finalPass() const override { return pass == 2; }
    int recordCount(const Band& band) const override
    {
        if (band.rowCount > 0)
            return band.rowCount;
        const DataSet* ds = findDataSet(band.dataSetName);
        if (!ds)
            return 0;
        const int count = ds->recordCount();
        // A dataset that cannot count reports 0 at its end and 1 otherwise.
        return count >= 0 ? count : (ds->eof() ? 0 : 1);
    }
    bool knowsName(const QString& name) const override
    {
        static const QSet<QString> kSystem = {
            QStringLiteral("PAGE"),        QStringLiteral("PAGE#"), QStringLiteral("TOTALPAGES"),
            QStringLiteral("TOTALPAGES#"), QStringLiteral("LINE"),  QStringLiteral("LINE#"),
            QStringLiteral("DATE"),        QStringLiteral("TIME"),  QStringLiteral("NOW"),
            QStringLiteral("COPYNAME#"),
        };
        const QString upper = name.toUpper();
        // System names and script-set values match through the upper-cased name; host variables
        // match by a case-insensitive comparison.
        if (kSystem.contains(upper) || variableValues.contains(upper))
            return true;
        return std::any_of(env.variables.cbegin(), env.variables.cend(), [&](const Variable& v) {
            return v.name.compare(name, Qt::CaseInsensitive) == 0;
        });
    }
    // A text becomes the variable's expression, as the host's variables are; other values are
    // kept as they are.
    void setVariable(const QString& name, const Value& value) override
    {
        const QString upper = name.toUpper();
        if (!value.isString()) {
            variableValues.insert(upper, value);
            return;
        }
        // Dropping an earlier value lets the text take effect, because nameValue looks in
        // variableValues before env.variables.
        variableValues.remove(upper);
        for (Variable& v : env.variables) {
            if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
                v.value = value.stringRef();
                return;
            }
        }
        env.variables.append({name, value.stringRef()});
    }

    // Template sizes are in millimetres and are multiplied by kPxPerMm into page units.
    double pxMm(double mm) const { return mm * kPxPerMm; }

    double bandHeightOf(const Band* band) const
    {
        // A missing or hidden band takes no room.
        return band && band->visible ? band->height : 0;
    }

    // Opens a page: its size and content area, then the back overlay, title, page header, column
    // header and reprinted headers, in that order.
    void startPage(bool firstOfTemplate)
    {
        if (int(result.pages.size()) >= kMaxPages)
            throw LimitError(QStringLiteral("the report has more than %1 pages").arg(kMaxPages));
        result.pages.emplace_back();
        page = &result.pages.back();
        ++pageNumber;
        const ReportPage& p = *pageTemplate;
        page->width = pxMm(p.sheetWidth());
        page->height = pxMm(p.sheetHeight());
        y = pxMm(p.topMargin);
        column = 0;
        xOffset = columnX(0);
        // No page break while the page's own headers print.
        columnTop = std::numeric_limits<double>::max();
        // Example: a 297 mm sheet with a 10 mm bottom margin and a 40 px page footer gives
        // pxMm(297) - pxMm(10) - 40.
        contentBottom = p.endlessHeight
            ? std::numeric_limits<double>::max()
            : page->height - pxMm(p.bottomMargin) - bandHeightOf(structure->pageFooter)
                - bandHeightOf(structure->columnFooter);
        columnBand = nullptr;

        // An overlay that is not on top prints first, beneath everything else.
        if (structure->overlay && !structure->overlay->printOnTop)
            showFixedBand(structure->overlay, pxMm(p.topMargin));
        const bool title = firstOfTemplate && structure->reportTitle;
        if (title && p.titleBeforeHeader)
            showBand(structure->reportTitle);
        // pageNumber counts across templates, so the header prints on every page after the
        // report's first, and on the first only with printOnFirstPage.
        if (structure->pageHeader && (pageNumber > 1 || structure->pageHeader->printOnFirstPage))
            showBand(structure->pageHeader, false);
        if (title && !p.titleBeforeHeader)
            showBand(structure->reportTitle);
        if (structure->columnHeader)
            showBand(structure->columnHeader, false);
        // From here on a band may break the page.
        columnTop = y;
        // The first page of a template has its headers printed by runData itself, so reprinting is
        // only for continuation pages.
        if (!firstOfTemplate) {
            for (Band* header : reprintHeaders)
                showBand(header, false);
        }
    }

    // Closes a page: column footer, page footer, top overlay, the height of an endless page, then
    // the background picture and frame.
    void endPage(bool last)
    {
        const ReportPage& p = *pageTemplate;
        if (structure->columnFooter)
            showBand(structure->columnFooter, false);
        if (Band* footer = structure->pageFooter) {
            // last is true from runPass at a template's end and false from newPage.
            const bool skip = (pageNumber == 1 && !footer->printOnFirstPage)
                || (last && !footer->printOnLastPage);
            if (!skip) {
                // On endless pages the footer follows the content instead of sitting at the
                // bottom.
                const double top = p.endlessHeight
                    ? y
                    : page->height - pxMm(p.bottomMargin) - footer->height;
                showFixedBand(footer, top);
                // Totals in the page footer restart on each page.
                resetAggregates(footer);
            }
        }
        if (structure->overlay && structure->overlay->printOnTop)
            showFixedBand(structure->overlay, pxMm(p.topMargin));
        if (p.endlessHeight)
            page->height = std::max(y, pxMm(p.topMargin)) + pxMm(p.bottomMargin);
        decoratePage(p);
        page->objects.shrink_to_fit();
    }

    // The sheet's background picture goes beneath everything, the page frame around the area
    // within the margins.
    QHash<const ReportPage*, std::shared_ptr<const ReportObject>> backgrounds, pageFrames;
    void decoratePage(const ReportPage& p)
    {
        if (!p.backPicture.isNull()) {
            // One look per template page, created once and shared by all its pages.
            auto& look = backgrounds[&p];
            if (!look) {
                auto picture = std::make_shared<PictureObject>();
                picture->image = p.backPicture;
                picture->keepAspect = false;
                look = picture;
            }
            // Inserted first, so it paints beneath everything.
            page->objects.insert(page->objects.begin(),
                                 PreparedObject {look, QRectF(0, 0, page->width, page->height), {}});
        }
        if (p.frame.sides) {
            auto& look = pageFrames[&p];
            if (!look) {
                auto frame = std::make_shared<Band>(Band::BandKind::Overlay);
                frame->frame = p.frame;
                look = frame;
            }
            const double left = pageLeft();
            // The right margin swaps on even pages just as pageLeft does.
            const double right = pxMm(p.mirrorMargins && pageNumber % 2 == 0 ? p.leftMargin : p.rightMargin);
            page->objects.push_back(PreparedObject {
                look, QRectF(left, pxMm(p.topMargin), page->width - left - right,
                             page->height - pxMm(p.topMargin) - pxMm(p.bottomMargin)),
                {}});
        }
    }

    // A column's left offset: explicit positions first, else equal widths. Column 2 of 60 mm
    // columns starts at pxMm(60) * 2.
    double columnX(int index) const
    {
        const ReportPage& p = *pageTemplate;
        if (p.columns <= 1)
            return 0;
        if (index < p.columnPositions.size())
            return pxMm(p.columnPositions[index]);
        return pxMm(p.columnWidth) * index;
    }

    // A block of bands kept together: where it started. When it overflows the page the first
    // time, what it printed so far moves to the new page.
    struct KeepMark
    {
        bool active = false;
        // Page index and object count at the block's start; objects from objectIndex on move if
        // the block overflows.
        size_t pageIndex = 0;
        size_t objectIndex = 0;
        double y = 0;
        // A block that began at a column's top would overflow again anywhere, so it does not move.
        bool atTop = false;
    };
    KeepMark keep;

    // Opens a block unless one is open already; a caller ends only a block it started, which it
    // knows from the true result.
    bool startKeep()
    {
        if (keep.active || !page)
            return false;
        keep.active = true;
        keep.pageIndex = result.pages.size() - 1;
        keep.objectIndex = page->objects.size();
        keep.y = y;
        keep.atTop = y <= columnTop + 0.01;
        return true;
    }

    // Breaks to the next column if one is left, else to a new page, taking an open kept block
    // along.
    void newPage()
    {
        const ReportPage& p = *pageTemplate;
        // A column change keeps the page and its objects; only x and y move, and an open block
        // ends where it is.
        if (p.columns > 1 && column + 1 < p.columns) {
            ++column;
            xOffset = columnX(column);
            y = columnTop;
            columnBand = nullptr;
            keep.active = false;
            return;
        }
        std::vector<PreparedObject> carried;
        double carriedHeight = 0;
        const double carriedFrom = keep.y;
        // Only a block begun on this very page, below its top, moves.
        if (keep.active && !keep.atTop && keep.pageIndex + 1 == result.pages.size()
            && keep.objectIndex <= page->objects.size()) {
            auto from = page->objects.begin() + qsizetype(keep.objectIndex);
            carried.assign(std::make_move_iterator(from), std::make_move_iterator(page->objects.end()));
            page->objects.erase(from, page->objects.end());
            // y goes back to the block's top, so the page ends where the block began.
            carriedHeight = y - keep.y;
            y = keep.y;
        }
        keep.active = false;
        endPage(false);
        startPage(false);
        for (PreparedObject& o : carried) {
            // A block begun at y 500, with the new page's content starting at 120, moves up by
            // 380; y then ends 120 plus the block's height.
            o.rect.translate(0, y - carriedFrom);
            page->objects.push_back(std::move(o));
        }
        y += carriedHeight;
    }

    // Breaks the page when a band of height h does not fit, unless nothing is on it yet.
    void ensureSpace(double h)
    {
        // The 0.01 tolerance absorbs rounding. In an empty column a too-tall band prints anyway,
        // which avoids breaking pages endlessly.
        if (y + h > contentBottom + 0.01 && y > columnTop + 0.01)
            newPage();
    }

    // ---- bands ------------------------------------------------------------------------

    // Lays out the objects of a band at its current state; returns the band's height.
    double layoutBand(Band& band, std::vector<Placed>& placed,
                      std::vector<SubreportObject*>& subreports)
    {
        // A width of 0 means the space between the margins.
        const double bandWidth = band.width > 0 ? band.width
                                                : pxMm(pageTemplate->sheetWidth() - pageTemplate->leftMargin
                                                       - pageTemplate->rightMargin);
        placed.clear();
        placed.reserve(band.objects.size());
        for (const auto& owned : band.objects) {
            ReportObject& object = *owned;
            // Handlers run before visibility is read, so they can hide the object or change it for
            // this placement.
            fireBeforePrint(object);
            if (!object.visible || !object.printable)
                continue;
            Placed p;
            p.object = &object;
            p.rect = QRectF(object.left, object.top, object.width, object.height);
            p.designBottom = object.top + object.height;
            switch (object.kind) {
            case ReportObject::Kind::Memo:
                layoutMemo(static_cast<MemoObject&>(object), band, p);
                break;
            case ReportObject::Kind::Picture: {
                auto& picture = static_cast<PictureObject&>(object);
                p.image = picture.image;
                if (!picture.dataField.isEmpty()) {
                    // A data-bound picture takes bytes or an image from its field; anything
                    // unreadable leaves the design image.
                    const QVariant v = findDataSet(picture.dataSetName)
                        ? findDataSet(picture.dataSetName)->value(picture.dataField)
                        : QVariant();
                    QImage fromData;
                    if (v.typeId() == QMetaType::QByteArray)
                        fromData.loadFromData(v.toByteArray());
                    else if (v.typeId() == QMetaType::QImage)
                        fromData = v.value<QImage>();
                    if (!fromData.isNull())
                        p.image = fromData;
                }
                break;
            }
            case ReportObject::Kind::Barcode: {
                auto& barcode = static_cast<BarcodeObject&>(object);
                // Barcode data: the expression, else the field, else the text with its brackets
                // expanded as in a memo.
                if (!barcode.expression.trimmed().isEmpty())
                    p.text = evaluate(*parsed(barcode.expression), q).toString(env.settings);
                else if (!barcode.dataField.isEmpty())
                    p.text = q.fieldValue(barcode.dataSetName, barcode.dataField).toString(env.settings);
                else {
                    MemoObject scratch;
                    scratch.name = barcode.name;
                    scratch.text = barcode.text;
                    p.text = memoText(scratch);
                    // Its cache entry is dropped because the scratch's address will be reused.
                    compiled.remove(&scratch);
                }
                break;
            }
            case ReportObject::Kind::CrossTab: {
                auto& cross = static_cast<CrossTabObject&>(object);
                // A bound cross-tab is refilled each time and emptied when its dataset is missing;
                // an unbound one keeps its cells.
                if (cross.dataBound) {
                    if (DataSet* ds = findDataSet(cross.dataSetName))
                        fillCrossTab(cross, *ds, env.settings);
                    else
                        cross.cells.clear();
                }
                // A cross-tab's size comes from its laid-out grid, not from the design.
                p.rect.setSize(layoutCrossTab(cross, env.settings));
                break;
            }
            case ReportObject::Kind::Subreport:
                subreports.push_back(static_cast<SubreportObject*>(&object));
                // Subreports take no place here; showBand runs them after the band is placed.
                continue;
            default:
                break;
            }
            placed.push_back(std::move(p));
            fireScript(ScriptEvent::AfterPrint, object);
        }

        // Objects below one that grew move down with it (processed top to bottom, so shifts
        // carry on down the band).
        double height = band.height;
        if (band.stretched) {
            std::vector<size_t> order(placed.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            // Stable sort by design top, so ties keep the band's order.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return placed[a].object->top < placed[b].object->top;
            });
            for (size_t oi = 0; oi < order.size(); ++oi) {
                Placed& o = placed[order[oi]];
                if (o.object->shiftMode == ShiftMode::Never)
                    continue;
                double shift = 0;
                for (size_t pi = 0; pi < oi; ++pi) {
                    const Placed& above = placed[order[pi]];
                    // Only objects that ended above this one's top, with half a pixel of leeway,
                    // can push it.
                    if (above.designBottom > o.object->top + 0.5)
                        continue;
                    const bool overlaps = above.rect.left() < o.rect.right()
                        && o.rect.left() < above.rect.right();
                    // WhenOverlapped moves only under an object sharing its horizontal span; other
                    // modes move under any object above.
                    if (o.object->shiftMode == ShiftMode::WhenOverlapped && !overlaps)
                        continue;
                    // The shift is how far an object above passed its design bottom, by growing or
                    // by being pushed. A memo designed to end at 40 that ends at 70 pushes the
                    // objects below it by 30.
                    shift = std::max(shift, above.rect.bottom() - above.designBottom);
                }
                if (shift != 0)
                    o.rect.translate(0, shift);
            }
            // The band grows to its lowest object and to where max-height memos' text ends.
            for (const Placed& o : placed)
                height = std::max({height, o.rect.bottom(), o.neededBottom});
            for (Placed& o : placed) {
                // Max-height objects then reach the band's final bottom.
                if (o.object->stretchMode == StretchMode::MaxHeight)
                    o.rect.setBottom(height);
            }
        }
        // A cross-tab's grid is as large as its data: the band makes room for it.
        for (const Placed& o : placed) {
            if (o.object->kind == ReportObject::Kind::CrossTab)
                height = std::max(height, o.rect.bottom());
        }
        // Alignment comes last, so Bottom and Client use the final height.
        for (Placed& o : placed) {
            switch (o.object->align) {
            case BandAlign::Right:
                o.rect.moveLeft(bandWidth - o.rect.width());
                break;
            case BandAlign::Center:
                o.rect.moveLeft((bandWidth - o.rect.width()) / 2);
                break;
            case BandAlign::Width:
                o.rect.setLeft(0);
                o.rect.setWidth(bandWidth);
                break;
            case BandAlign::Bottom:
                o.rect.moveTop(height - o.rect.height());
                break;
            case BandAlign::Client:
                o.rect = QRectF(0, 0, bandWidth, height);
                break;
            default:
                break;
            }
        }
        return height;
    }

    // Evaluates a memo's text, then applies its highlight, repeat suppression, auto width and
    // stretching to this placement.
    void layoutMemo(MemoObject& memo, const Band& band, Placed& p)
    {
        QString text = memoText(memo);
        if (!memo.highlight.condition.trimmed().isEmpty()) {
            // The highlight changes this placement only: apply it to a copy of the look.
            if (evaluateCondition(memo.highlight.condition)) {
                auto look = std::static_pointer_cast<MemoObject>(cloneObject(memo));
                if (memo.highlight.fontColor.isValid())
                    look->font.color = memo.highlight.fontColor;
                if (memo.highlight.fillColor.isValid())
                    look->fill = memo.highlight.fillColor;
                if (memo.highlight.fontStyle >= 0)
                    look->font.style = memo.highlight.fontStyle;
                // Kept until placeObjects, which prefers it to the plain snapshot.
                highlightedFor.insert(&memo, look);
            }
        }
        if (memo.suppressRepeated) {
            QString& last = lastTexts[&memo];
            // A repeated text prints blank; a different one is remembered. runPass clears the
            // memory.
            if (last == text)
                text.clear();
            else
                last = text;
        }
        if (memo.autoWidth && memo.rotation == 0) {
            // Laid out unwrapped in a huge width to get the text's natural width; 1 px is added
            // besides the gaps.
            const TextBlock block(text, memo, 1e6, false);
            const double w = block.naturalWidth() + 2 * memo.gapX + 1;
            // Right-aligned memos grow to the left and centred ones both ways: width 100 needing
            // 140 grows 20 on each side.
            if (memo.hAlign == HAlign::Right)
                p.rect.setLeft(p.rect.right() - w);
            else if (memo.hAlign == HAlign::Center)
                p.rect.adjust(-(w - p.rect.width()) / 2, 0, (w - p.rect.width()) / 2, 0);
            else
                p.rect.setWidth(w);
        }
        if (band.stretched && memo.stretchMode != StretchMode::None && memo.rotation == 0) {
            const TextBlock block(text, memo, p.rect.width() - 2 * memo.gapX, memo.wordWrap);
            // Empty text needs no height, so an ActualHeight memo with nothing to print shrinks to
            // 0.
            const double needed = text.isEmpty() ? 0 : block.height() + 2 * memo.gapY;
            if (memo.stretchMode == StretchMode::ActualHeight)
                p.rect.setHeight(std::max(needed, 0.0));
            else // grows with the band below, pushes nothing
                p.neededBottom = p.rect.top() + needed;
        }
        p.text = std::move(text);
    }

    // A picture's look with the image this placement shows (a data-bound image per row).
    std::shared_ptr<const ReportObject> pictureLook(PictureObject& picture, const QImage& image)
    {
        // Same image: the usual snapshot. Otherwise the row's image is swapped in just long enough
        // to be snapshotted, then restored.
        if (image.cacheKey() == picture.image.cacheKey())
            return snapshot(picture);
        const QImage own = picture.image;
        picture.image = image;
        auto look = snapshot(picture);
        picture.image = own;
        return look;
    }

    // The look of an object as it is now, shared with earlier placements that looked the same
    // (a few looks are remembered per object: rows often alternate between two).
    std::shared_ptr<const ReportObject> snapshot(const ReportObject& object)
    {
        std::vector<std::shared_ptr<const ReportObject>>& looks = snapshots[&object];
        for (const auto& look : looks) {
            if (sameLook(*look, object))
                return look;
        }
        // The oldest of four looks goes first.
        if (looks.size() >= 4)
            looks.erase(looks.begin());
        looks.push_back(cloneObject(object));
        return looks.back();
    }

    // Turns laid-out objects into page objects at the band's page position. Each call ends by
    // clearing highlights, so they apply to this placement only.
    void placeObjects(std::vector<Placed>& placed, double left, double top)
    {
        objectCount += placed.size();
        if (objectCount > kMaxObjects)
            throw LimitError(QStringLiteral("the report has more than %1 objects").arg(kMaxObjects));
        for (Placed& p : placed) {
            PreparedObject o;
            if (p.object->kind == ReportObject::Kind::Memo && highlightedFor.contains(p.object))
                o.look = highlightedFor.value(p.object);
            else if (p.object->kind == ReportObject::Kind::Picture)
                o.look = pictureLook(static_cast<PictureObject&>(*p.object), p.image);
            else
                o.look = snapshot(*p.object);
            o.rect = p.rect.translated(left, top);
            o.text = std::move(p.text);
            page->objects.push_back(std::move(o));
        }
        highlightedFor.clear();
    }

    QHash<const ReportObject*, std::shared_ptr<const ReportObject>> highlightedFor;

    // Mirrored margins swap on even pages, as for a bound book.
    double pageLeft() const
    {
        const bool mirrored = pageTemplate->mirrorMargins && pageNumber % 2 == 0;
        return pxMm(mirrored ? pageTemplate->rightMargin : pageTemplate->leftMargin);
    }

    // A band with a fill or a frame gets them painted behind its objects.
    void placeBandBackground(const Band& band, double left, double top, double height)
    {
        if (!band.fill.isValid() && !band.frame.sides)
            return;
        PreparedObject o;
        o.look = snapshot(band);
        o.rect = QRectF(left, top, band.width, height);
        page->objects.push_back(std::move(o));
    }

    // A band at a fixed place (page footer, overlay): no page break.
    void showFixedBand(Band* band, double top)
    {
        fireBeforePrint(*band);
        if (!band->visible)
            return;
        std::vector<Placed> placed;
        std::vector<SubreportObject*> subreports;
        const double h = layoutBandCollectingHighlights(*band, placed, subreports);
        placeBandBackground(*band, pageLeft() + band->left, top, h);
        placeObjects(placed, pageLeft() + band->left, top);
        fireScript(ScriptEvent::AfterPrint, *band);
        // On endless pages y follows the band, so the page height covers it.
        if (pageTemplate->endlessHeight)
            y = std::max(y, top + h);
    }

    double layoutBandCollectingHighlights(Band& band, std::vector<Placed>& placed,
                                          std::vector<SubreportObject*>& subreports)
    {
        // Highlights left from an earlier layout must not reach this band's objects.
        highlightedFor.clear();
        const double h = layoutBand(band, placed, subreports);
        if (script && !band.events.isEmpty()) {
            // A handler that hides objects once the band's height is known takes them out.
            script->fire(ScriptEvent::AfterCalcHeight, band);
            std::erase_if(placed, [](const Placed& p) { return !p.object->visible; });
        }
        return h;
    }

    // Prints a band where the pen stands: feeds aggregates for data rows, lays the band out,
    // breaks or splits the page as needed, runs subreports, resets totals and follows the child
    // chain.
    void showBand(Band* band, bool breakable = true, bool dataRow = false, int depth = 0)
    {
        if (!band || depth > kMaxNesting)
            return;
        fireBeforePrint(*band);
        // Aggregates see the row after the handler has set visibility, hidden rows included,
        // before anything prints.
        if (dataRow)
            accumulate(band, band->visible);
        if (!band->visible) {
            // A hidden band can still print its child when asked.
            if (band->printChildIfInvisible)
                showBand(band->child, breakable, false, depth + 1);
            return;
        }
        std::vector<Placed> placed;
        std::vector<SubreportObject*> subreports;
        const double h = layoutBandCollectingHighlights(*band, placed, subreports);

        double left = pageLeft() + xOffset + band->left;
        if (dataRow && band->columns > 1) {
            // Band columns: rows fill the columns across, then move down.
            const double width = band->columnWidth > 0 ? band->columnWidth : band->width / band->columns;
            // runData raised lines before this call, so row n goes to column (n - 1) mod columns:
            // with 3 columns, rows 1 to 3 share a line and row 4 opens the next.
            const int index = (lines.value(band) - 1) % band->columns;
            // A new line also starts when another band printed in between.
            if (index == 0 || columnBand != band) {
                if (breakable)
                    ensureSpace(h);
                columnBand = band;
                columnRowTop = y;
                columnRowBottom = y;
            }
            left += index * (width + band->columnGap);
            placeBandBackground(*band, left, columnRowTop, h);
            placeObjects(placed, left, columnRowTop);
            columnRowBottom = std::max(columnRowBottom, columnRowTop + h);
            // y rests below the tallest band on the line so far.
            y = columnRowBottom;
        } else {
            columnBand = nullptr;
            // Splitting is tried for cross-tabs first, then for other bands without subreports;
            // either one places the band itself.
            const bool split = breakable
                && (placeSplittingCrossTab(*band, placed, left, h)
                    || (subreports.empty() && placeSplitBand(*band, placed, left, h)));
            if (!split) {
                if (breakable)
                    ensureSpace(h);
                placeBandBackground(*band, left, y, h);
                placeObjects(placed, left, y);
                y += h;
            }
        }
        const double bandTop = y - h;
        for (SubreportObject* subreport : subreports)
            runSubreport(*subreport, bandTop, left);
        fireScript(ScriptEvent::AfterPrint, *band);
        // Totals in this band reset after it has printed them.
        resetAggregates(band);
        if (band->child)
            showBand(band->child, breakable, false, depth + 1);
    }

    // A band whose cross-tab does not fit the page: a grid wider than the page prints in slices
    // of columns, one below the other, each with the row headers; a grid taller than the page
    // continues on the next pages below its repeated column headers. Answers false for any other
    // band.
    bool placeSplittingCrossTab(Band& band, std::vector<Placed>& placed, double left, double h)
    {
        const auto found = std::find_if(placed.begin(), placed.end(), [](const Placed& p) {
            return p.object->kind == ReportObject::Kind::CrossTab;
        });
        if (found == placed.end())
            return false;
        const double contentWidth = pageWidth();
        const double gridLeft = left - pageLeft() + found->rect.left(); // within the margins
        const bool tooTall = h > contentBottom - columnTop + 0.01;
        const bool tooWide = gridLeft + found->rect.width() > contentWidth + 0.5;
        if (!tooTall && !tooWide)
            return false;
        const Placed grid = *found;
        placed.erase(found);
        // The band's other objects print on this page, and its background is cut at the content
        // bottom.
        placeBandBackground(band, left, y, std::min(h, contentBottom - y));
        placeObjects(placed, left, y);
        double top = y + grid.rect.top();
        const auto& cross = static_cast<const CrossTabObject&>(*grid.object);
        // Each column slice is at most as wide as the room right of the grid's left edge, and at
        // least 1 px wide.
        for (const auto& slice : sliceCrossTabColumns(cross, std::max(contentWidth - gridLeft, 1.0)))
            placeCrossTabRows(*slice, left + grid.rect.left(), top);
        y = std::max(y, top);
        return true;
    }

    // A band that does not fit the rest of the page and may split (AllowSplit), or that is
    // taller than a whole page: placed in parts on this page and the next ones. Answers false
    // for a band that fits or moves to the next page whole.
    bool placeSplitBand(Band& band, std::vector<Placed>& placed, double left, double h)
    {
        const bool pageStarting = columnTop == std::numeric_limits<double>::max();
        if (y + h <= contentBottom + 0.01 || pageTemplate->endlessHeight || pageStarting)
            return false; // no page break while a page's own headers print
        const bool overTall = h > contentBottom - columnTop + 0.01;
        if (!band.allowSplit && !overTall)
            return false;
        // Reprinted headers stand below a new page's top: whether a part starts a page is known
        // from the breaks made here.
        bool startsPage = y <= columnTop + 0.01;
        // A band that may not split, or one inside a kept block, first tries a fresh page whole;
        // it splits there only if it is still too tall.
        if ((!band.allowSplit || keep.active) && !startsPage) {
            newPage(); // what is kept together moves with it
            if (y + h <= contentBottom + 0.01)
                return false;
            startsPage = true;
        }
        keep.active = false; // a band in parts keeps nothing together

        std::vector<BandSplitter::Item> items;
        // Line bottoms and text positions of each memo, so its text can be cut at the same places
        // as the part.
        std::vector<std::vector<std::pair<double, qsizetype>>> memoLines(placed.size());
        std::vector<QString> layoutTexts(placed.size());
        items.reserve(placed.size());
        for (size_t i = 0; i < placed.size(); ++i) {
            const Placed& p = placed[i];
            BandSplitter::Item item;
            item.top = p.rect.top();
            item.bottom = std::max(p.rect.bottom(), item.top);
            item.breaksFrom = item.bottom;
            item.toBandEnd = (band.stretched && p.object->stretchMode == StretchMode::MaxHeight)
                || p.object->align == BandAlign::Client;
            switch (p.object->kind) {
            case ReportObject::Kind::Memo: {
                const auto& memo = static_cast<const MemoObject&>(*p.object);
                if (p.text.isEmpty()) {
                    item.breaksFrom = item.top; // a frame: breaks anywhere
                    break;
                }
                // Rotated, HTML or not top-aligned text gets no line positions.
                if (memo.rotation != 0 || memo.allowHtml || memo.vAlign != VAlign::Top)
                    break;
                const TextBlock block(p.text, memo, p.rect.width() - 2 * memo.gapX, memo.wordWrap);
                const QTextLayout& layout = block.layout();
                for (int l = 0; l < layout.lineCount(); ++l) {
                    const QTextLine line = layout.lineAt(l);
                    // A line ending at 60 in a memo at top 100 with gap 2 gives a break at 162.
                    const double bottom = item.top + memo.gapY + line.y() + line.height();
                    item.breaks.push_back(bottom);
                    memoLines[i].push_back({ bottom, line.textStart() });
                }
                layoutTexts[i] = layout.text();
                if (!item.breaks.empty())
                    item.breaksFrom = std::max(item.breaks.back(), item.top);
                item.gap = memo.gapY;
                break;
            }
            case ReportObject::Kind::Line:
                if (!static_cast<const LineObject&>(*p.object).diagonal)
                    item.breaksFrom = item.top;
                break;
            case ReportObject::Kind::Shape:
                item.breaksFrom = item.top;
                break;
            default:
                break;
            }
            items.push_back(std::move(item));
        }

        // placeObjects clears the highlights after each part, and this copy restores them for the
        // next one.
        const auto highlights = highlightedFor; // for every part
        BandSplitter splitter(std::move(items), h);
        while (!splitter.done()) {
            const std::optional<BandSplitter::Part> part
                = splitter.next(contentBottom - y, startsPage);
            // No part fits the room left: break and try on a fresh page.
            if (!part) {
                newPage();
                startsPage = true;
                continue;
            }
            std::vector<Placed> pieces;
            pieces.reserve(part->pieces.size());
            for (const BandSplitter::Piece& piece : part->pieces) {
                Placed p = placed[piece.item];
                const auto& lines = memoLines[piece.item];
                const bool broken
                    = piece.from > p.rect.top() + 0.01 || piece.to < p.rect.bottom() - 0.01;
                // Only a memo that is cut gets its text trimmed to this part's lines.
                if (!lines.empty() && broken)
                    p.text = linesBetween(layoutTexts[piece.item], lines, piece.from, piece.to);
                p.rect = QRectF(p.rect.left(), piece.top, p.rect.width(), piece.height);
                pieces.push_back(std::move(p));
            }
            highlightedFor = highlights;
            placeBandBackground(band, left, y, part->height);
            placeObjects(pieces, left, y);
            y += part->height;
            if (!splitter.done()) {
                newPage();
                startsPage = true;
            }
        }
        return true;
    }

    // The text of the lines of a memo that end within (from, to].
    static QString linesBetween(const QString& text,
                                const std::vector<std::pair<double, qsizetype>>& lines, double from,
                                double to)
    {
        // Lines ending at 20, 40 and 60 that start at characters 0, 10 and 25: from 20 to 40 gives
        // start 10 and end 25, the second line only.
        qsizetype start = text.size(), end = text.size();
        for (size_t l = 0; l < lines.size(); ++l) {
            if (lines[l].first > from + 0.01 && start == text.size())
                start = lines[l].second;
            if (lines[l].first > to + 0.01) {
                end = lines[l].second;
                break;
            }
        }
        QString part = text.mid(start, std::max<qsizetype>(0, end - start));
        // Line separators from the layout become newlines, and trailing space left at the break
        // goes.
        part.replace(QChar::LineSeparator, QLatin1Char('\n'));
        while (!part.isEmpty() && part.back().isSpace())
            part.chop(1);
        return part;
    }

    // Places a laid-out grid from top on, breaking pages between rows; top ends below it.
    void placeCrossTabRows(const CrossTabObject& cross, double x, double& top)
    {
        const std::vector<double>& edges = cross.rowEdges; // in the grid's own coordinates
        double width = 0;
        for (const auto& piece : cross.pieces)
            width = std::max(width, piece.rect.right());
        // Rows start below the column headers, which every part repeats.
        double from = cross.headerHeight;
        bool freshPage = false; // after a break: this page takes a row however tall
        for (;;) {
            const double room = contentBottom - top - cross.headerHeight;
            const double cut = furthestEdge(edges, from, room);
            // A cut further than the room breaks the page and retries; on a fresh page a row that
            // is too tall prints anyway.
            if (!freshPage && cut - from > room + 0.01) { // not one row fits here
                newPage();
                top = y;
                freshPage = true;
                continue;
            }
            const double partHeight = cross.headerHeight + (cut - from);
            page->objects.push_back(PreparedObject {crossTabPart(cross, Qt::Vertical, from, cut),
                                                    QRectF(x, top, width, partHeight), {}});
            top += partHeight;
            // Done once the cut reaches the last row edge; without edges a single part prints.
            if (edges.empty() || cut >= edges.back() - 0.01)
                return;
            newPage();
            top = y;
            from = cut;
            freshPage = true;
        }
    }

    // Runs a subreport page's bands inline at the subreport's place, with its structure and
    // offset, then restores the outer ones. y continues below whichever is lower.
    void runSubreport(const SubreportObject& subreport, double bandTop, double bandLeft)
    {
        // Subreports nested deeper than kMaxNesting print nothing.
        if (!subreport.page || nesting >= kMaxNesting)
            return;
        ++nesting;
        const BandStructure* outer = structure;
        const double savedOffset = xOffset;
        const double savedY = y;
        structure = structures.value(subreport.page).get();
        xOffset = bandLeft - pageLeft() + subreport.left;
        y = bandTop + subreport.top;
        if (structure->reportTitle)
            showBand(structure->reportTitle);
        for (DataNode* node : structure->roots)
            runData(*node);
        if (structure->reportSummary)
            showBand(structure->reportSummary);
        structure = outer;
        xOffset = savedOffset;
        y = std::max(y, savedY);
        --nesting;
    }

    // ---- data -------------------------------------------------------------------------

    void runData(const DataNode& node)
    {
        // Iterates a data band's rows: header, group footers and headers as group values change,
        // each row with its detail nodes run recursively, then the footer. A rowCount above 0
        // prints that many rows without a dataset.
        Band* band = node.band;
        DataSet* ds = findDataSet(band->dataSetName);
        const int fixedRows = band->rowCount;
        if (!ds && fixedRows <= 0)
            return;
        // Data nests may go four times as deep as kMaxNesting, counted together with subreports.
        if (nesting >= kMaxNesting * 4)
            return;
        ++nesting;
        int row = 0;
        // These lambdas hide whether rows come from a counter or from the dataset.
        auto first = [&] {
            row = 0;
            if (fixedRows <= 0)
                ds->first();
        };
        auto eof = [&] { return fixedRows > 0 ? row >= fixedRows : ds->eof(); };
        auto next = [&] {
            ++row;
            if (fixedRows <= 0)
                ds->next();
        };
        auto prior = [&] {
            --row;
            if (fixedRows <= 0)
                ds->prior();
        };

        first();
        // With no rows, header, band and footer print once, and only with printIfDetailEmpty.
        if (eof()) {
            if (band->printIfDetailEmpty) {
                showBand(node.header);
                showBand(band, true, true);
                showBand(node.footer);
            }
            --nesting;
            return;
        }
        lines[band] = 0;
        const bool reprint = node.header && node.header->reprintOnNewPage;
        if (node.header)
            showBand(node.header);
        if (reprint)
            reprintHeaders.push_back(node.header);

        const size_t groups = node.groupHeaders.size();
        std::vector<Value> groupValues(groups);
        std::vector<bool> groupReprint(groups, false);
        std::vector<bool> groupKeeping(groups, false);
        bool started = false;
        int shownRows = 0;
        KeepMark lastRow;
        const Band* outerDataBand = currentDataBand;
        int guard = 0;
        while (!eof()) {
            if (++guard > 10000000)
                throw ReportError(QStringLiteral("%1: the dataset does not end").arg(band->name));
            currentDataBand = band;
            // Filtered rows are skipped before the groups see them, so they neither change groups
            // nor count as lines.
            if (!band->filter.trimmed().isEmpty() && !evaluateCondition(band->filter)) {
                next();
                continue;
            }
            size_t changed = groups;
            std::vector<Value> values(groups);
            for (size_t g = 0; g < groups; ++g) {
                // An empty condition evaluates to an empty string, so that group never changes.
                values[g] = evaluate(*parsed(node.groupHeaders[g]->condition.isEmpty()
                                                 ? QStringLiteral("''")
                                                 : node.groupHeaders[g]->condition),
                                     q);
                // changed is the outermost group whose value changed, compared as text. With
                // groups country and city, a new city in the same country gives 1, so only the
                // city group closes and reopens.
                if (changed == groups
                    && (!started || values[g].toString(env.settings) != groupValues[g].toString(env.settings)))
                    changed = g;
            }
            if (started && changed < groups) {
                // Footers close on the previous record, so their fields show the group that ended.
                prior();
                // Innermost first, from the last group down to changed.
                for (size_t g = groups; g-- > changed;) {
                    closeGroup(node, g, groupReprint);
                    if (groupKeeping[g])
                        keep.active = groupKeeping[g] = false;
                }
                next();
            }
            if (!started)
                changed = 0;
            for (size_t g = changed; g < groups; ++g) {
                groupValues[g] = values[g];
                Band* header = node.groupHeaders[g];
                // startNewPage breaks unless the column is still empty.
                if (header->startNewPage && y > columnTop + 0.01)
                    newPage();
                // keepTogether takes effect only when no outer block is open.
                groupKeeping[g] = header->keepTogether && startKeep();
                showBand(header);
                lines[band] = 0;
                if (header->reprintOnNewPage) {
                    reprintHeaders.push_back(header);
                    groupReprint[g] = true;
                }
            }
            started = true;
            // The band's own startNewPage breaks between rows, never before the first.
            if (band->startNewPage && shownRows > 0 && y > columnTop + 0.01)
                newPage();
            lines[band] += 1;
            linesThrough[band] += 1;
            // The spot before each row is noted, so that the footer can take the last row along.
            if (band->keepFooter && page && !keep.active)
                lastRow = {true, result.pages.size() - 1, page->objects.size(), y, y <= columnTop + 0.01};
            const bool keeping = band->keepTogether && startKeep();
            showBand(band, true, true);
            ++shownRows;
            if (!node.details.empty())
                fireScript(ScriptEvent::MasterDetail, *band);
            for (const DataNode* detail : node.details)
                runData(*detail);
            if (keeping)
                keep.active = false;
            currentDataBand = band;
            next();
        }
        if (started) {
            // Stepping back lets the final footers see the last record; the next() after the
            // footer moves on again.
            prior();
            for (size_t g = groups; g-- > 0;) {
                closeGroup(node, g, groupReprint);
                if (groupKeeping[g])
                    keep.active = groupKeeping[g] = false;
            }
        }
        columnBand = nullptr;
        // Keep footer: a footer that does not fit takes the last row with it.
        const bool footerKeep = node.footer && band->keepFooter && lastRow.active && !keep.active
            && lastRow.pageIndex + 1 == result.pages.size()
            && y + node.footer->height > contentBottom + 0.01;
        if (footerKeep)
            keep = lastRow;
        if (node.footer)
            showBand(node.footer);
        if (footerKeep)
            keep.active = false;
        // Inner runs have removed their own headers by now, so the last entry is the one pushed
        // here.
        if (reprint && !reprintHeaders.empty())
            reprintHeaders.pop_back();
        if (started)
            next();
        currentDataBand = outerDataBand;
        --nesting;
    }

    void closeGroup(const DataNode& node, size_t g, std::vector<bool>& groupReprint)
    {
        columnBand = nullptr;
        if (node.groupFooters[g])
            showBand(node.groupFooters[g]);
        if (groupReprint[g]) {
            const auto it = std::find(reprintHeaders.begin(), reprintHeaders.end(),
                                      node.groupHeaders[g]);
            if (it != reprintHeaders.end())
                reprintHeaders.erase(it);
            groupReprint[g] = false;
        }
    }

    // ---- run --------------------------------------------------------------------------

    void runPass()
    {
        // Everything a pass builds starts empty; compiled texts, parse caches and snapshots carry
        // over between passes.
        result = PreparedReport();
        page = nullptr;
        objectCount = 0;
        pageNumber = 0;
        lines.clear();
        linesThrough.clear();
        lastTexts.clear();
        reprintHeaders.clear();
        // Accumulators stay registered; only their values clear.
        for (Accumulator& a : accumulators)
            a.reset();
        // Every pass starts with every dataset on its first record: fields read outside their
        // bands, and the second pass, see the data from its start.
        for (DataSet* ds : env.dataSets) {
            if (ds)
                ds->first();
        }
        bool anyPage = false;
        for (const auto& p : report.pages) {
            // Subreport pages run only through their subreport objects.
            if (!p->visible || p->subreportPage)
                continue;
            pageTemplate = p.get();
            structure = structures.value(p.get()).get();
            if (script)
                script->fire(ScriptEvent::BeforePrint, *p);
            // printOnPreviousPage continues on the open page instead of ending it.
            if (anyPage && p->printOnPreviousPage && page) {
                // Continue on the page of the previous template.
            } else {
                // The previous template's last page ends as a last page.
                if (anyPage)
                    endPage(true);
                startPage(true);
            }
            anyPage = true;
            for (DataNode* node : structure->roots)
                runData(*node);
            if (structure->reportSummary)
                showBand(structure->reportSummary);
            if (script)
                script->fire(ScriptEvent::AfterPrint, *p);
        }
        if (anyPage)
            endPage(true);
    }
};

Preparer::Preparer(PrepareEnvironment environment)
    : m_env(std::move(environment))
    , d(std::make_unique<Impl>(*this, m_env))
{
    // A template is required.
    Q_ASSERT(m_env.report);
}

Preparer::~Preparer() = default;

PreparedReport Preparer::run()
{
    // Analysis comes before the script, so aggregates and the use of TotalPages are known before
    // any handler runs.
    d->analyse();
    if (m_env.script) {
        d->script = std::make_unique<ScriptRuntime>(m_env.script, *m_env.report, *this, *d,
                                                    m_env.scriptLimits);
        d->script->runMain();
        d->script->fire(ScriptEvent::StartReport);
    }
    // A footer reading Page [Page#] of [TotalPages] forces two passes: the first only counts
    // pages, and the second prints with the count.
    const bool twoPasses = m_env.doublePass || d->usesTotalPages;
    if (twoPasses) {
        d->pass = 1;
        d->runPass();
        d->totalPages = int(d->result.pages.size());
    }
    d->pass = 2;
    d->runPass();
    // With a single pass, totalPages is set only after it ends, so a TotalPages read during that
    // pass sees 0.
    if (!twoPasses)
        d->totalPages = int(d->result.pages.size());
    if (d->script) {
        d->script->fire(ScriptEvent::StopReport);
        d->script.reset(); // puts the template's objects back as loaded
    }
    return std::move(d->result);
}

Value Preparer::evaluateExpression(const QString& expression)
{
    return evaluate(*d->parsed(expression), *this);
}

Value Preparer::fieldValue(const QString& dataSet, const QString& field)
{
    // A dataset at its end gives null. Without a dataset the host is asked for the name
    // dataSet."field", as in Orders."Amount".
    if (DataSet* ds = d->findDataSet(dataSet))
        return ds->eof() ? Value() : Value::fromVariant(ds->value(field));
    if (m_env.getValue) {
        QVariant v;
        m_env.getValue(dataSet + QStringLiteral(".\"") + field + QLatin1Char('"'), v);
        return Value::fromVariant(v);
    }
    return {};
}

Value Preparer::nameValue(const QString& name, bool bracketed)
{
    Q_UNUSED(bracketed);
    // Lookup order: system names, script-set values, host variables evaluated as expressions, then
    // the host's getValue.
    const QString upper = name.toUpper();
    if (upper == QLatin1String("PAGE") || upper == QLatin1String("PAGE#"))
        return Value(qint64(d->pageNumber));
    if (upper == QLatin1String("TOTALPAGES") || upper == QLatin1String("TOTALPAGES#"))
        return Value(qint64(d->totalPages));
    if (upper == QLatin1String("LINE"))
        return Value(qint64(d->lines.value(d->currentDataBand)));
    if (upper == QLatin1String("LINE#"))
        return Value(qint64(d->linesThrough.value(d->currentDataBand)));
    if (upper == QLatin1String("DATE"))
        return Value::date(std::trunc(toDelphiDate(QDateTime::currentDateTime())));
    if (upper == QLatin1String("TIME")) {
        const double now = toDelphiDate(QDateTime::currentDateTime());
        return Value::date(now - std::trunc(now));
    }
    if (upper == QLatin1String("NOW"))
        return Value::date(toDelphiDate(QDateTime::currentDateTime()));
    if (upper == QLatin1String("COPYNAME#"))
        return Value(QString());
    if (!d->variableValues.isEmpty()) {
        const auto it = d->variableValues.constFind(upper);
        if (it != d->variableValues.cend())
            return *it;
    }
    for (const Variable& variable : m_env.variables) {
        if (variable.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A blank variable is null rather than a parse of empty text.
        if (variable.value.trimmed().isEmpty())
            return {};
        // Variables may evaluate other variables up to kMaxNesting deep; anything deeper is
        // reported as self-reference.
        if (d->variableDepth > kMaxNesting)
            throw ReportError(QStringLiteral("the variable %1 refers to itself").arg(name));
        ++d->variableDepth;
        try {
            const Value v = evaluate(*d->parsed(variable.value), *this);
            --d->variableDepth;
            return v;
        } catch (...) {
            --d->variableDepth;
            throw;
        }
    }
    if (m_env.getValue) {
        QVariant v;
        m_env.getValue(name, v);
        if (v.isValid())
            return Value::fromVariant(v);
    }
    return {};
}

Value Preparer::aggregateValue(const Node& node)
{
    auto it = d->accumulators.find(&node);
    // Unregistered nodes read 0; this includes aggregates inside nested brackets, which are parsed
    // only at print time.
    if (it == d->accumulators.end())
        return Value(qint64(0));
    const Accumulator& a = *it;
    const QString& f = node.name;
    if (f == QLatin1String("COUNT"))
        return Value(a.count);
    if (f == QLatin1String("SUM"))
        return Value(a.sum.value());
    // With no rows AVG is 0.0. Rows without a numeric value still count in the divisor.
    if (f == QLatin1String("AVG"))
        return a.count ? Value(a.sum.value() / double(a.count)) : Value(0.0);
    if (f == QLatin1String("MIN"))
        return a.min;
    // Any other name reads as MAX.
    return a.max;
}

Value Preparer::callFunction(const QString& name, const std::vector<Value>& args, bool& found)
{
    // Functions come only from the script; without one, found is false.
    if (d->script)
        return d->script->callRoutine(name, args, found);
    found = false;
    return {};
}

} // namespace ReportEngine
