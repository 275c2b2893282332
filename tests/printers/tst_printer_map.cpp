// The printer map (printers.ini) and where printing leads through it, on real CUPS queues and
// real folders; roll paper keeping its size through the print system.

#include "EscPosPrinter.h"
#include "PrintQueue.h"
#include "TestSupport.h"
#include "printers/PaperRoll.h"
#include "printers/PrintOutput.h"
#include "printers/PrintRoute.h"
#include "printers/PrinterMap.h"
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Printers;

namespace {

// What a test compares of an entry, in one line.
QString summary(const PrinterEntry& e)
{
    // Both tables are indexed by the enum's int value, so their order must follow the declaration
    // order of TargetKind and of the cut enum.
    static const char* const kinds[] = { "cups", "escpos-net", "escpos-dev", "pdf" };
    static const char* const cuts[] = { "full", "partial", "none" };
    QString s = QString::fromLatin1(kinds[int(e.kind)]);
    switch (e.kind) {
    case TargetKind::Cups:
        s += QLatin1Char(' ') + e.queue;
        break;
    case TargetKind::EscPosNetwork:
        s += QStringLiteral(" %1:%2").arg(e.host).arg(e.port);
        break;
    case TargetKind::EscPosDevice:
    case TargetKind::PdfFolder:
        s += QLatin1Char(' ') + e.path;
        break;
    }
    if (e.isEscPos())
        s += QStringLiteral(" w%1 %2 d%3")
                 .arg(e.width)
                 .arg(QLatin1String(cuts[int(e.cut)]))
                 .arg(e.drawer);
    if (e.isEscPos() && e.dpi != 203)
        s += QStringLiteral(" %1dpi").arg(e.dpi);
    if (e.isEscPos() && e.beep)
        s += QStringLiteral(" beep%1").arg(e.beep);
    // Text mode adds columns and the code page; "/select" appears only when codePageSelect >= 0,
    // and " red" only when red is set.
    if (e.isEscPos() && e.mode == PrintMode::Text)
        s += QStringLiteral(" text c%1 cp%2%3%4")
                 .arg(e.columns)
                 .arg(e.codePage)
                 .arg(e.codePageSelect >= 0 ? QStringLiteral("/%1").arg(e.codePageSelect)
                                            : QString())
                 .arg(e.red ? QStringLiteral(" red") : QString());
    if (!e.backup.isEmpty())
        s += QStringLiteral(" backup=") + e.backup;
    return s;
}

// "Page size: W x H pts" and "Page rot: R" of a PDF file's first page.
struct PdfPage
{
    // Width and height are in points; rotation -1 means pdfinfo printed no rotation.
    double width = 0;
    double height = 0;
    int rotation = -1;
};

// When pdfinfo is missing, fails, or reads a half-written file, its output does not match, and the
// width stays 0. The QTRY loop below relies on this to wait until the file is complete.
PdfPage pdfPage(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), { path });
    p.waitForFinished(30000);
    const QString info = QString::fromUtf8(p.readAllStandardOutput());
    PdfPage page;
    const auto size
        = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    if (size.hasMatch()) {
        page.width = size.captured(1).toDouble();
        page.height = size.captured(2).toDouble();
    }
    const auto rot = QRegularExpression(QStringLiteral("Page rot:\\s+(\\d+)")).match(info);
    if (rot.hasMatch())
        page.rotation = rot.captured(1).toInt();
    return page;
}

// The bytes go into a temporary file that lives until this function returns. The flush makes sure
// pdfinfo reads them all, and a failed write returns an empty PdfPage.
PdfPage pdfPage(const QByteArray& pdf)
{
    QTemporaryFile file;
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return {};
    return pdfPage(file.fileName());
}

// Points per millimetre: 72 pt per inch / 25.4 mm per inch ≈ 2.835, so an 80 mm wide roll is about
// 226.8 pt.
constexpr double kPtPerMm = 72.0 / 25.4;

// The kitchen ticket of the suite, prepared over one table's order.
class Ticket
{
public:
    // The header table gets one fixed row and the lines table one row per argument. Each data set
    // is then given the userName that the template's fields refer to, before the template loads
    // and prepares.
    explicit Ticket(const QList<QVariantList>& lines)
        : m_header({ "fld_res_name", "fld_res_table", "fld_res_captain_name", "fld_res_cust_name",
                     "in_list_number", "in_list_seq_str", "in_list_reference",
                     "fld_Resturant_Bill_notice" })
        , m_lines({ "item_count", "item_name", "item_unit", "item_latin" })
        , m_headerSet(&m_header)
        , m_linesSet(&m_lines)
    {
        m_header.appendRow({ QStringLiteral("Hall"), QStringLiteral("T7"), QStringLiteral("Rana"),
                             QString(), 1204, QStringLiteral("3"), QStringLiteral("R-1"),
                             QString() });
        for (const QVariantList& line : lines)
            m_lines.appendRow(line);
        m_headerSet.userName = QStringLiteral("frxdb_Temp_Table");
        m_linesSet.userName = QStringLiteral("frxdb_vtbl_inv_det_order_");
        report.engineOptions.silentMode = true;
        // loaded is false when the template file cannot be read, and prepared is true only when it
        // loaded and prepareReport succeeded; tests check prepared before printing.
        loaded = report.loadFromFile(TestSupport::sourceDir()
                                     + QStringLiteral("/templates/res_order.fr3"));
        report.addDataSet(&m_headerSet);
        report.addDataSet(&m_linesSet);
        prepared = loaded && report.prepareReport();
    }

    ReportEngine::Report report;
    bool loaded = false;
    bool prepared = false;

private:
    ReportEngine::MemoryTable m_header;
    ReportEngine::MemoryTable m_lines;
    ReportEngine::TableDataSet m_headerSet;
    ReportEngine::TableDataSet m_linesSet;
};

} // namespace

class TestPrinterMap : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void parse_data();
    void parse();
    void loadsUtf16AndMissingFiles();
    void rollPaperKeepsItsSizeThroughCups();
    void mappedNameGoesToItsQueue();
    void pdfFolderReceivesWholeDocuments();
    void paperRollKeepsWhatWasSent();
};

// Runs after every test. It clears the global sink, map and paper roll so that one test's routing
// does not reach the next; the roll set in paperRollKeepsWhatWasSent lives on that test's stack.
void TestPrinterMap::cleanup()
{
    PrintOutput::setSink({});
    PrintOutput::setPrinterMap({});
    PrintOutput::setPaperRoll(nullptr);
}

// Each row gives ini text, a name to find(), the expected "[Section] summary" (empty when nothing
// is found), and the sections that problems() must name, in order.
void TestPrinterMap::parse_data()
{
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("name"); // looked up with find()
    QTest::addColumn<QString>("found"); // "[Section] summary", or empty for none
    QTest::addColumn<QStringList>("problems"); // sections named in problems()

    // Backslashes in the value stay literal, so the name has two leading backslashes. The defaults
    // show in the summaries below: drawer -1, along with the given width, cut and backup.
    const QString grill = QStringLiteral("[Grill]\n"
                                         "names=\\\\POS-SRV\\Grill Printer, Grill, Kitchen 1\n"
                                         "target=escpos://kitchen-printer.local:9100\n"
                                         "width=576\ncut=partial\nbackup=Bar\n"
                                         "[Bar]\ntarget=cups:BarQueue\n");
    QTest::newRow("windows name, backslashes literal")
        << grill << QStringLiteral("\\\\POS-SRV\\Grill Printer")
        << QStringLiteral(
               "[Grill] escpos-net kitchen-printer.local:9100 w576 partial d-1 backup=Bar")
        << QStringList();
    // A single leading backslash is a different name, so nothing is found.
    QTest::newRow("one backslash is another name")
        << grill << QStringLiteral("\\POS-SRV\\Grill Printer") << QString() << QStringList();
    QTest::newRow("case and blanks of the name ignored")
        << grill << QStringLiteral("  kitchen 1 ")
        << QStringLiteral(
               "[Grill] escpos-net kitchen-printer.local:9100 w576 partial d-1 backup=Bar")
        << QStringList();
    // Bar has no names key, so its section name serves as its name and matches without regard to
    // case.
    QTest::newRow("names default to the section")
        << grill << QStringLiteral("bar") << QStringLiteral("[Bar] cups BarQueue") << QStringList();
    // Blanks around keys and values, key case, the "CUPS:" scheme case and CRLF are all accepted.
    // The empty name between ",," is skipped, and the queue keeps its inner blank.
    QTest::newRow("blanks around names and keys, key case, CRLF")
        << QStringLiteral("[Bar]\r\n  NAMES =  Bar 1 ,, Drinks  \r\nTarget = CUPS: Bar Queue \r\n")
        << QStringLiteral("drinks") << QStringLiteral("[Bar] cups Bar Queue") << QStringList();
    // A leading BOM is skipped, and lines starting with ";" or "#" are comments.
    QTest::newRow("BOM and comments")
        << QStringLiteral("\uFEFF; the bar\n[Bar]\n# target=cups:Wrong\n;names=Nope\n"
                          "target=cups:BarQueue\n")
        << QStringLiteral("Bar") << QStringLiteral("[Bar] cups BarQueue") << QStringList();
    QTest::newRow("commented name is no name")
        << QStringLiteral("[Bar]\n;names=Nope\ntarget=cups:BarQueue\n") << QStringLiteral("Nope")
        << QString() << QStringList();
    QTest::newRow("escpos port defaults to 9100, options")
        << QStringLiteral("[Hot]\ntarget=escpos://10.0.0.5\nwidth=384\ncut=FULL\ndrawer=1\n")
        << QStringLiteral("Hot") << QStringLiteral("[Hot] escpos-net 10.0.0.5:9100 w384 full d1")
        << QStringList();
    QTest::newRow("escpos other port, trailing slash")
        << QStringLiteral("[Hot]\ntarget=escpos://pos-7:9101/\ncut=none\ndrawer=none\n")
        << QStringLiteral("Hot") << QStringLiteral("[Hot] escpos-net pos-7:9101 w576 none d-1")
        << QStringList();
    QTest::newRow("escpos device")
        << QStringLiteral("[Usb]\ntarget=escpos:///dev/usb/lp0\n") << QStringLiteral("usb")
        << QStringLiteral("[Usb] escpos-dev /dev/usb/lp0 w576 partial d-1") << QStringList();
    // At 180 dpi the default width becomes 512 dots; a width set in the section, as in Narrow, is
    // kept.
    QTest::newRow("180 dpi: 512 dots unless set")
        << QStringLiteral("[Old]\ntarget=escpos://h\ndpi=180\n[Narrow]\ntarget=escpos://n\n"
                          "dpi=180\nwidth=360\n")
        << QStringLiteral("old")
        << QStringLiteral("[Old] escpos-net h:9100 w512 partial d-1 180dpi") << QStringList();
    QTest::newRow("180 dpi with its width set")
        << QStringLiteral("[Narrow]\ntarget=escpos://n\ndpi=180\nwidth=360\nbeep=2\n")
        << QStringLiteral("narrow")
        << QStringLiteral("[Narrow] escpos-net n:9100 w360 partial d-1 180dpi beep2")
        << QStringList();
    QTest::newRow("impact printer in text mode")
        << QStringLiteral("[Grill]\ntarget=escpos://g\nmode=Text\ncolumns=40\ncodepage=864\n"
                          "codepage_select=22\nred=yes\nbeep=3\n")
        << QStringLiteral("grill")
        << QStringLiteral("[Grill] escpos-net g:9100 w576 partial d-1 beep3 text c40 cp864/22 red")
        << QStringList();
    // The text-mode defaults are 42 columns and code page 864, with no select; "red=no" leaves red
    // off.
    QTest::newRow("text mode defaults")
        << QStringLiteral("[Grill]\ntarget=escpos:///dev/usb/lp1\nmode=text\nred=no\n")
        << QStringLiteral("grill")
        << QStringLiteral("[Grill] escpos-dev /dev/usb/lp1 w576 partial d-1 text c42 cp864")
        << QStringList();
    QTest::newRow("pdf folder with blanks")
        << QStringLiteral("[Pass]\ntarget=pdf:///var/spool/zentaro/Kitchen Pass\n")
        << QStringLiteral("pass") << QStringLiteral("[Pass] pdf /var/spool/zentaro/Kitchen Pass")
        << QStringList();

    // Sections that cannot be used are left out and said; the others still count.
    const QString bad = QStringLiteral("[A]\ntarget=lpr://host/q\n"
                                       "[B]\ntarget=escpos://host:0\n"
                                       "[C]\ntarget=escpos://host:70000\n"
                                       "[D]\ntarget=escpos://host:9100/queue\n"
                                       "[E]\ntarget=escpos:///\n"
                                       "[F]\ntarget=cups:\n"
                                       "[G]\nnames=G1\n"
                                       "[H]\ntarget=escpos://h\nwidth=576 dots\n"
                                       "[I]\ntarget=escpos://h\ncut=half\n"
                                       "[J]\ntarget=escpos://h\ndrawer=2\n"
                                       "[K]\ntarget=pdf:///\n"
                                       "[L]\ntarget=escpos://h\ndpi=300\n"
                                       "[M]\ntarget=escpos://h\nmode=graphic\n"
                                       "[N]\ntarget=escpos://h\ncolumns=8\n"
                                       "[O]\ntarget=escpos://h\ncodepage=1251\n"
                                       "[P]\ntarget=escpos://h\nred=maybe\n"
                                       "[Q]\ntarget=escpos://h\nbeep=10\n"
                                       "[R]\ntarget=escpos://h\ncodepage_select=256\n"
                                       "[Ok]\ntarget=cups:Q\nbackup=Missing\n"
                                       "[ok]\ntarget=cups:Other\n");
    // The expected order puts the duplicate [ok] before [Ok]'s missing backup, and problems are
    // compared in exactly this order.
    const QStringList badSections { "A", "B", "C", "D", "E", "F", "G", "H", "I",  "J",
                                    "K", "L", "M", "N", "O", "P", "Q", "R", "ok", "Ok" };
    QTest::newRow("bad sections left out")
        << bad << QStringLiteral("G1") << QString() << badSections;
    // The first of the two same-named sections is kept with its missing backup removed, so the
    // summary has no "backup=".
    QTest::newRow("missing backup dropped, first of a twice-named section kept")
        << bad << QStringLiteral("OK") << QStringLiteral("[Ok] cups Q") << badSections;
}

void TestPrinterMap::parse()
{
    QFETCH(QString, ini);
    QFETCH(QString, name);
    QFETCH(QString, found);
    QFETCH(QStringList, problems);

    const PrinterMap map = PrinterMap::parse(ini);
    const PrinterEntry* entry = map.find(name);
    // An entry is shown as "[section] summary", and an empty string stands for no entry.
    QCOMPARE(entry ? QStringLiteral("[%1] ").arg(entry->section) + summary(*entry) : QString(),
             found);
    QStringList named;
    for (const QString& problem : map.problems()) {
        // Every problem message must name its section as "section [X]"; the captured names are
        // compared as an ordered list.
        const auto m = QRegularExpression(QStringLiteral("section \\[([^\\]]*)\\]")).match(problem);
        QVERIFY2(m.hasMatch(), qPrintable(problem));
        named << m.captured(1);
    }
    QCOMPARE(named, problems);
    // No section named in problems may survive as an entry, except Ok, which keeps its entry with
    // only its backup dropped.
    for (const PrinterEntry& e : map.entries())
        QVERIFY2(!problems.contains(e.section) || e.section == QLatin1String("Ok"),
                 qPrintable(e.section));
}

void TestPrinterMap::loadsUtf16AndMissingFiles()
{
    QTemporaryDir dir;
    // The Arabic part of the name must survive decoding both as UTF-8 and as UTF-16 when found.
    const QString text
        = QStringLiteral("[Bar]\r\nnames=\\\\POS-SRV\\بار\r\ntarget=cups:BarQueue\r\n");
    const QList<std::pair<const char*, QByteArray>> files {
        { "utf-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8() },
        { "utf-16le with BOM",
          QByteArray("\xFF\xFE")
              + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2) },
    };
    for (const auto& [what, bytes] : files) {
        QFile file(dir.filePath(QStringLiteral("printers.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const PrinterMap map = PrinterMap::load(file.fileName());
        const PrinterEntry* bar = map.find(QStringLiteral("\\\\POS-SRV\\بار"));
        QVERIFY2(bar && bar->queue == QLatin1String("BarQueue"), what);
        QVERIFY2(map.problems().isEmpty(), what);
    }
    // A file that does not exist gives an empty map.
    QVERIFY(PrinterMap::load(dir.filePath(QStringLiteral("none.ini"))).isEmpty());
}

// A short ticket is wider than tall: unless the job asks for its own size the print system fits
// it onto its default paper and turns it.
void TestPrinterMap::rollPaperKeepsItsSizeThroughCups()
{
    ZENTARO_REQUIRE_CUPS();
    // The queue below needs the cups-pdf backend and its PPD; without the backend the test is
    // skipped.
    if (!QFile::exists(QStringLiteral("/usr/lib/cups/backend/cups-pdf")))
        QSKIP("cups-pdf is not installed");
    const QString queue = QStringLiteral("ZentaroRoll%1").arg(QCoreApplication::applicationPid());
    QProcess add;
    // -E enables the queue and makes it accept jobs, -v sets its device and -m sets its driver
    // file.
    add.start(QStringLiteral("lpadmin"),
              { QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                QStringLiteral("cups-pdf:/"), QStringLiteral("-m"),
                QStringLiteral("lsb/usr/cups-pdf/CUPS-PDF_opt.ppd") });
    QVERIFY(add.waitForFinished(15000) && add.exitCode() == 0);
    // On every exit, its jobs are cancelled and the queue is removed.
    const auto removeQueue = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("cancel"), { QStringLiteral("-a"), queue });
        QProcess::execute(QStringLiteral("lpadmin"), { QStringLiteral("-x"), queue });
    });

    Ticket ticket(
        { { 2, QStringLiteral("Falafel"), QStringLiteral("plate"), QStringLiteral("Falafel") } });
    QVERIFY(ticket.prepared);
    QCOMPARE(int(ticket.report.preparedReport().pages.size()), 1);
    const QSizeF mm = ticket.report.pageSizeMm();
    QCOMPARE(mm.width(), 80.0);
    // The page is 80 mm wide and only as tall as its content, so it is wider than tall and would
    // otherwise be fitted and turned.
    QVERIFY2(mm.height() < mm.width(), "the ticket's page is as long as its content");
    ticket.report.printOptions.printer = queue;
    ticket.report.printOptions.title = queue;
    QString error;
    int job = 0;
    QVERIFY2(PrintOutput::print(ticket.report, &error, &job), qPrintable(error));
    QVERIFY(job > 0);

    // The job carries the options as lp's "-o media=… -o fit-to-page=false -o nopdfAutoRotate".
    QProcess ipp;
    // ipptool reads the job's attributes back from the local scheduler, so the options are checked
    // as the print system stored them.
    ipp.start(QStringLiteral("ipptool"),
              { QStringLiteral("-tv"), QStringLiteral("ipp://localhost/jobs/%1").arg(job),
                QStringLiteral("get-job-attributes.test") });
    QVERIFY(ipp.waitForFinished(30000));
    const QString attributes = QString::fromUtf8(ipp.readAllStandardOutput());
    for (const QString& option :
         { QStringLiteral("media (keyword) = ") + ReportEngine::Printing::customMedia(mm),
           QStringLiteral("fit-to-page (boolean) = false"),
           QStringLiteral("pdfAutoRotate (boolean) = false") })
        QVERIFY2(attributes.contains(option), qPrintable(option + QLatin1Char('\n') + attributes));

    // cups-pdf writes into ~/PDF a file whose name ends in "-job_" followed by the job number; the
    // test waits up to a minute for it.
    const QDir out(QDir::homePath() + QStringLiteral("/PDF"));
    const QString pattern = QStringLiteral("*-job_%1.pdf").arg(job);
    QTRY_VERIFY_WITH_TIMEOUT(!out.entryList({ pattern }, QDir::Files).isEmpty(), 60000);
    const QString file = out.filePath(out.entryList({ pattern }, QDir::Files).front());
    const auto removeFile = qScopeGuard([&] { QFile::remove(file); });
    // Written whole before pdfinfo reads it.
    QTRY_VERIFY_WITH_TIMEOUT(pdfPage(file).width > 0, 30000);
    const PdfPage page = pdfPage(file);
    // The page must be unrotated and within 1 pt of the ticket's size in both dimensions.
    QCOMPARE(page.rotation, 0);
    QVERIFY2(qAbs(page.width - mm.width() * kPtPerMm) <= 1.0,
             qPrintable(QString::number(page.width)));
    QVERIFY2(qAbs(page.height - mm.height() * kPtPerMm) <= 1.0,
             qPrintable(QString::number(page.height)));
}

void TestPrinterMap::mappedNameGoesToItsQueue()
{
    ZENTARO_REQUIRE_CUPS();
    TestSupport::PrintQueue grill;
    QString why;
    // The queue name carries the process id so that parallel runs do not collide.
    QVERIFY2(grill.create(
                 QStringLiteral("ZentaroMapGrill%1").arg(QCoreApplication::applicationPid()), &why),
             qPrintable(why));
    const QString absent
        = QStringLiteral("ZentaroMapAbsent%1").arg(QCoreApplication::applicationPid());
    PrintOutput::setPrinterMap(PrinterMap::parse(
        QStringLiteral("[Grill]\nnames=\\\\POS-SRV\\Grill Printer, Kitchen 1\ntarget=cups:%1\n"
                       "[Gone]\nnames=Kitchen 2\ntarget=cups:%2\n")
            .arg(grill.name(), absent)));

    Ticket ticket({ { 3, QStringLiteral("Shawarma"), QStringLiteral("roll"),
                      QStringLiteral("Shawarma wrap") } });
    QVERIFY(ticket.prepared);
    // The name is matched with its two backslashes literal, and the document reaches the Grill
    // queue.
    ticket.report.printOptions.printer = QStringLiteral("\\\\POS-SRV\\Grill Printer");
    QString error;
    int job = 0;
    QVERIFY2(PrintOutput::print(ticket.report, &error, &job), qPrintable(error));
    QVERIFY(job > 0);
    QVERIFY(grill.waitForDocuments(1));
    QVERIFY(TestSupport::PrintQueue::pdfText(grill.documents.at(0))
                .contains(QStringLiteral("Shawarma wrap")));
    const PdfPage page = pdfPage(grill.documents.at(0));
    const QSizeF mm = ticket.report.pageSizeMm();
    // The page size survives the print system within 1 pt, as for roll paper.
    QVERIFY(qAbs(page.width - mm.width() * kPtPerMm) <= 1.0);
    QVERIFY(qAbs(page.height - mm.height() * kPtPerMm) <= 1.0);

    // A section whose queue is not installed refuses and names it rather than print elsewhere.
    ticket.report.printOptions.printer = QStringLiteral("kitchen 2");
    // The Gone section's queue was never created, so the print fails with job 0 and an error
    // naming the queue and "not installed".
    QVERIFY(!PrintOutput::print(ticket.report, &error, &job));
    QCOMPARE(job, 0);
    QVERIFY2(error.contains(absent) && error.contains(QLatin1String("not installed")),
             qPrintable(error));

    // A name in no section is the print system's name, as before.
    ticket.report.printOptions.printer = grill.name().toLower();
    QVERIFY2(PrintOutput::print(ticket.report, &error, &job), qPrintable(error));
    QVERIFY(grill.waitForDocuments(2));
    QCOMPARE(grill.documents.size(), 2);
}

void TestPrinterMap::pdfFolderReceivesWholeDocuments()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Kitchen Pass"));
    QVERIFY(QDir().mkpath(folder));
    PrintOutput::setPrinterMap(PrinterMap::parse(
        QStringLiteral("[Pass]\nnames=Pass\ntarget=pdf://%1\n[Lost]\ntarget=pdf://%2\n")
            .arg(folder, root.filePath(QStringLiteral("missing")))));

    Ticket ticket({ { 1, QStringLiteral("Mansaf"), QStringLiteral("plate"),
                      QStringLiteral("Mansaf plate") } });
    QVERIFY(ticket.prepared);
    ticket.report.printOptions.printer = QStringLiteral("PASS");
    ticket.report.printOptions.title = QStringLiteral("../Order 12/7:\tGrill");
    QString error;
    // job starts at -1 so the check below proves that a folder print sets it to 0, since there is
    // no print-system job.
    int job = -1;
    QVERIFY2(PrintOutput::print(ticket.report, &error, &job), qPrintable(error));
    QCOMPARE(job, 0);
    const QDir dir(folder);
    const auto all = QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot;
    QStringList files = dir.entryList(all);
    QCOMPARE(files.size(), 1);
    // The title's "/", ":" and tab become "_" and its leading ".." is gone, so the file stays
    // inside the folder. The name ends in a date-time stamp down to three millisecond digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^_Order 12_7__Grill \\d{8}-\\d{6}-\\d{3}\\.pdf$"))
                 .match(files.front())
                 .hasMatch(),
             qPrintable(files.front()));
    QFile written(dir.filePath(files.front()));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray pdf = written.readAll();
    // The whole document was written: it starts with %PDF, ends with %%EOF and holds the ticket's
    // text.
    QVERIFY(pdf.startsWith("%PDF") && pdf.trimmed().endsWith("%%EOF"));
    QVERIFY(TestSupport::PrintQueue::pdfText(pdf).contains(QStringLiteral("Mansaf plate")));

    // Printed again at once: a second file, the first untouched.
    QVERIFY2(PrintOutput::print(ticket.report, &error, &job), qPrintable(error));
    files = dir.entryList(all);
    QCOMPARE(files.size(), 2);

    // A missing folder refuses with the reason.
    ticket.report.printOptions.printer = QStringLiteral("lost");
    // The Lost folder was never made, so the error names its path and says it does not exist.
    QVERIFY(!PrintOutput::print(ticket.report, &error, &job));
    QVERIFY2(error.contains(QLatin1String("missing"))
                 && error.contains(QLatin1String("does not exist")),
             qPrintable(error));

    // An installed sink still takes everything.
    int taken = 0;
    // The sink counts each call and reports success; with a sink installed, a mapped folder
    // printer gets no new file.
    PrintOutput::setSink([&](const QString&, const QByteArray&) { return ++taken > 0; });
    ticket.report.printOptions.printer = QStringLiteral("Pass");
    QVERIFY(PrintOutput::print(ticket.report, &error, &job));
    QCOMPARE(taken, 1);
    QCOMPARE(dir.entryList(all).size(), 2);
}

// Every document sent to a section lands on its paper roll as its paper shows it: a PDF folder's
// first page as an image, a text-mode ticket as its lines; one a printer refused as not taken
// with the reason, and the backup's copy as redirected from the section that was down.
void TestPrinterMap::paperRollKeepsWhatWasSent()
{
    // The Grill printer has its cover open, so it refuses the job, which then goes to its backup,
    // Pass, a PDF folder. Impact prints in text mode.
    QTemporaryDir root;
    TestSupport::EscPosPrinter grill, impact;
    grill.setCoverOpen(true);
    PrintOutput::setPrinterMap(
        PrinterMap::parse(QStringLiteral("[Grill]\nnames=Grill\ntarget=%1\nbackup=Pass\n"
                                         "[Pass]\nnames=Pass\ntarget=pdf://%2\n"
                                         "[Impact]\nnames=Impact\ntarget=%3\nmode=text\n")
                              .arg(grill.target(), root.path(), impact.target())));
    PaperRoll roll;
    PrintOutput::setPaperRoll(&roll);
    Ticket ticket({ { 2, QStringLiteral("Mansaf"), QStringLiteral("plate"),
                      QStringLiteral("Mansaf plate") } });
    QVERIFY(ticket.prepared);
    ticket.report.printOptions.title = QStringLiteral("Zentaro order 12 printer 3 group 0");

    // The callback answers true for any string it is given; the outcome shows the job was taken by
    // being redirected from Grill.
    const PrintRoute::Outcome outcome = PrintRoute::print(
        ticket.report, QStringLiteral("grill"), nullptr, [](const QString&) { return true; });
    QVERIFY(outcome.taken);
    QCOMPARE(outcome.redirectedFrom, QStringLiteral("Grill"));
    const QList<PaperRoll::Document> refused = roll.documents(QStringLiteral("Grill"));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.front().outcome, PaperRoll::Outcome::Refused);
    // The refused copy keeps the printer's reason as its note; its title loses the first word of
    // the report title.
    QVERIFY2(refused.front().note.contains(QLatin1String("cover open")),
             qPrintable(refused.front().note));
    QCOMPARE(refused.front().title, QStringLiteral("order 12 printer 3 group 0"));
    // The raster the printer was sent, one bit deep, as wide as its line.
    const QImage raster = QImage::fromData(refused.front().png, "PNG");
    // 576 dots is the default line width of an ESC/POS section, and the stored size matches the
    // PNG.
    QCOMPARE(raster.width(), 576);
    QCOMPARE(raster.size(), refused.front().size);

    // Roll lookups ignore case. The backup's copy is marked Redirected with the refusing section
    // as its note, and it holds a page image but no text.
    const QList<PaperRoll::Document> redirected = roll.documents(QStringLiteral("pass"));
    QCOMPARE(redirected.size(), 1);
    QCOMPARE(redirected.front().outcome, PaperRoll::Outcome::Redirected);
    QCOMPARE(redirected.front().note, QStringLiteral("Grill"));
    const QImage page = QImage::fromData(redirected.front().png, "PNG");
    QVERIFY(page.width() > 50 && page.height() > 50); // the 80 mm roll at 48 dpi
    QVERIFY(redirected.front().text.isEmpty());

    ticket.report.printOptions.printer = QStringLiteral("Impact");
    QString error;
    QVERIFY2(PrintOutput::print(ticket.report, &error), qPrintable(error));
    const QList<PaperRoll::Document> text = roll.documents(QStringLiteral("Impact"));
    QCOMPARE(text.size(), 1);
    // A text-mode ticket is kept as lines with no image. The roll now holds three documents:
    // refused, redirected and taken.
    QCOMPARE(text.front().outcome, PaperRoll::Outcome::Taken);
    QVERIFY(text.front().png.isEmpty());
    QVERIFY2(text.front().text.contains(QLatin1String("Mansaf plate")),
             qPrintable(text.front().text));
    QCOMPARE(roll.count(), 3);
}

QTEST_MAIN(TestPrinterMap)
#include "tst_printer_map.moc"
