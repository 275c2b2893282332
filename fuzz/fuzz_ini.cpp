// libFuzzer target: the settings files and the password decoder. The first byte modulo 4 chooses
// what the rest is:
//   0  config.ini, read by the readers of one group of the program's settings (the byte's upper
//      bits: server, its password decoded with fixed keys, logs and archive, monitor, status
//      page, report);
//   1  printers.ini, parsed from text and loaded from the file (which finds its encoding), each
//      section then looked up by its names;
//   2  suite-keys.ini, its keys read and the default password decoded with them;
//   3  the password decoder alone: three 16-bit keys, then the encoded text; a password encoded
//      with the same keys must decode to itself.
// The files lie in a folder of their own, written once per input. No input may crash, hang, leak
// or trip a sanitizer.
#include "ScratchFolder.h"
#include "app/PrintServer.h"
#include "app/StatusServer.h"
#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/Utils_All.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"
#include "printers/PrinterMap.h"
#include "queue/ArchiveRetention.h"
#include "report/uOrvelReportDesigner.h"

#include <QCoreApplication>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Keys for the password of config.ini.
const QByteArray kFixedKeys = "[Encrypt]\nPasswordKey=$1234\nMultiplier=52845\nAddend=22719\n"
                              "DefaultPassword=AAAA\n";

QString* folder = nullptr;

void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(*folder + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
}

// One group of the program's settings (by group), so that an input costs a few reads of the file.
void readConfig(int group, const QByteArray& bytes)
{
    writeFile(QStringLiteral("config.ini"), bytes);
    const QString& dir = *folder;
    switch (group % 6) {
    case 0:
        _get_server_name(dir);
        _get_server_user();
        _get_server_port();
        _get_server_timeout(QStringLiteral("read_timeout"), 30);
        break;
    case 1:
        _get_server_pass();
        break;
    case 2:
        LogLimits::read(dir);
        ArchiveRetention::configuredDays(dir);
        break;
    case 3:
        UnattendedConfigured(dir);
        PollIntervalConfigured(dir);
        EmptyOrderWaitConfigured(dir);
        break;
    case 4:
        StatusListenConfigured(dir);
        break;
    default: {
        ReportLocale();
        ReportEngine::LoadOptions options;
        ConfineReportFiles(options, dir + QStringLiteral("ticket.fr3"));
        break;
    }
    }
}

void readPrinters(const QByteArray& bytes)
{
    writeFile(QStringLiteral("printers.ini"), bytes);
    const auto lookUp = [](const Printers::PrinterMap& map) {
        for (const Printers::PrinterEntry& entry : map.entries()) {
            if (map.section(entry.section) == nullptr)
                std::abort(); // a section the map holds is found by its name
            for (const QString& name : entry.names)
                map.find(name);
            if (!entry.backup.isEmpty())
                map.section(entry.backup);
        }
    };
    lookUp(Printers::PrinterMap::parse(QString::fromUtf8(bytes)));
    lookUp(Printers::PrinterMap::load(*folder + QStringLiteral("printers.ini")));
}

void readKeys(const QByteArray& bytes)
{
    writeFile(QStringLiteral("suite-keys.ini"), bytes);
    const TEncryptKeys keys = LoadEncryptKeys();
    if (keys.valid)
        Decrypt(keys.DefaultPassword, keys);
}

void decode(const QByteArray& bytes)
{
    if (bytes.size() < 6)
        return;
    const auto key
        = [&bytes](int i) { return quint16(quint8(bytes[i]) | quint8(bytes[i + 1]) << 8); };
    const quint16 k = key(0), m = key(2), a = key(4);
    const QByteArray text = bytes.mid(6);
    Decrypt(text, k, m, a);
    if (Decrypt(Encrypt(text, k, m, a), k, m, a) != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static QString path = scratchFolder().path() + QLatin1Char('/');
    folder = &path;
    // The readers look in the program folder. No role is set, so nothing is logged.
    gv_app_path = path;
    writeFile(QStringLiteral("suite-keys.ini"), kFixedKeys);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        readConfig(data[0] / 4, rest);
        break;
    case 1:
        readPrinters(rest);
        break;
    case 2:
        readKeys(rest);
        writeFile(QStringLiteral("suite-keys.ini"), kFixedKeys); // for the next config.ini
        break;
    default:
        decode(rest);
        break;
    }
    return 0;
}
