// Aggregates: found once per preparation, one accumulator per place an aggregate is written.

#include "layout/PreparerImpl.h"

namespace ReportEngine {

// Finds aggregates, TotalPages and parent bands once per preparation.
void Preparer::Impl::analyse()
{
    // First pass: each page's band structure, and each child band mapped to the band that names it
    // as its child, which registerAggregate climbs. Both must be complete before any aggregate is
    // registered.
    for (const auto& p : report.pages) {
        structures.insert(p.get(), std::make_shared<BandStructure>(BandStructure::build(*p)));
        for (const auto& band : p->bands) {
            if (band->child)
                parentOfChild.insert(band->child, band.get());
        }
    }
    // Second pass over every memo's expression segments: TotalPages use is recorded, and each
    // aggregate call is registered against the band holding the memo.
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
                    // A nested segment is only searched as text for TotalPages, in any case;
                    // aggregates inside it are not registered.
                    if (!segment.nested.isEmpty()) {
                        usesTotalPages = usesTotalPages
                            || segment.nested.contains(QLatin1String("TotalPages"),
                                                       Qt::CaseInsensitive);
                        continue;
                    }
                    if (!segment.expression)
                        continue;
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

void Preparer::Impl::registerAggregate(const Node& node, const Band* container,
                                       const BandStructure& s)
{
    // One accumulator per aggregate node; a node reached again keeps its first registration.
    if (accumulators.contains(&node))
        return;
    const Band* owner = container;
    // Climbs from a child band to its parent until a band is no one's child; the guard ends a loop
    // of child links after kMaxNesting steps.
    for (int guard = 0; guard < kMaxNesting && parentOfChild.contains(owner); ++guard)
        owner = parentOfChild.value(owner);
    // The band counted: the band named in the call if it is found; else the data band whose node
    // has the container as its band, header, footer, group header or group footer; else the first
    // root's band. On a page with no roots it may stay null.
    const Band* dataBand = nullptr;
    if (!node.band.isEmpty())
        dataBand = report.findBand(node.band);
    if (!dataBand) {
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
    if (!dataBand && !s.roots.empty())
        dataBand = s.roots.front()->band;
    Accumulator a;
    a.node = &node;
    using F = Accumulator::Function;
    // Any name other than COUNT, SUM, AVG and MIN is treated as MAX.
    a.function = node.name == QLatin1String("COUNT") ? F::Count
        : node.name == QLatin1String("SUM")          ? F::Sum
        : node.name == QLatin1String("AVG")          ? F::Avg
        : node.name == QLatin1String("MIN")          ? F::Min
                                                     : F::Max;
    a.dataBand = dataBand;
    a.container = owner;
    // The stored accumulator is indexed twice: by data band, so accumulate finds what each printed
    // row feeds, and by container, so resetAggregates finds what a printed band shows.
    Accumulator* stored = &*accumulators.insert(&node, a);
    byDataBand[dataBand].append(stored);
    byContainer[owner].append(stored);
}

void Preparer::Impl::accumulate(const Band* band, bool visible)
{
    const auto it = byDataBand.constFind(band);
    if (it == byDataBand.cend())
        return;
    for (Accumulator* a : *it) {
        // On a hidden row, only accumulators whose node has flag bit 1 set count it.
        if (!visible && !(a->node->flags & 1))
            continue;
        // count rises for every row that gets here, even when the argument is null or not a
        // number.
        ++a->count;
        if (a->node->args.empty())
            continue;
        const Value v = evaluate(*a->node->args[0], q);
        // Null values change nothing but count.
        if (v.isNull() || a->function == Accumulator::Function::Count)
            continue;
        // Each value is read as a number once; MIN and MAX compare the numbers they keep.
        bool ok = true;
        const double d = v.toDouble(&ok, &env.settings);
        switch (a->function) {
        case Accumulator::Function::Count:
            break; // counted above
        case Accumulator::Function::Sum:
        case Accumulator::Function::Avg:
            // A value that does not read as a number is left out of SUM and AVG.
            if (ok)
                a->sum.add(d);
            break;
        case Accumulator::Function::Min:
        case Accumulator::Function::Max: {
            // The first non-null value becomes the extreme. Later values compare as numbers when
            // both they and the kept extreme are numbers, otherwise through compareValues; a tie
            // keeps the earlier value. For MIN with extreme 5, a value of 3 gives order -1 and
            // replaces it, while 5 or 7 do not.
            if (!a->extreme.isNull()) {
                const int order = ok && a->extremeIsNumber
                    ? (d < a->extremeNumber ? -1 : (d > a->extremeNumber ? 1 : 0))
                    : compareForMinMax(v, a->extreme);
                if (a->function == Accumulator::Function::Min ? order >= 0 : order <= 0)
                    break;
            }
            a->extreme = v;
            a->extremeNumber = d;
            a->extremeIsNumber = ok;
            break;
        }
        }
    }
}

int Preparer::Impl::compareForMinMax(const Value& a, const Value& b) const
{
    return compareValues(a, b, env.settings, ValueOrder::Aggregates);
}

void Preparer::Impl::resetAggregates(const Band* container)
{
    // A data band never resets accumulators; in other bands, those whose node has flag bit 2 set
    // keep running.
    const auto it = byContainer.constFind(container);
    if (it == byContainer.cend() || container->isData())
        return;
    for (Accumulator* a : *it) {
        if (!(a->node->flags & 2))
            a->reset();
    }
}

} // namespace ReportEngine
