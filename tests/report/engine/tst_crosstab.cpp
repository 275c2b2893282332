/*
 * Builds report templates with one cross-tab, prepares them through Report against in-memory
 * EngineTest tables, and checks the laid-out grid of the first prepared cross-tab. crossTemplate
 * writes the data-bound template and wraps the cross-tab's memo styles, cell functions and sort
 * lists in a hex-encoded PropData stream. gridRows turns the prepared pieces into one text per
 * row, so whole grids compare as string lists. find picks prepared objects by kind and name.
 * Host-filled grids get their cells from onBeforePrint, and the paging tests follow one grid split
 * over pages or over column slices.
 */
#include "EngineTestSupport.h"
#include "report/engine/Report.h"

#include <QtTest>

using namespace ReportEngine;
using EngineTest::Table;

// Cross-tabs as templates declare them: a data-bound grid summed from its dataset, with the
// styles, functions and sort orders of its property stream, and a grid the host fills.
class TestCrossTab : public QObject
{
    Q_OBJECT

private slots:
    void dataBound_data();
    void dataBound();
    void hostCellsSpanTheirHeaders();
    void tallGridContinuesOnNextPages();
    void wideGridPrintsInSlicesOfColumns();
    void tooManyLevelsFail_data();
    void tooManyLevelsFail();
};

namespace {

// The template of one data-bound cross-tab; its property stream holds memo styles (the row
// total labelled "All regions") and the given lists.
QByteArray crossTemplate(const QString& attributes, const QString& functions,
                         const QString& rowSort)
{
    // One memo style of 60 by 20 px whose %1 takes its text. Each slot below is this element with
    // a different label, so every header and cell is 60 px wide, which the column-slice test
    // counts on.
    const QString memo
        = QStringLiteral(R"(<TfrxMemoView Width="60" Height="20" Frame.Typ="15" Text="%1"/>)");
    // The multi-argument arg fills %1 to %8 in one pass, so % signs inside inserted values are not
    // substituted again. %1 is the empty memo (four cell memos, the column header, one corner, the
    // row header), %2 the column total labelled Total, %3 the first corner, %4 the corner title
    // Sales, %5 the corner label Region and %6 the row total labelled All regions. %7 and %8 are
    // the function and row sort lists passed in.
    const QString xml
        = QStringLiteral(
              R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>%1%1%1%1</cellmemos>)"
              R"(<columnmemos>%1</columnmemos><columntotalmemos>%2</columntotalmemos>)"
              R"(<cornermemos>%3%4%1%5</cornermemos><rowmemos>%1</rowmemos><rowtotalmemos>%6</rowtotalmemos>)"
              R"(<cellfunctions>%7</cellfunctions><columnsort><item 0/></columnsort><rowsort>%8</rowsort></cross>)")
              .arg(memo.arg(QString()), memo.arg(QStringLiteral("Total")), memo.arg(QString()),
                   memo.arg(QStringLiteral("Sales")), memo.arg(QStringLiteral("Region")),
                   memo.arg(QStringLiteral("All regions")), functions, rowSort);
    // The stream is a fixed byte prefix followed by the UTF-8 XML. The zero bytes are built by
    // count because a char literal would end at its first zero byte.
    const QByteArray stream = QByteArray("\x05Memos\x0A") + QByteArray(4, '\0') + xml.toUtf8();
    // Band1 holds the cross-tab and Band2, 80 px further down, holds the memo named After. %1
    // takes extra cross-tab attributes and %2 the stream as upper-case hex in PropData.
    return QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport Version="6.0">
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxMasterData Name="Band1" Top="20" Width="700" Height="30" RowCount="1">
      <TfrxDBCrossView Name="Cross1" Left="10" Top="5" Width="200" Height="30" DataSet="Sales" DataSetName="Sales"
        RowFields.Text="region" ColumnFields.Text="quarter" CellFields.Text="amount" %1 PropData="%2"/>
    </TfrxMasterData>
    <TfrxMasterData Name="Band2" Top="100" Width="700" Height="20" RowCount="1">
      <TfrxMemoView Name="After" Width="100" Height="20" Text="after the grid"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)")
        .arg(attributes, QString::fromLatin1(stream.toHex().toUpper()))
        .toUtf8();
}

// The grid read row by row from the top, each row from the left.
QStringList gridRows(const CrossTabObject& cross)
{
    // Works on a copy because the object is const. stable_sort orders by top, then by left, and
    // keeps input order for pieces at the same spot.
    std::vector<CrossTabObject::Piece> pieces = cross.pieces;
    std::stable_sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
        return a.rect.top() != b.rect.top() ? a.rect.top() < b.rect.top()
                                            : a.rect.left() < b.rect.left();
    });
    QStringList rows;
    double top = -1;
    for (const auto& piece : pieces) {
        // A new row starts whenever the top differs exactly from the previous piece's top, so the
        // pieces of one row must share an identical top. Starting at -1 makes the first piece open
        // a row unless its own top is -1.
        if (piece.rect.top() != top)
            rows << QString();
        top = piece.rect.top();
        // Each piece adds '|' and its text, so Region then Q1 reads "|Region|Q1". An empty piece
        // still leaves its separator.
        rows.last() += QLatin1Char('|') + piece.text;
    }
    return rows;
}

// Returns the first object of that kind in page order, or nullptr if there is none. An empty name
// matches any name.
const PreparedObject* find(const PreparedPage& page, ReportObject::Kind kind,
                           const QString& name = {})
{
    for (const PreparedObject& o : page.objects)
        if (o.kind() == kind && (name.isEmpty() || o.name() == name))
            return &o;
    return nullptr;
}

} // namespace

void TestCrossTab::dataBound_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("functions");
    QTest::addColumn<QString>("rowSort");
    // Traced for the first case: North Q1 is 10 + 3 = 13 and North's total is 13 + 5 = 18. The Q1
    // total is 13 + 7 = 20 and the grand total is 18 + 8 = 26. The All regions row and the Total
    // column come from the row-total and column-total memos.
    QTest::addColumn<QStringList>("grid");
    // Rows: North Q1 10, North Q2 5, South Q1 7, North Q1 3, South Q2 1.
    QTest::newRow("sum, totals") << QString() << "<item 1/>"
                                 << "<item 0/>"
                                 << QStringList({ "|Region|Q1|Q2|Total", "|North|13|5|18",
                                                  "|South|7|1|8", "|All regions|20|6|26" });
    // Counts give North 2 and 1 and South 1 and 1. The reversed row sort puts South first, and
    // with both totals off neither Total nor All regions appears.
    QTest::newRow("count, descending, no totals")
        << R"(ShowRowTotal="False" ShowColumnTotal="False")"
        << "<item 5/>"
        << "<item 1/>" << QStringList({ "|Region|Q1|Q2", "|South|1|1", "|North|2|1" });
    // With the row total off but the column total on, each row keeps a Total column, here the
    // largest of the row: North max(10, 5) = 10. With both headers off the rows hold only values.
    QTest::newRow("max, no headers")
        << R"(ShowRowHeader="False" ShowColumnHeader="False" ShowRowTotal="False")"
        << "<item 3/>"
        << "<item 0/>" << QStringList({ "|10|5|10", "|7|1|7" });
    // The title row comes first and holds the corner title Sales. North Q1 reads 6.5, the mean of
    // 10 and 3, while South's 7 and 1 are single amounts.
    QTest::newRow("title") << R"(ShowTitle="True" ShowColumnTotal="False" ShowRowTotal="False")"
                           << "<item 4/>"
                           << "<item 0/>"
                           << QStringList(
                                  { "||Sales", "|Region|Q1|Q2", "|North|6.5|5", "|South|7|1" });
}

void TestCrossTab::dataBound()
{
    QFETCH(QString, attributes);
    QFETCH(QString, functions);
    QFETCH(QString, rowSort);
    QFETCH(QStringList, grid);
    Table sales(QStringLiteral("Sales"), { "region", "quarter", "amount" },
                { { "North", "Q1", 10 },
                  { "North", "Q2", 5 },
                  { "South", "Q1", 7 },
                  { "North", "Q1", 3 },
                  { "South", "Q2", 1 } });
    Report report;
    report.engineOptions.silentMode = true;
    // Rows that don't set ShowTitle get ShowTitle="False", so their expected grid starts at the
    // header row whatever the engine's default is.
    QVERIFY2(report.loadFromData(crossTemplate(attributes.contains("ShowTitle")
                                                   ? attributes
                                                   : attributes + R"( ShowTitle="False")",
                                               functions, rowSort)),
             qPrintable(report.lastError()));
    report.addDataSet(&sales.dataSet);
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.at(0);
    const PreparedObject* cross = find(page, ReportObject::Kind::CrossTab);
    QVERIFY(cross);
    // The prepared object's look holds the laid-out CrossTabObject. The cast relies on the kind
    // that find checked.
    QCOMPARE(gridRows(static_cast<const CrossTabObject&>(*cross->look)), grid);
    // The band grew with the grid: what follows starts below it.
    const PreparedObject* after = find(page, ReportObject::Kind::Memo, QStringLiteral("After"));
    QVERIFY(after);
    QVERIFY2(after->rect.top() >= cross->rect.bottom(),
             qPrintable(QString::number(cross->rect.bottom())));
    // Its texts reach the PDF.
    const QString text = EngineTest::pdfToText(report.pdfData());
    // The last field of the last row, such as 26 in the first case, must appear in the text
    // extracted from the PDF.
    QVERIFY2(text.contains(grid.last().section(QLatin1Char('|'), -1)), qPrintable(text));
}

void TestCrossTab::hostCellsSpanTheirHeaders()
{
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromData(R"(<TfrxReport><TfrxReportPage Name="P">
        <TfrxMasterData Name="B" Width="700" Height="30" RowCount="1">
          <TfrxCrossView Name="Grid" Width="300" Height="30" ShowTitle="False" ShowCorner="False"
            ShowRowTotal="False" ShowColumnTotal="False"/>
        </TfrxMasterData></TfrxReportPage></TfrxReport>)"));
    // Only the cross-tab is changed. Its cells are cleared and three values added, the first list
    // being the row path and the second the column path. Years and months therefore become two
    // row-header levels under the single column Tea.
    report.onBeforePrint = [](ReportObject& object) {
        if (object.kind != ReportObject::Kind::CrossTab)
            return;
        auto& grid = static_cast<CrossTabObject&>(object);
        grid.cells.clear();
        grid.addValue({ "2026", "Jan" }, { "Tea" }, "4");
        grid.addValue({ "2026", "Feb" }, { "Tea" }, "6");
        grid.addValue({ "2025", "Dec" }, { "Tea" }, "1");
    };
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedObject* cross
        = find(report.preparedReport().pages.at(0), ReportObject::Kind::CrossTab);
    QVERIFY(cross);
    const auto& grid = static_cast<const CrossTabObject&>(*cross->look);
    // 2026 spans its two months; the months within it sort by name.
    const CrossTabObject::Piece* year = nullptr;
    const CrossTabObject::Piece* feb = nullptr;
    const CrossTabObject::Piece* jan = nullptr;
    for (const auto& piece : grid.pieces) {
        if (piece.text == QLatin1String("2026"))
            year = &piece;
        else if (piece.text == QLatin1String("Feb"))
            feb = &piece;
        else if (piece.text == QLatin1String("Jan"))
            jan = &piece;
    }
    QVERIFY(year && feb && jan);
    // A header spanning child levels is as tall as its children together. Feb sorts before Jan as
    // text, not in calendar order.
    QCOMPARE(year->rect.height(), feb->rect.height() + jan->rect.height());
    QVERIFY(feb->rect.top() < jan->rect.top());
    // With title and corner off, the first row is the column header alone. The earlier year sorts
    // first, so its Dec row comes next.
    QCOMPARE(gridRows(grid).first(), QStringLiteral("|Tea"));
    QCOMPARE(gridRows(grid).at(1), QStringLiteral("|2025|Dec|1"));
}

void TestCrossTab::tallGridContinuesOnNextPages()
{
    // 60 rows of 20 px on pages with room for about 15: every row prints once, each page below
    // the column headers, nothing below the bottom margin.
    QList<QVariantList> rows;
    // Names are padded to two digits (item 01 to item 60), so sorting by text keeps numeric order,
    // which the final comparison relies on.
    for (int i = 1; i <= 60; ++i)
        rows.append({QStringLiteral("item %1").arg(i, 2, 10, QLatin1Char('0')), "Q1", i});
    Table sales(QStringLiteral("Sales"), {"region", "quarter", "amount"}, rows);
    QByteArray xml = crossTemplate(R"(ShowTitle="False" AutoSize="False")", "<item 1/>", "<item 0/>");
    // Only the paper height changes, to 100 mm. With about 15 rows a page, 61 body rows (60 items
    // and All regions) need at least four pages.
    xml.replace(R"(PaperHeight="297")", R"(PaperHeight="100")");
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(xml), qPrintable(report.lastError()));
    report.addDataSet(&sales.dataSet);
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& pages = report.preparedReport().pages;
    QVERIFY(pages.size() >= 4);
    // The lowest allowed bottom in px: 100 mm less 10 mm is 90 mm, and 90 * 96 / 25.4 ≈ 340.2 px
    // at 96 px per inch. The 0.01 px slack absorbs rounding.
    const double bottom = (100 - 10) * 96 / 25.4;
    QStringList seen;
    for (const PreparedPage& page : pages) {
        const PreparedObject* part = find(page, ReportObject::Kind::CrossTab);
        if (!part)
            continue;
        QVERIFY2(part->rect.bottom() <= bottom + 0.01, qPrintable(QString::number(part->rect.bottom())));
        const QStringList grid = gridRows(static_cast<const CrossTabObject&>(*part->look));
        // Every part repeats the column header, including the Total column, since column totals
        // stay on.
        QCOMPARE(grid.first(), QStringLiteral("|Region|Q1|Total"));
        // The second field of each body row is its row header, e.g. item 07 from "|item 07|7|7".
        for (const QString& row : grid.mid(1))
            seen << row.section(QLatin1Char('|'), 1, 1);
    }
    QStringList expected;
    for (const QVariantList& row : rows)
        expected << row.first().toString();
    // The All regions total row appears once, after the last item. Any repeated or lost row breaks
    // the list comparison.
    expected << QStringLiteral("All regions");
    QCOMPARE(seen, expected);
    // What follows the grid comes after its last part.
    QCOMPARE(EngineTest::texts(pages.back(), QStringLiteral("After")), QStringList({"after the grid"}));
}

void TestCrossTab::wideGridPrintsInSlicesOfColumns()
{
    // 24 columns of 60 px beside 60 px of row headers on a page 100 mm (378 px) wide within its
    // margins: slices of five columns, each with the row headers, every column once.
    QList<QVariantList> rows;
    // Each of the 24 columns C01 to C24 gets a North and a South amount, so the grid has two body
    // rows plus the All regions row.
    for (int c = 1; c <= 24; ++c)
        for (const char* region : {"North", "South"})
            rows.append({region, QStringLiteral("C%1").arg(c, 2, 10, QLatin1Char('0')), c});
    Table sales(QStringLiteral("Sales"), {"region", "quarter", "amount"}, rows);
    QByteArray xml = crossTemplate(R"(ShowTitle="False" AutoSize="False" ShowColumnTotal="False")", "<item 1/>",
                                   "<item 0/>");
    // The page is 120 mm wide with 10 mm margins on each side, leaving 100 mm ≈ 378 px. The 60 px
    // row header and five 60 px columns take 360 px, while a sixth column would need 420 px.
    xml.replace(R"(PaperWidth="210")", R"(PaperWidth="120" LeftMargin="10" RightMargin="10")");
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(xml), qPrintable(report.lastError()));
    report.addDataSet(&sales.dataSet);
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    // The right margin line in px: (120 - 10) * 96 / 25.4 ≈ 415.7, with 0.5 px of slack below.
    const double right = (120 - 10) * 96 / 25.4;
    QStringList columns;
    int slices = 0;
    for (const PreparedPage& page : report.preparedReport().pages) {
        for (const PreparedObject& o : page.objects) {
            if (o.kind() != ReportObject::Kind::CrossTab)
                continue;
            // Each prepared cross-tab object on any page counts as one slice.
            ++slices;
            QVERIFY2(o.rect.right() <= right + 0.5, qPrintable(QString::number(o.rect.right())));
            const QStringList grid = gridRows(static_cast<const CrossTabObject&>(*o.look));
            // Every slice repeats the row headers: row 1 is North and row 3 the All regions total.
            QVERIFY2(grid.at(1).startsWith(QLatin1String("|North|")), qPrintable(grid.join(QLatin1Char(' '))));
            QVERIFY(grid.at(3).startsWith(QLatin1String("|All regions|")));
            // Splitting "|Region|C01|..." gives an empty first field and Region, which mid(2)
            // drops. What remains is this slice's column labels in order.
            columns += grid.first().split(QLatin1Char('|')).mid(2);
        }
    }
    // 24 columns at five per slice make 5, 5, 5, 5 and 4, so five slices. The column list must
    // then hold C01 to C24 exactly once each.
    QCOMPARE(slices, 5);
    QStringList expected;
    for (int c = 1; c <= 24; ++c)
        expected << QStringLiteral("C%1").arg(c, 2, 10, QLatin1Char('0'));
    QCOMPARE(columns, expected);
}

void TestCrossTab::tooManyLevelsFail_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("hostLevels");
    QTest::addColumn<bool>("prepares");
    // Builds n names F0 to F(n-1) joined by the XML references for CR and LF, so the attribute
    // parses as one name per line.
    const auto fields = [](int n) {
        QStringList names;
        for (int i = 0; i < n; ++i)
            names << QStringLiteral("F%1").arg(i);
        return names.join(QLatin1String("&#13;&#10;"));
    };
    const QString bound
        = QStringLiteral(R"(DataSet="Sales" DataSetName="Sales" %1="%2")");
    // The names need not exist in Sales, which has only region: 32 row fields still prepare, so
    // only the level count decides the failure.
    QTest::newRow("32 row fields") << bound.arg("RowFields.Text", fields(32)) << 0 << true;
    QTest::newRow("33 row fields") << bound.arg("RowFields.Text", fields(33)) << 0 << false;
    QTest::newRow("33 column fields") << bound.arg("ColumnFields.Text", fields(33)) << 0 << false;
    QTest::newRow("33 cell fields") << bound.arg("CellFields.Text", fields(33)) << 0 << false;
    // Host rows pass no attributes and use a TfrxCrossView, whose row path the onBeforePrint
    // handler fills with hostLevels copies of r.
    QTest::newRow("host: 32 row levels") << QString() << 32 << true;
    QTest::newRow("host: 33 row levels") << QString() << 33 << false;
}

// A grid's work grows with the square of its levels: thousands of them, a few kilobytes of
// template, would hold the preparation for minutes. More than 32 fail it.
void TestCrossTab::tooManyLevelsFail()
{
    QFETCH(QString, attributes);
    QFETCH(int, hostLevels);
    QFETCH(bool, prepares);
    Table sales(QStringLiteral("Sales"), { "region" }, { { "North" }, { "South" } });
    Report report;
    report.engineOptions.silentMode = true;
    // A zero hostLevels selects the data-bound element with the row's attributes; otherwise a
    // host-filled grid is used.
    QVERIFY(report.loadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
        <TfrxMasterData Name="B" Width="700" Height="30" RowCount="1">
          <%1 Name="Grid" Width="300" Height="30" %2/>
        </TfrxMasterData></TfrxReportPage></TfrxReport>)")
                                    .arg(hostLevels ? "TfrxCrossView" : "TfrxDBCrossView", attributes)
                                    .toUtf8()));
    report.addDataSet(&sales.dataSet);
    // Only host cases touch the grid: one value whose row path has hostLevels levels and whose
    // column path has one.
    report.onBeforePrint = [hostLevels](ReportObject& object) {
        if (object.kind != ReportObject::Kind::CrossTab || !hostLevels)
            return;
        auto& grid = static_cast<CrossTabObject&>(object);
        grid.cells.clear();
        grid.addValue(QStringList(hostLevels, QStringLiteral("r")), { "c" }, "1");
    };
    QCOMPARE(report.prepareReport(), prepares);
    // On failure the error names the object, Grid, before the limit text.
    if (!prepares)
        QVERIFY2(report.lastError().contains(QLatin1String("Grid: a cross-tab has at most 32")),
                 qPrintable(report.lastError()));
}

// QTEST_MAIN builds main for this class. The moc include is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestCrossTab)
#include "tst_crosstab.moc"
