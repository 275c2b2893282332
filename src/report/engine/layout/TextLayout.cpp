#include "layout/TextLayout.h"

#include <QCache>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextOption>

#include <algorithm>
#include <bitset>
#include <optional>

namespace ReportEngine {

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

struct RichText
{
    QString plain;
    QList<QTextLayout::FormatRange> formats;
};

// The simple HTML of memos: formatting ranges over the plain text. A '<' that starts no known
// tag is text.
RichText parseSimpleHtml(const QString& text)
{
    static const QRegularExpression kTag(
        QStringLiteral("<(/?)(b|i|u|s|strike|sub|sup|font|nobr|br)(\\s[^>]*)?/?>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kColor(QStringLiteral("color\\s*=\\s*[\"']?([#\\w]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    RichText rich;
    int bold = 0, italic = 0, underline = 0, strike = 0;
    QList<QColor> colors;
    qsizetype runStart = 0;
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
            if (!colors.isEmpty() && colors.last().isValid())
                format.setForeground(colors.last());
            rich.formats.append({int(runStart), int(rich.plain.size() - runStart), format});
        }
        runStart = rich.plain.size();
    };
    for (qsizetype i = 0; i < text.size();) {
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
                i += m.capturedLength();
                runStart = rich.plain.size();
                continue;
            }
        }
        if (text[i] == QLatin1Char('&')) {
            static const std::pair<const char*, char16_t> kEntities[] = {
                {"&nbsp;", u' '}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&amp;", u'&'}, {"&quot;", u'"'}};
            bool matched = false;
            for (const auto& [entity, c] : kEntities) {
                const QLatin1String e(entity);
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

// The writing system whose families draw a script, to look through those families first.
QFontDatabase::WritingSystem writingSystem(QChar::Script script)
{
    static const QHash<int, QFontDatabase::WritingSystem> systems {
        { QChar::Script_Latin, QFontDatabase::Latin },
        { QChar::Script_Greek, QFontDatabase::Greek },
        { QChar::Script_Cyrillic, QFontDatabase::Cyrillic },
        { QChar::Script_Armenian, QFontDatabase::Armenian },
        { QChar::Script_Hebrew, QFontDatabase::Hebrew },
        { QChar::Script_Arabic, QFontDatabase::Arabic },
        { QChar::Script_Syriac, QFontDatabase::Syriac },
        { QChar::Script_Thaana, QFontDatabase::Thaana },
        { QChar::Script_Devanagari, QFontDatabase::Devanagari },
        { QChar::Script_Bengali, QFontDatabase::Bengali },
        { QChar::Script_Gurmukhi, QFontDatabase::Gurmukhi },
        { QChar::Script_Gujarati, QFontDatabase::Gujarati },
        { QChar::Script_Oriya, QFontDatabase::Oriya },
        { QChar::Script_Tamil, QFontDatabase::Tamil },
        { QChar::Script_Telugu, QFontDatabase::Telugu },
        { QChar::Script_Kannada, QFontDatabase::Kannada },
        { QChar::Script_Malayalam, QFontDatabase::Malayalam },
        { QChar::Script_Sinhala, QFontDatabase::Sinhala },
        { QChar::Script_Thai, QFontDatabase::Thai },
        { QChar::Script_Lao, QFontDatabase::Lao },
        { QChar::Script_Tibetan, QFontDatabase::Tibetan },
        { QChar::Script_Myanmar, QFontDatabase::Myanmar },
        { QChar::Script_Georgian, QFontDatabase::Georgian },
        { QChar::Script_Khmer, QFontDatabase::Khmer },
        { QChar::Script_Han, QFontDatabase::SimplifiedChinese },
        { QChar::Script_Hiragana, QFontDatabase::Japanese },
        { QChar::Script_Katakana, QFontDatabase::Japanese },
        { QChar::Script_Hangul, QFontDatabase::Korean },
        { QChar::Script_Ogham, QFontDatabase::Ogham },
        { QChar::Script_Runic, QFontDatabase::Runic },
        { QChar::Script_Nko, QFontDatabase::Nko },
    };
    return systems.value(script, QFontDatabase::Any);
}

// A stretch of text in one script. Marks belong to the letter they sit on, and characters of no
// script (spaces, digits, punctuation) to the script on both sides of them.
struct ScriptRun
{
    int start = 0;
    int end = 0;
    QChar::Script script = QChar::Script_Common;
};

QList<ScriptRun> scriptRuns(const QString& text)
{
    QList<ScriptRun> runs;
    for (int i = 0; i < text.size();) {
        const int start = i;
        char32_t c = text[i++].unicode();
        if (QChar::isHighSurrogate(c) && i < text.size() && text[i].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[i++].unicode());
        QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Inherited)
            script = runs.isEmpty() ? QChar::Script_Common : runs.last().script;
        if (!runs.isEmpty() && runs.last().script == script)
            runs.last().end = i;
        else
            runs.append({ start, i, script });
        const qsizetype n = runs.size();
        if (n >= 3 && runs[n - 2].script == QChar::Script_Common
            && runs[n - 3].script == runs[n - 1].script) {
            runs[n - 3].end = runs[n - 1].end;
            runs.resize(n - 2);
        }
    }
    return runs;
}

bool missesGlyphs(const QList<QGlyphRun>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const QGlyphRun& run) {
        const QList<quint32> glyphs = run.glyphIndexes();
        return glyphs.contains(0u);
    });
}

// Whether a character shows something (not a space, control or format character).
bool shows(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// The face a font draws with before any fallback (its family's face in its style), and which
// printable ASCII characters it has, asked for every text laid out.
struct OwnFace
{
    QRawFont face;
    std::bitset<128> ascii;
};

const OwnFace& ownFaceOf(const QFont& font)
{
    thread_local QHash<std::pair<QString, int>, OwnFace> faces;
    const std::pair<QString, int> key {
        font.family(), font.pixelSize() << 11 | font.weight() << 1 | font.italic()
    };
    auto it = faces.constFind(key);
    if (it == faces.constEnd()) {
        if (faces.size() > 64)
            faces.clear();
        OwnFace own { QRawFont::fromFont(font), {} };
        for (char32_t c = 0x21; c < 0x7F; ++c)
            own.ascii[c] = own.face.supportsCharacter(c);
        it = faces.insert(key, own);
    }
    return *it;
}

QRawFont ownFace(const QFont& font)
{
    return ownFaceOf(font).face;
}

bool covers(const QRawFont& face, const QList<char32_t>& characters)
{
    return face.isValid() && std::all_of(characters.begin(), characters.end(), [&face](char32_t c) {
               return face.supportsCharacter(c);
           });
}

QList<char32_t> shownCharacters(QStringView text)
{
    QList<char32_t> shown;
    for (const char32_t c : text.toUcs4()) {
        if (shows(c) && !shown.contains(c))
            shown.append(c);
    }
    return shown;
}

// The characters of a stretch that none of the faces laid out for it has.
QList<char32_t> missingCharacters(const QList<char32_t>& shown, const QList<QGlyphRun>& runs)
{
    QList<QRawFont> faces;
    for (const QGlyphRun& run : runs) {
        if (!faces.contains(run.rawFont()))
            faces.append(run.rawFont());
    }
    QList<char32_t> missing;
    for (const char32_t c : shown) {
        if (std::none_of(faces.begin(), faces.end(),
                         [c](const QRawFont& face) { return face.supportsCharacter(c); }))
            missing.append(c);
    }
    return missing;
}

// The format that draws characters a font's faces lack in an installed face that has them, at
// the font's size and weight: the same family upright, else the first family with a face of
// that weight and slant, else of that weight upright, else any face that has them. None when no
// installed face has them all.
std::optional<QTextCharFormat> coveringFormat(const QFont& font, const QList<char32_t>& missing,
                                              QChar::Script script)
{
    QString key = font.key();
    for (const char32_t c : missing)
        key += QLatin1Char(' ') + QString::number(c, 16);
    thread_local QHash<QString, std::optional<QTextCharFormat>> chosen;
    if (auto it = chosen.constFind(key); it != chosen.constEnd())
        return *it;
    if (chosen.size() > 256)
        chosen.clear();

    std::optional<QTextCharFormat> format;
    if (font.italic()) {
        QFont upright = font;
        upright.setItalic(false);
        if (covers(QRawFont::fromFont(upright), missing)) {
            format.emplace();
            format->setFontItalic(false);
        }
    }
    QStringList families = QFontDatabase::families(writingSystem(script));
    if (writingSystem(script) != QFontDatabase::Any)
        families += QFontDatabase::families();
    const bool bold = font.weight() >= QFont::DemiBold;
    // Whether a family has a face of the font's weight in a slant, not one Qt would make up.
    auto hasStyle = [bold](const QString& family, bool italic) {
        const QStringList styles = QFontDatabase::styles(family);
        return std::any_of(styles.begin(), styles.end(), [&](const QString& style) {
            return QFontDatabase::italic(family, style) == italic
                && (QFontDatabase::weight(family, style) >= QFont::DemiBold) == bold;
        });
    };
    for (int pass = 0; pass < 3 && !format; ++pass) {
        const bool italic = pass == 0 && font.italic();
        if (pass == 1 && !font.italic())
            continue;
        for (const QString& family : std::as_const(families)) {
            if (pass < 2 && !hasStyle(family, italic))
                continue;
            QFont candidate = font;
            candidate.setFamilies({ family });
            candidate.setItalic(italic);
            if (covers(QRawFont::fromFont(candidate), missing)) {
                format.emplace();
                format->setFontFamilies(QStringList { family });
                format->setFontItalic(italic);
                break;
            }
        }
    }
    chosen.insert(key, format);
    return format;
}

// The stretches of a run from a character a face lacks to the last one it lacks before a
// character it has; spaces and marks between them go with them.
QList<std::pair<int, int>> lackingStretches(const QString& text, const ScriptRun& run,
                                            const QRawFont& face)
{
    QList<std::pair<int, int>> stretches;
    int start = -1, end = -1;
    for (int i = run.start; i < run.end;) {
        const int at = i;
        char32_t c = text[i++].unicode();
        if (QChar::isHighSurrogate(c) && i < run.end && text[i].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[i++].unicode());
        const bool mark = QChar::category(c) == QChar::Mark_NonSpacing;
        if (shows(c) && !mark && face.supportsCharacter(c)) {
            if (start >= 0)
                stretches.append({ start, end });
            start = -1;
        } else if (shows(c)) {
            if (start < 0)
                start = at;
            end = i;
        }
    }
    if (start >= 0)
        stretches.append({ start, end });
    return stretches;
}

// Formats over the stretches of text whose characters the faces laid out lack, that draw them
// in faces that have them. An italic stretch of a script its own face lacks (DejaVu Sans
// Oblique has no Arabic) is laid out upright: in the face that draws the script in the regular
// style, with the same glyphs and line height as the memos beside it, wherever another family's
// italic would have been taken. Empty when nothing is missing, as almost always.
QList<QTextLayout::FormatRange> fallbackFormats(const QTextLayout& layout)
{
    QList<QTextLayout::FormatRange> fallbacks;
    const QString text = layout.text();
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    for (const ScriptRun& run : scriptRuns(text)) {
        QFont font = layout.font();
        for (const QTextLayout::FormatRange& range : formats) {
            if (range.start <= run.start && run.start < range.start + range.length)
                font = range.format.font().resolve(font);
        }
        const QList<char32_t> shown
            = shownCharacters(QStringView(text).mid(run.start, run.end - run.start));
        if (shown.isEmpty())
            continue;
        if (font.italic() && !covers(ownFace(font), shown)) {
            QTextCharFormat upright;
            upright.setFontItalic(false);
            for (const auto& [start, end] : lackingStretches(text, run, ownFace(font)))
                fallbacks.append({ start, end - start, upright });
            continue;
        }
        const QList<QGlyphRun> glyphs = layout.glyphRuns(run.start, run.end - run.start);
        if (!missesGlyphs(glyphs))
            continue;
        const QList<char32_t> missing = missingCharacters(shown, glyphs);
        if (missing.isEmpty())
            continue;
        if (const auto format = coveringFormat(font, missing, run.script))
            fallbacks.append({ run.start, run.end - run.start, *format });
    }
    return fallbacks;
}

// Whether a font's own face has every character of a text that shows something.
bool ownFaceHas(const QFont& font, const QString& text)
{
    const OwnFace& own = ownFaceOf(font);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            if (c > 0x20 && c < 0x7F && !own.ascii[c])
                return false;
            continue;
        }
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (shows(c) && !own.face.supportsCharacter(c))
            return false;
    }
    return true;
}

bool anyItalic(const QTextLayout& layout)
{
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    return layout.font().italic()
        || std::any_of(formats.begin(), formats.end(), [](const QTextLayout::FormatRange& range) {
               return range.format.hasProperty(QTextFormat::FontItalic)
                   && range.format.fontItalic();
           });
}

// Breaks a layout's text into lines of a width; the height of the lines and the widest.
void breakLines(TextBlock::Lines& lines, double width, double lineSpacing)
{
    QTextLayout& layout = lines.layout;
    const double lineWidth = std::max(width, 1.0);
    double y = 0;
    lines.naturalWidth = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height() + lineSpacing;
        lines.naturalWidth = std::max(lines.naturalWidth, line.naturalTextWidth());
        if (layout.lineCount() > 100000)
            break;
    }
    layout.endLayout();
    lines.height = layout.lineCount() > 0 ? y - lineSpacing : 0;
}

// The Qt font of a template font, made once for this thread: a font that is used again finds
// its face at once.
QFont cachedFont(const FontSpec& templateFont)
{
    thread_local QHash<std::pair<QString, int>, QFont> fonts;
    const std::pair<QString, int> key {
        templateFont.name, std::max(1, qRound(templateFont.height)) << 4 | (templateFont.style & 15)
    };
    auto it = fonts.constFind(key);
    if (it == fonts.constEnd()) {
        if (fonts.size() > 64)
            fonts.clear();
        it = fonts.insert(key, makeFont(templateFont));
    }
    return *it;
}

std::shared_ptr<const TextBlock::Lines> layOut(const TextBlock::Source& source,
                                               const QString& text, const MemoObject& style,
                                               double width, bool wordWrap)
{
    auto lines = std::make_shared<TextBlock::Lines>(source);
    QTextLayout& layout = lines->layout;
    const bool html = style.allowHtml;
    double lineSpacing = style.lineSpacing;
    const bool rightToLeft = style.rtl;
    const HAlign align = style.hAlign;
    RichText rich;
    if (html)
        rich = parseSimpleHtml(text);
    QString t = html ? rich.plain : text;
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    if (t.endsWith(QChar::LineSeparator))
        t.chop(1);
    layout.setText(t);
    QFont qfont = cachedFont(style.font);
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
    option.setAlignment(a | Qt::AlignAbsolute);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LayoutDirectionAuto);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    if (!rich.formats.isEmpty())
        layout.setFormats(rich.formats);

    breakLines(*lines, width, lineSpacing);
    // Text the faces chosen lack is laid out again in faces that have it: the raster, the PDF
    // and the printer all draw these lines. Italics first go upright, then what is still
    // missing takes any installed face that has it. Plain text that the memo's face has, as
    // almost all is, is done here.
    if (rich.formats.isEmpty() && !qfont.italic() && ownFaceHas(qfont, t))
        return lines;
    for (int round = 0; round < 2 && (anyItalic(layout) || missesGlyphs(layout.glyphRuns()));
         ++round) {
        const QList<QTextLayout::FormatRange> fallbacks = fallbackFormats(layout);
        if (fallbacks.isEmpty())
            break;
        layout.setFormats(layout.formats() + fallbacks);
        breakLines(*lines, width, lineSpacing);
    }
    return lines;
}

} // namespace

size_t qHash(const TextBlock::Source& s, size_t seed = 0)
{
    return qHashMulti(seed, s.text, s.fontName, s.width, s.fontHeight, s.lineSpacing,
                      s.charSpacing, s.characterPitch, s.fontStyle, s.hAlign, s.flags);
}

namespace {

// Memos show the same texts in the same styles again and again: when they are measured and
// when they are painted, and ticket after ticket. A text laid out once is kept for this thread
// by everything its lines depend on (not the colour), the least used dropped past a bound.
std::shared_ptr<const TextBlock::Lines> cachedLayout(const QString& text, const MemoObject& style,
                                                     double width, bool wordWrap)
{
    constexpr int kMaxLayouts = 512;
    thread_local QCache<TextBlock::Source, std::shared_ptr<const TextBlock::Lines>> cache(
        kMaxLayouts);
    TextBlock::Source source(text, style, width, wordWrap);
    if (const auto* found = cache.object(source))
        return *found;
    auto lines = layOut(source, text, style, width, wordWrap);
    cache.insert(std::move(source), new std::shared_ptr<const TextBlock::Lines>(lines));
    return lines;
}

} // namespace

TextBlock::Source::Source(const QString& text, const MemoObject& style, double width,
                          bool wordWrap)
    : text(text)
    , fontName(style.font.name)
    , width(qRound64(width * 1024))
    , fontHeight(style.font.height)
    , lineSpacing(style.lineSpacing)
    , charSpacing(style.charSpacing)
    , characterPitch(style.characterPitch)
    , fontStyle(style.font.style)
    , hAlign(int(style.hAlign))
    , flags(int(wordWrap) | int(style.allowHtml) << 1 | int(style.rtl) << 2)
{
}

TextBlock::TextBlock(const QString& text, const MemoObject& style, double width, bool wordWrap)
    : m_lines(cachedLayout(text, style, width, wordWrap))
{
}

} // namespace ReportEngine
