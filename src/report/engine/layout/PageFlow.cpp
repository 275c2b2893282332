// Pages and columns: starting and ending them, keeping bands together, bands split across pages.

#include "layout/PreparerImpl.h"

#include "layout/CrossTab.h"
#include "layout/TextLayout.h"

#include <cmath>

namespace ReportEngine {

// A null or invisible band takes no height, so startPage reserves room above the bottom margin
// only for footers that will actually print.
double Preparer::Impl::bandHeightOf(const Band* band) const
{
    return band && band->visible ? band->height : 0;
}

// Appends a page and resets y, the column and the x offset, then reserves the page footer and
// column footer heights below contentBottom so that flowing bands stop above where endPage puts
// them. The top overlay, title, page header and column header print before columnTop is set, so
// they never trigger a break; headers in reprintHeaders print after it, on every page but a
// template's first, and so count as content.
void Preparer::Impl::startPage(bool firstOfTemplate)
{
    // With maxPages 3, pages one to three are made and the call for a fourth throws, before
    // anything is appended.
    if (int(result.pages.size()) >= env.maxPages)
        throw LimitError(QStringLiteral("the report has more than %1 pages").arg(env.maxPages));
    result.pages.emplace_back();
    page = &result.pages.back();
    ++pageNumber;
    const ReportPage& p = *pageTemplate;
    page->width = pxMm(p.sheetWidth());
    page->height = pxMm(p.sheetHeight());
    y = pxMm(p.topMargin);
    column = 0;
    xOffset = columnX(0);
    // No page break while the page's own headers print.
    columnTop = std::numeric_limits<double>::max();
    // An endless page never breaks: contentBottom is unbounded, and endPage later sizes the page
    // to the y reached.
    contentBottom = p.endlessHeight
        ? std::numeric_limits<double>::max()
        : page->height - pxMm(p.bottomMargin) - bandHeightOf(structure->pageFooter)
            - bandHeightOf(structure->columnFooter);
    columnBand = nullptr;

    if (structure->overlay && !structure->overlay->printOnTop)
        showFixedBand(structure->overlay, pxMm(p.topMargin));
    const bool title = firstOfTemplate && structure->reportTitle;
    if (title && p.titleBeforeHeader)
        showBand(structure->reportTitle);
    // pageNumber counts the whole preparation, so only its very first page can drop the header.
    if (structure->pageHeader && (pageNumber > 1 || structure->pageHeader->printOnFirstPage))
        showBand(structure->pageHeader, false);
    if (title && !p.titleBeforeHeader)
        showBand(structure->reportTitle);
    if (structure->columnHeader)
        showBand(structure->columnHeader, false);
    // From here on, breaks are possible; newPage moves y back to this line for each new column,
    // and ensureSpace and startKeep compare y with it to tell whether anything has printed yet.
    columnTop = y;
    if (!firstOfTemplate) {
        for (Band* header : reprintHeaders)
            showBand(header, false);
    }
}

// The column footer flows at the current y, while the page footer is pinned just above the bottom
// margin (or at y on endless pages). The footer's aggregates reset only when it actually prints. A
// top overlay goes on after everything else so that it draws over it.
void Preparer::Impl::endPage(bool last)
{
    const ReportPage& p = *pageTemplate;
    if (structure->columnFooter)
        showBand(structure->columnFooter, false);
    if (Band* footer = structure->pageFooter) {
        const bool skip = (pageNumber == 1 && !footer->printOnFirstPage)
            || (last && !footer->printOnLastPage);
        if (!skip) {
            const double top = p.endlessHeight
                ? y
                : page->height - pxMm(p.bottomMargin) - footer->height;
            showFixedBand(footer, top);
            resetAggregates(footer);
        }
    }
    if (structure->overlay && structure->overlay->printOnTop)
        showFixedBand(structure->overlay, pxMm(p.topMargin));
    // Nothing printed leaves y above the top margin, so the page is at least top margin plus
    // bottom margin tall.
    if (p.endlessHeight)
        page->height = std::max(y, pxMm(p.topMargin)) + pxMm(p.bottomMargin);
    decoratePage(p);
    page->objects.shrink_to_fit();
}

// Each page template gets one background picture and one frame band, cached in backgrounds and
// pageFrames and shared by all its pages. The picture is inserted at index 0 so it lies beneath
// every object; the frame is appended last, around the area inside the margins.
void Preparer::Impl::decoratePage(const ReportPage& p)
{
    if (!p.backPicture.isNull()) {
        auto& look = backgrounds[&p];
        if (!look) {
            auto picture = std::make_shared<PictureObject>();
            picture->image = p.backPicture;
            picture->keepAspect = false;
            look = picture;
        }
        page->objects.insert(page->objects.begin(),
                             PreparedObject {look, QRectF(0, 0, page->width, page->height), {}, {}});
    }
    if (p.frame.sides) {
        auto& look = pageFrames[&p];
        if (!look) {
            auto frame = std::make_shared<Band>(Band::BandKind::Overlay);
            frame->frame = p.frame;
            look = frame;
        }
        const double left = pageLeft();
        // Mirrored margins swap the right margin with the left on even pages, matching pageLeft.
        const double right = pxMm(p.mirrorMargins && pageNumber % 2 == 0 ? p.leftMargin : p.rightMargin);
        page->objects.push_back(PreparedObject {
            look, QRectF(left, pxMm(p.topMargin), page->width - left - right,
                         page->height - pxMm(p.topMargin) - pxMm(p.bottomMargin)),
            {}, {}});
    }
}

// A single column always starts at 0. Otherwise an explicit position is used when one is given for
// the index; beyond those, columns are evenly spaced: with columnWidth 60 mm, index 2 starts at
// 120 mm, in pixels.
double Preparer::Impl::columnX(int index) const
{
    const ReportPage& p = *pageTemplate;
    if (p.columns <= 1)
        return 0;
    if (index < p.columnPositions.size())
        return pxMm(p.columnPositions[index]);
    return pxMm(p.columnWidth) * index;
}

// Marks where a keep-together block begins: its page, the number of objects already on that page,
// and y. It answers false when a block is already open or no page exists, so an inner call does
// not move the outer mark. atTop records that the block starts at the column top, where moving it
// would gain nothing.
bool Preparer::Impl::startKeep()
{
    if (keep.active || !page)
        return false;
    keep.active = true;
    keep.pageIndex = result.pages.size() - 1;
    keep.objectIndex = page->objects.size();
    keep.y = y;
    keep.atTop = y <= columnTop + 0.01;
    return true;
}

// Moves to the next column while one is left, dropping any keep because nothing is carried between
// columns. Otherwise, an open block that began below the top of the current page is cut off the
// page and y rewound to its start, so the column footer prints there. The page is ended and a new
// one started, and the block is shifted under the new headers. With keep.y 700, y 760 and a new
// page starting at 120, objects move up by 580 and y ends at 180.
void Preparer::Impl::newPage()
{
    const ReportPage& p = *pageTemplate;
    if (p.columns > 1 && column + 1 < p.columns) {
        ++column;
        xOffset = columnX(column);
        y = columnTop;
        columnBand = nullptr;
        keep.active = false;
        return;
    }
    std::vector<PreparedObject> carried;
    double carriedHeight = 0;
    const double carriedFrom = keep.y;
    // The mark must be on the page that is ending, and its object index must still lie within that
    // page's objects.
    if (keep.active && !keep.atTop && keep.pageIndex + 1 == result.pages.size()
        && keep.objectIndex <= page->objects.size()) {
        auto from = page->objects.begin() + qsizetype(keep.objectIndex);
        carried.assign(std::make_move_iterator(from), std::make_move_iterator(page->objects.end()));
        page->objects.erase(from, page->objects.end());
        carriedHeight = y - keep.y;
        y = keep.y;
    }
    // The keep ends here, so a block that still overflows its new page is not moved a second time.
    keep.active = false;
    endPage(false);
    startPage(false);
    for (PreparedObject& o : carried) {
        o.rect.translate(0, y - carriedFrom);
        page->objects.push_back(std::move(o));
    }
    y += carriedHeight;
}

// Breaks the page when a band of height h does not fit, unless nothing is on it yet.
void Preparer::Impl::ensureSpace(double h)
{
    // The 0.01 tolerance absorbs rounding. While startPage prints headers, columnTop is at its
    // maximum and this never breaks; a band taller than an empty column stays and overflows
    // instead of breaking pages endlessly.
    if (y + h > contentBottom + 0.01 && y > columnTop + 0.01)
        newPage();
}

// Mirrored margins swap on even pages, as for a bound book.
double Preparer::Impl::pageLeft() const
{
    const bool mirrored = pageTemplate->mirrorMargins && pageNumber % 2 == 0;
    return pxMm(mirrored ? pageTemplate->rightMargin : pageTemplate->leftMargin);
}

// A band at a fixed place (page footer, overlay): no page break.
void Preparer::Impl::showFixedBand(Band* band, double top)
{
    // BeforePrint fires before the visibility test, so an event can hide the band.
    fireBeforePrint(*band);
    if (!band->visible)
        return;
    std::vector<Placed> placed;
    std::vector<SubreportObject*> subreports;
    const double h = layoutBandCollectingHighlights(*band, placed, subreports);
    placeBandBackground(*band, pageLeft() + band->left, top, h);
    placeObjects(placed, pageLeft() + band->left, top);
    fireScript(ScriptEvent::AfterPrint, *band);
    // On endless pages y is pushed below the fixed band so that endPage's height includes it.
    if (pageTemplate->endlessHeight)
        y = std::max(y, top + h);
}

// Depth bounded by kMaxNesting stops chains of child bands from recursing without end. A data row
// is counted into aggregates before the visibility test, so hidden rows still reach accumulate,
// together with their visibility.
void Preparer::Impl::showBand(Band* band, bool breakable, bool dataRow, int depth)
{
    if (!band || depth > kMaxNesting)
        return;
    fireBeforePrint(*band);
    if (dataRow)
        accumulate(band, band->visible);
    if (!band->visible) {
        if (band->printChildIfInvisible)
            showBand(band->child, breakable, false, depth + 1);
        return;
    }
    std::vector<Placed> placed;
    std::vector<SubreportObject*> subreports;
    const double h = layoutBandCollectingHighlights(*band, placed, subreports);

    double left = pageLeft() + xOffset + band->left;
    if (dataRow && band->columns > 1) {
        // Band columns: rows fill the columns across, then move down.
        const double width = band->columnWidth > 0 ? band->columnWidth : band->width / band->columns;
        const int index = (lines.value(band) - 1) % band->columns;
        if (index == 0 || columnBand != band) {
            if (breakable)
                ensureSpace(h);
            columnBand = band;
            columnRowTop = y;
            columnRowBottom = y;
        }
        left += index * (width + band->columnGap);
        placeBandBackground(*band, left, columnRowTop, h);
        placeObjects(placed, left, columnRowTop);
        columnRowBottom = std::max(columnRowBottom, columnRowTop + h);
        y = columnRowBottom;
    } else {
        columnBand = nullptr;
        // Splitting is tried for cross-tabs first; a band with subreports is never split, because
        // its subreports are run from bandTop afterwards.
        const bool split = breakable
            && (placeSplittingCrossTab(*band, placed, left, h)
                || (subreports.empty() && placeSplitBand(*band, placed, left, h)));
        if (!split) {
            if (breakable)
                ensureSpace(h);
            placeBandBackground(*band, left, y, h);
            placeObjects(placed, left, y);
            y += h;
        }
    }
    // After a band placed in parts, y has moved past several pages, so bandTop is taken as h above
    // its final position.
    const double bandTop = y - h;
    for (SubreportObject* subreport : subreports)
        runSubreport(*subreport, bandTop, left);
    fireScript(ScriptEvent::AfterPrint, *band);
    // Aggregates placed in this band restart once it has printed, so the next band of its kind
    // totals afresh.
    resetAggregates(band);
    if (band->child)
        showBand(band->child, breakable, false, depth + 1);
}

// A band whose cross-tab does not fit the page: a grid wider than the page prints in slices
// of columns, one below the other, each with the row headers; a grid taller than the page
// continues on the next pages below its repeated column headers. Answers false for any other
// band.
bool Preparer::Impl::placeSplittingCrossTab(Band& band, std::vector<Placed>& placed, double left,
                                            double h)
{
    // Only the first cross-tab in the band is split; any others are placed with the band's
    // remaining objects.
    const auto found = std::find_if(placed.begin(), placed.end(), [](const Placed& p) {
        return p.object->kind == ReportObject::Kind::CrossTab;
    });
    if (found == placed.end())
        return false;
    const double contentWidth = pageWidth();
    // left includes pageLeft and the column offset, so subtracting pageLeft measures the grid from
    // the left margin.
    const double gridLeft = left - pageLeft() + found->rect.left(); // within the margins
    // Too tall means taller than a whole column from columnTop to contentBottom, not just the room
    // that is left; width gets 0.5 px of slack.
    const bool tooTall = h > contentBottom - columnTop + 0.01;
    const bool tooWide = gridLeft + found->rect.width() > contentWidth + 0.5;
    if (!tooTall && !tooWide)
        return false;
    const Placed grid = *found;
    placed.erase(found);
    // The grid leaves placed so the remaining objects go on normally; the band background reaches
    // at most to contentBottom.
    placeBandBackground(band, left, y, std::min(h, contentBottom - y));
    placeObjects(placed, left, y);
    double top = y + grid.rect.top();
    const auto& cross = static_cast<const CrossTabObject&>(*grid.object);
    // Each slice is at most as wide as the room right of the grid's left edge, with at least 1 px,
    // so a grid starting past the margin still slices. top moves down with each slice placed.
    for (const auto& slice : sliceCrossTabColumns(cross, std::max(contentWidth - gridLeft, 1.0)))
        placeCrossTabRows(*slice, left + grid.rect.left(), top);
    y = std::max(y, top);
    return true;
}

// A band that does not fit the rest of the page and may split (AllowSplit), or that is
// taller than a whole page: placed in parts on this page and the next ones. Answers false
// for a band that fits or moves to the next page whole.
bool Preparer::Impl::placeSplitBand(Band& band, std::vector<Placed>& placed, double left, double h)
{
    // columnTop holds its maximum only while startPage prints the page's own headers.
    const bool pageStarting = columnTop == std::numeric_limits<double>::max();
    if (y + h <= contentBottom + 0.01 || pageTemplate->endlessHeight || pageStarting)
        return false; // no page break while a page's own headers print
    // A band taller than a whole column cannot fit by moving, so it splits even without
    // allowSplit.
    const bool overTall = h > contentBottom - columnTop + 0.01;
    if (!band.allowSplit && !overTall)
        return false;
    // Reprinted headers stand below a new page's top: whether a part starts a page is known
    // from the breaks made here.
    bool startsPage = y <= columnTop + 0.01;
    // A band that may not split, or one inside a kept block, first moves to a fresh page, taking
    // the block along; if it then fits, the caller places it whole.
    if ((!band.allowSplit || keep.active) && !startsPage) {
        newPage(); // what is kept together moves with it
        if (y + h <= contentBottom + 0.01)
            return false;
        startsPage = true;
    }
    keep.active = false; // a band in parts keeps nothing together

    std::vector<BandSplitter::Item> items;
    std::vector<std::vector<std::pair<double, qsizetype>>> memoLines(placed.size());
    std::vector<QString> layoutTexts(placed.size());
    items.reserve(placed.size());
    // Each object becomes a splitter item spanning its top to bottom; breaksFrom starts at the
    // bottom. Memos with plain top-aligned text offer a break at each line's bottom and remember
    // where each line's text begins. Empty memos, straight lines and shapes may break from their
    // top.
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        BandSplitter::Item item;
        item.top = p.rect.top();
        item.bottom = std::max(p.rect.bottom(), item.top);
        item.breaksFrom = item.bottom;
        item.toBandEnd = (band.stretched && p.object->stretchMode == StretchMode::MaxHeight)
            || p.object->align == BandAlign::Client;
        switch (p.object->kind) {
        case ReportObject::Kind::Memo: {
            const auto& memo = static_cast<const MemoObject&>(*p.object);
            if (p.text.isEmpty()) {
                item.breaksFrom = item.top; // a frame: breaks anywhere
                break;
            }
            if (memo.rotation != 0 || memo.allowHtml || memo.vAlign != VAlign::Top)
                break;
            const TextBlock block(p.text, memo, p.rect.width() - 2 * memo.gapX, memo.wordWrap);
            const QTextLayout& layout = block.layout();
            for (int l = 0; l < layout.lineCount(); ++l) {
                const QTextLine line = layout.lineAt(l);
                const double bottom = item.top + memo.gapY + line.y() + line.height();
                item.breaks.push_back(bottom);
                memoLines[i].push_back({ bottom, line.textStart() });
            }
            layoutTexts[i] = layout.text();
            if (!item.breaks.empty())
                item.breaksFrom = std::max(item.breaks.back(), item.top);
            item.gap = memo.gapY;
            break;
        }
        case ReportObject::Kind::Line:
            if (!static_cast<const LineObject&>(*p.object).diagonal)
                item.breaksFrom = item.top;
            break;
        case ReportObject::Kind::Shape:
            item.breaksFrom = item.top;
            break;
        default:
            break;
        }
        items.push_back(std::move(item));
    }

    // highlightedFor is restored from this copy before each part, so every part is placed with the
    // same highlighted looks.
    const auto highlights = highlightedFor; // for every part
    BandSplitter splitter(std::move(items), h);
    while (!splitter.done()) {
        // The splitter is given the room left on the page; when it offers no part, a new page
        // starts and the same split is tried again there.
        const std::optional<BandSplitter::Part> part
            = splitter.next(contentBottom - y, startsPage);
        if (!part) {
            newPage();
            startsPage = true;
            continue;
        }
        std::vector<Placed> pieces;
        pieces.reserve(part->pieces.size());
        for (const BandSplitter::Piece& piece : part->pieces) {
            Placed p = placed[piece.item];
            const auto& lines = memoLines[piece.item];
            // A piece that does not cover its whole memo keeps only the text of the lines that end
            // inside it.
            const bool broken
                = piece.from > p.rect.top() + 0.01 || piece.to < p.rect.bottom() - 0.01;
            if (!lines.empty() && broken)
                p.text = linesBetween(layoutTexts[piece.item], lines, piece.from, piece.to);
            p.rect = QRectF(p.rect.left(), piece.top, p.rect.width(), piece.height);
            pieces.push_back(std::move(p));
        }
        highlightedFor = highlights;
        placeBandBackground(band, left, y, part->height);
        placeObjects(pieces, left, y);
        y += part->height;
        if (!splitter.done()) {
            newPage();
            startsPage = true;
        }
    }
    return true;
}

// The text of the lines of a memo that end within (from, to].
QString Preparer::Impl::linesBetween(const QString& text,
                                     const std::vector<std::pair<double, qsizetype>>& lines,
                                     double from, double to)
{
    qsizetype start = text.size(), end = text.size();
    for (size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].first > from + 0.01 && start == text.size())
            start = lines[l].second;
        if (lines[l].first > to + 0.01) {
            end = lines[l].second;
            break;
        }
    }
    QString part = text.mid(start, std::max<qsizetype>(0, end - start));
    part.replace(QChar::LineSeparator, QLatin1Char('\n'));
    while (!part.isEmpty() && part.back().isSpace())
        part.chop(1);
    return part;
}

// Places a laid-out grid from top on, breaking pages between rows; top ends below it.
void Preparer::Impl::placeCrossTabRows(const CrossTabObject& cross, double x, double& top)
{
    const std::vector<double>& edges = cross.rowEdges; // in the grid's own coordinates
    double width = 0;
    for (const auto& piece : cross.pieces)
        width = std::max(width, piece.rect.right());
    double from = cross.headerHeight;
    bool freshPage = false; // after a break: this page takes a row however tall
    for (;;) {
        const double room = contentBottom - top - cross.headerHeight;
        const double cut = furthestEdge(edges, from, room);
        if (!freshPage && cut - from > room + 0.01) { // not one row fits here
            newPage();
            top = y;
            freshPage = true;
            continue;
        }
        const double partHeight = cross.headerHeight + (cut - from);
        page->objects.push_back(PreparedObject {crossTabPart(cross, Qt::Vertical, from, cut),
                                                QRectF(x, top, width, partHeight), {}, {}});
        top += partHeight;
        if (edges.empty() || cut >= edges.back() - 0.01)
            return;
        newPage();
        top = y;
        from = cut;
        freshPage = true;
    }
}

} // namespace ReportEngine
