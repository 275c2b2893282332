#pragma once

#include "util/Error.h"

namespace ReportEngine {

// A template the loader cannot read: where it is wrong (1-based line and column; 0 when the fault
// has no position) and what is wrong.
class TemplateError : public Exception, public PositionedError
{
public:
    TemplateError(const QString& message, int line = 0, int column = 0)
        : Exception(line > 0 ? where(line, column) + QStringLiteral(": ") + message : message)
        , PositionedError(message, line, column)
    {
    }
};

// A failure while a report is prepared or printed: an expression that cannot be computed, a
// host event that raised, an output that cannot be written.
class ReportError : public Exception
{
public:
    using Exception::Exception;
};

// A limit that stops a runaway template (steps, call depth, text length, pages): a script's
// try … except does not catch it.
class LimitError : public ReportError
{
public:
    using ReportError::ReportError;
};

} // namespace ReportEngine
