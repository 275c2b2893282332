/*
 * Builds report templates from in-memory .fr3 XML with TemplateLoader or Report and checks the
 * model that results, from decoded memo text, geometry, fonts and colours to datasets, variables,
 * pictures and the merge of an inherited template with its parent. Most cases pass a band snippet
 * through wrap, which supplies the report and page around it, and fetch memos by name through
 * memo. Failures are judged by where they point: TemplateError carries a line, a column and a
 * reason, warnings carry a line and a message, and Report keeps its last error and sends it to a
 * message dialog unless silentMode is set. Each slot builds its own loader or Report, so no state
 * passes between slots.
 */
#include "TestSupport.h"
#include "report/engine/Report.h"
#include "report/engine/load/TemplateLoader.h"
#include "report/engine/model/EngineError.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReportEngine;

namespace {

QByteArray wrap(const QByteArray& bands)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
           "<TfrxReport Version=\"6.4.1\">"
           "<TfrxReportPage Name=\"Page1\" PaperWidth=\"80\" PaperHeight=\"297\" LeftMargin=\"5\">"
        + bands + "</TfrxReportPage></TfrxReport>";
}

const MemoObject* memo(const ReportTemplate& report, const QString& name)
{
    const ReportObject* o = report.findObject(name);
    // Returns null both for a missing name and for an object of another kind, so one QVERIFY
    // covers both; the kind check is what makes the static_cast valid.
    return o && o->kind == ReportObject::Kind::Memo ? static_cast<const MemoObject*>(o) : nullptr;
}

} // namespace

class TestLoader : public QObject
{
    Q_OBJECT

private slots:
    void decodesText_data();
    void decodesText();
    void readsGeometryAndStyle();
    void skipsWhatItDoesNotKnow();
    void takesTheParentFont();
    void reportsPosition_data();
    void reportsPosition();
    void loadErrorGoesThroughTheDialogUnlessSilent();
    void readsDatasetsAndVariables();
    void decodesEmbeddedPictures();
    void refusesFileLinksOutsideTheTemplateFolder();
    void appliesAnInheritedTemplateToItsParent();
};

void TestLoader::decodesText_data()
{
    QTest::addColumn<QByteArray>("data");
    // fallback is the code page the loader uses for 8-bit text whose memo gives no Font.Charset.
    QTest::addColumn<int>("fallback");
    QTest::addColumn<QString>("expected");

    const QByteArray arabicCp1256 = "\xC7\xE1\xD8\xC7\xE6\xE1\xC9"; // الطاولة
    QTest::newRow("utf-8") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"الطاولة\"/></TfrxMasterData>")
                           << 1256 << QStringLiteral("الطاولة");
    QTest::newRow("bom") << "\xEF\xBB\xBF" + wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"Sum\"/></TfrxMasterData>")
                         << 1256 << QStringLiteral("Sum");
    // Font.Charset 178 wins over the 1252 fallback, so the same bytes still come out as Arabic.
    QTest::newRow("8-bit, Arabic charset") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Font.Charset=\"178\" Text=\"" + arabicCp1256 + "\"/></TfrxMasterData>")
                                           << 1252 << QStringLiteral("الطاولة");
    // No charset here, so the bytes go through the 1256 fallback.
    QTest::newRow("8-bit, fallback page") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"" + arabicCp1256 + "\"/></TfrxMasterData>")
                                          << 1256 << QStringLiteral("الطاولة");
    // Charset 204 selects a Cyrillic page even though the fallback is Arabic.
    QTest::newRow("8-bit, Cyrillic charset") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Font.Charset=\"204\" Text=\"\xD1\xF3\xEC\xEC\xE0\"/></TfrxMasterData>")
                                             << 1256 << QStringLiteral("Сумма");
    // A lone 8-bit byte sits next to a valid UTF-8 dash and both must decode, so one byte that is
    // not UTF-8 does not push the whole value through the 8-bit page.
    QTest::newRow("8-bit mixed with UTF-8") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Font.Charset=\"0\" Text=\"caf\xE9 – ok\"/></TfrxMasterData>")
                                            << 1252 << QStringLiteral("café – ok");
    // Decimal and named character references are all resolved, &#13;&#10; to CRLF and &#1575; to
    // an Arabic letter.
    QTest::newRow("entities") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"[a.&#34;F&#34;]&#13;&#10;&lt;x&gt; &amp; &#1575;\"/></TfrxMasterData>")
                              << 1256 << QStringLiteral("[a.\"F\"]\r\n<x> & ا");
    // Bytes after the closing root tag, control bytes and broken markup included, are ignored.
    QTest::newRow("junk after the root") << wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"x\"/></TfrxMasterData>") + "\r\n[Designer]\x01\x02 <not xml"
                                         << 1256 << QStringLiteral("x");
    QByteArray utf16 = "\xFF\xFE";
    const QString source = QString::fromUtf8(wrap("<TfrxMasterData Name=\"B\"><TfrxMemoView Name=\"M\" Text=\"يوم\"/></TfrxMasterData>"));
    // The string's raw UTF-16 code units follow the FF FE byte-order mark, so the loader must pick
    // the encoding from the mark.
    utf16.append(reinterpret_cast<const char*>(source.utf16()), source.size() * 2);
    QTest::newRow("utf-16 with bom") << utf16 << 1256 << QStringLiteral("يوم");
}

void TestLoader::decodesText()
{
    QFETCH(QByteArray, data);
    QFETCH(int, fallback);
    QFETCH(QString, expected);
    LoadOptions options;
    options.fallbackCodePage = fallback;
    TemplateLoader loader(options);
    const auto report = loader.load(data);
    const MemoObject* m = memo(*report, QStringLiteral("M"));
    QVERIFY(m);
    QCOMPARE(m->text, expected);
}

void TestLoader::readsGeometryAndStyle()
{
    // Decimal commas, as in 18,89765, are read as well as points.
    const auto report = TemplateLoader().load(wrap(
        "<TfrxMasterData Name=\"B\" Height=\"18,89765\" Top=\"10.5\" Stretched=\"True\">"
        "<TfrxMemoView Name=\"M\" Left=\"3,7795\" Top=\"0\" Width=\"100\" Height=\"18,89765\""
        " Font.Height=\"-13\" Font.Style=\"3\" Font.Color=\"255\" Fill.BackColor=\"536870911\""
        " Frame.Typ=\"9\" Frame.Width=\"0,5\" Frame.Style=\"fsDot\" Frame.BottomLine.Style=\"fsSolid\""
        " HAlign=\"haRight\" VAlign=\"vaCenter\" WordWrap=\"False\" StretchMode=\"smMaxHeight\""
        " DisplayFormat.Kind=\"fkNumeric\" DisplayFormat.FormatStr=\"%2.2n\" Color=\"16711680\"/>"
        "</TfrxMasterData>"));
    const Band* band = report->findBand(QStringLiteral("B"));
    QVERIFY(band);
    QCOMPARE(band->height, 18.89765);
    QCOMPARE(band->top, 10.5);
    QVERIFY(band->stretched);
    const MemoObject* m = memo(*report, QStringLiteral("M"));
    QVERIFY(m);
    QCOMPARE(m->left, 3.7795);
    // A negative Font.Height is stored as its magnitude: -13 becomes 13.
    QCOMPARE(m->font.height, 13.0);
    QCOMPARE(m->font.style, 3);
    QCOMPARE(m->font.color, QColor(255, 0, 0));
    QCOMPARE(m->fill, QColor(0, 0, 255)); // Color after Fill.BackColor: 0x00BBGGRR
    // Frame.Typ 9 must give the left and bottom sides and no others.
    QCOMPARE(m->frame.sides, FrameSpec::Left | FrameSpec::Bottom);
    QCOMPARE(m->frame.left.width, 0.5);
    // Frame.Style applies to each side, and Frame.BottomLine.Style then overrides the bottom one
    // alone.
    QCOMPARE(m->frame.left.style, Qt::DotLine);
    QCOMPARE(m->frame.bottom.style, Qt::SolidLine);
    QCOMPARE(m->hAlign, HAlign::Right);
    QCOMPARE(m->vAlign, VAlign::Center);
    QVERIFY(!m->wordWrap);
    QCOMPARE(m->stretchMode, StretchMode::MaxHeight);
    QCOMPARE(m->displayFormat.kind, FormatKind::Numeric);
    QCOMPARE(m->displayFormat.formatStr, QStringLiteral("%2.2n"));
    QCOMPARE(m->parentBand, band);
    // 536870911, the Fill.BackColor above, is 0x1FFFFFFF, which colorFromNumber turns into an
    // invalid colour.
    QVERIFY(!colorFromNumber(0x1FFFFFFF).isValid());
    QCOMPARE(colorFromNumber(-16777211), QColor(Qt::white));
}

void TestLoader::skipsWhatItDoesNotKnow()
{
    TemplateLoader loader;
    // The snippet mixes an unknown element holding a memo, unknown attributes, an unreadable
    // Height, an XML comment and a processing instruction.
    const auto report = loader.load(wrap(
        "<TfrxFutureThing Name=\"X\"><TfrxMemoView Name=\"Lost\"/></TfrxFutureThing>"
        "<TfrxMasterData Name=\"B\" NewAttribute=\"1\" Height=\"abc\">"
        "<TfrxMemoView Name=\"M\" Text=\"kept\" Height=\"20\" Fancy.Thing=\"yes\"/></TfrxMasterData>"
        "<!-- a comment --><?pi data?>"));
    QVERIFY(memo(*report, QStringLiteral("M")));
    // An unknown element is skipped with all its children, so the memo inside it is never created.
    QVERIFY(!report->findObject(QStringLiteral("Lost")));
    // A value that cannot be read leaves a warning with its position, and the default.
    QCOMPARE(loader.warnings().size(), 1);
    QCOMPARE(loader.warnings().front().line, 2);
    QVERIFY(loader.warnings().front().message.contains(QStringLiteral("Height")));
    QCOMPARE(report->findBand(QStringLiteral("B"))->height, 0.0);
}

void TestLoader::takesTheParentFont()
{
    // No wrap here: the page carries a font of its own, which bands and memos below it can take.
    const auto report = TemplateLoader().load(
        "<TfrxReport><TfrxReportPage Name=\"P\" Font.Name=\"Tahoma\" Font.Height=\"-11\">"
        "<TfrxMasterData Name=\"B\" Font.Height=\"-16\" Font.Style=\"1\">"
        "<TfrxMemoView Name=\"Parent\" ParentFont=\"True\"/>"
        "<TfrxMemoView Name=\"Own\" ParentFont=\"False\" Font.Name=\"Arial\" Font.Height=\"-13\" Font.Style=\"0\"/>"
        "</TfrxMasterData><TfrxFooter Name=\"F\"><TfrxMemoView Name=\"PageFont\"/></TfrxFooter>"
        "</TfrxReportPage></TfrxReport>");
    const FontSpec parent = memo(*report, QStringLiteral("Parent"))->font;
    QCOMPARE(parent.name, QStringLiteral("Tahoma"));
    // ParentFont takes the band's height and style, and the name, which the band does not set,
    // from the page.
    QCOMPARE(parent.height, 16.0);
    QCOMPARE(parent.style, 1);
    const FontSpec own = memo(*report, QStringLiteral("Own"))->font;
    QCOMPARE(own.name, QStringLiteral("Arial"));
    QCOMPARE(own.style, 0);
    // A memo without ParentFont, in a band with no font attributes, still ends with the page's
    // height.
    QCOMPARE(memo(*report, QStringLiteral("PageFont"))->font.height, 11.0);
}

void TestLoader::reportsPosition_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("message");

    QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?>\n<TfrxReport>\n  <TfrxReportPage Name=\"P\">")
                               << 3 << 3 << QStringLiteral("not closed");
    QTest::newRow("wrong end tag") << QByteArray("<TfrxReport>\n<TfrxReportPage>\n</TfrxReport>")
                                   << 3 << 1 << QStringLiteral("does not close");
    // Column 24 is the first character of the unquoted value P.
    QTest::newRow("unquoted value") << QByteArray("<TfrxReport>\n  <TfrxReportPage Name=P/>\n</TfrxReport>")
                                    << 2 << 24 << QStringLiteral("quoted value");
    // A value that never closes is reported at the start of its attribute name, column 13.
    QTest::newRow("open attribute value") << QByteArray("<TfrxReport Name=\"abc/>")
                                          << 1 << 13 << QStringLiteral("unterminated");
    QTest::newRow("not a report") << QByteArray("<html><body/></html>") << 1 << 1
                                  << QStringLiteral("not a report");
    QTest::newRow("empty") << QByteArray() << 1 << 1 << QStringLiteral("no root");
    // Columns count characters, not bytes: each é is two UTF-8 bytes, yet the final < is at column
    // 24, where a byte count would give 27.
    QTest::newRow("column counts characters") << QByteArray("<TfrxReport Name=\"ééé\" <")
                                              << 1 << 24 << QStringLiteral("unexpected character");
}

void TestLoader::reportsPosition()
{
    QFETCH(QByteArray, data);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, message);
    try {
        TemplateLoader().load(data);
        QFAIL("no error raised");
    } catch (const TemplateError& e) {
        // reason() is matched against the row's text; message() is printed only when the match
        // fails.
        QVERIFY2(e.reason().contains(message), qPrintable(e.message()));
        QCOMPARE(e.line(), line);
        QCOMPARE(e.column(), column);
    }
}

void TestLoader::loadErrorGoesThroughTheDialogUnlessSilent()
{
    // ScriptedPresenter records each message-dialog request the Report makes, so the request count
    // shows whether an error reached the dialog.
    TestSupport::ScriptedPresenter presenter;
    Report report;
    QBuffer buffer;
    buffer.setData("<TfrxReport>\n<TfrxReportPage Name=\"P\">");
    buffer.open(QIODevice::ReadOnly);
    QVERIFY(!report.loadFromStream(buffer));
    QCOMPARE(report.lastErrorLine(), 2);
    QCOMPARE(presenter.requests.size(), 1);
    QVERIFY(presenter.requests.front().text.contains(QStringLiteral("line 2, column 1")));
    QCOMPARE(presenter.requests.front().kind, MessageDialog::Kind::Error);

    report.engineOptions.silentMode = true;
    // In silent mode the error is still kept in lastError, but no second dialog is requested.
    QVERIFY(!report.loadFromData("<TfrxReport"));
    QCOMPARE(presenter.requests.size(), 1);
    QVERIFY(!report.lastError().isEmpty());
    // A good template afterwards replaces the empty one.
    QVERIFY(report.loadFromData(wrap("")));
    // After a failed load the template is empty, and a valid load still works on the same Report.
    QCOMPARE(report.reportTemplate().pages.size(), size_t(1));
}

void TestLoader::readsDatasetsAndVariables()
{
    // Newer designers list datasets as elements, older ones in the report's binary PropData.
    const QByteArray hex = QByteArray(" DataSet=\"FrmZapas.dsGoodList\" DataSetName=\"dsGoodList\"\x09Variables\x01 Name=\" Params\"\x02 Name=\"doc_id\" Value=\"12\"").toHex();
    // PropData holds the hex of a binary stream; it is built here from readable text so the test
    // shows what the stream carries.
    const auto report = TemplateLoader().load(
        "<TfrxReport PrintOptions.Printer=\"Kitchen\" PropData=\"" + hex + "\">"
        "<Datasets><item DataSet=\"Form_OrvelReport.frxdbdtst1\" DataSetName=\"frxdbdtst1\"/></Datasets>"
        "<Variables><item Name=\" Category\"/><item Name=\"Total\" Value=\"&#60;a.&#34;X&#34;&#62;+1\"/></Variables>"
        "</TfrxReport>");
    QCOMPARE(report->printerName, QStringLiteral("Kitchen"));
    // Datasets from PropData come first and those listed as elements after, so index 0 is the
    // PropData one.
    QCOMPARE(report->datasets.size(), 2);
    QCOMPARE(report->datasets[0].dataSet, QStringLiteral("FrmZapas.dsGoodList"));
    QCOMPARE(report->datasets[1].dataSet, QStringLiteral("Form_OrvelReport.frxdbdtst1"));
    QCOMPARE(report->datasets[1].dataSetName, QStringLiteral("frxdbdtst1"));
    // Only two variables count: entries whose names begin with a space, in PropData and in the
    // element list alike, are not taken as variables.
    QCOMPARE(report->variables.size(), 2);
    QCOMPARE(report->variables[0].name, QStringLiteral("doc_id"));
    QCOMPARE(report->variables[0].value, QStringLiteral("12"));
    // Entities in a variable's value are decoded, giving <a."X">+1.
    QCOMPARE(report->variables[1].value, QStringLiteral("<a.\"X\">+1"));
}

void TestLoader::decodesEmbeddedPictures()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    // encode lays the image bytes out the way decodePictureData reads them: a property name and a
    // class name, each after a one-byte length, fields of zero bytes between them, then the image
    // file itself, all as upper-case hex.
    const auto encode = [&](const char* format, const QByteArray& className) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        // The literal is split after \x04 because a hex escape would otherwise take in the D that
        // follows.
        QByteArray stream = "\x04" "Data\x0A" + QByteArray(4, '\0');
        stream += char(className.size()) + className + QByteArray(4, '\0') + bytes;
        return stream.toHex().toUpper();
    };
    for (const auto& [format, className] : {std::pair {"PNG", QByteArray("TPNGObject")},
                                            std::pair {"BMP", QByteArray("TBitmap")},
                                            std::pair {"JPG", QByteArray("TJPEGImage")}}) {
        const QImage decoded = decodePictureData(encode(format, className));
        QCOMPARE(decoded.size(), QSize(3, 2));
        // The middle pixel only has to be mostly red, which leaves room for JPEG's loss.
        QVERIFY(qRed(decoded.pixel(1, 1)) > 200);
    }
    // A short hex string that holds no picture yields a null image rather than an exception.
    QVERIFY(decodePictureData("0443414C4C").isNull());
}

void TestLoader::refusesFileLinksOutsideTheTemplateFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkpath(QStringLiteral("templates/img"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(dir.filePath(QStringLiteral("templates/img/logo.png"))));
    QVERIFY(image.save(dir.filePath(QStringLiteral("secret.png"))));
    LoadOptions options;
    // Links resolve against baseDir, and only files inside it may be read.
    options.baseDir = dir.filePath(QStringLiteral("templates"));
    QStringList refused;
    // Each refused link is reported through this callback as well as through a loader warning.
    options.pathRefused = [&](const QString& message) { refused << message; };
    TemplateLoader loader(options);
    const auto report = loader.load(wrap(
        "<TfrxMasterData Name=\"B\">"
        "<TfrxPictureView Name=\"Inside\" FileLink=\"img\\logo.png\"/>"
        "<TfrxPictureView Name=\"Outside\" FileLink=\"..\\secret.png\"/>"
        "<TfrxPictureView Name=\"Absolute\" FileLink=\"" + dir.filePath(QStringLiteral("secret.png")).toUtf8() + "\"/>"
        "</TfrxMasterData>"));
    auto picture = [&](const char* name) {
        return static_cast<const PictureObject*>(report->findObject(QString::fromLatin1(name)));
    };
    QCOMPARE(picture("Inside")->image.size(), QSize(4, 4));
    // ..\secret.png climbs out of the base folder and is refused, leaving the picture empty; the
    // backslash form img\logo.png above resolves inside it.
    QVERIFY(picture("Outside")->image.isNull());
    QVERIFY(picture("Absolute")->image.isNull());
    // Two refusals give two warnings and two callbacks; the accepted link adds neither.
    QCOMPARE(loader.warnings().size(), 2);
    QCOMPARE(refused.size(), 2);
}

void TestLoader::appliesAnInheritedTemplateToItsParent()
{
    // The parent is named with a Windows path; only its file name counts, beside the child.
    Report report;
    report.engineOptions.silentMode = true;
    // ENGINE_FIXTURES is a path set at build time; the child finds its parent file beside it.
    QVERIFY(report.loadFromFile(QStringLiteral(ENGINE_FIXTURES "/inherit/child.fr3")));
    const ReportTemplate& t = report.reportTemplate();
    const MemoObject* heading = memo(t, QStringLiteral("Heading"));
    QVERIFY(heading);
    QCOMPARE(heading->text, QStringLiteral("طاولة")); // the parent memo's Arabic charset
    QCOMPARE(t.findBand(QStringLiteral("Rows"))->height, 25.0);
    // RowText's parentBand must point at the band of the merged template, the one findBand
    // returns.
    QCOMPARE(memo(t, QStringLiteral("RowText"))->parentBand, t.findBand(QStringLiteral("Rows")));
    // Variables and datasets appear once each after the merge, not once per template.
    QCOMPARE(t.variables.size(), 1);
    QCOMPARE(t.datasets.size(), 1);
    QVERIFY(report.prepareReport());
    const PreparedPage& page = report.preparedReport().pages.at(0);
    QCOMPARE(page.text(), QStringLiteral("طاولة\nChild Co\nrow 1\nrow 2"));

    // Without its parent the child does not load: the message names the parent as written and
    // where it was looked for, at the place the child names it.
    QTemporaryDir dir;
    const QString child = dir.filePath(QStringLiteral("child.fr3"));
    // Copied alone into an empty folder, the child has no parent to find.
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_FIXTURES "/inherit/child.fr3"), child));
    QVERIFY(!report.loadFromFile(child));
    // The reason keeps the parent's name as written and adds the native path it looked for: the
    // child's folder plus the bare file name.
    QCOMPARE(report.lastErrorReason(),
             QStringLiteral("parent template \"C:\\Reports\\base.fr3\" not found (looked for %1)")
                 .arg(QDir::toNativeSeparators(dir.filePath(QStringLiteral("base.fr3")))));
    QCOMPARE(report.lastErrorLine(), 4);
    // A failed load leaves no pages rather than the template loaded before it.
    QVERIFY(report.reportTemplate().pages.empty());
    QFile file(child);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Loading the same bytes without a file path still fails and still names the parent as
    // written.
    QVERIFY(!report.loadFromData(file.readAll()));
    QVERIFY2(report.lastError().contains(QStringLiteral("\"C:\\Reports\\base.fr3\" not found")),
             qPrintable(report.lastError()));
}

QTEST_MAIN(TestLoader)
#include "tst_loader.moc"
