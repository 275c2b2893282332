// The status page while the server prints: 6 printers with 20 documents each on the paper roll
// (ESC/POS tickets as 1-bit images, two CUPS printers' first pages in grey), a thread that keeps
// adding documents and noting ticks as a busy kitchen does, and a client that asks for "/",
// "/printers/<section>" and one image over a new connection each time, as a phone's browser does.
// Prints each path's answer time (median, 99th percentile, maximum), the memory the paper roll
// holds, and what keeping a ticket on the roll costs the print path.
//
//   bench_status [requests per path]      (default 400)

#include "../engine/Ticket.h"
#include "app/StatusBoard.h"
#include "app/StatusServer.h"
#include "printers/EscPosDocument.h"
#include "printers/PaperRoll.h"
#include "report/engine/render/PagePainter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

const QStringList kSections
    = { QStringLiteral("Kitchen"), QStringLiteral("Grill"),  QStringLiteral("Bar"),
        QStringLiteral("Pastry"),  QStringLiteral("Office"), QStringLiteral("Cashier") };

QByteArray pngOf(const QImage& image)
{
    return Printers::PaperRoll::pngOf(image);
}

// The paper of the engine benchmarks' 80 mm ticket as the print path keeps it: its ESC/POS raster
// (1 bit), and its first page at 48 dpi in grey for a CUPS printer.
struct Paper
{
    QImage escPos;
    QImage page;
};

Printers::PaperRoll::Document document(int n, const QString& section, const Paper& paper)
{
    Printers::PaperRoll::Document d;
    d.at = QDateTime::currentDateTime();
    d.section = section;
    d.title = QStringLiteral("order %1 printer 3 group 0").arg(n);
    const bool cups = section == QLatin1String("Office") || section == QLatin1String("Cashier");
    const QImage& image = cups ? paper.page : paper.escPos;
    d.png = pngOf(image);
    d.size = image.size();
    return d;
}

// Milliseconds from connecting to the last byte of the answer.
double ask(quint16 port, const QByteArray& path)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The answer is whole when its headers and Content-Length bytes after them have come.
    QByteArray answer;
    qint64 whole = -1;
    while (whole < 0 || answer.size() < whole) {
        if (!socket.waitForReadyRead(5000))
            return -1;
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (whole < 0 && end >= 0) {
            const qsizetype at = answer.toLower().indexOf("content-length:");
            whole = end + 4
                + answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        }
    }
    const qint64 got = answer.size();
    return got > 0 ? clock.nsecsElapsed() / 1e6 : -1;
}

double at(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(10, atoi(argv[1])) : 400;

    // What keeping one document costs the print path: an ESC/POS ticket's paper drawn from the
    // raster already made for the printer, to 1 bit, then PNG; a CUPS document's first page drawn
    // at 48 dpi, grey, PNG.
    Ticket ticket;
    if (!ticket.report.prepareReport())
        qFatal("%s", qPrintable(ticket.report.lastError()));
    Printers::PrinterEntry thermal;
    thermal.section = QStringLiteral("Kitchen");
    thermal.kind = Printers::TargetKind::EscPosNetwork;
    const EscPos::Document raster = EscPos::makeDocument(ticket.report.preparedReport(), thermal);
    Paper paper;
    std::vector<double> keepTicket, keepPage;
    for (int i = 0; i < 40; ++i) {
        QElapsedTimer clock;
        clock.start();
        paper.escPos = Printers::PaperRoll::paperOf(raster.pages);
        pngOf(paper.escPos);
        keepTicket.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        paper.page = Printers::PaperRoll::paperOf(ticket.report.preparedReport().pages.front());
        pngOf(paper.page);
        keepPage.push_back(clock.nsecsElapsed() / 1e6);
    }

    StatusBoard board(QStringLiteral("bench"));
    board.setRole(StatusBoard::Role::Active);
    board.setPollInterval(1000);
    QList<StatusBoard::Printer> printers;
    for (const QString& section : kSections) {
        StatusBoard::Printer p;
        p.name = section + QStringLiteral(" Printer");
        p.names = { p.name, QStringLiteral("\\\\POS-SRV\\") + section };
        p.section = section;
        p.target = QStringLiteral("escpos://10.0.0.%1:9100").arg(kSections.indexOf(section) + 10);
        p.state = section == QLatin1String("Grill") ? QStringLiteral("down") : QStringLiteral("up");
        p.reason = p.state == QLatin1String("down") ? QStringLiteral("paper end") : QString();
        printers.append(p);
    }
    board.setPrinters(printers);
    for (int i = 0; i < 30; ++i)
        board.noteError(QStringLiteral("error %1").arg(i % 12));

    Printers::PaperRoll roll;
    int serial = 0;
    for (int round = 0; round < Printers::PaperRoll::kPerPrinter; ++round)
        for (const QString& section : kSections)
            roll.add(document(++serial, section, paper));
    std::printf(
        "paper roll: %d documents, %.2f MB held (%.1f KB a document); the budget is %d MB\n",
        roll.count(), roll.bytes() / 1048576.0, roll.bytes() / 1024.0 / roll.count(),
        int(Printers::PaperRoll::kMaxBytes / 1048576));

    // Documents made beforehand: the printing thread only adds them, as the tick does after
    // sending, and notes ticks and prints on the board.
    std::vector<Printers::PaperRoll::Document> more;
    for (int i = 0; i < 60; ++i)
        more.push_back(document(++serial, kSections.at(i % kSections.size()), paper));
    StatusServer server(board, &roll);
    QString why;
    if (!server.start(QHostAddress::LocalHost, 0, &why)) {
        std::fprintf(stderr, "bench_status: %s\n", qUtf8Printable(why));
        return 1;
    }
    std::atomic<bool> printing { true };
    std::atomic<int> added { 0 };
    std::thread printer([&] {
        int i = 0;
        while (printing) {
            Printers::PaperRoll::Document d = more[size_t(i++ % more.size())];
            board.notePrinted(StatusBoard::Kind::Ticket, d.section + QStringLiteral(" Printer"));
            roll.add(std::move(d));
            board.noteTick(0.004);
            board.setPrinters(printers);
            ++added;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const quint16 port = server.port();
    struct Path
    {
        const char* name;
        QByteArray path;
        std::vector<double> ms;
    };
    std::vector<Path> paths = { { "/", "/", {} },
                                { "/printers/Kitchen", "/printers/Kitchen", {} },
                                { "/status.json", "/status.json", {} },
                                { "/metrics", "/metrics", {} } };
    for (int i = 0; i < requests; ++i)
        for (Path& p : paths)
            p.ms.push_back(ask(port, p.path));
    // An image of the newest documents: asked for right after the page lists it.
    std::vector<double> images;
    for (int i = 0; i < requests; ++i) {
        const auto docs = roll.documents(QStringLiteral("Kitchen"));
        images.push_back(
            ask(port, "/paper/Kitchen/" + QByteArray::number(docs.constFirst().serial)));
    }
    printing = false;
    printer.join();

    std::printf("%d requests a path while %d documents were added (one every 20 ms):\n", requests,
                added.load());
    std::printf("%-20s %9s %9s %9s\n", "path", "median", "p99", "max");
    for (const Path& p : paths)
        std::printf("%-20s %7.2fms %7.2fms %7.2fms\n", p.name, at(p.ms, 0.5), at(p.ms, 0.99),
                    at(p.ms, 1.0));
    std::printf("%-20s %7.2fms %7.2fms %7.2fms\n", "/paper/<s>/<n>", at(images, 0.5),
                at(images, 0.99), at(images, 1.0));
    std::printf("keeping a document on the print path: ESC/POS ticket %dx%d (1 bit, PNG) median "
                "%.2f ms; CUPS first page %dx%d (48 dpi grey, PNG) median %.2f ms\n",
                paper.escPos.width(), paper.escPos.height(), at(keepTicket, 0.5),
                paper.page.width(), paper.page.height(), at(keepPage, 0.5));
    return 0;
}
