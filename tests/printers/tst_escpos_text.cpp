// Impact printers in text mode: a prepared report as lines on a character grid, Arabic shaped and
// ordered for a printer without either engine, lines in the printer's code page, and the document
// as a stand-in printer reads it back (code page, red lines, cut, buzzer).

#include "EscPosPrinter.h"
#include "ShippedTicket.h"
#include "TestSupport.h"
#include "printers/CodePage.h"
#include "printers/EscPos.h"
#include "printers/EscPosDocument.h"
#include "printers/TextShaping.h"
#include "printers/TextTicket.h"
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"
#include "report/engine/render/MonoRaster.h"

#include <QFile>
#include <QtTest>

using namespace ReportEngine;
using TestSupport::EscPosDocument;
using TestSupport::EscPosPrinter;

// Registers PreparedReport with Qt's meta-type system so grid_data can hold a whole report in a
// test column and grid can QFETCH it.
Q_DECLARE_METATYPE(ReportEngine::PreparedReport)

namespace {

// A text-mode entry aimed at the given test printer: 42 columns, code page 864, two beeps and a
// partial cut, with red lines only when red is set.
Printers::PrinterEntry textPrinter(const EscPosPrinter& standIn, bool red)
{
    Printers::PrinterEntry printer;
    printer.section = QStringLiteral("Grill");
    printer.target = standIn.target();
    printer.kind = Printers::TargetKind::EscPosNetwork;
    printer.host = QStringLiteral("127.0.0.1");
    printer.port = standIn.port();
    printer.mode = Printers::PrintMode::Text;
    printer.columns = 42;
    // ticketEndToEnd reads this back from the printer as code table 37.
    printer.codePage = 864;
    printer.red = red;
    printer.beep = 2;
    printer.cut = Printers::Cut::Partial;
    return printer;
}

// A page of hand-placed objects (px at 96 dpi).
class Page
{
public:
    // Adds a memo and returns the page so calls chain; frame takes FrameSpec side flags, and the
    // name counts the objects already on the page, so the first memo is Memo1.
    Page& memo(const QRectF& rect, const QString& text, HAlign align = HAlign::Left,
               bool rtl = false, const QColor& color = Qt::black, int frame = 0)
    {
        auto look = std::make_shared<MemoObject>();
        look->name = QStringLiteral("Memo%1").arg(m_page.objects.size() + 1);
        look->hAlign = align;
        look->rtl = rtl;
        look->font.color = color;
        look->frame.sides = frame;
        return add(look, rect, text);
    }
    // Pictures are named Logo, the name grid expects at the start of its note about the picture
    // left out.
    Page& picture(const QRectF& rect)
    {
        auto look = std::make_shared<PictureObject>();
        look->name = QStringLiteral("Logo");
        return add(look, rect, {});
    }
    Page& line(const QRectF& rect)
    {
        auto look = std::make_shared<LineObject>();
        look->name = QStringLiteral("Rule");
        return add(look, rect, {});
    }
    // Copies the objects into a one-page report fixed at 200 by 400 px; grid lays it out on 20
    // columns, 10 px each.
    PreparedReport report() const
    {
        PreparedReport r;
        r.pages.push_back(m_page);
        r.pages.back().width = 200;
        r.pages.back().height = 400;
        return r;
    }

private:
    // Appends one object with its look, rect and text; every builder method ends here.
    Page& add(std::shared_ptr<const ReportObject> look, const QRectF& rect, const QString& text)
    {
        PreparedObject o;
        o.look = std::move(look);
        o.rect = rect;
        o.text = text;
        m_page.objects.push_back(std::move(o));
        return *this;
    }
    PreparedPage m_page;
};

// Lower-case hex with a space between bytes, the form arabic_data writes its expected bytes in.
QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// −1 when the command was not read, as QStringList::indexOf gives.
int indexOf(const QStringList& commands, const QString& command)
{
    return int(commands.indexOf(command));
}

} // namespace

class TestEscPosText : public QObject
{
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void arabic_data();
    void arabic();
    void ticketEndToEnd();
    void redMemo_data();
    void redMemo();
    void beepInRaster();
};

// Each row gives a one-page report, the lines expected on 20 columns, and the start of the single
// note expected, empty for none. In the first row "Right" gets 15 leading spaces and "Mid",
// centred, (20 − 3) / 2 rounded down to 8.
void TestEscPosText::grid_data()
{
    QTest::addColumn<PreparedReport>("report");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("note");

    // 20 columns over 200 px: 10 px a column.
    QTest::newRow("left, right, centre")
        << Page()
               .memo({ 0, 0, 200, 16 }, QStringLiteral("Left"))
               .memo({ 0, 16, 200, 16 }, QStringLiteral("Right"), HAlign::Right)
               .memo({ 0, 32, 200, 16 }, QStringLiteral("Mid"), HAlign::Center)
               .report()
        << QStringList { QStringLiteral("Left"), QStringLiteral("               Right"),
                         QStringLiteral("        Mid") }
        << QString();
    // The quantity's memo covers px 0–40, columns 0–3, so the right-aligned "2" lands in column 3,
    // and Falafel starts at px 50, column 5. Tops of 0 and 1 px share a line; the memo at 20 px
    // starts the next.
    QTest::newRow("quantity and name share a line, in their columns")
        << Page()
               .memo({ 0, 0, 40, 16 }, QStringLiteral("2"), HAlign::Right)
               .memo({ 50, 1, 150, 16 }, QStringLiteral("Falafel"))
               .memo({ 0, 20, 200, 16 }, QStringLiteral("Next"))
               .report()
        << QStringList { QStringLiteral("   2 Falafel"), QStringLiteral("Next") } << QString();
    // Each memo gets 10 columns: "Chicken shawarma" is 16 characters, so the left memo wraps after
    // "Chicken" and "with fries" fills its 10 exactly, while "x3", right-aligned in columns 10–19,
    // stays on the first line at columns 18–19.
    QTest::newRow("a memo wraps by words within its columns; the other keeps its place")
        << Page()
               .memo({ 0, 0, 100, 16 }, QStringLiteral("Chicken shawarma with fries"))
               .memo({ 100, 0, 100, 16 }, QStringLiteral("x3"), HAlign::Right)
               .report()
        << QStringList { QStringLiteral("Chicken           x3"), QStringLiteral("shawarma"),
                         QStringLiteral("with fries") }
        << QString();
    // The second memo starts 2 px below the first while both are 16 px tall, so it gets its own
    // line; centred, "Hall" takes (20 − 4) / 2 = 8 leading spaces and the 19-character first line
    // none.
    QTest::newRow("memos that overlap print below each other")
        << Page()
               .memo({ 0, 0, 200, 16 }, QStringLiteral("Redirected from Bar"), HAlign::Center)
               .memo({ 0, 2, 200, 16 }, QStringLiteral("Hall"), HAlign::Center)
               .report()
        << QStringList { QStringLiteral("Redirected from Bar"), QStringLiteral("        Hall") }
        << QString();
    // "Ref:" fits, but the 26-letter word does not, so it starts a new line and is cut at 20
    // columns, its last 6 letters going to the line after.
    QTest::newRow("a word longer than its columns is cut")
        << Page()
               .memo({ 0, 0, 200, 16 }, QStringLiteral("Ref: ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
               .report()
        << QStringList { QStringLiteral("Ref:"), QStringLiteral("ABCDEFGHIJKLMNOPQRST"),
                         QStringLiteral("UVWXYZ") }
        << QString();
    // Top and bottom frame lines become full-width dashes above and below the memo's text, the
    // line object from px 100 to 200 becomes dashes in columns 10–19, and the picture prints
    // nothing but leaves one note.
    QTest::newRow("a framed memo and a line object as dashes; the picture left out")
        << Page()
               .picture({ 60, 0, 80, 40 })
               .memo({ 0, 50, 200, 16 }, QStringLiteral("Table 12"), HAlign::Center, false,
                     Qt::black, FrameSpec::Top | FrameSpec::Bottom)
               .line({ 100, 80, 100, 0 })
               .memo({ 0, 90, 200, 16 }, QStringLiteral("End"))
               .report()
        << QStringList { QString(20, QLatin1Char('-')), QStringLiteral("      Table 12"),
                         QString(20, QLatin1Char('-')), QStringLiteral("          ----------"),
                         QStringLiteral("End") }
        << QStringLiteral("the picture Logo is left out");
    // Both lines hold the two beh letters in visual order, final form U+FE90 then initial form
    // U+FE91; the right-aligned one gets 18 spaces so that it ends in column 20.
    QTest::newRow("a right-to-left memo aligned left stays left, reordered")
        << Page()
               .memo({ 0, 0, 200, 16 }, QStringLiteral("بب"), HAlign::Left, true)
               .memo({ 0, 16, 200, 16 }, QStringLiteral("بب"), HAlign::Right, true)
               .report()
        << QStringList { QStringLiteral("\uFE90\uFE91"),
                         QString(18, QLatin1Char(' ')) + QStringLiteral("\uFE90\uFE91") }
        << QString();
}

// Every laid-out line carries a red flag, so red has as many entries as there are lines.
void TestEscPosText::grid()
{
    QFETCH(PreparedReport, report);
    QFETCH(QStringList, lines);
    QFETCH(QString, note);
    const EscPos::TextTicket ticket = EscPos::layoutTextTicket(report, 20);
    QCOMPARE(ticket.lines, lines);
    QCOMPARE(ticket.red.size(), lines.size());
    if (note.isEmpty())
        QVERIFY2(ticket.notes.isEmpty(), qPrintable(ticket.notes.join(QLatin1Char('\n'))));
    else
        QVERIFY2(ticket.notes.size() == 1 && ticket.notes.front().startsWith(note),
                 qPrintable(ticket.notes.join(QLatin1Char('\n'))));
}

// Each row gives logical text, its direction, a code page, the expected bytes in hex and the code
// points reported missing, in hex and space-separated.
void TestEscPosText::arabic_data()
{
    QTest::addColumn<QString>("logical");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("missing");

    // Code page 864 has isolated and initial forms: a final form prints as the isolated one, a
    // medial as the initial one.
    QTest::newRow("isolated beh") << QStringLiteral("ب") << true << 864 << "a9" << QString();
    // Three letters give three bytes, written in visual order, so the word's last letter comes
    // first.
    QTest::newRow("initial, medial, final: بيت printed from the left")
        << QStringLiteral("بيت") << true << 864 << "aa ea c8" << QString();
    QTest::newRow("ain in all four forms of its own")
        << QStringLiteral("ع عع ععع") << true << 864 << "c5 ec d9 20 c5 d9 20 df" << QString();
    // Lam followed by alef joins into one ligature, so the four letters of سلام print as three
    // bytes and a lone لا as one.
    QTest::newRow("lam-alef ligature: سلام")
        << QStringLiteral("سلام") << true << 864 << "ef 9e d3" << QString();
    QTest::newRow("lam-alef isolated: لا")
        << QStringLiteral("لا") << true << 864 << "9d" << QString();
    // With rtl false, the Latin text and the Arabic-Indic digits keep their written order, one
    // byte each.
    QTest::newRow("Latin and Arabic-Indic digits kept as written, percent")
        << QStringLiteral("50% ١٢") << false << 864 << "35 30 25 20 b1 b2" << QString();
    // In a right-to-left line the Latin run "Table 12" keeps its left-to-right order and comes
    // first on the page, the reversed Arabic word after it.
    QTest::newRow("Latin words keep their order in a right-to-left line")
        << QStringLiteral("طاولة Table 12") << true << 864
        << "54 61 62 6c 65 20 31 32 20 c9 e4 e8 a8 d7" << QString();
    // Alef with hamza below and yeh with hamza above each print as their seat letter, so all ten
    // characters give a byte and nothing is reported missing.
    QTest::newRow("hamza forms the page lacks print on their seat: إضافة, شاطئ")
        << QStringLiteral("إضافة شاطئ") << true << 864 << "f5 d7 a8 d4 20 c9 e1 a8 d6 c7"
        << QString();
    // A character the page lacks prints as '?' and is reported by its code point: € as 20ac here,
    // and on code page 850 the shaped beh as fe8f, because shaping runs before encoding.
    QTest::newRow("a character the code page lacks")
        << QStringLiteral("5 €") << false << 864 << "35 20 3f" << QStringLiteral("20ac");
    QTest::newRow("Arabic on a Latin page")
        << QStringLiteral("ب") << true << 850 << "3f" << QStringLiteral("fe8f");
    // Code page 1256 takes unshaped letters, lam and alef as two bytes, still in visual order: "لا
    // ب" gives four bytes.
    QTest::newRow("code page 1256 takes the plain letters in visual order")
        << QStringLiteral("لا ب") << true << 1256 << "c8 20 c7 e1" << QString();
    QTest::newRow("euro on code page 858")
        << QStringLiteral("5 €") << false << 858 << "35 20 d5" << QString();
}

void TestEscPosText::arabic()
{
    QFETCH(QString, logical);
    QFETCH(bool, rtl);
    QFETCH(int, codePage);
    QFETCH(QString, bytes);
    QFETCH(QString, missing);
    // visualLine shapes the logical text and puts it in printing order; its length must equal
    // printedWidth, so a lam-alef pair counts as one column.
    const QString visual = EscPos::visualLine(logical, rtl);
    QCOMPARE(visual.size(), EscPos::printedWidth(logical));
    // encodeLine gives one byte per visual character, plus the code points it could not encode.
    const EscPos::EncodedLine line = EscPos::encodeLine(visual, codePage);
    QCOMPARE(hex(line.bytes), bytes);
    QCOMPARE(line.printed.size(), line.bytes.size());
    QStringList missed;
    for (char32_t c : line.missing)
        missed << QString::number(uint(c), 16);
    QCOMPARE(missed.join(QLatin1Char(' ')), missing);
    // What the page holds reads back as the text's words: letters again, in logical order.
    // (A hamza printed on its seat reads back as the seat.)
    if (codePage == 864 && missing.isEmpty() && !logical.contains(QChar(0x0625))
        && !logical.contains(QChar(0x0626))) {
        // Decoding the bytes and restoring logical order must give back every word; rows with alef
        // or yeh carrying hamza are skipped because those letters print, and so read back, as
        // their seat.
        const QString back
            = TestSupport::logicalFromVisual(TestSupport::decodeCodePage864(line.bytes));
        for (const QString& word : logical.split(QLatin1Char(' ')))
            QVERIFY2(back.contains(word), qPrintable(back));
    }
}

void TestEscPosText::ticketEndToEnd()
{
    const TestSupport::ShippedTicket ticket(6);
    EscPosPrinter standIn;
    const auto printer = textPrinter(standIn, true);
    const EscPos::Document document = EscPos::makeDocument(ticket.prepared(), printer);
    // The shipped ticket lays out without notes, and the printer must read no unknown bytes, code
    // table 37, no raster bands and as many lines as the document has.
    QVERIFY2(document.notes.isEmpty(), qPrintable(document.notes.join(QLatin1Char('\n'))));
    QString error;
    QVERIFY2(EscPos::print(printer, document.bytes, &error), qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
    const EscPosDocument doc = standIn.documents().front();
    QCOMPARE(doc.unknownBytes, 0);
    QCOMPARE(doc.codeTable, 37);
    QCOMPARE(doc.bands, 0);
    QCOMPARE(doc.lines.size(), document.lines.size());
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        // Each line's bytes fit the printer's 42 columns; the printer's lines are compared in
        // logical order, so the document's visual line is turned back first.
        QVERIFY2(doc.rawLines[i].size() <= 42, qPrintable(doc.lines[i]));
        QCOMPARE(doc.lines[i], TestSupport::logicalFromVisual(document.lines[i]));
    }
    // The printer has red enabled, yet no line of this ticket comes out red.
    QCOMPARE(doc.redLines, QList<bool>(doc.lines.size(), false));
    // Index of the first line holding the text, or −1 when none does.
    const auto lineWith = [&doc](const QString& text) {
        for (qsizetype i = 0; i < doc.lines.size(); ++i)
            if (doc.lines[i].contains(text))
                return int(i);
        return -1;
    };
    const QString all = doc.lines.join(QLatin1Char('\n'));
    for (const char* text :
         { "الصالة الرئيسية", "طاولة", "Table 12", "Sami", "الكابتن", "أحمد", "Invoice 1042",
           "Ref. R-1042", "بدون بصل", "no onions", "Chicken shawarma", "plate" })
        QVERIFY2(lineWith(QString::fromUtf8(text)) >= 0, qPrintable(text + ("\n" + all)));
    // In reading order, and a quantity on the line of its item.
    QVERIFY(lineWith(QStringLiteral("الصالة الرئيسية")) < lineWith(QStringLiteral("Table 12")));
    // The falafel item comes after the reference line, with its quantity first and its Arabic name
    // last on the trimmed line and the English name on the line below.
    const int falafel = lineWith(QStringLiteral("فلافل"));
    QVERIFY2(falafel > lineWith(QStringLiteral("Ref. R-1042")), qPrintable(all));
    QVERIFY2(doc.lines[falafel].trimmed().startsWith(QLatin1Char('1')), qPrintable(all));
    QVERIFY2(doc.lines[falafel].trimmed().endsWith(QStringLiteral("فلافل")), qPrintable(all));
    QVERIFY(doc.lines[falafel + 1].contains(QStringLiteral("Falafel")));
    // The table's frame: dashes above and below it.
    const int table = lineWith(QStringLiteral("Table 12"));
    // The table memo's frame prints as dashes on the lines just above and below it.
    QVERIFY2(doc.lines[table - 1].startsWith(QStringLiteral("-----")), qPrintable(all));
    QVERIFY2(doc.lines[table + 1].startsWith(QStringLiteral("-----")), qPrintable(all));

    QCOMPARE(doc.cut, EscPosDocument::Cut::Partial);
    QCOMPARE(doc.beeps.size(), 1);
    QCOMPARE(doc.beeps.front().times, 2);
    const QStringList& c = doc.commands;
    // Command order: reset, code table, every line, feed 4, the cut and then the buzzer.
    QVERIFY(indexOf(c, QStringLiteral("init")) < indexOf(c, QStringLiteral("codetable 37")));
    QVERIFY(indexOf(c, QStringLiteral("codetable 37")) < indexOf(c, QStringLiteral("line 0")));
    QVERIFY(indexOf(c, QStringLiteral("line %1").arg(doc.lines.size() - 1))
            < indexOf(c, QStringLiteral("feed 4")));
    QVERIFY(indexOf(c, QStringLiteral("cut partial")) < indexOf(c, QStringLiteral("beep 2 3")));

    const QImage preview = document.preview();
    // The preview draws 12 px per column and 24 px per line: 504 px across for 42 columns.
    QCOMPARE(preview.width(), 42 * 12);
    QCOMPARE(preview.height(), int(document.lines.size()) * 24);
}

void TestEscPosText::redMemo_data()
{
    QTest::addColumn<bool>("redRibbon");
    QTest::newRow("red ribbon") << true;
    QTest::newRow("black only") << false;
}

void TestEscPosText::redMemo()
{
    QFETCH(bool, redRibbon);
    // Pure red (255, 0, 0) and dark red (128, 0, 0) both count as red; the middle memo also holds
    // a euro sign, which code page 864 lacks.
    const PreparedReport report = Page()
                                      .memo({ 0, 0, 200, 16 }, QStringLiteral("ALLERGY: nuts"),
                                            HAlign::Left, false, QColor(255, 0, 0))
                                      .memo({ 0, 20, 200, 16 }, QStringLiteral("2 Falafel 5 €"))
                                      .memo({ 0, 40, 200, 16 }, QStringLiteral("Dark red note"),
                                            HAlign::Left, false, QColor(0x80, 0, 0))
                                      .report();
    EscPosPrinter standIn;
    const auto printer = textPrinter(standIn, redRibbon);
    // The third argument, 2, gives the two copies the printer reads back below.
    const EscPos::Document document = EscPos::makeDocument(report, printer, 2);
    QCOMPARE(document.lines,
             (QStringList { QStringLiteral("ALLERGY: nuts"), QStringLiteral("2 Falafel 5 ?"),
                            QStringLiteral("Dark red note") }));
    QCOMPARE(document.notes,
             QStringList { QStringLiteral("code page 864 has no \"€\" (U+20AC): printed as ?") });
    // Lines are marked red only when the ribbon has red.
    QCOMPARE(document.redLines, (QList<bool> { redRibbon, false, redRibbon }));
    QString error;
    QVERIFY2(EscPos::print(printer, document.bytes, &error), qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
    const EscPosDocument doc = standIn.documents().front();
    QCOMPARE(doc.unknownBytes, 0);
    // Two copies, each with its own reset and cut.
    QCOMPARE(doc.inits, 2);
    QCOMPARE(doc.cuts, 2);
    // Three lines per copy, and the red flags repeat in the second copy.
    QCOMPARE(doc.lines.size(), 6);
    QCOMPARE(doc.lines[1], QStringLiteral("2 Falafel 5 ?"));
    QCOMPARE(doc.redLines,
             (QList<bool> { redRibbon, false, redRibbon, redRibbon, false, redRibbon }));
    QCOMPARE(doc.commands.contains(QStringLiteral("red 1")), redRibbon);
    if (redRibbon) {
        // Red is switched back before the next line.
        const int line0 = indexOf(doc.commands, QStringLiteral("line 0"));
        QCOMPARE(doc.commands[line0 - 1], QStringLiteral("red 1"));
        QCOMPARE(doc.commands[line0 + 1], QStringLiteral("red 0"));
    }
    const QImage preview = document.preview();
    bool redInk = false;
    // The first 24 preview rows are the first line's; a pixel with red above 150 and green below
    // 80 counts as red ink, which must appear only with a red ribbon.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < preview.width(); ++x)
            redInk
                = redInk || (qRed(preview.pixel(x, y)) > 150 && qGreen(preview.pixel(x, y)) < 80);
    QCOMPARE(redInk, redRibbon);
}

void TestEscPosText::beepInRaster()
{
    const TestSupport::ShippedTicket ticket(3);
    EscPosPrinter standIn;
    auto printer = textPrinter(standIn, false);
    // The same entry switched to raster mode, with three beeps and drawer 0 set.
    printer.mode = Printers::PrintMode::Raster;
    printer.beep = 3;
    printer.drawer = 0;
    QString error;
    QVERIFY2(EscPos::print(printer, EscPos::makeDocument(ticket.prepared(), printer).bytes, &error),
             qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
    const EscPosDocument doc = standIn.documents().front();
    QCOMPARE(doc.unknownBytes, 0);
    // Raster output: bands but no text lines.
    QVERIFY(doc.bands > 0);
    QVERIFY(doc.lines.isEmpty());
    QCOMPARE(doc.beeps.size(), 1);
    QCOMPARE(doc.beeps.front().times, 3);
    const QStringList& c = doc.commands;
    // The cut comes first, then the buzzer, then the drawer.
    QVERIFY(indexOf(c, QStringLiteral("cut partial")) < indexOf(c, QStringLiteral("beep 3 3")));
    QVERIFY(indexOf(c, QStringLiteral("beep 3 3")) < indexOf(c, QStringLiteral("drawer 0")));
}

QTEST_MAIN(TestEscPosText)
#include "tst_escpos_text.moc"
