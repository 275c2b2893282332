#include "RenderData.h"

#include "report/engine/Report.h"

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
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "zentaro-render: %s\n", message.toUtf8().constData());
}

int failure(const QString& line)
{
    std::fprintf(stderr, "zentaro-render: %s\n", line.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The tool never shows a window: render without a display unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZENTARO_RENDER_DEBUG"))
        qInstallMessageHandler(quietMessages);
    QGuiApplication app(argc, argv);

    QString templatePath, dataPath, pdfPath, pngPath, printer, localeName;
    bool print = false;
    bool runScript = true;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& target) {
            if (i + 1 >= args.size())
                return false;
            target = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kRenderUsage, stdout);
            return 0;
        }
        bool ok = true;
        if (a == QLatin1String("--data"))
            ok = value(dataPath);
        else if (a == QLatin1String("--pdf"))
            ok = value(pdfPath);
        else if (a == QLatin1String("--png"))
            ok = value(pngPath);
        else if (a == QLatin1String("--printer"))
            ok = print = value(printer);
        else if (a == QLatin1String("--locale"))
            ok = value(localeName);
        else if (a == QLatin1String("--no-script"))
            runScript = false;
        else if (a.startsWith(QLatin1String("--")) || !templatePath.isEmpty())
            return failure(QStringLiteral("unexpected argument %1 (see --help)").arg(a));
        else
            templatePath = a;
        if (!ok)
            return failure(QStringLiteral("%1 needs a value (see --help)").arg(a));
    }
    if (templatePath.isEmpty())
        return failure(QStringLiteral("no template given (see --help)"));
    if (pdfPath.isEmpty() && pngPath.isEmpty() && !print)
        return failure(QStringLiteral("nothing to do: give --pdf, --png or --printer"));

    Report report;
    report.engineOptions.silentMode = true;
    if (!localeName.isEmpty()) {
        const QLocale locale(localeName);
        if (locale.language() == QLocale::C && localeName != QLatin1String("C"))
            return failure(QStringLiteral("unknown locale %1").arg(localeName));
        report.engineOptions.locale = locale;
    }
    if (!report.loadFromFile(templatePath)) {
        if (report.lastErrorLine() > 0)
            return failure(QStringLiteral("%1:%2:%3: %4")
                               .arg(templatePath)
                               .arg(report.lastErrorLine())
                               .arg(report.lastErrorColumn())
                               .arg(report.lastErrorReason()));
        return failure(QStringLiteral("%1: %2").arg(templatePath, report.lastError()));
    }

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
        data.makeSample(report.reportTemplate());
    }
    data.attach(report);

    if (!report.prepareReport(true))
        return failure(QStringLiteral("%1: %2").arg(templatePath, report.lastError()));
    if (!pdfPath.isEmpty() && !report.exportToPdf(pdfPath))
        return failure(report.lastError());
    if (!pngPath.isEmpty() && !report.exportToPng(pngPath))
        return failure(report.lastError());
    if (print) {
        report.printOptions.printer = printer;
        if (!report.print())
            return failure(report.lastError());
    }
    return 0;
}
