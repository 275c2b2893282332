#pragma once

#include "util/Error.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>

// Item kinds of a search expression. An operator item's kind is its character code.
enum : quint8 {
    kOrvelWord = 1,
    kOrvelNumber = 3,
};

// Error codes of search expressions, handed to the error callback as errType.
enum : int {
    kOrvelErrNoRawText = 1, // an operator pair with no token before it
    kOrvelErrOperatorPair = 2, // two operators that may not follow each other
    kOrvelErrOpenRange = 3, // "n." followed by something else than a number
    kOrvelErrStrayDot = 4, // a "." where a term should start
    kOrvelErrComparison = 5, // "<" or ">" not followed by a number
    kOrvelErrQuote = 6, // a quote that does not enclose exactly one word
};

// A search-expression error, raised when no error callback is installed. errIndex counts from 1;
// evaluation errors carry the fixed positions -1, 1 or 2.
class SearchExpressionError : public Exception
{
public:
    SearchExpressionError(int errIndex, int errType);
    int errIndex() const noexcept { return m_errIndex; }
    int errType() const noexcept { return m_errType; }

private:
    int m_errIndex;
    int m_errType;
};

// Reads a text as a number exactly as QLocale::toDouble does for its locale with group
// separators rejected, but answers plain decimal texts and texts that cannot be numbers
// without QLocale's slow general parser.
class SearchNumberReader
{
public:
    explicit SearchNumberReader(const QLocale& locale);

    bool read(QStringView text, double* value) const;
    // The locale the numbers are read and written with (group separators rejected and omitted).
    const QLocale& locale() const { return m_locale; }

private:
    bool mayBeNumeric(QStringView text) const;
    bool readPlain(QStringView text, double* value) const;

    QLocale m_locale;
    char16_t m_decimalPoint = 0;
    char16_t m_zeroDigit = u'0';
    bool m_plainPath = false;
    bool m_plainMinus = false; // the locale writes negative numbers with "-"
    bool m_refusal = false;
    std::array<quint64, 2> m_asciiInNumbers {}; // bit set of ASCII characters a number may hold
    QList<char16_t> m_otherInNumbers; // sorted non-ASCII characters a number may hold
};

// One item of an analysed search expression.
struct TOrvelTokenItem
{
    quint8 iType = 0; // kOrvelWord, kOrvelNumber, or the operator's character code
    QString valuString;
    double valuNumeric = 0.0;
    // Fields of the record that nothing sets.
    double valueDate = 0.0;
    double valueTime = 0.0;
};

// Splits a search expression into words, numbers and operators.
class TOrvelToken
{
public:
    using ErrorCallback = std::function<void(int errIndex, int errType)>;

    explicit TOrvelToken(const QLocale& locale = QLocale::system());

    // Replaces the items by those of sentence. An error stops the analysis; the items found
    // before it remain. Without an error callback the error is raised as SearchExpressionError.
    void Analyze(const QString& sentence);

    const QString& sentence() const { return FSentence; }
    const QList<TOrvelTokenItem>& tItems() const { return m_tItems; }
    const SearchNumberReader& numberReader() const { return m_reader; }
    void setErrorCallback(ErrorCallback callback) { m_onError = std::move(callback); }

private:
    void addNumber(const QString& text);
    void addWord(const QString& text);
    void addOperator(QChar c);
    void error(int errIndex, int errType);

    QString FSentence;
    QList<TOrvelTokenItem> m_tItems;
    SearchNumberReader m_reader;
    SearchNumberReader m_pointReader; // reads numbers with "." as the decimal point
    ErrorCallback m_onError;
};

enum class MatchType { mtOR, mtAND };

// Tests texts against a search expression of the grid's search bar. The expression is analysed
// once, in SetSearchKey; IsMatch only walks the items.
class TOrvelIntelligentMatch
{
public:
    using ErrorCallback = TOrvelToken::ErrorCallback;

    // Analyses searchKey at once, so without an error callback a faulty key raises here.
    explicit TOrvelIntelligentMatch(const QString& searchKey = QString(),
                                    const QLocale& locale = QLocale::system());
    TOrvelIntelligentMatch(const TOrvelIntelligentMatch&) = delete;
    TOrvelIntelligentMatch& operator=(const TOrvelIntelligentMatch&) = delete;

    void SetSearchKey(const QString& searchKey);
    bool IsMatch(const QString& text);

    // Options take effect at the next IsMatch.
    void SetCaseSensitive(bool caseSensitive) { m_caseSensitive = caseSensitive; }
    void SetSearchNumAsText(bool numAsText) { m_numAsText = numAsText; }
    void SetMatchType(MatchType matchType) { m_matchType = matchType; }

    // Called for every error; without one, errors are raised as SearchExpressionError.
    void setErrorCallback(ErrorCallback callback) { m_onError = std::move(callback); }

    const QString& searchKey() const { return m_searchKey; }
    const QString& testedText() const { return m_testedText; }
    const TOrvelToken& keyToken() const { return m_keyToken; }
    bool caseSensitive() const { return m_caseSensitive; }
    bool searchNumAsText() const { return m_numAsText; }
    MatchType matchType() const { return m_matchType; }

    // Errors since the last SetSearchKey or IsMatch.
    int Errors = 0;

private:
    // What IsMatch needs of an item besides the item itself, prepared by SetSearchKey.
    struct Prepared
    {
        QString folded; // word with A to Z lower-cased
        QString numberText; // a number's text form in the locale
        QString numberFolded;
    };

    bool containsWord(QStringView text, const QString& word, const QString& folded) const;
    bool equalsWord(QStringView text, const QString& word, const QString& folded) const;
    void prepareItems();
    void reportError(int errIndex, int errType);

    QString m_searchKey;
    QString m_testedText;
    TOrvelToken m_keyToken;
    QList<Prepared> m_prepared; // one per item of m_keyToken
    ErrorCallback m_onError;
    MatchType m_matchType = MatchType::mtOR;
    bool m_caseSensitive = false;
    bool m_numAsText = false;
};
