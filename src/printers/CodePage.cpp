#include "printers/CodePage.h"

#include <algorithm>
#include <array>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>

namespace EscPos {

namespace {

    // The byte each character of the basic plane is written as; 0 for none.
    using Table = std::array<uchar, 0x10000>;

    const char* iconvName(int codePage)
    {
        switch (codePage) {
        case 437:
            return "IBM437";
        case 850:
            return "IBM850";
        case 858:
            return "IBM858";
        case 864:
            return "IBM864";
        case 1252:
            return "CP1252";
        case 1256:
            return "CP1256";
        default:
            return nullptr;
        }
    }

    // Built from what each byte of the page means to glibc's iconv: every character these pages
    // encode is the meaning of one of their bytes.
    std::unique_ptr<Table> buildTable(int codePage)
    {
        auto table = std::make_unique<Table>();
        table->fill(0);
        for (uchar b = 0x20; b < 0x7F; ++b)
            (*table)[b] = b;
        const char* name = iconvName(codePage);
        if (!name)
            return table;
        const iconv_t cd = iconv_open("UTF-16LE", name);
        if (cd == iconv_t(-1))
            return table;
        for (int b = 0x20; b <= 0xFF; ++b) {
            char in = char(b);
            uchar out[4] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            size_t inLeft = 1;
            size_t outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (b == 0x7F || iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1)
                || outLeft != sizeof out - 2)
                continue;
            const char16_t c = char16_t(out[0] | out[1] << 8);
            // Code page 864 has ARABIC PERCENT SIGN at 0x25 where ASCII has its percent sign:
            // the page's only percent sign serves both (the ASCII entry above stays).
            (*table)[c] = uchar(b);
        }
        iconv_close(cd);
        return table;
    }

    const Table& tableFor(int codePage)
    {
        static std::mutex guard;
        static std::map<int, std::unique_ptr<Table>> tables;
        const std::lock_guard lock(guard);
        auto& table = tables[codePage];
        if (!table)
            table = buildTable(codePage);
        return *table;
    }

    bool isPresentationForm(char32_t c)
    {
        return c >= 0xFE70 && c <= 0xFEFC;
    }

    // The same letter in another form the page has: the earlier forms of its group (final before
    // isolated, medial before initial, then isolated), as pages without every form mean them.
    uchar otherForm(const Table& table, char32_t c)
    {
        const QString letter
            = QString(QChar(char16_t(c))).normalized(QString::NormalizationForm_KC);
        for (char32_t other = c - 1; other >= 0xFE70 && other + 3 >= c; --other) {
            if (QString(QChar(char16_t(other))).normalized(QString::NormalizationForm_KC) != letter)
                break;
            if (table[other])
                return table[other];
        }
        return 0;
    }

    // The letter a hamza sits on, for the hamza forms code page 864 lacks; 0 for others.
    char32_t hamzaSeat(char32_t c)
    {
        switch (c) {
        case 0x0625: // alef with hamza below
            return 0x0627;
        case 0xFE87:
            return 0xFE8D;
        case 0xFE88:
            return 0xFE8E;
        case 0xFEF9: // lam-alef with hamza below
            return 0xFEFB;
        case 0xFEFA:
            return 0xFEFC;
        case 0x0626: // yeh with hamza above: a dotless yeh at the end, a yeh inside a word
            return 0x0649;
        case 0xFE89:
            return 0xFEEF;
        case 0xFE8A:
            return 0xFEF0;
        case 0xFE8B:
            return 0xFEF3;
        case 0xFE8C:
            return 0xFEF4;
        default:
            return 0;
        }
    }

} // namespace

int commonCodePageSelect(int codePage)
{
    switch (codePage) {
    case 437:
        return 0;
    case 850:
        return 2;
    case 1252:
        return 16;
    case 858:
        return 19;
    case 864:
        return 37;
    case 1256:
        return 50;
    default:
        return -1;
    }
}

EncodedLine encodeLine(const QString& visual, int codePage)
{
    const Table& table = tableFor(codePage);
    EncodedLine line;
    line.bytes.reserve(visual.size());
    line.printed.reserve(visual.size());
    const auto put = [&line](uchar b, QChar shown) {
        line.bytes.append(char(b));
        line.printed.append(shown);
    };
    for (qsizetype i = 0; i < visual.size(); ++i) {
        const QChar ch = visual[i];
        char32_t c = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < visual.size() && visual[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(ch, visual[++i]);
        if (c < 0x20 || c == 0x7F) {
            put(' ', QLatin1Char(' '));
            continue;
        }
        if (c <= 0xFFFF && table[c]) {
            put(table[c], ch);
            continue;
        }
        if (isPresentationForm(c)) {
            if (const uchar b = otherForm(table, c)) {
                put(b, ch);
                continue;
            }
            // The plain letters, as right-to-left text is already in visual order: lam-alef
            // prints as alef then lam from the left.
            QString plain = QString(QChar(char16_t(c))).normalized(QString::NormalizationForm_KC);
            std::reverse(plain.begin(), plain.end());
            bool all = true;
            for (QChar p : plain)
                all = all && table[p.unicode()];
            if (all) {
                for (QChar p : plain)
                    put(table[p.unicode()], p);
                continue;
            }
        }
        // A hamza whose seat the page lacks (alef with hamza below, yeh with hamza above): the
        // seat alone, as Arabic is written where the hamza cannot be, rather than a question mark.
        if (const char32_t seat = hamzaSeat(c)) {
            uchar b = seat <= 0xFFFF ? table[seat] : 0;
            if (!b && isPresentationForm(seat))
                b = otherForm(table, seat);
            if (b) {
                put(b, QChar(char16_t(seat)));
                continue;
            }
        }
        put('?', QLatin1Char('?'));
        if (!line.missing.contains(c))
            line.missing.append(c);
    }
    return line;
}

} // namespace EscPos
