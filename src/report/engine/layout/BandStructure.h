#pragma once

#include "model/ReportModel.h"

#include <deque>
#include <optional>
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

// Cuts a band that does not fit its page into parts, one page at a time (px, band-relative). A
// memo breaks between its lines, and anywhere below its text; lines and shapes break anywhere;
// other objects go whole to the part where their top falls, so a part ends above an object that
// cannot break where the part would end. The rest of a broken memo continues at the top of the
// next part, and what lies below it moves down as far.
class BandSplitter
{
public:
    struct Item
    {
        double top = 0;
        double bottom = 0;
        std::vector<double> breaks; // where the item may end a part (its lines' bottoms), ascending
        double breaksFrom = 0; // and anywhere from here down (bottom: nowhere)
        double gap = 0; // space above the rest of a broken item (a memo's gap)
        bool toBandEnd = false; // stretched to the band's height: ends where the band ends
    };
    // The slice [from, to) of an item, in the item's own band coordinates, placed at top within
    // its part and height tall.
    struct Piece
    {
        size_t item = 0;
        double top = 0;
        double height = 0;
        double from = 0;
        double to = 0;
    };
    struct Part
    {
        double height = 0;
        std::vector<Piece> pieces;
    };

    BandSplitter(std::vector<Item> items, double bandHeight);

    // The next part, in room px. A part that must take something (it starts a page) is cut at
    // room, objects that cannot break there whole; otherwise nothing when no object fits.
    std::optional<Part> next(double room, bool mustTake);
    bool done() const { return m_done; }

private:
    struct State
    {
        double rest = 0; // where the item's unshown rest starts, in its own coordinates
        double top = 0; // where the rest is now, in the coordinates of the parts
        double gap = 0;
        double end = 0; // once shown: where it ended
        bool shown = false;
    };
    double bottomOf(size_t i) const;
    double bandEnd() const;
    double breakAtOrAbove(size_t i, double limit) const;

    std::vector<Item> m_items;
    std::vector<State> m_state;
    double m_height = 0;
    double m_from = 0;
    bool m_done = false;
};

} // namespace ReportEngine
