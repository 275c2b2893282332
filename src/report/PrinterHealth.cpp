/*
 * Holds a printer map and a refresh interval (3000 ms unless setRefreshMs changes it) in a private
 * part owned through d. watch, refreshNow and notePrint change nothing, and health and rows return
 * default-constructed values.
 */
#include "report/PrinterHealth.h"

namespace Printers {

struct PrinterHealth::Private
{
    PrinterMap map;
    int refreshMs = 3000;
};

PrinterHealth::PrinterHealth(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
}

PrinterHealth::~PrinterHealth() = default;

void PrinterHealth::setMap(const PrinterMap& map)
{
    d->map = map;
}

void PrinterHealth::setRefreshMs(int ms)
{
    d->refreshMs = ms;
}

void PrinterHealth::watch(const QString&) { }

Health PrinterHealth::health(const QString&) const
{
    return {};
}

void PrinterHealth::refreshNow() { }

void PrinterHealth::notePrint(const QString&, bool, const QString&) { }

QList<PrinterRow> PrinterHealth::rows() const
{
    return {};
}

} // namespace Printers
