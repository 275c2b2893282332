#pragma once

#include "model/ReportModel.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>

namespace ReportEngine {

// The Qt font of a template font (pixel size = its height in px at 96 dpi).
QFont makeFont(const FontSpec& templateFont);

// A memo's text broken into lines for a width: the same routine measures memos while pages are
// prepared and paints them, so what was measured is what is painted.
class TextBlock
{
public:
    // Lays text out in a memo's font, alignment, direction, line and character spacing. A memo
    // that allows HTML shows its simple tags (<b>, <i>, <u>, <s>, <font color=…>, <br>) as
    // formatting.
    TextBlock(const QString& text, const MemoObject& style, double width, bool wordWrap);
    double height() const { return m_lines->height; }
    double naturalWidth() const { return m_lines->naturalWidth; }
    int lineCount() const { return m_lines->layout.lineCount(); }
    // Height of one line including the memo's line spacing (px).
    double lineStep() const { return m_lines->lineStep; }
    // The lines as laid out (line breaks as QChar::LineSeparator).
    const QTextLayout& layout() const { return m_lines->layout; }

    // The laid-out lines, shared by blocks of the same text, style and width.
    struct Lines
    {
        QTextLayout layout;
        mutable std::optional<QList<QGlyphRun>> glyphRuns; // all of them, once a PDF took them
        double height = 0;
        double naturalWidth = 0;
        double lineStep = 0;
    };
    // The lines, for painters (render/PagePainter.cpp paints them on any QPainter).
    const Lines& lines() const { return *m_lines; }

private:
    std::shared_ptr<const Lines> m_lines;
};

} // namespace ReportEngine
