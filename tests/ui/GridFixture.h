/*
 * Builds a shown window holding one data grid bound to a memory table of five fields, so UI tests
 * can drive it with real key events. The constructor adds the fields, fills the rows through
 * fill() and adds one grid column per field, with the id read-only and the database column hidden
 * and read-only. Only after that does it bind the data set, with the Kind choosing the editing
 * rules. select() and row() convert between the grid's 0-based rows and the table's 1-based record
 * numbers. key() sends key clicks to the grid.
 */
#pragma once

#include "db/VirtualTable.h"
#include "ui/MyDBGrid.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

// A window with one grid over a memory table of print jobs: id, source, comment, printer
// and a hidden database column; row i holds id 100 + i, source i % 2, printer "P i+1".
struct GridFixture
{
    // ReportJobs stays editable but neither appends nor deletes; KitchenOrders makes the whole
    // grid read-only.
    enum Kind { ReportJobs, KitchenOrders };

    explicit GridFixture(const QStringList& comments = { QStringLiteral("alpha"), QStringLiteral("beta"),
                                                         QStringLiteral("gamma"), QStringLiteral("delta") },
                         Kind kind = ReportJobs)
        : window(std::make_unique<QWidget>())
        , table(new TVirtualTable(window.get()))
    {
        table->AddField(QStringLiteral("pr_pr_id"), TFieldType::ftInteger);
        table->AddField(QStringLiteral("pr_pr_source_type"), TFieldType::ftInteger);
        table->AddField(QStringLiteral("pr_pr_comment"), TFieldType::ftString, 100);
        table->AddField(QStringLiteral("pr_pr_printer"), TFieldType::ftString, 100);
        table->AddField(QStringLiteral("pr_pr_db_name"), TFieldType::ftString, 100);
        // Rows exist before the grid is bound at SetDataSet below.
        fill(comments);

        auto* layout = new QVBoxLayout(window.get());
        grid = new TMyDBGrid(window.get());
        grid->SetAlign(TAlign::alClient);
        layout->addWidget(grid);
        grid->AddColumn(QStringLiteral("pr_pr_id"), QStringLiteral("#"), 40)->SetReadOnly(true);
        grid->AddColumn(QStringLiteral("pr_pr_source_type"), QStringLiteral("Source"), 80);
        grid->AddColumn(QStringLiteral("pr_pr_comment"), QStringLiteral("Description"), 200);
        grid->AddColumn(QStringLiteral("pr_pr_printer"), QStringLiteral("Printer"), 120);
        TColumn* db = grid->AddColumn(QStringLiteral("pr_pr_db_name"), QStringLiteral("Database"));
        db->SetVisible(false);
        db->SetReadOnly(true);
        if (kind == ReportJobs) {
            grid->SetAutoAppend(false);
            grid->SetCanDelete(false);
        } else {
            grid->SetReadOnly(true);
        }
        grid->SetDataSet(table);
        window->resize(600, 300);
        // Showing, focusing and processing pending events let the grid lay itself out and take key
        // clicks before a test starts.
        window->show();
        grid->setFocus();
        QApplication::processEvents();
    }

    // Opens the table (again: a memory table loses its rows when closed), one row per comment.
    void fill(const QStringList& comments)
    {
        table->Open();
        for (int i = 0; i < comments.size(); ++i) {
            table->Append();
            // Field positions follow the AddField order: 0 id, 1 source, 2 comment, 3 printer, 4
            // database. For example the third comment (i = 2) gets id 102, source 0 and printer "P
            // 3".
            table->Fields(0)->SetValue(100 + i);
            table->Fields(1)->SetValue(i % 2);
            table->Fields(2)->SetAsString(comments.at(i));
            table->Fields(3)->SetAsString(QStringLiteral("P %1").arg(i + 1));
            table->Fields(4)->SetAsString(QStringLiteral("db"));
            table->Post();
        }
        // Leaves the cursor on the first record, or on none when comments is empty.
        table->First();
    }

    // Puts the cursor on a cell: row and column from 0.
    void select(int row, int column)
    {
        // RecNo counts from 1, so row 0 is record 1.
        table->SetRecNo(row + 1);
        grid->SetSelectedIndex(column);
    }
    int row() const { return table->RecNo() - 1; }
    QString comment() const { return table->FieldByName(QStringLiteral("pr_pr_comment"))->AsString(); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(grid, key, modifiers);
    }

    // Declared first: the table and the grid are children of the window and are deleted along with
    // it.
    std::unique_ptr<QWidget> window;
    TVirtualTable* table;
    TMyDBGrid* grid;
};
