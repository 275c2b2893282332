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
    // Whether these lines are what the text lays out to in this style, width and wrap (prepared
    // pages keep the lines their memos were measured with; painting them again needs this).
    bool laysOut(const QString& text, const MemoObject& style, double width, bool wordWrap) const
    {
        return m_lines->source == Source(text, style, width, wordWrap);
    }
    double height() const { return m_lines->height; }
    double naturalWidth() const { return m_lines->naturalWidth; }
    int lineCount() const { return m_lines->layout.lineCount(); }
    // Height of one line including the memo's line spacing (px).
    double lineStep() const { return m_lines->lineStep; }
    // The lines as laid out (line breaks as QChar::LineSeparator).
    const QTextLayout& layout() const { return m_lines->layout; }

    // What lines are laid out from: the text and all of a memo's look that they depend on (not
    // the colour).
    struct Source
    {
        Source(const QString& text, const MemoObject& style, double width, bool wordWrap);
        bool operator==(const Source&) const = default;
        QString text;
        QString fontName;
        qint64 width = 0; // 1/1024 px
        double fontHeight = 0;
        double lineSpacing = 0;
        double charSpacing = 0;
        double characterPitch = 0;
        int fontStyle = 0;
        int hAlign = 0;
        int flags = 0; // word wrap, HTML, right to left
    };

    // The laid-out lines, shared by blocks of the same text, style and width.
    struct Lines
    {
        explicit Lines(const Source& source)
            : source(source)
        {
        }
        Source source;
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
