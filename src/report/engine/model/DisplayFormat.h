#pragma once

#include "model/ReportModel.h"
#include "model/Value.h"

#include <QString>

#include <vector>

namespace ReportEngine {

// Delphi's Format: %[index:][-][width][.precision]type with d, u, e, f, g, n, m, p, s, x, widths
// and precisions given as *; "%2,2f" writes the decimals after a comma. Text around the
// specifiers is kept; a specifier without its argument raises as Delphi's does.
QString formatDelphi(const QString& pattern, const std::vector<Value>& args,
                     const FormatSettings& settings);
QString formatDelphi(const QString& pattern, const Value& value, const FormatSettings& settings);

// Delphi's FormatMaskText with an edit mask "mask;keepLiterals;blank".
QString formatMaskText(const QString& editMask, const QString& value);

// A memo's display format applied to a value. Values the format cannot take (a text that is no
// number under a numeric format) are shown as they are.
QString applyDisplayFormat(const DisplayFormat& format, const Value& value,
                           const FormatSettings& settings);

} // namespace ReportEngine
