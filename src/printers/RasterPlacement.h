#pragma once

#include "report/engine/render/MonoRaster.h"

#include <optional>
#include <utility>

namespace ReportEngine {
struct PreparedReport;
struct PreparedObject;
} // namespace ReportEngine

// How a document lies on a thermal printer's line: never cropped. Placed as its page would lie on
// paper under the print head (centred), moved inward just enough when its ink falls outside the
// line, and drawn smaller as a whole when its ink is wider than the line.
namespace EscPos {

// The columns one prepared object inks, px at 96 dpi from the sheet's left edge (first, last):
// its rectangle, and half of each framed side's line beyond it; none for objects that draw
// nothing (an empty memo without frame or fill).
std::optional<std::pair<double, double>> inkColumns(const ReportEngine::PreparedObject& object);

// What all pages of a document ink, px at 96 dpi; none when they ink nothing.
std::optional<std::pair<double, double>> inkExtent(const ReportEngine::PreparedReport& report);

// The one placement of every page of a document on a line of dots at dpi.
ReportEngine::MonoPlacement placeDocument(const ReportEngine::PreparedReport& report, int dots,
                                          int dpi);

} // namespace EscPos
