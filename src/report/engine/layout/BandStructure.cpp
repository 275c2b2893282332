/*
 * Turns a page's bands into their print structure and cuts a band that is too tall into page-sized
 * parts. build walks the bands in designer top order, fills one slot per page-level kind, and
 * nests data bands by data level. Each data band takes the header and group headers seen since the
 * last data band, and the footers that follow it. BandSplitter keeps, per object, where its
 * unshown rest starts and where it now sits. Each call to next cuts one part at the lowest place
 * every straddling object allows, then moves later objects down by as much as a broken object
 * grew.
 */
#include "layout/BandStructure.h"

#include <QSet>

#include <algorithm>

namespace ReportEngine {

BandStructure BandStructure::build(const ReportPage& page)
{
    BandStructure s;
    // Child bands print through the band that names them, so they take no place in the order.
    QSet<const Band*> children;
    for (const auto& band : page.bands) {
        if (band->child)
            children.insert(band->child);
    }
    std::vector<Band*> ordered;
    for (const auto& band : page.bands) {
        if (!children.contains(band.get()))
            ordered.push_back(band.get());
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Band* a, const Band* b) { return a->top < b->top; });

    using K = Band::BandKind;
    // A kind meant to appear once keeps its first band in top order; later bands of that kind are
    // ignored.
    auto single = [](Band*& slot, Band* band) {
        if (!slot)
            slot = band;
    };
    Band* pendingHeader = nullptr;
    std::vector<Band*> pendingGroups;
    std::vector<DataNode*> stack;
    for (Band* band : ordered) {
        switch (band->bandKind) {
        case K::ReportTitle:
            single(s.reportTitle, band);
            break;
        case K::ReportSummary:
            single(s.reportSummary, band);
            break;
        case K::PageHeader:
            single(s.pageHeader, band);
            break;
        case K::PageFooter:
            single(s.pageFooter, band);
            break;
        case K::ColumnHeader:
            single(s.columnHeader, band);
            break;
        case K::ColumnFooter:
            single(s.columnFooter, band);
            break;
        case K::Overlay:
            single(s.overlay, band);
            break;
        case K::Header:
            pendingHeader = band;
            break;
        case K::GroupHeader:
            pendingGroups.push_back(band);
            break;
        case K::GroupFooter:
            // A group footer closes the innermost open group: the nearest node on the stack with a
            // null slot, and within it the last null slot, which is the innermost group still
            // open.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                DataNode* node = *it;
                auto open = std::find(node->groupFooters.rbegin(), node->groupFooters.rend(), nullptr);
                if (open != node->groupFooters.rend()) {
                    *open = band;
                    break;
                }
            }
            break;
        case K::Footer:
            // A footer goes to the innermost data band on the stack that has none yet.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (!(*it)->footer) {
                    (*it)->footer = band;
                    break;
                }
            }
            break;
        case K::Child:
            break;
        default: {
            if (band->dataSetName.isEmpty() && band->rowCount <= 0) {
                // A data band with neither a dataset nor a row count never prints: the header
                // above it goes with it, and footers below belong to the bands that print.
                pendingHeader = nullptr;
                pendingGroups.clear();
                break;
            }
            const int level = band->dataLevel();
            // push_back on a deque leaves earlier elements in place, so the node pointers held in
            // roots, details and the stack stay valid.
            s.nodes.push_back(DataNode {});
            DataNode* node = &s.nodes.back();
            node->band = band;
            node->header = pendingHeader;
            node->groupHeaders = pendingGroups;
            node->groupFooters.assign(pendingGroups.size(), nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            // Nodes at this band's level or deeper are closed, and what remains on top is its
            // master. Levels 1, 2, 2 give one root with two details.
            while (!stack.empty() && stack.back()->band->dataLevel() >= level)
                stack.pop_back();
            if (stack.empty())
                s.roots.push_back(node);
            else
                stack.back()->details.push_back(node);
            stack.push_back(node);
            break;
        }
        }
    }
    return s;
}

const DataNode* BandStructure::nodeOf(const Band* band) const
{
    // A linear scan, null for any band that is not a printing data band.
    for (const DataNode& node : nodes) {
        if (node.band == band)
            return &node;
    }
    return nullptr;
}

// Positions closer than this are the same (px).
constexpr double kEpsilon = 0.01;

BandSplitter::BandSplitter(std::vector<Item> items, double bandHeight)
    : m_items(std::move(items))
    , m_height(bandHeight)
{
    m_state.reserve(m_items.size());
    for (const Item& item : m_items)
        m_state.push_back({ item.top, item.top, 0, 0, false });
}

double BandSplitter::bandEnd() const
{
    // Objects stretched to the band's end are left out here, which also keeps bottomOf from
    // calling back into this method.
    double end = m_height;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!m_items[i].toBandEnd)
            end = std::max(end, m_state[i].shown ? m_state[i].end : bottomOf(i));
    }
    return end;
}

double BandSplitter::bottomOf(size_t i) const
{
    const State& s = m_state[i];
    // Maps the rest's bottom into part coordinates: where the rest now sits, plus its gap, plus
    // the length not yet taken.
    const double bottom = s.top + s.gap + (m_items[i].bottom - s.rest);
    return m_items[i].toBandEnd ? std::max(bottom, bandEnd()) : bottom;
}

// The lowest place at or above limit where item i may end a part; below the item's top when
// there is none.
double BandSplitter::breakAtOrAbove(size_t i, double limit) const
{
    const Item& item = m_items[i];
    const State& s = m_state[i];
    const auto placed = [&](double at) { return s.top + s.gap + (at - s.rest); };
    // From where the item may break anywhere on down, the limit itself is a break, as long as it
    // lies below the rest's top.
    if (limit >= placed(std::max(item.breaksFrom, s.rest)) - kEpsilon && limit > s.top + kEpsilon)
        return limit;
    // A value below the rest's top means no break; callers test for exactly that.
    double best = s.top - 1;
    for (double at : item.breaks) {
        if (at <= s.rest + kEpsilon)
            continue;
        if (placed(at) > limit + kEpsilon)
            break;
        best = placed(at);
    }
    return best > s.top + kEpsilon ? best : s.top - 1;
}

std::optional<BandSplitter::Part> BandSplitter::next(double room, bool mustTake)
{
    if (m_done)
        return std::nullopt;
    // A part that starts a page takes at least 1 px, so it always moves past its start.
    const double limit = m_from + (mustTake ? std::max(room, 1.0) : room);
    const double end = bandEnd();
    const bool last = end <= limit + kEpsilon;
    double cut = last ? end : limit;
    if (!last) {
        // Up above every object that cannot break at the cut, until none is left.
        for (bool moved = true; moved;) {
            moved = false;
            for (size_t i = 0; i < m_items.size(); ++i) {
                const State& s = m_state[i];
                if (s.shown || s.top >= cut - kEpsilon || bottomOf(i) <= cut + kEpsilon)
                    continue;
                // An object that cannot break at or above the cut goes whole to the next part, so
                // the cut rises to its top.
                if (breakAtOrAbove(i, cut) < s.top) {
                    cut = s.top;
                    moved = true;
                }
            }
        }
        // When no place below the part's start works and the part does not start a page, the
        // caller gets nothing and the state is unchanged.
        if (cut <= m_from + kEpsilon) {
            if (!mustTake)
                return std::nullopt;
            cut = limit; // what cannot break there goes whole
        }
    }
    Part part;
    part.height = cut - m_from;
    std::vector<double> grown(m_items.size(), 0);
    for (size_t i = 0; i < m_items.size(); ++i) {
        State& s = m_state[i];
        if (s.shown || (!last && s.top >= cut - kEpsilon))
            continue;
        Piece piece;
        piece.item = i;
        piece.top = s.top - m_from;
        piece.from = s.rest;
        const double bottom = bottomOf(i);
        // The piece ends at the item's bottom when that fits. Otherwise it ends at a break, or at
        // a value below its top when there is no break.
        const double at = last || bottom <= cut + kEpsilon ? bottom : breakAtOrAbove(i, cut);
        if (at < s.top || at >= bottom - kEpsilon) {
            piece.to = m_items[i].bottom;
            piece.height = bottom - s.top;
            s.end = bottom;
            s.shown = true;
        } else {
            // The rest restarts at the top of the next part after its gap. grown is how much lower
            // its bottom now lies: the part's space below the break plus the gap. A break at 80, a
            // cut at 100 and a gap of 3 give 23.
            piece.to = s.rest + (at - s.top - s.gap);
            piece.height = at - s.top;
            s.rest = piece.to;
            s.top = cut;
            s.gap = m_items[i].gap;
            grown[i] = bottomOf(i) - bottom;
        }
        part.pieces.push_back(piece);
    }
    // The state changes only when a piece is taken, so returning nothing here leaves the splitter
    // as it was.
    if (!last && !mustTake && part.pieces.empty()) {
        // Only the band's empty top would fit.
        return std::nullopt;
    }
    // What lies below a broken item moves down with its rest, as below a memo that grows.
    for (size_t j = 0; j < m_items.size(); ++j) {
        State& s = m_state[j];
        // Only objects neither shown nor broken move. Each takes the largest growth among the
        // broken objects whose designed bottom lies at or above its designed top.
        if (s.shown || s.rest > m_items[j].top || m_items[j].toBandEnd)
            continue;
        double shift = 0;
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (grown[i] > 0 && m_items[j].top >= m_items[i].bottom - kEpsilon)
                shift = std::max(shift, grown[i]);
        }
        s.top += shift;
    }
    m_from = cut;
    m_done = last;
    return part;
}

} // namespace ReportEngine
