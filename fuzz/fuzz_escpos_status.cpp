// libFuzzer target: what an ESC/POS printer answers to DLE EOT 1 to 4. The input is the bytes the
// printer sends back: parsed into a state, told in words and as the printer health's problems;
// then read for real from a device file (a plain file here: the request overwrites its first
// twelve bytes, the answer follows them). No answer may crash, hang or trip a sanitizer, and a
// state read as "answered" must come from four bytes that look like status bytes.
#include "ScratchFolder.h"
#include "printers/EscPos.h"
#include "printers/PrinterHealth.h"
#include "printers/PrinterMap.h"

#include <QCoreApplication>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kRequestSize = 12; // DLE EOT n for n = 1 to 4

Printers::PrinterEntry* device = nullptr;

void check(const EscPos::Status& status, const QByteArray& answer)
{
    if (status.answered) {
        if (answer.size() < 4)
            std::abort();
        for (int i = 0; i < 4; ++i)
            if ((quint8(answer[i]) & 0x93) != 0x12)
                std::abort();
    }
    // Down exactly when the health sees a problem, and then it says why.
    const bool down = status.down();
    if (down != bool(Printers::problemsOf(status)))
        std::abort();
    if (down && status.reason().isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static Printers::PrinterEntry entry;
    entry.section = QStringLiteral("Kitchen");
    entry.kind = Printers::TargetKind::EscPosDevice;
    entry.path = scratchFolder().filePath(QStringLiteral("lp0"));
    entry.target = QStringLiteral("escpos://") + entry.path;
    device = &entry;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    check(EscPos::parseStatus(answer), answer);

    QFile file(device->path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(QByteArray(kRequestSize, '\0') + answer);
    file.close();
    check(EscPos::queryStatus(*device, 200), answer);
    return 0;
}
