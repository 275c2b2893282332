#pragma once

#include "ui/MyJvDBGrid.h"
#include "ui/SearchTextCache.h"
#include "ui/uOrvelIntelligentSearch.h"

#include <functional>

class SearchGridBar;

// Aggregates a footer can show for a column.
enum TAggregatedType { atNone, atSum, atAverage, atStdDev, atMin, atMax, atCount };

// The column class of the suite's grids. Only TagFloat acts here (999 ends the row for Enter);
// the rest are stored for the suite's other front-ends and the footer.
class TOrvelColumn : public TColumn
{
public:
    using TColumn::TColumn;

    double TagFloat = 0;
    QString TagStrSQL;
    QString TagStrLang;
    QString TagMath;
    double AggregatedValue = 0;
    TAggregatedType AggregatedType = atNone;
    Qt::LayoutDirection DataBidiMode = Qt::LeftToRight; // reading order of the cell text
    bool TagSum = false;
    bool VueSetCellValue = false;
    bool VueReadOnly = false;
    bool VueCalculated = false;
    bool VueValueChanged = false;
};

// The grid with the F3 search bar: search mode moves the dataset's current record to matching
// rows, filter mode narrows the dataset to them through its client-side filter.
class TOrvelDBGrid : public TMyJvDBGrid
{
    Q_OBJECT
public:
    // The owner's key handler: runs after F3 and Esc; setting key to 0 consumes the key.
    using TKeyEvent = std::function<void(TOrvelDBGrid& sender, int& key, Qt::KeyboardModifiers shift)>;
    using TNotifyEvent = std::function<void(TOrvelDBGrid& sender)>;

    explicit TOrvelDBGrid(QWidget* parent = nullptr);
    ~TOrvelDBGrid() override;

    TOrvelColumn* Columns(int index) const { return static_cast<TOrvelColumn*>(TMyJvDBGrid::Columns(index)); }
    TOrvelColumn* AddColumn(const QString& fieldName, const QString& title = QString(), int width = -1)
    {
        return static_cast<TOrvelColumn*>(TMyJvDBGrid::AddColumn(fieldName, title, width));
    }

    bool UseF3Search() const { return m_useF3Search; }
    void SetUseF3Search(bool use) { m_useF3Search = use; }
    TKeyEvent OnKeyDown;
    TNotifyEvent OnResize;
    // The footer with column aggregates; the grid only keeps it.
    QWidget* Footer() const { return m_footer; }
    void SetFooter(QWidget* footer) { m_footer = footer; }

    SearchGridBar* pnlSearchGrid() const { return m_bar; }
    bool SearchBarShown() const { return m_barShown; }
    void ShowSearchBar();
    void CloseSearchBar();
    // Sets the matcher's expression from the edit and searches (search mode, when search is
    // true) or re-filters (filter mode).
    void ApplySearchText(bool search = true);
    // Next and Previous: false when no row matched.
    bool SearchNext();
    bool SearchPrevious();
    bool FilterMode() const;
    TOrvelIntelligentMatch& Matcher() { return m_match; }

protected:
    std::unique_ptr<TColumn> CreateColumn() override;
    // The bar closes and the record filter leaves the old dataset.
    void DataSetChanging() override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectBar();
    void placeSearchBar(bool opening);
    void fillFieldList();
    void handOptions();
    void installFilter();
    void uninstallFilter();
    bool filterRecord();
    bool rowMatches();
    // rowMatches over cached texts; false in *cached when the row is not in the cache.
    bool cachedRowMatches(int row, bool* cached);
    void refilter();
    void dropCachedTexts();
    int walk(int from, int to, int step);
    bool searchStep(bool forward);
    void searchFromFirst();
    bool searchTextEmpty() const;

    SearchGridBar* m_bar;
    TOrvelIntelligentMatch m_match;
    int m_chosenColumn = -1; // the field list's column, -1 for all fields
    SearchTextCache m_cache;
    std::vector<int> m_cacheColumns; // the grid column of each cached text of a row
    std::vector<QStringView> m_cachedTexts;
    bool m_ownPass = false; // a filter pass the search text started
    bool m_cacheOn = false;
    QPointer<QWidget> m_footer;
    QPointer<TDataSet> m_filterDataSet; // the dataset that holds the grid's record filter
    bool m_useF3Search = true;
    bool m_barShown = false;
    bool m_barInLayout = false;
    bool m_keyValid = true;
    int m_shrunk = 0; // px taken from the grid's height while the bar is shown
};
