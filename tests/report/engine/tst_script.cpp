/*
 * Tests the report script interpreter through prepared reports: a script is put into a template,
 * the report is prepared over in-memory tables, and the texts, looks and positions of the
 * resulting objects are compared. ScriptedReport wraps the script.fr3 fixture with an Items table
 * and joins a memo's texts per page; Receipt does the same for a shared receipt fixture with three
 * tables. Data-driven rows cover the language, library routines, locale-dependent formatting,
 * error positions and limits, and picture loading confined to allowed folders. Each test builds
 * its own Report and tables.
 */
#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "report/engine/Report.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace ReportEngine;
using EngineTest::Table;

namespace {

// Items 1..n: NAME "item i", QTY i.
QList<QVariantList> items(int count)
{
    QList<QVariantList> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("item %1").arg(i), i});
    return rows;
}

// script.fr3 over six items, with the script given.
struct ScriptedReport
{
    // Loads the fixture, puts the script in and attaches the table; a failed load aborts the whole
    // run with qFatal, as no test could continue.
    explicit ScriptedReport(const QString& script, int rows = 6)
        : table(QStringLiteral("Items"), {"NAME", "QTY"}, items(rows))
    {
        report.engineOptions.silentMode = true;
        if (!report.loadFromFile(EngineTest::fixture(QStringLiteral("script.fr3"))))
            qFatal("script.fr3: %s", qPrintable(report.lastError()));
        // Set after loading, so the given script replaces whatever script the fixture carries.
        report.reportTemplate().scriptText = script;
        report.addDataSet(&table.dataSet);
    }
    // The texts of a memo, pages separated by '|'.
    QString texts(const QString& memo) const
    {
        QStringList pages;
        for (const PreparedPage& page : report.preparedReport().pages)
            pages.append(EngineTest::texts(page, memo).join(QLatin1Char(',')));
        return pages.join(QLatin1Char('|'));
    }
    // Declared before report: members are built in order, so the table exists when the constructor
    // hands its dataSet to the report, and it is destroyed after the report.
    Table table;
    Report report;
};

const MemoObject& memoLook(const PreparedObject& o)
{
    // Callers pass only objects found under memo names, so the look is a MemoObject.
    return static_cast<const MemoObject&>(*o.look);
}

} // namespace

class TestScript : public QObject
{
    Q_OBJECT

private slots:
    void changesWhatPrints_data();
    void changesWhatPrints();
    void changesLookPerOccurrenceAndResetsAfterwards();
    void fillsThePageWithShowBand();
    void stopsAtThePageLimit();
    void errorsNameTheScriptLine_data();
    void errorsNameTheScriptLine();
    void unknownNamesFailOnlyWhenRun();
    void receiptStartsANewPageEvery30Lines();
    void receiptFooterTextComesFromTheScript();
    void spellsAnAmountWithAScriptFunction();
    void colorsRowsBySign();
    void loadsAndSharesPictures();
    void readsPicturesOnlyFromTheTemplateFolders_data();
    void readsPicturesOnlyFromTheTemplateFolders();
    void runsTheEverydayLibrary_data();
    void runsTheEverydayLibrary();
    void followsTheConfiguredLocale_data();
    void followsTheConfiguredLocale();
    void namesTheDataSetsItsScriptReads();
};

void TestScript::changesWhatPrints_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("expected");

    // Hiding the band drops the whole row, so only odd quantities print.
    QTest::newRow("hidden band") << R"(
procedure RowBeforePrint(Sender: TfrxComponent);
begin
  MasterData1.Visible := <Items."QTY"> mod 2 = 1;
end;
begin end.)"
                                 << "ItemQty"
                                 << "1,3,5";
    QTest::newRow("hidden object stays hidden") << R"(
procedure RowBeforePrint(Sender: TfrxComponent);
begin
  if <Line#> = 3 then ItemQty.Visible := False;
end;
begin end.)"
                                                << "ItemQty"
                                                << "1,2";
    // Memo.Text takes a template text whose brackets are evaluated afterwards, while Text sets the
    // final text: quantities up to 4 print "n!", quantities 5 and 6 the upper-cased name.
    QTest::newRow("changed text") << R"(
procedure NameBeforePrint(Sender: TfrxComponent);
begin
  if <Items."QTY"> > 4 then
    ItemName.Text := UpperCase(<Items."NAME">)
  else
    ItemName.Memo.Text := '[Items."QTY"]!';
end;
begin end.)"
                                  << "ItemName"
                                  << "1!,2!,3!,4!,ITEM 5,ITEM 6";
    // Sender is the memo being printed; RecordCount is 6 for the default rows.
    QTest::newRow("sender and record count") << R"(
procedure NameBeforePrint(Sender: TfrxComponent);
begin
  TfrxMemoView(Sender).Text := IntToStr(<Line#>) + '/' + IntToStr(MasterData1.DataSet.RecordCount);
end;
begin end.)"
                                             << "ItemName"
                                             << "1/6,2/6,3/6,4/6,5/6,6/6";
    QTest::newRow("new page every 4 lines") << R"(
procedure RowBeforePrint(Sender: TfrxComponent);
begin
  if (<Line#> Mod 4 = 1) and (<Line#> > 1) then
  begin
    Engine.NewPage;
    Engine.ShowBand(ReportTitle1);
  end;
end;
begin end.)"
                                            << "ItemQty|Title"
                                            << "1,2,3,4|5,6";
    // Trace: the first loop gives "12345"; the downto loop adds 'd' for 3, skips 2, adds 'b' for
    // 1; the while adds '-' at 10 and at 8 and breaks at 6; repeat counts 7, 8, 9; case 9 adds
    // "nine".
    QTest::newRow("loops building a text") << R"(
var
  S: String;
  I: Integer;
begin
  S := '';
  for I := 1 to 5 do S := S + IntToStr(I);
  for I := 3 downto 1 do
  begin
    if I = 2 then continue;
    S := S + Chr(Ord('a') + I);
  end;
  I := 10;
  while I > 0 do begin S := S + '-'; Dec(I, 2); if I < 7 then Break; end;
  repeat Inc(I) until I >= 9;
  case I of
    1..8: S := S + 'low';
    9, 10: S := S + 'nine'
  else
    S := S + 'other';
  end;
  Title.Text := S;
end.)"
                                           << "Title"
                                           << "12345db--nine";
    // Fact(5) is 120, set both through Result and through the function's name; Twice takes a var
    // parameter and doubles A in place to 240.
    QTest::newRow("user functions") << R"(
function Fact(N: Integer): Integer;
begin
  if N <= 1 then
  begin
    Result := 1;
    Exit;
  end;
  Fact := N * Fact(N - 1);
end;

procedure Twice(var X: Integer);
begin
  X := X * 2;
end;

procedure TitleTextBeforePrint(Sender: TfrxComponent);
var
  A: Integer;
begin
  A := Fact(5);
  Twice(A);
  Title.Text := IntToStr(A);
end;

begin
end.)"
                                    << "Title"
                                    << "240";
    // '''all''' is the expression 'all', so <Who> prints all; Half(10) is 5, N is 7, and M,
    // written through Variables.Variables, is 8 both in brackets and through Get.
    QTest::newRow("variables and a function in a memo") << R"(
function Half(X: Integer): Integer;
begin
  Result := X div 2;
end;

begin
  Set('Who', '''all''');
  Report.Variables['N'] := 7;
  Report.Variables.Variables['M'] := Report.Variables['N'] + 1;
  Total.Text := '[Half(10)] [<Who>] [N] [M] ' + Get('M');
end.)"
                                                        << "Total"
                                                        << "5 all 7 8 8";
    // Trace: the main block sets N to 1, StartReport makes it 100, the page adds 1 and six rows
    // add 6, so the summary reads 107; this fixes the order in which the events run.
    QTest::newRow("events in order") << R"(
var N: Integer;
procedure StartReport(Sender: TfrxComponent);
begin
  N := N * 100;
end;
procedure PageBeforePrint(Sender: TfrxComponent);
begin
  N := N + 1;
end;
procedure RowAfterPrint(Sender: TfrxComponent);
begin
  Inc(N);
end;
procedure SummaryBeforePrint(Sender: TfrxComponent);
begin
  Total.Text := IntToStr(N);
end;
begin
  N := 1;
end.)"
                                     << "Total"
                                     << "107";
    // Keywords and names ignore case, '' inside a literal is one quote, #65 and #$42 give A and B
    // in decimal and hex, and the text after END. does not change the result.
    QTest::newRow("case, comments and literals")
        << "BEGIN { a block }  (* a star comment *)\r\n"
           "  title.TEXT := 'it''s' + #65#$42; // a line comment\r\n"
           "END.\r\n{ the parent's script\r\nbegin end.\r\n}"
        << "Title"
        << "it'sAB";
    // Trace: "bcd", Pos 4, first dash replaced "a+b-c", all replaced "a+b+c", Length 3, 2.5, Trunc
    // 7, 12+1 = 13, then 'q' in quotes.
    QTest::newRow("string functions") << R"(
begin
  Title.Text := Copy('abcdef', 2, 3) + IntToStr(Pos('d', 'abcdef'))
    + StringReplace('a-b-c', '-', '+', []) + StringReplace('a-b-c', '-', '+', [rfReplaceAll])
    + IntToStr(Length('abc')) + FloatToStr(StrToFloat('2.5')) + IntToStr(Trunc(7.9))
    + IntToStr(StrToInt('12') + 1) + QuotedStr('q');
end.)"
                                      << "Title"
                                      << "bcd4a+b-ca+b+c32.5713'q'";
    // Integers wrap around as Delphi's do without overflow checks; a for loop up to an end of
    // Int64 stops there.
    QTest::newRow("Int64 ends") << R"(
var
  I, N: Integer;
  S: String;
begin
  I := 9223372036854775807;
  Inc(I);
  S := IntToStr(I) + ' ' + IntToStr(-I) + ' ' + IntToStr(Abs(I)) + ' '
    + IntToStr(I - 1) + ' ' + IntToStr(3037000500 * 3037000500) + ' ' + IntToStr(Trunc(1e30));
  N := 0;
  for I := 9223372036854775806 to 9223372036854775807 do Inc(N);
  for I := -9223372036854775807 downto -9223372036854775807 - 1 do Inc(N);
  for I := 2 to 1 do Inc(N);
  Title.Text := S + ' ' + IntToStr(N);
end.)"
                                << "Title"
                                << "-9223372036854775808 -9223372036854775808 -9223372036854775808 "
                                   "9223372036854775807 -9223372036709301616 0 4";
}

// Each row's script runs over six items; the memo column names the memo to read, optionally with a
// second one after '|'.
void TestScript::changesWhatPrints()
{
    QFETCH(QString, script);
    QFETCH(QString, memo);
    QFETCH(QString, expected);
    ScriptedReport r(script);
    // A failed prepare shows the script error as the message of the check.
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    // "A|B": the pages of memo A; a title reprinted by the script shows on every page.
    const QStringList memos = memo.split(QLatin1Char('|'));
    QCOMPARE(r.texts(memos[0]), expected);
    if (memos.size() > 1) {
        for (const PreparedPage& page : r.report.preparedReport().pages)
            QCOMPARE(page.find(memos[1]).size(), 1);
    }
}

// Changes a handler makes to a memo's font and width hold for the occurrence printed at that
// moment, and the template objects are back to their loaded state after the run, so a second run
// starts from the same values.
void TestScript::changesLookPerOccurrenceAndResetsAfterwards()
{
    ScriptedReport r(QStringLiteral(R"(
procedure NameBeforePrint(Sender: TfrxComponent);
begin
  if <Items."QTY"> mod 2 = 0 then
    ItemName.Font.Color := clRed
  else
    ItemName.Font.Color := clGreen;
  if <Line#> = 1 then
    ItemName.Font.Style := [fsBold, fsItalic];
  ItemQty.Width := ItemQty.Width + 10;
end;
begin end.)"));
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    const PreparedPage& page = r.report.preparedReport().pages.at(0);
    const auto names = page.find(QStringLiteral("ItemName"));
    const auto quantities = page.find(QStringLiteral("ItemQty"));
    QCOMPARE(names.size(), 6);
    for (int i = 0; i < 6; ++i) {
        // Even quantities (i odd) are red, odd ones green; clGreen compares equal to QColor(0,
        // 0x80, 0).
        QCOMPARE(memoLook(*names[i]).font.color, i % 2 ? QColor(Qt::red) : QColor(0, 0x80, 0));
        QCOMPARE(memoLook(*names[i]).font.style, 3); // kept once set
        // Each call adds 10 to the width the previous call left, so row i+1 is 100 + 10 * (i + 1)
        // wide, e.g. 160 for the sixth row.
        QCOMPARE(quantities[i]->rect.width(), 100.0 + 10 * (i + 1));
    }
    // The template is as loaded again: a run without the script prints it unchanged.
    const auto* name
        = static_cast<const MemoObject*>(r.report.findObject(QStringLiteral("ItemName")));
    QCOMPARE(name->font.color, QColor(Qt::black));
    QCOMPARE(name->font.style, 0);
    QCOMPARE(r.report.findObject(QStringLiteral("ItemQty"))->width, 100.0);
    // A second run with the script gives 160 again, not 220: the width starts at 100 for each run.
    QVERIFY(r.report.prepareReport());
    QCOMPARE(
        r.report.preparedReport().pages.at(0).find(QStringLiteral("ItemQty")).at(5)->rect.width(),
        160.0);
    // Without the script, row 2, which the script had made red, prints in the template's black.
    r.report.reportTemplate().scriptText.clear();
    QVERIFY(r.report.prepareReport());
    QCOMPARE(memoLook(*r.report.preparedReport().pages.at(0).find(QStringLiteral("ItemName")).at(1))
                 .font.color,
             QColor(Qt::black));
}

void TestScript::fillsThePageWithShowBand()
{
    // Three rows leave room on the page; the summary handler shows the title band until no more
    // than 60 of free space remain, then prints the free space it saw in Total.
    ScriptedReport r(QStringLiteral(R"(
procedure SummaryBeforePrint(Sender: TfrxComponent);
begin
  while Engine.FreeSpace > 60 do
    Engine.ShowBand(ReportTitle1);
  Total.Text := FloatToStr(Engine.FreeSpace);
end;
begin end.)"),
                     3);
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    const auto& pages = r.report.preparedReport().pages;
    QCOMPARE(pages.size(), size_t(1));
    // Page height less 10 mm converted to pixels at 96 per inch, about 37.8.
    const double contentBottom = pages[0].height - 10 * 96 / 25.4;
    const auto titles = pages[0].find(QStringLiteral("Title"));
    QVERIFY(titles.size() > 20);
    const double freeSpace = r.texts(QStringLiteral("Total")).toDouble();
    // The upper bound comes from the loop condition; the lower one keeps the loop from having
    // stopped much earlier.
    QVERIFY2(freeSpace <= 60 && freeSpace > 40, qPrintable(r.texts(QStringLiteral("Total"))));
    // Total is placed at the top of the remaining space, so its top plus the free space it reports
    // is the content bottom.
    QCOMPARE(pages[0].find(QStringLiteral("Total")).at(0)->rect.top(), contentBottom - freeSpace);
}

// A handler that shows bands while there is space finds space again on every new page: it ends at
// the report's page limit, long before its step limit.
void TestScript::stopsAtThePageLimit()
{
    ScriptedReport r(QStringLiteral(R"(
procedure SummaryBeforePrint(Sender: TfrxComponent);
begin
  while Engine.FreeSpace > 0 do
    Engine.ShowBand(ReportTitle1);
end;
begin end.)"),
                     3);
    // The loop condition never turns false on a page, and every full page starts another, so this
    // limit is what ends the run.
    r.report.engineOptions.maxPages = 5;
    QVERIFY(!r.report.prepareReport());
    QVERIFY2(r.report.lastError().contains(QLatin1String("more than 5 pages")),
             qPrintable(r.report.lastError()));
    // A failed run leaves no prepared pages, not even those already laid out.
    QVERIFY(r.report.preparedReport().pages.empty());
}

void TestScript::errorsNameTheScriptLine_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");

    // Line and column are 1-based and point at the offending token: in "  Title.Text := ;" the ';'
    // is at column 17.
    QTest::newRow("parse: missing expression")
        << "begin\n  Title.Text := ;\nend." << 2 << 17 << "unexpected ';'";
    QTest::newRow("parse: loop variable")
        << "begin\n  for 1 := 1 to 2 do;\nend." << 2 << 7 << "a loop variable expected";
    QTest::newRow("parse: missing semicolon")
        << "begin\n  Title.Text := 'a'\n  Total.Text := 'b';\nend." << 3 << 3 << "';' expected";
    QTest::newRow("parse: nested too deep")
        << QStringLiteral("begin\n") + QStringLiteral("begin ").repeated(100000) << 2 << 1201
        << "statements nested more than 200 deep";
    QTest::newRow("parse: unsupported")
        << "begin\n  goto L1;\nend." << 2 << 3 << "'goto' is not supported";
    QTest::newRow("parse: try without a handler")
        << "begin\n  try\n    Title.Text := 'a';\n  end;\nend." << 4 << 3
        << "'except' or 'finally' expected";
    // An unknown name inside a handler fails when the handler runs, with its position in the
    // script.
    QTest::newRow("unknown identifier")
        << "procedure RowBeforePrint(Sender: TfrxComponent);\nbegin\n"
           "  Foo := 1;\nend;\nbegin\nend."
        << 3 << 3 << "unknown identifier 'Foo'";
    QTest::newRow("unknown property")
        << "begin\n  Title.Colour := 1;\nend." << 2 << 3 << "unknown property 'Title.Colour'";
    // A is never assigned, so 10 div A divides by zero; hiding ItemQty first lets the test show
    // afterwards that the template's visibility came back.
    QTest::newRow("division by zero")
        << "var A: Integer;\nbegin\n  ItemQty.Visible := False;\n  A := 10 div A;\nend." << 4 << 3
        << "Division by zero";
    QTest::newRow("not an integer")
        << "begin\n  Title.Text := IntToStr(StrToInt('abc'));\nend." << 2 << 3
        << "'abc' is not a valid integer value";
    QTest::newRow("raised and not caught")
        << "begin\n  if True then\n    raise Exception.Create('no rows');\nend." << 3 << 5
        << "no rows";
    // The column of an index error is that of '[': in "  A[3]" it is 4.
    QTest::newRow("index out of range")
        << "var A: array[1..2] of Integer;\nbegin\n  A[3] := 1;\nend." << 3 << 4
        << "index 3 is out of range";
    // try … except catches a script's errors but never a limit: a runaway template still stops.
    QTest::newRow("runaway loop in try")
        << "var I: Integer;\nbegin\n  try\n    while True do\n      Inc(I);\n  except\n  end;\nend."
        << 5 << 7 << "did not finish within 50000000 steps";
    // SetLength asking for 100000 items passes the array limit, and the surrounding try does not
    // catch it.
    QTest::newRow("runaway array in try")
        << "var D: array of Integer;\nbegin\n  try\n    SetLength(D, 100000);\n  except\n  end;\nend."
        << 4 << 5 << "an array would have more than 65536 items";
    // Recursion through try ... finally still hits the depth limit, reported at the recursive
    // call.
    QTest::newRow("runaway recursion in try")
        << "procedure R;\nbegin\n  try\n    R;\n  finally\n  end;\nend;\nbegin\n  R;\nend." << 4
        << 5 << "calls nested more than 200 deep";
    // A call outside the allowed routines is refused by its upper-cased name.
    QTest::newRow("not allowed") << "begin\n  CreateOleObject('Excel.Application');\nend." << 2 << 3
                                 << "CREATEOLEOBJECT is not allowed";
    QTest::newRow("runaway loop") << "var I: Integer;\nbegin\n  while True do\n    Inc(I);\nend."
                                  << 3 << 3 << "did not finish within 50000000 steps";
    // Texts are bounded in length, and work on them counts as steps.
    QTest::newRow("runaway text")
        << "var\n  S: String;\n  I: Integer;\nbegin\n  S := 'x';\n  for I := 1 to 40 do\n"
           "    S := S + S;\nend."
        << 7 << 5 << "a text would be longer than 16777216 characters";
    // Each StringReplace quadruples S from four characters, so ten rounds give 4^11 = 4194304; a
    // few additions of it to Title's lines pass the 16777216 limit.
    QTest::newRow("runaway lines")
        << "var\n  S: String;\n  I: Integer;\nbegin\n  S := StringReplace('x', 'x', 'xxxx', []);\n"
           "  for I := 1 to 10 do\n    S := StringReplace(S, 'x', 'xxxx', [rfReplaceAll]);\n"
           "  for I := 1 to 100 do\n    Title.Lines.Add(S);\nend."
        << 9 << 5 << "a text would be longer than 16777216 characters";
    // Doubling until the length reaches 1000000 gives 2^20 characters; each Pos over them costs
    // steps, so the endless search hits the step limit.
    QTest::newRow("runaway loop over a text")
        << "var\n  S: String;\nbegin\n  S := 'x';\n  while Length(S) < 1000000 do\n"
           "    S := S + S;\n  while Pos('y', S) = 0 do\n    S := S;\nend."
        << 7 << 3 << "did not finish within 50000000 steps";
    QTest::newRow("runaway recursion") << "procedure R;\nbegin\n  R;\nend;\nbegin\n  R;\nend." << 3
                                       << 3 << "calls nested more than 200 deep";
    QTest::newRow("handler shows its own band")
        << "procedure RowBeforePrint(Sender: TfrxComponent);\nbegin\n"
           "  Engine.ShowBand(MasterData1);\nend;\nbegin\nend."
        << 1 << 1 << "calls nested more than 200 deep";
}

void TestScript::errorsNameTheScriptLine()
{
    QFETCH(QString, script);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, reason);
    ScriptedReport r(script);
    QVERIFY(!r.report.prepareReport()); // silent: false, no message
    // lastErrorReason is the bare message; lastError puts the position before it, as checked
    // below.
    QVERIFY2(r.report.lastErrorReason().contains(reason), qPrintable(r.report.lastError()));
    QCOMPARE(r.report.lastErrorLine(), line);
    QCOMPARE(r.report.lastErrorColumn(), column);
    QVERIFY2(r.report.lastError().startsWith(
                 QStringLiteral("script line %1, column %2: ").arg(line).arg(column)),
             qPrintable(r.report.lastError()));
    QVERIFY(r.report.preparedReport().pages.empty());
    // The template is as loaded after a failed run as well.
    QVERIFY(r.report.findObject(QStringLiteral("ItemQty"))->visible);
}

void TestScript::unknownNamesFailOnlyWhenRun()
{
    // The handler refers to names the template lacks, but nothing calls it while preparing, so the
    // report still prints all six quantities.
    ScriptedReport r(QStringLiteral(R"(
procedure Button1OnClick(Sender: TfrxComponent);
begin
  Report.Variables['d'] := DateEdit1.Date;
  NoSuchMemo.Text := Foo(1);
end;
begin
end.)"));
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    QCOMPARE(r.texts(QStringLiteral("ItemQty")), QStringLiteral("1,2,3,4,5,6"));
}

namespace {

// The 80 mm receipt of the shared folder: one sale with its lines.
struct Receipt
{
    // The three tables use the field names the fixture reads; an empty edc stands for a sale paid
    // without a card.
    explicit Receipt(int lines, const QString& edc = {})
        : profile(QStringLiteral("frdPprofil"),
                  {"nama", "alamat", "kota", "notelepon", "footernota"},
                  {{QStringLiteral("Toko Zentaro"), QStringLiteral("Jl. Merdeka 1"),
                    QStringLiteral("Bandung"), QStringLiteral("022-1234"),
                    QStringLiteral("Terima kasih")}})
        , sale(QStringLiteral("frdNotajual"),
               {"fakturjual", "namalengkap", "edc", "kartu", "grandtotal"},
               {{QStringLiteral("F-0001"), QStringLiteral("Sari"), edc, QStringLiteral("5678"),
                 1000}})
        , detail(QStringLiteral("frdDetailnotajual"), {"namabarang", "jumlah", "harga", "subtotal"},
                 rows(lines))
    {
        report.engineOptions.silentMode = true;
        // Loads from the shared fixture folder; a failed load aborts the run, as no receipt test
        // could continue.
        const QString path = TestSupport::sharedDir()
            + QStringLiteral("/fixtures/fr3/056__Kep1ss_Delphi-POSAccounting__nota_78_thermal.fr3");
        if (!report.loadFromFile(path))
            qFatal("%s", qPrintable(report.lastError()));
        report.addDataSet(&profile.dataSet);
        report.addDataSet(&sale.dataSet);
        report.addDataSet(&detail.dataSet);
    }
    static QList<QVariantList> rows(int count)
    {
        QList<QVariantList> out;
        for (int i = 1; i <= count; ++i)
            out.append({QStringLiteral("Kopi %1").arg(i), 1, 10, 10});
        return out;
    }
    // Declared before report, so the tables exist when their data sets are added and outlive the
    // report.
    Table profile, sale, detail;
    Report report;
};

} // namespace

void TestScript::receiptStartsANewPageEvery30Lines()
{
    Receipt receipt(65);
    QVERIFY2(receipt.report.prepareReport(), qPrintable(receipt.report.lastError()));
    const auto& pages = receipt.report.preparedReport().pages;
    QCOMPARE(pages.size(), size_t(3));
    QList<int> firstLines, lineCounts;
    for (const PreparedPage& page : pages) {
        // Each page starts with the shop's title and the sale's header, shown by the script.
        QCOMPARE(EngineTest::texts(page, QStringLiteral("LapProfilnamaperusahaan")),
                 QStringList {"Toko Zentaro"});
        QCOMPARE(EngineTest::texts(page, QStringLiteral("Memo23")), QStringList {": F-0001"});
        const QStringList lines = EngineTest::texts(page, QStringLiteral("FldetailNotanamabarang"));
        // The detail text starts with the line number before a '.', which is read back here.
        firstLines.append(lines.value(0).section(QLatin1Char('.'), 0, 0).toInt());
        lineCounts.append(int(lines.size()));
        // On every page the shop's title lies above the first detail line.
        QVERIFY(page.find(QStringLiteral("LapProfilnamaperusahaan")).at(0)->rect.top()
                < page.find(QStringLiteral("FldetailNotanamabarang")).at(0)->rect.top());
    }
    QCOMPARE(firstLines, (QList<int> {1, 30, 60}));
    QCOMPARE(lineCounts, (QList<int> {29, 30, 6}));
}

void TestScript::receiptFooterTextComesFromTheScript()
{
    // The template says NON TUNAI; the script names the card when one paid.
    for (const QString& edc : {QString(), QStringLiteral("VISA")}) {
        Receipt receipt(3, edc);
        QVERIFY2(receipt.report.prepareReport(), qPrintable(receipt.report.lastError()));
        const PreparedPage& page = receipt.report.preparedReport().pages.back();
        QCOMPARE(EngineTest::texts(page, QStringLiteral("Memo21")),
                 QStringList {edc.isEmpty() ? QStringLiteral("NON TUNAI")
                                            : QStringLiteral("VISA ( 5678 ) ")});
        if (edc.isEmpty())
            continue;
        // The card's name and number must also reach the PDF made from the prepared report.
        const QString text = EngineTest::pdfToText(receipt.report.pdfData());
        QVERIFY2(text.contains(QLatin1String("VISA")) && text.contains(QLatin1String("5678")),
                 qPrintable(text));
    }
}

void TestScript::spellsAnAmountWithAScriptFunction()
{
    // A long function of 8-bit Cyrillic texts with case, repeat, for downto, Dec, Trunc and
    // Exit, called by a footer memo with the sum of the rows.
    Table body(QStringLiteral("dsBody"), {"F_GOOD_NAME", "F_CNT", "F_SUM"},
               {{QStringLiteral("A"), 1, 1000.5}, {QStringLiteral("B"), 2, 234.06}});
    Report report;
    report.engineOptions.silentMode = true;
    // The fixture's 8-bit texts are read with code page 1251 as the fallback.
    report.loadOptions.fallbackCodePage = 1251;
    QVERIFY(report.loadFromFile(
        TestSupport::sharedDir()
        + QStringLiteral("/fixtures/fr3/048__MakAvr1015_Nikita__MoveReestr.fr3")));
    report.addDataSet(&body.dataSet);
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const PreparedPage& page = report.preparedReport().pages.back();
    // The F_SUM values total 1000.5 + 234.06 = 1234.56, the amount the script spells in Memo19.
    QCOMPARE(EngineTest::texts(page, QStringLiteral("Memo19")),
             QStringList {QStringLiteral("одна тысяча двести тридцать четыре  руб. 56 коп. ")});
    QCOMPARE(EngineTest::texts(page, QStringLiteral("Memo20")),
             QStringList {QStringLiteral("Накладная содержит два  порядовых номеров записей")});
}

// The fixture's script colors Memo8 by the sign of SALDO_DIA: red for -5, green for 7, in row
// order.
void TestScript::colorsRowsBySign()
{
    Table flows(QStringLiteral("FLUXOS"), {"DATA", "SALDO_DIA"},
                {{QStringLiteral("01/02"), -5}, {QStringLiteral("02/02"), 7}});
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY(report.loadFromFile(
        TestSupport::sharedDir()
        + QStringLiteral("/fixtures/fr3/040__thicsilva_Caiman-ERP-PDV__FluxoCaixa.fr3")));
    report.addDataSet(&flows.dataSet);
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    QList<QColor> colors;
    for (const PreparedPage& page : report.preparedReport().pages) {
        for (const PreparedObject* o : page.find(QStringLiteral("Memo8")))
            colors.append(memoLook(*o).font.color);
    }
    QCOMPARE(colors, (QList<QColor> {QColor(Qt::red), QColor(0, 0x80, 0)}));
}

void TestScript::loadsAndSharesPictures()
{
    // The bank's logo read from a Windows-style path and handed on to two more pictures; a
    // logo that is not there leaves them empty.
    QTemporaryDir dir;
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    // Named after the first row's number, so only 341 finds a file and 999 leaves the pictures
    // empty.
    QVERIFY(logo.save(dir.filePath(QStringLiteral("341.bmp"))));
    for (const QString& number : {QStringLiteral("341"), QStringLiteral("999")}) {
        Table bank(QStringLiteral("Banco"), {"DirLogo", "Numero"}, {{dir.path(), number}});
        Table slip(QStringLiteral("Titulo"), {"NossoNumero"}, {{QStringLiteral("1")}});
        Report report;
        report.engineOptions.silentMode = true;
        // The bank names its logo folder by an absolute path: allowed because the host adds it.
        report.loadOptions.pictureFolders = { dir.path() };
        QVERIFY(report.loadFromFile(
            TestSupport::sharedDir()
            + QStringLiteral("/fixtures/fr3/035__isaqueribeiro_sge-agil__Boleto.fr3")));
        report.addDataSet(&bank.dataSet);
        report.addDataSet(&slip.dataSet);
        QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
        const PreparedPage& page = report.preparedReport().pages.at(0);
        for (const char* name : {"Logo_1", "Logo_2", "Logo_3"}) {
            const auto found = page.find(QLatin1String(name));
            QCOMPARE(found.size(), 1);
            const QImage& image = static_cast<const PictureObject&>(*found[0]->look).image;
            QCOMPARE(image.size(), number == QLatin1String("341") ? QSize(40, 20) : QSize(0, 0));
        }
        // The template's own picture stays empty: the loaded image is found only in the prepared
        // copies.
        QVERIFY(static_cast<const PictureObject*>(report.findObject(QStringLiteral("Logo_2")))
                    ->image.isNull());
    }
}

void TestScript::readsPicturesOnlyFromTheTemplateFolders_data()
{
    // {ROOT} is the folder that holds the template's folder t/. In t/: logo.png, img/logo.png,
    // out -> ../secret (a folder), link.png -> ../secret/secret.png. Beside t/:
    // secret/secret.png and shared/shared.png (the folder a host may add).
    QTest::addColumn<QString>("name");
    // Columns: whether the shared folder is added, whether the 6x3 image loads, and whether a
    // refusal is reported.
    QTest::addColumn<bool>("sharedAdded");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain relative") << "logo.png" << false << true << false;
    QTest::newRow("Windows subfolder") << "img\\logo.png" << false << true << false;
    // A missing file inside the allowed folder just stays unloaded, with no refusal message.
    QTest::newRow("missing, not refused") << "none.png" << false << false << false;
    QTest::newRow("absolute") << "{ROOT}/secret/secret.png" << false << false << true;
    // Absolute paths are refused even into the template's own folder; only an added folder takes
    // them, as the last rows show.
    QTest::newRow("absolute into its own folder") << "{ROOT}/t/logo.png" << false << false << true;
    QTest::newRow("parent") << "../secret/secret.png" << false << false << true;
    // A path with '..' is refused even when it ends back inside the folder.
    QTest::newRow("parent and back") << "img/../logo.png" << false << false << true;
    QTest::newRow("drive letter") << "C:\\logo.png" << false << false << true;
    QTest::newRow("remote") << "//server/share/logo.png" << false << false << true;
    // Links are followed: a link inside t/ to a file or a folder outside is refused.
    QTest::newRow("symlink to a file outside") << "link.png" << false << false << true;
    QTest::newRow("through a symlinked folder") << "out/secret.png" << false << false << true;
    QTest::newRow("added folder, relative") << "shared.png" << true << true << false;
    QTest::newRow("added folder, absolute") << "{ROOT}/shared/shared.png" << true << true << false;
    QTest::newRow("folder not added") << "{ROOT}/shared/shared.png" << false << false << true;
}

void TestScript::readsPicturesOnlyFromTheTemplateFolders()
{
    QFETCH(QString, name);
    QFETCH(bool, sharedAdded);
    QFETCH(bool, loads);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    for (const char* folder : { "t/img", "secret", "shared" })
        QVERIFY(root.mkpath(QLatin1String(folder)));
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (const char* file :
         { "t/logo.png", "t/img/logo.png", "secret/secret.png", "shared/shared.png" })
        QVERIFY(image.save(root.filePath(QLatin1String(file))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("secret")),
                        root.filePath(QStringLiteral("t/out"))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("secret/secret.png")),
                        root.filePath(QStringLiteral("t/link.png"))));
    // {ROOT} becomes the temporary folder, so the absolute rows point into it.
    name.replace(QLatin1String("{ROOT}"), dir.path());
    // Asked twice: a refusal is reported once.
    const QString script = QStringLiteral("begin&#13;&#10;Pic.LoadFromFile('%1');&#13;&#10;"
                                          "Pic.LoadFromFile('%1');&#13;&#10;end.")
                               .arg(name.toHtmlEscaped());
    // Writing the template into t/ makes t/ its folder; the script lives in an XML attribute,
    // hence the &#13;&#10; line breaks and the HTML-escaped name.
    QFile file(root.filePath(QStringLiteral("t/pictures.fr3")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<TfrxReport Version=\"6.4.1\" ScriptText.Text=\"%1\">"
                       "<TfrxReportPage Name=\"Page1\" PaperWidth=\"80\" PaperHeight=\"100\">"
                       "<TfrxReportTitle Name=\"Title\" Height=\"40\" Top=\"20\" Width=\"300\">"
                       "<TfrxPictureView Name=\"Pic\" Width=\"60\" Height=\"30\"/>"
                       "</TfrxReportTitle></TfrxReportPage></TfrxReport>")
            .arg(script)
            .toUtf8());
    file.close();

    Report report;
    report.engineOptions.silentMode = true;
    if (sharedAdded)
        report.loadOptions.pictureFolders = { root.filePath(QStringLiteral("shared")) };
    QStringList messages;
    // Refusal messages are collected here, so the test can count them.
    report.loadOptions.pathRefused = [&](const QString& message) { messages << message; };
    QVERIFY2(report.loadFromFile(file.fileName()), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto found = report.preparedReport().pages.at(0).find(QStringLiteral("Pic"));
    QCOMPARE(found.size(), 1);
    const QImage& loaded = static_cast<const PictureObject&>(*found[0]->look).image;
    // A loaded picture keeps its 6x3 size; otherwise the image stays empty.
    QCOMPARE(loaded.size(), loads ? QSize(6, 3) : QSize(0, 0));
    QCOMPARE(messages.size(), refused ? 1 : 0);
    if (refused)
        QVERIFY2(messages[0].contains(name.replace(QLatin1Char('\\'), QLatin1Char('/'))),
                 qPrintable(messages[0]));
}

// One row per routine or statement: a script, or an expression whose text Title prints.
void TestScript::runsTheEverydayLibrary_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // Trace: Delete leaves "aef", Insert gives "aXYef", Delete at 0 and at 9 change nothing,
    // Insert at 99 appends "!", then '|' is added and SetLength cuts to "aXY" of length 3.
    QTest::newRow("Delete, Insert, SetLength") << R"(
var S: String;
begin
  S := 'abcdef';
  Delete(S, 2, 3);
  Insert('XY', S, 2);
  Delete(S, 0, 1);
  Delete(S, 9, 1);
  Insert('!', S, 99);
  S := S + '|';
  SetLength(S, 3);
  Title.Text := S + IntToStr(Length(S));
end.)" << "aXY3";
    // Copy from 0 starts at 1 ("ab"), a long count stops at the end ("bc"), a start past the end
    // gives ""; Pos of an empty text is 0 and of 'c' is 3.
    QTest::newRow("Copy clamps, Pos")
        << "Copy('abc', 0, 2) + Copy('abc', 2, 99) + Copy('abc', 5, 1)"
           " + IntToStr(Pos('', 'abc')) + IntToStr(Pos('c', 'abc'))"
        << "abbc03";
    // UpperCase changes accented letters too; Trim removes the tab and carriage return given as #9
    // and #13.
    QTest::newRow("case and trimming")
        << "UpperCase('ção') + LowerCase('ABC') + '(' + Trim(#9' x '#13) + ')(' + TrimLeft('  y ')"
           " + ')(' + TrimRight(' z  ') + ')'"
        << "ÇÃOabc(x)(y )( z)";
    // IntToHex(-1, 2) gives eight F digits after "00FF"; StrToIntDef falls back to 7 for "12.5"
    // and reads " $1F" as 31; VarToStr(Null) is empty.
    QTest::newRow("conversions")
        << "IntToHex(255, 4) + IntToHex(-1, 2) + ' ' + IntToStr(StrToIntDef('12.5', 7))"
           " + IntToStr(StrToIntDef(' $1F', 0)) + ' ' + FloatToStr(StrToFloatDef('x', 1.5))"
           " + ' ' + VarToStr(Null) + IIF(1 > 2, 'a', 'b')"
        << "00FFFFFFFFFF 731 1.5 b";
    // Round goes to the even neighbour: 2, 4, -2; Trunc and Int of -2.7 give -2, Frac(2.75) 0.75;
    // then 3, 4, 1024, 3 and 5.
    QTest::newRow("arithmetic")
        << "IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Round(-2.5)) + ' '"
           " + IntToStr(Trunc(-2.7)) + FloatToStr(Int(-2.7)) + FloatToStr(Frac(2.75)) + ' '"
           " + FloatToStr(Abs(-3)) + FloatToStr(Sqrt(16)) + FloatToStr(Power(2, 10))"
           " + IntToStr(Min(3, 5)) + IntToStr(Max(3, 5))"
        << "24-2 -2-20.75 34102435";
    // "%1:s" reuses argument 1, 'x', by its index.
    QTest::newRow("formats")
        << "FormatFloat('#,##0.00', 1234.5) + ' '"
           " + Format('%d items, %s, %.2f, %1:s', [3, 'x', 2.5])"
        << "1,234.50 3 items, x, 2.50, x";
    // 3 March 2024 is a Sunday, the first day for DayOfWeek, so it prints 1; then day 5, month 3
    // and 2024.
    QTest::newRow("date parts")
        << "FormatDateTime('dddd dd mmmm yyyy', EncodeDate(2024, 3, 5)) + ' '"
           " + IntToStr(DayOfWeek(EncodeDate(2024, 3, 3)))"
           " + IntToStr(DayOf(EncodeDate(2024, 3, 5)))"
           " + IntToStr(MonthOf(EncodeDate(2024, 3, 5))) + IntToStr(YearOf(EncodeDate(2024, 3, 5)))"
        << "Tuesday 05 March 2024 1532024";
    // IncMonth from 31 January stops at 29 February of the leap year; DaysBetween gives 29
    // whichever date comes first; the two-digit year 24 reads as 2024.
    QTest::newRow("date arithmetic and reading")
        << "DateToStr(IncMonth(EncodeDate(2024, 1, 31), 1)) + ' '"
           " + DateToStr(IncDay(EncodeDate(2024, 2, 28), 2)) + ' '"
           " + IntToStr(DaysBetween(EncodeDate(2024, 3, 1), EncodeDate(2024, 2, 1)))"
           " + ' ' + DateToStr(StrToDate('7/8/2024')) + ' ' + DateTimeToStr(StrToDateTime('01/02/24"
           " 13:05')) + ' ' + TimeToStr(StrToDateTime('01/02/2024 13:05'))"
        << "29/02/2024 01/03/2024 29 07/08/2024 01/02/2024 13:05:00 13:05:00";
    QTest::newRow("now, date and time agree")
        << "IntToStr(Trunc(Now) - Trunc(Date)) + VarToStr(Time = Frac(Time))" << "0True";
    // 31/02/2024 does not exist, while 29/02/2024 does in the leap year.
    QTest::newRow("validity")
        << "VarToStr(ValidInt('12')) + VarToStr(ValidInt('1.5')) + VarToStr(ValidFloat('1.5'))"
           " + VarToStr(ValidDate('31/02/2024')) + VarToStr(ValidDate('29/02/2024'))"
        << "TrueFalseTrueFalseTrue";
    QTest::newRow("try except catches conversions, division and raise") << R"(
var
  S: String;
  I: Integer;
begin
  try
    I := StrToInt('x1');
    S := 'not here';
  except
    S := ExceptionMessage;
  end;
  try
    I := 1 div I;
  except
    S := S + '/' + ExceptionMessage;
  end;
  try
    raise Exception.Create('mine');
  except
    S := S + '/' + ExceptionMessage;
  end;
  Title.Text := S;
end.)" << "'x1' is not a valid integer value/Division by zero/mine";
    // Exit runs the finally block, an error passes through finally to the outer except, raise with
    // a plain text sets the message, and a bare raise passes the inner error on.
    QTest::newRow("try finally on exit and on error, raise again") << R"(
var S: String;
procedure P;
begin
  try
    Exit;
  finally
    S := S + 'f1 ';
  end;
end;
begin
  P;
  try
    try
      raise 'boom';
    finally
      S := S + 'f2 ';
    end;
  except
    S := S + ExceptionMessage + ' ';
  end;
  try
    try
      raise 'inner';
    except
      raise;
    end;
  except
    S := S + ExceptionMessage;
  end;
  Title.Text := S;
end.)" << "f1 f2 boom inner";
    // with makes Title and then its Font the first places to look names up; clRed reads back as
    // 255 and fsBold as 1, giving "w1255".
    QTest::newRow("with") << R"(
begin
  with Title do
  begin
    Text := 'w';
    Font.Color := clRed;
  end;
  with Title.Font do Style := fsBold;
  with Title, Font do Text := Text + IntToStr(Style) + IntToStr(Color);
end.)" << "w1255";
    // A holds 1, 4 and 9; D[1] takes the integer 9 as text; S[2] writes one character, making
    // "aZc"; A[1] + A[2] is 5.
    QTest::newRow("arrays") << R"(
var
  A: array[1..3] of Integer;
  D: array of String;
  I: Integer;
  S: String;
begin
  for I := 1 to 3 do A[I] := I * I;
  SetLength(D, 2);
  D[0] := 'x';
  D[1] := A[3];
  S := 'abc';
  S[2] := 'Z';
  Title.Text := IntToStr(Low(A)) + IntToStr(High(A)) + IntToStr(Length(D)) + D[0] + D[1] + S
    + IntToStr(A[1] + A[2]);
end.)" << "132x9aZc5";
}

void TestScript::runsTheEverydayLibrary()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    // Rows without "end." are expressions, wrapped into a script that prints them in Title.
    if (!script.contains(QLatin1String("end.")))
        script = QStringLiteral("begin\n  Title.Text := %1;\nend.").arg(script);
    // One row is enough, since only the title is read.
    ScriptedReport r(script, 1);
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    QCOMPARE(r.texts(QStringLiteral("Title")), expected);
}

// Month and day names, separators and short dates come from the configured locale; C keeps
// Delphi's defaults (the rows above).
void TestScript::followsTheConfiguredLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    const QString dates = QStringLiteral(
        "FormatDateTime('ddd dd mmmm yyyy', EncodeDate(2024, 3, 5)) + ' '"
        " + DateToStr(EncodeDate(2024, 3, 5)) + ' ' + FormatFloat('#,##0.00', 1234.5) + ' '"
        " + FloatToStr(2.5)");
    QTest::newRow("Portuguese") << "pt_BR" << dates + " + DateToStr(StrToDate('06/03/2024'))"
                                << "ter. 05 março 2024 05/03/2024 1.234,50 2,506/03/2024";
    QTest::newRow("German dates with points")
        << "de_DE" << dates + " + DateToStr(StrToDate('06.03.2024'))"
        << "Di. 05 März 2024 05.03.2024 1.234,50 2,506.03.2024";
    // Arabic digits are not printed, so the point and comma stay with the Latin ones.
    QTest::newRow("Arabic") << "ar_SA" << dates
                            << "الثلاثاء 05 مارس 2024 5/3/2024 1,234.50 2.5";
}

void TestScript::followsTheConfiguredLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    ScriptedReport r(QStringLiteral("begin\n  Title.Text := %1;\nend.").arg(expression), 1);
    // Set after loading and before preparing, and used by the script's date and number routines.
    r.report.engineOptions.locale = QLocale(locale);
    // A template's own decimal separator still wins.
    auto& total = static_cast<MemoObject&>(*r.report.findObject(QStringLiteral("Total")));
    total.text = QStringLiteral("[1234.5]");
    // A numeric format with '.' as its separator: Total prints 1234.50 under every locale while
    // Title follows the locale.
    total.displayFormat = {FormatKind::Numeric, QStringLiteral("%2.2f"), QStringLiteral(".")};
    QVERIFY2(r.report.prepareReport(), qPrintable(r.report.lastError()));
    QCOMPARE(r.texts(QStringLiteral("Title")), expected);
    QCOMPARE(r.texts(QStringLiteral("Total")), QStringLiteral("1234.50"));
}

// zentaro-render's sample rows cover every dataset a template reads, its script's too.
void TestScript::namesTheDataSetsItsScriptReads()
{
    ScriptedReport r(QStringLiteral(R"(
begin
  if <Extra."CODE"> <> '' then Title.Text := Items."NOTE" + IntToStr(frxOrders.RecordCount);
end.)"));
    // Maps the script name frxOrders to the data set Orders, so the RecordCount call must count as
    // reading Orders.
    r.report.reportTemplate().datasets.append(
        {QStringLiteral("frxOrders"), QStringLiteral("Orders")});
    const QHash<QString, QStringList> fields = referencedFields(r.report.reportTemplate());
    QCOMPARE(fields.value(QStringLiteral("Extra")), QStringList {QStringLiteral("CODE")});
    // NAME and QTY come from the template's memos, NOTE from the script, where it is read without
    // angle brackets.
    QCOMPARE(fields.value(QStringLiteral("Items")),
             (QStringList {QStringLiteral("NAME"), QStringLiteral("QTY"), QStringLiteral("NOTE")}));
    // Orders is listed although no field of it is read.
    QVERIFY(fields.contains(QStringLiteral("Orders")));
}

QTEST_MAIN(TestScript)
#include "tst_script.moc"
