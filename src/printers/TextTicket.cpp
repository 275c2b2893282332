/*
 * Lays a prepared report out as lines of characters in two passes. Collector walks every page,
 * with each page's objects shifted down by the heights of the pages before it. It turns memos and
 * cross-tab cells into TextItems, horizontal lines and frame or rectangle edges into Rules, and
 * other drawings into notes, and it tracks the horizontal extent of all of them. layoutTextTicket
 * then maps that extent onto the columns, wraps each text to its columns, sorts texts and rules by
 * top and writes them band by band into a Grid. The Grid's finish trims blank edges and picks each
 * line's colour, while placeLine shapes and aligns one wrapped line.
 */
#include "printers/TextTicket.h"

#include "printers/TextShaping.h"
#include "report/engine/model/PreparedReport.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace EscPos {

namespace {

    using ReportEngine::HAlign;
    using ReportEngine::MemoObject;
    using ReportEngine::PreparedObject;
    using ReportEngine::ReportObject;

    // Also the slack at a band's bottom: a text or rule starting within this distance of it begins
    // the next band.
    constexpr double kSameLine = 2; // px: rules this close print as one line of dashes

    // One memo's text and its place on the stacked pages; first, end and lines are filled in by
    // layoutTextTicket once the columns are known.
    struct TextItem
    {
        double top = 0, bottom = 0, left = 0, right = 0; // px, pages stacked
        QString text;
        HAlign align = HAlign::Left;
        bool rtl = false;
        bool red = false;
        double lineStep = 16; // px between the memo's lines as drawn
        // Half-open and at least one column wide after fitting; end - first is the width used by
        // wrap and placeLine.
        int first = 0, end = 0; // columns [first, end)
        QStringList lines; // logical, wrapped to the columns
    };

    // A horizontal run of dashes: y, left and right come from the template, first and end are its
    // columns.
    struct Rule
    {
        double y = 0, left = 0, right = 0;
        int first = 0, end = 0;
    };

    // Red ink: a clear red, not a brown or a pink.
    bool isRed(const QColor& color)
    {
        // An invalid colour is not red. (255, 0, 0) has hue 0, saturation 1 and value 1, so it is
        // red; a brown such as (128, 64, 0) has hue 30 and fails; a pink such as (255, 192, 203)
        // has a hue near 350 but a saturation of about 0.25, so it fails too.
        if (!color.isValid())
            return false;
        const QColor hsv = color.toHsv();
        const int hue = hsv.hue();
        return (hue <= 20 || hue >= 340) && hsv.saturationF() >= 0.5 && hsv.valueF() >= 0.35;
    }

    QString plainText(const PreparedObject& o, const MemoObject& memo)
    {
        QString text = o.text;
        // Only memos marked for HTML are stripped. <br> becomes a line break before the other tags
        // are removed, so it survives as wrapping. The entities are decoded with &amp; last, so
        // "&amp;lt;" ends as the text "&lt;" and not "<".
        if (memo.allowHtml) {
            static const QRegularExpression br(QStringLiteral("<br\\s*/?>"),
                                               QRegularExpression::CaseInsensitiveOption);
            static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
            text.replace(br, QStringLiteral("\n"));
            text.remove(tag);
            text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
            text.replace(QLatin1String("&lt;"), QLatin1String("<"));
            text.replace(QLatin1String("&gt;"), QLatin1String(">"));
            text.replace(QLatin1String("&amp;"), QLatin1String("&"));
        }
        return text;
    }

    // The longest start of word that fits width cells (at least one character).
    qsizetype fittingPrefix(const QString& word, int width)
    {
        // Starts from one character, so an over-wide first character still makes progress, and
        // grows while the next longer prefix still fits: at width 3, "abcdef" gives 3.
        qsizetype n = 1;
        while (n < word.size() && printedWidth(word.left(n + 1)) <= width)
            ++n;
        // A cut right after a high surrogate would split a pair, so its low half comes along, even
        // past the width.
        if (n < word.size() && word[n - 1].isHighSurrogate())
            ++n;
        return n;
    }

    // A paragraph that fits is kept as it is, inner spaces included; any other is refilled word by
    // word with single spaces.
    QStringList wrap(QString text, int width)
    {
        // CRLF is replaced first, so it becomes one break and not two.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        for (QChar separator :
             { QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator) })
            text.replace(separator, QLatin1Char('\n'));
        text.replace(QLatin1Char('\t'), QLatin1Char(' '));
        // Trailing breaks would otherwise add empty lines at the memo's end.
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        QStringList out;
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            if (printedWidth(paragraph) <= width) {
                out << paragraph;
                continue;
            }
            QString line;
            for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (printedWidth(joined) <= width) {
                    line = joined;
                    continue;
                }
                if (!line.isEmpty())
                    out << line;
                // A word wider than the line is cut into full-width pieces, each on its own line,
                // and its tail starts the next line: at width 3, "abcdefgh" gives "abc" and "def"
                // and leaves "gh".
                while (printedWidth(word) > width) {
                    const qsizetype n = fittingPrefix(word, width);
                    out << word.left(n);
                    word.remove(0, n);
                }
                line = word;
            }
            if (!line.isEmpty())
                out << line;
        }
        return out;
    }

    class Collector
    {
    public:
        // top is the sum of the earlier pages' heights, so the objects of all pages share one y
        // axis.
        void page(const ReportEngine::PreparedPage& page, double top)
        {
            for (const PreparedObject& o : page.objects)
                object(o, o.rect.translated(0, top));
        }

        std::vector<TextItem> items;
        std::vector<Rule> rules;
        QStringList notes;
        // The horizontal extent of every collected object, left-out ones included, so the room a
        // picture took still pushes text to its columns.
        double minX = 0, maxX = 0;

    private:
        // The first extent sets both bounds; taking min and max against the initial zeros would
        // stretch the span to x = 0.
        void extend(double left, double right)
        {
            if (!m_any) {
                minX = left;
                maxX = right;
                m_any = true;
                return;
            }
            minX = std::min(minX, left);
            maxX = std::max(maxX, right);
        }

        void rule(double y, double left, double right)
        {
            rules.push_back({ y, left, right });
            extend(left, right);
        }

        // Only the top and bottom sides print; left and right borders are vertical and get no
        // dashes.
        void frame(const ReportObject& look, const QRectF& r)
        {
            if (look.frame.sides & ReportEngine::FrameSpec::Top)
                rule(r.top(), r.left(), r.right());
            if (look.frame.sides & ReportEngine::FrameSpec::Bottom)
                rule(r.bottom(), r.left(), r.right());
        }

        // Each note is kept once per text, so many copies of one picture add a single note; the
        // object still widens the extent.
        void leftOut(const PreparedObject& o, const QRectF& r, const char* what)
        {
            const QString name = o.name().isEmpty() ? QString() : QLatin1Char(' ') + o.name();
            const QString note = QStringLiteral("the %1%2 is left out: a text printer prints no "
                                                "images")
                                     .arg(QLatin1String(what), name);
            if (!notes.contains(note))
                notes << note;
            extend(r.left(), r.right());
        }

        void memo(const MemoObject& memo, const PreparedObject& o, const QRectF& r)
        {
            // The frame's rules are collected even when the text turns out blank, and they widen
            // the extent through rule.
            frame(memo, r);
            // Composed, so an accent is part of its letter's cell.
            const QString text = plainText(o, memo).normalized(QString::NormalizationForm_C);
            if (text.trimmed().isEmpty())
                return;
            TextItem item;
            item.top = r.top();
            item.bottom = r.bottom();
            item.left = r.left();
            item.right = r.right();
            item.text = text;
            item.align = memo.hAlign;
            item.rtl = memo.rtl;
            item.red = isRed(memo.font.color);
            // About a line of the memo's font: how far apart its lines were drawn.
            item.lineStep = memo.font.height * 1.15 + memo.lineSpacing;
            items.push_back(std::move(item));
            extend(r.left(), r.right());
        }

        void object(const PreparedObject& o, const QRectF& r)
        {
            using Kind = ReportObject::Kind;
            switch (o.kind()) {
            case Kind::Memo:
                memo(static_cast<const MemoObject&>(*o.look), o, r);
                break;
            case Kind::Line: {
                const auto& line = static_cast<const ReportEngine::LineObject&>(*o.look);
                // Vertical and slanted lines have no place between lines of text.
                if (!line.diagonal && std::abs(r.height()) < 1 && r.width() > 0)
                    rule(r.top(), r.left(), r.right());
                break;
            }
            case Kind::Shape: {
                using Shape = ReportEngine::ShapeObject::Shape;
                const auto shape = static_cast<const ReportEngine::ShapeObject&>(*o.look).shape;
                // Only rectangles print, as their top and bottom edges; any other shape is left
                // out with a note.
                if (shape == Shape::Rectangle || shape == Shape::RoundRectangle) {
                    rule(r.top(), r.left(), r.right());
                    rule(r.bottom(), r.left(), r.right());
                } else {
                    leftOut(o, r, "shape");
                }
                break;
            }
            case Kind::Picture:
                leftOut(o, r, "picture");
                break;
            case Kind::Barcode:
                leftOut(o, r, "barcode");
                break;
            case Kind::Gradient:
                leftOut(o, r, "gradient");
                break;
            case Kind::CrossTab: {
                const auto& cross = static_cast<const ReportEngine::CrossTabObject&>(*o.look);
                for (const auto& piece : cross.pieces) {
                    PreparedObject cell;
                    // The aliasing constructor makes the cell's look point at the piece's style
                    // while sharing ownership of the cross-tab's object.
                    cell.look = std::shared_ptr<const ReportObject>(o.look, piece.style);
                    cell.text = piece.text;
                    // Piece rects are relative to the cross-tab, so they are shifted by its placed
                    // top-left corner.
                    memo(*piece.style, cell, piece.rect.translated(r.topLeft()));
                }
                break;
            }
            // Any other kind prints only the top and bottom of its frame.
            default:
                frame(*o.look, r);
                break;
            }
        }

        // False until the first extent, which then sets minX and maxX outright.
        bool m_any = false;
    };

    // The lines being written: characters and, per line, how many of them are red and black.
    class Grid
    {
    public:
        // Each line is created full width with spaces, so writes and dashes index columns
        // directly.
        explicit Grid(int columns)
            : m_columns(columns)
        { }

        int size() const { return int(m_lines.size()); }
        void grow(int n)
        {
            while (size() < n) {
                m_lines.append(QString(m_columns, QLatin1Char(' ')));
                m_red.append(0);
                m_black.append(0);
            }
        }

        // Characters that fall left of column 0 or past the last column are dropped one by one,
        // not shifted. Each non-space character counts toward the line's red or black tally.
        void write(int line, int column, const QString& text, bool red)
        {
            grow(line + 1);
            for (qsizetype i = 0; i < text.size(); ++i) {
                const int c = column + int(i);
                if (c < 0 || c >= m_columns)
                    continue;
                m_lines[line][c] = text[i];
                if (!text[i].isSpace())
                    ++(red ? m_red : m_black)[line];
            }
        }

        void dashes(int line, int first, int end)
        {
            grow(line + 1);
            for (int c = std::max(first, 0); c < std::min(end, m_columns); ++c)
                m_lines[line][c] = QLatin1Char('-');
        }

        // Blank lines before the first printed line and after the last are dropped, inner blank
        // lines are kept. A line is red only when its red characters outnumber its black ones, so
        // a tie prints black.
        TextTicket finish() const
        {
            TextTicket ticket;
            int first = 0;
            int end = size();
            const auto blank = [this](int i) { return m_lines[i].trimmed().isEmpty(); };
            while (first < end && blank(first))
                ++first;
            while (end > first && blank(end - 1))
                --end;
            for (int i = first; i < end; ++i) {
                QString line = m_lines[i];
                while (line.endsWith(QLatin1Char(' ')))
                    line.chop(1);
                ticket.lines << line;
                ticket.red << (m_red[i] > m_black[i]);
            }
            return ticket;
        }

    private:
        int m_columns;
        QStringList m_lines;
        QList<int> m_red, m_black;
    };

    // Shapes the line, cuts it to the item's width in characters and places it by alignment; Block
    // counts as right for right-to-left text and as left otherwise. For a width of 10 starting at
    // column 5, a centred 4-character line starts at 5 + 3 = 8.
    void placeLine(Grid& grid, int line, const TextItem& item, const QString& logical)
    {
        const int width = item.end - item.first;
        QString visual = visualLine(logical, item.rtl);
        // The cut is by QString length after shaping, so it drops the characters at the visual
        // right end.
        if (visual.size() > width)
            visual.truncate(width);
        const int length = int(visual.size());
        int column = item.first;
        switch (item.align) {
        case HAlign::Left:
            break;
        case HAlign::Right:
            column = item.end - length;
            break;
        case HAlign::Center:
            column = item.first + (width - length) / 2;
            break;
        case HAlign::Block:
            if (item.rtl)
                column = item.end - length;
            break;
        }
        grid.write(line, column, visual, item.red);
    }

} // namespace

TextTicket layoutTextTicket(const ReportEngine::PreparedReport& report, int columns)
{
    // A count of zero or less becomes one column.
    columns = std::max(columns, 1);
    Collector collector;
    double top = 0;
    for (const ReportEngine::PreparedPage& page : report.pages) {
        collector.page(page, top);
        top += page.height;
    }
    // A span of at least 1 px keeps the mapping finite when nothing has any width.
    const double span = std::max(collector.maxX - collector.minX, 1.0);
    // With minX 0, a span of 300 px and 42 columns, x = 150 maps to round(150 * 42 / 300) = 21.
    const auto column = [&](double x) {
        return std::clamp(int(std::lround((x - collector.minX) * columns / span)), 0, columns);
    };
    // An empty or reversed range is widened to one column, moved left at the right edge: 42 and 42
    // with 42 columns become 41 and 42, while 10 and 10 become 10 and 11.
    const auto fit = [&](int& first, int& end, double left, double right) {
        first = column(left);
        end = column(right);
        if (end <= first) {
            end = std::min(first + 1, columns);
            first = end - 1;
        }
    };
    for (TextItem& item : collector.items) {
        fit(item.first, item.end, item.left, item.right);
        // Wrapped only now, since an item's width in columns depends on the extent of every
        // object.
        item.lines = wrap(item.text, item.end - item.first);
    }
    for (Rule& rule : collector.rules)
        fit(rule.first, rule.end, rule.left, rule.right);

    // Reading order: by top; a rule at a text's top prints above it.
    struct Entry
    {
        double y;
        const TextItem* item;
        const Rule* rule;
    };
    // Entries point into collector.items and collector.rules, which are not resized from here on.
    std::vector<Entry> entries;
    entries.reserve(collector.items.size() + collector.rules.size());
    for (const TextItem& item : collector.items)
        entries.push_back({ item.top, &item, nullptr });
    for (const Rule& rule : collector.rules)
        entries.push_back({ rule.y, nullptr, &rule });
    // Tops within half a pixel count as equal, and then a rule sorts before a text; otherwise
    // entries go by top, and stable_sort keeps the collection order among equals.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (std::abs(a.y - b.y) < 0.5)
            return a.rule && !b.rule;
        return a.y < b.y;
    });

    Grid grid(columns);
    double lastRuleY = -1e9;
    int lastRuleLine = -1;
    // A rule shares the previous rule's line only while that line is still the grid's last and the
    // two lie within kSameLine px, so the bottom edge of one framed memo at 100 px and the top of
    // the next at 101 px print as one line of dashes. Otherwise it takes a new line at the end.
    const auto putRule = [&](const Rule& rule) {
        if (lastRuleLine < 0 || lastRuleLine != grid.size() - 1
            || std::abs(rule.y - lastRuleY) > kSameLine)
            lastRuleLine = grid.size();
        grid.dashes(lastRuleLine, rule.first, rule.end);
        lastRuleY = rule.y;
    };
    for (size_t i = 0; i < entries.size();) {
        if (entries[i].rule) {
            putRule(*entries[i].rule);
            ++i;
            continue;
        }
        // A band of texts whose heights overlap; rules drawn inside it print after it.
        std::vector<const TextItem*> band { entries[i].item };
        std::vector<const Rule*> inside;
        const double bandTop = entries[i].item->top;
        double bandBottom = entries[i].item->bottom;
        size_t j = i + 1;
        for (; j < entries.size(); ++j) {
            const Entry& e = entries[j];
            // An entry beginning within kSameLine of the band's bottom starts the next band: for a
            // memo from 100 to 120 px, one at 119 px is left out of the band. Each text that joins
            // can stretch the band's bottom.
            if (e.y >= bandBottom - kSameLine)
                break;
            if (e.item) {
                band.push_back(e.item);
                bandBottom = std::max(bandBottom, e.item->bottom);
            } else {
                inside.push_back(e.rule);
            }
        }
        const int first = grid.size();
        // Where the lines of the band are taken: memos that overlap in the template (one pushed
        // down by the other as it grew, say) go below each other instead of over each other.
        struct Taken
        {
            int line, first, end;
        };
        std::vector<Taken> taken;
        for (const TextItem* item : band) {
            // The offset from the band's top is counted in the memo's own line steps: a memo 32 px
            // below with a step of 16 starts two lines down. It then moves down while any of its
            // lines would land on a taken line that shares a column.
            int offset = int(std::lround((item->top - bandTop) / std::max(item->lineStep, 1.0)));
            const int count = int(item->lines.size());
            const auto clashes = [&](int at) {
                return std::any_of(taken.begin(), taken.end(), [&](const Taken& t) {
                    return t.line >= at && t.line < at + count && t.first < item->end
                        && item->first < t.end;
                });
            };
            while (clashes(offset))
                ++offset;
            for (int k = 0; k < count; ++k) {
                // Taken lines are relative to the band's first grid line, so the grid line is
                // first plus that offset.
                placeLine(grid, first + offset + k, *item, item->lines[k]);
                taken.push_back({ offset + k, item->first, item->end });
            }
        }
        // Rules that lie inside the band print after all of its lines.
        for (const Rule* rule : inside)
            putRule(*rule);
        i = j;
    }

    TextTicket ticket = grid.finish();
    ticket.notes = collector.notes;
    return ticket;
}

} // namespace EscPos
