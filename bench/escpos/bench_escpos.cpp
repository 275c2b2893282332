// A ticket for a thermal printer: the 80 mm, 30-line Arabic and Latin ticket prepared, painted as
// a 1-bit raster at 576 dots and 203 dpi and encoded as an ESC/POS document, per ticket; beside it
// in the same run, the RGB32 raster alone and the RGB32 raster through Qt's conversion to 1 bit
// (its default, diffusion over the whole page, and by threshold). Then the same ticket the whole
// way through EscPos::makeDocument for a 203 dpi printer (576 dots) and a 180 dpi one (512).
// Medians with min–max of many runs, one core.
#include "printers/EscPos.h"
#include "printers/EscPosDocument.h"
#include "printers/RasterPlacement.h"
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"
#include "report/engine/render/MonoRaster.h"
#include "report/engine/render/PagePainter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ReportEngine;

namespace {

struct Figure
{
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char* what) const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        std::printf("  %-48s median %.3f ms (%.3f–%.3f)\n", what, v[v.size() / 2], v.front(),
                    v.back());
    }
};

double since(QElapsedTimer& t)
{
    const double ms = t.nsecsElapsed() / 1e6;
    t.restart();
    return ms;
}

// The whole way a ticket takes to a raster printer of each resolution (prepare, then
// EscPos::makeDocument: placement, 1-bit raster at the head's dpi, encoding), per ticket.
void perPrinterResolution(Report& report, int runs)
{
    struct Line
    {
        int dpi;
        int dots;
    };
    for (const Line line : { Line { 203, 576 }, Line { 180, 512 } }) {
        Printers::PrinterEntry printer;
        printer.kind = Printers::TargetKind::EscPosNetwork;
        printer.dpi = line.dpi;
        printer.width = line.dots;
        printer.drawer = 0;
        Figure whole;
        qsizetype bytes = 0;
        double scale = 0;
        for (int run = 0; run < runs + 20; ++run) {
            QElapsedTimer t;
            t.start();
            if (!report.prepareReport())
                qFatal("%s", qPrintable(report.lastError()));
            const EscPos::Document document
                = EscPos::makeDocument(report.preparedReport(), printer);
            const double ms = since(t);
            if (run < 20)
                continue;
            whole.add(ms);
            bytes = document.bytes.size();
            scale = document.scale;
        }
        std::printf("ticket 80 mm, 30 lines, raster at %d dpi on %d dots (scale %.2f), %d runs\n",
                    line.dpi, line.dots, scale, runs);
        whole.print("prepare + makeDocument, per ticket");
        std::printf("  ESC/POS bytes per ticket: %lld\n", qlonglong(bytes));
    }
}

// Text mode for an impact printer (42 columns, code page 864, red ribbon): per ticket, prepare and
// the ESC/POS document (lines on the grid, Arabic shaped and ordered, code page, encoding).
void textMode(Report& report, int runs)
{
    Printers::PrinterEntry printer;
    printer.kind = Printers::TargetKind::EscPosNetwork;
    printer.mode = Printers::PrintMode::Text;
    printer.columns = 42;
    printer.codePage = 864;
    printer.red = true;
    printer.beep = 2;
    Figure prepare, text, whole;
    qsizetype bytes = 0;
    qsizetype lines = 0;
    for (int run = 0; run < runs + 20; ++run) {
        QElapsedTimer t;
        t.start();
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        const double p = since(t);
        const EscPos::Document document = EscPos::makeDocument(report.preparedReport(), printer);
        const double d = since(t);
        if (run < 20)
            continue;
        prepare.add(p);
        text.add(d);
        whole.add(p + d);
        bytes = document.bytes.size();
        lines = document.lines.size();
    }
    std::printf("text mode (impact printer), 42 columns, code page 864, %lld lines, %d runs\n",
                qlonglong(lines), runs);
    whole.print("prepare + lines + encoding, per ticket");
    prepare.print("  of which prepare");
    text.print("  of which lines + encoding (makeDocument)");
    std::printf("  ESC/POS bytes per ticket: %lld\n", qlonglong(bytes));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 500;

    MemoryTable header({ "in_list_hall", "in_list_table_name", "in_list_waiter" });
    header.appendRow(
        { QStringLiteral("الصالة الرئيسية"), QStringLiteral("12"), QStringLiteral("Sami") });
    MemoryTable lines({ "item_count", "item_name", "item_latin" });
    for (int i = 0; i < 30; ++i)
        lines.appendRow({ i % 3 + 1,
                          i % 2 ? QStringLiteral("شاورما دجاج مع بطاطا") : QStringLiteral("فلافل"),
                          i % 2 ? QStringLiteral("Chicken shawarma") : QStringLiteral("Falafel") });
    TableDataSet headerSet(&header), lineSet(&lines);
    headerSet.userName = QStringLiteral("frxdb_Temp_Table");
    lineSet.userName = QStringLiteral("frxdb_vtbl_inv_det_order_");
    QFile file(QStringLiteral(TICKET_FILE));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", TICKET_FILE);
    Report report;
    report.engineOptions.silentMode = true;
    if (!report.loadFromData(file.readAll()))
        qFatal("%s", qPrintable(report.lastError()));
    report.addDataSet(&headerSet);
    report.addDataSet(&lineSet);

    Printers::PrinterEntry printer;
    printer.kind = Printers::TargetKind::EscPosNetwork;
    printer.width = 576;
    printer.drawer = 0;

    Figure prepare, mono, encode, whole, rgb, qtMono, qtThreshold;
    qsizetype bytes = 0;
    int rows = 0;
    for (int run = 0; run < runs + 20; ++run) {
        QElapsedTimer t;
        t.start();
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        const double p = since(t);
        const PreparedPage& page = report.preparedReport().pages.front();
        const MonoImage image = renderPageMono(
            page, printer.width, printer.dpi,
            EscPos::placeDocument(report.preparedReport(), printer.width, printer.dpi));
        const double m = since(t);
        const QByteArray document = EscPos::encode({ image }, printer);
        const double e = since(t);
        // The same page as Qt's RGB32 raster, and that raster made 1 bit by Qt.
        const QImage colour = renderPageImage(page, 203);
        const double r = since(t);
        const QImage diffused = colour.convertToFormat(QImage::Format_Mono);
        const double c = since(t);
        const QImage converted = colour.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        const double c2 = since(t);
        if (run < 20) // warming the glyph caches
            continue;
        prepare.add(p);
        mono.add(m);
        encode.add(e);
        whole.add(p + m + e);
        rgb.add(r);
        qtMono.add(r + c);
        qtThreshold.add(r + c2);
        bytes = document.size();
        rows = image.height;
        if (converted.isNull() || diffused.isNull())
            qFatal("no image");
    }
    std::printf("ticket 80 mm, 30 lines, Arabic and Latin, %d dots x %d rows at 203 dpi, %d runs\n",
                printer.width, rows, runs);
    whole.print("prepare + 1-bit raster + encoding, per ticket");
    prepare.print("  of which prepare");
    mono.print("  of which 1-bit raster, placed (renderPageMono)");
    encode.print("  of which ESC/POS encoding");
    rgb.print("RGB32 raster alone (renderPageImage)");
    qtMono.print("RGB32 raster + Qt's convertToFormat(Mono)");
    qtThreshold.print("RGB32 raster + the same with Qt::ThresholdDither");
    std::printf("  ESC/POS bytes per ticket: %lld\n", qlonglong(bytes));
    perPrinterResolution(report, runs);
    textMode(report, runs);
    return 0;
}
