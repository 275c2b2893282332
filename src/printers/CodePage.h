#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The code pages of impact printers: 437, 850, 858, 864 (Arabic), 1252 and 1256.
namespace EscPos {

// n of ESC t n that selects a code page on Epson's printers and the many that follow Epson's table
// (PC437 0, PC850 2, WPC1252 16, PC858 19, PC864 37, WPC1256 50); -1 for a page not known.
int commonCodePageSelect(int codePage);

// A line written in a code page.
struct EncodedLine
{
    QByteArray bytes;
    QString printed; // what the bytes print: the line with '?' where a character is missing
    QList<char32_t> missing; // the characters the page lacks, each once, in order of appearance
};

// A visual line (see visualLine) in the code page. Where the page lacks a presentation form the
// nearest form of the same letter it has is taken (a medial beh prints as the initial one, as code
// page 864 intends), then the plain letter; what is still missing prints as '?'. Control
// characters print as blanks. An unknown code page writes everything but ASCII as '?'.
EncodedLine encodeLine(const QString& visual, int codePage);

} // namespace EscPos
