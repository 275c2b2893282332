// The report driver and what feeds it: template rebinding, the cache path, dynamic items, the
// dataset events and the print-time rules, on the real engine.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/VirtualTable.h"
#include "report/TemplateCache.h"
#include "report/uOrvelReportDesigner.h"
#include "report/uRepUtils.h"
#include "util/Error.h"

#include <QFile>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReportEngine;

namespace {

// A template that prints the report's own dataset: name, value and a dynamic item.
const char kListTemplate[] = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport>
  <Datasets><item DataSet="Form_OrvelReport.frxdbdtst1" DataSetName="frxdbdtst1"/></Datasets>
  <TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="200" LeftMargin="0" RightMargin="0" TopMargin="0" BottomMargin="0">
    <TfrxReportTitle Name="T" Height="20" Top="0" Width="377">
      <TfrxMemoView Name="Item" Left="0" Top="0" Width="377" Height="20" Text="[&#60;11111111-2222-3333-4444-555555555555&#62;]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Height="20" Top="40" Width="377" DataSet="Form_OrvelReport.frxdbdtst1" DataSetName="frxdbdtst1">
      <TfrxMemoView Name="Row" Left="0" Top="0" Width="377" Height="20" Description="16777215" Text="[frxdbdtst1.&#34;name&#34;]|[frxdbdtst1.&#34;flag&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>
)";

// Every text of the prepared pages, in order.
QStringList preparedTexts(const Report& report)
{
    // Walks pages in order and each page's objects in order, skipping objects with empty text, so
    // the expected lists below hold only printed strings and blank memos do not shift positions.
    QStringList texts;
    for (const auto& page : report.preparedReport().pages)
        for (const auto& object : page.objects)
            if (!object.text.isEmpty())
                texts << object.text;
    return texts;
}

} // namespace

// The QtTest runner calls each private slot as one test, and each slot ending in _data fills the
// table its partner slot reads row by row through QFETCH.
class TestDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void replaceString_data();
    void replaceString();
    void rebindingKeepsTheBytes();
    void cacheFileName_data();
    void cacheFileName();
    void dynamicItems();
    void printsRowsWithItemsAndRules();
    void repetitionField();
    void rowColourRule_data();
    void rowColourRule();
    void crossTabWithoutSerialsFailsPreparation();
    void printWithoutDataSource();
    void namesOfDatasetsStayUnique();
    void commaText_data();
    void commaText();
    void milliMetersToPixels();
    void serialPage();
    void localeFromConfig_data();
    void localeFromConfig();
    void picturesFromConfiguredFoldersOnly();
};

void TestDriver::replaceString_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QString>("result");
    QTest::newRow("every occurrence") << "ab"
                                      << "x"
                                      << "ab-ab" << true << "x-x";
    // Without case, both spellings of the owner prefix are replaced, and the replacement keeps its
    // own letter case.
    QTest::newRow("A to Z without case")
        << "FORM_X."
        << "Form_Zentaro."
        << "form_x.a Form_X.b" << false << "Form_Zentaro.a Form_Zentaro.b";
    QTest::newRow("case sensitive") << "ab"
                                    << "x"
                                    << "AB ab" << true << "AB x";
    // Only ASCII letters fold when case is ignored, so an upper-case A with diaeresis does not
    // match its lower-case form and the text is unchanged.
    QTest::newRow("only A-Z fold") << "\u00C4"
                                   << "x"
                                   << "\u00E4" << false << "\u00E4";
    // Matches are not limited to whole words: frxdbdtst1 inside frxdbdtst12 is replaced, and the
    // trailing 2 stays, giving frxdbdtst_92.
    QTest::newRow("not whole words") << "frxdbdtst1"
                                     << "frxdbdtst_9"
                                     << "frxdbdtst12" << false << "frxdbdtst_92";
    // Replacing ab with a in abb gives ab, and that new match is also replaced, so the expected
    // result is a single a.
    QTest::newRow("search restarts at the front") << "ab"
                                                  << "a"
                                                  << "abb" << true << "a";
    // When the pattern equals its replacement the call must still return, leaving aaa as it was.
    QTest::newRow("equal pair") << "a"
                                << "a"
                                << "aaa" << true << "aaa";
    QTest::newRow("empty pattern") << ""
                                   << "x"
                                   << "abc" << true << "abc";
    // A replacement that contains the pattern must not loop: each a of aa becomes ba exactly once,
    // giving baba.
    QTest::newRow("replacement holding the pattern ends") << "a"
                                                          << "ba"
                                                          << "aa" << true << "baba";
}

void TestDriver::replaceString()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, text);
    QFETCH(bool, caseSensitive);
    QFETCH(QString, result);
    QCOMPARE(ReplaceString(from, to, text, caseSensitive), result);
}

void TestDriver::rebindingKeepsTheBytes()
{
    // 8-bit text (Windows-1256 Arabic) stays byte for byte; line breaks become CR LF, the last too.
    const QByteArray cp1256
        = QByteArray("<a DataSet=\"FORM_ORVELREPORT.FRXDBDTST1\" t=\"\xC7\xE1\xDA\">\n<b/>\r");
    QCOMPARE(
        RebindTemplateData(cp1256, QStringLiteral("Form_Zentaro"), QStringLiteral("frxdbdtst_42")),
        QByteArray("<a DataSet=\"Form_Zentaro.frxdbdtst_42\" t=\"\xC7\xE1\xDA\">\r\n<b/>\r\n"));
    // A UTF-16 file keeps its mark and encoding.
    const QString text = QStringLiteral("<x n=\"frxdbdtst1\" a=\"\u0639\"/>");
    // Builds a UTF-16 input by hand: the FF FE mark followed by the QString's 16-bit units, two
    // bytes per character.
    QByteArray utf16("\xFF\xFE");
    utf16 += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // The bare dataset name in attribute n is rebound to ds_7 as well; here no owner-qualified
    // name appears.
    const QByteArray out = RebindTemplateData(utf16, QStringLiteral("W"), QStringLiteral("ds_7"));
    QVERIFY(out.startsWith("\xFF\xFE"));
    // Decodes everything after the two-byte mark as 16-bit characters, so both the encoding and
    // the added final CR LF are checked.
    QCOMPARE(QString(reinterpret_cast<const QChar*>(out.constData() + 2), (out.size() - 2) / 2),
             QStringLiteral("<x n=\"ds_7\" a=\"\u0639\"/>\r\n"));
}

void TestDriver::cacheFileName_data()
{
    QTest::addColumn<qint64>("set");
    QTest::addColumn<QString>("database");
    QTest::addColumn<qint64>("report");
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<QString>("tail");
    // Each expected tail is reportlist plus the set number, then the database folder, then the
    // report number in brackets padded to 20 digits, an optional _revision and .rcs.
    const QString d = PathDelim();
    QTest::newRow("revision") << qint64(2) << "shop_db" << qint64(42) << qint64(7)
                              << "reportlist2" + d + "shop_db" + d + "[00000000000000000042]_7.rcs";
    // A revision of 0 adds no suffix; any other revision, negative included, is written after an
    // underscore.
    QTest::newRow("no revision") << qint64(2) << "shop_db" << qint64(42) << qint64(0)
                                 << "reportlist2" + d + "shop_db" + d
            + "[00000000000000000042].rcs";
    QTest::newRow("negative revision")
        << qint64(0) << "Shop_DB" << qint64(7) << qint64(-3)
        << "reportlist0" + d + "Shop_DB" + d + "[00000000000000000007]_-3.rcs";
    // The largest qint64 has 19 digits, so it gets one leading zero to reach 20.
    QTest::newRow("largest number")
        << qint64(1) << "a" << std::numeric_limits<qint64>::max() << qint64(0)
        << "reportlist1" + d + "a" + d + "[09223372036854775807].rcs";
    // For a negative number the minus sign comes first and the 20-digit padding follows it, as in
    // -00000000000000000005.
    QTest::newRow("negative number") << qint64(1) << "a" << qint64(-5) << qint64(0)
                                     << "reportlist1" + d + "a" + d + "[-00000000000000000005].rcs";
    // The smallest qint64 must format without overflow when negated, giving -09223372036854775808.
    QTest::newRow("smallest number")
        << qint64(1) << "a" << std::numeric_limits<qint64>::min() << qint64(0)
        << "reportlist1" + d + "a" + d + "[-09223372036854775808].rcs";
}

void TestDriver::cacheFileName()
{
    QFETCH(qint64, set);
    QFETCH(QString, database);
    QFETCH(qint64, report);
    QFETCH(qint64, revision);
    QFETCH(QString, tail);
    QCOMPARE(
        ReportCacheFileName(QStringLiteral("/pf") + PathDelim(), set, database, report, revision),
        QStringLiteral("/pf") + PathDelim() + tail);
    // Database names that are dot entries, hold a slash or backslash, or carry a drive prefix must
    // throw Exception instead of forming a path.
    for (const char* bad : { "..", "../x", "a/b", "a\\b", "C:x", "." })
        QVERIFY_THROWS_EXCEPTION(
            Exception,
            ReportCacheFileName(QStringLiteral("/pf/"), set, QLatin1String(bad), report, revision));
}

void TestDriver::dynamicItems()
{
    // A driver with no template and no owner is enough to test item lookup.
    TOrvelReportPreview driver(QString(), nullptr);
    driver.SetDynamicItems({});
    // Even an empty list leaves 27 built-in items in place.
    QCOMPARE(driver.dynamicItems.size(), 27);
    driver.SetDynamicItems({ RepDynamicItem(QStringLiteral("D93C7E89-AEAD-442C-924B-585818AB7008"),
                                            1, false, QString(), QString(), QStringLiteral("7")),
                             RepDynamicItem(QStringLiteral("aaaa-bbbb"), 1, false, QString(),
                                            QString(), QStringLiteral("first")),
                             RepDynamicItem(QStringLiteral("aaaa-bbbb"), 1, false, QString(),
                                            QString(), QStringLiteral("second")) });
    // The three given items are appended after the built-ins, so the first of them sits at index
    // 27 with value 7.
    QCOMPARE(driver.dynamicItems.size(), 30);
    QCOMPARE(driver.dynamicItems.at(27).Value, QStringLiteral("7"));
    QVariant value;
    driver.repReportGetValue(QStringLiteral("D93C7E89-AEAD-442C-924B-585818AB7008"), value);
    QCOMPARE(value.toString(), QStringLiteral("<[*Page#*]>")); // a built-in item wins
    // Two items share the key aaaa-bbbb; the lookup returns the first one added.
    driver.repReportGetValue(QStringLiteral("aaaa-bbbb"), value);
    QCOMPARE(value.toString(), QStringLiteral("first"));
    value = QStringLiteral("engine's own");
    // A key that matches nothing leaves the value the engine passed in untouched.
    driver.repReportGetValue(QStringLiteral("AAAA-BBBB"), value); // exact, letter case included
    QCOMPARE(value.toString(), QStringLiteral("engine's own"));
    driver.repReportGetValue(QStringLiteral("73A9383B-515A-4BE1-B86A-92967825835A"), value);
    QCOMPARE(value.toString(), QString()); // company name: the record is empty here
}

void TestDriver::printsRowsWithItemsAndRules()
{
    TestSupport::ProgramFolder folder;
    folder.writeFile(QStringLiteral("list.fr3"), kListTemplate);
    QObject owner;
    // The template names its dataset Form_OrvelReport.frxdbdtst1; loading must rebind it to this
    // owner's name and the driver's own dataset.
    owner.setObjectName(QStringLiteral("Form_Zentaro"));
    TOrvelReportPreview driver(folder.path() + QStringLiteral("list.fr3"), &owner);
    // Each driver's dataset gets its own component name with the frxdbdtst_ prefix.
    QVERIFY(driver.gv_frxdbdtst.componentName.startsWith(QLatin1String("frxdbdtst_")));
    driver.RepReport.engineOptions.silentMode = true;
    TVirtualTable rows;
    rows.AddField(QStringLiteral("name"), TFieldType::ftString, 1000);
    rows.AddField(QStringLiteral("flag"), TFieldType::ftString, 1000);
    rows.Open();
    // The flag values test the print rule: true prints as a multiplication sign, False prints
    // empty, and TRUE with a trailing blank is printed unchanged.
    const char* const data[][2]
        = { { "kabsa", "true" }, { "tea", "False" }, { "\u0634\u0627\u064A", "TRUE " } };
    for (const auto& r : data) {
        rows.Append();
        rows.Fields(0)->SetAsString(QString::fromUtf8(r[0]));
        rows.Fields(1)->SetAsString(QString::fromUtf8(r[1]));
        rows.Post();
    }
    // Moves to the second record so the check at the end can show that printing restores the
    // cursor.
    rows.SetRecNo(2);
    // The key matches the GUID in the template's title memo, so INV-7 is the first prepared text.
    driver.SetDynamicItems({ RepDynamicItem(QStringLiteral("11111111-2222-3333-4444-555555555555"),
                                            1, false, QStringLiteral("FieldName"),
                                            QStringLiteral("Caption"), QStringLiteral("INV-7")) });
    driver.gv_frx_datasource = &rows;
    QVERIFY(!driver.Print(1, true, false)); // prepared only: nothing printed
    QCOMPARE(driver.LastFailure(), TOrvelReportPreview::Failure::None);
    // Title first, then one row per record in table order, each as name, a bar and the flag after
    // the rule.
    QCOMPARE(preparedTexts(driver.RepReport),
             QStringList(
                 { "INV-7", "kabsa|\u00D7", "tea|", QStringLiteral("\u0634\u0627\u064A|TRUE ") }));
    QCOMPARE(rows.RecNo(), 2); // back on the record it was on
}

void TestDriver::repetitionField()
{
    TestSupport::ProgramFolder folder;
    folder.writeFile(QStringLiteral("list.fr3"), kListTemplate);
    TOrvelReportPreview driver(folder.path() + QStringLiteral("list.fr3"), nullptr);
    TVirtualTable rows;
    rows.AddField(QStringLiteral("name"), TFieldType::ftString, 10);
    rows.AddField(QStringLiteral("copies"), TFieldType::ftInteger);
    rows.Open();
    int n = 0;
    // The copies field repeats each record: 3 prints r1 three times, 1 prints r2 once, and 0 still
    // prints r3 once.
    for (int copies : { 3, 1, 0 }) {
        rows.Append();
        rows.Fields(0)->SetAsString(QStringLiteral("r%1").arg(++n));
        rows.Fields(1)->SetValue(copies);
        rows.Post();
    }
    driver.gv_frx_datasource = &rows;
    driver.SetRepetitionField(rows.Fields(1));
    QVERIFY(driver.PrepareReport(true));
    QStringList names;
    // Keeps only row memos, whose text starts with the record name, and takes the part before the
    // bar.
    for (const QString& t : preparedTexts(driver.RepReport))
        if (t.startsWith(QLatin1Char('r')))
            names << t.section(QLatin1Char('|'), 0, 0);
    QCOMPARE(names, QStringList({ "r1", "r1", "r1", "r2", "r3" }));
}

void TestDriver::rowColourRule_data()
{
    // A colour of 0 in fld_print_color leaves the choice to the memo's Description; any other
    // colour takes precedence over it.
    QTest::addColumn<qint64>("colour");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("description white") << qint64(0) << "16777215" << QColor(Qt::white);
    // A Description that is not a number falls back to black.
    QTest::newRow("description letters: black") << qint64(0) << "abc" << QColor(Qt::black);
    // The window colour value and an empty Description both clear the fill, which shows as an
    // invalid QColor.
    QTest::newRow("window colour: no fill") << qint64(0) << "-16777211" << QColor();
    QTest::newRow("empty: no fill") << qint64(0) << "" << QColor();
    // A field colour of 255 fills red even though the Description asks for white.
    QTest::newRow("field colour wins") << qint64(255) << "16777215" << QColor(Qt::red);
}

void TestDriver::rowColourRule()
{
    QFETCH(qint64, colour);
    QFETCH(QString, description);
    QFETCH(QColor, fill);
    TOrvelReportPreview driver(QString(), nullptr);
    TVirtualTable rows;
    rows.AddField(QStringLiteral("fld_print_color"), TFieldType::ftLargeint);
    rows.Open();
    rows.Append();
    rows.Fields(0)->SetValue(colour);
    rows.Post();
    driver.gv_frx_datasource = &rows;
    Band band(Band::BandKind::MasterData);
    MemoObject memo;
    memo.parentBand = &band;
    memo.description = description;
    // Green is set before each call so any change made by the rule can be seen.
    memo.fill = QColor(Qt::green);
    driver.RepReportBeforePrint(memo);
    QCOMPARE(memo.fill, fill);
    // Outside a master data band the rule leaves the memo alone.
    Band header(Band::BandKind::Header);
    memo.parentBand = &header;
    memo.fill = QColor(Qt::green);
    driver.RepReportBeforePrint(memo);
    QCOMPARE(memo.fill, QColor(Qt::green));
}

void TestDriver::crossTabWithoutSerialsFailsPreparation()
{
    TOrvelReportPreview driver(QString(), nullptr);
    CrossTabObject cross;
    // With tag 0 and no serials added, the rule has no serial line to use and throws RangeError.
    cross.tag = 0;
    QVERIFY_THROWS_EXCEPTION(RangeError, driver.RepReportBeforePrint(cross));
}

void TestDriver::printWithoutDataSource()
{
    TOrvelReportPreview driver(QString(), nullptr);
    // No gv_frx_datasource was set, so Print returns false and reports NoData as the reason.
    QVERIFY(!driver.Print(1, false, false));
    QCOMPARE(driver.LastFailure(), TOrvelReportPreview::Failure::NoData);
}

void TestDriver::namesOfDatasetsStayUnique()
{
    QObject owner;
    TOrvelReportPreview a(QString(), &owner);
    TOrvelReportPreview b(QString(), &owner);
    // Two drivers under one owner must not share a dataset name.
    QVERIFY(a.gv_frxdbdtst.componentName != b.gv_frxdbdtst.componentName);
    // The dataset is registered as a child of the owner under that name, so it can be found by
    // name.
    QVERIFY(owner.findChild<QObject*>(a.gv_frxdbdtst.componentName));
}

void TestDriver::commaText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("plain") << "A1,A2,A3" << QStringList({ "A1", "A2", "A3" });
    QTest::newRow("blanks separate and are dropped")
        << "  A1 , A2 A3 " << QStringList({ "A1", "A2", "A3" });
    QTest::newRow("quoted comma and blank") << "\"A,1 x\",B" << QStringList({ "A,1 x", "B" });
    // Inside quotes a doubled quote stands for one quote character.
    QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"" << QStringList({ "say \"hi\"" });
    QTest::newRow("two commas: an empty item") << "A,,B" << QStringList({ "A", "", "B" });
    QTest::newRow("final comma: a final empty item") << "A," << QStringList({ "A", "" });
    // An empty string gives no items at all, not one empty item.
    QTest::newRow("empty") << "" << QStringList();
}

void TestDriver::commaText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    QCOMPARE(SplitCommaText(text), items);
}

void TestDriver::milliMetersToPixels()
{
    // Converts at 96 pixels per inch: 25.4 mm is one inch, so 96.
    QCOMPARE(MilliMetersToPixels(25.4), 96);
    // 210 mm is 793.7 pixels, which rounds to 794; -10 mm is -37.8, which rounds to -38.
    QCOMPARE(MilliMetersToPixels(210), 794);
    QCOMPARE(MilliMetersToPixels(-10), -38);
    // A result too large for int throws RangeError.
    QVERIFY_THROWS_EXCEPTION(RangeError, MilliMetersToPixels(1e12));
}

void TestDriver::serialPage()
{
    TestSupport::ProgramFolder folder;
    folder.writeFile(QStringLiteral("list.fr3"), kListTemplate);
    TOrvelReportPreview driver(folder.path() + QStringLiteral("list.fr3"), nullptr);
    ReportTemplate& report = driver.RepReport.reportTemplate();
    // Adds a second page to the template that AddSerials must remove when it is called with no
    // groups.
    report.pages.push_back(std::make_unique<ReportPage>()); // a second printed page goes
    driver.AddSerials({}, {});
    QCOMPARE(int(report.pages.size()), 1);

    // A page narrow enough for three columns of these items.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    // One cell's width is the advance of A5 in 13-pixel Arial plus 14 pixels.
    const double w = QFontMetricsF(font).horizontalAdvance(QStringLiteral("A5")) + 14;
    ReportPage& first = *report.pages.front();
    first.leftMargin = first.rightMargin = 0;
    // Makes the page 3.2 cells wide in millimetres, so that rounding P / w gives three columns.
    first.paperWidth = 3.2 * w * 25.4 / 96; // columns: P / w rounded
    // One group with five items adds a page holding the cross tab SerialsCross0.
    driver.AddSerials({ QStringLiteral("Group one") }, { QStringLiteral("A1,A2,A3,A4,A5") });
    QCOMPARE(int(report.pages.size()), 2);
    auto* cross = static_cast<CrossTabObject*>(report.findObject(QStringLiteral("SerialsCross0")));
    QVERIFY(cross);
    driver.RepReportBeforePrint(*cross);
    QStringList laidOut;
    for (const auto& cell : cross->cells)
        laidOut << cell.rows.first() + QLatin1Char(':') + cell.columns.first() + QLatin1Char('=')
                + cell.values.first().toString();
    // Rows of three, each filled from right to left.
    QCOMPARE(laidOut, QStringList({ "0:0=A3", "0:1=A2", "0:2=A1", "1:1=A5", "1:2=A4" }));
    const int P = MilliMetersToPixels(first.paperWidth);
    // Each cell is P / 3 pixels using integer division, and half the leftover width becomes the
    // left offset that centres the grid; for P = 100 that is 33-pixel cells with a left of 0.5.
    QCOMPARE(cross->minWidth, double(P / 3));
    QCOMPARE(cross->left, (P - (P / 3) * 3) / 2.0);
    // The engine prepares the page with its grid.
    TVirtualTable rows;
    rows.AddField(QStringLiteral("name"), TFieldType::ftString, 10);
    rows.Open();
    driver.gv_frx_datasource = &rows;
    QVERIFY2(driver.PrepareReport(true), qPrintable(driver.LastError()));
    QVERIFY(preparedTexts(driver.RepReport).contains(QStringLiteral("Group one")));
    // The printed grid: rows of equal cells, read from the left, the short row padded on the left.
    const PreparedObject* grid = nullptr;
    // Keeps the last cross tab found on any prepared page.
    for (const auto& page : driver.RepReport.preparedReport().pages)
        for (const PreparedObject& o : page.objects)
            if (o.kind() == ReportObject::Kind::CrossTab)
                grid = &o;
    QVERIFY(grid);
    const auto& printed = static_cast<const CrossTabObject&>(*grid->look);
    QStringList rowsRead;
    double top = -1;
    // A new row starts whenever a piece's top changes, and each piece adds a bar and its text, so
    // an empty cell shows as two bars in a row.
    for (const auto& piece : printed.pieces) {
        QCOMPARE(piece.rect.width(), double(P / 3));
        if (piece.rect.top() != top)
            rowsRead << QString();
        top = piece.rect.top();
        rowsRead.last() += QLatin1Char('|') + piece.text;
    }
    QCOMPARE(rowsRead, QStringList({ "|A3|A2|A1", "||A5|A4" }));
    // The printed grid starts at the page's left edge.
    QCOMPARE(printed.pieces.front().rect.left(), 0.0);

    // A line without items has no column: the preparation fails.
    driver.AddSerials({ QStringLiteral("g") }, { QString() });
    cross = static_cast<CrossTabObject*>(report.findObject(QStringLiteral("SerialsCross0")));
    QVERIFY_THROWS_EXCEPTION(Exception, driver.RepReportBeforePrint(*cross));
    driver.ClearSerials();
    QVERIFY(driver.Serials().isEmpty());
}

// [report] locale of config.ini names the locale reports print with; else the system's.
void TestDriver::localeFromConfig_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");

    // Reads the system locale once, as the expected value for every row that falls back.
    const QString system = QLocale::system().name();
    // The section and key match regardless of letter case, and blanks around the equals sign are
    // trimmed.
    QTest::newRow("named") << QByteArray("[server]\nserver_port=3309\n[Report]\nLocale = pt_BR\n")
                           << "pt_BR";
    QTest::newRow("no key") << QByteArray("[server]\nserver_port=3309\n") << system;
    QTest::newRow("empty") << QByteArray("[report]\nlocale=\n") << system;
    // A locale name Qt does not know falls back to the system locale, just as a missing or empty
    // key does.
    QTest::newRow("unknown") << QByteArray("[report]\nlocale=qq_QQ\n") << system;
}

void TestDriver::localeFromConfig()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("config.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config);
    file.close();
    const QString savedPath = gv_app_path;
    // The locale is read while the driver is constructed, so gv_app_path points at the temporary
    // folder only for that step and is restored before the comparison.
    gv_app_path = dir.path() + QLatin1Char('/');
    TOrvelReportPreview preview(QString(), nullptr);
    gv_app_path = savedPath;
    QCOMPARE(preview.RepReport.engineOptions.locale.name(), expected);
}

// [report] picture_folders adds folders a template's pictures may come from; a picture from
// anywhere else stays empty and is logged once, with the template.
void TestDriver::picturesFromConfiguredFoldersOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("templates")) && root.mkpath(QStringLiteral("logos")));
    QImage image(5, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(root.filePath(QStringLiteral("logos/bank.png"))));
    QVERIFY(image.save(root.filePath(QStringLiteral("other.png"))));
    QFile config(root.filePath(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The list is split on semicolons, blanks are trimmed, empty entries are dropped, and relative
    // entries are resolved against the program folder; a missing folder is still kept.
    config.write("[report]\npicture_folders = ; logos ;/nonexistent\n");
    config.close();
    const QString other = root.filePath(QStringLiteral("other.png"));
    const QString templatePath = root.filePath(QStringLiteral("templates/logo.fr3"));
    QFile fr3(templatePath);
    QVERIFY(fr3.open(QIODevice::WriteOnly));
    // The script loads bank.png by a bare name, found through the logos folder, and loads
    // other.png twice by absolute path from outside both the template's folder and the configured
    // folders.
    fr3.write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<TfrxReport Version=\"6.4.1\" ScriptText.Text=\"begin&#13;&#10;"
                       "Bank.LoadFromFile('bank.png');&#13;&#10;Other.LoadFromFile('%1');&#13;&#10;"
                       "Other.LoadFromFile('%1');&#13;&#10;end.\">"
                       "<TfrxReportPage Name=\"Page1\" PaperWidth=\"80\" PaperHeight=\"100\">"
                       "<TfrxReportTitle Name=\"Title\" Height=\"40\" Top=\"20\" Width=\"300\">"
                       "<TfrxPictureView Name=\"Bank\" Width=\"60\" Height=\"30\"/>"
                       "<TfrxPictureView Name=\"Other\" Left=\"100\" Width=\"60\" Height=\"30\"/>"
                       "</TfrxReportTitle></TfrxReportPage></TfrxReport>")
            .arg(other)
            .toUtf8());
    fr3.close();

    const QString savedPath = gv_app_path;
    // Saves both globals before changing them so they can be restored whatever the test finds.
    const bool savedRole = gv_sync_qel_print;
    gv_app_path = dir.path() + QLatin1Char('/');
    gv_sync_qel_print = true;
    TOrvelReportPreview preview(templatePath, nullptr);
    const QStringList folders { root.filePath(QStringLiteral("logos")),
                                QStringLiteral("/nonexistent") };
    QCOMPARE(preview.RepReport.loadOptions.pictureFolders, folders);
    // Prepares while the globals still point at the temporary folder, restores them, and only then
    // checks the result, so a failed check cannot leave them changed.
    const bool prepared = preview.RepReport.prepareReport();
    gv_app_path = savedPath;
    gv_sync_qel_print = savedRole;
    QVERIFY2(prepared, qPrintable(preview.RepReport.lastError()));
    const ReportEngine::PreparedPage& page = preview.RepReport.preparedReport().pages.at(0);
    // Takes the first prepared object with the given name on page one and reads the image from its
    // PictureObject look.
    auto picture = [&](const QString& name) {
        return static_cast<const ReportEngine::PictureObject&>(*page.find(name).at(0)->look).image;
    };
    // The bank picture is loaded at its saved 5 by 2 size; the refused picture stays null.
    QCOMPARE(picture(QStringLiteral("Bank")).size(), QSize(5, 2));
    QVERIFY(picture(QStringLiteral("Other")).isNull());
    const QString log = TestSupport::readLog(root.filePath(QStringLiteral("qelPrintLoader.err")));
    // Two loads of the same refused picture must produce exactly one log line naming the template
    // and the picture.
    QCOMPARE(log.count(QStringLiteral("Print Error Desc = Template %1: picture outside the "
                                      "template's folder refused: %2")
                           .arg(templatePath, other)),
             1);
}

// Generates main to run the slots of TestDriver, and the moc include supplies the code Q_OBJECT
// needs for a class defined in a source file.
QTEST_MAIN(TestDriver)
#include "tst_driver.moc"
