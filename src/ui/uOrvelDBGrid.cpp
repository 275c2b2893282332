#include "ui/uOrvelDBGrid.h"

#include "db/DataSet.h"
#include "ui/SearchGridBar.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QToolButton>

namespace {

const QString kAllFields = QStringLiteral("\u0643\u0644 \u0627\u0644\u062d\u0642\u0648\u0644");

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

TOrvelDBGrid::TOrvelDBGrid(QWidget* parent)
    : TMyJvDBGrid(parent)
    , m_bar(new SearchGridBar(this))
{
    m_bar->hide();
    m_match.setErrorCallback([](int, int) {});
    connectBar();
}

TOrvelDBGrid::~TOrvelDBGrid()
{
    uninstallFilter();
    if (m_bar->parentWidget() != this)
        delete m_bar;
}

std::unique_ptr<TColumn> TOrvelDBGrid::CreateColumn() { return std::make_unique<TOrvelColumn>(this); }

void TOrvelDBGrid::connectBar()
{
    SearchGridBar* bar = m_bar;
    bar->edtSearch->installEventFilter(this);
    connect(bar->edtSearch, &QLineEdit::textChanged, this, [this] {
        if (m_bar->mnuAutoSearch->isChecked())
            ApplySearchText();
    });
    connect(bar->cbbFeilds, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant column = m_bar->cbbFeilds->currentData();
        m_chosenColumn = column.isValid() ? column.toInt() : -1;
        if (!m_barShown)
            return;
        m_bar->edtSearch->setFocus();
        m_bar->edtSearch->selectAll();
        ApplySearchText();
    });
    for (QAction* action : { bar->mnuSearchGrid, bar->mnuFilter, bar->mnuCaseSensitive,
                             bar->mnuSearchNumText, bar->mnuSearchWarp })
        connect(action, &QAction::triggered, this, [this] { ApplySearchText(); });
    connect(bar->mnuAndOp, &QAction::triggered, this, [this](bool checked) {
        m_match.SetMatchType(checked ? MatchType::mtAND : MatchType::mtOR);
        ApplySearchText();
    });
    connect(bar->mnuShowLabels, &QAction::triggered, bar, &SearchGridBar::applyShowLabels);
    connect(bar->btnNext, &QToolButton::clicked, this, &TOrvelDBGrid::SearchNext);
    connect(bar->btnPrevious, &QToolButton::clicked, this, &TOrvelDBGrid::SearchPrevious);
    connect(bar->btnClose, &QToolButton::clicked, this, &TOrvelDBGrid::CloseSearchBar);
}

void TOrvelDBGrid::DataSetChanging()
{
    CloseSearchBar();
    uninstallFilter();
}

bool TOrvelDBGrid::FilterMode() const { return m_bar->mnuFilter->isChecked(); }

void TOrvelDBGrid::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    if (key == Qt::Key_F3 && m_useF3Search)
        ShowSearchBar();
    else if (key == Qt::Key_Escape && m_barShown)
        CloseSearchBar();
    if (OnKeyDown) {
        OnKeyDown(*this, key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
    }
    TMyJvDBGrid::keyPressEvent(event);
}

void TOrvelDBGrid::resizeEvent(QResizeEvent* event)
{
    TMyJvDBGrid::resizeEvent(event);
    if (m_barShown && !m_barInLayout)
        placeSearchBar(false);
    if (OnResize)
        OnResize(*this);
}

void TOrvelDBGrid::ShowSearchBar()
{
    if (m_barShown)
        return;
    m_barShown = true;
    placeSearchBar(true);
    m_bar->show();
    m_bar->raise();
    fillFieldList();
    installFilter();
    m_bar->edtSearch->setFocus();
}

// In a box layout the bar goes into the layout right after the grid (the layout gives it its
// room: a grid of fixed height gives up the bar's height). Placed by hand, the bar sits one
// pixel below the grid, which gives up that room, or over the bottom strip of a grid docked
// left or right.
void TOrvelDBGrid::placeSearchBar(bool opening)
{
    QWidget* parent = parentWidget();
    if (!parent) {
        // A grid on its own: the bar covers its bottom strip.
        m_bar->setGeometry(0, height() - SearchGridBar::kHeight, width(), SearchGridBar::kHeight);
        return;
    }
    const int room = SearchGridBar::kHeight + 1;
    auto* box = qobject_cast<QBoxLayout*>(parent->layout());
    if (opening && box && box->indexOf(this) >= 0) {
        m_bar->setParent(parent);
        box->insertWidget(box->indexOf(this) + 1, m_bar);
        m_barInLayout = true;
        if ((Align() == TAlign::alTop || Align() == TAlign::alBottom) && minimumHeight() == maximumHeight()) {
            setFixedHeight(height() - room);
            m_shrunk = room;
        }
        return;
    }
    if (opening)
        m_bar->setParent(parent);
    m_barInLayout = false;
    const QRect g = geometry();
    if (Align() == TAlign::alLeft || Align() == TAlign::alRight) {
        m_bar->setGeometry(g.x(), g.bottom() + 1 - SearchGridBar::kHeight, g.width(), SearchGridBar::kHeight);
        return;
    }
    if (opening) {
        m_shrunk = room;
        resize(g.width(), g.height() - room); // re-places the bar through resizeEvent
    }
    m_bar->setGeometry(x(), y() + height() + 1, width(), SearchGridBar::kHeight);
}

void TOrvelDBGrid::CloseSearchBar()
{
    if (!m_barShown)
        return;
    m_barShown = false;
    m_bar->hide();
    if (m_barInLayout) {
        if (auto* box = qobject_cast<QBoxLayout*>(parentWidget()->layout()))
            box->removeWidget(m_bar);
    }
    m_bar->setParent(this);
    m_bar->hide();
    if (m_shrunk) {
        if (m_barInLayout)
            setFixedHeight(height() + m_shrunk);
        else
            resize(width(), height() + m_shrunk);
        m_shrunk = 0;
    }
    m_barInLayout = false;
    m_cache.clear();
    setFocus();
    if (DataSet())
        DataSet()->SetFiltered(false);
}

void TOrvelDBGrid::fillFieldList()
{
    QSignalBlocker block(m_bar->cbbFeilds);
    m_bar->cbbFeilds->clear();
    m_bar->cbbFeilds->addItem(kAllFields, -1);
    for (int i = 0; i < ColumnCount(); ++i)
        if (Columns(i)->Visible())
            m_bar->cbbFeilds->addItem(Columns(i)->TitleCaption(), i);
    m_bar->cbbFeilds->setCurrentIndex(0);
    m_chosenColumn = -1;
}

void TOrvelDBGrid::installFilter()
{
    if (m_filterDataSet && m_filterDataSet != DataSet())
        uninstallFilter();
    if (!DataSet())
        return;
    m_filterDataSet = DataSet();
    DataSet()->OnFilterRecord = [this](TDataSet&) { return filterRecord(); };
    // Any change of the data or of the fields outdates the cached texts. A move of the current
    // record does not: filter passes move it themselves, so a text rule that reads it gives no
    // stable text in a filter anyway.
    for (auto signal : { &TDataSet::DataChanged, &TDataSet::AfterClose })
        connect(DataSet(), signal, this, &TOrvelDBGrid::dropCachedTexts, Qt::UniqueConnection);
}

void TOrvelDBGrid::dropCachedTexts()
{
    if (!m_ownPass)
        m_cache.clear();
}

void TOrvelDBGrid::uninstallFilter()
{
    if (!m_filterDataSet)
        return;
    for (auto signal : { &TDataSet::DataChanged, &TDataSet::AfterClose })
        disconnect(m_filterDataSet, signal, this, &TOrvelDBGrid::dropCachedTexts);
    m_filterDataSet->SetFiltered(false);
    m_filterDataSet->OnFilterRecord = nullptr;
    m_cache.clear();
    m_filterDataSet = nullptr;
}

bool TOrvelDBGrid::searchTextEmpty() const { return m_bar->edtSearch->text().trimmed().isEmpty(); }

void TOrvelDBGrid::handOptions()
{
    m_match.SetCaseSensitive(!m_bar->mnuCaseSensitive->isChecked());
    m_match.SetSearchNumAsText(m_bar->mnuSearchNumText->isChecked());
    m_match.SetMatchType(m_bar->mnuAndOp->isChecked() ? MatchType::mtAND : MatchType::mtOR);
}

void TOrvelDBGrid::ApplySearchText(bool search)
{
    m_match.SetSearchKey(m_bar->edtSearch->text());
    m_keyValid = m_match.Errors == 0;
    if (!m_keyValid) {
        m_bar->setInvalid(true);
        return;
    }
    m_bar->setInvalid(false);
    // The options reach the matcher in both modes, so that a click on one takes effect at once.
    handOptions();
    TDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active())
        return;
    if (!FilterMode()) {
        dataSet->SetFiltered(false);
        if (search && !searchTextEmpty())
            searchFromFirst();
        return;
    }
    installFilter();
    refilter();
}

// A filter pass of the search text: cells are read through the text cache while the dataset is
// not being edited.
void TOrvelDBGrid::refilter()
{
    TDataSet* dataSet = DataSet();
    std::vector<TField*> fields;
    m_cacheColumns.clear();
    for (int i = 0; i < ColumnCount(); ++i) {
        if (TField* field = ColumnField(i); field && Columns(i)->Visible()) {
            fields.push_back(field);
            m_cacheColumns.push_back(i);
        }
    }
    m_cache.begin(fields);
    m_cacheOn = dataSet->State() == TDataSetState::dsBrowse;
    {
        const QScopedValueRollback ownPass(m_ownPass, true);
        if (dataSet->Filtered())
            dataSet->Refilter();
        else
            dataSet->SetFiltered(true);
    }
    m_match.IsMatch(QString()); // the last tested text pointed into the cache
}

// The current record (or the one a RecordScope shows) matches in the chosen column, or in any
// visible column with the all-fields entry.
bool TOrvelDBGrid::rowMatches()
{
    const int chosen = m_chosenColumn;
    const auto test = [this](int column) {
        const TField* field = ColumnField(column);
        if (!field)
            return false;
        QString text;
        try {
            text = field->DisplayText();
        } catch (const Exception&) {
            // a value its type cannot read shows as an empty cell
        }
        return m_match.IsMatch(text);
    };
    if (chosen >= 0)
        return chosen < ColumnCount() && test(chosen);
    for (int i = 0; i < ColumnCount(); ++i)
        if (Columns(i)->Visible() && test(i))
            return true;
    return false;
}

bool TOrvelDBGrid::filterRecord()
{
    if (searchTextEmpty())
        return true;
    if (!m_keyValid) {
        m_bar->setInvalid(true);
        return true;
    }
    bool cached = false;
    bool match = m_ownPass && m_cacheOn ? cachedRowMatches(DataSet()->CurrentRow(), &cached) : false;
    if (!cached)
        match = rowMatches();
    if (m_match.Errors > 0) {
        m_bar->setInvalid(true);
        return true;
    }
    return match;
}

bool TOrvelDBGrid::cachedRowMatches(int row, bool* cached)
{
    *cached = m_cache.row(row, m_cachedTexts);
    if (!*cached)
        return false;
    const auto test = [this](size_t slot) {
        const QStringView text = m_cachedTexts[slot];
        return m_match.IsMatch(QString::fromRawData(text.data(), text.size()));
    };
    for (size_t slot = 0; slot < m_cacheColumns.size(); ++slot) {
        if (m_chosenColumn < 0 || m_cacheColumns[slot] == m_chosenColumn) {
            if (test(slot))
                return true;
            if (m_chosenColumn >= 0)
                return false;
        }
    }
    return false;
}

// The first matching record from `from` to `to` (record numbers, both included), 0 for none.
int TOrvelDBGrid::walk(int from, int to, int step)
{
    TDataSet* dataSet = DataSet();
    for (int recNo = from; step > 0 ? recNo <= to : recNo >= to; recNo += step) {
        const TDataSet::RecordScope record(*dataSet, recNo);
        if (record.valid() && rowMatches())
            return recNo;
    }
    return 0;
}

void TOrvelDBGrid::searchFromFirst()
{
    TDataSet* dataSet = DataSet();
    handOptions();
    BeginUpdate();
    const int found = walk(1, dataSet->RecordCount(), 1);
    if (found)
        dataSet->SetRecNo(found);
    m_bar->setInvalid(found == 0);
    EndUpdate();
}

bool TOrvelDBGrid::searchStep(bool forward)
{
    if (!m_bar->mnuAutoSearch->isChecked())
        ApplySearchText(false);
    TDataSet* dataSet = DataSet();
    // An expression the matcher rejects, or none at all, leaves the row where it is.
    if (!m_keyValid || searchTextEmpty() || !dataSet || !dataSet->Active() || dataSet->IsEmpty())
        return false;
    const int remembered = dataSet->RecNo();
    const int count = dataSet->RecordCount();
    const bool wrap = m_bar->mnuSearchWarp->isChecked();
    BeginUpdate();
    int found = forward ? walk(remembered + 1, count, 1) : walk(remembered - 1, 1, -1);
    if (!found && wrap)
        found = forward ? walk(1, remembered, 1) : walk(count, remembered, -1);
    if (found)
        dataSet->SetRecNo(found);
    m_bar->setInvalid(found == 0);
    EndUpdate();
    return found != 0;
}

bool TOrvelDBGrid::SearchNext() { return searchStep(true); }

bool TOrvelDBGrid::SearchPrevious() { return searchStep(false); }

bool TOrvelDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: while the bar is destroyed its line edit still sends events here, and the
    // bar is no longer a SearchGridBar to read the edit from.
    if (event->type() != QEvent::KeyPress || watched != m_bar->edtSearch)
        return TMyJvDBGrid::eventFilter(watched, event);
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = keyEvent->modifiers() & ~Qt::KeypadModifier;
    if (keyEvent->key() == Qt::Key_Escape) {
        CloseSearchBar();
        return true;
    }
    if (!isEnter(keyEvent->key()))
        return false;
    if (mods == Qt::NoModifier) {
        SearchNext();
    } else if (mods == Qt::ShiftModifier) {
        SearchPrevious();
    } else if (mods == Qt::ControlModifier) {
        (FilterMode() ? m_bar->mnuSearchGrid : m_bar->mnuFilter)->setChecked(true);
        ApplySearchText();
    } else {
        return false;
    }
    m_bar->edtSearch->selectAll();
    return true;
}
