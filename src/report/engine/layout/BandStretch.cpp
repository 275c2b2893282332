/*
 * Moves each object of a band that may shift down by how much the objects above it grew, then
 * grows the band to hold them all. Objects are taken in designed top order, so a shift carries on
 * to everything below. Last, each MaxHeight memo's measured text is counted and MaxHeight objects
 * reach down to the new bottom.
 */
#include "layout/BandStretch.h"

#include <algorithm>

namespace ReportEngine {

StretchedBand stretchBand(const std::vector<StretchObject>& objects, double bandHeight)
{
    StretchedBand band;
    band.objects.reserve(objects.size());
    for (const StretchObject& o : objects)
        band.objects.push_back({o.top, o.wantedHeight});
    const auto bottom = [&](size_t i) { return band.objects[i].top + band.objects[i].height; };
    const auto designBottom = [&](size_t i) { return objects[i].top + objects[i].height; };

    std::vector<size_t> order(objects.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return objects[a].top < objects[b].top; });
    for (size_t oi = 0; oi < order.size(); ++oi) {
        const StretchObject& o = objects[order[oi]];
        if (o.shiftMode == ShiftMode::Never)
            continue;
        double shift = 0;
        for (size_t pi = 0; pi < oi; ++pi) {
            const size_t above = order[pi];
            // Only objects that ended by this one's designed top, with 0.5 px leeway, push it; one
            // beside it or reaching into it from above does not.
            if (designBottom(above) > o.top + 0.5)
                continue;
            const bool overlaps = objects[above].left < o.left + o.width
                && o.left < objects[above].left + objects[above].width;
            if (o.shiftMode == ShiftMode::WhenOverlapped && !overlaps)
                continue;
            // An object above counts with its own shift plus its growth. For example, A at 0 that
            // is 20 tall and grows to 50 moves B, designed at 30, down by 30 to 60.
            shift = std::max(shift, bottom(above) - designBottom(above));
        }
        if (shift != 0)
            band.objects[order[oi]].top += shift;
    }
    band.height = bandHeight;
    for (size_t i = 0; i < objects.size(); ++i) {
        // A MaxHeight memo's text was measured at its designed top: it ends lower by its shift.
        const double textBottom = objects[i].neededBottom > 0
            ? objects[i].neededBottom + band.objects[i].top - objects[i].top
            : 0;
        band.height = std::max({band.height, bottom(i), textBottom});
    }
    // This runs only after the band's final height is known, since MaxHeight objects end exactly
    // at it.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i].stretchMode == StretchMode::MaxHeight)
            band.objects[i].height = band.height - band.objects[i].top;
    }
    return band;
}

} // namespace ReportEngine
