#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <memory>

class QThread;

namespace TestSupport {

// One connection that sent a raster or lines of text, as the stand-in printer understood it.
struct EscPosDocument
{
    enum class Cut { None, Full, Partial };
    struct DrawerPulse
    {
        int pin = 0; // 0 or 1 (ESC p m: 0/48 is pin 2, 1/49 is pin 5)
        int onMs = 0; // t1 × 2 ms
        int offMs = 0; // t2 × 2 ms
    };

    QByteArray raw; // every byte received, status requests included
    // The raster bands stacked top to bottom, Format_Mono with index 1 black (as the bits came).
    QImage image;
    int bands = 0;
    int maxBandRows = 0;
    int inits = 0; // ESC @
    bool startsWithInit = false; // ESC @ came before the first raster
    int feedLines = 0; // ESC d n and LF
    Cut cut = Cut::None; // the last cut
    int cuts = 0;
    QList<DrawerPulse> drawerPulses;
    struct Beep
    {
        int times = 0; // ESC B n t: n
        int length = 0; // t
    };
    QList<Beep> beeps;
    // Text mode: the lines as printed, read back into Unicode in logical order (code page 864's
    // presentation forms as letters, right-to-left runs turned back), whether each was printed
    // red (ESC r 1 when its first character came), and n of the last ESC t n.
    QStringList lines;
    QList<bool> redLines;
    QList<QByteArray> rawLines; // the lines' bytes as they came
    int codeTable = -1;
    int statusQueries = 0; // DLE EOT on this connection
    int unknownBytes = 0; // bytes that began no command the stand-in knows
    // The commands in order: "status 1", "init", "raster 576x255", "codetable 37", "red 1",
    // "line 3" (the fourth line of text ended), "feed 4", "cut partial", "beep 2 3", "drawer 0",
    // so tests can check what came after what.
    QStringList commands;
    qint64 closedAtMs = 0; // when the connection closed: its last byte had arrived (ms since epoch)

    bool black(int x, int y) const { return image.pixelIndex(x, y) == 1; }
};

// Bytes of code page 864 as Unicode, from IBM's table (0x25 read as the percent sign).
QString decodeCodePage864(const QByteArray& bytes);
// A printed line of presentation forms back into logical text: runs of Arabic reversed (numbers
// inside them kept left to right) and every presentation form replaced by its letters.
QString logicalFromVisual(const QString& visual);

// A stand-in ESC/POS thermal printer on 127.0.0.1 (a port the system chose): answers DLE EOT n
// with the status bytes the test set, and records each connection that sent a raster as one
// document. It runs on a thread of its own, so the code under test may send from the test's
// thread with blocking sockets as well as from another thread.
class EscPosPrinter
{
public:
    EscPosPrinter();
    ~EscPosPrinter();
    EscPosPrinter(const EscPosPrinter&) = delete;
    EscPosPrinter& operator=(const EscPosPrinter&) = delete;

    quint16 port() const { return m_port; }
    // "escpos://127.0.0.1:PORT"
    QString target() const;

    // The status script: healthy is 0x12 for DLE EOT 1 to 4. Each fault sets the bits a real
    // printer sets (paper end and cover open also make it offline).
    void setPaperEnd(bool on);
    void setPaperNearEnd(bool on);
    void setCoverOpen(bool on);
    void setOffline(bool on);
    void setCutterError(bool on);
    // Answers nothing to status requests (as a printer that is switched off behind a switch).
    void setSilent(bool on);
    // Overrides the answer to DLE EOT n (1–4); -1 goes back to the script.
    void setStatusByte(int n, int value);
    // The byte the printer answers to DLE EOT n now.
    quint8 statusByte(int n) const;

    // Stops and starts listening on the same port (a printer switched off and on again); open
    // connections are cut when it stops.
    bool setListening(bool on);
    // Forgets the documents and the counts so far.
    void clear();

    QList<EscPosDocument> documents() const;
    // The documents so far, handed over and forgotten here (the counts stay), so a long run keeps
    // only what arrived since the last call.
    QList<EscPosDocument> takeDocuments();
    int documentCount() const;
    // Status requests over all connections.
    int statusQueries() const;
    // Connections that were closed, documents or not.
    int closedConnections() const;

    // Wait (processing the caller's events meanwhile) until at least n documents, or n closed
    // connections, arrived.
    bool waitForDocuments(int n, int timeoutMs = 10000) const;
    bool waitForClosedConnections(int n, int timeoutMs = 10000) const;

    class Worker;

private:
    friend class Worker;
    int answerStatus(int n); // from the stand-in's thread; -1 when silent
    void recordClosed(const EscPosDocument* document);
    template<typename Pred> bool waitFor(Pred pred, int timeoutMs) const;

    mutable QMutex m_mutex;
    mutable QWaitCondition m_changed;
    bool m_paperEnd = false;
    bool m_paperNearEnd = false;
    bool m_coverOpen = false;
    bool m_offline = false;
    bool m_cutterError = false;
    bool m_silent = false;
    int m_override[5] = { -1, -1, -1, -1, -1 };
    QList<EscPosDocument> m_documents;
    int m_statusQueries = 0;
    int m_closed = 0;

    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace TestSupport
