// Thermal printers: the kitchen ticket as a 1-bit raster, its ESC/POS document as a stand-in
// printer decodes it, the printer's status, and delivery refused when the printer is down.

#include "EscPosPrinter.h"
#include "ShippedTicket.h"
#include "TestSupport.h"
#include "printers/EscPos.h"
#include "printers/RasterPlacement.h"
#include "report/engine/Report.h"
#include "report/engine/model/DataSet.h"
#include "report/engine/render/MonoRaster.h"
#include "report/engine/render/PagePainter.h"

#include <QFile>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace ReportEngine;
using TestSupport::EscPosDocument;
using TestSupport::EscPosPrinter;

namespace {

Printers::PrinterEntry networkPrinter(const EscPosPrinter& standIn, int width = 576,
                                      Printers::Cut cut = Printers::Cut::Partial, int drawer = -1)
{
    Printers::PrinterEntry printer;
    printer.section = QStringLiteral("Kitchen");
    printer.target = standIn.target();
    printer.kind = Printers::TargetKind::EscPosNetwork;
    printer.host = QStringLiteral("127.0.0.1");
    printer.port = standIn.port();
    printer.width = width;
    printer.cut = cut;
    printer.drawer = drawer;
    return printer;
}

// Where a 1-bit raster and an image with black = index 1 (or any dark pixel) first differ in the
// first width columns; empty when they agree.
QString firstDifference(const MonoImage& mono, const QImage& image)
{
    // The image may be wider than the raster, because only the first mono.width columns are
    // compared; a height mismatch or a narrower image is reported as a size error before any pixel
    // is read.
    if (image.height() != mono.height || image.width() < mono.width)
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(mono.width)
            .arg(mono.height);
    // Scans row by row, so the first reported pixel is the topmost, then leftmost, difference; a
    // grey below 128 counts as black, so grey 127 is black and grey 128 is white.
    for (int y = 0; y < mono.height; ++y)
        for (int x = 0; x < mono.width; ++x)
            if (mono.black(x, y) != (qGray(image.pixel(x, y)) < 128))
                return QStringLiteral("pixel %1,%2").arg(x).arg(y);
    return {};
}

// Where a printer of width dots at 203 dpi places the page.
MonoPlacement placementOf(const PreparedPage& page, int width)
{
    // placeDocument works on a whole report, so the single page is wrapped in a one-page report to
    // learn its scale and column shift.
    PreparedReport report;
    report.pages.push_back(page);
    return EscPos::placeDocument(report, width, 203);
}

// Renders the page to the 1-bit raster with the same 203 dpi and placement that the reference
// paint uses, so the two can be compared dot for dot.
MonoImage raster(const PreparedPage& page, int width)
{
    return renderPageMono(page, width, 203, placementOf(page, width));
}

// The same page painted as Qt's RGB32 raster, placed on the printer's columns as renderPageMono
// places it.
QImage referencePaint(const PreparedPage& page, int dotWidth)
{
    const MonoPlacement placement = placementOf(page, dotWidth);
    // Page coordinates are px at 96 dpi, so for example 100 px at placement scale 1.0 becomes 100
    // × 203 / 96 ≈ 211 printer dots.
    const double scale = 203.0 / 96 * placement.scale;
    // The height is at least one row, so a zero-height page still gives a valid image.
    QImage cut(dotWidth, std::max(1, qRound(page.height * scale)), QImage::Format_RGB32);
    cut.fill(Qt::white);
    QPainter painter(&cut);
    // The translation is applied before scaling, so placement.shift is in printer dots rather than
    // page px.
    painter.translate(-placement.shift, 0);
    painter.scale(scale, scale);
    paintPage(page, painter);
    return cut;
}

// The bounds are inclusive because QRect's right() and bottom() are the last column and row inside
// the rectangle.
int blackCount(const MonoImage& mono, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += mono.black(x, y);
    return n;
}

} // namespace

// Each slot is one Qt Test case; the cases with a _data slot run once per row of their table.
class TestEscPos : public QObject
{
    Q_OBJECT

private slots:
    void ticketArrivesAsRendered_data();
    void ticketArrivesAsRendered();
    void parseStatus_data();
    void parseStatus();
    void refusedWhenDown_data();
    void refusedWhenDown();
    void refusedWhenNothingListens();
    void statusFromThreadWithoutEventLoop();
    void pictureIsDitheredTextIsNot();
    void deviceFile();
};

void TestEscPos::ticketArrivesAsRendered_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("cutValue");
    QTest::addColumn<int>("drawer");
    QTest::addColumn<int>("lines");
    // The 512-dot row has 30 lines, enough that its raster is taller than one band, so the
    // multi-band encoding is exercised.
    QTest::newRow("80 mm, partial cut, drawer 0") << 576 << int(Printers::Cut::Partial) << 0 << 6;
    QTest::newRow("80 mm at 512 dots, full cut, several bands")
        << 512 << int(Printers::Cut::Full) << -1 << 30;
    QTest::newRow("58 mm, no cut, drawer 1") << 384 << int(Printers::Cut::None) << 1 << 3;
}

void TestEscPos::ticketArrivesAsRendered()
{
    QFETCH(int, width);
    QFETCH(int, cutValue);
    // The cut mode travels through the data table as an int and is turned back into the enum here.
    const auto cut = Printers::Cut(cutValue);
    QFETCH(int, drawer);
    QFETCH(int, lines);
    const TestSupport::ShippedTicket ticket(lines);
    const MonoImage mono = raster(ticket.page(), width);
    QCOMPARE(mono.width, width);
    // All three widths are multiples of 8, so a row packs exactly width / 8 bytes; for example 576
    // dots give 72 bytes.
    QCOMPARE(mono.bytesPerRow, width / 8);
    // Text and rules are the threshold of the same paint, dot for dot.
    QCOMPARE(firstDifference(mono, referencePaint(ticket.page(), width)), QString());
    // Requiring over 1000 black dots keeps a blank raster from passing the comparison with a blank
    // reference.
    QVERIFY(blackCount(mono, QRect(0, 0, mono.width, mono.height)) > 1000);

    EscPosPrinter standIn;
    const auto printer = networkPrinter(standIn, width, cut, drawer);
    QString error;
    // On failure print fills error, which becomes the failure message.
    QVERIFY2(EscPos::print(printer, EscPos::encode({ mono }, printer), &error), qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
    const EscPosDocument doc = standIn.documents().front();
    QCOMPARE(firstDifference(mono, doc.image), QString());
    QCOMPARE(doc.unknownBytes, 0);
    QVERIFY(doc.startsWithInit);
    // Bands are at most 255 rows each, so the count is the height rounded up: a 600-row raster
    // gives (600 + 254) / 255 = 3 bands.
    QCOMPARE(doc.bands, (mono.height + 254) / 255);
    QVERIFY(doc.maxBandRows <= 255);
    // Every print is expected to send exactly four status queries, matching the four answers that
    // parseStatus needs.
    QCOMPARE(doc.statusQueries, 4);
    QVERIFY(doc.feedLines > 0);
    const auto expectedCut = cut == Printers::Cut::Full ? EscPosDocument::Cut::Full
        : cut == Printers::Cut::Partial                 ? EscPosDocument::Cut::Partial
                                                        : EscPosDocument::Cut::None;
    QCOMPARE(doc.cut, expectedCut);
    QCOMPARE(doc.cuts, cut == Printers::Cut::None ? 0 : 1);
    // A drawer of -1 must produce no pulse; any other value produces exactly one pulse on that
    // pin.
    QCOMPARE(doc.drawerPulses.size(), drawer < 0 ? 0 : 1);
    if (drawer >= 0) {
        QCOMPARE(doc.drawerPulses.front().pin, drawer);
        // The pulse timing is expected to be 50 ms on and 500 ms off whichever pin the entry
        // names.
        QCOMPARE(doc.drawerPulses.front().onMs, 50);
        QCOMPARE(doc.drawerPulses.front().offMs, 500);
    }
    // The order a printer needs: status, reset, the raster, then feed before the cut and the
    // drawer after it.
    const QStringList& c = doc.commands;
    // The lambda returns the index of the first command with the prefix, or -1 when there is none.
    const auto firstIndex = [&c](const QString& prefix) {
        for (int i = 0; i < c.size(); ++i)
            if (c[i].startsWith(prefix))
                return i;
        return -1;
    };
    QVERIFY(firstIndex(QStringLiteral("status")) < firstIndex(QStringLiteral("init")));
    QVERIFY(firstIndex(QStringLiteral("init")) < firstIndex(QStringLiteral("raster")));
    // With several bands the feed must follow the last raster command, not merely the first one.
    QVERIFY(c.lastIndexOf(QRegularExpression(QStringLiteral("^raster")))
            < firstIndex(QStringLiteral("feed")));
    if (cut != Printers::Cut::None)
        QVERIFY(firstIndex(QStringLiteral("feed")) < firstIndex(QStringLiteral("cut")));
    if (drawer >= 0 && cut != Printers::Cut::None)
        QVERIFY(firstIndex(QStringLiteral("cut")) < firstIndex(QStringLiteral("drawer")));
}

void TestEscPos::parseStatus_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("nearEnd");
    QTest::addColumn<QString>("reason");
    // Each row gives the printer's answers as hex, one byte for each of the four status queries.
    const auto bytes = [](const char* hex) { return QByteArray::fromHex(hex); };
    QTest::newRow("healthy") << bytes("12121212") << false << false << QString();
    QTest::newRow("paper near end is still up") << bytes("1212121e") << false << true << QString();
    QTest::newRow("offline") << bytes("1a121212") << true << false << "offline";
    QTest::newRow("cover open") << bytes("1a161212") << true << false << "cover open";
    QTest::newRow("paper end") << bytes("1a321272") << true << false << "paper end";
    QTest::newRow("paper end seen by the sensor only")
        << bytes("12121272") << true << false << "paper end";
    QTest::newRow("cover open and paper end")
        << bytes("1a361272") << true << false << "cover open, paper end";
    QTest::newRow("cutter error") << bytes("1a521a12") << true << false << "cutter error";
    QTest::newRow("unrecoverable") << bytes("1a123212") << true << false << "unrecoverable error";
    // Fewer than four bytes count as no answer, even when the bytes that did come are healthy
    // ones.
    QTest::newRow("three answers of four") << bytes("121212") << true << false << "no answer";
    QTest::newRow("nothing") << QByteArray() << true << false << "no answer";
    // A reply that is not a status byte is reported with its bytes quoted in hex.
    QTest::newRow("not a printer (HTTP)")
        << QByteArray("HTTP") << true << false
        << "the answer to the status request is not an ESC/POS status (48 54 54 50)";
}

void TestEscPos::parseStatus()
{
    QFETCH(QByteArray, answers);
    QFETCH(bool, down);
    QFETCH(bool, nearEnd);
    QFETCH(QString, reason);
    const EscPos::Status status = EscPos::parseStatus(answers);
    QCOMPARE(status.down(), down);
    QCOMPARE(status.paperNearEnd, nearEnd);
    QCOMPARE(status.reason(), reason);
}

void TestEscPos::refusedWhenDown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("paper end") << "paperEnd"
                               << "paper end";
    QTest::newRow("cover open") << "coverOpen"
                                << "cover open";
    QTest::newRow("offline") << "offline"
                             << "offline";
    QTest::newRow("silent") << "silent"
                            << "no answer to the status request within 300 ms";
}

void TestEscPos::refusedWhenDown()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    EscPosPrinter standIn;
    // Only the flag named by the row is set; the other three are cleared.
    standIn.setPaperEnd(fault == QLatin1String("paperEnd"));
    standIn.setCoverOpen(fault == QLatin1String("coverOpen"));
    standIn.setOffline(fault == QLatin1String("offline"));
    standIn.setSilent(fault == QLatin1String("silent"));
    const auto printer = networkPrinter(standIn, 576, Printers::Cut::Partial, 0);
    const TestSupport::ShippedTicket ticket(2);
    const QByteArray document = EscPos::encode({ raster(ticket.page(), 576) }, printer);
    EscPos::Timeouts timeouts;
    timeouts.statusMs = 300;
    QString error;
    QVERIFY(!EscPos::print(printer, document, &error, timeouts));
    QCOMPARE(error, standIn.target() + QStringLiteral(": ") + reason);
    // The refused connection must still be closed and the document never delivered, although
    // status was asked at least once.
    QVERIFY(standIn.waitForClosedConnections(1));
    QVERIFY(standIn.statusQueries() >= 1);
    QCOMPARE(standIn.documentCount(), 0);

    // The same printer back in order takes the document.
    standIn.setPaperEnd(false);
    standIn.setCoverOpen(false);
    standIn.setOffline(false);
    standIn.setSilent(false);
    QVERIFY2(EscPos::print(printer, document, &error, timeouts), qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
}

void TestEscPos::refusedWhenNothingListens()
{
    // A printer switched off: its port refuses, at once rather than after the connect timeout.
    EscPosPrinter standIn;
    // setListening reports whether the listening port could be closed or reopened.
    QVERIFY(standIn.setListening(false));
    const auto printer = networkPrinter(standIn);
    EscPos::Timeouts timeouts;
    timeouts.connectMs = 500;
    QString error;
    // A two-byte document is enough here because the connection fails before anything is sent.
    QVERIFY(!EscPos::print(printer, QByteArray("\x1B\x40"), &error, timeouts));
    QCOMPARE(error, standIn.target() + QStringLiteral(": connection refused"));
    // queryStatus reports the refused connection as a down status with its own reason rather than
    // as an error string.
    const EscPos::Status status = EscPos::queryStatus(printer, 500);
    QVERIFY(status.down());
    QCOMPARE(status.reason(), QStringLiteral("connection refused"));

    // Switched on again, the same target takes the next document.
    QVERIFY(standIn.setListening(true));
    const TestSupport::ShippedTicket ticket(1);
    QVERIFY2(EscPos::print(printer, EscPos::encode({ raster(ticket.page(), 576) }, printer), &error,
                           timeouts),
             qPrintable(error));
    QVERIFY(standIn.waitForDocuments(1));
}

void TestEscPos::statusFromThreadWithoutEventLoop()
{
    // The printer-health thread asks on a plain thread; the test's thread only waits.
    EscPosPrinter standIn;
    standIn.setPaperNearEnd(true);
    const auto printer = networkPrinter(standIn);
    EscPos::Status healthy, paperOut;
    // The flag is atomic because it is written on the asking thread and read on the test's thread.
    std::atomic<bool> done = false;
    // The thread runs no Qt event loop, so queryStatus has to complete without one.
    std::thread asker([&] {
        healthy = EscPos::queryStatus(printer);
        // Paper end is set between the two queries, so the first answer is healthy but near its
        // end and the second is down.
        standIn.setPaperEnd(true);
        paperOut = EscPos::queryStatus(printer);
        done = true;
    });
    asker.join();
    QVERIFY(done);
    QVERIFY(healthy.answered);
    QVERIFY(!healthy.down());
    QVERIFY(healthy.paperNearEnd);
    QVERIFY(paperOut.down());
    QCOMPARE(paperOut.reason(), QStringLiteral("paper end"));
    // Two status queries of four requests each give 8 requests in total.
    QCOMPARE(standIn.statusQueries(), 8);
    QVERIFY(standIn.waitForClosedConnections(2));
    QCOMPARE(standIn.documentCount(), 0);
}

void TestEscPos::pictureIsDitheredTextIsNot()
{
    // The ticket with a mid-grey picture below its text: a threshold would leave grey 128 white.
    const TestSupport::ShippedTicket ticket(2);
    PreparedPage page = ticket.page();
    auto picture = std::make_shared<PictureObject>();
    picture->name = QStringLiteral("Logo");
    picture->image = QImage(40, 40, QImage::Format_RGB32);
    picture->image.fill(qRgb(128, 128, 128));
    picture->stretched = true;
    picture->keepAspect = false;
    PreparedObject object;
    object.look = picture;
    // The picture sits 10 px below the old bottom, and the page grows by 80 px, that is 10 above
    // plus 60 of picture plus 10 below.
    object.rect = QRectF(60, page.height + 10, 100, 60); // px at 96 dpi
    page.objects.push_back(object);
    page.height += 80;

    const MonoImage mono = raster(page, 576);
    const MonoPlacement placement = placementOf(page, 576);
    // At 576 dots the page is not scaled, so the plain 203 / 96 factor converts px to dots below.
    QCOMPARE(placement.scale, 1.0);
    const double scale = 203.0 / 96;
    // The area is pulled in by 2 dots on every side so that edge dots are left out; its height is
    // floor(60 × 203 / 96) − 4 = 126 − 4 = 122 rows.
    const QRect area(qCeil(placement.dot(object.rect.left(), 203)) + 2,
                     qCeil(object.rect.top() * scale) + 2, qFloor(object.rect.width() * scale) - 4,
                     qFloor(object.rect.height() * scale) - 4);
    const int black = blackCount(mono, area);
    const int all = area.width() * area.height();
    // Dithered grey 128 should come out roughly half black, while a threshold would give no black
    // dots at all.
    QVERIFY2(black > all / 3 && black < all * 2 / 3,
             qPrintable(QStringLiteral("%1 of %2 black").arg(black).arg(all)));

    // Everything above the picture (the text) is the plain threshold.
    const QImage reference = referencePaint(page, 576);
    // Rows up to the row just above the picture's first dot row hold only the text, which must
    // match the thresholded reference exactly.
    const int textRows = qFloor(object.rect.top() * scale) - 1;
    MonoImage top = mono;
    top.height = textRows;
    QCOMPARE(firstDifference(top, reference.copy(0, 0, 576, textRows)), QString());
}

void TestEscPos::deviceFile()
{
    // A pseudo terminal set raw stands for /dev/usb/lp0: the test holds the printer's side.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    termios raw {};
    QVERIFY(tcgetattr(master, &raw) == 0);
    // Raw mode turns off echo and byte translation, so the document's bytes reach the master
    // unchanged.
    cfmakeraw(&raw);
    QVERIFY(tcsetattr(master, TCSANOW, &raw) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // Holding the slave open keeps the master readable after the printer code closes it.
    const int keep = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    QVERIFY(keep >= 0);

    Printers::PrinterEntry printer;
    printer.kind = Printers::TargetKind::EscPosDevice;
    printer.path = slave;
    printer.target = QStringLiteral("escpos://") + slave;
    const QByteArray document
        = EscPos::encode({ raster(TestSupport::ShippedTicket(1).page(), 576) }, printer);
    // Four three-byte status requests come before the document, hence 12 extra bytes.
    const qsizetype expected = 12 + document.size();

    // The printer's side answers each DLE EOT with a healthy status and reads the rest.
    QByteArray received;
    std::thread printerSide([&] {
        const QDeadlineTimer deadline(10000);
        int answered = 0;
        // The loop reads until every expected byte has arrived or 10 s have passed, whichever
        // comes first.
        while (received.size() < expected && !deadline.hasExpired()) {
            pollfd p { master, POLLIN, 0 };
            // A 20 ms poll with no data simply tries again, so the deadline is checked often.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // A read error or end of file ends the printer's side early.
            if (n <= 0)
                break;
            received.append(buffer, n);
            // Each status request seen so far, up to four, gets a one-byte reply, and each request
            // is answered only once.
            for (; answered < 4 && received.count("\x10\x04") > answered; ++answered)
                (void)!::write(master, "\x12", 1);
        }
    });
    QString error;
    const bool printed = EscPos::print(printer, document, &error);
    // The printer's side is joined before the descriptors are closed, because the thread still
    // reads from master.
    printerSide.join();
    ::close(keep);
    ::close(master);
    QVERIFY2(printed, qPrintable(error));
    QCOMPARE(received.left(12), QByteArray("\x10\x04\x01\x10\x04\x02\x10\x04\x03\x10\x04\x04"));
    QVERIFY(received.mid(12) == document);

    // A path that cannot be opened fails with the system's error text appended to the target.
    printer.path = QStringLiteral("/nonexistent/usb/lp0");
    printer.target = QStringLiteral("escpos:///nonexistent/usb/lp0");
    QVERIFY(!EscPos::print(printer, document, &error));
    QCOMPARE(
        error,
        QStringLiteral("escpos:///nonexistent/usb/lp0: cannot open the device (No such file or "
                       "directory)"));
}

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot.
QTEST_MAIN(TestEscPos)
#include "tst_escpos.moc"
