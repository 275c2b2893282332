// Report engine figures: an 80 mm ticket (prepare + PDF, and the same PDF through QPdfWriter), a
// 100-page list (prepare + PDF), a grouped list of 1,000 and 10,000 rows against QPdfWriter
// drawing only its texts, the size of a 25-page list's PDF, the memory a 1,000-page preparation
// holds, and what a receipt's pagination script costs. Medians of repeated runs, one core.
#include "report/engine/Report.h"
#include "report/engine/layout/TextLayout.h"
#include "report/engine/model/DataSet.h"
#include "report/engine/render/PagePainter.h"

#include "Ticket.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ReportEngine;

namespace {

// No averaging here: for an even count the upper middle value is taken. For four sorted values a,
// b, c, d this is c.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A median with the lowest and highest run.
struct Spread
{
    double median = 0, min = 0, max = 0;
};

// Returns the upper-middle value, the fastest run and the slowest run of the sorted copy.
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

// ru_maxrss is in kilobytes on Linux and is the peak over the whole process life, not over one
// figure.
long peakKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Parses the VmRSS line the same way as elsewhere, but returns 0 when the file or line is missing.
long currentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Template files are read relative to the benchmark directory. A missing file ends the process
// through qFatal.
QByteArray readFile(const char* name)
{
    QFile file(QStringLiteral(BENCH_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", name);
    return file.readAll();
}

void ticket()
{
    // Ticket owns the data tables before the report, so the report can read them for its whole
    // life.
    Ticket ticket;
    Report& report = ticket.report;

    std::vector<double> prepare, pdf, total, qtPdf;
    size_t bytes = 0, qtBytes = 0;
    for (int run = 0; run < 300; ++run) {
        QElapsedTimer t;
        t.start();
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        // p is taken right after preparation. all includes the PDF as well, so the PDF time is all
        // minus p.
        const double p = t.nsecsElapsed() / 1e6;
        bytes = size_t(report.pdfData().size());
        const double all = t.nsecsElapsed() / 1e6;
        prepare.push_back(p);
        pdf.push_back(all - p);
        total.push_back(all);
        // QPdfWriter for the same pages, interleaved so that both see the same machine.
        t.restart();
        // The QPdfWriter rendering reuses the pages just prepared and is timed separately. It is
        // not part of total.
        qtBytes = size_t(renderPdfWithQt(report.preparedReport(), QString()).size());
        qtPdf.push_back(t.nsecsElapsed() / 1e6);
    }
    const Spread all = spread(total), qt = spread(qtPdf);
    std::printf("ticket 80 mm, 30 lines: prepare %.2f ms + PDF %.2f ms = %.2f ms median "
                "(%.2f–%.2f) per ticket (%.0f tickets/s), PDF %zu bytes, peak RSS %ld kB\n",
                median(prepare), median(pdf), all.median, all.min, all.max, 1000.0 / all.median,
                bytes, peakKb());
    std::printf("ticket 80 mm, 30 lines: the same PDF through QPdfWriter %.2f ms median "
                "(%.2f–%.2f) (prepare + it: %.0f tickets/s), %zu bytes\n",
                qt.median, qt.min, qt.max, 1000.0 / (median(prepare) + qt.median), qtBytes);
    // The same ticket painted as a 203-dpi raster, as thermal printers take it.
    std::vector<double> raster;
    for (int run = 0; run < 300; ++run) {
        QElapsedTimer t;
        t.start();
        report.prepareReport();
        // Each run prepares again and renders only the first page, so the figure is prepare plus
        // one image.
        renderPageImage(report.preparedReport().pages.front(), 203);
        raster.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("ticket 80 mm, 30 lines: prepare + 203-dpi image %.2f ms median (%.0f tickets/s)\n",
                median(raster), 1000.0 / median(raster));
}

// Region changes every 200 rows: row 450 gets "R002". Amount for row 450 is 10 + (16650 % 1000) /
// 7.0 = 10 + 650 / 7 ≈ 102.86. Dates cycle through 365 days.
MemoryTable orders(int rows)
{
    MemoryTable table({"REGION", "CUSTOMER", "DATE", "AMOUNT"});
    const QDate start(2026, 1, 1);
    for (int i = 0; i < rows; ++i)
        table.appendRow({QStringLiteral("R%1").arg(i / 200, 3, 10, QLatin1Char('0')),
                         QStringLiteral("Customer %1 Trading Company").arg(i),
                         start.addDays(i % 365), 10.0 + (i * 37 % 1000) / 7.0});
    return table;
}

void list()
{
    // About 55 rows a page: 100 pages.
    const MemoryTable table = orders(5500);
    // The data set only points at the table, which must outlive the report.
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    Report report;
    report.engineOptions.silentMode = true;
    if (!report.loadFromData(readFile("list.fr3")))
        qFatal("%s", qPrintable(report.lastError()));
    report.addDataSet(&dataSet);
    std::vector<double> prepare, pdf;
    size_t pages = 0;
    // Five runs, so the median is the third sorted value.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        const double p = t.nsecsElapsed() / 1e6;
        report.pdfData();
        prepare.push_back(p);
        pdf.push_back(t.nsecsElapsed() / 1e6 - p);
        pages = report.preparedReport().pages.size();
    }
    // The figure is the sum of the two medians, not the median of per-run sums.
    const double ms = median(prepare) + median(pdf);
    std::printf("list A4, %zu pages: prepare %.1f ms + PDF %.1f ms = %.1f ms median (%.0f pages/s)\n",
                pages, median(prepare), median(pdf), ms, pages * 1000.0 / ms);
}

// The A4 list of orders in ten regions of grouped.fr3.
MemoryTable regionOrders(int rows)
{
    MemoryTable table({"REGION", "CUSTOMER", "DATE", "AMOUNT"});
    const QDate start(2026, 1, 1);
    // i * 10 / rows + 1 splits the rows into ten regions R01 to R10. For example, with 1000 rows,
    // row 999 gives 9990 / 1000 + 1 = 10.
    for (int i = 0; i < rows; ++i)
        table.appendRow({QStringLiteral("R%1").arg(i * 10 / rows + 1, 2, 10, QLatin1Char('0')),
                         QStringLiteral("Customer %1 Trading Company").arg(i),
                         start.addDays(i % 365), 10.0 + (i * 37 % 1000) / 7.0});
    return table;
}

// The floor of a PDF writer: QPdfWriter painting nothing but the texts of prepared pages, each
// with QPainter::drawText in its memo's font, alignment and rectangle (less the memo's gaps).
// No frames, fills or glyph runs of our layout.
struct FloorText
{
    // Memo rectangle in pixels, already shrunk by the memo's gaps.
    QRectF rect;
    QFont font;
    // Qt wrap and alignment flags built from the memo.
    int flags = 0;
    QString text;
};

struct FloorPage
{
    // In pixels. floorPdf divides by kPxPerMm to get millimetres.
    QSizeF size; // px
    std::vector<FloorText> texts;
};

std::vector<FloorPage> floorPages(const PreparedReport& report)
{
    std::vector<FloorPage> pages;
    for (const PreparedPage& page : report.pages) {
        FloorPage& floor = pages.emplace_back();
        floor.size = QSizeF(page.width, page.height);
        for (const PreparedObject& o : page.objects) {
            // Objects other than memos, and memos with no text, are left out, so the floor draws
            // only visible texts.
            if (o.kind() != ReportObject::Kind::Memo || o.text.isEmpty())
                continue;
            // The object's look is cast to MemoObject, which the kind check above makes a memo.
            const auto& memo = static_cast<const MemoObject&>(*o.look);
            int flags = memo.wordWrap ? Qt::TextWordWrap : 0;
            // Right and centre map to their Qt flags. Every other horizontal value maps to left,
            // and every other vertical value to top.
            flags |= memo.hAlign == HAlign::Right    ? Qt::AlignRight
                : memo.hAlign == HAlign::Center ? Qt::AlignHCenter
                                                : Qt::AlignLeft;
            flags |= memo.vAlign == VAlign::Bottom   ? Qt::AlignBottom
                : memo.vAlign == VAlign::Center ? Qt::AlignVCenter
                                                : Qt::AlignTop;
            // Each gap is taken from both sides. For example, a 100 × 20 rectangle with gapX 2 and
            // gapY 1 becomes 96 × 18.
            floor.texts.push_back({o.rect.adjusted(memo.gapX, memo.gapY, -memo.gapX, -memo.gapY),
                                   makeFont(memo.font), flags, o.text});
        }
    }
    return pages;
}

QByteArray floorPdf(const std::vector<FloorPage>& pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 1200 dpi the painter scale is 1200 / 96 = 12.5, so the 96-dpi pixel coordinates of the
    // prepared pages can be drawn unchanged.
    constexpr int kResolution = 1200;
    writer.setResolution(kResolution);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The page size is set once, from the first page, and every later page uses it.
    const QSizeF first = pages.front().size / kPxPerMm;
    writer.setPageSize(QPageSize(first, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    QPainter painter(&writer);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The writer starts with one page, so a new page is added only from the second page on.
        if (i > 0)
            writer.newPage();
        // save and restore keep the scale from building up from page to page.
        painter.save();
        painter.scale(kResolution / 96.0, kResolution / 96.0);
        for (const FloorText& t : pages[i].texts) {
            painter.setFont(t.font);
            painter.drawText(t.rect, t.flags, t.text);
        }
        painter.restore();
    }
    // Ending the painter finishes the PDF in the buffer before the bytes are returned.
    painter.end();
    buffer.close();
    return bytes;
}

// Load, prepare and PDF of the grouped list against the floor for the same pages, in turns.
void groupedList(int rows, int rounds)
{
    const MemoryTable table = regionOrders(rows);
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    const QByteArray templateBytes = readFile("grouped.fr3");
    // Out of the timed runs, the floor's pages are taken from the prepared report.
    struct Run
    {
        double prepareMs = 0, pdfMs = 0;
        qsizetype bytes = 0;
    };
    // The timed part covers loading the template as well as preparing and writing the PDF. The
    // floor's pages are collected after the timer readings.
    auto run = [&](std::vector<FloorPage>* pages) {
        QElapsedTimer t;
        t.start();
        Report report;
        report.engineOptions.silentMode = true;
        if (!report.loadFromData(templateBytes))
            qFatal("%s", qPrintable(report.lastError()));
        report.addDataSet(&dataSet);
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        Run r;
        r.prepareMs = t.nsecsElapsed() / 1e6;
        r.bytes = report.pdfData().size();
        r.pdfMs = t.nsecsElapsed() / 1e6 - r.prepareMs;
        if (pages)
            *pages = floorPages(report.preparedReport());
        return r;
    };
    // A first run outside the figures: fonts and faces are loaded once per process.
    std::vector<FloorPage> pages;
    // This untimed first run also captures the pages, which every floor run reuses.
    qsizetype ourBytes = run(&pages).bytes;
    qsizetype floorBytes = floorPdf(pages).size();
    std::vector<double> ours, prepare, pdf, floor, ratios, pdfRatios;
    for (int round = 0; round < rounds; ++round) {
        const Run r = run(nullptr);
        ourBytes = r.bytes;
        prepare.push_back(r.prepareMs);
        pdf.push_back(r.pdfMs);
        ours.push_back(r.prepareMs + r.pdfMs);
        QElapsedTimer t;
        t.start();
        floorBytes = floorPdf(pages).size();
        floor.push_back(t.nsecsElapsed() / 1e6);
        // Ratios are kept per round, so the printed range shows how far single rounds vary.
        ratios.push_back(ours.back() / floor.back());
        pdfRatios.push_back(pdf.back() / floor.back());
    }
    const Spread a = spread(ours), p = spread(prepare), w = spread(pdf), b = spread(floor),
                 r = spread(ratios), rw = spread(pdfRatios);
    // Pages per second is n * 1000 / ms. The slowest run gives the lowest rate, hence max before
    // min in the printed ranges.
    const auto n = double(pages.size());
    std::printf("grouped list A4, %d rows, %zu pages, %d rounds: Zentaro (load + prepare + PDF) "
                "%.1f ms median (%.1f–%.1f), %.0f pages/s (%.0f–%.0f), %lld bytes; of it load + "
                "prepare %.1f ms (%.1f–%.1f), PDF %.1f ms (%.1f–%.1f)\n",
                rows, pages.size(), rounds, a.median, a.min, a.max, n * 1000 / a.median,
                n * 1000 / a.max, n * 1000 / a.min, qlonglong(ourBytes), p.median, p.min, p.max,
                w.median, w.min, w.max);
    std::printf("grouped list A4, %d rows, %zu pages, %d rounds: floor (QPdfWriter drawText of "
                "the same texts) %.1f ms median (%.1f–%.1f), %.0f pages/s (%.0f–%.0f), "
                "%lld bytes; Zentaro/floor %.2f (rounds %.2f–%.2f), Zentaro's PDF alone/floor "
                "%.2f (rounds %.2f–%.2f)\n",
                rows, pages.size(), rounds, b.median, b.min, b.max, n * 1000 / b.median,
                n * 1000 / b.max, n * 1000 / b.min, qlonglong(floorBytes), a.median / b.median,
                r.min, r.max, w.median / b.median, rw.min, rw.max);
}

// The 25-page A4 list of ten regions, its PDF from our writer and from QPdfWriter: sizes and
// how many font programs each embeds.
void groupedListSize()
{
    // 1290 rows fill the 25 pages the comment above names.
    const MemoryTable table = regionOrders(1290);
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    Report report;
    report.engineOptions.silentMode = true;
    if (!report.loadFromData(readFile("grouped.fr3")))
        qFatal("%s", qPrintable(report.lastError()));
    report.addDataSet(&dataSet);
    if (!report.prepareReport())
        qFatal("%s", qPrintable(report.lastError()));
    const QByteArray ours = report.pdfData();
    const QByteArray qt = renderPdfWithQt(report.preparedReport(), QString());
    std::printf("grouped list A4, %zu pages: our PDF %lld bytes with %lld embedded fonts, "
                "QPdfWriter's %lld bytes with %lld\n",
                report.preparedReport().pages.size(), qlonglong(ours.size()),
                qlonglong(ours.count("/FontFile2")), qlonglong(qt.size()),
                qlonglong(qt.count("/FontFile2")));
}

void thousandPages()
{
    // At about 55 rows a page, 55000 rows give the 1000 pages.
    const MemoryTable table = orders(55000);
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    Report report;
    report.engineOptions.silentMode = true;
    report.loadFromData(readFile("list.fr3"));
    report.addDataSet(&dataSet);
    // RSS is read right before and right after preparation. Their difference is what the prepared
    // pages hold, together with any other growth in between.
    const long before = currentKb();
    QElapsedTimer t;
    t.start();
    report.prepareReport();
    const double ms = t.nsecsElapsed() / 1e6;
    const long after = currentKb();
    size_t objects = 0, textBytes = 0;
    for (const PreparedPage& page : report.preparedReport().pages) {
        objects += page.objects.size();
        for (const PreparedObject& o : page.objects)
            textBytes += size_t(o.text.size()) * 2;
    }
    // Held per shown is the RSS growth in kB over the text kB. Bytes per object is the growth
    // times 1024 over the object count.
    std::printf("1000-page preparation: %zu pages, %zu objects in %.0f ms; RSS grew %ld kB, "
                "the texts shown are %zu kB (%.1f kB held per kB shown, %.0f bytes per object)\n",
                report.preparedReport().pages.size(), objects, ms, after - before, textBytes / 1024,
                double(after - before) / (textBytes / 1024.0), (after - before) * 1024.0 / objects);
}

// The shared folder's receipt over 300 lines, whose script starts a page every 30 lines and
// repeats the headers there, against the same receipt without its script; runs interleaved.
void receiptScript()
{
    QFile file(QStringLiteral(
        SHARED_DIR "/fixtures/fr3/056__Kep1ss_Delphi-POSAccounting__nota_78_thermal.fr3"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the receipt template");
    const QByteArray bytes = file.readAll();
    MemoryTable profile({"nama", "alamat", "kota", "notelepon", "footernota"});
    profile.appendRow({QStringLiteral("Toko Zentaro"), QStringLiteral("Jl. Merdeka 1"),
                       QStringLiteral("Bandung"), QStringLiteral("022-1234"),
                       QStringLiteral("Terima kasih")});
    MemoryTable sale({"fakturjual", "namalengkap", "edc", "kartu", "grandtotal"});
    // The 300 lines of 1 × 10 each add up to 3000, the grand total given here.
    sale.appendRow({QStringLiteral("F-0001"), QStringLiteral("Sari"), QString(), QString(), 3000});
    MemoryTable lines({"namabarang", "jumlah", "harga", "subtotal"});
    for (int i = 1; i <= 300; ++i)
        lines.appendRow({QStringLiteral("Kopi susu %1").arg(i), 1, 10, 10});
    // The user names must match the data set names the template refers to.
    TableDataSet profileSet(&profile), saleSet(&sale), lineSet(&lines);
    profileSet.userName = QStringLiteral("frdPprofil");
    saleSet.userName = QStringLiteral("frdNotajual");
    lineSet.userName = QStringLiteral("frdDetailnotajual");
    Report scripted, plain;
    for (Report* report : {&scripted, &plain}) {
        report->engineOptions.silentMode = true;
        if (!report->loadFromData(bytes))
            qFatal("%s", qPrintable(report->lastError()));
        report->addDataSet(&profileSet);
        report->addDataSet(&saleSet);
        report->addDataSet(&lineSet);
    }
    // Only the plain copy loses its script, so the two reports differ in nothing else.
    plain.reportTemplate().scriptText.clear();
    std::vector<double> withScript, without;
    size_t pagesWith = 0, pagesWithout = 0;
    for (int run = 0; run < 60; ++run) {
        // Each round runs the scripted receipt, then the plain one.
        for (Report* report : {&scripted, &plain}) {
            QElapsedTimer t;
            t.start();
            if (!report->prepareReport())
                qFatal("%s", qPrintable(report->lastError()));
            report->pdfData();
            (report == &scripted ? withScript : without).push_back(t.nsecsElapsed() / 1e6);
            (report == &scripted ? pagesWith : pagesWithout)
                = report->preparedReport().pages.size();
        }
    }
    const Spread a = spread(withScript), b = spread(without);
    std::printf("receipt 80 mm, 300 lines, prepare + PDF: with its script %.1f ms median "
                "(%.1f–%.1f) per receipt (%zu pages), without %.1f ms (%.1f–%.1f) (%zu pages), "
                "ratio %.2f\n",
                a.median, a.min, a.max, pagesWith, b.median, b.min, b.max, pagesWithout,
                a.median / b.median);
}

} // namespace

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform when none is set, so the benchmark runs without a
    // display. QGuiApplication is still needed for fonts and painting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // One figure by name (ticket, list, grouped, size, memory, script), or all.
    const QString only = app.arguments().value(1);
    // With no argument every figure runs, in this order. An unknown name runs none.
    if (only.isEmpty() || only == QLatin1String("ticket"))
        ticket();
    if (only.isEmpty() || only == QLatin1String("list"))
        list();
    if (only.isEmpty() || only == QLatin1String("grouped")) {
        // The grouped figure runs at two sizes, with fewer rounds for the larger one.
        groupedList(1000, 15);
        groupedList(10000, 3);
    }
    if (only.isEmpty() || only == QLatin1String("size"))
        groupedListSize();
    if (only.isEmpty() || only == QLatin1String("memory"))
        thousandPages();
    if (only.isEmpty() || only == QLatin1String("script"))
        receiptScript();
    return 0;
}
