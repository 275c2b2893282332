#pragma once

#include "model/ReportModel.h"
#include "model/Value.h"

#include <QString>

#include <vector>

class QLocale;

namespace ReportEngine {

// The format settings of a locale: its month and day names, its decimal, thousand and date
// separators and its short date order. The C locale keeps FormatSettings' defaults.
FormatSettings formatSettingsFor(const QLocale& locale);

// Delphi's Format: %[index:][-][width][.precision]type with d, u, e, f, g, n, m, p, s, x, widths
// and precisions given as *; "%2,2f" writes the decimals after a comma. Text around the
// specifiers is kept; a specifier without its argument raises as Delphi's does.
QString formatDelphi(const QString& pattern, const std::vector<Value>& args,
                     const FormatSettings& settings);
QString formatDelphi(const QString& pattern, const Value& value, const FormatSettings& settings);

// Delphi's FormatFloat masks: 0 # . , E+ 'literal' and up to three sections (positive;negative;zero).
QString formatFloat(const QString& mask, double value, const FormatSettings& settings);

// Delphi's FormatDateTime: d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// t tt c am/pm a/p, / and : separators, 'quoted' text.
QString formatDateTime(const QString& format, double dateTime, const FormatSettings& settings);

// Delphi's FormatMaskText with an edit mask "mask;keepLiterals;blank".
QString formatMaskText(const QString& editMask, const QString& value);

// A memo's display format applied to a value. Values the format cannot take (a text that is no
// number under a numeric format) are shown as they are.
QString applyDisplayFormat(const DisplayFormat& format, const Value& value,
                           const FormatSettings& settings);

} // namespace ReportEngine
