// Filter mode of the grid's search bar over a 100,000-row job list: time from setting the search
// text to the view showing the filtered rows, painted. Median of runs, offscreen window.

#include "db/VirtualTable.h"
#include "ui/MyDBGrid.h"
#include "ui/SearchGridBar.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The row count of the job list. Every filter pass scans all of these rows.
constexpr int kRows = 100'000;
// Nine runs, so the median is the fifth-fastest time (index 4 after sorting).
constexpr int kRuns = 9;

// Defines seven fields, opens the table and appends kRows rows whose values come from a fixed
// seed, so the same data is filtered every time the bench runs.
void fill(TVirtualTable& table)
{
    table.AddField(QStringLiteral("pr_pr_id"), TFieldType::ftInteger);
    table.AddField(QStringLiteral("pr_pr_date"), TFieldType::ftDate);
    table.AddField(QStringLiteral("pr_pr_time"), TFieldType::ftTime);
    table.AddField(QStringLiteral("pr_pr_source_type"), TFieldType::ftInteger);
    table.AddField(QStringLiteral("pr_pr_comment"), TFieldType::ftString, 200);
    table.AddField(QStringLiteral("pr_pr_user_name"), TFieldType::ftString, 50);
    table.AddField(QStringLiteral("pr_pr_printer"), TFieldType::ftString, 100);
    table.Open();
    const QStringList printers = { QStringLiteral("Kitchen printer"), QStringLiteral("Bar"),
                                   QStringLiteral("Receipt"), QStringLiteral("Invoice A4") };
    const QStringList users = { QStringLiteral("admin"), QStringLiteral("\u0645\u062d\u0645\u062f"),
                                QStringLiteral("cashier 2") };
    std::mt19937 rng(11);
    for (int i = 0; i < kRows; ++i) {
        table.Append();
        table.Fields(0)->SetValue(i + 1);
        // Dates are spread over 340 days from a fixed start, so date expressions match only part
        // of the rows.
        table.Fields(1)->SetValue(QDate(2026, 1, 1).addDays(int(rng() % 340)));
        table.Fields(2)->SetValue(QTime(int(rng() % 24), int(rng() % 60)));
        table.Fields(3)->SetValue(int(rng() % 3));
        // Descriptions combine two numbers, invoice 0 to 89999 and table 0 to 39, giving word and
        // number expressions something to hit.
        table.Fields(4)->SetAsString(QStringLiteral("invoice %1 table %2").arg(rng() % 90000).arg(rng() % 40));
        table.Fields(5)->SetAsString(users[int(rng() % users.size())]);
        table.Fields(6)->SetAsString(printers[int(rng() % printers.size())]);
        table.Post();
    }
    // Appending leaves the cursor on the last row, so First moves it back before the grid is
    // attached.
    table.First();
    // The window's rules: "#" counts rows, dates and times in the suite's formats, source names.
    table.Fields(0)->OnGetText = [](TField& sender, QString& text, bool) {
        text = QString::number(sender.DataSet()->RecNo());
    };
    table.Fields(1)->DisplayFormat = QStringLiteral("yyyy-MM-dd");
    table.Fields(2)->DisplayFormat = QStringLiteral("HH:NN");
    // Source value 2 shows empty text; since values are rng() % 3, about a third of the rows have
    // a blank Source cell.
    table.Fields(3)->OnGetText = [](TField& sender, QString& text, bool) {
        const int v = sender.AsInteger();
        text = v == 0 ? QStringLiteral("Invoices") : v == 1 ? QStringLiteral("Customized Items") : QString();
    };
}

// Takes the vector by copy, sorts it and returns the element at size / 2; for 9 runs that is index
// 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen is set only when the caller has not chosen a platform, so the bench can also run
    // in a visible window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    TVirtualTable table;
    fill(table);
    auto* grid = new TMyDBGrid(&window);
    grid->SetAlign(TAlign::alClient);
    layout->addWidget(grid);
    // Each entry gives the field, column title and width for AddColumn. The widths add up to 880,
    // inside the 931-pixel window.
    const struct
    {
        const char* field;
        const char* title;
        int width;
    } columns[] = { { "pr_pr_id", "#", 40 }, { "pr_pr_date", "Date", 80 }, { "pr_pr_time", "Time", 80 },
                    { "pr_pr_source_type", "Source", 140 }, { "pr_pr_comment", "Description", 320 },
                    { "pr_pr_user_name", "User", 100 }, { "pr_pr_printer", "Printer", 120 } };
    for (const auto& c : columns)
        grid->AddColumn(QString::fromLatin1(c.field), QString::fromLatin1(c.title), c.width);
    grid->SetAlternateRowColor(QColor(247, 247, 247));
    grid->SetRowsHeight(22);
    grid->SetTitleRowHeight(20);
    grid->SetDataSet(&table);
    window.resize(931, 589);
    window.show();
    // Lets the first show and layout finish before anything is measured.
    QApplication::processEvents();

    grid->ShowSearchBar();
    SearchGridBar* bar = grid->pnlSearchGrid();
    // Checking the filter action puts the bar in filter mode; the following processEvents applies
    // that before timing begins.
    bar->mnuFilter->setChecked(true);
    QApplication::processEvents();

    std::printf("Filter mode over %d rows, 7 columns, median of %d runs (search text set -> rows painted)\n",
                kRows, kRuns);
    QStringList expressions = { QStringLiteral("kitchen"), QStringLiteral("table 7"),
                                QStringLiteral("2026-03"), QStringLiteral("100..200"),
                                QStringLiteral("!bar,admin"), QStringLiteral("zzz-no-match") };
    // The ONLY environment variable replaces the list with the single expression it holds.
    if (qEnvironmentVariableIsSet("ONLY"))
        expressions = { qEnvironmentVariable("ONLY") };
    // Warm: the search text changes over unchanged data, as when typing (cell texts cached).
    // Cold: a row changed since the last pass, so every cell is formatted again.
    const auto timed = [&](const QString& expression) {
        const auto begin = std::chrono::steady_clock::now();
        bar->edtSearch->setText(expression);
        QApplication::processEvents();
        grid->viewport()->repaint();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    };
    for (const QString& expression : expressions) {
        std::vector<double> warm;
        std::vector<double> cold;
        for (int r = 0; r < kRuns; ++r) {
            bar->edtSearch->setText(QString()); // all rows again, outside the timing
            QApplication::processEvents();
            warm.push_back(timed(expression));
            bar->edtSearch->setText(QString());
            // Each run edits a different row (2 to 10) and posts it, so every cold pass follows a
            // fresh change of the data.
            table.SetRecNo(2 + r);
            table.Edit();
            table.Fields(5)->SetAsString(QStringLiteral("user %1").arg(r));
            table.Post();
            QApplication::processEvents();
            cold.push_back(timed(expression));
        }
        // The rows-shown count is the model's row count after that expression's last cold run.
        std::printf("  %-16s warm median %6.1f ms (max %6.1f)   cold median %6.1f ms (max %6.1f)  %6d rows shown\n",
                    qPrintable(expression), median(warm), *std::max_element(warm.begin(), warm.end()),
                    median(cold), *std::max_element(cold.begin(), cold.end()), grid->model()->rowCount());
    }
    // Measures going back to all rows from the filtered "kitchen" state; only the clearing is
    // timed.
    std::vector<double> clearMs;
    for (int r = 0; r < kRuns; ++r) {
        bar->edtSearch->setText(QStringLiteral("kitchen"));
        QApplication::processEvents();
        const auto begin = std::chrono::steady_clock::now();
        bar->edtSearch->setText(QString());
        QApplication::processEvents();
        grid->viewport()->repaint();
        clearMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    std::printf("  %-16s warm median %6.1f ms  %6d rows shown\n", "(cleared)", median(clearMs),
                grid->model()->rowCount());
    return 0;
}
