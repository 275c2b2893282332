#pragma once

#include "ReportModel.h"

#include <deque>
#include <vector>

namespace ReportEngine {

// A data band with the bands that belong to it: its header and footer, its groups (outermost
// first, each footer at the same index, or null) and its detail bands.
struct DataNode
{
    Band* band = nullptr;
    Band* header = nullptr;
    Band* footer = nullptr;
    std::vector<Band*> groupHeaders;
    std::vector<Band*> groupFooters;
    std::vector<DataNode*> details;
};

// The print order of a page's bands, found from their kinds and their vertical order in the
// designer (XML order is not print order).
struct BandStructure
{
    Band* reportTitle = nullptr;
    Band* reportSummary = nullptr;
    Band* pageHeader = nullptr;
    Band* pageFooter = nullptr;
    Band* columnHeader = nullptr;
    Band* columnFooter = nullptr;
    Band* overlay = nullptr;
    std::vector<DataNode*> roots; // master data bands in print order
    std::deque<DataNode> nodes;

    static BandStructure build(const ReportPage& page);
    // The node of a data band, or null.
    const DataNode* nodeOf(const Band* band) const;
};

} // namespace ReportEngine
