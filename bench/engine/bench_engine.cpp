// Report engine figures: an 80 mm ticket (prepare + PDF, and the same PDF through QPdfWriter), a
// 100-page grouped list (prepare + PDF), the size of a 25-page list's PDF, the memory a
// 1,000-page preparation holds, and what a receipt's pagination script costs. Medians of
// repeated runs, one core.
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"
#include "report/engine/render/PagePainter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ReportEngine;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peakKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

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

QByteArray readFile(const char* name)
{
    QFile file(QStringLiteral(BENCH_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", name);
    return file.readAll();
}

void ticket()
{
    MemoryTable header({"in_list_hall", "in_list_table_name", "in_list_waiter"});
    header.appendRow({QStringLiteral("الصالة الرئيسية"), QStringLiteral("12"), QStringLiteral("Sami")});
    MemoryTable lines({"item_count", "item_name", "item_latin"});
    for (int i = 0; i < 30; ++i)
        lines.appendRow({i % 3 + 1, i % 2 ? QStringLiteral("شاورما دجاج مع بطاطا") : QStringLiteral("فلافل"),
                         i % 2 ? QStringLiteral("Chicken shawarma") : QStringLiteral("Falafel")});
    TableDataSet headerSet(&header), lineSet(&lines);
    headerSet.userName = QStringLiteral("frxdb_Temp_Table");
    lineSet.userName = QStringLiteral("frxdb_vtbl_inv_det_order_");
    Report report;
    report.engineOptions.silentMode = true;
    if (!report.loadFromData(readFile("ticket.fr3")))
        qFatal("%s", qPrintable(report.lastError()));
    report.addDataSet(&headerSet);
    report.addDataSet(&lineSet);

    std::vector<double> prepare, pdf, total, qtPdf;
    size_t bytes = 0, qtBytes = 0;
    for (int run = 0; run < 300; ++run) {
        QElapsedTimer t;
        t.start();
        if (!report.prepareReport())
            qFatal("%s", qPrintable(report.lastError()));
        const double p = t.nsecsElapsed() / 1e6;
        bytes = size_t(report.pdfData().size());
        const double all = t.nsecsElapsed() / 1e6;
        prepare.push_back(p);
        pdf.push_back(all - p);
        total.push_back(all);
        // QPdfWriter for the same pages, interleaved so that both see the same machine.
        t.restart();
        qtBytes = size_t(renderPdfWithQt(report.preparedReport(), QString()).size());
        qtPdf.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ms = median(total);
    std::printf("ticket 80 mm, 30 lines: prepare %.2f ms + PDF %.2f ms = %.2f ms median "
                "(%.0f tickets/s), PDF %zu bytes, peak RSS %ld kB\n",
                median(prepare), median(pdf), ms, 1000.0 / ms, bytes, peakKb());
    std::printf("ticket 80 mm, 30 lines: the same PDF through QPdfWriter %.2f ms median "
                "(prepare + it: %.0f tickets/s), %zu bytes\n",
                median(qtPdf), 1000.0 / (median(prepare) + median(qtPdf)), qtBytes);
    // The same ticket painted as a 203-dpi raster, as thermal printers take it.
    std::vector<double> raster;
    for (int run = 0; run < 300; ++run) {
        QElapsedTimer t;
        t.start();
        report.prepareReport();
        renderPageImage(report.preparedReport().pages.front(), 203);
        raster.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("ticket 80 mm, 30 lines: prepare + 203-dpi image %.2f ms median (%.0f tickets/s)\n",
                median(raster), 1000.0 / median(raster));
}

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
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    Report report;
    report.engineOptions.silentMode = true;
    if (!report.loadFromData(readFile("list.fr3")))
        qFatal("%s", qPrintable(report.lastError()));
    report.addDataSet(&dataSet);
    std::vector<double> prepare, pdf;
    size_t pages = 0;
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
    const double ms = median(prepare) + median(pdf);
    std::printf("list A4, %zu pages: prepare %.1f ms + PDF %.1f ms = %.1f ms median (%.0f pages/s)\n",
                pages, median(prepare), median(pdf), ms, pages * 1000.0 / ms);
}

// The 25-page A4 list of ten regions, its PDF from our writer and from QPdfWriter: sizes and
// how many font programs each embeds.
void groupedListSize()
{
    constexpr int kRows = 1290;
    MemoryTable table({ "REGION", "CUSTOMER", "DATE", "AMOUNT" });
    const QDate start(2026, 1, 1);
    for (int i = 0; i < kRows; ++i)
        table.appendRow({ QStringLiteral("R%1").arg(i * 10 / kRows + 1, 2, 10, QLatin1Char('0')),
                          QStringLiteral("Customer %1 Trading Company").arg(i),
                          start.addDays(i % 365), 10.0 + (i * 37 % 1000) / 7.0 });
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
    const MemoryTable table = orders(55000);
    TableDataSet dataSet(&table);
    dataSet.userName = QStringLiteral("Orders");
    Report report;
    report.engineOptions.silentMode = true;
    report.loadFromData(readFile("list.fr3"));
    report.addDataSet(&dataSet);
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
    sale.appendRow({QStringLiteral("F-0001"), QStringLiteral("Sari"), QString(), QString(), 3000});
    MemoryTable lines({"namabarang", "jumlah", "harga", "subtotal"});
    for (int i = 1; i <= 300; ++i)
        lines.appendRow({QStringLiteral("Kopi susu %1").arg(i), 1, 10, 10});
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
    plain.reportTemplate().scriptText.clear();
    std::vector<double> withScript, without;
    size_t pagesWith = 0, pagesWithout = 0;
    for (int run = 0; run < 60; ++run) {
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
    const double a = median(withScript), b = median(without);
    std::printf("receipt 80 mm, 300 lines, prepare + PDF: with its script %.1f ms (%zu pages), "
                "without %.1f ms (%zu pages), ratio %.2f\n",
                a, pagesWith, b, pagesWithout, a / b);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // One figure by name (ticket, list, size, memory, script), or all.
    const QString only = app.arguments().value(1);
    if (only.isEmpty() || only == QLatin1String("ticket"))
        ticket();
    if (only.isEmpty() || only == QLatin1String("list"))
        list();
    if (only.isEmpty() || only == QLatin1String("size"))
        groupedListSize();
    if (only.isEmpty() || only == QLatin1String("memory"))
        thousandPages();
    if (only.isEmpty() || only == QLatin1String("script"))
        receiptScript();
    return 0;
}
