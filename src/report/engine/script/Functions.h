#pragma once

#include "script/Expression.h"

namespace ReportEngine {

// Calls a function node: the engine's built-in functions (IIF, FormatFloat, Trim, …), else the
// context's own; throws ReportError for a function nobody knows.
Value callBuiltin(const Node& node, EvalContext& context);

} // namespace ReportEngine
