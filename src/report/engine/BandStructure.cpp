/*
 * Builds the print structure of a page in one pass over its bands, sorted by their top edge.
 * Page-level bands fill single slots, headers and group headers wait for the next data band, and
 * footers attach to the data nodes that are still open. Data bands become nodes nested by
 * dataLevel through a stack of open nodes, so a deeper band becomes a detail of the nearest
 * shallower one. Nodes are kept in a deque so the pointers held in roots, details and the stack
 * stay valid as more nodes are added.
 */
#include "BandStructure.h"

#include <QSet>

#include <algorithm>

namespace ReportEngine {

BandStructure BandStructure::build(const ReportPage& page)
{
    BandStructure s;
    QSet<const Band*> children;
    // Bands that are another band's child are left out of the order and are never placed in the
    // structure.
    for (const auto& band : page.bands) {
        if (band->child)
            children.insert(band->child);
    }
    std::vector<Band*> ordered;
    for (const auto& band : page.bands) {
        if (!children.contains(band.get()))
            ordered.push_back(band.get());
    }
    // stable_sort keeps bands with an equal top in their page order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Band* a, const Band* b) { return a->top < b->top; });

    using K = Band::BandKind;
    // Only the first band of each page-level kind is kept; later bands of the same kind are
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
            // A second Header before the next data band replaces the first one.
            pendingHeader = band;
            break;
        case K::GroupHeader:
            pendingGroups.push_back(band);
            break;
        case K::GroupFooter:
            // A group footer fills the last empty group slot of the innermost open node that has
            // one. For example, with groups G1 and G2, the first footer goes to G2 and the next to
            // G1.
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
            // A footer goes to the innermost open node that has no footer yet; with no such node
            // it is dropped.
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
            s.nodes.push_back(DataNode {});
            DataNode* node = &s.nodes.back();
            node->band = band;
            node->header = pendingHeader;
            node->groupHeaders = pendingGroups;
            node->groupFooters.assign(pendingGroups.size(), nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            // For example, levels 0, 1, 1 give one root with two details: the second level-1 band
            // pops the first, because its level is not lower.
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
    for (const DataNode& node : nodes) {
        // Only pointers are compared, so a band from another page's structure gives null.
        if (node.band == band)
            return &node;
    }
    return nullptr;
}

} // namespace ReportEngine
