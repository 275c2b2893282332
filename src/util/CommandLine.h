#pragma once

#include <QCommandLineParser>

// The command line of the program and its tools: --help and --version on standard output, a
// wrong option as its reason and the usage on standard error. Nothing here needs a display, a
// database or an application object, so it runs before any of them is made.
namespace CommandLine {

// Exit code of a command line that cannot be used (an unknown option, a missing value, no
// program folder to write in).
constexpr int kUsageError = 2;

// Adds --help (-h) and --version (-v) to parser, reads argv into it and answers them. Returns -1
// when the program should go on with parser's values; otherwise the exit code, the answer
// printed: 0 after --help or --version, kUsageError after an option parser does not know or one
// without its value. usage replaces the parser's own help text when given.
int parse(QCommandLineParser& parser, int argc, char** argv, const char* usage = nullptr);

// The help text, for a program that finds its arguments wrong after parse(); parser as parse()
// left it. Makes a QCoreApplication for the text's program name when there is none yet.
QString helpText(const QCommandLineParser& parser, int argc, char** argv, const char* usage);

} // namespace CommandLine
