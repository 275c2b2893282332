#pragma once

#include "model/ReportModel.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

namespace ReportEngine {

class TextBlock; // layout/TextLayout.h: a memo's text broken into lines

// One object placed on a prepared page. Its look (font, frame, fill, alignment, …) is a snapshot
// of the template object when it was printed, shared by every placement that looks the same, so
// a prepared page holds little more than its texts and positions. A picture's image is part of
// its look.
struct PreparedObject
{
    std::shared_ptr<const ReportObject> look;
    QRectF rect; // px at 96 dpi, from the sheet's top left corner
    QString text; // memos: the text shown; barcodes: the encoded data
    // Memos measured while their page was prepared: the lines they were measured with, painted
    // as they are while the text, look and width still are those they were laid out for.
    std::shared_ptr<const TextBlock> lines;

    ReportObject::Kind kind() const { return look->kind; }
    const QString& name() const { return look->name; }
};

struct PreparedPage
{
    double width = 0; // px at 96 dpi
    double height = 0;
    std::vector<PreparedObject> objects; // in painting order

    // The objects of a name, in painting order (for tests and the host).
    QList<const PreparedObject*> find(const QString& name) const;
    // Every memo text of the page, top to bottom, left to right, one per line.
    QString text() const;
};

struct PreparedReport
{
    std::vector<PreparedPage> pages;
};

} // namespace ReportEngine
