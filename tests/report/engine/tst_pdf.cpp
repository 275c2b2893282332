/*
 * Checks the PDFs the engine writes by reading them back with poppler's command-line tools:
 * pdftotext for the words, pdffonts for the embedded subsets, and pdftoppm rasters compared pixel
 * by pixel with what Qt's PDF path makes of the same prepared report. Some slots paint prepared
 * pages straight through PdfDocument and paintPage so that unsupported() can be checked, others go
 * through Report::pdfData, and one runs the command-line render tool in a child process with its
 * own font configuration. initTestCase writes a fontconfig file, a transparent logo and the
 * drawing template into m_dir, which the drawing row and the DejaVu-only rows depend on, and later
 * slots write their own files there by fixed names. The helpers above the slots take bytes or
 * images and return plain values: rasters, pixel counts, inflated streams and font names.
 */
#include "EngineTestSupport.h"
#include "report/engine/layout/TextLayout.h"
#include "report/engine/render/PagePainter.h"
#include "report/engine/render/PdfDocument.h"

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReportEngine;

// The PDFs of our own writer, read back through poppler: the texts, the embedded subset fonts
// and the look of what QPdfWriter writes for the same pages, document after document in one
// process.
class TestPdf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void looksAsQtWrites_data();
    void looksAsQtWrites();
    void documentsInARowKeepTheirOwnTextAndFonts();
    void leavesGradientsToQt();
    void layoutsKeptPerStyleAndWidth();
    void measuredLinesPaintedOnlyForTheirText();
    void farOffObjectsKeepNumbersReadable();
    void fallbackFacesOfADotMatrixPage();
    void italicTextTakesAFaceThatHasIt_data();
    void italicTextTakesAFaceThatHasIt();
    void oneSubsetPerFaceAtEverySize();
    void textOfSubstitutedGlyphsReadsBack_data();
    void textOfSubstitutedGlyphsReadsBack();

private:
    // Shared by every slot: initTestCase fills it first, and later slots write PDFs, PNGs and
    // templates into it under fixed names, overwriting earlier files.
    QTemporaryDir m_dir;
};

namespace {

// Shapes, dashed and thick lines, frames, fills, a rotated memo, justified and HTML text in
// colours, a barcode and a picture with transparency.
const char* const kDrawing
    = "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"120\" PaperHeight=\"100\" "
      "LeftMargin=\"0\""
      " TopMargin=\"0\" RightMargin=\"0\" BottomMargin=\"0\">"
      "<TfrxReportTitle Name=\"T\" Height=\"370\" Width=\"453\">"
      "<TfrxShapeView Name=\"S1\" Left=\"5\" Top=\"5\" Width=\"60\" Height=\"40\" "
      "Shape=\"skEllipse\" Color=\"#FFCC00\"/>"
      "<TfrxShapeView Name=\"S2\" Left=\"75\" Top=\"5\" Width=\"60\" Height=\"40\" "
      "Shape=\"skRoundRectangle\" Frame.Width=\"3\"/>"
      "<TfrxShapeView Name=\"S3\" Left=\"145\" Top=\"5\" Width=\"60\" Height=\"40\" "
      "Shape=\"skTriangle\" Color=\"#0000FF\"/>"
      "<TfrxShapeView Name=\"S4\" Left=\"215\" Top=\"5\" Width=\"60\" Height=\"40\" "
      "Shape=\"skDiamond\"/>"
      "<TfrxLineView Name=\"L1\" Left=\"5\" Top=\"55\" Width=\"400\" Height=\"0\" Frame.Typ=\"4\" "
      "Frame.Width=\"2\" Frame.Style=\"fsDash\"/>"
      "<TfrxMemoView Name=\"Filled\" Left=\"5\" Top=\"65\" Width=\"200\" Height=\"40\" "
      "Color=\"#C0FFC0\" Frame.Typ=\"15\""
      " Font.Name=\"DejaVu Serif\" Font.Height=\"-16\" Text=\"Serif in a box\"/>"
      "<TfrxMemoView Name=\"Turned\" Left=\"215\" Top=\"65\" Width=\"30\" Height=\"120\" "
      "Rotation=\"90\" Font.Name=\"DejaVu Sans\""
      " Text=\"Turned text\"/>"
      "<TfrxMemoView Name=\"Block\" Left=\"5\" Top=\"115\" Width=\"200\" Height=\"80\" "
      "HAlign=\"haBlock\" Font.Name=\"DejaVu Sans\""
      " Text=\"Justified lines stretch their spaces so that both edges of the paragraph stay "
      "straight.\"/>"
      "<TfrxMemoView Name=\"Html\" Left=\"5\" Top=\"200\" Width=\"300\" Height=\"40\" "
      "AllowHTMLTags=\"True\" Font.Name=\"DejaVu Sans\""
      " Font.Height=\"-16\" Text=\"&#60;b&#62;Total&#60;/b&#62; &#60;font "
      "color=&#34;#FF0000&#34;&#62;red &#60;u&#62;under&#60;/u&#62;&#60;/font&#62; plain\"/>"
      "<TfrxBarCodeView Name=\"Bar\" Left=\"260\" Top=\"65\" Width=\"150\" Height=\"80\" "
      "BarType=\"bcCodeEAN13\" Font.Name=\"DejaVu Sans\" Text=\"590123412345\"/>"
      "<TfrxPictureView Name=\"Logo\" Left=\"320\" Top=\"200\" Width=\"64\" Height=\"64\" "
      "FileLink=\"logo.png\"/>"
      "</TfrxReportTitle></TfrxReportPage></TfrxReport>";

// %1 stands for the font in all three memos and is filled by ticketTemplate; the title prints the
// hall field and the band one row per line, its Arabic name right-aligned and read right to left.
const char* const kTicket
    = "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"80\" PaperHeight=\"297\" "
      "LeftMargin=\"2\" RightMargin=\"2\""
      " TopMargin=\"2\" BottomMargin=\"2\" EndlessHeight=\"True\">"
      "<TfrxReportTitle Name=\"T\" Height=\"30\">"
      "<TfrxMemoView Name=\"Hall\" Left=\"0\" Top=\"0\" Width=\"287\" Height=\"24\" "
      "HAlign=\"haCenter\" Font.Height=\"-19\""
      " Font.Style=\"1\" Font.Name=\"%1\" Text=\"[Lines.&#34;hall&#34;]\"/></TfrxReportTitle>"
      "<TfrxMasterData Name=\"M\" Height=\"20\" Top=\"40\" DataSet=\"Lines\" DataSetName=\"Lines\">"
      "<TfrxMemoView Name=\"Latin\" Left=\"0\" Top=\"0\" Width=\"140\" Height=\"20\" "
      "Font.Name=\"%1\" Text=\"[Lines.&#34;latin&#34;]\"/>"
      "<TfrxMemoView Name=\"Name\" Left=\"146\" Top=\"0\" Width=\"141\" Height=\"20\" "
      "HAlign=\"haRight\" RTLReading=\"True\""
      " Font.Name=\"%1\" "
      "Text=\"[Lines.&#34;arabic&#34;]\"/></TfrxMasterData></TfrxReportPage></TfrxReport>";

// A failure returns a marker holding the program name and its standard error instead of failing
// the test, so checks on the output fail and print it; a program that does not start or runs past
// 30 seconds gives the marker too.
QString runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>")
            .arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The first page through pdftoppm at 96 dpi.
QImage rasterize(const QByteArray& pdf, const QString& dir, const QString& name)
{
    // The PDF goes to disk because pdftoppm reads files; a short write returns a null image.
    QFile file(dir + QLatin1Char('/') + name + QStringLiteral(".pdf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    const QString out = dir + QLatin1Char('/') + name;
    // -singlefile makes pdftoppm write out.png with no page number, which the next line loads; if
    // the tool fails the PNG is missing and the result is null.
    runTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-singlefile"),
             QStringLiteral("-png"), file.fileName(), out});
    return QImage(out + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// Pixels of one image with no pixel of about the same colour in the other within one pixel:
// what is drawn differently, not where antialiasing differs.
int differingPixels(const QImage& a, const QImage& b)
{
    // Two colours count as about the same when each channel differs by less than 96: (255,0,0) and
    // (180,40,40) match, (255,0,0) and (120,0,0) do not.
    auto near = [](QRgb p, QRgb q) {
        return std::abs(qRed(p) - qRed(q)) < 96 && std::abs(qGreen(p) - qGreen(q)) < 96
            && std::abs(qBlue(p) - qBlue(q)) < 96;
    };
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        // Each pixel of a is looked for in the 3×3 block around the same place in b; valid() skips
        // positions past b's edges.
        for (int x = 0; x < a.width(); ++x) {
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = b.valid(x + dx, y + dy) && near(a.pixel(x, y), b.pixel(x + dx, y + dy));
            count += found ? 0 : 1;
        }
    }
    // Only pixels of a are counted, so callers run it in both directions.
    return count;
}

// The streams of a PDF, inflated.
QList<QByteArray> inflatedStreams(const QByteArray& pdf)
{
    QList<QByteArray> streams;
    // Each search resumes past the previous endstream, so the "stream\n" inside "endstream\n" is
    // not taken for a new start.
    for (qsizetype at = pdf.indexOf("stream\n"); at >= 0; at = pdf.indexOf("stream\n", at)) {
        // 7 is the length of "stream\n".
        at += 7;
        const qsizetype end = pdf.indexOf("endstream", at);
        if (end < 0)
            break;
        // qUncompress wants the size in front; it grows its buffer when this one is too small.
        const QByteArray data = qUncompress(QByteArray::fromHex("00000100") + pdf.mid(at, end - at));
        // A stream that is not zlib data comes back empty from qUncompress and is dropped.
        if (!data.isEmpty())
            streams.append(data);
        // 9 is the length of "endstream".
        at = end + 9;
    }
    return streams;
}

QByteArray ticketTemplate(const QString& font)
{
    // QString::arg fills every %1, so all three memos take the same font.
    return QString::fromLatin1(kTicket).arg(font).toUtf8();
}

// One memo in a font, style and height (px), on a small page.
QByteArray memoTemplate(const QString& text, const QString& font, int style, int height = 24)
{
    // The text is HTML-escaped so that &, <, > and quotes cannot break the Text attribute;
    // Font.Height is written negative, which the loader reads as that height.
    return QStringLiteral("<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"120\" "
                          "PaperHeight=\"30\" LeftMargin=\"0\" TopMargin=\"0\" "
                          "RightMargin=\"0\" BottomMargin=\"0\"><TfrxReportTitle Name=\"T\" "
                          "Height=\"100\"><TfrxMemoView Name=\"M\" Left=\"10\" Top=\"10\" "
                          "Width=\"420\" Height=\"60\" Font.Name=\"%1\" Font.Height=\"-%2\" "
                          "Font.Style=\"%3\" Text=\"%4\"/></TfrxReportTitle></TfrxReportPage>"
                          "</TfrxReport>")
        .arg(font)
        .arg(height)
        .arg(style)
        .arg(text.toHtmlEscaped())
        .toUtf8();
}

// The share of the dark pixels of one image that the other has dark within a pixel.
double inkKept(const QImage& from, const QImage& in)
{
    // Dark means gray below 128; valid() makes positions off the image count as not dark.
    auto dark = [](const QImage& image, int x, int y) {
        return image.valid(x, y) && qGray(image.pixel(x, y)) < 128;
    };
    int ink = 0, kept = 0;
    for (int y = 0; y < from.height(); ++y) {
        for (int x = 0; x < from.width(); ++x) {
            if (!dark(from, x, y))
                continue;
            ++ink;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx)
                    found = dark(in, x + dx, y + dy);
            kept += found ? 1 : 0;
        }
    }
    // An image with no ink gives 0, so an empty render fails any positive threshold; with 1000
    // dark pixels of which 960 are matched, the share is 0.96.
    return ink ? double(kept) / ink : 0;
}

// The font names pdffonts lists for a PDF, subset tags dropped.
QStringList embeddedFonts(const QByteArray& pdf, const QString& dir)
{
    // Every call writes the same fonts.pdf, overwriting the previous one.
    QFile file(dir + QStringLiteral("/fonts.pdf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    QStringList names;
    const QStringList rows
        = runTool(QStringLiteral("pdffonts"), { file.fileName() }).split(QLatin1Char('\n')).mid(2);
    for (const QString& row : rows) {
        if (!row.trimmed().isEmpty())
            names.append(row.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1));
    }
    return names;
}

} // namespace

void TestPdf::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A machine with DejaVu alone, whose italics have no Arabic.
    QFile fonts(m_dir.filePath(QStringLiteral("dejavu.conf")));
    QVERIFY(fonts.open(QIODevice::WriteOnly));
    // The configuration lists only the DejaVu folder but keeps the system rules from conf.d, and
    // caches inside the temporary folder so the user's font cache is left alone.
    fonts.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>"
                + m_dir.filePath(QStringLiteral("fontcache")).toUtf8()
                + "</cachedir><include ignore_missing=\"yes\">/etc/fonts/conf.d</include>"
                  "</fontconfig>\n");
    QImage logo(64, 64, QImage::Format_ARGB32);
    // A transparent image with a red disc gives the drawing template a picture with an alpha
    // channel; it must be named logo.png beside drawing.fr3, which links it by that relative name.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setBrush(QColor(200, 0, 0));
    painter.drawEllipse(8, 8, 48, 48);
    painter.end();
    QVERIFY(logo.save(m_dir.filePath(QStringLiteral("logo.png"))));
    QFile drawing(m_dir.filePath(QStringLiteral("drawing.fr3")));
    QVERIFY(drawing.open(QIODevice::WriteOnly));
    drawing.write(kDrawing);
}

void TestPdf::looksAsQtWrites_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("texts");
    // Pages of a list, in a font with TrueType outlines.
    QFile list(EngineTest::fixture(QStringLiteral("list.fr3")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QByteArray listTemplate = list.readAll();
    QFile dejaVu(m_dir.filePath(QStringLiteral("list.fr3")));
    QVERIFY(dejaVu.open(QIODevice::WriteOnly));
    // Prepending Font.Name to the attributes of each memo written as <TfrxMemoView followed by a
    // space sets the font of those memos in the copy.
    dejaVu.write(QByteArray(listTemplate)
                     .replace("<TfrxMemoView ", "<TfrxMemoView Font.Name=\"DejaVu Sans\" "));
    dejaVu.close();
    // Nimbus Sans (fonts-urw-base35, which Ghostscript brings) has CFF outlines.
    QFile nimbus(m_dir.filePath(QStringLiteral("list-cff.fr3")));
    QVERIFY(nimbus.open(QIODevice::WriteOnly));
    nimbus.write(QByteArray(listTemplate)
                     .replace("<TfrxMemoView ", "<TfrxMemoView Font.Name=\"Nimbus Sans\" "));
    nimbus.close();
    // The drawing row reads drawing.fr3 and logo.png written by initTestCase; 901234 is part of
    // the barcode's digits as printed under it.
    QTest::newRow("drawing") << m_dir.filePath(QStringLiteral("drawing.fr3"))
                             << QStringList {"Serif in a box", "Turned text",
                                             "Total red under plain", "both edges", "901234"};
    QTest::newRow("list") << dejaVu.fileName() << QStringList {"Stock list", "C sum 255.0"};
    // The template's default font (Arial: Liberation Sans stands in).
    QTest::newRow("list, default font") << EngineTest::fixture(QStringLiteral("list.fr3"))
                                        << QStringList {"Stock list", "C sum 255.0"};
    // A face with CFF outlines, converted to TrueType glyphs.
    QTest::newRow("list, CFF outlines")
        << nimbus.fileName() << QStringList { "Stock list", "C sum 255.0" };
}

void TestPdf::looksAsQtWrites()
{
    QFETCH(QString, path);
    QFETCH(QStringList, texts);
    QList<QVariantList> rows;
    // Thirty rows in groups of ten: (i - 1) / 10 gives A for 1 to 10, B for 11 to 20 and C for 21
    // to 30, so C's quantities sum to 21 + … + 30 = 255, the "C sum 255.0" the list rows expect.
    for (int i = 1; i <= 30; ++i)
        rows.append({QString(QChar(u'A' + (i - 1) / 10)), QStringLiteral("item %1").arg(i), i});
    EngineTest::Table items(QStringLiteral("Items"), {"GRP", "NAME", "QTY"}, rows);
    Report report;
    report.engineOptions.silentMode = true;
    report.addDataSet(&items.dataSet);
    QVERIFY2(report.loadFromFile(path), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));

    // Written by PdfDocument itself, with nothing left to Qt.
    const auto& pages = report.preparedReport().pages;
    // The writer starts with the first page's size; each later page is opened with its own size
    // before it is painted, all through one QPainter.
    PdfDocument pdf(QSizeF(pages[0].width, pages[0].height), QString(), QString());
    QPainter painter(&pdf);
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            pdf.newPage(QSizeF(pages[i].width, pages[i].height));
        paintPage(pages[i], painter);
    }
    painter.end();
    // unsupported() must stay false once every page has been painted.
    QVERIFY(!pdf.unsupported());
    // List templates must span more than one page; the drawing needs at least one.
    QVERIFY(pages.size() > (path.contains(QLatin1String("list")) ? 1u : 0u));
    const QByteArray ours = pdf.data();
    // renderPdfWithQt gives the reference the engine's output is compared with, in text and in
    // pixels.
    const QByteArray qt = renderPdfWithQt(report.preparedReport(), QString());
    const QString text = EngineTest::pdfToText(ours);
    for (const QString& t : texts)
        QVERIFY2(text.simplified().contains(t), qPrintable(text));
    // Whitespace is collapsed before comparing, so line breaks that pdftotext places differently
    // do not count.
    QCOMPARE(text.simplified(), EngineTest::pdfToText(qt).simplified());

    const QImage a = rasterize(ours, m_dir.path(), QStringLiteral("ours"));
    const QImage b = rasterize(qt, m_dir.path(), QStringLiteral("qt"));
    QVERIFY(!a.isNull());
    QCOMPARE(a.size(), b.size());
    // At most one pixel in a thousand may differ in each direction; a 400×300 raster would allow
    // 120.
    const int limit = a.width() * a.height() / 1000;
    const int ab = differingPixels(a, b), ba = differingPixels(b, a);
    QVERIFY2(ab <= limit && ba <= limit,
             qPrintable(
                 QStringLiteral("%1 and %2 pixels differ, at most %3").arg(ab).arg(ba).arg(limit)));
}

void TestPdf::documentsInARowKeepTheirOwnTextAndFonts()
{
    // Faces and what the writer learnt of them outlive a document: each ticket must still show
    // its own glyphs, in its own font.
    struct Case
    {
        QString font;
        QString hall;
        QList<QVariantList> lines;
    };
    // The first and last cases share a hall and rows but not the font, so text or a font carried
    // over from an earlier document would show.
    const QList<Case> cases {
        {"DejaVu Sans",
         "Terrace",
         {{"Falafel", QStringLiteral("فلافل")}, {"Tea", QStringLiteral("شاي")}}},
        {"DejaVu Serif", "Garden", {{"Chicken shawarma", QStringLiteral("شاورما دجاج")}}},
        {"DejaVu Sans",
         "Bar",
         {{"Lemonade", QStringLiteral("عصير ليمون")}, {"Water", QStringLiteral("ماء")}}},
        // The first ticket again, in another font.
        {"DejaVu Serif",
         "Terrace",
         {{"Falafel", QStringLiteral("فلافل")}, {"Tea", QStringLiteral("شاي")}}},
    };
    for (const Case& c : cases) {
        QList<QVariantList> rows;
        for (const QVariantList& line : c.lines)
            rows.append({c.hall, line[0], line[1]});
        EngineTest::Table lines(QStringLiteral("Lines"), {"hall", "latin", "arabic"}, rows);
        Report report;
        report.engineOptions.silentMode = true;
        report.addDataSet(&lines.dataSet);
        QVERIFY(report.loadFromData(ticketTemplate(c.font)));
        QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
        const QByteArray pdf = report.pdfData();
        const QString text = EngineTest::pdfToText(pdf);
        QVERIFY2(text.contains(c.hall), qPrintable(text));
        for (const Case& other : cases) {
            // Only halls of other tickets are excluded; the first and fourth share Terrace and so
            // skip each other.
            if (other.hall != c.hall)
                QVERIFY2(!text.contains(other.hall), qPrintable(text));
        }
        for (const QVariantList& line : c.lines) {
            QVERIFY2(text.contains(line[0].toString()), qPrintable(text));
            // The expected Arabic is compared in its NFKC form.
            const QString arabic = line[1].toString().normalized(QString::NormalizationForm_KC);
            QVERIFY2(text.contains(arabic), qPrintable(text));
        }
        QFile file(m_dir.filePath(QStringLiteral("ticket.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        file.close();
        const QString fonts = runTool(QStringLiteral("pdffonts"), {file.fileName()});
        // Name, type, encoding, then embedded, subset and ToUnicode: yes, yes, yes.
        const QStringList rowsOut
            = fonts.split(QLatin1Char('\n')).mid(2).filter(QStringLiteral("+"));
        QVERIFY2(rowsOut.size() >= 2, qPrintable(fonts));
        for (const QString& row : rowsOut)
            QVERIFY2(row.contains(QStringLiteral("yes yes yes")), qPrintable(fonts));
        // The ticket's font; Serif has no Arabic, which comes in Sans.
        const bool serif = c.font.contains(QStringLiteral("Serif"));
        // The ticket's font name without spaces, e.g. DejaVuSerif, must be listed.
        QVERIFY2(fonts.contains(QString(c.font).remove(QLatin1Char(' '))), qPrintable(fonts));
        // DejaVuSerif appears exactly when this ticket uses it, so a Sans ticket after a Serif one
        // carries no Serif font over.
        QVERIFY2(serif == fonts.contains(QStringLiteral("DejaVuSerif")), qPrintable(fonts));
    }
}

void TestPdf::leavesGradientsToQt()
{
    const QByteArray fr3 = "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" "
                           "PaperHeight=\"40\" LeftMargin=\"0\" TopMargin=\"0\">"
                           "<TfrxReportTitle Name=\"T\" Height=\"100\"><TfrxGradientView "
                           "Name=\"G\" Left=\"5\" Top=\"5\" Width=\"200\" Height=\"50\""
                           " BeginColor=\"#FF0000\" EndColor=\"#0000FF\" Style=\"gsHorizontal\"/>"
                           "<TfrxMemoView Name=\"M\" Left=\"5\" Top=\"60\" Width=\"200\" "
                           "Height=\"20\" Text=\"Over a gradient\"/>"
                           "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    Report report;
    QVERIFY(report.loadFromData(fr3));
    QVERIFY(report.prepareReport());
    const QByteArray pdf = report.pdfData();
    // Still a vector gradient, and the text.
    QVERIFY(pdf.contains("/ShadingType"));
    QVERIFY(EngineTest::pdfToText(pdf).contains(QStringLiteral("Over a gradient")));
}

void TestPdf::layoutsKeptPerStyleAndWidth()
{
    // Laid-out texts are kept for the next block: each of these differs from the first in one
    // thing its lines depend on, and must be laid out for it.
    const QString text = QStringLiteral("one two three four five six seven eight nine ten");
    MemoObject memo;
    memo.font.name = QStringLiteral("DejaVu Sans");
    // The arguments are the text, the memo, the width and whether words wrap; at 120 wide the text
    // breaks onto several lines.
    const TextBlock first(text, memo, 120, true);
    QVERIFY(first.lineCount() > 1);
    // A second block with the same inputs must measure the same as the first, whether its layout
    // was kept or made again.
    QCOMPARE(TextBlock(text, memo, 120, true).height(), first.height());

    // A wider box takes fewer lines, and without wrapping the text stays on one line.
    QVERIFY(TextBlock(text, memo, 600, true).lineCount() < first.lineCount());
    QCOMPARE(TextBlock(text, memo, 120, false).lineCount(), 1);
    MemoObject bigger = memo;
    bigger.font.height = 20;
    QVERIFY(TextBlock(text, bigger, 120, true).lineStep() > first.lineStep());
    MemoObject spaced = memo;
    spaced.lineSpacing = 10;
    QVERIFY(TextBlock(text, spaced, 120, true).height() > first.height());
    MemoObject bold = memo;
    bold.font.style = 1;
    // A width of 1e6 keeps the text on one line, so the natural widths compare the faces alone.
    QVERIFY(TextBlock(text, bold, 1e6, false).naturalWidth()
            > TextBlock(text, memo, 1e6, false).naturalWidth());
    MemoObject serif = memo;
    serif.font.name = QStringLiteral("DejaVu Serif");
    QVERIFY(TextBlock(text, serif, 1e6, false).naturalWidth()
            != TextBlock(text, memo, 1e6, false).naturalWidth());
    MemoObject html = memo;
    html.allowHtml = true;
    // With HTML on, the tags are markup and are not drawn, so the block is narrower than the same
    // string read as plain text.
    QVERIFY(TextBlock(QStringLiteral("<b>x</b>"), html, 1e6, false).naturalWidth()
            < TextBlock(QStringLiteral("<b>x</b>"), memo, 1e6, false).naturalWidth());

    // Lines tell what they were laid out for, colour aside.
    QVERIFY(first.laysOut(text, memo, 120, true));
    MemoObject red = memo;
    red.font.color = Qt::red;
    // Colour does not change the lines, so the red memo still matches.
    QVERIFY(first.laysOut(text, red, 120, true));
    QVERIFY(!first.laysOut(text + QLatin1Char('!'), memo, 120, true));
    // One unit of width is enough to need a new layout.
    QVERIFY(!first.laysOut(text, memo, 121, true));
    QVERIFY(!first.laysOut(text, memo, 120, false));
    // Each variant differs from memo in one thing the lines depend on, and none may reuse first's
    // lines.
    for (const MemoObject* other : {&bigger, &spaced, &bold, &serif, &html})
        QVERIFY(!first.laysOut(text, *other, 120, true));
}

void TestPdf::measuredLinesPaintedOnlyForTheirText()
{
    // A stretched memo keeps the lines it was measured with for painting; a page whose text or
    // width changed since is painted as it is now.
    const QByteArray fr3 = R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="120" PaperHeight="60"
        LeftMargin="0" TopMargin="0" RightMargin="0" BottomMargin="0">
        <TfrxReportTitle Name="T" Height="20" Stretched="True">
          <TfrxMemoView Name="M" Width="200" Height="20" StretchMode="smActualHeight"
            Font.Name="DejaVu Sans" Text="alpha beta gamma"/></TfrxReportTitle>
        </TfrxReportPage></TfrxReport>)";
    Report report;
    QVERIFY2(report.loadFromData(fr3), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    // A copy of the prepared report, so the edits below change what is painted without touching
    // the Report.
    PreparedReport prepared = report.preparedReport();
    QVERIFY(!prepared.pages.empty());
    auto& objects = prepared.pages.front().objects;
    const auto memo = std::find_if(objects.begin(), objects.end(),
                                   [](const PreparedObject& o) { return o.name() == "M"; });
    QVERIFY(memo != objects.end());
    // lines holds the layout kept from measuring; it stays set while the text and the width change
    // below.
    QVERIFY(memo->lines);
    // Each call paints the copy afresh, so it sees the latest edit.
    const auto words = [&] { return EngineTest::pdfToText(renderPdf(prepared, QString())).simplified(); };
    QCOMPARE(words(), QStringLiteral("alpha beta gamma"));

    memo->text = QStringLiteral("delta epsilon");
    // The new text is painted even though the kept lines hold the old words.
    QCOMPARE(words(), QStringLiteral("delta epsilon"));
    // Narrower: the words go onto lines of their own.
    memo->rect.setWidth(70);
    // The height grows too, so both lines fit inside the rectangle.
    memo->rect.setHeight(80);
    QStringList lines;
    for (const QString& line : EngineTest::pdfToText(renderPdf(prepared, QString())).split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    }
    QCOMPARE(lines, QStringList({"delta", "epsilon"}));
}

// Objects a template puts far off the page (or that scripts move there) are written at a
// distance a PDF can state: every number in the page's content stays a plain PDF number.
void TestPdf::farOffObjectsKeepNumbersReadable()
{
    // Left 1E300, a width of 1E20 and a height of -1E300 lie far beyond any page.
    const QByteArray fr3
        = "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"100\" PaperHeight=\"40\">"
          "<TfrxReportTitle Name=\"T\" Height=\"100\">"
          "<TfrxMemoView Name=\"Far\" Left=\"1E300\" Top=\"5\" Width=\"100\" Height=\"20\" "
          "Frame.Typ=\"15\" Text=\"far away\"/>"
          "<TfrxShapeView Name=\"Wide\" Left=\"5\" Top=\"30\" Width=\"1E20\" Height=\"10\"/>"
          "<TfrxLineView Name=\"Down\" Left=\"5\" Top=\"45\" Width=\"0\" Height=\"-1E300\"/>"
          "<TfrxMemoView Name=\"Near\" Left=\"5\" Top=\"50\" Width=\"200\" Height=\"20\" "
          "Text=\"on the page\"/>"
          "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(fr3), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& page = report.preparedReport().pages.at(0);
    PdfDocument pdf(QSizeF(page.width, page.height), QString(), QString());
    QPainter painter(&pdf);
    paintPage(page, painter);
    painter.end();
    QVERIFY(!pdf.unsupported());
    const QByteArray data = pdf.data();
    QVERIFY(EngineTest::pdfToText(data).contains(QStringLiteral("on the page")));

    // Plain numbers only: an optional minus, digits and an optional fraction, with no exponent, so
    // 1e+300 or inf fail the match.
    static const QRegularExpression kNumber(QStringLiteral(R"(^-?\d+(\.\d+)?$)"));
    bool sawFar = false;
    for (const QByteArray& stream : inflatedStreams(data)) {
        // Streams without the " re" rectangle operator are passed over.
        if (!stream.contains(" re"))
            continue; // not the page's content
        for (const QByteArray& token : stream.simplified().split(' ')) {
            // Only tokens starting with a digit or a minus are taken as numbers; operators and
            // names are skipped.
            if (token.isEmpty() || !(token.front() == '-' || std::isdigit(uchar(token.front()))))
                continue;
            QVERIFY2(kNumber.match(QString::fromLatin1(token)).hasMatch(), token.constData());
            // A number beginning with 1000000000 must turn up, so the check did see the far
            // objects' coordinates and not only those of the near memo.
            sawFar = sawFar || token.startsWith("1000000000") || token.startsWith("-1000000000");
        }
    }
    QVERIFY(sawFar);
}

// Box drawing and a Telugu letter on a dot-matrix page come from fallback faces, some of which
// Qt knows no family for: their family is read from the font itself.
void TestPdf::fallbackFacesOfADotMatrixPage()
{
    const QByteArray fr3 = "<TfrxReport DotMatrixReport=\"True\"><TfrxDMPPage Name=\"P\">"
                           "<TfrxDMPMemoView Name=\"Title\" Width=\"300\" Height=\"17\" "
                           "Text=\"Heading\"/>"
                           "<TfrxDMPMemoView Name=\"Box\" Top=\"34\" Width=\"220\" Height=\"170\" "
                           "Text=\"&#9484;&#9472;&#9516;&#9472;&#9488;&#13;&#10;&#9474; &#3110;\"/>"
                           "</TfrxDMPPage></TfrxReport>";
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(fr3), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    // The character grid may space the letters apart.
    const QString text = EngineTest::pdfToText(report.pdfData());
    QVERIFY2(QString(text).remove(QLatin1Char(' ')).contains(QStringLiteral("Heading")),
             qPrintable(text));
}

void TestPdf::italicTextTakesAFaceThatHasIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("dejaVuOnly");
    const QString arabic = QStringLiteral("مذكرة عربية مائلة");
    const QString mixed = QStringLiteral("Total: المجموع الكلي 125.50");
    // Each text is tried twice, with every installed font and with the DejaVu-only configuration
    // written by initTestCase.
    for (const bool dejaVuOnly : { false, true }) {
        const char* fonts = dejaVuOnly ? "DejaVu alone" : "installed fonts";
        // Style 2 is the italic one and 3 bold italic; the slot clears the value 2 to get the
        // upright memo.
        QTest::addRow("Arabic italic, %s", fonts) << arabic << 2 << dejaVuOnly;
        QTest::addRow("Latin and Arabic bold italic, %s", fonts) << mixed << 3 << dejaVuOnly;
    }
}

// A memo in a font the machine lacks (Tahoma: DejaVu Sans stands in), italic: DejaVu Sans
// Oblique has no Arabic, which must come upright from DejaVu Sans, as in the regular memo, and
// not as empty boxes; rendered by zentaro-render with every installed font, and with DejaVu
// alone.
void TestPdf::italicTextTakesAFaceThatHasIt()
{
    QFETCH(QString, text);
    QFETCH(int, style);
    QFETCH(bool, dejaVuOnly);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child process runs on Qt's offscreen platform, and with dejaVuOnly its fontconfig reads
    // dejavu.conf instead of the system file.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (dejaVuOnly)
        environment.insert(QStringLiteral("FONTCONFIG_FILE"),
                           m_dir.filePath(QStringLiteral("dejavu.conf")));
    // Writes name.fr3 with the memo in the given style and renders it to name.pdf and name.png; it
    // returns false if the file cannot be written, the tool times out or it exits nonzero.
    auto render = [&](int memoStyle, const QString& name) {
        QFile fr3(m_dir.filePath(name + QStringLiteral(".fr3")));
        if (!fr3.open(QIODevice::WriteOnly))
            return false;
        fr3.write(memoTemplate(text, QStringLiteral("Tahoma"), memoStyle));
        fr3.close();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(RENDER_TOOL),
                      { fr3.fileName(), QStringLiteral("--pdf"), m_dir.filePath(name + ".pdf"),
                        QStringLiteral("--png"), m_dir.filePath(name + ".png") });
        return process.waitForFinished(60000) && process.exitCode() == 0;
    };
    QVERIFY(render(style, QStringLiteral("slanted")));
    // style & ~2 drops italic and keeps bold, e.g. 3 becomes 1.
    QVERIFY(render(style & ~2, QStringLiteral("upright")));

    QFile pdf(m_dir.filePath(QStringLiteral("slanted.pdf")));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QString read = EngineTest::pdfToText(pdf.readAll());
    // pdftotext orders the words of a mixed line its own way.
    for (const QString& word :
         text.normalized(QString::NormalizationForm_KC).split(QLatin1Char(' ')))
        QVERIFY2(read.contains(word), qPrintable(read));

    // Ink wherever the upright memo has it, and none elsewhere: an empty box has neither.
    const QImage slanted(m_dir.filePath(QStringLiteral("slanted.png")));
    const QImage upright(m_dir.filePath(QStringLiteral("upright.png")));
    QVERIFY(!slanted.isNull() && slanted.size() == upright.size());
    // Measured both ways: kept drops when glyphs are missing, extra when the slanted render puts
    // ink where the upright has none, as box outlines would.
    const double kept = inkKept(upright, slanted), extra = inkKept(slanted, upright);
    QVERIFY2(kept > 0.95 && extra > 0.95,
             qPrintable(QStringLiteral("ink kept %1, back %2").arg(kept).arg(extra)));
}

void TestPdf::oneSubsetPerFaceAtEverySize()
{
    // A face drawn at several sizes is one font in the document, each style its own.
    QByteArray fr3 = "<TfrxReport><TfrxReportPage Name=\"P\" PaperWidth=\"120\" "
                     "PaperHeight=\"120\"><TfrxReportTitle Name=\"T\" Height=\"400\">";
    // top is both the memo's position and its name, so every memo gets its own name: M0, M28, M56
    // and so on.
    int top = 0;
    for (const char* font : { "DejaVu Sans", "Liberation Serif" }) {
        for (const int style : { 0, 1 }) {
            // Two faces, two styles and four heights give 16 memos, which must still come down to
            // four fonts.
            for (const int height : { 11, 13, 19, 27 }) {
                fr3 += QStringLiteral("<TfrxMemoView Name=\"M%1\" Top=\"%1\" Width=\"400\" "
                                      "Height=\"28\" Font.Name=\"%2\" Font.Style=\"%3\" "
                                      "Font.Height=\"-%4\" Text=\"Size %4 in %2\"/>")
                           .arg(top)
                           .arg(QLatin1String(font))
                           .arg(style)
                           .arg(height)
                           .toUtf8();
                // Each memo is 28 high, so the next one starts where this one ends.
                top += 28;
            }
        }
    }
    fr3 += "</TfrxReportTitle></TfrxReportPage></TfrxReport>";
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(fr3), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const QByteArray pdf = report.pdfData();
    const QString text = EngineTest::pdfToText(pdf);
    // The last memo written must reach the text as well.
    QVERIFY2(text.contains(QStringLiteral("Size 27 in Liberation Serif")), qPrintable(text));
    QStringList fonts = embeddedFonts(pdf, m_dir.path());
    fonts.sort();
    // One subset per face and style, whatever the size: the regular and the bold of each face.
    QCOMPARE(fonts,
             QStringList({ "DejaVuSans-Bold", "DejaVuSans-Book", "LiberationSerif-Bold",
                           "LiberationSerif-Regular" }));
}

void TestPdf::textOfSubstitutedGlyphsReadsBack_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("text");
    // Amiri reaches the joining forms of Arabic letters and its ligatures only through its
    // substitutions; Liberation maps its "fi" from a private-use character first.
    const QString arabic = QStringLiteral("المجموع الكلي للفاتورة لا إله");
    // Style 0 is regular, 1 bold and 2 slanted, as in the template's Font.Style.
    QTest::newRow("Amiri") << "Amiri" << 0 << arabic;
    QTest::newRow("Amiri bold") << "Amiri" << 1 << arabic;
    QTest::newRow("Amiri slanted") << "Amiri" << 2 << arabic;
    // U+FB01 is the fi ligature; its NFKC form is f followed by i, so the text read back must
    // contain profit.
    QTest::newRow("ligature in Liberation Serif")
        << "Liberation Serif" << 2 << QStringLiteral("pro\uFB01t");
}

void TestPdf::textOfSubstitutedGlyphsReadsBack()
{
    QFETCH(QString, font);
    QFETCH(int, style);
    QFETCH(QString, text);
    Report report;
    report.engineOptions.silentMode = true;
    QVERIFY2(report.loadFromData(memoTemplate(text, font, style)), qPrintable(report.lastError()));
    QVERIFY2(report.prepareReport(), qPrintable(report.lastError()));
    const auto& page = report.preparedReport().pages.at(0);
    // Painted straight through PdfDocument, so unsupported() shows whether the writer handled
    // these glyphs itself.
    PdfDocument pdf(QSizeF(page.width, page.height), QString(), QString());
    QPainter painter(&pdf);
    paintPage(page, painter);
    painter.end();
    QVERIFY(!pdf.unsupported());
    // The requested face's name without spaces must be among the embedded fonts, so no other face
    // stood in; the list is read a second time only for the failure message.
    QVERIFY2(embeddedFonts(pdf.data(), m_dir.path()).join(' ').contains(QString(font).remove(' ')),
             qPrintable(embeddedFonts(pdf.data(), m_dir.path()).join(' ')));
    const QString read = EngineTest::pdfToText(pdf.data());
    // The text must read back as the NFKC form of what was written, so the glyphs reached only
    // through substitution must still map to the characters they came from.
    QVERIFY2(read.contains(text.normalized(QString::NormalizationForm_KC)), qPrintable(read));
}

QTEST_MAIN(TestPdf)
#include "tst_pdf.moc"
