/*
 * Each ESC/POS call here gives a fixed answer: encode returns empty bytes, parseStatus and
 * queryStatus a default Status, and print returns false with an error text. Status::down is true
 * unless the printer answered and no fault flag is set.
 */
#include "report/EscPos.h"

#include "report/engine/MonoRaster.h"

namespace EscPos {

QByteArray encode(const QList<ReportEngine::MonoImage>&, const Printers::PrinterEntry&)
{
    return {};
}

bool Status::down() const
{
    return !answered || offline || coverOpen || paperEnd || cutterError || unrecoverableError;
}

QString Status::reason() const
{
    return down() ? QStringLiteral("not built yet") : QString();
}

Status parseStatus(const QByteArray&)
{
    return {};
}

Status queryStatus(const Printers::PrinterEntry&, int)
{
    return {};
}

bool print(const Printers::PrinterEntry&, const QByteArray&, QString* error, const Timeouts&)
{
    if (error)
        *error = QStringLiteral("ESC/POS printing is not built yet");
    return false;
}

} // namespace EscPos
