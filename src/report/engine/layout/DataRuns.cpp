// Data runs: master, detail and group bands over their datasets, subreports, a whole pass.

#include "layout/PreparerImpl.h"

#include <QSet>

namespace ReportEngine {

// Runs a subreport's page structure inside the current band: its title, each root data run, then
// its summary. The structure, x offset and y are swapped in for the run and restored afterwards.
// Afterwards y keeps the larger of the subreport's end and the previous y, so the host band
// continues below whatever printed. Nothing happens when the subreport has no page or nesting has
// reached kMaxNesting.
void Preparer::Impl::runSubreport(const SubreportObject& subreport, double bandTop, double bandLeft)
{
    if (!subreport.page || nesting >= kMaxNesting)
        return;
    ++nesting;
    const BandStructure* outer = structure;
    const double savedOffset = xOffset;
    const double savedY = y;
    structure = structures.value(subreport.page).get();
    // The subreport's left edge, measured from the page's left: the band's left minus the page
    // left, plus the subreport's own offset.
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

// Prints one data band with its header, groups, details and footer. When rowCount is positive the
// band runs that many rows and never moves the dataset. Otherwise it walks the dataset, which the
// check below guarantees is non-null.
void Preparer::Impl::runData(const DataNode& node)
{
    Band* band = node.band;
    DataSet* ds = findDataSet(band->dataSetName);
    const int fixedRows = band->rowCount;
    if (!ds && fixedRows <= 0)
        return;
    // Detail runs recurse through runData, so they get a looser limit (four times kMaxNesting)
    // than subreports.
    if (nesting >= kMaxNesting * 4)
        return;
    ++nesting;
    int row = 0;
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
    // An empty run prints header, band and footer only when printIfDetailEmpty is set; otherwise
    // it prints nothing.
    if (eof()) {
        if (band->printIfDetailEmpty) {
            showBand(node.header);
            showBand(band, true, true);
            showBand(node.footer);
        }
        --nesting;
        return;
    }
    // lines[band] is the row number within the current run and restarts at each group header;
    // linesThrough keeps counting across the whole pass.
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
    // Ten million rows without reaching eof is treated as a dataset that never ends.
    int guard = 0;
    while (!eof()) {
        if (++guard > 10000000)
            throw ReportError(QStringLiteral("%1: the dataset does not end").arg(band->name));
        currentDataBand = band;
        // Filtered rows are skipped before group values are read, so they neither open groups nor
        // count as lines.
        if (!band->filter.trimmed().isEmpty() && !evaluateCondition(band->filter)) {
            next();
            continue;
        }
        // changed becomes the outermost group whose value, compared as text, differs from the last
        // one. On the first row every group counts as changed. For example, with groups [Country,
        // City], previous [DE, Berlin] and current [DE, Hamburg], changed = 1: only City closes
        // and reopens. An empty condition evaluates to a constant, so its group never changes.
        size_t changed = groups;
        std::vector<Value> values(groups);
        for (size_t g = 0; g < groups; ++g) {
            values[g] = evaluate(*parsed(node.groupHeaders[g]->condition.isEmpty()
                                             ? QStringLiteral("''")
                                             : node.groupHeaders[g]->condition),
                                 q);
            if (changed == groups
                && (!started || values[g].toString(env.settings) != groupValues[g].toString(env.settings)))
                changed = g;
        }
        // Group footers must see the previous group's last row. The dataset therefore steps back
        // one record while groups close, innermost first, and then steps forward again.
        if (started && changed < groups) {
            prior();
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
            if (header->startNewPage && y > columnTop + 0.01)
                newPage();
            // startKeep is only called for headers with keepTogether, because of short-circuit
            // evaluation.
            groupKeeping[g] = header->keepTogether && startKeep();
            showBand(header);
            lines[band] = 0;
            if (header->reprintOnNewPage) {
                reprintHeaders.push_back(header);
                groupReprint[g] = true;
            }
        }
        started = true;
        // A band with startNewPage breaks before every row but the first, and never when y is
        // already at the column top.
        if (band->startNewPage && shownRows > 0 && y > columnTop + 0.01)
            newPage();
        lines[band] += 1;
        linesThrough[band] += 1;
        // Records where this row began (page, object count, y, at column top) so that a footer
        // which does not fit can later pull the row along with it. Nothing is recorded while
        // another keep is active.
        if (band->keepFooter && page && !keep.active)
            lastRow = {true, result.pages.size() - 1, page->objects.size(), y, y <= columnTop + 0.01};
        const bool keeping = band->keepTogether && startKeep();
        showBand(band, true, true);
        ++shownRows;
        if (!node.details.empty())
            fireScript(ScriptEvent::MasterDetail, *band);
        // Each master row runs all its detail nodes. Those change currentDataBand, so it is set
        // back afterwards.
        for (const DataNode* detail : node.details)
            runData(*detail);
        if (keeping)
            keep.active = false;
        currentDataBand = band;
        next();
    }
    // At eof the dataset steps back to the last row so that every remaining group footer,
    // innermost first, sees that row's values.
    if (started) {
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
    // The keep is used only when the last row is on the current last page and the footer would
    // pass contentBottom. Restoring lastRow as the active keep makes the footer and that row move
    // together.
    if (footerKeep)
        keep = lastRow;
    if (node.footer)
        showBand(node.footer);
    if (footerKeep)
        keep.active = false;
    // Removes the header pushed for reprinting when the run started.
    if (reprint && !reprintHeaders.empty())
        reprintHeaders.pop_back();
    // Returns the dataset from its last row, where the earlier prior() left it, to past the end.
    if (started)
        next();
    currentDataBand = outerDataBand;
    --nesting;
}

void Preparer::Impl::closeGroup(const DataNode& node, size_t g, std::vector<bool>& groupReprint)
{
    // Ends a group: prints its footer and drops its header from the reprint list, so the header no
    // longer repeats on new pages.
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

void Preparer::Impl::runPass()
{
    // Resets every piece of per-pass state so that a second pass starts from the same point as the
    // first.
    result = PreparedReport();
    page = nullptr;
    objectCount = 0;
    keptLines = 0;
    pageNumber = 0;
    lines.clear();
    linesThrough.clear();
    lastTexts.clear();
    reprintHeaders.clear();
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
        if (!p->visible || p->subreportPage)
            continue;
        pageTemplate = p.get();
        structure = structures.value(p.get()).get();
        if (script)
            script->fire(ScriptEvent::BeforePrint, *p);
        // A template with printOnPreviousPage continues on the page already open instead of ending
        // it and starting a new one.
        if (anyPage && p->printOnPreviousPage && page) {
            // Continue on the page of the previous template.
        } else {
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
    // The last page is ended once, after all templates have run.
    if (anyPage)
        endPage(true);
}

} // namespace ReportEngine
