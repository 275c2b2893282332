// A band's objects laid out: memos measured, bands stretched, objects put on the page.

#include "layout/PreparerImpl.h"

#include "layout/BandStretch.h"
#include "layout/CrossTab.h"
#include "layout/TextLayout.h"

namespace ReportEngine {

namespace {

// Copies an object by its kind so the copy keeps its concrete type. A band becomes a default memo
// holding only the band's ReportObject part, so its memo fields stay at their defaults.
std::shared_ptr<ReportObject> cloneObject(const ReportObject& o)
{
    switch (o.kind) {
    case ReportObject::Kind::Memo:
        return std::make_shared<MemoObject>(static_cast<const MemoObject&>(o));
    case ReportObject::Kind::Line:
        return std::make_shared<LineObject>(static_cast<const LineObject&>(o));
    case ReportObject::Kind::Shape:
        return std::make_shared<ShapeObject>(static_cast<const ShapeObject&>(o));
    case ReportObject::Kind::Picture:
        return std::make_shared<PictureObject>(static_cast<const PictureObject&>(o));
    case ReportObject::Kind::Barcode:
        return std::make_shared<BarcodeObject>(static_cast<const BarcodeObject&>(o));
    case ReportObject::Kind::Gradient:
        return std::make_shared<GradientObject>(static_cast<const GradientObject&>(o));
    case ReportObject::Kind::CrossTab:
        return std::make_shared<CrossTabObject>(static_cast<const CrossTabObject&>(o));
    case ReportObject::Kind::Subreport:
        return std::make_shared<SubreportObject>(static_cast<const SubreportObject&>(o));
    case ReportObject::Kind::Band:
        break;
    }
    // A band's own fill and frame: painted as an empty memo behind its objects.
    auto background = std::make_shared<MemoObject>();
    static_cast<ReportObject&>(*background) = o;
    // The base assignment also copied kind Band; setting Memo makes the copy paint as a memo.
    background->kind = ReportObject::Kind::Memo;
    return background;
}

bool sameBase(const ReportObject& a, const ReportObject& b)
{
    return a.fill == b.fill && a.frame == b.frame && a.name == b.name;
}

// Tells whether stored look a can stand for object b. Only fields that change how it paints are
// compared; text is not, because each placement carries its own.
bool sameLook(const ReportObject& a, const ReportObject& b)
{
    // A band is compared with its memo-shaped copy, so only the base fields count.
    if (b.kind == ReportObject::Kind::Band) // a band's background
        return a.kind == ReportObject::Kind::Memo && sameBase(a, b);
    if (a.kind != b.kind || !sameBase(a, b))
        return false;
    switch (a.kind) {
    case ReportObject::Kind::Memo: {
        const auto& x = static_cast<const MemoObject&>(a);
        const auto& y = static_cast<const MemoObject&>(b);
        return x.font == y.font && x.hAlign == y.hAlign && x.vAlign == y.vAlign
            && x.wordWrap == y.wordWrap && x.gapX == y.gapX && x.gapY == y.gapY
            && x.rotation == y.rotation && x.lineSpacing == y.lineSpacing && x.rtl == y.rtl
            && x.underlines == y.underlines && x.charSpacing == y.charSpacing;
    }
    case ReportObject::Kind::Picture: {
        const auto& x = static_cast<const PictureObject&>(a);
        const auto& y = static_cast<const PictureObject&>(b);
        return x.stretched == y.stretched && x.keepAspect == y.keepAspect && x.center == y.center
            && x.image.cacheKey() == y.image.cacheKey();
    }
    case ReportObject::Kind::Barcode: {
        const auto& x = static_cast<const BarcodeObject&>(a);
        const auto& y = static_cast<const BarcodeObject&>(b);
        return x.barType == y.barType && x.rotation == y.rotation && x.showText == y.showText
            && x.colorBar == y.colorBar && x.font == y.font && x.calcCheckSum == y.calcCheckSum
            && x.qrErrorLevel == y.qrErrorLevel;
    }
    case ReportObject::Kind::Shape: {
        const auto& x = static_cast<const ShapeObject&>(a);
        const auto& y = static_cast<const ShapeObject&>(b);
        return x.shape == y.shape && x.curve == y.curve;
    }
    case ReportObject::Kind::Line:
        return static_cast<const LineObject&>(a).diagonal == static_cast<const LineObject&>(b).diagonal;
    case ReportObject::Kind::Gradient: {
        const auto& x = static_cast<const GradientObject&>(a);
        const auto& y = static_cast<const GradientObject&>(b);
        return x.beginColor == y.beginColor && x.endColor == y.endColor && x.style == y.style;
    }
    // Cross-tabs, subreports and anything else never match, so every snapshot of them stores a new
    // copy.
    default:
        return false;
    }
}

} // namespace

// Lays out the objects of a band at its current state; returns the band's height.
double Preparer::Impl::layoutBand(Band& band, std::vector<Placed>& placed,
                                  std::vector<SubreportObject*>& subreports)
{
    // Width 0 or less means the page's printable width, sheet width minus both margins, converted
    // from mm by pxMm.
    const double bandWidth = band.width > 0 ? band.width
                                            : pxMm(pageTemplate->sheetWidth() - pageTemplate->leftMargin
                                                   - pageTemplate->rightMargin);
    placed.clear();
    placed.reserve(band.objects.size());
    for (const auto& owned : band.objects) {
        ReportObject& object = *owned;
        // BeforePrint runs before the visibility check, so a script can hide or show the object
        // for this placement.
        fireBeforePrint(object);
        if (!object.visible || !object.printable)
            continue;
        Placed p;
        p.object = &object;
        p.rect = QRectF(object.left, object.top, object.width, object.height);
        switch (object.kind) {
        case ReportObject::Kind::Memo:
            layoutMemo(static_cast<MemoObject&>(object), band, p);
            break;
        case ReportObject::Kind::Picture: {
            auto& picture = static_cast<PictureObject&>(object);
            p.image = picture.image;
            // The data field replaces the design image only when its value gives a non-null image.
            // Bytes are decoded by QImage; any other value, or a missing data set, keeps the
            // design image.
            if (!picture.dataField.isEmpty()) {
                const QVariant v = findDataSet(picture.dataSetName)
                    ? findDataSet(picture.dataSetName)->value(picture.dataField)
                    : QVariant();
                QImage fromData;
                if (v.typeId() == QMetaType::QByteArray)
                    fromData.loadFromData(v.toByteArray());
                else if (v.typeId() == QMetaType::QImage)
                    fromData = v.value<QImage>();
                if (!fromData.isNull())
                    p.image = fromData;
            }
            break;
        }
        case ReportObject::Kind::Barcode: {
            auto& barcode = static_cast<BarcodeObject&>(object);
            // Barcode text comes from an expression first, then a data field, else from its text
            // run through memoText on a temporary memo. The compiled entry stored under that
            // temporary address is removed, so it cannot outlive the memo under an address another
            // object may get.
            if (!barcode.expression.trimmed().isEmpty())
                p.text = evaluate(*parsed(barcode.expression), q).toString(env.settings);
            else if (!barcode.dataField.isEmpty())
                p.text = q.fieldValue(barcode.dataSetName, barcode.dataField).toString(env.settings);
            else {
                MemoObject scratch;
                scratch.name = barcode.name;
                scratch.text = barcode.text;
                p.text = memoText(scratch);
                compiled.remove(&scratch);
            }
            break;
        }
        case ReportObject::Kind::CrossTab: {
            auto& cross = static_cast<CrossTabObject&>(object);
            // A data-bound cross-tab is refilled on each layout, and its cells are emptied when
            // the data set is missing. Its rect then takes the grid's computed size.
            if (cross.dataBound) {
                if (DataSet* ds = findDataSet(cross.dataSetName))
                    fillCrossTab(cross, *ds, env.settings);
                else
                    cross.cells.clear();
            }
            p.rect.setSize(layoutCrossTab(cross, env.settings));
            break;
        }
        case ReportObject::Kind::Subreport:
            // Subreports are handed to the caller instead of being placed, and AfterPrint does not
            // fire for them.
            subreports.push_back(static_cast<SubreportObject*>(&object));
            continue;
        default:
            break;
        }
        placed.push_back(std::move(p));
        fireScript(ScriptEvent::AfterPrint, object);
    }

    // Objects below one that grew move down with it; the band grows to hold them.
    double height = band.height;
    // Each object's placed rect, design top and height, needed bottom and modes go to stretchBand,
    // which moves objects below a grown one and returns the band's new height. Results are applied
    // by index, so both vectors keep the same order.
    if (band.stretched) {
        std::vector<StretchObject> objects;
        objects.reserve(placed.size());
        for (const Placed& o : placed) {
            objects.push_back({o.rect.left(), o.rect.width(), o.object->top, o.object->height,
                               o.rect.height(), o.neededBottom, o.object->stretchMode,
                               o.object->shiftMode});
        }
        const StretchedBand stretched = stretchBand(objects, height);
        for (size_t i = 0; i < placed.size(); ++i) {
            placed[i].rect.moveTop(stretched.objects[i].top);
            placed[i].rect.setHeight(stretched.objects[i].height);
        }
        height = stretched.height;
    }
    // A cross-tab's grid is as large as its data: the band makes room for it.
    for (const Placed& o : placed) {
        if (o.object->kind == ReportObject::Kind::CrossTab)
            height = std::max(height, o.rect.bottom());
    }
    // Alignment comes after stretching, so Bottom and Client use the final height; Right with band
    // width 200 and object width 50 puts the object at x 150.
    for (Placed& o : placed) {
        switch (o.object->align) {
        case BandAlign::Right:
            o.rect.moveLeft(bandWidth - o.rect.width());
            break;
        case BandAlign::Center:
            o.rect.moveLeft((bandWidth - o.rect.width()) / 2);
            break;
        case BandAlign::Width:
            o.rect.setLeft(0);
            o.rect.setWidth(bandWidth);
            break;
        case BandAlign::Bottom:
            o.rect.moveTop(height - o.rect.height());
            break;
        case BandAlign::Client:
            o.rect = QRectF(0, 0, bandWidth, height);
            break;
        default:
            break;
        }
    }
    return height;
}

void Preparer::Impl::layoutMemo(MemoObject& memo, const Band& band, Placed& p)
{
    QString text = memoText(memo);
    if (!memo.highlight.condition.trimmed().isEmpty()) {
        // The highlight changes this placement only: apply it to a copy of the look.
        if (evaluateCondition(memo.highlight.condition)) {
            // The memo itself stays unchanged, so the next row starts from its design look;
            // placeObjects uses the copy for this placement, and the copy is dropped when
            // highlightedFor is cleared.
            auto look = std::static_pointer_cast<MemoObject>(cloneObject(memo));
            if (memo.highlight.fontColor.isValid())
                look->font.color = memo.highlight.fontColor;
            if (memo.highlight.fillColor.isValid())
                look->fill = memo.highlight.fillColor;
            // A negative font style leaves the style as it is.
            if (memo.highlight.fontStyle >= 0)
                look->font.style = memo.highlight.fontStyle;
            highlightedFor.insert(&memo, look);
        }
    }
    // The last text this memo printed is kept across bands. A repeat prints empty and is not
    // stored again, so A, A, B, B prints A, '', B, ''.
    if (memo.suppressRepeated) {
        QString& last = lastTexts[&memo];
        if (last == text)
            text.clear();
        else
            last = text;
    }
    // The text is measured unwrapped, 1e6 px wide, and the width becomes its widest line plus both
    // gaps plus 1 px. Right-aligned memos keep their right edge, centred ones their centre: width
    // 80, measured 100, gap 2 gives 105, each side growing by 12.5. Rotated memos keep their
    // width.
    if (memo.autoWidth && memo.rotation == 0) {
        const TextBlock block(text, memo, 1e6, false);
        const double w = block.naturalWidth() + 2 * memo.gapX + 1;
        if (memo.hAlign == HAlign::Right)
            p.rect.setLeft(p.rect.right() - w);
        else if (memo.hAlign == HAlign::Center)
            p.rect.adjust(-(w - p.rect.width()) / 2, 0, (w - p.rect.width()) / 2, 0);
        else
            p.rect.setWidth(w);
    }
    if (band.stretched && memo.stretchMode != StretchMode::None && memo.rotation == 0) {
        // Layouts are cached, so painting the same text at the same inner width reuses the layout
        // measured here.
        auto block = std::make_shared<const TextBlock>(text, memo, p.rect.width() - 2 * memo.gapX,
                                                       memo.wordWrap);
        // Empty text needs no height, not even the gaps.
        const double needed = text.isEmpty() ? 0 : block->height() + 2 * memo.gapY;
        // Only the first kMaxKeptLines blocks are attached to placements, bounding how many
        // layouts a preparation holds on to.
        if (keptLines < kMaxKeptLines) {
            p.lines = std::move(block);
            ++keptLines;
        }
        // ActualHeight sets the height to what the text needs, shrinking it too. Other modes keep
        // the height and report how far down the text reaches, for stretchBand.
        if (memo.stretchMode == StretchMode::ActualHeight)
            p.rect.setHeight(std::max(needed, 0.0));
        else // grows with the band below, pushes nothing
            p.neededBottom = p.rect.top() + needed;
    }
    p.text = std::move(text);
}

// A picture's look with the image this placement shows (a data-bound image per row).
std::shared_ptr<const ReportObject> Preparer::Impl::pictureLook(PictureObject& picture,
                                                                const QImage& image)
{
    // The design image needs no swap.
    if (image.cacheKey() == picture.image.cacheKey())
        return snapshot(picture);
    // The row's image sits in the picture only while snapshot compares or copies it; then the
    // design image is put back.
    const QImage own = picture.image;
    picture.image = image;
    auto look = snapshot(picture);
    picture.image = own;
    return look;
}

// The look of an object as it is now, shared with earlier placements that looked the same
// (a few looks are remembered per object: rows often alternate between two).
std::shared_ptr<const ReportObject> Preparer::Impl::snapshot(const ReportObject& object)
{
    // Looks are kept per object, oldest first. A match is shared instead of copied, and past four
    // the oldest is dropped, so rows alternating between two looks reuse both.
    std::vector<std::shared_ptr<const ReportObject>>& looks = snapshots[&object];
    for (const auto& look : looks) {
        if (sameLook(*look, object))
            return look;
    }
    if (looks.size() >= 4)
        looks.erase(looks.begin());
    looks.push_back(cloneObject(object));
    return looks.back();
}

void Preparer::Impl::placeObjects(std::vector<Placed>& placed, double left, double top)
{
    // The count covers every object placed during preparation and is checked before any of this
    // batch is added.
    objectCount += placed.size();
    if (objectCount > kMaxObjects)
        throw LimitError(QStringLiteral("the report has more than %1 objects").arg(kMaxObjects));
    for (Placed& p : placed) {
        PreparedObject o;
        if (p.object->kind == ReportObject::Kind::Memo && highlightedFor.contains(p.object))
            o.look = highlightedFor.value(p.object);
        else if (p.object->kind == ReportObject::Kind::Picture)
            o.look = pictureLook(static_cast<PictureObject&>(*p.object), p.image);
        else
            o.look = snapshot(*p.object);
        // Band-relative rects become page positions.
        o.rect = p.rect.translated(left, top);
        o.text = std::move(p.text);
        o.lines = std::move(p.lines);
        page->objects.push_back(std::move(o));
    }
    // Highlight looks belong to one band's layout; clearing them here keeps them from reaching the
    // next band.
    highlightedFor.clear();
}

// A band with a fill or a frame gets them painted behind its objects.
void Preparer::Impl::placeBandBackground(const Band& band, double left, double top, double height)
{
    // With no valid fill and no frame sides, nothing is painted behind the band.
    if (!band.fill.isValid() && !band.frame.sides)
        return;
    PreparedObject o;
    o.look = snapshot(band);
    o.rect = QRectF(left, top, band.width, height);
    page->objects.push_back(std::move(o));
}

double Preparer::Impl::layoutBandCollectingHighlights(Band& band, std::vector<Placed>& placed,
                                                      std::vector<SubreportObject*>& subreports)
{
    // Clearing first drops highlights left by a band that was laid out but never placed.
    highlightedFor.clear();
    const double h = layoutBand(band, placed, subreports);
    if (script && !band.events.isEmpty()) {
        // A handler that hides objects once the band's height is known takes them out.
        script->fire(ScriptEvent::AfterCalcHeight, band);
        // Entries whose object the handler made invisible are removed; the height already computed
        // stays.
        std::erase_if(placed, [](const Placed& p) { return !p.object->visible; });
    }
    return h;
}

} // namespace ReportEngine
