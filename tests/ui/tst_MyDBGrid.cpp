// The suite's data grid driven by real key events: Enter, clipboard keys, copy from the row
// above, the record-search dialog, and the settings the window gives its grids.

#include "GridFixture.h"
#include "TestSupport.h"
#include "ui/EditInsideHelp.h"
#include "ui/Unit_Grid_Find.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QHeaderView>
#include <QLineEdit>

// Drives TMyDBGrid through GridFixture with QTest key and mouse events; each data-driven test has
// a matching _data slot.
class TestMyDBGrid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void enterWalk_data();
    void enterWalk();
    void enterInReadOnlyGrid();
    void enterInCellEditorCommitsAndMoves();
    void gridFollowsDataSetBothWays();
    void downOnLastRowAppendsOnlyWithAutoAppend();
    void ctrlDeleteFollowsCanDelete();
    void paste_data();
    void paste();
    void copyPutsFieldTextOnClipboard();
    void copyFromRowAbove_data();
    void copyFromRowAbove();
    void findDialogWalk();
    void findDialogOnePerProcess();
    void windowSettingsShow();
    void columnChooserKeepsOneColumn();
};

// Runs after each test. The search dialog outlives its grid through the global Form_DBGrid_Find
// pointer, so deleting it here lets every test start without one.
void TestMyDBGrid::cleanup()
{
    if (Form_DBGrid_Find)
        delete Form_DBGrid_Find.data();
}

// Each row gives a start cell, presses Enter once, and expects a cell and a record count. Example
// "last editable to next row": from row 1, column 3 (Printer, the last editable one, since
// Database is hidden), Enter moves to row 2, column 1, skipping read-only column 0.
void TestMyDBGrid::enterWalk_data()
{
    QTest::addColumn<bool>("autoAppend");
    QTest::addColumn<int>("rowEnder"); // column whose TagFloat is 999, -1 for none
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("startColumn");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("records");
    // Columns: 0 "#" read-only, 1 Source, 2 Description, 3 Printer, 4 Database hidden.
    QTest::newRow("read-only # to the next editable") << false << -1 << 0 << 0 << 0 << 1 << 4;
    QTest::newRow("editable to editable") << false << -1 << 1 << 1 << 1 << 2 << 4;
    QTest::newRow("last editable to next row") << false << -1 << 1 << 3 << 2 << 1 << 4;
    QTest::newRow("last cell of last row stays") << false << -1 << 3 << 3 << 3 << 1 << 4;
    QTest::newRow("last row appends with AutoAppend") << true << -1 << 3 << 3 << 4 << 1 << 5;
    // With TagFloat 999 on column 2, Enter there goes to the next row's column 1 instead of column
    // 3.
    QTest::newRow("999 ends the row") << false << 2 << 0 << 2 << 1 << 1 << 4;
}

void TestMyDBGrid::enterWalk()
{
    QFETCH(bool, autoAppend);
    QFETCH(int, rowEnder);
    QFETCH(int, startRow);
    QFETCH(int, startColumn);
    GridFixture f;
    f.grid->SetAutoAppend(autoAppend);
    // The marker is set before the cursor is placed, and only when rowEnder is 0 or more.
    if (rowEnder >= 0)
        f.grid->Columns(rowEnder)->TagFloat = 999;
    f.select(startRow, startColumn);
    f.key(Qt::Key_Return);
    QTEST(f.row(), "row");
    QTEST(f.grid->SelectedIndex(), "column");
    // The count is checked against both the table and the grid's model, so an appended row must
    // appear in both.
    QTEST(f.table->RecordCount(), "records");
    QTEST(f.grid->model()->rowCount(), "records");
    // The view's current index must follow both the table cursor and the selected column.
    QCOMPARE(f.grid->currentIndex().row(), f.row());
    QCOMPARE(f.grid->currentIndex().column(), f.grid->SelectedIndex());
}

// In the read-only grid, one Enter from column 0 of the last row lands on column 3. A second Enter
// neither leaves the row nor appends, although AutoAppend is on.
void TestMyDBGrid::enterInReadOnlyGrid()
{
    GridFixture f({ QStringLiteral("a"), QStringLiteral("b") }, GridFixture::KitchenOrders);
    f.grid->SetAutoAppend(true);
    f.select(1, 0);
    f.key(Qt::Key_Return);
    QCOMPARE(f.row(), 1);
    QCOMPARE(f.grid->SelectedIndex(), 3); // the last shown column; the hidden one cannot be selected
    f.key(Qt::Key_Return);
    QCOMPARE(f.row(), 1);
    QCOMPARE(f.table->RecordCount(), 2);
}

// F2 opens the cell editor, and QTRY waits for the QLineEdit to appear. Return inside the editor
// stores the text in the field and moves to the next column of the same row.
void TestMyDBGrid::enterInCellEditorCommitsAndMoves()
{
    GridFixture f;
    f.select(0, 2);
    f.key(Qt::Key_F2);
    QTRY_VERIFY(f.grid->findChild<QLineEdit*>());
    QLineEdit* editor = f.grid->findChild<QLineEdit*>();
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("edited"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(f.comment(), QStringLiteral("edited"));
    QCOMPARE(f.grid->SelectedIndex(), 3);
    QCOMPARE(f.row(), 0);
}

// Checks the link in both directions: moving the table moves the grid's current index, and keys
// and clicks on the grid move the table cursor.
void TestMyDBGrid::gridFollowsDataSetBothWays()
{
    GridFixture f;
    f.table->Last();
    QCOMPARE(f.grid->currentIndex().row(), 3);
    f.grid->SetSelectedIndex(2);
    f.key(Qt::Key_Up);
    QCOMPARE(f.row(), 2);
    QCOMPARE(f.comment(), QStringLiteral("gamma"));
    const QRect cell = f.grid->visualRect(f.grid->model()->index(0, 2));
    QTest::mouseClick(f.grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(f.row(), 0);
    // Leaving a row posts its pending edit.
    f.table->Edit();
    f.table->FieldByName(QStringLiteral("pr_pr_comment"))->SetAsString(QStringLiteral("changed"));
    f.key(Qt::Key_Down);
    QCOMPARE(f.table->State(), TDataSetState::dsBrowse);
    QCOMPARE(f.row(), 1);
    f.table->First();
    QCOMPARE(f.comment(), QStringLiteral("changed"));
}

// On the last row, Down does nothing until AutoAppend is on. Then it appends a fifth record, left
// in insert state, and the view moves to row 4.
void TestMyDBGrid::downOnLastRowAppendsOnlyWithAutoAppend()
{
    GridFixture f;
    f.select(3, 2);
    f.key(Qt::Key_Down);
    QCOMPARE(f.table->RecordCount(), 4);
    QCOMPARE(f.row(), 3);
    f.grid->SetAutoAppend(true);
    f.key(Qt::Key_Down);
    QCOMPARE(f.table->RecordCount(), 5);
    QCOMPARE(f.table->State(), TDataSetState::dsInsert);
    QCOMPARE(f.grid->currentIndex().row(), 4);
}

// The ReportJobs kind turns deleting off, so the first Ctrl+Delete neither deletes nor asks. After
// SetCanDelete, each Ctrl+Delete asks first: the scripted No keeps four records, and Yes deletes
// beta, leaving the cursor on gamma.
void TestMyDBGrid::ctrlDeleteFollowsCanDelete()
{
    // Declared before the fixture, so it is installed for the grid's whole life and removed after
    // it.
    TestSupport::ScriptedPresenter presenter;
    GridFixture f;
    f.select(1, 2);
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.table->RecordCount(), 4);
    QVERIFY(presenter.requests.isEmpty());
    f.grid->SetCanDelete(true);
    presenter.answers = { MessageDialog::No, MessageDialog::Yes };
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.table->RecordCount(), 4);
    f.key(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(f.table->RecordCount(), 3);
    QCOMPARE(presenter.requests.size(), 2);
    QCOMPARE(f.comment(), QStringLiteral("gamma"));
    QCOMPARE(f.grid->model()->rowCount(), 3);
}

// A paste needs an editable cell in an editable grid; column 0 is read-only.
void TestMyDBGrid::paste_data()
{
    QTest::addColumn<bool>("readOnlyGrid");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("editable cell") << false << 2 << true;
    QTest::newRow("read-only column") << false << 0 << false;
    QTest::newRow("read-only grid") << true << 2 << false;
}

void TestMyDBGrid::paste()
{
    QFETCH(bool, readOnlyGrid);
    QFETCH(int, column);
    QFETCH(bool, pasted);
    GridFixture f;
    f.grid->SetReadOnly(readOnlyGrid);
    f.select(1, column);
    const QString before = f.grid->model()->index(1, column).data().toString();
    QGuiApplication::clipboard()->setText(QStringLiteral("777"));
    f.key(Qt::Key_V, Qt::ControlModifier);
    // A paste leaves the table in edit state without posting; a refused paste leaves it browsing
    // with the cell text unchanged.
    QCOMPARE(f.table->State(), pasted ? TDataSetState::dsEdit : TDataSetState::dsBrowse);
    QCOMPARE(f.grid->model()->index(1, column).data().toString(), pasted ? QStringLiteral("777") : before);
    QCOMPARE(f.row(), 1);
}

// OnGetText replaces the id's display with its record number, showing that Ctrl+C copies the
// field's display text: row 2 is record 3, so "3" rather than 102.
void TestMyDBGrid::copyPutsFieldTextOnClipboard()
{
    GridFixture f;
    f.table->FieldByName(QStringLiteral("pr_pr_id"))->OnGetText = [](TField& sender, QString& text, bool) {
        text = QString::number(sender.DataSet()->RecNo());
    };
    QGuiApplication::clipboard()->clear();
    f.select(2, 0);
    f.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("3"));
    f.select(2, 3);
    f.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("P 3"));
}

// Ctrl+D copies the same column from the row above. On the first row or a read-only column nothing
// changes; on row 2 the comment becomes beta and the table stays in edit until posted.
void TestMyDBGrid::copyFromRowAbove_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("comments"); // of all rows afterwards
    QTest::addColumn<bool>("editing");
    QTest::newRow("first row") << 0 << 2 << "alpha beta gamma delta" << false;
    QTest::newRow("third row") << 2 << 2 << "alpha beta beta delta" << true;
    QTest::newRow("read-only column") << 2 << 0 << "alpha beta gamma delta" << false;
}

void TestMyDBGrid::copyFromRowAbove()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(bool, editing);
    GridFixture f;
    f.select(row, column);
    f.key(Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(f.row(), row);
    QCOMPARE(f.table->State() == TDataSetState::dsEdit, editing);
    QCOMPARE(f.grid->model()->index(row, 2).data().toString(), f.comment());
    f.table->Post();
    QStringList comments;
    // Reads back all records after posting, so the copied value must really be stored; the
    // comments are joined with spaces for the comparison.
    for (f.table->First(); !f.table->Eof(); f.table->Next())
        comments << f.comment();
    QTEST(comments.join(u' '), "comments");
}

// Ctrl+Shift+F opens a modeless search dialog, kept in Form_DBGrid_Find, for the selected
// Description column.
void TestMyDBGrid::findDialogWalk()
{
    GridFixture f({ QStringLiteral("Kitchen"), QStringLiteral("bar"), QStringLiteral("KITCHEN 2"),
                    QStringLiteral("back kitchen"), QStringLiteral("office") });
    f.select(0, 2);
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(Form_DBGrid_Find);
    TForm_DBGrid_Find* dialog = Form_DBGrid_Find;
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Search Record"));
    QCOMPARE(dialog->edt_id->HelpText(), QStringLiteral("Description"));
    QCOMPARE(dialog->FField, QStringLiteral("pr_pr_comment"));

    // Each Enter goes on from the current row, ignoring case; past the end it stops on row 1.
    QTest::keyClicks(dialog->edt_id, QStringLiteral("kitchen"));
    QList<int> rows;
    // Matching is by substring regardless of case. Starting on row 0 (Kitchen), the Enters land on
    // rows 2 and 3, wrap past the end to row 0, then reach row 2 again.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(dialog->edt_id, Qt::Key_Return);
        rows << f.row();
    }
    QCOMPARE(rows, QList<int>({ 2, 3, 0, 2 }));
    QCOMPARE(f.grid->currentIndex().row(), 2);

    // An empty text matches nothing: the walk ends on the first row.
    dialog->edt_id->clear();
    QTest::keyClick(dialog->edt_id, Qt::Key_Return);
    QCOMPARE(f.row(), 0);
    // Whether the cursor starts on row 0 or row 3, an empty search ends on row 0.
    f.select(3, 2);
    QTest::keyClick(dialog->edt_id, Qt::Key_Return);
    QCOMPARE(f.row(), 0);
}

void TestMyDBGrid::findDialogOnePerProcess()
{
    {
        // With no rows there is nothing to search, so no dialog opens.
        GridFixture empty(QStringList {});
        empty.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!Form_DBGrid_Find);
    }
    GridFixture f;
    f.select(0, 2);
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QPointer<TForm_DBGrid_Find> first = Form_DBGrid_Find;
    QVERIFY(first);
    // While it is open it keeps serving the field it was opened for.
    f.select(0, 3);
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(Form_DBGrid_Find.data(), first.data());
    QCOMPARE(first->FField, QStringLiteral("pr_pr_comment"));
    // Closing deletes the dialog, which QTRY waits for through the QPointer, and the global
    // pointer clears with it. The next Ctrl+Shift+F then opens a new dialog for the Printer column
    // selected meanwhile.
    first->close();
    QTRY_VERIFY(!first);
    QVERIFY(!Form_DBGrid_Find);
    f.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(Form_DBGrid_Find);
    QCOMPARE(Form_DBGrid_Find->FField, QStringLiteral("pr_pr_printer"));
    QCOMPARE(Form_DBGrid_Find->edt_id->HelpText(), QStringLiteral("Printer"));
    // A re-opened dataset has new fields; the dialog finds its field again by name.
    f.table->Close();
    f.fill({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
    Form_DBGrid_Find->edt_id->setText(QStringLiteral("P 3"));
    QTest::keyClick(Form_DBGrid_Find->edt_id, Qt::Key_Return);
    QCOMPARE(f.row(), 2);
}

// Applies the settings the window gives its grids and checks they show. These cover row and title
// heights, no indicator column until dgIndicator is added, widths from AddColumn, and the hidden
// Database column.
void TestMyDBGrid::windowSettingsShow()
{
    GridFixture f;
    TMyDBGrid* grid = f.grid;
    grid->SetOptions(dgEditing | dgTitles | dgColumnResize | dgColLines);
    grid->SetAlternateRowColor(QColor(247, 247, 247));
    grid->SetRowsHeight(22);
    grid->SetTitleRowHeight(20);
    grid->SetFixedColor(QColor(233, 233, 233));
    QApplication::processEvents();
    QCOMPARE(grid->rowHeight(1), 22);
    QCOMPARE(grid->horizontalHeader()->height(), 20);
    QVERIFY(!grid->verticalHeader()->isVisible());
    QCOMPARE(grid->columnWidth(2), 200);
    QVERIFY(grid->isColumnHidden(4));
    // Away from the selection, the second data row has the alternate colour, the first white.
    grid->clearFocus();
    f.select(3, 0);
    const QImage image = grid->viewport()->grab().toImage();
    const int x = grid->columnViewportPosition(2) + 150;
    QCOMPARE(QColor(image.pixel(x, grid->rowViewportPosition(0) + 5)), QColor(Qt::white));
    QCOMPARE(QColor(image.pixel(x, grid->rowViewportPosition(1) + 5)), QColor(247, 247, 247));
    grid->SetOptions(grid->Options() | dgIndicator);
    QVERIFY(grid->verticalHeader()->isVisibleTo(grid));
}

// The column chooser is modal, so its part runs from a timer that fires inside the dialog's own
// event loop. Unchecking all five boxes and pressing OK is refused with one message, and the
// dialog stays open. Checking boxes 2 and 4 and pressing OK again leaves only Description and
// Database visible.
void TestMyDBGrid::columnChooserKeepsOneColumn()
{
    TestSupport::ScriptedPresenter presenter;
    GridFixture f;
    QString caption;
    bool refused = false;
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 5);
        for (QCheckBox* box : boxes)
            box->setChecked(false);
        QPushButton* ok = dialog->findChild<QPushButton*>();
        QCOMPARE(ok->text(), QStringLiteral("&OK"));
        ok->click();
        // Read straight after the first click, visibility shows whether the dialog refused to
        // close.
        refused = dialog->isVisible();
        boxes[2]->setChecked(true);
        boxes[4]->setChecked(true);
        ok->click();
    });
    // Returns only once the timer callback's second OK has closed the dialog.
    f.grid->ShowSelectColumnsDialog();
    QCOMPARE(caption, QStringLiteral("Select columns"));
    QVERIFY(refused);
    QCOMPARE(presenter.requests.size(), 1);
    QCOMPARE(presenter.requests[0].text, QStringLiteral("At least one column must be visible!"));
    QList<bool> visible;
    for (int i = 0; i < f.grid->ColumnCount(); ++i)
        visible << !f.grid->isColumnHidden(i);
    QCOMPARE(visible, QList<bool>({ false, false, true, false, true }));
}

QTEST_MAIN(TestMyDBGrid)
#include "tst_MyDBGrid.moc"
