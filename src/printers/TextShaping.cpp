/*
 * Turns a logical line into the characters a text-mode printer prints left to right, one cell
 * each, and counts the cells a line takes. visualLine runs fribidi's bidi levels, Arabic joining,
 * shaping and reordering, then drops characters that take no cell; printedWidth counts without
 * shaping, skipping the same characters and counting lam then alef once, as the ligature shaping
 * makes.
 */
#include "printers/TextShaping.h"

#include <QList>

#include <fribidi.h>
#include <vector>

namespace EscPos {

namespace {

    bool takesNoCell(char32_t c)
    {
        // Non-spacing and enclosing marks and format characters take no cell, so they are dropped
        // from printed lines and not counted.
        if (c == 0xFEFF) // what fribidi leaves where a ligature took the second letter
            return true;
        const QChar::Category category = QChar::category(c);
        return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
            || category == QChar::Other_Format;
    }

    bool isLam(char32_t c)
    {
        return c == 0x0644;
    }
    bool isAlef(char32_t c)
    {
        return c == 0x0622 || c == 0x0623 || c == 0x0625 || c == 0x0627;
    }

} // namespace

QString visualLine(const QString& logical, bool rightToLeft)
{
    if (logical.isEmpty())
        return {};
    const QList<uint> ucs4 = logical.toUcs4();
    // A left-to-right line wholly below U+0590 needs no joining or reordering and is returned
    // unchanged.
    bool plain = !rightToLeft;
    for (uint c : ucs4)
        plain = plain && c < 0x0590;
    if (plain) // nothing to join or reorder: the common Latin line
        return logical;

    const auto n = FriBidiStrIndex(ucs4.size());
    std::vector<FriBidiChar> text(ucs4.begin(), ucs4.end());
    std::vector<FriBidiCharType> types(static_cast<size_t>(n));
    std::vector<FriBidiBracketType> brackets(static_cast<size_t>(n));
    std::vector<FriBidiLevel> levels(static_cast<size_t>(n));
    std::vector<FriBidiArabicProp> joining(static_cast<size_t>(n));
    fribidi_get_bidi_types(text.data(), n, types.data());
    fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
    // FRIBIDI_PAR_ON lets the first strong character choose the direction; base receives the
    // resolved direction, which reordering reuses.
    FriBidiParType base = rightToLeft ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data())
        == 0)
        return logical;
    fribidi_get_joining_types(text.data(), n, joining.data());
    // Joining must be resolved before shaping; with FRIBIDI_FLAGS_ARABIC shaping writes
    // presentation forms, and lam with alef becomes one ligature.
    fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
    const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
    fribidi_shape(flags, levels.data(), n, joining.data(), text.data());
    if (fribidi_reorder_line(flags, types.data(), n, 0, base, levels.data(), text.data(), nullptr)
        == 0)
        return logical;

    QString visual;
    visual.reserve(n);
    for (FriBidiChar c : text) {
        if (takesNoCell(c))
            continue;
        // A printer cell holds one character of the basic plane.
        visual.append(c > 0xFFFF ? QChar(QChar::ReplacementCharacter) : QChar(char16_t(c)));
    }
    return visual;
}

int printedWidth(const QString& logical)
{
    int cells = 0;
    char32_t previous = 0;
    for (char32_t c : logical.toUcs4()) {
        if (takesNoCell(c))
            continue;
        // A lam followed by any of these alefs takes one cell, the ligature's; "لا" counts 1.
        if (!(isAlef(c) && isLam(previous)))
            ++cells;
        previous = c;
    }
    return cells;
}

} // namespace EscPos
