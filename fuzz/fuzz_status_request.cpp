// libFuzzer target: the status page's answer to a request. The input is a request as it comes over
// the wire ("GET /printers/Grill%20A?token=x HTTP/1.1", header lines, a blank line); its method,
// path, query and Authorization header go to StatusServer::answer over a board with printers,
// errors and counters and a roll with a document, under a token. No request may crash, hang or
// trip a sanitizer; the token may change only whether a request is refused.
#include "app/StatusBoard.h"
#include "app/StatusServer.h"
#include "printers/PaperRoll.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray kToken = "s3cr&t tok/en";

struct Fixture
{
    Fixture()
    {
        board.setRole(StatusBoard::Role::Active);
        board.setPollInterval(5000);
        board.setQueues({ 3, 125 }, { 1, 4 });
        StatusBoard::Printer grill;
        grill.name = QStringLiteral("Grill");
        grill.section = QStringLiteral("Grill A");
        grill.names = { QStringLiteral("Grill"), QStringLiteral("<b>Grill</b>") };
        grill.target = QStringLiteral("escpos://10.0.0.7:9100");
        grill.state = QStringLiteral("down");
        grill.reason = QStringLiteral("paper end");
        StatusBoard::Printer bar;
        bar.name = QStringLiteral("Bär \"1\"");
        bar.target = QStringLiteral("cups:Bar");
        bar.state = QStringLiteral("up");
        board.setPrinters({ grill, bar });
        board.noteTick(0.004);
        board.notePrinted(StatusBoard::Kind::Ticket, QStringLiteral("Grill"));
        board.noteFailed(StatusBoard::Kind::Job, QStringLiteral("Bär \"1\""),
                         QStringLiteral("template </pre> missing"));
        board.noteError(QStringLiteral("Lost connection to MySQL server & more"));

        Printers::PaperRoll::Document d;
        d.at = QDateTime::currentDateTime();
        d.section = QStringLiteral("Grill A");
        d.title = QStringLiteral("order 7");
        d.png = QByteArrayLiteral("\x89PNG not really");
        d.size = QSize(576, 300);
        roll.add(d);
        d.png.clear();
        d.outcome = Printers::PaperRoll::Outcome::Refused;
        d.note = QStringLiteral("paper end");
        d.text = QStringLiteral("1 x soup\n2 x <bread>");
        roll.add(d);
    }
    StatusBoard board;
    Printers::PaperRoll roll;
};

Fixture* fixture = nullptr;

// The request line's method and target, and the Authorization header (the first, any case).
StatusServer::Request parse(const QByteArray& bytes)
{
    StatusServer::Request request;
    const QList<QByteArray> lines = bytes.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.left(question);
    request.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization") {
            request.authorization = line.mid(colon + 1).trimmed();
            break;
        }
    }
    return request;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static Fixture f;
    fixture = &f;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const StatusServer::Request request
        = parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const StatusServer::Answer closed
        = StatusServer::answer(request, fixture->board, &fixture->roll, kToken, false);
    const StatusServer::Answer open
        = StatusServer::answer(request, fixture->board, &fixture->roll, QByteArray(), false);
    // Only GET and HEAD are served, only known paths found.
    if (open.status != 200 && open.status != 404 && open.status != 405 && open.status != 503)
        std::abort();
    // The token changes nothing but the refusal; a refused request learns nothing, not even
    // whether the printer it names exists.
    if (closed.status != open.status
        && !(closed.status == 401 && (open.status == 200 || open.status == 404)))
        std::abort();
    return 0;
}
