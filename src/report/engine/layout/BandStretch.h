#pragma once

#include "model/ReportModel.h"

#include <vector>

namespace ReportEngine {

// One object of a stretched band, as the band's layout found it (px from the band's top left).
struct StretchObject
{
    double left = 0;
    double width = 0;
    double top = 0;    // as designed
    double height = 0; // as designed: what lies below moves by how much the object outgrew it
    // Its height once its content is laid out: a memo that takes its text's height
    // (ActualHeight) has that, a cross-tab its grid's; any other object its designed height.
    double wantedHeight = 0;
    // MaxHeight memos: where their text ends at the designed top, from the band's top (0: not
    // measured); it moves down with the memo.
    double neededBottom = 0;
    StretchMode stretchMode = StretchMode::None;
    ShiftMode shiftMode = ShiftMode::Always;
};

struct StretchedBand
{
    struct Place
    {
        double top = 0;
        double height = 0;
    };
    std::vector<Place> objects; // in the order given
    double height = 0;
};

// Stretches a band: each object that may shift moves down by the most that an object above it
// (ending above its top) outgrew its designed height; one that shifts only when overlapped
// counts the objects above it that share some of its width. Objects are taken from the top
// down, so shifts carry on down the band. The band grows to hold every object and the text of
// its MaxHeight memos, and MaxHeight objects then reach down to the band's bottom.
StretchedBand stretchBand(const std::vector<StretchObject>& objects, double bandHeight);

} // namespace ReportEngine
