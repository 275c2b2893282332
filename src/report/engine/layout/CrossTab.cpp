/*
 * Builds a cross-tab's grid. Cell records, each with row keys, column keys and one value per cell
 * level, are combined per cell, per total and into a grand total. The keys are then sorted, every
 * text is measured, and the grid is emitted as pieces that each have a rectangle, a style and a
 * text. fillCrossTab reads the records from a dataset, and layoutCrossTab lays them out and
 * records where whole rows and columns end. furthestEdge, crossTabPart and sliceCrossTabColumns
 * use those edges and the header size to cut the laid-out grid into parts that repeat its headers.
 */
#include "layout/CrossTab.h"

#include "layout/TextLayout.h"
#include "model/DisplayFormat.h"
#include "model/EngineError.h"

#include <QHash>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace ReportEngine {

namespace {

    using Function = CrossTabObject::Function;
    using Sort = CrossTabObject::Sort;
    using StyleList = std::vector<std::shared_ptr<MemoObject>>;

    // Joins a key's first levels entries, so keys that share those leading values give the same
    // string; a levels value past the key's size takes the whole key.
    QString joinKey(const QStringList& key, qsizetype levels)
    {
        return QStringList(key.mid(0, levels)).join(QChar(0x1F));
    }

    // One cell level's values combined with its function.
    struct Aggregate
    {
        Function function = Function::Sum;
        double sum = 0, min = 0, max = 0;
        qint64 count = 0, numbers = 0;
        Value last;

        // Null values are ignored entirely. Any other value counts and becomes the last one, and
        // it also joins min, max and sum when it is numeric or its trimmed text reads as a number
        // with the settings' decimal separator.
        void add(const Value& v, const FormatSettings& settings)
        {
            if (v.isNull())
                return;
            ++count;
            last = v;
            double d = 0;
            bool ok = v.isNumeric();
            if (ok)
                d = v.toDouble();
            else
                ok = parseNumber(v.stringRef().trimmed(), d, settings.decimalSeparator);
            if (!ok)
                return;
            // The first number seeds both min and max.
            min = numbers ? std::min(min, d) : d;
            max = numbers ? std::max(max, d) : d;
            sum += d;
            ++numbers;
        }

        // Values 3, text x and 5 give count 3, numbers 2, sum 8, average 4, min 3 and max 5, and
        // None shows 5. Count counts non-numbers too.
        Value result() const
        {
            if (function == Function::Count)
                return Value(count);
            // Texts that are no numbers cannot be summed: they show as they are.
            if (function == Function::None || numbers == 0)
                return last;
            switch (function) {
            case Function::Min:
                return Value(min);
            case Function::Max:
                return Value(max);
            case Function::Average:
                // numbers is above zero here, so the division is defined.
                return Value(sum / double(numbers));
            default:
                return Value(sum);
            }
        }
    };

    struct Aggregates
    {
        std::vector<Aggregate> levels;
    };

    // Distinct keys in the order their levels' sorts give; a level without sorting keeps the order
    // in which its values first came.
    void sortKeys(std::vector<QStringList>& keys, const QList<Sort>& sorts, int levels)
    {
        QHash<QString, int> firstSeen;
        for (const QStringList& key : keys)
            for (int l = 1; l <= levels; ++l)
                firstSeen.insert(joinKey(key, l), int(firstSeen.size()));
        const FormatSettings settings; // keys are texts: their numbers are read with a point
        // Keys compare level by level from the outermost, and the first differing level decides. A
        // level with no sort entry sorts ascending. Every key must hold at least levels entries,
        // which padded ensures.
        std::stable_sort(keys.begin(), keys.end(), [&](const QStringList& a, const QStringList& b) {
            for (int l = 0; l < levels; ++l) {
                if (a.at(l) == b.at(l))
                    continue;
                const Sort sort = l < sorts.size() ? sorts.at(l) : Sort::Ascending;
                if (sort == Sort::None)
                    return firstSeen.value(joinKey(a, l + 1)) < firstSeen.value(joinKey(b, l + 1));
                const int c = compareValues(Value(a.at(l)), Value(b.at(l)), settings,
                                            ValueOrder::Headers);
                if (c != 0)
                    return sort == Sort::Ascending ? c < 0 : c > 0;
                // Values that compare equal but differ as text fall back to text order, keeping
                // the order strict.
                return a.at(l) < b.at(l);
            }
            return false;
        });
    }

    // Levels of rows, columns or cells a grid may have. Headers span by level and each level's
    // values are keyed by all the levels above it, so the work grows with the square of the
    // levels: a grid with thousands of them would hold the preparation for minutes.
    constexpr qsizetype kMaxLevels = 32;

    void checkLevels(const CrossTabObject& cross, qsizetype rows, qsizetype columns, qsizetype cells)
    {
        // Thrown for row, column and cell levels alike, before any work is done on the grid.
        if (rows > kMaxLevels || columns > kMaxLevels || cells > kMaxLevels)
            throw ReportError(
                QStringLiteral("%1: a cross-tab has at most %2 levels of rows, columns and cells")
                    .arg(cross.name)
                    .arg(kMaxLevels));
    }

    // Every key gets the same length, and records with fewer keys group under empty values.
    QStringList padded(QStringList key, int levels)
    {
        while (key.size() < levels)
            key.append(QString());
        return key;
    }

    class Layout
    {
    public:
        Layout(CrossTabObject& cross, const FormatSettings& settings)
            : x(cross)
            , settings(settings)
        { }

        QSizeF run();

    private:
        // A level or position without its own style falls back to the default header or cell style
        // made in run.
        const MemoObject& style(const StyleList& list, size_t i, bool header) const
        {
            if (const MemoObject* own = CrossTabObject::styleAt(list, i))
                return *own;
            return header ? *x.styles.defaultHeader : *x.styles.defaultCell;
        }
        double textWidth(const QString& text, const MemoObject& s) const
        {
            // Measured in a 1e6 px wide box, then padded with both horizontal gaps and 1 px.
            return TextBlock(text, s, 1e6, false).naturalWidth() + 2 * s.gapX + 1;
        }
        double textHeight(const QString& text, const MemoObject& s) const
        {
            // An empty text is measured as a space, so empty cells and header levels keep one
            // line's height.
            return TextBlock(text.isEmpty() ? QStringLiteral(" ") : text, s, 1e6, false).height()
                + 2 * s.gapY;
        }
        double clampWidth(double w) const
        {
            // A maximum below the minimum is raised to it, and no positive maximum means no upper
            // limit. Min 50 with max 30 fixes the width at 50, while min 0 with max 0 leaves it
            // free.
            const double low = x.minWidth;
            const double high = std::max(x.maxWidth, x.minWidth);
            return std::clamp(w, low, high > 0 ? high : 1e6);
        }
        // Cell style: per level, then row total and column total.
        const MemoObject& cellStyle(int level, bool rowTotal, bool columnTotal) const
        {
            // The index is level plus cellLevels times (row total plus (rowLevels + 1) times
            // column total). With 2 cell levels and 1 row level, level 1 reads index 1 in a plain
            // cell, 3 in the total row, 5 in the total column and 7 where both meet.
            const size_t i = size_t(level)
                + size_t(cellLevels)
                    * ((rowTotal ? 1 : 0) + size_t(rowLevels + 1) * (columnTotal ? 1 : 0));
            return style(x.styles.cell, i, false);
        }
        QString cellText(const Value& v, const MemoObject& s) const
        {
            // Nulls and Text formats use the value's own text; any other format applies to every
            // other value.
            if (s.displayFormat.kind != FormatKind::Text && !v.isNull())
                return applyDisplayFormat(s.displayFormat, v, settings);
            return v.toString(settings);
        }
        void add(const QRectF& rect, const MemoObject& s, const QString& text)
        {
            // Empty or invisible pieces are dropped. A piece keeps a pointer to its style, so the
            // style must outlive the piece.
            if (rect.width() > 0 && rect.height() > 0 && s.visible)
                x.pieces.push_back({ rect, &s, text });
        }

        CrossTabObject& x;
        const FormatSettings& settings;
        // Each is at least 1, even with no cells.
        int rowLevels = 1, columnLevels = 1, cellLevels = 1;
    };

    QSizeF Layout::run()
    {
        x.pieces.clear();
        // The defaults are made once and kept in the styles. The cell is framed on all sides, does
        // not wrap, is right-aligned, measures 81 by 22 px and has 3 px gaps; the header is a
        // centred copy of it.
        if (!x.styles.defaultCell) {
            auto cell = std::make_shared<MemoObject>();
            cell->font = x.font;
            cell->frame.sides
                = FrameSpec::Left | FrameSpec::Right | FrameSpec::Top | FrameSpec::Bottom;
            cell->gapX = cell->gapY = 3;
            cell->hAlign = HAlign::Right;
            cell->vAlign = VAlign::Center;
            cell->wordWrap = false;
            cell->allowExpressions = false;
            cell->width = 81;
            cell->height = 22;
            auto header = std::make_shared<MemoObject>(*cell);
            header->hAlign = HAlign::Center;
            x.styles.defaultCell = cell;
            x.styles.defaultHeader = header;
        }

        for (const auto& cell : x.cells) {
            rowLevels = std::max(rowLevels, int(cell.rows.size()));
            columnLevels = std::max(columnLevels, int(cell.columns.size()));
            cellLevels = std::max(cellLevels, int(cell.values.size()));
        }
        // A data-bound grid has one level per field even when no record fills it.
        if (x.dataBound) {
            rowLevels = std::max(rowLevels, int(x.rowFields.size()));
            columnLevels = std::max(columnLevels, int(x.columnFields.size()));
            cellLevels = std::max(cellLevels, int(x.cellFields.size()));
        }
        checkLevels(x, rowLevels, columnLevels, cellLevels);
        const int L = cellLevels;
        // Each level takes its configured function, or Sum where cellFunctions runs short.
        auto fresh = [&] {
            Aggregates a;
            a.levels.resize(size_t(L));
            for (int l = 0; l < L; ++l)
                a.levels[size_t(l)].function
                    = l < x.cellFunctions.size() ? x.cellFunctions.at(l) : Function::Sum;
            return a;
        };

        // Combine the cells.
        std::vector<QStringList> rowKeys, columnKeys;
        QHash<QString, int> rowIndex, columnIndex;
        QHash<QString, Aggregates> cells, rowTotals,
            columnTotals; // by "row\x1Ecolumn", column, row
        Aggregates grand = fresh();
        // Rows and columns enter in first-seen order. The index maps only keep the keys distinct,
        // since the key lists are sorted afterwards.
        for (const auto& cell : x.cells) {
            const QStringList r = padded(cell.rows, rowLevels);
            const QStringList c = padded(cell.columns, columnLevels);
            const QString rk = joinKey(r, rowLevels), ck = joinKey(c, columnLevels);
            if (!rowIndex.contains(rk)) {
                rowIndex.insert(rk, int(rowKeys.size()));
                rowKeys.push_back(r);
            }
            if (!columnIndex.contains(ck)) {
                columnIndex.insert(ck, int(columnKeys.size()));
                columnKeys.push_back(c);
            }
            const QString key = rk + QChar(0x1E) + ck;
            auto at = cells.find(key);
            if (at == cells.end())
                at = cells.insert(key, fresh());
            // The total row aggregates per column and the total column per row, so rowTotals is
            // keyed by column key and columnTotals by row key.
            auto rt = rowTotals.find(ck);
            if (rt == rowTotals.end())
                rt = rowTotals.insert(ck, fresh());
            auto ct = columnTotals.find(rk);
            if (ct == columnTotals.end())
                ct = columnTotals.insert(rk, fresh());
            // A record with fewer values than levels leaves its remaining levels empty.
            for (int l = 0; l < L && l < cell.values.size(); ++l) {
                at->levels[size_t(l)].add(cell.values.at(l), settings);
                rt->levels[size_t(l)].add(cell.values.at(l), settings);
                ct->levels[size_t(l)].add(cell.values.at(l), settings);
                grand.levels[size_t(l)].add(cell.values.at(l), settings);
            }
        }
        sortKeys(rowKeys, x.rowSort, rowLevels);
        sortKeys(columnKeys, x.columnSort, columnLevels);

        const bool rowHeaders = x.showRowHeader;
        const bool columnHeaders = x.showColumnHeader;
        // When stacked, a cell's levels stand under one another in one column; otherwise they
        // stand side by side as sub-columns. A single level is never stacked.
        const bool stacked = !x.plainCells && L > 1;
        // Level names get a row under the column headers when side by side, or a column after the
        // row headers when stacked.
        const bool cellHeaderRow = !stacked && L > 1 && columnHeaders;
        const bool cellHeaderColumn = stacked && rowHeaders;
        const bool columnTotal = x.showColumnTotal && !columnKeys.empty();
        const bool rowTotal = x.showRowTotal && !rowKeys.empty();
        const bool autoSize = x.autoSize;
        // These are the header levels actually drawn, 0 when that header is hidden.
        const int R = rowHeaders ? rowLevels : 0;
        const int CL = columnHeaders ? columnLevels : 0;
        const int dataColumns = int(columnKeys.size()) + (columnTotal ? 1 : 0);
        const int sub = stacked ? 1 : L; // sub-columns per data column

        // Index rowKeys.size() is the total row and columnKeys.size() the total column. A row and
        // column with no record give a null value, which shows empty.
        auto cellValue = [&](int r, int c, int level) -> Value {
            const bool rt = r == int(rowKeys.size()), ct = c == int(columnKeys.size());
            if (rt && ct)
                return grand.levels[size_t(level)].result();
            if (rt)
                return rowTotals.value(joinKey(columnKeys[size_t(c)], columnLevels))
                    .levels[size_t(level)]
                    .result();
            const QString rk = joinKey(rowKeys[size_t(r)], rowLevels);
            if (ct)
                return columnTotals.value(rk).levels[size_t(level)].result();
            const auto found
                = cells.constFind(rk + QChar(0x1E) + joinKey(columnKeys[size_t(c)], columnLevels));
            return found == cells.constEnd() ? Value() : found->levels[size_t(level)].result();
        };
        const int dataRows = int(rowKeys.size()) + (rowTotal ? 1 : 0);
        // Texts of every cell, [row][column][level].
        std::vector<std::vector<std::vector<QString>>> texts(static_cast<size_t>(dataRows));
        for (int r = 0; r < dataRows; ++r) {
            texts[size_t(r)].resize(size_t(dataColumns));
            for (int c = 0; c < dataColumns; ++c)
                for (int l = 0; l < L; ++l) {
                    const MemoObject& s
                        = cellStyle(l, r == int(rowKeys.size()), c == int(columnKeys.size()));
                    texts[size_t(r)][size_t(c)].push_back(cellText(cellValue(r, c, l), s));
                }
        }
        const QString columnTotalText = style(x.styles.columnTotal, 0, true).text.isEmpty()
            ? QStringLiteral("Grand Total")
            : style(x.styles.columnTotal, 0, true).text;
        const QString rowTotalText = style(x.styles.rowTotal, 0, true).text.isEmpty()
            ? QStringLiteral("Grand Total")
            : style(x.styles.rowTotal, 0, true).text;
        auto cellHeaderText = [&](int l) {
            const MemoObject& s = style(x.styles.cellHeader, size_t(l), true);
            return !s.text.isEmpty() ? s.text
                                     : (l < x.cellFields.size() ? x.cellFields.at(l) : QString());
        };
        auto captionText = [&](int l) {
            // Corner styles 0 and 1 serve the title, and from index 3 on there is one per row
            // level for the row field's caption. An existing style wins even when its text is
            // empty.
            const MemoObject* s = CrossTabObject::styleAt(x.styles.corner, size_t(3 + l));
            return s ? s->text : (l < x.rowFields.size() ? x.rowFields.at(l) : QString());
        };

        // Widths: row header levels, the cell header column, then each data sub-column.
        std::vector<double> rowHeaderWidth(size_t(R), 0);
        for (int l = 0; l < R; ++l) {
            const MemoObject& s = style(x.styles.row, size_t(l), true);
            if (!autoSize) {
                rowHeaderWidth[size_t(l)] = s.width;
                continue;
            }
            // The caption is measured even when the corner is hidden.
            double w = textWidth(captionText(l), s);
            for (const QStringList& key : rowKeys)
                w = std::max(w, textWidth(key.at(l), s));
            rowHeaderWidth[size_t(l)] = clampWidth(w);
        }
        // With no width limits, row header widths 40 and 30 and a total label that needs 100 widen
        // the last level by 30, to 60.
        if (rowTotal && R > 0 && autoSize) {
            // The total's label spans every row header level.
            double all = 0;
            for (double w : rowHeaderWidth)
                all += w;
            const double need = textWidth(rowTotalText, style(x.styles.rowTotal, 0, true));
            if (need > all)
                rowHeaderWidth[size_t(R - 1)]
                    += clampWidth(need) - all > 0 ? clampWidth(need) - all : 0;
        }
        double cellHeaderWidth = 0;
        if (cellHeaderColumn)
            for (int l = 0; l < L; ++l)
                cellHeaderWidth
                    = std::max(cellHeaderWidth,
                               autoSize ? textWidth(cellHeaderText(l),
                                                    style(x.styles.cellHeader, size_t(l), true))
                                        : style(x.styles.cellHeader, size_t(l), true).width);
        // Widths run data column by data column, with sub-columns inside each, at index c times
        // sub plus k.
        std::vector<double> columnWidth(size_t(dataColumns * sub), 0);
        for (int c = 0; c < dataColumns; ++c) {
            const bool total = c == int(columnKeys.size());
            for (int k = 0; k < sub; ++k) {
                double w = 0;
                if (!autoSize) {
                    w = cellStyle(k, false, total).width;
                } else {
                    // A stacked column fits every level, while a side-by-side sub-column fits only
                    // its own. Total-row texts are measured in the total row's style.
                    for (int r = 0; r < dataRows; ++r)
                        for (int l = stacked ? 0 : k; l < (stacked ? L : k + 1); ++l)
                            w = std::max(w,
                                         textWidth(texts[size_t(r)][size_t(c)][size_t(l)],
                                                   cellStyle(l, r == int(rowKeys.size()), total)));
                    // The innermost column header is fitted only when a data column has one
                    // sub-column; with several, its header spans them and is not measured.
                    if (cellHeaderRow)
                        w = std::max(w,
                                     textWidth(cellHeaderText(k),
                                               style(x.styles.cellHeader, size_t(k), true)));
                    else if (sub == 1 && CL > 0)
                        w = std::max(
                            w,
                            total ? textWidth(columnTotalText, style(x.styles.columnTotal, 0, true))
                                  : textWidth(columnKeys[size_t(c)].at(CL - 1),
                                              style(x.styles.column, size_t(CL - 1), true)));
                    w = clampWidth(w);
                }
                columnWidth[size_t(c * sub + k)] = w;
            }
        }

        // Heights: title, column header levels, cell header row, each data (sub-)row.
        const MemoObject& titleStyle = style(x.styles.corner, 1, true);
        const QString titleText = !x.title.isEmpty() ? x.title : titleStyle.text;
        // When autosized, the title is as tall as the taller of its text and the corner piece
        // beside it.
        const double titleHeight = !x.showTitle ? 0
            : autoSize                          ? std::max(
                                           textHeight(titleText, titleStyle),
                                           textHeight(style(x.styles.corner, 0, true).text, style(x.styles.corner, 0, true)))
                       : titleStyle.height;
        std::vector<double> columnHeaderHeight(size_t(CL), 0);
        for (int l = 0; l < CL; ++l) {
            const MemoObject& s = style(x.styles.column, size_t(l), true);
            // Each level is at least one line tall, even with no keys.
            double h = autoSize ? textHeight(QString(), s) : s.height;
            if (autoSize)
                for (const QStringList& key : columnKeys)
                    h = std::max(h, textHeight(key.at(l), s));
            columnHeaderHeight[size_t(l)] = h;
        }
        const double cellHeaderHeight = !cellHeaderRow ? 0
            : autoSize ? textHeight(cellHeaderText(0), style(x.styles.cellHeader, 0, true))
                       : style(x.styles.cellHeader, 0, true).height;
        const int subRows = stacked ? L : 1;
        std::vector<double> rowHeight(size_t(dataRows * subRows), 0);
        for (int r = 0; r < dataRows; ++r) {
            const bool total = r == int(rowKeys.size());
            for (int k = 0; k < subRows; ++k) {
                double h = 0;
                for (int c = 0; c < dataColumns; ++c)
                    for (int l = stacked ? k : 0; l < (stacked ? k + 1 : L); ++l) {
                        const MemoObject& s = cellStyle(l, total, c == int(columnKeys.size()));
                        h = std::max(h,
                                     autoSize
                                         ? textHeight(texts[size_t(r)][size_t(c)][size_t(l)], s)
                                         : s.height);
                    }
                // With no data columns there is nothing to measure, so the level's plain cell
                // style gives the height.
                if (h <= 0)
                    h = cellStyle(k, total, false).height;
                rowHeight[size_t(r * subRows + k)] = h;
            }
        }

        // Positions.
        double headerLeft = 0;
        std::vector<double> rowHeaderLeft(size_t(R), 0);
        for (int l = 0; l < R; ++l) {
            rowHeaderLeft[size_t(l)] = headerLeft;
            headerLeft += rowHeaderWidth[size_t(l)];
        }
        const double cellHeaderLeft = headerLeft;
        const double dataLeft = headerLeft + cellHeaderWidth;
        // columnLeft has one more entry than there are columns; the last one is the grid's right
        // edge.
        std::vector<double> columnLeft(columnWidth.size() + 1, dataLeft);
        for (size_t i = 0; i < columnWidth.size(); ++i)
            columnLeft[i + 1] = columnLeft[i] + columnWidth[i];
        const double right = columnLeft.back();
        double headerTop = titleHeight;
        // The cell header row counts as part of the column headers, so data starts below it.
        double columnHeadersHeight = cellHeaderHeight;
        for (double h : columnHeaderHeight)
            columnHeadersHeight += h;
        const double dataTop = headerTop + columnHeadersHeight;
        x.headerHeight = dataTop;
        std::vector<double> rowTop(rowHeight.size() + 1, dataTop);
        for (size_t i = 0; i < rowHeight.size(); ++i)
            rowTop[i + 1] = rowTop[i] + rowHeight[i];
        const double bottom = rowTop.back();
        // Pages break between whole rows and whole columns, never between a cell's levels.
        x.headerWidth = dataLeft;
        x.rowEdges.clear();
        // rowTop at r times subRows is where data row r - 1 ends after all its sub-rows, so each
        // edge lies between whole rows.
        for (size_t r = 1; r <= size_t(dataRows); ++r)
            x.rowEdges.push_back(rowTop[r * size_t(subRows)]);
        x.columnEdges.clear();
        for (size_t c = 1; c <= size_t(dataColumns); ++c)
            x.columnEdges.push_back(columnLeft[c * size_t(sub)]);

        // Title: over the row headers, and over the data columns.
        if (titleHeight > 0) {
            // The piece over the row headers uses corner style 0 and its text. The piece over the
            // data shows the grid's own title, or else the title style's text.
            add(QRectF(0, 0, dataLeft, titleHeight), style(x.styles.corner, 0, true),
                style(x.styles.corner, 0, true).text);
            add(QRectF(dataLeft, 0, right - dataLeft, titleHeight), titleStyle, titleText);
        }
        // The row fields' captions beside the column headers.
        if (x.showCorner && columnHeadersHeight > 0)
            for (int l = 0; l < R; ++l)
                add(QRectF(rowHeaderLeft[size_t(l)], headerTop, rowHeaderWidth[size_t(l)],
                           columnHeadersHeight),
                    style(x.styles.corner, size_t(3 + l), true), captionText(l));
        // Column headers: a value spans the columns below it that share it.
        double levelTop = headerTop;
        // Runs of neighbouring keys with the same values up to this level merge into one piece.
        // Keys (A,x), (A,y), (B,x) give A over two columns and B over one at level 0, and three
        // pieces at level 1. Equal values that are not neighbours stay separate.
        for (int l = 0; l < CL; ++l) {
            const MemoObject& s = style(x.styles.column, size_t(l), true);
            for (size_t c = 0; c < columnKeys.size();) {
                size_t end = c + 1;
                while (end < columnKeys.size()
                       && joinKey(columnKeys[end], l + 1) == joinKey(columnKeys[c], l + 1))
                    ++end;
                add(QRectF(columnLeft[c * size_t(sub)], levelTop,
                           columnLeft[end * size_t(sub)] - columnLeft[c * size_t(sub)],
                           columnHeaderHeight[size_t(l)]),
                    s, columnKeys[c].at(l));
                c = end;
            }
            levelTop += columnHeaderHeight[size_t(l)];
        }
        // The total column's label spans every column header level, but not the cell header row
        // below them.
        if (columnTotal && CL > 0) {
            const size_t c = columnKeys.size() * size_t(sub);
            add(QRectF(columnLeft[c], headerTop, columnLeft[c + size_t(sub)] - columnLeft[c],
                       levelTop - headerTop),
                style(x.styles.columnTotal, 0, true), columnTotalText);
        }
        if (cellHeaderRow)
            for (int c = 0; c < dataColumns; ++c)
                for (int k = 0; k < sub; ++k) {
                    const size_t i = size_t(c * sub + k);
                    add(QRectF(columnLeft[i], levelTop, columnWidth[i], cellHeaderHeight),
                        style(x.styles.cellHeader, size_t(k), true), cellHeaderText(k));
                }
        // Row headers: a value spans the rows beside it that share it.
        for (int l = 0; l < R; ++l) {
            const MemoObject& s = style(x.styles.row, size_t(l), true);
            for (size_t r = 0; r < rowKeys.size();) {
                size_t end = r + 1;
                while (end < rowKeys.size()
                       && joinKey(rowKeys[end], l + 1) == joinKey(rowKeys[r], l + 1))
                    ++end;
                add(QRectF(rowHeaderLeft[size_t(l)], rowTop[r * size_t(subRows)],
                           rowHeaderWidth[size_t(l)],
                           rowTop[end * size_t(subRows)] - rowTop[r * size_t(subRows)]),
                    s, rowKeys[r].at(l));
                r = end;
            }
        }
        // The total row's label runs from the left edge to the cell header column, over all its
        // sub-rows.
        if (rowTotal && R > 0) {
            const size_t r = rowKeys.size() * size_t(subRows);
            add(QRectF(0, rowTop[r], cellHeaderLeft, rowTop[r + size_t(subRows)] - rowTop[r]),
                style(x.styles.rowTotal, 0, true), rowTotalText);
        }
        if (cellHeaderColumn)
            for (int r = 0; r < dataRows; ++r)
                for (int k = 0; k < L; ++k) {
                    const size_t i = size_t(r * subRows + k);
                    add(QRectF(cellHeaderLeft, rowTop[i], cellHeaderWidth, rowHeight[i]),
                        style(x.styles.cellHeader, size_t(k), true), cellHeaderText(k));
                }
        // Cells.
        for (int r = 0; r < dataRows; ++r)
            for (int c = 0; c < dataColumns; ++c)
                for (int l = 0; l < L; ++l) {
                    // Side by side, level l takes sub-column l; stacked, it takes sub-row l of the
                    // single column.
                    const size_t col = size_t(c * sub + (stacked ? 0 : l));
                    const size_t row = size_t(r * subRows + (stacked ? l : 0));
                    add(QRectF(columnLeft[col], rowTop[row], columnWidth[col], rowHeight[row]),
                        cellStyle(l, r == int(rowKeys.size()), c == int(columnKeys.size())),
                        texts[size_t(r)][size_t(c)][size_t(l)]);
                }
        return QSizeF(right, bottom);
    }

} // namespace

void fillCrossTab(CrossTabObject& cross, DataSet& dataSet, const FormatSettings& settings)
{
    // Records are rebuilt from the dataset's first row, and the dataset's cursor is left where
    // reading stopped.
    cross.cells.clear();
    checkLevels(cross, cross.rowFields.size(), cross.columnFields.size(), cross.cellFields.size());
    // Row and column keys are read as texts in the given settings; cell values are kept as values.
    auto read = [&](const QStringList& fields) {
        QStringList out;
        out.reserve(fields.size());
        for (const QString& f : fields)
            out.append(Value::fromVariant(dataSet.value(f)).toString(settings));
        return out;
    };
    // At most a million records are read, and any beyond that are ignored.
    constexpr int kMaxRows = 1000000;
    int rows = 0;
    for (dataSet.first(); !dataSet.eof() && rows < kMaxRows; dataSet.next(), ++rows) {
        QList<Value> values;
        values.reserve(cross.cellFields.size());
        for (const QString& f : cross.cellFields)
            values.append(Value::fromVariant(dataSet.value(f)));
        cross.addValues(read(cross.rowFields), read(cross.columnFields), values);
    }
}

QSizeF layoutCrossTab(CrossTabObject& cross, const FormatSettings& settings)
{
    return Layout(cross, settings).run();
}

// Finds where a part starting at from ends: at the furthest edge within room, with 0.01 px leeway.
// Edges 50, 100 and 180 with from 0 and room 120 give 100. When even the next edge lies beyond
// room, that edge is taken, so an oversized row or column still goes whole into a part of its own.
// With no edge past from, from itself comes back.
double furthestEdge(const std::vector<double>& edges, double from, double room)
{
    double cut = from;
    for (double edge : edges) {
        if (edge > from + 0.01 && edge - from <= room + 0.01)
            cut = edge;
    }
    if (cut > from + 0.01)
        return cut;
    // upper_bound needs the edges in ascending order, as layout records them.
    const auto next = std::upper_bound(edges.begin(), edges.end(), from + 0.01);
    return next == edges.end() ? from : *next;
}

std::shared_ptr<const CrossTabObject> crossTabPart(const CrossTabObject& cross, Qt::Orientation direction,
                                                   double from, double cut)
{
    const bool rows = direction == Qt::Vertical;
    const double header = rows ? cross.headerHeight : cross.headerWidth;
    auto part = std::make_shared<CrossTabObject>(cross);
    part->pieces.clear();
    for (const auto& piece : cross.pieces) {
        QRectF r = piece.rect;
        const double start = rows ? r.top() : r.left();
        const double end = rows ? r.bottom() : r.right();
        // Pieces that end within the header repeat unchanged in every part: the title and column
        // headers when cutting rows, the row headers when cutting columns.
        if (end <= header + 0.01) {
            part->pieces.push_back(piece);
            continue;
        }
        if (end <= from + 0.01 || start >= cut - 0.01)
            continue;
        // Other pieces are clipped to the span from from to cut and moved so that from meets the
        // header's end. With header 40, from 300 and cut 500, a piece spanning 280 to 320 becomes
        // 40 to 60.
        if (rows) {
            r.setTop(std::max(start, from));
            r.setBottom(std::min(end, cut));
            r.translate(0, header - from);
        } else {
            r.setLeft(std::max(start, from));
            r.setRight(std::min(end, cut));
            r.translate(header - from, 0);
        }
        part->pieces.push_back({r, piece.style, piece.text});
    }
    return part;
}

std::vector<std::shared_ptr<const CrossTabObject>> sliceCrossTabColumns(const CrossTabObject& cross,
                                                                        double width)
{
    const std::vector<double>& edges = cross.columnEdges;
    // A grid that fits, or has no columns, comes back whole as one copy.
    if (edges.empty() || edges.back() <= width + 0.01)
        return {std::make_shared<CrossTabObject>(cross)};
    std::vector<std::shared_ptr<const CrossTabObject>> slices;
    // Each slice repeats the row headers, so its data gets width minus headerWidth. An edge always
    // lies past from here, so each step moves forward and the loop ends.
    for (double from = cross.headerWidth; from < edges.back() - 0.01;) {
        const double cut = furthestEdge(edges, from, width - cross.headerWidth);
        slices.push_back(crossTabPart(cross, Qt::Horizontal, from, cut));
        from = cut;
    }
    return slices;
}

} // namespace ReportEngine
