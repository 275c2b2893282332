// The grid's F3 search bar: opening and closing, its controls, search and filter mode, Next and
// Previous with and without wrap, invalid expressions, and where the bar is placed.

#include "GridFixture.h"
#include "ui/SearchGridBar.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

// The Base colour the search edit is expected to take after a failed search or an unusable
// expression. A good expression brings back the default QPalette Base.
const QColor kInvalid(255, 128, 128);

// Reads the Base role of the search edit's palette, which is how these tests see whether the bar
// succeeded or failed.
QColor editColor(const TOrvelDBGrid* grid)
{
    return grid->pnlSearchGrid()->edtSearch->palette().color(QPalette::Base);
}

// Lists column 2 of each row the grid's model currently shows, top to bottom, so under a filter
// only accepted rows appear. The fixture's row strings come back in this column.
QStringList comments(GridFixture& f)
{
    QStringList result;
    for (int i = 0; i < f.grid->model()->rowCount(); ++i)
        result << f.grid->model()->index(i, 2).data().toString();
    return result;
}

// Puts a whole expression into the search edit at once (typed key by key, every prefix would
// search on its own).
void type(SearchGridBar* bar, const QString& text)
{
    // setText replaces the whole text, so each call starts a fresh expression, and an empty
    // QString clears the edit.
    bar->edtSearch->setText(text);
}

} // namespace

// Each test builds its own GridFixture. The only shared state is the static SearchGridBar::Texts,
// which barControls restores after changing it.
class TestOrvelDBGrid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void f3OpensAndEscCloses();
    void barControls();
    void searchModeMovesToFirstMatch();
    void invalidExpressionKeepsRow_data();
    void invalidExpressionKeepsRow();
    void nextAndPrevious_data();
    void nextAndPrevious();
    void filterMode();
    void optionsTakeEffectInFilterMode();
    void filterSeesEditedRows();
    void fieldListNarrowsToOneColumn();
    void placement_data();
    void placement();
    void destroyedGridLeavesNoFilter();
    void anotherDataSetTakesNoFilterAlong();
};

// F3 opens the bar only after SetUseF3Search(true), but the owner's OnKeyDown sees F3 either way.
void TestOrvelDBGrid::f3OpensAndEscCloses()
{
    GridFixture f;
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    int ownerKeys = 0;
    // Counts the F3 and Escape keys that reach the owner's handler; each bool adds 0 or 1.
    f.grid->OnKeyDown = [&](TOrvelDBGrid&, int& key, Qt::KeyboardModifiers) {
        ownerKeys += key == Qt::Key_F3 || key == Qt::Key_Escape;
    };
    f.grid->SetUseF3Search(false);
    f.key(Qt::Key_F3);
    QVERIFY(!bar->isVisible());
    QCOMPARE(ownerKeys, 1);

    f.grid->SetUseF3Search(true);
    f.key(Qt::Key_F3);
    QVERIFY(bar->isVisible());
    QCOMPARE(ownerKeys, 2);
    QTRY_VERIFY(bar->edtSearch->hasFocus());
    // Opening installs an OnFilterRecord handler on the table but leaves Filtered off, since the
    // bar starts in search mode.
    QVERIFY(f.table->OnFilterRecord);
    QVERIFY(!f.table->Filtered());
    QStringList items;
    for (int i = 0; i < bar->cbbFeilds->count(); ++i)
        items << bar->cbbFeilds->itemText(i);
    // The field list is one fixed first entry, which searches all fields, followed by the grid's
    // column titles in column order. The first entry starts selected.
    QCOMPARE(items, QStringList({ QStringLiteral("\u0643\u0644 \u0627\u0644\u062d\u0642\u0648\u0644"),
                                  QStringLiteral("#"), QStringLiteral("Source"), QStringLiteral("Description"),
                                  QStringLiteral("Printer") }));
    QCOMPARE(bar->cbbFeilds->currentIndex(), 0);

    // Esc in the edit closes, and Esc in the grid closes; both switch filtering off.
    f.table->SetFiltered(true);
    QTest::keyClick(bar->edtSearch, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(!f.table->Filtered());
    QVERIFY(f.grid->hasFocus());
    f.key(Qt::Key_F3);
    f.table->SetFiltered(true);
    f.grid->setFocus();
    f.key(Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QVERIFY(!f.table->Filtered());
    // Four keys reached OnKeyDown: F3 with search off, F3 with search on, the F3 that reopened the
    // bar, and Esc in the grid. The Esc clicked on the edit was handled by the bar alone.
    QCOMPARE(ownerKeys, 4);
}

// Checks the bar's pixel layout in a 700 wide window: fixed sizes for buttons, combo and labels,
// controls packed edge to edge, and the edit taking the rest.
void TestOrvelDBGrid::barControls()
{
    GridFixture f;
    f.window->resize(700, 300);
    f.key(Qt::Key_F3);
    QApplication::processEvents();
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    QCOMPARE(bar->height(), 29);
    QCOMPARE(bar->btnMore->size(), QSize(23, 21));
    QCOMPARE(bar->btnClose->size(), QSize(23, 21));
    QCOMPARE(bar->btnNext->size(), QSize(23, 21)); // labels off: narrow buttons without text
    QCOMPARE(bar->cbbFeilds->width(), 92);
    QCOMPARE(bar->lblSearchIn->width(), 35);
    QCOMPARE(bar->lblSearch->width(), 55);
    QCOMPARE(bar->lblSearch->text(), QStringLiteral(" "));
    QCOMPARE(bar->btnMore->x(), 3);
    QCOMPARE(bar->btnClose->geometry().right(), bar->width() - 4);
    const QList<QWidget*> order { bar->btnMore, bar->btnPrevious, bar->btnNext, bar->cbbFeilds,
                                  bar->lblSearchIn, bar->edtSearch, bar->lblSearch, bar->btnClose };
    // Each control must start one pixel after the previous control's right edge, so there are no
    // gaps. The fixed widths plus a 3 pixel margin on each side add up to 280, so a bar 700 wide
    // would leave 420 for the edit.
    for (int i = 1; i < order.size(); ++i)
        QCOMPARE(order[i]->x(), order[i - 1]->geometry().right() + 1);
    // The edit takes the remaining width.
    QCOMPARE(bar->edtSearch->width(), bar->width() - 6 - 23 - 23 - 23 - 92 - 35 - 55 - 23);

    // Texts is static and shared by every bar. Showing labels widens btnNext to 60 and gives it
    // the configured text, and the assignment after the checks restores the default texts for
    // later tests.
    SearchGridBar::Texts.Next = QStringLiteral("Next");
    bar->mnuShowLabels->trigger();
    QCOMPARE(bar->btnNext->width(), 60);
    QCOMPARE(bar->btnNext->text(), QStringLiteral("Next"));
    SearchGridBar::Texts = TOrvelSearchTexts();

    // The default options are search mode with mnuCaseSensitive, mnuAutoSearch and mnuSearchWarp
    // checked, and mnuSearchNumText and mnuAndOp unchecked. mnuFilter and mnuHelp are hidden
    // actions.
    QVERIFY(bar->mnuSearchGrid->isChecked());
    QVERIFY(!bar->mnuFilter->isVisible());
    QVERIFY(!bar->mnuHelp->isVisible());
    QVERIFY(bar->mnuCaseSensitive->isChecked() && bar->mnuAutoSearch->isChecked() && bar->mnuSearchWarp->isChecked());
    QVERIFY(!bar->mnuSearchNumText->isChecked() && !bar->mnuAndOp->isChecked());

    QTest::mouseClick(bar->btnClose, Qt::LeftButton);
    QVERIFY(!bar->isVisible());
}

// Typing searches as soon as the text changes. From row 3, "bar" lands on row 1, although row 2
// also matches while case is ignored.
void TestOrvelDBGrid::searchModeMovesToFirstMatch()
{
    GridFixture f({ QStringLiteral("Kitchen"), QStringLiteral("bar"), QStringLiteral("BAR 2"), QStringLiteral("office") });
    f.select(3, 2);
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    type(bar, QStringLiteral("bar"));
    // f.row() is the dataset's current record and currentIndex is the grid's; both must follow the
    // match.
    QCOMPARE(f.row(), 1);
    QCOMPARE(f.grid->currentIndex().row(), 1);
    QCOMPARE(editColor(f.grid), QPalette().color(QPalette::Base));
    QVERIFY(!f.table->Filtered());
    // Unchecked, mnuCaseSensitive makes matching respect case.
    bar->mnuCaseSensitive->trigger();
    type(bar, QStringLiteral("BAR"));
    QCOMPARE(f.row(), 2);
    // "none" matches nothing, so the edit turns kInvalid and the current row stays at 2.
    type(bar, QStringLiteral("none"));
    QCOMPARE(editColor(f.grid), kInvalid);
    QCOMPARE(f.row(), 2);
    // A number matches the "#" column's value 101.
    type(bar, QStringLiteral("101"));
    QCOMPARE(f.row(), 1);
}

// Two invalid expressions are each tried in search and in filter mode. "a!!b" fails while it is
// tokenized, and "5..x" fails only when it is matched against a text.
void TestOrvelDBGrid::invalidExpressionKeepsRow_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("filterMode");
    QTest::newRow("operator pair, search") << QStringLiteral("a!!b") << false;
    QTest::newRow("open range, search") << QStringLiteral("5..x") << false;
    QTest::newRow("operator pair, filter") << QStringLiteral("a!!b") << true;
    QTest::newRow("open range, filter") << QStringLiteral("5..x") << true;
}

void TestOrvelDBGrid::invalidExpressionKeepsRow()
{
    QFETCH(QString, expression);
    QFETCH(bool, filterMode);
    GridFixture f;
    f.select(2, 2);
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    // Ctrl+Return in the edit toggles between search mode and filter mode.
    if (filterMode)
        QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(f.grid->FilterMode(), filterMode);
    type(bar, expression);
    QCOMPARE(editColor(f.grid), kInvalid);
    QCOMPARE(f.row(), 2);
    QCOMPARE(f.table->RecordCount(), 4); // the filter accepts every row
    // Return asks for the next match, and with the same expression it fails the same way.
    QTest::keyClick(bar->edtSearch, Qt::Key_Return);
    QCOMPARE(f.row(), 2);
    QCOMPARE(editColor(f.grid), kInvalid);
    // A valid expression brings back the default colour in either mode.
    type(bar, QStringLiteral("gamma"));
    QCOMPARE(editColor(f.grid), QPalette().color(QPalette::Base));
}

// Columns are the wrap option, the start row, the direction (Return is forward, Shift+Return is
// backward), the expected row, and whether the edit shows failure.
void TestOrvelDBGrid::nextAndPrevious_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("failed");
    // Matches of "kit" in rows 1 and 3 of: office, kit A, bar, kit B, desk.
    QTest::newRow("next forward") << true << 1 << true << 3 << false;
    QTest::newRow("next wraps to the only match above") << true << 4 << true << 1 << false;
    // With wrap off there is no match below row 4, so the row stays put and the edit is marked
    // failed.
    QTest::newRow("next without wrap stays") << false << 4 << true << 4 << true;
    // Next skips the current row even when it matches. From row 3 the only other match, row 1, is
    // reached by wrapping.
    QTest::newRow("next wraps onto the current row") << true << 3 << true << 1 << false;
    QTest::newRow("previous backward") << true << 4 << false << 3 << false;
    QTest::newRow("previous wraps") << true << 0 << false << 3 << false;
    QTest::newRow("previous without wrap stays") << false << 0 << false << 0 << true;
}

void TestOrvelDBGrid::nextAndPrevious()
{
    QFETCH(bool, wrap);
    QFETCH(int, start);
    QFETCH(bool, forward);
    GridFixture f({ QStringLiteral("office"), QStringLiteral("kit A"), QStringLiteral("bar"),
                    QStringLiteral("kit B"), QStringLiteral("desk") });
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    bar->mnuAutoSearch->setChecked(false);
    if (!wrap)
        bar->mnuSearchWarp->setChecked(false);
    type(bar, QStringLiteral("kit"));
    QCOMPARE(f.row(), 0); // auto search off: typing searches nothing
    // The start row is chosen after typing, so Return searches from it.
    f.select(start, 2);
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, forward ? Qt::NoModifier : Qt::ShiftModifier);
    QTEST(f.row(), "row");
    QTEST(editColor(f.grid) == kInvalid, "failed");
    // After a search the whole expression is selected, so the next keystroke replaces it.
    QCOMPARE(bar->edtSearch->selectedText(), QStringLiteral("kit"));
}

// In filter mode the rows follow the text, the field list and the options. Next walks only the
// accepted rows, and leaving filter mode shows every row again.
void TestOrvelDBGrid::filterMode()
{
    GridFixture f({ QStringLiteral("kit A"), QStringLiteral("bar"), QStringLiteral("kit B"), QStringLiteral("desk") });
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(bar->mnuFilter->isChecked());
    QVERIFY(!bar->mnuSearchGrid->isChecked());
    // Filtered goes on at once, before any text is typed.
    QVERIFY(f.table->Filtered());
    type(bar, QStringLiteral("kit"));
    QCOMPARE(comments(f), QStringList({ QStringLiteral("kit A"), QStringLiteral("kit B") }));
    QCOMPARE(f.table->RecordCount(), 2);
    // Next walks the filtered rows.
    QTest::keyClick(bar->edtSearch, Qt::Key_Return);
    // Next moves to the second accepted row.
    QCOMPARE(f.comment(), QStringLiteral("kit B"));
    // A negated word over all fields holds for some other column of every row.
    type(bar, QStringLiteral("!kit"));
    QCOMPARE(f.table->RecordCount(), 4);
    // Narrowing to Description refilters at once, keeping only rows whose description lacks "kit".
    bar->cbbFeilds->setCurrentIndex(bar->cbbFeilds->findText(QStringLiteral("Description")));
    QCOMPARE(comments(f), QStringList({ QStringLiteral("bar"), QStringLiteral("desk") }));
    type(bar, QStringLiteral("  "));
    QCOMPARE(f.table->RecordCount(), 4);
    // Back to search mode: the dataset shows every row again.
    type(bar, QStringLiteral("desk"));
    QCOMPARE(f.table->RecordCount(), 1);
    // Ctrl+Return back to search mode shows all rows again and keeps the found row current.
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(bar->mnuSearchGrid->isChecked());
    QCOMPARE(f.table->RecordCount(), 4);
    QCOMPARE(f.comment(), QStringLiteral("desk"));
    // Closing the bar switches filtering off.
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    // Back in filter mode, the "desk" still in the edit applies again, leaving one row.
    QCOMPARE(f.grid->model()->rowCount(), 1);
    QTest::keyClick(bar->edtSearch, Qt::Key_Escape);
    QCOMPARE(f.grid->model()->rowCount(), 4);
}

// Changing an option refilters at once, without retyping the expression.
void TestOrvelDBGrid::optionsTakeEffectInFilterMode()
{
    GridFixture f({ QStringLiteral("Kit"), QStringLiteral("kit"), QStringLiteral("kitchen kit"), QStringLiteral("bar") });
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    type(bar, QStringLiteral("Kit"));
    // With case ignored, "Kit" matches "Kit", "kit" and "kitchen kit".
    QCOMPARE(f.table->RecordCount(), 3);
    bar->mnuCaseSensitive->trigger();
    QCOMPARE(comments(f), QStringList({ QStringLiteral("Kit") }));
    bar->mnuCaseSensitive->trigger();
    // A comma joins terms. Under the default OR either "kit" or "chen" is enough, giving three
    // rows; AND leaves only the row that has both.
    type(bar, QStringLiteral("kit,chen"));
    QCOMPARE(f.table->RecordCount(), 3);
    bar->mnuAndOp->trigger();
    QCOMPARE(comments(f), QStringList({ QStringLiteral("kitchen kit") }));
}

// The filter reads the values the dataset holds at the moment it runs, posted or not.
void TestOrvelDBGrid::filterSeesEditedRows()
{
    GridFixture f({ QStringLiteral("kit A"), QStringLiteral("bar"), QStringLiteral("kit B"), QStringLiteral("desk") });
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    QTest::keyClick(bar->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    type(bar, QStringLiteral("kit"));
    QCOMPARE(f.table->RecordCount(), 2);
    // An empty expression accepts every row, so row 0 can be selected.
    type(bar, QString());
    // Focus goes to the grid so that Ctrl+V pastes into the cell instead of the edit.
    f.grid->setFocus();
    f.select(0, 2);
    // A pasted, not yet posted value is searched too.
    QGuiApplication::clipboard()->setText(QStringLiteral("desk 2"));
    f.key(Qt::Key_V, Qt::ControlModifier);
    type(bar, QStringLiteral("desk"));
    // Row 0 now holds the unposted "desk 2" and matches alongside the original "desk".
    QCOMPARE(comments(f), QStringList({ QStringLiteral("desk 2"), QStringLiteral("desk") }));
    f.table->Post();
    type(bar, QStringLiteral("kit"));
    // After posting, row 0 no longer reads "kit A", so "kit B" is the only match left.
    QCOMPARE(comments(f), QStringList({ QStringLiteral("kit B") }));
    // A change made behind the grid's back, posted, counts as well.
    type(bar, QString());
    f.table->Last();
    f.table->Edit();
    f.table->FieldByName(QStringLiteral("pr_pr_comment"))->SetAsString(QStringLiteral("kit D"));
    f.table->Post();
    type(bar, QStringLiteral("kit"));
    // The refilter picks up the value posted through the dataset's own Edit and Post.
    QCOMPARE(comments(f), QStringList({ QStringLiteral("kit B"), QStringLiteral("kit D") }));
}

// Changing the field list reruns the search on the new column, keeps focus in the edit, and
// reselects the text.
void TestOrvelDBGrid::fieldListNarrowsToOneColumn()
{
    GridFixture f({ QStringLiteral("kit"), QStringLiteral("bar"), QStringLiteral("pan") });
    f.key(Qt::Key_F3);
    SearchGridBar* bar = f.grid->pnlSearchGrid();
    f.select(1, 2);
    type(bar, QStringLiteral("p"));
    QCOMPARE(f.row(), 0); // all fields: the printer "P 1" of the first row
    bar->cbbFeilds->setCurrentIndex(bar->cbbFeilds->findText(QStringLiteral("Description")));
    // Only "pan" has a "p" in Description, so the search moves to row 2.
    QCOMPARE(f.row(), 2);
    QCOMPARE(bar->edtSearch->selectedText(), QStringLiteral("p"));
    QVERIFY(bar->edtSearch->hasFocus());
}

// align is a TAlign stored as int, inLayout keeps the grid in the window's layout, and fixedHeight
// pins the grid under a stretching widget.
void TestOrvelDBGrid::placement_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<bool>("inLayout");
    QTest::addColumn<bool>("fixedHeight");
    QTest::newRow("client, layout") << int(TAlign::alClient) << true << false;
    QTest::newRow("bottom, layout, fixed height") << int(TAlign::alBottom) << true << true;
    QTest::newRow("none") << int(TAlign::alNone) << false << false;
    QTest::newRow("left") << int(TAlign::alLeft) << false << false;
}

void TestOrvelDBGrid::placement()
{
    QFETCH(int, align);
    QFETCH(bool, inLayout);
    QFETCH(bool, fixedHeight);
    GridFixture f;
    TMyDBGrid* grid = f.grid;
    grid->SetAlign(TAlign(align));
    // The inserted widget has stretch 1 and the grid a fixed height, so the spare height of the
    // 500 tall window goes to the widget. The grid can then make room for the bar only by
    // shrinking.
    if (fixedHeight) {
        // As the executed list under the stretching pending list.
        grid->setFixedHeight(246);
        auto* box = static_cast<QVBoxLayout*>(f.window->layout());
        box->insertWidget(0, new QWidget(f.window.get()), 1);
        f.window->resize(600, 500);
    }
    if (!inLayout) {
        // Outside the layout the grid is placed by hand, and nothing else resizes it.
        f.window->layout()->removeWidget(grid);
        grid->setGeometry(10, 10, 400, 200);
    }
    QApplication::processEvents();
    QRect before = grid->geometry();
    f.key(Qt::Key_F3);
    QApplication::processEvents();
    SearchGridBar* bar = grid->pnlSearchGrid();
    // While shown, the bar is a child of the window rather than of the grid. After Esc it is the
    // grid's child again.
    QCOMPARE(bar->parentWidget(), f.window.get());
    const QRect g = grid->geometry();
    // With alLeft the grid keeps its geometry and the bar covers its bottom 29 pixels, following
    // any resize. At 300 by 150, the bar sits 121 below the grid's top and is 300 wide.
    if (TAlign(align) == TAlign::alLeft) {
        QCOMPARE(g, before);
        QCOMPARE(bar->geometry(), QRect(g.x(), g.bottom() + 1 - 29, g.width(), 29));
        grid->resize(300, 150);
        QCOMPARE(bar->geometry(), QRect(g.x(), g.y() + 150 - 29, 300, 29));
        // The resize changed the grid, so the geometry Esc must restore is taken again.
        before = grid->geometry();
    } else {
        // Every other alignment puts the bar just below the grid, within 8 pixels, with the same x
        // and width.
        QCOMPARE(bar->x(), g.x());
        QCOMPARE(bar->width(), g.width());
        QVERIFY(bar->y() > g.bottom());
        QVERIFY(bar->y() <= g.bottom() + 8);
        // Where the layout gives no extra height, the grid shrinks by 30: the bar's 29 plus one.
        if (!inLayout || fixedHeight)
            QCOMPARE(g.height(), before.height() - 30);
    }
    f.key(Qt::Key_Escape);
    QApplication::processEvents();
    // Esc gives the grid back exactly its earlier geometry.
    QCOMPARE(grid->geometry(), before);
    QCOMPARE(bar->parentWidget(), grid);
}

// Deleting a grid that is filtering must remove the bar from the window and the handler from the
// table.
void TestOrvelDBGrid::destroyedGridLeavesNoFilter()
{
    TVirtualTable* table;
    std::unique_ptr<QWidget> window;
    {
        GridFixture f;
        f.key(Qt::Key_F3);
        QTest::keyClick(f.grid->pnlSearchGrid()->edtSearch, Qt::Key_Return, Qt::ControlModifier);
        type(f.grid->pnlSearchGrid(), QStringLiteral("alpha"));
        QCOMPARE(f.table->RecordCount(), 1);
        table = f.table;
        // Unparenting the table and moving the window out of the fixture keep both alive after the
        // grid is gone.
        table->setParent(nullptr);
        window = std::move(f.window);
        delete f.grid;
        // The bar had been moved to the window while shown, so this shows it was deleted along
        // with the grid.
        QVERIFY(!window->findChild<SearchGridBar*>());
    }
    QVERIFY(!table->OnFilterRecord);
    // With the handler gone, refiltering accepts all four records again.
    table->Refilter();
    QCOMPARE(table->RecordCount(), 4);
    delete table;
}

// Switching the grid to another dataset hides the bar and unhooks the filter from the old table.
void TestOrvelDBGrid::anotherDataSetTakesNoFilterAlong()
{
    GridFixture f;
    f.key(Qt::Key_F3);
    QTest::keyClick(f.grid->pnlSearchGrid()->edtSearch, Qt::Key_Return, Qt::ControlModifier);
    type(f.grid->pnlSearchGrid(), QStringLiteral("alpha"));
    QCOMPARE(f.table->RecordCount(), 1);
    TVirtualTable other;
    other.AddField(QStringLiteral("pr_pr_comment"), TFieldType::ftString, 10);
    other.Open();
    f.grid->SetDataSet(&other);
    QVERIFY(!f.grid->pnlSearchGrid()->isVisible());
    QVERIFY(!f.table->OnFilterRecord);
    QCOMPARE(f.table->RecordCount(), 4);
    // other is declared after the fixture and so is destroyed before it. Clearing the dataset
    // leaves the grid no pointer to it.
    f.grid->SetDataSet(nullptr);
}

QTEST_MAIN(TestOrvelDBGrid)
#include "tst_OrvelDBGrid.moc"
