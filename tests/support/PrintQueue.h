#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace TestSupport {

// A real CUPS queue of the test's own: a raw queue whose device is a TCP listener here, so the
// PDF a print produced arrives unchanged and its text can be read back.
class PrintQueue : public QObject
{
    Q_OBJECT
public:
    PrintQueue();
    ~PrintQueue() override;

    // Whether the CUPS scheduler runs.
    static bool cupsRunning();
    // Creates the queue; false (with the reason) when CUPS is not there or refuses.
    bool create(const QString& name, QString* why = nullptr);
    // Stops and starts accepting jobs on the queue (cupsreject / cupsaccept).
    bool setAccepting(bool accepting);
    const QString& name() const { return m_name; }

    // Documents received so far, in arrival order.
    QList<QByteArray> documents;
    // Waits until at least n documents arrived (processing events meanwhile).
    bool waitForDocuments(int n, int timeoutMs = 15000);
    // The text of a PDF (pdftotext), normalised to NFKC so Arabic compares with its source.
    static QString pdfText(const QByteArray& pdf);

private:
    QTcpServer m_listener;
    QString m_name;
};

} // namespace TestSupport

// Inside a test function: fail under CI, skip elsewhere, when CUPS is not running.
#define ZENTARO_REQUIRE_CUPS()                                                                     \
    do {                                                                                           \
        if (!TestSupport::PrintQueue::cupsRunning()) {                                             \
            if (!qEnvironmentVariableIsEmpty("ZENTARO_CI"))                                        \
                QFAIL("cupsd is not running");                                                     \
            QSKIP("cupsd is not running; run scripts/test.sh");                                    \
        }                                                                                          \
    } while (false)
