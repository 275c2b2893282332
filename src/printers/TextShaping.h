#pragma once

#include <QString>

// Text for printers that print one character a cell from their own font and know nothing of
// Arabic: no joining, no ligatures, no right-to-left runs.
namespace EscPos {

// One line as such a printer must receive it: Arabic letters joined into their presentation forms
// (U+FE70–U+FEFF, lam-alef as one ligature), every run in the order it prints from left to right,
// and marks that take no cell of their own (harakat, bidi controls) left out. The base direction
// is right to left when rightToLeft, else that of the text's first strong character.
QString visualLine(const QString& logical, bool rightToLeft);

// The cells a logical text takes on such a printer: one a character, one a lam-alef pair, none a
// mark.
int printedWidth(const QString& logical);

} // namespace EscPos
