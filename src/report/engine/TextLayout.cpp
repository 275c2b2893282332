/*
 * Turns memo text into a QTextLayout broken into lines for a width, and paints it. layOut parses
 * the optional simple HTML into plain text plus format ranges, normalises line breaks, sets font,
 * spacing, wrap and alignment, then breaks the lines and sums their height and widest line.
 * cachedLayout keeps these results per thread, keyed by the text, the width and the style fields
 * layOut reads, so TextBlock's constructor shares one layout between measuring and painting. draw
 * paints the layout directly, or, on a PDF painter, hands its glyph runs to PdfDocument, split
 * wherever a coloured format range begins or ends.
 */
#include "TextLayout.h"

#include "PdfDocument.h"

#include <QCache>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>

namespace ReportEngine {

// The height is rounded to whole pixels with a floor of 1, so a height of 0.4 still gives a 1 px
// font; bits 1, 2, 4 and 8 of style set bold, italic, underline and strike-out independently, and
// hinting is turned off.
QFont makeFont(const FontSpec& templateFont)
{
    QFont font(templateFont.name);
    font.setPixelSize(std::max(1, qRound(templateFont.height)));
    font.setBold(templateFont.style & 1);
    font.setItalic(templateFont.style & 2);
    font.setUnderline(templateFont.style & 4);
    font.setStrikeOut(templateFont.style & 8);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

// Result of the memo HTML parse: the text with tags removed and entities replaced, and format
// ranges whose starts and lengths index into plain.
struct RichText
{
    QString plain;
    QList<QTextLayout::FormatRange> formats;
};

// The simple HTML of memos: formatting ranges over the plain text. A '<' that starts no known
// tag is text.
RichText parseSimpleHtml(const QString& text)
{
    // Matches one known tag: group 1 is the slash of a closing tag, group 2 the name, group 3 any
    // attributes; a self-closing form such as <br/> also matches.
    static const QRegularExpression kTag(
        QStringLiteral("<(/?)(b|i|u|s|strike|sub|sup|font|nobr|br)(\\s[^>]*)?/?>"),
        QRegularExpression::CaseInsensitiveOption);
    // Takes the colour value from a font tag's attributes, quoted or not; the captured word goes
    // to QColor, which may give an invalid colour.
    static const QRegularExpression kColor(QStringLiteral("color\\s*=\\s*[\"']?([#\\w]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    RichText rich;
    // Nesting depths, not flags, so in <b><b>x</b>y</b> the y stays bold; a stray closing tag is
    // clamped at 0 rather than going negative.
    int bold = 0, italic = 0, underline = 0, strike = 0;
    QList<QColor> colors;
    qsizetype runStart = 0;
    // Ends the run since runStart: if it is non-empty and any formatting is active, it becomes one
    // FormatRange with the current state, the innermost font colour winning. runStart then moves
    // to the end of plain. It runs before every tag changes the state, and once at the end.
    auto closeRun = [&] {
        if (rich.plain.size() > runStart && (bold || italic || underline || strike || !colors.isEmpty())) {
            QTextCharFormat format;
            if (bold)
                format.setFontWeight(QFont::Bold);
            if (italic)
                format.setFontItalic(true);
            if (underline)
                format.setFontUnderline(true);
            if (strike)
                format.setFontStrikeOut(true);
            // An unparsable colour is still pushed so its </font> pops the right entry, but it
            // sets no foreground and does not fall back to an outer colour.
            if (!colors.isEmpty() && colors.last().isValid())
                format.setForeground(colors.last());
            rich.formats.append({int(runStart), int(rich.plain.size() - runStart), format});
        }
        runStart = rich.plain.size();
    };
    for (qsizetype i = 0; i < text.size();) {
        // AnchorAtOffsetMatchOption lets a tag match only at i, so a '<' not starting a known tag,
        // as in 'a < b', falls through and is kept as text.
        if (text[i] == QLatin1Char('<')) {
            const auto m = kTag.match(text, i, QRegularExpression::NormalMatch,
                                      QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                closeRun();
                const bool closing = !m.captured(1).isEmpty();
                const QString tag = m.captured(2).toLower();
                const int step = closing ? -1 : 1;
                if (tag == QLatin1String("b"))
                    bold = std::max(0, bold + step);
                else if (tag == QLatin1String("i"))
                    italic = std::max(0, italic + step);
                else if (tag == QLatin1String("u"))
                    underline = std::max(0, underline + step);
                else if (tag == QLatin1String("s") || tag == QLatin1String("strike"))
                    strike = std::max(0, strike + step);
                else if (tag == QLatin1String("br"))
                    rich.plain.append(QLatin1Char('\n'));
                else if (tag == QLatin1String("font")) {
                    if (closing) {
                        if (!colors.isEmpty())
                            colors.removeLast();
                    } else {
                        const auto c = kColor.match(m.captured(3));
                        colors.append(c.hasMatch() ? QColor(c.captured(1)) : QColor());
                    }
                }
                // Resetting runStart after the tag leaves the newline of a <br> outside every
                // format range.
                i += m.capturedLength();
                runStart = rich.plain.size();
                continue;
            }
        }
        // Only these five entities are decoded, case-insensitively; &nbsp; becomes an ordinary
        // space, and any other '&' is copied as it is.
        if (text[i] == QLatin1Char('&')) {
            static const std::pair<const char*, char16_t> kEntities[] = {
                {"&nbsp;", u' '}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&amp;", u'&'}, {"&quot;", u'"'}};
            bool matched = false;
            for (const auto& [entity, c] : kEntities) {
                const QLatin1String e(entity);
                // mid stops at the end of the text, so a cut-off entity at the end simply fails to
                // compare.
                if (QStringView(text).mid(i, e.size()).compare(e, Qt::CaseInsensitive) == 0) {
                    rich.plain.append(QChar(c));
                    i += e.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        rich.plain.append(text[i]);
        ++i;
    }
    closeRun();
    return rich;
}

} // namespace

namespace {

std::shared_ptr<const TextBlock::Lines> layOut(const QString& text, const MemoObject& style,
                                               double width, bool wordWrap)
{
    auto lines = std::make_shared<TextBlock::Lines>();
    QTextLayout& layout = lines->layout;
    const bool html = style.allowHtml;
    double lineSpacing = style.lineSpacing;
    const bool rightToLeft = style.rtl;
    const HAlign align = style.hAlign;
    RichText rich;
    if (html)
        rich = parseSimpleHtml(text);
    QString t = html ? rich.plain : text;
    // CRLF is replaced first so it becomes one separator, not two, then lone LF and CR;
    // QTextLayout starts a new line at QChar::LineSeparator.
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    // One trailing break is dropped so 'abc\n' lays out as one line; only one is removed, so
    // 'abc\n\n' keeps an empty last line.
    if (t.endsWith(QChar::LineSeparator))
        t.chop(1);
    layout.setText(t);
    QFont qfont = makeFont(style.font);
    // With a pitch, letter spacing is the pitch minus the advance of 'M': pitch 10 with an 'M' of
    // 7.5 adds 2.5 px after each glyph. Line spacing is chosen so that font height plus spacing
    // equals kDotMatrixRow.
    if (style.characterPitch > 0) {
        // A character grid: every character takes one cell, every line one row.
        const QFontMetricsF metrics(qfont);
        qfont.setLetterSpacing(QFont::AbsoluteSpacing,
                               style.characterPitch - metrics.horizontalAdvance(QLatin1Char('M')));
        lineSpacing = kDotMatrixRow - metrics.height();
    } else if (style.charSpacing != 0) {
        qfont.setLetterSpacing(QFont::AbsoluteSpacing, style.charSpacing);
    }
    layout.setFont(qfont);
    lines->lineStep = QFontMetricsF(qfont).height() + lineSpacing;
    QTextOption option;
    // WrapAtWordBoundaryOrAnywhere breaks inside a word only when that word alone is wider than
    // the line.
    option.setWrapMode(wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    Qt::Alignment a = Qt::AlignLeft;
    switch (align) {
    case HAlign::Left:
        a = Qt::AlignLeft;
        break;
    case HAlign::Center:
        a = Qt::AlignHCenter;
        break;
    case HAlign::Right:
        a = Qt::AlignRight;
        break;
    case HAlign::Block:
        a = Qt::AlignJustify;
        break;
    }
    // AlignAbsolute keeps Left and Right literal in right-to-left text instead of mirroring them.
    option.setAlignment(a | Qt::AlignAbsolute);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LayoutDirectionAuto);
    // Design metrics use unhinted font units, matching the unhinted font from makeFont, so widths
    // do not depend on the device resolution.
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    if (!rich.formats.isEmpty())
        layout.setFormats(rich.formats);

    // A zero or negative width, such as gaps wider than their memo, is raised to 1 px so lines
    // still form.
    const double lineWidth = std::max(width, 1.0);
    double y = 0;
    layout.beginLayout();
    // Lines are stacked from y 0, each advanced by its own height plus lineSpacing; naturalWidth
    // keeps the widest line's text width, which autoWidth reads.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height() + lineSpacing;
        lines->naturalWidth = std::max(lines->naturalWidth, line.naturalTextWidth());
        // Stops after 100000 lines, bounding time and memory for a huge text in a narrow memo.
        if (layout.lineCount() > 100000)
            break;
    }
    layout.endLayout();
    lines->height = layout.lineCount() > 0 ? y - lineSpacing : 0;
    return lines;
}

// Memos show the same texts in the same styles again and again: when they are measured and
// when they are painted, and ticket after ticket. A text laid out once is kept for this thread
// by everything its lines depend on (not the colour), the least used dropped past a bound.
std::shared_ptr<const TextBlock::Lines> cachedLayout(const QString& text, const MemoObject& style,
                                                     double width, bool wordWrap)
{
    constexpr int kMaxLayouts = 512;
    // Thread-local, so threads never share a QTextLayout. Each insert costs 1, so at most 512
    // layouts are held, and the least recently used is evicted first.
    thread_local QCache<QString, std::shared_ptr<const TextBlock::Lines>> cache(kMaxLayouts);
    // Width is keyed in 1/1024 px steps, so widths closer than that share a layout. The three
    // flags are packed into one number. A NUL between the font name and the text keeps a name and
    // text pair from matching another pair that splits the same characters differently.
    const QString key = QString::number(qRound64(width * 1024)) + QLatin1Char(' ')
        + QString::number(int(wordWrap) | int(style.allowHtml) << 1 | int(style.rtl) << 2)
        + QLatin1Char(' ') + QString::number(int(style.hAlign)) + QLatin1Char(' ')
        + QString::number(style.lineSpacing) + QLatin1Char(' ') + QString::number(style.charSpacing)
        + QLatin1Char(' ') + QString::number(style.characterPitch)
        + QLatin1Char(' ') + QString::number(style.font.height) + QLatin1Char(' ')
        + QString::number(style.font.style) + QLatin1Char(' ') + style.font.name + QChar(0) + text;
    // The caller gets its own reference, so the layout stays alive after the cache evicts its
    // entry.
    if (const auto* found = cache.object(key))
        return *found;
    auto lines = layOut(text, style, width, wordWrap);
    // QCache owns the heap-allocated shared_ptr and deletes it on eviction, which drops only that
    // reference.
    cache.insert(key, new std::shared_ptr<const TextBlock::Lines>(lines));
    return lines;
}

} // namespace

// TextBlocks with equal text, style fields, width and wrap share one Lines object.
TextBlock::TextBlock(const QString& text, const MemoObject& style, double width, bool wordWrap)
    : m_lines(cachedLayout(text, style, width, wordWrap))
{
}

void TextBlock::draw(QPainter& painter, const QPointF& origin) const
{
    // Other painters draw the layout directly, colours coming from its formats and the painter's
    // pen.
    if (!PdfDocument::paintsOn(painter)) {
        m_lines->layout.draw(&painter, origin);
        return;
    }
    // A PDF takes the glyphs the layout chose, run by run, each range in its own colour.
    const QTextLayout& layout = m_lines->layout;
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    const auto coloured = [](const QTextLayout::FormatRange& range) {
        return range.format.hasProperty(QTextFormat::ForegroundBrush);
    };
    // Without coloured ranges, all glyph runs are drawn at once in the painter's current pen.
    if (std::none_of(formats.begin(), formats.end(), coloured)) {
        for (const QGlyphRun& run : layout.glyphRuns())
            PdfDocument::drawGlyphRun(painter, origin, run);
        return;
    }
    // The text's start and end plus every range's start and end, sorted and deduplicated, cut the
    // text into slices in which no range starts or ends. Ranges 2–5 and 4–8 in a 10-character text
    // give 0–2, 2–4, 4–5, 5–8 and 8–10.
    QList<int> bounds {0, int(layout.text().size())};
    for (const QTextLayout::FormatRange& range : formats)
        bounds << range.start << range.start + range.length;
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    const QPen pen = painter.pen();
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        // A slice takes the pen's colour unless a coloured range covers its start; if several do,
        // the last in format order wins.
        QColor color = pen.color();
        for (const QTextLayout::FormatRange& range : formats) {
            if (coloured(range) && range.start <= bounds[i]
                && bounds[i] < range.start + range.length)
                color = range.format.foreground().color();
        }
        painter.setPen(color);
        // glyphRuns(from, length) returns only that slice's glyphs, so each glyph is drawn once,
        // in its slice's colour.
        for (const QGlyphRun& run : layout.glyphRuns(bounds[i], bounds[i + 1] - bounds[i]))
            PdfDocument::drawGlyphRun(painter, origin, run);
    }
    // Restores the caller's pen, which was changed for every slice.
    painter.setPen(pen);
}

} // namespace ReportEngine
