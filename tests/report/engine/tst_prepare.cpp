/*
 * Exercises report preparation end to end. Most slots load a template, either a fixture file or
 * inline XML, bind in-memory tables or callback datasets, and call prepareReport. They then check
 * the prepared pages: where objects sit, what they say and how they look, or the text and pixels
 * of the PDF and images rendered from them. The helpers in the anonymous namespace build the row
 * data and the roll-paper Ticket. Two slots drive BandSplitter and TableDataSet directly, without
 * preparing a report. Each Table is declared before the Report that holds a pointer to its
 * dataset, so the Table is destroyed after the Report.
 */
#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "report/engine/Report.h"
#include "report/engine/layout/BandStructure.h"
#include "report/engine/layout/TextLayout.h"
#include "report/engine/render/PagePainter.h"
#include "util/Error.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <numeric>

using namespace ReportEngine;
using EngineTest::Table;

namespace {

// Page units are pixels at 96 dpi, so one millimetre is 96 / 25.4 ≈ 3.78 units; a 100 mm page is
// about 377.95 units wide.
constexpr double kMm = 96.0 / 25.4;

// 30 items in three groups: A (1..10), B (11..20), C (21..30); QTY is the item's number.
QList<QVariantList> items()
{
    // Item 1 gets (1 - 1) / 10 = 0, so group 'A'. Item 11 gets 10 / 10 = 1, so 'B'. Item 30 gets
    // 29 / 10 = 2, so 'C'.
    QList<QVariantList> rows;
    for (int i = 1; i <= 30; ++i)
        rows.append({QString(QChar(u'A' + (i - 1) / 10)), QStringLiteral("item %1").arg(i), i});
    return rows;
}

// Builds rows of (item_count, item_name). The count is the line number; odd lines get the Arabic
// dish name and even lines the Latin one, so two lines give one of each script.
QList<QVariantList> ticketLines(int count)
{
    QList<QVariantList> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({i, i % 2 ? QStringLiteral("شاورما دجاج") : QStringLiteral("Falafel plate")});
    return rows;
}

// Roll-paper fixture: two tables shaped like the ones roll.fr3 reads, and a silent Report that has
// loaded that template and registered both datasets. The members are constructed in declaration
// order, so both tables exist before the Report and outlive it.
struct Ticket
{
    explicit Ticket(int lineCount)
        : header(QStringLiteral("frxdb_Temp_Table"), {"in_list_table_name", "in_list_waiter"},
                 {{QStringLiteral("T12"), QStringLiteral("Sami")}})
        , lines(QStringLiteral("frxdb_vtbl_inv_det_order_"), {"item_count", "item_name"},
                ticketLines(lineCount))
    {
        // Silent mode keeps preparation errors from going to a presenter;
        // failuresMakePreparationAnswerFalse shows that a non-silent report raises one request per
        // failure.
        report.engineOptions.silentMode = true;
        // A template that does not load leaves every Ticket-based test meaningless, so the whole
        // run aborts with the engine's message.
        if (!report.loadFromFile(EngineTest::fixture(QStringLiteral("roll.fr3"))))
            qFatal("roll.fr3: %s", qPrintable(report.lastError()));
        // The header dataset is known by its component name, the lines by their user name.
        header.dataSet.userName.clear();
        header.dataSet.componentName = QStringLiteral("frxdb_Temp_Table");
        report.addDataSet(&header.dataSet);
        report.addDataSet(&lines.dataSet);
    }
    // Field order matters: the Report holds pointers to both datasets and is declared last, so it
    // is destroyed before them.
    Table header;
    Table lines;
    Report report;
};

} // namespace

// Each private slot is one QtTest case. A slot ending in _data supplies the rows that QFETCH reads
// in the slot of the same name.
class TestPrepare : public QObject
{
    Q_OBJECT

private slots:
    void breaksPagesWithHeadersFootersAndGroups();
    void stretchesAndShifts();
    void rollPaperGrowsWithItsLines_data();
    void rollPaperGrowsWithItsLines();
    void printsArabicRightToLeft();
    void hostEventsAndVariables();
    void failuresMakePreparationAnswerFalse();
    void keepsAMasterRowWithItsDetails();
    void keepsAGroupTogether();
    void keepsTheFooterWithTheLastRow_data();
    void keepsTheFooterWithTheLastRow();
    void laysOutBandColumns();
    void printsSubreportsInPlace();
    void readsUserDataSets();
    void writesPdfAndPng();
    void tableDataSetOffersOnlyAliasedFields();
    void showsHtmlTagsAsFormatting();
    void paintsBarcodes_data();
    void paintsBarcodes();
    void laysDotMatrixPagesOnTheirCharacterGrid();
    void footerSkipsADataBandThatNeverPrints();
    void mirrorsMarginsAndFramesPages();
    void keepsEachAggregateApart_data();
    void keepsEachAggregateApart();
    void comparesMixedValuesForMinAndMax_data();
    void comparesMixedValuesForMinAndMax();
    void cutsABandIntoParts_data();
    void cutsABandIntoParts();
    void splitsBandsAcrossPages_data();
    void splitsBandsAcrossPages();
};

// Uses list.fr3 with 30 items in three groups. The pages must repeat the title, column header and
// page footer. The groups, their totals and the report footer must come out once each, in order,
// and nothing may run past the content area.
void TestPrepare::breaksPagesWithHeadersFootersAndGroups()
{
    Table table(QStringLiteral("Items"), {"GRP", "NAME", "QTY"}, items());
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY2(report.loadFromFile(EngineTest::fixture(QStringLiteral("list.fr3"))), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& pages = report.preparedReport().pages;
    const int total = int(pages.size());
    QVERIFY(total >= 3);

    // The title is expected at 10 mm, and the column header one 20 px band lower.
    const double top = 10 * kMm;
    // The 20 px PageNo footer is expected to sit flush against the bottom of a content area that
    // ends 90 mm down the page.
    const double contentBottom = 90 * kMm - 20;
    QStringList rows;
    for (int p = 0; p < total; ++p) {
        const PreparedPage& page = pages[size_t(p)];
        QCOMPARE(page.width, 100 * kMm);
        // Page header first, then the reprinted column header.
        QCOMPARE(page.find(QStringLiteral("Title")).value(0)->rect.top(), top);
        QCOMPARE(page.find(QStringLiteral("Columns")).value(0)->rect.top(), top + 20);
        const auto footer = page.find(QStringLiteral("PageNo"));
        QCOMPARE(footer.size(), 1);
        // "Page N of M" needs the final page count, so the expected text uses the total taken
        // after preparation.
        QCOMPARE(footer[0]->text, QStringLiteral("Page %1 of %2").arg(p + 1).arg(total));
        QCOMPARE(footer[0]->rect.top(), contentBottom);
        for (const PreparedObject& o : page.objects) {
            // The footer itself starts at contentBottom; every other object must end at or above
            // it, within a rounding tolerance of 0.01.
            if (o.name() != QLatin1String("PageNo"))
                QVERIFY2(o.rect.bottom() <= contentBottom + 0.01, qPrintable(o.name()));
        }
        rows += EngineTest::texts(page, QStringLiteral("ItemName"));
    }
    // Every row once, in order; Line restarts in each group.
    QCOMPARE(rows.size(), 30);
    // Line restarts with each group: item 11 is the first row of group B, so it shows "1.", and
    // item 30 is the tenth row of C, so it shows "10.".
    QCOMPARE(rows[0], QStringLiteral("1. item 1"));
    QCOMPARE(rows[10], QStringLiteral("1. item 11"));
    QCOMPARE(rows[29], QStringLiteral("10. item 30"));

    QStringList groups, sums;
    for (const PreparedPage& page : pages) {
        groups += EngineTest::texts(page, QStringLiteral("GroupName"));
        sums += EngineTest::texts(page, QStringLiteral("GroupTotal"));
    }
    QCOMPARE(groups, QStringList({"Group A", "Group B", "Group C"}));
    // The group header's own fill and frame lie behind its memo, and share one look.
    const auto backgrounds = pages[0].find(QStringLiteral("GroupHeader1"));
    QVERIFY(!backgrounds.isEmpty());
    QCOMPARE(backgrounds[0]->look->fill, QColor(0xE9, 0xE9, 0xE9));
    // The background spans the band's width, while the memo is 200 px wide. 302.3622 px is about
    // 80 mm (80 × 3.7795), so the rect is the memo's rect widened on the right by 102.36 px.
    QCOMPARE(backgrounds[0]->rect, pages[0].find(QStringLiteral("GroupName")).at(0)->rect.adjusted(0, 0, 302.3622 - 200, 0));
    // find returns pointers into page.objects, so a lower address means an earlier entry, which is
    // painted first and therefore lies behind.
    QVERIFY(backgrounds[0] < pages[0].find(QStringLiteral("GroupName")).at(0));
    QList<const PreparedObject*> all;
    for (const PreparedPage& page : pages)
        all += page.find(QStringLiteral("GroupHeader1"));
    QCOMPARE(all.size(), 3);
    // The group header on the third page reuses the look object from the first page rather than an
    // equal copy.
    QCOMPARE(all[2]->look, all[0]->look);
    // Group sums: 1 + … + 10 = 55, 11 + … + 20 = 155, 21 + … + 30 = 255. The grand total on the
    // last page is 55 + 155 + 255 = 465.
    QCOMPARE(sums, QStringList({"A sum 55.0", "B sum 155.0", "C sum 255.0"}));
    const PreparedPage& last = pages.back();
    QCOMPARE(EngineTest::texts(last, QStringLiteral("Total")), QStringList {"Total 465 in 30 rows"});
    QCOMPARE(EngineTest::texts(last, QStringLiteral("End")), QStringList {"End of list"});
    // QTY 1 appears as "1.00", so ItemQty formats its number with two decimals.
    QCOMPARE(EngineTest::texts(pages[0], QStringLiteral("ItemQty")).value(0), QStringLiteral("1.00"));

    // Preparing again discards the earlier pages; without clearing, pages are added.
    QVERIFY(report.prepareReport(true));
    QCOMPARE(int(report.preparedReport().pages.size()), total);
    QVERIFY(report.prepareReport(false));
    QCOMPARE(int(report.preparedReport().pages.size()), 2 * total);
}

// In stretch.fr3, the memo Long grows beyond 45 px. Objects beneath it shift down, objects beside
// it stay put, and the band's new bottom moves the rows that follow.
void TestPrepare::stretchesAndShifts()
{
    Report report;
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("stretch.fr3"))));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.at(0);
    const QRectF longMemo = page.find(QStringLiteral("Long")).at(0)->rect;
    const QRectF below = page.find(QStringLiteral("Below")).at(0)->rect;
    const QRectF beside = page.find(QStringLiteral("Beside")).at(0)->rect;
    const QRectF fixed = page.find(QStringLiteral("Fixed")).at(0)->rect;
    QVERIFY2(longMemo.height() > 45, qPrintable(QString::number(longMemo.height())));
    // Below moves so that its top meets the stretched memo's bottom.
    QCOMPARE(below.top(), longMemo.bottom());
    QCOMPARE(fixed.top(), 20.0); // not under the long memo: stays
    // Beside keeps its top but is stretched to the band's grown bottom, which is the bottom of the
    // shifted Below.
    QCOMPARE(beside.bottom(), below.bottom()); // the band's new bottom
    const auto rows = page.find(QStringLiteral("Row"));
    QCOMPARE(rows.size(), 2);
    // The next band's row starts exactly where the grown band now ends.
    QCOMPARE(rows[0]->rect.top(), below.bottom());
    QCOMPARE(rows[1]->text, QStringLiteral("row 2"));
}

void TestPrepare::rollPaperGrowsWithItsLines_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("1 line") << 1;
    QTest::newRow("30 lines") << 30;
    QTest::newRow("no line") << 0;
}

// A roll page is as tall as its content, always on a single page. With 30 lines: 2 mm + 40 + 600 +
// 20 + 2 mm ≈ 675.1 px. With no lines: 60 px + 4 mm ≈ 75.1 px, and no ItemName objects at all.
void TestPrepare::rollPaperGrowsWithItsLines()
{
    QFETCH(int, lines);
    Ticket ticket(lines);
    QVERIFY2(ticket.report.prepareReport(), qPrintable(ticket.report.lastError()));
    const auto& pages = ticket.report.preparedReport().pages;
    QCOMPARE(pages.size(), size_t(1));
    QCOMPARE(pages[0].width, 80 * kMm);
    // Margins, title, the lines and the footer, nothing more.
    QCOMPARE(pages[0].height, 2 * kMm + 40 + lines * 20 + 20 + 2 * kMm);
    QCOMPARE(int(pages[0].find(QStringLiteral("ItemName")).size()), lines);
}

void TestPrepare::printsArabicRightToLeft()
{
    Ticket ticket(2);
    QVERIFY(ticket.report.prepareReport());
    // The rendered PDF is turned back into text to check that both the Arabic header label and the
    // table number from the header row came out.
    const QString text = EngineTest::pdfToText(ticket.report.pdfData());
    QVERIFY2(text.contains(QStringLiteral("طاولة")) && text.contains(QStringLiteral("T12")), qPrintable(text));
    // NFKC folds Arabic presentation forms back to their base letters, so the search matches
    // whichever form the extracted text carries.
    QVERIFY2(text.contains(QString(QStringLiteral("شاورما دجاج")).normalized(QString::NormalizationForm_KC)),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Falafel plate")));

    // Right-aligned Arabic ends at the memo's right edge.
    const PreparedPage& page = ticket.report.preparedReport().pages[0];
    const QRectF memo = page.find(QStringLiteral("ItemName")).at(0)->rect;
    // At 96 dpi one image pixel equals one page unit, so the memo's rect can index the image
    // directly.
    const QImage image = renderPageImage(page, 96);
    int leftmost = image.width(), rightmost = -1;
    // The scan stays 2 px inside the memo vertically and 1 px inside horizontally, keeping any
    // frame line out of the ink count.
    for (int y = int(memo.top()) + 2; y < int(memo.bottom()) - 2; ++y) {
        for (int x = int(memo.left()) + 1; x < int(memo.right()) - 1; ++x) {
            // A gray level below 100 counts as ink; the leftmost and rightmost inked columns give
            // the extent of the drawn text.
            if (qGray(image.pixel(x, y)) < 100) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    }
    QVERIFY(rightmost > 0);
    // Right-aligned text must end within 8 px of the memo's right edge and begin in its right
    // half. A left-aligned run would fail the first check, and a centred one at least one of them.
    QVERIFY2(memo.right() - rightmost < 8, qPrintable(QString::number(memo.right() - rightmost)));
    QVERIFY(leftmost - memo.left() > memo.width() / 2);
}

// Checks the host callbacks on a three-line ticket. onGetValue answers a variable by its name, and
// onBeforePrint changes fills and visibility per object. The report is prepared with a double
// pass.
void TestPrepare::hostEventsAndVariables()
{
    Ticket ticket(3);
    Report& report = ticket.report;
    report.engineOptions.doublePass = true;
    QStringList asked;
    // Every name the engine asks for is recorded, so the test can confirm the lookup for the
    // GUID-named variable really went through this callback.
    report.onGetValue = [&](const QString& name, QVariant& value) {
        asked.append(name);
        if (name == QLatin1String("73A9383B-515A-4BE1-B86A-92967825835A"))
            value = QStringLiteral("Zentaro Grill");
    };
    int beforePrints = 0;
    report.onBeforePrint = [&](ReportObject& object) {
        ++beforePrints;
        // The rule of the driver: a row colour from the data, else the memo's description.
        if (object.name == QLatin1String("ItemName")) {
            // calc evaluates against the current row, so inside onBeforePrint it yields the
            // item_count of the line being printed.
            const qint64 count = report.calc(QStringLiteral("<frxdb_vtbl_inv_det_order_.\"item_count\">")).toInt();
            // The second row turns red. The others take colorFromNumber of the memo's description,
            // which the test expects to be the light gray E9E9E9.
            object.fill = count == 2 ? QColor(Qt::red) : colorFromNumber(object.description.toLongLong());
        }
        // Shows the footer only when the page number equals the total page count, that is, on the
        // last page.
        if (object.name == QLatin1String("PageFooter1"))
            object.visible = report.calc(QStringLiteral("<Page#> = <TotalPages#>")).toBool();
    };
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.at(0);
    QCOMPARE(EngineTest::texts(page, QStringLiteral("Guid")), QStringList {"Zentaro Grill"});
    QVERIFY(asked.contains(QStringLiteral("73A9383B-515A-4BE1-B86A-92967825835A")));
    QCOMPARE(EngineTest::texts(page, QStringLiteral("WaiterMemo")), QStringList {"Sami / Hall 2"});
    const auto rows = page.find(QStringLiteral("ItemName"));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0]->look->fill, QColor(0xE9, 0xE9, 0xE9));
    QCOMPARE(rows[1]->look->fill, QColor(Qt::red));
    QCOMPARE(rows[2]->look->fill, QColor(0xE9, 0xE9, 0xE9));
    // Rows that look the same share one snapshot of their look.
    QCOMPARE(rows[0]->look.get(), rows[2]->look.get());
    // Only a lower bound is checked, so the test does not depend on the exact number of objects
    // the template holds or on how often the double pass visits them.
    QVERIFY(beforePrints >= 3 + 3 * 2 + 2);

    // Once the variables are cleared, the waiter memo prepares to an empty text, so its content
    // comes from the report's variables.
    report.clearVariables();
    QVERIFY(report.prepareReport());
    QCOMPARE(EngineTest::texts(report.preparedReport().pages.at(0), QStringLiteral("WaiterMemo")),
             QStringList {QString()});
}

// A first run succeeds and leaves pages. Each later failure makes prepareReport return false,
// empties the pages and sets lastError. Only in non-silent mode does the failure also go to the
// presenter.
void TestPrepare::failuresMakePreparationAnswerFalse()
{
    // The presenter is created before the Ticket so that it already exists when any request is
    // made during preparation.
    TestSupport::ScriptedPresenter presenter;
    Ticket ticket(3);
    Report& report = ticket.report;
    QVERIFY(report.prepareReport());
    QVERIFY(!report.preparedReport().pages.empty());
    report.onBeforePrint = [](ReportObject& object) {
        if (object.name == QLatin1String("Count"))
            throw ::RangeError(QStringLiteral("colour out of range"));
    };
    // The exception thrown from the callback does not escape prepareReport; its message becomes
    // lastError and the earlier pages are gone.
    QVERIFY(!report.prepareReport());
    QVERIFY(report.preparedReport().pages.empty());
    QCOMPARE(report.lastError(), QStringLiteral("colour out of range"));
    QCOMPARE(presenter.requests.size(), 0);

    report.engineOptions.silentMode = false;
    // Same failure with silent mode off: exactly one request carries the message to the presenter.
    QVERIFY(!report.prepareReport());
    QCOMPARE(presenter.requests.size(), 1);
    QCOMPARE(presenter.requests[0].text, QStringLiteral("colour out of range"));

    // An expression that cannot be computed fails the same way, naming the memo.
    report.engineOptions.silentMode = true;
    // Rewriting the memo's text to an expression that divides by zero makes its evaluation fail;
    // the error is reported prefixed with the memo's name, "Count: ".
    report.onBeforePrint = [](ReportObject& object) {
        if (object.name == QLatin1String("Count"))
            static_cast<MemoObject&>(object).text = QStringLiteral("[1 div 0]");
    };
    QVERIFY(!report.prepareReport());
    QVERIFY2(report.lastError().startsWith(QStringLiteral("Count: ")), qPrintable(report.lastError()));
}

void TestPrepare::keepsAMasterRowWithItsDetails()
{
    // 70 mm hold 13 bands of 20 px: each customer with 4 orders takes 5.
    Table customers(QStringLiteral("Customers"), {"NAME"}, {{"C1"}, {"C2"}, {"C3"}, {"C4"}});
    Table orders(QStringLiteral("Orders"), {"N"}, {{1}, {2}, {3}, {4}});
    Report report;
    report.addDataSet(&customers.dataSet);
    report.addDataSet(&orders.dataSet);
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("keep.fr3"))));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& pages = report.preparedReport().pages;
    QCOMPARE(pages.size(), size_t(2));
    // The first page holds two customers with four orders each: 2 × 5 = 10 lines. A third customer
    // would need 15 bands, more than the 13 that fit.
    QCOMPARE(pages[0].text().split(QLatin1Char('\n')).size(), 10);
    for (const PreparedPage& page : pages) {
        // Every customer on a page has its four orders there, right below it.
        for (const PreparedObject* customer : page.find(QStringLiteral("CustomerName"))) {
            const QString name = customer->text;
            int found = 0;
            for (const PreparedObject* order : page.find(QStringLiteral("OrderNo"))) {
                // Order texts start with their customer's name and a space, which ties each order
                // to its customer.
                if (order->text.startsWith(name + QLatin1Char(' ')))
                    QCOMPARE(order->rect.top(), customer->rect.top() + 20 * ++found);
            }
            QCOMPARE(found, 4);
        }
    }
    QCOMPARE(EngineTest::texts(pages[1], QStringLiteral("CustomerName")), QStringList({"C3", "C4"}));
    // C3 moved whole to the second page and starts at its very top.
    QCOMPARE(pages[1].find(QStringLiteral("CustomerName")).at(0)->rect.top(), 0.0);
}

// With the page header hidden and GroupHeader1 set to keepTogether, no page may split a group. A
// page shows either one whole group (10 rows and its total) or no group and no item rows.
void TestPrepare::keepsAGroupTogether()
{
    // Without the page header a page holds 14 bands: the second group's header would still fit
    // under the first group, its rows not.
    Table table(QStringLiteral("Items"), {"GRP", "NAME", "QTY"}, items());
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("list.fr3"))));
    // Both changes go into the loaded template before preparation, so this test needs no fixture
    // of its own.
    report.reportTemplate().findBand(QStringLiteral("PageHeader1"))->visible = false;
    report.reportTemplate().findBand(QStringLiteral("GroupHeader1"))->keepTogether = true;
    QVERIFY(report.prepareReport());
    int groupsSeen = 0;
    for (const PreparedPage& page : report.preparedReport().pages) {
        const QStringList groups = EngineTest::texts(page, QStringLiteral("GroupName"));
        const QStringList rows = EngineTest::texts(page, QStringLiteral("ItemName"));
        QVERIFY(groups.size() <= 1);
        if (groups.isEmpty()) {
            QVERIFY(rows.isEmpty());
            continue;
        }
        ++groupsSeen;
        QCOMPARE(rows.size(), 10);
        QCOMPARE(EngineTest::texts(page, QStringLiteral("GroupTotal")).size(), 1);
    }
    QCOMPARE(groupsSeen, 3);
}

void TestPrepare::keepsTheFooterWithTheLastRow_data()
{
    QTest::addColumn<bool>("keepFooter");
    QTest::addColumn<QStringList>("secondPage");
    QTest::newRow("footer alone") << false << QStringList {"total"};
    QTest::newRow("footer with the last row") << true << QStringList {"row 13", "total"};
}

// 70 mm is about 264.6 px: 13 rows of 20 px take 260 px, leaving no room for the 20 px footer.
// Without KeepFooter only the total moves to page 2; with it, row 13 goes along with it.
void TestPrepare::keepsTheFooterWithTheLastRow()
{
    // 70 mm hold 13 rows of 20 px: the footer does not fit after them.
    QFETCH(bool, keepFooter);
    QFETCH(QStringList, secondPage);
    // KeepFooter is spliced into the template from the data row; all margins are zero, so content
    // starts at 0 on each page.
    const QByteArray fr3 =
        "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"70\" LeftMargin=\"0\" RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\">"
        "<TfrxMasterData Name=\"M\" Top=\"20\" Height=\"20\" RowCount=\"13\" KeepFooter=\"" + QByteArray(keepFooter ? "True" : "False") + "\">"
        "<TfrxMemoView Name=\"R\" Width=\"200\" Height=\"20\" Text=\"row [Line]\"/></TfrxMasterData>"
        "<TfrxFooter Name=\"F\" Top=\"60\" Height=\"20\"><TfrxMemoView Name=\"T\" Width=\"200\" Height=\"20\" Text=\"total\"/></TfrxFooter>"
        "</TfrxReportPage></TfrxReport>";
    Report report;
    QVERIFY(report.loadFromData(fr3));
    QVERIFY(report.prepareReport());
    const auto& pages = report.preparedReport().pages;
    QCOMPARE(pages.size(), size_t(2));
    QCOMPARE(pages[1].text().split(QLatin1Char('\n')), secondPage);
    // Whatever opens the second page starts at its top, with no page header or margin above it.
    QCOMPARE(pages[1].objects.front().rect.top(), 0.0);
}

// labels.fr3 lays the band out in columns: the expected positions are three columns 125 px apart
// and band rows 30 px tall, filled left to right. The seventh label wraps to the start of a third
// row.
void TestPrepare::laysOutBandColumns()
{
    Table labels(QStringLiteral("Labels"), {"CODE"}, {{"L1"}, {"L2"}, {"L3"}, {"L4"}, {"L5"}, {"L6"}, {"L7"}});
    Report report;
    report.addDataSet(&labels.dataSet);
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("labels.fr3"))));
    QVERIFY(report.prepareReport());
    const auto placed = report.preparedReport().pages.at(0).find(QStringLiteral("Label"));
    QCOMPARE(placed.size(), 7);
    const double xs[] = {0, 125, 250, 0, 125, 250, 0};
    const double ys[] = {0, 0, 0, 30, 30, 30, 60};
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(placed[i]->rect.left(), xs[i]);
        QCOMPARE(placed[i]->rect.top(), ys[i]);
        QCOMPARE(placed[i]->text, QStringLiteral("L%1").arg(i + 1));
    }
}

// The subreport's three rows are placed in the parent band at left 205, one per 20 px from top 20:
// 20, 40, 60. The End band follows at 20 + 3 × 20 = 80.
void TestPrepare::printsSubreportsInPlace()
{
    Table lines(QStringLiteral("Lines"), {"NAME"}, {{"bread"}, {"salt"}, {"olives"}});
    Report report;
    report.addDataSet(&lines.dataSet);
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("subreport.fr3"))));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    QCOMPARE(report.preparedReport().pages.size(), size_t(1));
    const PreparedPage& page = report.preparedReport().pages[0];
    const auto rows = page.find(QStringLiteral("LineName"));
    QCOMPARE(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(rows[i]->rect.left(), 205.0);
        QCOMPARE(rows[i]->rect.top(), 20.0 + 20 * i);
    }
    QCOMPARE(rows[2]->text, QStringLiteral("olives"));
    // What follows the band starts below the subreport's rows.
    QCOMPARE(page.find(QStringLiteral("End")).at(0)->rect.top(), 80.0);
}

// The template names its dataset as owner.component and reads fields by the user name. The
// UserDataSet answers through callbacks over a plain index, so each callback call is visible.
void TestPrepare::readsUserDataSets()
{
    // A template that names its dataset with the owner, as the suite's templates do after
    // rebinding, and reads it by its user name.
    const QByteArray fr3 =
        "<TfrxReport><Datasets><item DataSet=\"Form_Zentaro.frxdbdtst_77\" DataSetName=\"frxdbdtst_77\"/></Datasets>"
        "<TfrxReportPage Name=\"P\" PaperWidth=\"80\" PaperHeight=\"100\">"
        "<TfrxMasterData Name=\"M\" Height=\"20\" DataSet=\"Form_Zentaro.frxdbdtst_77\">"
        "<TfrxMemoView Name=\"V\" Width=\"200\" Height=\"20\" Text=\"[frxdbdtst_77.&#34;name&#34;]=[&#60;frxdbdtst_77.&#34;qty&#34;&#62; * 2]\"/>"
        "</TfrxMasterData></TfrxReportPage></TfrxReport>";
    const QStringList names = {"tea", "coffee", "juice"};
    int row = 0;
    QStringList calls;
    UserDataSet ds;
    ds.componentName = QStringLiteral("frxdbdtst_77");
    ds.ownerName = QStringLiteral("Form_Zentaro");
    ds.userName = QStringLiteral("frxdbdtst_77");
    // onFirst logs its call and rewinds; the index also drives the EOF check after three rows.
    ds.onFirst = [&] { calls.append(QStringLiteral("first")); row = 0; };
    ds.onNext = [&] { ++row; };
    ds.onPrior = [&] { --row; };
    ds.onCheckEof = [&] { return row >= names.size(); };
    ds.onGetValue = [&](const QString& field, QVariant& value) {
        if (field == QLatin1String("name"))
            value = names.value(row);
        else if (field == QLatin1String("qty"))
            value = row + 1;
    };
    Report report;
    // Registered as the main dataset rather than through addDataSet; the band still finds it
    // through the owner-qualified name in the template.
    report.setMainDataSet(&ds);
    QVERIFY(report.loadFromData(fr3));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    QCOMPARE(EngineTest::texts(report.preparedReport().pages.at(0), QStringLiteral("V")),
             QStringList({"tea=2", "coffee=4", "juice=6"}));
    // First at the start of the run and when the band starts: never once per row.
    QCOMPARE(calls, QStringList({"first", "first"}));
}

// Exports the prepared list both ways. The PDF must contain the title, the last group total and
// one "Page " per prepared page, from the page footers.
void TestPrepare::writesPdfAndPng()
{
    Table table(QStringLiteral("Items"), {"GRP", "NAME", "QTY"}, items());
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY(report.loadFromFile(EngineTest::fixture(QStringLiteral("list.fr3"))));
    QVERIFY(report.prepareReport());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    QVERIFY(report.exportToPdf(pdf));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = EngineTest::pdfToText(file.readAll(), true);
    QVERIFY(text.contains(QStringLiteral("Stock list")));
    QVERIFY(text.contains(QStringLiteral("C sum 255.0")));
    QCOMPARE(text.count(QStringLiteral("Page ")), int(report.preparedReport().pages.size()));
    QVERIFY(report.exportToPng(dir.filePath(QStringLiteral("list.png"))));
    const QImage first(dir.filePath(QStringLiteral("list.png")));
    // A 100 × 100 mm page at 96 dpi gives qRound(377.95) = 378 pixels a side.
    QCOMPARE(first.size(), QSize(qRound(100 * kMm), qRound(100 * kMm)));
    // The first page is written to list.png and later pages take a numbered name; the file named
    // with the page count, e.g. list-3.png for three pages, must exist.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("list-%1.png").arg(report.preparedReport().pages.size()))));
}

// Only alias names reach the report. The lookup ignores case (ITEM_NAME finds item_name),
// fieldNames lists the aliases in their order, and a column without an alias yields an invalid
// value.
void TestPrepare::tableDataSetOffersOnlyAliasedFields()
{
    MemoryTable table({"item_name", "item_printer_path"});
    table.appendRow({QStringLiteral("Tea"), QStringLiteral("/dev/secret")});
    TableDataSet ds(&table);
    ds.fieldAliases = {{QStringLiteral("item_name"), QStringLiteral("item_name")},
                       {QStringLiteral("Name2"), QStringLiteral("item_name")}};
    QCOMPARE(ds.value(QStringLiteral("ITEM_NAME")).toString(), QStringLiteral("Tea"));
    QCOMPARE(ds.value(QStringLiteral("Name2")).toString(), QStringLiteral("Tea"));
    QVERIFY(!ds.value(QStringLiteral("item_printer_path")).isValid());
    QCOMPARE(ds.fieldNames(), QStringList({"item_name", "Name2"}));
    // Stepping past the only row reaches EOF, where every field reads as invalid.
    ds.next();
    QVERIFY(ds.eof());
    QVERIFY(!ds.value(QStringLiteral("item_name")).isValid());
}

// In the attribute, &#60; and &#62; decode to angle brackets and &amp;amp; to "&amp;". With
// AllowHTMLTags, the memo drops the tags, computes [2+1] as 3, shows "&amp;" as "&" and breaks the
// line at <br>. The Plain memo prints its tag as written.
void TestPrepare::showsHtmlTagsAsFormatting()
{
    const QByteArray fr3 =
        "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"30\" LeftMargin=\"0\" TopMargin=\"0\">"
        "<TfrxReportTitle Name=\"T\" Height=\"60\"><TfrxMemoView Name=\"M\" Left=\"5\" Top=\"5\" Width=\"360\" Height=\"50\""
        " AllowHTMLTags=\"True\" Font.Height=\"-16\" Text=\"&#60;b&#62;Total:&#60;/b&#62; &#60;font color=&#34;#FF0000&#34;&#62;red"
        " &#60;i&#62;italic&#60;/i&#62;&#60;/font&#62; [2+1] &#60; 5 &amp;amp; x&#60;br&#62;second\"/>"
        "<TfrxMemoView Name=\"Plain\" Left=\"5\" Top=\"55\" Width=\"360\" Height=\"20\" Text=\"&#60;b&#62;as written\"/>"
        "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    Report report;
    QVERIFY(report.loadFromData(fr3));
    QVERIFY(report.prepareReport());
    const QString text = EngineTest::pdfToText(report.pdfData());
    QVERIFY2(text.contains(QStringLiteral("Total: red italic 3 < 5 & x\nsecond")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("<b>as written")), qPrintable(text));
    // At 96 dpi pixels equal page units. The memo starts at (5, 5), so the scanned box covers its
    // first line, where the red font span must leave over 20 strongly red pixels.
    const QImage image = renderPageImage(report.preparedReport().pages.at(0), 96);
    int red = 0;
    for (int y = 5; y < 30; ++y)
        for (int x = 5; x < 200; ++x)
            red += qRed(image.pixel(x, y)) > 180 && qGreen(image.pixel(x, y)) < 80 ? 1 : 0;
    QVERIFY(red > 20);
}

// EAN bar counts follow from the standard: EAN-13 has 2 + 6 × 2 + 3 + 6 × 2 + 2 = 30 bars, and
// EAN-8 has 2 + 4 × 2 + 3 + 4 × 2 + 2 = 22 bars. The other symbologies only need at least five
// dark runs.
void TestPrepare::paintsBarcodes_data()
{
    QTest::addColumn<QString>("barType");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("bars"); // dark runs across the middle; 0: only check that bars exist
    QTest::newRow("EAN-13") << "bcCodeEAN13" << "590123412345" << 30;
    QTest::newRow("EAN-8") << "bcCodeEAN8" << "9638507" << 22;
    QTest::newRow("Code 128 C") << "bcCode128C" << "12345678" << 0;
    QTest::newRow("GS1-128") << "bcCodeEAN128" << "(01)09501101530003" << 0;
    QTest::newRow("interleaved 2 of 5") << "bcCode_2_5_interleaved" << "12345670" << 0;
    QTest::newRow("QR") << "bcCodeQR" << "https://example.com/invoice/1" << 0;
}

void TestPrepare::paintsBarcodes()
{
    QFETCH(QString, barType);
    QFETCH(QString, data);
    QFETCH(int, bars);
    // The data is quoted in the Expression so that it evaluates as a string literal; the prepared
    // text must equal it unchanged.
    const QByteArray fr3 =
        "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"60\" LeftMargin=\"0\" TopMargin=\"0\">"
        "<TfrxReportTitle Name=\"T\" Height=\"200\"><TfrxBarCodeView Name=\"Code\" Left=\"10\" Top=\"10\" Width=\"300\" Height=\"150\""
        " ShowText=\"False\" BarType=\"" + barType.toUtf8() + "\" Expression=\"'" + data.toUtf8() + "'\"/>"
        "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    Report report;
    QVERIFY(report.loadFromData(fr3));
    QVERIFY(report.prepareReport());
    const PreparedPage& page = report.preparedReport().pages.at(0);
    QCOMPARE(page.find(QStringLiteral("Code")).at(0)->text, data);
    // At 192 dpi there are two image pixels per unit. The barcode spans top 10 to 160, so row (10
    // + 75) × 2 crosses its vertical middle.
    const QImage image = renderPageImage(page, 192);
    const int y = (10 + 75) * 2;
    int runs = 0;
    bool dark = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool d = qGray(image.pixel(x, y)) < 128;
        // A run is counted on each change from light to dark, so touching bars of one colour count
        // once.
        if (d && !dark)
            ++runs;
        dark = d;
    }
    if (bars > 0)
        QCOMPARE(runs, bars);
    else
        QVERIFY2(runs >= 5, qPrintable(QString::number(runs)));
}

void TestPrepare::laysDotMatrixPagesOnTheirCharacterGrid()
{
    // Objects snap to cells of 9.6 x 17 px; a character takes one cell at 10 per inch, 17 per inch
    // condensed (style 32), twice as much wide (64); objects outside a band print on the page.
    Report report;
    QVERIFY2(report.loadFromData(R"(<TfrxReport DotMatrixReport="True">
        <TfrxDMPPage Name="Page1" PaperWidth="210" PaperHeight="100" LeftMargin="0" TopMargin="0">
          <TfrxMasterData Name="Band1" Top="20" Height="30" Width="700" RowCount="2">
            <TfrxDMPMemoView Name="Plain" Left="11" Top="18" Width="100" Height="20" Text="ABCDE"/>
            <TfrxDMPMemoView Name="Condensed" Left="200" Width="300" Height="17" FontStyle="32" Text="ABCDE"/>
            <TfrxDMPMemoView Name="Wide" Left="400" Width="300" Height="17" FontStyle="65" Text="ABCDE"/>
          </TfrxMasterData>
          <TfrxDMPMemoView Name="Loose" Left="0" Top="300" Width="96" Height="17" Text="page text"/>
        </TfrxDMPPage></TfrxReport>)"),
             qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.at(0);
    QHash<QString, QList<const PreparedObject*>> byName;
    for (const PreparedObject& o : page.objects)
        byName[o.name()].append(&o);
    QCOMPARE(byName.value(QStringLiteral("Plain")).size(), 2);
    const PreparedObject& plain = *byName.value(QStringLiteral("Plain")).first();
    // Left 11 snaps to one cell (9.6), width 100 to ten cells (96), and height 20 to one row (17).
    QCOMPARE(plain.rect.left(), 9.6);
    QCOMPARE(plain.rect.width(), 96.0);
    QCOMPARE(plain.rect.height(), 17.0);
    // Rows of the band follow each other at its snapped height (34 px).
    QCOMPARE(byName.value(QStringLiteral("Plain")).at(1)->rect.top() - plain.rect.top(), 34.0);
    // Expected width of one character: 96 / 10 = 9.6 at 10 per inch, 96 / 17 ≈ 5.65 condensed, and
    // 2 × 9.6 = 19.2 wide.
    const QHash<QString, double> pitch = {{"Plain", 9.6}, {"Condensed", 96.0 / 17}, {"Wide", 19.2}};
    for (auto it = pitch.begin(); it != pitch.end(); ++it) {
        // The prepared object's look holds a snapshot of the memo, which TextBlock can measure the
        // same way the engine does.
        const auto& memo = static_cast<const MemoObject&>(*byName.value(it.key()).first()->look);
        // Five characters must measure five pitches within half a pixel, and two lines must step
        // one 17 px row in every style.
        const TextBlock block(QStringLiteral("ABCDE"), memo, 1000, false);
        QVERIFY2(std::abs(block.naturalWidth() - 5 * it.value()) < 0.5,
                 qPrintable(it.key() + QLatin1Char(' ') + QString::number(block.naturalWidth())));
        const TextBlock two(QStringLiteral("A\nB"), memo, 1000, false);
        QCOMPARE(two.lineStep(), 17.0);
    }
    // Style 65 is wide (64) plus 1; after the wide bit is taken out, the font keeps style 1.
    QCOMPARE(static_cast<const MemoObject&>(*byName.value(QStringLiteral("Wide")).first()->look).font.style, 1);
    QCOMPARE(byName.value(QStringLiteral("Loose")).size(), 1);
    // The loose memo's top of 300 snaps to 18 rows of 17 px, which is 306, and it prints once on
    // the page, outside any band.
    QCOMPARE(byName.value(QStringLiteral("Loose")).first()->rect.top(), 306.0);
}

// The master prints two rows, each with the three detail items. The subdetail has RowCount 0 and
// no dataset, so it never prints, yet the footer still closes each master's details and counts 3
// each time.
void TestPrepare::footerSkipsADataBandThatNeverPrints()
{
    // The sub-detail band has no dataset and no rows: the footer below it closes the details.
    Table table(QStringLiteral("Items"), {"GRP", "NAME", "QTY"}, items().mid(0, 3));
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY(report.loadFromData(R"(<TfrxReport><TfrxReportPage Name="P">
        <TfrxMasterData Name="Master" Top="10" Height="20" Width="500" RowCount="2">
          <TfrxMemoView Name="M" Width="100" Height="20" Text="master [Line]"/></TfrxMasterData>
        <TfrxDetailData Name="Detail" Top="40" Height="20" Width="500" DataSet="Items" DataSetName="Items">
          <TfrxMemoView Name="D" Width="100" Height="20" Text="[Items.&quot;NAME&quot;]"/></TfrxDetailData>
        <TfrxSubdetailData Name="Unused" Top="70" Height="20" Width="500" RowCount="0"/>
        <TfrxFooter Name="Footer1" Top="100" Height="20" Width="500">
          <TfrxMemoView Name="F" Width="200" Height="20" Text="items: [COUNT(Detail)]"/></TfrxFooter>
        </TfrxReportPage></TfrxReport>)"));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.at(0);
    QCOMPARE(EngineTest::texts(page, QStringLiteral("F")), QStringList({"items: 3", "items: 3"}));
}

void TestPrepare::mirrorsMarginsAndFramesPages()
{
    // Three pages of one row each; left margin 20 mm, right 5 mm, swapped on even pages; a frame
    // around the area within the margins, a background picture over the sheet.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Report report;
    const QByteArray xml
        = QByteArray("<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"50\" "
                     "LeftMargin=\"20\" RightMargin=\"5\" TopMargin=\"5\" BottomMargin=\"5\" "
                     "MirrorMargins=\"True\" Frame.Typ=\"15\" BackPicture.PropData=\"")
        + (QByteArray("\x0ATPNGObject") + png).toHex()
        + "\"><TfrxMasterData Name=\"Rows\" Top=\"10\" Height=\"20\" Width=\"200\" RowCount=\"3\" "
          "StartNewPage=\"True\"><TfrxMemoView Name=\"M\" Width=\"100\" Height=\"20\" Text=\"row "
          "[Line]\"/>"
          "</TfrxMasterData></TfrxReportPage></TfrxReport>";
    QVERIFY2(report.loadFromData(xml), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& pages = report.preparedReport().pages;
    QCOMPARE(int(pages.size()), 3);
    for (int i = 0; i < 3; ++i) {
        // Page 1 (i = 0) keeps left 20 mm and right 5 mm; page 2 (i = 1) swaps them to 5 mm and 20
        // mm; page 3 is back to the first layout.
        const double left = (i % 2 ? 5 : 20) * kMm;
        const double right = (i % 2 ? 20 : 5) * kMm;
        const PreparedPage& page = pages[size_t(i)];
        QCOMPARE(EngineTest::texts(page, QStringLiteral("M")),
                 QStringList({ QStringLiteral("row %1").arg(i + 1) }));
        const PreparedObject* memo = nullptr;
        const PreparedObject* frame = nullptr;
        // The memo is found by name, and the page frame as the object of band kind.
        for (const PreparedObject& o : page.objects) {
            if (o.name() == QLatin1String("M"))
                memo = &o;
            else if (o.kind() == ReportObject::Kind::Band)
                frame = &o;
        }
        QVERIFY(memo && frame);
        QCOMPARE(memo->rect.left(), left);
        // The frame covers the area inside the margins: from the left margin across the width less
        // both side margins, and from 5 mm down over the height less 5 + 5 mm.
        QCOMPARE(frame->rect,
                 QRectF(left, 5 * kMm, page.width - left - right, page.height - 10 * kMm));
        QCOMPARE(frame->look->frame.sides, 15);
        // The background picture is the first object, so it is painted beneath everything, and it
        // covers the whole sheet.
        QCOMPARE(page.objects.front().kind(), ReportObject::Kind::Picture);
        QCOMPARE(page.objects.front().rect, QRectF(0, 0, page.width, page.height));
    }
}

// Prices in whole cents, in three groups of 200 rows: small prices whose sum as binary fractions
// drifts from the exact one. The last price of each group makes the group's sum a multiple of
// 600, so that every average is a whole number of cents.
QList<QList<qint64>> groupedCents()
{
    constexpr qint64 kPrices[] = { 10, 20, 70, 1999, 5, 1 };
    QList<QList<qint64>> groups;
    for (int g = 0; g < 3; ++g) {
        QList<qint64> cents;
        qint64 sum = 0;
        for (int i = 0; i < 199; ++i) {
            cents.append(kPrices[(g * 199 + i) % 6]);
            sum += cents.last();
        }
        // Group 0 takes 33 full cycles of 2105 cents plus one more price of 10, so sum = 69475.
        // 69475 % 600 = 475, so the last price is 125. The group then sums to 69600, and its
        // average over 200 rows is 348 cents.
        cents.append(600 - sum % 600 + 600 * g);
        groups.append(cents);
    }
    return groups;
}

// A number of cents as the engine shows a float without a format: no trailing zeros.
QString centsText(qint64 cents)
{
    // 348 gives "3.48"; 350 gives "3.50", then "3.5"; 300 gives "3.00", then "3.", then "3".
    QString text
        = QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Per the expectations below, flag 1 counts rows whose band is hidden, and flag 2 keeps the value
// running instead of resetting it at each group footer; 3 combines both.
void TestPrepare::keepsEachAggregateApart_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("hideOddRows");
    QTest::newRow("SUM") << "SUM" << 0 << false;
    QTest::newRow("COUNT") << "COUNT" << 0 << false;
    QTest::newRow("MIN") << "MIN" << 0 << false;
    QTest::newRow("MAX") << "MAX" << 0 << false;
    QTest::newRow("AVG") << "AVG" << 0 << false;
    QTest::newRow("SUM running total") << "SUM" << 2 << false;
    QTest::newRow("SUM of the visible rows") << "SUM" << 0 << true;
    QTest::newRow("SUM with invisible rows") << "SUM" << 1 << true;
    QTest::newRow("COUNT of the visible rows") << "COUNT" << 0 << true;
    QTest::newRow("MAX with invisible rows, running") << "MAX" << 3 << true;
}

void TestPrepare::keepsEachAggregateApart()
{
    // The group footer and the summary hold the same text; each keeps its own running values.
    QFETCH(QString, function);
    QFETCH(int, flags);
    QFETCH(bool, hideOddRows);
    const QList<QList<qint64>> groups = groupedCents();
    QList<QVariantList> rows;
    for (int g = 0; g < groups.size(); ++g) {
        for (int i = 0; i < groups[g].size(); ++i)
            rows.append({ QString(QChar(u'A' + g)), double(groups[g][i]) / 100, i % 2 == 0 });
    }
    Table table(QStringLiteral("Items"), { "GRP", "PRICE", "SHOWN" }, rows);
    // COUNT takes only the band; the others take the price expression and the band. Flags add a
    // third argument, e.g. SUM(<Items."PRICE">,MasterData1,2).
    QString aggregate = function == QLatin1String("COUNT")
        ? QStringLiteral("COUNT(MasterData1")
        : function + QStringLiteral("(<Items.\"PRICE\">,MasterData1");
    aggregate += flags ? QStringLiteral(",%1)").arg(flags) : QStringLiteral(")");
    // HTML-escaping turns the angle brackets and quotes into entities, so the expression can sit
    // inside the XML Text attribute.
    const QString memo = QStringLiteral("Text=\"[%1]\"").arg(aggregate.toHtmlEscaped());
    const QString fr3 = QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" EndlessHeight="True">
        <TfrxGroupHeader Name="GroupHeader1" Top="10" Height="20" Width="500" Condition="Items.&quot;GRP&quot;"/>
        <TfrxMasterData Name="MasterData1" Top="40" Height="2" Width="500" DataSet="Items" DataSetName="Items"/>
        <TfrxGroupFooter Name="GroupFooter1" Top="70" Height="20" Width="500">
          <TfrxMemoView Name="G" Width="200" Height="20" %1/></TfrxGroupFooter>
        <TfrxReportSummary Name="ReportSummary1" Top="100" Height="20" Width="500">
          <TfrxMemoView Name="S" Width="200" Height="20" %1/></TfrxReportSummary>
        </TfrxReportPage></TfrxReport>)")
                            .arg(memo);
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY2(report.loadFromData(fr3.toUtf8()), qPrintable(report.lastError()));
    if (hideOddRows) {
        // Hides the master band on odd rows by reading the row's SHOWN value just before it
        // prints.
        report.onBeforePrint = [&](ReportObject& object) {
            if (object.name == QLatin1String("MasterData1"))
                object.visible = report.calc(QStringLiteral("<Items.\"SHOWN\">")).toBool();
        };
    }
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));

    // What a footer must show over the cents it counts, from the cents themselves.
    auto shown = [&](const QList<qint64>& cents) {
        const qint64 sum = std::accumulate(cents.begin(), cents.end(), qint64(0));
        if (function == QLatin1String("COUNT"))
            return QString::number(cents.size());
        if (function == QLatin1String("MIN"))
            return centsText(*std::min_element(cents.begin(), cents.end()));
        if (function == QLatin1String("MAX"))
            return centsText(*std::max_element(cents.begin(), cents.end()));
        if (function == QLatin1String("AVG"))
            return centsText(sum / cents.size());
        return centsText(sum);
    };
    // A row counts unless rows are hidden and flag 1 is absent; in that case only even-indexed
    // rows count.
    const bool all = !hideOddRows || (flags & 1);
    QStringList expected;
    QList<qint64> counted, everything;
    for (const QList<qint64>& cents : groups) {
        // Without the running flag each group starts from an empty list; with it, the third footer
        // covers all three groups.
        if (!(flags & 2))
            counted.clear();
        for (int i = 0; i < cents.size(); ++i) {
            if (all || i % 2 == 0) {
                counted.append(cents[i]);
                // The summary's list collects every counted row across all groups, whatever the
                // running flag does to the footers.
                everything.append(cents[i]);
            }
        }
        expected.append(shown(counted));
    }
    QStringList footers, summaries;
    for (const PreparedPage& page : report.preparedReport().pages) {
        footers += EngineTest::texts(page, QStringLiteral("G"));
        summaries += EngineTest::texts(page, QStringLiteral("S"));
    }
    QCOMPARE(footers, expected);
    // The summary covers the whole list, whatever the footers reset.
    QCOMPARE(summaries, QStringList { shown(everything) });
}

// "a text among numbers": 5 and "b" compare as texts, so "5" < "a" < "b". In the last row, "" is
// the smallest text, and "abc" beats "Zeta" because 'a' comes after 'Z' in character order.
void TestPrepare::comparesMixedValuesForMinAndMax_data()
{
    // Two values that both read as numbers compare as numbers, any other pair as their texts.
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("min");
    QTest::addColumn<QString>("max");
    QTest::newRow("numbers and texts of numbers") << QVariantList { "10", 9, "9.5" } << "9"
                                                  << "10";
    QTest::newRow("a text among numbers") << QVariantList { "b", 5, "a" } << "5" << "b";
    QTest::newRow("numbers, texts and an empty text")
        << QVariantList { 12.5, "9", "abc", 3, "", "Zeta", 100 } << "" << "abc";
}

void TestPrepare::comparesMixedValuesForMinAndMax()
{
    QFETCH(QVariantList, values);
    QFETCH(QString, min);
    QFETCH(QString, max);
    QList<QVariantList> rows;
    for (const QVariant& v : values)
        rows.append({ v });
    Table table(QStringLiteral("Items"), { "V" }, rows);
    const QString fr3 = QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" EndlessHeight="True">
        <TfrxMasterData Name="MasterData1" Top="10" Height="2" Width="500" DataSet="Items" DataSetName="Items"/>
        <TfrxReportSummary Name="ReportSummary1" Top="40" Height="20" Width="500">
          <TfrxMemoView Name="Min" Width="200" Height="20" Text="[MIN(&lt;Items.&quot;V&quot;&gt;,MasterData1)]"/>
          <TfrxMemoView Name="Max" Left="200" Width="200" Height="20" Text="[MAX(&lt;Items.&quot;V&quot;&gt;,MasterData1)]"/>
        </TfrxReportSummary></TfrxReportPage></TfrxReport>)");
    Report report;
    report.addDataSet(&table.dataSet);
    QVERIFY2(report.loadFromData(fr3.toUtf8()), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    // The summary prints after all rows, so its memos are on the last page.
    const PreparedPage& page = report.preparedReport().pages.back();
    QCOMPARE(EngineTest::texts(page, QStringLiteral("Min")), QStringList { min });
    QCOMPARE(EngineTest::texts(page, QStringLiteral("Max")), QStringList { max });
}

// In the first row, breaks at 20…100 and a room of 50 cut at 40, 80 and 100. Full parts fill their
// room (50), while the last takes only its 20. In the gap row the breaks are 22, 42 and 62, and
// the rest 42–64 gains the 2 px gap again: 24.
void TestPrepare::cutsABandIntoParts_data()
{
    // Items: m top-bottom/line height (a memo of lines, gap g), p top-bottom (a picture), l
    // top-bottom (a line: breaks anywhere). Parts: height, then item@top[from-to]height.
    QTest::addColumn<QString>("items");
    QTest::addColumn<double>("bandHeight");
    QTest::addColumn<bool>("startsPage");
    QTest::addColumn<QString>("rooms");
    QTest::addColumn<QString>("parts");
    QTest::newRow("a memo breaks between its lines")
        << "m0-100/20" << 100.0 << false << "50 50 50"
        << "50: 0@0[0-40]40 | 50: 0@0[40-80]40 | 20: 0@0[80-100]20";
    QTest::newRow("a broken memo's rest repeats its gap") << "m0-64/20g2" << 64.0 << true << "50 50"
                                                          << "50: 0@0[0-42]42 | 24: 0@0[42-64]24";
    // The cut lands where the picture's top falls at 30: the first part is 30 high and holds the
    // memo up to break 20; the picture goes whole to the next part.
    QTest::newRow("a picture goes to the part where its top falls")
        << "m0-100/20 p30-70" << 100.0 << false << "50 100"
        << "30: 0@0[0-20]20 | 80: 0@0[20-100]80 1@0[30-70]40";
    QTest::newRow("what lies below a broken memo moves down with it")
        << "m0-60/20 p60-80" << 80.0 << true << "50 100"
        << "50: 0@0[0-40]40 | 40: 0@0[40-60]20 1@20[60-80]20";
    // Lines break from their top anywhere, so the room of 100 cuts both at 100; the rest of the
    // band, 160 − 100 = 60, forms the second part.
    QTest::newRow("lines break anywhere, below a band's empty top")
        << "l10-150 l0-150" << 160.0 << true << "100 100"
        << "100: 0@10[10-100]90 1@0[0-100]100 | 60: 0@0[100-150]50 1@0[100-150]50";
    // The first break is at 10 + 45 = 55, beyond the room of 50; as the band does not start the
    // page, nothing is taken ("-") and the whole band goes to the next page.
    QTest::newRow("nothing fits the rest of a page: the next page takes it")
        << "m10-100/45" << 100.0 << false << "50 100"
        << "- | 100: 0@10[10-100]90";
    // An unbreakable 80 px picture on a part that must be taken goes whole into a 50 px part; the
    // remaining 30 px of band follow as an empty part.
    QTest::newRow("an object taller than a page goes whole") << "p0-80" << 80.0 << true << "50 50"
                                                             << "50: 0@0[0-80]80 | 30:";
}

void TestPrepare::cutsABandIntoParts()
{
    QFETCH(QString, items);
    QFETCH(double, bandHeight);
    QFETCH(bool, startsPage);
    QFETCH(QString, rooms);
    QFETCH(QString, parts);
    // Captures the kind, the top and bottom, the optional line height after "/" and the optional
    // gap after "g".
    static const QRegularExpression kItem(
        QStringLiteral("([mpl])(\\d+)-(\\d+)(?:/(\\d+))?(?:g(\\d+))?"));
    std::vector<BandSplitter::Item> list;
    for (const QString& spec : items.split(QLatin1Char(' '))) {
        const auto m = kItem.match(spec);
        QVERIFY2(m.hasMatch(), qPrintable(spec));
        BandSplitter::Item item;
        item.top = m.captured(2).toDouble();
        item.bottom = m.captured(3).toDouble();
        // Lines may break anywhere from their top; memos and pictures only from their bottom,
        // apart from the listed break points.
        item.breaksFrom = m.captured(1) == QLatin1String("l") ? item.top : item.bottom;
        item.gap = m.captured(5).toDouble();
        if (m.captured(1) == QLatin1String("m")) {
            // The memo breaks after each line, counted from top + gap: m0-64/20g2 gives 22, 42 and
            // 62, with 0.01 tolerance at the bottom.
            for (double at = item.top + item.gap + m.captured(4).toDouble();
                 at <= item.bottom + 0.01; at += m.captured(4).toDouble())
                item.breaks.push_back(at);
        }
        list.push_back(item);
    }
    BandSplitter splitter(list, bandHeight);
    QStringList shown;
    // The first room starts a page only in startsPage rows. Every later room is a fresh page,
    // where the splitter must take something even if it does not fit.
    bool mustTake = startsPage;
    for (const QString& room : rooms.split(QLatin1Char(' '))) {
        if (splitter.done())
            break;
        const auto part = splitter.next(room.toDouble(), mustTake);
        mustTake = true; // after a break, a part starts the page
        // An empty result means nothing fit this room, and the band waits for the next one.
        if (!part) {
            shown << QStringLiteral("-");
            continue;
        }
        QString text = QString::number(part->height) + QLatin1Char(':');
        for (const BandSplitter::Piece& p : part->pieces)
            text += QStringLiteral(" %1@%2[%3-%4]%5")
                        .arg(p.item)
                        .arg(p.top)
                        .arg(p.from)
                        .arg(p.to)
                        .arg(p.height);
        shown << text;
    }
    // The rooms listed must be enough to use up the whole band.
    QVERIFY(splitter.done());
    QCOMPARE(shown.join(QStringLiteral(" | ")), parts);
}

void TestPrepare::splitsBandsAcrossPages_data()
{
    QTest::addColumn<bool>("allowSplit");
    QTest::addColumn<int>("rowsBefore");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("firstPage"); // of the notes
    QTest::addColumn<int>("pages"); // holding notes
    QTest::newRow("AllowSplit: the rest of the page takes the first lines")
        << true << 12 << 10 << 0 << 2;
    QTest::newRow("without AllowSplit the band moves whole") << false << 12 << 10 << 1 << 1;
    QTest::newRow("taller than a page: continues on the next pages") << false << 12 << 60 << 1 << 3;
    QTest::newRow("taller than a page, split from the first page") << true << 12 << 60 << 0 << 4;
}

// The notes band is stretched by a memo of one line per note and carries a rule and a frame. Every
// page must show the header and keep all objects within 100 mm. The notes' parts, read in page
// order, must rebuild the full text.
void TestPrepare::splitsBandsAcrossPages()
{
    // 100 mm pages without margins: a 20 px page header, rows of 20 px, then a stretched band of
    // notes (one memo line each) with a rule down its side.
    QFETCH(bool, allowSplit);
    QFETCH(int, rowsBefore);
    QFETCH(int, lines);
    QFETCH(int, firstPage);
    QFETCH(int, pages);
    QStringList notes;
    for (int i = 1; i <= lines; ++i)
        notes << QStringLiteral("note line %1").arg(i);
    // The notes are joined by XML character references for CR and LF, so each note takes its own
    // memo line.
    const QString fr3
        = QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="100"
          LeftMargin="0" RightMargin="0" TopMargin="0" BottomMargin="0">
        <TfrxPageHeader Name="PageHeader1" Top="0" Height="20" Width="377">
          <TfrxMemoView Name="Head" Width="100" Height="20" Text="head"/></TfrxPageHeader>
        <TfrxMasterData Name="Rows" Top="40" Height="20" Width="377" RowCount="%1">
          <TfrxMemoView Name="Row" Width="100" Height="20" Text="row [Line]"/></TfrxMasterData>
        <TfrxReportSummary Name="Notes" Top="80" Height="30" Width="377" Stretched="True" AllowSplit="%2" Frame.Typ="15">
          <TfrxMemoView Name="Note" Top="5" Width="300" Height="20" StretchMode="smActualHeight" Text="%3"/>
          <TfrxLineView Name="Rule" Left="350" Width="0" Height="30" StretchMode="smMaxHeight"/></TfrxReportSummary>
        </TfrxReportPage></TfrxReport>)")
              .arg(rowsBefore)
              .arg(allowSplit ? QStringLiteral("True") : QStringLiteral("False"))
              .arg(notes.join(QStringLiteral("&#13;&#10;")));
    Report report;
    QVERIFY2(report.loadFromData(fr3.toUtf8()), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& prepared = report.preparedReport().pages;
    const double bottom = 100 * kMm;
    QStringList shown;
    QList<int> notePages;
    for (int p = 0; p < int(prepared.size()); ++p) {
        const PreparedPage& page = prepared[size_t(p)];
        QCOMPARE(EngineTest::texts(page, QStringLiteral("Head")), QStringList { "head" });
        for (const PreparedObject& o : page.objects)
            QVERIFY2(o.rect.bottom() <= bottom + 0.01,
                     qPrintable(QStringLiteral("%1 on page %2 ends at %3")
                                    .arg(o.name())
                                    .arg(p + 1)
                                    .arg(o.rect.bottom())));
        const auto parts = page.find(QStringLiteral("Note"));
        if (parts.isEmpty())
            continue;
        QCOMPARE(parts.size(), 1);
        notePages << p;
        // Line endings are normalised to \n so the part texts can be joined and compared with the
        // notes.
        shown << QString(parts[0]->text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // The rule and the band's frame are drawn for each part, beside its lines.
        const auto rule = page.find(QStringLiteral("Rule"));
        const auto frame = page.find(QStringLiteral("Notes"));
        QCOMPARE(rule.size(), 1);
        QCOMPARE(frame.size(), 1);
        // The rule, stretched to the band, must span the note part on its page, and the band frame
        // must start level with the rule.
        QVERIFY(rule[0]->rect.top() <= parts[0]->rect.top()
                && rule[0]->rect.bottom() >= parts[0]->rect.bottom());
        QCOMPARE(frame[0]->rect.top(), rule[0]->rect.top());
        // Parts after the first continue on fresh pages, directly under the 20 px page header.
        if (notePages.size() > 1) // a continued part starts below the page header
            QCOMPARE(parts[0]->rect.top(), 20.0);
    }
    QCOMPARE(shown.join(QLatin1Char('\n')), notes.join(QLatin1Char('\n')));
    QCOMPARE(notePages.value(0), firstPage);
    QCOMPARE(notePages.size(), pages);
    // The notes come last in the report, so the page count is the first notes page plus the pages
    // they take.
    QCOMPARE(int(prepared.size()), firstPage + pages);
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestPrepare)
#include "tst_prepare.moc"
