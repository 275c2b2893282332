#pragma once

#include "model/DataSet.h"
#include "model/ReportModel.h"
#include "model/Value.h"

#include <memory>
#include <vector>

namespace ReportEngine {

// Replaces a data-bound cross-tab's cells with one cell per row of its dataset: the row, column
// and cell fields' values. Throws ReportError for more than 32 fields of a kind.
void fillCrossTab(CrossTabObject& cross, DataSet& dataSet, const FormatSettings& settings);

// Combines the cells that share a row and a column with each level's function, sorts the row and
// column values, and lays the grid out (title, captions, headers, cells, totals) into
// cross.pieces. Returns the grid's size in px. Throws ReportError for more than 32 levels of
// rows, columns or cells.
QSizeF layoutCrossTab(CrossTabObject& cross, const FormatSettings& settings);

// The part of a laid-out grid from one row (Qt::Vertical) or column edge to another, moved up
// below or beside the grid's headers, which it keeps.
std::shared_ptr<const CrossTabObject> crossTabPart(const CrossTabObject& cross, Qt::Orientation direction,
                                                   double from, double cut);

// Of ascending edges, the furthest after from that lies within room of it; when none does, the
// next one (a row or column larger than the room), or from when there is none.
double furthestEdge(const std::vector<double>& edges, double from, double room);

// A laid-out grid cut into slices of columns no wider than width (px), each with the row
// headers; a grid that fits comes back whole.
std::vector<std::shared_ptr<const CrossTabObject>> sliceCrossTabColumns(const CrossTabObject& cross,
                                                                        double width);

} // namespace ReportEngine
