#pragma once

#include "ReportModel.h"

#include <QFont>
#include <QString>
#include <QTextLayout>

namespace ReportEngine {

// The Qt font of a template font (pixel size = its height in px at 96 dpi).
QFont makeFont(const FontSpec& spec);

// A memo's text broken into lines for a width: the same routine measures memos while pages are
// prepared and paints them, so what was measured is what is painted.
class TextBlock
{
public:
    // html: the text holds the simple tags of memos that allow them (<b>, <i>, <u>, <s>,
    // <font color=…>, <br>), shown as formatting.
    TextBlock(const QString& text, const FontSpec& font, double width, bool wordWrap,
              double lineSpacing, bool rightToLeft, HAlign align, bool html = false);
    double height() const { return m_height; }
    double naturalWidth() const { return m_naturalWidth; }
    // Paints the lines with their top left at origin (px at 96 dpi).
    void draw(QPainter& painter, const QPointF& origin) const;
    int lineCount() const { return m_layout.lineCount(); }

private:
    QTextLayout m_layout;
    double m_height = 0;
    double m_naturalWidth = 0;
};

} // namespace ReportEngine
