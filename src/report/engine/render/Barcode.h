#pragma once

#include "model/ReportModel.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace ReportEngine {

// Paints a barcode of the template's kind into rect (px at 96 dpi) through libzint; data zint
// cannot encode is painted as text. Returns false when zint refused the data.
bool paintBarcode(QPainter& painter, const QRectF& rect, const BarcodeObject& look,
                  const QString& data);

// The zint symbology of a template bar type, or 0 when there is none.
int zintSymbology(const QString& barType);

} // namespace ReportEngine
