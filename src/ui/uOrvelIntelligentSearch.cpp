/*
 * Parses a search expression into items and tests cell texts against it. TOrvelToken::Analyze
 * walks the sentence with a four-state machine that produces word, number and one-character
 * operator items, reading numbers through SearchNumberReader: a character prefilter, a fast plain
 * path, then QLocale. TOrvelIntelligentMatch re-tokenizes on SetSearchKey and prepares folded word
 * texts and number texts in a list parallel to the items. IsMatch walks the items, counts terms
 * and hits, and combines them by AND (every term) or OR (any term). Errors go to a callback when
 * one is set and are otherwise thrown as SearchExpressionError.
 */
#include "ui/uOrvelIntelligentSearch.h"

#include <QStringList>

#include <algorithm>
#include <charconv>

namespace {

constexpr char16_t kQuote = u'"';

// Operator characters end the word or number before them; every other non-digit character, spaces
// included, belongs to a word, so "red car" is one word.
bool isOperatorChar(QChar c)
{
    switch (c.unicode()) {
    case u'!':
    case kQuote:
    case u',':
    case u'-':
    case u'.':
    case u'/':
    case u':':
    case u'<':
    case u'>':
        return true;
    default:
        return false;
    }
}

// Only ASCII digits start a number in the tokenizer; other Unicode digits are read as word
// characters.
bool isDigitChar(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// The operator pairs that may follow each other directly: the last raw token, then the operator.
bool isAllowedPair(const QString& last, QChar c)
{
    // Only a one-character raw token can be an operator, so a number or word before the operator
    // never pairs.
    if (last.size() != 1)
        return false;
    // The pairs are ordered: "!<" is allowed, "<!" is not.
    static constexpr char16_t kPairs[][2] = {
        { u'.', u'.' }, { u'.', u'-' },   { u',', kQuote }, { kQuote, u',' }, { u'!', u'<' },
        { u'!', u'>' }, { u'!', kQuote }, { u'!', u'.' },   { u',', u'<' },   { u',', u'>' },
        { u'-', u'.' }, { u'<', u'-' },   { u'>', u'-' },
    };
    const char16_t l = last.at(0).unicode();
    return std::any_of(std::begin(kPairs), std::end(kPairs),
                       [&](const auto& pair) { return pair[0] == l && pair[1] == c.unicode(); });
}

// Case folding of the search: A to Z only, so that other letters compare exactly.
inline char16_t foldAscii(char16_t c)
{
    // 'Q' folds to 'q'; 'É' and every other non-ASCII letter stay as they are.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}

QString foldedCopy(const QString& text)
{
    QString result = text;
    for (QChar& c : result)
        c = QChar(foldAscii(c.unicode()));
    return result;
}

// A plain scan: the needle must already be folded, and the text is folded character by character.
// An empty needle is found in any text; "ell" is found in "Hello" at index 1.
bool containsFolded(QStringView text, QStringView folded)
{
    const qsizetype n = folded.size();
    if (n == 0)
        return true;
    if (n > text.size())
        return false;
    const char16_t* t = text.utf16();
    const char16_t* w = folded.utf16();
    const qsizetype last = text.size() - n;
    for (qsizetype i = 0; i <= last; ++i) {
        if (foldAscii(t[i]) != w[0])
            continue;
        qsizetype k = 1;
        while (k < n && foldAscii(t[i + k]) == w[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

// Whole-text equality after folding the text; the lengths must agree first.
bool equalsFolded(QStringView text, QStringView folded)
{
    if (text.size() != folded.size())
        return false;
    const char16_t* t = text.utf16();
    const char16_t* w = folded.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (foldAscii(t[i]) != w[i])
            return false;
    }
    return true;
}

bool isAsciiSpace(char16_t c)
{
    // Space, and tab through carriage return (\t \n \v \f \r).
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

QLocale numberLocale(QLocale locale)
{
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator
                            | QLocale::RejectGroupSeparator);
    return locale;
}

} // namespace

SearchExpressionError::SearchExpressionError(int errIndex, int errType)
    : Exception(QStringLiteral("Error at col: %1, Error type: %2").arg(errIndex).arg(errType))
    , m_errIndex(errIndex)
    , m_errType(errType)
{ }

SearchNumberReader::SearchNumberReader(const QLocale& locale)
    : m_locale(numberLocale(locale))
{
    // The plain path needs a one-character decimal point and a one-character zero digit; otherwise
    // every text goes to QLocale.
    const QString decimalPoint = m_locale.decimalPoint();
    if (decimalPoint.size() == 1)
        m_decimalPoint = decimalPoint.at(0).unicode();
    const QString zero = m_locale.zeroDigit();
    m_plainPath = m_decimalPoint != 0 && zero.size() == 1;
    if (m_plainPath)
        m_zeroDigit = zero.at(0).unicode();
    // A negative sign other than ASCII "-" leaves negative numbers to QLocale.
    m_plainMinus = m_locale.negativeSign() == u"-";

    // The characters QLocale may accept in a number of this locale: ASCII and the locale's
    // digits, the locale's symbols, those it takes in every locale (ASCII signs, points,
    // exponent and blanks, the minus sign U+2212, the letters of "inf" and "nan"), and, checked
    // in mayBeNumeric, any Unicode blank or format mark. A text with any other character is
    // refused without parsing it.
    if (zero.size() != 1)
        return;
    // The table is built only with a one-character zero digit; without it, mayBeNumeric passes
    // every text on to parsing.
    m_refusal = true;
    auto add = [this](char16_t c) {
        // ASCII characters live in two 64-bit masks: '5' (53) is bit 53 of the first, 'e' (101) is
        // bit 37 of the second. Other characters go to a list.
        if (c < 128)
            m_asciiInNumbers[c / 64] |= quint64(1) << (c % 64);
        else
            m_otherInNumbers.append(c);
    };
    auto addAll = [&](QStringView chars) {
        for (QChar c : chars)
            add(c.unicode());
    };
    addAll(u"0123456789+-.,eE \t\n\v\f\rinfaINFA\u2212");
    // The locale's ten digits are taken as consecutive code points from its zero digit.
    for (char16_t d = 0; d < 10; ++d)
        add(char16_t(zero.at(0).unicode() + d));
    addAll(m_locale.decimalPoint());
    addAll(m_locale.groupSeparator());
    addAll(m_locale.negativeSign());
    addAll(m_locale.positiveSign());
    addAll(m_locale.exponential());
    // Sorted for the binary search in mayBeNumeric.
    std::sort(m_otherInNumbers.begin(), m_otherInNumbers.end());
}

bool SearchNumberReader::mayBeNumeric(QStringView text) const
{
    if (!m_refusal)
        return true;
    bool afterDigit = false;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        // A sign right after a digit ("2026-03-05") makes no number: signs lead the number or
        // its exponent.
        const bool sign = c == u'-' || c == u'+' || c == u'\u2212';
        if (sign && afterDigit)
            return false;
        // Set after the sign test, so that test sees whether the previous character was a digit.
        afterDigit = (c >= u'0' && c <= u'9') || qc.isDigit();
        // ASCII goes through the masks; any other character passes when it is in the sorted list,
        // a Unicode blank, or a format mark such as a direction mark.
        if (c < 128) {
            if (!(m_asciiInNumbers[c / 64] & (quint64(1) << (c % 64))))
                return false;
        } else if (!std::binary_search(m_otherInNumbers.cbegin(), m_otherInNumbers.cend(), c)
                   && !qc.isSpace() && qc.category() != QChar::Other_Format) {
            return false;
        }
    }
    return true;
}

// [-]digits[<decimal point>digits] with ASCII or the locale's digits, blanks around; false
// leaves the text to QLocale.
bool SearchNumberReader::readPlain(QStringView text, double* value) const
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only ASCII blanks are trimmed here; other blanks make the plain path fail and leave the text
    // to QLocale.
    while (begin < end && isAsciiSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isAsciiSpace(text.at(end - 1).unicode()))
        --end;
    constexpr qsizetype kMaxPlain = 40;
    // After trimming, an empty text or one longer than 40 characters goes to QLocale. Each copied
    // character writes at most one byte, so the 40-byte buffer holds any text accepted here.
    if (end - begin > kMaxPlain || begin == end)
        return false;
    char buffer[kMaxPlain];
    qsizetype n = 0;
    qsizetype i = begin;
    // Consumes a run of ASCII or locale digits, writing each as an ASCII digit; true when the run
    // is not empty.
    auto digits = [&] {
        const qsizetype first = i;
        for (; i < end; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c >= u'0' && c <= u'9')
                buffer[n++] = char(c);
            else if (c >= m_zeroDigit && c <= m_zeroDigit + 9)
                buffer[n++] = char('0' + (c - m_zeroDigit));
            else
                break;
        }
        return i > first;
    };
    // begin < end here, so the first character is always present.
    if (m_plainMinus && text.at(i) == u'-') {
        buffer[n++] = '-';
        ++i;
    }
    if (!digits())
        return false;
    // With a ',' decimal point, "-3,5" becomes "-3.5" in the buffer and reads -3.5, while "3,"
    // fails below and goes to QLocale.
    if (i < end && text.at(i).unicode() == m_decimalPoint) {
        buffer[n++] = '.';
        ++i;
        if (!digits())
            return false;
    }
    if (i != end)
        return false;
    // from_chars reads the C form regardless of the global locale; a value outside the range of
    // double fails here and falls back to QLocale.
    const auto [ptr, ec] = std::from_chars(buffer, buffer + n, *value);
    return ec == std::errc() && ptr == buffer + n;
}

bool SearchNumberReader::read(QStringView text, double* value) const
{
    // The character test runs first, so a text such as a date is refused without any parse.
    if (!mayBeNumeric(text))
        return false;
    if (m_plainPath && readPlain(text, value))
        return true;
    bool ok = false;
    const double v = m_locale.toDouble(text, &ok);
    // Only a successful parse writes *value.
    if (ok)
        *value = v;
    return ok;
}

// One reader for the given locale, and one for the C locale, which reads "." as the decimal point.
TOrvelToken::TOrvelToken(const QLocale& locale)
    : m_reader(locale)
    , m_pointReader(QLocale::c())
{ }

void TOrvelToken::addNumber(const QString& text)
{
    TOrvelTokenItem item;
    // The tokenizer takes "." as the decimal point whatever the locale says, so a text the
    // locale refuses is read with "."; a text that is no number at all (several points, as in
    // a date 12.10.2026) is searched as a word.
    if (m_reader.read(text, &item.valuNumeric) || m_pointReader.read(text, &item.valuNumeric)) {
        item.iType = kOrvelNumber;
    } else {
        item.iType = kOrvelWord;
        item.valuString = text;
    }
    m_tItems.append(std::move(item));
}

void TOrvelToken::addWord(const QString& text)
{
    TOrvelTokenItem item;
    item.iType = kOrvelWord;
    item.valuString = text;
    m_tItems.append(std::move(item));
}

void TOrvelToken::addOperator(QChar c)
{
    TOrvelTokenItem item;
    // The item's type is the operator's own character code; every operator character is ASCII and
    // fits in the byte.
    item.iType = quint8(c.unicode());
    m_tItems.append(std::move(item));
}

void TOrvelToken::error(int errIndex, int errType)
{
    // With no callback the error is thrown; with one, it is reported and Analyze returns after it,
    // keeping the items found so far.
    if (!m_onError)
        throw SearchExpressionError(errIndex, errType);
    m_onError(errIndex, errType);
}

void TOrvelToken::Analyze(const QString& sentence)
{
    FSentence = sentence;
    m_tItems.clear();

    enum class State { Start, Number, Word, AfterOperator };
    State state = State::Start;
    qsizetype start = 1; // positions count from 1
    bool dotUsed = false;
    QStringList raw; // texts of the items added so far; only the last one is looked at
    const qsizetype length = FSentence.size();
    // The token from start up to the position before i.
    auto tokenText = [&](qsizetype i) { return FSentence.mid(start - 1, i - start); };
    auto closeNumber = [&](qsizetype i) {
        const QString text = tokenText(i);
        addNumber(text);
        raw.append(text);
    };
    auto closeWord = [&](qsizetype i) {
        const QString text = tokenText(i);
        addWord(text);
        raw.append(text);
    };
    auto operatorItem = [&](QChar c) {
        addOperator(c);
        raw.append(QString(c));
    };

    for (qsizetype i = 1; i <= length; ++i) {
        const QChar c = FSentence.at(i - 1);
        if (isOperatorChar(c)) {
            switch (state) {
            case State::Start:
                operatorItem(c);
                // A leading "-" keeps start on itself, so digits after it form a negative number
                // that includes the sign; the "-" item is still added.
                if (c != u'-')
                    start = i + 1;
                state = State::AfterOperator;
                break;
            case State::Number:
                // A "." is a decimal point unless another "." follows. One that ends the text
                // ends the number, so that "12." and "1.5." read 12 and 1.5 while a range is
                // being typed.
                if (c == u'.' && i == length) {
                    closeNumber(i);
                    state = State::AfterOperator;
                    break;
                }
                if (c == u'.' && FSentence.at(i) != u'.')
                    break;
                closeNumber(i);
                operatorItem(c);
                // start moves onto the operator: a "-" followed by digits then begins a negative
                // number, so "5-3" gives 5, "-", -3.
                start = i;
                state = State::AfterOperator;
                break;
            case State::Word:
                closeWord(i);
                operatorItem(c);
                start = i;
                state = State::AfterOperator;
                break;
            case State::AfterOperator:
                if (raw.isEmpty()) {
                    error(int(i), kOrvelErrNoRawText);
                    return;
                }
                // Two operators in a row must form a listed pair; "<<" is reported at position 2,
                // the second "<".
                if (!isAllowedPair(raw.last(), c)) {
                    error(int(i), kOrvelErrOperatorPair);
                    return;
                }
                // For "1..5" the second "." only turns the raw "." into "..", so the items are 1,
                // ".", 5, which IsMatch reads as a range.
                if (raw.last() == u".")
                    raw.last() = QStringLiteral(".."); // n..m: the range has one "." item
                else
                    operatorItem(c);
                start = i;
                break;
            }
        } else if (isDigitChar(c)) {
            switch (state) {
            case State::Start:
                start = i;
                dotUsed = false;
                state = State::Number;
                break;
            case State::Number:
                break;
            case State::Word:
                closeWord(i);
                start = i;
                dotUsed = false;
                state = State::Number;
                break;
            case State::AfterOperator: {
                const QString last = raw.isEmpty() ? QString() : raw.last();
                if (last == u"-") {
                    state = State::Number; // start stays at the "-": a negative number
                } else if (last == u".") {
                    // Once dotUsed is set, a further "." before digits makes them a word, until a
                    // fresh number resets the flag.
                    if (!dotUsed) {
                        raw.removeLast();
                        dotUsed = true;
                        state = State::Number; // start stays at the ".": a fraction
                    } else {
                        state = State::Word;
                    }
                } else {
                    start = i;
                    dotUsed = false;
                    state = State::Number;
                }
                break;
            }
            }
        } else {
            switch (state) {
            case State::Start:
            case State::AfterOperator:
                start = i;
                state = State::Word;
                break;
            case State::Word:
                break;
            case State::Number:
                // A letter ends a number: "12ab" gives the number 12 and the word "ab".
                closeNumber(i);
                start = i;
                state = State::Word;
                break;
            }
        }
    }
    // length + 1 makes tokenText include the last character.
    if (state == State::Number)
        closeNumber(length + 1);
    else if (state == State::Word)
        closeWord(length + 1);
}

TOrvelIntelligentMatch::TOrvelIntelligentMatch(const QString& searchKey, const QLocale& locale)
    : m_keyToken(locale)
{
    // The tokenizer's errors go through reportError, so they are counted in Errors as well.
    m_keyToken.setErrorCallback(
        [this](int errIndex, int errType) { reportError(errIndex, errType); });
    SetSearchKey(searchKey);
}

void TOrvelIntelligentMatch::reportError(int errIndex, int errType)
{
    ++Errors;
    // With no callback set, the error is thrown after being counted.
    if (!m_onError)
        throw SearchExpressionError(errIndex, errType);
    m_onError(errIndex, errType);
}

void TOrvelIntelligentMatch::SetSearchKey(const QString& searchKey)
{
    m_searchKey = searchKey;
    // Errors is zeroed first, so afterwards it counts only this key's errors.
    Errors = 0;
    // The items found before a raised error keep what IsMatch needs of them.
    try {
        m_keyToken.Analyze(searchKey);
    } catch (...) {
        // m_prepared must stay index-parallel to the items even when analysis throws, since
        // IsMatch reads both by the same index.
        prepareItems();
        throw;
    }
    prepareItems();
}

void TOrvelIntelligentMatch::prepareItems()
{
    m_prepared.clear();
    const QLocale& locale = m_keyToken.numberReader().locale();
    for (const TOrvelTokenItem& item : m_keyToken.tItems()) {
        // Operator items get an empty entry, which keeps the indexes aligned.
        Prepared p;
        if (item.iType == kOrvelWord) {
            p.folded = foldedCopy(item.valuString);
        } else if (item.iType == kOrvelNumber) {
            // The shortest round-trip text in the key's locale, without grouping: 1234.5 with a
            // ',' decimal point gives "1234,5".
            p.numberText = locale.toString(item.valuNumeric, 'g', QLocale::FloatingPointShortest);
            p.numberFolded = foldedCopy(p.numberText);
        }
        m_prepared.append(std::move(p));
    }
}

bool TOrvelIntelligentMatch::containsWord(QStringView text, const QString& word,
                                          const QString& folded) const
{
    // Case-sensitive search uses Qt's contains; otherwise only A to Z are folded.
    if (m_caseSensitive)
        return text.contains(word, Qt::CaseSensitive);
    return containsFolded(text, folded);
}

bool TOrvelIntelligentMatch::equalsWord(QStringView text, const QString& word,
                                        const QString& folded) const
{
    if (m_caseSensitive)
        return text == word;
    return equalsFolded(text, folded);
}

bool TOrvelIntelligentMatch::IsMatch(const QString& text)
{
    m_testedText = text;
    // Errors counts only this call's errors.
    Errors = 0;

    const QList<TOrvelTokenItem>& items = m_keyToken.tItems();
    const qsizetype count = items.size();
    // Reads 0 past the last item, so the lookaheads below stay in bounds.
    auto typeAt = [&](qsizetype i) { return i < count ? items[i].iType : quint8(0); };

    bool negate = false;
    int terms = 0;
    int hits = 0;
    // A term hits when its result differs from negate: after "!", a text that does not contain the
    // word counts as a hit.
    auto term = [&](bool result) {
        ++terms;
        if (result != negate)
            ++hits;
    };
    // The tested text is read as a number once, when the first numeric term needs it. A numeric
    // term on a text that is no number counts without a hit, negated or not.
    enum class Numeric { Unknown, Yes, No } numeric = Numeric::Unknown;
    double v = 0.0;
    // With key ">5" and text "abc", the term is counted without a hit, so AND fails, and OR fails
    // unless another term hits.
    auto numericTerm = [&](auto test) {
        if (numeric == Numeric::Unknown)
            numeric = m_keyToken.numberReader().read(text, &v) ? Numeric::Yes : Numeric::No;
        if (numeric == Numeric::Yes)
            term(test(v));
        else
            ++terms;
    };
    auto fail = [&](int errIndex, int errType) {
        reportError(errIndex, errType);
        return false;
    };

    for (qsizetype i = 0; i < count;) {
        const TOrvelTokenItem& item = items[i];
        const Prepared& prepared = m_prepared.at(i);
        switch (item.iType) {
        case kOrvelWord:
            term(containsWord(text, item.valuString, prepared.folded));
            // In "red,blue" the "," after the first word is passed over, not read.
            i += 2; // a word's following item is skipped
            break;
        case kOrvelNumber: {
            if (m_numAsText) {
                term(containsWord(text, prepared.numberText, prepared.numberFolded));
                i += 2;
                break;
            }
            const double n = item.valuNumeric;
            if (typeAt(i + 1) == u'.') {
                // An unfinished range such as "5.." has no number after the "." and is an error.
                if (typeAt(i + 2) != kOrvelNumber)
                    return fail(-1, kOrvelErrOpenRange);
                const double m = items[i + 2].valuNumeric;
                // Both ends are included; with n above m nothing matches.
                numericTerm([&](double value) { return n <= value && value <= m; });
                i += 3;
            } else {
                // Exact equality of the parsed doubles.
                numericTerm([&](double value) { return value == n; });
                i += 1;
            }
            break;
        }
        case u'!':
            // negate holds for every later term until the walk reaches a ",".
            negate = true;
            ++i;
            break;
        case u',':
            negate = false;
            ++i;
            break;
        case kQuote:
            // The quote form needs quote, word, quote and tests whole-text equality: "\"red\""
            // matches "red" but not "red car".
            if (typeAt(i + 1) != kOrvelWord || typeAt(i + 2) != kQuote)
                return fail(-1, kOrvelErrQuote);
            term(equalsWord(text, items[i + 1].valuString, m_prepared.at(i + 1).folded));
            i += 3;
            break;
        case u'<':
        case u'>': {
            // "<-3": the "-" item stands before the number that already holds the sign.
            const qsizetype numberAt = typeAt(i + 1) == u'-' ? i + 2 : i + 1;
            // A comparison with no number after it, such as "<a", is an error.
            if (typeAt(numberAt) != kOrvelNumber)
                return fail(2, kOrvelErrComparison);
            const double n = items[numberAt].valuNumeric;
            if (item.iType == u'<')
                numericTerm([&](double value) { return value < n; });
            else
                numericTerm([&](double value) { return value > n; });
            i = numberAt + 1;
            break;
        }
        case u'.':
            // A "." the walk reaches outside a range, as at the start of ".x", is an error.
            return fail(1, kOrvelErrStrayDot);
        // These operators form no term and are passed over.
        default: // "-", "/", ":"
            ++i;
            break;
        }
    }
    // With no terms at all, AND gives true and OR gives false.
    return m_matchType == MatchType::mtAND ? hits == terms : hits > 0;
}
