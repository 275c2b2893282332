// Where a document lies on a thermal printer's line: what its objects ink, the placement (centred
// as on paper, moved inward, drawn smaller when wider, never cropped) at 203 and 180 dpi, the
// shipped kitchen ticket's border, a 180 dpi printer end to end, and zentaro-render's printer
// output.

#include "EscPosPrinter.h"
#include "ShippedTicket.h"
#include "TestSupport.h"
#include "printers/EscPos.h"
#include "printers/EscPosDocument.h"
#include "printers/RasterPlacement.h"
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReportEngine;
using TestSupport::EscPosPrinter;

namespace {

// Frame lines are centred on a box's edges, so a box inks kFrame / 2 beyond its rect on each side;
// placement() adds that half to every edge when it measures the document's ink.
constexpr double kFrame = 3; // px: the boxes' frame lines, a few dots wide at every scale

// One printer line: its width in dots and the head's resolution; placement_data pairs every
// document with three of these.
struct LineSpec
{
    int dots;
    int dpi;
};

// An empty memo framed on all four sides: it inks its frame lines only.
PreparedObject framedBox(double leftMm, double rightMm, double top)
{
    // With no text the memo draws only the frame lines set here (inkColumns shows an empty
    // unframed memo inks nothing), so the box's ink is known exactly from leftMm, rightMm and
    // kFrame.
    auto look = std::make_shared<MemoObject>();
    look->frame.sides = FrameSpec::Left | FrameSpec::Right | FrameSpec::Top | FrameSpec::Bottom;
    look->frame.left.width = look->frame.right.width = kFrame;
    look->frame.top.width = look->frame.bottom.width = kFrame;
    PreparedObject o;
    o.look = look;
    // Left and right arrive in millimetres and become px through kPxPerMm; the top is already px,
    // and the box is 40 px tall.
    o.rect = QRectF(QPointF(leftMm * kPxPerMm, top), QPointF(rightMm * kPxPerMm, top + 40));
    return o;
}

// Boxes given as (left mm, right mm), one page each list.
PreparedReport boxes(double pageMm, const QList<QList<QPointF>>& pages)
{
    // Each inner list becomes one page, in order, and an empty outer list gives a report with no
    // pages. With one box the page is 80 px tall and the box runs from 10 to 50 px, leaving 30 px
    // below it.
    PreparedReport report;
    for (const QList<QPointF>& list : pages) {
        PreparedPage page;
        page.width = pageMm * kPxPerMm;
        page.height = 20 + 60 * list.size();
        double top = 10;
        for (const QPointF& box : list) {
            page.objects.push_back(framedBox(box.x(), box.y(), top));
            // 60 px steps leave 20 px between the bottom of one 40 px box and the top of the next.
            top += 60;
        }
        report.pages.push_back(std::move(page));
    }
    return report;
}

// First and last columns with any black dot; (-1, -1) when none.
QPair<int, int> inkedColumns(const MonoImage& mono)
{
    // Walks the columns left to right and, in each, the rows until the first black dot; first is
    // set once and last is overwritten by every inked column, so it ends on the rightmost one.
    int first = -1, last = -1;
    for (int x = 0; x < mono.width; ++x) {
        for (int y = 0; y < mono.height; ++y) {
            if (mono.black(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
                // One black dot is enough to count the column, so its row scan stops there.
                break;
            }
        }
    }
    return { first, last };
}

// True when any dot in columns fromX..toX, both ends included, is black; the range is clamped to
// the image, and a range that is empty after clamping gives false.
bool inkIn(const MonoImage& mono, int fromX, int toX)
{
    for (int y = 0; y < mono.height; ++y)
        for (int x = std::max(fromX, 0); x <= std::min(toX, mono.width - 1); ++x)
            if (mono.black(x, y))
                return true;
    return false;
}

// A network ESC/POS entry with the given line width and dpi; only printer180DpiEndToEnd sends to
// it, after also setting its target and port.
Printers::PrinterEntry escposPrinter(int dots, int dpi)
{
    Printers::PrinterEntry printer;
    printer.section = QStringLiteral("Kitchen");
    printer.kind = Printers::TargetKind::EscPosNetwork;
    printer.host = QStringLiteral("127.0.0.1");
    printer.dpi = dpi;
    printer.width = dots;
    return printer;
}

} // namespace

class TestEscPosPlacement : public QObject
{
    Q_OBJECT

private slots:
    void inkColumns_data();
    void inkColumns();
    void placement_data();
    void placement();
    void shippedTicketFits_data();
    void shippedTicketFits();
    void printer180DpiEndToEnd();
    void renderToolWritesThePrintersDocument();
};

// Each row gives the object's kind, its rect in px, the framed sides, its text, whether it inks at
// all and, if so, its first and last inked column in px.
void TestEscPosPlacement::inkColumns_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<int>("sides");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("inks");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    // With the 4 px frame widths inkColumns sets, a left or right frame line reaches 2 px past the
    // rect: a full frame on r inks 8 to 112, while top and bottom lines alone keep to 10–110
    // because their ends are flat.
    const QRectF r(10, 5, 100, 20);
    const int all = FrameSpec::Left | FrameSpec::Right | FrameSpec::Top | FrameSpec::Bottom;
    QTest::newRow("memo with text") << "memo" << r << 0 << "x" << true << 10.0 << 110.0;
    QTest::newRow("empty memo draws nothing") << "memo" << r << 0 << "" << false << 0.0 << 0.0;
    QTest::newRow("empty memo, full frame 4 px")
        << "memo" << r << all << "" << true << 8.0 << 112.0;
    QTest::newRow("memo, top and bottom lines only (flat ends)")
        << "memo" << r << (FrameSpec::Top | FrameSpec::Bottom) << "" << true << 10.0 << 110.0;
    QTest::newRow("memo, left line only")
        << "memo" << r << int(FrameSpec::Left) << "x" << true << 8.0 << 110.0;
    // A vertical line spreads half of its 4 px to each side of x = 50, so 48 to 52; a horizontal
    // line keeps its 10–110 extent, also when its width is negative.
    QTest::newRow("vertical line 4 px")
        << "line" << QRectF(50, 0, 0, 30) << 0 << "" << true << 48.0 << 52.0;
    QTest::newRow("horizontal line 4 px")
        << "line" << QRectF(10, 0, 100, 0) << 0 << "" << true << 10.0 << 110.0;
    QTest::newRow("line drawn right to left")
        << "line" << QRectF(110, 0, -100, 0) << 0 << "" << true << 10.0 << 110.0;
    QTest::newRow("shape outline 4 px") << "shape" << r << 0 << "" << true << 8.0 << 112.0;
    QTest::newRow("picture") << "picture" << r << 0 << "" << true << 10.0 << 110.0;
    QTest::newRow("band without fill or frame") << "band" << r << 0 << "" << false << 0.0 << 0.0;
    QTest::newRow("band with a frame") << "band" << r << all << "" << true << 8.0 << 112.0;
}

// Builds one prepared object of the row's kind, any kind not listed becoming a master data band,
// and compares what EscPos::inkColumns reports for it.
void TestEscPosPlacement::inkColumns()
{
    QFETCH(QString, kind);
    QFETCH(QRectF, rect);
    QFETCH(int, sides);
    QFETCH(QString, text);
    QFETCH(bool, inks);
    QFETCH(double, left);
    QFETCH(double, right);
    std::shared_ptr<ReportObject> look;
    if (kind == QLatin1String("memo"))
        look = std::make_shared<MemoObject>();
    else if (kind == QLatin1String("line"))
        look = std::make_shared<LineObject>();
    else if (kind == QLatin1String("shape"))
        look = std::make_shared<ShapeObject>();
    else if (kind == QLatin1String("picture"))
        look = std::make_shared<PictureObject>();
    else
        look = std::make_shared<Band>(Band::BandKind::MasterData);
    look->frame.sides = sides;
    // All four widths are 4 whatever sides holds, so only sides decides which frame lines exist.
    look->frame.left.width = look->frame.right.width = look->frame.top.width = 4;
    look->frame.bottom.width = 4;
    PreparedObject o;
    o.look = look;
    o.rect = rect;
    o.text = text;
    // An empty optional means the object puts no ink on the line; otherwise first and second are
    // its leftmost and rightmost inked px.
    const auto columns = EscPos::inkColumns(o);
    QCOMPARE(columns.has_value(), inks);
    if (inks) {
        QCOMPARE(columns->first, left);
        QCOMPARE(columns->second, right);
    }
}

// Seven documents, each tried on three printer lines, make 21 rows; a row's expect string is taken
// from the document's list at that line's index.
void TestEscPosPlacement::placement_data()
{
    QTest::addColumn<double>("pageMm");
    QTest::addColumn<QList<QList<QPointF>>>("pages");
    QTest::addColumn<bool>("fillTheLine"); // one box whose ink is exactly the line's width
    QTest::addColumn<int>("dots");
    QTest::addColumn<int>("dpi");
    // centred: as on paper; left, right: moved inward to that end; fills: scale 1, end to end;
    // scaled: drawn smaller to fill the line.
    QTest::addColumn<QString>("expect");

    struct Document
    {
        const char* name;
        double pageMm;
        QList<QList<QPointF>> pages;
        bool fill;
        QStringList expect; // on 576 at 203, 512 at 180, 384 at 203
    };
    // A 60 mm box in the middle of 80 mm fits both 72 mm lines and is scaled on the 48 mm one; the
    // two-page document's boxes span 10 to 79 mm, 69 mm, which fits 72 mm at scale 1 but reaches
    // the right end. "exactly the line" has no pages because placement() builds its box.
    const QList<Document> documents {
        { "60 mm in the middle of 80 mm",
          80,
          { { { 10, 70 } } },
          false,
          { "centred", "centred", "scaled" } },
        { "40 mm at the left edge of 80 mm",
          80,
          { { { 0, 40 } } },
          false,
          { "left", "left", "left" } },
        { "40 mm at the right edge of 80 mm",
          80,
          { { { 40, 80 } } },
          false,
          { "right", "right", "right" } },
        { "exactly the line", 80, {}, true, { "fills", "fills", "fills" } },
        { "100 mm wide", 100, { { { 0, 100 } } }, false, { "scaled", "scaled", "scaled" } },
        { "58 mm template, 54 mm drawn",
          58,
          { { { 2, 56 } } },
          false,
          { "centred", "centred", "scaled" } },
        { "two pages, the second reaching the right",
          80,
          { { { 10, 40 } }, { { 30, 79 } } },
          false,
          { "right", "right", "scaled" } },
    };
    // 576 dots at 203 dpi and 512 dots at 180 dpi are both about 72 mm of line; 384 dots at 203
    // dpi are about 48 mm.
    const LineSpec lines[] = { { 576, 203 }, { 512, 180 }, { 384, 203 } };
    for (const Document& d : documents) {
        for (int i = 0; i < 3; ++i) {
            // The row name repeats the document's name with the line's dots and dpi, so each of
            // the 21 rows is unique.
            QTest::addRow("%s, %d dots at %d dpi", d.name, lines[i].dots, lines[i].dpi)
                << d.pageMm << d.pages << d.fill << lines[i].dots << lines[i].dpi << d.expect[i];
        }
    }
}

void TestEscPosPlacement::placement()
{
    QFETCH(double, pageMm);
    QFETCH(QList<QList<QPointF>>, pages);
    QFETCH(bool, fillTheLine);
    QFETCH(int, dots);
    QFETCH(int, dpi);
    QFETCH(QString, expect);
    // The line's width in 96 dpi px: 576 dots at 203 dpi come to about 272.4 px, 512 at 180 dpi to
    // about 273.1 px, 384 at 203 dpi to about 181.6 px.
    const double linePx = dots * 96.0 / dpi;
    // The box's rect is linePx − kFrame wide, so with half a frame line outside each edge its ink
    // is exactly linePx wide, starting 5 px right of where a centred line would begin.
    if (fillTheLine) {
        // Ink from the frame's outer edge to the other's: the line's width, off the page's centre.
        const double left = (pageMm * kPxPerMm - linePx) / 2 + 5 + kFrame / 2;
        const double right = left + linePx - kFrame;
        pages = { { QPointF(left / kPxPerMm, right / kPxPerMm) } };
    }
    const PreparedReport report = boxes(pageMm, pages);

    // placeDocument and makeDocument must agree on the scale, and makeDocument gives one raster
    // per page.
    const MonoPlacement placement = EscPos::placeDocument(report, dots, dpi);
    const EscPos::Document document = EscPos::makeDocument(report, escposPrinter(dots, dpi));
    QCOMPARE(document.scale, placement.scale);
    QCOMPARE(int(document.pages.size()), int(pages.size()));

    // The document's ink extent over all pages in px, each box widened by half a frame line on
    // both sides; a scaled row must have a scale of exactly linePx over this width, so its ink
    // spans the line end to end.
    double minLeft = 1e9, maxRight = -1e9;
    for (const QList<QPointF>& list : pages)
        for (const QPointF& box : list) {
            minLeft = std::min(minLeft, box.x() * kPxPerMm - kFrame / 2);
            maxRight = std::max(maxRight, box.y() * kPxPerMm + kFrame / 2);
        }
    if (expect == QLatin1String("scaled")) {
        QVERIFY(placement.scale < 1);
        QVERIFY(qFuzzyCompare(placement.scale, linePx / (maxRight - minLeft)));
        // Scaling is reported in the document's notes; a document at scale 1 has no notes.
        QVERIFY(document.notes.join(QString()).contains(QStringLiteral("drawn at")));
    } else {
        QCOMPARE(placement.scale, 1.0);
        QVERIFY(document.notes.isEmpty());
    }
    // A centred document is shifted by half of what the page's width in dots exceeds the line by,
    // rounded, which keeps the page's own centring.
    if (expect == QLatin1String("centred"))
        QCOMPARE(placement.shift, std::round((pageMm * kPxPerMm * dpi / 96.0 - dots) / 2));

    // Every frame line of every box lies inside the line and comes out in the raster: the
    // column in the middle of each left and right frame line is black at the box's middle.
    int first = dots, last = -1;
    // first starts at dots and last at −1 so any page's inked columns narrow them; they collect
    // over all pages because one placement serves the whole document and a single page need not
    // reach either end, as in the two-page rows.
    for (size_t p = 0; p < report.pages.size(); ++p) {
        const MonoImage& mono = document.pages[qsizetype(p)];
        QCOMPARE(mono.width, dots);
        // The raster's height is the page's px height brought to the head's dpi and the scale,
        // never under one row.
        QCOMPARE(mono.height,
                 std::max(1, qRound(report.pages[p].height * dpi / 96.0 * placement.scale)));
        for (const PreparedObject& o : report.pages[p].objects) {
            // The box's vertical middle in dots, scaled the same way; that row crosses the left
            // and right frame lines but not the top or bottom ones.
            const int row = qFloor((o.rect.center().y()) * dpi / 96.0 * placement.scale);
            for (const double edge : { o.rect.left(), o.rect.right() }) {
                // placement.dot maps a px position to a dot on the line; both ends of each frame
                // line must fall within 0..dots, the 1e-6 allowing for floating-point error.
                const double from = placement.dot(edge - kFrame / 2, dpi);
                const double to = placement.dot(edge + kFrame / 2, dpi);
                QVERIFY2(from >= -1e-6 && to <= dots + 1e-6,
                         qPrintable(QStringLiteral("frame at dots %1–%2").arg(from).arg(to)));
                // The dot halfway across the frame line, which must come out black in the raster.
                const int middle = qFloor((from + to) / 2);
                QVERIFY2(
                    mono.black(middle, row),
                    qPrintable(QStringLiteral("no ink at dot %1, row %2").arg(middle).arg(row)));
            }
        }
        const auto [f, l] = inkedColumns(mono);
        first = std::min(first, f);
        last = std::max(last, l);
    }
    // An end that should touch the paper's edge may leave at most one blank dot for rounding; an
    // end that should not must leave more than that.
    if (expect == QLatin1String("left") || expect == QLatin1String("fills")
        || expect == QLatin1String("scaled"))
        QVERIFY2(first <= 1, qPrintable(QString::number(first)));
    else
        QVERIFY2(first > 1, qPrintable(QString::number(first)));
    if (expect == QLatin1String("right") || expect == QLatin1String("fills")
        || expect == QLatin1String("scaled"))
        QVERIFY2(last >= dots - 2, qPrintable(QString::number(last)));
    else
        QVERIFY2(last < dots - 2, qPrintable(QString::number(last)));
}

// Both rows are 80 mm paper, about 72 mm of line at either resolution.
void TestEscPosPlacement::shippedTicketFits_data()
{
    QTest::addColumn<int>("dots");
    QTest::addColumn<int>("dpi");
    QTest::newRow("80 mm paper at 203 dpi") << 576 << 203;
    QTest::newRow("80 mm paper at 180 dpi") << 512 << 180;
}

void TestEscPosPlacement::shippedTicketFits()
{
    QFETCH(int, dots);
    QFETCH(int, dpi);
    const TestSupport::ShippedTicket ticket(30, true);
    const EscPos::Document document
        = EscPos::makeDocument(ticket.prepared(), escposPrinter(dots, dpi));
    QCOMPARE(document.scale, 1.0);
    QCOMPARE(document.pages.size(), 1);
    const MonoImage& mono = document.pages.front();
    QCOMPARE(mono.width, dots);
    // A blank millimetre on each side of the line, and ink right beside it: the template's edges
    // (left-aligned Latin, right-aligned Arabic) print whole.
    const int border = qRound(dpi / 25.4);
    // One millimetre in dots: 203 / 25.4 rounds to 8 and 180 / 25.4 to 7. On 576 dots columns 0–7
    // and 568–575 must be blank, with ink somewhere in 8–32 and in 544–567.
    QVERIFY(!inkIn(mono, 0, border - 1));
    QVERIFY(!inkIn(mono, dots - border, dots - 1));
    QVERIFY(inkIn(mono, border, border + 3 * border));
    QVERIFY(inkIn(mono, dots - 4 * border, dots - border - 1));
    // At the head's resolution: 30 lines of 40 px at 96 dpi are taller at 203 than at 180 dpi.
    QVERIFY(qAbs(mono.height - qRound(ticket.prepared().pages.front().height * dpi / 96.0)) <= 1);
}

void TestEscPosPlacement::printer180DpiEndToEnd()
{
    // The test printer listens locally; the entry reaches it through target and port, and it turns
    // what it receives into commands and an image.
    EscPosPrinter standIn;
    Printers::PrinterEntry printer = escposPrinter(512, 180);
    printer.target = standIn.target();
    printer.port = standIn.port();
    const TestSupport::ShippedTicket ticket(8, true);
    const EscPos::Document document = EscPos::makeDocument(ticket.prepared(), printer);
    QString error;
    // print sends the bytes and fills error on failure; the test then waits until the printer has
    // read one whole document.
    QVERIFY2(EscPos::print(printer, document.bytes, &error), qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
    const TestSupport::EscPosDocument received = standIn.documents().front();
    // The first raster command's height is the first page's height capped at 255 rows.
    QVERIFY(received.commands.contains(
        QStringLiteral("raster 512x%1").arg(std::min(255, document.pages.front().height))));
    // The received image must match the preview dot for dot, a preview pixel with a grey level
    // under 128 counting as black.
    const QImage paper = document.preview();
    QCOMPARE(received.image.width(), 512);
    QCOMPARE(received.image.height(), paper.height());
    for (int y = 0; y < paper.height(); ++y)
        for (int x = 0; x < 512; ++x)
            if (received.black(x, y) != (qGray(paper.pixel(x, y)) < 128))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
}

void TestEscPosPlacement::renderToolWritesThePrintersDocument()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile ini(dir.filePath(QStringLiteral("printers.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // One [Grill] section whose names key lists Kitchen 1; it targets an ESC/POS printer on the
    // loopback address at 180 dpi with a full cut, and gives no line width.
    ini.write("[Grill]\nnames=Kitchen 1\ntarget=escpos://127.0.0.1:9\ndpi=180\ncut=full\n");
    ini.close();
    const QString out = dir.filePath(QStringLiteral("grill.bin"));
    const QString png = dir.filePath(QStringLiteral("grill.png"));

    QProcess tool;
    // RENDER_TOOL is a path fixed at build time; the target is named by an entry of the section's
    // names key, and the tool writes both the ESC/POS bytes and a PNG of the printer's output.
    tool.start(QStringLiteral(RENDER_TOOL),
               { TestSupport::sourceDir() + QStringLiteral("/templates/res_order.fr3"),
                 QStringLiteral("--printers"), ini.fileName(), QStringLiteral("--target"),
                 QStringLiteral("Kitchen 1"), QStringLiteral("--escpos"), out,
                 QStringLiteral("--printer-png"), png });
    // The tool gets up to 60 s and must write nothing to standard error.
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.readAllStandardError(), QByteArray());
    QCOMPARE(tool.exitCode(), 0);

    QFile bin(out);
    QVERIFY(bin.open(QIODevice::ReadOnly));
    const QByteArray bytes = bin.readAll();
    // The bytes must begin with ESC @, which resets the printer.
    QVERIFY(bytes.startsWith("\x1B\x40"));
    // GS v 0 m xL xH yL yH: 512 dots are 64 bytes a row, from the section's dpi.
    const qsizetype raster = bytes.indexOf(QByteArray("\x1D\x76\x30", 3));
    QVERIFY(raster > 0);
    // xL and xH are the two bytes after GS v 0 m; << binds tighter than |, so this reads them as a
    // little-endian 16-bit count.
    QCOMPARE(quint8(bytes[raster + 4]) | quint8(bytes[raster + 5]) << 8, 64);
    const QImage image(png);
    QCOMPARE(image.width(), 512);
    QVERIFY(image.height() > 100);

    // An option given overrides the section's key.
    tool.start(QStringLiteral(RENDER_TOOL),
               { TestSupport::sourceDir() + QStringLiteral("/templates/res_order.fr3"),
                 QStringLiteral("--printers"), ini.fileName(), QStringLiteral("--target"),
                 QStringLiteral("Grill"), QStringLiteral("--dpi"), QStringLiteral("203"),
                 QStringLiteral("--printer-png"), png });
    // With the 180 dpi key overridden by --dpi 203, and the target now named by its section, the
    // PNG is 576 dots wide instead of 512: the same paper at the other resolution.
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(QImage(png).width(), 576);

    // A section that is not there is named.
    tool.start(QStringLiteral(RENDER_TOOL),
               { TestSupport::sourceDir() + QStringLiteral("/templates/res_order.fr3"),
                 QStringLiteral("--printers"), ini.fileName(), QStringLiteral("--target"),
                 QStringLiteral("Bar"), QStringLiteral("--escpos"), out });
    QVERIFY(tool.waitForFinished(60000));
    // A target no section matches ends the tool with exit code 1 and a message naming it in
    // brackets.
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardError().contains("no usable section [Bar]"));
}

QTEST_MAIN(TestEscPosPlacement)
#include "tst_escpos_placement.moc"
