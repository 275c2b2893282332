/*
 * Reads a program's command line into a QCommandLineParser and answers --help and --version
 * itself, writing parse errors to standard error together with the help text. parse() returns -1
 * only when parsing succeeded and neither option was given. helpText() lends the parser a
 * temporary QCoreApplication when none exists.
 */
#include "util/CommandLine.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace CommandLine {

QString helpText(const QCommandLineParser& parser, int argc, char** argv, const char* usage)
{
    if (usage)
        return QString::fromUtf8(usage);
    // The parser names the program from the application's arguments.
    int count = argc;
    // Made only when no application exists, and destroyed on return, after the text is built; its
    // constructor takes the count by reference, so it gets the copy in count and the caller's argc
    // stays untouched.
    std::unique_ptr<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application = std::make_unique<QCoreApplication>(count, argv);
    return parser.helpText();
}

int parse(QCommandLineParser& parser, int argc, char** argv, const char* usage)
{
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // The program name heads error and version lines; the fallback name is used only for an empty
    // argv.
    const QString program
        = arguments.isEmpty() ? QStringLiteral("zentaro") : QFileInfo(arguments.first()).fileName();
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s: %s\n\n%s", qUtf8Printable(program),
                     qUtf8Printable(parser.errorText()),
                     qUtf8Printable(helpText(parser, argc, argv, usage)));
        return kUsageError;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(helpText(parser, argc, argv, usage)), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qUtf8Printable(program), ZENTARO_VERSION);
        return 0;
    }
    return -1;
}

} // namespace CommandLine
