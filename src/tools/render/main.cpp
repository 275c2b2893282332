/*
 * Command-line renderer. It parses options and builds the ESC/POS printer description before
 * loading anything. It then loads the template, attaches JSON or sample data, and prepares the
 * report once. Each requested output is written from that one preparation in a fixed order: PDF,
 * PNG, ESC/POS bytes and preview, then printing. Each runtime failure goes through failure, which
 * prints one line and returns 1; command-line problems return CommandLine::kUsageError with the
 * usage text instead.
 */
#include "RenderData.h"
#include "db/Globals.h"
#include "printers/EscPosDocument.h"
#include "printers/PrinterMap.h"
#include "report/engine/Report.h"
#include "util/CommandLine.h"
#include "util/Error.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

using namespace ReportEngine;

namespace {

// Qt's own notes (font fallbacks, runtime folders) would crowd the one line of error this tool
// promises; only critical messages pass.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Warnings, info and debug messages are dropped. Setting ZENTARO_RENDER_DEBUG keeps this
    // handler from being installed, so Qt's own output comes back.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "zentaro-render: %s\n", message.toUtf8().constData());
}

// Returns exit status 1, so callers can write return failure(...) in one step.
int failure(const QString& line)
{
    std::fprintf(stderr, "zentaro-render: %s\n", line.toUtf8().constData());
    return 1;
}

// What --target, --printers, --dpi, --width, --mode, --columns and --codepage ask for.
struct EscPosOptions
{
    QString target; // a printers.ini section (or one of its names)
    QString printersFile; // empty: printers.ini of the program folder
    QString dpi, width, mode, columns, codePage; // as given; empty when not
};

// The ESC/POS printer to render for: the section's settings, then the options given. Without a
// section, a printer of the defaults (80 mm paper at 203 dpi, raster) that is never sent to.
bool makePrinter(const EscPosOptions& options, const QStringList& arguments,
                 Printers::PrinterEntry* printer, QString* error)
{
    // The entry starts as a network ESC/POS printer named after the tool. With no --target, it
    // keeps PrinterEntry's own defaults apart from these two fields.
    Printers::PrinterEntry entry;
    entry.section = QStringLiteral("zentaro-render");
    entry.kind = Printers::TargetKind::EscPosNetwork;
    if (!options.target.isEmpty()) {
        QString path = options.printersFile;
        if (path.isEmpty()) {
            // Without --printers, the folder comes from --folder or the tool's location. An empty
            // result means ProgramFolderFromArguments has already filled in error.
            const QString folder = ProgramFolderFromArguments(arguments, error);
            if (folder.isEmpty())
                return false;
            path = QDir(folder).filePath(QStringLiteral("printers.ini"));
        }
        if (!QFileInfo(path).isFile()) {
            *error = QStringLiteral("%1: no such file (give --printers FILE or --folder DIR)")
                         .arg(path);
            return false;
        }
        const Printers::PrinterMap map = Printers::PrinterMap::load(path);
        // An exact section name is tried first; find is the fallback that, per the usage text,
        // also matches one of a section's names.
        const Printers::PrinterEntry* found = map.section(options.target);
        if (!found)
            found = map.find(options.target);
        // Every problem the loader noted is appended, joined by "; ", since a malformed section
        // can be why nothing matched.
        if (!found) {
            *error = QStringLiteral("%1: no usable section [%2]").arg(path, options.target);
            for (const QString& problem : map.problems())
                *error += QStringLiteral("; ") + problem;
            return false;
        }
        if (!found->isEscPos()) {
            *error = QStringLiteral("%1: section [%2] is not an ESC/POS printer (%3)")
                         .arg(path, found->section, found->target);
            return false;
        }
        entry = *found;
    }
    // Parses an integer within the inclusive range [low, high]. For example, --width 5000 fails
    // with "--width \"5000\" is not a number from 8 to 4096". On failure, *out is left as it was.
    const auto number
        = [error](const QString& text, const char* option, int low, int high, int* out) {
              bool ok = false;
              const int n = text.toInt(&ok);
              if (!ok || n < low || n > high) {
                  *error = QStringLiteral("--%1 \"%2\" is not a number from %3 to %4")
                               .arg(QLatin1String(option), text)
                               .arg(low)
                               .arg(high);
                  return false;
              }
              *out = n;
              return true;
          };
    if (!options.dpi.isEmpty()) {
        if (options.dpi != QLatin1String("203") && options.dpi != QLatin1String("180")) {
            *error = QStringLiteral("--dpi \"%1\" is not 203 or 180").arg(options.dpi);
            return false;
        }
        // A width that was the old resolution's 72 mm becomes the new one's.
        const int oldDefault = entry.dpi == 180 ? 512 : 576;
        // A width still at the old resolution's default is rescaled: with 203 dpi and width 576,
        // --dpi 180 gives width 512. A custom width such as 560 is kept.
        entry.dpi = options.dpi.toInt();
        if (entry.width == oldDefault)
            entry.width = entry.dpi == 180 ? 512 : 576;
    }
    // --width is applied after --dpi, so an explicit width always wins over the rescaled default.
    if (!options.width.isEmpty() && !number(options.width, "width", 8, 4096, &entry.width))
        return false;
    if (!options.mode.isEmpty()) {
        if (options.mode == QLatin1String("raster")) {
            entry.mode = Printers::PrintMode::Raster;
        } else if (options.mode == QLatin1String("text")) {
            entry.mode = Printers::PrintMode::Text;
        } else {
            *error = QStringLiteral("--mode \"%1\" is not raster or text").arg(options.mode);
            return false;
        }
    }
    if (!options.columns.isEmpty() && !number(options.columns, "columns", 16, 80, &entry.columns))
        return false;
    if (!options.codePage.isEmpty()) {
        bool ok = false;
        // codePage is assigned before it is checked. This is harmless because printer is only
        // written once every check has passed.
        entry.codePage = options.codePage.toInt(&ok);
        if (!ok || !Printers::knownCodePages().contains(entry.codePage)) {
            *error = QStringLiteral("--codepage \"%1\" is not one of %2")
                         .arg(options.codePage, Printers::codePageList());
            return false;
        }
    }
    *printer = entry;
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile file(path);
    // A short write or a failed flush also counts as failure, reported with QFile's error string.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The tool never shows a window: render without a display unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Messages stay quiet unless this variable is set, keeping errors to the one line the usage
    // text promises.
    if (qEnvironmentVariableIsEmpty("ZENTARO_RENDER_DEBUG"))
        qInstallMessageHandler(quietMessages);

    QCommandLineParser parser;
    // Descriptions are left empty because the help shown is kRenderUsage, passed to
    // CommandLine::parse below.
    const auto valueOption = [&parser](const char* name, const char* valueName) {
        const QCommandLineOption option(QString::fromLatin1(name), QString(),
                                        QString::fromLatin1(valueName));
        parser.addOption(option);
        return option;
    };
    const QCommandLineOption dataOption = valueOption("data", "DATA.json");
    const QCommandLineOption pdfOption = valueOption("pdf", "OUT.pdf");
    const QCommandLineOption pngOption = valueOption("png", "OUT.png");
    const QCommandLineOption printerOption = valueOption("printer", "NAME");
    const QCommandLineOption localeOption = valueOption("locale", "NAME");
    const QCommandLineOption escposOption = valueOption("escpos", "OUT.bin");
    const QCommandLineOption printerPngOption = valueOption("printer-png", "OUT.png");
    const QCommandLineOption targetOption = valueOption("target", "SECTION");
    const QCommandLineOption printersOption = valueOption("printers", "FILE");
    // Read again by ProgramFolderFromArguments.
    valueOption("folder", "DIR");
    const QCommandLineOption dpiOption = valueOption("dpi", "203|180");
    const QCommandLineOption widthOption = valueOption("width", "DOTS");
    const QCommandLineOption modeOption = valueOption("mode", "raster|text");
    const QCommandLineOption columnsOption = valueOption("columns", "N");
    const QCommandLineOption codePageOption = valueOption("codepage", "N");
    const QCommandLineOption noScriptOption(QStringLiteral("no-script"));
    parser.addOption(noScriptOption);
    parser.addPositionalArgument(QStringLiteral("TEMPLATE"), QString());
    // A non-negative result means parsing already ended in help, version or a usage error, and
    // that value is the exit status. A negative result means carry on.
    if (const int exitCode = CommandLine::parse(parser, argc, argv, kRenderUsage); exitCode >= 0)
        return exitCode;
    // Only one TEMPLATE is accepted; a second positional argument is a usage error.
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "zentaro-render: unexpected argument %s\n\n%s",
                     qUtf8Printable(parser.positionalArguments().at(1)), kRenderUsage);
        return CommandLine::kUsageError;
    }

    // The application is built only after parsing succeeds, with the platform already forced to
    // offscreen above.
    QGuiApplication app(argc, argv);
    const QString templatePath = parser.positionalArguments().value(0);
    const QString dataPath = parser.value(dataOption);
    const QString pdfPath = parser.value(pdfOption);
    const QString pngPath = parser.value(pngOption);
    const QString printer = parser.value(printerOption);
    const QString localeName = parser.value(localeOption);
    const QString escposPath = parser.value(escposOption);
    const QString printerPngPath = parser.value(printerPngOption);
    // Printing is asked for whenever --printer is present, even with an empty name, which prints
    // on the default printer.
    const bool print = parser.isSet(printerOption);
    const bool runScript = !parser.isSet(noScriptOption);
    EscPosOptions escpos;
    escpos.target = parser.value(targetOption);
    escpos.printersFile = parser.value(printersOption);
    escpos.dpi = parser.value(dpiOption);
    escpos.width = parser.value(widthOption);
    escpos.mode = parser.value(modeOption);
    escpos.columns = parser.value(columnsOption);
    escpos.codePage = parser.value(codePageOption);
    if (templatePath.isEmpty()) {
        std::fprintf(stderr, "zentaro-render: no template given\n\n%s", kRenderUsage);
        return CommandLine::kUsageError;
    }
    // Either ESC/POS output needs a printer description, so one flag covers both.
    const bool forEscPos = !escposPath.isEmpty() || !printerPngPath.isEmpty();
    if (pdfPath.isEmpty() && pngPath.isEmpty() && !print && !forEscPos)
        return failure(QStringLiteral(
            "nothing to do: give --pdf, --png, --printer, --escpos or --printer-png"));
    Printers::PrinterEntry escposPrinter;
    // The printer is built before the template loads, so bad ESC/POS options fail without any
    // rendering work.
    if (forEscPos) {
        QString error;
        if (!makePrinter(escpos, app.arguments(), &escposPrinter, &error))
            return failure(error);
    }

    Report report;
    report.engineOptions.silentMode = true;
    if (!localeName.isEmpty()) {
        const QLocale locale(localeName);
        // QLocale falls back to C for names it does not know. A C language from any name other
        // than "C" therefore means the name is unknown, while "C" itself is accepted.
        if (locale.language() == QLocale::C && localeName != QLatin1String("C"))
            return failure(QStringLiteral("unknown locale %1").arg(localeName));
        report.engineOptions.locale = locale;
    }
    if (!report.loadFromFile(templatePath)) {
        // Errors with a position read as path:line:column: reason, for example "t.fr3:12:5: ...";
        // others read as path: message.
        if (report.lastErrorLine() > 0)
            return failure(QStringLiteral("%1:%2:%3: %4")
                               .arg(templatePath)
                               .arg(report.lastErrorLine())
                               .arg(report.lastErrorColumn())
                               .arg(report.lastErrorReason()));
        return failure(QStringLiteral("%1: %2").arg(templatePath, report.lastError()));
    }

    // The script is cleared after loading, so the template is still parsed but no script runs
    // during preparation.
    if (!runScript)
        report.reportTemplate().scriptText.clear();

    RenderData data;
    if (!dataPath.isEmpty()) {
        QFile file(dataPath);
        if (!file.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("%1: %2").arg(dataPath, file.errorString()));
        QString error;
        if (!data.readJson(file.readAll(), error))
            return failure(QStringLiteral("%1: %2").arg(dataPath, error));
    } else {
        // Sample data needs the loaded template to learn which datasets and fields it uses, so it
        // must come after loadFromFile.
        data.makeSample(report.reportTemplate());
    }
    data.attach(report);

    // Prepared once; every output below reuses the same prepared pages.
    if (!report.prepareReport(true))
        return failure(QStringLiteral("%1: %2").arg(templatePath, report.lastError()));
    // Outputs are written in order and the first failure stops the rest, while files already
    // written stay on disk.
    if (!pdfPath.isEmpty() && !report.exportToPdf(pdfPath))
        return failure(report.lastError());
    if (!pngPath.isEmpty() && !report.exportToPng(pngPath))
        return failure(report.lastError());
    if (forEscPos) {
        EscPos::Document document;
        try {
            // makeDocument reports failure by throwing Exception; catching it here keeps the
            // one-line error and exit status 1.
            document = EscPos::makeDocument(report.preparedReport(), escposPrinter);
        } catch (const Exception& e) {
            return failure(e.message());
        }
        // Notes are only printed; they do not change the exit status.
        for (const QString& note : document.notes)
            std::fprintf(stderr, "zentaro-render: note: %s\n", note.toUtf8().constData());
        QString error;
        if (!escposPath.isEmpty() && !writeFile(escposPath, document.bytes, &error))
            return failure(error);
        if (!printerPngPath.isEmpty() && !document.preview().save(printerPngPath, "PNG"))
            return failure(QStringLiteral("%1: cannot write the image").arg(printerPngPath));
    }
    if (print) {
        // The name is passed as given; an empty or unknown name prints on the default printer.
        report.printOptions.printer = printer;
        if (!report.print())
            return failure(report.lastError());
    }
    return 0;
}
